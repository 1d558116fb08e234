#include "install/rollback.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "install/recovery.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

const char kBackupDirPrefix[] = ".qrw5-setup-";

namespace {

constexpr WChar kSlash = u'/';
constexpr char kJournalName[] = "journal";
// Kinds of lines a reader does not know are skipped, so a new kind keeps
// the version: an older program that meets the journal of a newer one still
// puts the user's files back. Lines: D directory times, M directory made,
// N file, B backup, F file written (identity), R the tag of the run's
// temporary files, T a temporary file named on its own (older runs), C done.
constexpr char kJournalVersion[] = "qrw5-journal 1";
// What the name of a temporary file of the run ends with, before the tag.
constexpr char kTemporaryMark[] = ".w5mv";
// A journal this large is not one of ours.
constexpr size_t kJournalLimit = size_t(1) << 30;

WString strip_trailing_slashes(WString path) {
  while (path.size() > 1 && path.back() == kSlash) path.pop_back();
  return path;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A relative path that stays below the directory it is joined to.
bool stays_below(const WString& relative) {
  if (relative.empty() || relative.front() == kSlash) return false;
  size_t start = 0;
  for (;;) {
    size_t end = relative.find(kSlash, start);
    if (end == WString::npos) end = relative.size();
    if (relative.compare(start, end - start, u"..") == 0) return false;
    if (end == relative.size()) return true;
    start = end + 1;
  }
}

// Paths go into the journal as hexadecimal bytes: any byte a name may hold
// (blanks, newlines) survives, and a line is always whole words.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2 + 1);
  out.push_back('x');  // never an empty word
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool unhex(const std::string& word, std::string& bytes) {
  bytes.clear();
  if (word.empty() || word[0] != 'x' || word.size() % 2 != 1) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 1; i < word.size(); i += 2) {
    const int high = digit(word[i]), low = digit(word[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string number(uint64_t value) { return std::to_string(value); }

bool same_identity(const FileStatus& status, dev_t device, ino_t inode) {
  return status.type != FileType::kNone && status.device == device && status.inode == inode;
}

std::string times_line(const DirectoryTimesRecord& times) {
  return "D " + hex(times.path) + " " + number(static_cast<uint64_t>(times.accessed.tv_sec)) + " " +
         number(static_cast<uint64_t>(times.accessed.tv_nsec)) + " " +
         number(static_cast<uint64_t>(times.modified.tv_sec)) + " " +
         number(static_cast<uint64_t>(times.modified.tv_nsec));
}

// Whether `name` is that of a temporary file of the run tagged `tag`:
// "." + a name + kTemporaryMark + tag.
bool is_tagged_temporary(const std::string& name, const std::string& tag) {
  const std::string suffix = kTemporaryMark + tag;
  return !tag.empty() && name.size() > suffix.size() + 1 && name[0] == '.' &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes the regular files carrying the run's tag from `directory`.
size_t remove_tagged_temporaries(const std::string& directory, const std::string& tag) {
  std::vector<DirectoryEntry> entries;
  if (!list_directory(directory, entries)) return 0;
  size_t removed = 0;
  const std::string prefix = directory == "/" ? std::string("/") : directory + "/";
  for (const DirectoryEntry& entry : entries) {
    if (!is_tagged_temporary(entry.name, tag)) continue;
    const std::string path = prefix + entry.name;
    if (file_status(path).type == FileType::kRegular && remove_file(path) == 0) ++removed;
  }
  return removed;
}

}  // namespace

UndoResult undo_run(const RollbackRecord& record) {
  UndoResult result;
  const std::string backupDir = narrow_lib(record.backupDir);
  if (!record.committed) {
    // The run's own files first, each only while it is still the one the run
    // wrote: a file another program put there meanwhile stays.
    for (auto made = record.made.rbegin(); made != record.made.rend(); ++made) {
      const FileStatus status = file_status(made->path);
      if (status.type == FileType::kRegular && same_identity(status, made->device, made->inode) &&
          remove_file(made->path) == 0) {
        ++result.removed;
      }
    }
    // Temporary names are fresh and claimed exclusively: what stands there
    // is the run's.
    for (const std::string& temporary : record.temporaries) {
      if (file_status(temporary).type == FileType::kRegular && remove_file(temporary) == 0) ++result.removed;
    }
    // Those the journal does not name: each carries the run's tag and stands
    // in a directory the run noted before it made the file there.
    if (!record.temporaryTag.empty()) {
      std::set<std::string> directories;
      for (const DirectoryTimesRecord& times : record.directoryTimes) directories.insert(times.path);
      for (const WString& catalog : record.catalogs) directories.insert(narrow_lib(strip_trailing_slashes(catalog)));
      for (const std::string& directory : directories) {
        if (!directory.empty()) result.removed += remove_tagged_temporaries(directory, record.temporaryTag);
      }
    }
    for (const WString& file : record.files) {
      const std::string narrow = narrow_lib(file);
      if (!narrow.empty() && file_status(narrow).type == FileType::kRegular && remove_file(narrow) == 0) {
        ++result.removed;
      }
    }
    // The user's files go back under the names they had, by rename: bytes,
    // mode, owner and times come back with them.
    for (auto backup = record.backups.rbegin(); backup != record.backups.rend(); ++backup) {
      if (file_status(backup->backup).type == FileType::kNone) continue;
      if (rename_path(backup->backup, backup->original) == 0) {
        ++result.restored;
      } else {
        result.complete = false;
      }
    }
    // Children before parents; a directory that holds anything not ours stays.
    for (auto catalog = record.catalogs.rbegin(); catalog != record.catalogs.rend(); ++catalog) {
      const std::string narrow = narrow_lib(strip_trailing_slashes(*catalog));
      if (!narrow.empty() && remove_empty_directory(narrow) == 0) ++result.removed;
    }
  }
  // A backup that could not go back is the only copy of the user's file.
  if (result.complete && !backupDir.empty()) FileSystem::RemoveDirectory(record.backupDir);
  // Last: every removal above changed the times of the directory it was in.
  if (!record.committed) {
    for (const DirectoryTimesRecord& times : record.directoryTimes) {
      if (file_status(times.path).type == FileType::kDirectory) {
        set_path_times(times.path, times.accessed, times.modified);
      }
    }
  }
  return result;
}

bool read_journal(const std::string& backupDir, RollbackRecord& record) {
  std::string bytes;
  if (read_small_file(backupDir + kJournalName, kJournalLimit, bytes) != 0) return false;
  record = RollbackRecord();
  record.backupDir = widen_lib(backupDir);
  // Only whole lines: a run killed in the middle of a write leaves at most a
  // torn last line, whose step was never taken.
  const size_t end = bytes.rfind('\n');
  if (end == std::string::npos) return false;
  std::istringstream lines(bytes.substr(0, end + 1));
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (first) {
      if (line != kJournalVersion) return false;
      first = false;
      continue;
    }
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    std::string a, b;
    if (kind == "D") {
      DirectoryTimesRecord times;
      long long as = 0, ans = 0, ms = 0, mns = 0;
      if (!(words >> a >> as >> ans >> ms >> mns) || !unhex(a, times.path)) continue;
      times.accessed = {static_cast<time_t>(as), static_cast<long>(ans)};
      times.modified = {static_cast<time_t>(ms), static_cast<long>(mns)};
      record.directoryTimes.push_back(times);
    } else if (kind == "M" || kind == "N" || kind == "T") {
      std::string path;
      if (!(words >> a) || !unhex(a, path)) continue;
      if (kind == "M") record.catalogs.push_back(widen_lib(path));
      if (kind == "N") record.files.push_back(widen_lib(path));
      if (kind == "T") record.temporaries.push_back(path);
    } else if (kind == "B") {
      BackupRecord backup;
      unsigned long long device = 0, inode = 0;
      if (!(words >> a >> device >> inode >> b) || !unhex(a, backup.backup) || !unhex(b, backup.original)) continue;
      backup.device = static_cast<dev_t>(device);
      backup.inode = static_cast<ino_t>(inode);
      record.backups.push_back(backup);
    } else if (kind == "F") {
      MadeFileRecord made;
      unsigned long long device = 0, inode = 0;
      if (!(words >> device >> inode >> a) || !unhex(a, made.path)) continue;
      made.device = static_cast<dev_t>(device);
      made.inode = static_cast<ino_t>(inode);
      record.made.push_back(made);
    } else if (kind == "R") {
      std::string tag;
      if ((words >> a) && unhex(a, tag) && tag.find('/') == std::string::npos) record.temporaryTag = tag;
    } else if (kind == "C") {
      record.committed = true;
    }
  }
  return !first;
}

Rollback::~Rollback() {
  // A run that never reached stop or rollback (an exception unwound it) is
  // left as a crash would leave it: journal and registry entry stay for
  // recovery; only the descriptors and the lock go.
}

DWORD Rollback::journal(const std::string& line) {
  if (!begun_) {
    const DWORD begun = begin();
    if (begun != 0) return begun;
  }
  if (!journalFile_.valid()) return 0;
  const int error = append_bytes(journalFile_.get(), line + "\n");
  return error == 0 ? 0 : setLastErrorByErrNo(error);
}

DWORD Rollback::start(const WString& targetDir, int lockWaitMilliseconds) {
  records.emplace_back();
  RollbackRecord& record = records.back();
  record.targetDir = targetDir;
  begun_ = false;
  if (targetDir.empty()) return 0;

  const WString targetPath = strip_trailing_slashes(targetDir);
  const std::string target = narrow_lib(targetPath);
  if (target.empty()) return kErrorFileNotFound;

  // A templates directory that does not exist yet is made first: the lock
  // and the backup directory live in it. Its levels are undone like any
  // other directory the run made.
  std::vector<WString> madeLevels;
  auto undoLevels = [&madeLevels] {
    for (auto level = madeLevels.rbegin(); level != madeLevels.rend(); ++level) {
      remove_empty_directory(narrow_lib(*level));
    }
  };
  if (!make_directories(targetPath, 0777, &madeLevels)) {
    undoLevels();
    return kErrorFileNotFound;
  }
  DWORD result = lock_.acquire(targetDir, lockWaitMilliseconds);
  if (result != 0) {
    undoLevels();
    return result;
  }
  // We hold the lock: any journal here belongs to a run that is gone.
  recover_locked_directory(targetDir);

  targetNarrow_ = target;
  targetBefore_ = file_status(target);
  madeLevels_ = madeLevels;
  // Levels made here are changes already: the journal must hold them now.
  if (!madeLevels.empty()) {
    result = begin();
    if (result != 0) {
      undoLevels();
      return result;
    }
  }
  return 0;
}

void Rollback::abandonBegin() {
  journalFile_.reset();
  if (!backupNarrow_.empty()) FileSystem::RemoveDirectory(widen_lib(backupNarrow_));
  backupNarrow_.clear();
  if (!records.empty()) records.back().backupDir.clear();
  unregister_run(registryEntry_);
  registryEntry_.clear();
}

DWORD Rollback::begin() {
  if (begun_ || records.empty()) return 0;
  RollbackRecord& record = records.back();
  if (record.targetDir.empty()) {
    begun_ = true;
    return 0;
  }
  const std::string& target = targetNarrow_;
  registryEntry_ = register_run(target);
  const std::string backupDir = (target == "/" ? std::string() : target) + "/" + kBackupDirPrefix + random_name_part(12);
  int error = make_directory(backupDir, 0700);
  if (error == 0) {
    backupNarrow_ = backupDir + "/";
    error = create_append_file(backupDir + "/" + kJournalName, 0600, journalFile_);
  }
  if (error != 0) {
    abandonBegin();
    return error == ENOENT ? kErrorFileNotFound : setLastErrorByErrNo(error);
  }
  record.backupDir = widen_lib(backupNarrow_);
  temporaryTag_ = random_name_part(6);
  record.temporaryTag = temporaryTag_;

  std::string header = std::string(kJournalVersion) + "\nR " + hex(temporaryTag_) + "\n";
  for (const WString& level : madeLevels_) {
    header += "M " + hex(narrow_lib(level)) + "\n";
    record.catalogs.push_back(level);
  }
  if (madeLevels_.empty() && targetBefore_.type == FileType::kDirectory) {
    DirectoryTimesRecord times{target, targetBefore_.accessedTime, targetBefore_.modifiedTime};
    header += times_line(times) + "\n";
    record.directoryTimes.push_back(times);
  }
  notedDirectories_.insert(target);
  // One write: a header torn by a kill is no journal, and the backup
  // directory of such a run holds nothing else yet.
  error = append_bytes(journalFile_.get(), header);
  if (error != 0) {
    record.catalogs.clear();
    record.directoryTimes.clear();
    abandonBegin();
    return setLastErrorByErrNo(error);
  }
  begun_ = true;
  return 0;
}

void Rollback::finishRun() {
  journalFile_.reset();
  if (!registryEntry_.empty()) unregister_run(registryEntry_);
  registryEntry_.clear();
  lock_.release();
}

DWORD Rollback::stop() {
  if (records.empty()) return 0;
  RollbackRecord& record = records.back();
  // Nothing changed (no journal was begun): nothing to flush or to drop.
  if (journalFile_.valid()) {
    const std::string target = narrow_lib(strip_trailing_slashes(record.targetDir));
    // The install is made durable before the backups that could undo it go;
    // the mark that it finished is flushed too, so that recovery after a
    // power cut never undoes half of a finished install.
    sync_file_system(target);
    if (journal("C") == 0) flush_file(journalFile_.get());
    record.committed = true;
    journalFile_.reset();
    FileSystem::RemoveDirectory(record.backupDir);
    // Only the backup directory came and went at the top: its times stay.
    if (!targetChanged_ && !record.directoryTimes.empty() && record.directoryTimes.front().path == target) {
      set_path_times(target, record.directoryTimes.front().accessed, record.directoryTimes.front().modified);
    }
  }
  finishRun();
  return 0;
}

DWORD Rollback::rollback(DWORD code) {
  if (records.empty()) return code;
  journalFile_.reset();
  undo_run(records.back());
  finishRun();
  return code;
}

DWORD Rollback::noteDirectoryChange(const std::string& path) {
  if (records.empty()) return 0;
  // The journal first: its header notes the templates directory itself, with
  // the times it had before the run made its backup directory there.
  const DWORD begun = begin();
  if (begun != 0) return begun;
  const std::string directory = parent_of(path);
  if (directory == targetNarrow_) targetChanged_ = true;
  if (notedDirectories_.count(directory) != 0) return 0;
  const FileStatus status = file_status(directory);
  // Also a link to a directory (its own times are put back, and recovery
  // looks through it for the run's temporary files); nothing at all: no
  // change can be made there.
  if (status.type == FileType::kNone) return 0;
  DirectoryTimesRecord times{directory, status.accessedTime, status.modifiedTime};
  const DWORD result = journal(times_line(times));
  if (result != 0) return result;
  notedDirectories_.insert(directory);
  records.back().directoryTimes.push_back(times);
  return 0;
}

std::string Rollback::onDiskName(const std::string& path, const FileStatus& status) {
  // A case-insensitive file system finds "README.CFG" for the user's
  // "Readme.cfg": the backup must go back under the user's spelling. The
  // directory is listed once per run (the user's names do not change under
  // us, only ours come and go).
  const std::string directory = parent_of(path);
  auto found = listings_.find(directory);
  if (found == listings_.end()) {
    std::vector<DirectoryEntry> entries;
    list_directory(directory, entries);
    found = listings_.emplace(directory, std::move(entries)).first;
  }
  const std::string base = path.substr(path.rfind('/') + 1);
  for (const DirectoryEntry& entry : found->second) {
    if (entry.name == base && entry.inode == status.inode) return path;
  }
  for (const DirectoryEntry& entry : found->second) {
    if (entry.inode == status.inode) return (directory == "/" ? std::string() : directory) + "/" + entry.name;
  }
  return path;
}

DWORD Rollback::storeRBFile(const WString& path, bool* existed, const FileStatus* known) {
  bool dummy;
  bool& exists = existed ? *existed : dummy;
  exists = true;  // until we know better: "nothing was there" must be proven
  if (records.empty()) return kErrorInvalidParameter;
  RollbackRecord& record = records.back();

  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) {
    exists = false;
    return kErrorFileNotFound;
  }
  const FileStatus status = known != nullptr ? *known : file_status(narrow);
  if (status.type == FileType::kNone) {
    if (!status.missing()) return kErrorInvalidParameter;
    exists = false;
    return kErrorFileNotFound;
  }
  // A directory would take its content out of the target; a FIFO, socket or
  // device is nothing a template may replace.
  if (status.type != FileType::kRegular && status.type != FileType::kSymbolicLink) return kErrorInvalidParameter;

  if (record.targetDir.empty() || path.size() <= record.targetDir.size() ||
      path.compare(0, record.targetDir.size(), record.targetDir) != 0) {
    return kErrorInvalidParameter;
  }
  if (!stays_below(path.substr(record.targetDir.size()))) return kErrorInvalidParameter;
  DWORD result = begin();
  if (result != 0) return result;
  if (record.backupDir.empty()) return kErrorInvalidParameter;

  // The run's own file (met again under another spelling of its name): there
  // is nothing of the user's to keep.
  if (status.type == FileType::kRegular && isOwnFile(status.device, status.inode)) return 0;

  BackupRecord backup;
  backup.original = onDiskName(narrow, status);
  backup.backup = backupNarrow_ + "b" + number(nextBackup_++);
  backup.device = status.device;
  backup.inode = status.inode;
  noteDirectoryChange(narrow);
  result = journal("B " + hex(backup.backup) + " " + number(backup.device) + " " + number(backup.inode) +
                         " " + hex(backup.original));
  if (result != 0) return result;
  // A rename or nothing: where it is refused (another file system mounted
  // below, an immutable or read-only folder) the file stays as it is and the
  // run fails on it. A copy could leave the user's file half-replaced.
  const int error = rename_path(narrow, backup.backup);
  if (error != 0) return error == ENOENT ? kErrorInvalidParameter : setLastErrorByErrNo(error);
  record.backups.push_back(backup);
  return 0;
}

void Rollback::addRBFile(const WString& path) {
  if (records.empty()) return;
  if (journal("N " + hex(narrow_lib(path))) == 0) records.back().files.push_back(path);
}

void Rollback::removeRBFile(const WString& path) {
  if (records.empty()) return;
  std::vector<WString>& files = records.back().files;
  const auto found = std::find(files.begin(), files.end(), path);
  if (found != files.end()) files.erase(found);
}

void Rollback::addRBCatalog(const WString& path) {
  if (records.empty()) return;
  if (journal("M " + hex(narrow_lib(strip_trailing_slashes(path)))) == 0) records.back().catalogs.push_back(path);
}

DWORD Rollback::makeDirectoryTree(const WString& path) {
  if (records.empty()) return kErrorInvalidParameter;
  const WString wanted = strip_trailing_slashes(path);
  if (wanted.empty()) return kErrorPathNotFound;
  if (isDiskRoot(wanted)) return 0;

  // Up to the deepest level that is a directory (the common case: the
  // directory itself, one status read)...
  std::vector<std::string> missing;
  for (std::string level = narrow_lib(wanted);; level = parent_of(level)) {
    if (level.empty()) return kErrorFileNotFound;
    const FileStatus status = followed_file_status(level);
    if (status.type == FileType::kDirectory) break;
    if (status.type != FileType::kNone || status.error != ENOENT) return kErrorFileNotFound;
    missing.push_back(level);
    if (level == "/" || level == ".") return kErrorFileNotFound;
  }
  // ...then down, each level recorded before it is made.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    noteDirectoryChange(*level);
    const DWORD result = journal("M " + hex(*level));
    if (result != 0) return result;
    const int error = make_directory(*level, 0777);
    if (error == 0) {
      records.back().catalogs.push_back(widen_lib(*level));
      continue;
    }
    // Made meanwhile by someone else: usable, and never ours to remove.
    if (error == EEXIST && is_directory(*level)) continue;
    return kErrorFileNotFound;
  }
  return 0;
}

std::string Rollback::claimTemporary(const std::string& path) {
  if (records.empty()) return std::string();
  // The directory first (and with it the journal): the name is of no use
  // to recovery before both are on record.
  if (noteDirectoryChange(path) != 0 || begin() != 0 || temporaryTag_.empty()) return std::string();
  const size_t slash = path.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string temporary = prefix + "." + path.substr(prefix.size()) + kTemporaryMark + temporaryTag_;
  records.back().temporaries.push_back(temporary);
  return temporary;
}

DWORD Rollback::recordWrittenFile(const std::string& path, dev_t device, ino_t inode) {
  if (records.empty()) return kErrorInvalidParameter;
  noteDirectoryChange(path);
  const DWORD result = journal("F " + number(device) + " " + number(inode) + " " + hex(path));
  if (result != 0) return result;
  records.back().made.push_back(MadeFileRecord{path, device, inode});
  ownFiles_.insert({device, inode});
  return 0;
}

bool Rollback::isOwnFile(dev_t device, ino_t inode) const { return ownFiles_.count({device, inode}) != 0; }
