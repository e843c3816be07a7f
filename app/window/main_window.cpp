#include "app/window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QTabWidget>

#include <thread>
#include <utility>

#include "app/cli/headless_runner.h"
#include "app/cycle/poll_cycle.h"
#include "app/cycle/status_text.h"
#include "app/oauth/access_token_source.h"
#include "app/oauth/sign_in.h"
#include "app/storage/activity_log.h"
#include "app/window/about_box.h"
#include "app/window/locked_look.h"
#include "app/window/port_field.h"
#include "app/window/receipt_fields.h"
#include "app/window/tray_menu.h"
#include "app/window/window_geometry.h"

#include "net/error.h"

namespace quillet::app {

namespace {

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

std::u16string FieldText(const QLineEdit* edit) {
  return edit->text().toStdU16String();
}

// The field's text as a secret: straight from Qt's own string, without another copy.
net::SecretText SecretFieldText(const QLineEdit* edit) {
  const QString text = edit->text();
  return net::SecretText(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}

// m:ss, rounded up so that the count reaches 0:00 only when the tick is due.
QString MinutesSeconds(std::chrono::milliseconds time) {
  const long long seconds = (time.count() + 999) / 1000;
  return QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
}

}  // namespace

MainWindow::MainWindow(SettingsFile settings, std::unique_ptr<CycleRunner> cycle,
                       std::shared_ptr<FormDialogs> dialogs, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      cycle_(std::move(cycle)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtFormDialogs>()) {
  CreateControls();
  CreateTrayIcon();
  if (cycle_) {
    worker_ = std::make_unique<PollWorker>(*cycle_, [this](const std::string& escaped_error) {
      OnWindowThread([this, escaped_error] { OnCycleEnd(escaped_error); });
    });
  }
  poll_timer_.SetOnTimer([this] { OnPollTimer(this); });
  // Counts the next poll down in the status line.
  auto* status_clock = new QTimer(this);
  connect(status_clock, &QTimer::timeout, this, [this] { UpdateControls(); });
  status_clock->start(1000);
  FormCreate(this);
}

MainWindow::~MainWindow() {
  poll_timer_.SetEnabled(false);
  worker_.reset();
  FormDestroy(this);
}

bool MainWindow::CycleRunning() const {
  return worker_ && worker_->Busy();
}

void MainWindow::OnWindowThread(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void MainWindow::FormCreate(QObject* /*Sender*/) {
  // The window still opens after a failed load, with the fields read before the failure.
  SettingsValues values;
  try {
    settings_.Load(values);
  } catch (const std::exception& e) {
    ShowFields(values);
    ShowHandlerError(e);
  }
  ShowFields(values);
  // Without a keyring a password can only have come from PWD: it stays there.
  if (!values.password.Empty() && !settings_.CredentialStoreReachable())
    password_place_ = PasswordPlace::kSettingsFile;
  RestoreGeometry();
  poll_timer_.SetEnabled(false);
  polling_ = false;
  UpdateControls();
}

void MainWindow::FormDestroy(QObject* /*Sender*/) {
  if (SaveFields(ReadFields())) SaveGeometry();
}

bool MainWindow::SaveFields(const SettingsValues& values) {
  try {
    settings_.Save(values, PasswordPlaceForSave());
    return true;
  } catch (const std::exception& e) {
    ShowHandlerError(e);
    return false;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (tray_ && !quitting_) {
    hide();
    event->ignore();
    if (!std::exchange(told_of_tray_, true)) {
      dialogs_->Notify(tray_, "Quillet is still running",
                       polling_ ? "Polling goes on; Quit is in the tray icon's menu."
                                : "Quit is in the tray icon's menu.");
    }
    return;
  }
  PasswordPlaceForSave();
  QWidget::closeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && start_button_->isEnabled()) {
    btStartClick(this);
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::BringToFront() {
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::Quit() {
  quitting_ = true;
  close();
  QCoreApplication::quit();
}

void MainWindow::btAboutClick(QObject* /*Sender*/) {
  const std::u16string folder = AttachmentFolder(FieldText(folder_edit_));
  dialogs_->ShowAbout(this, AboutText(QApplication::applicationVersion(),
                                      QString::fromStdString(settings_.FileName()),
                                      ToQString(ActivityLogPath(folder, ExecutablePath())),
                                      ToQString(folder)));
}

void MainWindow::RestoreGeometry() {
  const std::optional<WindowGeometry> saved = LoadWindowGeometry(settings_.FileName());
  if (!saved) return;
  resize(saved->width, saved->height);
  const QRect place(saved->left, saved->top, saved->width, saved->height);
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().intersects(place)) {
      move(place.topLeft());
      return;
    }
  }
}

void MainWindow::SaveGeometry() {
  const QRect place = isMaximized() || isFullScreen() ? normalGeometry() : QRect(pos(), size());
  try {
    SaveWindowGeometry(settings_.FileName(),
                       {place.left(), place.top(), place.width(), place.height()});
  } catch (const std::exception& e) {
    ShowHandlerError(e);
  }
}

PasswordPlace MainWindow::PasswordPlaceForSave() {
  if (settings_.CredentialStoreReachable()) return PasswordPlace::kCredentialStore;
  if (password_edit_->text().isEmpty() && receipt_fields_->Read().password.Empty())
    return PasswordPlace::kNowhere;
  if (!password_place_) {
    password_place_ =
        dialogs_->AskPasswordPlace(this, QString::fromStdString(settings_.FileName()));
  }
  return *password_place_;
}

// The fields are taken now, once: a tick never reads a half-typed field. They are saved at
// once too, so that nothing typed is lost if the program does not close cleanly.
void MainWindow::TakeFields() {
  SettingsValues values = ReadFields();
  values.on_clash = on_clash_;
  values.flight_desk = flight_desk_;
  values.archive = archive_;
  values.archive_days = archive_days_;
  values.auth = auth_;
  SaveFields(values);
  if (!worker_) return;
  taken_host_ = ToQString(values.host);
  values.receipt = settings_.ReceiptsFor(values);
  CycleConfig config = CycleConfigFor(settings_, std::move(values));
  config.login_refused_note = auth_ == AuthMethod::kOAuth2
                                  ? u"  login refused: polling stopped until you sign in again"
                                  : u"  login refused: polling stopped until the password is given";
  worker_->Begin(std::move(config), *this);
}

void MainWindow::btSignInClick(QObject* /*Sender*/) {
  if (signing_in_) return;
  signing_in_ = true;
  sign_in_result_ = "Signing in: continue in the browser...";
  UpdateControls();
  // The thread takes copies only; what it reports runs on the window's thread, and only
  // while the window is there.
  QPointer<MainWindow> self(this);
  auto post = [self](std::function<void(MainWindow&)> fn) {
    QMetaObject::invokeMethod(
        qApp,
        [self, fn] {
          if (self) fn(*self);
        },
        Qt::QueuedConnection);
  };
  std::thread([path = settings_.FileName(), store = settings_.Store(),
               hint = net::ToUtf8(FieldText(user_edit_)), post] {
    QString result;
    try {
      OAuth2Client client(ReadOAuth2Settings(IniFile(path)));
      RefreshTokenStore tokens(path, store);
      SignInConsole console;
      console.say = [post](const std::string& line) {
        post([text = QString::fromStdString(line)](MainWindow& w) { w.AppendLog(text); });
      };
      console.open_browser = OpenInBrowser;
      result = SignIn(SignInFlow::kBrowser, client, tokens, hint, console) == TokenPlace::kKeyring
                   ? "Signed in; the sign-in is kept in the keyring"
                   : "Signed in; the sign-in is kept in the settings file, readable by you only";
    } catch (const std::exception& error) {
      result = "Not signed in: " + QString::fromUtf8(error.what());
    }
    post([result](MainWindow& w) { w.OnSignInEnd(result); });
  }).detach();
}

void MainWindow::OnSignInEnd(const QString& result) {
  signing_in_ = false;
  sign_in_result_ = result;
  AppendLog(result);
  UpdateControls();
}

// A cycle without a host could only fail; the field and the status line say why nothing
// starts.
bool MainWindow::HostGiven() {
  if (!host_edit_->text().trimmed().isEmpty()) return true;
  host_error_label_->setText("required: the mail server's name");
  host_error_label_->show();
  host_edit_->setFocus();
  status_label_->setText("No host: enter the mail server's name first.");
  return false;
}

void MainWindow::btStartClick(QObject* /*Sender*/) {
  if (CycleRunning()) return;  // a stopped cycle is still winding down
  if (!HostGiven()) return;
  TakeFields();
  poll_timer_.SetInterval(PollPeriodMs(FieldText(interval_edit_)));
  poll_timer_.SetEnabled(true);
  polling_ = true;
  UpdateControls();
  OnPollTimer(this);
}

// One cycle at once. While polling, it counts as a tick; otherwise the fields are taken as
// Start takes them, and the timer stays off.
void MainWindow::btCheckNowClick(QObject* /*Sender*/) {
  if (!worker_) return;
  if (!polling_) {
    if (CycleRunning() || !HostGiven()) return;
    TakeFields();
  }
  worker_->Tick();
  UpdateControls();
}

void MainWindow::btOpenFolderClick(QObject* /*Sender*/) {
  dialogs_->OpenFolder(ToQString(AttachmentFolder(FieldText(folder_edit_))));
}

void MainWindow::btChooseFolderClick(QObject* /*Sender*/) {
  const QString chosen = dialogs_->ChooseFolder(this, folder_edit_->text());
  if (!chosen.isEmpty()) folder_edit_->setText(chosen);
}

// The cycle under way ends at its next wait on the server, without QUIT.
void MainWindow::btStopClick(QObject* /*Sender*/) {
  poll_timer_.SetEnabled(false);
  polling_ = false;
  if (worker_) worker_->Stop();
  stopping_ = CycleRunning();
  UpdateControls();
}

void MainWindow::OnPollTimer(QObject* /*Sender*/) {
  if (!worker_ || !polling_) return;
  worker_->Tick();
  UpdateControls();
}

void MainWindow::OnCycleEnd(const std::string& escaped_error) {
  if (worker_) worker_->EndSeen();  // gone when a box of FormDestroy delivers this late
  if (!escaped_error.empty()) dialogs_->ShowError(this, QString::fromUtf8(escaped_error));
  last_cycle_end_ = QTime::currentTime().toString("HH:mm");
  last_error_ = std::exchange(ending_error_, QString());
  last_note_ = std::exchange(ending_note_, QString());
  login_delay_ = std::exchange(ending_login_delay_, std::nullopt);
  // Counted from the end of the cycle, which is when the server saw the last of this login.
  if (login_delay_) poll_timer_.Postpone(*login_delay_);
  sign_in_result_.clear();
  last_flights_saved_ = std::exchange(flights_saved_, 0);
  last_kept_unread_ = std::exchange(kept_unread_, 0);
  message_count_ = -1;
  message_index_ = 0;
  certificate_problem_.reset();
  stopping_ = false;
  UpdateControls();
  ShowFlights();
  if (tray_) {
    tray_->setToolTip("Quillet: " + status_label_->text());
    // A message kept unread wants a person to look at it, as a flight does.
    if (last_flights_saved_ > 0 || last_kept_unread_ > 0) {
      dialogs_->Notify(tray_, last_flights_saved_ > 0 ? "Flights received" : "Messages kept unread",
                       ToQString(CycleSavedText(last_flights_saved_, last_kept_unread_)));
    }
  }
  if (std::exchange(login_refused_, false)) AskForLogin();
}

void MainWindow::AskForLogin() {
  const QString account = user_edit_->text() + "@" + taken_host_;
  // The server's words stay, for what to put right.
  last_note_ = (auth_ == AuthMethod::kOAuth2 ? "Sign-in refused: " : "Login refused: ") +
               (last_error_.isEmpty() ? QString("the server said no") : last_error_);
  UpdateControls();
  if (auth_ == AuthMethod::kOAuth2) {
    if (dialogs_->AskSignIn(this, account)) btSignInClick(this);
    return;
  }
  const std::optional<QString> password = dialogs_->AskPassword(this, account);
  if (!password) return;
  password_edit_->setText(*password);
  btStartClick(this);
}

// The error's entry is the last in the pane by now (the worker handed it over first), on
// one line as every entry.
void MainWindow::ShowCycleError(const std::u16string& error) {
  ending_error_ =
      ToQString(ErrorSummary(error, taken_host_.toStdU16String(), certificate_problem_));
  QTextCharFormat red;
  red.setForeground(QColor(0xc0, 0x10, 0x10));
  QTextCursor cursor(log_view_->document()->lastBlock());
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.mergeCharFormat(red);
}

void MainWindow::AppendLog(const QString& entry) {
  log_view_->appendPlainText(entry);
  log_view_->verticalScrollBar()->setValue(log_view_->verticalScrollBar()->maximum());
}

void MainWindow::UpdateControls() {
  const bool busy = CycleRunning();
  start_button_->setEnabled(!polling_ && !busy);
  // Stop also ends a cycle that Check now started.
  stop_button_->setEnabled(polling_ || busy);
  check_now_button_->setEnabled(worker_ && (polling_ || !busy));
  const bool locked = polling_ || busy;
  choose_folder_button_->setEnabled(!locked);
  for (QLineEdit* field : {host_edit_, user_edit_, password_edit_, folder_edit_, interval_edit_}) {
    field->setReadOnly(locked);
    ShowLockedLook(field, locked);
  }
  port_edit_->SetLocked(locked);
  security_combo_->setEnabled(!locked);
  delete_check_->setEnabled(!locked);
  delete_days_edit_->setEnabled(!locked && !delete_check_->isChecked());
  delete_days_label_->setEnabled(delete_days_edit_->isEnabled());
  receipt_fields_->SetLocked(locked);
  sign_in_button_->setEnabled(!signing_in_);
  if (tray_menu_) {
    tray_menu_->Update(polling_, start_button_->isEnabled() || stop_button_->isEnabled(),
                       check_now_button_->isEnabled());
  }
  status_label_->setText(StatusText(busy));
}

// Idle or polling, and how far; then when the next poll comes and how the last cycle
// ended: its error in one line, or the flight files it saved.
QString MainWindow::StatusText(bool busy) const {
  if (signing_in_ || (!busy && !sign_in_result_.isEmpty() && last_cycle_end_.isEmpty()))
    return sign_in_result_;
  if (busy && stopping_) return "Stopping...";
  if (busy) {
    if (message_index_ > 0 && message_count_ > 0)
      return QString("Polling message %1 of %2").arg(message_index_).arg(message_count_);
    return "Polling...";
  }
  QStringList parts;
  if (!polling_) parts << "Idle";
  if (poll_timer_.Running()) {
    QString next = "next poll in " + MinutesSeconds(poll_timer_.Remaining());
    // Said only where it makes the wait longer than the interval.
    if (login_delay_ && std::chrono::milliseconds(*login_delay_).count() > poll_timer_.Interval())
      next += QString(" (the server allows one login every %1 s)").arg(login_delay_->count());
    parts << next;
  }
  if (!last_cycle_end_.isEmpty()) {
    parts << "last cycle at " + last_cycle_end_ + ": " +
                 (!last_note_.isEmpty() ? last_note_
                  : last_error_.isEmpty()
                      ? ToQString(CycleSavedText(last_flights_saved_, last_kept_unread_))
                      : last_error_);
  }
  if (parts.isEmpty()) parts << "Started";  // the first tick is on its way
  parts[0][0] = parts[0][0].toUpper();
  return parts.join(", ");
}

Security MainWindow::SecurityMode() const {
  return static_cast<Security>(security_combo_->currentIndex());
}

void MainWindow::StopTimer() {
  poll_timer_.SetEnabled(false);
  polling_ = false;
  if (worker_) worker_->CancelFollowUp();
  UpdateControls();
}

void MainWindow::ShowFlights() {
  if (pages_->currentWidget() == flights_tab_)
    flights_tab_->ShowFolder(ToQString(AttachmentFolder(FieldText(folder_edit_))));
}

void MainWindow::ShowFields(const SettingsValues& values) {
  host_edit_->setText(ToQString(values.host));
  user_edit_->setText(ToQString(values.user));
  password_edit_->setText(
      QString::fromUtf16(values.password.View().data(), qsizetype(values.password.View().size())));
  security_combo_->setCurrentIndex(static_cast<int>(values.security));
  port_edit_->ShowPort(values.port, DefaultPortFor(values.security));
  folder_edit_->setText(ToQString(values.folder));
  interval_edit_->setText(ToQString(values.poll_interval));
  on_clash_ = values.on_clash;
  flight_desk_ = values.flight_desk;
  delete_check_->setChecked(values.deletion != Deletion::kKeep);
  delete_days_edit_->setValue(values.delete_after_days);
  receipt_fields_->Show(values.receipt_texts);
  archive_ = values.archive;
  archive_days_ = values.archive_days;
  auth_ = values.auth;
  sign_in_button_->setVisible(auth_ == AuthMethod::kOAuth2);
  // The sign-in takes the password's place: a password typed there would go nowhere.
  password_edit_->setEnabled(auth_ != AuthMethod::kOAuth2);
  password_edit_->setPlaceholderText(auth_ == AuthMethod::kOAuth2 ? "not used: Sign in instead"
                                                                  : "");
}

SettingsValues MainWindow::ReadFields() const {
  SettingsValues values;
  values.host = FieldText(host_edit_);
  values.user = FieldText(user_edit_);
  values.password = SecretFieldText(password_edit_);
  values.port = QString::number(port_edit_->value()).toStdU16String();
  values.security = SecurityMode();
  values.folder = FieldText(folder_edit_);
  values.poll_interval = FieldText(interval_edit_);
  values.deletion = delete_check_->isChecked() ? Deletion::kDelete : Deletion::kKeep;
  values.delete_after_days = delete_days_edit_->value();
  values.receipt_texts = receipt_fields_->Read();
  values.save_window_options = true;
  return values;
}

void MainWindow::ShowHandlerError(const std::exception& error) {
  auto* own = dynamic_cast<const net::Error*>(&error);
  dialogs_->ShowError(this, own ? ToQString(own->Message()) : QString::fromUtf8(error.what()));
}

}  // namespace quillet::app
