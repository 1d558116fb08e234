#include "platform/sys_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace {

int realOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int realStat(const char* path, struct stat* status) { return ::stat(path, status); }
int realLstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int realFstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int realStatvfs(const char* path, struct statvfs* status) { return ::statvfs(path, status); }

}  // namespace

const SysCalls kRealSysCalls = {
    realOpen,  ::read,  ::write,  ::lseek64, ::ftruncate64, ::fsync,  ::close,
    realFstat, realStat, realLstat, ::futimens, ::fchmod,   ::fchown, ::mkdir,  ::rmdir,
    ::unlink,  ::rename, realStatvfs, ::readlink, ::mmap,   ::munmap,  ::madvise,
};

SysCalls g_sys = kRealSysCalls;
