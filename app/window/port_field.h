// A port number field that takes only 1 to 65535, and that follows the default port of the
// security choice beside it until the user picks a port of their own.
#pragma once

#include <QSpinBox>

#include <string_view>

namespace quillet::app {

class PortField : public QSpinBox {
 public:
  PortField(QWidget* parent, const char* name);

  // Shows the port of the settings; text that is no port (abc, 0, 70000) shows the default
  // instead. A port other than the default counts as the user's own.
  void ShowPort(std::u16string_view text, int default_port);
  // The security choice moved to one with this default: the field follows it, unless the
  // user has picked a port since it was shown.
  void FollowDefault(int default_port);
  // A read-only field looks it: the background of a label, no step buttons.
  void SetLocked(bool locked);

 private:
  void ShowValue(int port);

  bool chosen_ = false;   // the user set the value, or the settings named one of their own
  bool showing_ = false;  // the value is set here, not by the user
};

}  // namespace quillet::app
