// What a run does with each kit entry, decided in one place for the dry run,
// the space check and the worker, so that a plan and the run it plans cannot
// differ: copy a missing file, replace an older one (or a link to one), keep one as
// new or newer, or refuse.
//
// An entry is decided on its own path and on every level above it, each
// looked at below the templates directory without following a link, in the
// light of what the entries before it do: a file the plan writes at "x" is in
// the way of "x/y", a directory it makes holds nothing yet, and a path listed
// twice meets the file written the first time. A run refuses (and so does its
// plan) where:
//   - a level of the path is a symbolic link (ELOOP): nothing is written
//     through a link, which could lead out of the templates directory;
//   - a level is a file or anything else but a directory (ENOTDIR);
//   - a directory, FIFO, socket or device stands at the path (EISDIR, or
//     notAFile);
//   - a level's name is longer than the file system takes (ENAMETOOLONG),
//     or the path is not a clean relative one (EINVAL);
//   - the change cannot be made: the templates directory (which holds the
//     run's journal) or the directory the file goes into does not let this
//     process make names (EACCES, EROFS, EPERM for an immutable one), a file
//     to replace is a mount point of another file system than its folder's
//     (EXDEV: its backup is a rename), or a sticky directory keeps another
//     user's file (EPERM).
//
// Times are compared in whole seconds (entry_decision.h).
//
// Threads: one planner per run, on one thread; its record table is also read
// by the run's DigestsAhead (below), which nothing changes while it lives.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "install/entry_decision.h"
#include "install/failure.h"
#include "install/install_record.h"
#include "install/kit_container.h"
#include "install/recovery.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

// The tree a plan looks at, by paths relative to the templates directory (""
// is the directory itself), never following a link at any level.
class TreeView {
 public:
  virtual ~TreeView() = default;
  // What stands at `relative` itself (a link as a link); FileStatus::error
  // ELOOP when a level above it is a link, ENOENT when anything is missing.
  virtual FileStatus status(const std::string& relative) = 0;
  // Whether this process may make and remove names in the existing directory
  // `relative`: 0, or EACCES, EROFS or EPERM.
  virtual int writable(const std::string& relative) = 0;
  // What the symbolic link at `relative` points to (followed, resolved
  // from the link's own directory); none where the tree cannot tell.
  virtual FileStatus pointedTo(const std::string& relative) {
    (void)relative;
    return FileStatus();
  }
  // The SHA-256 of the regular file at `relative`: 0 or the errno
  // (ENOTSUP where the tree cannot read bytes).
  virtual int digest(const std::string& relative, Sha256Digest& digest) {
    (void)relative;
    (void)digest;
    return ENOTSUP;
  }
};

class DigestsAhead;

// The templates directory on disk, at `targetPath` (links in the path itself
// followed: it is the one the person chose). A templates directory that does
// not exist yet holds nothing; making it needs its nearest existing parent
// to be writable; one whose path runs into a file answers ENOTDIR.
class DiskTree : public TreeView {
 public:
  explicit DiskTree(const std::string& targetPath);
  // The open templates directory `target` at `targetPath` (not owned, kept
  // open by the caller).
  DiskTree(int target, const std::string& targetPath);
  FileStatus status(const std::string& relative) override;
  FileStatus pointedTo(const std::string& relative) override;
  int writable(const std::string& relative) override;
  int digest(const std::string& relative, Sha256Digest& digest) override;
  // The longest name a level may have there.
  uint64_t nameMax() const { return nameMax_; }
  // Digests taken ahead (not owned; null: none), and the kit entry that
  // the next status and digest are asked for: a digest of a file still as
  // it was read ahead is taken from there.
  void readAhead(DigestsAhead* ahead) { ahead_ = ahead; }
  void atEntry(size_t index) { aheadIndex_ = index; }

 private:
  DigestsAhead* ahead_ = nullptr;
  size_t aheadIndex_ = 0;
  std::string lastRelative_;
  FileStatus lastStatus_;
  UniqueFd own_;
  int target_ = -1;
  int missingError_ = 0;        // why there is no target_ (ENOENT, ENOTDIR, ...)
  std::string existingParent_;  // its nearest existing ancestor, when ENOENT
  uint64_t nameMax_ = 255;
  std::string openPath_;
  UniqueFd open_;
  int openError_ = 0;  // why openPath_ could not be opened
  bool haveOpen_ = false;
};

// The disk as recovery of a dead run would leave it (recovery.h).
class RecoveredTree : public TreeView {
 public:
  RecoveredTree(TreeView& disk, const RecoveryPreview& preview) : disk_(disk), preview_(preview) {}
  FileStatus status(const std::string& relative) override;
  FileStatus pointedTo(const std::string& relative) override { return disk_.pointedTo(relative); }
  int writable(const std::string& relative) override { return disk_.writable(relative); }
  // A file recovery puts back is the one the record knew, or none of the
  // run's: its bytes are not asked for.
  int digest(const std::string& relative, Sha256Digest& digest) override;

 private:
  TreeView& disk_;
  const RecoveryPreview& preview_;
};

struct EntryPlan {
  EntryAction action = EntryAction::kCopy;
  // For kRefuse: the errno that says why (see above), or 0 with notAFile for
  // a FIFO, socket or device at the path; `blocking` the path (relative)
  // that is in the way ("" for the templates directory itself).
  int error = 0;
  bool notAFile = false;
  std::string blocking;
  // What stands at the entry's path now, as the tree showed it; false when
  // the plan itself put it there (an entry listed before).
  FileStatus existing;
  bool existingFromTree = true;
  // The entry goes into a directory that the plan makes (or below a
  // templates directory that is not there yet): nobody else's file is there.
  bool newFolder = false;
  // What a person did to the file since the last recorded run (with a
  // record given to the planner), whatever the action.
  UserChange userChange = UserChange::kNone;
  // The kit would have replaced the person's change, and keepChanged kept
  // it instead (action kKeep).
  bool keptChange = false;
};

// What an entry that its plan refuses is, as a failure: the level or the
// path in the way (relative to the templates directory), and why.
Failure plan_failure(const EntryPlan& plan, const std::string& relative);

class InstallPlanner {
 public:
  // `nameMax`: the longest name a level may have.
  explicit InstallPlanner(TreeView& tree, uint64_t nameMax = 255) : tree_(tree), nameMax_(nameMax) {}

  // Decides the entry at `relative` (narrow, "/" separators) with the kit
  // time `time`, and takes its effect into account for the entries after it.
  EntryPlan decide(const std::string& relative, const _FILETIME& time);

  // The templates directory's last record (not owned; it must outlive the
  // planner; null: none): each plan then says what a person changed since
  // (EntryPlan::userChange), reading a file's bytes only when its size or
  // time moved. With `keepChanged`, a file a person changed (or replaced by
  // a link) that the kit would replace is kept instead.
  void setRecord(const InstallRecord* record, bool keepChanged);

  // The kit's entries, known before the first decide (names with "/"
  // between levels). With `uniqueNames` (no two entries name one path, as
  // the kit reader guarantees of a kit it streams), an entry whose path is
  // no level of any entry's path is met by no later entry: the plan then
  // neither looks for it among the paths it knows nor keeps it there, which
  // saves a look-up and an insert per file into a table as large as the
  // kit. Without `uniqueNames` nothing changes.
  void expect(const std::vector<config::KitFileEntry>& entries, bool uniqueNames);

  // Room for the paths of `entries` entries (and their folders), so that
  // the table is not built again as it grows; after expect with unique
  // names, room for the levels alone.
  void reserve(size_t entries) {
    known_.reserve(onlyLevels_ ? levels_.size() : entries + entries / 8);
  }

  // What the record says of the file at `relative` (null: nothing). Only
  // reads the table setRecord made: any thread may ask while no other
  // calls setRecord.
  const RecordedFile* recorded(const std::string& relative) const {
    const auto found = recorded_.find(relative);
    return found == recorded_.end() ? nullptr : found->second;
  }
  bool hasRecord() const { return !recorded_.empty(); }

 private:
  struct Known {
    enum class Kind { kDirectory, kMadeDirectory, kFile } kind = Kind::kDirectory;
    time_t time = 0;      // kFile: its whole seconds
    dev_t device = 0;     // kDirectory: its status
    mode_t mode = 0;
    uid_t owner = 0;
    int writable = -1;    // directories: -1 not asked yet, else writable()'s answer
  };
  int writableDirectory(const std::string& relative, Known& known);

  TreeView& tree_;
  uint64_t nameMax_;
  void noteUserChange(const std::string& relative, EntryPlan& plan);
  // Keyed by the record's own paths (the record outlives the planner).
  std::unordered_map<std::string_view, const RecordedFile*> recorded_;
  bool keepChanged_ = false;
  std::unordered_map<std::string, Known> known_;
  // After expect with unique names: every level of every entry's path; a
  // file the plan writes is kept in known_ only when it is one of them.
  bool onlyLevels_ = false;
  std::unordered_set<std::string> levels_;
  // The level found last, and its entry.
  std::string lastLevel_;
  Known* lastLevelKnown_ = nullptr;
  bool targetKnown_ = false;
  FileStatus target_;
  int targetWritable_ = -1;
};

// The SHA-256 of the files a record leaves in doubt (its size, another
// time: a copy or a restore moved the times), taken ahead of the worker on
// a thread of its own while the worker writes, instead of by the worker
// before it writes each. The worker takes such a digest only while the file
// is still the one read: the same identity, size, modification and change
// time as when it was opened and after it was read (a write moves the
// change time; no call sets it back). Anything else it reads again itself,
// and what it has passed is never read ahead.
//
// Every name is reached below the open templates directory without
// following a link, and only regular files are opened (O_NONBLOCK: a FIFO
// put there meanwhile never blocks the reader).
//
// Threads: passed() and take() from the worker's thread; the reader works
// on descriptors of its own and reads only the kit's entries and the
// planner's record table, which nobody changes while it lives.
class DigestsAhead {
 public:
  // `target`: the open templates directory (not owned: it stays open while
  // this lives). `entries` and `planner` must outlive it.
  DigestsAhead(int target, const std::vector<config::KitFileEntry>& entries, const InstallPlanner& planner);
  ~DigestsAhead();  // stops the reader and waits for it
  DigestsAhead(const DigestsAhead&) = delete;
  DigestsAhead& operator=(const DigestsAhead&) = delete;

  // The worker is at entry `index`: the reader leaves it and what is before.
  void passed(size_t index) { position_.store(index, std::memory_order_relaxed); }
  // True, with `digest` set, when entry `index` was read ahead and `there`
  // (its status just read by name) is still the file that was read.
  bool take(size_t index, const FileStatus& there, Sha256Digest& digest);

  // Tests: told on the reader's thread after each entry it looked at.
  static std::function<void(size_t index)> s_afterEntry;

 private:
  enum State : uint8_t { kWaiting, kReading, kRead, kLeft };
  // A file as read, with its digest (no initializers: the entries never
  // read cost no memory).
  struct Read {
    dev_t device;
    ino_t inode;
    uint64_t size;
    struct timespec modified;
    struct timespec changed;
    Sha256Digest digest;
  };
  void readAll();

  int target_;
  const std::vector<config::KitFileEntry>& entries_;
  const InstallPlanner& planner_;
  std::unique_ptr<std::atomic<uint8_t>[]> states_;
  std::unique_ptr<Read[]> reads_;
  std::atomic<size_t> position_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
