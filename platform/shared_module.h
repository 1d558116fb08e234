// A shared module loaded at run time (dlopen), so that a program can use a
// library where it is installed and still start where it is not. The module
// is loaded with every symbol resolved at once: a missing library or symbol
// shows at open, never later in the middle of a call.
//
// Main thread.
#pragma once

#include <string>

class SharedModule {
 public:
  SharedModule() = default;
  // Releases the handle. The code stays mapped (RTLD_NODELETE): libraries such
  // as a toolkit register types and exit handlers that must outlive it.
  ~SharedModule();
  SharedModule(const SharedModule&) = delete;
  SharedModule& operator=(const SharedModule&) = delete;

  // Loads the module at `path`. False when it cannot be loaded; `error` then
  // holds the loader's reason, which names the file that is missing or bad
  // (the module itself, or a library it needs).
  bool open(const std::string& path, std::string& error);
  // The address of `name` in the module, or null (`error` says why).
  void* symbol(const char* name, std::string& error) const;
  bool isOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};
