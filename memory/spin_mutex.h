// A one-word spin lock for short critical sections. A waiter spins with
// pause instructions first and yields or sleeps only after 20 failed
// attempts, so it never burns a core for long while the holder is preempted.
//
// No owner is recorded: unlock() must be called exactly once by the thread
// that locked. Not recursive.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk {

class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  void lock() {
    std::uint32_t expected = 0;
    if (word_.load(std::memory_order_relaxed) == 0 &&
        word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    lockContended();
  }
  void unlock() { word_.store(0, std::memory_order_release); }

  // 0 when free, 1 when held.
  std::uint32_t word() const { return word_.load(std::memory_order_relaxed); }

 private:
  // The loop with back-off, after the first attempt failed.
  void lockContended();

  std::atomic<std::uint32_t> word_{0};
};

}  // namespace vesk
