// One running Quillet per settings file: two copies polling one mailbox would fetch and
// delete the same messages side by side. An advisory lock on a file beside the settings
// ("quillet.INI.lock"), held for the life of the process and gone with it however it ends.
#pragma once

#include <string>

namespace quillet::app {

class InstanceLock {
 public:
  // Takes the lock without waiting. Where the settings' folder takes no new file (a system
  // copy's /etc/quillet), the settings file itself is locked instead; where neither can be
  // opened, nothing is locked and nothing is in use: the run then goes on unguarded, as
  // a missing settings file is reported by whatever reads it.
  explicit InstanceLock(const std::string& settings_file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Another process holds the lock.
  bool InUse() const { return in_use_; }
  // The process id that holder wrote into the lock file, or 0 when it is not known.
  long Holder() const { return holder_; }

 private:
  int fd_ = -1;
  bool in_use_ = false;
  long holder_ = 0;
};

}  // namespace quillet::app
