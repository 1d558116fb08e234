#include "app/installer_logic.h"

#include <cctype>
#include <cstring>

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

CommandLine parseCommandLine(int argc, const char* const* argv, const char* localeName) {
  // Copied first: converting the directory of -D may call setlocale, which
  // frees the string that an earlier setlocale returned.
  const bool haveLocale = localeName != nullptr;
  const std::string locale = haveLocale ? localeName : "";
  CommandLine result;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--help") == 0) result.help = true;
  }
  int first = 1;
  // The whole word, so "usecwdx" does not count (and a shorter argument is
  // never read past its end).
  if (argc >= 2 && argv[1] != nullptr && std::strcmp(argv[1], "usecwd") == 0) {
    result.useCwd = true;
    first = 2;
  }
  for (int i = first; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr || (arg[0] != '-' && arg[0] != '/') || arg[1] == 0) continue;
    char option = static_cast<char>(std::toupper(static_cast<unsigned char>(arg[1])));
    if (option == 'S') {
      result.silent = true;
    } else if (option == 'D') {
      result.targetGiven = true;
      result.targetDir = widen_lib(arg + 2);
      replace_all(result.targetDir, kBadPathSeparator, kPathSeparator);
    } else if (option == 'L') {
      std::string code = arg + 2;
      LangIdType id = get_lang_id_by_lang_code(code);
      if (id != kLangNone) {
        result.langId = id;
        result.langCode = widen_utf8(code);
      }
      break;
    }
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

std::string usageText() {
  return "Usage: qrw5-setup [usecwd] [-S] [-DDIR] [-LCODE]\n"
         "\n"
         "Installs the configuration templates of the kit qrw5.efd, found next to\n"
         "this program (or in the working directory with \"usecwd\" as the first\n"
         "argument), into a templates directory.\n"
         "\n"
         "  usecwd   look for qrw5.efd in the working directory\n"
         "  -S       silent: install into the proposed directory without asking;\n"
         "           without a display, the installation runs without any window\n"
         "           and reports on standard error\n"
         "  -DDIR    install into DIR instead of the proposed directory (written\n"
         "           directly after -D, no blank; the wizard shows it on its path\n"
         "           page)\n"
         "  -LCODE   interface language: ru uk en lv lt bg de ro ka kk vi tr\n"
         "           (otherwise taken from the locale, else English); the options\n"
         "           after it are not read\n"
         "  --help   show this text\n"
         "\n"
         "Options may also be written with '/' and in lower case (/s, -d, -l).\n"
         "Without -S a display is needed.\n"
         "\n"
         "Exit status:\n"
         "  0  installed\n"
         "  1  installation failed; the templates directory was restored\n"
         "  2  could not start: kit missing or damaged, too little temporary\n"
         "     space, no or an empty templates directory, or no display\n"
         "  3  cancelled by the user or by SIGINT, SIGTERM or SIGHUP during the\n"
         "     installation; the templates directory was restored\n";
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
                              const std::function<void(const std::vector<WString>&, bool)>& write) {
  list.insert(list.begin(), dir);
  try {
    if (!listFromBase) {
      write(list, false);
      if (baseConfigExists) write(list, true);
    } else if (baseConfigExists) {
      write(list, true);
    }
  } catch (...) {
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
