// A debugging aid for reader-writer locks: a monitor sits around one lock's
// lock and unlock calls and checks the locking discipline of every thread
// that uses it. A violation throws DebugMonitorException:
//   - a thread locks again what it already holds (shared or exclusive);
//   - a thread locks exclusively what it holds shared;
//   - a thread releases what it does not hold;
//   - readers and a writer are in at once (a lock function let both in).
// Checks that would catch a thread about to deadlock on itself run before the
// lock function is called; a raised error leaves the real lock as the lock
// function left it.
//
// Monitors exist only when the environment variable "w5_use_mutex_monitor"
// is set (to anything, even empty); otherwise create_mutex_monitor returns
// null and the lock's owner calls its lock functions directly.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>

namespace vesk {

// A locking-discipline violation; carries nothing.
class DebugMonitorException : public std::exception {
 public:
  const char* what() const noexcept override { return "mutex monitor: locking discipline violated"; }
};

// The lock functions take the lock's address.
using MutexFunction = void (*)(void*);

class IMutexMonitor {
 public:
  // May throw DebugMonitorException when the lock is still held.
  virtual ~IMutexMonitor() noexcept(false) = default;
  // Each calls `function(lock)` once, between its checks; see above.
  virtual void lock(void* lock, MutexFunction acquire) = 0;
  virtual void unlock(void* lock, MutexFunction release) = 0;
  virtual void lockShared(void* lock, MutexFunction acquire) = 0;
  virtual void unlockShared(void* lock, MutexFunction release) = 0;
};

// Any thread may call the operations; the monitor takes no lock of its own.
// Each thread's shared holds are kept in a per-thread set, so a thread can
// tell its own reads from other threads'.
class DebugMutexMonitor final : public IMutexMonitor {
 public:
  enum Error {
    kErrorThreadReader = 0,     // the thread's shared holds do not fit the call
    kErrorReadersWithWriter = 1,
    kErrorAlreadyWriter = 2,    // the thread already holds the lock exclusively
    kErrorUnexpectedWriter = 3,
    kErrorNotWriter = 4,        // exclusive unlock by a thread that is not the writer
  };

  DebugMutexMonitor() = default;
  // Throws (1) with readers left, else (3) with a writer left.
  ~DebugMutexMonitor() noexcept(false) override;

  void lock(void* lock, MutexFunction acquire) override;
  void unlock(void* lock, MutexFunction release) override;
  void lockShared(void* lock, MutexFunction acquire) override;
  void unlockShared(void* lock, MutexFunction release) override;

  // Whether "w5_use_mutex_monitor" is set.
  static bool useMonitors();
  // Throws DebugMonitorException; the kind stays readable on this thread
  // through lastError() (for a debugger or a test).
  [[noreturn]] static void raiseError(Error error);
  // The kind of the last error raised on the calling thread.
  static Error lastError();

  // The calling thread's reader set.
  bool hasThreadReader() const;
  // Raises kErrorThreadReader when this monitor is there already. Ends the
  // process with exit(-1) when the thread's table cannot be allocated.
  void setThreadReader();
  // Releases the thread's table (and clears its slot) with the last entry.
  void clearThreadReader();

  std::uint32_t readers() const { return readers_.load(); }
  pthread_t writer();

  static bool s_use;
  static pthread_key_t s_slot;

 private:
  std::atomic<std::uint32_t> readers_{0};
  std::atomic<pthread_t> writer_{0};
};

// A new monitor when monitors are in use, else null. The arguments are the
// lock's address and a caller's number; neither is used. The caller owns the
// result and releases it with delete_mutex_monitor.
IMutexMonitor* create_mutex_monitor(void* lock, unsigned int flags);
// Destroys the monitor (which may throw, see ~DebugMutexMonitor); null is
// ignored. The memory is released either way.
void delete_mutex_monitor(IMutexMonitor* monitor);
// Whether monitors are in use in this process.
bool use_mutex_monitor();

}  // namespace vesk
