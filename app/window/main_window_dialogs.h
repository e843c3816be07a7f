// The window's modal boxes behind one object, so that a test can see what the window asked
// for instead of blocking on a box.
#pragma once

#include <QString>

#include <optional>

#include "app/config/settings.h"

class QSystemTrayIcon;
class QWidget;

namespace quillet::app {

class FormDialogs {
 public:
  virtual ~FormDialogs() = default;
  // The plain message box of the poll cycle.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // The error box for an error raised in an event handler (loading or saving settings).
  virtual void ShowError(QWidget* parent, const QString& text) = 0;
  // Shows the folder in the desktop's file manager.
  virtual void OpenFolder(const QString& path) = 0;
  // A folder picked by the user, starting at start; empty when cancelled.
  virtual QString ChooseFolder(QWidget* parent, const QString& start) = 0;
  // Without a keyring: keep the password for this session only (kNowhere), or store it in
  // the settings file (kSettingsFile). Closing the box keeps it for the session.
  virtual PasswordPlace AskPasswordPlace(QWidget* parent, const QString& settings_file) = 0;
  // The server refused the login of account ("user@host"): a new password, or nothing when
  // the user cancels.
  virtual std::optional<QString> AskPassword(QWidget* parent, const QString& account) = 0;
  // AUTH=oauth2, the server refused the sign-in: whether to sign in again now.
  virtual bool AskSignIn(QWidget* parent, const QString& account) = 0;
  // Whether the desktop shows tray icons; the window has one only then.
  virtual bool TrayAvailable() = 0;
  // A passing notification from the tray icon.
  virtual void Notify(QSystemTrayIcon* tray, const QString& title, const QString& text) = 0;
  // The About box with its text (about_box.h).
  virtual void ShowAbout(QWidget* parent, const QString& text) = 0;
};

class QtFormDialogs : public FormDialogs {
 public:
  void ShowMessage(QWidget* parent, const QString& text) override;
  void ShowError(QWidget* parent, const QString& text) override;
  void OpenFolder(const QString& path) override;
  QString ChooseFolder(QWidget* parent, const QString& start) override;
  PasswordPlace AskPasswordPlace(QWidget* parent, const QString& settings_file) override;
  std::optional<QString> AskPassword(QWidget* parent, const QString& account) override;
  bool AskSignIn(QWidget* parent, const QString& account) override;
  bool TrayAvailable() override;
  void Notify(QSystemTrayIcon* tray, const QString& title, const QString& text) override;
  void ShowAbout(QWidget* parent, const QString& text) override;
};

}  // namespace quillet::app
