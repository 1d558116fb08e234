// Directories that refuse a new file even to root: a read-only mount and an
// immutable directory. Making either needs what a test may lack (root, or a
// namespace that allows mounts; a file system that keeps the flag):
// available() says whether it worked, and the caller skips what depends on
// it. Made with POSIX and Linux calls directly, never the code under test.
#pragma once

#include <sys/types.h>

#include <string>

namespace test_support {

// A tmpfs mounted read-only over the existing directory `path`, its root
// with the permission bits `mode`; taken away again when the object ends.
class ReadOnlyMount {
 public:
  ReadOnlyMount(const std::string& path, mode_t mode);
  ~ReadOnlyMount();
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;

  bool available() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The immutable flag (chattr +i) on the existing directory `path`, taken off
// again when the object ends, so that the directory can be removed.
class ImmutableDirectory {
 public:
  explicit ImmutableDirectory(const std::string& path);
  ~ImmutableDirectory();
  ImmutableDirectory(const ImmutableDirectory&) = delete;
  ImmutableDirectory& operator=(const ImmutableDirectory&) = delete;

  bool available() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

}  // namespace test_support
