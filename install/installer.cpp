#include "install/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "install/entry_decision.h"
#include "install/install_plan.h"
#include "install/kit_container.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/text_utils.h"

std::function<void(const std::string&)> Installer::s_beforeEntry;

namespace {

// A kit of fewer entries is not worth a thread that reads ahead.
constexpr size_t kReadAheadFromEntries = 16;

// How far ahead the backups a run expects to make are described at once:
// each batch costs one flush of the journal.
constexpr size_t kLookaheadEntries = 4096;
constexpr size_t kLookaheadBackups = 1024;

// Whether a name of the kit has a unit beyond ASCII.
bool any_name_beyond_ascii(const std::vector<config::KitFileEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [](const config::KitFileEntry& entry) {
    return std::any_of(entry.name.begin(), entry.name.end(), [](char16_t unit) { return unit > 0x7F; });
  });
}

}  // namespace

DWORD Installer::run(InstallProcessData* data) {
  processData = data;
  if (data == nullptr) return kErrorInvalidParameter;

  InstallProcessData::Kit* kit = nullptr;
  WString targetDir;
  data->get(kit, targetDir);
  // The directory as it came to the run, unconverted where it came as a
  // Path; its text only for what the run publishes.
  const Path target = data->targetPath();

  data->setPhase(InstallPhase::kPreparing);
  // The history needs each written file's digest, which only recording
  // takes.
  RunHistory* const history = data->recording() ? data->history() : nullptr;
  rollback.setHistory(history);
  DWORD result = target.empty() ? rollback.start(targetDir, data->lockWait(), data->heldLock())
                                : rollback.start(target, data->lockWait(), data->heldLock());
  if (result != 0) return stopOnError(rollback.failure(), 0, result);
  if (kit == nullptr) return stopOnError(failure_of(FailureKind::kSystem, std::string(), EINVAL), 0);

  // The reader refuses such kits already; this keeps the promise for any kit
  // handed to the worker, before a single file is touched.
  for (const auto& entry : kit->entries) {
    if (!config::is_safe_entry_name(entry.name)) return stopOnError(failure_of(FailureKind::kDamagedKit), 0);
  }
  if (!targetDir.empty() && targetDir.back() != u'/') targetDir += u'/';
  const std::string targetNarrow = rollback.targetPath();
  const std::string targetPrefix = targetNarrow == "/" ? std::string("/") : targetNarrow + "/";

  // Every entry is decided by the same planner as the dry run's, over the
  // directory as it stands (the planner itself keeps track of what the run
  // changes); a second view looks ahead for the backups to describe.
  DiskTree tree(rollback.target(), targetNarrow);
  DiskTree ahead(rollback.target(), targetNarrow);
  InstallPlanner planner(tree, tree.nameMax());
  planner.setRecord(data->previousRecord(), data->keepChanged());
  // Over a tree the record knows, the files whose times moved are read
  // ahead of the worker, on a thread of its own.
  std::unique_ptr<DigestsAhead> readAhead;
  if (planner.hasRecord() && kit->entries.size() >= kReadAheadFromEntries && rollback.target() >= 0 &&
      !rollback.stagesTarget()) {
    readAhead.reset(new DigestsAhead(rollback.target(), kit->entries, planner));
    tree.readAhead(readAhead.get());
  }

  const size_t count = kit->entries.size();
  planner.expect(kit->entries, kit->namesUnique());
  planner.reserve(count);
  // Progress counts bytes: a kit of one large file moves as it is written.
  // An entry found up to date counts as done once it is decided. Entries of
  // no bytes at all count one each, so that a kit of empty files moves too.
  uint64_t total = 0;
  for (const auto& entry : kit->entries) total += entry.size != 0 ? entry.size : 1;
  uint64_t done = 0;  // the bytes (and empty entries) of the entries before this one
  // Below 100 until the run has ended: 100 says that it succeeded.
  auto percentAt = [total](uint64_t bytes) {
    const uint64_t percent = total == 0 ? 0 : bytes * 100 / total;
    return static_cast<unsigned long>(percent > 99 ? 99 : percent);
  };
  // The directory of the entries being written, open (entries come
  // directory by directory); "\n" names none.
  UniqueFd folder;
  std::string folderPath = "\n";
  // Whether the open folder lies in a tree the run stages (a level missing
  // from the templates directory): written there in place, without the
  // checks and renames a folder that others can reach needs.
  bool folderStaged = false;
  bool copiedAny = false;  // whether a byte of the kit's data was needed
  InstallProcessData::Kit::CopyOptions options;
  const int newFileMode = data->newFileMode();
  // Read once a run: a mode the umask leaves whole is given by the create.
  const int umask = process_umask();
  // A large entry ends within one chunk of a cancellation or a signal, and
  // waits there while a person is asked whether to stop.
  options.cancelled = [data] { return data->stopRequested(); };
  // A name found missing that turns out taken is replaced only when it is
  // the run's own file under another name (a case-insensitive target);
  // anyone else's file there is never replaced unseen.
  const auto ownFileThere = [this](const FileStatus& there) {
    return there.type == FileType::kRegular && rollback.isOwnFile(there.device, there.inode);
  };
  // Where a replaced file stood, a link planted since is replaced as well:
  // renaming over it never writes through it, and it holds nobody's work.
  // A file saved there meanwhile is a person's, and stays.
  const auto ownFileOrLinkThere = [ownFileThere](const FileStatus& there) {
    return there.type == FileType::kSymbolicLink || ownFileThere(there);
  };
  data->setPhase(InstallPhase::kCopying);
  Failure copyFailure;
  options.failure = &copyFailure;
  // The paths the run leaves, for the directory's record.
  const bool recording = data->recording();
  RunLog* const log = data->decisionLog();
  RecordBuilder record;
  // A kit on a streaming route has every name once (case-folded even).
  const bool namesUnique = kit->namesUnique();
  if (namesUnique) record.pathsUnique();
  // A file written into a staged tree is known by its identity only where a
  // later entry of the kit may meet it under another name: a path listed
  // twice, or, on a file system that folds case beyond ASCII, a name with a
  // unit beyond ASCII (the kit's names are unique as ASCII folds them).
  // Otherwise nobody else reaches into that tree, and a name found taken
  // there is nobody's to replace. Decided at the first staged folder: a run
  // into folders that exist never looks.
  bool knowStagedFiles = !namesUnique;
  bool stagedFilesDecided = !namesUnique;
  if (recording) record.reserve(count);
  Sha256Digest entryDigest{};
  options.digest = recording ? &entryDigest : nullptr;
  // An entry's paths, made again in the same room for each.
  WString fullPath;
  std::string narrow;
  for (size_t i = 0; i < count; ++i) {
    const auto& entry = kit->entries[i];
    // The reader gave every name "/" between levels.
    const WString& name = entry.name;
    fullPath.assign(targetDir);
    fullPath += name;
    const unsigned long percent = percentAt(done);
    data->setEntry(name, done, total, i + 1, count);
    data->setInstallState(0, fullPath, static_cast<int>(percent));
    // What the progress of a large entry needs, behind one reference: a
    // callback of one pointer is kept without an allocation a file.
    struct EntryProgress {
      InstallProcessData* data;
      const WString& name;
      const WString& fullPath;
      uint64_t done, total;
      size_t number, count;
      unsigned long shown;
    } progress{data, name, fullPath, done, total, i + 1, count, percent};
    options.written = [&progress, &percentAt](uint64_t bytes) {
      const unsigned long now = percentAt(progress.done + bytes);
      if (now == progress.shown) return;
      progress.shown = now;
      progress.data->setEntry(progress.name, progress.done + bytes, progress.total, progress.number, progress.count);
      progress.data->setInstallState(0, progress.fullPath, static_cast<int>(now));
    };

    const std::string relative = narrow_lib(name);
    if (relative.empty()) {
      return stopOnError(failure_from_errno(EILSEQ, "", std::string()), percent, kErrorFileNotFound);
    }
    narrow.assign(targetPrefix);
    narrow += relative;
    if (s_beforeEntry) s_beforeEntry(narrow);
    // What stands there is decided by its status alone; nothing existing is
    // opened (a FIFO would block the open for good).
    if (readAhead) {
      readAhead->passed(i);
      tree.atEntry(i);
    }
    const EntryPlan plan = planner.decide(relative, entry.lastWriteTime);
    if (plan.action == EntryAction::kRefuse) {
      const Failure failure = plan_failure(plan, relative);
      if (log != nullptr) log->decision(relative, plan.action, failure_kind_word(failure.kind));
      return stopOnError(failure, percent);
    }
    if (log != nullptr) {
      const char* reason = plan.userChange != UserChange::kNone ? user_change_word(plan.userChange)
                                                                 : decision_reason(plan.action, plan.existing);
      log->decision(relative, plan.action, reason);
    }
    if (plan.userChange != UserChange::kNone) data->noteChangedEntry({relative, plan.userChange, plan.action, plan.keptChange});

    // The kit's data is needed from here on, and is checked whole before
    // the first change anyone could see, so that a damaged kit leaves the
    // target as it was. A file for a folder the run makes goes into a
    // staged tree that nobody sees before the run's end: the data may come
    // as it is inflated, and is checked whole before that tree is shown.
    auto needData = [&](bool checked) {
      if (kit->dataReady()) return DWORD{0};
      return checked ? kit->loadData(options.cancelled) : kit->startData(options.cancelled);
    };
    if (plan.action != EntryAction::kKeep || plan.keptChange) {
      result = needData(!((plan.newFolder || rollback.stagesTarget()) && plan.action == EntryAction::kCopy));
      if (result == kErrorCancelled && data->isCancelled()) return cancelRun(percent);
      if (result != 0) return stopOnError(kit->openFailure(), percent, result);
    }
    if (plan.action != EntryAction::kKeep) {
      // The journal begins before the first change; a run with nothing to
      // change never makes one. Its failure is the templates directory's.
      result = rollback.begin();
      if (result != 0) return stopOnError(rollback.failure(), percent, result);
      const std::string directory = relative_parent(relative);
      if (directory != folderPath || !folder.valid()) {
        result = rollback.openDirectory(directory, folder, true, &folderStaged);
        if (result != 0) return stopOnError(rollback.failure(), percent, result);
        folderPath = directory;
      }
      if (!folderStaged) {
        // A folder others can reach: nothing is written there from a kit
        // not yet checked whole.
        result = needData(true);
        if (result == kErrorCancelled && data->isCancelled()) return cancelRun(percent);
        if (result != 0) return stopOnError(kit->openFailure(), percent, result);
      }
      const std::string leaf = relative_leaf(relative);
      // What the planner met is what stands there, unless the plan put it
      // there itself (a path listed twice): that one is looked at.
      const FileStatus existing = plan.existingFromTree ? plan.existing : status_at(folder.get(), leaf);
      if (plan.action == EntryAction::kReplace) {
        if (!rollback.isReserved(relative)) {
          // This backup and those the next entries are expected to need are
          // described at once: one flush for the lot.
          std::vector<std::pair<std::string, FileStatus>> candidates{{relative, existing}};
          for (size_t j = i + 1; j < count && j <= i + kLookaheadEntries && candidates.size() < kLookaheadBackups; ++j) {
            const std::string next = narrow_lib(kit->entries[j].name);
            if (next.empty() || !is_clean_relative_path(next)) continue;
            const FileStatus status = ahead.status(next);
            const FileStatus pointed =
                status.type == FileType::kSymbolicLink ? ahead.pointedTo(next) : FileStatus();
            if (decide_entry(status, kit->entries[j].lastWriteTime, &pointed) == EntryAction::kReplace) {
              candidates.emplace_back(next, status);
            }
          }
          result = rollback.reserveBackups(candidates);
          if (result != 0) return stopOnError(rollback.failure(), percent, result);
        }
        result = rollback.backUp(folder.get(), relative, existing);
        if (result != 0) return stopOnError(rollback.failure(), percent, result);
      }

      // Written under a temporary name that the journal knows before the
      // file exists, and known by its identity before it takes the final
      // name: a run that dies at any point leaves nothing recovery cannot
      // find.
      if (folderStaged) {
        // Nobody else reaches into a staged tree, and the whole of it goes
        // should the run not finish: a new file is created in place, and a
        // path met twice is replaced beside itself; neither needs a line.
        options.temporaryName.clear();
        options.inPlace = plan.action == EntryAction::kCopy;
        if (!stagedFilesDecided) {
          knowStagedFiles = any_name_beyond_ascii(kit->entries);
          stagedFilesDecided = true;
        }
        if (knowStagedFiles) {
          options.beforeRename = [this](const FileStatus& written) {
            rollback.noteOwnFile(written.device, written.inode);
            return DWORD{0};
          };
        } else {
          options.beforeRename = nullptr;
        }
      } else {
        options.temporaryName = rollback.claimTemporary(folder.get(), directory);
        if (options.temporaryName.empty()) return stopOnError(rollback.failure(), percent, kErrorCannotWrite);
        options.inPlace = false;
        options.beforeRename = [this, &relative](const FileStatus& written) {
          return rollback.recordWrittenFile(relative, written.device, written.inode);
        };
      }
      options.directoryFd = folder.get();
      options.name = leaf;
      options.narrowDestination = narrow;
      // A replaced file has gone to the backups by now: its name stands
      // empty as well, and whatever is put there meanwhile (a person saving
      // the template) is never renamed over.
      options.targetMissing = plan.action == EntryAction::kCopy || plan.action == EntryAction::kReplace;
      if (plan.action == EntryAction::kReplace) {
        options.replaceAnyway = ownFileOrLinkThere;
      } else {
        options.replaceAnyway = ownFileThere;
      }
      // A file replaced keeps its permission bits: whoever made it shared
      // (0664 for a team) or private meant it so, and a new version of its
      // content changes nothing of that. The special bits stay behind: a
      // set-user-ID bit is no business of a template. A link replaced by a
      // file had no bits of its own; it is a new file.
      options.mode = plan.action == EntryAction::kReplace && existing.type == FileType::kRegular
                         ? static_cast<int>(existing.mode & 0777)
                         : newFileMode;
      options.umask = umask;
      copiedAny = true;
      result = kit->copy(static_cast<unsigned long>(i), fullPath, options);
      if (result == 0) rollback.noteWritten(entry.size);
      if (result == 0 && recording) {
        record.wrote(relative, entry.size, FileTimeToEpoch(entry.lastWriteTime), entryDigest);
        if (history != nullptr) {
          history->generation.written.push_back(
              RecordedFile{relative, entry.size, FileTimeToEpoch(entry.lastWriteTime), entryDigest});
        }
      }
      // The progress reached, within the entry as well.
      if (result == kErrorCancelled && data->isCancelled()) return cancelRun(progress.shown);
      if (result != 0) {
        // Refused before its rename: the journal says why; else the copy.
        Failure failure = copyFailure.failed() ? copyFailure : rollback.failure();
        if (copyFailure.failed()) failure.path = relative;
        // What was saved at the name meanwhile is newer than what the run
        // moved aside: it stays, and the backup is kept.
        if (failure.kind == FailureKind::kAppeared && plan.action == EntryAction::kReplace) {
          rollback.leaveBackupAside(relative);
        }
        return stopOnError(failure, progress.shown, result);
      }
    }
    if (plan.keptChange && history != nullptr && history->keepCount != 0) {
      // The person's file stays; the kit's goes into the history instead,
      // so that it can be brought in later (--restore).
      result = keepAside(*kit, i, fullPath, options, *history, relative);
      if (result == kErrorCancelled && data->isCancelled()) return cancelRun(progress.shown);
      if (result != 0) return stopOnError(copyFailure.failed() ? copyFailure : rollback.failure(), progress.shown, result);
      copiedAny = true;
    }
    data->countEntry(plan.action, entry.size);
    done += entry.size != 0 ? entry.size : 1;
    if (recording && plan.action == EntryAction::kKeep) {
      record.kept(relative, plan.existing, plan.userChange != UserChange::kNone, planner.recorded(relative));
    }

    if (data->stopRequested()) return cancelRun(percent);
  }

  options.written = nullptr;  // it refers to the last entry's state
  options.digest = nullptr;
  options.beforeRename = nullptr;
  options.failure = nullptr;
  folder.reset();
  data->setPhase(InstallPhase::kFinishing);

  // A kit taken from its stream is known whole only at the stream's end:
  // damage after the last file copied fails the run like any other. A run
  // that copied nothing used none of the data (its checksum proved the
  // packed kit as its maker made it) and inflates none of it: a re-run over
  // an up-to-date tree costs a look at each path, not the whole kit.
  if (copiedAny) {
    result = kit->finish(options.cancelled);
    if (result == kErrorCancelled && data->isCancelled()) return cancelRun(percentAt(done));
    if (result != 0) {
      return stopOnError(failure_of(result == kErrorInvalidData ? FailureKind::kDamagedKit : FailureKind::kSystem),
                         percentAt(done), result);
    }
  }
  // Every file is written: a kit with no further use goes before the flush,
  // which would otherwise write its temporary copy out as well.
  if (data->kitDoneAfterRun()) kit->close();
  // What the run took out of the directory goes into its history before
  // anything of it is dropped; a history that cannot be kept fails the run.
  result = rollback.keepHistory();
  if (result != 0) return stopOnError(rollback.failure(), percentAt(done), result);
  // The last moment a request to stop can still take everything back: from
  // the flush on, the install is made to stand. A question still open
  // holds the run here too, so that its Yes still takes everything back.
  if (data->stopRequested()) return cancelRun(percentAt(done));
  // The trees the run staged take their names, whole and on disk: nobody
  // ever saw a part of them. Last of all that can fail: once a tree has its
  // name, others may write into it, and a rollback that took it back would
  // take what they wrote with it.
  // Everything written is on disk first: a write-back the disk refuses
  // fails the run while all of it can still be taken back.
  result = rollback.flushChanges();
  if (result != 0) return stopOnError(rollback.failure(), percentAt(done), result);
  result = rollback.publishStaged();
  if (result != 0) return stopOnError(rollback.failure(), percentAt(done), result);
  // Every file as the run leaves it, at its name, while the directory is
  // still locked; a file that cannot be read costs the record, never the
  // install.
  if (recording) {
    std::vector<RecordedFile> files;
    const int error = record.finish(rollback.target(), files);
    data->setRecordedFiles(std::move(files), error);
  }
  // Success is told as soon as the install stands on disk: the record,
  // which must come after that, is then written while the history and the
  // backups are seen to.
  rollback.stop([&] {
    data->setPhase(InstallPhase::kDone);
    data->setEntry(WString(), total, total);
    data->setInstallState(0, WString(), 100);
  });
  return 0;
}

DWORD Installer::keepAside(InstallProcessData::Kit& kit, size_t index, const WString& fullPath,
                           const InstallProcessData::Kit::CopyOptions& runOptions, RunHistory& history,
                           const std::string& relative) {
  int folder = -1;
  DWORD result = rollback.historyDraft(folder);
  if (result != 0) return result;
  const auto& entry = kit.entries[index];
  const std::string stored = "x" + std::to_string(history.generation.keptAside.size());
  InstallProcessData::Kit::CopyOptions options;
  options.cancelled = runOptions.cancelled;
  options.failure = runOptions.failure;
  options.directoryFd = folder;
  options.name = stored;
  options.temporaryName = stored + ".part";
  options.targetMissing = true;
  Sha256Digest digest{};
  options.digest = &digest;
  result = kit.copy(static_cast<unsigned long>(index), fullPath, options);
  if (result != 0) return result;
  history.generation.keptAside.push_back(
      KeptAside{stored, RecordedFile{relative, entry.size, FileTimeToEpoch(entry.lastWriteTime), digest}});
  return 0;
}

DWORD Installer::stopOnError(DWORD code, unsigned long progress) {
  Failure failure;
  switch (code) {
    case kErrorInvalidData:
      failure = failure_of(FailureKind::kDamagedKit);
      break;
    case kErrorCancelled:
      failure = failure_of(FailureKind::kCancelled);
      break;
    case kErrorNotEnoughMemory:
      failure = failure_of(FailureKind::kNoMemory);
      break;
    default:
      failure = failure_of(FailureKind::kSystem);
      break;
  }
  return stopOnError(failure, progress, code);
}

DWORD Installer::stopOnError(const Failure& failure, unsigned long progress, DWORD code) {
  if (code == 0) code = failure_code(failure);
  if (processData != nullptr) {
    // The phase before the state that wakes whoever follows the run: it
    // finds the rollback under way, not the copy.
    processData->setFailure(failure);
    processData->setPhase(InstallPhase::kRollingBack);
    processData->setInstallState(code, WString(), static_cast<int>(progress));
  }
  const DWORD result = rollback.rollback(code);
  if (processData != nullptr) {
    processData->setKeptIn(rollback.keptIn());
    processData->setPhase(InstallPhase::kDone);
  }
  return result;
}

DWORD Installer::cancelRun(unsigned long progress) {
  // Published before the rollback: a waiting front end stops at once and
  // shows that the run is being taken back; the worker then restores the
  // target (InstallThread::join waits for that).
  processData->setFailure(failure_of(FailureKind::kCancelled, narrow_lib(processData->currentEntry())));
  processData->setPhase(InstallPhase::kRollingBack);
  processData->setInstallState(kErrorCancelled, WString(), static_cast<int>(progress));
  const DWORD result = rollback.rollback(kErrorCancelled);
  processData->setKeptIn(rollback.keptIn());
  processData->setPhase(InstallPhase::kDone);
  return result;
}
