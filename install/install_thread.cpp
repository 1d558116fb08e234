#include "install/install_thread.h"

#include <cerrno>
#include <exception>

#include "install/install_process_data.h"
#include "install/installer.h"

InstallThread::~InstallThread() { join(); }

int InstallThread::start(InstallProcessData* shared) {
  if (joinable_) return EBUSY;
  if (shared == nullptr) return EINVAL;
  shared_ = shared;
  finished_.store(false, std::memory_order_release);
  result_ = 0;

  pthread_attr_t attributes;
  const int initResult = pthread_attr_init(&attributes);
  if (initResult != 0) return initResult;
  const int started = pthread_create(&thread_, &attributes, &InstallThread::thread_func, this);
  pthread_attr_destroy(&attributes);
  joinable_ = started == 0;
  return started;
}

int InstallThread::join() {
  if (!joinable_) return 0;
  if (pthread_equal(thread_, pthread_self())) return EDEADLK;
  const int joined = pthread_join(thread_, nullptr);
  if (joined == 0) joinable_ = false;
  return joined;
}

namespace {

// An exception (memory exhausted) that left the pass half-way: the run fails
// like any other, with its own code, and the target is put back. A second
// one on the way is swallowed: the thread must end and wake its watcher.
uint32_t failAfterException(Installer& installer, InstallProcessData& shared) {
  DWORD state = 0;
  WString text;
  int percent = 0;
  try {
    shared.getInstallState(state, text, percent);
    return installer.stopOnError(kErrorNotEnoughMemory, static_cast<unsigned long>(percent < 0 ? 0 : percent));
  } catch (...) {
    shared.setInstallState(kErrorNotEnoughMemory, WString(), percent);
    return kErrorNotEnoughMemory;
  }
}

}  // namespace

void* InstallThread::thread_func(void* argument) {
  auto* self = static_cast<InstallThread*>(argument);
  {
    Installer installer;
    try {
      self->result_ = installer.run(self->shared_);
    } catch (const std::exception&) {
      self->result_ = failAfterException(installer, *self->shared_);
    }
  }
  self->finished_.store(true, std::memory_order_release);
  // Whoever follows the run may be asleep until the next tick: the end of
  // the rollback is worth waking it for.
  self->shared_->wake();
  return nullptr;
}
