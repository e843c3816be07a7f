// One window per settings file: a second start asks the running window to come to the
// front instead of opening another. The running window listens on a local socket in the
// user's private runtime folder ($XDG_RUNTIME_DIR), named after the settings file; without
// such a folder there is no beacon, and a second start only says that Quillet runs.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace quillet::app {

class InstanceBeacon : public QObject {
 public:
  // Listens for the requests of later starts with settings_file; on_show runs for each,
  // on this object's thread. Call it only while holding the settings file's instance lock:
  // a socket of that name left by an earlier run is removed.
  InstanceBeacon(const std::string& settings_file, std::function<void()> on_show,
                 QObject* parent = nullptr);
  ~InstanceBeacon() override;

  // Whether the beacon listens (it does not without a private runtime folder).
  bool Listening() const;

  // Asks the window that runs with settings_file to come to the front: false when no
  // window answers within timeout_ms (the Quillet that holds the lock runs without one).
  static bool AskToShow(const std::string& settings_file, int timeout_ms = 2000);

 private:
  void Accept();

  std::function<void()> on_show_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace quillet::app
