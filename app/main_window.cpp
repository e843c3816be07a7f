#include "app/main_window.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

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

}  // namespace

MainWindow::MainWindow(SettingsFile settings, std::unique_ptr<CycleRunner> cycle,
                       std::shared_ptr<FormDialogs> dialogs, QWidget* parent)
    : QWidget(parent),
      settings_(std::move(settings)),
      cycle_(std::move(cycle)),
      dialogs_(dialogs ? std::move(dialogs) : std::make_shared<QtFormDialogs>()) {
  CreateControls();
  poll_timer.SetOnTimer([this] { OnPollTimer(this); });
  FormCreate(this);
}

MainWindow::~MainWindow() {
  poll_timer.SetEnabled(false);
  FormDestroy(this);
}

void MainWindow::CreateControls() {
  setObjectName("FormMain");
  setWindowTitle("Quillet");
  setFixedSize(277, 288);

  Label1 = PlaceLabel(this, "Label1", "Host", 8, 8);
  edHost = Place<QLineEdit>(this, "edHost", 8, 24, 257, 21);
  Label2 = PlaceLabel(this, "Label2", "User", 8, 48);
  edUser = Place<QLineEdit>(this, "edUser", 8, 63, 113, 21);
  Label3 = PlaceLabel(this, "Label3", "Password", 152, 48);
  edPwd = Place<QLineEdit>(this, "edPwd", 152, 63, 113, 21);
  edPwd->setEchoMode(QLineEdit::Password);
  edPwd->setStyleSheet("QLineEdit { lineedit-password-character: 42; }");  // "*"
  Label6 = PlaceLabel(this, "Label6", "Port", 8, 87);
  edPort = Place<QLineEdit>(this, "edPort", 8, 102, 113, 21);
  Label7 = PlaceLabel(this, "Label7", "Security", 152, 87);
  cbSecurity = Place<QComboBox>(this, "cbSecurity", 152, 102, 113, 21);
  Label7->setBuddy(cbSecurity);
  cbSecurity->addItems({"None", "STARTTLS", "TLS"});
  Label4 = PlaceLabel(this, "Label4", "Attachment folder", 8, 140);
  edFolder = Place<QLineEdit>(this, "edFolder", 8, 156, 257, 21);
  Label5 = PlaceLabel(this, "Label5", "Poll interval (seconds)", 8, 180);
  edPollInterval = Place<QLineEdit>(this, "edPollInterval", 8, 195, 113, 21);
  btStart = Place<QPushButton>(this, "btStart", 46, 244, 75, 25);
  btStart->setText("Start");
  btStop = Place<QPushButton>(this, "btStop", 152, 244, 75, 25);
  btStop->setText("Stop");

  QWidget* order[] = {edHost,   edUser,         edPwd,   edPort, cbSecurity,
                      edFolder, edPollInterval, btStart, btStop};
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);

  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(btStart); });
  connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(btStop); });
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
  poll_timer.SetEnabled(false);
  btStart->setEnabled(true);
  btStop->setEnabled(false);
}

void MainWindow::FormDestroy(QObject* /*Sender*/) {
  try {
    settings_.Save(ReadFields());
  } catch (const std::exception& e) {
    ShowHandlerError(e);
  }
}

void MainWindow::btStartClick(QObject* /*Sender*/) {
  poll_timer.SetInterval(PollPeriodMs(FieldText(edPollInterval)));
  poll_timer.SetEnabled(true);
  btStart->setEnabled(false);
  btStop->setEnabled(true);
  OnPollTimer(this);
}

void MainWindow::btStopClick(QObject* /*Sender*/) {
  poll_timer.SetEnabled(false);
  btStart->setEnabled(true);
  btStop->setEnabled(false);
}

void MainWindow::OnPollTimer(QObject* /*Sender*/) {
  if (!cycle_) return;
  try {
    cycle_->Execute(*this);
  } catch (const std::exception& e) {
    // The cycle handles its own errors; anything that still escapes is shown as any other
    // handler error would be, rather than ending the program.
    ShowHandlerError(e);
  }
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
void MainWindow::StopTimer() {
  btStopClick(this);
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
