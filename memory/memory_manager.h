// The process-wide memory manager. Start-up calls create_memory_manager() from
// the first static initialiser, before the string tables are built; until the
// in-house manager arrives it only marks that the hook ran.
#pragma once

namespace vesk {

// Creates the memory manager once; later calls do nothing. Main thread only,
// during static initialisation.
void create_memory_manager();

// Whether create_memory_manager() has run.
bool memory_manager_created();

}  // namespace vesk
