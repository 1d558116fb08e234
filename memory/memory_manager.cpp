#include "memory/memory_manager.h"

namespace vesk {

namespace {
bool g_created = false;
}

void create_memory_manager() { g_created = true; }

bool memory_manager_created() { return g_created; }

}  // namespace vesk
