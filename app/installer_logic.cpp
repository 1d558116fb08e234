#include "app/installer_logic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "app/string_resources.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"
#include "starter/config_file.h"

ButtonStates buttonsFor(int state, bool silent) {
  switch (state) {
    case kStateWelcome:
      if (silent) return {false, true, false, true, false, true};
      return {true, false, true, true, false, true};
    case kStateSelectPath:
      return {true, true, true, true, false, true};
    case kStateInstalling:
      // A silent run hid Back and Next on the welcome page; they stay hidden.
      return {!silent, false, !silent, false, false, true};
    case kStateSuccess:
    case kStateError:
      return {false, false, true, true, true, false};
    default:
      return {true, true, true, true, false, true};
  }
}

namespace {

// GTK's own command-line options (gtk_init takes them out of argv before the
// window reads it). Those marked with a value take it after "=" or as the
// next argument.
struct ToolkitOption {
  const char* name;
  bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"--display", true},      {"--screen", true},       {"--sync", false},
    {"--name", true},         {"--class", true},        {"--gtk-module", true},
    {"--g-fatal-warnings", false}, {"--gtk-debug", true}, {"--gtk-no-debug", true},
    {"--gdk-debug", true},    {"--gdk-no-debug", true},
};

// How many arguments from argv[i] on are one of GTK's options: 0 when it is
// none of them.
int toolkitOptionLength(int argc, const char* const* argv, int i) {
  const char* arg = argv[i];
  for (const ToolkitOption& option : kToolkitOptions) {
    const size_t length = std::strlen(option.name);
    if (std::strncmp(arg, option.name, length) != 0) continue;
    if (arg[length] == '=' && option.takesValue) return 1;
    if (arg[length] != 0) continue;
    return option.takesValue && i + 1 < argc ? 2 : 1;
  }
  return 0;
}

// A decimal count within [low, high], digits only.
bool parseCount(const char* text, unsigned long low, unsigned long high, unsigned long& value) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 9) return false;
  value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(*c - '0');
  }
  return value >= low && value <= high;
}

// Permission bits in octal, as chmod takes them: digits 0 to 7 only (a
// leading 0 or not), at most 0777. The special bits are refused: a template
// has no use for them.
bool parseMode(const char* text, unsigned& mode) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 9) return false;
  mode = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '7') return false;
    mode = mode * 8 + static_cast<unsigned>(*c - '0');
  }
  return mode <= 0777;
}

// Whether `arg` is the long option `name` that takes a value, as
// "--name=VALUE" or "--name VALUE"; `value` is then the value (the next
// argument, which `i` then steps over), or null when none follows.
bool valueOption(const char* arg, const char* name, int argc, const char* const* argv, int& i, const char*& value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(arg, name, length) != 0) return false;
  if (arg[length] == '=') {
    value = arg + length + 1;
    return true;
  }
  if (arg[length] != '\0') return false;
  value = i + 1 < argc ? argv[i + 1] : nullptr;
  if (value != nullptr) ++i;
  return true;
}

bool isOneOf(const char* arg, const char* a, const char* b) {
  return std::strcmp(arg, a) == 0 || std::strcmp(arg, b) == 0;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv, const char* localeName) {
  // Copied first: converting the directory of -D may call setlocale, which
  // frees the string that an earlier setlocale returned.
  const bool haveLocale = localeName != nullptr;
  const std::string locale = haveLocale ? localeName : "";
  CommandLine result;
  int first = 1;
  // The whole word, so "usecwdx" does not count (and a shorter argument is
  // never read past its end).
  if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "usecwd") == 0) {
    result.useCwd = true;
    first = 2;
  }
  bool languageSeen = false;
  auto unknown = [&result](const char* arg) {
    if (result.unknownGiven) return;
    result.unknownGiven = true;
    result.unknownArgument = arg;
  };
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    if (isOneOf(arg, "--help", "-h")) {
      result.help = true;
      continue;
    }
    if (isOneOf(arg, "--version", "-V")) {
      result.version = true;
      continue;
    }
    if (std::strcmp(arg, "--unattended") == 0) {
      result.unattended = true;
      result.silent = true;
      continue;
    }
    if (std::strcmp(arg, "--require-checksum") == 0) {
      result.requireChecksum = true;
      continue;
    }
    if (isOneOf(arg, "--dry-run", "-n")) {
      result.dryRun = true;
      continue;
    }
    if (std::strcmp(arg, "--json") == 0) {
      result.json = true;
      continue;
    }
    if (std::strcmp(arg, "--keep-changed") == 0) {
      result.keepChanged = true;
      continue;
    }
    if (const char* file = nullptr; valueOption(arg, "--log", argc, argv, i, file)) {
      // A second --log, or one that names nothing, is not what was meant.
      if (file == nullptr || *file == '\0' || !result.logFile.empty()) {
        unknown(arg);
        continue;
      }
      result.logFile = file;
      continue;
    }
    if (const char* file = nullptr; valueOption(arg, "--kit", argc, argv, i, file)) {
      // Two kits, or one without a name: which to install nobody knows.
      if (file == nullptr || *file == '\0' || result.kitGiven) {
        unknown(arg);
        continue;
      }
      result.kitGiven = true;
      result.kitFile = file;
      continue;
    }
    if (const char* value = nullptr; valueOption(arg, "--mode", argc, argv, i, value)) {
      unsigned mode = 0;
      if (result.modeGiven || !parseMode(value, mode)) {
        unknown(arg);
        continue;
      }
      result.modeGiven = true;
      result.newFileMode = mode;
      continue;
    }
    if (std::strcmp(arg, "--verify") == 0) {
      result.verify = true;
      continue;
    }
    if (std::strcmp(arg, "--history") == 0) {
      result.history = true;
      continue;
    }
    if (std::strcmp(arg, "--undo") == 0 || std::strncmp(arg, "--undo=", 7) == 0) {
      unsigned long number = 0;
      if (result.undo || (arg[6] == '=' && !parseCount(arg + 7, 1, 999999999, number))) {
        unknown(arg);
        continue;
      }
      result.undo = true;
      result.undoNumber = static_cast<unsigned>(number);
      continue;
    }
    if (const char* file = nullptr; valueOption(arg, "--restore", argc, argv, i, file)) {
      if (file == nullptr || *file == '\0' || result.restore) {
        unknown(arg);
        continue;
      }
      result.restore = true;
      result.restoreFile = file;
      continue;
    }
    if (const char* value = nullptr; valueOption(arg, "--keep-history", argc, argv, i, value)) {
      unsigned long count = 0;
      if (value == nullptr || result.keepHistoryGiven || !parseCount(value, 0, 100000, count)) {
        unknown(arg);
        continue;
      }
      result.keepHistoryGiven = true;
      result.keepHistory = count;
      continue;
    }
    if (const int length = toolkitOptionLength(argc, argv, i)) {
      i += length - 1;
      continue;
    }
    if (isOneOf(arg, "-S", "/S") || isOneOf(arg, "-s", "/s")) {
      result.silent = true;
      continue;
    }
    if (std::strncmp(arg, "-D", 2) == 0 || std::strncmp(arg, "-d", 2) == 0) {
      // "-D DIR" as well as "-DDIR". An option after a bare -D is no
      // directory (no full path starts with "-"): -D is then given empty,
      // which the start refuses as such, and the option keeps its meaning.
      const char* dir = arg + 2;
      if (*dir == '\0' && i + 1 < argc && argv[i + 1] != nullptr && argv[i + 1][0] != '-') dir = argv[++i];
      // A second -D: which of the two was meant is anybody's guess.
      if (result.targetGiven) {
        unknown(arg);
        continue;
      }
      result.targetGiven = true;
      result.targetDir = widen_lib(dir);
      replace_all(result.targetDir, kBadPathSeparator, kPathSeparator);
      // The bytes as given, unless a backslash was made "/": then they are
      // made from the text, since in some encodings (Big5) a backslash byte
      // may be the second half of a character.
      result.targetBytes = dir;
      if (result.targetBytes.find('\\') != std::string::npos) result.targetBytes = narrow_lib(result.targetDir);
      continue;
    }
    if ((arg[0] == '-' || arg[0] == '/') && (arg[1] == 'L' || arg[1] == 'l')) {
      // Only a language there is, and only once: "/lib/x" is a path, and a
      // misspelt code must not pass for the locale's language.
      const LangIdType id = get_lang_id_by_lang_code(arg + 2);
      if (languageSeen || id == kLangNone) {
        languageSeen = true;
        unknown(arg);
        continue;
      }
      languageSeen = true;
      result.langId = id;
      result.langCode = widen_utf8(arg + 2);
      continue;
    }
    // Anything else, a bare path or what only starts like an option
    // ("-Sn", "/srv/..."), is something the program does not know.
    unknown(arg);
  }
  if (result.langId == kLangNone && haveLocale) {
    std::string code = locale;
    if (code.size() > 2) code.resize(2);
    LangIdType id = get_lang_id_by_lang_code(code);
    if (id != kLangNone) {
      result.langId = id;
      result.langCode = widen_utf8(code);
    }
  }
  if (result.langId == kLangNone) result.langId = kLangDefault;
  return result;
}

WString wrapSynopsis(const WString& synopsis, size_t width) {
  const WString program = u"qrw5-setup ";
  const size_t at = synopsis.find(program);
  if (at == WString::npos) return synopsis;
  const size_t indent = at + program.size();
  // The options: each bracket with what it holds (brackets nest), never cut.
  std::vector<WString> groups;
  size_t depth = 0;
  for (size_t i = indent; i < synopsis.size(); ++i) {
    const char16_t c = synopsis[i];
    if (depth == 0 && c == u' ') continue;
    if (depth == 0) groups.emplace_back();
    groups.back() += c;
    if (c == u'[') ++depth;
    if (c == u']' && depth > 0) --depth;
  }
  WString out = synopsis.substr(0, indent);
  size_t column = indent;
  bool first = true;
  for (const WString& group : groups) {
    if (!first && column + 1 + group.size() > width) {
      out += u"\n" + WString(indent, u' ');
      column = indent;
      first = true;
    }
    if (!first) {
      out += u' ';
      ++column;
    }
    out += group;
    column += group.size();
    first = false;
  }
  return out;
}

std::string usageText() {
  return narrow_utf8(wrapSynopsis(LoadResString("IDS_USAGE"), kUsageWidth)) + "\n\n" +
         narrow_utf8(LoadResString("IDS_HELP")) + "\n";
}

std::string versionText() { return std::string("qrw5-setup ") + QRW5_VERSION + "\n"; }

namespace {

// The rule of absoluteTargetDir, for the text and for the bytes alike: both
// forms of one path come out the same way.
template <class String>
String absolute_target(const String& given, const String& home, TargetRefusal& why) {
  using Unit = typename String::value_type;
  auto blank = [](Unit c) { return c == Unit(' ') || c == Unit('\t'); };
  size_t begin = 0;
  size_t end = given.size();
  while (begin < end && blank(given[begin])) ++begin;
  while (end > begin && blank(given[end - 1])) --end;
  String path = given.substr(begin, end - begin);
  why = TargetRefusal::kNone;
  if (path.empty()) {
    why = TargetRefusal::kEmpty;
    return String();
  }
  if ((path.size() == 1 && path[0] == Unit('~')) || (path.size() >= 2 && path[0] == Unit('~') && path[1] == Unit('/'))) {
    // Without a home directory "~" names nothing; it must not become "/".
    if (home.empty()) {
      why = TargetRefusal::kRelative;
      return String();
    }
    String base = home;
    if (path.size() > 2 && base.back() == Unit('/')) base.pop_back();
    path = base + path.substr(1);
  }
  if (path.front() != Unit('/')) {
    why = TargetRefusal::kRelative;
    return String();
  }
  while (path.size() > 1 && path.back() == Unit('/') && path[path.size() - 2] == Unit('/')) path.pop_back();
  return path;
}

}  // namespace

WString absoluteTargetDir(const WString& given, const WString& home, TargetRefusal& why) {
  return absolute_target(given, home, why);
}

std::string absoluteTargetBytes(const std::string& given, const std::string& home, TargetRefusal& why) {
  return absolute_target(given, home, why);
}

const char* targetRefusalKey(TargetRefusal why) {
  return why == TargetRefusal::kEmpty ? "IDS_SETUP_EMPTYTARGET" : "IDS_ERROR_RELATIVETARGET";
}

int exitStatusFor(int state, bool cancelRequested) {
  if (state == kStateSuccess) return kExitInstalled;
  if (state == kStateError) return cancelRequested ? kExitCancelled : kExitFailed;
  return kExitCancelled;
}

InstallOutcome installOutcome(uint32_t code, bool cancelRequested) {
  if (code == 0) return {kStateSuccess, false};
  return {kStateError, !(code == kErrorCancelled && cancelRequested)};
}

WString proposeTargetDir(const std::vector<WString>& list,
                         const std::function<bool(const WString&)>& writable,
                         const WString& fallback) {
  WString dir;
  for (const WString& candidate : list) {
    if (writable(candidate)) {
      dir = candidate;
      break;
    }
  }
  if (dir.empty()) dir = fallback;
  return scrubTargetDir(dir);
}

WString scrubTargetDir(WString dir) {
  for (const char16_t* scheme : {u"http://", u"https://", u"ftp://"}) {
    if (dir.find(scheme) != WString::npos) dir.clear();
  }
  const WString file = u"file://";
  size_t pos = dir.find(file);
  if (pos != WString::npos) dir.erase(pos, file.size());
  replace_all(dir, u"\n", u"");
  replace_all(dir, u"\r", u"");
  return dir;
}

WString kitPathIn(const std::string& directory) {
  WString wide = widen_lib(directory);
  if (wide.empty() && !directory.empty()) return WString();
  return wide + u"/qrw5.efd";
}

WString givenKitPath(const std::string& given, const std::string& workingDirectory) {
  if (given.empty()) return WString();
  std::string path = given;
  if (path.front() != '/') {
    if (workingDirectory.empty()) return WString();
    path = workingDirectory + (workingDirectory.back() == '/' ? "" : "/") + given;
  }
  return widen_lib(path);
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash);
}

WString chooseDescriptionFile(const std::vector<DescriptionChoice>& descriptions, const WString& langCode) {
  auto sameCode = [](const WString& a, const WString& b) { return compare_nocase(a, b) == 0; };
  for (const DescriptionChoice& d : descriptions) {
    if (sameCode(d.language, langCode)) {
      if (!d.descriptionFile.empty()) return d.descriptionFile;
      break;
    }
  }
  for (const DescriptionChoice& d : descriptions) {
    if (sameCode(d.language, u"en")) return d.descriptionFile;
  }
  return WString();
}

WString descriptionPath(const WString& targetDir, const WString& name) {
  WString path = targetDir;
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += kPathSeparator;
  path += name;
  replace_all(path, kBadPathSeparator, kPathSeparator);
  return path;
}

WString recordedDirectory(const WString& targetDir) {
  WString dir = targetDir;
  if (!dir.empty() && (dir.back() == u'\\' || dir.back() == u'/')) dir.pop_back();
  return dir;
}

bool recordTemplatesDirectory(std::vector<WString> list, const WString& dir, bool listFromBase,
                              bool baseConfigExists,
                              const std::function<bool(const std::vector<WString>&, bool)>& write) {
  list.insert(list.begin(), dir);
  try {
    if (!listFromBase) {
      if (!write(list, false)) return false;
      if (baseConfigExists && !write(list, true)) return false;
    } else if (baseConfigExists) {
      if (!write(list, true)) return false;
    }
  } catch (...) {
    // Memory ran out while writing: the files are installed all the same.
    return false;
  }
  return true;
}

WString format_text(const WString& pattern, const std::vector<WString>& values) {
  WString out;
  size_t next = 0;
  size_t from = 0;
  for (size_t at = pattern.find(u"%s"); at != WString::npos && next < values.size();
       at = pattern.find(u"%s", from)) {
    out.append(pattern, from, at - from);
    out += values[next++];
    from = at + 2;
  }
  out.append(pattern, from, WString::npos);
  return out;
}

WString formatBytes(uint64_t bytes, const std::string& decimalPoint) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return widen_utf8(std::to_string(bytes) + " B");
  // Tenths of the unit, rounded down.
  uint64_t tenths = bytes / 100;
  size_t unit = 0;
  while (tenths >= 10000 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    tenths /= 1000;
    ++unit;
  }
  std::string text = std::to_string(tenths / 10);
  if (tenths < 1000) text += decimalPoint + std::to_string(tenths % 10);
  return widen_utf8(text + " " + kUnits[unit]);
}

WString shortenPath(const WString& path, size_t maxChars) {
  if (path.size() <= maxChars) return path;
  const WString ellipsis = u"\u2026";
  if (maxChars <= ellipsis.size()) return ellipsis.substr(0, maxChars);
  const size_t keep = maxChars - ellipsis.size();
  WString end = path.substr(path.size() - keep);
  // From a separator on, when one is there and the name after it fits.
  const size_t slash = end.find(u'/');
  if (slash != WString::npos && slash + 1 < end.size()) end.erase(0, slash);
  return ellipsis + end;
}

WString failureText(const WString& title, const WString& path, const WString& reason, bool oneLine) {
  // A name may hold a line end or other control characters: they must not
  // make the text look like more lines than it is.
  WString detail = one_line_text(path);
  if (!path.empty() && !reason.empty()) detail += u": ";
  detail += reason;
  return detail.empty() ? title : title + (oneLine ? u": " : u"\n") + detail;
}

WString changedFilesQuestion(const std::vector<WString>& names) {
  const size_t shown = names.size() <= kChangedListed ? names.size() : kChangedListed - 1;
  WString list;
  for (size_t i = 0; i < shown; ++i) {
    if (i != 0) list += u"\n";
    list += one_line_text(names[i]);
  }
  if (shown < names.size()) {
    list += u"\n" + format_text(LoadResString("IDS_CHANGED_MORE"), {widen_utf8(std::to_string(names.size() - shown))});
  }
  return format_text(LoadResString("IDS_CHANGED_QUESTION"), {list});
}

WString failureWords(const Failure& failure) {
  switch (failure.kind) {
    case FailureKind::kNone:
      return WString();
    case FailureKind::kInTheWay:
      if (failure.error == 0) return LoadResString("IDS_ERROR_NOTAFILE");
      break;
    case FailureKind::kLinkInPath:
      return LoadResString("IDS_ERROR_LINKLEVEL");
    case FailureKind::kDamagedKit:
      return LoadResString("IDS_ERROR_DAMAGEDSOURCE");
    case FailureKind::kCancelled:
      return LoadResString("IDS_CANCELLED_FINISH");
    case FailureKind::kNoMemory:
      return system_error_text(ENOMEM);
    case FailureKind::kNoSpace:
      if (failure.error == 0) return system_error_text(ENOSPC);
      break;
    default:
      break;
  }
  return failure.error != 0 ? system_error_text(failure.error) : WString();
}

WString failurePath(const WString& targetDir, const Failure& failure) {
  if (failure.path.empty()) return WString();
  if (failure.path[0] == '/') return widen_lib(failure.path);
  WString base = targetDir;
  while (base.size() > 1 && base.back() == u'/') base.pop_back();
  if (failure.path == ".") return base;
  return (base == u"/" ? WString() : base) + u"/" + widen_lib(failure.path);
}
