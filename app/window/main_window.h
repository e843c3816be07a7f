// The program's one window: the account and polling fields, Start and Stop, the poll timer
// whose ticks run the poll cycle on a worker thread, a status line and the activity log.
#pragma once

#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/config/settings.h"
#include "app/cycle/cycle_runner.h"
#include "app/window/flights_tab.h"
#include "app/window/main_window_dialogs.h"
#include "app/window/poll_timer.h"
#include "app/window/poll_worker.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QKeyEvent;
class QSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QPushButton;
class QSystemTrayIcon;

namespace quillet::app {

class PortField;
class ReceiptFields;
class TrayMenu;

// The cycle's reports reach the window as queued calls on the window's thread
// (main_window_observer.cpp). The controls are the window's own; a test finds them by their
// object names (edHost, btStart, lbStatus...).
class MainWindow : public QWidget, private CycleObserver {
 public:
  // Loads the fields from the settings (FormCreate). cycle may be empty: the timer then
  // runs without a cycle to call. dialogs defaults to the toolkit's real boxes.
  // The cycle runs on a worker thread; it reads a copy of the fields taken at Start.
  MainWindow(SettingsFile settings, std::unique_ptr<CycleRunner> cycle,
             std::shared_ptr<FormDialogs> dialogs = nullptr, QWidget* parent = nullptr);
  // Stops a running cycle and waits for it, then saves the fields (FormDestroy); an error
  // is shown in the error box, not raised.
  ~MainWindow() override;

  // A cycle runs, or one was asked for.
  bool CycleRunning() const;

  // Event handlers; Sender is the object that raised the event.
  void FormCreate(QObject* sender);
  void FormDestroy(QObject* sender);
  void btStartClick(QObject* sender);
  void btStopClick(QObject* sender);
  void btCheckNowClick(QObject* sender);
  void btOpenFolderClick(QObject* sender);
  void btChooseFolderClick(QObject* sender);
  void OnPollTimer(QObject* sender);
  void btAboutClick(QObject* sender);

  const PollTimer& Timer() const { return poll_timer_; }

  // Shows the window, from the tray or from under others, and gives it the focus: for the
  // tray and for a second start on the same settings file.
  void BringToFront();

 protected:
  // With a tray icon, closing only hides the window: polling goes on until Quit in the
  // tray's menu. Otherwise, and on Quit: without a keyring, asks where the password goes
  // while the window is still shown; the settings are saved when the window is destroyed.
  void closeEvent(QCloseEvent* event) override;
  // Enter in a field starts polling, as Start does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // CycleObserver, on the worker's thread: each report is handed to the window's thread.
  void LogEntry(const std::u16string& entry) override;
  void FolderProblem(const std::u16string& text) override;
  void CycleFailed(const std::u16string& error) override;
  void MessagesFound(int count) override;
  void MessageStarted(int index) override;
  void FlightSaved() override;
  void MessageKeptUnread() override;
  void CertificateRejected(CertificateProblem problem) override;
  void LoginRefused() override;
  void CycleDeferred(const std::u16string& what_next) override;
  void NextPollNotBefore(std::chrono::seconds delay) override;

  // The cycle stops polling: it ends by itself, with no follow-up.
  void StopTimer();
  void CreateControls();
  // The tray icon, when the desktop has a tray: a click shows the window, its menu drives it.
  void CreateTrayIcon();
  // Ends the program, where closing the window only hides it in the tray.
  void Quit();
  void CreateFields(QWidget* parent);
  QWidget* CreateButtonRow();
  // Saves the fields and hands a copy of them to the worker.
  void TakeFields();
  bool HostGiven();
  void ShowFields(const SettingsValues& values);
  // Reads flights.csv afresh while the Flights tab is shown.
  void ShowFlights();
  Security SecurityMode() const;
  SettingsValues ReadFields() const;
  void ShowHandlerError(const std::exception& error);
  // Saves the fields, the password where the keyring or the user says; errors go to the
  // error box (false).
  bool SaveFields(const SettingsValues& values);
  // The place and size of the last run, unless that place is on no screen now.
  void RestoreGeometry();
  void SaveGeometry();
  // The keyring when there is one; otherwise what the user chose, asked once a session.
  PasswordPlace PasswordPlaceForSave();
  // Runs fn on the window's thread, later; fn is dropped if the window is gone by then.
  void OnWindowThread(std::function<void()> fn);
  void OnCycleEnd(const std::string& escaped_error);
  // After a refused login (polling has stopped): asks for the password, and starts polling
  // again with a new one; with AUTH=oauth2 offers the sign-in.
  void AskForLogin();
  // The sign-in runs on a thread of its own (it waits for the browser); its lines and its
  // end come back as queued calls.
  void btSignInClick(QObject* sender);
  void OnSignInEnd(const QString& result);
  void AppendLog(const QString& entry);
  // Marks the error's entry in the pane; its first line goes to the status line once the
  // cycle has ended.
  void ShowCycleError(const std::u16string& error);
  // Buttons and fields for whether polling is on and whether a cycle runs.
  void UpdateControls();
  QString StatusText(bool busy) const;

  // Controls, in tab order where they take focus.
  QLabel* host_label_;
  QLineEdit* host_edit_;
  QLabel* host_error_label_;  // beside Host, when Start found it empty
  QLabel* user_label_;
  QLineEdit* user_edit_;
  QLabel* password_label_;
  QLineEdit* password_edit_;
  QLabel* port_label_;
  QLabel* security_label_;  // "Security", over the choice of encryption
  PortField* port_edit_;
  // None, STARTTLS, TLS: the items in the order of Security's members.
  QComboBox* security_combo_;
  QLabel* folder_label_;
  QLineEdit* folder_edit_;
  QLabel* interval_label_;
  QLineEdit* interval_edit_;
  QCheckBox* delete_check_;     // DELETE
  QLabel* delete_days_label_;
  QSpinBox* delete_days_edit_;  // DELETE_AFTER_DAYS, for mail left on the server
  ReceiptFields* receipt_fields_;  // [RECEIPT]
  QPushButton* start_button_;
  QPushButton* stop_button_;
  QPushButton* check_now_button_;
  QPushButton* open_folder_button_;
  QPushButton* choose_folder_button_;
  // Shown for AUTH=oauth2: the sign-in in the system browser.
  QPushButton* sign_in_button_;
  QPushButton* about_button_;
  QLabel* status_label_;             // idle, polling, or when the last cycle ended
  QPlainTextEdit* log_view_;         // the log entries as they are written
  QTabWidget* pages_;                // the log and the flights
  FlightsTab* flights_tab_;          // flights.csv and the barogram
  QSystemTrayIcon* tray_ = nullptr;  // only on a desktop with a tray
  TrayMenu* tray_menu_ = nullptr;    // the tray icon's
  bool quitting_ = false;            // Quit was chosen: closing ends the program
  bool told_of_tray_ = false;        // the first close to the tray says where it went
  PollTimer poll_timer_;

  SettingsFile settings_;
  std::unique_ptr<CycleRunner> cycle_;
  std::shared_ptr<FormDialogs> dialogs_;
  ClashRule on_clash_ = ClashRule::kReplace;  // from the settings; the window has no field
  FlightDeskSettings flight_desk_;            // from the settings; the window has no field
  AuthMethod auth_ = AuthMethod::kPassword;   // AUTH, also without a field
  bool signing_in_ = false;                   // a sign-in waits for the browser
  QString sign_in_result_;                    // how the last sign-in ended, until a cycle ends
  // ARCHIVE and ARCHIVE_DAYS, which have no fields either.
  ArchiveMode archive_ = ArchiveMode::kUnread;
  int archive_days_ = kDefaultArchiveDays;
  // Without a keyring: the user's answer, or the settings file when the password came
  // from there.
  std::optional<PasswordPlace> password_place_;
  bool polling_ = false;    // between Start and Stop
  bool stopping_ = false;   // Stop was pressed while a cycle ran
  QString taken_host_;      // the host field as Start took it
  QString last_cycle_end_;  // HH:MM, empty before the first cycle
  QString ending_error_;    // of the cycle under way, until it has ended
  QString last_error_;      // of the last cycle that ended
  // What comes next after a failure that passes (the mailbox in use...), or after a
  // refused login: shown in the error's place. Of the cycle under way, and of the last.
  QString ending_note_;
  QString last_note_;
  bool login_refused_ = false;  // by the server, in the cycle under way
  // The server's LOGIN-DELAY, of the cycle under way and of the last one.
  std::optional<std::chrono::seconds> ending_login_delay_;
  std::optional<std::chrono::seconds> login_delay_;
  // Progress of the cycle under way, as the worker reports it.
  int message_count_ = -1;  // -1 until the server has said
  int message_index_ = 0;   // the message being retrieved, 0 before the first
  int flights_saved_ = 0;
  int last_flights_saved_ = 0;                             // by the last cycle that ended
  int kept_unread_ = 0;                                    // messages kept whole in unread/
  int last_kept_unread_ = 0;                               // by the last cycle that ended
  std::optional<CertificateProblem> certificate_problem_;  // of the cycle under way
  std::unique_ptr<PollWorker> worker_;                     // last: stopped and joined first
};

}  // namespace quillet::app
