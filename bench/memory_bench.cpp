// Pool and obstack speed against the C allocator. Prints three ratios of
// our time to malloc's time (smaller is better):
//   pool, 1 thread:  BufferPool alloc+free of 8 KiB blocks against
//                    malloc+free of 8 KiB (target <= 0.5), one block at a
//                    time and in batches of 64;
//   pool, 2 threads: the same with two threads on one pool against two
//                    threads calling malloc (no target; shows the lock);
//   obstack:         ObStack::alloc of small sizes (8 to 64 bytes) against
//                    malloc of the same sizes (target <= 0.2).
// Usage: memory_bench [ROUNDS]   (default 9; the median of the paired
// per-round ratios counts, so that a slow moment of this VM spoils one round,
// not the figure).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "memory/buffer_pool.h"
#include "memory/memory_manager.h"
#include "memory/ob_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

inline void keep(void* p) { __asm__ __volatile__("" : : "g"(p) : "memory"); }

template <class Work>
double seconds(Work work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each thread takes `batch` blocks and gives them back, `rounds` times; the
// blocks are touched so that neither side gets away with untouched memory.
template <class Alloc, class Free>
void churn(int threads, int rounds, int batch, Alloc alloc, Free release) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([=] {
      if (batch == 1) {
        for (int r = 0; r < rounds; ++r) {
          void* p = alloc();
          *static_cast<char*>(p) = 1;
          keep(p);
          release(p);
        }
        return;
      }
      std::vector<void*> held(static_cast<std::size_t>(batch));
      for (int r = 0; r < rounds; ++r) {
        for (void*& p : held) {
          p = alloc();
          *static_cast<char*>(p) = 1;
        }
        for (void* p : held) release(p);
      }
    });
  }
  for (std::thread& w : workers) w.join();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs,
            const char* target) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  std::printf("%-28s ours %8.2f ms  malloc %8.2f ms  ratio %.3f (best %.3f)  %s\n", what,
              median(ours) * 1e3, median(theirs) * 1e3, median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), target);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  constexpr std::size_t kBlock = 8192;
  constexpr int kBatch = 64;
  constexpr int kRepeats = 20000;
  vesk::BufferPool& pool = vesk::buffer_pools()[0];

  // Batch 1 keeps one block going back and forth; batch 64 holds half a
  // megabyte at a time, which glibc gives back to the system after each
  // batch (its trim threshold), so its figure there includes page faults.
  for (int batch : {1, kBatch}) {
    for (int threads : {1, 2}) {
      std::vector<double> ours;
      std::vector<double> theirs;
      const int repeats = kRepeats * kBatch / batch;
      for (int r = 0; r < rounds; ++r) {
        ours.push_back(seconds([&] {
          churn(threads, repeats, batch, [&] { return pool.alloc(); }, [&](void* p) { pool.free(p); });
        }));
        theirs.push_back(seconds([&] {
          churn(threads, repeats, batch, [] { return std::malloc(kBlock); }, [](void* p) { std::free(p); });
        }));
      }
      char what[64];
      std::snprintf(what, sizeof what, "pool, %d thread%s, batch %d", threads, threads == 1 ? "" : "s", batch);
      report(what, ours, theirs, threads == 1 ? "(target <= 0.5)" : "(no target)");
    }
  }

  // Small sizes as a parser's nodes and strings might ask for.
  std::vector<std::size_t> sizes(4096);
  std::mt19937 random(7);
  for (std::size_t& s : sizes) s = 8 + random() % 57;
  constexpr int kSmall = 2000000;
  std::vector<void*> pointers(kSmall);
  std::vector<double> ours;
  std::vector<double> theirs;
  vesk::ObStack stack(&pool);
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(seconds([&] {
      for (int i = 0; i < kSmall; ++i) pointers[i] = stack.alloc(sizes[i & 4095]);
    }));
    keep(pointers.data());
    stack.clear(false);
    theirs.push_back(seconds([&] {
      for (int i = 0; i < kSmall; ++i) pointers[i] = std::malloc(sizes[i & 4095]);
    }));
    keep(pointers.data());
    for (void* p : pointers) std::free(p);
  }
  report("obstack", ours, theirs, "(target <= 0.2)");
  return 0;
}
