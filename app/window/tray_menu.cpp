#include "app/window/tray_menu.h"

#include <QAction>

namespace quillet::app {

namespace {

QAction* AddAction(QMenu* menu, const char* name, const char* text, std::function<void()> fn) {
  QAction* action = menu->addAction(text);
  action->setObjectName(name);
  QObject::connect(action, &QAction::triggered, menu, [fn = std::move(fn)] { fn(); });
  return action;
}

}  // namespace

TrayMenu::TrayMenu(QWidget* parent, Actions actions) : QMenu(parent) {
  setObjectName("mnTray");
  AddAction(this, "acShow", "&Show Quillet", std::move(actions.show));
  check_now_ = AddAction(this, "acCheckNow", "Check &now", std::move(actions.check_now));
  start_stop_ = AddAction(this, "acStartStop", "&Start", std::move(actions.start_stop));
  addSeparator();
  AddAction(this, "acQuit", "&Quit", std::move(actions.quit));
}

void TrayMenu::Update(bool polling, bool can_start_stop, bool can_check_now) {
  start_stop_->setText(polling ? "S&top" : "&Start");
  start_stop_->setEnabled(can_start_stop);
  check_now_->setEnabled(can_check_now);
}

}  // namespace quillet::app
