// Fields that cannot be edited while polling look so: the background of the window behind
// them instead of the white of a field that takes typing.
#pragma once

class QWidget;

namespace quillet::app {

void ShowLockedLook(QWidget* field, bool locked);

}  // namespace quillet::app
