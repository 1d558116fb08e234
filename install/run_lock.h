// One installation run per templates directory: an advisory flock on the
// directory itself, held from before the run's journal is made until its
// backups are dropped or its rollback is done. The lock also tells recovery
// whether the run that wrote a journal is still alive: a journal in a
// directory whose lock can be taken belongs to a run that is gone.
//
// Within one process the session takes the lock before the worker starts,
// and the worker's journal takes it again; the second acquisition joins the
// first (shareWithinProcess) instead of waiting for itself. Any other open of
// the directory, in this process or another, conflicts.
//
// Threads: any thread; the process-wide table of held locks is guarded by a
// mutex.
#pragma once

#include <functional>
#include <memory>

#include "platform/file_system.h"
#include "platform/wide_string.h"

// Another run holds the templates directory (Win32 ERROR_BUSY).
constexpr DWORD kErrorBusy = 170;

class TemplatesLock {
 public:
  TemplatesLock() = default;
  ~TemplatesLock() { release(); }
  TemplatesLock(const TemplatesLock&) = delete;
  TemplatesLock& operator=(const TemplatesLock&) = delete;

  // How long acquire waits for another run by default, and how often it asks.
  static constexpr int kDefaultWaitMilliseconds = 5000;
  static constexpr int kPollMilliseconds = 100;

  // Locks the directory `path` (it must exist). When another run holds it,
  // asks again every kPollMilliseconds for at most `waitMilliseconds`, and
  // stops early when `stop` (optional) says so. 0; kErrorBusy when the lock
  // stayed with the other run (or `stop` ended the wait); 2 when `path` is
  // not a directory that can be opened; 87 for another failure. With
  // `shareWithinProcess`, a lock that this process already holds on the same
  // directory is joined at once.
  DWORD acquire(const WString& path, int waitMilliseconds = kDefaultWaitMilliseconds,
                const std::function<bool()>& stop = nullptr, bool shareWithinProcess = true);

  // Whether this object holds (or shares) a lock.
  bool held() const { return holding_ != nullptr; }

  // Gives the lock up (the last sharer of the process closes it).
  void release();

  struct Holding;

 private:
  std::shared_ptr<Holding> holding_;
};
