#include "app/main_window_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace quillet::app {

void QtFormDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

void QtFormDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

void QtFormDialogs::OpenFolder(const QString& path) {
  // fromLocalFile turns the path into a file URL, so a '#' or '%' in a folder name isn't read as
  // URL syntax.
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString QtFormDialogs::ChooseFolder(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, "Attachment folder", start);
}

}  // namespace quillet::app
