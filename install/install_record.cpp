/*
 * Reads and writes a target directory's install record. It is a text with a kMagic-and-version
 * line, then head lines T (target, hex), P (product, hex or "-"), K (kit digest or "-") and D
 * (date), then one F line per file: size, modified time, SHA-256 hex and hex path. Records sit in
 * the state folder's records subfolder, named by the SHA-256 hex of the target. They are read with
 * a size cap and a RecordStamp that install_record_unchanged compares to skip a reread.
 * describe_files and RecordBuilder build the file lines, reusing a previous digest when size and
 * time match and hashing otherwise.
 */
#include "install/install_record.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kMagic = "qrw5-record ";
constexpr const char* kRecordsFolder = "records";
// A record of a million files is some 150 MB; anything larger is no record.
constexpr size_t kMaxRecordSize = size_t(512) << 20;

// Decimal digits only, with no sign or blank, and at most 20 of them, the width of UINT64_MAX. The
// check before each step rejects a value that would wrap: "18446744073709551615" is read,
// "18446744073709551616" fails. Leading zeros pass, so "007" gives 7.
bool parse_unsigned(std::string_view word, uint64_t& value) {
  if (word.empty() || word.size() > 20) return false;
  uint64_t result = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Takes an optional leading '-' followed by the unsigned form. The magnitude is capped at
// INT64_MAX, so the range is symmetric and "-9223372036854775808" fails; "-0" gives 0, while "+5"
// and "-" alone fail.
bool parse_signed(std::string_view word, int64_t& value) {
  const bool negative = !word.empty() && word[0] == '-';
  uint64_t magnitude = 0;
  if (!parse_unsigned(negative ? word.substr(1) : word, magnitude)) return false;
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
  value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// The words of one line split at single blanks; false for an empty word
// (two blanks, or one at either end). The words point into `line`.
bool split_words(std::string_view line, std::vector<std::string_view>& words) {
  // Cleared first, so a false return leaves only the words found before the empty one. Example: "F
  // 12 3" gives three words, and "" fails at once, since an empty line is one empty word.
  words.clear();
  size_t start = 0;
  for (;;) {
    const size_t blank = line.find(' ', start);
    const std::string_view word = line.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    if (word.empty()) return false;
    words.push_back(word);
    if (blank == std::string_view::npos) return true;
    start = blank + 1;
  }
}

}  // namespace

// Hashes from the fd's current offset to end of file in 64 KiB reads. It returns 0, the errno of a
// failed read (read_from gives it negated), ECANCELED when stop says so between reads, or ENOMEM
// when the hash cannot take the bytes.
int hash_open_file(int fd, Sha256Digest& digest, const std::function<bool()>& stop) {
  Sha256 hash;
  char buffer[65536];
  for (;;) {
    // A file of gigabytes must not keep a signal waiting.
    if (stop && stop()) return ECANCELED;
    const long n = read_from(fd, buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) break;
    if (hash.update(buffer, static_cast<size_t>(n)) != 0) return ENOMEM;
  }
  return hash.finish(digest) == 0 ? 0 : ENOMEM;
}

namespace {

}  // namespace

std::string format_install_record(const InstallRecord& record) {
  // An empty product or kit digest is written as "-", which parse_install_record reads back as
  // empty; the target is always written as a hex word, and the parser rejects an empty one.
  std::string out = std::string(kMagic) + std::to_string(kInstallRecordVersion) + "\n";
  out += "T " + hex_word(record.target) + "\n";
  out += "P " + (record.product.empty() ? std::string("-") : hex_word(record.product)) + "\n";
  out += "K " + (record.kitDigest.empty() ? std::string("-") : record.kitDigest) + "\n";
  out += "D " + std::to_string(record.date) + "\n";
  append_file_lines(out, 'F', record.files);
  return out;
}

void append_file_lines(std::string& out, char kind, const std::vector<RecordedFile>& files) {
  // Appended in place, room made once: a record (or a generation) of
  // thousands of files is written at the end of every run.
  size_t size = out.size();
  // An estimate per line, sized from the widest numbers, the 64 hex digits of the digest and two
  // hex digits per path byte, so one reserve covers the whole append.
  for (const RecordedFile& file : files) size += 2 + 21 + 21 + 65 + 2 + 2 * file.path.size() + 1;
  out.reserve(size);
  for (const RecordedFile& file : files) {
    out += kind;
    out += ' ';
    append_file_words(out, file);
    out += '\n';
  }
}

void append_file_words(std::string& out, const RecordedFile& file) {
  // The words come in the order parse_install_record expects: size, modified, digest, path.
  out += std::to_string(file.size);
  out += ' ';
  out += std::to_string(file.modified);
  out += ' ';
  append_sha256_hex(out, file.digest);
  out += ' ';
  append_hex_word(out, file.path);
}

RecordRead parse_install_record(const std::string& text, InstallRecord& record) {
  // Cleared first, so on any return but kRead the caller finds an empty record.
  record = InstallRecord();
  const size_t firstEnd = text.find('\n');
  if (firstEnd == std::string::npos) return RecordRead::kDamaged;
  const std::string first = text.substr(0, firstEnd);
  const std::string magic(kMagic);
  if (first.compare(0, magic.size(), magic) != 0) return RecordRead::kDamaged;
  uint64_t version = 0;
  // Version 0, or anything that is not a number after the magic, counts as damage; a version above
  // kInstallRecordVersion is reported as kNewer.
  if (!parse_unsigned(first.substr(magic.size()), version) || version == 0) return RecordRead::kDamaged;
  if (version > static_cast<uint64_t>(kInstallRecordVersion)) return RecordRead::kNewer;

  // The head's four lines in their order, then the files; the text ends
  // with a newline.
  if (text.back() != '\n') return RecordRead::kDamaged;
  // Filled apart from record and moved in only at the end, so a damaged line leaves record empty.
  InstallRecord read;
  const std::string_view all(text);
  size_t lines = 0;
  // Counting newlines bounds the number of file lines, so the set and the vector are each reserved
  // once.
  for (char c : all) lines += c == '\n' ? 1 : 0;
  std::unordered_set<std::string_view> paths;
  paths.reserve(lines);
  read.files.reserve(lines);
  const char heads[] = {'T', 'P', 'K', 'D'};
  size_t headsSeen = 0;
  std::vector<std::string_view> words;
  for (size_t start = firstEnd + 1; start < all.size();) {
    // The text ends in '\n', so find always lands inside it and end is never npos.
    const size_t end = all.find('\n', start);
    const std::string_view line = all.substr(start, end - start);
    start = end + 1;
    // Every line, head or file, starts with a one-letter word; an empty line or a doubled blank
    // counts as damage.
    if (!split_words(line, words) || words[0].size() != 1) return RecordRead::kDamaged;
    const char kind = words[0][0];
    if (headsSeen < sizeof heads) {
      // The first four lines must be T, P, K and D in that order, each with exactly one value; an
      // F line before the head is complete counts as damage.
      if (kind != heads[headsSeen] || words.size() != 2) return RecordRead::kDamaged;
      ++headsSeen;
      switch (kind) {
        case 'T':
          if (!unhex_word(words[1], read.target) || read.target.empty()) return RecordRead::kDamaged;
          break;
        case 'P':
          if (words[1] != "-" && !unhex_word(words[1], read.product)) return RecordRead::kDamaged;
          break;
        case 'K': {
          // The digest is parsed only to check its form; the record keeps the text as written.
          Sha256Digest digest{};
          if (words[1] != "-") {
            if (!parse_sha256_hex(words[1], digest)) return RecordRead::kDamaged;
            read.kitDigest = std::string(words[1]);
          }
          break;
        }
        // Only 'D' reaches here, since the order check admits no other letter in the fourth place.
        default:
          if (!parse_signed(words[1], read.date)) return RecordRead::kDamaged;
          break;
      }
      continue;
    }
    // After the head, only F lines with four values are accepted. The paths set holds views into
    // text, keyed by the hex word, so a path listed twice is damage, as is one that
    // is_clean_relative_path rejects.
    if (kind != 'F' || words.size() != 5) return RecordRead::kDamaged;
    RecordedFile file;
    // A path is known by its hex word: one word per path, one path per word.
    if (!parse_unsigned(words[1], file.size) || !parse_signed(words[2], file.modified) ||
        !parse_sha256_hex(words[3], file.digest) || !unhex_word(words[4], file.path) ||
        !is_clean_relative_path(file.path) || !paths.insert(words[4]).second) {
      return RecordRead::kDamaged;
    }
    read.files.push_back(std::move(file));
  }
  // A text that ends inside the head, such as the magic line alone, is damage.
  if (headsSeen != sizeof heads) return RecordRead::kDamaged;
  record = std::move(read);
  return RecordRead::kRead;
}

// Compares the target, product, kit digest and each file line in order; the date is left out, so
// two records of the same files written at different times match.
bool same_lines(const InstallRecord& a, const InstallRecord& b) {
  if (a.target != b.target || a.product != b.product || a.kitDigest != b.kitDigest ||
      a.files.size() != b.files.size()) {
    return false;
  }
  for (size_t i = 0; i < a.files.size(); ++i) {
    const RecordedFile& x = a.files[i];
    const RecordedFile& y = b.files[i];
    if (x.path != y.path || x.size != y.size || x.modified != y.modified || x.digest != y.digest) return false;
  }
  return true;
}

// The file name is the SHA-256 hex of the target, so any target text maps to a 64-character name;
// read_install_record also checks the target written inside the file.
std::string install_record_name(const std::string& target) {
  Sha256 hash;
  Sha256Digest digest{};
  hash.update(target.data(), target.size());
  hash.finish(digest);
  return sha256_hex(digest);
}

namespace {

// The stamp holds what install_record_unchanged compares later: device, inode, size and both
// times.
void stamp_from(const FileStatus& status, RecordStamp& stamp) {
  stamp.known = true;
  stamp.exists = true;
  stamp.device = status.device;
  stamp.inode = status.inode;
  stamp.size = status.size;
  stamp.modified = status.modifiedTime;
  stamp.changed = status.changedTime;
}

}  // namespace

RecordRead read_install_record(const StateDirectory& state, const std::string& target, InstallRecord& record,
                               RecordStamp* stamp) {
  record = InstallRecord();
  RecordStamp ignored;
  // Without a caller's stamp the call writes into a local, so the code below never tests for null.
  RecordStamp& taken = stamp != nullptr ? *stamp : ignored;
  taken = RecordStamp();
  // With no state folder the result is missing and the stamp stays unknown, so
  // install_record_unchanged answers false.
  if (state.folder() < 0) return RecordRead::kMissing;
  UniqueFd records;
  const int opened = open_directory_below(state.folder(), kRecordsFolder, records);
  // No records folder means no record; the stamp is marked known, so a later check can confirm
  // that nothing has appeared.
  if (opened == ENOENT) {
    taken.known = true;
    return RecordRead::kMissing;
  }
  if (opened != 0) return RecordRead::kDamaged;
  UniqueFd file;
  // Read for --verify too, which must leave every time as it was.
  const int error = open_unnoticed_at(records.get(), install_record_name(target), file);
  if (error == ENOENT) {
    taken.known = true;
    return RecordRead::kMissing;
  }
  if (error != 0) return RecordRead::kDamaged;
  const FileStatus status = status_at(file.get(), std::string());
  // Only regular files up to kMaxRecordSize are read.
  if (status.type != FileType::kRegular || status.size > kMaxRecordSize) return RecordRead::kDamaged;
  // Taken before the bytes are read: a write meanwhile moves the times
  // past it, and the next look reads the file again.
  stamp_from(status, taken);
  std::string text;
  text.reserve(static_cast<size_t>(status.size));
  char buffer[65536];
  for (;;) {
    const long n = read_from(file.get(), buffer, sizeof buffer);
    if (n < 0) return RecordRead::kDamaged;
    if (n == 0) break;
    // The cap is checked again as bytes arrive, for a file that grows after its size was taken.
    if (text.size() + static_cast<size_t>(n) > kMaxRecordSize) return RecordRead::kDamaged;
    text.append(buffer, static_cast<size_t>(n));
  }
  InstallRecord parsed;
  const RecordRead result = parse_install_record(text, parsed);
  if (result != RecordRead::kRead) return result;
  // A name's hash that met another directory's record: not this one's.
  if (parsed.target != target) return RecordRead::kDamaged;
  record = std::move(parsed);
  return RecordRead::kRead;
}

bool install_record_unchanged(const StateDirectory& state, const std::string& target, const RecordStamp& stamp) {
  // An unknown stamp never matches, so the caller reads again. A record that is still missing
  // matches a stamp that saw none; a present one matches only if its device, inode, size and both
  // times are all the same.
  if (!stamp.known || state.folder() < 0) return false;
  UniqueFd records;
  const int opened = open_directory_below(state.folder(), kRecordsFolder, records);
  if (opened == ENOENT) return !stamp.exists;
  if (opened != 0) return false;
  const FileStatus status = status_at(records.get(), install_record_name(target));
  if (status.missing()) return !stamp.exists;
  return stamp.exists && status.type == FileType::kRegular && status.device == stamp.device &&
         status.inode == stamp.inode && status.size == stamp.size && same_time(status.modifiedTime, stamp.modified) &&
         same_time(status.changedTime, stamp.changed);
}

int write_install_record(const StateDirectory& state, const InstallRecord& record) {
  // Without a state folder or a target there is no name to write under, so the call returns
  // EINVAL.
  if (state.folder() < 0 || record.target.empty()) return EINVAL;
  // Created with mode 0700; a folder that already exists is accepted.
  int error = make_directory_at(state.folder(), kRecordsFolder, 0700);
  if (error != 0 && error != EEXIST) return error;
  UniqueFd records;
  // Never through a link: the state folder is the user's alone, and so is
  // what is below it.
  if ((error = open_directory_below(state.folder(), kRecordsFolder, records)) != 0) return error;
  // The text is written whole through replace_file into the records folder, flushed, with the
  // folder synced and the file created 0600; the result's error becomes the return value, and
  // success gives 0.
  ReplaceAttributes attributes;
  attributes.directoryFd = records.get();
  attributes.flush = true;
  attributes.syncDirectory = true;
  attributes.createMode = 0600;
  const ReplaceResult result = replace_file(install_record_name(record.target), format_install_record(record), attributes);
  return result.ok() ? 0 : result.error;
}

const char* user_change_word(UserChange change) {
  // kNone gives an empty word.
  switch (change) {
    case UserChange::kChanged:
      return "changed";
    case UserChange::kRemoved:
      return "removed";
    case UserChange::kLink:
      return "link";
    case UserChange::kNone:
      break;
  }
  return "";
}

int digest_below(int root, const std::string& relative, Sha256Digest& digest) {
  UniqueFd parent;
  std::string name;
  // Opens the folder that holds relative below root, then hashes the leaf inside it.
  if (const int error = open_parent_below(root, relative, parent, name)) return error;
  return digest_at(parent.get(), name, digest);
}

int digest_at(int folder, const std::string& name, Sha256Digest& digest) {
  UniqueFd file;
  // A dry run reads here too, and must leave even the access time alone
  // where the system lets it ask for that.
  if (const int error = open_unnoticed_at(folder, name, file)) return error;
  // Only regular files are hashed; anything else gives EINVAL.
  if (status_at(file.get(), std::string()).type != FileType::kRegular) return EINVAL;
  return hash_open_file(file.get(), digest);
}

int describe_files(int targetFd, const std::vector<std::string>& relatives, const InstallRecord* previous,
                   std::vector<RecordedFile>& files) {
  // known maps each path of the previous record to its line, so that the digest of a file
  // unchanged in size and time can be reused.
  files.clear();
  std::unordered_map<std::string, const RecordedFile*> known;
  if (previous != nullptr) {
    for (const RecordedFile& file : previous->files) known.emplace(file.path, &file);
  }
  std::set<std::string> seen;
  // Files come folder by folder: each folder is opened once, and a file is
  // opened only when its bytes must be read.
  UniqueFd parent;
  // Starts as a newline, so the first file compares as a new folder and its folder gets opened.
  std::string parentPath = "\n";
  for (const std::string& relative : relatives) {
    // A path listed twice is described once, at its first place; a path skipped earlier was never
    // put in seen and is tried again.
    if (seen.count(relative) != 0) continue;
    const std::string folder = relative_parent(relative);
    if (folder != parentPath || !parent.valid()) {
      parentPath = folder;
      // A folder that cannot be opened skips this file; parent is reset, so the next file of the
      // same folder tries to open it again.
      if (open_directory_below(targetFd, folder, parent) != 0) {
        parent.reset();
        continue;
      }
    }
    const std::string name = relative_leaf(relative);
    const FileStatus there = status_at(parent.get(), name);
    // Missing files, links and other non-regular entries are left out of the description.
    if (there.type != FileType::kRegular) continue;
    RecordedFile described;
    described.path = relative;
    const auto before = known.find(relative);
    // Example: the previous line says 120 bytes at time 500, and the file is still 120 bytes at
    // 500, so the digest is copied without reading. Any difference means the file is read.
    if (before != known.end() && before->second->size == there.size &&
        before->second->modified == static_cast<int64_t>(there.modified)) {
      described.size = there.size;
      described.modified = static_cast<int64_t>(there.modified);
      described.digest = before->second->digest;
    } else {
      UniqueFd file;
      // A file that fails to open is skipped; O_NONBLOCK keeps the open from blocking on a FIFO
      // placed there since the status was taken.
      if (open_at(parent.get(), name, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0, file) != 0) continue;
      // What is read is what is described: the file as opened, not the name.
      const FileStatus status = status_at(file.get(), std::string());
      if (status.type != FileType::kRegular) continue;
      described.size = status.size;
      described.modified = static_cast<int64_t>(status.modified);
      // A hash error ends the whole description with that errno, while skipped files do not.
      if (const int error = hash_open_file(file.get(), described.digest)) return error;
    }
    seen.insert(relative);
    files.push_back(std::move(described));
  }
  return 0;
}

// The path map is needed only when paths may repeat.
void RecordBuilder::reserve(size_t files) {
  if (!unique_) at_.reserve(files);
  lines_.reserve(files);
  unread_.reserve(files);
}

void RecordBuilder::put(RecordedFile line, bool unread) {
  // With unique_ set, paths are taken as distinct: there is no look-up, and every line is
  // appended.
  if (unique_) {
    lines_.push_back(std::move(line));
    unread_.push_back(unread);
    return;
  }
  // One look-up a file: after the kernel's work for the file before, it
  // misses the processor's caches.
  const auto placed = at_.try_emplace(line.path, lines_.size());
  // The path was put before, so its line and flag are replaced in place and it keeps its first
  // position.
  if (!placed.second) {
    lines_[placed.first->second] = std::move(line);
    unread_[placed.first->second] = unread;
    return;
  }
  lines_.push_back(std::move(line));
  unread_.push_back(unread);
}

void RecordBuilder::wrote(const std::string& relative, uint64_t size, int64_t modified, const Sha256Digest& digest) {
  // A file the run wrote comes with its digest, so it never needs reading.
  put(RecordedFile{relative, size, modified, digest}, false);
}

void RecordBuilder::kept(const std::string& relative, const FileStatus& there, bool changedByPerson,
                         const RecordedFile* before) {
  // For a person's change that was kept, the previous record's line goes in unchanged.
  if (changedByPerson && before != nullptr) {
    put(*before, false);
    return;
  }
  // Met again after the run wrote it (a path listed twice): that line holds.
  if (!unique_) {
    const auto seen = at_.find(relative);
    if (seen != at_.end() && !unread_[seen->second]) return;
  }
  // Only regular files are recorded.
  if (there.type != FileType::kRegular) return;
  RecordedFile line{relative, there.size, static_cast<int64_t>(there.modified), Sha256Digest{}};
  // With the same size and time as the previous line, its digest stands; otherwise the line waits
  // with a zero digest, marked unread, for finish to hash the file.
  if (before != nullptr && before->size == line.size && before->modified == line.modified) {
    line.digest = before->digest;
    put(std::move(line), false);
    return;
  }
  put(std::move(line), true);
}

int RecordBuilder::finish(int targetFd, std::vector<RecordedFile>& files) {
  // Collects the unread paths in order and hashes all of them with no previous record, so none of
  // them reuses a digest.
  files.clear();
  std::vector<std::string> toRead;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (unread_[i]) toRead.push_back(lines_[i].path);
  }
  std::vector<RecordedFile> described;
  const int error = toRead.empty() ? 0 : describe_files(targetFd, toRead, nullptr, described);
  // On error, files stays empty and the builder's lines are left untouched.
  if (error != 0) return error;
  std::unordered_map<std::string, const RecordedFile*> read;
  for (const RecordedFile& file : described) read.emplace(file.path, &file);
  files.reserve(lines_.size());
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!unread_[i]) {
      // Lines are moved out, so finish is meant for one call.
      files.push_back(std::move(lines_[i]));
      continue;
    }
    const auto found = read.find(lines_[i].path);
    // An unread line whose file describe_files skipped, because it is gone or not regular, is
    // dropped; the others keep the builder's order.
    if (found != read.end()) files.push_back(*found->second);
  }
  return 0;
}
