#include "app/window/main_window_dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>

namespace quillet::app {

void QtFormDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

void QtFormDialogs::ShowError(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

void QtFormDialogs::OpenFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString QtFormDialogs::ChooseFolder(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, "Attachment folder", start);
}

PasswordPlace QtFormDialogs::AskPasswordPlace(QWidget* parent, const QString& settings_file) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                  "No keyring (Secret Service) is running, so the password cannot be kept "
                  "there.",
                  QMessageBox::NoButton, parent);
  box.setInformativeText(
      "Keep it for this session only, and type it again after the next start, or store it in "
      "the settings file " +
      settings_file + ", which only you may read?");
  QPushButton* session = box.addButton("Keep for this &session only", QMessageBox::RejectRole);
  QPushButton* file = box.addButton("Store in settings &file", QMessageBox::AcceptRole);
  box.setDefaultButton(session);
  box.setEscapeButton(session);
  box.exec();
  return box.clickedButton() == file ? PasswordPlace::kSettingsFile : PasswordPlace::kNowhere;
}

std::optional<QString> QtFormDialogs::AskPassword(QWidget* parent, const QString& account) {
  bool ok = false;
  const QString password =
      QInputDialog::getText(parent, QApplication::applicationDisplayName(),
                            "The server refused the login of " + account +
                                ", and polling has stopped.\nEnter the password to start again:",
                            QLineEdit::Password, QString(), &ok);
  if (!ok) return std::nullopt;
  return password;
}

bool QtFormDialogs::AskSignIn(QWidget* parent, const QString& account) {
  return QMessageBox::question(parent, QApplication::applicationDisplayName(),
                               "The server refused the sign-in of " + account +
                                   ", and polling has stopped.\nSign in again now?") ==
         QMessageBox::Yes;
}

bool QtFormDialogs::TrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtFormDialogs::Notify(QSystemTrayIcon* tray, const QString& title, const QString& text) {
  tray->showMessage(title, text, QSystemTrayIcon::Information, 10000);
}

void QtFormDialogs::ShowAbout(QWidget* parent, const QString& text) {
  QMessageBox::about(parent, "About Quillet", text);
}

}  // namespace quillet::app
