/*
 * Each table entry is the real system call itself or a thin wrapper that gives it the exact
 * signature its slot needs; g_sys starts as a copy of that table, and sys_write_all writes through
 * g_sys so that a test's replacement entries reach it.
 */
#include "platform/sys_calls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace {

// ::open is variadic, so it cannot be stored in a fixed-signature pointer; this wrapper always
// passes the mode.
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
int realRenameNoReplace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int realOpenat(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }
int realOpenat2(int dirFd, const char* path, int flags, mode_t mode, uint64_t resolve) {
#ifdef SYS_openat2
  struct open_how how = {};
  // Going through unsigned int keeps a flag word with its top bit set from being sign-extended
  // into the 64-bit field.
  how.flags = static_cast<uint64_t>(static_cast<unsigned int>(flags));
  // The kernel refuses openat2 with EINVAL when a mode is given without O_CREAT or O_TMPFILE.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
#else
  (void)dirFd, (void)path, (void)flags, (void)mode, (void)resolve;
  errno = ENOSYS;
  return -1;
#endif
}
int realFstatat(int dirFd, const char* path, struct stat* status, int flags) {
  return ::fstatat(dirFd, path, status, flags);
}
int realFcntlLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
int realFstatvfs(int fd, struct statvfs* status) { return ::fstatvfs(fd, status); }

}  // namespace

// Aggregate initialisation is positional: the entries must stay in the exact order of the SysCalls
// fields, or calls land in the wrong slots.
const SysCalls kRealSysCalls = {
    realOpen,  ::read,  ::write,  ::lseek64, ::ftruncate64, ::fsync,  ::close,
    realFstat, realStat, realLstat, ::futimens, ::fchmod,   ::fchown, ::mkdir,  ::rmdir,
    ::unlink,  ::rename, realStatvfs, ::readlink,
    ::opendir, ::readdir, ::closedir, ::posix_spawnp, ::waitpid, ::getcwd,
    realSigaction, realFopen, ::isatty, realIoctl, ::nanosleep, ::geteuid, ::getegid,
    ::flock, ::syncfs, ::utimensat, realRenameNoReplace, ::sync_file_range,
    realOpenat, realOpenat2, realFstatat, ::mkdirat, ::unlinkat, ::renameat, ::renameat2,
    ::fdopendir, realFcntlLock, ::fdatasync, ::faccessat, realFstatvfs, ::linkat,
    ::symlinkat, ::readlinkat, ::pread64,
};

SysCalls g_sys = kRealSysCalls;

bool sys_write_all(int fd, const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = retry_eintr([&] { return g_sys.write(fd, next, size); });
    if (n < 0) return false;
    // A write that takes none of a non-empty buffer would otherwise repeat forever.
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    // For example, 10 bytes with a write that takes 4: next moves 4 on, and the loop goes on with
    // the remaining 6.
    next += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
