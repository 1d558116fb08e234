// The obstack: rounding, blocks taken as it grows and reused after a clear,
// and requests larger than a block.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "memory/buffer_pool.h"
#include "memory/ob_stack.h"

namespace {

using vesk::BufferPool;
using vesk::ObStack;

constexpr std::size_t kBlock = 8192;

TEST(ObStack, RoundsToEightBytesWithinTheCurrentBlock) {
  BufferPool pool(kBlock);
  ObStack stack(&pool);
  struct Case {
    std::size_t request;
    std::size_t used;
  };
  const Case cases[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {0, 0}, {100, 104}};
  char* previous = nullptr;
  std::size_t previousUsed = 0;
  for (const Case& c : cases) {
    const std::size_t freeBefore = stack.bytesFree();
    char* p = static_cast<char*>(stack.alloc(c.request));
    EXPECT_EQ(freeBefore - stack.bytesFree(), c.used) << c.request;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    if (previous) {
      EXPECT_EQ(p - previous, static_cast<std::ptrdiff_t>(previousUsed)) << c.request;
    }
    std::memset(p, 0x5a, c.request);
    previous = p;
    previousUsed = c.used;
  }
  EXPECT_EQ(stack.blockCount(), 1u);
}

TEST(ObStack, LargeRequestLeavesTheCurrentBlockAlone) {
  BufferPool pool(kBlock);
  ObStack stack(&pool);
  char* first = static_cast<char*>(stack.alloc(16));
  const std::size_t freeBefore = stack.bytesFree();
  // Several, so that the table of large allocations has to grow.
  for (std::size_t size : {kBlock + 1, 3 * kBlock, kBlock + 8, 100000ul}) {
    char* big = static_cast<char*>(stack.alloc(size));
    std::memset(big, 1, size);
    EXPECT_EQ(stack.bytesFree(), freeBefore);
    EXPECT_EQ(stack.blockCount(), 1u);
  }
  EXPECT_EQ(static_cast<char*>(stack.alloc(8)), first + 16);
  // Released by clear(false); a leak checker would see them otherwise.
  stack.clear(false);
  EXPECT_EQ(stack.alloc(8), first);
}

TEST(ObStack, MovesToNewBlocksAndReusesThemAfterClear) {
  BufferPool pool(kBlock);
  ObStack stack(&pool);
  char* first = static_cast<char*>(stack.alloc(kBlock - 8));
  // Does not fit the 8 bytes left: a new block, started at its beginning.
  char* second = static_cast<char*>(stack.alloc(16));
  EXPECT_EQ(stack.blockCount(), 2u);
  EXPECT_EQ(stack.bytesFree(), kBlock - 16);
  EXPECT_NE(second, first + kBlock - 8);
  // A whole block's worth fits exactly into a fresh block.
  stack.alloc(kBlock);
  EXPECT_EQ(stack.bytesFree(), 0u);
  for (int i = 0; i < 6; ++i) stack.alloc(kBlock / 2 + 8);  // one block each
  const std::size_t blocks = stack.blockCount();
  EXPECT_EQ(blocks, 9u);

  const std::uint32_t poolFree = pool.freeBlocks();
  stack.clear(false);
  EXPECT_EQ(stack.bytesFree(), kBlock);
  EXPECT_EQ(stack.blockCount(), blocks);
  EXPECT_EQ(pool.freeBlocks(), poolFree);
  EXPECT_EQ(stack.alloc(8), first);
  // The kept blocks are used again in the same order, without the pool.
  EXPECT_EQ(stack.alloc(kBlock), second);
  EXPECT_EQ(pool.freeBlocks(), poolFree);

  stack.clear(true);
  EXPECT_EQ(stack.blockCount(), 1u);
  EXPECT_EQ(pool.freeBlocks(), poolFree + blocks - 1);
  EXPECT_EQ(stack.bytesFree(), kBlock);
}

TEST(ObStack, RequestThatCannotBeRoundedIsRefused) {
  BufferPool pool(kBlock);
  ObStack stack(&pool);
  EXPECT_THROW(stack.alloc(SIZE_MAX - 3), std::bad_alloc);
  EXPECT_THROW(stack.alloc(SIZE_MAX / 2), std::bad_alloc);
  EXPECT_EQ(stack.bytesFree(), kBlock);
  EXPECT_NE(stack.alloc(8), nullptr);
}

}  // namespace
