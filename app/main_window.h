// The program's one window: the account and polling fields, Start and Stop, and the poll
// timer that runs the poll cycle.
#pragma once

#include <QWidget>

#include <memory>

#include "app/main_window_dialogs.h"
#include "app/poll_host.h"
#include "app/poll_timer.h"
#include "app/settings.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillet::app {

class MainWindow : public QWidget, public PollHost {
 public:
  // Loads the fields from the settings (FormCreate). cycle may be empty: the timer then
  // runs without a cycle to call. dialogs defaults to the toolkit's real boxes.
  MainWindow(SettingsFile settings, std::unique_ptr<CycleRunner> cycle,
             std::shared_ptr<FormDialogs> dialogs = nullptr, QWidget* parent = nullptr);
  // Saves the fields (FormDestroy); an error is shown in the error box, not raised.
  ~MainWindow() override;

  // Event handlers; Sender is the object that raised the event.
  void FormCreate(QObject* sender);
  void FormDestroy(QObject* sender);
  void btStartClick(QObject* sender);
  void btStopClick(QObject* sender);
  void OnPollTimer(QObject* sender);

  // PollHost
  std::u16string HostText() const override;
  std::u16string UserText() const override;
  net::SecretText PasswordText() const override;
  std::u16string PortText() const override;
  void SetPortText(const std::u16string& text) override;
  std::u16string FolderText() const override;
  Security SecurityMode() const override;
  ClashRule OnClash() const override { return on_clash_; }
  void StopTimer() override;
  void ShowMessage(const std::u16string& text) override;

  // Controls, in tab order where they take focus.
  QLabel* Label1;
  QLineEdit* edHost;
  QLabel* Label2;
  QLineEdit* edUser;
  QLabel* Label3;
  QLineEdit* edPwd;
  QLabel* Label6;
  QLabel* Label7;  // "Security", over the choice of encryption
  QLineEdit* edPort;
  // None, STARTTLS, TLS: the items in the order of Security's members.
  QComboBox* cbSecurity;
  QLabel* Label4;
  QLineEdit* edFolder;
  QLabel* Label5;
  QLineEdit* edPollInterval;
  QPushButton* btStart;
  QPushButton* btStop;

  PollTimer poll_timer;

 private:
  void CreateControls();
  void ShowFields(const SettingsValues& values);
  SettingsValues ReadFields() const;
  void ShowHandlerError(const std::exception& error);

  SettingsFile settings_;
  std::unique_ptr<CycleRunner> cycle_;
  std::shared_ptr<FormDialogs> dialogs_;
  ClashRule on_clash_ = ClashRule::kReplace;  // from the settings; the window has no field
};

}  // namespace quillet::app
