#include "app/window/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QTabWidget>
#include <QVBoxLayout>

#include <thread>
#include <utility>

#include "app/cli/headless_runner.h"
#include "app/cycle/poll_cycle.h"
#include "app/cycle/status_text.h"
#include "app/oauth/access_token_source.h"
#include "app/oauth/sign_in.h"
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

template <typename W>
W* Make(QWidget* parent, const char* name) {
  W* widget = new W(parent);
  widget->setObjectName(name);
  return widget;
}

// A caption with a mnemonic ("&Host"): Alt and the letter move to the buddy field.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, QWidget* buddy) {
  QLabel* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(name);
  label->setBuddy(buddy);
  return label;
}

// The program's icon in the sizes desktops ask for; built into the program, so that a copy
// that is not installed shows it too.
QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 128, 256})
    icon.addFile(QString(":/icons/quillet-%1.png").arg(size), QSize(size, size));
  return icon;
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

void MainWindow::CreateControls() {
  setObjectName("FormMain");
  setWindowTitle("Quillet");
  setWindowIcon(AppIcon());
  // Everything sits in layouts, so the window follows the font size and any size it is
  // given; the log pane takes the room that is left.
  auto* fields = new QWidget(this);
  fields->setObjectName("pnFields");
  CreateFields(fields);
  status_label_ = new QLabel("Idle", this);
  status_label_->setObjectName("lbStatus");
  log_view_ = new QPlainTextEdit(this);
  log_view_->setObjectName("mmLog");
  log_view_->setReadOnly(true);
  log_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_view_->setFocusPolicy(Qt::ClickFocus);
  // The log and the flights that arrived share the room that is left.
  flights_tab_ = new FlightsTab([this](const QString& path) { dialogs_->OpenFolder(path); }, this);
  pages_ = new QTabWidget(this);
  pages_->setObjectName("tbPages");
  pages_->addTab(log_view_, "&Log");
  pages_->addTab(flights_tab_, "&Flights");
  connect(pages_, &QTabWidget::currentChanged, this, [this] { ShowFlights(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fields);
  layout->addWidget(CreateButtonRow());
  layout->addWidget(status_label_);
  layout->addWidget(pages_, 1);
  resize(560, 520);

  QWidget* order[] = {host_edit_,        user_edit_,          password_edit_,
                      port_edit_,        security_combo_,     folder_edit_,
                      interval_edit_,    start_button_,       stop_button_,
                      check_now_button_, open_folder_button_, choose_folder_button_,
                      sign_in_button_};
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);
}

void MainWindow::CreateTrayIcon() {
  if (!dialogs_->TrayAvailable()) return;
  tray_ = new QSystemTrayIcon(windowIcon(), this);
  tray_->setObjectName("tiTray");
  tray_->setToolTip("Quillet");
  connect(tray_, &QSystemTrayIcon::activated, this, [this] {
    showNormal();
    raise();
    activateWindow();
  });
  tray_->show();
}

void MainWindow::CreateFields(QWidget* parent) {
  host_edit_ = Make<QLineEdit>(parent, "edHost");
  host_label_ = MakeLabel(parent, "Label1", "&Host", host_edit_);
  user_edit_ = Make<QLineEdit>(parent, "edUser");
  user_label_ = MakeLabel(parent, "Label2", "&User", user_edit_);
  password_edit_ = Make<QLineEdit>(parent, "edPwd");
  password_label_ = MakeLabel(parent, "Label3", "&Password", password_edit_);
  password_edit_->setEchoMode(QLineEdit::Password);
  password_edit_->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  port_edit_ = Make<QLineEdit>(parent, "edPort");
  port_label_ = MakeLabel(parent, "Label6", "Po&rt", port_edit_);
  security_combo_ = Make<QComboBox>(parent, "cbSecurity");
  security_label_ = MakeLabel(parent, "Label7", "S&ecurity", security_combo_);
  security_combo_->addItems({"None", "STARTTLS", "TLS"});
  folder_edit_ = Make<QLineEdit>(parent, "edFolder");
  folder_label_ = MakeLabel(parent, "Label4", "&Attachment folder", folder_edit_);
  interval_edit_ = Make<QLineEdit>(parent, "edPollInterval");
  interval_label_ = MakeLabel(parent, "Label5", "Poll &interval (seconds)", interval_edit_);

  // Two columns of equal width, as the fields have always been paired.
  auto* grid = new QGridLayout(parent);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  const struct {
    QWidget* left;
    QWidget* right;  // nullptr: left spans both columns, unless alone is set
    bool alone;
  } rows[] = {{host_label_, nullptr, false},         {host_edit_, nullptr, false},
              {user_label_, password_label_, false}, {user_edit_, password_edit_, false},
              {port_label_, security_label_, false}, {port_edit_, security_combo_, false},
              {folder_label_, nullptr, false},       {folder_edit_, nullptr, false},
              {interval_label_, nullptr, false},     {interval_edit_, nullptr, true}};
  int row = 0;
  for (const auto& r : rows) {
    if (r.right) {
      grid->addWidget(r.left, row, 0);
      grid->addWidget(r.right, row, 1);
    } else {
      grid->addWidget(r.left, row, 0, 1, r.alone ? 1 : 2);
    }
    ++row;
  }
}

QWidget* MainWindow::CreateButtonRow() {
  auto* row = new QWidget(this);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto add = [&](const char* name, const char* caption, void (MainWindow::*click)(QObject*)) {
    auto* button = new QPushButton(caption, row);
    button->setObjectName(name);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, button, click] { (this->*click)(button); });
    return button;
  };
  start_button_ = add("btStart", "&Start", &MainWindow::btStartClick);
  stop_button_ = add("btStop", "S&top", &MainWindow::btStopClick);
  buttons->addSpacing(16);
  check_now_button_ = add("btCheckNow", "Check &now", &MainWindow::btCheckNowClick);
  open_folder_button_ = add("btOpenFolder", "&Open folder", &MainWindow::btOpenFolderClick);
  choose_folder_button_ =
      add("btChooseFolder", "&Choose folder...", &MainWindow::btChooseFolderClick);
  sign_in_button_ = add("btSignIn", "Si&gn in...", &MainWindow::btSignInClick);
  sign_in_button_->setVisible(false);
  buttons->addStretch(1);
  return row;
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
  PasswordPlaceForSave();
  QWidget::closeEvent(event);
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
  if (password_edit_->text().isEmpty()) return PasswordPlace::kNowhere;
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
  values.deletion = deletion_;
  values.archive = archive_;
  values.archive_days = archive_days_;
  values.auth = auth_;
  SaveFields(values);
  if (!worker_) return;
  taken_host_ = ToQString(values.host);
  CycleConfig config = CycleConfigFor(settings_, std::move(values));
  // The port as the cycles take it (abc is 110, 70000 is 4464), shown in its field.
  port_edit_->setText(QString::number(config.port));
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

// A cycle without a host could only fail; the status line says why nothing starts.
bool MainWindow::HostGiven() {
  if (!host_edit_->text().trimmed().isEmpty()) return true;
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
  for (QLineEdit* field :
       {host_edit_, user_edit_, password_edit_, port_edit_, folder_edit_, interval_edit_})
    field->setReadOnly(locked);
  security_combo_->setEnabled(!locked);
  sign_in_button_->setEnabled(!signing_in_);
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
  port_edit_->setText(ToQString(values.port));
  security_combo_->setCurrentIndex(static_cast<int>(values.security));
  folder_edit_->setText(ToQString(values.folder));
  interval_edit_->setText(ToQString(values.poll_interval));
  on_clash_ = values.on_clash;
  flight_desk_ = values.flight_desk;
  deletion_ = values.deletion;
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
  values.port = FieldText(port_edit_);
  values.security = SecurityMode();
  values.folder = FieldText(folder_edit_);
  values.poll_interval = FieldText(interval_edit_);
  return values;
}

void MainWindow::ShowHandlerError(const std::exception& error) {
  auto* own = dynamic_cast<const net::Error*>(&error);
  dialogs_->ShowError(this, own ? ToQString(own->Message()) : QString::fromUtf8(error.what()));
}

}  // namespace quillet::app
