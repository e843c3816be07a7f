// The main window on Qt's offscreen platform. Runs inside run_with_keyring.sh, so the
// password round trip goes through a real GNOME keyring on a private session bus.
#include "app/form_main.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "net/text_encoding.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Sees what the window asked to show instead of blocking on a box.
class TRecordingDialogs : public IFormDialogs {
 public:
  void ShowMessage(QWidget*, const QString& text) override { Messages << text; }
  void ShowError(QWidget*, const QString& text) override { Errors << text; }
  QStringList Messages;
  QStringList Errors;
};

// Stands in for the poll cycle: records what it read from the window and, when told to,
// acts on the window through the host interface as the real cycle does.
class TScriptedCycle : public IPollCycle {
 public:
  // The texts are read before the action runs, so they show the window as the cycle found it, even
  // when the action changes it. Without an action the cycle only records.
  void Execute(IPollHost& AHost) override {
    ++Runs;
    SeenHost = AHost.HostText();
    SeenPassword = AHost.PasswordText();
    if (Action) Action(AHost);
  }
  int Runs = 0;
  std::u16string SeenHost;
  std::u16string SeenPassword;
  std::function<void(IPollHost&)> Action;
};

// Keeps one password in memory, whatever key is asked for, and fails on demand. With Refuse set,
// Store throws before it changes the password it holds.
class TMemoryStore : public ICredentialStore {
 public:
  std::optional<std::u16string> Lookup(const std::string&) override {
    if (FailLookup) throw ECredentialStoreError(u"store broke");
    return Password;
  }
  void Store(const std::string&, const std::u16string& password) override {
    if (Refuse) throw ECredentialStoreError(u"keyring locked");
    Password = password;
  }
  std::optional<std::u16string> Password;
  bool Refuse = false;
  bool FailLookup = false;
};

// Gives each test its own settings path, an empty password store and recorded dialogs. The
// settings file does not exist until a test writes it or a form saves it, and the store outlives
// the forms, so a second form can load what the first one stored.
class FormMainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() /
           ("quillet_form_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    FLocation.SettingsFile = (FDir / "quillet.INI").string();
    FLocation.DefaultFolder = FromUtf8((FDir / "Files").string());
    FStore = std::make_shared<TMemoryStore>();
    FDialogs = std::make_shared<TRecordingDialogs>();
  }
  void TearDown() override { fs::remove_all(FDir); }

  // The form owns the cycle, and FCycle only points into it. The pointer is taken before the move
  // and may be used only while that form lives; a second call points it to the new form's cycle.
  std::unique_ptr<TFormMain> MakeForm(std::shared_ptr<ICredentialStore> store = nullptr) {
    auto cycle = std::make_unique<TScriptedCycle>();
    FCycle = cycle.get();
    auto form = std::make_unique<TFormMain>(TSettingsFile(FLocation, store ? store : FStore),
                                            std::move(cycle), FDialogs);
    form->show();
    return form;
  }
  void WriteFile(const std::string& bytes) {
    std::ofstream(FLocation.SettingsFile, std::ios::binary) << bytes;
  }
  std::string ReadFile() {
    std::ifstream in(FLocation.SettingsFile, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The state of the window shows in three places, the timer and the two buttons, and these must
  // agree.
  static void ExpectStopped(const TFormMain& form) {
    EXPECT_FALSE(form.T.Enabled());
    EXPECT_TRUE(form.btStart->isEnabled());
    EXPECT_FALSE(form.btStop->isEnabled());
  }
  static void ExpectRunning(const TFormMain& form) {
    EXPECT_TRUE(form.T.Enabled());
    EXPECT_FALSE(form.btStart->isEnabled());
    EXPECT_TRUE(form.btStop->isEnabled());
  }

  fs::path FDir;
  TSettingsLocation FLocation;
  std::shared_ptr<TMemoryStore> FStore;
  std::shared_ptr<TRecordingDialogs> FDialogs;
  TScriptedCycle* FCycle = nullptr;
};

TEST_F(FormMainTest, ControlsHaveTheirCaptionsPlacesAndTabOrder) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Quillet");
  EXPECT_EQ(form->size(), QSize(277, 288));
  // The list serves twice: for the place of each control and, by its order, as the expected tab
  // order.
  const std::pair<QWidget*, QRect> placed[] = {
      {form->edHost, {8, 24, 257, 21}},          {form->edUser, {8, 63, 113, 21}},
      {form->edPwd, {152, 63, 113, 21}},         {form->edPort, {8, 102, 113, 21}},
      {form->cbSSL, {152, 104, 97, 17}},         {form->edFolder, {8, 156, 257, 21}},
      {form->edPollInterval, {8, 195, 113, 21}}, {form->btStart, {46, 244, 75, 25}},
      {form->btStop, {152, 244, 75, 25}},
  };
  for (const auto& [widget, rect] : placed)
    EXPECT_EQ(widget->geometry(), rect) << widget->objectName().toStdString();
  // Tab moves along the focus chain to the next control that takes focus by Tab.
  auto nextTabStop = [](QWidget* w) {
    // Takes one step before testing, so the control itself is never the answer, and passes over
    // labels and other widgets that Tab does not stop at.
    do
      w = w->nextInFocusChain();
    while (!(w->focusPolicy() & Qt::TabFocus));
    return w;
  };
  // Stops one short of the end, since the last control has no successor in the list.
  for (size_t i = 0; i + 1 < std::size(placed); ++i)
    EXPECT_EQ(nextTabStop(placed[i].first), placed[i + 1].first) << i;

  const std::pair<QLabel*, QString> labels[] = {
      {form->Label1, "Host"},
      {form->Label2, "User"},
      {form->Label3, "Password"},
      {form->Label6, "Port"},
      {form->Label4, "Attachment folder"},
      {form->Label5, "Poll interval (seconds)"},
  };
  for (const auto& [label, text] : labels)
    EXPECT_EQ(label->text(), text);
  EXPECT_EQ(form->cbSSL->text(), "SSL");
  EXPECT_EQ(form->btStart->text(), "Start");
  EXPECT_EQ(form->btStop->text(), "Stop");
  EXPECT_EQ(form->edPwd->echoMode(), QLineEdit::Password);
  // The masking character belongs to the style, so it is asked for through the style with the
  // field as its widget.
  EXPECT_EQ(
      form->edPwd->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, form->edPwd),
      '*');
}

TEST_F(FormMainTest, FieldsComeFromTheSettingsFileAndTheWindowStartsStopped) {
  // The port is written in hexadecimal: 0x3E3 is 3 * 256 + 14 * 16 + 3 = 995. The interval is not
  // a number and becomes the default of 60. The store is empty here, so the password comes from
  // the file.
  WriteFile(
      "[SERVER]\nHOST=pop.example.org\nUSER=pilot\nPWD=old\nPORT=0x3E3\nSSL=1\n"
      "[OPTIONS]\nATTACHMENTS=/srv/flights\nPOLLINTERVAL=abc\n");
  auto form = MakeForm();
  EXPECT_EQ(form->edHost->text(), "pop.example.org");
  EXPECT_EQ(form->edUser->text(), "pilot");
  EXPECT_EQ(form->edPwd->text(), "old");
  EXPECT_EQ(form->edPort->text(), "995");
  EXPECT_TRUE(form->cbSSL->isChecked());
  EXPECT_EQ(form->edFolder->text(), "/srv/flights");
  EXPECT_EQ(form->edPollInterval->text(), "60");
  ExpectStopped(*form);
  // Loading the settings must not poll; only Start does.
  EXPECT_EQ(FCycle->Runs, 0);
  EXPECT_TRUE(FDialogs->Errors.isEmpty());
}

TEST_F(FormMainTest, StartRunsACycleAtOnceAndSetsThePeriodFromTheField) {
  struct Case {
    QString interval;
    uint32_t period;
  };
  // The period is the field's number in milliseconds, so 15 gives 15000. A leading space is
  // accepted, but a trailing one makes the text no number, and it falls back to 60 seconds like
  // "abc" and the empty field.
  const Case cases[] = {{"abc", 60000}, {"", 60000}, {" 15", 15000}, {"15 ", 60000}, {"0", 0}};
  auto form = MakeForm();
  form->edHost->setText("pop.example.org");
  int runs = 0;
  for (const Case& c : cases) {
    form->edPollInterval->setText(c.interval);
    QTest::mouseClick(form->btStart, Qt::LeftButton);
    // Exactly one cycle has run by the time the click returns, without waiting for the first tick.
    EXPECT_EQ(FCycle->Runs, ++runs) << c.interval.toStdString();
    EXPECT_EQ(FCycle->SeenHost, u"pop.example.org");
    EXPECT_EQ(form->T.Interval(), c.period) << c.interval.toStdString();
    // With a period of 0 the timer counts as enabled, and the buttons show a running window, but
    // it does not tick.
    EXPECT_EQ(form->T.Running(), c.period != 0);
    EXPECT_EQ(form->edPollInterval->text(), c.interval);  // the field keeps its text
    ExpectRunning(*form);
    QTest::mouseClick(form->btStop, Qt::LeftButton);
    ExpectStopped(*form);
  }
  EXPECT_EQ(FCycle->Runs, runs) << "Stop runs no cycle";
}

TEST_F(FormMainTest, CycleActsOnTheWindowThroughItsHost) {
  auto form = MakeForm();
  form->edFolder->setText("/nonexistent/drive");
  // This runs inside the handler of the Start button, so the timer is stopped while Start is still
  // at work.
  FCycle->Action = [](IPollHost& host) {
    host.SetPortText(u"4464");
    host.StopTimer();
    host.ShowMessage(u"Cannot create attachment folder [" + host.FolderText() + u"/] !");
  };
  QTest::mouseClick(form->btStart, Qt::LeftButton);
  ExpectStopped(*form);  // back to Stopped when Start's handler returns
  EXPECT_EQ(form->edPort->text(), "4464");
  ASSERT_EQ(FDialogs->Messages.size(), 1);
  EXPECT_EQ(FDialogs->Messages[0], "Cannot create attachment folder [/nonexistent/drive/] !");
  EXPECT_TRUE(FDialogs->Errors.isEmpty());
}

TEST_F(FormMainTest, ClosingSavesWithoutAPwdKeyAndThePasswordComesBackFromTheKeyring) {
  // Stops the test before it reaches for a keyring when the script has not prepared one.
  ASSERT_NE(std::getenv("QUILLET_TEST_KEYRING_PASSWORD"), nullptr)
      << "run this program through tests/app/run_with_keyring.sh";
  WriteFile("[SERVER]\nHOST=old\nPWD=written long ago\n");
  auto keyring = std::make_shared<TSecretServiceStore>();
  {
    // The form saves when it goes out of scope at the end of this block, so the file may be read
    // only after it.
    auto form = MakeForm(keyring);
    EXPECT_EQ(form->edPwd->text(), "written long ago");
    form->edHost->setText("pop.example.org");
    form->edPwd->setText("s3cret pässword");
    form->edPort->setText("abc");
    form->cbSSL->setChecked(true);
    form->edPollInterval->setText("abc");
  }
  const std::string file = ReadFile();
  // The old PWD line is gone although the file had one. The port is saved as typed, while the
  // interval that is not a number is saved as 60.
  EXPECT_EQ(file,
            "[SERVER]\nHOST=pop.example.org\nUSER=\nPORT=abc\nSSL=1\n[OPTIONS]\nATTACHMENTS=" +
                (FDir / "Files").string() + "\nPOLLINTERVAL=60\n");
  EXPECT_TRUE(FDialogs->Errors.isEmpty()) << FDialogs->Errors.join("\n").toStdString();

  auto again = MakeForm(keyring);
  EXPECT_EQ(again->edPwd->text(), "s3cret pässword");
  // The port text "abc" is replaced only on loading, by the default 110.
  EXPECT_EQ(again->edPort->text(), "110");
}

TEST_F(FormMainTest, SettingsErrorsGoToTheErrorBox) {
  {  // a write error: the keys after it are not written
    FLocation.SettingsFile = (FDir / "missing" / "quillet.INI").string();
    // The returned form is destroyed at the end of this statement, and its save fails because the
    // folder "missing" does not exist. Only one box may appear, not one for each key.
    MakeForm();
  }
  ASSERT_EQ(FDialogs->Errors.size(), 1);
  EXPECT_EQ(FDialogs->Errors[0],
            QString::fromStdString("Unable to write to " + FLocation.SettingsFile));

  FDialogs->Errors.clear();
  FLocation.SettingsFile = (FDir / "quillet.INI").string();
  {  // a refused password: the other fields are saved first, then the box is shown
    FStore->Refuse = true;
    auto form = MakeForm();
    form->edHost->setText("h");
    form->edPwd->setText("pw");
  }
  ASSERT_EQ(FDialogs->Errors.size(), 1);
  EXPECT_EQ(FDialogs->Errors[0], "keyring locked");
  // The interval is the last key of the file, so finding it shows that the refused password did
  // not cut the save short.
  EXPECT_NE(ReadFile().find("POLLINTERVAL=60"), std::string::npos);
  // A password that the store refuses must not end up in the settings file instead.
  EXPECT_EQ(ReadFile().find("pw"), std::string::npos);

  FDialogs->Errors.clear();
  {  // a failed load: the box is shown, the window opens with the fields read so far
    WriteFile("[SERVER]\nHOST=h\nUSER=u\nPORT=995\n");
    // The password is looked up after host and user but before the port, so the port field stays
    // empty although the file has 995.
    FStore->FailLookup = true;
    FStore->Refuse = false;
    auto form = MakeForm();
    EXPECT_EQ(form->edHost->text(), "h");
    EXPECT_EQ(form->edUser->text(), "u");
    EXPECT_EQ(form->edPort->text(), "");
    ExpectStopped(*form);
    // Counted while the form is still open, because its save on closing could add an error of its
    // own.
    ASSERT_EQ(FDialogs->Errors.size(), 1);
    EXPECT_EQ(FDialogs->Errors[0], "store broke");
  }
}

// The poll timer in real time, with short periods.
class PollTimerTest : public ::testing::Test {
 protected:
  // Each tick notes its time before it may block. The exchange sets FBlockMs back to 0 as it reads
  // it, so only one handler call sleeps.
  void SetUp() override {
    FTimer.SetOnTimer([this] {
      FTicks.push_back(FClock.elapsed());
      if (FBlockMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::exchange(FBlockMs, 0)));
    });
    FClock.start();
  }
  TPollTimer FTimer;
  QElapsedTimer FClock;
  std::vector<qint64> FTicks;
  int FBlockMs = 0;
};

TEST_F(PollTimerTest, TicksEveryPeriodOnlyWhileEnabled) {
  EXPECT_EQ(FTimer.Interval(), TPollTimer::DefaultInterval);
  FTimer.SetInterval(100);
  QTest::qWait(250);
  EXPECT_TRUE(FTicks.empty()) << "disabled";
  FTimer.SetEnabled(true);
  QTest::qWait(450);
  // Four ticks are due in 450 ms; one more or less is allowed for a busy machine.
  EXPECT_GE(FTicks.size(), 3u);
  EXPECT_LE(FTicks.size(), 5u);
  FTimer.SetEnabled(false);
  size_t ticks = FTicks.size();
  QTest::qWait(250);
  EXPECT_EQ(FTicks.size(), ticks);
}

TEST_F(PollTimerTest, PeriodZeroNeverTicks) {
  FTimer.SetInterval(0);
  FTimer.SetEnabled(true);
  // Enabled and running are separate: a period of 0 leaves the timer enabled but idle.
  EXPECT_FALSE(FTimer.Running());
  QTest::qWait(200);
  EXPECT_TRUE(FTicks.empty());
}

TEST_F(PollTimerTest, SettingTheSameValueKeepsTheCountAnotherRestartsIt) {
  FTimer.SetInterval(300);
  FTimer.SetEnabled(true);
  QTest::qWait(200);
  // Had these calls started the count again at 200 ms, the tick would be due at 500 and the check
  // at 400 would find none.
  FTimer.SetInterval(300);
  FTimer.SetEnabled(true);
  QTest::qWait(200);  // the tick due at 300 came
  EXPECT_EQ(FTicks.size(), 1u);

  FTicks.clear();
  QTest::qWait(150);        // half-way to the next tick...
  // The old count would tick at about 600 ms. Changed at about 550, the period of 301 moves the
  // tick to about 851, so the check at 750 finds nothing and the one at 1000 finds exactly one.
  FTimer.SetInterval(301);  // ...a new period starts the count again
  QTest::qWait(200);
  EXPECT_TRUE(FTicks.empty());
  QTest::qWait(250);
  EXPECT_EQ(FTicks.size(), 1u);
}

TEST_F(PollTimerTest, TicksDueDuringALongHandlerDoNotPileUp) {
  FTimer.SetInterval(100);
  // The first tick comes at about 100 ms and blocks until 1100, so the wait ends shortly after the
  // handler returns.
  FBlockMs = 1000;  // the first tick's handler blocks for ten periods
  FTimer.SetEnabled(true);
  QTest::qWait(1150);
  ASSERT_GE(FTicks.size(), 2u);
  // One tick at once after the long handler, then the normal rhythm again.
  const qint64 afterBlock = FTicks[0] + 1000;
  // Counts the ticks within 60 ms of the handler's return. This is less than one period, so a
  // regular next tick stays out, and missed ticks delivered one after another would raise the
  // count above one.
  size_t catchUp = 0;
  for (qint64 t : FTicks)
    if (t >= afterBlock && t < afterBlock + 60) ++catchUp;
  EXPECT_EQ(catchUp, 1u);
  EXPECT_LE(FTicks.size(), 3u);
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  // Widgets need the application object, so it is made before any test runs and lives until all
  // have finished.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
