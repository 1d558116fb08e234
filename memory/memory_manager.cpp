#include "memory/memory_manager.h"

#include <cstdlib>
#include <new>

#include "memory/buffer_pool.h"

namespace vesk {

IMemoryManager* g_manager = nullptr;
IMemoryHeap* g_heap = nullptr;
BufferPool* g_pools = nullptr;

namespace {

// The manager and the pools are placed in memory of the C allocator: they
// must not come from the operators they serve, and they are never destroyed.
template <class Manager>
IMemoryManager* place_manager() {
  void* memory = std::calloc(1, sizeof(Manager));
  if (memory == nullptr) {
    // Nothing can be allocated at all; there is no way to go on.
    std::abort();
  }
  return new (memory) Manager();
}

// Every program carries these objects, so every program has its manager and
// pools before its other static objects are built, not only the wizard
// (whose string tables make it first as well).
__attribute__((constructor(101))) void make_manager_at_start() { ::create_memory_manager(); }

}  // namespace

BufferPool* buffer_pools() { return g_pools; }

namespace details {

void* alloc(std::size_t size) {
  if (g_heap == nullptr) ::create_memory_manager();
  // new of 0 bytes must still give a distinct block.
  void* p = g_heap->alloc(size ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* alloc_nothrow(std::size_t size) { return g_heap->alloc(size); }

void free(void* p) {
  if (g_heap == nullptr) ::create_memory_manager();
  g_heap->free(p);
}

}  // namespace details

}  // namespace vesk

void create_memory_manager() {
  using namespace vesk;
  if (g_manager != nullptr) return;
  if (std::getenv("w5_dont_use_memory_stat") != nullptr) {
    g_manager = place_manager<MemoryManager<MemoryHeap<JEMalloc>>>();
  } else {
    g_manager = place_manager<MemoryManager<StatMemoryHeap<JEMalloc>>>();
  }
  g_heap = g_manager->heap();
  void* pools = std::calloc(kPoolCount, sizeof(BufferPool));
  if (pools == nullptr) return;
  BufferPool* table = static_cast<BufferPool*>(pools);
  for (std::size_t i = 0; i < kPoolCount; ++i) new (&table[i]) BufferPool(kPoolBlockSizes[i]);
  g_pools = table;
}
