/*
 * Keeps the state an install run shares between the thread that drives it and the worker, behind
 * one semaphore used as a mutex: each accessor takes it through SemaphoreGuard only for the length
 * of one copy in or out. init resets the per-run fields and comes before the worker starts, while
 * the options set before the start survive it. Two WakeEvents are signalled after the guard is
 * released: wakeEvent_ for a final state, and resumed_ for a resume or a cancel, which ends the
 * worker's paused wait in stopRequested.
 */
#include "install/install_process_data.h"

#include <utility>

#include "platform/retry_eintr.h"

namespace {

// Holds a semaphore used as a mutex for one scope, so that a string copy that
// throws (std::bad_alloc) cannot leave it taken.
class SemaphoreGuard {
 public:
  // sem_wait can return early with EINTR when a signal lands, so it goes through retry_eintr; the
  // constructor returns only once the semaphore is taken.
  explicit SemaphoreGuard(sem_t& semaphore) : semaphore_(semaphore) {
    retry_eintr([&] { return sem_wait(&semaphore_); });
  }
  // Posting in the destructor releases the semaphore on every way out of the scope, a return from
  // inside it as well as an exception.
  ~SemaphoreGuard() { sem_post(&semaphore_); }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

 private:
  // A reference, so the guard must not outlive the semaphore it holds.
  sem_t& semaphore_;
};

}  // namespace

InstallProcessData::InstallProcessData()
    : installData(nullptr), cancelled(false), installState(0), progress(0) {
  // pshared 0 limits the semaphore to this process's threads, and the initial count 1 lets one
  // holder through at a time, which makes it a mutex; it is set up here, before any accessor can
  // run.
  sem_init(&lock, 0, 1);
}

// No thread may still hold or wait on the semaphore when the object goes.
InstallProcessData::~InstallProcessData() { sem_destroy(&lock); }

void InstallProcessData::init(Kit* data, const Path& target, bool kitDoneAfterRun) {
  // The wide init clears target_ under its own guard, so the Path is stored after that call
  // returns, in a second locked step; for "/srv/t" the wide target becomes "/srv/t/", and
  // targetPath() gives back the Path unconverted.
  init(data, target.textWithSlash(), kitDoneAfterRun);
  SemaphoreGuard guard(lock);
  target_ = target;
}

Path InstallProcessData::targetPath() {
  SemaphoreGuard guard(lock);
  return target_;
}

void InstallProcessData::init(Kit* data, const WString& target, bool kitDoneAfterRun) {
  SemaphoreGuard guard(lock);
  installData = data;
  target_ = Path();
  kitDoneAfterRun_ = kitDoneAfterRun;
  cancelled = false;
  paused_ = false;
  installState = 0;
  progress = 0;
  targetDir = target;
  counts_ = InstallCounts();
  status_ = InstallStatus();
  recordedFiles_.clear();
  recordError_ = 0;
  changedEntries_.clear();
  // Appends kPathSeparator only when the text has no separator at its end: "/srv/t" gains one,
  // "/srv/t/" and "C:\t\" stay as they are, and an empty target stays empty.
  if (!targetDir.empty() && targetDir.back() != u'\\' && targetDir.back() != u'/') {
    targetDir += kPathSeparator;
  }
  // A wake-up left over from an earlier run must not end this run's first
  // wait.
  wakeEvent_.clear();
  // resumed_ is cleared too, so a resume or cancel signal left from the last run does not end this
  // run's first paused wait early.
  resumed_.clear();
}

bool InstallProcessData::kitDoneAfterRun() {
  SemaphoreGuard guard(lock);
  return kitDoneAfterRun_;
}

void InstallProcessData::get(Kit*& data, WString& target) {
  SemaphoreGuard guard(lock);
  data = installData;
  target = targetDir;
}

void InstallProcessData::setInstallState(DWORD state, const WString& message, int percent) {
  {
    SemaphoreGuard guard(lock);
    installState = state;
    installMessage = message;
    progress = percent;
  }
  // Signalled after the guard is released, so a waiter woken at once does not block on the
  // semaphore. State 0 at 40 percent wakes nobody; state 0 at 100 percent, or any nonzero state,
  // does.
  if (state != 0 || percent >= 100) wakeEvent_.signal();
}

void InstallProcessData::getInstallState(DWORD& state, WString& message, int& percent) {
  SemaphoreGuard guard(lock);
  state = installState;
  message = installMessage;
  percent = progress;
}

void InstallProcessData::setLockWait(int milliseconds) {
  SemaphoreGuard guard(lock);
  lockWait_ = milliseconds;
}

int InstallProcessData::lockWait() {
  SemaphoreGuard guard(lock);
  return lockWait_;
}

void InstallProcessData::setHeldLock(TemplatesLock* held) {
  SemaphoreGuard guard(lock);
  heldLock_ = held;
}

TemplatesLock* InstallProcessData::heldLock() {
  SemaphoreGuard guard(lock);
  return heldLock_;
}

void InstallProcessData::setRecording(bool recording, const InstallRecord* previous) {
  SemaphoreGuard guard(lock);
  recording_ = recording;
  previousRecord_ = previous;
}

void InstallProcessData::setHistory(RunHistory* history) {
  SemaphoreGuard guard(lock);
  history_ = history;
}

RunHistory* InstallProcessData::history() {
  SemaphoreGuard guard(lock);
  return history_;
}

void InstallProcessData::setKeepChanged(bool keepChanged) {
  SemaphoreGuard guard(lock);
  keepChanged_ = keepChanged;
}

bool InstallProcessData::keepChanged() {
  SemaphoreGuard guard(lock);
  return keepChanged_;
}

void InstallProcessData::setNewFileMode(int mode) {
  SemaphoreGuard guard(lock);
  newFileMode_ = mode;
}

int InstallProcessData::newFileMode() {
  SemaphoreGuard guard(lock);
  return newFileMode_;
}

void InstallProcessData::noteChangedEntry(ChangedEntry entry) {
  SemaphoreGuard guard(lock);
  // Moved in under the lock; the entries keep the order of the calls.
  changedEntries_.push_back(std::move(entry));
}

std::vector<InstallProcessData::ChangedEntry> InstallProcessData::changedEntries() {
  SemaphoreGuard guard(lock);
  // Returns a copy, so the caller can read the entries without holding the lock.
  return changedEntries_;
}

void InstallProcessData::setDecisionLog(RunLog* log) {
  SemaphoreGuard guard(lock);
  decisionLog_ = log;
}

RunLog* InstallProcessData::decisionLog() {
  SemaphoreGuard guard(lock);
  return decisionLog_;
}

bool InstallProcessData::recording() {
  SemaphoreGuard guard(lock);
  return recording_;
}

const InstallRecord* InstallProcessData::previousRecord() {
  SemaphoreGuard guard(lock);
  return previousRecord_;
}

void InstallProcessData::setRecordedFiles(std::vector<RecordedFile> files, int error) {
  SemaphoreGuard guard(lock);
  recordedFiles_ = std::move(files);
  recordError_ = error;
}

std::vector<RecordedFile> InstallProcessData::takeRecordedFiles(int& error) {
  SemaphoreGuard guard(lock);
  error = recordError_;
  // Moves the files out rather than copying them; the vector left behind is valid but unspecified,
  // so the files are taken once per run, and init clears the vector for the next run.
  return std::move(recordedFiles_);
}

void InstallProcessData::setCancel(bool cancel) {
  {
    SemaphoreGuard guard(lock);
    cancelled = cancel;
  }
  // Only a cancel wakes a paused worker; clearing the flag needs no wake.
  if (cancel) resumed_.signal();
}

void InstallProcessData::setPaused(bool paused) {
  {
    SemaphoreGuard guard(lock);
    paused_ = paused;
  }
  // Only a resume signals; a pause takes effect at the worker's next stopRequested.
  if (!paused) resumed_.signal();
}

bool InstallProcessData::stopRequested() {
  for (;;) {
    {
      SemaphoreGuard guard(lock);
      // stopWhen_ is called while the semaphore is held, so it must not call into this object,
      // which would wait on a semaphore its own thread holds. A stop takes precedence over a
      // pause.
      if (cancelled || (stopWhen_ && stopWhen_())) return true;
      if (!paused_) return false;
    }
    // Waits outside the guard so that setPaused and setCancel can take the lock. After a signal,
    // or after 20 ms, the loop checks again, which is how stopWhen_ keeps being asked while nobody
    // answers.
    resumed_.wait(kPausePollMilliseconds);
  }
}

bool InstallProcessData::isCancelled() {
  SemaphoreGuard guard(lock);
  // Unlike stopRequested, this never waits out a pause.
  return cancelled || (stopWhen_ && stopWhen_());
}

void InstallProcessData::setStopWhen(std::function<bool()> stopWhen) {
  SemaphoreGuard guard(lock);
  stopWhen_ = std::move(stopWhen);
}

void InstallProcessData::setFailure(const Failure& failure) {
  SemaphoreGuard guard(lock);
  status_.failure = failure;
}

void InstallProcessData::setKeptIn(const std::string& folder) {
  SemaphoreGuard guard(lock);
  status_.keptIn = folder;
}

std::string InstallProcessData::keptIn() {
  SemaphoreGuard guard(lock);
  return status_.keptIn;
}

Failure InstallProcessData::failure() {
  SemaphoreGuard guard(lock);
  return status_.failure;
}

void InstallProcessData::setPhase(InstallPhase phase) {
  SemaphoreGuard guard(lock);
  status_.phase = phase;
}

void InstallProcessData::setEntry(const WString& relative, uint64_t bytesDone, uint64_t bytesTotal, uint64_t number,
                                  uint64_t count) {
  SemaphoreGuard guard(lock);
  status_.entry = relative;
  status_.entryNumber = number;
  status_.entryCount = count;
  status_.bytesDone = bytesDone;
  status_.bytesTotal = bytesTotal;
}

InstallStatus InstallProcessData::status() {
  SemaphoreGuard guard(lock);
  return status_;
}

void InstallProcessData::countEntry(EntryAction action, uint64_t bytes) {
  SemaphoreGuard guard(lock);
  // Example: kCopy with 4096 bytes adds one to copied and 4096 to bytes; kKeep adds one to kept
  // and leaves bytes alone; kRefuse changes nothing.
  switch (action) {
    case EntryAction::kCopy:
      ++counts_.copied;
      counts_.bytes += bytes;
      break;
    case EntryAction::kReplace:
      ++counts_.replaced;
      counts_.bytes += bytes;
      break;
    case EntryAction::kKeep:
      ++counts_.kept;
      break;
    case EntryAction::kRefuse:
      break;
  }
}

InstallCounts InstallProcessData::counts() {
  SemaphoreGuard guard(lock);
  return counts_;
}

WString InstallProcessData::currentEntry() {
  SemaphoreGuard guard(lock);
  return status_.entry;
}
