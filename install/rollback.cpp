#include "install/rollback.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "install/history.h"
#include "install/recovery.h"
#include "platform/beside.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/retry_eintr.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

const char kBackupDirPrefix[] = ".qrw5-run-";
const char kJournalFileName[] = "journal";

namespace {

constexpr WChar kSlash = u'/';
constexpr char kJournalVersion[] = "qrw5-journal 2";
// What the name of a temporary file of the run begins with, before its
// number and its tag.
constexpr char kTemporaryMark[] = ".w5mv-";
// What the name of a staging directory begins with, before its number and
// the run's tag.
constexpr char kStagingMark[] = ".qrw5-staging-";
// How deep a staged tree is taken apart: deeper than any kit's paths go.
constexpr int kDeepestStagedLevel = 512;

WString strip_trailing_slashes(WString path) {
  while (path.size() > 1 && path.back() == kSlash) path.pop_back();
  return path;
}

std::string number(uint64_t value) { return std::to_string(value); }

bool same_identity(const FileStatus& status, dev_t device, ino_t inode) {
  return status.type != FileType::kNone && status.device == device && status.inode == inode;
}

std::string times_line(const DirectoryTimesRecord& times) {
  return "D " + hex_word(times.path) + " " + number(static_cast<uint64_t>(times.accessed.tv_sec)) + " " +
         number(static_cast<uint64_t>(times.accessed.tv_nsec)) + " " +
         number(static_cast<uint64_t>(times.modified.tv_sec)) + " " +
         number(static_cast<uint64_t>(times.modified.tv_nsec));
}

// The line that describes `backup` before its rename: B into the run's backup
// directory, E into its folder's own.
std::string backup_line(const BackupRecord& backup) {
  return std::string(backup.inOwnFolder ? "E " : "B ") + hex_word(backup.backup) + " " + number(backup.device) + " " +
         number(backup.inode) + " " + hex_word(backup.original);
}

// A backup's name: one level, made of what the journal writes ("b" and a
// number), so that a line cannot name the journal or anything outside.
bool is_backup_name(const std::string& name) {
  if (name.size() < 2 || name[0] != 'b') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_tag(const std::string& tag) {
  return !tag.empty() && tag.size() <= 32 &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool ascii_equal_ignoring_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void note_skipped(UndoResult& result, const std::string& relative, int error) {
  for (const SkippedPath& skipped : result.skipped) {
    if (skipped.path == relative) return;
  }
  result.skipped.push_back(SkippedPath{relative, error});
}

// Opens what holds `relative` below `target`; a missing level is no fault
// (there is nothing to undo there), anything else is noted as skipped.
bool reach(int target, const std::string& relative, UniqueFd& parent, std::string& name, UndoResult& result,
           bool noteMissing = false) {
  const int error = open_parent_below(target, relative, parent, name);
  if (error == 0) return true;
  if (noteMissing || (error != ENOENT && error != ENOTDIR)) note_skipped(result, relative, error);
  return false;
}

// Opens the directory `relative` below `target` as a backup directory: one of
// this user's, closed to everyone else. Anyone else's put at its name is not
// taken for it: a user's file is never put back from there.
int open_backup_directory_at(int target, const std::string& relative, UniqueFd& out) {
  UniqueFd directory;
  if (const int error = open_directory_below(target, relative, directory)) return error;
  const FileStatus status = status_at(directory.get(), std::string());
  if (status.type != FileType::kDirectory) return status.type == FileType::kNone ? status.error : ENOTDIR;
  if (status.owner != g_sys.geteuid() || (status.mode & 0077) != 0) return EPERM;
  out = std::move(directory);
  return 0;
}

// Drops what a finished run left in the open backup directory `directory`
// (the replaced files); true when nothing is left in it then but the journal
// (`journalName`, null where there is none). After an unfinished run all
// that is in it is the user's, and stays.
bool empty_backup_directory(int directory, const char* journalName, bool committed) {
  std::vector<DirectoryEntry> left;
  list_directory_at(directory, left);
  bool empty = true;
  for (const DirectoryEntry& entry : left) {
    if (journalName != nullptr && entry.name == journalName) continue;
    // A file goes at once; a directory (which unlink refuses) stays.
    if (committed && remove_file_at(directory, entry.name) == 0) continue;
    empty = false;
  }
  return empty;
}

// Removes the directory `name` in `parent` with everything in it, reached
// without following a link at any level (a link in it is removed, never
// followed). Adds what went to `removed`; 0 or the errno of the last step.
int remove_tree_at(int parent, const std::string& name, size_t& removed, int depth = 0) {
  if (depth > kDeepestStagedLevel) return ELOOP;
  UniqueFd directory;
  if (const int error = open_directory_below(parent, name, directory)) return error;
  std::vector<DirectoryEntry> entries;
  if (!list_directory_at(directory.get(), entries)) return errno != 0 ? errno : EIO;
  for (const DirectoryEntry& entry : entries) {
    if (status_at(directory.get(), entry.name).type == FileType::kDirectory) {
      remove_tree_at(directory.get(), entry.name, removed, depth + 1);
    } else if (remove_file_at(directory.get(), entry.name) == 0) {
      ++removed;
    }
  }
  directory.reset();
  const int error = remove_directory_at(parent, name);
  if (error == 0) ++removed;
  return error;
}

// The mode a directory made with 0777 gets.
mode_t new_directory_mode() {
  const int mask = process_umask();
  return mask >= 0 ? static_cast<mode_t>(0777 & ~mask) : 0755;
}

}  // namespace

int open_backup_directory(int target, const std::string& backupName, const BackupRecord& backup, UniqueFd& out) {
  out.reset();
  if (!backup.inOwnFolder) return open_backup_directory_at(target, backupName, out);
  const std::string folder = relative_parent(backup.original);
  if (folder.empty() || backupName.find('/') != std::string::npos) return EINVAL;
  return open_backup_directory_at(target, folder + "/" + backupName, out);
}

int remove_tree_below(int parent, const std::string& name, size_t& removed) {
  return remove_tree_at(parent, name, removed);
}

bool is_run_temporary(const std::string& name, const std::string& tag) {
  // kTemporaryMark, a number, "-" and the tag.
  const size_t mark = sizeof(kTemporaryMark) - 1;
  const std::string end = "-" + tag;
  if (tag.empty() || name.size() <= mark + end.size() || name.compare(0, mark, kTemporaryMark) != 0 ||
      name.compare(name.size() - end.size(), end.size(), end) != 0) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<long>(mark), name.end() - static_cast<long>(end.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

UndoResult undo_journal(int target, int backups, const std::string& backupName, const JournalRecord& journal) {
  UndoResult result;
  UniqueFd parent;
  std::string name;
  if (!journal.committed) {
    // The run's own files first, each only while it is still the one the run
    // wrote: a file another program put there meanwhile stays.
    for (auto made = journal.written.rbegin(); made != journal.written.rend(); ++made) {
      if (!reach(target, made->path, parent, name, result)) continue;
      const FileStatus status = status_at(parent.get(), name);
      // A link too: an undo puts back links it took out.
      if ((status.type == FileType::kRegular || status.type == FileType::kSymbolicLink) &&
          same_identity(status, made->device, made->inode) &&
          remove_file_at(parent.get(), name) == 0) {
        ++result.removed;
      }
    }
    // Staged trees: one that took its name goes while it is still the one
    // the run staged; a staging directory goes whatever it holds (nobody
    // else could write into it: it was the run's, closed to others).
    for (auto staged = journal.stagedTrees.rbegin(); staged != journal.stagedTrees.rend(); ++staged) {
      if (staged->placed && reach(target, staged->path, parent, name, result)) {
        const FileStatus status = status_at(parent.get(), name);
        if (status.type == FileType::kDirectory && same_identity(status, staged->device, staged->inode)) {
          const int error = remove_tree_at(parent.get(), name, result.removed);
          if (error != 0) note_skipped(result, staged->path, error);
        }
      }
    }
    // Temporary files: each carries the run's tag and stands in a directory
    // the run noted before it made the file there.
    if (!journal.temporaryTag.empty()) {
      std::set<std::string> directories;
      for (const DirectoryTimesRecord& times : journal.directoryTimes) directories.insert(times.path);
      for (const std::string& made : journal.madeDirectories) directories.insert(made);
      for (const std::string& directory : directories) {
        // A directory that cannot be reached holds no temporary file that
        // recovery could remove anyway; the paths that matter are reported.
        UniqueFd fd;
        if (open_directory_below(target, directory, fd) != 0) continue;
        std::vector<DirectoryEntry> entries;
        if (!list_directory_at(fd.get(), entries)) continue;
        for (const DirectoryEntry& entry : entries) {
          if (!is_run_temporary(entry.name, journal.temporaryTag)) continue;
          const FileType type = status_at(fd.get(), entry.name).type;
          if ((type == FileType::kRegular || type == FileType::kSymbolicLink) && remove_file_at(fd.get(), entry.name) == 0) {
            ++result.removed;
          }
        }
      }
    }
    for (const std::string& file : journal.newFiles) {
      if (!reach(target, file, parent, name, result)) continue;
      if (status_at(parent.get(), name).type == FileType::kRegular && remove_file_at(parent.get(), name) == 0) {
        ++result.removed;
      }
    }
    // Directories the run removed come back (parents first) before anything
    // goes back into them; their times come back with the others below.
    for (auto removed = journal.removedDirectories.rbegin(); removed != journal.removedDirectories.rend(); ++removed) {
      if (!reach(target, removed->first, parent, name, result, true)) continue;
      const int error = make_directory_at(parent.get(), name, removed->second);
      if (error != 0 && error != EEXIST) {
        note_skipped(result, removed->first, error);
        continue;
      }
      UniqueFd made;
      if (open_directory_below(parent.get(), name, made) == 0) g_sys.fchmod(made.get(), removed->second);
    }
    // The user's files go back under the names they had, by rename: bytes,
    // mode, owner and times come back with them. A backup lies in the run's
    // backup directory or in its folder's (backups come folder by folder:
    // the last one opened serves the next).
    std::string besideFolder = "\n";  // none open yet
    UniqueFd beside;
    int besideError = ENOENT;
    // Where the run wrote a file of its own, and that file's identity.
    std::map<std::string, std::pair<dev_t, ino_t>> written;
    for (const MadeFileRecord& made : journal.written) written[made.path] = {made.device, made.inode};
    for (auto backup = journal.backups.rbegin(); backup != journal.backups.rend(); ++backup) {
      int from = backups;
      if (backup->inOwnFolder) {
        const std::string folder = relative_parent(backup->original);
        if (folder != besideFolder) {
          besideError = open_backup_directory(target, backupName, *backup, beside);
          besideFolder = folder;
          // Missing: the run died before it made it, so nothing went there.
          // Anything else: what it may hold stays where it is, and is named.
          if (besideError != 0 && besideError != ENOENT && besideError != ENOTDIR) {
            result.complete = false;
            note_skipped(result, folder + "/" + backupName, besideError);
          }
        }
        if (besideError != 0) continue;
        from = beside.get();
      }
      if (status_at(from, backup->backup).type == FileType::kNone) continue;
      if (backup->leftAside) {
        result.complete = false;
        note_skipped(result, backup->original, EEXIST);
        continue;
      }
      if (!reach(target, backup->original, parent, name, result, true)) {
        result.complete = false;
        continue;
      }
      // The run wrote its own file at this name, and something else stands
      // there now: a person saved the template after the run wrote it. That
      // file is newer than the backup and stays; the backup stays where it
      // is. (Without such a line, as after a power cut that lost it, the
      // backup goes back over whatever the run left there.)
      const auto own = written.find(backup->original);
      if (own != written.end()) {
        const FileStatus there = status_at(parent.get(), name);
        if (there.type != FileType::kNone && !same_identity(there, own->second.first, own->second.second)) {
          result.complete = false;
          note_skipped(result, backup->original, EEXIST);
          continue;
        }
      }
      const int error = rename_at(from, backup->backup, parent.get(), name);
      if (error == 0) {
        ++result.restored;
      } else {
        result.complete = false;
        note_skipped(result, backup->original, error);
      }
    }
  }
  // A staging directory never outlives its run, finished or not (a finished
  // run gave every one its name before it finished).
  for (auto staged = journal.stagedTrees.rbegin(); staged != journal.stagedTrees.rend(); ++staged) {
    if (!reach(target, staged->staging, parent, name, result)) continue;
    const FileStatus status = status_at(parent.get(), name);
    if (status.type == FileType::kDirectory && status.owner == g_sys.geteuid()) {
      const int error = remove_tree_at(parent.get(), name, result.removed);
      if (error != 0) note_skipped(result, staged->staging, error);
    }
  }
  // The folders' own backup directories go before the directory times come
  // back: each going moves its folder's times. After a finished run their
  // files are the replaced ones and go too; otherwise what is left in one
  // is a file of the user's that did not go back, and keeps it.
  std::set<std::string> ownFolders(journal.backupFolders.begin(), journal.backupFolders.end());
  for (const BackupRecord& backup : journal.backups) {
    if (backup.inOwnFolder) ownFolders.insert(relative_parent(backup.original));
  }
  for (const std::string& folder : ownFolders) {
    if (folder.empty()) continue;
    const std::string path = folder + "/" + backupName;
    UniqueFd beside;
    const int error = open_backup_directory_at(target, path, beside);
    if (error == ENOENT || error == ENOTDIR) continue;
    if (error != 0) {
      result.complete = false;
      note_skipped(result, path, error);
      continue;
    }
    if (!empty_backup_directory(beside.get(), nullptr, journal.committed)) {
      result.complete = false;
      result.kept.push_back(path);
      continue;
    }
    beside.reset();
    if (reach(target, path, parent, name, result)) remove_directory_at(parent.get(), name);
  }
  if (!journal.committed) {
    // Children before parents; a directory that holds anything not ours stays.
    for (auto made = journal.madeDirectories.rbegin(); made != journal.madeDirectories.rend(); ++made) {
      if (!reach(target, *made, parent, name, result)) continue;
      if (remove_directory_at(parent.get(), name) == 0) ++result.removed;
    }
    // Last: every removal above changed the times of the directory it was in.
    // The target's own are the caller's: the backup directory's going
    // changes them once more.
    for (const DirectoryTimesRecord& times : journal.directoryTimes) {
      if (times.path.empty()) continue;
      UniqueFd directory;
      if (open_directory_below(target, times.path, directory) == 0) {
        set_times_at(directory.get(), std::string(), times.accessed, times.modified);
      }
    }
  }
  // The run's backup directory: after a finished run its files are the
  // replaced ones and go; otherwise anything still in it is a file of the
  // user's that did not go back (or that no line names), and keeps it.
  if (!empty_backup_directory(backups, kJournalFileName, journal.committed)) {
    result.complete = false;
    result.kept.insert(result.kept.begin(), backupName);
  }
  if (result.complete) {
    remove_file_at(backups, kJournalFileName);
    remove_directory_at(target, backupName);
  }
  return result;
}

bool parse_journal(const std::string& bytes, JournalRecord& record, std::string* why) {
  record = JournalRecord();
  auto refuse = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  // Only whole lines: a run killed in the middle of a write leaves at most a
  // torn last line, whose step was never taken.
  const size_t end = bytes.rfind('\n');
  if (end == std::string::npos) return refuse("no journal");
  std::istringstream lines(bytes.substr(0, end + 1));
  std::string line;
  std::getline(lines, line);
  if (line != kJournalVersion) return refuse("another version");
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind;
    if (kind == "S") {
      if (!(words >> a) || !unhex_word(a, record.secret)) return refuse("damaged");
    } else if (kind == "R") {
      if (!(words >> a) || !unhex_word(a, record.temporaryTag) || !is_tag(record.temporaryTag)) {
        return refuse("damaged");
      }
    } else if (kind == "D") {
      DirectoryTimesRecord times;
      long long as = 0, ans = 0, ms = 0, mns = 0;
      if (!(words >> a >> as >> ans >> ms >> mns) || !unhex_word(a, times.path)) return refuse("damaged");
      if (!times.path.empty() && !is_clean_relative_path(times.path)) return refuse("outside");
      times.accessed = {static_cast<time_t>(as), static_cast<long>(ans)};
      times.modified = {static_cast<time_t>(ms), static_cast<long>(mns)};
      record.directoryTimes.push_back(times);
    } else if (kind == "M" || kind == "N") {
      std::string path;
      if (!(words >> a) || !unhex_word(a, path)) return refuse("damaged");
      if (!is_clean_relative_path(path)) return refuse("outside");
      (kind == "M" ? record.madeDirectories : record.newFiles).push_back(path);
    } else if (kind == "V") {
      std::string folder;
      if (!(words >> a) || !unhex_word(a, folder)) return refuse("damaged");
      if (!is_clean_relative_path(folder)) return refuse("outside");
      record.backupFolders.push_back(folder);
    } else if (kind == "B" || kind == "E") {
      BackupRecord backup;
      unsigned long long device = 0, inode = 0;
      if (!(words >> a >> device >> inode >> b) || !unhex_word(a, backup.backup) || !unhex_word(b, backup.original)) {
        return refuse("damaged");
      }
      backup.inOwnFolder = kind == "E";
      if (!is_backup_name(backup.backup) || !is_clean_relative_path(backup.original)) return refuse("outside");
      // A file at the top has no folder of its own but the target.
      if (backup.inOwnFolder && relative_parent(backup.original).empty()) return refuse("outside");
      backup.device = static_cast<dev_t>(device);
      backup.inode = static_cast<ino_t>(inode);
      record.backups.push_back(backup);
    } else if (kind == "F") {
      MadeFileRecord made;
      unsigned long long device = 0, inode = 0;
      if (!(words >> device >> inode >> a) || !unhex_word(a, made.path)) return refuse("damaged");
      if (!is_clean_relative_path(made.path)) return refuse("outside");
      made.device = static_cast<dev_t>(device);
      made.inode = static_cast<ino_t>(inode);
      record.written.push_back(made);
    } else if (kind == "Q") {
      unsigned mode = 0;
      std::string path;
      if (!(words >> std::oct >> mode >> std::dec >> a) || !unhex_word(a, path)) return refuse("damaged");
      if (!is_clean_relative_path(path)) return refuse("outside");
      record.removedDirectories.emplace_back(path, static_cast<mode_t>(mode & 07777));
    } else if (kind == "G") {
      StagedTreeRecord staged;
      if (!(words >> a >> b) || !unhex_word(a, staged.staging) || !unhex_word(b, staged.path)) return refuse("damaged");
      if (!is_clean_relative_path(staged.staging) || !is_clean_relative_path(staged.path) ||
          relative_parent(staged.staging) != relative_parent(staged.path) ||
          relative_leaf(staged.staging).compare(0, sizeof(kStagingMark) - 1, kStagingMark) != 0) {
        return refuse("outside");
      }
      record.stagedTrees.push_back(staged);
    } else if (kind == "T") {
      unsigned long long device = 0, inode = 0;
      std::string path;
      if (!(words >> device >> inode >> a) || !unhex_word(a, path)) return refuse("damaged");
      // Only a tree the journal staged takes a name.
      for (StagedTreeRecord& staged : record.stagedTrees) {
        if (staged.path != path) continue;
        staged.placed = true;
        staged.device = static_cast<dev_t>(device);
        staged.inode = static_cast<ino_t>(inode);
      }
    } else if (kind == "H") {
      if (!(words >> a) || !unhex_word(a, record.historyDraft) || !is_draft_name(record.historyDraft)) {
        return refuse("damaged");
      }
    } else if (kind == "C") {
      record.committed = true;
    }
  }
  return true;
}

namespace {

// The name of the run's `index`-th backup in its history generation.
std::string stored_backup_name(size_t index) { return "r" + number(index); }

}  // namespace

// Links backups from the run's backup directory into the history's draft,
// in the order they are handed over, on a thread of its own. It stops at the
// first link (or copy, across file systems) that fails: what it did not do,
// keepHistory does, and reports.
class Rollback::HistoryLinker {
 public:
  HistoryLinker(int backups, int draft) : backups_(backups), draft_(draft) {
    thread_ = std::thread([this] { run(); });
  }
  ~HistoryLinker() { finish(false); }

  // Backups are handed over one by one, but the thread is woken for a
  // batch of them: a wake per backup cost the run more than the link did.
  static constexpr size_t kWakeBatch = 64;

  void add(std::string backup, std::string stored) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.emplace_back(std::move(backup), std::move(stored));
      wake = queue_.size() == kWakeBatch;
    }
    if (wake) wake_.notify_one();
  }

  // Waits for every link handed over: how many of them, from the first, are
  // in the draft. With `rethrow`, what the thread threw (std::bad_alloc) is
  // thrown here, on the waiting thread.
  size_t finish(bool rethrow) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    if (rethrow && thrown_) {
      std::exception_ptr thrown = thrown_;
      thrown_ = nullptr;
      std::rethrow_exception(thrown);
    }
    return linked_;
  }

 private:
  void run() {
    for (;;) {
      std::pair<std::string, std::string> next;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // Woken with a batch waiting, or for the rest at the end.
        if (queue_.empty()) wake_.wait(lock, [this] { return ending_ || queue_.size() >= kWakeBatch; });
        if (queue_.empty() || failed_) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      int error = 0;
      std::exception_ptr thrown;
      try {
        error = keep_entry_at(backups_, next.first, draft_, next.second);
      } catch (...) {
        // Nothing may leave the thread: it goes to whoever waits for it.
        thrown = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (error != 0 || thrown) {
        thrown_ = thrown;
        failed_ = true;
        return;
      }
      ++linked_;
    }
  }

  const int backups_;
  const int draft_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool ending_ = false;
  bool failed_ = false;
  size_t linked_ = 0;
  std::exception_ptr thrown_;
  std::thread thread_;
};

// Flushes the file system of an open folder each time it is asked, on a
// thread of its own, until it goes. It flushes through a descriptor of its
// own, never a duplicate of the run's: the kernel reports a write-back
// error once to each open file, and the flush at the run's end must see it.
class Rollback::EarlyFlush {
 public:
  explicit EarlyFlush(UniqueFd folder) : folder_(std::move(folder)) {
    thread_ = std::thread([this] { run(); });
  }
  // Waits for a flush under way: the end's flush would wait for it anyway.
  ~EarlyFlush() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }
  EarlyFlush(const EarlyFlush&) = delete;
  EarlyFlush& operator=(const EarlyFlush&) = delete;

  // Asked while a flush is under way: one more follows it.
  void ask() {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = true;
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return ending_ || asked_; });
        if (ending_) return;
        asked_ = false;
      }
      // Its outcome counts for nothing (the flush at the end is the one
      // that must succeed), and nothing may leave the thread.
      try {
        g_sys.syncfs(folder_.get());
      } catch (...) {
        return;
      }
    }
  }

  UniqueFd folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool ending_ = false;
  std::thread thread_;
};

void Rollback::noteWritten(uint64_t bytes) {
  ++unflushedFiles_;
  unflushedBytes_ += bytes;
  if (unflushedFiles_ < kEarlyFlushFiles && unflushedBytes_ < kEarlyFlushBytes) return;
  unflushedFiles_ = 0;
  unflushedBytes_ = 0;
  if (!earlyFlush_) {
    if (earlyFlushRefused_ || !targetFd_.valid()) return;
    UniqueFd own(retry_eintr([&] { return g_sys.openat(targetFd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
    try {
      if (own.valid()) earlyFlush_.reset(new EarlyFlush(std::move(own)));
    } catch (const std::exception&) {
      // No thread, or no memory for one.
    }
    if (!earlyFlush_) {
      // Without it the run is as durable, only its end slower.
      earlyFlushRefused_ = true;
      return;
    }
  }
  earlyFlush_->ask();
}

void Rollback::stopEarlyFlush() { earlyFlush_.reset(); }

Rollback::Rollback() = default;

Rollback::~Rollback() {
  // A run that never reached stop or rollback (an exception unwound it) is
  // left as a crash would leave it: journal and registration stay for
  // recovery; only the descriptors and the lock go.
  stopLinking();
  stopEarlyFlush();
}

void Rollback::stopLinking(bool rethrow) {
  linkAhead_ = false;
  if (!linker_) return;
  // What it linked stays linked: keepHistory starts after it.
  linkedAhead_ = linker_->finish(rethrow);
  linker_.reset();
}

void Rollback::linkAhead(size_t index, const BackupRecord& backup) {
  if (!linkAhead_ || history_ == nullptr || history_->keepCount == 0) return;
  // Links stay in the order of the backups: after one that only the end
  // can reach, none is linked ahead.
  if (backup.inOwnFolder) {
    stopLinking(true);
    return;
  }
  if (!linker_) {
    // The draft, made now rather than at the end; a failure to make it is
    // the end's to report, with nothing of this backup's success undone.
    const Failure failure = failure_;
    const int failureErrno = failureErrno_;
    int draft = -1;
    if (historyDraft(draft) != 0) {
      failure_ = failure;
      failureErrno_ = failureErrno;
      stopLinking();
      return;
    }
    try {
      linker_.reset(new HistoryLinker(backupFd_.get(), draft));
    } catch (const std::system_error&) {
      stopLinking();
      return;
    }
  }
  linker_->add(backup.backup, stored_backup_name(index));
}

DWORD Rollback::fail(DWORD code, int error, const char* operation, const std::string& path) {
  failureErrno_ = error;
  failure_ = failure_from_errno(error, operation, path);
  return code;
}

DWORD Rollback::fail(FailureKind kind, DWORD code, int error, const char* operation, const std::string& path) {
  fail(code, error, operation, path);
  failure_.kind = kind;
  return code;
}

DWORD Rollback::journal(const std::string& line) {
  if (!begun_) {
    const DWORD begun = begin();
    if (begun != 0) return begun;
  }
  if (!journalFile_.valid()) return 0;
  const int error = append_bytes(journalFile_.get(), line + "\n");
  if (error != 0) return fail(errnoToCode(error), error, "write", backupName_ + "/" + kJournalFileName);
  unflushed_ = true;
  return 0;
}

DWORD Rollback::barrier() {
  if (!journalFile_.valid()) return 0;
  if (unflushed_) {
    if (const int error = flush_data(journalFile_.get())) {
      return fail(errnoToCode(error), error, "fdatasync", backupName_ + "/" + kJournalFileName);
    }
    unflushed_ = false;
  }
  if (!durableOnce_) {
    // Once a run: what leads recovery to the journal (the registration, and
    // the names of the journal and of its directory) must be on disk too.
    int error = flush_directory(backupFd_.get());
    if (error == 0) error = flush_directory(targetFd_.get());
    if (error == 0) error = lock_.flushRegistration();
    if (error != 0) return fail(errnoToCode(error), error, "fsync", backupName_);
    durableOnce_ = true;
  }
  return 0;
}

bool Rollback::relativeOf(const WString& path, std::string& relative) const {
  relative.clear();
  if (targetNarrow_.empty()) return false;
  std::string narrow = narrow_lib(strip_trailing_slashes(path));
  if (narrow.empty()) return false;
  if (narrow == targetNarrow_) return true;
  const std::string base = targetNarrow_ == "/" ? std::string("/") : targetNarrow_ + "/";
  if (narrow.compare(0, base.size(), base) != 0) return false;
  relative = narrow.substr(base.size());
  return is_clean_relative_path(relative);
}

DWORD Rollback::start(const WString& targetDir, int lockWaitMilliseconds, TemplatesLock* held) {
  return startAt(targetDir.empty() ? Path() : Path::fromText(targetDir), targetDir, lockWaitMilliseconds, held);
}

DWORD Rollback::start(const Path& target, int lockWaitMilliseconds, TemplatesLock* held) {
  return startAt(target, target.textWithSlash(), lockWaitMilliseconds, held);
}

DWORD Rollback::startAt(const Path& targetPath, const WString& targetDir, int lockWaitMilliseconds,
                        TemplatesLock* held) {
  records.emplace_back();
  RollbackRecord& record = records.back();
  record.targetDir = targetDir;
  begun_ = false;
  failureErrno_ = 0;
  plannedDraft_.clear();
  historyFlushedWithTarget_ = false;
  stopLinking();
  linkAhead_ = true;
  linkedAhead_ = 0;
  stopEarlyFlush();
  unflushedFiles_ = 0;
  unflushedBytes_ = 0;
  earlyFlushRefused_ = false;
  if (targetDir.empty()) return 0;

  // Not absolute, or not in the locale's encoding: no directory to take.
  const std::string& target = targetPath.native();
  if (target.empty()) return fail(kErrorFileNotFound, EILSEQ, "", ".");

  // A templates directory that does not exist yet is written whole under a
  // hidden name beside it, and takes its name only once the install stands
  // (publishStaged): nobody ever sees a part of it. The lock and the
  // backup directory live in the staging directory; an open file
  // description's lock stays with the file across the rename, so the
  // directory stays locked at its new name. The levels above it that are
  // missing too are made first, as they are; every level, and the staging
  // directory's name, is registered before it is made, so that recovery
  // removes them should the run die at any point from here on.
  std::vector<Path> missingLevels;
  for (Path level = targetPath; !level.empty() && level.native() != "/"; level = level.parent()) {
    const FileStatus status = followed_file_status(level.native());
    if (status.type == FileType::kDirectory) break;
    if (status.type != FileType::kNone || status.error != ENOENT) {
      return fail(kErrorFileNotFound, status.type == FileType::kNone ? status.error : ENOTDIR, "stat",
                  level.native());
    }
    missingLevels.insert(missingLevels.begin(), level);
  }
  const bool staging = !missingLevels.empty();
  if (staging) missingLevels.pop_back();
  std::vector<std::string> missing;
  for (const Path& level : missingLevels) missing.push_back(level.native());
  targetNarrow_ = target;
  targetText_ = targetPath.text();
  RunRegistration early;
  StateDirectory state;
  std::string stagingPath;
  if (staging) {
    if (state.open(true) != StateRefusal::kNone) {
      return fail(FailureKind::kStateFolder, kErrorInvalidParameter, state.error(), "", state.failedPath());
    }
    const std::string parentPath = targetPath.parent().native();
    // A fresh tag: nothing of an earlier run can stand at the name.
    stagedTarget_ = std::string(kStagingMark) + "0-" + random_name_part(8);
    stagingPath = (parentPath == "/" ? std::string() : parentPath) + "/" + stagedTarget_;
    early.target = target;
    early.staging = stagedTarget_;
    for (const std::string& level : missing) early.madeLevels.push_back(MadeLevel{level, false, 0, 0});
    if (const int error = write_registration(state, early)) {
      stagedTarget_.clear();
      return fail(FailureKind::kStateFolder, errnoToCode(error), error, "write", state.path());
    }
    int error = 0;
    std::string failedAt = target;
    for (const Path& made : missingLevels) {
      const std::string& level = made.native();
      error = make_directory(level, 0777);
      if (error == 0) {
        // Its identity, so that only this directory is ever removed as the
        // run's: not one that somebody puts at its name later.
        MadeLevel madeLevel{level, false, 0, 0};
        const FileStatus status = file_status(level);
        if (status.type == FileType::kDirectory) {
          madeLevel.haveIdentity = true;
          madeLevel.device = status.device;
          madeLevel.inode = status.inode;
        }
        madeLevels_.push_back(madeLevel);
        record.catalogs.push_back(made.text());
        continue;
      }
      // Made meanwhile by someone else: usable, and never ours to remove.
      if (error == EEXIST && is_directory(level)) {
        error = 0;
        continue;
      }
      failedAt = level;
      break;
    }
    if (error == 0) error = open_directory(parentPath, stagedParent_);
    // Closed to everyone else while the run fills it; its mode comes with
    // its name.
    if (error == 0) error = make_directory_at(stagedParent_.get(), stagedTarget_, 0700);
    if (error != 0) {
      // The staging directory is never removed here: a name taken by
      // anything is not the run's.
      stagedParent_.reset();
      stagedTarget_.clear();
      removeMadeLevels();
      remove_registration(state, early.entry);
      return fail(kErrorFileNotFound, error, "mkdir", failedAt);
    }
    early.madeLevels = madeLevels_;
  }
  // The lock takes the registration over (made levels and all).
  DWORD result = 0;
  if (held != nullptr && held->held() && !staging) {
    lock_.takeOver(*held);
  } else if (staging) {
    result = lock_.acquire(Path::fromNative(stagingPath), lockWaitMilliseconds, nullptr, true, &early);
  } else {
    result = lock_.acquire(targetPath, lockWaitMilliseconds, nullptr, true, nullptr);
  }
  if (result == 0) {
    const int error = staging ? open_directory_below(stagedParent_.get(), stagedTarget_, targetFd_)
                              : open_directory(target, targetFd_);
    if (error != 0) result = kErrorFileNotFound;
  }
  if (result != 0) {
    const int error = lock_.held() ? ENOENT : lock_.failure().error;
    targetFd_.reset();
    lock_.release();
    if (staging) removeStagedTarget();
    removeMadeLevels();
    if (staging) remove_registration(state, early.entry);
    fail(result, error, "lock", ".");
    failure_ = lock_.failure();
    return result;
  }
  targetBefore_ = status_at(targetFd_.get(), std::string());
  // We hold the lock: a run of ours registered here is gone.
  recover_locked_directory(targetPath, nullptr, lock_.registrationEntry());
  return 0;
}

void Rollback::removeMadeLevels() {
  remove_made_levels(madeLevels_, true);
  madeLevels_.clear();
}

void Rollback::removeStagedTarget() {
  if (stagedTarget_.empty() || !stagedParent_.valid()) return;
  size_t removed = 0;
  const FileStatus status = status_at(stagedParent_.get(), stagedTarget_);
  if (status.type == FileType::kDirectory && status.owner == g_sys.geteuid()) {
    remove_tree_at(stagedParent_.get(), stagedTarget_, removed);
  }
  stagedTarget_.clear();
  stagedParent_.reset();
}

void Rollback::abandonBegin() {
  journalFile_.reset();
  if (backupFd_.valid()) {
    remove_file_at(backupFd_.get(), kJournalFileName);
    backupFd_.reset();
    remove_directory_at(targetFd_.get(), backupName_);
  }
  backupName_.clear();
  if (!records.empty()) records.back().backupDir.clear();
}

DWORD Rollback::begin() {
  if (begun_ || records.empty()) return 0;
  RollbackRecord& record = records.back();
  if (record.targetDir.empty()) {
    begun_ = true;
    return 0;
  }
  if (!targetFd_.valid()) return fail(kErrorInvalidParameter, EBADF, "", ".");
  const std::string secret = random_name_part(24);
  const std::string tag = random_name_part(8);
  backupName_ = kBackupDirPrefix + random_name_part(12);
  // Registered first: a journal that no registration of this user names is
  // never acted upon. The directory's times stay those from before the lock.
  int error = lock_.updateRegistration([&](RunRegistration& registration) {
    registration.journal = backupName_;
    registration.secret = secret;
  });
  if (error != 0) return fail(FailureKind::kStateFolder, errnoToCode(error), error, "write", state_directory_path());

  error = make_directory_at(targetFd_.get(), backupName_, 0700);
  if (error == 0) {
    error = open_directory_below(targetFd_.get(), backupName_, backupFd_);
    if (error == 0) {
      error = open_at(backupFd_.get(), kJournalFileName, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0600, journalFile_);
    }
  }
  if (error != 0) {
    abandonBegin();
    return fail(errnoToCode(error), error, "mkdir", backupName_);
  }
  // The target's text as it was given, not made again from its bytes.
  record.backupDir = (targetText_ == u"/" ? WString() : targetText_) + u"/" + widen_lib(backupName_) + u"/";
  record.journal.secret = secret;
  record.journal.temporaryTag = tag;

  std::string header = std::string(kJournalVersion) + "\nS " + hex_word(secret) + "\nR " + hex_word(tag) + "\n";
  // A run that keeps a history names its draft now, with the header: the
  // line is on disk with the journal's first flush, and making the draft
  // at the end needs no flush of its own (which, after thousands of new
  // files, would write out everything they changed before the one flush
  // that does so anyway). Recovery minds a draft that was never made.
  if (history_ != nullptr && history_->keepCount != 0) {
    plannedDraft_ = new_draft_name();
    header += "H " + hex_word(plannedDraft_) + "\n";
    record.journal.historyDraft = plannedDraft_;
  }
  // The templates directory's own times, and where recovery looks for the
  // run's temporary files at the top (also when the run made it).
  if (targetBefore_.type == FileType::kDirectory) {
    DirectoryTimesRecord times{std::string(), targetBefore_.accessedTime, targetBefore_.modifiedTime};
    header += times_line(times) + "\n";
    record.journal.directoryTimes.push_back(times);
  }
  notedDirectories_.insert(std::string());
  // One write: a header torn by a kill is no journal, and the backup
  // directory of such a run holds nothing else yet.
  error = append_bytes(journalFile_.get(), header);
  if (error != 0) {
    record.journal = JournalRecord();
    plannedDraft_.clear();
    abandonBegin();
    return fail(errnoToCode(error), error, "write", backupName_ + "/" + kJournalFileName);
  }
  unflushed_ = true;
  begun_ = true;
  return barrier();
}

int Rollback::flushOtherFileSystems(std::string& failedAt) {
  for (const auto& other : otherFileSystems_) {
    UniqueFd folder;
    if (open_directory_below(targetFd_.get(), other.second, folder) == 0 && g_sys.syncfs(folder.get()) != 0) {
      failedAt = other.second;
      return errno;
    }
  }
  return 0;
}

void Rollback::finishRun() {
  journalFile_.reset();
  backupFd_.reset();
  ownFolderFd_.reset();
  lock_.endRun();
  // The registration goes with the lock (with the last sharer's release).
  lock_.release();
}

DWORD Rollback::stop(const std::function<void()>& installed) {
  bool said = false;
  auto stands = [&] {
    if (said) return;
    said = true;
    if (installed) installed();
  };
  if (records.empty()) {
    stands();
    return 0;
  }
  // (keepHistory, when the run keeps one, has taken its links already.)
  stopLinking();
  stopEarlyFlush();
  RollbackRecord& record = records.back();
  // Nothing changed (no journal was begun): nothing to flush or to drop.
  if (journalFile_.valid()) {
    // The install is made durable before the backups that could undo it go;
    // the mark that it finished is flushed too, so that recovery after a
    // power cut never undoes half of a finished install.
    // A templates directory the run made was flushed whole before it took
    // its name, and nothing was written into it since. Elsewhere what the
    // run wrote was flushed (and a failure to do so failed the run) before
    // anything staged took its name: this flush makes those names durable.
    if (!madeTarget_) g_sys.syncfs(targetFd_.get());
    std::string ignored;
    flushOtherFileSystems(ignored);
    // A templates directory staged whole that stands at its name is a
    // finished run to recovery with or without the mark: it is written,
    // and not flushed.
    if (journal("C") == 0 && !madeTarget_) flush_data(journalFile_.get());
    record.journal.committed = true;
    journalFile_.reset();
    stands();
    // The generation stands from here on: it gets its number (recovery
    // gives it one should the run die before), and the oldest go. They go
    // in the state folder while the backups go below, each a file at a time
    // in a directory of its own: on a thread of their own, side by side.
    std::unique_ptr<Beside> pruning;
    if (history_ != nullptr && historyKept_ && draftFd_.valid()) {
      draftFd_.reset();
      unsigned number = 0;
      if (historyFolder_.publish(draftName_, number, false) == 0) {
        RunHistory* history = history_;
        const HistoryFolder* folder = &historyFolder_;
        pruning.reset(new Beside([history, folder, number] {
          history->dropped = folder->prune(history->keepCount, history->keepBytes, number, history->storedBytes);
        }));
        // Its name is flushed while the oldest go, so that the two flushes
        // reach the disk together: the oldest may go first, since the draft
        // is on disk whole and recovery numbers it should the name be lost.
        // A name not flushed is not told as the generation's, as before.
        if (historyFolder_.flush() == 0) history_->published = number;
      }
    } else if (history_ != nullptr && history_->keepCount == 0) {
      // No history kept: what older runs left goes too.
      StateDirectory state;
      HistoryFolder folder;
      if (state.open(false) == StateRefusal::kNone && folder.open(state, targetNarrow_, false) == 0) {
        history_->dropped = folder.prune(0, 0, 0);
        folder.removeIfEmpty(state, targetNarrow_);
      }
    }
    lock_.updateRegistration([](RunRegistration& registration) { registration.state = RunRegistration::State::kFinished; });
    undo_journal(targetFd_.get(), backupFd_.get(), backupName_, record.journal);
    // Only the backup directory came and went at the top: its times stay.
    // (A directory the run made has no times from before it.)
    if (!targetChanged_ && !madeTarget_ && !record.journal.directoryTimes.empty() && record.journal.directoryTimes.front().path.empty()) {
      const DirectoryTimesRecord& times = record.journal.directoryTimes.front();
      set_times_at(targetFd_.get(), std::string(), times.accessed, times.modified);
    }
    if (pruning) pruning->join();
  }
  stands();
  finishRun();
  return 0;
}

DWORD Rollback::flushChanges() {
  // An early flush under way is waited for: this one then has less to do.
  stopEarlyFlush();
  // Nothing changed, or a templates directory that is staged whole (its
  // publication flushes it, and fails the run when it cannot).
  if (records.empty() || !journalFile_.valid() || !stagedTarget_.empty()) return 0;
  if (g_sys.syncfs(targetFd_.get()) != 0) {
    const int error = errno;
    return fail(errnoToCode(error), error, "syncfs", ".");
  }
  std::string failedAt;
  if (const int error = flushOtherFileSystems(failedAt)) return fail(errnoToCode(error), error, "syncfs", failedAt);
  return 0;
}

DWORD Rollback::rollback(DWORD code) {
  if (records.empty()) return code;
  RollbackRecord& record = records.back();
  journalFile_.reset();
  if (record.targetDir.empty()) {
    // No templates directory, no journal: what the calls recorded in memory.
    for (auto file = record.files.rbegin(); file != record.files.rend(); ++file) {
      const std::string narrow = narrow_lib(*file);
      if (!narrow.empty() && file_status(narrow).type == FileType::kRegular) remove_file(narrow);
    }
    for (auto catalog = record.catalogs.rbegin(); catalog != record.catalogs.rend(); ++catalog) {
      const std::string narrow = narrow_lib(strip_trailing_slashes(*catalog));
      if (!narrow.empty()) remove_empty_directory(narrow);
    }
    return code;
  }
  keptIn_.clear();
  // Nothing links from the backups while they go back.
  stopLinking();
  if (backupFd_.valid()) {
    const UndoResult undone = undo_journal(targetFd_.get(), backupFd_.get(), backupName_, record.journal);
    // The backup directory stays, and the person must learn where: the
    // run's own, or one beside the files of a folder below a mount.
    if (!undone.complete) {
      const std::string& kept = undone.kept.empty() ? backupName_ : undone.kept.front();
      keptIn_ = targetNarrow_ == "/" ? "/" + kept : targetNarrow_ + "/" + kept;
    }
  }
  backupFd_.reset();
  dropHistoryDraft();
  // The target's own times come back once every change above has moved
  // them; the lock file's going keeps them as they are then.
  if (targetFd_.valid() && !record.journal.directoryTimes.empty() && record.journal.directoryTimes.front().path.empty()) {
    const DirectoryTimesRecord& times = record.journal.directoryTimes.front();
    set_times_at(targetFd_.get(), std::string(), times.accessed, times.modified);
  }
  targetFd_.reset();
  // A templates directory still being staged goes whole, its lock file with
  // it (the lock is given up right after); its registration, which names it,
  // goes after it.
  removeStagedTarget();
  if (lock_.held()) {
    // The lock file, then the levels this run made (emptied by now), then
    // the registration that names them: a kill in between leaves them to
    // recovery. Where the lock is shared, its last holder does this.
    lock_.endRun(true);
    lock_.release();
    madeLevels_.clear();
  } else {
    removeMadeLevels();
  }
  // An early flush under way went on while all this was put back: it is
  // waited for only now.
  stopEarlyFlush();
  finishRun();
  return code;
}

void Rollback::leaveBackupAside(const std::string& relative) {
  if (records.empty()) return;
  std::vector<BackupRecord>& backups = records.back().journal.backups;
  // The last backup of that name: the one this entry made.
  for (auto backup = backups.rbegin(); backup != backups.rend(); ++backup) {
    if (backup->original == relative) {
      backup->leftAside = true;
      return;
    }
  }
}

DWORD Rollback::removeEmptyDirectory(const std::string& relative) {
  if (records.empty() || !targetFd_.valid() || relative.empty()) return 0;
  UniqueFd directory;
  if (open_directory_below(targetFd_.get(), relative, directory) != 0) return 0;
  std::vector<DirectoryEntry> entries;
  if (!list_directory_at(directory.get(), entries) || !entries.empty()) return 0;
  UniqueFd parent;
  std::string name;
  if (open_parent_below(targetFd_.get(), relative, parent, name) != 0) return 0;
  const FileStatus status = status_at(directory.get(), std::string());
  DWORD result = noteDirectoryChange(directory.get(), relative);
  if (result == 0) result = noteDirectoryChange(parent.get(), relative_parent(relative));
  if (result != 0) return result;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(status.mode & 07777));
  // On disk before the directory goes: a rollback after a power cut makes
  // it again.
  if ((result = journal(std::string("Q ") + mode + " " + hex_word(relative))) != 0 || (result = barrier()) != 0) {
    return result;
  }
  directory.reset();
  if (remove_directory_at(parent.get(), name) == 0) {
    records.back().journal.removedDirectories.emplace_back(relative, status.mode & 07777);
  }
  return 0;
}

DWORD Rollback::historyDraft(int& fd) {
  fd = -1;
  if (draftFd_.valid()) {
    fd = draftFd_.get();
    return 0;
  }
  if (records.empty() || history_ == nullptr) return fail(kErrorInvalidParameter, EINVAL, "", std::string());
  DWORD result = begin();
  if (result != 0) return result;
  const StateRefusal refusal = historyState_.open(true);
  if (refusal != StateRefusal::kNone) {
    const int error = historyState_.error() != 0 ? historyState_.error() : EACCES;
    return fail(FailureKind::kStateFolder, errnoToCode(error), error, "open", historyState_.failedPath());
  }
  int error = historyFolder_.open(historyState_, targetNarrow_, true);
  if (error != 0) return fail(FailureKind::kStateFolder, errnoToCode(error), error, "mkdir", historyState_.path());
  const std::string name = plannedDraft_.empty() ? new_draft_name() : plannedDraft_;
  // On the journal, and on disk, before it exists: recovery finds it. (A
  // name planned with the header was flushed with it.)
  if (plannedDraft_.empty()) {
    if ((result = journal("H " + hex_word(name))) != 0 || (result = barrier()) != 0) return result;
  }
  error = make_directory_at(historyFolder_.fd(), name, 0700);
  if (error == 0) error = open_directory_below(historyFolder_.fd(), name, draftFd_);
  if (error != 0) {
    return fail(FailureKind::kStateFolder, errnoToCode(error), error, "mkdir", historyState_.path() + "/history");
  }
  draftName_ = name;
  records.back().journal.historyDraft = name;
  fd = draftFd_.get();
  return 0;
}

DWORD Rollback::keepHistory() {
  historyKept_ = false;
  if (records.empty() || history_ == nullptr || !journalFile_.valid()) return 0;
  if (history_->keepCount == 0) return 0;
  RollbackRecord& record = records.back();
  int fd = -1;
  DWORD result = historyDraft(fd);
  if (result != 0) return result;
  Generation& generation = history_->generation;
  generation.target = targetNarrow_;
  generation.replaced.clear();
  generation.madeDirectories = record.journal.madeDirectories;
  for (const std::string& made : stagedDirectories_) {
    if (std::find(generation.madeDirectories.begin(), generation.madeDirectories.end(), made) ==
        generation.madeDirectories.end()) {
      generation.madeDirectories.push_back(made);
    }
  }
  const std::string where = historyState_.path() + "/history";
  history_->storedBytes = HistoryFolder::kUnweighed;
  uint64_t storedBytes = 0;
  for (const KeptAside& kept : generation.keptAside) storedBytes += kept.file.size;
  // The first ones are in the draft already, linked while the run went on.
  stopLinking(true);
  const size_t linked = linkedAhead_;
  size_t next = 0;
  for (const BackupRecord& backup : record.journal.backups) {
    storedBytes += backup.size;
    const std::string stored = stored_backup_name(next++);
    if (next <= linked) {
      generation.replaced.push_back(StoredFile{stored, backup.original});
      continue;
    }
    // A backup below a mount lies in its own folder's backup directory.
    UniqueFd own;
    int from = backupFd_.get();
    if (backup.inOwnFolder) {
      if (const int error = open_backup_directory(targetFd_.get(), backupName_, backup, own)) {
        return fail(errnoToCode(error), error, "open", backup.original);
      }
      from = own.get();
    }
    if (const int error = keep_entry_at(from, backup.backup, fd, stored)) {
      return fail(FailureKind::kStateFolder, errnoToCode(error), error, "link", where);
    }
    generation.replaced.push_back(StoredFile{stored, backup.original});
  }
  // The description last, flushed, then the names: a generation on disk is
  // whole before the run's mark that it finished. On the templates
  // directory's file system the flush of the whole of it, which comes
  // before that mark, does it; elsewhere it is done here.
  UniqueFd description;
  int error = open_at(fd, "generation", O_WRONLY | O_CREAT | O_EXCL, 0600, description);
  const std::string text = format_generation(generation);
  if (error == 0 && !sys_write_all(description.get(), text.data(), text.size())) error = errno;
  const FileStatus historyAt = status_at(fd, std::string());
  const FileStatus targetAt = status_at(targetFd_.get(), std::string());
  historyFlushedWithTarget_ = error == 0 && historyAt.type == FileType::kDirectory &&
                              targetAt.type == FileType::kDirectory && historyAt.device == targetAt.device;
  if (!historyFlushedWithTarget_) {
    // The kit's files put aside were written without a flush.
    if (error == 0 && !generation.keptAside.empty() && g_sys.syncfs(fd) != 0) error = errno;
    if (error == 0 && g_sys.fsync(description.get()) != 0) error = errno;
    if (error == 0) error = flush_directory(fd);
    if (error == 0) error = flush_directory(historyFolder_.fd());
  }
  if (error != 0) return fail(FailureKind::kStateFolder, errnoToCode(error), error, "write", where);
  history_->storedBytes = storedBytes + text.size();
  historyKept_ = true;
  return 0;
}

void Rollback::dropHistoryDraft() {
  if (draftName_.empty()) return;
  draftFd_.reset();
  historyFolder_.remove(draftName_);
  draftName_.clear();
  // A history that held nothing but this draft goes with it.
  historyFolder_.removeIfEmpty(historyState_, targetNarrow_);
}

DWORD Rollback::noteDirectoryChange(int directory, const std::string& relative) {
  if (records.empty()) return 0;
  // The journal first: its header notes the templates directory itself, with
  // the times it had before the run made its backup directory there.
  const DWORD begun = begin();
  if (begun != 0) return begun;
  if (relative.empty()) targetChanged_ = true;
  if (notedDirectories_.count(relative) != 0) return 0;
  const FileStatus status = status_at(directory, std::string());
  if (status.type != FileType::kDirectory) return 0;
  DirectoryTimesRecord times{relative, status.accessedTime, status.modifiedTime};
  const DWORD result = journal(times_line(times));
  if (result != 0) return result;
  notedDirectories_.insert(relative);
  records.back().journal.directoryTimes.push_back(times);
  return 0;
}

std::string Rollback::onDiskName(int directory, const std::string& relative, const FileStatus& status) {
  // A case-insensitive file system finds "README.CFG" for the user's
  // "Readme.cfg": the backup must go back under the user's spelling. The
  // directory is listed once per run (the user's names do not change under
  // us, only ours come and go).
  const std::string folder = relative_parent(relative);
  auto found = listings_.find(folder);
  if (found == listings_.end()) {
    std::vector<DirectoryEntry> entries;
    list_directory_at(directory, entries);
    found = listings_.emplace(folder, std::move(entries)).first;
  }
  const std::string base = relative_leaf(relative);
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  for (const DirectoryEntry& entry : found->second) {
    if (entry.name == base) return relative;
  }
  // Known by identity: the listing's inode where the file system gives the
  // same one as a status read does, else the status of each name that could
  // be this one under another case.
  for (const DirectoryEntry& entry : found->second) {
    if (entry.inode == status.inode) return prefix + entry.name;
  }
  for (const bool sameLengthOnly : {false, true}) {
    for (const DirectoryEntry& entry : found->second) {
      const bool candidate = sameLengthOnly ? entry.name.size() == base.size() : ascii_equal_ignoring_case(entry.name, base);
      if (candidate && same_identity(status_at(directory, entry.name), status.device, status.inode)) {
        return prefix + entry.name;
      }
    }
  }
  return relative;
}

DWORD Rollback::openStaged(int top, const std::string& topPath, const std::string& below, UniqueFd& directory) {
  // Below the staging directory nobody but the run can have made anything:
  // its levels are made without a journal line (the tree goes whole).
  UniqueFd current;
  int error = open_directory_below(top, std::string(), current);
  if (error != 0) return fail(kErrorFileNotFound, error, "open", topPath.empty() ? std::string(".") : topPath);
  std::string done = topPath;
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    const std::string level = below.substr(start, end - start);
    const std::string path = done.empty() ? level : done + "/" + level;
    UniqueFd next;
    error = open_directory_below(current.get(), level, next);
    if (error == ENOENT) {
      error = make_directory_at(current.get(), level, 0777);
      if (error != 0) return fail(kErrorFileNotFound, error, "mkdir", path);
      stagedDirectories_.push_back(path);
      error = open_directory_below(current.get(), level, next);
    }
    if (error != 0) return fail(kErrorFileNotFound, error, "open", path);
    current = std::move(next);
    done = path;
    start = end + 1;
  }
  directory = std::move(current);
  return 0;
}

DWORD Rollback::beginStaged(int parent, const std::string& parentPath, const std::string& level,
                            UniqueFd& directory) {
  const std::string path = parentPath.empty() ? level : parentPath + "/" + level;
  DWORD result = noteDirectoryChange(parent, parentPath);
  if (result != 0) return result;
  const std::string& tag = records.back().journal.temporaryTag;
  if (tag.empty()) return fail(kErrorInvalidParameter, EBADF, "", path);
  // A name that nothing stands at: the run's tag makes it its own, and one
  // taken (by anything at all) is passed over, never used.
  std::string staging;
  for (int attempt = 0; attempt < 100 && staging.empty(); ++attempt) {
    const std::string name = kStagingMark + number(nextStaging_++) + "-" + tag;
    if (status_at(parent, name).missing()) staging = name;
  }
  if (staging.empty()) return fail(kErrorFileNotFound, EEXIST, "mkdir", path);
  const std::string stagingPath = parentPath.empty() ? staging : parentPath + "/" + staging;
  // On the journal before it exists, so that a run that dies leaves nothing
  // that undoing does not find.
  if ((result = journal("G " + hex_word(stagingPath) + " " + hex_word(path))) != 0) return result;
  records.back().journal.stagedTrees.push_back(StagedTreeRecord{stagingPath, path, false, 0, 0});
  // Closed to everyone else while the run fills it: what is in it is the
  // run's alone, which is what lets it skip every check of what stands there.
  int error = make_directory_at(parent, staging, 0700);
  StagedTree tree;
  tree.path = path;
  tree.staging = staging;
  if (error == 0) error = open_directory_below(parent, staging, tree.fd);
  if (error == 0) error = open_directory_below(parent, std::string(), tree.parent);
  if (error != 0) return fail(kErrorFileNotFound, error, "mkdir", path);
  stagedDirectories_.push_back(path);
  staged_.push_back(std::move(tree));
  directory.reset();
  return 0;
}

DWORD Rollback::publishStaged() {
  if (records.empty()) return 0;
  const DWORD result = publishStagedFolders();
  if (result != 0 || stagedTarget_.empty()) return result;
  return publishStagedTarget();
}

DWORD Rollback::publishStagedTarget() {
  const mode_t mode = new_directory_mode();
  const FileStatus status = status_at(targetFd_.get(), std::string());
  if (status.type != FileType::kDirectory) return fail(kErrorFileNotFound, status.error, "stat", ".");
  // The set-group-ID bit a shared parent hands down stays, as a plain mkdir
  // there keeps it.
  if (g_sys.fchmod(targetFd_.get(), mode | (status.mode & S_ISGID)) != 0) {
    const int error = errno;
    return fail(errnoToCode(error), error, "fchmod", ".");
  }
  // Whole on disk before it has its name, and so is the registration that
  // names the staging directory and its identity: after a power cut the
  // directory stands complete or not at all, and recovery knows it.
  if (g_sys.syncfs(targetFd_.get()) != 0) {
    const int error = errno;
    return fail(errnoToCode(error), error, "syncfs", ".");
  }
  // (A registration on the same file system was flushed with it.)
  if (const int error = lock_.flushRegistration(&status.device)) {
    return fail(FailureKind::kStateFolder, errnoToCode(error), error, "fsync", state_directory_path());
  }
  const std::string leaf = targetNarrow_.substr(targetNarrow_.rfind('/') + 1);
  int error = rename_at(stagedParent_.get(), stagedTarget_, stagedParent_.get(), leaf, true);
  if (error == EINVAL || error == ENOSYS || error == EPERM) {
    // A file system that cannot refuse to replace: the name is taken by an
    // empty directory first (registered as a level the run made, before it
    // is made, so that recovery removes it while it is empty and that one),
    // and the plain rename replaces only that; anything put into it
    // meanwhile makes the rename fail (ENOTEMPTY), and nothing is lost.
    MadeLevel placeholder{targetNarrow_, false, 0, 0};
    error = lock_.updateRegistration([&](RunRegistration& registration) { registration.madeLevels.push_back(placeholder); },
                                     true);
    if (error == 0) error = make_directory_at(stagedParent_.get(), leaf, 0700);
    if (error == 0) {
      const FileStatus made = status_at(stagedParent_.get(), leaf);
      lock_.updateRegistration([&](RunRegistration& registration) {
        registration.madeLevels.back().haveIdentity = made.type == FileType::kDirectory;
        registration.madeLevels.back().device = made.device;
        registration.madeLevels.back().inode = made.inode;
      }, true);
      error = rename_at(stagedParent_.get(), stagedTarget_, stagedParent_.get(), leaf);
    }
  }
  if (error == EEXIST || error == ENOTEMPTY) {
    return fail(FailureKind::kAppeared, errnoToCode(EEXIST), EEXIST, "rename", ".");
  }
  if (error != 0) return fail(errnoToCode(error), error, "rename", ".");
  // Its name on disk too: the tree was flushed above, and stop flushes no
  // more than the journal's last line.
  flush_directory(stagedParent_.get());
  // It stands at its name now: nothing of it is the staging directory's.
  stagedTarget_.clear();
  stagedParent_.reset();
  madeTarget_ = true;
  return 0;
}

DWORD Rollback::publishStagedFolders() {
  if (staged_.empty()) return 0;
  const mode_t mode = new_directory_mode();
  std::set<dev_t> flushed;
  std::string lines;
  for (StagedTree& tree : staged_) {
    const FileStatus status = status_at(tree.fd.get(), std::string());
    if (status.type != FileType::kDirectory) return fail(kErrorFileNotFound, status.error, "stat", tree.path);
    // The set-group-ID bit a shared folder hands down stays, as a plain
    // mkdir there keeps it.
    if (g_sys.fchmod(tree.fd.get(), mode | (status.mode & S_ISGID)) != 0) {
      const int error = errno;
      return fail(errnoToCode(error), error, "fchmod", tree.path);
    }
    // Whole on disk before any of it has its name: after a power cut a
    // tree stands complete or not at all.
    if (flushed.insert(status.device).second && g_sys.syncfs(tree.fd.get()) != 0) {
      const int error = errno;
      return fail(errnoToCode(error), error, "syncfs", tree.path);
    }
    for (StagedTreeRecord& record : records.back().journal.stagedTrees) {
      if (record.path != tree.path) continue;
      record.device = status.device;
      record.inode = status.inode;
    }
    lines += "T " + number(status.device) + " " + number(status.inode) + " " + hex_word(tree.path) + "\n";
  }
  lines.pop_back();
  DWORD result = journal(lines);
  if (result == 0) result = barrier();
  if (result != 0) return result;
  for (StagedTree& tree : staged_) {
    for (StagedTreeRecord& record : records.back().journal.stagedTrees) {
      if (record.path == tree.path) record.placed = true;
    }
    const std::string leaf = relative_leaf(tree.path);
    int error = rename_at(tree.parent.get(), tree.staging, tree.parent.get(), leaf, true);
    if (error == EINVAL || error == ENOSYS || error == EPERM) {
      // A file system that cannot refuse to replace: the name is taken by
      // an empty directory of the run's own first (on the journal before),
      // and the plain rename replaces only that; anything put into it
      // meanwhile makes the rename fail (ENOTEMPTY), and nothing is lost.
      const DWORD noted = journal("M " + hex_word(tree.path));
      if (noted != 0) return noted;
      error = make_directory_at(tree.parent.get(), leaf, 0700);
      if (error == 0) {
        records.back().journal.madeDirectories.push_back(tree.path);
        error = rename_at(tree.parent.get(), tree.staging, tree.parent.get(), leaf);
      }
    }
    if (error == EEXIST || error == ENOTEMPTY) {
      return fail(FailureKind::kAppeared, errnoToCode(EEXIST), EEXIST, "rename", tree.path);
    }
    if (error != 0) return fail(errnoToCode(error), error, "rename", tree.path);
  }
  staged_.clear();
  return 0;
}

DWORD Rollback::openDirectory(const std::string& relative, UniqueFd& directory, bool stage, bool* staged) {
  directory.reset();
  if (staged != nullptr) *staged = false;
  if (records.empty() || !targetFd_.valid()) return fail(kErrorInvalidParameter, EBADF, "", relative);
  if (stage && !stagedTarget_.empty()) {
    // The whole templates directory is staged: everything in it is the run's.
    if (staged != nullptr) *staged = true;
    return openStaged(targetFd_.get(), std::string(), relative, directory);
  }
  if (stage) {
    // A folder inside a tree being staged is written there, even should a
    // directory have appeared at the tree's name meanwhile (its rename
    // fails then).
    for (const StagedTree& tree : staged_) {
      if (relative == tree.path || relative.compare(0, tree.path.size() + 1, tree.path + "/") == 0) {
        if (staged != nullptr) *staged = true;
        return openStaged(tree.fd.get(), tree.path,
                          relative == tree.path ? std::string() : relative.substr(tree.path.size() + 1), directory);
      }
    }
  }
  int error = open_directory_below(targetFd_.get(), relative, directory);

  if (error == 0) return 0;
  if (error != ENOENT) return fail(kErrorFileNotFound, error, "open", relative);
  // Down from the target, each missing level recorded before it is made.
  UniqueFd current;
  if ((error = open_directory_below(targetFd_.get(), std::string(), current)) != 0) {
    return fail(kErrorFileNotFound, error, "open", ".");
  }
  std::string done;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string level = relative.substr(start, end - start);
    const std::string path = done.empty() ? level : done + "/" + level;
    UniqueFd next;
    error = open_directory_below(current.get(), level, next);
    if (error == ENOENT && stage) {
      if (staged != nullptr) *staged = true;
      const DWORD result = beginStaged(current.get(), done, level, next);
      if (result != 0) return result;
      const std::string below = end >= relative.size() ? std::string() : relative.substr(end + 1);
      return openStaged(staged_.back().fd.get(), staged_.back().path, below, directory);
    }
    if (error == ENOENT) {
      DWORD result = noteDirectoryChange(current.get(), done);
      if (result == 0) result = journal("M " + hex_word(path));
      if (result != 0) return result;
      error = make_directory_at(current.get(), level, 0777);
      if (error == 0) {
        records.back().catalogs.push_back((targetText_ == u"/" ? WString() : targetText_) + u"/" + widen_lib(path));
        records.back().journal.madeDirectories.push_back(path);
      } else if (error != EEXIST) {
        // Made meanwhile by someone else (EEXIST): usable, if a directory,
        // and never ours to remove.
        return fail(kErrorFileNotFound, error, "mkdir", path);
      }
      error = open_directory_below(current.get(), level, next);
    }
    if (error != 0) return fail(kErrorFileNotFound, error, "open", path);
    current = std::move(next);
    done = path;
    start = end + 1;
  }
  directory = std::move(current);
  return 0;
}

DWORD Rollback::reserveBackups(const std::vector<std::pair<std::string, FileStatus>>& candidates) {
  if (records.empty()) return kErrorInvalidParameter;
  DWORD result = begin();
  if (result != 0 || !journalFile_.valid()) return result;
  std::string lines;
  UniqueFd parent;
  std::string parentPath = "/";  // none open yet
  for (const auto& candidate : candidates) {
    const std::string& relative = candidate.first;
    const FileStatus& status = candidate.second;
    if (reserved_.count(relative) != 0 || (status.type == FileType::kRegular && isOwnFile(status.device, status.inode))) {
      continue;
    }
    const std::string folder = relative_parent(relative);
    if (folder != parentPath) {
      parentPath = "/";
      if (open_directory_below(targetFd_.get(), folder, parent) != 0) continue;
      parentPath = folder;
    }
    if ((result = noteDirectoryChange(parent.get(), folder)) != 0) return result;
    BackupRecord backup;
    backup.original = onDiskName(parent.get(), relative, status);
    backup.backup = "b" + number(nextBackup_++);
    backup.device = status.device;
    backup.inode = status.inode;
    // A folder that the run's backup directory proved out of reach keeps
    // its backups itself.
    backup.inOwnFolder = !folder.empty() && ownFolderBackups_.count(folder) != 0;
    lines += backup_line(backup) + "\n";
    reserved_.emplace(relative, backup);
  }
  if (!lines.empty()) {
    lines.pop_back();
    if ((result = journal(lines)) != 0) return result;
  }
  return barrier();
}

DWORD Rollback::backUp(int directory, const std::string& relative, const FileStatus& status) {
  if (records.empty()) return kErrorInvalidParameter;
  // A directory would take its content out of the target; a FIFO, socket or
  // device is nothing a template may replace.
  if (status.type != FileType::kRegular && status.type != FileType::kSymbolicLink) {
    return fail(FailureKind::kInTheWay, kErrorInvalidParameter, status.type == FileType::kDirectory ? EISDIR : 0, "",
                relative);
  }
  DWORD result = begin();
  if (result != 0) return result;
  if (!backupFd_.valid()) return fail(kErrorInvalidParameter, EBADF, "", relative);
  // The run's own file (met again under another spelling of its name): there
  // is nothing of the user's to keep.
  if (status.type == FileType::kRegular && isOwnFile(status.device, status.inode)) return 0;

  BackupRecord backup;
  const auto reserved = reserved_.find(relative);
  if (reserved != reserved_.end() && reserved->second.device == status.device &&
      reserved->second.inode == status.inode) {
    backup = reserved->second;
    reserved_.erase(reserved);
  } else {
    // Not described ahead (or another file stands there now): its own line.
    if (reserved != reserved_.end()) reserved_.erase(reserved);
    const std::string folder = relative_parent(relative);
    if ((result = noteDirectoryChange(directory, folder)) != 0) return result;
    backup.original = onDiskName(directory, relative, status);
    backup.backup = "b" + number(nextBackup_++);
    backup.device = status.device;
    backup.inode = status.inode;
    backup.inOwnFolder = !folder.empty() && ownFolderBackups_.count(folder) != 0;
    result = journal(backup_line(backup));
    // On disk before the file moves: a power cut must not leave a backup
    // that no line names. (A line described ahead was flushed with its
    // batch.)
    if (result == 0) result = barrier();
    if (result != 0) return result;
  }
  backup.size = status.size;
  // A rename or nothing: where it is refused (an immutable or read-only
  // folder) the file stays as it is and the run fails on it. A copy could
  // leave the user's file half-replaced.
  const std::string leaf = relative_leaf(backup.original);
  const std::string folder = relative_parent(backup.original);
  int error = backup.inOwnFolder ? EXDEV : rename_at(directory, leaf, backupFd_.get(), backup.backup);
  // Across a mount point (another file system mounted on a folder above the
  // file, or a folder bound there) no rename reaches the run's backup
  // directory: the file goes into one in its own folder, on its own mount.
  if (error == EXDEV && !folder.empty()) {
    if (!backup.inOwnFolder) {
      backup.inOwnFolder = true;
      if ((result = describeInOwnFolder(directory, backup)) != 0) return result;
    }
    if ((result = openOwnFolderBackups(directory, folder)) != 0) return result;
    error = rename_at(directory, leaf, ownFolderFd_.get(), backup.backup);
  }
  if (error != 0) return fail(error == ENOENT ? kErrorInvalidParameter : errnoToCode(error), error, "rename", relative);
  std::vector<BackupRecord>& backups = records.back().journal.backups;
  backups.push_back(backup);
  linkAhead(backups.size() - 1, backups.back());
  return 0;
}

DWORD Rollback::describeInOwnFolder(int directory, const BackupRecord& backup) {
  // Its B line stays: no file is in the run's backup directory under its
  // name, which is what undoing asks before it moves anything back. The
  // backups reserved for the same folder would meet the same mount point:
  // they are described there too, in the same flush.
  const std::string folder = relative_parent(backup.original);
  DWORD result = openOwnFolderBackups(directory, folder);
  if (result != 0) return result;
  std::vector<BackupRecord*> moved;
  for (auto& reserved : reserved_) {
    if (!reserved.second.inOwnFolder && relative_parent(reserved.second.original) == folder) {
      moved.push_back(&reserved.second);
    }
  }
  std::sort(moved.begin(), moved.end(),
            [](const BackupRecord* a, const BackupRecord* b) { return a->original < b->original; });
  std::string lines = backup_line(backup);
  for (BackupRecord* reserved : moved) {
    reserved->inOwnFolder = true;
    lines += "\n" + backup_line(*reserved);
  }
  if ((result = journal(lines)) != 0) return result;
  return barrier();
}

DWORD Rollback::openOwnFolderBackups(int directory, const std::string& folder) {
  if (ownFolderFd_.valid() && ownFolderPath_ == folder) return 0;
  ownFolderFd_.reset();
  const std::string path = folder + "/" + backupName_;
  if (ownFolderBackups_.count(folder) == 0) {
    // On disk before it is made, so that recovery looks there and removes
    // it; the folder's times come back with a rollback.
    DWORD result = noteDirectoryChange(directory, folder);
    if (result == 0) result = journal("V " + hex_word(folder));
    if (result == 0) result = barrier();
    if (result != 0) return result;
    // Made here, never found: a directory someone put at the name is
    // nobody's to take the user's files.
    const int error = make_directory_at(directory, backupName_, 0700);
    if (error != 0) return fail(errnoToCode(error), error, "mkdir", path);
    ownFolderBackups_.insert(folder);
    records.back().journal.backupFolders.push_back(folder);
  }
  const int error = open_directory_below(directory, backupName_, ownFolderFd_);
  if (error != 0) return fail(errnoToCode(error), error, "open", path);
  ownFolderPath_ = folder;
  return 0;
}

DWORD Rollback::storeRBFile(const WString& path, bool* existed, const FileStatus* known) {
  bool dummy;
  bool& exists = existed ? *existed : dummy;
  exists = true;  // until we know better: "nothing was there" must be proven
  if (records.empty()) return kErrorInvalidParameter;
  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) {
    exists = false;
    return kErrorFileNotFound;
  }
  std::string relative;
  UniqueFd parent;
  std::string name;
  FileStatus status;
  const bool below = relativeOf(path, relative) && !relative.empty();
  if (below) {
    const int error = open_parent_below(targetFd_.get(), relative, parent, name);
    if (error == ENOENT || error == ENOTDIR) {
      exists = false;
      return fail(kErrorFileNotFound, error, "open", relative);
    }
    if (error != 0) return fail(kErrorInvalidParameter, error, "open", relative);
    status = known != nullptr ? *known : status_at(parent.get(), name);
  } else {
    status = known != nullptr ? *known : file_status(narrow);
  }
  if (status.type == FileType::kNone) {
    if (!status.missing()) return fail(kErrorInvalidParameter, status.error, "stat", relative);
    exists = false;
    return kErrorFileNotFound;
  }
  if (status.type != FileType::kRegular && status.type != FileType::kSymbolicLink) return kErrorInvalidParameter;
  if (!below) return kErrorInvalidParameter;
  return backUp(parent.get(), relative, status);
}

void Rollback::addRBFile(const WString& path) {
  if (records.empty()) return;
  std::string relative;
  if (records.back().targetDir.empty()) {
    records.back().files.push_back(path);
    return;
  }
  if (!relativeOf(path, relative) || relative.empty()) return;
  if (journal("N " + hex_word(relative)) == 0) {
    records.back().files.push_back(path);
    records.back().journal.newFiles.push_back(relative);
  }
}

void Rollback::removeRBFile(const WString& path) {
  if (records.empty()) return;
  std::vector<WString>& files = records.back().files;
  const auto found = std::find(files.begin(), files.end(), path);
  if (found == files.end()) return;
  files.erase(found);
  std::string relative;
  if (!relativeOf(path, relative)) return;
  std::vector<std::string>& newFiles = records.back().journal.newFiles;
  const auto named = std::find(newFiles.begin(), newFiles.end(), relative);
  if (named != newFiles.end()) newFiles.erase(named);
}

DWORD Rollback::makeDirectoryTree(const WString& path) {
  if (records.empty()) return kErrorInvalidParameter;
  const WString wanted = strip_trailing_slashes(path);
  if (wanted.empty()) return kErrorPathNotFound;
  if (isDiskRoot(wanted)) return 0;
  if (records.back().targetDir.empty()) {
    // No templates directory to stay below: the levels as the path names them.
    std::vector<WString> made;
    const bool ok = make_directories(wanted, 0777, &made);
    for (const WString& level : made) records.back().catalogs.push_back(level);
    return ok ? 0 : kErrorFileNotFound;
  }
  std::string relative;
  if (!relativeOf(wanted, relative)) return is_directory(wanted) ? 0 : fail(kErrorFileNotFound, EXDEV, "mkdir", ".");
  UniqueFd directory;
  return openDirectory(relative, directory);
}

std::string Rollback::claimTemporary(int directory, const std::string& relative) {
  if (records.empty()) return std::string();
  // The directory first (and with it the journal): the name is of no use
  // to recovery before both are on record.
  if (noteDirectoryChange(directory, relative) != 0 || records.back().journal.temporaryTag.empty()) {
    return std::string();
  }
  return kTemporaryMark + number(nextTemporary_++) + "-" + records.back().journal.temporaryTag;
}

DWORD Rollback::recordWrittenFile(const std::string& relative, dev_t device, ino_t inode) {
  if (records.empty()) return kErrorInvalidParameter;
  const DWORD result = journal("F " + number(device) + " " + number(inode) + " " + hex_word(relative));
  if (result != 0) return result;
  if (device != targetBefore_.device) otherFileSystems_.emplace(device, relative_parent(relative));
  records.back().journal.written.push_back(MadeFileRecord{relative, device, inode});
  ownFiles_.insert({device, inode});
  return 0;
}

bool Rollback::isOwnFile(dev_t device, ino_t inode) const { return ownFiles_.count({device, inode}) != 0; }
