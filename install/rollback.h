// The rollback journal of one installation run. It lives on the templates
// directory's own file system, so that backing up and restoring are renames
// and nothing of the user's is ever copied:
//
//   <target>/.qrw5-setup-<random>/          the run's backup directory (0700)
//       journal                              what the run did, one line per step
//       b0, b1, ...                          the user's files, renamed here
//
// Every step is written to the journal before it is taken, so that a run
// that dies at any point (SIGKILL included) can be undone by recovery
// (install/recovery.h) at the next start. The backup directory, the journal
// and the registry entry are made only before the run's first change: a run
// that finds everything up to date leaves no trace and flushes nothing.
//
// New files are written under temporary names that carry the run's own tag
// (".<name>.w5mv<tag>"), noted once in the journal's header: recovery finds
// such a file in any directory the journal names without a line per file. A
// written file gets one line (its identity) before it takes its final name.
// The journal's format keeps its version: the tag is a kind of line that
// older readers skip (they leave such temporary files, but still put every
// user's file back). The journal is not flushed per
// step: a power cut is covered only once the run has finished (stop makes the
// install durable before it drops the backups). Files and backups are known
// by device and inode, so two names of one file (a case-insensitive target)
// are one file.
//
// For the length of the run the journal holds the templates directory's lock
// (TemplatesLock) and a line in the registry of running installs (recovery.h).
//
// Threads: the journal belongs to the worker's run and takes no locks of its
// own. Errors: results are the file API's codes (0 = success).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/run_lock.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/wide_string.h"

// The prefix of a run's backup directory inside the templates directory.
extern const char kBackupDirPrefix[];

// A user's file moved into the backup directory.
struct BackupRecord {
  std::string original;  // the name it had (as found on disk)
  std::string backup;    // its name in the backup directory
  dev_t device = 0;
  ino_t inode = 0;
};

// A file this run wrote under its final name.
struct MadeFileRecord {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The times of a directory before the run first changed it.
struct DirectoryTimesRecord {
  std::string path;
  struct timespec accessed = {0, 0};
  struct timespec modified = {0, 0};
};

struct RollbackRecord {
  // The templates directory, as given to start (it ends with "/").
  WString targetDir;
  // This run's backup directory, ending with "/"; empty when targetDir is.
  WString backupDir;
  // Directories that this run created, one entry per level, in the order of
  // creation (a parent before its children).
  std::vector<WString> catalogs;
  // Paths given to addRBFile: removed by a rollback when a regular file
  // stands there.
  std::vector<WString> files;
  // Narrow (locale) paths from here on, as they go to the system.
  std::vector<BackupRecord> backups;
  std::vector<MadeFileRecord> made;
  std::vector<std::string> temporaries;
  // The tag in the names of the run's temporary files (see above); the
  // directories where they may stand are those of directoryTimes and
  // catalogs.
  std::string temporaryTag;
  std::vector<DirectoryTimesRecord> directoryTimes;
  // The run finished: its install stands, only the backups are to go.
  bool committed = false;
};

// What undoing a run achieved.
struct UndoResult {
  size_t restored = 0;  // backups put back
  size_t removed = 0;   // files and directories of the run removed
  bool complete = true; // every backup went back (else the backup directory stays)
};

// Puts the templates directory back as it was before the run of `record`
// (or, for a committed record, only drops the backups): removes the files
// the run wrote (only while they are still the run's, by identity) and its
// temporary files (those it named, and the regular files carrying its tag in
// the directories it noted), renames every backup back under its original name,
// removes the directories it made once they are empty, removes the backup
// directory when every backup went back, and then restores the recorded
// directory times. Never stops early.
UndoResult undo_run(const RollbackRecord& record);

// Reads the journal of the backup directory `backupDir` (narrow, ending with
// "/") into `record`; a torn last line is ignored. False when there is no
// readable journal.
bool read_journal(const std::string& backupDir, RollbackRecord& record);

class Rollback {
 public:
  Rollback() = default;
  ~Rollback();
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

  // Appends a record for `targetDir` and prepares it: makes the templates
  // directory when it is missing (its levels recorded), takes its lock
  // (waiting up to `lockWaitMilliseconds`; kErrorBusy when another run keeps
  // it) and undoes what dead runs left in it. The journal itself begins
  // (begin) before the first change, or here when the templates directory
  // had to be made. An empty target makes no backup directory and takes no
  // lock. 0 or the failing step's code; after a failure nothing of the run
  // is left.
  DWORD start(const WString& targetDir, int lockWaitMilliseconds = TemplatesLock::kDefaultWaitMilliseconds);

  // Registers the run, makes the backup directory with mode 0700 by one
  // mkdir and starts the journal, once per run; every step that records a
  // change calls it, a caller may call it first to tell its failure apart.
  // 0 (also when begun already, or for an empty target) or the failing
  // step's code (as start gave it); after a failure nothing of it is left.
  DWORD begin();

  // Success: when anything changed, makes the install durable (one syncfs of
  // the target), marks the journal finished and deletes the backup
  // directory; releases the lock. Created directories and new files stay.
  // Always 0.
  DWORD stop();

  // Failure: undo_run on the record, then the registry entry and the lock go.
  // The backup directory is kept only when a backup could not be moved back,
  // so that no file of the user is destroyed. Returns `code` unchanged.
  DWORD rollback(DWORD code);

  // Moves the file at `path` (inside the target) into the backup directory by
  // one rename, after recording it. The file keeps its bytes, mode, owner and
  // times. Its original name is the one on disk (a case-insensitive target
  // may spell it differently from `path`).
  //  0: backed up, or `path` names a file this run wrote (nothing to keep);
  //  2: nothing exists at `path` (nothing to back up; *existed = false);
  //  87: a directory, FIFO, socket or device stands at `path`, or the path is
  //     outside the target; the errno translation when the rename is refused
  //     (EXDEV, EPERM, EACCES, EROFS, ...): the file is untouched.
  // `known`: the file_status of `path` that the caller has just read (one
  // status read less per replaced file); null: it is read here.
  DWORD storeRBFile(const WString& path, bool* existed = nullptr, const FileStatus* known = nullptr);

  void addRBFile(const WString& path);
  // Removes the first entry of `files` equal to `path`; nothing when none is.
  void removeRBFile(const WString& path);
  void addRBCatalog(const WString& path);

  // Makes the directory `path` one level at a time from its deepest existing
  // ancestor, recording every level before it is made (a directory that
  // existed, or that another process made meanwhile, is never removed: a
  // rollback removes only empty ones). 0; 2 when a level cannot be made; 3
  // for an empty path; 87 without a started record.
  DWORD makeDirectoryTree(const WString& path);

  // Records the times of the directory holding `path` before the run's first
  // change in it, so that a rollback puts them back (and recovery looks
  // there for the run's temporary files). 0, or the code of a journal write
  // that failed.
  DWORD noteDirectoryChange(const std::string& path);

  // A temporary name beside `path` carrying the run's tag, its directory
  // noted first, so that recovery removes the file should the run die while
  // writing it. Empty when the journal cannot be written.
  std::string claimTemporary(const std::string& path);

  // Records the file the run has written under a temporary name, before it is
  // renamed to `path`: a rollback removes the file at `path` while it is this
  // one. 0, or the code of a journal write that failed.
  DWORD recordWrittenFile(const std::string& path, dev_t device, ino_t inode);

  // Whether the file is one that this run wrote.
  bool isOwnFile(dev_t device, ino_t inode) const;

  // The last record, or null before start. For inspection.
  const RollbackRecord* lastRecord() const { return records.empty() ? nullptr : &records.back(); }

 private:
  DWORD journal(const std::string& line);
  void finishRun();
  void abandonBegin();
  std::string onDiskName(const std::string& path, const FileStatus& status);

  std::vector<RollbackRecord> records;
  TemplatesLock lock_;
  UniqueFd journalFile_;
  std::string registryEntry_;
  std::string backupNarrow_;
  std::string targetNarrow_;
  // The templates directory's status at start (for the journal's header).
  FileStatus targetBefore_;
  // Levels of the templates directory that start made (journalled by begin).
  std::vector<WString> madeLevels_;
  std::string temporaryTag_;
  bool begun_ = false;
  std::set<std::string> notedDirectories_;
  std::map<std::string, std::vector<DirectoryEntry>> listings_;
  std::set<std::pair<dev_t, ino_t>> ownFiles_;
  size_t nextBackup_ = 0;
  bool targetChanged_ = false;
};
