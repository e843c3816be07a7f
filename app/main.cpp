// Program entry: the window by default; --once and --headless run the poll cycle without one.
// The window is a module loaded only for the window mode: the other modes never load Qt.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/headless_runner.h"
#include "app/cli/sign_in_command.h"
#include "app/config/app_paths.h"
#include "app/config/credential_store.h"
#include "app/config/nearest_name.h"
#include "app/config/settings.h"
#include "app/storage/instance_lock.h"
#include "app/version.h"
#include "app/window/window_module.h"
#include "mime/startup.h"
#include "net/text_encoding.h"

namespace {

namespace app = quillet::app;

// The compiler joins these adjacent literals into one string, so each printed line needs its own
// \n. main writes the text with fputs, which reads no format, so a percent sign added here would
// need no doubling. The exit codes 64, 69 and 73 named in it are the constants that follow; change
// both together.
constexpr const char* kUsage =
    "Usage: quillet [--settings FILE] [--once | --headless [--quiet]] [--keep | --dry-run]\n"
    "               [--verbose]\n"
    "       quillet [--settings FILE] --once --keep --refetch\n"
    "       quillet [--settings FILE] --sign-in [--device | --manual]\n"
    "Collects flight-log attachments from a POP3 mailbox.\n"
    "\n"
    "  --settings FILE  use FILE as the settings file instead of the default one\n"
    "  --once           run one poll cycle without a window and exit: 0 done, 1 an error\n"
    "                   was logged, 2 no attachment folder, 3 no activity log, 4 done but\n"
    "                   some message was kept on the server because of a failure, 5 SIGINT\n"
    "                   or SIGTERM stopped the cycle (its session dropped without QUIT,\n"
    "                   nothing of it deleted, \"Stopped.\" logged), 75 a failure that passes\n"
    "                   (try again later), 77 the server refused the login (both below), 73\n"
    "                   another Quillet runs with the same settings file (it holds\n"
    "                   FILE.lock beside it; --dry-run may run beside it), 78\n"
    "                   the settings cannot be used (a missing file, an empty HOST, no\n"
    "                   ATTACHMENTS, a PORT outside 1-65535, no password with AUTH=password,\n"
    "                   AUTH=oauth2 with SECURITY=none, POLLINTERVAL not positive with\n"
    "                   --headless, a PWD key that other users can read: make the file\n"
    "                   private with chmod 600); unknown sections and keys are warned about\n"
    "  --keep           with --once or --headless: save the flight files, delete nothing;\n"
    "                   later runs read only the messages that are new (see DELETE=0)\n"
    "  --refetch        with --once: read every message left on the server again, this once\n"
    "  --dry-run        with --once or --headless: read every message, save and delete\n"
    "                   nothing; the log (echoed to standard output) says what would be\n"
    "                   saved where, and the rows flights.csv would get\n"
    "  --verbose        with --once or --headless: show the POP3 exchange (commands and\n"
    "                   the first line of each reply) on standard error, the password and\n"
    "                   any login tokens masked\n"
    "  --headless       poll at the configured interval without a window until SIGINT or\n"
    "                   SIGTERM, which also end a cycle under way (nothing of it is deleted);\n"
    "                   after each refused login the wait doubles, up to an hour, until a\n"
    "                   login is accepted again\n"
    "  --quiet          with --headless: echo only the cycles that saved, kept or failed\n"
    "                   something; the activity log keeps them all\n"
    "  --sign-in        sign in to the mail provider (settings with [SERVER] AUTH=oauth2) in\n"
    "                   the system browser, and keep the sign-in for later runs: exit 0\n"
    "                   signed in, 1 the sign-in failed, 78 the settings cannot be used\n"
    "  --device         with --sign-in: for a computer without a browser; shows a code to\n"
    "                   enter at the provider's address on any other device\n"
    "  --manual         with --sign-in: shows the address to open in a browser anywhere;\n"
    "                   paste the address the browser ends on back (Google, which offers\n"
    "                   no device sign-in for mail)\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Qt's own options (for example -platform offscreen) are passed on to the window; any\n"
    "other argument is refused with one line on standard error (exit 64). Without a display,\n"
    "or without its module quillet-window.so, the window mode exits with 69. Under systemd\n"
    "(JOURNAL_STREAM set), each line on the journal's stream starts with its priority: <3>\n"
    "errors, <4> warnings, <6> the rest; the headless echo then carries the cycle's error,\n"
    "which is not repeated on standard error.\n"
    "\n"
    "In the settings file, [SERVER] SECURITY=tls (TLS from the first byte; port 110 becomes\n"
    "995), SECURITY=starttls (STLS on the plain port, no login without TLS) or SECURITY=none\n"
    "(no encryption). Any other value counts as tls. Without SECURITY, the older SSL key\n"
    "decides: 0, false, no or off mean none, anything else tls. Without either, tls, or\n"
    "starttls when PORT=110: the password never goes out in the clear unless SECURITY=none\n"
    "(or SSL=0) says so. PORT defaults to 995 for tls, 110 otherwise.\n"
    "\n"
    "In the settings file, [OPTIONS] DELETE=0 (or false, no, off) keeps every message on the\n"
    "server, as --keep does; messages left so are no failure (exit 0, not 4). Quillet then\n"
    "remembers, by the server's unique ids (UIDL), the messages it has read, in a .FETCHED\n"
    "file beside the activity log, and reads only new ones; a server without UIDL has every\n"
    "message read each time. DELETE_AFTER_DAYS=N (default 0, never) deletes a message left\n"
    "so N days after it was first read (unread, when TOP shows it unchanged; else read and\n"
    "saved once more first).\n"
    "\n"
    "In the settings file, [SERVER] AUTH=oauth2 logs in with an OAuth 2.0 access token\n"
    "instead of the password (never with SECURITY=none). [OAUTH2] PROVIDER=microsoft or\n"
    "google fills in the provider's addresses and scope (and HOST, PORT and SECURITY when\n"
    "HOST is empty); PROVIDER=custom takes AUTHORIZE_URL, TOKEN_URL, DEVICE_URL and SCOPE.\n"
    "CLIENT_ID is the ID the club registered with the provider (CLIENT_SECRET where the\n"
    "provider gives one), TENANT the Microsoft directory (default common), MECHANISM=xoauth2\n"
    "or oauthbearer the login (by default XOAUTH2 when the server offers it), PROMPT the\n"
    "sign-in's prompt (consent for custom and google, which an OpenID provider needs before\n"
    "it grants offline_access; none for microsoft; PROMPT= asks for none). Sign in once with\n"
    "--sign-in; the sign-in is kept in the keyring, or without one as REFRESH_TOKEN in the\n"
    "settings file (chmod 600). When it has expired or was revoked, a cycle ends with\n"
    "\"Sign-in expired\" (exit 1), before the first sign-in with \"Not signed in\". A token\n"
    "request that the provider sends elsewhere is refused, not followed.\n"
    "\n"
    "In the settings file, [OPTIONS] ONCLASH=replace (the default) lets a flight file replace\n"
    "an older file of the same name; ONCLASH=keep keeps both, saving the new one as\n"
    "\"name (2).igc\", unless their content is the same. Any other value counts as keep.\n"
    "\n"
    "In the settings file, [FLIGHTS] INDEX=1 (the default) keeps flights.csv in the\n"
    "attachment folder, a row per flight file (who flew, which glider, which day; one per IGC\n"
    "file inside a zip); INDEX=0 keeps none. DUPLICATES=skip (the default) does not write a\n"
    "flight again whose content is listed there and still in the folder (its row says\n"
    "duplicate); DUPLICATES=keep saves it. NAMING=original (the default) keeps the\n"
    "attachment's name; NAMING=igc names an IGC file YYYY-MM-DD-MMM-SSS-FF.IGC. FOLDERS=flat\n"
    "(the default) saves into the folder itself; FOLDERS=date into a YYYY-MM-DD subfolder by\n"
    "flight date (the message date where there is none). Any other value stops --once and\n"
    "--headless (exit 78).\n"
    "\n"
    "In the settings file, [OPTIONS] ARCHIVE=unread (the default) keeps a message whole, as\n"
    "unread/YYYYMMDD-HHMMSS-<digest>.eml in the attachment folder (owner-only), before it is\n"
    "deleted, when it held no flight or could not be read cleanly; ARCHIVE=all keeps every\n"
    "message that is deleted; ARCHIVE=none keeps none (such messages are deleted or, when\n"
    "they could not be read, left on the server). Messages over 256 MB are not kept whole.\n"
    "ARCHIVE_DAYS=N (default 90; 0 never) removes kept messages older than N days at the\n"
    "start of a cycle. Any other value of either key stops --once and --headless (exit 78).\n"
    "\n"
    "What the server's reply codes do: [IN-USE] (another session holds the mailbox),\n"
    "[LOGIN-DELAY] (a login too soon after the last one) and [SYS/TEMP] (a passing server\n"
    "failure) are tried again at the next poll, exit 75; the server's LOGIN-DELAY n makes the\n"
    "next poll wait at least n seconds. [SYS/PERM] is an error (exit 1). [AUTH], or any\n"
    "refused login without one of these codes, exits 77: the window stops polling and asks\n"
    "for the password (or the sign-in). A folder that another Quillet holds for its cycle is\n"
    "tried again at the next poll (exit 75); holding it, a cycle removes the .quillet-N.part\n"
    "files that an earlier run left in it.\n"
    "\n"
    "In the settings file, [RECEIPT] SEND=1 makes --once, --headless and the window answer\n"
    "each message that brought an IGC flight with one receipt by mail (to its Reply-To, else\n"
    "its From), sent after the session through SMTP_HOST, SMTP_PORT (default 465 for tls, 587\n"
    "starttls, 25 none) and SMTP_SECURITY=tls (default), starttls or none, logged in as\n"
    "SMTP_USER with SMTP_PWD (by default the mailbox's user and password; with AUTH=oauth2 its\n"
    "sign-in over XOAUTH2), from the address FROM (by default the user name, when it is one).\n"
    "No receipt goes to automatic, bounced, list or bulk mail. One that cannot be sent waits in\n"
    "outbox/ beside the log and is tried again at the next cycle, for a day at most; it never\n"
    "holds up a flight or a deletion.\n"
    "\n"
    "The window keeps its place and size in [WINDOW] LEFT, TOP, WIDTH and HEIGHT. Without a\n"
    "keyring it asks whether to keep the password for the session only or to write it as\n"
    "[SERVER] PWD, the file then made readable by its owner only; the SMTP password of its\n"
    "Mail receipts tab goes the same way ([RECEIPT] SMTP_PWD). It writes [OPTIONS] DELETE and\n"
    "DELETE_AFTER_DAYS from its delete box and days, and [RECEIPT] from that tab. With a tray,\n"
    "closing the window hides it and polling goes on: Quit is in the tray icon's menu.\n";

// Returned for anything ParseCommandLine rejects, before any settings are located or read.
constexpr int kExitUsage = 64;
// The window mode without a display to show it on, or without its module.
constexpr int kExitNoDisplay = 69;
// Another Quillet runs with the same settings file.
constexpr int kExitRunning = 73;

// kWindow is the default and has no option of its own, so while parsing it also means that no mode
// has been named yet.
enum class RunMode { kWindow, kOnce, kHeadless, kSignIn };

// What ParseCommandLine found. A non-empty error makes the rest meaningless: main reports it and
// ends without looking at the other fields.
struct CommandLine {
  RunMode mode = RunMode::kWindow;
  // Unset means the default location is resolved; a name that was given but is empty is turned
  // into an error after parsing.
  std::optional<std::string> settings_file;
  bool help = false;
  bool version = false;
  // Also carries --quiet and --refetch. Its deletion stays unset unless --keep or --dry-run was
  // given, which lets the parser tell "not given" from either choice.
  app::RunOptions options;                      // --keep, --dry-run, --verbose
  // Unset when neither option was given; main then signs in with the browser flow.
  std::optional<app::SignInFlow> sign_in_flow;  // --device, --manual
  // These are pointers into argv, not copies, so they stay valid as long as main's arguments do.
  // Element 0 is there from the start, hence a size above 1 means that a toolkit option was given.
  std::vector<char*> toolkit_args;  // argv[0] and whatever is not ours, for QApplication
  std::string error;
};

// The options QApplication understands (with one dash or two, a value after "=" or as the
// next argument); they are passed on in window mode and refused elsewhere.
constexpr std::string_view kToolkitOptionsWithValue[] = {"platform",
                                                         "platformpluginpath",
                                                         "platformtheme",
                                                         "plugin",
                                                         "qwindowgeometry",
                                                         "qwindowicon",
                                                         "qwindowtitle",
                                                         "session",
                                                         "display",
                                                         "geometry",
                                                         "style",
                                                         "stylesheet",
                                                         "title",
                                                         "name",
                                                         "visual",
                                                         "ncols",
                                                         "cmap",
                                                         "qmljsdebugger"};
// Options without a value: "-sync" matches, while "-sync=1" does not and ends up as an unknown
// option.
constexpr std::string_view kToolkitFlags[] = {"reverse", "widgetcount", "nograb",
                                              "dograb",  "sync",        "testability"};

// 0 for no toolkit option, 1 for a flag or an option with its value after "=", 2 for an
// option whose value is the next argument.
int ToolkitArgumentCount(std::string_view arg) {
  // A plain word is not an option. The value of an option such as -platform does not come through
  // here by itself, because the parser skips it together with its option.
  if (!arg.starts_with("-")) return 0;
  // One dash or two mean the same, so the tables hold bare names: "-style" and "--style" both
  // become "style".
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  // Without "=" this is npos, and substr(0, npos) then takes the whole argument as the name.
  const size_t equals = arg.find('=');
  const std::string_view name = arg.substr(0, equals);
  for (std::string_view option : kToolkitOptionsWithValue) {
    // "-platform offscreen" gives 2, as the value is the next argument; "-platform=offscreen"
    // gives 1, as it carries the value itself. Whether a next argument exists is for the caller to
    // check.
    if (name == option) return equals == std::string_view::npos ? 2 : 1;
  }
  for (std::string_view flag : kToolkitFlags) {
    if (name == flag && equals == std::string_view::npos) return 1;
  }
  return 0;
}

// Used for the "did you mean" suggestions, not for parsing: ParseCommandLine compares against its
// own literals. An option added there must be added here too, or a misspelling of it will not be
// matched to it.
constexpr std::u16string_view kOptions[] = {
    u"--help",   u"--version", u"--settings", u"--once",   u"--headless", u"--sign-in",
    u"--device", u"--manual",  u"--keep",     u"--dry-run", u"--verbose", u"--quiet",
    u"--refetch"};

// One line, as for any usage error: an option that is nearly one of ours names that one.
std::string UnknownArgumentText(const std::string& arg) {
  if (!arg.starts_with("-")) return "unknown argument " + arg;
  // The value is cut off before comparing, so "--setings=my.ini" is judged as "--setings" and a
  // long file name does not add to the distance.
  const std::u16string name = quillet::net::FromUtf8(arg.substr(0, arg.find('=')));
  const app::NearestName nearest =
      app::FindNearestName(name, std::vector<std::u16string_view>(std::begin(kOptions),
                                                                   std::end(kOptions)));
  std::string text = "unknown option " + arg;
  // The second bound keeps short names from matching nearly anything. "--onc" has 5 characters and
  // 5 / 2 is 2, so a distance of 1 still gets a suggestion; "-x" has 2, the bound is 1, and a
  // distance of 1 gets none.
  if (nearest.distance <= 2 && nearest.distance < name.size() / 2)
    text += "; did you mean " + quillet::net::ToUtf8(nearest.name) + "?";
  return text;
}

// A usage error: one line that says what is wrong and where the rest is.
int UsageError(const std::string& error) {
  // A suggestion ends in a question mark, after which a semicolon would read badly: "did you mean
  // --once? see quillet --help", but "unknown argument foo; see quillet --help".
  const char* separator = error.ends_with('?') ? " " : "; ";
  // The error may contain text the user typed, so it is passed as an argument of the format and
  // not as the format itself.
  std::fprintf(stderr, "quillet: %s%ssee quillet --help\n", error.c_str(), separator);
  return kExitUsage;
}

// Goes through argv once and stores what it finds, without printing or exiting. Conflicts between
// two values of one setting are noticed in the loop; rules that depend on the mode wait until the
// loop is over, so the order of the options does not matter to them: "--keep --once" is as good as
// "--once --keep".
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  // The toolkit expects the program name first, as in a normal argv, so it is added before any
  // option.
  line.toolkit_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--once" || arg == "--headless" || arg == "--sign-in") {
      RunMode mode = arg == "--once"       ? RunMode::kOnce
                     : arg == "--headless" ? RunMode::kHeadless
                                           : RunMode::kSignIn;
      // Naming the same mode twice is accepted; naming a second, different one is an error. The
      // mode is overwritten all the same, which does no harm, since main stops at the error.
      if (line.mode != RunMode::kWindow && line.mode != mode)
        line.error = "--once, --headless and --sign-in exclude each other";
      line.mode = mode;
    } else if (arg == "--device" || arg == "--manual") {
      const app::SignInFlow flow =
          arg == "--device" ? app::SignInFlow::kDevice : app::SignInFlow::kManual;
      if (line.sign_in_flow && *line.sign_in_flow != flow)
        line.error = "--device and --manual exclude each other";
      line.sign_in_flow = flow;
    } else if (arg == "--keep" || arg == "--dry-run") {
      const app::Deletion deletion =
          arg == "--keep" ? app::Deletion::kKeep : app::Deletion::kDryRun;
      // The same rule as for the modes: a repeated --keep passes, --keep followed by --dry-run
      // does not.
      if (line.options.deletion && *line.options.deletion != deletion)
        line.error = "--keep and --dry-run exclude each other";
      line.options.deletion = deletion;
    } else if (arg == "--verbose") {
      line.options.verbose = true;
    } else if (arg == "--refetch") {
      line.options.refetch = true;
    } else if (arg == "--quiet") {
      line.options.quiet = true;
    } else if (arg == "--settings") {
      if (i + 1 >= argc) {
        line.error = "--settings needs a file name";
      } else {
        // The next argument is the file name whatever it looks like, even if it starts with a
        // dash. The increment keeps the loop from reading it again as an option.
        line.settings_file = argv[++i];
      }
    } else if (arg.starts_with("--settings=")) {
      // "--settings=" leaves an empty name here, which the check after the loop catches.
      line.settings_file = arg.substr(std::strlen("--settings="));
    } else if (const int count = ToolkitArgumentCount(arg); count > 0 && i + count <= argc) {
      // The option and its value are passed on together. The condition above has made sure that
      // argv holds both: a -platform at the very end counts 2, does not fit, and falls through to
      // the unknown options.
      for (int k = 0; k < count; ++k)
        line.toolkit_args.push_back(argv[i + k]);
      // The loop's own ++i accounts for one argument, so this adds the others. With "-platform
      // offscreen" at i = 1, two are copied, i becomes 2 here and 3 at the next turn.
      i += count - 1;
    } else if (line.error.empty()) {
      // The first unknown argument is the one reported, and it does not displace an error found
      // before it.
      line.error = UnknownArgumentText(arg);
    }
  }
  // Covers both spellings, "--settings=" and --settings followed by an empty argument. Unlike the
  // checks after it, this one replaces an error already found.
  if (line.settings_file && line.settings_file->empty())
    line.error = "--settings needs a file name";
  // From here on each check runs only while there is no error, so the first rule broken is the one
  // reported. The mode is final by now; kWindow means that no mode option was given.
  if (line.error.empty() && line.mode == RunMode::kWindow &&
      (line.options.deletion || line.options.verbose)) {
    line.error = "--keep, --dry-run and --verbose go with --once or --headless";
  }
  if (line.error.empty() && line.options.refetch && line.mode != RunMode::kOnce)
    line.error = "--refetch goes with --once";
  if (line.error.empty() && line.sign_in_flow && line.mode != RunMode::kSignIn)
    line.error = "--device and --manual go with --sign-in";
  // Sign-in runs no poll cycle, so the options that steer one are refused with the same words as
  // in window mode. --refetch and --quiet need no mention here, as their own checks refuse them
  // with --sign-in.
  if (line.error.empty() && line.mode == RunMode::kSignIn &&
      (line.options.deletion || line.options.verbose)) {
    line.error = "--keep, --dry-run and --verbose go with --once or --headless";
  }
  if (line.error.empty() && line.options.quiet && line.mode != RunMode::kHeadless)
    line.error = "--quiet goes with --headless";
  // Only the window creates a toolkit application that could use these options. Element 1 is the
  // first of them, and it alone is named.
  if (line.error.empty() && line.mode != RunMode::kWindow && line.toolkit_args.size() > 1)
    line.error =
        std::string("the toolkit's ") + line.toolkit_args[1] + " applies to the window only";
  return line;
}

// Qt aborts without a display, with advice that does not fit: whether there is one (or a
// platform was chosen, such as -platform offscreen).
bool HasDisplay(const CommandLine& line) {
  // A variable that is set but empty counts as unset. QT_QPA_PLATFORM is in the list because it
  // chooses a platform just as the -platform option does.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  // Starts after the program name. The parser accepts one dash or two, and the value after "=" or
  // as a separate argument, so all four spellings are looked for.
  for (size_t i = 1; i < line.toolkit_args.size(); ++i) {
    std::string_view arg = line.toolkit_args[i];
    if (arg == "-platform" || arg == "--platform" || arg.starts_with("-platform=") ||
        arg.starts_with("--platform=")) {
      return true;
    }
  }
  return false;
}

// A file named with --settings wins over the default search. RunOnce and RunHeadless take the
// result as a parameter, so that their lock and their settings refer to the same file.
app::SettingsLocation SettingsLocationFor(const CommandLine& line) {
  const std::string exe = app::ExecutablePath();
  return line.settings_file ? app::ExplicitSettingsLocation(*line.settings_file, exe)
                            : app::ResolveSettingsLocation(exe);
}

app::SettingsFile SettingsFor(const app::SettingsLocation& location) {
  return app::SettingsFile(location, app::DefaultCredentialStore());
}

// Two copies on one settings file would fetch and delete the same messages side by side: a
// second one says so and ends (73). A dry run changes nothing and may run beside another.
bool OtherInstanceRuns(const app::InstanceLock& lock, const app::SettingsLocation& location) {
  if (!lock.InUse()) return false;
  // A holder's process number is shown when it is known, as in "another Quillet (process 1234) is
  // running"; otherwise the parenthesis is left out.
  const std::string holder =
      lock.Holder() > 0 ? " (process " + std::to_string(lock.Holder()) + ")" : "";
  std::fprintf(stderr, "quillet: another Quillet%s is running with the settings file %s\n",
               holder.c_str(), location.settings_file.c_str());
  return true;
}

// Runs one poll cycle without a window; the exit code tells how it ended.
int RunOnce(const app::SettingsLocation& location, const app::RunOptions& options) {
  // Declared here so that it lives until the cycle has returned. In a narrower scope it would be
  // destroyed before the mailbox is read.
  std::optional<app::InstanceLock> lock;
  // An unset deletion compares unequal to kDryRun, so a run with neither --keep nor --dry-run
  // takes the lock, and so does one with --keep.
  if (options.deletion != app::Deletion::kDryRun) lock.emplace(location.settings_file);
  if (lock && OtherInstanceRuns(*lock, location)) return kExitRunning;
  return app::RunOnce(SettingsFor(location), app::ExecutablePath(), options);
}

// Polls until SIGINT or SIGTERM, echoing the log to standard output.
int RunHeadless(const app::SettingsLocation& location, const app::RunOptions& options) {
  // Lives as long as the polling does, covering the waits between cycles as well as the cycles.
  std::optional<app::InstanceLock> lock;
  if (options.deletion != app::Deletion::kDryRun) lock.emplace(location.settings_file);
  if (lock && OtherInstanceRuns(*lock, location)) return kExitRunning;
  return app::RunHeadless(SettingsFor(location), app::ExecutablePath(), options);
}

// The window module: beside the program (a build or a portable copy), else where the
// installation puts it. Null, with the reason in error, when neither loads.
QuilletRunWindowFunction LoadWindow(std::string& error) {
  const std::string exe = app::ExecutablePath();
  // Keeps the slash: "/opt/q/quillet" gives "/opt/q/". Without any slash rfind returns npos, and
  // npos + 1 wraps to 0, which leaves an empty prefix.
  const std::string dir = exe.substr(0, exe.rfind('/') + 1);
  for (const std::string& path :
       {dir + kWindowModuleFile, dir + QUILLET_WINDOW_MODULE_DIR + "/" + kWindowModuleFile}) {
    // RTLD_NOW resolves the module's functions at once, so a missing library or symbol fails here,
    // where it can be reported, and not in the middle of a run. RTLD_LOCAL keeps its symbols from
    // serving libraries loaded later.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      // dlerror describes the latest failure, so it is read straight away. When both paths fail to
      // load, the reason for the first one stays.
      if (error.empty()) error = ::dlerror();
      continue;
    }
    // Loaded for the rest of the run: nothing unloads it.
    if (void* entry = ::dlsym(module, kWindowModuleEntry))
      return reinterpret_cast<QuilletRunWindowFunction>(entry);
    // The module loaded but lacks the entry point. This replaces an earlier reason, and the loop
    // goes on to the next path.
    error = ::dlerror();
  }
  return nullptr;
}

int RunWindow(const CommandLine& line) {
  std::string error;
  const QuilletRunWindowFunction run = LoadWindow(error);
  if (run == nullptr) {
    std::fprintf(stderr,
                 "quillet: the window cannot be loaded (%s); run without a window with --once or "
                 "--headless\n",
                 error.c_str());
    return kExitNoDisplay;
  }
  std::vector<char*> args = line.toolkit_args;
  // Counted before the closing null is added: "quillet -platform offscreen" gives an argc of 3 and
  // an array of 4, as the C convention for argv asks.
  const int argc = int(args.size());
  args.push_back(nullptr);
  // Holds bare pointers into args and line; both outlive the call to run, so the module may use
  // them until it returns.
  const QuilletWindowStart start{argc, args.data(),
                                 line.settings_file ? line.settings_file->c_str() : nullptr,
                                 app::kVersion};
  return run(&start);
}

}  // namespace

// The process holds the mailbox password: a core file would keep it in the clear, and a
// process that is not dumpable cannot be attached to by other programs of the same user.
void KeepMemoryPrivate() {
  ::prctl(PR_SET_DUMPABLE, 0);
  // Sets the soft and the hard limit. With the hard one at 0 as well, an unprivileged process
  // cannot raise the limit again later.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
}

int main(int argc, char** argv) {
  // Comes first, so that it is in force before any settings or password are read.
  KeepMemoryPrivate();
  CommandLine line = ParseCommandLine(argc, argv);
  // Errors go before --help and --version: "quillet --help --foo" prints the usage error and exits
  // with 64.
  if (!line.error.empty()) return UsageError(line.error);
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.version) {
    std::printf("quillet %s\n", app::kVersion);
    return 0;
  }
  // The decoder and coder registries, before any mail is read.
  quillet::mime::InitializeQuillet();
  // The modes without a window return from inside the switch; only kWindow leaves it and goes on
  // to the display check.
  switch (line.mode) {
    case RunMode::kOnce:
      return RunOnce(SettingsLocationFor(line), line.options);
    case RunMode::kHeadless:
      return RunHeadless(SettingsLocationFor(line), line.options);
    case RunMode::kSignIn:
      return app::RunSignIn(SettingsFor(SettingsLocationFor(line)),
                            line.sign_in_flow.value_or(app::SignInFlow::kBrowser));
    case RunMode::kWindow:
      break;
  }
  // Tested before the module is loaded, so that a missing display ends in one line and exit code
  // 69, not in the toolkit's abort.
  if (!HasDisplay(line)) {
    std::fprintf(stderr,
                 "quillet: no display to show the window on (DISPLAY is not set); run without a "
                 "window with --once or --headless\n");
    return kExitNoDisplay;
  }
  return RunWindow(line);
}
