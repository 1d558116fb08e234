// The install worker thread: one POSIX thread that runs one Installer pass
// over the shared state it is given, and ends. Whoever starts it follows the
// run only through InstallProcessData (the published state, the cancel flag
// and its wake event), so the engine never calls back into a front end.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

class InstallProcessData;

class InstallThread {
 public:
  InstallThread() = default;
  // Waits for a thread that is still running (see join): the thread uses this
  // object until it ends.
  ~InstallThread();
  InstallThread(const InstallThread&) = delete;
  InstallThread& operator=(const InstallThread&) = delete;

  // Starts the thread, which runs one installation of `shared` (not owned; it
  // must outlive the thread) and ends, the rollback of a failure included.
  // An exception of the pass (memory exhausted) is such a failure: it is
  // published as 8 (kErrorNotEnoughMemory) and rolled back, never let out of
  // the thread.
  // Returns 0, or the error of pthread_attr_init / pthread_create (nothing
  // started then); EBUSY while an earlier thread has not been joined, EINVAL
  // for a null `shared`. Call from the thread that owns this object.
  int start(InstallProcessData* shared);

  // True once the pass has ended (its rollback included); the thread may
  // still be returning. Any thread.
  bool finished() const { return finished_.load(std::memory_order_acquire); }

  // The pass's result (Installer::run): 0, the failing code or 1223. Read it
  // after join.
  uint32_t result() const { return result_; }

  // Waits until the thread has ended, so that the process never exits while
  // the worker is still writing or restoring the target. 0 when the thread
  // has ended (or none was started), else the error of pthread_join (EDEADLK
  // when called on the worker itself). Call from the thread that owns this
  // object.
  int join();

 private:
  static void* thread_func(void* argument);

  InstallProcessData* shared_ = nullptr;
  pthread_t thread_{};
  bool joinable_ = false;
  std::atomic<bool> finished_{false};
  uint32_t result_ = 0;
};
