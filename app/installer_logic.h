// The wizard's rules that need no widget: the states and what each leaves the
// buttons like, the command line, the proposed templates directory and its
// scrubbing, where the description document is looked for, and which starter
// files are written after a successful installation. The GTK controller
// (installer_dlg.h) calls these; tests call them without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/string_resources.h"
#include "install/failure.h"
#include "platform/wide_string.h"

// Wizard states; the numbers are what the controller compares.
enum WizardState : int {
  kStateNone = 0,
  kStateWelcome = 1,
  kStateSelectPath = 2,
  kStateInstalling = 3,
  kStateSuccess = 4,
  kStateError = 5,
};

// Process exit statuses, so that a script can tell the outcomes apart.
constexpr int kExitInstalled = 0;
constexpr int kExitFailed = 1;       // installation failed and was rolled back
constexpr int kExitCannotStart = 2;  // kit missing or damaged, too little space, no target
constexpr int kExitCancelled = 3;    // the user cancelled

// What a state leaves the three buttons like.
struct ButtonStates {
  bool prevVisible;
  bool prevSensitive;
  bool nextVisible;
  bool nextSensitive;
  bool nextIsFinish;  // labelled "Finish" and the window's default widget
  bool cancelSensitive;
};

// The buttons of `state`; silent only matters on the welcome page. State 0 is
// the buttons as created.
ButtonStates buttonsFor(int state, bool silent);

// The choices made on the command line and from the locale.
struct CommandLine {
  bool useCwd = false;
  bool silent = false;
  // "--unattended": silent, and never a window or anything to click,
  // whatever the display: for scripts and fleets.
  bool unattended = false;
  bool help = false;          // "--help" or "-h" anywhere: print the usage and stop
  bool version = false;       // "--version" or "-V" anywhere: print the version and stop
  // "--require-checksum" anywhere: a kit without its checksum file beside it
  // is taken for damaged, instead of being installed unchecked.
  bool requireChecksum = false;
  bool dryRun = false;        // "--dry-run" or "-n": print what a run would do, touch nothing
  bool json = false;          // "--json": one JSON object on standard output at the end
  // "--log FILE" or "--log=FILE": the run's log lines go to FILE as well
  // (bytes as given). Given without a file, or twice, it stops the program
  // as an unknown argument does.
  std::string logFile;
  // "--kit PATH" or "--kit=PATH": the kit to install instead of qrw5.efd
  // beside the program (or in the working directory with usecwd), bytes as
  // given; relative to the working directory. Its checksum file is
  // PATH.sha256. Given without a path, or twice, it stops the program as
  // an unknown argument does.
  bool kitGiven = false;
  std::string kitFile;
  // "--mode OCTAL" or "--mode=OCTAL": the permission bits of the files a
  // run makes new (octal digits, at most 0777), instead of 0660 less the
  // umask; a file it replaces keeps its own. Anything else, or a second
  // one, stops the program as an unknown argument does.
  bool modeGiven = false;
  unsigned newFileMode = 0;
  // "--keep-changed": a template a person changed since the last run is
  // kept, not replaced by the kit's.
  bool keepChanged = false;
  // "--verify": compare the templates directory with its install record and
  // the kit, one line a file, and change nothing.
  bool verify = false;
  // "--history": list the generations kept of the templates directory.
  bool history = false;
  // "--undo" or "--undo=N": put back the last generation (or N).
  bool undo = false;
  unsigned undoNumber = 0;
  // "--restore FILE" or "--restore=FILE": bring FILE (bytes as given) back
  // from the history.
  bool restore = false;
  std::string restoreFile;
  // "--keep-history N" or "--keep-history=N": how many generations a run
  // keeps (keepHistoryGiven false: the default).
  bool keepHistoryGiven = false;
  size_t keepHistory = 10;
  LangIdType langId = kLangNone;
  WString langCode = u"en";
  // "-D": the templates directory of this run instead of the proposed one.
  // Given but empty (also "-D" with no directory after it) is refused at
  // start, as an empty typed path is.
  bool targetGiven = false;
  WString targetDir;
  // The same as the bytes it was given as: the path the system takes, never
  // made again from the text.
  std::string targetBytes;
  // The first argument that means nothing to the program (a misspelt option,
  // a bare path), as given: a run must not go on as if it had not been
  // there. unknownGiven tells an empty argument apart from none.
  bool unknownGiven = false;
  std::string unknownArgument;
};

// Reads argv as start-up does. Every option is one whole argument:
// "usecwd" only as the first argument; "-S", "/S", "-s" or "/s" is silent;
// "-D" or "-d" with the directory directly after it or as the next argument
// (unless that starts with "-": then -D is given empty) sets the target
// (from the locale's encoding, backslashes made "/"; one that does not
// convert counts as empty; the slash forms are no options, since every
// absolute path starting with "/d" would be one); "-L" or "/L" (either
// case) directly followed by the code of a language there is chooses it.
// "--unattended" (silent too), "--help"/"-h", "--version"/"-V",
// "--require-checksum", "--kit PATH", "--mode OCTAL", "--dry-run"/"-n",
// "--verify", "--history", "--undo[=N]", "--restore FILE",
// "--keep-history N" and "--json" anywhere. GTK's own options
// ("--display=:1", "--sync", "--name x", ...) are left to the window.
// Anything else is unknown, and so is an option with a value that it cannot
// take (a number that is none, an unknown language) or one given twice that
// takes a value (-D, -L, --log, ...): the first such argument is kept.
// Without a language from the command line, the first two letters of
// `localeName` (the result of setlocale(LC_ALL, ""), may be null; read
// before anything converts) are looked up; English last.
CommandLine parseCommandLine(int argc, const char* const* argv, const char* localeName);

// The usage text of --help, with the exit statuses, wholly in the language
// set with set_resource_lang (UTF-8): the synopsis (IDS_USAGE) wrapped to
// kUsageWidth, then the explanations (IDS_HELP).
constexpr size_t kUsageWidth = 79;
std::string usageText();

// `synopsis` ("Usage: qrw5-setup [a] [b c] ...", one line) in lines of at
// most `width` characters where the options allow: broken between options
// only (a bracket and all it holds stays whole), each further line indented
// to stand under the first option. Without "qrw5-setup " in it, unchanged.
WString wrapSynopsis(const WString& synopsis, size_t width);

// "qrw5-setup VERSION", the answer to --version.
std::string versionText();

// Why a typed or given templates directory was refused.
enum class TargetRefusal { kNone, kEmpty, kRelative };

// The templates directory a person meant by `given`: blanks (spaces, tabs)
// around it dropped; a leading "~" alone or "~/" means `home`; a run of
// final separators becomes one. Anything that is then not absolute (also "~"
// with an empty `home`, "~user", "C:/x") names no place: empty, with `why`
// saying whether nothing was given or a relative path.
WString absoluteTargetDir(const WString& given, const WString& home, TargetRefusal& why);

// The same rule on the bytes of a path (the home directory's bytes for "~").
std::string absoluteTargetBytes(const std::string& given, const std::string& home, TargetRefusal& why);

// The string key of the message for a refusal: "IDS_SETUP_EMPTYTARGET" for
// an empty path, "IDS_ERROR_RELATIVETARGET" for a relative one.
const char* targetRefusalKey(TargetRefusal why);

// The exit status of a run that ended in `state`: installed for the success
// page, failed for the error page unless a cancellation was asked for (then
// cancelled, whatever the worker's own code), cancelled for a run that never
// reached either page.
int exitStatusFor(int state, bool cancelRequested);

// What the wizard shows after the worker's final state `code` (0 success):
// the page, and whether the worker's message comes first as an error. A
// cancellation that was asked for needs no error: the error page says what
// happened.
struct InstallOutcome {
  int state;  // kStateSuccess or kStateError
  bool showWorkerMessage;
};
InstallOutcome installOutcome(uint32_t code, bool cancelRequested);

// The proposed templates directory: the first of `list` that `writable`
// accepts, else `fallback`; then scrubbed.
WString proposeTargetDir(const std::vector<WString>& list,
                         const std::function<bool(const WString&)>& writable,
                         const WString& fallback);

// A directory taken from a shared file must not be a URL, and must not carry
// line ends: "http://", "https://" or "ftp://" anywhere empties it, the first
// "file://" is cut out, and every line feed and carriage return is removed.
WString scrubTargetDir(WString dir);

// The kit's path: `directory` (the working directory, or the executable's
// directory; empty for the root) followed by "/qrw5.efd". Empty when the
// directory does not convert.
WString kitPathIn(const std::string& directory);

// The kit's path as --kit gave it: `given` when it is absolute, else below
// `workingDirectory` (empty when that is unknown: no kit, rather than a
// guess). Empty when it does not convert.
WString givenKitPath(const std::string& given, const std::string& workingDirectory);

// The directory part of an executable path (up to its last "/"), or empty.
std::string directoryOf(const std::string& path);

// A kit description as the controller needs it.
struct DescriptionChoice {
  WString language;
  WString descriptionFile;
};

// The description document: the first record of `langCode` with a non-empty
// name, else the first English record's name (may be empty), else empty.
WString chooseDescriptionFile(const std::vector<DescriptionChoice>& descriptions, const WString& langCode);

// Where the worker installed `name`: targetDir, a "/" when it has no final
// separator, the name; every backslash made "/".
WString descriptionPath(const WString& targetDir, const WString& name);

// The directory recorded in the starter list: targetDir without one final
// "/" or backslash.
WString recordedDirectory(const WString& targetDir);

// `pattern` with each "%s", left to right, replaced by the next of
// `values`, taken literally (a "%s" inside a value stays as it is). A "%s"
// without a value left is kept; extra values are dropped.
WString format_text(const WString& pattern, const std::vector<WString>& values);

// A size for a person: bytes up to 999, then kB, MB, GB, TB (powers of 1000),
// with one decimal below 100 of the unit (rounded down, so that a free space
// is never shown larger than it is), `decimalPoint` between the digits.
WString formatBytes(uint64_t bytes, const std::string& decimalPoint);

// `path` in at most `maxChars` characters: whole when it fits, else "…"
// and its end, cut after a "/" where that keeps the file's name whole.
WString shortenPath(const WString& path, size_t maxChars);

// The worker's failure as a person reads it: `title` ("Installation error")
// on the first line, then "path: reason", or the one of them that is known
// (control characters in the path shown as "?"). Only the title when neither
// is. `oneLine`: all on one line, ": " after the title (for a log).
WString failureText(const WString& title, const WString& path, const WString& reason, bool oneLine = false);

// The question asked before a run would replace files that a person changed
// since the last one: IDS_CHANGED_QUESTION with `names` (relative to the
// templates directory, one a line, control characters shown as "?") in its
// "%s". At most kChangedListed lines: all the names when they fit, else
// the first ones and a last line IDS_CHANGED_MORE with how many are left,
// so that a box of hundreds of names still fits the screen.
constexpr size_t kChangedListed = 10;
WString changedFilesQuestion(const std::vector<WString>& names);

// The words for what failed (install/failure.h), in the current language:
// ours for the kinds that have them (a link where a folder is needed, no
// regular file where a template goes, a damaged kit, a cancellation), else
// the system's text of its errno; empty when it has neither.
WString failureWords(const Failure& failure);

// The path a failure concerns, in full for a person: below `targetDir` for a
// relative one ("." is the directory itself), as it stands for a full one;
// empty for none.
WString failurePath(const WString& targetDir, const Failure& failure);

// Writes the list with `dir` first, through `write(list, base)`: the normal
// set unless the list came from the base set, then the base set when its file
// exists. `write` returns whether the file was written; a write that was not
// (false, or std::bad_alloc thrown from it, which is caught) ends the step; it
// never fails the installation. Returns whether every intended write was made.
bool recordTemplatesDirectory(std::vector<WString> list, const WString& dir, bool listFromBase,
                              bool baseConfigExists,
                              const std::function<bool(const std::vector<WString>&, bool)>& write);
