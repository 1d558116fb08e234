// Shared bits of the memory tests.
#pragma once

#include <cstdlib>

#include "memory/memory_manager.h"

namespace memtest {

// Keeps the compiler from dropping an allocation whose result nobody reads
// (a new/delete pair may otherwise be elided).
inline void keep(void* p) { __asm__ __volatile__("" : : "g"(p) : "memory"); }

inline bool plain_manager_expected() { return std::getenv("w5_dont_use_memory_stat") != nullptr; }

// Turns statistics on for one scope and off again.
struct StatScope {
  StatScope() { vesk::memory_manager()->setStatEnabled(true); }
  ~StatScope() { vesk::memory_manager()->setStatEnabled(false); }
};

inline vesk::MemoryStatistics stats() {
  vesk::MemoryStatistics s{0, 0};
  vesk::memory_manager()->statistics(&s);
  return s;
}

}  // namespace memtest
