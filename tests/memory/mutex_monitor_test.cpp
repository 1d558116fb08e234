// The mutex monitor: each violation of the locking discipline raised at its
// point (before or after the lock function), the per-thread reader sets, and
// well-behaved threads on a real reader-writer lock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory/mutex_monitor.h"

namespace {

using vesk::DebugMonitorException;
using vesk::DebugMutexMonitor;

// A "lock" that lets everybody in and counts the calls, so that a test can
// tell whether the monitor called the lock function before raising, and can
// reach the states a broken lock would allow.
struct CountingLock {
  int acquired = 0;
  int released = 0;
};
void acquire(void* lock) { ++static_cast<CountingLock*>(lock)->acquired; }
void release(void* lock) { ++static_cast<CountingLock*>(lock)->released; }

enum Op { kLock, kUnlock, kLockShared, kUnlockShared };

// Runs one monitor operation on the calling thread; returns -1 when nothing
// was raised, else the kind raised.
int run_op(DebugMutexMonitor& monitor, CountingLock& lock, Op op) {
  try {
    switch (op) {
      case kLock: monitor.lock(&lock, acquire); break;
      case kUnlock: monitor.unlock(&lock, release); break;
      case kLockShared: monitor.lockShared(&lock, acquire); break;
      case kUnlockShared: monitor.unlockShared(&lock, release); break;
    }
  } catch (const DebugMonitorException&) {
    return DebugMutexMonitor::lastError();
  }
  return -1;
}

// Runs an operation on a thread of its own (which ends right after).
int run_op_elsewhere(DebugMutexMonitor& monitor, CountingLock& lock, Op op) {
  int result = -2;
  std::thread other([&] { result = run_op(monitor, lock, op); });
  other.join();
  return result;
}

// A reader kept on another thread for as long as needed.
class OtherReader {
 public:
  OtherReader(DebugMutexMonitor& monitor, CountingLock& lock) : monitor_(monitor), lock_(lock) {
    thread_ = std::thread([this] {
      run_op(monitor_, lock_, kLockShared);
      std::unique_lock<std::mutex> guard(mutex_);
      locked_ = true;
      changed_.notify_all();
      changed_.wait(guard, [this] { return done_; });
      run_op(monitor_, lock_, kUnlockShared);
    });
    std::unique_lock<std::mutex> guard(mutex_);
    changed_.wait(guard, [this] { return locked_; });
  }
  ~OtherReader() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  DebugMutexMonitor& monitor_;
  CountingLock& lock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool locked_ = false;
  bool done_ = false;
  std::thread thread_;
};

struct Violation {
  const char* what;
  // Brings the monitor into the state before the faulty call; may start an
  // OtherReader (kept in `reader`) or lock on another thread.
  std::function<void(DebugMutexMonitor&, CountingLock&, std::unique_ptr<OtherReader>&)> setUp;
  Op op;
  bool elsewhere;  // the faulty call comes from another thread
  int kind;
  bool lockFunctionRuns;  // whether the lock function is called before the raise
};

void lock_here(DebugMutexMonitor& m, CountingLock& l, std::unique_ptr<OtherReader>&) { run_op(m, l, kLock); }
void read_here(DebugMutexMonitor& m, CountingLock& l, std::unique_ptr<OtherReader>&) { run_op(m, l, kLockShared); }
void read_elsewhere(DebugMutexMonitor& m, CountingLock& l, std::unique_ptr<OtherReader>& r) {
  r.reset(new OtherReader(m, l));
}
void nothing(DebugMutexMonitor&, CountingLock&, std::unique_ptr<OtherReader>&) {}

TEST(DebugMutexMonitor, EachViolationIsRaisedAtItsPoint) {
  const Violation cases[] = {
      {"shared twice on one thread", read_here, kLockShared, false, 0, false},
      {"exclusive while holding shared", read_here, kLock, false, 0, false},
      {"exclusive unlock while holding shared", read_here, kUnlock, false, 0, false},
      {"shared unlock without shared lock", nothing, kUnlockShared, false, 0, false},
      {"exclusive twice", lock_here, kLock, false, 2, false},
      {"shared while holding exclusive", lock_here, kLockShared, false, 2, false},
      {"exclusive while another thread reads", read_elsewhere, kLock, false, 1, true},
      {"exclusive unlock while another thread reads", read_elsewhere, kUnlock, false, 1, false},
      {"shared while another thread writes", lock_here, kLockShared, true, 3, true},
      {"shared unlock while another thread writes", lock_here, kUnlockShared, true, 3, false},
      {"exclusive unlock by another thread", lock_here, kUnlock, true, 4, false},
      {"exclusive unlock without lock", nothing, kUnlock, false, 4, false},
  };
  for (const Violation& c : cases) {
    SCOPED_TRACE(c.what);
    auto* monitor = new DebugMutexMonitor();
    CountingLock lock;
    std::unique_ptr<OtherReader> reader;
    c.setUp(*monitor, lock, reader);
    const pthread_t writerBefore = monitor->writer();
    const int acquiredBefore = lock.acquired;
    const int releasedBefore = lock.released;

    const int kind = c.elsewhere ? run_op_elsewhere(*monitor, lock, c.op) : run_op(*monitor, lock, c.op);
    EXPECT_EQ(kind, c.kind);
    const bool ran = lock.acquired != acquiredBefore || lock.released != releasedBefore;
    EXPECT_EQ(ran, c.lockFunctionRuns);
    // A refused call changes no record of the holder.
    EXPECT_EQ(monitor->writer(), writerBefore);

    // Put the monitor back to idle so that it can be destroyed cleanly.
    reader.reset();
    if (monitor->hasThreadReader()) run_op(*monitor, lock, kUnlockShared);
    if (monitor->writer() == pthread_self()) run_op(*monitor, lock, kUnlock);
    EXPECT_EQ(monitor->readers(), 0u);
    EXPECT_EQ(monitor->writer(), pthread_t{});
    EXPECT_NO_THROW(vesk::delete_mutex_monitor(monitor));
  }
}

TEST(DebugMutexMonitor, ThreadReaderSetLivesOnlyWhileReading) {
  DebugMutexMonitor first;
  DebugMutexMonitor second;
  CountingLock lock;
  EXPECT_EQ(pthread_getspecific(DebugMutexMonitor::s_slot), nullptr);
  first.lockShared(&lock, acquire);
  second.lockShared(&lock, acquire);
  EXPECT_NE(pthread_getspecific(DebugMutexMonitor::s_slot), nullptr);
  EXPECT_TRUE(first.hasThreadReader());
  first.unlockShared(&lock, release);
  EXPECT_FALSE(first.hasThreadReader());
  EXPECT_TRUE(second.hasThreadReader());
  EXPECT_NE(pthread_getspecific(DebugMutexMonitor::s_slot), nullptr);
  second.unlockShared(&lock, release);
  EXPECT_EQ(pthread_getspecific(DebugMutexMonitor::s_slot), nullptr);
  EXPECT_EQ(lock.acquired, 2);
  EXPECT_EQ(lock.released, 2);

  // Adding what is there already is refused.
  first.setThreadReader();
  EXPECT_THROW(first.setThreadReader(), DebugMonitorException);
  first.clearThreadReader();
  EXPECT_EQ(pthread_getspecific(DebugMutexMonitor::s_slot), nullptr);
}

TEST(DebugMutexMonitor, DestroyingAHeldMonitorRaises) {
  // The monitor is destroyed in place, so that the reader entry the failed
  // destruction leaves in this thread's set can be cleared afterwards by a
  // fresh monitor at the same address.
  alignas(DebugMutexMonitor) unsigned char storage[sizeof(DebugMutexMonitor)];
  CountingLock lock;

  auto* monitor = new (storage) DebugMutexMonitor();
  monitor->lockShared(&lock, acquire);
  try {
    monitor->~DebugMutexMonitor();
    ADD_FAILURE() << "no exception with a reader";
  } catch (const DebugMonitorException&) {
    EXPECT_EQ(DebugMutexMonitor::lastError(), DebugMutexMonitor::kErrorReadersWithWriter);
  }
  monitor = new (storage) DebugMutexMonitor();
  monitor->clearThreadReader();
  EXPECT_EQ(pthread_getspecific(DebugMutexMonitor::s_slot), nullptr);

  monitor->lock(&lock, acquire);
  try {
    monitor->~DebugMutexMonitor();
    ADD_FAILURE() << "no exception with a writer";
  } catch (const DebugMonitorException&) {
    EXPECT_EQ(DebugMutexMonitor::lastError(), DebugMutexMonitor::kErrorUnexpectedWriter);
  }
  monitor = new (storage) DebugMutexMonitor();
  monitor->~DebugMutexMonitor();
}

TEST(DebugMutexMonitor, FactoryFollowsTheEnvironment) {
  const bool wanted = std::getenv("w5_use_mutex_monitor") != nullptr;
  EXPECT_EQ(DebugMutexMonitor::useMonitors(), wanted);
  EXPECT_EQ(vesk::use_mutex_monitor(), wanted);
  vesk::IMutexMonitor* monitor = vesk::create_mutex_monitor(nullptr, 0);
  EXPECT_EQ(monitor != nullptr, wanted);
  if (monitor) {
    EXPECT_NE(dynamic_cast<DebugMutexMonitor*>(monitor), nullptr);
  }
  vesk::delete_mutex_monitor(monitor);
  vesk::delete_mutex_monitor(nullptr);
}

// Threads that keep the discipline on a real reader-writer lock never see an
// exception.
void lock_exclusive(void* m) { static_cast<std::shared_mutex*>(m)->lock(); }
void unlock_exclusive(void* m) { static_cast<std::shared_mutex*>(m)->unlock(); }
void lock_shared(void* m) { static_cast<std::shared_mutex*>(m)->lock_shared(); }
void unlock_shared(void* m) { static_cast<std::shared_mutex*>(m)->unlock_shared(); }

TEST(DebugMutexMonitor, DisciplinedThreadsOnARealLockPassUnhindered) {
  std::shared_mutex mutex;
  DebugMutexMonitor monitor;
  std::atomic<int> raised{0};
  long value = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 2000; ++i) {
          if ((i + t) % 4 == 0) {
            monitor.lock(&mutex, lock_exclusive);
            ++value;
            monitor.unlock(&mutex, unlock_exclusive);
          } else {
            monitor.lockShared(&mutex, lock_shared);
            volatile long seen = value;
            (void)seen;
            monitor.unlockShared(&mutex, unlock_shared);
          }
        }
      } catch (const DebugMonitorException&) {
        ++raised;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(raised.load(), 0);
  EXPECT_EQ(value, 2000);
  EXPECT_EQ(monitor.readers(), 0u);
}

}  // namespace
