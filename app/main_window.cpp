#include "app/main_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "app/snapshot_poll_host.h"
#include "app/status_text.h"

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
W* Place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  W* widget = new W(parent);
  widget->setObjectName(name);
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const char* caption, int left, int top) {
  QLabel* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(name);
  label->move(left, top);
  label->adjustSize();
  return label;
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
  if (cycle_) {
    worker_ = std::make_unique<PollWorker>(*cycle_, [this](const std::string& escaped_error) {
      OnWindowThread([this, escaped_error] { OnCycleEnd(escaped_error); });
    });
  }
  poll_timer.SetOnTimer([this] { OnPollTimer(this); });
  // Counts the next poll down in the status line.
  auto* status_clock = new QTimer(this);
  connect(status_clock, &QTimer::timeout, this, [this] { UpdateControls(); });
  status_clock->start(1000);
  FormCreate(this);
}

MainWindow::~MainWindow() {
  poll_timer.SetEnabled(false);
  worker_.reset();
  FormDestroy(this);
}

std::function<void(const std::u16string&)> MainWindow::LogListener() {
  return [this](const std::u16string& entry) {
    OnWindowThread([this, text = ToQString(entry)] { AppendLog(text); });
  };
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
  // The fields keep their places in a box of the old window's size; the status line and
  // the log pane below it take whatever room the window is given.
  auto* fields = new QWidget(this);
  fields->setObjectName("pnFields");
  fields->setFixedSize(277, 288);
  lbStatus = new QLabel("Idle", this);
  lbStatus->setObjectName("lbStatus");
  mmLog = new QPlainTextEdit(this);
  mmLog->setObjectName("mmLog");
  mmLog->setReadOnly(true);
  mmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmLog->setFocusPolicy(Qt::ClickFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 8, 8);
  layout->addWidget(fields);
  layout->addWidget(CreateButtonRow());
  layout->addWidget(lbStatus);
  layout->addWidget(mmLog, 1);
  lbStatus->setContentsMargins(8, 0, 0, 0);
  resize(560, 520);
  CreateFields(fields);
  setTabOrder(btStop, btCheckNow);
  setTabOrder(btCheckNow, btOpenFolder);
  setTabOrder(btOpenFolder, btChooseFolder);
}

void MainWindow::CreateFields(QWidget* parent) {
  Label1 = PlaceLabel(parent, "Label1", "Host", 8, 8);
  edHost = Place<QLineEdit>(parent, "edHost", 8, 24, 257, 21);
  Label2 = PlaceLabel(parent, "Label2", "User", 8, 48);
  edUser = Place<QLineEdit>(parent, "edUser", 8, 63, 113, 21);
  Label3 = PlaceLabel(parent, "Label3", "Password", 152, 48);
  edPwd = Place<QLineEdit>(parent, "edPwd", 152, 63, 113, 21);
  edPwd->setEchoMode(QLineEdit::Password);
  edPwd->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  Label6 = PlaceLabel(parent, "Label6", "Port", 8, 87);
  edPort = Place<QLineEdit>(parent, "edPort", 8, 102, 113, 21);
  Label7 = PlaceLabel(parent, "Label7", "Security", 152, 87);
  cbSecurity = Place<QComboBox>(parent, "cbSecurity", 152, 102, 113, 21);
  Label7->setBuddy(cbSecurity);
  cbSecurity->addItems({"None", "STARTTLS", "TLS"});
  Label4 = PlaceLabel(parent, "Label4", "Attachment folder", 8, 140);
  edFolder = Place<QLineEdit>(parent, "edFolder", 8, 156, 257, 21);
  Label5 = PlaceLabel(parent, "Label5", "Poll interval (seconds)", 8, 180);
  edPollInterval = Place<QLineEdit>(parent, "edPollInterval", 8, 195, 113, 21);
  btStart = Place<QPushButton>(parent, "btStart", 46, 244, 75, 25);
  btStart->setText("Start");
  btStop = Place<QPushButton>(parent, "btStop", 152, 244, 75, 25);
  btStop->setText("Stop");

  QWidget* order[] = {edHost,   edUser,         edPwd,   edPort, cbSecurity,
                      edFolder, edPollInterval, btStart, btStop};
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);

  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(btStart); });
  connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(btStop); });
}

QWidget* MainWindow::CreateButtonRow() {
  auto* row = new QWidget(this);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(8, 0, 0, 0);
  auto add = [&](const char* name, const char* caption, void (MainWindow::*click)(QObject*)) {
    auto* button = new QPushButton(caption, row);
    button->setObjectName(name);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, button, click] { (this->*click)(button); });
    return button;
  };
  btCheckNow = add("btCheckNow", "Check &now", &MainWindow::btCheckNowClick);
  btOpenFolder = add("btOpenFolder", "&Open folder", &MainWindow::btOpenFolderClick);
  btChooseFolder = add("btChooseFolder", "&Choose folder...", &MainWindow::btChooseFolderClick);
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
  poll_timer.SetEnabled(false);
  polling_ = false;
  UpdateControls();
}

void MainWindow::FormDestroy(QObject* /*Sender*/) {
  SaveFields(ReadFields());
}

void MainWindow::SaveFields(const SettingsValues& values) {
  try {
    settings_.Save(values, PasswordPlaceForSave());
  } catch (const std::exception& e) {
    ShowHandlerError(e);
  }
}

PasswordPlace MainWindow::PasswordPlaceForSave() {
  if (settings_.CredentialStoreReachable()) return PasswordPlace::kCredentialStore;
  if (edPwd->text().isEmpty()) return PasswordPlace::kNowhere;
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
  values.deletion = deletion_;
  SaveFields(values);
  if (!worker_) return;
  auto queued_text = [this](void (MainWindow::*act)(const std::u16string&)) {
    return [this, act](const std::u16string& text) {
      OnWindowThread([this, act, text] { (this->*act)(text); });
    };
  };
  taken_host_ = ToQString(values.host);
  // The worker's progress reaches the window only as queued calls on the window's thread.
  SnapshotPollHost::Progress progress{
      [this](int count) {
        OnWindowThread([this, count] {
          message_count_ = count;
          UpdateControls();
        });
      },
      [this](int index) {
        OnWindowThread([this, index] {
          message_index_ = index;
          UpdateControls();
        });
      },
      [this] { OnWindowThread([this] { ++flights_saved_; }); }};
  worker_->Begin(std::make_unique<SnapshotPollHost>(
      std::move(values), queued_text(&MainWindow::SetPortText),
      [this] { OnWindowThread([this] { StopTimer(); }); }, queued_text(&MainWindow::ShowMessage),
      queued_text(&MainWindow::ShowCycleError), std::move(progress)));
}

// A cycle without a host could only fail; the status line says why nothing starts.
bool MainWindow::HostGiven() {
  if (!edHost->text().trimmed().isEmpty()) return true;
  lbStatus->setText("No host: enter the mail server's name first.");
  return false;
}

void MainWindow::btStartClick(QObject* /*Sender*/) {
  if (CycleRunning()) return;  // a stopped cycle is still winding down
  if (!HostGiven()) return;
  TakeFields();
  poll_timer.SetInterval(PollPeriodMs(FieldText(edPollInterval)));
  poll_timer.SetEnabled(true);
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
  dialogs_->OpenFolder(ToQString(AttachmentFolder(FieldText(edFolder))));
}

void MainWindow::btChooseFolderClick(QObject* /*Sender*/) {
  const QString chosen = dialogs_->ChooseFolder(this, edFolder->text());
  if (!chosen.isEmpty()) edFolder->setText(chosen);
}

// The cycle under way ends at its next wait on the server, without QUIT.
void MainWindow::btStopClick(QObject* /*Sender*/) {
  poll_timer.SetEnabled(false);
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
  last_flights_saved_ = std::exchange(flights_saved_, 0);
  message_count_ = -1;
  message_index_ = 0;
  stopping_ = false;
  UpdateControls();
}

// The error's entry is the last in the pane by now: the worker handed it over first.
void MainWindow::ShowCycleError(const std::u16string& error) {
  const QString text = ToQString(error);
  ending_error_ = ToQString(ErrorSummary(error, taken_host_.toStdU16String()));
  QTextCharFormat red;
  red.setForeground(QColor(0xc0, 0x10, 0x10));
  QTextBlock block = mmLog->document()->lastBlock();
  for (qsizetype lines = text.count('\n') + 1; lines > 0 && block.isValid(); --lines) {
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(red);
    block = block.previous();
  }
}

void MainWindow::AppendLog(const QString& entry) {
  mmLog->appendPlainText(entry);
  mmLog->verticalScrollBar()->setValue(mmLog->verticalScrollBar()->maximum());
}

void MainWindow::UpdateControls() {
  const bool busy = CycleRunning();
  btStart->setEnabled(!polling_ && !busy);
  // Stop also ends a cycle that Check now started.
  btStop->setEnabled(polling_ || busy);
  btCheckNow->setEnabled(worker_ && (polling_ || !busy));
  const bool locked = polling_ || busy;
  btChooseFolder->setEnabled(!locked);
  for (QLineEdit* field : {edHost, edUser, edPwd, edPort, edFolder, edPollInterval})
    field->setReadOnly(locked);
  cbSecurity->setEnabled(!locked);
  lbStatus->setText(StatusText(busy));
}

// Idle or polling, and how far; then when the next poll comes and how the last cycle
// ended: its error in one line, or the flight files it saved.
QString MainWindow::StatusText(bool busy) const {
  if (busy && stopping_) return "Stopping...";
  if (busy) {
    if (message_index_ > 0 && message_count_ > 0)
      return QString("Polling message %1 of %2").arg(message_index_).arg(message_count_);
    return "Polling...";
  }
  QStringList parts;
  if (!polling_) parts << "Idle";
  if (poll_timer.Running()) parts << "next poll in " + MinutesSeconds(poll_timer.Remaining());
  if (!last_cycle_end_.isEmpty()) {
    parts << "last cycle at " + last_cycle_end_ + ": " +
                 (last_error_.isEmpty() ? ToQString(FlightsSavedText(last_flights_saved_))
                                        : last_error_);
  }
  if (parts.isEmpty()) parts << "Started";  // the first tick is on its way
  parts[0][0] = parts[0][0].toUpper();
  return parts.join(", ");
}

std::u16string MainWindow::HostText() const {
  return FieldText(edHost);
}
std::u16string MainWindow::UserText() const {
  return FieldText(edUser);
}
net::SecretText MainWindow::PasswordText() const {
  return SecretFieldText(edPwd);
}
std::u16string MainWindow::PortText() const {
  return FieldText(edPort);
}
void MainWindow::SetPortText(const std::u16string& text) {
  edPort->setText(ToQString(text));
}
std::u16string MainWindow::FolderText() const {
  return FieldText(edFolder);
}
Security MainWindow::SecurityMode() const {
  return static_cast<Security>(cbSecurity->currentIndex());
}
// The cycle stops polling (no attachment folder): it ends by itself, no follow-up.
void MainWindow::StopTimer() {
  poll_timer.SetEnabled(false);
  polling_ = false;
  if (worker_) worker_->CancelFollowUp();
  UpdateControls();
}

void MainWindow::ShowMessage(const std::u16string& text) {
  dialogs_->ShowMessage(this, ToQString(text));
}

void MainWindow::ShowFields(const SettingsValues& values) {
  edHost->setText(ToQString(values.host));
  edUser->setText(ToQString(values.user));
  edPwd->setText(
      QString::fromUtf16(values.password.View().data(), qsizetype(values.password.View().size())));
  edPort->setText(ToQString(values.port));
  cbSecurity->setCurrentIndex(static_cast<int>(values.security));
  edFolder->setText(ToQString(values.folder));
  edPollInterval->setText(ToQString(values.poll_interval));
  on_clash_ = values.on_clash;
  deletion_ = values.deletion;
}

SettingsValues MainWindow::ReadFields() const {
  SettingsValues values;
  values.host = FieldText(edHost);
  values.user = FieldText(edUser);
  values.password = SecretFieldText(edPwd);
  values.port = FieldText(edPort);
  values.security = SecurityMode();
  values.folder = FieldText(edFolder);
  values.poll_interval = FieldText(edPollInterval);
  return values;
}

void MainWindow::ShowHandlerError(const std::exception& error) {
  auto* own = dynamic_cast<const net::Error*>(&error);
  dialogs_->ShowError(this, own ? ToQString(own->Message()) : QString::fromUtf8(error.what()));
}

}  // namespace quillet::app
