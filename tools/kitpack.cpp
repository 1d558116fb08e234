// kitpack: makes, lists, extracts and verifies distribution kits ("qrw5.efd")
// for kit authors and tests. list, extract and verify read through the
// system's own reader (config::InstallData); create streams the container
// through raw deflate into a temporary file beside the kit, which takes the
// kit's name only once it is whole, and writes the kit's checksum file beside
// it. The exit statuses are in kUsage.
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "install/install_data.h"
#include "install/kit_checksum.h"
#include "install/kit_container.h"
#include "install/lz_compressor.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "platform/signals.h"
#include "platform/text_utils.h"
#include "tools/kit_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The languages whose texts the installer has: a description in any other
// could never be chosen.
const char* const kLanguageCodes[] = {"ru", "uk", "en", "lv", "lt", "bg", "de", "ro", "ka", "kk", "vi", "tr"};

const char kUsage[] =
    "usage:\n"
    "  kitpack create OUT.efd DIR [-v] [--exclude PATTERN]...\n"
    "                 [--lang CODE,PRODUCT,VENDOR,DESCRIPTION_FILE]...\n"
    "  kitpack create OUT.efd DIR [-v] [--exclude PATTERN]... --single PRODUCT,VENDOR,DESCRIPTION_FILE\n"
    "  kitpack list KIT\n"
    "  kitpack extract KIT DIR\n"
    "  kitpack verify KIT\n"
    "  kitpack --help\n"
    "  kitpack --version\n"
    "\n"
    "create  packs every regular file under DIR, in sorted order, with its\n"
    "        modification time and its relative name with '\\' separators.\n"
    "        A name with a control character (a line feed, a tab, ...) is\n"
    "        refused. The kit is written under a temporary name beside OUT.efd\n"
    "        and takes its name only when it is whole: a failure or SIGINT,\n"
    "        SIGTERM or SIGHUP leaves an earlier OUT.efd as it was.\n"
    "        -v prints each file's name as it goes into the kit.\n"
    "        --exclude PATTERN leaves out every file or directory (with all it\n"
    "        holds) whose path under DIR ('/' separators) or base name matches\n"
    "        the shell pattern (*, ?, [...]; '*' does not match '/'); it may be\n"
    "        given several times. Options may come before or after OUT.efd and\n"
    "        DIR; \"--\" ends them.\n"
    "        Each --lang adds one description (multi-language header); without\n"
    "        --lang the header is single-language (empty texts unless --single\n"
    "        gives them). CODE is one of ru uk en lv lt bg de ro ka kk vi tr,\n"
    "        each at most once; DESCRIPTION_FILE, when not empty, must be one\n"
    "        of the files packed ('\\' or '/' separators). DESCRIPTION_FILE is\n"
    "        the rest of the argument and may contain commas; the other fields\n"
    "        may not. Also writes OUT.efd.sha256 beside the kit, in the format\n"
    "        of sha256sum (sha256sum -c checks it); the installer checks the\n"
    "        kit against it before installing.\n"
    "list    prints each description as description<TAB>LANG<TAB>PRODUCT<TAB>\n"
    "        VENDOR<TAB>FILE, then one line per entry: size<TAB>mtime<TAB>name,\n"
    "        mtime in seconds since 1970, name as stored. A control character\n"
    "        in a text is shown as \\n, \\r, \\t or \\xNN, a UTF-16 unit that is\n"
    "        no character as \\uNNNN.\n"
    "extract writes every entry under DIR, creating directories.\n"
    "verify  checks the kit's container (inflated and read as the installer\n"
    "        does) and its checksum file KIT.sha256, and says what is wrong:\n"
    "        a missing or malformed checksum file, a checksum that does not\n"
    "        match (with both digests), a damaged container. Status 0 only\n"
    "        when both are good.\n"
    "list and extract check the kit against KIT.sha256 too when it is there.\n"
    "\n"
    "exit status:\n"
    "  0  success\n"
    "  1  a kit or file that cannot be read or written, a damaged kit, a kit\n"
    "     that does not match its checksum file, a name that cannot be packed\n"
    "  2  a bad command line (an unknown option, a missing or bad value)\n"
    "  create ended by SIGINT, SIGTERM or SIGHUP ends by that signal.\n";

using Kit = config::InstallData<LZCompressor, FileSystem>;

int usage_error(const std::string& message) {
  std::fprintf(stderr, "kitpack: %s (try kitpack --help)\n", message.c_str());
  return kExitUsage;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "kitpack: %s\n", message.c_str());
  return kExitFailure;
}

bool to_wide(const std::string& text, WString& wide) {
  wide = widen_lib(text);
  return text.empty() || !wide.empty();
}

bool is_control(WChar c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A text of a kit, or a name, as one field of one line: a control character
// (C0, DEL, C1) would end the line, split a field or move a terminal's
// cursor, and a unit that is no character (a surrogate without its partner)
// has no form in any encoding. Each is spelt as an escape instead.
WString escaped(const WString& text) {
  static const char kDigits[] = "0123456789abcdef";
  WString out;
  out.reserve(text.size());
  auto hex = [&](uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
      out.push_back(static_cast<WChar>(kDigits[(value >> shift) & 0xF]));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const WChar c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out += u"\\u";
      hex(c, 4);
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\t') {
      out += u"\\t";
    } else if (is_control(c)) {
      out += u"\\x";
      hex(c, 2);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Text for one line on a terminal, in the locale's encoding.
std::string shown(const WString& text) { return narrow_console(escaped(text)); }
// A name of the file system as such a line shows it, whatever its bytes.
std::string shown_path(const std::string& bytes) { return shown(display_path(bytes)); }

// Splits `value` into exactly `count` fields at the first count-1 commas.
bool split_fields(const std::string& value, size_t count, std::vector<std::string>& fields) {
  fields.clear();
  size_t start = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    const size_t comma = value.find(',', start);
    if (comma == std::string::npos) return false;
    fields.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(value.substr(start));
  return true;
}

// The kit must be there and readable before the reader gets it, so that the
// message can say why.
bool check_kit_readable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    failure("cannot read kit '" + shown_path(path) + "': " + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    failure("cannot read kit '" + shown_path(path) + "': not a regular file");
    return false;
  }
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    failure("cannot read kit '" + shown_path(path) + "': " + std::strerror(errno));
    return false;
  }
  std::fclose(probe);
  return true;
}

// What is wrong with the kit at `path` against its checksum file, as one
// line; empty when nothing is. Without a checksum file nothing is wrong
// unless `required`. `expected` receives the digest that the file gives.
std::string checksum_problem(const std::string& path, const WString& widePath, bool required,
                             Sha256Digest& expected) {
  const std::string checksumPath = shown_path(path + ".sha256");
  const DWORD read = config::read_kit_checksum(widePath, expected);
  if (read == kErrorFileNotFound) {
    return required ? "missing checksum file '" + checksumPath + "'" : std::string();
  }
  if (read == kErrorInvalidData) {
    return "malformed checksum file '" + checksumPath + "': not one line of 64 hex digits, two blanks and '" +
           shown_path(config::kit_file_name(widePath)) + "', or no regular file of at most " +
           std::to_string(config::kMaxChecksumFileSize) + " bytes";
  }
  if (read != 0) return "cannot read checksum file '" + checksumPath + "' (error " + std::to_string(read) + ")";
  Sha256Digest actual{};
  const DWORD hashed = config::sha256_of_file(widePath, actual);
  if (hashed != 0) return "cannot read kit '" + shown_path(path) + "' (error " + std::to_string(hashed) + ")";
  if (actual != expected) {
    return "checksum does not match: '" + checksumPath + "' says " + sha256_hex(expected) + ", the kit's is " +
           sha256_hex(actual);
  }
  return std::string();
}

bool open_kit(const std::string& path, Kit& kit) {
  if (!check_kit_readable(path)) return false;
  WString widePath;
  if (!to_wide(path, widePath)) {
    failure("cannot read kit '" + shown_path(path) + "': the name does not convert in this locale");
    return false;
  }
  const DWORD result = kit.open(widePath);
  if (result == kErrorInvalidData) {
    // The reader refuses a kit that does not match its checksum file as a
    // damaged one; whoever made the kit needs to know which it is.
    Sha256Digest expected{};
    const std::string problem = checksum_problem(path, widePath, false, expected);
    failure(problem.empty() ? "damaged kit '" + shown_path(path) + "' (error 13)" : problem);
    return false;
  }
  if (result != 0) {
    failure("cannot read kit '" + shown_path(path) + "' (error " + std::to_string(result) + ")");
    return false;
  }
  return true;
}

int command_list(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("list takes exactly one kit");
  Kit kit;
  if (!open_kit(args[0], kit)) return kExitFailure;
  for (const config::KitDescription& d : kit.descriptions) {
    std::printf("description\t%s\t%s\t%s\t%s\n", shown(d.language).c_str(), shown(d.productName).c_str(),
                shown(d.vendorName).c_str(), shown(d.descriptionFile).c_str());
  }
  for (const config::KitFileEntry& e : kit.entries) {
    // The listing spells names as the kit format does, with "\\" between
    // levels; the reader hands them out with "/".
    WString stored = e.name;
    std::replace(stored.begin(), stored.end(), u'/', u'\\');
    std::printf("%u\t%ld\t%s\n", static_cast<unsigned>(e.size), FileTimeToEpoch(e.lastWriteTime),
                shown(stored).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write the listing");
}

int command_extract(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_error("extract takes a kit and a directory");
  const std::string& target = args[1];
  WString wideTarget;
  if (target.empty() || !to_wide(target, wideTarget)) return usage_error("bad target directory");

  Kit kit;
  if (!open_kit(args[0], kit)) return kExitFailure;
  if (FileSystem::CreateDirectory(wideTarget) != 0) {
    return failure("cannot create directory '" + shown_path(target) + "'");
  }
  for (unsigned long i = 0; i < kit.entries.size(); ++i) {
    // The reader has refused names that leave the directory, and gave
    // every name "/" between levels.
    const WString& name = kit.entries[i].name;
    const WString destination = wideTarget + kPathSeparator + name;
    const size_t slash = name.rfind(u'/');
    if (slash != WString::npos) {
      const WString parent = wideTarget + kPathSeparator + name.substr(0, slash);
      if (FileSystem::CreateDirectory(parent) != 0) {
        return failure("cannot create directory '" + shown(parent) + "'");
      }
    }
    const DWORD result = kit.copy(i, destination);
    if (result != 0) {
      return failure("cannot write '" + shown(destination) + "' (error " + std::to_string(result) + ")");
    }
  }
  // A kit taken from its stream is known whole only at the stream's end.
  if (const DWORD result = kit.finish()) {
    return failure("damaged kit '" + shown_path(args[0]) + "' (error " + std::to_string(result) + ")");
  }
  return 0;
}

struct SourceFile {
  std::string path;      // as given to the file system
  std::string sortKey;   // relative path, '/' separated, bytes
  WString name;          // stored name, '\' separated
  uint64_t fileTime;
  uint32_t size;
};

// Whether a pattern of --exclude matches the file or directory at `relative`
// ('/' separated) with base name `base`. In the path, as in a shell, '*'
// stays within one level.
bool excluded(const std::vector<std::string>& patterns, const std::string& relative, const std::string& base) {
  for (const std::string& pattern : patterns) {
    if (::fnmatch(pattern.c_str(), relative.c_str(), FNM_PATHNAME) == 0 ||
        ::fnmatch(pattern.c_str(), base.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

// The signal that stopped create: main ends the process by it, once
// everything that create made is gone, so that whoever sent it sees it.
int g_stopSignal = 0;

int stopped(int signalNumber, const std::string& output) {
  g_stopSignal = signalNumber;
  return failure("stopped by signal " + std::to_string(signalNumber) + "; '" + shown_path(output) +
                 "' was not written");
}

int command_create(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::vector<std::string> excludes;
  bool verbose = false;
  kitwriter::HeaderSpec header;
  std::vector<std::string> langCodes;  // of each --lang, as given
  bool sawLang = false;
  bool sawSingle = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (optionsEnded || option.size() < 2 || option[0] != '-') {
      positional.push_back(option);
      continue;
    }
    if (option == "--") {
      optionsEnded = true;
      continue;
    }
    if (option == "-v" || option == "--verbose") {
      verbose = true;
      continue;
    }
    if (option != "--lang" && option != "--single" && option != "--exclude") {
      return usage_error("unknown option '" + shown_path(option) + "'");
    }
    if (i + 1 >= args.size()) return usage_error(option + " needs a value");
    const std::string& value = args[++i];
    if (option == "--exclude") {
      if (value.empty()) return usage_error("--exclude needs a pattern");
      excludes.push_back(value);
      continue;
    }
    const bool lang = option == "--lang";
    std::vector<std::string> fields;
    if (!split_fields(value, lang ? 4 : 3, fields)) {
      return usage_error(lang ? "--lang needs CODE,PRODUCT,VENDOR,DESCRIPTION_FILE"
                              : "--single needs PRODUCT,VENDOR,DESCRIPTION_FILE");
    }
    if (!lang) fields.insert(fields.begin(), "en");
    if (lang && fields[0].empty()) return usage_error("--lang needs a language code");
    if (lang) {
      std::string known;
      for (const char* code : kLanguageCodes) known += std::string(known.empty() ? "" : " ") + code;
      if (std::find(std::begin(kLanguageCodes), std::end(kLanguageCodes), fields[0]) == std::end(kLanguageCodes)) {
        return usage_error("unknown language code '" + shown_path(fields[0]) + "' in --lang (the installer knows " +
                           known + ")");
      }
      if (std::find(langCodes.begin(), langCodes.end(), fields[0]) != langCodes.end()) {
        return usage_error("--lang " + fields[0] + " is given twice");
      }
      langCodes.push_back(fields[0]);
    }
    kitwriter::DescriptionSpec d;
    if (!to_wide(fields[0], d.language) || !to_wide(fields[1], d.productName) ||
        !to_wide(fields[2], d.vendorName) || !to_wide(fields[3], d.descriptionFile)) {
      return usage_error("'" + shown_path(value) + "' does not convert in this locale");
    }
    if (lang) {
      if (sawSingle) return usage_error("--lang and --single exclude each other");
      sawLang = true;
    } else {
      if (sawSingle || sawLang) return usage_error("--single comes once and without --lang");
      sawSingle = true;
    }
    header.descriptions.push_back(d);
  }
  header.singleLanguage = !sawLang;
  if (positional.size() != 2) return usage_error("create takes an output kit and a directory");
  const std::string& output = positional[0];
  const std::string& directory = positional[1];
  if (output.empty()) return usage_error("empty output name");

  // From here on SIGINT, SIGTERM and SIGHUP are noted rather than fatal, so
  // that the temporary kit is removed before the process ends by them.
  TerminationSignals signals;

  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    return failure("cannot read directory '" + shown_path(directory) + "': " +
                   (error ? error.message() : std::string("not a directory")));
  }

  // The kit may be written inside the directory; never pack it (or the
  // checksum file of an earlier kit of that name) into itself.
  const std::string checksumPath = output + ".sha256";
  std::vector<std::pair<dev_t, ino_t>> ownFiles;
  for (const std::string& own : {output, checksumPath}) {
    struct stat st;
    if (::stat(own.c_str(), &st) == 0) ownFiles.emplace_back(st.st_dev, st.st_ino);
  }

  std::vector<SourceFile> files;
  uint64_t total = 0;
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    const fs::path relative = path.lexically_relative(directory);
    if (excluded(excludes, relative.generic_string(), path.filename().string())) {
      // A directory goes with everything in it.
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      return failure("cannot read '" + shown_path(path.string()) + "': " + std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "kitpack: skipping '%s': not a regular file\n", shown_path(path.string()).c_str());
      continue;
    }
    if (std::find(ownFiles.begin(), ownFiles.end(), std::make_pair(st.st_dev, st.st_ino)) != ownFiles.end()) continue;
    if (static_cast<uint64_t>(st.st_size) > config::kMaxContainerSize) {
      return failure("'" + shown_path(path.string()) + "' is larger than 4 GiB - 1");
    }
    SourceFile file;
    file.path = path.string();
    file.sortKey = relative.generic_string();
    if (file.sortKey.find('\\') != std::string::npos) {
      return failure("'" + shown_path(path.string()) + "': a backslash in a name would become a separator");
    }
    std::string stored = file.sortKey;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    if (!to_wide(stored, file.name) || !config::is_safe_entry_name(file.name)) {
      return failure("'" + shown_path(path.string()) + "': the name does not convert in this locale");
    }
    if (std::any_of(file.name.begin(), file.name.end(), is_control)) {
      return failure("'" + shown_path(path.string()) +
                     "': a control character in the name would break every line that shows it; rename the file "
                     "or leave it out with --exclude");
    }
    file.fileTime = 0;
    const _FILETIME time = EpochToFileTime(static_cast<long>(st.st_mtime));
    file.fileTime = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    file.size = static_cast<uint32_t>(st.st_size);
    total += file.size;
    files.push_back(std::move(file));
  }
  if (error) return failure("cannot read directory '" + shown_path(directory) + "': " + error.message());
  if (signals.caught() != 0) return stopped(signals.caught(), output);
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.sortKey < b.sortKey; });

  // The installer opens a description as one of the files it installed:
  // one that the kit does not hold could never be shown.
  for (size_t k = 0; sawLang && k < header.descriptions.size(); ++k) {
    WString wanted = header.descriptions[k].descriptionFile;
    if (wanted.empty()) continue;
    std::replace(wanted.begin(), wanted.end(), u'/', u'\\');
    if (std::none_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.name == wanted; })) {
      return usage_error("the description file '" + shown(header.descriptions[k].descriptionFile) + "' of --lang " +
                         langCodes[k] + " is not among the files packed from '" + shown_path(directory) + "'");
    }
  }

  std::vector<kitwriter::EntryInfo> entries;
  for (const SourceFile& file : files) entries.push_back({file.name, file.fileTime, file.size});
  const kitwriter::Bytes table = kitwriter::build_table(header, entries);
  if (total + table.size() > config::kMaxContainerSize) return failure("the container would exceed 4 GiB - 1");

  // The checksum file names the kit without its directory, as sha256sum
  // does when run beside it.
  WString wideOutput;
  if (!to_wide(output, wideOutput)) {
    return usage_error("'" + shown_path(output) + "' does not convert in this locale");
  }
  const std::string kitName = config::kit_file_name(wideOutput);
  if (config::checksum_line(Sha256Digest{}, kitName).empty()) {
    return usage_error("'" + shown_path(output) +
                       "': a checksum line cannot name a kit with a newline or backslash");
  }

  // The kit is written into a temporary file beside it and renamed over
  // OUT.efd only when whole: whatever stops it earlier (a failure, a
  // signal) removes the temporary file and leaves an earlier kit as it was.
  std::string why;
  Sha256Digest digest{};
  auto writeKit = [&](int fd) {
    kitwriter::RawDeflateWriter writer;
    if (!writer.open(fd)) {
      why = writer.error();
      return false;
    }
    bool ok = writer.write(table.data(), table.size());
    if (!ok) why = writer.error();
    std::vector<char> chunk(1 << 20);
    for (size_t k = 0; ok && k < files.size(); ++k) {
      const SourceFile& file = files[k];
      if (verbose) std::printf("%s\n", shown(file.name).c_str());
      std::FILE* in = std::fopen(file.path.c_str(), "rb");
      if (in == nullptr) {
        why = "cannot read '" + shown_path(file.path) + "': " + std::strerror(errno);
        ok = false;
        break;
      }
      uint64_t copied = 0;
      size_t got = 0;
      while (signals.caught() == 0 && (got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        copied += got;
        if (copied > file.size || !writer.write(chunk.data(), got)) break;
      }
      const bool readError = std::ferror(in) != 0;
      std::fclose(in);
      if (signals.caught() != 0) {
        ok = false;
      } else if (readError) {
        why = "cannot read '" + shown_path(file.path) + "'";
        ok = false;
      } else if (!writer.error().empty()) {
        why = writer.error();
        ok = false;
      } else if (copied != file.size) {
        why = "'" + shown_path(file.path) + "' changed while it was packed";
        ok = false;
      }
    }
    if (!writer.finish() && ok) {
      why = writer.error();
      ok = false;
    }
    if (ok) digest = writer.digest();
    return ok;
  };
  ReplaceAttributes attributes;
  int checksumRemoval = 0;
  attributes.beforeRename = [&](const FileStatus&) {
    if (signals.caught() != 0) return false;
    // The checksum file of an earlier kit would not fit the new one: it goes
    // before the kit is replaced, so that no moment has a pair that
    // disagrees.
    if (::unlink(checksumPath.c_str()) != 0 && errno != ENOENT) {
      checksumRemoval = errno;
      return false;
    }
    return true;
  };
  const ReplaceResult written = replace_file_with(output, writeKit, attributes);
  if (signals.caught() != 0 && !written.ok()) return stopped(signals.caught(), output);
  if (checksumRemoval != 0) {
    return failure("cannot remove the old '" + shown_path(checksumPath) + "': " + std::strerror(checksumRemoval));
  }
  switch (written.step) {
    case ReplaceStep::kDone:
      break;
    case ReplaceStep::kCreate:
      return failure("cannot create a temporary file beside '" + shown_path(output) +
                     "': " + std::strerror(written.error));
    case ReplaceStep::kWrite:
      if (!why.empty()) return failure(why);
      return failure("cannot write the kit: " + std::string(std::strerror(written.error)));
    case ReplaceStep::kAttributes:
    case ReplaceStep::kFlush:
    case ReplaceStep::kClose:
      return failure("cannot write the kit: " + std::string(std::strerror(written.error)));
    case ReplaceStep::kRename:
      return failure("cannot put the kit in place as '" + shown_path(output) + "': " + std::strerror(written.error));
  }
  const ReplaceResult summed =
      replace_file(checksumPath, config::checksum_line(digest, kitName), ReplaceAttributes());
  if (!summed.ok()) {
    return failure("cannot write '" + shown_path(checksumPath) + "': " + std::strerror(summed.error) +
                   " (the kit was written without it)");
  }
  return 0;
}

int command_verify(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("verify takes exactly one kit");
  const std::string& path = args[0];
  if (!check_kit_readable(path)) return kExitFailure;
  WString widePath;
  if (!to_wide(path, widePath)) {
    return failure("cannot read kit '" + shown_path(path) + "': the name does not convert in this locale");
  }
  bool good = true;
  Sha256Digest expected{};
  const std::string problem = checksum_problem(path, widePath, true, expected);
  if (!problem.empty()) {
    failure(problem);
    good = false;
  }

  // The container is read whatever the checksum said: both are reported.
  Kit kit;
  const DWORD opened = kit.open(widePath, nullptr, config::KitChecksum::kIgnore);
  if (opened == kErrorInvalidData) {
    failure("damaged container in kit '" + shown_path(path) + "' (error 13)");
    good = false;
  } else if (opened != 0) {
    failure("cannot read kit '" + shown_path(path) + "' (error " + std::to_string(opened) + ")");
    good = false;
  }
  if (!good) return kExitFailure;
  std::printf("%s: OK, %zu files, sha256 %s\n", shown_path(path).c_str(), kit.entries.size(),
              sha256_hex(expected).c_str());
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write the report");
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version" || command == "-V") {
    std::printf("kitpack %s\n", QRW5_VERSION);
    return 0;
  }
  int status = kExitUsage;
  try {
    if (command == "create") {
      status = command_create(args);
    } else if (command == "list") {
      status = command_list(args);
    } else if (command == "extract") {
      status = command_extract(args);
    } else if (command == "verify") {
      status = command_verify(args);
    } else {
      return usage_error("unknown command '" + shown_path(command) + "'");
    }
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  if (g_stopSignal != 0) {
    // Everything create made is gone: end as the signal would have ended
    // it, so that a shell or a build tool sees the interruption.
    std::fflush(stdout);
    std::signal(g_stopSignal, SIG_DFL);
    std::raise(g_stopSignal);
    return 128 + g_stopSignal;
  }
  return status;
}
