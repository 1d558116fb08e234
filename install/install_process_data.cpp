#include "install/install_process_data.h"

#include <cerrno>
#include <ctime>

namespace {

// Holds a semaphore used as a mutex for one scope, so that a string copy that
// throws (std::bad_alloc) cannot leave it taken.
class SemaphoreGuard {
 public:
  explicit SemaphoreGuard(sem_t& semaphore) : semaphore_(semaphore) {
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
  }
  ~SemaphoreGuard() { sem_post(&semaphore_); }
  SemaphoreGuard(const SemaphoreGuard&) = delete;
  SemaphoreGuard& operator=(const SemaphoreGuard&) = delete;

 private:
  sem_t& semaphore_;
};

timespec deadline_after(int milliseconds) {
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  const long long nanos =
      static_cast<long long>(deadline.tv_nsec) + static_cast<long long>(milliseconds) * 1000000LL;
  deadline.tv_sec += static_cast<time_t>(nanos / 1000000000LL);
  deadline.tv_nsec = static_cast<long>(nanos % 1000000000LL);
  return deadline;
}

}  // namespace

InstallProcessData::InstallProcessData()
    : installData(nullptr),
      cancelled(false),
      installState(0),
      progress(0),
      pauseReleased(false) {
  sem_init(&lock, 0, 1);
  sem_init(&pauseSignal, 0, 0);
}

InstallProcessData::~InstallProcessData() {
  sem_destroy(&pauseSignal);
  sem_destroy(&lock);
}

void InstallProcessData::init(Kit* data, const WString& target) {
  SemaphoreGuard guard(lock);
  installData = data;
  cancelled = false;
  installState = 0;
  progress = 0;
  targetDir = target;
  if (!targetDir.empty() && targetDir.back() != u'\\' && targetDir.back() != u'/') {
    targetDir += kPathSeparator;
  }
  // A release left over from an earlier run must not cut this run's pause.
  pauseReleased = false;
  while (sem_trywait(&pauseSignal) == 0) {
  }
}

void InstallProcessData::get(Kit*& data, WString& target) {
  SemaphoreGuard guard(lock);
  data = installData;
  target = targetDir;
}

void InstallProcessData::setInstallState(DWORD state, const WString& message, int percent) {
  SemaphoreGuard guard(lock);
  installState = state;
  installMessage = message;
  progress = percent;
}

void InstallProcessData::getInstallState(DWORD& state, WString& message, int& percent) {
  bool final;
  {
    SemaphoreGuard guard(lock);
    state = installState;
    message = installMessage;
    percent = progress;
    final = installState != 0 || progress >= 100;
  }
  if (final) releasePause();
}

void InstallProcessData::setCancel(bool cancel) {
  SemaphoreGuard guard(lock);
  cancelled = cancel;
}

bool InstallProcessData::isCancelled() {
  SemaphoreGuard guard(lock);
  return cancelled;
}

bool InstallProcessData::pauseAfterFinish(int milliseconds) {
  {
    SemaphoreGuard guard(lock);
    if (pauseReleased) return true;
  }
  if (milliseconds <= 0) return false;
  const timespec deadline = deadline_after(milliseconds);
  for (;;) {
    if (sem_timedwait(&pauseSignal, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void InstallProcessData::releasePause() {
  SemaphoreGuard guard(lock);
  if (pauseReleased) return;
  pauseReleased = true;
  sem_post(&pauseSignal);
}
