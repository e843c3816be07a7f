/*
 * Runs the settings window and serves as the host that a poll cycle works against. The constructor
 * builds the controls, hooks up the timer and loads the settings into the fields; the destructor
 * stops the timer and saves the fields. Start runs a cycle at once, and later ticks enter the same
 * TTimer, which hands the window to Execute. The host accessors read the fields at each call, so
 * an edit made while polling reaches the next read, except for the interval, which is taken at
 * Start.
 */
#include "app/form_main.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "net/exceptions.h"

namespace quillet {

namespace {

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

std::u16string FieldText(const QLineEdit* edit) {
  return edit->text().toStdU16String();
}

// The parent owns the widget and deletes it, so the pointers kept in the form must not be deleted.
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

TFormMain::TFormMain(TSettingsFile settings, std::unique_ptr<IPollCycle> cycle,
                     std::shared_ptr<IFormDialogs> dialogs, QWidget* parent)
    : QWidget(parent),
      FSettings(std::move(settings)),
      FCycle(std::move(cycle)),
      FDialogs(dialogs ? std::move(dialogs) : std::make_shared<TQtFormDialogs>()) {
  // The controls must exist before FormCreate, which fills the fields and sets the buttons.
  CreateControls();
  T.SetOnTimer([this] { TTimer(this); });
  FormCreate(this);
}

TFormMain::~TFormMain() {
  // Stopped first, so that no tick starts a cycle while FormDestroy saves or shows an error. The
  // child widgets are still alive here, as QWidget deletes them only after this body.
  T.SetEnabled(false);
  FormDestroy(this);
}

void TFormMain::CreateControls() {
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
  cbSSL = Place<QCheckBox>(this, "cbSSL", 152, 104, 97, 17);
  cbSSL->setText("SSL");
  Label4 = PlaceLabel(this, "Label4", "Attachment folder", 8, 140);
  edFolder = Place<QLineEdit>(this, "edFolder", 8, 156, 257, 21);
  Label5 = PlaceLabel(this, "Label5", "Poll interval (seconds)", 8, 180);
  edPollInterval = Place<QLineEdit>(this, "edPollInterval", 8, 195, 113, 21);
  btStart = Place<QPushButton>(this, "btStart", 46, 244, 75, 25);
  btStart->setText("Start");
  btStop = Place<QPushButton>(this, "btStop", 152, 244, 75, 25);
  btStop->setText("Stop");

  QWidget* order[] = {edHost,   edUser,         edPwd,   edPort, cbSSL,
                      edFolder, edPollInterval, btStart, btStop};
  // Links neighbours in pairs: nine controls take eight calls, the last from btStart to btStop.
  for (size_t i = 0; i + 1 < std::size(order); ++i)
    setTabOrder(order[i], order[i + 1]);

  connect(btStart, &QPushButton::clicked, this, [this] { btStartClick(btStart); });
  connect(btStop, &QPushButton::clicked, this, [this] { btStopClick(btStop); });
}

void TFormMain::FormCreate(QObject* /*Sender*/) {
  // The window still opens after a failed load, with the fields read before the failure.
  TSettingsValues values;
  try {
    FSettings.Load(values);
  } catch (const std::exception& e) {
    // Filled in before the error is shown, so that the window already has its values while the
    // message is up.
    ShowFields(values);
    ShowHandlerError(e);
  }
  ShowFields(values);
  T.SetEnabled(false);
  btStart->setEnabled(true);
  btStop->setEnabled(false);
}

void TFormMain::FormDestroy(QObject* /*Sender*/) {
  // This runs from the destructor, where an escaping exception would end the program.
  try {
    FSettings.Save(ReadFields());
  } catch (const std::exception& e) {
    ShowHandlerError(e);
  }
}

void TFormMain::btStartClick(QObject* /*Sender*/) {
  // With the timer still off this only stores the period; SetEnabled then starts the count.
  T.SetInterval(PollPeriodMs(FieldText(edPollInterval)));
  T.SetEnabled(true);
  btStart->setEnabled(false);
  btStop->setEnabled(true);
  // The first cycle runs now, not one period later. It comes last because the cycle may call
  // StopTimer, whose button states would otherwise be overwritten.
  TTimer(this);
}

void TFormMain::btStopClick(QObject* /*Sender*/) {
  T.SetEnabled(false);
  btStart->setEnabled(true);
  btStop->setEnabled(false);
}

void TFormMain::TTimer(QObject* /*Sender*/) {
  // Without a cycle, Start and the ticks do nothing more than switch the timer and buttons.
  if (!FCycle) return;
  try {
    FCycle->Execute(*this);
  } catch (const std::exception& e) {
    // The cycle handles its own errors; anything that still escapes is shown as any other
    // handler error would be, rather than ending the program.
    ShowHandlerError(e);
  }
}

std::u16string TFormMain::HostText() const {
  return FieldText(edHost);
}
std::u16string TFormMain::UserText() const {
  return FieldText(edUser);
}
std::u16string TFormMain::PasswordText() const {
  return FieldText(edPwd);
}
std::u16string TFormMain::PortText() const {
  return FieldText(edPort);
}
void TFormMain::SetPortText(const std::u16string& text) {
  edPort->setText(ToQString(text));
}
std::u16string TFormMain::FolderText() const {
  return FieldText(edFolder);
}
bool TFormMain::SSLChecked() const {
  return cbSSL->isChecked();
}
void TFormMain::StopTimer() {
  // Goes through the Stop handler so that the buttons keep matching the timer.
  btStopClick(this);
}

void TFormMain::ShowMessage(const std::u16string& text) {
  FDialogs->ShowMessage(this, ToQString(text));
}

// Must cover the same fields as ReadFields: one missing there would be saved with its default
// value, and one missing here would be saved as an empty field.
void TFormMain::ShowFields(const TSettingsValues& values) {
  edHost->setText(ToQString(values.Host));
  edUser->setText(ToQString(values.User));
  edPwd->setText(ToQString(values.Password));
  edPort->setText(ToQString(values.Port));
  cbSSL->setChecked(values.SSL);
  edFolder->setText(ToQString(values.Folder));
  edPollInterval->setText(ToQString(values.PollInterval));
}

TSettingsValues TFormMain::ReadFields() const {
  TSettingsValues values;
  values.Host = FieldText(edHost);
  values.User = FieldText(edUser);
  values.Password = FieldText(edPwd);
  values.Port = FieldText(edPort);
  values.SSL = cbSSL->isChecked();
  values.Folder = FieldText(edFolder);
  values.PollInterval = FieldText(edPollInterval);
  return values;
}

void TFormMain::ShowHandlerError(const std::exception& error) {
  // The library's own exceptions carry UTF-16 text; for others, what() is read as UTF-8.
  auto* own = dynamic_cast<const EIdException*>(&error);
  FDialogs->ShowError(this, own ? ToQString(own->Message()) : QString::fromUtf8(error.what()));
}

}  // namespace quillet
