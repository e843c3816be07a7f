// The main window on Qt's offscreen platform. Runs inside run_with_keyring.sh, so the
// password round trip goes through a real GNOME keyring on a private session bus.
#include "app/window/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "app/cycle/poll_cycle.h"
#include "app/oauth/http_form_post.h"
#include "net/text_encoding.h"
#include "tests/support/dovecot.h"
#include "tests/support/file_contents.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/mime_message.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// The log's line after a refused login in the window.
constexpr char kPollingStopped[] = "  login refused: polling stopped until the password is given";

// Sees what the window asked to show instead of blocking on a box.
class RecordingDialogs : public FormDialogs {
 public:
  void ShowMessage(QWidget*, const QString& text) override {
    messages << text;
    if (while_open) while_open();
  }
  void ShowError(QWidget*, const QString& text) override { errors << text; }
  void OpenFolder(const QString& path) override { opened << path; }
  QString ChooseFolder(QWidget*, const QString& start) override {
    chooser_starts << start;
    return chosen;
  }
  QStringList messages;
  QStringList errors;
  QStringList opened;
  QStringList chooser_starts;
  PasswordPlace AskPasswordPlace(QWidget*, const QString& settings_file) override {
    password_questions << settings_file;
    return password_answer;
  }
  std::optional<QString> AskPassword(QWidget*, const QString& account) override {
    login_questions << "password for " + account;
    if (while_asked) while_asked();
    return password_given;
  }
  bool AskSignIn(QWidget*, const QString& account) override {
    login_questions << "sign-in for " + account;
    if (while_asked) while_asked();
    return false;
  }
  QStringList login_questions;            // "password for user@host", "sign-in for ..."
  std::optional<QString> password_given;  // what the password question returns
  std::function<void()> while_asked;      // runs while a login question would be open
  bool TrayAvailable() override { return tray_available; }
  void Notify(QSystemTrayIcon* tray, const QString& title, const QString& text) override {
    notifications << (tray ? "" : "no tray: ") + title + ": " + text;
  }
  void ShowAbout(QWidget*, const QString& text) override { about << text; }
  QStringList about;                 // the About boxes' texts
  bool tray_available = false;       // as on Qt's offscreen platform
  QStringList notifications;         // "title: text"
  QString chosen;                    // what the folder chooser returns; empty: cancelled
  std::function<void()> while_open;  // runs while the message box would be open
  QStringList password_questions;    // the settings file named by each question
  PasswordPlace password_answer = PasswordPlace::kNowhere;
};

// No session bus for the Secret Service to be found on, for as long as it lives.
class NoSessionBus {
 public:
  explicit NoSessionBus(const fs::path& empty_runtime_dir) {
    fs::create_directories(empty_runtime_dir);
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", empty_runtime_dir.c_str(), 1);
  }
  ~NoSessionBus() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The window's controls, found by their object names.
template <typename W>
W* Control(const QWidget& window, const char* name) {
  W* widget = window.findChild<W*>(name);
  EXPECT_NE(widget, nullptr) << "no control named " << name;
  return widget;
}
QLineEdit* Edit(const QWidget& window, const char* name) {
  return Control<QLineEdit>(window, name);
}
QPushButton* Button(const QWidget& window, const char* name) {
  return Control<QPushButton>(window, name);
}
QLabel* Label(const QWidget& window, const char* name) {
  return Control<QLabel>(window, name);
}
QPlainTextEdit* LogPane(const QWidget& window) {
  return Control<QPlainTextEdit>(window, "mmLog");
}
QSpinBox* Port(const QWidget& window) {
  return Control<QSpinBox>(window, "edPort");
}
QComboBox* Combo(const QWidget& window) {
  return Control<QComboBox>(window, "cbSecurity");
}
// Only on a desktop with a tray: nullptr otherwise.
QSystemTrayIcon* Tray(const QWidget& window) {
  return window.findChild<QSystemTrayIcon*>("tiTray");
}

// Stands in for the poll cycle: records the configuration the window gave it and, when told
// to, reports to the window as the real cycle does.
// Runs on the window's worker thread: the test reads what it recorded once the window is
// idle again, or the atomics while it runs.
class ScriptedCycle : public CycleRunner {
 public:
  void Execute(const CycleConfig& config, CycleObserver& observer) override {
    const int running = ++now_running;
    if (running > most_running) most_running = running;
    ++runs;
    seen_host = config.host;
    seen_password = std::u16string(config.password.View());
    seen_security = config.security;
    seen_on_clash = config.on_clash;
    seen_port = config.port;
    seen_deletion = config.deletion;
    seen_delete_after_days = config.delete_after_days;
    seen_receipts = config.receipts;
    if (action) action(config, observer);
    --now_running;
  }
  // Each cycle lasts until release is set.
  void HoldUntil(const std::atomic<bool>& release) {
    action = [&release](const CycleConfig&, CycleObserver&) {
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
  }
  std::atomic<int> runs = 0;
  std::atomic<int> now_running = 0;
  std::atomic<int> most_running = 0;
  std::u16string seen_host;
  std::u16string seen_password;
  Security seen_security = Security::kNone;
  ClashRule seen_on_clash = ClashRule::kReplace;
  uint16_t seen_port = 0;
  Deletion seen_deletion = Deletion::kDryRun;
  int seen_delete_after_days = -1;
  ReceiptSettings seen_receipts;
  std::function<void(const CycleConfig&, CycleObserver&)> action;
};

class FormMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTestFolder("quillet_form_");
    location_.settings_file = (dir_ / "quillet.INI").string();
    location_.default_folder = net::FromUtf8((dir_ / "Files").string());
    store_ = std::make_shared<test::MemoryCredentialStore>();
    dialogs_ = std::make_shared<RecordingDialogs>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<MainWindow> MakeForm(std::shared_ptr<CredentialStore> store = nullptr) {
    auto cycle = std::make_unique<ScriptedCycle>();
    cycle_ = cycle.get();
    auto form = std::make_unique<MainWindow>(SettingsFile(location_, store ? store : store_),
                                             std::move(cycle), dialogs_);
    form->show();
    return form;
  }
  // The window with the real poll cycle, its log shown in the window's pane, and fields
  // for a clear-text session with a server on the loopback.
  std::unique_ptr<MainWindow> MakeFormWithCycle(uint16_t port) {
    auto form = std::make_unique<MainWindow>(
        SettingsFile(location_, store_), std::make_unique<PollCycle>((dir_ / "quillet").string()),
        dialogs_);
    Edit(*form, "edHost")->setText("127.0.0.1");
    Edit(*form, "edUser")->setText("pilot");
    Edit(*form, "edPwd")->setText("secret");
    Port(*form)->setValue(port);
    Combo(*form)->setCurrentText("None");  // the peers on the plain port speak no TLS
    Edit(*form, "edFolder")->setText(QString::fromStdString((dir_ / "Files").string()));
    Edit(*form, "edPollInterval")->setText("0");  // one cycle, at Start
    form->show();
    return form;
  }
  void WriteFile(const std::string& bytes) { test::WriteFile(location_.settings_file, bytes); }
  std::string ReadFile() { return test::ReadFile(location_.settings_file); }
  // Waits for the worker to finish its cycles and for what they handed to the window.
  static void WaitForIdle(const MainWindow& form, int timeout_ms = 5000) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.CycleRunning(); }, timeout_ms));
    QCoreApplication::processEvents();
  }
  static void ExpectStopped(const MainWindow& form) {
    EXPECT_FALSE(form.Timer().Enabled());
    EXPECT_TRUE(Button(form, "btStart")->isEnabled());
    EXPECT_FALSE(Button(form, "btStop")->isEnabled());
  }
  static void ExpectRunning(const MainWindow& form) {
    EXPECT_TRUE(form.Timer().Enabled());
    EXPECT_FALSE(Button(form, "btStart")->isEnabled());
    EXPECT_TRUE(Button(form, "btStop")->isEnabled());
  }

  fs::path dir_;
  SettingsLocation location_;
  std::shared_ptr<test::MemoryCredentialStore> store_;
  std::shared_ptr<RecordingDialogs> dialogs_;
  ScriptedCycle* cycle_ = nullptr;
};

TEST_F(FormMainTest, ControlsHaveTheirNamesCaptionsMnemonicsAndTabOrder) {
  auto form = MakeForm();
  EXPECT_EQ(form->objectName(), "FormMain");
  EXPECT_EQ(form->windowTitle(), "Quillet");
  EXPECT_FALSE(form->windowIcon().isNull());
  // Tab order; the name is what tests and users' scripts find the control by.
  const std::pair<QWidget*, const char*> tab_order[] = {
      {Edit(*form, "edHost"), "edHost"},
      {Edit(*form, "edUser"), "edUser"},
      {Edit(*form, "edPwd"), "edPwd"},
      {Port(*form), "edPort"},
      {Combo(*form), "cbSecurity"},
      {Edit(*form, "edFolder"), "edFolder"},
      {Edit(*form, "edPollInterval"), "edPollInterval"},
      {Control<QCheckBox>(*form, "cbDelete"), "cbDelete"},
      {Control<QSpinBox>(*form, "seDeleteAfterDays"), "seDeleteAfterDays"},
      {Control<QCheckBox>(*form, "cbSendReceipts"), "cbSendReceipts"},
      {Edit(*form, "edSmtpHost"), "edSmtpHost"},
      {Control<QSpinBox>(*form, "edSmtpPort"), "edSmtpPort"},
      {Edit(*form, "edSmtpUser"), "edSmtpUser"},
      {Control<QComboBox>(*form, "cbSmtpSecurity"), "cbSmtpSecurity"},
      {Edit(*form, "edSmtpPwd"), "edSmtpPwd"},
      {Edit(*form, "edFrom"), "edFrom"},
      {Button(*form, "btStart"), "btStart"},
      {Button(*form, "btStop"), "btStop"},
      {Button(*form, "btCheckNow"), "btCheckNow"},
      {Button(*form, "btOpenFolder"), "btOpenFolder"},
      {Button(*form, "btChooseFolder"), "btChooseFolder"},
      {Button(*form, "btSignIn"), "btSignIn"},  // hidden unless AUTH=oauth2
      {Button(*form, "btAbout"), "btAbout"},
  };
  // Tab moves along the focus chain to the next control that takes focus by Tab; a spin
  // box's own line edit is part of it.
  auto next_tab_stop = [](QWidget* from) {
    QWidget* w = from;
    do
      w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus) || from->isAncestorOf(w));
    return w;
  };
  for (size_t i = 0; i < std::size(tab_order); ++i) {
    EXPECT_EQ(form->findChild<QWidget*>(tab_order[i].second), tab_order[i].first) << i;
    if (i + 1 < std::size(tab_order)) {
      EXPECT_EQ(next_tab_stop(tab_order[i].first), tab_order[i + 1].first) << i;
    }
  }

  // The captions as they were, each with a letter for Alt; a label's letter goes to its field.
  const std::tuple<QLabel*, const char*, QString, QWidget*> labels[] = {
      {Label(*form, "Label1"), "Label1", "&Host", Edit(*form, "edHost")},
      {Label(*form, "Label2"), "Label2", "&User", Edit(*form, "edUser")},
      {Label(*form, "Label3"), "Label3", "&Password", Edit(*form, "edPwd")},
      {Label(*form, "Label6"), "Label6", "Po&rt", Port(*form)},
      {Label(*form, "Label7"), "Label7", "S&ecurity", Combo(*form)},
      {Label(*form, "Label4"), "Label4", "&Attachment folder", Edit(*form, "edFolder")},
      {Label(*form, "Label5"), "Label5", "Poll &interval (seconds)", Edit(*form, "edPollInterval")},
  };
  QStringList letters;
  for (const auto& [label, name, text, buddy] : labels) {
    EXPECT_EQ(label->objectName(), name);
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->buddy(), buddy) << name;
    letters << text.mid(text.indexOf('&') + 1, 1).toLower();
  }
  const std::pair<QPushButton*, QString> buttons[] = {
      {Button(*form, "btStart"), "&Start"},
      {Button(*form, "btStop"), "S&top"},
      {Button(*form, "btCheckNow"), "Check &now"},
      {Button(*form, "btOpenFolder"), "&Open folder"},
      {Button(*form, "btChooseFolder"), "&Choose folder..."},
      {Button(*form, "btSignIn"), "Si&gn in..."},  // shown with AUTH=oauth2 only
      {Button(*form, "btAbout"), "A&bout..."},
  };
  EXPECT_FALSE(Button(*form, "btSignIn")->isVisible());
  EXPECT_TRUE(Edit(*form, "edPwd")->isEnabled());
  for (const auto& [button, text] : buttons) {
    EXPECT_EQ(button->text(), text);
    letters << text.mid(text.indexOf('&') + 1, 1).toLower();
  }
  EXPECT_EQ(Control<QCheckBox>(*form, "cbDelete")->text(), "Delete messages after sa&ving");
  letters << "v";
  EXPECT_EQ(Label(*form, "Label8")->text(), "Left on the server, delete after");
  EXPECT_EQ(Label(*form, "Label8")->buddy(), Control<QSpinBox>(*form, "seDeleteAfterDays"));
  letters << "d";  // the Flights tab's date filter
  QTabWidget* pages = Control<QTabWidget>(*form, "tbPages");
  for (int i = 0; i < pages->count(); ++i)
    letters << pages->tabText(i).mid(pages->tabText(i).indexOf('&') + 1, 1).toLower();
  EXPECT_EQ(QSet<QString>(letters.begin(), letters.end()).size(), letters.size())
      << "each letter once: " << letters.join(' ').toStdString();

  ASSERT_EQ(Combo(*form)->count(), 3);
  EXPECT_EQ(Combo(*form)->itemText(0), "None");
  EXPECT_EQ(Combo(*form)->itemText(1), "STARTTLS");
  EXPECT_EQ(Combo(*form)->itemText(2), "TLS");
  EXPECT_EQ(Edit(*form, "edPwd")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Edit(*form, "edPwd")
                ->style()
                ->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, Edit(*form, "edPwd")),
            '*');
}

TEST_F(FormMainTest, AltAndALetterPressTheButtonAndReachTheField) {
  auto form = MakeForm();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Edit(*form, "edPollInterval")->setText("0");
  QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
  EXPECT_TRUE(Edit(*form, "edHost")->hasFocus());
  QTest::keyClicks(Edit(*form, "edHost"), "pop.example.org");
  // A mnemonic clicks the button as the mouse does, after a short flash.
  QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle_->runs == 1; }, 2000));
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->runs, 1);
  EXPECT_EQ(cycle_->seen_host, u"pop.example.org");
  ExpectRunning(*form);
  QTest::keyClick(form.get(), Qt::Key_T, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Button(*form, "btStart")->isEnabled(); }, 2000));
  ExpectStopped(*form);
}

TEST_F(FormMainTest, TheWindowGrowsWithItsContentAndKeepsItsPlaceAndSize) {
  {
    auto form = MakeForm();
    // A larger font makes a larger window: nothing is placed by pixels.
    const QSize normal = form->minimumSizeHint();
    QFont large = form->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    form->setFont(large);
    EXPECT_GT(form->minimumSizeHint().height(), normal.height());
    form->setFont(QFont());
    form->resize(640, 500);
    form->move(20, 30);
    QCoreApplication::processEvents();
    EXPECT_GE(LogPane(*form)->height(), 150) << "the log pane takes the room";
  }
  EXPECT_NE(ReadFile().find("[WINDOW]\nLEFT=20\nTOP=30\nWIDTH=640\nHEIGHT=500\n"),
            std::string::npos)
      << ReadFile();
  {
    auto again = MakeForm();
    EXPECT_EQ(again->size(), QSize(640, 500));
    EXPECT_EQ(again->pos(), QPoint(20, 30));
  }
  // A place on no screen (a monitor unplugged since): the size stays, the place does not.
  WriteFile("[WINDOW]\nLEFT=50000\nTOP=30\nWIDTH=600\nHEIGHT=450\n");
  auto moved = MakeForm();
  EXPECT_EQ(moved->size(), QSize(600, 450));
  EXPECT_NE(moved->pos().x(), 50000);
}

TEST_F(FormMainTest, FieldsComeFromTheSettingsFileAndTheWindowStartsStopped) {
  WriteFile(
      "[SERVER]\nHOST=pop.example.org\nUSER=pilot\nPWD=old\nPORT=0x3E3\nSSL=1\n"
      "[OPTIONS]\nATTACHMENTS=/srv/flights\nPOLLINTERVAL=abc\nONCLASH=keep\n");
  auto form = MakeForm();
  EXPECT_EQ(Edit(*form, "edHost")->text(), "pop.example.org");
  EXPECT_EQ(Edit(*form, "edUser")->text(), "pilot");
  EXPECT_EQ(Edit(*form, "edPwd")->text(), "old");
  EXPECT_EQ(Port(*form)->text(), "995");
  EXPECT_EQ(Combo(*form)->currentText(), "TLS");
  EXPECT_EQ(Edit(*form, "edFolder")->text(), "/srv/flights");
  EXPECT_EQ(Edit(*form, "edPollInterval")->text(), "60");
  ExpectStopped(*form);
  EXPECT_EQ(cycle_->runs, 0);
  EXPECT_TRUE(dialogs_->errors.isEmpty());
  // ONCLASH has no field: the window hands it to the cycle.
  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->seen_on_clash, ClashRule::kKeep);
}

TEST_F(FormMainTest, StartRunsACycleAtOnceAndSetsThePeriodFromTheField) {
  struct Case {
    QString interval;
    uint32_t period;
    const char* countdown;  // in the status line, a second of slack
  };
  const Case cases[] = {{"abc", 60000, "(1:00|0:59)"},
                        {"", 60000, "(1:00|0:59)"},
                        {" 15", 15000, "0:1[45]"},
                        {"15 ", 60000, "(1:00|0:59)"},
                        {"0", 0, nullptr},
                        // Above the 32-bit milliseconds: the longest period, no wrap.
                        {"4294968", UINT32_MAX, "71582:4[78]"},
                        {"2147483647", UINT32_MAX, "71582:4[78]"}};
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  int runs = 0;
  for (const Case& c : cases) {
    Edit(*form, "edPollInterval")->setText(c.interval);
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    WaitForIdle(*form);
    EXPECT_EQ(cycle_->runs, ++runs) << c.interval.toStdString();
    EXPECT_EQ(cycle_->seen_host, u"pop.example.org");
    EXPECT_EQ(form->Timer().Interval(), c.period) << c.interval.toStdString();
    EXPECT_EQ(form->Timer().Running(), c.period != 0);
    const QString status = Label(*form, "lbStatus")->text();
    const QString last_cycle = "ast cycle at \\d\\d:\\d\\d: 0 flight files saved$";
    const QString expected = c.countdown
                                 ? QString("^Next poll in ") + c.countdown + ", l" + last_cycle
                                 : "^L" + last_cycle;
    EXPECT_TRUE(status.contains(QRegularExpression(expected))) << status.toStdString();
    EXPECT_EQ(Edit(*form, "edPollInterval")->text(), c.interval);  // the field keeps its text
    ExpectRunning(*form);
    QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    ExpectStopped(*form);
  }
  EXPECT_EQ(cycle_->runs, runs) << "Stop runs no cycle";
}

// The port takes only a port number, and follows the security choice (995 for TLS, 110
// otherwise) until the user types one of their own; the cycle gets what the field shows.
TEST_F(FormMainTest, ThePortFieldTakesOnlyAPortAndFollowsTheSecurityUntilTyped) {
  WriteFile("[SERVER]\nHOST=pop.example.org\nPORT=abc\nSECURITY=tls\n");
  auto form = MakeForm();
  EXPECT_EQ(Port(*form)->text(), "995") << "no port in the file: the default";
  const std::pair<const char*, const char*> follows[] = {
      {"None", "110"}, {"TLS", "995"}, {"STARTTLS", "110"}, {"TLS", "995"}};
  for (const auto& [security, port] : follows) {
    Combo(*form)->setCurrentText(security);
    EXPECT_EQ(Port(*form)->text(), port) << security;
  }
  // Typed: letters and digits beyond 65535 do not get in, and the port stays its own.
  Port(*form)->setFocus();
  Port(*form)->selectAll();
  QTest::keyClicks(Port(*form), "abc99999");
  EXPECT_EQ(Port(*form)->text(), "9999");
  Combo(*form)->setCurrentText("None");
  EXPECT_EQ(Port(*form)->text(), "9999");
  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->seen_port, 9999);
  EXPECT_NE(ReadFile().find("PORT=9999\n"), std::string::npos) << ReadFile();

  // A port of its own in the file stays when the security changes; one out of range is
  // the default's.
  WriteFile("[SERVER]\nPORT=2110\nSECURITY=none\n");
  auto own = MakeForm();
  Combo(*own)->setCurrentText("TLS");
  EXPECT_EQ(Port(*own)->text(), "2110");
  WriteFile("[SERVER]\nPORT=70000\nSECURITY=none\n");
  auto wrapped = MakeForm();
  EXPECT_EQ(Port(*wrapped)->text(), "110");
  Combo(*wrapped)->setCurrentText("TLS");
  EXPECT_EQ(Port(*wrapped)->text(), "995");
}

// A folder the cycle cannot make stops polling; the box and the status line say why, and
// the status line does not read like a cycle that went well.
TEST_F(FormMainTest, AnUnusableFolderStopsPollingAndTheBoxAndStatusLineSayWhy) {
  test::WriteFile((dir_ / "a file").string(), "not a folder");
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  const QString folder = QString::fromStdString((dir_ / "a file" / "flights").string());
  Edit(*form, "edFolder")->setText(folder);
  cycle_->action = [](const CycleConfig& config, CycleObserver& observer) {
    observer.FolderProblem(u"Cannot create attachment folder [" + config.folder + u"/] !");
  };
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form);
  ExpectStopped(*form);  // back to Stopped once the cycle has ended
  const QString reason = QString::fromStdString((dir_ / "a file").string()) +
                         " is a file, not a folder";
  ASSERT_EQ(dialogs_->messages.size(), 1);
  EXPECT_EQ(dialogs_->messages[0],
            "Cannot create attachment folder [" + folder + "/] !\n" + reason);
  const QString status = Label(*form, "lbStatus")->text();
  EXPECT_TRUE(status.endsWith(": Cannot create attachment folder [" + folder + "/]: " + reason))
      << status.toStdString();
  EXPECT_FALSE(status.contains("saved")) << status.toStdString();
  EXPECT_TRUE(dialogs_->errors.isEmpty());
}

TEST_F(FormMainTest, ClosingSavesWithoutAPwdKeyAndThePasswordComesBackFromTheKeyring) {
  ASSERT_NE(std::getenv("QUILLET_TEST_KEYRING_PASSWORD"), nullptr)
      << "run this program through tests/app/run_with_keyring.sh";
  WriteFile("[SERVER]\nHOST=old\nPWD=written long ago\n");
  auto keyring = std::make_shared<SecretServiceStore>();
  int left = 0, top = 0, width = 0, height = 0;
  {
    auto form = MakeForm(keyring);
    EXPECT_EQ(Edit(*form, "edPwd")->text(), "written long ago");
    Edit(*form, "edHost")->setText("pop.example.org");
    Edit(*form, "edPwd")->setText("s3cret pässword");
    Combo(*form)->setCurrentText("STARTTLS");  // the port follows: 110
    Edit(*form, "edPollInterval")->setText("abc");
    left = form->pos().x();
    top = form->pos().y();
    width = form->width();
    height = form->height();
  }
  const std::string file = ReadFile();
  EXPECT_EQ(file,
            "[SERVER]\nHOST=pop.example.org\nUSER=\nPORT=110\nSSL=\nSECURITY=starttls\n[OPTIONS]\n"
            "ATTACHMENTS=" +
                (dir_ / "Files").string() +
                // No [RECEIPT]: receipts were never set up.
                "\nPOLLINTERVAL=60\nDELETE=1\nDELETE_AFTER_DAYS=0\n[WINDOW]\nLEFT=" +
                std::to_string(left) + "\nTOP=" + std::to_string(top) +
                "\nWIDTH=" + std::to_string(width) + "\nHEIGHT=" + std::to_string(height) + "\n");
  EXPECT_TRUE(dialogs_->errors.isEmpty()) << dialogs_->errors.join("\n").toStdString();

  auto again = MakeForm(keyring);
  EXPECT_TRUE(dialogs_->password_questions.isEmpty()) << "with a keyring nothing is asked";
  EXPECT_EQ(Edit(*again, "edPwd")->text(), "s3cret pässword");
  EXPECT_EQ(Port(*again)->text(), "110");
  EXPECT_EQ(Combo(*again)->currentText(), "STARTTLS");
}

TEST_F(FormMainTest, WithoutAKeyringTheUserChoosesWhereThePasswordGoes) {
  ASSERT_NE(std::getenv("QUILLET_TEST_KEYRING_PASSWORD"), nullptr)
      << "run this program through tests/app/run_with_keyring.sh";
  auto keyring = std::make_shared<SecretServiceStore>();
  struct Case {
    PasswordPlace answer;
    bool start;  // asked at Start, else when the window closes
  };
  for (const Case c :
       {Case{PasswordPlace::kSettingsFile, true}, Case{PasswordPlace::kNowhere, true},
        Case{PasswordPlace::kSettingsFile, false}}) {
    const bool in_file = c.answer == PasswordPlace::kSettingsFile;
    SCOPED_TRACE(std::string(in_file ? "settings file" : "this session") +
                 (c.start ? ", Start" : ", close"));
    // A file that others may read, as an editor leaves it.
    WriteFile("[SERVER]\nHOST=old\n");
    fs::permissions(location_.settings_file, fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
    dialogs_->password_questions.clear();
    dialogs_->password_answer = c.answer;
    {
      NoSessionBus no_bus(dir_ / "run");
      auto form = MakeForm(keyring);
      Edit(*form, "edHost")->setText("pop.example.org");
      Edit(*form, "edPwd")->setText("s3cret");
      Edit(*form, "edPollInterval")->setText("0");
      for (int round = 0; c.start && round < 2; ++round) {
        QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
        WaitForIdle(*form);
        EXPECT_EQ(cycle_->seen_password, u"s3cret") << "round " << round;
        QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
        WaitForIdle(*form);
      }
      EXPECT_EQ(dialogs_->password_questions.size(), c.start ? 1 : 0) << "once a session";
      // Closing asks while the window is still on the screen, not after it has gone.
      form->close();
      EXPECT_EQ(dialogs_->password_questions.size(), 1);
    }
    ASSERT_EQ(dialogs_->password_questions.size(), 1);
    EXPECT_EQ(dialogs_->password_questions[0], QString::fromStdString(location_.settings_file));
    EXPECT_TRUE(dialogs_->errors.isEmpty()) << dialogs_->errors.join("\n").toStdString();
    const std::string file = ReadFile();
    EXPECT_EQ(file.find("PWD=s3cret\n") != std::string::npos, in_file) << file;
    if (in_file) {
      EXPECT_EQ(fs::status(location_.settings_file).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    }
    // Nor did the password reach the keyring, which is back now.
    EXPECT_EQ(keyring->Lookup(location_.settings_file), std::nullopt);

    // The next run without a keyring: a password from the file stays there unasked.
    NoSessionBus no_bus(dir_ / "run");
    dialogs_->password_questions.clear();
    { Edit(*MakeForm(keyring), "edHost")->setText("pop2.example.org"); }
    EXPECT_TRUE(dialogs_->password_questions.isEmpty());
    EXPECT_EQ(ReadFile().find("PWD=s3cret\n") != std::string::npos, in_file) << ReadFile();
  }
}

// The real cycle and the test Dovecot: a password kept for the session only is in no file
// and no store, and still logs in at every Start of the session.
TEST_F(FormMainTest, APasswordKeptForTheSessionOnlyLogsInAtEveryStart) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  test::MailboxLock lock(dovecot);
  test::EmptyMailbox(dovecot);
  store_->reachable = false;
  dialogs_->password_answer = PasswordPlace::kNowhere;
  auto form = MakeFormWithCycle(dovecot.plain_port);
  Edit(*form, "edHost")->setText(QString::fromStdString(dovecot.host));
  Edit(*form, "edUser")->setText(QString::fromStdString(dovecot.user));
  Edit(*form, "edPwd")->setText(QString::fromStdString(dovecot.password));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    WaitForIdle(*form, 20000);
    EXPECT_TRUE(
        Label(*form, "lbStatus")
            ->text()
            .contains(QRegularExpression("^Last cycle at \\d\\d:\\d\\d: 0 flight files saved$")))
        << Label(*form, "lbStatus")->text().toStdString();
    QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    WaitForIdle(*form);
  }
  EXPECT_EQ(LogPane(*form)->toPlainText().count("  message count: 0"), 2);
  EXPECT_EQ(dialogs_->password_questions.size(), 1);
  EXPECT_EQ(ReadFile().find("PWD"), std::string::npos) << ReadFile();
  EXPECT_EQ(ReadFile().find(dovecot.password), std::string::npos);
  EXPECT_EQ(store_->store_calls, 0);
}

TEST_F(FormMainTest, ATickWhileTheCyclesMessageBoxIsOpenStartsNoCycle) {
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  cycle_->action = [](const CycleConfig&, CycleObserver& observer) {
    observer.FolderProblem(u"Cannot create attachment folder [/x/] !");
  };
  // A box's own event loop delivers the timer's ticks.
  dialogs_->while_open = [&] {
    form->OnPollTimer(form.get());
    QTest::qWait(100);
  };
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form);
  ASSERT_EQ(dialogs_->messages.size(), 1);
  EXPECT_EQ(cycle_->runs, 1);
  ExpectStopped(*form);
}

TEST_F(FormMainTest, TheSecurityChoiceIsWhatTheCycleSees) {
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  // No settings file: the new settings' TLS on its port.
  EXPECT_EQ(Combo(*form)->currentText(), "TLS");
  EXPECT_EQ(Port(*form)->text(), "995");
  const std::pair<QString, Security> choices[] = {
      {"TLS", Security::kTls}, {"STARTTLS", Security::kStartTls}, {"None", Security::kNone}};
  for (const auto& [text, security] : choices) {
    Combo(*form)->setCurrentText(text);
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    WaitForIdle(*form);
    EXPECT_EQ(cycle_->seen_security, security) << text.toStdString();
    QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  }
}

TEST_F(FormMainTest, SettingsErrorsGoToTheErrorBox) {
  {  // a write error: the keys after it are not written
    location_.settings_file = (dir_ / "missing" / "quillet.INI").string();
    MakeForm();
  }
  ASSERT_EQ(dialogs_->errors.size(), 1);
  EXPECT_EQ(dialogs_->errors[0],
            QString::fromStdString("Unable to write to " + location_.settings_file));

  dialogs_->errors.clear();
  location_.settings_file = (dir_ / "quillet.INI").string();
  {  // a refused password: the other fields are saved first, then the box is shown
    store_->refuse = true;
    auto form = MakeForm();
    Edit(*form, "edHost")->setText("h");
    Edit(*form, "edPwd")->setText("pw");
  }
  ASSERT_EQ(dialogs_->errors.size(), 1);
  EXPECT_EQ(dialogs_->errors[0], "keyring locked");
  EXPECT_NE(ReadFile().find("POLLINTERVAL=60"), std::string::npos);
  EXPECT_EQ(ReadFile().find("pw"), std::string::npos);

  dialogs_->errors.clear();
  {  // a failed load: the box is shown, the window opens with the fields read so far
    WriteFile("[SERVER]\nHOST=h\nUSER=u\nPORT=995\n");
    store_->fail_lookup = true;
    store_->refuse = false;
    auto form = MakeForm();
    EXPECT_EQ(Edit(*form, "edHost")->text(), "h");
    EXPECT_EQ(Edit(*form, "edUser")->text(), "u");
    EXPECT_EQ(Port(*form)->text(), "995") << "the port was not read: TLS's";
    ExpectStopped(*form);
    ASSERT_EQ(dialogs_->errors.size(), 1);
    EXPECT_EQ(dialogs_->errors[0], "store broke");
  }
}

TEST_F(FormMainTest, TheWindowStaysResponsiveWhileACycleRunsAndItsLogFillsThePane) {
  test::ScriptedPeer peer;
  peer.Transcript(
          "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\n"
          "S: +OK\nC: STAT\nS: +OK 2 100\nC: LIST\n")
      .Send("+OK\r\n.\r\n");
  // About a second of a message, a byte every 10 ms.
  peer.ExpectLine("RETR 1").Drip(
      "+OK\r\n" + test::RetrData("Subject: slow\r\n\r\n" + std::string(60, 'x') + "\r\n"), 10);
  peer.Transcript("C: DELE 1\nS: +OK\n");
  peer.ExpectLine("RETR 2").Send(
      "+OK\r\n" +
      test::RetrData(test::MimeMessage("Subject: flight\r\n", {}, {{"a.igc", "B1\r\n"}})));
  peer.Transcript("C: DELE 2\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  auto form = MakeFormWithCycle(peer.Port());

  QElapsedTimer clock;
  qint64 last_tick = 0, longest_gap = 0;
  int lines_seen_while_running = 0;
  QStringList statuses_while_running;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest_gap = std::max(longest_gap, now - last_tick);
    last_tick = now;
    if (form->CycleRunning()) {
      lines_seen_while_running = std::max(lines_seen_while_running, LogPane(*form)->blockCount());
      if (!statuses_while_running.contains(Label(*form, "lbStatus")->text()))
        statuses_while_running << Label(*form, "lbStatus")->text();
    }
  });
  clock.start();
  ticker.start(20);
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form, 20000);
  ticker.stop();

  EXPECT_TRUE(peer.Finished());
  EXPECT_GE(clock.elapsed(), 700) << "the cycle was meant to take a while";
  EXPECT_LT(longest_gap, 250);
  EXPECT_GE(lines_seen_while_running, 3) << "the pane fills while the cycle runs";
  EXPECT_TRUE(statuses_while_running.contains("Polling message 1 of 2"))
      << statuses_while_running.join(" | ").toStdString();
  // Message 1 holds no flight: it is kept whole in unread/ (ARCHIVE=unread, the default).
  EXPECT_TRUE(Label(*form, "lbStatus")
                  ->text()
                  .contains(QRegularExpression(
                      "^Last cycle at \\d\\d:\\d\\d: 1 flight file saved, 1 message kept unread$")))
      << Label(*form, "lbStatus")->text().toStdString();
  const QString pane = LogPane(*form)->toPlainText();
  EXPECT_TRUE(pane.contains("DONE")) << pane.toStdString();
  // The same entries as the log file, in the same order.
  QString file = QString::fromStdString(test::ReadFile((dir_ / "Files" / "quillet.LOG").string()));
  file.replace("\r\n", "\n");
  EXPECT_EQ(pane + "\n", file);
}

TEST_F(FormMainTest, TheErrorThatEndsACycleStandsOutInThePaneAndTheStatusLine) {
  test::ScriptedPeer peer;
  peer.Transcript(
          "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\n"
          "S: -ERR [SYS/PERM] mailbox unavailable\n")
      .ReadToEnd();
  peer.Start();
  auto form = MakeFormWithCycle(peer.Port());
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_TRUE(peer.Finished());

  const QString status = Label(*form, "lbStatus")->text();
  EXPECT_TRUE(status.startsWith("Last cycle at ")) << status.toStdString();
  EXPECT_TRUE(status.endsWith(": mailbox unavailable")) << status.toStdString();
  // The error's entry is marked, the entries before it are not.
  auto colour = [&](int line) {
    QTextCursor at(LogPane(*form)->document()->findBlockByNumber(line));
    at.movePosition(QTextCursor::EndOfBlock);
    return at.charFormat().foreground().color();
  };
  const QStringList lines = LogPane(*form)->toPlainText().split('\n');
  const int error_line = int(lines.indexOf(QRegularExpression(".*: mailbox unavailable$")));
  ASSERT_GT(error_line, 0) << lines.join('\n').toStdString();
  EXPECT_EQ(colour(error_line), QColor(0xc0, 0x10, 0x10));
  EXPECT_NE(colour(error_line - 1), QColor(0xc0, 0x10, 0x10));

  // The error stays in the status line when polling stops.
  QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  EXPECT_TRUE(Label(*form, "lbStatus")->text().startsWith("Idle, last cycle at "));
  EXPECT_TRUE(Label(*form, "lbStatus")->text().endsWith(": mailbox unavailable"));
}

// The real cycle against the test Dovecot: the status line names the cause in one line,
// and the log pane's last entry is the error as the server or the system gave it.
TEST_F(FormMainTest, TheStatusLineNamesWhyTheCycleFailed) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  const struct {
    const char* host;  // nullptr: the servers' own
    uint16_t port;
    const char* security;
    std::string password;
    const char* status;
    std::string last_entry;
  } cases[] = {
      // A refused login stops polling: the status line keeps the server's words.
      {nullptr, dovecot.plain_port, "None", "wrong" + dovecot.password,
       "Login refused: Authentication failed.", kPollingStopped},
      {"nohost.invalid", 110, "None", dovecot.password, "Host not found: nohost.invalid",
       ": Socket Error # 11001 Host not found. Looking up nohost.invalid:110"},
      {nullptr, dovecot.untrusted_port, "TLS", dovecot.password, "Certificate not trusted",
       "or those of the file SSL_CERT_FILE names"},
      {nullptr, dovecot.wrong_name_port, "TLS", dovecot.password, "Certificate is for another host",
       "set HOST to a name it holds"},
  };
  auto form = MakeFormWithCycle(0);
  Edit(*form, "edUser")->setText(QString::fromStdString(dovecot.user));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Edit(*form, "edHost")->setText(c.host ? c.host : QString::fromStdString(dovecot.host));
    Port(*form)->setValue(c.port);
    Combo(*form)->setCurrentText(c.security);
    Edit(*form, "edPwd")->setText(QString::fromStdString(c.password));
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    WaitForIdle(*form, 30000);
    const QString status = Label(*form, "lbStatus")->text();
    EXPECT_TRUE(status.contains(QRegularExpression(
        "^(Idle, l|L)ast cycle at \\d\\d:\\d\\d: " + QRegularExpression::escape(c.status) + "$")))
        << status.toStdString();
    const QString pane = LogPane(*form)->toPlainText().trimmed();
    EXPECT_TRUE(pane.endsWith(QString::fromStdString(c.last_entry)))
        << pane.right(200).toStdString();
    QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    WaitForIdle(*form);
  }
}

// AUTH=oauth2: Sign in plays the browser flow (the test's browser follows the identity
// provider's redirect), the next cycle logs in with the token, and a revoked sign-in shows in
// the status line.
TEST_F(FormMainTest, SignInThenACycleLogsInWithTheTokenAndARevokedSignInShows) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  const char* idp_env = std::getenv("QUILLET_TEST_IDP_URL");
  if (!idp_env) GTEST_SKIP() << "the identity provider is not running";
  const std::string idp = idp_env;
  const std::string browser =
      std::string(std::getenv("QUILLET_TEST_DATA")) + "/support/test_browser.py";
  ::setenv("BROWSER", browser.c_str(), 1);
  WriteFile("[SERVER]\nAUTH=oauth2\nHOST=" + dovecot.host + "\nUSER=" + dovecot.user +
            "\nPORT=" + std::to_string(dovecot.tls_port) +
            "\nSECURITY=tls\n[OAUTH2]\nCLIENT_ID=quillet-test\nAUTHORIZE_URL=" + idp +
            "/authorize\nTOKEN_URL=" + idp + "/token\nSCOPE=mail\n[OPTIONS]\nATTACHMENTS=" +
            (dir_ / "Files").string() + "\nPOLLINTERVAL=0\n");
  auto form = std::make_unique<MainWindow>(SettingsFile(location_, store_),
                                           std::make_unique<PollCycle>((dir_ / "quillet").string()),
                                           dialogs_);
  form->show();
  ASSERT_TRUE(Button(*form, "btSignIn")->isVisible());
  EXPECT_FALSE(Edit(*form, "edPwd")->isEnabled());

  QTest::mouseClick(Button(*form, "btSignIn"), Qt::LeftButton);
  EXPECT_FALSE(Button(*form, "btSignIn")->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Button(*form, "btSignIn")->isEnabled(); }, 20000));
  EXPECT_EQ(Label(*form, "lbStatus")->text(), "Signed in; the sign-in is kept in the keyring");
  EXPECT_TRUE(LogPane(*form)->toPlainText().contains("Sign in in the browser window that opened"));

  test::MailboxLock lock(dovecot);
  test::EmptyMailbox(dovecot);
  test::PutMessage(dovecot, test::MimeMessage("Subject: f\r\n", {}, {{"f.igc", "HFDTE1\r\n"}}));
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form, 30000);
  EXPECT_TRUE(Label(*form, "lbStatus")->text().endsWith(": 1 flight file saved"))
      << Label(*form, "lbStatus")->text().toStdString();
  EXPECT_EQ(test::CountMessages(dovecot), 0);
  QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  WaitForIdle(*form);

  PostForm(idp + "/control/revoke-refresh", {});
  PostForm(idp + "/control/expire-access", {});
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form, 30000);
  EXPECT_TRUE(Label(*form, "lbStatus")
                  ->text()
                  .endsWith(": Sign-in expired: run quillet --sign-in or press Sign in"))
      << Label(*form, "lbStatus")->text().toStdString();
  QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  WaitForIdle(*form);
  ::unsetenv("BROWSER");
}

// The exchange up to the PASS, whose reply the test gives.
constexpr char kUpToPass[] =
    "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\n";

// A refused login stops polling as Stop does, and only then is the password asked for: a
// cancelled question leaves the window stopped, a new password starts polling again with it.
TEST_F(FormMainTest, ARefusedLoginStopsPollingAndTheNewPasswordStartsItAgain) {
  const std::string refused = std::string(kUpToPass) + "S: -ERR [AUTH] invalid password\n";
  test::ScriptedPeer peer;
  peer.Transcript(refused).ReadToEnd().Close();
  peer.Transcript(refused).ReadToEnd().Close();
  peer.Transcript(
          "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS fresh\nS: +OK\n"
          "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n")
      .Close();
  peer.Start();
  auto form = MakeFormWithCycle(peer.Port());
  Edit(*form, "edPollInterval")->setText("600");
  std::vector<bool> polling_while_asked;
  QStringList status_while_asked;
  dialogs_->while_asked = [&] {
    polling_while_asked.push_back(form->Timer().Enabled() || Button(*form, "btStop")->isEnabled());
    status_while_asked << Label(*form, "lbStatus")->text();
  };
  auto run_until_asked = [&](qsizetype questions) {
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialogs_->login_questions.size() == questions && !form->CycleRunning(); },
        10000));
    QCoreApplication::processEvents();
  };

  run_until_asked(1);  // cancelled
  ExpectStopped(*form);
  EXPECT_EQ(Edit(*form, "edPwd")->text(), "secret");
  EXPECT_TRUE(Label(*form, "lbStatus")
                  ->text()
                  .contains(QRegularExpression(
                      "^Idle, last cycle at \\d\\d:\\d\\d: Login refused: invalid password$")))
      << Label(*form, "lbStatus")->text().toStdString();

  dialogs_->password_given = "fresh";
  run_until_asked(2);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(dialogs_->login_questions,
            QStringList({"password for pilot@127.0.0.1", "password for pilot@127.0.0.1"}));
  EXPECT_EQ(polling_while_asked, std::vector<bool>({false, false}));
  EXPECT_TRUE(status_while_asked.value(1).startsWith("Idle, "))
      << status_while_asked.join('|').toStdString();
  EXPECT_EQ(Edit(*form, "edPwd")->text(), "fresh");
  ExpectRunning(*form);
  EXPECT_TRUE(Label(*form, "lbStatus")->text().endsWith(": 0 flight files saved"))
      << Label(*form, "lbStatus")->text().toStdString();
  EXPECT_EQ(LogPane(*form)->toPlainText().count(kPollingStopped), 2);
  EXPECT_TRUE(dialogs_->messages.isEmpty());
  EXPECT_TRUE(dialogs_->errors.isEmpty());
}

// With AUTH=oauth2 the window offers the sign-in instead; no password is asked for.
TEST_F(FormMainTest, ARefusedSignInStopsPollingAndOffersTheSignIn) {
  WriteFile(
      "[SERVER]\nAUTH=oauth2\nHOST=mail.club.example\nUSER=pilot\n[OAUTH2]\nPROVIDER=microsoft\n"
      "CLIENT_ID=quillet-test\n[OPTIONS]\nPOLLINTERVAL=600\n");
  auto form = MakeForm();
  cycle_->action = [](const CycleConfig&, CycleObserver& observer) {
    observer.CycleFailed(u"the server refused the access token");
    observer.LoginRefused();
  };
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !dialogs_->login_questions.isEmpty() && !form->CycleRunning(); }, 5000));
  EXPECT_EQ(dialogs_->login_questions, QStringList({"sign-in for pilot@mail.club.example"}));
  ExpectStopped(*form);
  EXPECT_TRUE(Label(*form, "lbStatus")
                  ->text()
                  .endsWith(": Sign-in refused: the server refused the access token"))
      << Label(*form, "lbStatus")->text().toStdString();
  EXPECT_EQ(cycle_->runs, 1);
}

// A mailbox in use is no error to show in a box: the status line says what happens next.
// The server's LOGIN-DELAY, longer than the interval, postpones the next tick, and the
// status line says why.
TEST_F(FormMainTest, AFailureThatPassesAndTheServersLoginDelayShowInTheStatusLineOnly) {
  test::ScriptedPeer peer;
  peer.Transcript(std::string(kUpToPass) + "S: -ERR [IN-USE] Mailbox is locked\n")
      .ReadToEnd()
      .Close();
  peer.Transcript(
          "S: +OK ready\nC: CAPA\nS: +OK\nS: LOGIN-DELAY 900\nS: .\nC: USER pilot\nS: +OK\n"
          "C: PASS secret\nS: +OK\nC: STAT\nS: +OK 0 0\nC: QUIT\n"
          "S: +OK\n")
      .Close();
  peer.Start();
  auto form = MakeFormWithCycle(peer.Port());
  Edit(*form, "edPollInterval")->setText("60");
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form);
  ExpectRunning(*form);
  EXPECT_TRUE(Label(*form, "lbStatus")
                  ->text()
                  .contains(QRegularExpression("^Next poll in [01]:\\d\\d, last cycle at "
                                               "\\d\\d:\\d\\d: the mailbox is in use by another "
                                               "session; trying again at the next poll$")))
      << Label(*form, "lbStatus")->text().toStdString();

  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_TRUE(peer.Finished());
  EXPECT_GT(form->Timer().Remaining(), std::chrono::minutes(14));
  EXPECT_TRUE(Label(*form, "lbStatus")
                  ->text()
                  .contains(QRegularExpression(
                      "^Next poll in 1[45]:\\d\\d \\(the server allows one login every 900 "
                      "s\\), last cycle at \\d\\d:\\d\\d: 0 flight files saved$")))
      << Label(*form, "lbStatus")->text().toStdString();
  EXPECT_TRUE(dialogs_->messages.isEmpty());
  EXPECT_TRUE(dialogs_->errors.isEmpty());
  EXPECT_TRUE(dialogs_->login_questions.isEmpty());
}

TEST_F(FormMainTest, StopEndsACycleThatWaitsOnASilentServerAndStartWorksAgain) {
  test::SilentListener server;
  auto form = MakeFormWithCycle(server.Port());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int lines_before = LogPane(*form)->toPlainText().count("Stopped.");
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    // Waiting for the greeting, well inside the read time-out: a stop left over from the
    // round before would have ended it at once.
    QTest::qWait(300);
    ASSERT_TRUE(form->CycleRunning());
    EXPECT_FALSE(Button(*form, "btStart")->isEnabled());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Button(*form, "btStart")->isEnabled(); }, 1000));
    EXPECT_LT(clock.elapsed(), 1000);
    ExpectStopped(*form);
    EXPECT_FALSE(form->CycleRunning());
    EXPECT_TRUE(Label(*form, "lbStatus")->text().startsWith("Idle"))
        << Label(*form, "lbStatus")->text().toStdString();
    QTest::qWait(50);
    EXPECT_EQ(LogPane(*form)->toPlainText().count("Stopped."), lines_before + 1)
        << LogPane(*form)->toPlainText().toStdString();
  }
}

TEST_F(FormMainTest, TicksDuringALongCycleStartOneFollowUpAndNoneAfterStop) {
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  std::atomic<bool> release = false;
  cycle_->HoldUntil(release);
  Edit(*form, "edPollInterval")->setText("0");  // ticks come from the test alone
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "polling");
    cycle_->runs = 0;
    release = false;
    QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cycle_->runs == 1; }, 2000));
    form->OnPollTimer(form.get());
    form->OnPollTimer(form.get());
    if (stop) QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    release = true;
    WaitForIdle(*form);
    EXPECT_EQ(cycle_->runs, stop ? 1 : 2);
    EXPECT_EQ(cycle_->most_running, 1);
    if (!stop) QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    WaitForIdle(*form);
  }
}

// A stopped cycle may still be winding down; Start by Enter, Check now from the tray and a
// direct call wait for it instead of taking the fields for a second cycle beside it.
TEST_F(FormMainTest, NothingStartsASecondCycleWhileAStoppedOneWindsDown) {
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  std::atomic<bool> release = false;
  cycle_->HoldUntil(release);
  Edit(*form, "edPollInterval")->setText("0");
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle_->runs == 1; }, 2000));
  QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  ASSERT_TRUE(form->CycleRunning());

  QTest::keyClick(Edit(*form, "edHost"), Qt::Key_Return);
  form->btCheckNowClick(form.get());
  form->btStartClick(form.get());
  release = true;
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->runs, 1);
  EXPECT_EQ(cycle_->most_running, 1);
  ExpectStopped(*form);

  // Once it has ended, Enter starts polling again.
  QTest::keyClick(Edit(*form, "edHost"), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle_->runs == 2; }, 2000));
  QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  WaitForIdle(*form);
}

TEST_F(FormMainTest, TheFieldsAreTakenSavedAndLockedAtStart) {
  auto form = MakeForm();
  std::atomic<bool> release = false;
  cycle_->HoldUntil(release);
  Edit(*form, "edHost")->setText("pop.example.org");
  Edit(*form, "edPwd")->setText("secret");
  Edit(*form, "edPollInterval")->setText("0");
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  EXPECT_NE(ReadFile().find("HOST=pop.example.org\n"), std::string::npos) << ReadFile();

  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle_->runs == 1; }, 2000));
  for (QLineEdit* field :
       {Edit(*form, "edHost"), Edit(*form, "edUser"), Edit(*form, "edPwd"),
        Edit(*form, "edFolder"), Edit(*form, "edPollInterval")}) {
    EXPECT_TRUE(field->isReadOnly()) << field->objectName().toStdString();
    // and looks it: the window's colour behind it, not a field's
    EXPECT_EQ(field->palette().color(QPalette::Base), form->palette().color(QPalette::Window))
        << field->objectName().toStdString();
  }
  EXPECT_TRUE(Port(*form)->isReadOnly());
  EXPECT_EQ(Port(*form)->palette().color(QPalette::Base), form->palette().color(QPalette::Window));
  EXPECT_FALSE(Combo(*form)->isEnabled());
  QTest::keyClicks(Edit(*form, "edHost"), "x");
  EXPECT_EQ(Edit(*form, "edHost")->text(), "pop.example.org");

  // A change that reaches a field anyway does not reach the next cycle of this run.
  Edit(*form, "edHost")->setText("half-typed");
  release = true;
  WaitForIdle(*form);
  form->OnPollTimer(form.get());
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->runs, 2);
  EXPECT_EQ(cycle_->seen_host, u"pop.example.org");

  QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_FALSE(Edit(*form, "edHost")->isReadOnly());
  EXPECT_NE(Edit(*form, "edHost")->palette().color(QPalette::Base),
            form->palette().color(QPalette::Window));
  EXPECT_TRUE(Combo(*form)->isEnabled());
}

TEST_F(FormMainTest, CheckNowRunsOneCycleWithoutStartingTheTimer) {
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->runs, 1);
  EXPECT_EQ(cycle_->seen_host, u"pop.example.org");
  EXPECT_NE(ReadFile().find("HOST=pop.example.org\n"), std::string::npos);
  ExpectStopped(*form);

  // While polling it is one more tick.
  Edit(*form, "edPollInterval")->setText("0");
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form);
  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->runs, 3);
  ExpectRunning(*form);
}

TEST_F(FormMainTest, WithoutAHostNothingStartsAndTheStatusLineSaysWhy) {
  auto form = MakeForm();
  for (const char* host : {"", "   "}) {
    Edit(*form, "edHost")->setText(host);
    for (QPushButton* button : {Button(*form, "btStart"), Button(*form, "btCheckNow")}) {
      QTest::mouseClick(button, Qt::LeftButton);
      WaitForIdle(*form);
      EXPECT_EQ(Label(*form, "lbStatus")->text(), "No host: enter the mail server's name first.");
      ExpectStopped(*form);
    }
  }
  EXPECT_EQ(cycle_->runs, 0);
  EXPECT_TRUE(LogPane(*form)->toPlainText().isEmpty());
}

// Enter in a field is Start; without a host the field itself says what is missing, until
// something is typed there.
TEST_F(FormMainTest, EnterStartsAndAMissingHostIsSaidBesideItsField) {
  auto form = MakeForm();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  Edit(*form, "edPollInterval")->setText("0");
  QLabel* host_error = Label(*form, "lbHostError");
  EXPECT_FALSE(host_error->isVisible());
  Edit(*form, "edUser")->setFocus();
  QTest::keyClick(Edit(*form, "edUser"), Qt::Key_Return);
  EXPECT_TRUE(host_error->isVisible());
  EXPECT_EQ(host_error->text(), "required: the mail server's name");
  EXPECT_TRUE(Edit(*form, "edHost")->hasFocus()) << "the cursor goes where the host belongs";
  EXPECT_EQ(cycle_->runs, 0);
  QTest::keyClicks(Edit(*form, "edHost"), "pop.example.org");
  EXPECT_FALSE(host_error->isVisible());

  for (QWidget* field : {static_cast<QWidget*>(Edit(*form, "edPwd")),
                         static_cast<QWidget*>(Port(*form))}) {
    SCOPED_TRACE(field->objectName().toStdString());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Enter);
    WaitForIdle(*form);
    ExpectRunning(*form);
    const int runs = cycle_->runs;
    QTest::keyClick(field, Qt::Key_Return);  // while polling, Enter starts nothing more
    WaitForIdle(*form);
    EXPECT_EQ(cycle_->runs, runs);
    QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
  }
  EXPECT_EQ(cycle_->runs, 2);
}

TEST_F(FormMainTest, TheAboutBoxNamesTheVersionAndWhereEverythingIs) {
  QCoreApplication::setApplicationVersion("9.8.7");
  auto form = MakeForm();
  Edit(*form, "edFolder")->setText("/srv/flights");
  QTest::mouseClick(Button(*form, "btAbout"), Qt::LeftButton);
  ASSERT_EQ(dialogs_->about.size(), 1);
  const QString text = dialogs_->about[0];
  EXPECT_TRUE(text.startsWith("Quillet 9.8.7\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nSettings: " + QString::fromStdString(location_.settings_file) + "\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QRegularExpression("\nActivity log: /srv/flights/[^/\n]+\\.LOG\n")))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith("\nFlights: /srv/flights/")) << text.toStdString();
}

// With a tray, closing the window hides it and polling goes on; the tray's menu shows it,
// checks, starts and stops, and Quit ends it with the settings saved.
TEST_F(FormMainTest, WithATrayClosingHidesTheWindowAndTheTrayMenuDrivesIt) {
  dialogs_->tray_available = true;
  auto form = MakeForm();
  auto action = [&](const char* name) { return Control<QAction>(*form, name); };
  Edit(*form, "edHost")->setText("pop.example.org");
  Edit(*form, "edPollInterval")->setText("0");
  EXPECT_EQ(action("acStartStop")->text(), "&Start");
  action("acStartStop")->trigger();
  WaitForIdle(*form);
  ExpectRunning(*form);
  EXPECT_EQ(cycle_->runs, 1);
  EXPECT_EQ(action("acStartStop")->text(), "S&top");

  EXPECT_FALSE(form->close()) << "closed to the tray, not ended";
  EXPECT_FALSE(form->isVisible());
  ExpectRunning(*form);
  EXPECT_EQ(dialogs_->notifications,
            QStringList{"Quillet is still running: Polling goes on; Quit is in the tray icon's "
                        "menu."});
  action("acCheckNow")->trigger();
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->runs, 2);
  action("acStartStop")->trigger();
  WaitForIdle(*form);
  ExpectStopped(*form);
  action("acShow")->trigger();
  EXPECT_TRUE(form->isVisible());

  EXPECT_EQ(ReadFile().find("[WINDOW]"), std::string::npos);
  action("acQuit")->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(dialogs_->notifications.size(), 1) << "said once";
  form.reset();
  EXPECT_NE(ReadFile().find("HOST=pop.example.org\n"), std::string::npos) << ReadFile();
}

// DELETE and DELETE_AFTER_DAYS: the box and the days beside it, which count only for mail
// left on the server. What the window shows is what the cycle does and what is saved; the
// file's other lines stay as they were.
TEST_F(FormMainTest, TheDeleteBoxAndItsDaysReachTheCycleAndTheFile) {
  WriteFile("; the club's mailbox\n[SERVER]\nHOST=pop.example.org\n[OPTIONS]\nDELETE=no\n"
            "DELETE_AFTER_DAYS=14\nONCLASH=Keep\n");
  auto form = MakeForm();
  auto* box = Control<QCheckBox>(*form, "cbDelete");
  auto* days = Control<QSpinBox>(*form, "seDeleteAfterDays");
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(days->value(), 14);
  EXPECT_TRUE(days->isEnabled());
  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->seen_deletion, Deletion::kKeep);
  EXPECT_EQ(cycle_->seen_delete_after_days, 14);
  EXPECT_NE(ReadFile().find("DELETE=0\nDELETE_AFTER_DAYS=14\nONCLASH=Keep\n"), std::string::npos)
      << ReadFile();

  box->setChecked(true);
  EXPECT_FALSE(days->isEnabled()) << "deleted at once: no days to wait";
  days->setValue(0);
  EXPECT_EQ(days->text(), "never");
  QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
  WaitForIdle(*form);
  EXPECT_EQ(cycle_->seen_deletion, Deletion::kDelete);
  form.reset();
  EXPECT_TRUE(ReadFile().starts_with("; the club's mailbox\n[SERVER]\nHOST=pop.example.org\n"))
      << ReadFile();
  EXPECT_NE(ReadFile().find("[OPTIONS]\nDELETE=1\nDELETE_AFTER_DAYS=0\nONCLASH=Keep\n"),
            std::string::npos)
      << ReadFile();
  auto again = MakeForm();
  EXPECT_TRUE(Control<QCheckBox>(*again, "cbDelete")->isChecked());
}

// [RECEIPT] from the window: the fields go to the file, the SMTP password to the keyring
// (never the file), and the cycle gets them with the mailbox's values where a field is empty.
TEST_F(FormMainTest, TheReceiptFieldsReachTheCycleAndTheSmtpPasswordTheKeyring) {
  WriteFile("[SERVER]\nHOST=pop.example.org\nUSER=desk@club.example\n");
  {
    auto form = MakeForm();
    Edit(*form, "edPwd")->setText("pop secret");
    auto* send = Control<QCheckBox>(*form, "cbSendReceipts");
    EXPECT_FALSE(send->isChecked());
    EXPECT_TRUE(Control<QWidget>(*form, "gbSmtp")->isHidden()) << "shown with the box only";
    send->setChecked(true);
    EXPECT_FALSE(Control<QWidget>(*form, "gbSmtp")->isHidden());
    Edit(*form, "edSmtpHost")->setText("smtp.club.example");
    auto* port = Control<QSpinBox>(*form, "edSmtpPort");
    EXPECT_EQ(port->value(), 465);
    Control<QComboBox>(*form, "cbSmtpSecurity")->setCurrentText("STARTTLS");
    EXPECT_EQ(port->value(), 587) << "the port follows the security";
    QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
    WaitForIdle(*form);
    const ReceiptSettings& seen = cycle_->seen_receipts;
    EXPECT_TRUE(seen.send);
    EXPECT_EQ(seen.host, u"smtp.club.example");
    EXPECT_EQ(seen.port, 587);
    EXPECT_EQ(seen.security, Security::kStartTls);
    EXPECT_EQ(seen.user, u"desk@club.example") << "the mailbox's user";
    EXPECT_EQ(seen.password, u"pop secret") << "the mailbox's password";
    EXPECT_EQ(seen.from, u"desk@club.example");

    Edit(*form, "edSmtpUser")->setText("sender");
    Edit(*form, "edSmtpPwd")->setText("smtp secret");
    Edit(*form, "edFrom")->setText("scores@club.example");
    QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
    WaitForIdle(*form);
    EXPECT_EQ(cycle_->seen_receipts.user, u"sender");
    EXPECT_EQ(cycle_->seen_receipts.password, u"smtp secret");
    EXPECT_EQ(cycle_->seen_receipts.from, u"scores@club.example");
    for (QWidget* field : {static_cast<QWidget*>(Edit(*form, "edSmtpHost")),
                           static_cast<QWidget*>(Control<QCheckBox>(*form, "cbSendReceipts"))}) {
      Edit(*form, "edPollInterval")->setText("0");
      QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
      WaitForIdle(*form);
      auto* edit = qobject_cast<QLineEdit*>(field);
      EXPECT_TRUE(edit ? edit->isReadOnly() : !field->isEnabled()) << "locked while polling";
      QTest::mouseClick(Button(*form, "btStop"), Qt::LeftButton);
    }
  }
  const std::string file = ReadFile();
  EXPECT_NE(file.find("[RECEIPT]\nSEND=1\nSMTP_HOST=smtp.club.example\nSMTP_PORT=587\n"
                      "SMTP_SECURITY=starttls\nSMTP_USER=sender\nFROM=scores@club.example\n"),
            std::string::npos)
      << file;
  EXPECT_EQ(file.find("secret"), std::string::npos) << file;
  EXPECT_EQ(store_->entries[SmtpPasswordKey(location_.settings_file)], u"smtp secret");
  EXPECT_EQ(store_->entries[location_.settings_file], u"pop secret");

  {
    auto again = MakeForm();
    EXPECT_TRUE(Control<QCheckBox>(*again, "cbSendReceipts")->isChecked());
    EXPECT_EQ(Edit(*again, "edSmtpPwd")->text(), "smtp secret");
    EXPECT_EQ(Edit(*again, "edSmtpPwd")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QSpinBox>(*again, "edSmtpPort")->value(), 587);
    Control<QCheckBox>(*again, "cbSendReceipts")->setChecked(false);
  }
  EXPECT_NE(ReadFile().find("[RECEIPT]\nSEND=0\nSMTP_HOST=smtp.club.example\n"), std::string::npos)
      << "switched off, the server stays for next time: " << ReadFile();
}

// Without a keyring the SMTP password goes where the user says the password goes: the
// session only, or the settings file made private.
TEST_F(FormMainTest, WithoutAKeyringTheSmtpPasswordGoesWhereTheUserSays) {
  store_->reachable = false;
  for (PasswordPlace answer : {PasswordPlace::kNowhere, PasswordPlace::kSettingsFile}) {
    SCOPED_TRACE(answer == PasswordPlace::kNowhere ? "session" : "file");
    WriteFile("[SERVER]\nHOST=pop.example.org\n[RECEIPT]\nSEND=1\nSMTP_HOST=smtp.club.example\n");
    dialogs_->password_answer = answer;
    dialogs_->password_questions.clear();
    {
      auto form = MakeForm();
      Edit(*form, "edSmtpPwd")->setText("smtp secret");
      QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
      WaitForIdle(*form);
      EXPECT_EQ(cycle_->seen_receipts.password, u"smtp secret");
    }
    EXPECT_EQ(dialogs_->password_questions.size(), 1) << "asked once, for the SMTP password alone";
    const bool in_file = answer == PasswordPlace::kSettingsFile;
    EXPECT_EQ(ReadFile().find("SMTP_PWD=smtp secret\n") != std::string::npos, in_file) << ReadFile();
    if (in_file) {
      EXPECT_EQ(fs::status(location_.settings_file).permissions() & fs::perms::group_read,
                fs::perms::none);
    }
    EXPECT_TRUE(store_->entries.empty());
  }
}

// The window sends receipts as --once does: a real cycle against the scripted mailbox and
// the SMTP sink, and the pane shows the receipt that went out.
TEST_F(FormMainTest, TheWindowSendsTheReceiptAndItsLogPaneSaysSo) {
  QUILLET_REQUIRE_SMTP_SINK(sink);
  const std::string from = "window-desk-" + std::to_string(::getpid()) + "@club.test";
  test::ScriptedPeer peer;
  peer.Transcript(
          "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\n"
          "S: +OK\nC: STAT\nS: +OK 1 100\nC: LIST\n")
      .Send("+OK\r\n1 100\r\n.\r\n");
  peer.ExpectLine("RETR 1").Send(
      "+OK\r\n" +
      test::RetrData(test::MimeMessage(
          "From: Anna <anna@club.example>\r\nMessage-ID: <w1@club.example>\r\n"
          "Subject: flight\r\nDate: Fri, 01 Jan 2027 18:00:00 +0000\r\n",
          {}, {{"anna.igc", "AXXX001\r\nHFDTE010127\r\nB1002034700000N00800000EA0010000100\r\n"}})));
  peer.Transcript("C: DELE 1\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  auto form = MakeFormWithCycle(peer.Port());
  Control<QCheckBox>(*form, "cbSendReceipts")->setChecked(true);
  Edit(*form, "edSmtpHost")->setText(QString::fromStdString(sink.host));
  Control<QComboBox>(*form, "cbSmtpSecurity")->setCurrentText("STARTTLS");
  Control<QSpinBox>(*form, "edSmtpPort")->setValue(sink.starttls_port);
  Edit(*form, "edSmtpUser")->setText(QString::fromStdString(sink.user));
  Edit(*form, "edSmtpPwd")->setText(QString::fromStdString(sink.password));
  Edit(*form, "edFrom")->setText(QString::fromStdString(from));
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  WaitForIdle(*form, 30000);
  EXPECT_TRUE(peer.Finished());
  const QString pane = LogPane(*form)->toPlainText();
  EXPECT_TRUE(pane.contains(QRegularExpression(": Receipt sent to anna@club.example$",
                                               QRegularExpression::MultilineOption)))
      << pane.toStdString();
  const std::vector<test::SinkMail> sent = test::MailsFrom(sink, from);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].rcpt_tos, std::vector<std::string>{"anna@club.example"});
  EXPECT_TRUE(sent[0].tls);
}

TEST_F(FormMainTest, TheFolderButtonsOpenAndChooseTheAttachmentFolder) {
  auto form = MakeForm();
  Edit(*form, "edHost")->setText("pop.example.org");
  Edit(*form, "edFolder")->setText("/srv/flights");
  QTest::mouseClick(Button(*form, "btOpenFolder"), Qt::LeftButton);
  EXPECT_EQ(dialogs_->opened, QStringList{"/srv/flights/"});

  QTest::mouseClick(Button(*form, "btChooseFolder"), Qt::LeftButton);  // cancelled
  EXPECT_EQ(Edit(*form, "edFolder")->text(), "/srv/flights");
  dialogs_->chosen = "/home/pilot/flights";
  QTest::mouseClick(Button(*form, "btChooseFolder"), Qt::LeftButton);
  EXPECT_EQ(Edit(*form, "edFolder")->text(), "/home/pilot/flights");
  EXPECT_EQ(dialogs_->chooser_starts, (QStringList{"/srv/flights", "/srv/flights"}));

  Edit(*form, "edPollInterval")->setText("0");
  QTest::mouseClick(Button(*form, "btStart"), Qt::LeftButton);
  EXPECT_FALSE(Button(*form, "btChooseFolder")->isEnabled()) << "the folder is taken while polling";
}

// Messages kept unread need a person as flights do: the status line and the tray say how
// many the last cycle kept.
TEST_F(FormMainTest, TheStatusLineAndTheTrayCountTheMessagesKeptUnread) {
  dialogs_->tray_available = true;
  auto form = MakeForm();
  ASSERT_NE(Tray(*form), nullptr);
  Edit(*form, "edHost")->setText("pop.example.org");
  Edit(*form, "edPollInterval")->setText("0");
  const struct {
    int flights;
    int kept;
    const char* status_end;
  } cases[] = {{3, 1, ": 3 flight files saved, 1 message kept unread"},
               {0, 2, ": 0 flight files saved, 2 messages kept unread"},
               {0, 0, ": 0 flight files saved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_end);
    cycle_->action = [c](const CycleConfig&, CycleObserver& observer) {
      for (int i = 0; i < c.flights; ++i)
        observer.FlightSaved();
      for (int i = 0; i < c.kept; ++i)
        observer.MessageKeptUnread();
    };
    QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
    WaitForIdle(*form);
    EXPECT_TRUE(Label(*form, "lbStatus")->text().endsWith(c.status_end))
        << Label(*form, "lbStatus")->text().toStdString();
    EXPECT_TRUE(Tray(*form)->toolTip().endsWith(c.status_end))
        << Tray(*form)->toolTip().toStdString();
  }
  EXPECT_EQ(dialogs_->notifications,
            (QStringList{"Flights received: 3 flight files saved, 1 message kept unread",
                         "Messages kept unread: 0 flight files saved, 2 messages kept unread"}));
}

TEST_F(FormMainTest, TheTrayIconTellsOfReceivedFlightsWhenTheDesktopHasATray) {
  for (bool available : {false, true}) {
    SCOPED_TRACE(available ? "tray" : "no tray");
    dialogs_->tray_available = available;
    dialogs_->notifications.clear();
    auto form = MakeForm();
    EXPECT_EQ(Tray(*form) != nullptr, available);
    Edit(*form, "edHost")->setText("pop.example.org");
    Edit(*form, "edPollInterval")->setText("0");
    for (int flights : {2, 0, 1}) {
      cycle_->action = [flights](const CycleConfig&, CycleObserver& observer) {
        for (int i = 0; i < flights; ++i)
          observer.FlightSaved();
      };
      QTest::mouseClick(Button(*form, "btCheckNow"), Qt::LeftButton);
      WaitForIdle(*form);
    }
    const QStringList expected = {"Flights received: 2 flight files saved",
                                  "Flights received: 1 flight file saved"};
    EXPECT_EQ(dialogs_->notifications, available ? expected : QStringList());
    if (available) {
      EXPECT_TRUE(Tray(*form)->toolTip().startsWith("Quillet: Idle, last cycle at "))
          << Tray(*form)->toolTip().toStdString();
    }
  }
}

// The poll timer in real time, with short periods.
class PollTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timer_.SetOnTimer([this] {
      ticks_.push_back(clock_.elapsed());
      if (block_ms_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(block_ms_, 0)));
    });
    clock_.start();
  }
  PollTimer timer_;
  QElapsedTimer clock_;
  std::vector<qint64> ticks_;
  int block_ms_ = 0;
};

TEST_F(PollTimerTest, TicksEveryPeriodOnlyWhileEnabled) {
  EXPECT_EQ(timer_.Interval(), PollTimer::kDefaultInterval);
  timer_.SetInterval(100);
  QTest::qWait(250);
  EXPECT_TRUE(ticks_.empty()) << "disabled";
  timer_.SetEnabled(true);
  QTest::qWait(450);
  EXPECT_GE(ticks_.size(), 3u);
  EXPECT_LE(ticks_.size(), 5u);
  timer_.SetEnabled(false);
  size_t ticks = ticks_.size();
  QTest::qWait(250);
  EXPECT_EQ(ticks_.size(), ticks);
}

TEST_F(PollTimerTest, PeriodZeroNeverTicks) {
  timer_.SetInterval(0);
  timer_.SetEnabled(true);
  EXPECT_FALSE(timer_.Running());
  QTest::qWait(200);
  EXPECT_TRUE(ticks_.empty());
}

TEST_F(PollTimerTest, SettingTheSameValueKeepsTheCountAnotherRestartsIt) {
  timer_.SetInterval(300);
  timer_.SetEnabled(true);
  QTest::qWait(200);
  timer_.SetInterval(300);
  timer_.SetEnabled(true);
  QTest::qWait(200);  // the tick due at 300 came
  EXPECT_EQ(ticks_.size(), 1u);

  ticks_.clear();
  QTest::qWait(150);        // half-way to the next tick...
  timer_.SetInterval(301);  // ...a new period starts the count again
  QTest::qWait(200);
  EXPECT_TRUE(ticks_.empty());
  QTest::qWait(250);
  EXPECT_EQ(ticks_.size(), 1u);
}

TEST_F(PollTimerTest, TicksDueDuringALongHandlerDoNotPileUp) {
  timer_.SetInterval(100);
  block_ms_ = 1000;  // the first tick's handler blocks for ten periods
  timer_.SetEnabled(true);
  // Waits for the ticks rather than a fixed time, which a loaded machine overruns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks_.size() >= 3; }, 5000));
  timer_.SetEnabled(false);
  // One tick at once after the long handler (a margin for a loaded machine)...
  EXPECT_GE(ticks_[1] - ticks_[0], 1000);
  EXPECT_LT(ticks_[1] - ticks_[0], 1250);
  // ...then a full period to the next: the nine missed ones did not pile up behind it.
  EXPECT_GE(ticks_[2] - ticks_[1], 90);
}

}  // namespace
}  // namespace quillet::app
