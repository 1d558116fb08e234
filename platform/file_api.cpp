#include "platform/file_api.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/file_at.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged_regular_file(const FileStatus& a, const FileStatus& b) {
  return a.type == FileType::kRegular && b.type == FileType::kRegular && a.device == b.device &&
         a.inode == b.inode && a.size == b.size && same_time(a.modifiedTime, b.modifiedTime) &&
         same_time(a.changedTime, b.changedTime);
}

FileStatus status_from(int result, const struct stat& st) {
  FileStatus status;
  if (result != 0) {
    status.error = errno;
    return status;
  }
  if (S_ISREG(st.st_mode)) {
    status.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    status.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    status.type = FileType::kSymbolicLink;
  } else {
    status.type = FileType::kOther;
  }
  status.size = static_cast<uint64_t>(st.st_size);
  status.modified = st.st_mtime;
  status.mode = st.st_mode & 07777;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.accessedTime = st.st_atim;
  status.modifiedTime = st.st_mtim;
  status.changedTime = st.st_ctim;
  return status;
}

namespace {

int open_file(const std::string& path, int flags, mode_t mode = 0) {
  return retry_eintr([&] { return g_sys.open(path.c_str(), flags, mode); });
}

// A handle of this platform is a descriptor in a pointer's clothes: these two
// are the only places in the file API that see through it.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
int fd_of(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

// Keeps the descriptor just opened in `file` only when it is a regular
// file: 0, the errno of fstat, or `notRegular` (EISDIR for a directory when
// `directoryIsEisdir`). Never a path: the file opened is the one looked at.
int keep_if_regular(UniqueFd& file, int notRegular, bool directoryIsEisdir) {
  if (!file.valid()) return errno;
  struct stat st;
  if (g_sys.fstat(file.get(), &st) != 0) {
    const int error = errno;
    file.reset();
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    file.reset();
    return directoryIsEisdir && S_ISDIR(st.st_mode) ? EISDIR : notRegular;
  }
  return 0;
}

// Opens `path` for reading without waiting and keeps it only when it is a
// regular file (see open_regular_file). 0, or the errno that says why not.
int open_regular(const std::string& path, int extraFlags, UniqueFd& file) {
  file.reset();
  // Looked at before the open, so that a device is never opened (that alone
  // may do something, as with a tape) and a socket gives a reason; the fstat
  // below decides, since the name may change in between.
  const FileStatus before = (extraFlags & O_NOFOLLOW) ? file_status(path) : followed_file_status(path);
  if (before.type == FileType::kNone) return before.error;
  if (before.type == FileType::kDirectory) return EISDIR;
  if (before.type != FileType::kRegular) return ENOTSUP;
  // O_NONBLOCK: the open of a FIFO without a writer returns at once, and so
  // does that of a device that would wait for a carrier; nothing is read
  // before the file is known to be regular, so it changes nothing else.
  file.reset(open_file(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags));
  return keep_if_regular(file, ENOTSUP, true);
}

// The same for a look that must change nothing: the access time stays where
// this process may ask for that (the file's owner, or a privileged one);
// anyone else opens it the plain way, which moves no time but that one.
int open_regular_unnoticed(const std::string& path, int extraFlags, UniqueFd& file) {
  const int error = open_regular(path, O_NOATIME | extraFlags, file);
  return error == EPERM ? open_regular(path, extraFlags, file) : error;
}

// Reads the rest of the open file `fd` into `bytes`. 0; EFBIG when there is
// more than `limit`; else the read's errno. `bytes` is empty on failure.
int read_rest(int fd, size_t limit, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = retry_eintr([&] { return g_sys.read(fd, buffer, sizeof buffer); });
    if (n < 0) {
      const int error = errno;
      bytes.clear();
      return error;
    }
    if (n == 0) return 0;
    if (bytes.size() + static_cast<size_t>(n) > limit) {
      bytes.clear();
      return EFBIG;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string directory_prefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Flushes the names in the directory that holds `path`: 0 or the errno.
int flush_directory_of(const std::string& path) {
  const std::string prefix = directory_prefix(path);
  UniqueFd directory(open_file(prefix.empty() ? std::string(".") : prefix, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return errno;
  return flush_directory(directory.get());
}

WString strip_trailing_slashes(WString path) {
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  return path;
}

// The parent of a path without trailing slashes; empty when it has none (a
// relative path of one component, whose parent is the working directory).
WString parent_of(const WString& path) {
  const size_t slash = path.find_last_of(u'/');
  if (slash == WString::npos) return WString();
  if (slash == 0) return kPathSeparator;
  return strip_trailing_slashes(path.substr(0, slash));
}

}  // namespace

FileStatus file_status(const std::string& path) {
  struct stat st;
  const int result = retry_eintr([&] { return g_sys.lstat(path.c_str(), &st); });
  return status_from(result, st);
}

FileStatus followed_file_status(const std::string& path) {
  struct stat st;
  const int result = retry_eintr([&] { return g_sys.stat(path.c_str(), &st); });
  return status_from(result, st);
}

bool is_directory(const std::string& path) {
  return !path.empty() && followed_file_status(path).type == FileType::kDirectory;
}

bool is_directory(const WString& path) { return is_directory(narrow_lib(path)); }

int make_directory(const std::string& path, mode_t mode) {
  const int result = retry_eintr([&] { return g_sys.mkdir(path.c_str(), mode); });
  return result == 0 ? 0 : errno;
}

bool make_directories(const WString& path, mode_t mode, std::vector<WString>* made) {
  // Walk up to the deepest directory that exists; the common case is that the
  // directory itself does, at the cost of one status read.
  std::vector<WString> missing;
  for (WString level = path; !level.empty() && !isDiskRoot(level); level = parent_of(level)) {
    const std::string narrow = narrow_lib(level);
    if (narrow.empty()) return false;
    const FileStatus status = followed_file_status(narrow);
    if (status.type == FileType::kDirectory) break;
    // Only a name that is missing may be made; a parent that is a file
    // (ENOTDIR) cannot hold one.
    if (status.type != FileType::kNone || status.error != ENOENT) return false;
    missing.push_back(level);
  }
  // Then down again, one level per mkdir, so that exactly the levels made
  // here are reported.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    const std::string narrow = narrow_lib(*level);
    const int error = make_directory(narrow, mode);
    if (error == 0) {
      if (made != nullptr) made->push_back(*level);
      continue;
    }
    // Made meanwhile by someone else: usable, but not ours to remove.
    if (error == EEXIST && is_directory(narrow)) continue;
    return false;
  }
  return true;
}

namespace {

// Eight bytes from the kernel's generator (0 where it has none to give
// without waiting): std::random_device asks the processor what it offers
// first, which in a virtual machine is a trap to the hypervisor, for every
// thread that names a file.
uint64_t kernel_random() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) return 0;
  return value;
}

}  // namespace

std::string random_name_part(size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<uint64_t> counter{0};
  // Seeded per thread from several sources, so that two threads or two
  // processes started in the same instant still draw different names.
  thread_local std::mt19937_64 generator(
      kernel_random() ^
      (static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
       (counter.fetch_add(1) << 32) + static_cast<uint64_t>(getpid())));
  std::string out;
  for (size_t i = 0; i < length; ++i) out.push_back(kAlphabet[generator() % (sizeof(kAlphabet) - 1)]);
  return out;
}

std::string temporary_name_beside(const std::string& target) {
  const std::string prefix = directory_prefix(target);
  const std::string name = target.substr(prefix.size());
  // Names go up to 255 bytes: a long one would push the temporary name past
  // that, and a file that can be named could not be replaced.
  constexpr size_t kLongestKept = 200;
  return prefix + "." + (name.size() <= kLongestKept ? name : std::string()) + ".w5mv" + random_name_part(6);
}

bool resolve_link_target(const std::string& path, std::string& target, FileStatus& status) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    status = file_status(current);
    if (status.type == FileType::kNone) {
      if (status.error != ENOENT) return false;
      target = current;
      return true;
    }
    if (status.type != FileType::kSymbolicLink) {
      target = current;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t n = g_sys.readlink(current.c_str(), link, sizeof link);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof link) return false;
    const std::string next(link, static_cast<size_t>(n));
    current = next[0] == '/' ? next : directory_prefix(current) + next;
  }
  return false;  // a loop, or too deep
}

bool can_open_for_writing(const std::string& path) {
  UniqueFd probe(open_file(path, O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  return probe.valid();
}

int directory_access(const std::string& path) {
  if (path.empty()) return ENOENT;
  const FileStatus status = followed_file_status(path);
  if (status.type == FileType::kNone) return status.error;
  if (status.type != FileType::kDirectory) return ENOTDIR;
  UniqueFd directory(open_file(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (directory.valid()) return directory_write_access(directory.get());
  // A directory that cannot be opened for reading: the access check alone.
  return retry_eintr([&] { return g_sys.faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS); }) == 0 ? 0
                                                                                                            : errno;
}

ReplaceResult replace_file(const std::string& target, const std::string& content,
                           const ReplaceAttributes& attributes) {
  return replace_file_with(
      target, [&](int fd) { return sys_write_all(fd, content.data(), content.size()); },
      attributes);
}

bool file_holds(const std::string& path, const std::string& content) {
  UniqueFd file;
  if (open_regular_unnoticed(path, O_NOFOLLOW, file) != 0) return false;
  std::string present;
  if (read_rest(file.get(), content.size(), present) != 0 || present != content) return false;
  // Whoever wrote it may not have flushed it: the file and its name are made
  // to stand as a replacement would have made them (nearly free when they
  // already do).
  if (retry_eintr([&] { return g_sys.fsync(file.get()); }) != 0) return false;
  return flush_directory_of(path) == 0;
}

int process_umask() {
  UniqueFd status;
  if (open_at(AT_FDCWD, "/proc/self/status", O_RDONLY, 0, status) != 0) return -1;
  char text[4096];
  const long got = read_from(status.get(), text, sizeof text - 1);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nUmask:");
  if (line == nullptr) return -1;
  char* end = nullptr;
  const unsigned long mask = std::strtoul(line + 7, &end, 8);
  return end != line + 7 && mask <= 0777 ? static_cast<int>(mask) : -1;
}

bool create_gives_mode(mode_t mode, int umask) {
  return umask >= 0 && (mode & ~static_cast<mode_t>(0777)) == 0 && (mode & static_cast<mode_t>(umask)) == 0;
}

ReplaceResult replace_file_with(const std::string& target,
                                const std::function<bool(int fd)>& writeContent,
                                const ReplaceAttributes& attributes) {
  // Names in an open directory, or paths: the same steps either way.
  const int at = attributes.directoryFd;
  auto create = [at](const std::string& name, int flags, mode_t mode) {
    return at >= 0 ? retry_eintr([&] { return g_sys.openat(at, name.c_str(), flags, mode); })
                   : open_file(name, flags, mode);
  };
  auto unlink = [at](const std::string& name) {
    return at >= 0 ? g_sys.unlinkat(at, name.c_str(), 0) : g_sys.unlink(name.c_str());
  };
  auto rename = [at](const std::string& from, const std::string& to) {
    return at >= 0 ? g_sys.renameat(at, from.c_str(), at, to.c_str()) : g_sys.rename(from.c_str(), to.c_str());
  };
  auto renameNoReplace = [at](const std::string& from, const std::string& to) {
    return at >= 0 ? g_sys.renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE)
                   : g_sys.rename_noreplace(from.c_str(), to.c_str());
  };
  auto statusOf = [at](const std::string& name) {
    if (at < 0) return file_status(name);
    struct stat st;
    return status_from(g_sys.fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
  };

  // A file that is to keep a mode starts private and takes the mode before
  // any content reaches it (or has it from the create, where the umask
  // leaves it whole); a new file gets its creation mode less the umask from
  // open itself.
  const bool modeFromCreate = attributes.keepMode && create_gives_mode(attributes.mode, attributes.umask);
  const mode_t createMode = attributes.keepMode ? (modeFromCreate ? attributes.mode : 0600) : attributes.createMode;
  std::string temporary;
  UniqueFd file;
  const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!attributes.temporaryName.empty()) {
    temporary = attributes.temporaryName;
    file.reset(create(temporary, createFlags, createMode));
  }
  for (int attempt = 0; attributes.temporaryName.empty() && attempt < 100 && !file.valid(); ++attempt) {
    temporary = temporary_name_beside(target);
    file.reset(create(temporary, createFlags, createMode));
    if (!file.valid() && errno != EEXIST) break;
  }
  if (!file.valid()) return ReplaceResult{ReplaceStep::kCreate, errno};

  auto abandon = [&](ReplaceStep step) {
    const int error = errno;
    file.reset();
    unlink(temporary);
    return ReplaceResult{step, error};
  };
  if (attributes.keepOwner &&
      (attributes.owner != g_sys.geteuid() || attributes.group != g_sys.getegid())) {
    g_sys.fchown(file.get(), attributes.owner, attributes.group);
  }
  if (attributes.keepMode && !modeFromCreate && g_sys.fchmod(file.get(), attributes.mode) != 0) {
    return abandon(ReplaceStep::kAttributes);
  }
  if (!writeContent(file.get())) return abandon(ReplaceStep::kWrite);
  if (attributes.keepTimes) {
    // After the content: writing would set the modification time again.
    const struct timespec times[2] = {attributes.accessed, attributes.modified};
    if (g_sys.futimens(file.get(), times) != 0) return abandon(ReplaceStep::kWrite);
  }
  if (attributes.flush && g_sys.fsync(file.get()) != 0) return abandon(ReplaceStep::kFlush);
  struct stat st;
  if (g_sys.fstat(file.get(), &st) != 0) return abandon(ReplaceStep::kWrite);
  const FileStatus written = status_from(0, st);
  if (file.close() != 0) return abandon(ReplaceStep::kClose);
  if (attributes.beforeRename && !attributes.beforeRename(written)) {
    errno = ECANCELED;
    return abandon(ReplaceStep::kRename);
  }
  int renamed = -1;
  if (attributes.noReplace) {
    renamed = renameNoReplace(temporary, target);
    // A file system that cannot refuse to replace (EINVAL), or a kernel or
    // sandbox without the call (ENOSYS; EPERM from a seccomp filter): the
    // plain rename, while nothing stands at the name (a narrow window
    // instead of none). Where EPERM is a real refusal (of the temporary
    // file's own directory), the plain rename meets it too.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) {
      if (statusOf(target).type == FileType::kNone) {
        renamed = rename(temporary, target);
      } else {
        errno = EEXIST;
      }
    }
    if (renamed != 0 && errno == EEXIST && attributes.replaceAnyway) {
      if (attributes.replaceAnyway(statusOf(target))) {
        renamed = rename(temporary, target);
      } else {
        errno = EEXIST;
      }
    }
  } else {
    renamed = rename(temporary, target);
  }
  if (renamed != 0) return abandon(ReplaceStep::kRename);

  if (attributes.syncDirectory) {
    // The new content is in place either way; this only makes the rename
    // itself durable.
    if (at >= 0) {
      g_sys.fsync(at);
    } else {
      flush_directory_of(target);
    }
  }
  ReplaceResult done;
  done.device = written.device;
  done.inode = written.inode;
  return done;
}

int rename_path(const std::string& from, const std::string& to) {
  return retry_eintr([&] { return g_sys.rename(from.c_str(), to.c_str()); }) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
  return retry_eintr([&] { return g_sys.unlink(path.c_str()); }) == 0 ? 0 : errno;
}

int remove_empty_directory(const std::string& path) {
  return retry_eintr([&] { return g_sys.rmdir(path.c_str()); }) == 0 ? 0 : errno;
}

int set_path_times(const std::string& path, const struct timespec& accessed,
                   const struct timespec& modified) {
  const struct timespec times[2] = {accessed, modified};
  return retry_eintr([&] { return g_sys.utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW); }) == 0
             ? 0
             : errno;
}

int create_append_file(const std::string& path, mode_t mode, UniqueFd& file) {
  file.reset(open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  return file.valid() ? 0 : errno;
}

int open_append_file(const std::string& path, mode_t mode, UniqueFd& file) {
  file.reset(open_file(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode));
  // A FIFO without a reader answers ENXIO: no file to append to either.
  if (!file.valid() && errno == ENXIO) return EINVAL;
  return keep_if_regular(file, EINVAL, false);
}

int append_bytes(int fd, const std::string& bytes) { return write_bytes(fd, bytes.data(), bytes.size()); }

int write_bytes(int fd, const void* data, size_t size) { return sys_write_all(fd, data, size) ? 0 : errno; }

int seek_to(int fd, uint64_t offset) {
  return g_sys.lseek(fd, static_cast<off64_t>(offset), SEEK_SET) == static_cast<off64_t>(offset) ? 0 : errno;
}

void start_writeback(int fd, uint64_t offset, uint64_t length) {
  const int saved = errno;
  g_sys.sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
  errno = saved;
}

int flush_file(int fd) { return retry_eintr([&] { return g_sys.fsync(fd); }) == 0 ? 0 : errno; }

int try_lock_directory(const std::string& path, UniqueFd& lock) {
  UniqueFd directory(open_file(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return errno;
  // Not retried blindly: LOCK_NB never blocks, EINTR is all retry_eintr repeats.
  if (retry_eintr([&] { return g_sys.flock(directory.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  lock = std::move(directory);
  return 0;
}

int sync_file_system(const std::string& path) {
  UniqueFd directory(open_file(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return errno;
  return g_sys.syncfs(directory.get()) == 0 ? 0 : errno;
}

std::string user_state_directory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return state;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state";
  // No HOME in the environment: the home directory the system knows, as
  // "~" finds it.
  const std::string known = home_dir_bytes();
  if (!known.empty() && known[0] == '/' && !home_dir().empty()) return known + "/.local/state";
  return std::string();
}

bool list_directory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  UniqueDir dir(open_directory_stream(AT_FDCWD, path));
  if (!dir) return false;
  while (const dirent* entry = g_sys.readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    entries.push_back(DirectoryEntry{entry->d_name, entry->d_type, entry->d_ino});
  }
  return true;
}

int read_small_file(const std::string& path, size_t limit, std::string& bytes) {
  bytes.clear();
  UniqueFd file;
  // What is read here (a starter file, a checksum file) is read to decide,
  // also by a look that must change nothing.
  const int error = open_regular_unnoticed(path, 0, file);
  if (error != 0) return error;
  return read_rest(file.get(), limit, bytes);
}

long read_file_head(const std::string& path, void* buffer, size_t size) {
  UniqueFd file;
  // Its access time stays, as read_small_file's does.
  if (open_regular_unnoticed(path, 0, file) != 0) return -1;
  char* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = retry_eintr([&] { return g_sys.read(file.get(), out + got, size - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

FileStatus handle_status(HANDLE handle) {
  struct stat st;
  const int fd = fd_of(handle);
  const int result = retry_eintr([&] { return g_sys.fstat(fd, &st); });
  return status_from(result, st);
}

long read_next(HANDLE handle, void* buffer, size_t size) {
  const int fd = fd_of(handle);
  char* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = retry_eintr([&] { return g_sys.read(fd, out + got, size - got); });
    if (n < 0) return got != 0 ? static_cast<long>(got) : -errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

long read_at(HANDLE handle, void* buffer, size_t size, uint64_t offset) {
  const int fd = fd_of(handle);
  char* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = retry_eintr(
        [&] { return g_sys.pread(fd, out + got, size - got, static_cast<off64_t>(offset + got)); });
    if (n < 0) return got != 0 ? static_cast<long>(got) : -errno;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

int write_to(HANDLE handle, const void* data, size_t size) { return write_bytes(fd_of(handle), data, size); }

int seek_handle(HANDLE handle, uint64_t offset) { return seek_to(fd_of(handle), offset); }

int cut_at_position(HANDLE handle) {
  const int fd = fd_of(handle);
  const off64_t at = g_sys.lseek(fd, 0, SEEK_CUR);
  if (at < 0) return errno;
  return retry_eintr([&] { return g_sys.ftruncate(fd, at); }) == 0 ? 0 : errno;
}

int open_regular_file(const WString& path, UniqueHandle& handle) {
  handle.reset();
  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) return ENOENT;
  return open_regular_file(narrow, handle);
}

int open_regular_file(const std::string& path, UniqueHandle& handle) {
  handle.reset();
  if (path.empty()) return ENOENT;
  UniqueFd file;
  if (const int error = open_regular(path, 0, file)) return error;
  handle.reset(handle_of(file.release()));
  return 0;
}

int open_regular_file_unnoticed(const std::string& path, UniqueHandle& handle) {
  handle.reset();
  if (path.empty()) return ENOENT;
  UniqueFd file;
  const int error = open_regular_unnoticed(path, 0, file);
  if (error != 0) return error;
  handle.reset(handle_of(file.release()));
  return 0;
}

UniqueFd create_temp_name_file(std::string directory, const std::string& prefix, std::string& name) {
  if (directory.empty()) {
    errno = ENOENT;
    return UniqueFd();
  }
  if (directory.back() != '/') directory += '/';
  const std::string start = directory + prefix.substr(0, 5);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = start + random_name_part(6);
    UniqueFd file(open_file(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.valid() || errno != EEXIST) return file;
  }
  return UniqueFd();
}

int lock_file_now(int fd) {
  if (retry_eintr([&] { return g_sys.flock(fd, LOCK_EX | LOCK_NB); }) == 0) return 0;
  return errno == EAGAIN ? EWOULDBLOCK : errno;
}

int temp_file_identity(int fd, TempFileIdentity& identity) {
  identity = TempFileIdentity();
  struct stat st;
  if (g_sys.fstat(fd, &st) != 0) return errno;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  // The kernel writes an int there whatever the request's size says.
  long generation = 0;
  if (g_sys.ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
    identity.haveGeneration = true;
    identity.generation = static_cast<uint32_t>(generation);
  }
  return 0;
}

DWORD create_locked_temp_file(const WString& directory, const WString& prefix, WString& name, UniqueHandle& handle,
                              const std::function<void(const std::string& name, const TempFileIdentity& identity)>&
                                  naming) {
  handle.reset();
  std::string dir = narrow_lib(directory);
  const std::string pfx = narrow_lib(prefix).substr(0, 5);
  if (dir.empty()) return kErrorCannotWrite;
  if (dir.back() != '/') dir += '/';
  std::string made;
  TempFileIdentity mine;
  // Without a name first: locked and noted before anybody can meet it, and
  // a kill before its name leaves nothing (the file goes with its last
  // descriptor).
  UniqueFd file(open_file(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.valid() && (lock_file_now(file.get()) != 0 || temp_file_identity(file.get(), mine) != 0)) file.reset();
  if (file.valid()) {
    // The name of the open file in /proc is linked: the way that needs no
    // privilege. Without /proc, the descriptor itself (a privilege there).
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
      const std::string candidate = dir + pfx + random_name_part(6);
      if (naming) naming(candidate, mine);
      int linked = retry_eintr(
          [&] { return g_sys.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW); });
      if (linked != 0 && errno == ENOENT && file_status(self).missing()) {
        linked = retry_eintr([&] { return g_sys.linkat(file.get(), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH); });
      }
      if (linked == 0) {
        made = candidate;
      } else if (errno != EEXIST) {
        break;
      }
    }
    if (made.empty()) file.reset();
  }
  // A file system that cannot make a file without a name (or link it): the
  // name first, then the lock and the note; a kill in between leaves a file
  // that nobody noted.
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    file = create_temp_name_file(dir, pfx, made);
    if (!file.valid()) return kErrorCannotWrite;
    if (lock_file_now(file.get()) != 0 || temp_file_identity(file.get(), mine) != 0) {
      // Somebody locked a file this young: not ours to use.
      file.reset();
      g_sys.unlink(made.c_str());
      made.clear();
      continue;
    }
    if (naming) naming(made, mine);
  }
  if (!file.valid()) return kErrorCannotWrite;
  WString wide = widen_lib(made);
  if (wide.empty()) {
    g_sys.unlink(made.c_str());
    return kErrorCannotWrite;
  }
  name = wide;
  handle.reset(handle_of(file.release()));
  return 0;
}

int remove_stale_temp_file(const std::string& path, const TempFileIdentity& identity) {
  if (path.empty()) return ENOENT;
  auto gone = [](int error) { return error == ENOTDIR ? ENOENT : error; };
  struct stat named;
  if (g_sys.lstat(path.c_str(), &named) != 0) return gone(errno);
  // Looked at before it is opened: a FIFO, a device or a link is never
  // opened, another user's file never locked.
  if (!S_ISREG(named.st_mode) || named.st_uid != g_sys.geteuid() || named.st_dev != identity.device ||
      named.st_ino != identity.inode) {
    return EEXIST;
  }
  UniqueFd file(open_file(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!file.valid()) return errno == ELOOP ? EEXIST : gone(errno);
  struct stat opened;
  if (g_sys.fstat(file.get(), &opened) != 0) return errno;
  if (!same_file(opened, named)) return EEXIST;
  if (identity.haveGeneration) {
    TempFileIdentity now;
    if (const int error = temp_file_identity(file.get(), now)) return error;
    if (!now.haveGeneration || now.generation != identity.generation) return EEXIST;
  }
  // A live run holds its copy locked for as long as it lives.
  const int locked = lock_file_now(file.get());
  if (locked == EWOULDBLOCK) return EBUSY;
  if (locked != 0) return locked;
  // Only the file that is locked here goes, not one that took its name.
  struct stat again;
  if (g_sys.lstat(path.c_str(), &again) != 0) return gone(errno);
  if (!same_file(again, opened)) return EEXIST;
  return retry_eintr([&] { return g_sys.unlink(path.c_str()); }) == 0 ? 0 : gone(errno);
}

bool available_space(const WString& directory, uint64_t& bytes) {
  return available_space(narrow_lib(directory), bytes);
}

bool available_space(const std::string& narrow, uint64_t& bytes) {
  struct statvfs st;
  if (narrow.empty() || retry_eintr([&] { return g_sys.statvfs(narrow.c_str(), &st); }) != 0) return false;
  const unsigned __int128 available = static_cast<unsigned __int128>(st.f_frsize) * st.f_bavail;
  bytes = available > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(available);
  return true;
}

