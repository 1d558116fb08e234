/*
 * Wraps one dlopen handle: open replaces any module already held, symbol looks names up in it, and
 * the destructor closes it. RTLD_NODELETE keeps the module mapped after dlclose.
 */
#include "platform/shared_module.h"

#include <dlfcn.h>

SharedModule::~SharedModule() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool SharedModule::open(const std::string& path, std::string& error) {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
  // Clears any stale dlerror text so that a failure below reports its own reason.
  dlerror();
  // RTLD_LOCAL: the module's libraries stay out of the program's namespace.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error = reason ? reason : path;
    return false;
  }
  return true;
}

void* SharedModule::symbol(const char* name, std::string& error) const {
  if (handle_ == nullptr) {
    error = name;
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, name);
  if (address == nullptr) {
    const char* reason = dlerror();
    error = reason ? reason : name;
  }
  return address;
}
