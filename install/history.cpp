/*
 * Keeps a numbered history of install runs for each target below the state folder, and reads it
 * back. Each generation is a folder named by a decimal number. It holds a "generation" text file,
 * written by format_generation and read by parse_generation, beside the stored copies that file
 * names. A run fills a draft folder, and publish renames the draft to one past the highest number
 * present. listed weighs each generation's files, reusing a ".bytes" cache keyed on the folder's
 * times; prune walks newest first within a count and a byte budget and removes the rest.
 * standing_generations works out which generations no standing undo has cancelled.
 */
#include "install/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <sstream>

#include "platform/beside.h"
#include "platform/file_at.h"
#include "platform/retry_eintr.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

namespace {

// The first line of a description is this word followed by kGenerationVersion; parse_generation
// refuses any other first line.
constexpr char kMagic[] = "qrw5-generation ";
constexpr char kHistoryFolder[] = "history";
constexpr char kDescription[] = "generation";
// A draft name starts with a dot, so generation_number never takes a draft for a generation.
constexpr char kDraftPrefix[] = ".new-";
// A description larger than this is no description of ours.
constexpr size_t kMaxDescription = 256u << 20;

bool all_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A generation's folder: a number without leading zeros that fits.
bool generation_number(const std::string& name, unsigned& number) {
  // At most nine digits keeps the value below 10^9, inside unsigned, so stoul cannot overflow. A
  // leading zero is refused so that each number has exactly one folder name: "07" is skipped, "7"
  // is generation 7.
  if (!all_digits(name) || name.size() > 9 || name[0] == '0') return false;
  number = static_cast<unsigned>(std::stoul(name));
  return true;
}

// An empty text is written as "-", because an empty word would vanish between the spaces of a
// line; read_text_word maps "-" back to empty.
std::string text_word(const std::string& text) { return text.empty() ? std::string("-") : hex_word(text); }

bool read_text_word(const std::string& word, std::string& text) {
  if (word == "-") {
    text.clear();
    return true;
  }
  return unhex_word(word, text);
}

// The words come in the order size, seconds, hex digest, hex path. A bad digest or hex word, or a
// path that is_clean_relative_path rejects, fails the whole line.
bool read_file_words(std::istringstream& words, RecordedFile& file) {
  std::string digest, path;
  long long modified = 0;
  unsigned long long size = 0;
  if (!(words >> size >> modified >> digest >> path)) return false;
  if (!parse_sha256_hex(digest, file.digest) || !unhex_word(path, file.path)) return false;
  file.size = size;
  file.modified = modified;
  return is_clean_relative_path(file.path);
}

// Returns 0 or an errno; read_from gives a negative errno on failure. Anything but a regular file
// gives EINVAL. Reading stops with EFBIG once more than kMaxDescription bytes are held, so a huge
// or endless file is never read whole.
int read_small_file(int directory, const std::string& name, std::string& bytes) {
  UniqueFd file;
  if (const int error = open_unnoticed_at(directory, name, file)) return error;
  // The type is read from the opened descriptor, so it concerns the file actually opened and not
  // whatever the name meant a moment before.
  if (status_at(file.get(), std::string()).type != FileType::kRegular) return EINVAL;
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const long n = read_from(file.get(), buffer, sizeof buffer);
    if (n < 0) return static_cast<int>(-n);
    if (n == 0) return 0;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > kMaxDescription) return EFBIG;
  }
}

// What each generation weighs, kept beside them, so that a run weighs again
// only the generations that are new or changed since (weighing one costs a
// status read for each of its files: thousands, for every generation kept,
// at the end of every run). A generation whose folder's modification or
// change time moved (a file came or went) is weighed again. Written after a
// prune, under the directory's lock, and never flushed: a cache that is lost
// or torn is weighed anew.
//   qrw5-history-bytes 1
//   <number> <bytes> <mtime s> <mtime ns> <ctime s> <ctime ns>
constexpr char kWeights[] = ".bytes";
constexpr char kWeightsMagic[] = "qrw5-history-bytes 1";
constexpr size_t kMaxWeights = 1u << 20;

struct Weight {
  uint64_t bytes = 0;
  struct timespec modified = {0, 0};
  struct timespec changed = {0, 0};
};

// Both the modification time and the change time must match exactly, nanoseconds included, for a
// cached weight to be reused.
bool same_times(const Weight& weight, const FileStatus& folder) {
  return same_time(weight.modified, folder.modifiedTime) && same_time(weight.changed, folder.changedTime);
}

// The cache in the open history folder `folder`: empty when there is none
// or it is not whole.
std::map<unsigned, Weight> read_weights(int folder) {
  // Any failure leaves the map empty, and every generation is then weighed anew.
  std::map<unsigned, Weight> weights;
  std::string text;
  if (read_small_file(folder, kWeights, text) != 0 || text.size() > kMaxWeights) return weights;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kWeightsMagic) return weights;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, extra;
    unsigned long long bytes = 0;
    long long mSeconds = 0, cSeconds = 0;
    long mNanoseconds = 0, cNanoseconds = 0;
    unsigned number = 0;
    // A missing or extra word, a name that is not a generation number, or nanoseconds outside
    // 0..999999999 throws away the whole cache rather than the one line.
    if (!(words >> name >> bytes >> mSeconds >> mNanoseconds >> cSeconds >> cNanoseconds) || (words >> extra) ||
        !generation_number(name, number) || mNanoseconds < 0 || mNanoseconds > 999999999 || cNanoseconds < 0 ||
        cNanoseconds > 999999999) {
      return {};
    }
    // If a number appears twice, the later line wins.
    Weight& weight = weights[number];
    weight.bytes = bytes;
    weight.modified = {static_cast<time_t>(mSeconds), mNanoseconds};
    weight.changed = {static_cast<time_t>(cSeconds), cNanoseconds};
  }
  // A torn last line has no newline: the whole cache goes.
  if (!text.empty() && text.back() != '\n') return {};
  return weights;
}

// Writes one line per kept generation in number order after the header. A failed open or write is
// ignored, since the cache is only an aid.
void write_weights(int folder, const std::map<unsigned, Weight>& weights) {
  std::string text = std::string(kWeightsMagic) + "\n";
  for (const auto& [number, weight] : weights) {
    text += std::to_string(number) + " " + std::to_string(weight.bytes) + " " +
            std::to_string(static_cast<long long>(weight.modified.tv_sec)) + " " +
            std::to_string(weight.modified.tv_nsec) + " " +
            std::to_string(static_cast<long long>(weight.changed.tv_sec)) + " " +
            std::to_string(weight.changed.tv_nsec) + "\n";
  }
  // In place: a reader meets a whole cache, a shorter one (what it lacks is
  // weighed anew) or none (no header, or a torn last line).
  UniqueFd file;
  // O_NONBLOCK keeps the open from waiting on a FIFO that stands at the name, and the status check
  // below then refuses to write into anything but a regular file.
  if (open_at(folder, kWeights, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, 0600, file) != 0) return;
  if (status_at(file.get(), std::string()).type != FileType::kRegular) return;
  sys_write_all(file.get(), text.data(), text.size());
}

}  // namespace

const char* generation_kind_word(GenerationKind kind) {
  switch (kind) {
    case GenerationKind::kUndo:
      return "undo";
    case GenerationKind::kRestore:
      return "restore";
    case GenerationKind::kInstall:
      break;
  }
  return "install";
}

// 'r' or 'x' followed by 1 to 11 digits, for example "r12" or "x0"; unlike generation numbers,
// leading zeros are allowed.
bool is_stored_name(const std::string& name) {
  return name.size() >= 2 && name.size() <= 12 && (name[0] == 'r' || name[0] == 'x') && all_digits(name.substr(1));
}

std::string new_draft_name() { return kDraftPrefix + random_name_part(12); }

// ".new-" followed by 1 to 32 ASCII letters or digits; new_draft_name makes 12 of them.
bool is_draft_name(const std::string& name) {
  const size_t prefix = sizeof(kDraftPrefix) - 1;
  return name.size() > prefix && name.size() <= prefix + 32 && name.compare(0, prefix, kDraftPrefix) == 0 &&
         std::all_of(name.begin() + static_cast<long>(prefix), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The lines come in the order magic and version, T, A, U (only for an undo), P, K, D, then one
// line for each made directory, replaced file, written file and kept-aside file. Paths and the
// target go as hex words, so spaces or newlines in names cannot break the parse by line and word.
std::string format_generation(const Generation& generation) {
  std::string out = kMagic + std::to_string(kGenerationVersion) + "\n";
  out += "T " + hex_word(generation.target) + "\n";
  out += std::string("A ") + generation_kind_word(generation.kind) + "\n";
  if (generation.kind == GenerationKind::kUndo) out += "U " + std::to_string(generation.undoes) + "\n";
  out += "P " + text_word(generation.product) + "\n";
  out += "K " + (generation.kitDigest.empty() ? std::string("-") : generation.kitDigest) + "\n";
  out += "D " + std::to_string(generation.date) + "\n";
  for (const std::string& made : generation.madeDirectories) out += "M " + hex_word(made) + "\n";
  for (const StoredFile& stored : generation.replaced) {
    out += "R ";
    out += stored.stored;
    out += ' ';
    append_hex_word(out, stored.path);
    out += '\n';
  }
  append_file_lines(out, 'W', generation.written);
  for (const KeptAside& kept : generation.keptAside) {
    out += "X " + kept.stored + " ";
    append_file_words(out, kept.file);
    out += '\n';
  }
  return out;
}

// Only the caller's number survives the reset. Lines may come in any order and may repeat, and a
// later T, A, U, P, K or D overrides an earlier one.
bool parse_generation(const std::string& text, Generation& generation) {
  const unsigned number = generation.number;
  generation = Generation();
  generation.number = number;
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != kMagic + std::to_string(kGenerationVersion)) return false;
  bool haveTarget = false;
  bool haveKind = false;
  // A blank line yields an empty tag and fails like any unknown tag. Each line must hold exactly
  // its words: one word too many fails the whole description.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind;
    if (kind == "T") {
      if (!(words >> a) || !unhex_word(a, generation.target)) return false;
      haveTarget = true;
    } else if (kind == "A") {
      words >> a;
      if (a == "install") {
        generation.kind = GenerationKind::kInstall;
      } else if (a == "undo") {
        generation.kind = GenerationKind::kUndo;
      } else if (a == "restore") {
        generation.kind = GenerationKind::kRestore;
      } else {
        return false;
      }
      haveKind = true;
    } else if (kind == "U") {
      if (!(words >> a) || !generation_number(a, generation.undoes)) return false;
    } else if (kind == "P") {
      if (!(words >> a) || !read_text_word(a, generation.product)) return false;
    } else if (kind == "K") {
      if (!(words >> a)) return false;
      Sha256Digest digest;
      // The digest text is kept as it was written once it parses; "-" stands for no kit digest.
      if (a != "-" && !parse_sha256_hex(a, digest)) return false;
      generation.kitDigest = a == "-" ? std::string() : a;
    } else if (kind == "D") {
      long long date = 0;
      if (!(words >> date)) return false;
      generation.date = date;
    } else if (kind == "M") {
      std::string path;
      if (!(words >> a) || !unhex_word(a, path) || !is_clean_relative_path(path)) return false;
      generation.madeDirectories.push_back(path);
    } else if (kind == "R") {
      StoredFile stored;
      if (!(words >> stored.stored >> a) || !is_stored_name(stored.stored) || !unhex_word(a, stored.path) ||
          !is_clean_relative_path(stored.path)) {
        return false;
      }
      generation.replaced.push_back(stored);
    } else if (kind == "W") {
      RecordedFile file;
      if (!read_file_words(words, file)) return false;
      generation.written.push_back(file);
    } else if (kind == "X") {
      KeptAside kept;
      if (!(words >> kept.stored) || !is_stored_name(kept.stored) || !read_file_words(words, kept.file)) return false;
      generation.keptAside.push_back(kept);
    } else {
      return false;
    }
    std::string extra;
    if (words >> extra) return false;
  }
  // A T and an A line are required, and an undo must name a nonzero generation; U has no effect on
  // other kinds.
  return haveTarget && haveKind && (generation.kind != GenerationKind::kUndo || generation.undoes != 0);
}

int HistoryFolder::open(const StateDirectory& state, const std::string& target, bool create) {
  folder_.reset();
  if (state.folder() < 0) return ENOENT;
  return open(state.folder(), target, create);
}

// Opens history/<install_record_name(target)> level by level. With create, a missing level is made
// 0700, and an EEXIST from a concurrent make is followed by a second open. On any failure folder_
// stays closed, and the other methods then return ENOENT or an empty list.
int HistoryFolder::open(int stateFolder, const std::string& target, bool create) {
  folder_.reset();
  UniqueFd history;
  int error = open_directory_below(stateFolder, kHistoryFolder, history);
  if (error == ENOENT && create) {
    error = make_directory_at(stateFolder, kHistoryFolder, 0700);
    if (error == 0 || error == EEXIST) error = open_directory_below(stateFolder, kHistoryFolder, history);
  }
  if (error != 0) return error;
  const std::string key = install_record_name(target);
  error = open_directory_below(history.get(), key, folder_);
  if (error == ENOENT && create) {
    error = make_directory_at(history.get(), key, 0700);
    if (error == 0 || error == EEXIST) error = open_directory_below(history.get(), key, folder_);
  }
  return error;
}

std::vector<Generation> HistoryFolder::list() const { return listed(true, nullptr); }

// described reads each description. known and knownBytes let a caller pass the size it just
// measured for one generation; kUnweighed means none was measured. *weighed tells whether the
// cache on disk no longer matches what was found.
std::vector<Generation> HistoryFolder::listed(bool described, bool* weighed, unsigned known,
                                             uint64_t knownBytes) const {
  std::vector<Generation> out;
  std::vector<DirectoryEntry> entries;
  if (weighed != nullptr) *weighed = false;
  if (!folder_.valid() || !list_directory_at(folder_.get(), entries)) return out;
  const std::map<unsigned, Weight> cached = read_weights(folder_.get());
  size_t fromCache = 0;
  for (const DirectoryEntry& entry : entries) {
    Generation generation;
    if (!generation_number(entry.name, generation.number)) continue;
    // A failed read may have changed the number, so the generation is rebuilt from the folder name
    // and marked unreadable; it is still listed and weighed.
    if (described && read(generation.number, generation) != 0) {
      generation = Generation();
      generation.number = static_cast<unsigned>(std::stoul(entry.name));
      generation.readable = false;
    }
    const FileStatus folderStatus = status_at(folder_.get(), entry.name);
    // A size the caller just measured wins over the cache, and it is stamped with the folder's
    // current times so that prune writes it to the cache.
    if (folderStatus.type == FileType::kDirectory && known != 0 && generation.number == known &&
        knownBytes != kUnweighed) {
      // Weighed anew all the same: the cache is written with it.
      generation.bytes = knownBytes;
      generation.weighedAt = {folderStatus.modifiedTime, folderStatus.changedTime};
      out.push_back(std::move(generation));
      continue;
    }
    const auto weight = cached.find(generation.number);
    if (folderStatus.type == FileType::kDirectory && weight != cached.end() && same_times(weight->second, folderStatus)) {
      generation.bytes = weight->second.bytes;
      generation.weighedAt = {folderStatus.modifiedTime, folderStatus.changedTime};
      ++fromCache;
      out.push_back(std::move(generation));
      continue;
    }
    UniqueFd folder;
    // A miss is weighed by summing the sizes of regular files and of links (the link's own size).
    // Subfolders and other types add nothing. A folder that will not open stays at 0 bytes with
    // default times.
    if (openGeneration(generation.number, folder) == 0) {
      // The folder's times before its files are weighed: a file that comes
      // meanwhile moves them, and the next run weighs it again.
      const FileStatus before = status_at(folder.get(), std::string());
      std::vector<DirectoryEntry> files;
      list_directory_at(folder.get(), files);
      for (const DirectoryEntry& file : files) {
        const FileStatus status = status_at(folder.get(), file.name);
        if (status.type == FileType::kRegular || status.type == FileType::kSymbolicLink) generation.bytes += status.size;
      }
      generation.weighedAt = {before.modifiedTime, before.changedTime};
    }
    out.push_back(std::move(generation));
  }
  // Anything weighed anew, or a cached generation that is gone.
  if (weighed != nullptr) *weighed = fromCache != out.size() || cached.size() != fromCache;
  std::sort(out.begin(), out.end(), [](const Generation& a, const Generation& b) { return a.number < b.number; });
  return out;
}

int HistoryFolder::openGeneration(unsigned number, UniqueFd& folder) const {
  if (!folder_.valid()) return ENOENT;
  return open_directory_below(folder_.get(), std::to_string(number), folder);
}

int HistoryFolder::read(unsigned number, Generation& generation) const {
  UniqueFd folder;
  if (const int error = openGeneration(number, folder)) return error;
  std::string text;
  if (const int error = read_small_file(folder.get(), kDescription, text)) return error;
  generation.number = number;
  return parse_generation(text, generation) ? 0 : EINVAL;
}

// The new number is one past the highest present, 1 when there is none. Leftover drafts are
// removed on the way.
int HistoryFolder::publish(const std::string& draft, unsigned& number, bool flush) const {
  if (!folder_.valid()) return ENOENT;
  std::vector<DirectoryEntry> entries;
  if (!list_directory_at(folder_.get(), entries)) return EIO;
  unsigned last = 0;
  for (const DirectoryEntry& entry : entries) {
    unsigned n = 0;
    if (generation_number(entry.name, n)) last = std::max(last, n);
    // Under the directory's lock no other run makes one: another draft is
    // what a run left that could not publish it.
    if (is_draft_name(entry.name) && entry.name != draft) remove(entry.name);
  }
  // A number freed by pruning the newest is never reused while a higher number exists, because
  // only the highest present counts.
  number = last + 1;
  if (const int error = rename_at(folder_.get(), draft, folder_.get(), std::to_string(number), true)) return error;
  return flush ? this->flush() : 0;
}

int HistoryFolder::flush() const {
  if (!folder_.valid()) return ENOENT;
  return flush_directory(folder_.get());
}

// Removes only the description and stored names, with their ".part" forms, then the folder itself.
// A folder that is missing counts as removed (0). Anything else left inside makes
// remove_directory_at fail, and that error is returned with the folder kept.
int HistoryFolder::remove(const std::string& name) const {
  if (!folder_.valid()) return ENOENT;
  UniqueFd folder;
  const int opened = open_directory_below(folder_.get(), name, folder);
  if (opened != 0) return opened == ENOENT ? 0 : opened;
  std::vector<DirectoryEntry> entries;
  list_directory_at(folder.get(), entries);
  std::vector<const std::string*> ours;
  ours.reserve(entries.size());
  for (const DirectoryEntry& entry : entries) {
    // Our own names only: a part-written copy ("x0.part") included.
    const std::string base = entry.name.size() > 5 && entry.name.compare(entry.name.size() - 5, 5, ".part") == 0
                                 ? entry.name.substr(0, entry.name.size() - 5)
                                 : entry.name;
    // For example, "x3.part" has the base "x3" and goes, while "notes" is left.
    if (entry.name != kDescription && !is_stored_name(base)) continue;
    // A directory at such a name keeps the folder: the listing tells most,
    // and an unlink without AT_REMOVEDIR never removes one (EISDIR) where it
    // cannot tell. No look at each file first.
    if (entry.type == DT_DIR) continue;
    ours.push_back(&entry.name);
  }
  auto unlink = [&folder, &ours](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) remove_file_at(folder.get(), *ours[i]);
  };
  // Below kRemovedOnTwoThreads names, one thread does it all. Above it, for example with 3000
  // names, the other thread unlinks names 1500 to 2999 while this one does 0 to 1499. The pointers
  // stay valid because entries lives until join.
  if (ours.size() < kRemovedOnTwoThreads) {
    unlink(0, ours.size());
  } else {
    // Most of what an unlink costs is the release of the file once its name
    // is gone (its blocks, its inode), which the directory's lock does not
    // hold back: a generation of thousands goes on two threads.
    const size_t half = ours.size() / 2;
    Beside other([&unlink, half, &ours] { unlink(half, ours.size()); });
    unlink(0, half);
    other.join();
  }
  // The descriptor is closed before its directory is removed.
  folder.reset();
  return remove_directory_at(folder_.get(), name);
}

// Walks newest first. keep always stays, and it counts toward the count and bytes even over
// budget. Any other generation stays while fewer than keepCount are kept and its bytes still fit.
// The test is made for each generation, not stopped at the first miss: with keepCount 4, keepBytes
// 100 and sizes 40, 50, 30, 10, the 30 goes and the 10 stays (total 100).
size_t HistoryFolder::prune(size_t keepCount, uint64_t keepBytes, unsigned keep, uint64_t keepWeighs) const {
  // Numbers and sizes are all it weighs: the descriptions (a line per file
  // of each run kept) are not read.
  bool weighed = false;
  std::vector<Generation> generations = listed(false, &weighed, keep, keepWeighs);
  size_t dropped = 0;
  size_t kept = 0;
  uint64_t bytes = 0;
  std::map<unsigned, Weight> weights;
  auto keepIt = [&](const Generation& generation) {
    ++kept;
    bytes += generation.bytes;
    Weight& weight = weights[generation.number];
    weight.bytes = generation.bytes;
    weight.modified = generation.weighedAt.first;
    weight.changed = generation.weighedAt.second;
  };
  for (auto generation = generations.rbegin(); generation != generations.rend(); ++generation) {
    if (generation->number == keep || (kept < keepCount && bytes + generation->bytes <= keepBytes)) {
      keepIt(*generation);
      continue;
    }
    if (remove(std::to_string(generation->number)) == 0) {
      ++dropped;
    } else {
      // A generation that could not be removed is counted as kept, so its weight stays in the
      // cache and in the budget.
      keepIt(*generation);
    }
  }
  // The cache is rewritten only when something was weighed or dropped. It is removed when no
  // generation is left to describe.
  if (dropped != 0) flush_directory(folder_.get());
  if (weighed || dropped != 0) {
    if (weights.empty()) {
      remove_file_at(folder_.get(), kWeights);
    } else {
      write_weights(folder_.get(), weights);
    }
  }
  return dropped;
}

// Removes the cache when it is the only entry, then tries to remove the target's folder and the
// history folder. remove_directory_at fails on a non-empty folder, which stops the climb early.
void HistoryFolder::removeIfEmpty(const StateDirectory& state, const std::string& target) {
  // The weights of no generation go first: nothing else but them is left.
  std::vector<DirectoryEntry> entries;
  if (folder_.valid() && list_directory_at(folder_.get(), entries) && entries.size() == 1 &&
      entries.front().name == kWeights) {
    remove_file_at(folder_.get(), kWeights);
  }
  folder_.reset();
  if (state.folder() < 0) return;
  UniqueFd history;
  if (open_directory_below(state.folder(), kHistoryFolder, history) != 0) return;
  if (remove_directory_at(history.get(), install_record_name(target)) != 0) return;
  history.reset();
  remove_directory_at(state.folder(), kHistoryFolder);
}

// Newest first: an unreadable generation or one already undone is skipped, and only a standing
// undo cancels its target. For example, 1 install, 2 undoes 1, 3 undoes 2 gives [3, 1]: 2 is
// skipped, so 1 is never marked undone.
std::vector<unsigned> standing_generations(const std::vector<Generation>& generations) {
  std::vector<unsigned> standing;
  std::set<unsigned> undone;
  std::vector<const Generation*> newestFirst;
  for (const Generation& generation : generations) newestFirst.push_back(&generation);
  std::sort(newestFirst.begin(), newestFirst.end(),
            [](const Generation* a, const Generation* b) { return a->number > b->number; });
  for (const Generation* generation : newestFirst) {
    if (!generation->readable || undone.count(generation->number) != 0) continue;
    standing.push_back(generation->number);
    if (generation->kind == GenerationKind::kUndo) undone.insert(generation->undoes);
  }
  return standing;
}

// Copies one entry under the name `to` and returns 0 or an errno. A link is recreated as a link
// with its times, and its digest is all zero. A regular file is created exclusively with 0600,
// filled while it is hashed, then given the source's mode bits and times, and fsynced when flush
// is set. A missing source returns its status error, any other type EINVAL. After the create, any
// failure removes the copy.
int copy_entry_at(int from, const std::string& name, int toDirectory, const std::string& to, bool flush,
                  Sha256Digest* digest) {
  const FileStatus status = status_at(from, name);
  if (status.type == FileType::kSymbolicLink) {
    std::string target(4096, '\0');
    const ssize_t n = retry_eintr([&] { return g_sys.readlinkat(from, name.c_str(), &target[0], target.size()); });
    if (n < 0) return errno;
    // A target that fills the whole 4096-byte buffer may have been cut short, so it is refused
    // rather than copied truncated.
    if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
    target.resize(static_cast<size_t>(n));
    if (retry_eintr([&] { return g_sys.symlinkat(target.c_str(), toDirectory, to.c_str()); }) != 0) return errno;
    set_times_at(toDirectory, to, status.accessedTime, status.modifiedTime);
    if (digest != nullptr) digest->fill(0);
    return 0;
  }
  if (status.type != FileType::kRegular) return status.type == FileType::kNone ? status.error : EINVAL;
  UniqueFd source;
  if (const int error = open_unnoticed_at(from, name, source)) return error;
  // Checked again on the open descriptor, since the name may have changed after the first status
  // read.
  if (status_at(source.get(), std::string()).type != FileType::kRegular) return EINVAL;
  UniqueFd copy;
  if (const int error = open_at(toDirectory, to, O_WRONLY | O_CREAT | O_EXCL, 0600, copy)) return error;
  auto fail = [&](int error) {
    copy.reset();
    remove_file_at(toDirectory, to);
    return error;
  };
  Sha256 hash;
  char buffer[65536];
  for (;;) {
    const long n = read_from(source.get(), buffer, sizeof buffer);
    if (n < 0) return fail(static_cast<int>(-n));
    if (n == 0) break;
    if (digest != nullptr && hash.update(buffer, static_cast<size_t>(n)) != 0) return fail(ENOMEM);
    if (!sys_write_all(copy.get(), buffer, static_cast<size_t>(n))) return fail(errno);
  }
  if (digest != nullptr && hash.finish(*digest) != 0) return fail(ENOMEM);
  if (retry_eintr([&] { return g_sys.fchmod(copy.get(), status.mode & 07777); }) != 0) return fail(errno);
  const struct timespec times[2] = {status.accessedTime, status.modifiedTime};
  if (retry_eintr([&] { return g_sys.futimens(copy.get(), times); }) != 0) return fail(errno);
  if (flush && retry_eintr([&] { return g_sys.fsync(copy.get()); }) != 0) return fail(errno);
  return 0;
}

// A hard link shares the file without copying it. Any link failure, such as EXDEV across file
// systems, falls back to a copy that is fsynced.
int keep_entry_at(int from, const std::string& name, int toDirectory, const std::string& to) {
  if (retry_eintr([&] { return g_sys.linkat(from, name.c_str(), toDirectory, to.c_str(), 0); }) == 0) return 0;
  return copy_entry_at(from, name, toDirectory, to, true);
}

// Ends a draft that a run left behind. A committed draft is published without a flush. Otherwise,
// or if publishing fails, the draft is removed and empty folders go. Without a state folder, a
// history folder or a directory at the draft's name, nothing happens.
void settle_history_draft(const std::string& target, const std::string& draft, bool committed) {
  StateDirectory state;
  if (state.open(false) != StateRefusal::kNone) return;
  HistoryFolder folder;
  if (folder.open(state, target, false) != 0) return;
  if (status_at(folder.fd(), draft).type != FileType::kDirectory) return;
  unsigned number = 0;
  if (committed && folder.publish(draft, number) == 0) return;
  folder.remove(draft);
  folder.removeIfEmpty(state, target);
}
