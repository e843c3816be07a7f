#include "app/main_window_dialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace quillet::app {

void QtFormDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

void QtFormDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

}  // namespace quillet::app
