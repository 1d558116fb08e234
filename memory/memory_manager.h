// The process-wide memory manager. Every new, new[], delete and delete[] of
// the program reaches it: programs are linked with the four operators
// wrapped (see memory/CMakeLists.txt), and the wrappers call details::alloc
// and details::free. The manager, its heap and the four block pools are made
// once, by the program's first static initialiser or by the first allocation
// if that comes earlier, and live until the process ends.
//
// The environment variable "w5_dont_use_memory_stat", set to anything (even
// empty), chooses the plain manager; otherwise the statistics manager is
// made, with statistics off and no hooks.
#pragma once

#include <cstddef>

#include "memory/memory_heap.h"

// Makes the manager, its heap and the four pools unless the manager exists.
// Runs during static initialisation, before a second thread exists.
void create_memory_manager();

namespace vesk {

class BufferPool;

class IMemoryManager {
 public:
  virtual ~IMemoryManager() = default;
  // The manager's heap; owned by the manager.
  virtual IMemoryHeap* heap() = 0;
  virtual void setStatEnabled(bool on) = 0;
  // Copies the live block and byte counts (zeros from the plain manager).
  virtual void statistics(MemoryStatistics* out) = 0;
  // Adds signed deltas to the counts while statistics are on; pools report
  // their blocks this way.
  virtual void addStatistics(const MemoryStatistics* delta) = 0;
  // The installed hooks; either out pointer may be null.
  virtual void hooks(AllocHook* allocHook, FreeHook* freeHook) = 0;
  // Installs both hooks; null removes one.
  virtual void setHooks(AllocHook allocHook, FreeHook freeHook) = 0;
  virtual void setOutOfMemoryHandler(OutOfMemoryHandler handler) = 0;
};

template <class Heap>
class MemoryManager;

// Over the plain heap: no statistics, no hooks; the setters do nothing.
template <class Alloc>
class MemoryManager<MemoryHeap<Alloc>> final : public IMemoryManager {
 public:
  IMemoryHeap* heap() override { return &heap_; }
  void setStatEnabled(bool) override {}
  void statistics(MemoryStatistics* out) override { *out = MemoryStatistics{0, 0}; }
  void addStatistics(const MemoryStatistics*) override {}
  void hooks(AllocHook* allocHook, FreeHook* freeHook) override {
    if (allocHook) *allocHook = nullptr;
    if (freeHook) *freeHook = nullptr;
  }
  void setHooks(AllocHook, FreeHook) override {}
  void setOutOfMemoryHandler(OutOfMemoryHandler) override {}

 private:
  MemoryHeap<Alloc> heap_;
};

// Over the statistics heap: every operation reads or sets the heap's fields.
template <class Alloc>
class MemoryManager<StatMemoryHeap<Alloc>> final : public IMemoryManager {
 public:
  IMemoryHeap* heap() override { return &heap_; }
  void setStatEnabled(bool on) override { heap_.setStatEnabled(on); }
  void statistics(MemoryStatistics* out) override { heap_.statistics(out); }
  void addStatistics(const MemoryStatistics* delta) override { heap_.addStatistics(delta); }
  void hooks(AllocHook* allocHook, FreeHook* freeHook) override { heap_.hooks(allocHook, freeHook); }
  void setHooks(AllocHook allocHook, FreeHook freeHook) override { heap_.setHooks(allocHook, freeHook); }
  void setOutOfMemoryHandler(OutOfMemoryHandler handler) override { heap_.setOutOfMemoryHandler(handler); }

 private:
  StatMemoryHeap<Alloc> heap_;
};

// The four pools, by block size.
constexpr std::size_t kPoolCount = 4;
constexpr std::size_t kPoolBlockSizes[kPoolCount] = {8192, 16384, 32768, 262144};

// Set once during start-up, before a second thread exists; read-only after.
extern IMemoryManager* g_manager;
extern IMemoryHeap* g_heap;
extern BufferPool* g_pools;  // kPoolCount pools, or null if they could not be made

// The manager, made first if need be. Never null.
inline IMemoryManager* memory_manager() {
  if (g_manager == nullptr) ::create_memory_manager();
  return g_manager;
}

// The four pools in the order of kPoolBlockSizes (null when they could not be
// made); does not make the manager.
BufferPool* buffer_pools();

namespace details {
// A block of at least `size` bytes from the heap (making the manager first if
// need be); throws std::bad_alloc when the heap has none.
void* alloc(std::size_t size);
// The heap's block, or null. The manager must exist.
void* alloc_nothrow(std::size_t size);
// Releases a block from alloc; null is ignored.
void free(void* p);
}  // namespace details

}  // namespace vesk
