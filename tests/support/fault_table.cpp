#include "tests/support/fault_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <mutex>
#include <string>

namespace test_support {

Faults g_faults;

namespace {

// The worker, the record's writer and the main thread (the starter file)
// make their calls at once: what the table counts and remembers changes
// under one lock, so that a count and the list of what was made stay whole.
std::mutex g_counting;

// Counts an open that may create `path`: the number of such opens so far.
int count_create(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_counting);
  g_faults.made.push_back(path);
  return ++g_faults.openCreates;
}

void count_mkdir(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_counting);
  ++g_faults.mkdirs;
  g_faults.made.push_back(path);
}

// Counts one more call in `counter`: the count so far.
int count_call(int& counter) {
  std::lock_guard<std::mutex> hold(g_counting);
  return ++counter;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

bool under_read_only(const char* path) {
  const std::string& ro = g_faults.readOnlyDir;
  return !ro.empty() && starts_with(path, ro + "/");
}

// The file `rule` names, or a temporary file that is to replace it (written
// beside it and renamed over it): writes "to the file" reach it either way.
// The worker's temporary names carry no trace of the file's (they are of a
// fixed length): one in the rule's directory counts while the worker is at
// the rule's entry (Faults::currentEntry).
bool names_file(const char* path, const std::string& rule) {
  if (rule.empty()) return false;
  if (rule == path) return true;
  const size_t slash = rule.rfind('/');
  const std::string beside = rule.substr(0, slash + 1) + "." + rule.substr(slash + 1) + ".w5mv";
  if (starts_with(path, beside)) return true;
  if (g_faults.currentEntry != rule) return false;
  if (starts_with(path, rule.substr(0, slash + 1) + ".w5mv-")) return true;
  // The entry written in place in a tree being staged: the same name, below
  // a staging directory (whose name the run draws).
  const std::string text = path;
  const std::string leaf = rule.substr(slash + 1);
  return text.find("/.qrw5-staging-") != std::string::npos && text.size() > leaf.size() &&
         text.compare(text.size() - leaf.size() - 1, leaf.size() + 1, "/" + leaf) == 0;
}

// The path that `name` in the open directory `directory` stands for.
std::string path_at(int directory, const char* name) {
  if (directory == AT_FDCWD || (name != nullptr && name[0] == '/')) return name != nullptr ? name : "";
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(directory);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0) return name != nullptr ? name : "";
  std::string path(buffer, static_cast<size_t>(n));
  if (name != nullptr && name[0] != 0 && std::string(name) != ".") path += (path == "/" ? "" : "/") + std::string(name);
  return path;
}

int fail_with(int error) {
  errno = error;
  return -1;
}

int fake_open(const char* path, int flags, mode_t mode) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
  if (!writes && g_faults.onCompareOpen && starts_with(path, g_faults.targetPrefix))
    g_faults.onCompareOpen(path);
  if (flags & O_CREAT) {
    if (count_create(path) == g_faults.failOpenCreateAt) return fail_with(EACCES);
  }
  if (writes && under_read_only(path)) return fail_with(EACCES);
  if ((flags & O_ACCMODE) == O_WRONLY && names_file(path, g_faults.failWritePath)) return fail_with(EACCES);
  if (!g_faults.failReadPath.empty() && g_faults.failReadPath == path) {
    if (!g_faults.failOnRead) return fail_with(EACCES);
    const int fd = kRealSysCalls.open(path, flags, mode);
    g_faults.failReadFd = fd;
    g_faults.reads = 0;
    return fd;
  }
  const int fd = kRealSysCalls.open(path, flags, mode);
  if (fd >= 0 && writes && names_file(path, g_faults.enospcPath)) g_faults.enospcFd = fd;
  return fd;
}

ssize_t fake_read(int fd, void* buffer, size_t count) {
  if (fd == g_faults.failReadFd) {
    if (++g_faults.reads >= 2) return fail_with(EIO);
    // Short reads, so that the second read comes while there is more to read.
    if (count > 4) count = 4;
  }
  return kRealSysCalls.read(fd, buffer, count);
}

ssize_t fake_write(int fd, const void* buffer, size_t count) {
  const int writes = count_call(g_faults.writes);
  if (fd == g_faults.enospcFd) return fail_with(ENOSPC);
  if (g_faults.failWriteAt != 0 && writes >= g_faults.failWriteAt) return fail_with(ENOSPC);
  if (g_faults.maxWrite != 0 && count > g_faults.maxWrite) count = g_faults.maxWrite;
  return kRealSysCalls.write(fd, buffer, count);
}

int fake_close(int fd) {
  if (fd == g_faults.enospcFd) g_faults.enospcFd = -1;
  return kRealSysCalls.close(fd);
}

int fake_fstat(int fd, struct stat* status) {
  if (g_faults.failFstat) return fail_with(EIO);
  return kRealSysCalls.fstat(fd, status);
}

int fake_syncfs(int fd) {
  count_call(g_faults.syncs);
  if (g_faults.beforeSyncfs) g_faults.beforeSyncfs();
  if (g_faults.syncfsErrno != 0) return fail_with(g_faults.syncfsErrno);
  return kRealSysCalls.syncfs(fd);
}

int fake_fsync(int fd) {
  if (g_faults.fsyncErrno != 0) return fail_with(g_faults.fsyncErrno);
  return kRealSysCalls.fsync(fd);
}

int fake_fchmod(int fd, mode_t mode) {
  if (g_faults.fchmodErrno != 0) return fail_with(g_faults.fchmodErrno);
  return kRealSysCalls.fchmod(fd, mode);
}

int fake_mkdir(const char* path, mode_t mode) {
  count_mkdir(path);
  if (under_read_only(path)) return fail_with(EACCES);
  return kRealSysCalls.mkdir(path, mode);
}

int fake_rmdir(const char* path) {
  if (g_faults.onRmdir) g_faults.onRmdir(path);
  if (under_read_only(path)) return fail_with(EACCES);
  return kRealSysCalls.rmdir(path);
}

int fake_unlink(const char* path) {
  if (under_read_only(path)) return fail_with(EACCES);
  return kRealSysCalls.unlink(path);
}

// Both kinds of rename answer to the same rules.
int faulty_rename(const char* from, const char* to, const std::function<int(const char*, const char*)>& real) {
  count_call(g_faults.renames);
  if (g_faults.renameErrno != 0) return fail_with(g_faults.renameErrno);
  if (g_faults.failRenameFrom.count(from)) return fail_with(g_faults.renameFromErrno ? g_faults.renameFromErrno : EACCES);
  if (under_read_only(from) || under_read_only(to)) return fail_with(EACCES);
  if (g_faults.beforeRename) g_faults.beforeRename(from, to);
  const int result = real(from, to);
  if (result == 0 && g_faults.afterRename) g_faults.afterRename(from, to);
  return result;
}

int fake_rename(const char* from, const char* to) { return faulty_rename(from, to, kRealSysCalls.rename); }

int fake_rename_noreplace(const char* from, const char* to) {
  return faulty_rename(from, to, kRealSysCalls.rename_noreplace);
}

int fake_statvfs(const char* path, struct statvfs* status) {
  const int result = kRealSysCalls.statvfs(path, status);
  if (g_faults.noFreeSpace) {
    status->f_bfree = 0;
    status->f_bavail = 0;
  }
  if (result == 0 && !g_faults.limitedPath.empty() &&
      std::string(path).compare(0, g_faults.limitedPath.size(), g_faults.limitedPath) == 0) {
    status->f_frsize = 1;
    status->f_bsize = 1;
    status->f_bavail = g_faults.limitedBytes;
    status->f_bfree = g_faults.limitedBytes;
  }
  return result;
}

// The calls on names in an open directory answer to the same rules as the
// calls on paths: the path is what the directory's name and the name make.
int fake_openat(int directory, const char* name, int flags, mode_t mode) {
  const std::string path = path_at(directory, name);
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC));
  if (flags & O_CREAT) {
    if (count_create(path) == g_faults.failOpenCreateAt) return fail_with(EACCES);
  }
  if (writes && under_read_only(path.c_str())) return fail_with(EACCES);
  if ((flags & O_ACCMODE) == O_WRONLY && names_file(path.c_str(), g_faults.failWritePath)) return fail_with(EACCES);
  const int fd = kRealSysCalls.openat(directory, name, flags, mode);
  if (fd >= 0 && writes && names_file(path.c_str(), g_faults.enospcPath)) g_faults.enospcFd = fd;
  return fd;
}

int fake_mkdirat(int directory, const char* name, mode_t mode) {
  count_mkdir(path_at(directory, name));
  if (under_read_only(path_at(directory, name).c_str())) return fail_with(EACCES);
  return kRealSysCalls.mkdirat(directory, name, mode);
}

int fake_unlinkat(int directory, const char* name, int flags) {
  const std::string path = path_at(directory, name);
  if ((flags & AT_REMOVEDIR) && g_faults.onRmdir) g_faults.onRmdir(path);
  if (under_read_only(path.c_str())) return fail_with(EACCES);
  return kRealSysCalls.unlinkat(directory, name, flags);
}

int fake_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  const std::string fromPath = path_at(fromDirectory, from);
  const std::string toPath = path_at(toDirectory, to);
  return faulty_rename(fromPath.c_str(), toPath.c_str(), [&](const char*, const char*) {
    return flags == 0 ? kRealSysCalls.renameat(fromDirectory, from, toDirectory, to)
                      : kRealSysCalls.renameat2(fromDirectory, from, toDirectory, to, flags);
  });
}

int fake_renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  return fake_renameat2(fromDirectory, from, toDirectory, to, 0);
}

int fake_faccessat(int directory, const char* name, int mode, int flags) {
  const std::string path = path_at(directory, name);
  if ((mode & W_OK) && !g_faults.readOnlyDir.empty() && (path == g_faults.readOnlyDir || under_read_only(path.c_str()))) {
    return fail_with(EACCES);
  }
  return kRealSysCalls.faccessat(directory, name, mode, flags);
}

}  // namespace

SysCalls faulty_calls() {
  SysCalls calls = kRealSysCalls;
  calls.open = fake_open;
  calls.read = fake_read;
  calls.write = fake_write;
  calls.close = fake_close;
  calls.fstat = fake_fstat;
  calls.fsync = fake_fsync;
  calls.syncfs = fake_syncfs;
  calls.fchmod = fake_fchmod;
  calls.mkdir = fake_mkdir;
  calls.rmdir = fake_rmdir;
  calls.unlink = fake_unlink;
  calls.rename = fake_rename;
  calls.rename_noreplace = fake_rename_noreplace;
  calls.statvfs = fake_statvfs;
  calls.openat = fake_openat;
  calls.mkdirat = fake_mkdirat;
  calls.unlinkat = fake_unlinkat;
  calls.renameat = fake_renameat;
  calls.renameat2 = fake_renameat2;
  calls.faccessat = fake_faccessat;
  return calls;
}

}  // namespace test_support
