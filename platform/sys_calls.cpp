#include "platform/sys_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realStat(const char* path, struct stat* status) { return ::stat(path, status); }
int realLstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int realFstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int realStatvfs(const char* path, struct statvfs* status) { return ::statvfs(path, status); }
int realSigaction(int signalNumber, const struct sigaction* action, struct sigaction* previous) {
  return ::sigaction(signalNumber, action, previous);
}
int realIoctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }
FILE* realFopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int realSystem(const char* command) { return std::system(command); }
int realRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

}  // namespace

const SysCalls kRealSysCalls = {
    realOpen,  ::read,  ::write,  ::lseek64, ::ftruncate64, ::fsync,  ::close,
    realFstat, realStat, realLstat, ::futimens, ::fchmod,   ::fchown, ::mkdir,  ::rmdir,
    ::unlink,  ::rename, realStatvfs, ::readlink,
    ::opendir, ::readdir, ::closedir, ::posix_spawnp, ::waitpid, realSystem, ::getcwd,
    realSigaction, realFopen, ::isatty, realIoctl, ::nanosleep, ::geteuid, ::getegid,
    ::flock, ::syncfs, ::utimensat, realRenameNoReplace, ::sync_file_range, ::faccessat,
};

SysCalls g_sys = kRealSysCalls;

bool sys_write_all(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = retry_eintr([&] { return g_sys.write(fd, next, size); });
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
