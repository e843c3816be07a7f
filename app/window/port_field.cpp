#include "app/window/port_field.h"

#include "app/window/locked_look.h"
#include "net/string_helpers.h"

namespace quillet::app {

PortField::PortField(QWidget* parent, const char* name) : QSpinBox(parent) {
  setObjectName(name);
  setRange(1, 65535);
  // A port is a name, not a quantity: no 1,234 grouping, no change by a stray wheel turn.
  setGroupSeparatorShown(false);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QSpinBox::valueChanged, this, [this] {
    if (!showing_) chosen_ = true;
  });
}

void PortField::ShowPort(std::u16string_view text, int default_port) {
  const std::optional<int32_t> port = net::ParseInteger(net::TrimBlanks(text));
  const bool usable = port && *port >= minimum() && *port <= maximum();
  ShowValue(usable ? *port : default_port);
  chosen_ = usable && *port != default_port;
}

void PortField::FollowDefault(int default_port) {
  if (!chosen_) ShowValue(default_port);
}

void PortField::SetLocked(bool locked) {
  setReadOnly(locked);
  setButtonSymbols(locked ? QAbstractSpinBox::NoButtons : QAbstractSpinBox::UpDownArrows);
  ShowLockedLook(this, locked);
}

void PortField::ShowValue(int port) {
  showing_ = true;
  setValue(port);
  showing_ = false;
}

}  // namespace quillet::app
