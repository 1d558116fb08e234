// kitpack: makes, lists, extracts and verifies distribution kits ("qrw5.efd")
// for kit authors and tests. list, extract and verify read through the
// system's own reader (config::InstallData); create streams the container
// through raw deflate and writes the kit's checksum file beside it.
//
// Exit status: 0 success, 1 a kit or file that cannot be read, written or is
// damaged, 2 a bad argument.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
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
#include "platform/text_utils.h"
#include "tools/kit_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage:\n"
    "  kitpack create OUT.efd DIR [--lang CODE,PRODUCT,VENDOR,DESCRIPTION_FILE]...\n"
    "  kitpack create OUT.efd DIR --single PRODUCT,VENDOR,DESCRIPTION_FILE\n"
    "  kitpack list KIT\n"
    "  kitpack extract KIT DIR\n"
    "  kitpack verify KIT\n"
    "  kitpack --help\n"
    "  kitpack --version\n"
    "\n"
    "create  packs every regular file under DIR, in sorted order, with its\n"
    "        modification time and its relative name with '\\' separators.\n"
    "        Each --lang adds one description (multi-language header); without\n"
    "        --lang the header is single-language (empty texts unless --single\n"
    "        gives them). DESCRIPTION_FILE is the rest of the argument and may\n"
    "        contain commas; the other fields may not. Also writes OUT.efd.sha256\n"
    "        beside the kit, in the format of sha256sum (sha256sum -c checks it);\n"
    "        the installer checks the kit against it before installing.\n"
    "list    prints each description as description<TAB>LANG<TAB>PRODUCT<TAB>\n"
    "        VENDOR<TAB>FILE, then one line per entry: size<TAB>mtime<TAB>name,\n"
    "        mtime in seconds since 1970, name as stored.\n"
    "extract writes every entry under DIR, creating directories.\n"
    "verify  checks the kit's container (inflated and read as the installer\n"
    "        does) and its checksum file KIT.sha256, and says what is wrong:\n"
    "        a missing or malformed checksum file, a checksum that does not\n"
    "        match (with both digests), a damaged container. Status 0 only\n"
    "        when both are good.\n";

using Kit = config::InstallData<LZCompressor, FileSystem>;

// Reports a bad invocation on stderr with a hint to --help and yields status 2, so callers can
// return it directly.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "kitpack: %s (try kitpack --help)\n", message.c_str());
  return kExitUsage;
}

// Prints one kitpack-prefixed line on stderr and yields status 1; some callers use it only for the
// printing and drop the status.
int failure(const std::string& message) {
  std::fprintf(stderr, "kitpack: %s\n", message.c_str());
  return kExitFailure;
}

// An empty result from a non-empty text counts as a failed conversion; an empty text is allowed.
bool to_wide(const std::string& text, WString& wide) {
  wide = widen_lib(text);
  return text.empty() || !wide.empty();
}

// Splits `value` into exactly `count` fields at the first count-1 commas.
bool split_fields(const std::string& value, size_t count, std::vector<std::string>& fields) {
  // The last field takes the rest, commas included: "en,P,V,a,b" with count 4 gives en, P, V and
  // "a,b"; fewer than count-1 commas fails.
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
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &st) != 0) {
    failure("cannot read kit '" + path + "': " + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    failure("cannot read kit '" + path + "': not a regular file");
    return false;
  }
  // Opening once proves read permission, which stat alone does not show; the handle is closed at
  // once.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    failure("cannot read kit '" + path + "': " + std::strerror(errno));
    return false;
  }
  std::fclose(probe);
  return true;
}

bool open_kit(const std::string& path, Kit& kit) {
  if (!check_kit_readable(path)) return false;
  WString widePath;
  if (!to_wide(path, widePath)) {
    failure("cannot read kit '" + path + "': the name does not convert in this locale");
    return false;
  }
  // 0 is success, kErrorInvalidData a damaged container, and any other value a read failure shown
  // by its number.
  const DWORD result = kit.open(widePath);
  if (result == kErrorInvalidData) {
    failure("damaged kit '" + path + "' (error 13)");
    return false;
  }
  if (result != 0) {
    failure("cannot read kit '" + path + "' (error " + std::to_string(result) + ")");
    return false;
  }
  return true;
}

int command_list(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("list takes exactly one kit");
  Kit kit;
  if (!open_kit(args[0], kit)) return kExitFailure;
  for (const config::KitDescription& d : kit.descriptions) {
    std::printf("description\t%s\t%s\t%s\t%s\n", narrow_console(d.language).c_str(),
                narrow_console(d.productName).c_str(), narrow_console(d.vendorName).c_str(),
                narrow_console(d.descriptionFile).c_str());
  }
  for (const config::KitFileEntry& e : kit.entries) {
    // The listing spells names as the kit format does, with "\\" between
    // levels; the reader hands them out with "/".
    WString stored = e.name;
    std::replace(stored.begin(), stored.end(), u'/', u'\\');
    // The size prints unsigned and the time as seconds since 1970 through FileTimeToEpoch.
    std::printf("%u\t%ld\t%s\n", static_cast<unsigned>(e.size), FileTimeToEpoch(e.lastWriteTime),
                narrow_console(stored).c_str());
  }
  // A failed flush means the listing may not all have reached stdout, so it becomes status 1.
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write the listing");
}

int command_extract(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage_error("extract takes a kit and a directory");
  const std::string& target = args[1];
  WString wideTarget;
  // An empty target is refused up front, as is one that cannot be widened.
  if (target.empty() || !to_wide(target, wideTarget)) return usage_error("bad target directory");

  Kit kit;
  if (!open_kit(args[0], kit)) return kExitFailure;
  // A nonzero result stops the command before any entry is written.
  if (FileSystem::CreateDirectory(wideTarget) != 0) {
    return failure("cannot create directory '" + target + "'");
  }
  for (unsigned long i = 0; i < kit.entries.size(); ++i) {
    // The reader has refused names that leave the directory, and gave
    // every name "/" between levels.
    const WString& name = kit.entries[i].name;
    const WString destination = wideTarget + kPathSeparator + name;
    // Each nested name asks for its parent, e.g. a/b for a/b/c.txt, before the entry is copied.
    const size_t slash = name.rfind(u'/');
    if (slash != WString::npos) {
      const WString parent = wideTarget + kPathSeparator + name.substr(0, slash);
      if (FileSystem::CreateDirectory(parent) != 0) {
        return failure("cannot create directory '" + narrow_console(parent) + "'");
      }
    }
    // The first failing entry ends the command; files already extracted stay.
    const DWORD result = kit.copy(i, destination);
    if (result != 0) {
      return failure("cannot write '" + narrow_console(destination) + "' (error " +
                     std::to_string(result) + ")");
    }
  }
  // A kit taken from its stream is known whole only at the stream's end.
  if (const DWORD result = kit.finish()) {
    // Files already written stay in place even when the stream turns out damaged.
    return failure("damaged kit '" + args[0] + "' (error " + std::to_string(result) + ")");
  }
  return 0;
}

struct SourceFile {
  std::string path;      // as given to the file system
  std::string sortKey;   // relative path, '/' separated, bytes
  WString name;          // stored name, '\' separated
  // Ticks in the 64-bit _FILETIME form, high word above low, as EntryInfo takes them.
  uint64_t fileTime;
  uint32_t size;
};

int command_create(const std::vector<std::string>& args) {
  if (args.size() < 2) return usage_error("create takes an output kit and a directory");
  const std::string& output = args[0];
  const std::string& directory = args[1];
  if (output.empty()) return usage_error("empty output name");

  kitwriter::HeaderSpec header;
  bool sawLang = false;
  bool sawSingle = false;
  // Options come in pairs, the flag and then its value, so i also skips the value.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option != "--lang" && option != "--single") return usage_error("unknown option '" + option + "'");
    if (i + 1 >= args.size()) return usage_error(option + " needs a value");
    const std::string& value = args[++i];
    const bool lang = option == "--lang";
    std::vector<std::string> fields;
    if (!split_fields(value, lang ? 4 : 3, fields)) {
      return usage_error(lang ? "--lang needs CODE,PRODUCT,VENDOR,DESCRIPTION_FILE"
                              : "--single needs PRODUCT,VENDOR,DESCRIPTION_FILE");
    }
    // --single has no language code, so "en" fills fields[0] to keep one indexing for both forms;
    // a single-language header does not store it.
    if (!lang) fields.insert(fields.begin(), "en");
    if (lang && fields[0].empty()) return usage_error("--lang needs a language code");
    kitwriter::DescriptionSpec d;
    if (!to_wide(fields[0], d.language) || !to_wide(fields[1], d.productName) ||
        !to_wide(fields[2], d.vendorName) || !to_wide(fields[3], d.descriptionFile)) {
      return usage_error("'" + value + "' does not convert in this locale");
    }
    // Checked after conversion, so a conflicting option that does not convert reports the
    // conversion error first.
    if (lang) {
      if (sawSingle) return usage_error("--lang and --single exclude each other");
      sawLang = true;
    } else {
      if (sawSingle || sawLang) return usage_error("--single comes once and without --lang");
      sawSingle = true;
    }
    header.descriptions.push_back(d);
  }
  // Any --lang makes the header multi-language; --single or no option leaves it single-language,
  // with empty texts when descriptions is empty.
  header.singleLanguage = !sawLang;

  std::error_code error;
  if (!fs::is_directory(directory, error)) {
    return failure("cannot read directory '" + directory + "': " +
                   (error ? error.message() : std::string("not a directory")));
  }

  // The kit may be written inside the directory; never pack it (or the
  // checksum file of an earlier kit of that name) into itself.
  const std::string checksumPath = output + ".sha256";
  // Identified by device and inode rather than by name, so the kit is recognised even when DIR
  // reaches it by another path.
  std::vector<std::pair<dev_t, ino_t>> ownFiles;
  for (const std::string& own : {output, checksumPath}) {
    struct stat st;
    if (::stat(own.c_str(), &st) == 0) ownFiles.emplace_back(st.st_dev, st.st_ino);
  }

  std::vector<SourceFile> files;
  uint64_t total = 0;
  // directory_options::none does not follow symlinked directories, and lstat below keeps symlinks
  // from being packed as files.
  fs::recursive_directory_iterator it(directory, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path path = it->path();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      return failure("cannot read '" + path.string() + "': " + std::strerror(errno));
    }
    // Directories are not entries; their files come in through the recursion.
    if (S_ISDIR(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "kitpack: skipping '%s': not a regular file\n", path.c_str());
      continue;
    }
    if (std::find(ownFiles.begin(), ownFiles.end(), std::make_pair(st.st_dev, st.st_ino)) != ownFiles.end()) continue;
    // kMaxContainerSize bounds each file too, since entry sizes are stored in 32 bits.
    if (static_cast<uint64_t>(st.st_size) > config::kMaxContainerSize) {
      return failure("'" + path.string() + "' is larger than 4 GiB - 1");
    }
    const fs::path relative = path.lexically_relative(directory);
    SourceFile file;
    file.path = path.string();
    // The relative path with '/' separators, e.g. sub/a.txt, is the sort key, compared as plain
    // bytes.
    file.sortKey = relative.generic_string();
    // A backslash would be read back as a level separator, turning a name a\b into a/b.
    if (file.sortKey.find('\\') != std::string::npos) {
      return failure("'" + path.string() + "': a backslash in a name would become a separator");
    }
    std::string stored = file.sortKey;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    // A name that is_safe_entry_name rejects gets the same message as a failed conversion.
    if (!to_wide(stored, file.name) || !config::is_safe_entry_name(file.name)) {
      return failure("'" + path.string() + "': the name does not convert in this locale");
    }
    file.fileTime = 0;
    // st_mtime in seconds becomes _FILETIME ticks, packed as high word shifted 32 left, or'ed with
    // the low word.
    const _FILETIME time = EpochToFileTime(static_cast<long>(st.st_mtime));
    file.fileTime = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    file.size = static_cast<uint32_t>(st.st_size);
    total += file.size;
    files.push_back(std::move(file));
  }
  if (error) return failure("cannot read directory '" + directory + "': " + error.message());
  // Sorting by the byte order of the '/' paths makes the kit's order independent of the directory
  // iteration order.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.sortKey < b.sortKey; });

  std::vector<kitwriter::EntryInfo> entries;
  for (const SourceFile& file : files) entries.push_back({file.name, file.fileTime, file.size});
  // The table is built once, before any data is read, since its offsets depend only on the sizes
  // already known.
  const kitwriter::Bytes table = kitwriter::build_table(header, entries);
  // The whole container, table plus data, must stay within kMaxContainerSize.
  if (total + table.size() > config::kMaxContainerSize) return failure("the container would exceed 4 GiB - 1");

  // The checksum file names the kit without its directory, as sha256sum
  // does when run beside it.
  WString wideOutput;
  if (!to_wide(output, wideOutput)) return usage_error("'" + output + "' does not convert in this locale");
  const std::string kitName = config::kit_file_name(wideOutput);
  // An empty line means kitName cannot be written in a checksum line; this is checked before any
  // file is removed or created.
  if (config::checksum_line(Sha256Digest{}, kitName).empty()) {
    return usage_error("'" + output + "': a checksum line cannot name a kit with a newline or backslash");
  }

  kitwriter::RawDeflateWriter writer;
  // A checksum file of an earlier kit of that name would not fit the new
  // one; it goes first, so that a failure leaves no pair that disagrees.
  auto abandon = [&](const std::string& message) {
    writer.finish();
    ::unlink(output.c_str());
    return failure(message);
  };
  // A missing old checksum file is not an error.
  if (::unlink(checksumPath.c_str()) != 0 && errno != ENOENT) {
    return failure("cannot remove the old '" + checksumPath + "': " + std::strerror(errno));
  }
  if (!writer.open(output)) return failure(writer.error());
  // From here on every failure goes through abandon.
  if (!writer.write(table.data(), table.size())) return abandon(writer.error());
  std::vector<char> chunk(1 << 20);
  for (const SourceFile& file : files) {
    std::FILE* in = std::fopen(file.path.c_str(), "rb");
    if (in == nullptr) return abandon("cannot read '" + file.path + "': " + std::strerror(errno));
    uint64_t copied = 0;
    size_t got = 0;
    // Reading stops at end of file or once more bytes than lstat reported have arrived, so a file
    // grown since the scan ends the copy early.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
      copied += got;
      // The chunk that pushes copied past file.size is not written; the size check below then
      // reports the change.
      if (copied > file.size || !writer.write(chunk.data(), got)) break;
    }
    const bool readError = std::ferror(in) != 0;
    std::fclose(in);
    if (readError) return abandon("cannot read '" + file.path + "'");
    // A failed writer.write left its reason in error(), which stays empty while every write
    // succeeds.
    if (!writer.error().empty()) return abandon(writer.error());
    // A file shrunk or grown since the scan would make the table's size wrong, so the kit is
    // abandoned.
    if (copied != file.size) return abandon("'" + file.path + "' changed while it was packed");
  }
  if (!writer.finish()) {
    ::unlink(output.c_str());
    return failure(writer.error());
  }
  // The checksum file is written only after the kit is complete, with the digest of the compressed
  // bytes as they reached the file.
  const ReplaceResult written =
      replace_file(checksumPath, config::checksum_line(writer.digest(), kitName), ReplaceAttributes());
  if (!written.ok()) {
    // The kit stays in place here; only its checksum file is missing.
    return failure("cannot write '" + checksumPath + "': " + std::strerror(written.error) +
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
    return failure("cannot read kit '" + path + "': the name does not convert in this locale");
  }
  const std::string checksumPath = path + ".sha256";
  bool good = true;
  // Prints the problem and marks the result failed without returning.
  auto problem = [&good](const std::string& message) {
    failure(message);
    good = false;
  };

  Sha256Digest expected{};
  // The returned code tells a missing checksum file from a malformed one or another read failure.
  const DWORD read = config::read_kit_checksum(widePath, expected);
  if (read == kErrorFileNotFound) {
    problem("missing checksum file '" + checksumPath + "'");
  } else if (read == kErrorInvalidData) {
    problem("malformed checksum file '" + checksumPath +
            "': not one line of 64 hex digits, two blanks (or a blank and '*') and a file name, or no regular "
            "file of at most " + std::to_string(config::kMaxChecksumFileSize) + " bytes");
  } else if (read != 0) {
    problem("cannot read checksum file '" + checksumPath + "' (error " + std::to_string(read) + ")");
  } else {
    Sha256Digest actual{};
    // The kit's bytes as stored, compressed, are hashed, matching how RawDeflateWriter's digest
    // was taken.
    const DWORD hashed = config::sha256_of_file(widePath, actual);
    if (hashed != 0) {
      problem("cannot read kit '" + path + "' (error " + std::to_string(hashed) + ")");
    } else if (actual != expected) {
      problem("checksum mismatch: '" + checksumPath + "' says " + sha256_hex(expected) + ", the kit's is " +
              sha256_hex(actual));
    }
  }

  // The container is read whatever the checksum said: both are reported.
  Kit kit;
  // kIgnore keeps open from rejecting the kit over its checksum, so this result is about the
  // container alone.
  const DWORD opened = kit.open(widePath, nullptr, config::KitChecksum::kIgnore);
  if (opened == kErrorInvalidData) {
    problem("damaged container in kit '" + path + "' (error 13)");
  } else if (opened != 0) {
    problem("cannot read kit '" + path + "' (error " + std::to_string(opened) + ")");
  }
  if (!good) return kExitFailure;
  // Reached only when both checks passed, so expected is the digest the kit was found to have.
  std::printf("%s: OK, %zu files, sha256 %s\n", path.c_str(), kit.entries.size(), sha256_hex(expected).c_str());
  return std::fflush(stdout) == 0 ? 0 : failure("cannot write the report");
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the locale from the environment so that names convert to and from wide text in the
  // user's encoding.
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
  // A std::exception thrown by a command, such as a failed deflater setup, becomes a status-1
  // message.
  try {
    if (command == "create") return command_create(args);
    if (command == "list") return command_list(args);
    if (command == "extract") return command_extract(args);
    if (command == "verify") return command_verify(args);
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  // Reached only when no command matched; a matched command returns inside the try.
  return usage_error("unknown command '" + command + "'");
}
