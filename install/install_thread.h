// The install worker thread: one POSIX thread that asks its runner (the dialog
// controller) to perform the installation, pass after pass, until the runner
// says it is done; in practice one pass, one run.
//
// The runner is an interface so that the engine needs no GTK: CInstallerDlg
// implements it; tests implement it with a plain class.
#pragma once

#include <pthread.h>

#include <atomic>

class InstallProcessData;

class InstallRunner {
 public:
  // One pass of the worker loop, on the worker thread; false ends the loop.
  virtual bool updateProgress() = 0;

 protected:
  ~InstallRunner() = default;
};

class InstallThread {
 public:
  InstallThread();
  // Waits for a thread that is still running (see join): the thread uses this
  // object until it ends.
  ~InstallThread();
  InstallThread(const InstallThread&) = delete;
  InstallThread& operator=(const InstallThread&) = delete;

  // Starts the thread, which calls runner->updateProgress() while it returns
  // true and stop() was not called. `shared` (optional, not owned) is the state
  // whose pause after success join() ends. Returns 0, or the error of
  // pthread_attr_init / pthread_create (nothing started then); EBUSY while an
  // earlier thread has not been joined, EINVAL for a null runner.
  // Call from the thread that owns this object.
  int start(InstallRunner* runner, InstallProcessData* shared = nullptr);

  // Keeps the loop from starting another pass; a pass under way (an
  // installation, or its rollback) runs to its end. Any thread.
  void stop();

  // Waits until the thread has ended, so that the process never exits while
  // the worker is still writing or restoring the target. Ends the pause after
  // success at once. 0 when the thread has ended (or none was started), else
  // the error of pthread_join (EDEADLK when called on the worker itself).
  // Call from the thread that owns this object.
  int join();

  // The thread's start routine; `argument` is the InstallThread.
  static void* thread_func(void* argument);

 private:
  InstallRunner* dialog;
  // Written by the owner, read by the worker between passes.
  std::atomic<bool> stopRequested;
  pthread_t thread;
  int startResult;
  InstallProcessData* shared;
  bool joinable;
};
