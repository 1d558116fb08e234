#include "install/install_thread.h"

#include <cerrno>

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

void* InstallThread::thread_func(void* argument) {
  auto* self = static_cast<InstallThread*>(argument);
  {
    Installer installer;
    self->result_ = installer.run(self->shared_);
  }
  self->finished_.store(true, std::memory_order_release);
  // Whoever follows the run may be asleep until the next tick: the end of
  // the rollback is worth waking it for.
  self->shared_->wake();
  return nullptr;
}
