// Fixed-size block pools. A pool carves 4 MiB chunks from the memory
// manager's heap into blocks of one size and hands them out and takes them
// back with a few pointer moves under its lock. It keeps up to one chunk's
// worth of free blocks in reserve and gives a chunk back to the heap only when
// the chunk is entirely free and at least twice that many blocks are free.
//
// Blocks are reported to the manager like heap blocks (statistics, hooks).
// Any thread may call alloc and free; the lock is the `Lock` policy (lock()
// and unlock()), a SpinMutex for BufferPool. Chunk memory is laid out and
// cleared outside the lock; only list and counter updates happen under it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "memory/memory_manager.h"
#include "memory/spin_mutex.h"

namespace vesk {

constexpr std::size_t kPoolChunkSize = 4194304;
constexpr std::size_t kPoolChunkHeaderSize = 48;
constexpr std::size_t kPoolBlockHeaderSize = 16;

template <class Lock>
class BasicBufferPool {
 public:
  // The 48-byte header at the start of every chunk.
  struct Chunk {
    Chunk* prevAll;
    Chunk* nextAll;
    Chunk* prevFree;
    Chunk* nextFree;
    void* freeHead;        // the chunk's first free block header
    std::uint32_t used;    // blocks handed out
  };
  static_assert(sizeof(Chunk) <= kPoolChunkHeaderSize, "chunk header must fit its 48 bytes");

  // Makes no chunk yet. `blockSize` must be a multiple of 16 and at most
  // kPoolChunkSize - 64.
  explicit BasicBufferPool(std::size_t blockSize)
      : blockSize_(blockSize),
        blocksPerChunk_(static_cast<std::uint32_t>((kPoolChunkSize - kPoolChunkHeaderSize) /
                                                   (blockSize + kPoolBlockHeaderSize))),
        freeBlocks_(0),
        allChunks_(nullptr),
        freeChunks_(nullptr) {}

  // Returns every chunk to the heap; blocks still handed out die with them.
  ~BasicBufferPool() {
    for (Chunk* c = allChunks_; c != nullptr;) {
      Chunk* next = c->nextAll;
      freeChunk(c);
      c = next;
    }
  }

  BasicBufferPool(const BasicBufferPool&) = delete;
  BasicBufferPool& operator=(const BasicBufferPool&) = delete;

  // A block of blockSize() bytes, 16-byte aligned. Throws std::bad_alloc when
  // the allocation hook refuses it or no chunk can be had.
  void* alloc() {
    AllocHook allocHook = nullptr;
    memory_manager()->hooks(&allocHook, nullptr);
    if (allocHook && !allocHook(blockSize_)) throw std::bad_alloc();
    void* p;
    while ((p = poolAlloc()) == nullptr) alloc0();
    const MemoryStatistics delta{1, static_cast<std::int64_t>(blockSize_)};
    memory_manager()->addStatistics(&delta);
    return p;
  }

  // Takes back a block of this pool; null is ignored.
  void free(void* p) {
    if (p == nullptr) return;
    poolFree(p);
    const MemoryStatistics delta{-1, -static_cast<std::int64_t>(blockSize_)};
    IMemoryManager* manager = memory_manager();
    manager->addStatistics(&delta);
    FreeHook freeHook = nullptr;
    manager->hooks(nullptr, &freeHook);
    if (freeHook) freeHook(blockSize_);
  }

  std::size_t blockSize() const { return blockSize_; }
  std::uint32_t blocksPerChunk() const { return blocksPerChunk_; }
  std::uint32_t freeBlocks() {
    std::lock_guard<Lock> guard(lock_);
    return freeBlocks_;
  }
  std::size_t chunkCount() {
    std::lock_guard<Lock> guard(lock_);
    std::size_t n = 0;
    for (Chunk* c = allChunks_; c != nullptr; c = c->nextAll) ++n;
    return n;
  }

  // One free block from the first chunk that has one, or null.
  void* poolAlloc() {
    std::lock_guard<Lock> guard(lock_);
    Chunk* c = freeChunks_;
    if (c == nullptr) return nullptr;
    Block* b = static_cast<Block*>(c->freeHead);
    c->freeHead = b->next;
    b->next = nullptr;
    ++c->used;
    --freeBlocks_;
    if (c->freeHead == nullptr) {
      freeChunks_ = c->nextFree;
      if (freeChunks_) freeChunks_->prevFree = nullptr;
      c->prevFree = c->nextFree = nullptr;
    }
    return b + 1;
  }

  // Adds one chunk with all its blocks free.
  void alloc0() {
    Chunk* c = allocChunk();
    char* base = reinterpret_cast<char*>(c) + kPoolChunkHeaderSize;
    const std::size_t stride = blockSize_ + kPoolBlockHeaderSize;
    Block* prev = nullptr;
    for (std::uint32_t i = 0; i < blocksPerChunk_; ++i) {
      Block* b = reinterpret_cast<Block*>(base + i * stride);
      b->chunk = c;
      b->next = nullptr;
      if (prev) {
        prev->next = b;
      } else {
        c->freeHead = b;
      }
      prev = b;
    }
    std::lock_guard<Lock> guard(lock_);
    c->nextAll = allChunks_;
    if (allChunks_) allChunks_->prevAll = c;
    allChunks_ = c;
    c->nextFree = freeChunks_;
    if (freeChunks_) freeChunks_->prevFree = c;
    freeChunks_ = c;
    freeBlocks_ += blocksPerChunk_;
  }

  // A chunk from the heap with a cleared header; throws std::bad_alloc.
  Chunk* allocChunk() {
    void* memory = memory_manager()->heap()->alloc(kPoolChunkSize);
    if (memory == nullptr) throw std::bad_alloc();
    std::memset(memory, 0, kPoolChunkHeaderSize);
    return static_cast<Chunk*>(memory);
  }

  void poolFree(void* p) {
    Block* b = static_cast<Block*>(p) - 1;
    Chunk* c = b->chunk;
    std::lock_guard<Lock> guard(lock_);
    const bool wasFull = c->freeHead == nullptr;
    b->next = static_cast<Block*>(c->freeHead);
    c->freeHead = b;
    --c->used;
    ++freeBlocks_;
    if (wasFull) {
      // Kept in address order, so allocations fill the lowest chunks and
      // the higher ones get a chance to empty and go back to the heap.
      Chunk* before = nullptr;
      Chunk* after = freeChunks_;
      while (after && !std::less<Chunk*>()(c, after)) {
        before = after;
        after = after->nextFree;
      }
      c->prevFree = before;
      c->nextFree = after;
      if (before) {
        before->nextFree = c;
      } else {
        freeChunks_ = c;
      }
      if (after) after->prevFree = c;
    }
    if (c->used == 0 && freeBlocks_ >= 2u * blocksPerChunk_) {
      freeBlocks_ -= blocksPerChunk_;
      unlink(c);
      freeChunk(c);
    }
  }

  void freeChunk(Chunk* c) { memory_manager()->heap()->free(c); }

 private:
  // The 16-byte header before every block.
  struct Block {
    Chunk* chunk;
    Block* next;  // the chunk's next free block; null while handed out
  };
  static_assert(sizeof(Block) == kPoolBlockHeaderSize, "block header is 16 bytes");

  void unlink(Chunk* c) {
    if (c->prevAll) c->prevAll->nextAll = c->nextAll; else allChunks_ = c->nextAll;
    if (c->nextAll) c->nextAll->prevAll = c->prevAll;
    if (c->prevFree) c->prevFree->nextFree = c->nextFree; else freeChunks_ = c->nextFree;
    if (c->nextFree) c->nextFree->prevFree = c->prevFree;
  }

  Lock lock_;
  std::size_t blockSize_;
  std::uint32_t blocksPerChunk_;
  std::uint32_t freeBlocks_;
  Chunk* allChunks_;
  Chunk* freeChunks_;
};

class BufferPool : public BasicBufferPool<SpinMutex> {
 public:
  using BasicBufferPool<SpinMutex>::BasicBufferPool;
};

}  // namespace vesk
