// The tray icon's menu, so that a window closed to the tray can still be driven: Show,
// Check now, Start or Stop, Quit.
#pragma once

#include <QMenu>

#include <functional>

class QAction;

namespace quillet::app {

class TrayMenu : public QMenu {
 public:
  struct Actions {
    std::function<void()> show;
    std::function<void()> check_now;
    std::function<void()> start_stop;  // Start while stopped, Stop while polling
    std::function<void()> quit;        // ends the program, where closing only hides
  };
  TrayMenu(QWidget* parent, Actions actions);

  // The items say and allow what the window's buttons do now.
  void Update(bool polling, bool can_start_stop, bool can_check_now);

 private:
  QAction* start_stop_;
  QAction* check_now_;
};

}  // namespace quillet::app
