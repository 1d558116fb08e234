// The rollback journal of one installation run. It lives on the templates
// directory's own file system, and the backups on each file's own, so that
// backing up and restoring are renames and nothing of the user's is ever
// copied:
//
//   <target>/.qrw5-run-<random>/            the run's backup directory (0700)
//       journal                              what the run did, one line per step
//       b0, b1, ...                          the user's files, renamed here
//   <target>/<folder>/.qrw5-run-<random>/   the same name, in a folder that no
//       b7, ...                              rename reaches from the target (EXDEV:
//                                            a mount point lies between), made
//                                            (0700) at the first such file there
//
// A folder with another file system mounted on it (or another folder of the
// same one bound there) is another mount: a file below it is backed up into a
// backup directory in its own folder, which is always on the file's mount, so
// a backup stays a rename on every file system the templates directory spans.
//
// Every step is written to the journal before it is taken, so that a run
// that dies at any point (SIGKILL included) can be undone by recovery
// (recovery.h) at the next start. The backup directory, the journal and the
// run's registration (run_registry.h) are made only before the run's first
// change: a run that finds everything up to date leaves no trace and flushes
// nothing.
//
// Journal, version 2: the first line "qrw5-journal 2", then one step a line;
// paths are relative to the templates directory ("" is the directory
// itself) and written as hex_word, so that any byte a name may hold survives:
//   S secret          the run's secret, as its registration holds it
//   R tag             the tag in the names of the run's temporary files
//   D path AS ANS MS MNS   a directory's times before the run changed it
//   M path            a directory the run makes (before it makes it)
//   N path            a file the run will write where none was
//   B name DEV INO path    a user's file the run moves to the backup
//                     directory under `name` (before the rename, on disk);
//                     where no such file is there, it never went (an E line
//                     may name it instead)
//   V folder          a folder (never "") that gets a backup directory of its
//                     own (before the mkdir, on disk)
//   E name DEV INO path    as B, into the backup directory in the folder of
//                     `path` (before the rename, on disk)
//   F DEV INO path    a file the run wrote, before it takes its final name
//   Q MODE path       an empty directory the run removes (before it does;
//                     its times are on a D line): a rollback makes it again
//   H name            the generation the run is making in the directory's
//                     history (history.h): published by recovery when
//                     the run finished, else removed
//   G staging path    a directory the run stages (before it makes it): the
//                     level `path` that was missing, written whole under the
//                     hidden name `staging` beside it (".qrw5-staging-<number>-
//                     <tag>", made 0700) and renamed to `path` once, at the end
//   T DEV INO path    the staged directory of that identity is about to take
//                     its name `path` (on disk before the rename)
//   C                 the run finished: its install stands, only the
//                     backups are to go
// Lines of kinds a reader does not know are skipped (one that knows no V or
// E leaves such backups where they are: it never loses them). Recovery reads
// a journal only when the hidden directory, the journal and the secret prove
// it the user's own, and reaches every path below the templates directory
// without following a link (recovery.h).
//
// What reaches the disk when: the header, with the registration and the
// names that lead to the journal, is flushed as the journal begins (while
// little else of the run waits to be written: a flush after thousands of
// new files would write their metadata out once more before the one flush
// that does so anyway). A B or E line is flushed before the rename that
// moves the user's file, and a V line before the mkdir (the backups a run
// expects to make are described and flushed a batch at a time, so a
// re-install of many files pays a few flushes, not one a file; the first
// rename that meets a mount point in a folder moves that folder's described
// backups into its own directory in one more flush), so a power cut never
// leaves a backup that the journal does not name. Other lines are not flushed: after a power cut, a
// file the run wrote may stay, but no file of the user's is lost. stop makes
// the whole install durable before it marks the journal finished and drops
// the backups; the mark itself is not flushed after a templates directory
// staged whole, which recovery settles as finished once it stands at its
// name.
//
// A level of the kit that is missing in the templates directory is not made
// there: the run makes it under a staging name beside it, writes everything
// below it there with plain exclusive creates (no temporary names, no
// renames, no journal line a file: nobody but the run can reach into it),
// flushes the file system and then gives every staged tree its name with one
// rename each (RENAME_NOREPLACE: a directory that appeared there meanwhile
// fails the run, it is never replaced). Until then nobody sees any of it;
// undoing removes a staging directory the journal names, and a staged tree
// that took its name while it is still the one the run staged.
//
// A templates directory that does not exist yet is staged the same way, as a
// whole: the run makes ".qrw5-staging-0-<random>" (0700) beside it, its name
// in the run's registration (run_registry.h) before it is made, and takes
// the lock in it; the backup directory, the journal and every file are
// written in it, and publishStaged renames it to the templates directory's
// name last (RENAME_NOREPLACE: a directory that another run or program put
// there meanwhile fails the run), after it and the registration are flushed.
// The lock, held on the open lock file, goes with it. A rollback removes the
// staging directory whole; recovery does the same while it stands, and once
// it stands at its name settles the run as finished: it was flushed whole,
// its history kept, and nothing of the user's is in it to put back.
//
// New files are written under temporary names of a fixed short length
// (".w5mv-<number>-<tag>"), so every name that the file system accepts can be
// installed; recovery removes the regular files carrying the run's tag in the
// directories the journal names.
//
// For the length of the run the journal holds the templates directory's lock
// (TemplatesLock).
//
// Threads: the journal belongs to the worker's run and takes no locks of its
// own. Errors: results are the file API's codes (0 = success); the errno
// behind a failure is failureErrno().
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "install/failure.h"
#include "install/history.h"
#include "install/run_lock.h"
#include "install/run_registry.h"
#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/wide_string.h"

// The prefix of a run's backup directory inside the templates directory, and
// the journal's name in it. (Versions before journal 2 used ".qrw5-setup-".)
extern const char kBackupDirPrefix[];
extern const char kJournalFileName[];

// A user's file moved into the backup directory.
struct BackupRecord {
  std::string original;  // the name it had (as found on disk), relative to the target
  std::string backup;    // its name in the backup directory
  dev_t device = 0;
  ino_t inode = 0;
  // In the backup directory of the run's name in the folder of `original`
  // (an E line), not in the run's own at the top.
  bool inOwnFolder = false;
  // Not put back: a file was saved at its name while the run wrote the
  // kit's version there (the run's memory only; no journal line says it).
  bool leftAside = false;
  // Its size when it was moved, as its status said (the run's memory only):
  // what it adds to the weight of the run's generation in the history.
  uint64_t size = 0;
};

// A file this run wrote under its final name (relative to the target).
struct MadeFileRecord {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// The times of a directory (relative to the target; "" for the target
// itself) before the run first changed it.
struct DirectoryTimesRecord {
  std::string path;
  struct timespec accessed = {0, 0};
  struct timespec modified = {0, 0};
};

// A missing level of the kit written under a staging name beside it.
struct StagedTreeRecord {
  std::string staging;  // relative to the target, in the folder of `path`
  std::string path;     // the name it takes at the end
  // Known from its T line on: it may stand at `path` now.
  bool placed = false;
  dev_t device = 0;
  ino_t inode = 0;
};

// What a journal says, paths relative to the templates directory.
struct JournalRecord {
  std::string secret;
  std::string temporaryTag;
  std::vector<DirectoryTimesRecord> directoryTimes;
  std::vector<std::string> madeDirectories;  // parents before children
  std::vector<std::string> newFiles;
  std::vector<BackupRecord> backups;  // both kinds, in the journal's order
  // Folders that were given a backup directory of their own (V lines).
  std::vector<std::string> backupFolders;
  std::vector<MadeFileRecord> written;
  // Empty directories the run removed, in the order it removed them, with
  // their permission bits.
  std::vector<std::pair<std::string, mode_t>> removedDirectories;
  // Staged trees (G lines), with the identity a T line gave each.
  std::vector<StagedTreeRecord> stagedTrees;
  // The draft of the run's generation in the history (history.h), if any.
  std::string historyDraft;
  bool committed = false;
};

// What a run leaves in the templates directory's history when it ends
// well. The run's driver fills the generation's own lines (kind, kit, the
// files written, the kit's files put aside) as it goes; the journal adds
// what the run took out of the directory and the directories it made.
struct RunHistory {
  Generation generation;
  size_t keepCount = kDefaultKeepGenerations;
  uint64_t keepBytes = kDefaultKeepHistoryBytes;
  // After stop(): the generation's number (0 when the run changed nothing,
  // or keeps no history), and how many old generations went.
  unsigned published = 0;
  size_t dropped = 0;
  // After keepHistory(): what the generation's files and description weigh,
  // as the run stored them (HistoryFolder::prune).
  uint64_t storedBytes = HistoryFolder::kUnweighed;
};

struct RollbackRecord {
  // The templates directory, as given to start (it ends with "/").
  WString targetDir;
  // This run's backup directory, ending with "/"; empty when targetDir is
  // or before the first change.
  WString backupDir;
  // Directories that this run created, one entry per level, in the order of
  // creation (a parent before its children), levels of the templates
  // directory's own path included.
  std::vector<WString> catalogs;
  // Paths given to addRBFile: removed by a rollback when a regular file
  // stands there.
  std::vector<WString> files;
  // The journal's steps.
  JournalRecord journal;
};

// A path that undoing could not reach without following a link or leaving
// the templates directory (or where the system refused the step): left as it
// is. `error` is the errno (ELOOP for a link on the way).
struct SkippedPath {
  std::string path;  // relative to the target
  int error = 0;
};

// What undoing a run achieved.
struct UndoResult {
  size_t restored = 0;   // backups put back
  size_t removed = 0;    // files and directories of the run removed
  bool complete = true;  // every backup went back and nothing else was left
                         // in a backup directory (else it stays)
  std::vector<SkippedPath> skipped;
  // The backup directories left holding files of the user's (relative to
  // the target; the run's own first).
  std::vector<std::string> kept;
};

// Opens the backup directory in which `backup` lies (the run's own,
// `backupName` in `target`, or the one of that name in the folder of
// `backup.original`), reached below `target` without following a link at
// any level, into `out`. Only a directory of this user's that is closed to
// everyone else is one: 0, or the errno (ENOENT, ELOOP, ...; EPERM for
// anyone else's; EINVAL for a name or path that is not clean).
int open_backup_directory(int target, const std::string& backupName, const BackupRecord& backup, UniqueFd& out);

// Undoes the run of `journal` inside the open templates directory `target`,
// whose backup directory `backupName` is open as `backups`: removes the files
// the run wrote (only while they are still the run's, by identity) and its
// temporary files, renames every backup back under its original name (but
// one left aside, which stays in its backup directory), removes
// the directories it made once they are empty and puts back the times of the
// directories below the target (not the target's own: the caller does that
// last). A committed journal only has its backups dropped. The backup
// directories of the folders go while empty, the run's own only when nothing
// is left in it but the journal: a file in any of them that could not go
// back, or that no line names (a power cut took the line), keeps it, and the
// run's own with it. Every path is reached below `target` without following a
// link; what cannot be is skipped and listed. Never stops early.
UndoResult undo_journal(int target, int backups, const std::string& backupName, const JournalRecord& journal);

// Removes the directory `name` in the open directory `parent` with
// everything in it, reached without following a link at any level (a link
// in it is removed, never followed); what went is added to `removed`. 0 or
// the errno of the last step.
int remove_tree_below(int parent, const std::string& name, size_t& removed);

// Reads the text of a journal. A torn last line (a write the run did not
// finish) is ignored. False, with `why` set, when it is no journal of this
// version, or when a line names a path that is not clean and relative
// (file_at.h) or a backup that is not one name: such a journal is not acted
// upon at all.
bool parse_journal(const std::string& bytes, JournalRecord& record, std::string* why = nullptr);

// Whether `name` is that of a temporary file of the run tagged `tag`.
bool is_run_temporary(const std::string& name, const std::string& tag);

class Rollback {
 public:
  Rollback();
  ~Rollback();
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;

  // Appends a record for `targetDir` and prepares it: when the templates
  // directory is missing, makes the missing levels above it and, beside it,
  // the staging directory the run writes it in (see the top; each level and
  // the staging directory's name registered before they are made, so that a
  // kill meanwhile leaves nothing), takes its lock (in the staging directory
  // when there is one; waiting
  // up to `lockWaitMilliseconds`; kErrorBusy when another run keeps it) and
  // undoes what dead runs of this user registered there. The journal itself
  // begins (begin) before the first change. An empty target makes no backup
  // directory and takes no lock. 0 or the failing step's code; after a
  // failure nothing of the run is left.
  // `held`: the directory's lock, taken already by whoever drives the run;
  // the journal takes it over (it holds nothing afterwards) instead of
  // locking the directory a second time. Ignored when it holds nothing or
  // the directory had to be made.
  DWORD start(const WString& targetDir, int lockWaitMilliseconds = TemplatesLock::kDefaultWaitMilliseconds,
              TemplatesLock* held = nullptr);
  // The same for the directory as a Path (the record's targetDir is its text
  // with a trailing "/"): nothing is converted.
  DWORD start(const Path& target, int lockWaitMilliseconds = TemplatesLock::kDefaultWaitMilliseconds,
              TemplatesLock* held = nullptr);

  // Registers the run (with its secret), makes the backup directory with
  // mode 0700 by one mkdir and starts the journal, flushed, once per run; every step
  // that records a change calls it, a caller may call it first to tell its
  // failure apart. 0 (also when begun already, or for an empty target) or
  // the failing step's code; after a failure nothing of it is left.
  DWORD begin();

  // The history the run keeps (not owned; null: none). Set before start.
  // A history with keepCount 0 keeps no generation and drops the old ones.
  void setHistory(RunHistory* history) { history_ = history; }

  // The folder of the run's generation in the history, made (its name on
  // the journal first) when it is first asked for: where the run puts the
  // kit's files it sets aside. 0 with `fd` set, or the failing step's code
  // (the state folder's failure).
  DWORD historyDraft(int& fd);

  // Before stop, when the run changed anything and keeps history: puts what
  // the run took out of the directory into its generation (hard links to
  // the backups, or flushed copies where the file system refuses a link)
  // with the generation's description, all on disk. 0, or the failing
  // step's code: nothing of the user's has been dropped then, and the run is
  // to be rolled back.
  DWORD keepHistory();

  // Success: when anything changed, makes the install durable (a syncfs of
  // the target, and one of each other file system mounted below that the run
  // wrote to), marks the journal finished, publishes the run's generation
  // (history.h) and drops the oldest beyond what is kept, deletes the
  // backup directories and the registration; releases the lock. Created
  // directories and new files stay. Always 0.
  // `installed` (may be empty) is called once on the calling thread as soon
  // as the install stands on disk, its finish mark included, and before the
  // history and the tidying that follow: whatever must come after a durable
  // install (the record) may then go on beside them.
  DWORD stop(const std::function<void()>& installed = nullptr);
  // Makes every change of the run so far durable (syncfs of the templates
  // directory's file system and of the others it wrote on), before anything
  // staged takes its name: 0, or the code of a flush that failed (the disk
  // refused to write something back), failure() saying which; the run can
  // still be rolled back whole then, and must be.
  DWORD flushChanges();
  // The run wrote a file of `bytes` bytes. Every kEarlyFlushFiles files or
  // kEarlyFlushBytes bytes, what it wrote so far starts going to disk on a
  // thread of its own (a syncfs of the templates directory's file system),
  // so that the flush that makes the run durable finds less left to do.
  // That early flush counts for nothing: its failure is not the run's, and
  // it never stands in for the flush at the end.
  void noteWritten(uint64_t bytes);
  static constexpr uint64_t kEarlyFlushFiles = 1024;
  static constexpr uint64_t kEarlyFlushBytes = uint64_t{64} << 20;

  // Failure: undo_journal (the backup directory goes with it), the lock
  // file, then the levels of the templates directory's path that the run
  // made (while empty and still the directories it made), and last the
  // registration that names them. The backup directory is kept only when a
  // backup could not be moved back, so that no file of the user is
  // destroyed (keptIn says where it is then). Returns `code` unchanged.
  DWORD rollback(DWORD code);
  // After rollback(): the folder (full path) that keeps the files of the
  // user's that did not go back, or "" when every one went back.
  const std::string& keptIn() const { return keptIn_; }

  // Moves the file at `path` (inside the target) into the backup directory by
  // one rename, after recording it: where a mount point lies between them
  // (EXDEV), into the backup directory of its own folder. The file keeps its
  // bytes, mode, owner and times. Its original name is the one on disk (a
  // case-insensitive target may spell it differently from `path`).
  //  0: backed up, or `path` names a file this run wrote (nothing to keep);
  //  2: nothing exists at `path` (nothing to back up; *existed = false);
  //  87: a directory, FIFO, socket or device stands at `path`, a level of it
  //     is a link, or the path is outside the target; the errno translation
  //     when the rename is refused (EPERM, EACCES, EROFS, EXDEV where even
  //     its own folder's is out of reach, ...) or the folder's backup
  //     directory cannot be made: the file is untouched.
  // `known`: the status of `path` that the caller has just read; null: it is
  // read here.
  DWORD storeRBFile(const WString& path, bool* existed = nullptr, const FileStatus* known = nullptr);

  void addRBFile(const WString& path);
  // Removes the first entry of `files` equal to `path`; nothing when none is.
  void removeRBFile(const WString& path);

  // Makes the directory `path` one level at a time from its deepest existing
  // ancestor, recording every level before it is made (a directory that
  // existed, or that another process made meanwhile, is never removed: a
  // rollback removes only empty ones). Inside the target no level is ever a
  // link. 0; 2 when a level cannot be made (or is a link); 3 for an empty
  // path; 87 without a started record.
  DWORD makeDirectoryTree(const WString& path);

  // The run's steps on names below the templates directory, each reached
  // without following a link (the worker's; relative paths are clean).

  // Removes the directory `relative` when it is empty, its times and mode
  // on the journal first, so that a rollback makes it again as it was.
  // 0 also when it is not there, not a directory or not empty (it stays);
  // the code of a journal write that failed.
  DWORD removeEmptyDirectory(const std::string& relative);

  // The templates directory's descriptor (valid after a successful start
  // for a non-empty target), and its path without trailing "/".
  int target() const { return targetFd_.get(); }
  const std::string& targetPath() const { return targetNarrow_; }
  // Whether the templates directory itself is being staged (it did not
  // exist): everything the run writes is hidden until the run's end.
  bool stagesTarget() const { return !stagedTarget_.empty(); }

  // Opens the directory `relative` below the target into `directory`,
  // making its missing levels as makeDirectoryTree does. 0; 2 when a level is
  // a file or a link (failureErrno ENOTDIR or ELOOP) or cannot be made.
  // `stage`: the first missing level is staged instead (rollback.h, top),
  // and so is everything below it; `staged` (when given) says whether the
  // directory opened lies in a staged tree.
  DWORD openDirectory(const std::string& relative, UniqueFd& directory, bool stage = false, bool* staged = nullptr);

  // Gives every staged tree its name: its mode (0777 less the umask), its
  // file system flushed, its T line on disk, then one rename. 0, or the
  // failing step's code (kAppeared, EEXIST, where a directory appeared at a
  // name meanwhile). The generation (keepHistory) lists the directories a
  // staged tree brings before it has its name.
  DWORD publishStaged();

  // A file the run wrote in a staged tree, known by identity for
  // isOwnFile without a journal line (undoing removes the whole tree).
  void noteOwnFile(dev_t device, ino_t inode) { ownFiles_.insert({device, inode}); }

  // Describes, ahead of their renames, the backups of `candidates` (relative
  // paths with the status each has now) in one write and one flush, so that
  // a run replacing many files pays one flush for the lot. A later backup of
  // such a file with the same identity takes the name described here. 0, or
  // the code of a journal write that failed.
  DWORD reserveBackups(const std::vector<std::pair<std::string, FileStatus>>& candidates);
  bool isReserved(const std::string& relative) const { return reserved_.count(relative) != 0; }

  // The file `relative` was backed up, and another was put at its name
  // before the run's own took it (a person saving the template): a rollback
  // leaves that one where it is and keeps the backup in the backup
  // directory instead of putting it back over it.
  void leaveBackupAside(const std::string& relative);

  // Moves the file `relative` (in the open directory `directory`, with the
  // status `status` just read) into the backup directory, its line on disk
  // before the rename. Codes as storeRBFile.
  DWORD backUp(int directory, const std::string& relative, const FileStatus& status);

  // A temporary name (one level, of fixed short length) in the open
  // directory `directory` (`relative` below the target), its directory noted
  // first, so that recovery removes the file should the run die while
  // writing it. Empty when the journal cannot be written.
  std::string claimTemporary(int directory, const std::string& relative);

  // Records the file the run has written under a temporary name, before it is
  // renamed to `relative`: a rollback removes the file there while it is
  // this one. 0, or the code of a journal write that failed.
  DWORD recordWrittenFile(const std::string& relative, dev_t device, ino_t inode);

  // Whether the file is one that this run wrote.
  bool isOwnFile(dev_t device, ino_t inode) const;

  // The errno behind the last failing code (0 when none is known), and what
  // failed, as a value (path relative to the target).
  int failureErrno() const { return failureErrno_; }
  const Failure& failure() const { return failure_; }

  // The last record, or null before start. For inspection.
  const RollbackRecord* lastRecord() const { return records.empty() ? nullptr : &records.back(); }

 private:
  DWORD startAt(const Path& target, const WString& targetDir, int lockWaitMilliseconds, TemplatesLock* held);
  DWORD journal(const std::string& line);
  // Flushes what the journal holds, and the first time the registration and
  // the directories that name the journal too, before a user's file moves.
  DWORD barrier();
  DWORD noteDirectoryChange(int directory, const std::string& relative);
  // The backup directory of the folder `folder` (open as `directory`), made
  // on its first use in the run, open as ownFolderFd_.
  DWORD openOwnFolderBackups(int directory, const std::string& folder);
  // Describes on disk `backup`, and the backups reserved in its folder, as
  // going into that folder's backup directory (made first when it is not).
  DWORD describeInOwnFolder(int directory, const BackupRecord& backup);
  // What syncfs of the target does not reach: the other file systems the
  // run wrote files into.
  // syncfs of each other file system mounted below the target that the run
  // wrote on: 0, or the errno and (in `failedAt`) the folder it failed at.
  int flushOtherFileSystems(std::string& failedAt);
  DWORD fail(DWORD code, int error, const char* operation, const std::string& path);
  DWORD fail(FailureKind kind, DWORD code, int error, const char* operation, const std::string& path);
  void finishRun();
  void abandonBegin();
  void removeMadeLevels();
  std::string onDiskName(int directory, const std::string& relative, const FileStatus& status);
  // The path below the target of an absolute `path` given to the calls
  // that take wide paths ("" for the target itself); false when it is not
  // below it.
  bool relativeOf(const WString& path, std::string& relative) const;

  void dropHistoryDraft();

  std::vector<RollbackRecord> records;
  RunHistory* history_ = nullptr;
  StateDirectory historyState_;
  HistoryFolder historyFolder_;
  std::string draftName_;
  // The draft's name, journaled with the header before it exists.
  std::string plannedDraft_;
  UniqueFd draftFd_;
  bool historyKept_ = false;
  // The history lies on the templates directory's file system: the flush
  // of that one before the commit makes it durable as well.
  bool historyFlushedWithTarget_ = false;
  TemplatesLock lock_;
  UniqueFd targetFd_;
  UniqueFd backupFd_;
  UniqueFd journalFile_;
  std::string backupName_;
  std::string targetNarrow_;
  std::string keptIn_;
  WString targetText_;  // the same, as the run was given it
  // The templates directory's status at start (for the journal's header).
  FileStatus targetBefore_;
  // Levels of the templates directory's path that start made.
  std::vector<MadeLevel> madeLevels_;
  bool begun_ = false;
  bool durableOnce_ = false;
  bool unflushed_ = false;
  size_t nextTemporary_ = 0;
  std::set<std::string> notedDirectories_;
  std::map<std::string, std::vector<DirectoryEntry>> listings_;
  std::set<std::pair<dev_t, ino_t>> ownFiles_;
  std::unordered_map<std::string, BackupRecord> reserved_;
  size_t nextBackup_ = 0;
  // Folders given a backup directory of their own, and the last one used.
  std::set<std::string> ownFolderBackups_;
  std::string ownFolderPath_;
  UniqueFd ownFolderFd_;
  // The trees being staged, in the order they were begun.
  struct StagedTree {
    std::string path;     // relative to the target
    std::string staging;  // the same folder, the staging name
    UniqueFd parent;
    UniqueFd fd;
  };
  std::vector<StagedTree> staged_;
  size_t nextStaging_ = 0;
  // Every directory a staged tree brings (its levels, parents first), for
  // the generation.
  std::vector<std::string> stagedDirectories_;
  // Opens (making what is missing, without a journal line) the directory
  // `below` in the staged directory `top`, `topPath` below the target.
  DWORD openStaged(int top, const std::string& topPath, const std::string& below, UniqueFd& directory);
  // A templates directory that did not exist is written whole under the
  // hidden name stagedTarget_ in its parent (open as stagedParent_) and takes
  // its name in publishStaged; until then targetFd_ is the staging directory.
  std::string stagedTarget_;
  UniqueFd stagedParent_;
  // Removes the staging directory of the target (the lock file in it too).
  void removeStagedTarget();
  DWORD publishStagedFolders();
  DWORD publishStagedTarget();
  // Whether the templates directory is one the run made (it took its name
  // from a staging directory).
  bool madeTarget_ = false;
  DWORD beginStaged(int parent, const std::string& parentPath, const std::string& level, UniqueFd& directory);
  // A folder for each file system but the target's that the run wrote to.
  std::map<dev_t, std::string> otherFileSystems_;
  bool targetChanged_ = false;
  int failureErrno_ = 0;
  Failure failure_;
  // The early flush (noteWritten), started at the first one; stopped (and
  // waited for) before the flush at the end and by a rollback.
  class EarlyFlush;
  void stopEarlyFlush();
  uint64_t unflushedFiles_ = 0;
  uint64_t unflushedBytes_ = 0;
  bool earlyFlushRefused_ = false;
  std::unique_ptr<EarlyFlush> earlyFlush_;
  // Each backup in the run's own backup directory is linked into the
  // history's draft as it is made, on a thread of its own (rollback.cpp),
  // so that the run's end does not make thousands of links one after the
  // other. Declared last: it reads through backupFd_ and draftFd_, and is
  // waited for before they close. `linkAhead_` goes false for good at the
  // first backup it cannot take (one in a folder's own backup directory,
  // or a draft that cannot be made now): keepHistory does the rest.
  class HistoryLinker;
  void linkAhead(size_t index, const BackupRecord& backup);
  // Waits for the thread (what it threw thrown here with `rethrow`), keeps
  // how many backups it linked, from the first, in linkedAhead_, and links
  // no more ahead.
  void stopLinking(bool rethrow = false);
  bool linkAhead_ = true;
  size_t linkedAhead_ = 0;
  std::unique_ptr<HistoryLinker> linker_;
};
