/*
 * Builds the two refusing directories: ReadOnlyMount lays a small read-only tmpfs over the path,
 * and ImmutableDirectory sets the immutable flag through the file-flags ioctl; each destructor
 * undoes only what its constructor managed.
 */
#include "tests/support/refusing_dirs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>

namespace test_support {

namespace {

// Sets or clears FS_IMMUTABLE_FL on the directory `path`; false when the
// file system or the privileges do not allow it.
bool setImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The flags are read first and only one bit is changed, so any other flag on the directory stays
  // as it was.
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

}  // namespace

ReadOnlyMount::ReadOnlyMount(const std::string& path, mode_t mode) : path_(path) {
  char options[64];
  // Only the permission bits are written, in octal: mode 0755 gives "size=64k,mode=0755".
  std::snprintf(options, sizeof options, "size=64k,mode=%04o", static_cast<unsigned>(mode & 07777));
  mounted_ = mount("none", path_.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, options) == 0;
}

ReadOnlyMount::~ReadOnlyMount() {
  // MNT_DETACH lets the unmount go through even while something still uses the mount.
  if (mounted_) umount2(path_.c_str(), MNT_DETACH);
}

ImmutableDirectory::ImmutableDirectory(const std::string& path) : path_(path), set_(setImmutable(path, true)) {}

ImmutableDirectory::~ImmutableDirectory() {
  if (set_) setImmutable(path_, false);
}

}  // namespace test_support
