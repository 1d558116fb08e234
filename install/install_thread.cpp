#include "install/install_thread.h"

#include <cerrno>

#include "install/install_process_data.h"

InstallThread::InstallThread()
    : dialog(nullptr), stopRequested(false), thread(), startResult(-1), shared(nullptr), joinable(false) {}

InstallThread::~InstallThread() { join(); }

int InstallThread::start(InstallRunner* runner, InstallProcessData* sharedState) {
  if (joinable) return EBUSY;
  if (runner == nullptr) return EINVAL;
  stopRequested.store(false, std::memory_order_relaxed);
  dialog = runner;
  shared = sharedState;
  startResult = -1;

  pthread_attr_t attributes;
  const int initResult = pthread_attr_init(&attributes);
  if (initResult != 0) return initResult;
  startResult = pthread_create(&thread, &attributes, &InstallThread::thread_func, this);
  pthread_attr_destroy(&attributes);
  joinable = startResult == 0;
  return startResult;
}

void InstallThread::stop() { stopRequested.store(true, std::memory_order_relaxed); }

int InstallThread::join() {
  if (!joinable) return 0;
  if (pthread_equal(thread, pthread_self())) return EDEADLK;
  if (shared != nullptr) shared->releasePause();
  const int result = pthread_join(thread, nullptr);
  if (result == 0) joinable = false;
  return result;
}

void* InstallThread::thread_func(void* argument) {
  InstallThread* self = static_cast<InstallThread*>(argument);
  while (!self->stopRequested.load(std::memory_order_relaxed)) {
    if (!self->dialog->updateProgress()) break;
  }
  return nullptr;
}
