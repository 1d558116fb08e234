#include "install/recovery.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "install/run_lock.h"
#include "install/run_registry.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

namespace {

// The journal folders of versions before the secret.
constexpr char kOlderBackupDirPrefix[] = ".qrw5-setup-";
// A journal this large is not one of ours.
constexpr size_t kJournalLimit = size_t(1) << 30;

bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string joined(const std::string& directory, const std::string& name) {
  return (directory == "/" ? std::string() : directory) + "/" + name;
}

// Whether the directory at the registered path is the one the run
// registered. By its inode: the device number of a file system may change
// when the machine starts again (a stick, a mapped or network device), and a
// power cut is the very case recovery is for. Another directory put at the
// path has another inode; its journal, if any, would still have to prove
// itself the user's (owner, secret).
bool same_directory(const RunRegistration& registration, const FileStatus& opened) {
  return !registration.haveIdentity || opened.inode == registration.inode;
}

// Whether the templates directory a run registered as `registered` is the
// directory `target` (its status, links followed): the same path, or
// another name of the same folder (a link on the way, "." in it).
bool registered_into(const std::string& registered, const std::string& target, const FileStatus& status) {
  const std::string path = strip_trailing_slashes(registered);
  if (path == target) return true;
  if (status.type != FileType::kDirectory) return false;
  const FileStatus there = followed_file_status(path);
  return there.type == FileType::kDirectory && there.device == status.device && there.inode == status.inode;
}

// A journal proven the user's own, opened.
struct TrustedJournal {
  UniqueFd folder;
  JournalRecord record;
};

// What the folder `name` of the open templates directory `target` is, as a
// journal of the registration `registration` (null: none names it).
// Returns true with `trusted` filled when it may be acted on; false with
// `doubt` otherwise. `missing`: there is no such folder (nothing to doubt).
bool check_journal(int target, const std::string& name, const RunRegistration* registration, TrustedJournal& trusted,
                   JournalDoubt& doubt, IgnoredJournal& seen, bool& missing) {
  missing = false;
  const FileStatus named = status_at(target, name);
  seen.device = named.device;
  seen.inode = named.inode;
  if (named.type == FileType::kNone) {
    missing = named.missing();
    doubt = JournalDoubt::kDamaged;
    return false;
  }
  if (named.type == FileType::kSymbolicLink) return doubt = JournalDoubt::kLink, false;
  if (named.type != FileType::kDirectory) return doubt = JournalDoubt::kDamaged, false;
  if (named.owner != g_sys.geteuid()) return doubt = JournalDoubt::kNotOwned, false;
  if (starts_with(name, kOlderBackupDirPrefix)) return doubt = JournalDoubt::kOlderVersion, false;
  if (registration == nullptr) return doubt = JournalDoubt::kNotRegistered, false;
  // The checks that count are made on what was opened, not on the name.
  if (open_at(target, name, O_RDONLY | O_DIRECTORY, 0, trusted.folder) != 0) {
    return doubt = JournalDoubt::kDamaged, false;
  }
  const FileStatus folder = status_at(trusted.folder.get(), std::string());
  seen.device = folder.device;
  seen.inode = folder.inode;
  if (folder.type != FileType::kDirectory) return doubt = JournalDoubt::kDamaged, false;
  if (folder.owner != g_sys.geteuid()) return doubt = JournalDoubt::kNotOwned, false;
  if ((folder.mode & 0077) != 0) return doubt = JournalDoubt::kOpenToOthers, false;
  UniqueFd file;
  // Read without moving its access time: a journal left alone stays exactly
  // as it was. (Only the owner may ask for that: EPERM says it is not ours.)
  const int error =
      open_at(trusted.folder.get(), kJournalFileName, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOATIME, 0, file);
  if (error == EPERM) return doubt = JournalDoubt::kNotOwned, false;
  if (error == ENOENT) {
    // Died between its folder and its journal: no change was made yet.
    trusted.record = JournalRecord();
    trusted.record.secret = registration->secret;
    return true;
  }
  if (error == ELOOP) return doubt = JournalDoubt::kLink, false;
  if (error != 0) return doubt = JournalDoubt::kDamaged, false;
  const FileStatus journal = status_at(file.get(), std::string());
  if (journal.type != FileType::kRegular || journal.size > kJournalLimit) return doubt = JournalDoubt::kDamaged, false;
  if (journal.owner != g_sys.geteuid()) return doubt = JournalDoubt::kNotOwned, false;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(journal.size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return g_sys.read(file.get(), buffer, sizeof buffer); });
    if (n < 0) return doubt = JournalDoubt::kDamaged, false;
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > kJournalLimit) return doubt = JournalDoubt::kDamaged, false;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  std::string why;
  if (!parse_journal(bytes, trusted.record, &why)) {
    // A header torn by a kill (no whole line yet): the run had changed
    // nothing; it is its own registration's.
    if (why == "no journal") {
      trusted.record = JournalRecord();
      trusted.record.secret = registration->secret;
      return true;
    }
    return doubt = JournalDoubt::kDamaged, false;
  }
  if (trusted.record.secret.empty() || trusted.record.secret != registration->secret) {
    return doubt = JournalDoubt::kSecretMismatch, false;
  }
  return true;
}

// Undoes what the dead run of `registration` left, the directory's lock held
// by the caller when `lockHeld`, else taken here without waiting. Returns
// false when the run is alive or its directory cannot be changed now (the
// registration stays); true when the registration is done with.
// A run that wrote a templates directory that did not exist under a
// staging name beside it: while the staging directory is there, the run
// died before its tree took its name, and the tree goes whole (once its lock
// can be taken: a live run keeps it). Once it is gone, the tree stands at
// the target's name whole, flushed, with the run's history kept: the
// run had made it to stand, and it is settled as a finished run
// (`placed`). False when the run is alive or the directory cannot be
// changed now (the registration stays).
enum class StagedTarget { kAlive, kRemoved, kPlaced, kGone };

StagedTarget settle_staged_target(const RunRegistration& registration) {
  const std::string& target = registration.target;
  const std::string parent = target.substr(0, target.rfind('/'));
  const std::string staging = joined(parent.empty() ? std::string("/") : parent, registration.staging);
  const FileStatus there = file_status(staging);
  const bool ours = there.type == FileType::kDirectory && there.owner == g_sys.geteuid() &&
                    (!registration.haveIdentity || there.inode == registration.inode);
  if (ours) {
    TemplatesLock lock;
    if (lock.acquire(Path::fromNative(staging), 0, nullptr, false) != 0 || !lock.held()) return StagedTarget::kAlive;
    UniqueFd parentFd;
    if (open_directory(parent.empty() ? std::string("/") : parent, parentFd) == 0) {
      size_t removed = 0;
      remove_tree_below(parentFd.get(), registration.staging, removed);
    }
    lock.release();
    remove_made_levels(registration.madeLevels, false);
    return StagedTarget::kRemoved;
  }
  const FileStatus placed = file_status(target);
  if (registration.haveIdentity && placed.type == FileType::kDirectory && placed.inode == registration.inode) {
    return StagedTarget::kPlaced;
  }
  remove_made_levels(registration.madeLevels, false);
  return StagedTarget::kGone;
}

bool recover_registration(const RunRegistration& registration, bool lockHeld, std::vector<RecoveryReport>& reports,
                          std::vector<IgnoredJournal>& ignored) {
  const std::string& target = registration.target;
  bool placed = false;
  if (!registration.staging.empty()) {
    switch (settle_staged_target(registration)) {
      case StagedTarget::kAlive:
        return false;
      case StagedTarget::kRemoved:
      case StagedTarget::kGone:
        return true;
      case StagedTarget::kPlaced:
        placed = true;
        break;
    }
  }
  const FileStatus status = followed_file_status(target);
  if (status.type != FileType::kDirectory) {
    // The directory went away with everything in it (or never came): only
    // levels of its path that the run made may be left, while empty.
    if (status.missing()) remove_made_levels(registration.madeLevels, false);
    return status.type != FileType::kNone || status.missing();
  }
  UniqueFd targetFd;
  if (open_directory(target, targetFd) != 0) return false;
  const FileStatus opened = status_at(targetFd.get(), std::string());
  TemplatesLock lock;
  if (!lockHeld) {
    if (lock.acquire(widen_lib(target), 0, nullptr, false) != 0) return false;  // alive, or unusable now
    if (!lock.held()) return false;
  }
  // Another directory put at the registered path since is not the run's:
  // its times are its own.
  const bool sameDirectory = same_directory(registration, opened);
  auto finish = [&](const DirectoryTimesRecord* times) {
    // The lock file goes first (keeping the times as they are), then the
    // directory's times come back, then the levels the run made, while empty
    // and still the ones it made (the caller drops the registration last).
    lock.release();
    if (times != nullptr && sameDirectory) {
      set_times_at(targetFd.get(), std::string(), times->accessed, times->modified);
    }
    targetFd.reset();
    remove_made_levels(registration.madeLevels, false);
  };
  DirectoryTimesRecord registered;
  registered.accessed = registration.accessed;
  registered.modified = registration.modified;
  const DirectoryTimesRecord* registeredTimes = registration.haveTimes ? &registered : nullptr;

  if (registration.journal.empty()) {
    // Died with its lock, before its first change: the lock file goes and
    // the directory's times come back.
    finish(registration.state == RunRegistration::State::kFinished || placed ? nullptr : registeredTimes);
    return true;
  }
  if (!sameDirectory) {
    ignored.push_back(IgnoredJournal{joined(target, registration.journal), JournalDoubt::kDirectoryMoved, 0, 0});
    return true;
  }
  TrustedJournal journal;
  JournalDoubt doubt = JournalDoubt::kDamaged;
  IgnoredJournal seen;
  seen.path = joined(target, registration.journal);
  bool missing = false;
  if (!check_journal(targetFd.get(), registration.journal, &registration, journal, doubt, seen, missing)) {
    if (missing) {
      // Died before its journal's folder was made, or after it was cleared
      // away: a finished run's install stands; any other run changed
      // nothing that is still to be undone but the directory's times.
      finish(registration.state == RunRegistration::State::kFinished || placed ? nullptr : registeredTimes);
      return true;
    }
    seen.doubt = doubt;
    ignored.push_back(seen);
    return true;
  }
  // A staged templates directory that took its name stands whole: only
  // the run's backup directory is left to drop.
  if (placed) journal.record.committed = true;
  const UndoResult undone = undo_journal(targetFd.get(), journal.folder.get(), registration.journal, journal.record);
  if (!journal.record.historyDraft.empty()) {
    // The history was made whole before the run finished (the mark is
    // written after it): a finished run's generation stands.
    settle_history_draft(target, journal.record.historyDraft,
                         journal.record.committed || registration.state == RunRegistration::State::kFinished);
  }
  if (journal.record.committed || registration.state == RunRegistration::State::kFinished) {
    finish(nullptr);
    return true;
  }
  const DirectoryTimesRecord* times = registeredTimes;
  for (const DirectoryTimesRecord& recorded : journal.record.directoryTimes) {
    if (recorded.path.empty()) times = &recorded;
  }
  DirectoryTimesRecord kept;
  if (times != nullptr) kept = *times;
  // A kept journal folder is a change that stays: the times move with it.
  finish(undone.complete && times != nullptr ? &kept : nullptr);
  RecoveryReport report;
  report.directory = widen_lib(target);
  report.restored = undone.restored;
  report.removed = undone.removed;
  report.complete = undone.complete;
  // Where the user's files that did not go back are: the journal's folder,
  // or the backup directory of a folder below a mount.
  if (!undone.complete) {
    report.keptIn = joined(target, undone.kept.empty() ? registration.journal : undone.kept.front());
  }
  report.skipped = undone.skipped;
  reports.push_back(report);
  return true;
}

std::vector<RecoveryReport> recover_matching(const std::string* onlyTarget, bool lockHeld, const std::string& ownEntry,
                                             std::vector<IgnoredJournal>* ignored, StateRefusal* refusal) {
  std::vector<RecoveryReport> reports;
  std::vector<IgnoredJournal> left;
  StateDirectory state;
  const StateRefusal why = state.open(false);
  if (refusal != nullptr) *refusal = why;
  if (why != StateRefusal::kNone) return reports;
  // Registrations of a lock alone first, those of runs with a journal or
  // levels they made after: the times such a run recorded are the ones to
  // end with (a lock's are those of the moment it was taken, which may be
  // those of a recovery that was itself cut short).
  std::vector<RunRegistration> registrations;
  for (const bool lockAlone : {true, false}) {
    for (RunRegistration& registration : read_registrations(state)) {
      if ((registration.journal.empty() && registration.madeLevels.empty()) == lockAlone) {
        registrations.push_back(std::move(registration));
      }
    }
  }
  const FileStatus only = onlyTarget != nullptr ? followed_file_status(*onlyTarget) : FileStatus();
  for (const RunRegistration& registration : registrations) {
    if (onlyTarget != nullptr && !registered_into(registration.target, *onlyTarget, only)) continue;
    if (!ownEntry.empty() && registration.entry == ownEntry) continue;
    // With the lock held here, a registration without a journal is a lock
    // (this one's, or a dead run's whose file is this one's now), or a run
    // that changed nothing yet: nothing to undo.
    if (lockHeld && registration.journal.empty()) continue;
    if (recover_registration(registration, lockHeld, reports, left)) {
      remove_registration(state, registration.entry);
    }
  }
  if (ignored != nullptr) ignored->insert(ignored->end(), left.begin(), left.end());
  return reports;
}

}  // namespace

std::vector<RecoveryReport> recover_interrupted_runs(std::vector<IgnoredJournal>* ignored, StateRefusal* refusal) {
  return recover_matching(nullptr, false, std::string(), ignored, refusal);
}

std::vector<RecoveryReport> recover_locked_directory(const WString& dir, std::vector<IgnoredJournal>* ignored,
                                                     const std::string& ownEntry) {
  return recover_locked_directory(Path::fromText(dir), ignored, ownEntry);
}

std::vector<RecoveryReport> recover_locked_directory(const Path& dir, std::vector<IgnoredJournal>* ignored,
                                                     const std::string& ownEntry) {
  const std::string& target = dir.native();
  if (target.empty()) return {};
  return recover_matching(&target, true, ownEntry, ignored, nullptr);
}

std::vector<RecoveryReport> recover_templates_directory(const WString& dir, std::vector<IgnoredJournal>* ignored) {
  const std::string target = strip_trailing_slashes(narrow_lib(dir));
  if (target.empty()) return {};
  return recover_matching(&target, false, std::string(), ignored, nullptr);
}

std::vector<IgnoredJournal> foreign_journals(const WString& dir, bool untoldOnly) {
  return foreign_journals(Path::fromText(dir), untoldOnly);
}

std::vector<IgnoredJournal> foreign_journals(const Path& dir, bool untoldOnly) {
  std::vector<IgnoredJournal> found;
  const std::string& target = dir.native();
  UniqueFd targetFd;
  if (target.empty() || open_directory(target, targetFd) != 0) return found;
  std::vector<DirectoryEntry> entries;
  if (!list_directory_at(targetFd.get(), entries)) return found;
  StateDirectory state;
  const bool haveState = state.open(false) == StateRefusal::kNone;
  // The registrations of runs into this very directory, by whatever path
  // each named it (a link, "." in it): the folder's identity decides.
  std::vector<RunRegistration> registrations;
  if (haveState) {
    const FileStatus here = status_at(targetFd.get(), std::string());
    for (RunRegistration& registration : read_registrations(state, false)) {
      if (!registration.journal.empty() && registered_into(registration.target, target, here)) {
        registrations.push_back(std::move(registration));
      }
    }
  }
  for (const DirectoryEntry& entry : entries) {
    if (!starts_with(entry.name, kBackupDirPrefix) && !starts_with(entry.name, kOlderBackupDirPrefix)) continue;
    const RunRegistration* mine = nullptr;
    for (const RunRegistration& registration : registrations) {
      if (registration.journal == entry.name) mine = &registration;
    }
    TrustedJournal journal;
    JournalDoubt doubt = JournalDoubt::kNotRegistered;
    IgnoredJournal seen;
    seen.path = joined(target, entry.name);
    bool missing = false;
    // A registered one is recovery's to judge (it reports it when it fails).
    if (mine != nullptr) continue;
    if (check_journal(targetFd.get(), entry.name, nullptr, journal, doubt, seen, missing) || missing) continue;
    seen.doubt = doubt;
    if (untoldOnly && haveState && journal_told(state, seen.device, seen.inode)) continue;
    found.push_back(seen);
  }
  return found;
}

void note_told(const std::vector<IgnoredJournal>& told) {
  if (told.empty()) return;
  StateDirectory state;
  if (state.open(true) != StateRefusal::kNone) return;
  for (const IgnoredJournal& journal : told) {
    if (journal.device != 0 || journal.inode != 0) note_journal_told(state, journal.device, journal.inode);
  }
}

namespace {

// The full path of the open directory `fd` with every link and "." resolved,
// so that two names of one folder, or of a folder and one inside it, can be
// compared; `given` (its trailing "/" dropped) where the system cannot say.
std::string real_place(int fd, const std::string& given) {
  std::string real;
  return directory_real_path(fd, real) == 0 ? real : strip_trailing_slashes(given);
}

// `path` relative to `base` ("" for `base` itself), both full paths or both
// relative ones ("" the top); false when `path` is neither `base` nor below
// it.
bool relative_to(const std::string& base, const std::string& path, std::string& relative) {
  if (path == base) {
    relative.clear();
    return true;
  }
  const std::string prefix = base.empty() ? std::string() : base == "/" ? base : base + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  relative = path.substr(prefix.size());
  return true;
}

// What undoing one dead run changes, as recover_registration does it.
struct RunUndo {
  bool undone = false;  // a journal of changes is undone (not only cleared up)
  std::string place;    // its templates directory's real path, when there is one
  // Below its templates directory: what stands afterwards where the undo
  // changes a file, and the directories it removes.
  std::map<std::string, FileStatus> files;
  std::set<std::string> directories;
  // Levels of its templates directory's path (the directory itself
  // included) that it removes, as real paths.
  std::vector<std::string> levels;
};

// Whether everything in the open directory `fd` (relative path `relative`
// below the run's templates directory, `top` when it is that directory
// itself) goes with the undo of `journal` as `undo` says it so far; `also`
// names one more entry that goes.
bool holds_only_what_goes(int fd, const std::string& relative, bool top, const RunUndo& undo,
                          const JournalRecord* journal, const RunRegistration& registration, const std::string& also) {
  std::vector<DirectoryEntry> entries;
  if (!list_directory_at(fd, entries)) return false;
  for (const DirectoryEntry& entry : entries) {
    if (entry.name == also) continue;
    if (top && (entry.name == kLockFileName || (journal != nullptr && entry.name == registration.journal))) continue;
    const std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (undo.undone && journal != nullptr && is_run_temporary(entry.name, journal->temporaryTag)) continue;
    if (journal != nullptr && std::any_of(journal->stagedTrees.begin(), journal->stagedTrees.end(),
                                          [&](const StagedTreeRecord& staged) { return staged.staging == path; })) {
      continue;
    }
    if (undo.directories.count(path) != 0) continue;
    const auto file = undo.files.find(path);
    if (file != undo.files.end() && file->second.type == FileType::kNone) continue;
    return false;
  }
  return true;
}

// What recovering `registration` would change, without changing anything;
// false when recovery would leave it alone (a live run, a journal it does
// not trust, a directory that is not the registered one).
bool preview_undo(const RunRegistration& registration, const FileStatus& target, const std::string& targetPlace,
                  RunUndo& undo) {
  const std::string runTarget = strip_trailing_slashes(registration.target);
  // A templates directory the run staged: while its staging directory is
  // there, recovery removes that (and the levels that held only it); once
  // the directory stands at its name, recovery settles the run as finished
  // and changes nothing of it.
  std::string stagingGoes;
  if (!registration.staging.empty()) {
    const size_t slash = runTarget.rfind('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? std::string("/") : runTarget.substr(0, slash);
    const std::string staging = joined(parent, registration.staging);
    const FileStatus there = file_status(staging);
    if (there.type == FileType::kDirectory && there.owner == g_sys.geteuid() &&
        (!registration.haveIdentity || there.inode == registration.inode)) {
      if (TemplatesLock::heldByAnyone(widen_lib(staging))) return false;
      UniqueFd parentFd;
      if (open_directory(parent, parentFd) != 0) return false;
      undo.undone = true;
      undo.place = real_place(parentFd.get(), parent);
      undo.directories.insert(registration.staging);
      stagingGoes = registration.staging;
    } else {
      const FileStatus placed = file_status(runTarget);
      if (registration.haveIdentity && placed.type == FileType::kDirectory && placed.inode == registration.inode) {
        return false;
      }
    }
  }
  const FileStatus status = followed_file_status(runTarget);
  UniqueFd runFd;
  TrustedJournal journal;
  bool trusted = false;
  if (status.type == FileType::kDirectory) {
    if (open_directory(runTarget, runFd) != 0) return false;
    const FileStatus opened = status_at(runFd.get(), std::string());
    // A live run keeps its lock; only a dead one is recovery's, and only
    // one whose directory it can name to take the lock.
    const WString runText = widen_lib(runTarget);
    if (runText.empty() || TemplatesLock::heldByAnyone(runText)) return false;
    const bool same = opened.device == target.device && opened.inode == target.inode;
    undo.place = same ? targetPlace : real_place(runFd.get(), runTarget);
    if (!registration.journal.empty()) {
      if (!same_directory(registration, opened)) return false;
      JournalDoubt doubt = JournalDoubt::kDamaged;
      IgnoredJournal seen;
      bool missing = false;
      trusted = check_journal(runFd.get(), registration.journal, &registration, journal, doubt, seen, missing);
      if (!trusted && !missing) return false;
    }
  } else if (!status.missing()) {
    return false;
  }
  const JournalRecord* record = trusted ? &journal.record : nullptr;
  if (trusted && !journal.record.committed && registration.state != RunRegistration::State::kFinished) {
    undo.undone = true;
    const int top = runFd.get();
    FileStatus gone;
    gone.error = ENOENT;
    for (const MadeFileRecord& made : record->written) {
      const FileStatus now = status_below(top, made.path);
      if (now.type == FileType::kRegular && now.device == made.device && now.inode == made.inode) {
        undo.files[made.path] = gone;
      }
    }
    for (const std::string& file : record->newFiles) {
      if (status_below(top, file).type == FileType::kRegular) undo.files[file] = gone;
    }
    // Each backup where it lies: the journal's folder, or its own folder's
    // backup directory (one opened at a time: backups come folder by folder).
    std::string besideFolder = "\n";
    UniqueFd beside;
    for (const BackupRecord& backup : record->backups) {
      int from = journal.folder.get();
      if (backup.inOwnFolder) {
        if (relative_parent(backup.original) != besideFolder) {
          besideFolder = relative_parent(backup.original);
          if (open_backup_directory(top, registration.journal, backup, beside) != 0) beside.reset();
        }
        if (!beside.valid()) continue;
        from = beside.get();
      }
      const FileStatus kept = status_at(from, backup.backup);
      if (kept.type != FileType::kNone) undo.files[backup.original] = kept;
    }
    // A staged tree that took its name goes whole while it is the run's.
    for (const StagedTreeRecord& staged : record->stagedTrees) {
      if (!staged.placed) continue;
      const FileStatus now = status_below(top, staged.path);
      if (now.type == FileType::kDirectory && now.device == staged.device && now.inode == staged.inode) {
        undo.directories.insert(staged.path);
      }
    }
    // A directory the run made goes when nothing but what recovery removes
    // is left in it, deepest first.
    for (auto made = record->madeDirectories.rbegin(); made != record->madeDirectories.rend(); ++made) {
      UniqueFd directory;
      if (open_directory_below(top, *made, directory) != 0) continue;
      if (holds_only_what_goes(directory.get(), *made, false, undo, record, registration, std::string())) {
        undo.directories.insert(*made);
      }
    }
  }
  // Then the levels of its path that the run made, deepest first, while
  // they hold nothing: the lock file and the journal's folder go before.
  std::string goingChild = stagingGoes;
  for (auto level = registration.madeLevels.rbegin(); level != registration.madeLevels.rend(); ++level) {
    const std::string path = strip_trailing_slashes(level->path);
    UniqueFd fd;
    const bool top = path == runTarget;
    if (open_directory(path, fd) != 0 ||
        !holds_only_what_goes(fd.get(), std::string(), top, top ? undo : RunUndo(), record, registration, goingChild)) {
      goingChild.clear();
      continue;
    }
    undo.levels.push_back(top && !undo.place.empty() ? undo.place : real_place(fd.get(), path));
    goingChild = path.substr(path.rfind('/') + 1);
  }
  return true;
}

}  // namespace

RecoveryPreview preview_recovery(const Path& dir) {
  RecoveryPreview preview;
  const std::string& target = dir.native();
  StateDirectory state;
  if (target.empty() || state.open(false) != StateRefusal::kNone) return preview;
  UniqueFd targetFd;
  if (open_directory(target, targetFd) != 0) return preview;
  const FileStatus targetStatus = status_at(targetFd.get(), std::string());
  const std::string targetPlace = real_place(targetFd.get(), target);
  // Every dead run is undone at the start of a run, whatever directory it
  // installed into: each is related to this directory by the real paths of
  // the two, so that another name of the same folder, and a run into a
  // folder above or below it, count as well.
  for (const RunRegistration& registration : read_registrations(state, false)) {
    RunUndo undo;
    if (!preview_undo(registration, targetStatus, targetPlace, undo)) continue;
    bool reaches = false;
    std::string offset;
    if (!undo.place.empty() && relative_to(targetPlace, undo.place, offset)) {
      // Its directory is this one or lies below it: its journal's folder and
      // its lock file are here too.
      reaches = undo.undone;
      const std::string prefix = offset.empty() ? std::string() : offset + "/";
      for (const auto& file : undo.files) preview.files[prefix + file.first] = file.second;
      for (const std::string& directory : undo.directories) preview.directories.insert(prefix + directory);
    } else if (!undo.place.empty() && relative_to(undo.place, targetPlace, offset)) {
      // This directory lies below its directory, at `offset`.
      std::string inside;
      for (const auto& file : undo.files) {
        if (relative_to(offset, file.first, inside) && !inside.empty()) {
          preview.files[inside] = file.second;
          reaches = true;
        }
      }
      for (const std::string& directory : undo.directories) {
        if (relative_to(offset, directory, inside)) {
          preview.directories.insert(inside);
          reaches = true;
        }
      }
    }
    for (const std::string& level : undo.levels) {
      std::string inside;
      if (relative_to(targetPlace, level, inside)) {
        preview.directories.insert(inside);
        reaches = true;
      }
    }
    if (!reaches) continue;
    preview.pending = true;
    // The same folder by another name is named as this run names it.
    preview.runs.push_back(undo.place == targetPlace ? target : strip_trailing_slashes(registration.target));
  }
  return preview;
}
