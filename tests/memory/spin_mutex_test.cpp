// The spin lock: its word, mutual exclusion under contention, and a waiter
// that has backed off into sleeping still gets the lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "memory/spin_mutex.h"

namespace {

using vesk::SpinMutex;

TEST(SpinMutex, WordIsOneWhileHeld) {
  SpinMutex mutex;
  EXPECT_EQ(mutex.word(), 0u);
  mutex.lock();
  EXPECT_EQ(mutex.word(), 1u);
  mutex.unlock();
  EXPECT_EQ(mutex.word(), 0u);
}

TEST(SpinMutex, TwoThreadsNeverInsideAtOnce) {
  SpinMutex mutex;
  long counter = 0;  // deliberately not atomic: the lock must protect it
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto work = [&] {
    for (int i = 0; i < 200000; ++i) {
      std::lock_guard<SpinMutex> guard(mutex);
      if (inside.fetch_add(1) != 0) overlap = true;
      ++counter;
      inside.fetch_sub(1);
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, 400000);
  EXPECT_EQ(mutex.word(), 0u);
}

TEST(SpinMutex, LongWaiterGetsTheLockWhenReleased) {
  SpinMutex mutex;
  mutex.lock();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    mutex.lock();
    got = true;
    mutex.unlock();
  });
  // Long enough for the waiter to reach the sleeping back-off.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(got.load());
  mutex.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(mutex.word(), 0u);
}

}  // namespace
