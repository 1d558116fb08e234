// The manager behind the global operators: which kind the environment
// chooses, that every operator and the standard containers reach it, and
// what each kind does with statistics, hooks and failures.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "memory/buffer_pool.h"
#include "memory/memory_manager.h"
#include "memory_test_support.h"

namespace {

using memtest::keep;
using vesk::JEMalloc;
using vesk::MemoryHeap;
using vesk::MemoryManager;
using vesk::MemoryStatistics;
using vesk::StatMemoryHeap;

using PlainManager = MemoryManager<MemoryHeap<JEMalloc>>;
using StatManager = MemoryManager<StatMemoryHeap<JEMalloc>>;

// A macro, because GTEST_SKIP returns from the function it is written in.
#define SKIP_UNLESS_STAT_MANAGER() \
  if (memtest::plain_manager_expected()) GTEST_SKIP() << "this run has the plain manager"

TEST(MemoryManager, KindFollowsTheEnvironmentAndExistsBeforeMain) {
  ASSERT_NE(vesk::g_manager, nullptr);
  EXPECT_EQ(vesk::memory_manager(), vesk::g_manager);
  // The process-wide heap is the manager's own heap.
  EXPECT_EQ(vesk::g_heap, vesk::g_manager->heap());
  if (memtest::plain_manager_expected()) {
    // plain_manager_expected reports whether the variable w5_dont_use_memory_stat is set, and that
    // decides which manager type must have been built.
    EXPECT_NE(dynamic_cast<PlainManager*>(vesk::g_manager), nullptr);
  } else {
    EXPECT_NE(dynamic_cast<StatManager*>(vesk::g_manager), nullptr);
    // Made with statistics off and nothing installed.
    vesk::AllocHook allocHook = nullptr;
    vesk::FreeHook freeHook = nullptr;
    vesk::g_manager->hooks(&allocHook, &freeHook);
    EXPECT_EQ(allocHook, nullptr);
    EXPECT_EQ(freeHook, nullptr);
    // The program has allocated plenty by now, yet the count is zero, because statistics start
    // off.
    EXPECT_EQ(memtest::stats().blocks, 0);
  }
  // Making it again changes nothing.
  create_memory_manager();
  EXPECT_EQ(vesk::memory_manager(), vesk::g_manager);

  vesk::BufferPool* pools = vesk::buffer_pools();
  ASSERT_NE(pools, nullptr);
  // These counts match the buffer pool tests: 510 blocks of 8192 bytes, 255 of 16384 and 15 of
  // 262144 fit in a chunk.
  const std::uint32_t perChunk[] = {510, 255, 127, 15};
  for (std::size_t i = 0; i < vesk::kPoolCount; ++i) {
    EXPECT_EQ(pools[i].blockSize(), vesk::kPoolBlockSizes[i]);
    EXPECT_EQ(pools[i].blocksPerChunk(), perChunk[i]);
  }
}

// Counting hooks for the global manager.
std::atomic<int> g_allocs{0};
std::atomic<int> g_frees{0};
// SIZE_MAX means no size is refused. A test lowers it so that count_alloc refuses any usable size
// at or above it, and only accepted blocks are counted.
std::atomic<std::size_t> g_refuseFrom{SIZE_MAX};

bool count_alloc(std::size_t usable) {
  if (usable >= g_refuseFrom.load()) return false;
  ++g_allocs;
  return true;
}
void count_free(std::size_t) { ++g_frees; }

// The destructor removes both hooks and restores the threshold, so a failing case cannot leave a
// refusing hook installed for later tests.
struct HookScope {
  HookScope() {
    g_allocs = 0;
    g_frees = 0;
    vesk::memory_manager()->setHooks(count_alloc, count_free);
  }
  ~HookScope() {
    vesk::memory_manager()->setHooks(nullptr, nullptr);
    g_refuseFrom = SIZE_MAX;
  }
};

struct Base {
  virtual ~Base() = default;
};
// Deleting through Base needs the virtual destructor, so that the Derived object and its string's
// buffer are both freed and frees can equal allocations.
struct Derived : Base {
  std::string text = std::string(64, 'd');
};

TEST(MemoryManager, EveryOperatorAndTheStandardContainersReachTheManager) {
  SKIP_UNLESS_STAT_MANAGER();
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"new and delete", [] { int* p = new int(5); keep(p); delete p; }},
      {"delete through a base", [] { Base* p = new Derived; keep(p); delete p; }},
      {"new[] and delete[]", [] { char* p = new char[10]; keep(p); delete[] p; }},
      {"new[] of objects", [] { auto* p = new std::string[3]; keep(p); delete[] p; }},
      {"std::string", [] { std::string s(100, 'x'); s += s; keep(&s[0]); }},
      {"std::u16string", [] { std::u16string s(100, u'x'); s += s; keep(&s[0]); }},
      {"std::vector", [] { std::vector<int> v; for (int i = 0; i < 100; ++i) v.push_back(i); keep(v.data()); }},
      {"std::map", [] { std::map<int, std::string> m; m[1] = std::string(40, 'a'); keep(&m); }},
      {"std::shared_ptr", [] { auto p = std::make_shared<std::vector<int>>(50); keep(p.get()); }},
  };
  for (const Case& c : cases) {
    int allocs = 0;
    int frees = 0;
    {
      HookScope hooks;
      c.run();
      // The counters are read before HookScope's destructor removes the hooks.
      allocs = g_allocs;
      frees = g_frees;
    }
    EXPECT_GT(allocs, 0) << c.what;
    EXPECT_EQ(allocs, frees) << c.what;
  }
}

TEST(MemoryManager, StatisticsCountUsableBytesAndGoBackDown) {
  SKIP_UNLESS_STAT_MANAGER();
  memtest::StatScope on;
  const MemoryStatistics before = memtest::stats();
  char* p = new char[10];
  keep(p);
  const MemoryStatistics during = memtest::stats();
  // This works on a manager block because its blocks come from the C allocator.
  const std::size_t usable = malloc_usable_size(p);
  delete[] p;
  const MemoryStatistics after = memtest::stats();
  EXPECT_GE(usable, 10u);
  EXPECT_EQ(during.blocks - before.blocks, 1);
  // Bytes grow by the usable size, not the 10 requested. If the allocator gives a 16-byte block,
  // bytes rise by 16.
  EXPECT_EQ(during.bytes - before.bytes, static_cast<std::int64_t>(usable));
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.bytes, before.bytes);

  // Deltas from outside (the pools) count only while statistics are on.
  const MemoryStatistics delta{2, 100};
  vesk::memory_manager()->addStatistics(&delta);
  EXPECT_EQ(memtest::stats().blocks, before.blocks + 2);
  // While statistics are off, the next addStatistics call is dropped, so blocks stay at before + 2
  // and the {-2, -100} delta brings the totals back to where they started.
  vesk::memory_manager()->setStatEnabled(false);
  vesk::memory_manager()->addStatistics(&delta);
  vesk::memory_manager()->setStatEnabled(true);
  EXPECT_EQ(memtest::stats().blocks, before.blocks + 2);
  const MemoryStatistics back{-2, -100};
  vesk::memory_manager()->addStatistics(&back);
  EXPECT_EQ(memtest::stats().bytes, before.bytes);
}

TEST(MemoryManager, RefusingHookMakesNewThrowAndReleasesTheBlock) {
  SKIP_UNLESS_STAT_MANAGER();
  // Big enough to be mapped on its own, so that a kept block would show in
  // the allocator's mapped bytes.
  constexpr std::size_t kSize = 1 << 20;
  const std::size_t mappedBefore = mallinfo2().hblkhd;
  bool threw = false;
  {
    HookScope hooks;
    // The usable size of a request for kSize (1048576) bytes is at least kSize, so this request is
    // refused. hblkhd, glibc's count of separately mapped bytes, stays unchanged only if the
    // refused block was given back.
    g_refuseFrom = kSize;
    try {
      char* p = new char[kSize];
      keep(p);
      delete[] p;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
  // Removed again: the same request succeeds.
  char* p = new char[kSize];
  keep(p);
  delete[] p;
}

TEST(MemoryManager, FailedAllocationThrowsBadAlloc) {
  // SIZE_MAX / 2 cannot be met: operator new and details::alloc throw, while alloc_nothrow returns
  // null.
  EXPECT_THROW(keep(::operator new(SIZE_MAX / 2)), std::bad_alloc);
  EXPECT_THROW(keep(vesk::details::alloc(SIZE_MAX / 2)), std::bad_alloc);
  EXPECT_EQ(vesk::details::alloc_nothrow(SIZE_MAX / 2), nullptr);
  // new of nothing still gives a distinct block.
  void* a = vesk::details::alloc(0);
  void* b = vesk::details::alloc(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  vesk::details::free(a);
  vesk::details::free(b);
  vesk::details::free(nullptr);
}

TEST(MemoryManager, PlainManagerReportsZerosAndIgnoresHooks) {
  PlainManager manager;
  manager.setStatEnabled(true);
  manager.setHooks([](std::size_t) { return false; }, [](std::size_t) {});
  void* p = manager.heap()->alloc(10);
  ASSERT_NE(p, nullptr);
  // The 7s and the non-null hook values below show that statistics and hooks overwrite their
  // out-parameters with zeros and nulls.
  MemoryStatistics s{7, 7};
  manager.statistics(&s);
  EXPECT_EQ(s.blocks, 0);
  EXPECT_EQ(s.bytes, 0);
  vesk::AllocHook allocHook = count_alloc;
  vesk::FreeHook freeHook = count_free;
  manager.hooks(&allocHook, &freeHook);
  EXPECT_EQ(allocHook, nullptr);
  EXPECT_EQ(freeHook, nullptr);
  // The plain heap returns the requested size unchanged as its good size.
  EXPECT_EQ(manager.heap()->goodSize(1000), 1000u);
  EXPECT_GE(manager.heap()->usableSize(p), 10u);
  manager.heap()->free(p);
  manager.heap()->free(nullptr);

  // The process-wide one behaves the same in the run that chose it.
  if (memtest::plain_manager_expected()) {
    vesk::memory_manager()->setStatEnabled(true);
    vesk::memory_manager()->setHooks([](std::size_t) { return false; }, nullptr);
    int* q = new int(1);
    keep(q);
    delete q;
    EXPECT_EQ(memtest::stats().blocks, 0);
  }
}

// An allocator policy that fails a given number of times and counts calls.
struct FlakyAlloc {
  // These statics carry over between tests, so each test resets the ones it checks.
  static int failuresLeft;
  static int allocCalls;
  static int freeCalls;
  // Each call is counted, and a call that comes while failures remain returns null and uses one
  // up.
  static void* alloc(std::size_t size) {
    ++allocCalls;
    if (failuresLeft > 0) {
      --failuresLeft;
      return nullptr;
    }
    return JEMalloc::alloc(size);
  }
  static void free(void* p) {
    ++freeCalls;
    JEMalloc::free(p);
  }
  static std::size_t usableSize(void* p) { return JEMalloc::usableSize(p); }
};
int FlakyAlloc::failuresLeft = 0;
int FlakyAlloc::allocCalls = 0;
int FlakyAlloc::freeCalls = 0;

int g_handlerCalls = 0;

TEST(StatMemoryHeap, OutOfMemoryHandlerGetsOneRetry) {
  struct Case {
    int failures;
    bool handler;
    bool expectBlock;
    int expectAllocCalls;
    int expectHandlerCalls;
  };
  // For the third case, two failures: the first call fails (one left), the handler runs once, and
  // the retry fails (none left), so the result is null after two alloc calls and one handler call.
  const Case cases[] = {
      {1, false, false, 1, 0},  // no handler: no retry
      {1, true, true, 2, 1},    // the retry succeeds
      {2, true, false, 2, 1},   // the retry fails too: null, no second handler call
  };
  for (const Case& c : cases) {
    MemoryManager<StatMemoryHeap<FlakyAlloc>> manager;
    FlakyAlloc::failuresLeft = c.failures;
    FlakyAlloc::allocCalls = 0;
    g_handlerCalls = 0;
    if (c.handler) manager.setOutOfMemoryHandler([] { ++g_handlerCalls; });
    void* p = manager.heap()->alloc(32);
    EXPECT_EQ(p != nullptr, c.expectBlock) << c.failures << c.handler;
    EXPECT_EQ(FlakyAlloc::allocCalls, c.expectAllocCalls);
    EXPECT_EQ(g_handlerCalls, c.expectHandlerCalls);
    // On failing cases p is null, so the heap's free must accept null.
    manager.heap()->free(p);
  }
}

TEST(StatMemoryHeap, RefusedBlockGoesBackAndFreeHookSeesUsableSize) {
  MemoryManager<StatMemoryHeap<FlakyAlloc>> manager;
  FlakyAlloc::failuresLeft = 0;
  FlakyAlloc::freeCalls = 0;
  // The variable is static so that the capture-less lambda, which must convert to a plain hook
  // pointer, can write it.
  static std::size_t freedSize = 0;
  manager.setStatEnabled(true);
  manager.setHooks([](std::size_t) { return false; }, nullptr);
  // The block is taken, refused by the hook, and handed back through FlakyAlloc::free exactly
  // once, leaving no block counted.
  EXPECT_EQ(manager.heap()->alloc(100), nullptr);
  EXPECT_EQ(FlakyAlloc::freeCalls, 1);
  MemoryStatistics s{};
  manager.statistics(&s);
  EXPECT_EQ(s.blocks, 0);

  // With no alloc hook, every block is accepted, and the free hook is given the block's usable
  // size.
  manager.setHooks(nullptr, [](std::size_t usable) { freedSize = usable; });
  void* p = manager.heap()->alloc(100);
  ASSERT_NE(p, nullptr);
  const std::size_t usable = manager.heap()->usableSize(p);
  manager.statistics(&s);
  EXPECT_EQ(s.blocks, 1);
  EXPECT_EQ(s.bytes, static_cast<std::int64_t>(usable));
  manager.heap()->free(p);
  EXPECT_EQ(freedSize, usable);
  manager.statistics(&s);
  EXPECT_EQ(s.blocks, 0);
  EXPECT_EQ(s.bytes, 0);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Blocks of the manager are the C allocator's, so the address sanitizer
// still sees misuse of memory from new and delete.
TEST(MemoryManagerDeathTest, SanitizerStillSeesHeapErrors) {
  // The threadsafe style runs the death statement in a freshly started copy of the test program
  // rather than in a fork of the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        char* p = new char[10];
        keep(p);
        volatile std::size_t past = 10;  // hidden from the compiler's own check
        p[past] = 1;
        keep(p);
      },
      "heap-buffer-overflow|insufficient space");
  EXPECT_DEATH(
      {
        int* p = new int(1);
        keep(p);
        delete p;
        *p = 2;
        keep(p);
      },
      "heap-use-after-free");
}
#endif
