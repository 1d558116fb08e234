// One installation run per templates directory: a write lock on a lock file
// inside the directory, ".qrw5-setup.lock" (inside the staging directory of a
// templates directory that does not exist yet, which the lock follows to the
// directory's name: rollback.h), held from before the run's journal
// is made until its backups are dropped or its rollback is done. The lock
// also tells recovery whether the run that wrote a journal is still alive: a
// journal in a directory whose lock can be taken belongs to a run that is
// gone.
//
// Only someone who may write into the directory can take the lock: the file
// is made with the directory's own permissions (read and write for the owner,
// and for the group and others only where they may write into the directory)
// and the lock is an open file description write lock (F_OFD_SETLK), which
// needs the file open for writing. A reader of the directory can neither
// open the file for writing nor make it, so it cannot keep a run waiting.
// The file goes again when the lock is given up, and neither its coming nor
// its going shows in the directory's times (they are put back where this
// process may set them). A directory that this process cannot write into at
// all is not locked: no run of this user can change anything there, and a
// run that tries fails on its first change.
//
// The lock file is a change of the directory that a kill would leave behind,
// so the lock registers the run (run_registry.h) before it makes the file,
// with the directory's times from before; recovery then takes the file away
// and puts the times back. The registration is the run's for as long as the
// lock is held: the journal adds to it (updateRegistration), and it goes with
// the lock.
//
// Within one process the session takes the lock before the worker starts,
// and the worker's journal takes it again; the second acquisition joins the
// first (shareWithinProcess) instead of waiting for itself. Any other
// acquisition, in this process or another, conflicts.
//
// Threads: any thread; the process-wide table of held locks is guarded by a
// mutex.
#pragma once

#include <functional>
#include <memory>

#include "install/failure.h"
#include "install/run_registry.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/wide_string.h"

// Another run holds the templates directory (Win32 ERROR_BUSY).
constexpr DWORD kErrorBusy = 170;

// The lock file's name inside the templates directory.
extern const char kLockFileName[];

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
  // stops early when `stop` (optional) says so. 0 (held(), or writable() false
  // for a directory this process cannot write into); kErrorBusy when the lock
  // stayed with the other run (or `stop` ended the wait, or the lock file is
  // one this process may not open); 2 when `path` is not a directory that can
  // be opened; 87 when something else than a file stands at the lock file's
  // name. With `shareWithinProcess`, a lock that this process already holds
  // on the same directory is joined at once.
  // `adopt`: a registration the caller wrote already (levels of the
  // directory it made), which the lock takes over instead of a new one.
  // 87 also when the state folder cannot be used (no registration, no
  // lock).
  DWORD acquire(const WString& path, int waitMilliseconds = kDefaultWaitMilliseconds,
                const std::function<bool()>& stop = nullptr, bool shareWithinProcess = true,
                const RunRegistration* adopt = nullptr);
  // The same for the directory as a Path: nothing is converted.
  DWORD acquire(const Path& path, int waitMilliseconds = kDefaultWaitMilliseconds,
                const std::function<bool()>& stop = nullptr, bool shareWithinProcess = true,
                const RunRegistration* adopt = nullptr);

  // Changes the held lock's registration with `change` and writes it anew
  // (`flush`: on disk before it returns). 0, or the errno; EBADF without a
  // lock.
  int updateRegistration(const std::function<void(RunRegistration&)>& change, bool flush = false);
  // The run is over (finished, or undone): its registration goes with the
  // lock. Without this, a registration that names a journal or levels of
  // the directory that the run made stays for recovery. `undone`: the run
  // was taken back, and the levels of the directory's path that it made go
  // too (remove_made_levels), after the lock file that stands in the
  // deepest of them and before the registration that names them, so that
  // a kill at any moment leaves them to recovery.
  void endRun(bool undone = false);
  // Flushes the registration as it stands. 0, or the errno. `flushedDevice`:
  // the file system that a syncfs has just flushed whole; a registration
  // that lies on it is on disk already, and is left as it is.
  int flushRegistration(const dev_t* flushedDevice = nullptr);
  // The held lock's registration entry's name, or "".
  std::string registrationEntry() const;

  // Whether any run (this process included) holds the lock of the directory
  // `path` now, found out without making or changing anything: for a look
  // that must not write (a dry run).
  static bool heldByAnyone(const WString& path);

  // Whether this object holds (or shares) a lock.
  bool held() const { return holding_ != nullptr; }
  // Why the last acquire refused: kBusy, kStateFolder (the state folder or
  // the registration in it), kInTheWay (no file at the lock file's name), or
  // the errno's kind; none after success.
  const Failure& failure() const { return failure_; }
  // False after an acquire that found a directory this process cannot write
  // into (and so took no lock).
  bool writable() const { return writable_; }

  // Gives the lock up (the last sharer of the process removes the file and
  // closes it).
  void release();

  // Takes over what `other` holds (its lock and registration, or nothing):
  // this object then holds it instead, and `other` holds nothing. What this
  // object held before is released first. For handing the lock a session
  // took to the run's journal, so that the directory is locked once.
  void takeOver(TemplatesLock& other);

  struct Holding;

 private:
  DWORD acquireNative(const std::string& path, int waitMilliseconds, const std::function<bool()>& stop,
                      bool shareWithinProcess, const RunRegistration* adopt);

  std::shared_ptr<Holding> holding_;
  bool writable_ = true;
  Failure failure_;
};
