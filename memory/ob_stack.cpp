#include "memory/ob_stack.h"

#include <algorithm>
#include <memory>
#include <new>

#include "memory/buffer_pool.h"

namespace vesk {

namespace {

// Doubles a table of pointers, copying the entries and clearing the new half.
// Updates begin and end; returns the slot just past the old entries.
void** grow_table(void**& begin, void**& end) {
  const std::size_t size = static_cast<std::size_t>(end - begin);
  void** table = new void*[size * 2];
  std::copy(begin, end, table);
  std::fill(table + size, table + size * 2, nullptr);
  delete[] begin;
  begin = table;
  end = table + size * 2;
  return table + size;
}

}  // namespace

ObStack::ObStack(BufferPool* pool)
    : pool_(pool),
      bytesFree_(0),
      current_(nullptr),
      blocksBegin_(nullptr),
      blocksEnd_(nullptr),
      largeNext_(nullptr),
      largeBegin_(nullptr),
      largeEnd_(nullptr) {
  init();
}

ObStack::~ObStack() { destroy(); }

void ObStack::init() {
  std::unique_ptr<void*[]> blocks(new void*[1]());
  std::unique_ptr<void*[]> large(new void*[1]());
  blocks[0] = pool_->alloc();
  bytesFree_ = pool_->blockSize();
  blocksBegin_ = current_ = blocks.release();
  blocksEnd_ = blocksBegin_ + 1;
  largeBegin_ = largeNext_ = large.release();
  largeEnd_ = largeBegin_ + 1;
}

void ObStack::destroy() {
  for (void** slot = blocksBegin_; slot != blocksEnd_; ++slot) pool_->free(*slot);
  for (void** slot = largeBegin_; slot != largeNext_; ++slot) delete[] static_cast<char*>(*slot);
  delete[] blocksBegin_;
  delete[] largeBegin_;
  bytesFree_ = 0;
  current_ = blocksBegin_ = blocksEnd_ = nullptr;
  largeNext_ = largeBegin_ = largeEnd_ = nullptr;
}

void* ObStack::allocSlow(std::size_t n) {
  // Rounding up must not wrap a huge request round to a small one.
  if (n > static_cast<std::size_t>(-1) - 7) throw std::bad_alloc();
  return alloc0((n + 7) & ~static_cast<std::size_t>(7));
}

void* ObStack::alloc0(std::size_t n) {
  const std::size_t blockSize = pool_->blockSize();
  if (n > blockSize) {
    // Reserve the slot first: a failed table growth must not leak the block.
    if (largeNext_ == largeEnd_) largeNext_ = grow_table(largeBegin_, largeEnd_);
    void* p = new char[n];
    *largeNext_++ = p;
    return p;
  }
  const std::size_t index = static_cast<std::size_t>(current_ - blocksBegin_) + 1;
  if (blocksBegin_ + index == blocksEnd_) {
    grow_table(blocksBegin_, blocksEnd_);
    // The table moved; keep the current slot valid in case the pool throws.
    current_ = blocksBegin_ + index - 1;
  }
  void** next = blocksBegin_ + index;
  if (*next == nullptr) *next = pool_->alloc();
  current_ = next;
  bytesFree_ = blockSize - n;
  return *current_;
}

void ObStack::clear(bool release) {
  if (release) {
    destroy();
    init();
    return;
  }
  bytesFree_ = pool_->blockSize();
  current_ = blocksBegin_;
  for (void** slot = largeBegin_; slot != largeNext_; ++slot) {
    delete[] static_cast<char*>(*slot);
    *slot = nullptr;
  }
  largeNext_ = largeBegin_;
}

std::size_t ObStack::blockCount() const {
  std::size_t n = 0;
  for (void** slot = blocksBegin_; slot != blocksEnd_; ++slot) {
    if (*slot) ++n;
  }
  return n;
}

}  // namespace vesk
