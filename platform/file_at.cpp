#include "platform/file_at.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "platform/sys_calls.h"

namespace {

int errno_of(int result) { return result == 0 ? 0 : errno; }

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One level at a time: each level opened with O_NOFOLLOW, so a link is met
// as ELOOP, never gone through.
int open_level_by_level(int root, const std::string& relative, UniqueFd& directory) {
  UniqueFd current(retry_eintr([&] { return g_sys.openat(root, ".", kDirectoryFlags, 0); }));
  if (!current.valid()) return errno;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string level = relative.substr(start, end - start);
    UniqueFd next(retry_eintr([&] { return g_sys.openat(current.get(), level.c_str(), kDirectoryFlags | O_NOFOLLOW, 0); }));
    if (!next.valid()) {
      const int error = errno;
      // O_NOFOLLOW | O_DIRECTORY on a link answers ENOTDIR on some kernels
      // and ELOOP on others: a link is always ELOOP here.
      if (error == ENOTDIR || error == ELOOP) {
        struct stat st;
        if (g_sys.fstatat(current.get(), level.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          return ELOOP;
        }
      }
      return error;
    }
    current = std::move(next);
    start = end + 1;
  }
  directory = std::move(current);
  return 0;
}

}  // namespace

bool is_clean_relative_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const size_t length = end - start;
    if (length == 0) return false;
    if (length == 1 && path[start] == '.') return false;
    if (length == 2 && path[start] == '.' && path[start + 1] == '.') return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

std::string relative_parent(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

std::string relative_leaf(const std::string& relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

int open_directory(const std::string& path, UniqueFd& directory) {
  directory.reset();
  if (path.empty()) return ENOENT;
  directory.reset(retry_eintr([&] { return g_sys.open(path.c_str(), kDirectoryFlags, 0); }));
  return directory.valid() ? 0 : errno;
}

int open_directory_below(int root, const std::string& relative, UniqueFd& directory) {
  directory.reset();
  if (relative.empty()) {
    directory.reset(retry_eintr([&] { return g_sys.openat(root, ".", kDirectoryFlags, 0); }));
    return directory.valid() ? 0 : errno;
  }
  if (!is_clean_relative_path(relative)) return EINVAL;
  const int fd = retry_eintr([&] {
    return g_sys.openat2(root, relative.c_str(), kDirectoryFlags, 0,
                         RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
  });
  if (fd >= 0) {
    directory.reset(fd);
    return 0;
  }
  // A kernel without openat2, or a filter that refuses it: the same walk by
  // hand. EAGAIN: openat2 could not rule out a race with a rename; the walk
  // holds each level open and cannot be misled by one.
  if (errno == ENOSYS || errno == EPERM || errno == EAGAIN || errno == E2BIG) {
    return open_level_by_level(root, relative, directory);
  }
  return errno;
}

int open_parent_below(int root, const std::string& relative, UniqueFd& parent, std::string& name) {
  parent.reset();
  name.clear();
  if (!is_clean_relative_path(relative)) return EINVAL;
  name = relative_leaf(relative);
  return open_directory_below(root, relative_parent(relative), parent);
}

FileStatus status_at(int directory, const std::string& name) {
  struct stat st;
  const int result = retry_eintr([&] {
    return name.empty() ? g_sys.fstat(directory, &st)
                        : g_sys.fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  });
  return status_from(result, st);
}

FileStatus followed_status_at(int directory, const std::string& name) {
  struct stat st;
  const int result = retry_eintr([&] { return g_sys.fstatat(directory, name.c_str(), &st, 0); });
  return status_from(result, st);
}

FileStatus status_below(int root, const std::string& relative) {
  if (relative.empty()) return status_at(root, std::string());
  UniqueFd parent;
  std::string name;
  if (const int error = open_parent_below(root, relative, parent, name)) {
    FileStatus status;
    status.error = error;
    return status;
  }
  return status_at(parent.get(), name);
}

int make_directory_at(int directory, const std::string& name, mode_t mode) {
  return errno_of(retry_eintr([&] { return g_sys.mkdirat(directory, name.c_str(), mode); }));
}

int remove_file_at(int directory, const std::string& name) {
  return errno_of(retry_eintr([&] { return g_sys.unlinkat(directory, name.c_str(), 0); }));
}

int remove_directory_at(int directory, const std::string& name) {
  return errno_of(retry_eintr([&] { return g_sys.unlinkat(directory, name.c_str(), AT_REMOVEDIR); }));
}

int rename_at(int fromDirectory, const std::string& from, int toDirectory, const std::string& to, bool noReplace) {
  return errno_of(retry_eintr([&] {
    return noReplace ? g_sys.renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE)
                     : g_sys.renameat(fromDirectory, from.c_str(), toDirectory, to.c_str());
  }));
}

int set_times_at(int directory, const std::string& name, const struct timespec& accessed,
                 const struct timespec& modified) {
  const struct timespec times[2] = {accessed, modified};
  return errno_of(retry_eintr([&] {
    return name.empty() ? g_sys.futimens(directory, times)
                        : g_sys.utimensat(directory, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }));
}

int directory_real_path(int directory, std::string& path) {
  path.clear();
  const std::string link = "/proc/self/fd/" + std::to_string(directory);
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = g_sys.readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno;
    if (static_cast<size_t>(n) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(n));
      break;
    }
    if (buffer.size() >= (size_t(1) << 20)) return ENAMETOOLONG;
    buffer.resize(buffer.size() * 2);
  }
  // The kernel's name of a removed directory ends with " (deleted)", one
  // outside this process's root or mount namespace is no path of ours: only
  // a name that leads back to the very directory counts.
  const FileStatus named = path.empty() || path[0] != '/' ? FileStatus() : followed_file_status(path);
  const FileStatus opened = status_at(directory, std::string());
  if (named.type != FileType::kDirectory || named.device != opened.device || named.inode != opened.inode) {
    path.clear();
    return ENOENT;
  }
  return 0;
}

DIR* open_directory_stream(int directory, const std::string& path) {
  const char* name = path.empty() ? "." : path.c_str();
  int fd = retry_eintr([&] { return g_sys.openat(directory, name, kDirectoryFlags | O_NOATIME, 0); });
  // Only the owner, or a process that may act as one, may keep the time.
  if (fd < 0 && errno == EPERM) fd = retry_eintr([&] { return g_sys.openat(directory, name, kDirectoryFlags, 0); });
  if (fd < 0) return nullptr;
  DIR* stream = g_sys.fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    g_sys.close(fd);
    errno = error;
  }
  return stream;
}

bool list_directory_at(int directory, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  // A descriptor of its own: the stream takes it over and reads it from its
  // start, whatever was read through `directory` before.
  UniqueDir dir(open_directory_stream(directory, std::string()));
  if (!dir) return false;
  while (const dirent* entry = g_sys.readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(DirectoryEntry{entry->d_name, entry->d_type, entry->d_ino});
  }
  return true;
}

int open_at(int directory, const std::string& name, int flags, mode_t mode, UniqueFd& file) {
  file.reset(retry_eintr([&] { return g_sys.openat(directory, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); }));
  return file.valid() ? 0 : errno;
}

int open_unnoticed_at(int directory, const std::string& name, UniqueFd& file) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
  const int error = open_at(directory, name, flags | O_NOATIME, 0, file);
  if (error != EPERM) return error;
  return open_at(directory, name, flags, 0, file);
}

int directory_write_access(int directory) {
  if (retry_eintr([&] { return g_sys.faccessat(directory, ".", W_OK | X_OK, AT_EACCESS); }) != 0) return errno;
  // A read-only mount and an immutable directory: the kernel's answer says
  // so itself (EROFS, EPERM), but where it lacks faccessat2 the C library of
  // a set-id program makes AT_EACCESS up from the mode bits alone, which
  // lets root through both. Two cheap questions more.
  struct statvfs fileSystem;
  if (retry_eintr([&] { return g_sys.fstatvfs(directory, &fileSystem); }) == 0 &&
      (fileSystem.f_flag & ST_RDONLY) != 0) {
    return EROFS;
  }
  int flags = 0;
  if (g_sys.ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL) != 0) return EPERM;
  return 0;
}

long read_from(int fd, void* buffer, size_t size) {
  const ssize_t n = retry_eintr([&] { return g_sys.read(fd, buffer, size); });
  return n < 0 ? -static_cast<long>(errno) : static_cast<long>(n);
}

int flush_data(int fd) { return errno_of(retry_eintr([&] { return g_sys.fdatasync(fd); })); }

int flush_directory(int fd) { return errno_of(retry_eintr([&] { return g_sys.fsync(fd); })); }
