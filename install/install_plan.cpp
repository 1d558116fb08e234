#include "install/install_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <vector>

#include "platform/file_at.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

namespace {

FileStatus missing_status(int error = ENOENT) {
  FileStatus status;
  status.error = error;
  return status;
}

uint64_t name_max_at(const std::string& path) {
  struct statvfs st;
  if (retry_eintr([&] { return g_sys.statvfs(path.c_str(), &st); }) != 0 || st.f_namemax == 0) return 255;
  return st.f_namemax;
}

}  // namespace

DiskTree::DiskTree(const std::string& targetPath) {
  missingError_ = open_directory(targetPath, own_);
  if (missingError_ == 0) {
    target_ = own_.get();
    nameMax_ = name_max_at(targetPath);
    return;
  }
  if (missingError_ != ENOENT) return;
  // Made by the run, level by level, from its nearest existing parent.
  std::string level = targetPath;
  while (level.size() > 1 && level.back() == '/') level.pop_back();
  for (;;) {
    const size_t slash = level.rfind('/');
    level = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : level.substr(0, slash);
    const FileStatus status = followed_file_status(level);
    if (status.type == FileType::kDirectory) {
      existingParent_ = level;
      nameMax_ = name_max_at(level);
      return;
    }
    if (!status.missing() || level == "/" || level == ".") {
      missingError_ = status.type == FileType::kNone ? status.error : ENOTDIR;
      return;
    }
  }
}

DiskTree::DiskTree(int target, const std::string& targetPath) : target_(target), nameMax_(name_max_at(targetPath)) {}

FileStatus DiskTree::status(const std::string& relative) {
  if (target_ < 0) return missing_status(missingError_);
  if (relative.empty()) return status_at(target_, std::string());
  const std::string folder = relative_parent(relative);
  if (!haveOpen_ || openPath_ != folder) {
    // The entries of a kit come directory by directory: one open each, and
    // one for a folder that is not there (a folder the run stages appears
    // only at the run's end: each of its entries would look again).
    haveOpen_ = false;
    openError_ = open_directory_below(target_, folder, open_);
    openPath_ = folder;
    haveOpen_ = true;
  }
  if (openError_ != 0) return missing_status(openError_);
  const FileStatus status = status_at(open_.get(), relative_leaf(relative));
  if (ahead_ != nullptr) {
    lastRelative_.assign(relative);
    lastStatus_ = status;
  }
  return status;
}

FileStatus DiskTree::pointedTo(const std::string& relative) {
  if (target_ < 0 || relative.empty()) return FileStatus();
  UniqueFd parent;
  std::string name;
  if (open_parent_below(target_, relative, parent, name) != 0) return FileStatus();
  return followed_status_at(parent.get(), name);
}

int DiskTree::digest(const std::string& relative, Sha256Digest& digest) {
  if (target_ < 0) return ENOENT;
  // Read ahead, and still the file whose status was just read.
  if (ahead_ != nullptr && relative == lastRelative_ && ahead_->take(aheadIndex_, lastStatus_, digest)) return 0;
  // Asked right after the file's status: its folder is the one open.
  if (haveOpen_ && openError_ == 0 && !relative.empty() && openPath_ == relative_parent(relative)) {
    return digest_at(open_.get(), relative_leaf(relative), digest);
  }
  return digest_below(target_, relative, digest);
}

int DiskTree::writable(const std::string& relative) {
  if (target_ < 0) {
    if (missingError_ != ENOENT) return missingError_;
    UniqueFd parent;
    if (const int error = open_directory(existingParent_, parent)) return error;
    return directory_write_access(parent.get());
  }
  UniqueFd directory;
  if (const int error = open_directory_below(target_, relative, directory)) return error;
  return directory_write_access(directory.get());
}

FileStatus RecoveredTree::status(const std::string& relative) {
  // A templates directory that a dead run made, and that holds nothing else,
  // goes with everything in it.
  if (preview_.directories.count(std::string()) != 0) return missing_status();
  const auto file = preview_.files.find(relative);
  if (file != preview_.files.end()) return file->second;
  // Within a directory that recovery removes, nothing is left.
  for (std::string level = relative; !level.empty(); level = relative_parent(level)) {
    if (preview_.directories.count(level) != 0) return missing_status();
  }
  return disk_.status(relative);
}

int RecoveredTree::digest(const std::string& relative, Sha256Digest& digest) {
  if (preview_.files.count(relative) != 0) return ENOTSUP;
  for (std::string level = relative; !level.empty(); level = relative_parent(level)) {
    if (preview_.directories.count(level) != 0) return ENOENT;
  }
  return disk_.digest(relative, digest);
}

void InstallPlanner::setRecord(const InstallRecord* record, bool keepChanged) {
  recorded_.clear();
  keepChanged_ = keepChanged;
  if (record == nullptr) return;
  recorded_.reserve(record->files.size());
  for (const RecordedFile& file : record->files) recorded_.emplace(file.path, &file);
}

void InstallPlanner::noteUserChange(const std::string& relative, EntryPlan& plan) {
  const auto found = recorded_.find(relative);
  if (found == recorded_.end()) return;
  const RecordedFile& recorded = *found->second;
  const FileStatus& there = plan.existing;
  switch (there.type) {
    case FileType::kNone:
      if (there.error == ENOENT) plan.userChange = UserChange::kRemoved;
      return;
    case FileType::kSymbolicLink:
      plan.userChange = UserChange::kLink;
      break;
    case FileType::kRegular: {
      // Size and time first: the bytes are read only when they leave doubt.
      // Another size is other bytes: nothing to read (a file the run may not
      // read is a changed one all the same).
      if (there.size == recorded.size) {
        if (static_cast<int64_t>(there.modified) == recorded.modified) return;
        Sha256Digest now{};
        if (tree_.digest(relative, now) != 0 || now == recorded.digest) return;
      }
      plan.userChange = UserChange::kChanged;
      break;
    }
    default:
      return;
  }
  if (keepChanged_ && plan.action == EntryAction::kReplace) {
    plan.action = EntryAction::kKeep;
    plan.keptChange = true;
  }
}

void InstallPlanner::expect(const std::vector<config::KitFileEntry>& entries, bool uniqueNames) {
  levels_.clear();
  onlyLevels_ = uniqueNames;
  if (!uniqueNames) return;
  // Entries come folder by folder: each folder (and the levels above it) is
  // taken once, when the folder changes. A name converts level by level
  // into the same bytes as whole ("/" is never part of another character),
  // so these are the levels decide sees.
  WString lastFolder;
  bool haveLast = false;
  for (const config::KitFileEntry& entry : entries) {
    const size_t slash = entry.name.rfind(u'/');
    if (slash == WString::npos) continue;
    if (haveLast && entry.name.compare(0, slash, lastFolder) == 0 && lastFolder.size() == slash) continue;
    lastFolder.assign(entry.name, 0, slash);
    haveLast = true;
    std::string level = narrow_lib(lastFolder);
    while (!level.empty() && levels_.insert(level).second) {
      const size_t up = level.rfind('/');
      if (up == std::string::npos) break;
      level.resize(up);
    }
  }
}

int InstallPlanner::writableDirectory(const std::string& relative, Known& known) {
  if (known.kind == Known::Kind::kMadeDirectory) return 0;
  if (known.writable < 0) known.writable = tree_.writable(relative);
  return known.writable;
}

EntryPlan InstallPlanner::decide(const std::string& relative, const _FILETIME& time) {
  EntryPlan plan;
  auto refuse = [&plan](int error, const std::string& blocking) {
    plan.action = EntryAction::kRefuse;
    plan.error = error;
    plan.blocking = blocking;
    return plan;
  };
  if (!is_clean_relative_path(relative)) return refuse(EINVAL, relative);
  for (size_t start = 0; start < relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end - start > nameMax_) return refuse(ENAMETOOLONG, relative);
    start = end + 1;
  }
  if (!targetKnown_) {
    target_ = tree_.status(std::string());
    targetKnown_ = true;
  }

  // Every level above the entry, from the top.
  std::vector<std::string> toMake;
  std::string deepest;  // the deepest level that is a directory now ("" the target)
  Known* deepestKnown = nullptr;  // its entry (not for ""); entries stay where they are
  bool deepestMade = target_.type != FileType::kDirectory;
  if (target_.type == FileType::kNone && target_.error != ENOENT) return refuse(target_.error, std::string());
  for (size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
    const std::string level = relative.substr(0, slash);
    // The entries of a kit come folder by folder: the level of the last
    // one is asked for again, and found without a look-up.
    Known* known = nullptr;
    if (lastLevelKnown_ != nullptr && level == lastLevel_) {
      known = lastLevelKnown_;
    } else {
      const auto found = known_.find(level);
      if (found != known_.end()) {
        known = &found->second;
        lastLevel_ = level;
        lastLevelKnown_ = known;
      }
    }
    if (known != nullptr) {
      if (known->kind == Known::Kind::kFile) return refuse(ENOTDIR, level);
      deepest = level;
      deepestKnown = known;
      deepestMade = known->kind == Known::Kind::kMadeDirectory;
      continue;
    }
    // Below a directory the plan makes (or a templates directory that is
    // not there yet) nothing stands but what the plan itself put there: not
    // looked at, which on disk would be a failed lookup per name.
    if (!toMake.empty() || deepestMade) {
      toMake.push_back(level);
      continue;
    }
    const FileStatus status = tree_.status(level);
    switch (status.type) {
      case FileType::kDirectory: {
        Known directory;
        directory.device = status.device;
        directory.mode = status.mode;
        directory.owner = status.owner;
        deepestKnown = &known_.emplace(level, directory).first->second;
        deepest = level;
        deepestMade = false;
        break;
      }
      case FileType::kSymbolicLink:
        return refuse(ELOOP, level);
      case FileType::kNone:
        if (status.error != ENOENT) return refuse(status.error, level);
        toMake.push_back(level);
        break;
      default:
        return refuse(ENOTDIR, level);
    }
  }

  // The entry's own path: where no later entry can meet it, it is not
  // looked for either (no earlier one made it a level).
  const bool mayMeetAgain = !onlyLevels_ || levels_.count(relative) != 0;
  const auto found = mayMeetAgain ? known_.find(relative) : known_.end();
  if (found != known_.end()) {
    if (found->second.kind != Known::Kind::kFile) return refuse(EISDIR, relative);
    plan.existing.type = FileType::kRegular;
    plan.existing.modified = found->second.time;
    plan.existingFromTree = false;
  } else if (!toMake.empty() || deepestMade) {
    plan.existing = missing_status();
    plan.newFolder = true;
  } else {
    plan.existing = tree_.status(relative);
  }
  if (plan.existing.type == FileType::kSymbolicLink) {
    const FileStatus pointed = tree_.pointedTo(relative);
    plan.action = decide_entry(plan.existing, time, &pointed);
  } else {
    plan.action = decide_entry(plan.existing, time);
  }
  if (plan.action == EntryAction::kRefuse) {
    if (plan.existing.type == FileType::kDirectory) return refuse(EISDIR, relative);
    if (plan.existing.type == FileType::kNone) return refuse(plan.existing.error, relative);
    plan.notAFile = true;
    return refuse(0, relative);
  }
  if (!recorded_.empty() && plan.existingFromTree) noteUserChange(relative, plan);
  if (plan.action == EntryAction::kKeep) return plan;

  // A change: the journal's folder is made in the templates directory, the
  // file (or its first missing level) in its deepest existing directory.
  if (targetWritable_ < 0) targetWritable_ = target_.type == FileType::kDirectory || target_.missing() ? tree_.writable(std::string()) : ENOTDIR;
  if (targetWritable_ != 0) return refuse(targetWritable_, std::string());
  if (!deepestMade && !deepest.empty()) {
    if (const int error = writableDirectory(deepest, *deepestKnown)) return refuse(error, relative);
  }
  if (plan.action == EntryAction::kReplace && plan.existingFromTree) {
    // The backup is a rename on the file's own file system (into its
    // folder's backup directory where another one is mounted below the
    // templates directory): only a file that is itself a mount point, on
    // another file system than its folder, cannot be moved.
    const dev_t device = deepest.empty() ? target_.device : deepestKnown->device;
    if (plan.existing.device != device) return refuse(EXDEV, relative);
    // A sticky directory lets only the file's owner (or the directory's)
    // move it.
    const mode_t mode = deepest.empty() ? target_.mode : deepestKnown->mode;
    const uid_t owner = deepest.empty() ? target_.owner : deepestKnown->owner;
    if ((mode & S_ISVTX) != 0) {
      const uid_t me = g_sys.geteuid();
      if (me != 0 && plan.existing.owner != me && owner != me) return refuse(EPERM, relative);
    }
  }
  for (const std::string& level : toMake) {
    Known made;
    made.kind = Known::Kind::kMadeDirectory;
    known_[level] = made;
  }
  if (mayMeetAgain) {
    Known file;
    file.kind = Known::Kind::kFile;
    file.time = static_cast<time_t>(FileTimeToEpoch(time));
    known_[relative] = file;
  }
  return plan;
}

// What an entry refused by its plan is, as a failure: the level or path in
// the way, and why.
Failure plan_failure(const EntryPlan& plan, const std::string& relative) {
  switch (plan.error) {
    case 0:
      // A FIFO, socket or device where a template goes: the run fails on it
      // rather than skip it or write through it.
      return failure_of(FailureKind::kInTheWay, relative);
    case EINVAL:
      return failure_of(FailureKind::kDamagedKit, relative);
    case EISDIR:
      return failure_of(FailureKind::kInTheWay, relative, EISDIR);
    default:
      // A file or a link where a level of the path must be a directory: the
      // level named; anything else: what stands in the way.
      return failure_from_errno(plan.error, "", plan.blocking.empty() ? std::string(".") : plan.blocking);
  }
}

std::function<void(size_t)> DigestsAhead::s_afterEntry;

DigestsAhead::DigestsAhead(int target, const std::vector<config::KitFileEntry>& entries, const InstallPlanner& planner)
    : target_(target),
      entries_(entries),
      planner_(planner),
      states_(new std::atomic<uint8_t>[entries.size()]),
      reads_(new Read[entries.size()]) {
  for (size_t i = 0; i < entries.size(); ++i) states_[i].store(kWaiting, std::memory_order_relaxed);
  thread_ = std::thread([this] { readAll(); });
}

DigestsAhead::~DigestsAhead() {
  stop_.store(true, std::memory_order_relaxed);
  thread_.join();
}

bool DigestsAhead::take(size_t index, const FileStatus& there, Sha256Digest& digest) {
  if (index >= entries_.size()) return false;
  uint8_t state = kWaiting;
  // Not begun: it is the worker's now. Being read: the worker reads it too
  // rather than wait.
  if (states_[index].compare_exchange_strong(state, kLeft, std::memory_order_acquire)) return false;
  if (state != kRead) return false;
  const Read& read = reads_[index];
  FileStatus was;
  was.type = FileType::kRegular;
  was.device = read.device;
  was.inode = read.inode;
  was.size = read.size;
  was.modifiedTime = read.modified;
  was.changedTime = read.changed;
  if (!unchanged_regular_file(was, there)) return false;
  digest = read.digest;
  return true;
}

void DigestsAhead::readAll() {
  std::string folderPath;
  UniqueFd folder;
  int folderError = ENOENT;
  bool haveFolder = false;
  const std::function<bool()> stopped = [this] { return stop_.load(std::memory_order_relaxed); };
  for (size_t i = 0; i < entries_.size() && !stopped(); ++i) {
    // Never where the worker is, nor behind it.
    const size_t at = position_.load(std::memory_order_relaxed);
    if (i <= at) i = at + 1;
    if (i >= entries_.size()) break;
    uint8_t state = kWaiting;
    if (!states_[i].compare_exchange_strong(state, kReading, std::memory_order_acquire)) continue;
    bool read = false;
    const std::string relative = narrow_lib(entries_[i].name);
    const RecordedFile* recorded = relative.empty() || !is_clean_relative_path(relative) ? nullptr
                                                                                        : planner_.recorded(relative);
    if (recorded != nullptr) {
      const std::string parent = relative_parent(relative);
      if (!haveFolder || parent != folderPath) {
        folderError = open_directory_below(target_, parent, folder);
        folderPath = parent;
        haveFolder = true;
      }
      const std::string leaf = relative_leaf(relative);
      const FileStatus named = folderError == 0 ? status_at(folder.get(), leaf) : FileStatus();
      // What the worker reads too: the size the record gives, another time.
      UniqueFd file;
      if (named.type == FileType::kRegular && named.size == recorded->size &&
          static_cast<int64_t>(named.modified) != recorded->modified &&
          open_unnoticed_at(folder.get(), leaf, file) == 0) {
        const FileStatus opened = status_at(file.get(), std::string());
        Read& into = reads_[i];
        if (opened.type == FileType::kRegular && opened.device == named.device && opened.inode == named.inode &&
            hash_open_file(file.get(), into.digest, stopped) == 0) {
          const FileStatus after = status_at(file.get(), std::string());
          if (unchanged_regular_file(opened, after)) {
            into.device = after.device;
            into.inode = after.inode;
            into.size = after.size;
            into.modified = after.modifiedTime;
            into.changed = after.changedTime;
            read = true;
          }
        }
      }
    }
    states_[i].store(read ? kRead : kLeft, std::memory_order_release);
    if (s_afterEntry) s_afterEntry(i);
  }
}
