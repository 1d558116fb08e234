// An obstack: many small allocations carved one after another from pool
// blocks, released all at once. Allocation moves an offset within the
// current block; clear(false) keeps the blocks for reuse. A request larger
// than a block gets memory of its own (new[]), released at the next clear.
//
// Not synchronised: one thread at a time. Blocks come from and go back to
// the pool given to the constructor, which must outlive the obstack.
#pragma once

#include <cstddef>

#include "memory/buffer_pool.h"

namespace vesk {

class ObStack {
 public:
  // Takes the first block at once; throws std::bad_alloc.
  explicit ObStack(BufferPool* pool);
  ~ObStack();

  ObStack(const ObStack&) = delete;
  ObStack& operator=(const ObStack&) = delete;

  // `n` bytes, rounded up to a multiple of 8, 8-byte aligned; valid until
  // clear or destruction. Throws std::bad_alloc.
  void* alloc(std::size_t n) {
    // The bytes free are always a multiple of 8, so a request that fits
    // still fits once rounded, and the rounding cannot wrap here.
    if (n <= bytesFree_) {
      void* p = static_cast<char*>(*current_) + (pool_->blockSize() - bytesFree_);
      bytesFree_ -= (n + 7) & ~static_cast<std::size_t>(7);
      return p;
    }
    return allocSlow(n);
  }
  // The slow path of alloc for an already rounded `n` that does not fit the
  // current block.
  void* alloc0(std::size_t n);
  // Forgets every allocation. false: keeps the blocks for reuse; true: gives
  // them back to the pool and starts afresh (if that throws, the obstack
  // may only be destroyed).
  void clear(bool release);
  void init();
  void destroy();

  // Bytes still free in the current block.
  std::size_t bytesFree() const { return bytesFree_; }
  // Blocks held, in use or kept for reuse.
  std::size_t blockCount() const;

 private:
  // Rounds `n` (refusing what cannot be rounded) and takes the slow path.
  void* allocSlow(std::size_t n);

  BufferPool* pool_;
  std::size_t bytesFree_;
  void** current_;      // slot of the current block in the block table
  void** blocksBegin_;
  void** blocksEnd_;
  void** largeNext_;    // next free slot of the large-allocation table
  void** largeBegin_;
  void** largeEnd_;
};

}  // namespace vesk
