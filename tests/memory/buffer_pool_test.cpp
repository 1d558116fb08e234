// Block pools: chunk growth and the give-back rule, the order in which
// chunks with free blocks are used, reporting to the manager, and many
// threads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "memory/buffer_pool.h"
#include "memory_test_support.h"

namespace {

using vesk::BufferPool;

std::vector<void*> take(BufferPool& pool, std::size_t n) {
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < n; ++i) blocks.push_back(pool.alloc());
  return blocks;
}

void give_back(BufferPool& pool, const std::vector<void*>& blocks) {
  for (void* p : blocks) pool.free(p);
}

TEST(BufferPool, GrowsByOneChunkWhenNoBlockIsFree) {
  BufferPool pool(8192);
  EXPECT_EQ(pool.chunkCount(), 0u);
  EXPECT_EQ(pool.freeBlocks(), 0u);

  std::vector<void*> blocks = take(pool, 1);
  EXPECT_EQ(pool.chunkCount(), 1u);
  EXPECT_EQ(pool.freeBlocks(), 509u);

  std::vector<void*> more = take(pool, 510);  // 511 in all
  EXPECT_EQ(pool.chunkCount(), 2u);
  EXPECT_EQ(pool.freeBlocks(), 2 * 510u - 511u);
  blocks.insert(blocks.end(), more.begin(), more.end());

  // Every block is 16-byte aligned, usable over its whole size, and apart
  // from every other.
  std::sort(blocks.begin(), blocks.end(), std::less<void*>());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % 16, 0u);
    std::memset(blocks[i], static_cast<int>(i), pool.blockSize());
    if (i > 0) {
      EXPECT_GE(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]),
                static_cast<std::ptrdiff_t>(pool.blockSize() + vesk::kPoolBlockHeaderSize));
    }
  }
  give_back(pool, blocks);
}

TEST(BufferPool, KeepsOneChunkInReserveAndGivesBackTheRest) {
  BufferPool pool(16384);
  const std::uint32_t perChunk = pool.blocksPerChunk();
  ASSERT_EQ(perChunk, 255u);

  // One chunk emptied entirely: kept.
  std::vector<void*> blocks = take(pool, perChunk);
  give_back(pool, blocks);
  EXPECT_EQ(pool.chunkCount(), 1u);
  EXPECT_EQ(pool.freeBlocks(), perChunk);

  // Three chunks, then everything back: the chunks that empty once two
  // chunks' worth of blocks is free go back; one chunk stays.
  blocks = take(pool, 2 * perChunk + 1);
  EXPECT_EQ(pool.chunkCount(), 3u);
  give_back(pool, blocks);
  EXPECT_EQ(pool.chunkCount(), 1u);
  EXPECT_EQ(pool.freeBlocks(), perChunk);

  // A chunk that empties while less than two chunks' worth is free stays.
  blocks = take(pool, perChunk + 1);  // two chunks, the second with one block used
  ASSERT_EQ(pool.chunkCount(), 2u);
  pool.free(blocks.back());
  blocks.pop_back();
  EXPECT_EQ(pool.chunkCount(), 2u);
  EXPECT_EQ(pool.freeBlocks(), perChunk);
  give_back(pool, blocks);
  EXPECT_EQ(pool.chunkCount(), 1u);
}

TEST(BufferPool, ServesTheLowestChunkWithFreeBlocksFirst) {
  BufferPool pool(262144);
  const std::uint32_t perChunk = pool.blocksPerChunk();
  ASSERT_EQ(perChunk, 15u);
  std::vector<void*> blocks = take(pool, 3 * perChunk);  // three full chunks
  ASSERT_EQ(pool.chunkCount(), 3u);
  ASSERT_EQ(pool.freeBlocks(), 0u);

  // One block from each chunk, highest chunk first.
  std::vector<void*> sorted = blocks;
  std::sort(sorted.begin(), sorted.end(), std::less<void*>());
  std::vector<void*> freed = {sorted[2 * perChunk], sorted[perChunk], sorted[0]};
  for (void* p : freed) pool.free(p);

  // They come back lowest chunk first, whatever order they were freed in.
  for (std::size_t i = 0; i < freed.size(); ++i) {
    void* p = pool.alloc();
    EXPECT_EQ(p, freed[freed.size() - 1 - i]) << i;
  }
  give_back(pool, blocks);
}

TEST(BufferPool, ReportsBlocksToTheManager) {
  if (memtest::plain_manager_expected()) GTEST_SKIP() << "this run has the plain manager";
  BufferPool pool(8192);
  pool.free(pool.alloc());  // the chunk exists before counting starts
  memtest::StatScope on;
  const vesk::MemoryStatistics before = memtest::stats();
  void* p = pool.alloc();
  EXPECT_EQ(memtest::stats().blocks, before.blocks + 1);
  EXPECT_EQ(memtest::stats().bytes, before.bytes + 8192);
  pool.free(p);
  EXPECT_EQ(memtest::stats().blocks, before.blocks);
  EXPECT_EQ(memtest::stats().bytes, before.bytes);

  static std::size_t askedFor = 0;
  static std::size_t released = 0;
  vesk::memory_manager()->setHooks([](std::size_t size) { askedFor = size; return size != 8192; },
                                   [](std::size_t size) { released = size; });
  EXPECT_THROW(pool.alloc(), std::bad_alloc);
  EXPECT_EQ(askedFor, 8192u);
  vesk::memory_manager()->setHooks(nullptr, [](std::size_t size) { released = size; });
  pool.free(pool.alloc());
  EXPECT_EQ(released, 8192u);
  vesk::memory_manager()->setHooks(nullptr, nullptr);
}

TEST(BufferPool, ManyThreadsAllocatingAndFreeingAtOnce) {
  BufferPool pool(8192);
  constexpr int kThreads = 4;
  constexpr int kRounds = 3000;
  std::atomic<int> damaged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &damaged, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::uint64_t*> held;
      for (int round = 0; round < kRounds; ++round) {
        // Take or give back a handful, so that chunks fill, empty and go.
        if (held.size() < 400 && random() % 2 == 0) {
          for (int i = 0; i < 8; ++i) {
            auto* p = static_cast<std::uint64_t*>(pool.alloc());
            p[0] = reinterpret_cast<std::uintptr_t>(p) ^ static_cast<std::uint64_t>(t);
            p[1023] = p[0];
            held.push_back(p);
          }
        } else {
          for (int i = 0; i < 8 && !held.empty(); ++i) {
            std::uint64_t* p = held.back();
            held.pop_back();
            // A block handed to two threads at once would carry the other's mark.
            const std::uint64_t mark = reinterpret_cast<std::uintptr_t>(p) ^ static_cast<std::uint64_t>(t);
            if (p[0] != mark || p[1023] != mark) ++damaged;
            pool.free(p);
          }
        }
      }
      for (std::uint64_t* p : held) pool.free(p);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(pool.freeBlocks(), pool.chunkCount() * pool.blocksPerChunk());
  EXPECT_LE(pool.chunkCount(), 1u);
}

}  // namespace
