// The one seam through which the platform layer makes its system calls. Tests
// replace single entries (see ScopedSysCall) to inject EINTR, ENOSPC, EACCES,
// short reads or short writes; production code never changes it.
//
// The table is read without a lock: replace entries only while no other thread
// uses the platform layer.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/retry_eintr.h"

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, size_t count);
  ssize_t (*write)(int fd, const void* buffer, size_t count);
  off64_t (*lseek)(int fd, off64_t offset, int whence);
  int (*ftruncate)(int fd, off64_t length);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat* status);
  int (*stat)(const char* path, struct stat* status);
  int (*lstat)(const char* path, struct stat* status);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*statvfs)(const char* path, struct statvfs* status);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* directory);
  int (*closedir)(DIR* directory);
  int (*posix_spawnp)(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                      const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  char* (*getcwd)(char* buffer, size_t size);
  int (*sigaction)(int signalNumber, const struct sigaction* action, struct sigaction* previous);
  FILE* (*fopen)(const char* path, const char* mode);
  int (*isatty)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*nanosleep)(const struct timespec* duration, struct timespec* remaining);
  uid_t (*geteuid)();
  gid_t (*getegid)();
  int (*flock)(int fd, int operation);
  int (*syncfs)(int fd);
  int (*utimensat)(int dirFd, const char* path, const struct timespec times[2], int flags);
  // rename that fails with EEXIST instead of replacing what stands at `to`
  // (renameat2 with RENAME_NOREPLACE); EINVAL where the file system cannot
  // promise that.
  int (*rename_noreplace)(const char* from, const char* to);
  int (*sync_file_range)(int fd, off64_t offset, off64_t count, unsigned int flags);
  // The calls on names inside an open directory (file_at.h).
  int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
  // openat2 with the RESOLVE_* flags `resolve`: -1 with ENOSYS where the
  // kernel lacks it (a seccomp filter may answer EPERM instead).
  int (*openat2)(int dirFd, const char* path, int flags, mode_t mode, uint64_t resolve);
  int (*fstatat)(int dirFd, const char* path, struct stat* status, int flags);
  int (*mkdirat)(int dirFd, const char* path, mode_t mode);
  int (*unlinkat)(int dirFd, const char* path, int flags);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
  // renameat2 with `flags` (RENAME_NOREPLACE): EINVAL where the file system
  // cannot promise it, ENOSYS (or EPERM from a filter) without the call.
  int (*renameat2)(int fromDir, const char* from, int toDir, const char* to, unsigned int flags);
  DIR* (*fdopendir)(int fd);
  // fcntl with a struct flock: F_OFD_SETLK, F_OFD_GETLK.
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*fdatasync)(int fd);
  int (*faccessat)(int dirFd, const char* path, int mode, int flags);
  int (*fstatvfs)(int fd, struct statvfs* status);
  // linkat: gives a file made without a name (O_TMPFILE) its name.
  int (*linkat)(int fromDir, const char* from, int toDir, const char* to, int flags);
  // A link kept in a directory's history is made again as a link.
  int (*symlinkat)(const char* target, int dirFd, const char* path);
  ssize_t (*readlinkat)(int dirFd, const char* path, char* buffer, size_t size);
  // read at an offset, the file position left alone.
  ssize_t (*pread)(int fd, void* buffer, size_t count, off64_t offset);
};

// The table in use. Initialised with the real calls.
extern SysCalls g_sys;

// The real calls, for tests that wrap one of them.
extern const SysCalls kRealSysCalls;

// Writes all `size` bytes through g_sys, carrying on after EINTR and partial
// writes. False on failure, with errno set (ENOSPC when write makes no
// progress).
bool sys_write_all(int fd, const void* data, size_t size);

// Replaces the whole table for the lifetime of the object and restores the
// previous one afterwards. Tests only.
class ScopedSysCalls {
 public:
  explicit ScopedSysCalls(const SysCalls& replacement) : saved_(g_sys) { g_sys = replacement; }
  ~ScopedSysCalls() { g_sys = saved_; }
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

 private:
  SysCalls saved_;
};
