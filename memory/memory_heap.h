// Heaps: where the memory manager takes its blocks from. Both heaps end in
// the C library's allocator, so a block from either may be released with
// free() and memory checkers see every block.
//
// Any thread may call any operation. The statistics switch, the hooks and the
// out-of-memory handler are meant to be set while no other thread allocates;
// they are atomics only so that reading them is never a data race.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vesk {

// Live blocks and live bytes (the sum of usable sizes). Read from a manager
// they are its counters; handed to addStatistics they are signed deltas.
struct MemoryStatistics {
  std::int64_t blocks;
  std::int64_t bytes;
};

// Called with the usable size of every new block; false refuses the block.
using AllocHook = bool (*)(std::size_t usableSize);
// Called with the usable size of every released block.
using FreeHook = void (*)(std::size_t usableSize);
// Called once when the C allocator fails, before one more attempt.
using OutOfMemoryHandler = void (*)();

class IMemoryHeap {
 public:
  virtual ~IMemoryHeap() = default;
  // A block of at least `size` bytes, or null when no memory can be had.
  virtual void* alloc(std::size_t size) = 0;
  // Releases a block of this heap; null is ignored.
  virtual void free(void* p) = 0;
  // The bytes actually usable in a block of this heap.
  virtual std::size_t usableSize(void* p) = 0;
  // Gives unused memory back to the system where the heap can; both heaps
  // keep nothing of their own, so it does nothing.
  virtual void trim() = 0;
  // What an allocation of `size` really provides; containers that ask use
  // it as their capacity.
  virtual std::size_t goodSize(std::size_t size) = 0;
};

// The allocator policy: the C library's allocator, nothing more.
struct JEMalloc {
  static void* alloc(std::size_t size) { return std::malloc(size); }
  static void free(void* p) { std::free(p); }
  static std::size_t usableSize(void* p) { return malloc_usable_size(p); }
};

// The plain heap: the policy and nothing else.
template <class Alloc>
class MemoryHeap final : public IMemoryHeap {
 public:
  void* alloc(std::size_t size) override { return Alloc::alloc(size); }
  void free(void* p) override {
    if (p) Alloc::free(p);
  }
  std::size_t usableSize(void* p) override { return Alloc::usableSize(p); }
  void trim() override {}
  std::size_t goodSize(std::size_t size) override { return size; }

 private:
  [[maybe_unused]] Alloc alloc_;
};

// The heap that can count live blocks and bytes and call hooks. Statistics
// are off and nothing is installed until someone says otherwise, so by
// default it costs one test per call over the plain heap.
template <class Alloc>
class StatMemoryHeap final : public IMemoryHeap {
 public:
  void* alloc(std::size_t size) override {
    void* p = Alloc::alloc(size);
    if (p == nullptr) {
      OutOfMemoryHandler handler = oomHandler_.load(std::memory_order_relaxed);
      if (handler == nullptr) return nullptr;
      handler();
      p = Alloc::alloc(size);
      if (p == nullptr) return nullptr;
    }
    const bool stat = statEnabled_.load(std::memory_order_relaxed);
    AllocHook hook = allocHook_.load(std::memory_order_relaxed);
    if (stat || hook) {
      const std::size_t usable = Alloc::usableSize(p);
      if (hook && !hook(usable)) {
        Alloc::free(p);
        return nullptr;
      }
      if (stat) {
        blocks_.fetch_add(1, std::memory_order_relaxed);
        bytes_.fetch_add(usable, std::memory_order_relaxed);
      }
    }
    return p;
  }

  void free(void* p) override {
    if (p == nullptr) return;
    const bool stat = statEnabled_.load(std::memory_order_relaxed);
    FreeHook hook = freeHook_.load(std::memory_order_relaxed);
    const std::size_t usable = (stat || hook) ? Alloc::usableSize(p) : 0;
    Alloc::free(p);
    if (stat) {
      blocks_.fetch_sub(1, std::memory_order_relaxed);
      bytes_.fetch_sub(usable, std::memory_order_relaxed);
    }
    if (hook) hook(usable);
  }

  std::size_t usableSize(void* p) override { return Alloc::usableSize(p); }
  void trim() override {}
  std::size_t goodSize(std::size_t size) override { return size; }

  void setStatEnabled(bool on) { statEnabled_.store(on, std::memory_order_relaxed); }
  bool statEnabled() const { return statEnabled_.load(std::memory_order_relaxed); }

  void statistics(MemoryStatistics* out) const {
    out->blocks = static_cast<std::int64_t>(blocks_.load(std::memory_order_relaxed));
    out->bytes = static_cast<std::int64_t>(bytes_.load(std::memory_order_relaxed));
  }

  // Deltas wrap modulo 2^64, so a negative delta subtracts.
  void addStatistics(const MemoryStatistics* delta) {
    if (!statEnabled()) return;
    blocks_.fetch_add(static_cast<std::uint64_t>(delta->blocks), std::memory_order_relaxed);
    bytes_.fetch_add(static_cast<std::uint64_t>(delta->bytes), std::memory_order_relaxed);
  }

  void hooks(AllocHook* allocHook, FreeHook* freeHook) const {
    if (allocHook) *allocHook = allocHook_.load(std::memory_order_relaxed);
    if (freeHook) *freeHook = freeHook_.load(std::memory_order_relaxed);
  }

  void setHooks(AllocHook allocHook, FreeHook freeHook) {
    allocHook_.store(allocHook, std::memory_order_relaxed);
    freeHook_.store(freeHook, std::memory_order_relaxed);
  }

  void setOutOfMemoryHandler(OutOfMemoryHandler handler) {
    oomHandler_.store(handler, std::memory_order_relaxed);
  }

 private:
  [[maybe_unused]] Alloc alloc_;
  std::atomic<bool> statEnabled_{false};
  std::atomic<std::uint64_t> blocks_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<AllocHook> allocHook_{nullptr};
  std::atomic<FreeHook> freeHook_{nullptr};
  std::atomic<OutOfMemoryHandler> oomHandler_{nullptr};
};

}  // namespace vesk
