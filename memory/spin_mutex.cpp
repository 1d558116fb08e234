#include "memory/spin_mutex.h"

#include <sched.h>

#include <ctime>

namespace vesk {

namespace {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  __asm__ __volatile__("yield");
#else
  std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

void sleep_ns(long ns) {
  timespec t{0, ns};
  // An interrupted sleep only shortens the back-off.
  nanosleep(&t, nullptr);
}

// Waits after the k-th failed attempt (k from 0): a pause instruction for
// k < 10, 50 of them for k < 20, sched_yield for k < 22, a sleep of 0 ns for
// k < 24, of 1 ms for k < 26, of 10 ms after that.
void spin_backoff(unsigned k) {
  if (k < 10) {
    cpu_pause();
  } else if (k < 20) {
    for (int i = 0; i < 50; ++i) cpu_pause();
  } else if (k < 22) {
    sched_yield();
  } else if (k < 24) {
    sleep_ns(0);
  } else if (k < 26) {
    sleep_ns(1000000);
  } else {
    sleep_ns(10000000);
  }
}

}  // namespace

void SpinMutex::lockContended() {
  for (unsigned k = 0;; ++k) {
    spin_backoff(k);
    if (word_.load(std::memory_order_relaxed) == 0) {
      std::uint32_t expected = 0;
      if (word_.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    }
  }
}

}  // namespace vesk
