#include "install/engine.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <thread>
#include <utility>

#include "install/run_registry.h"
#include "platform/file_api.h"
#include "platform/text_utils.h"

namespace install {

Engine::Engine(EngineOptions options) : options_(std::move(options)) {}

Engine::~Engine() {
  // A run left by an exception has stopped its worker already; it must not
  // outlive the kit and the shared state it uses.
  worker_.join();
  close();
}

StartRecovery Engine::recover() {
  StartRecovery result;
  // The folder is looked at (and made) first: a run that could not register
  // there is better refused before it shows a page.
  StateDirectory state;
  result.refusal = state.open(true);
  if (result.refusal != StateRefusal::kNone) {
    result.failedPath = state.failedPath();
    result.error = state.error();
    return result;
  }
  std::vector<IgnoredJournal> ignored;
  result.undone = recover_interrupted_runs(&ignored);
  for (const IgnoredJournal& journal : ignored) {
    if (!journal_told(state, journal.device, journal.inode)) result.untold.push_back(journal);
  }
  // The kit copies that runs which were killed registered go as well; no
  // other file of the temporary directory is ever taken for one.
  Kit::removeStaleCopies(state);
  return result;
}

std::vector<IgnoredJournal> Engine::foreignJournals(const Path& target) const {
  return foreign_journals(target, true);
}

void Engine::noteTold(const std::vector<IgnoredJournal>& told) { note_told(told); }

DWORD Engine::prepare(const WString& kitPath, config::KitChecksum checksum, bool proveLater) {
  kit_.setRegisterCopy(options_.registerKitCopy);
  kit_.setProveLater(proveLater);
  // The head is all a look, a plan or a run over an up-to-date tree needs:
  // the data is inflated (and proven whole) by the run, before its first
  // change, and only when a file is to be written.
  kit_.setDeferData(true);
  return kit_.open(kitPath, options_.stopWhen, checksum);
}

bool Engine::plan(const std::string& target, const RecoveryPreview* preview, const PlanVisitor& visit) const {
  DiskTree disk(target);
  RecoveryPreview none;
  RecoveredTree tree(disk, preview != nullptr ? *preview : none);
  InstallPlanner planner(tree, disk.nameMax());
  planner.setRecord(recordLoaded_ ? &previousRecord_ : nullptr, options_.keepChanged);
  planner.expect(kit_.entries, kit_.namesUnique());
  for (size_t i = 0; i < kit_.entries.size(); ++i) {
    const auto& entry = kit_.entries[i];
    const std::string relative = narrow_lib(entry.name);
    EntryPlan decided;
    if (relative.empty()) {
      // A name the locale cannot write: the run fails there.
      decided.action = EntryAction::kRefuse;
      decided.error = EILSEQ;
    } else {
      decided = planner.decide(relative, entry.lastWriteTime);
    }
    if (!visit(i, relative, decided)) return false;
  }
  return true;
}

RecordRead Engine::loadRecord(const Path& target) {
  StateDirectory state;
  return loadRecord(state.open(false), state, target);
}

RecordRead Engine::loadRecord(StateRefusal opened, const StateDirectory& state, const Path& target) {
  if (opened != StateRefusal::kNone) {
    previousRecord_ = InstallRecord();
    recordLoaded_ = false;
    recordStamp_ = RecordStamp();
    return RecordRead::kMissing;
  }
  // A session reads the record for its plan before it takes the lock, and
  // the run reads it again under the lock: the second read is a look at the
  // file, unless it changed meanwhile (a record of thousands of files takes
  // milliseconds to parse).
  if (recordTarget_ == target.native() && install_record_unchanged(state, target.native(), recordStamp_)) {
    return recordRead_;
  }
  previousRecord_ = InstallRecord();
  recordLoaded_ = false;
  recordRead_ = read_install_record(state, target.native(), previousRecord_, &recordStamp_);
  recordTarget_ = target.native();
  recordLoaded_ = recordRead_ == RecordRead::kRead;
  return recordRead_;
}

DWORD Engine::lock(const Path& target) { return lock(target, options_.lockWaitMilliseconds); }

DWORD Engine::lock(const Path& target, int waitMilliseconds) {
  // A directory that does not exist yet is made and locked by the worker's
  // journal; until then there is nothing in it to protect.
  if (target.empty() || !is_directory(target.native())) return 0;
  const DWORD result = lock_.acquire(target, waitMilliseconds, options_.stopWhen, false);
  if (result == 0 || result == kErrorBusy) return result;
  // Any other fault the worker meets again and reports, with its path.
  return 0;
}

RunResult Engine::run(const Path& target, RunObserver& observer) {
  RunResult result;
  // The kit is of no use after the run: the worker closes it before the
  // flush, which would otherwise write its temporary copy out too.
  shared_.init(&kit_, target, true);
  shared_.setLockWait(options_.lockWaitMilliseconds);
  shared_.setHeldLock(&lock_);
  shared_.setNewFileMode(options_.newFileMode);
  // A termination signal stops the worker at once, not a tick later when
  // the loop below would pass it on.
  if (options_.stopWhen) shared_.setStopWhen(options_.stopWhen);

  // What the record will say of the kit, taken now: the worker closes the
  // kit before the run ends.
  InstallRecord record;
  // One look at the state folder for the record and the log: recovery has
  // made it already.
  StateDirectory state;
  const StateRefusal stateOpened = options_.record || options_.log ? state.open(true) : StateRefusal::kNone;
  if (options_.record) {
    result.previousRecord = loadRecord(stateOpened, state, target);
    shared_.setRecording(true, recordLoaded_ ? &previousRecord_ : nullptr);
    shared_.setKeepChanged(options_.keepChanged);
    record.target = target.native();
    for (const auto& description : kit_.descriptions) {
      if (description.productName.empty()) continue;
      record.product = narrow_utf8(description.productName);
      break;
    }
    record.kitDigest = kit_.provenDigest();
    history_ = RunHistory();
    history_.keepCount = options_.keepGenerations;
    history_.keepBytes = options_.keepHistoryBytes;
    history_.generation.kind = GenerationKind::kInstall;
    history_.generation.product = record.product;
    history_.generation.kitDigest = record.kitDigest;
    history_.generation.date = static_cast<int64_t>(std::time(nullptr));
    shared_.setHistory(&history_);
  } else {
    shared_.setRecording(false, nullptr);
    shared_.setKeepChanged(false);
    shared_.setHistory(nullptr);
  }

  if (options_.log) {
    log_.open(state, options_.extraLogPath);
    log_.start(target.native());
    shared_.setDecisionLog(&log_);
  } else {
    shared_.setDecisionLog(nullptr);
  }

  const int started = worker_.start(&shared_);
  if (started != 0) {
    result.code = static_cast<DWORD>(started);
    result.failure = failure_from_errno(started, "pthread_create", std::string());
    endLog(result);
    return result;
  }
  DWORD code = 0;
  WString message;
  int percent = 0;
  auto stop = [this, &result] {
    if (result.stopped) return;
    // The worker looks at the flag between chunks and rolls back.
    result.stopped = true;
    shared_.setCancel(true);
  };
  // The record's writer, joined however this ends: it takes `record` and
  // `state` from above.
  int recordError = 0;
  std::thread writer;
  struct Joined {
    std::thread& thread;
    ~Joined() {
      if (thread.joinable()) thread.join();
    }
  } joined{writer};
  try {
    for (;;) {
      if (options_.stopWhen && options_.stopWhen()) stop();
      shared_.getInstallState(code, message, percent);
      if (code != 0) break;
      observer.progress(shared_.status(), percent);
      if (percent >= 100) break;
      // A run that ended meanwhile is what it is: a stop cannot take back an
      // installation that has completed.
      if (observer.wait(shared_.wakeEvent()) && !result.stopped) {
        shared_.getInstallState(code, message, percent);
        if (code == 0 && percent < 100) stop();
      }
    }
    // The worker saw a signal before this loop did: a stop all the same.
    if (code == kErrorCancelled && options_.stopWhen && options_.stopWhen()) result.stopped = true;
    // After a failure or a stop the worker is still restoring the templates
    // directory; the process must not end under it, so the front end keeps
    // turning until it has finished, and shows the rollback (under way, or
    // over already when it was quick) until the outcome is known.
    if (code != 0) {
      InstallStatus status = shared_.status();
      status.phase = InstallPhase::kRollingBack;
      observer.progress(status, percent);
    } else if (percent >= 100 && options_.record) {
      // The worker says so once the install stands on disk, finish mark and
      // all, and then publishes the history and drops the backups. The
      // record, which must follow a durable install, is written beside
      // that on a thread of its own: its flushes and the worker's reach the
      // disk together.
      record.files = shared_.takeRecordedFiles(recordError);
      record.date = static_cast<int64_t>(std::time(nullptr));
      if (recordError == 0 && recordLoaded_ && same_lines(previousRecord_, record)) {
        // Nothing the record says has moved (a run over an up-to-date
        // tree): the record on disk stands as it is, and no flush is spent
        // on it.
      } else if (recordError == 0 && stateOpened != StateRefusal::kNone) {
        recordError = state.error() != 0 ? state.error() : EACCES;
      } else if (recordError == 0) {
        writer = std::thread([&] {
          try {
            recordError = write_install_record(state, record);
          } catch (const std::bad_alloc&) {
            recordError = ENOMEM;
          } catch (...) {
            recordError = EIO;
          }
        });
      }
    }
    while (!worker_.finished()) observer.wait(shared_.wakeEvent());
  } catch (...) {
    // Memory ran out on this side: the worker must not go on unwatched. It
    // stops at the next chunk and restores the directory.
    stop();
    worker_.join();
    result.failure = failure_of(FailureKind::kNoMemory);
    result.code = kErrorNotEnoughMemory;
    endLog(result);
    throw;
  }
  worker_.join();
  // What the observer records of the install (the starter file that other
  // programs read) comes once the run has wholly ended, its lock released
  // and its history published; the record's writer may still be flushing.
  if (code == 0 && percent >= 100) observer.installed();
  if (writer.joinable()) writer.join();
  if (code == 0 && percent >= 100 && options_.record) {
    result.recordWritten = recordError == 0;
    result.recordError = recordError;
  }
  result.code = code;
  result.counts = shared_.counts();
  result.failure = shared_.failure();
  result.entry = shared_.currentEntry();
  result.keptIn = shared_.keptIn();
  result.changed = shared_.changedEntries();
  if (options_.record && code == 0) {
    result.generation = history_.published;
    result.generationsDropped = history_.dropped;
  }
  endLog(result);
  return result;
}

void Engine::endLog(RunResult& result) {
  shared_.setDecisionLog(nullptr);
  if (!options_.log) return;
  const char* word = result.code == 0 ? "installed" : result.code == kErrorCancelled ? "cancelled" : "failed";
  log_.end(word, result.code == 0 ? nullptr : failure_kind_word(result.failure.kind));
  result.logError = log_.error();
  result.logFailedPath = log_.failedPath();
}

void Engine::close() {
  kit_.close();
  lock_.release();
}

}  // namespace install
