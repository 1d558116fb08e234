// The program's new, new[], delete and delete[]. Programs are linked with
// --wrap for the four operators (memory/CMakeLists.txt), so every call of
// them in any of the program's objects lands here instead of in the C++
// library. Both ends go to the manager's heap, which ends in malloc and free.

#include <cstddef>

#include "memory/memory_manager.h"

extern "C" {

void* __wrap__Znwm(std::size_t size) { return vesk::details::alloc(size); }

void* __wrap__Znam(std::size_t size) { return vesk::details::alloc(size); }

void __wrap__ZdlPv(void* p) noexcept { vesk::details::free(p); }

void __wrap__ZdaPv(void* p) noexcept { vesk::details::free(p); }

}  // extern "C"

#if defined(__SANITIZE_ADDRESS__)
#define QRW5_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRW5_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef QRW5_ADDRESS_SANITIZER
// Code inside the shared C++ library still allocates with its own operator
// new, and its blocks may be released here with free(): both are the same C
// allocator, so the sanitizer's new/free pairing check only reports noise.
// A request the allocator cannot serve returns null, as it does without the
// sanitizer, so that the manager's bad_alloc path is what runs. Every other
// heap error is still reported.
extern "C" const char* __asan_default_options() {
  return "alloc_dealloc_mismatch=0:allocator_may_return_null=1";
}
#endif

#if defined(__SANITIZE_THREAD__)
#define QRW5_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QRW5_THREAD_SANITIZER 1
#endif
#endif

#ifdef QRW5_THREAD_SANITIZER
// As above: a request the allocator cannot serve returns null.
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif
