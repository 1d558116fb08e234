/*
 * Maps a Windows-style file API onto POSIX calls: a handle is a file descriptor cast to pointer
 * width, and an error is an errno translated through one table into a process-wide last error. The
 * descriptor calls from CreateFile to SetEndOfFile clear the last error code first, then return 0
 * or the code set from errno. Reads and writes loop until the whole count has moved, retrying
 * EINTR. Directory removal walks the tree itself, and the time helpers convert between 100-ns
 * ticks since the FILETIME epoch and Unix seconds.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

// The value -1 as a pointer, the same value toHandle(-1) gives, so a descriptor of -1 compares
// equal to it.
HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

namespace {

// The process-wide last error (see file_system.h). Only the FileSystem
// functions write it; everyone else reads it through GetLastError and
// GetLastErrno.
struct LastError {
  // Read by GetLastError; written directly by setLastError and the early returns, or from an errno
  // by setLastErrorByErrNo.
  DWORD code;
  DWORD errnoCode;  // the code `errnoValue` was translated to
  // GetLastErrno gives this only while `code` still equals `errnoCode`, so a later direct write of
  // `code` hides a stale errno.
  int errnoValue;
};
// Constant-initialised: zero already for a call from another file's static
// constructor.
LastError g_lastError = {0, 0, 0};

// Seconds between the FILETIME epoch and the Unix epoch; Unix second 0 is 11644473600 * 10000000 =
// 116444736000000000 ticks.
constexpr uint64_t kEpochDifferenceSeconds = 11644473600ull;
constexpr uint64_t kTicksPerSecond = 10000000ull;

// The one table that turns errno values into our error codes.
struct ErrnoMapping {
  int errnoValue;
  DWORD code;
};
// ENOENT is the only entry here: any other errno becomes kErrnoDefault, the invalid-parameter
// code.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kErrorFileNotFound},
};
constexpr DWORD kErrnoDefault = kErrorInvalidParameter;

HANDLE toHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

// "/a//" becomes "/a"; the size guard keeps "/" and turns "//" into "/", never "".
std::string stripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// rm -rf, in process: never follows a symbolic link, removes what it can.
// `knownType` skips the status read when the directory listing already said
// what the entry is.
void removeTree(const std::string& path, int knownType = DT_UNKNOWN) {
  bool directory;
  // A known d_type other than DT_DIR, DT_LNK included, counts as no directory, so a link is
  // unlinked and never entered.
  if (knownType == DT_DIR) {
    directory = true;
  } else if (knownType != DT_UNKNOWN) {
    directory = false;
  } else {
    const FileStatus status = file_status(path);
    // A name that is already gone needs no removal.
    if (status.type == FileType::kNone) return;
    directory = status.type == FileType::kDirectory;
  }
  if (!directory) {
    g_sys.unlink(path.c_str());
    return;
  }
  std::vector<DirectoryEntry> entries;
  // Children go first so that rmdir can succeed; each failure is ignored, and rmdir is still tried
  // when the listing fails.
  if (list_directory(path, entries)) {
    for (const DirectoryEntry& entry : entries) removeTree(path + "/" + entry.name, entry.type);
  }
  g_sys.rmdir(path.c_str());
}

}  // namespace

DWORD errnoToCode(int errnoValue) {
  DWORD code = kErrnoDefault;
  for (const ErrnoMapping& mapping : kErrnoTable) {
    if (mapping.errnoValue == errnoValue) code = mapping.code;
  }
  return code;
}

// `errnoCode` records which code came from this errno, so GetLastErrno can tell whether a later
// write replaced it.
DWORD setLastErrorByErrNo(int errnoValue) {
  const DWORD code = errnoToCode(errnoValue);
  g_lastError.code = code;
  g_lastError.errnoCode = code;
  g_lastError.errnoValue = errnoValue;
  return code;
}

long FileTimeToEpoch(const _FILETIME& time) {
  // The high and low halves join into one 64-bit tick count; for example 116444736000000000 ticks
  // give 0.
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<long>(ticks / kTicksPerSecond - kEpochDifferenceSeconds);
}

_FILETIME EpochToFileTime(const long& seconds) {
  uint64_t ticks = (static_cast<uint64_t>(seconds) + kEpochDifferenceSeconds) * kTicksPerSecond;
  _FILETIME time;
  // The ticks split back into two 32-bit halves: seconds 0 give high 0x019DB1DE and low
  // 0xD53E8000.
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

DWORD FileSystem::CreateFile(const WString& path, DWORD access, DWORD /*shareMode*/,
                             DWORD disposition, HANDLE& handle) {
  g_lastError.code = 0;
  // Write plus read gives O_RDWR, write alone O_WRONLY, anything else O_RDONLY; shareMode is not
  // used.
  int flags = O_CLOEXEC;
  if (access & kGenericWrite) {
    flags |= (access & kGenericRead) ? O_RDWR : O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  // kTruncateExisting adds no O_CREAT, so a missing file fails with ENOENT; the mode 0660 applies
  // only when O_CREAT creates the file.
  if (disposition == kTruncateExisting) flags |= O_TRUNC;
  if (disposition == kCreateAlways) flags |= O_CREAT;

  std::string narrow = narrow_lib(path);
  if (narrow.empty()) return setLastErrorByErrNo(ENOENT);
  const int fd = retry_eintr([&] { return g_sys.open(narrow.c_str(), flags, 0660); });
  if (fd < 0) return setLastErrorByErrNo(errno);
  handle = toHandle(fd);
  return 0;
}

DWORD FileSystem::ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* bytesRead,
                           _OVERLAPPED* overlapped) {
  g_lastError.code = 0;
  // With only `overlapped` given, the call returns 0 without reading anything.
  if (bytesRead == nullptr && overlapped == nullptr) {
    g_lastError.code = kErrorInvalidParameter;
    return kErrorInvalidParameter;
  }
  if (bytesRead == nullptr) return 0;
  *bytesRead = 0;
  char* out = static_cast<char*>(buffer);
  // End of file stops the loop with success and a short count; after an error, *bytesRead keeps
  // what was read before it.
  while (*bytesRead < count) {
    const ssize_t n =
        retry_eintr([&] { return g_sys.read(toFd(handle), out + *bytesRead, count - *bytesRead); });
    if (n < 0) return setLastErrorByErrNo(errno);
    if (n == 0) return 0;
    *bytesRead += static_cast<DWORD>(n);
  }
  return 0;
}

DWORD FileSystem::WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* bytesWritten,
                            _OVERLAPPED* overlapped) {
  g_lastError.code = 0;
  if (bytesWritten == nullptr && overlapped == nullptr) {
    g_lastError.code = kErrorInvalidParameter;
    return kErrorInvalidParameter;
  }
  if (handle == kInvalidHandle) {
    g_lastError.code = kErrorInvalidHandle;
    return kErrorInvalidHandle;
  }
  if (bytesWritten == nullptr) return 0;
  *bytesWritten = 0;
  // A partial write is continued: only a real error (a full disk, say) fails.
  const char* in = static_cast<const char*>(buffer);
  while (*bytesWritten < count) {
    const ssize_t n =
        retry_eintr([&] { return g_sys.write(toFd(handle), in + *bytesWritten, count - *bytesWritten); });
    if (n < 0) return setLastErrorByErrNo(errno);
    // A write that moves nothing would loop forever, so it is reported as a full disk.
    if (n == 0) return setLastErrorByErrNo(ENOSPC);
    *bytesWritten += static_cast<DWORD>(n);
  }
  return 0;
}

DWORD FileSystem::SetFilePointer(HANDLE handle, long distance, long* highPart, DWORD moveMethod) {
  g_lastError.code = 0;
  if (handle == kInvalidHandle) {
    g_lastError.code = kErrorInvalidHandle;
    return 0xFFFFFFFFu;
  }
  int whence = moveMethod == kFileCurrent ? SEEK_CUR : moveMethod == kFileEnd ? SEEK_END : SEEK_SET;
  off64_t offset = distance;
  if (highPart != nullptr) {
    // `distance` is sign-extended and `*highPart` shifted into the upper half: distance 16 with
    // *highPart 1 seeks to 0x100000010.
    offset = static_cast<off64_t>(static_cast<uint64_t>(static_cast<int64_t>(distance)) +
                                  (static_cast<uint64_t>(*highPart) << 32));
  }
  off64_t position = g_sys.lseek(toFd(handle), offset, whence);
  if (position < 0) {
    // A failed seek must not read as success to a caller that looks at the
    // last error.
    setLastErrorByErrNo(errno);
    return 0xFFFFFFFFu;
  }
  if (highPart != nullptr) *highPart = static_cast<long>(static_cast<uint64_t>(position) >> 32);
  // The low half of the new position is returned, with 0xFFFFFFFF also meaning failure; only a
  // last error of 0 tells a real position with that low half apart.
  return static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

DWORD FileSystem::SetEndOfFile(HANDLE handle) {
  g_lastError.code = 0;
  if (handle == kInvalidHandle) {
    g_lastError.code = kErrorInvalidHandle;
    return kErrorInvalidHandle;
  }
  // The file is cut at the current position, so a caller seeks first.
  off64_t position = g_sys.lseek(toFd(handle), 0, SEEK_CUR);
  if (position < 0) return setLastErrorByErrNo(errno);
  if (g_sys.ftruncate(toFd(handle), position) != 0) return setLastErrorByErrNo(errno);
  return 0;
}

void FileSystem::StartWriteback(HANDLE handle, uint64_t offset, uint64_t length) {
  // SYNC_FILE_RANGE_WRITE alone: start and return. The flags that wait would
  // make the copy wait for the disk, and the durability comes from the flush
  // at the end of the run in any case.
  if (handle == kInvalidHandle || length == 0) return;
  start_writeback(toFd(handle), offset, length);
}

DWORD FileSystem::CloseHandle(HANDLE handle) {
  // EBADF is not in the table, so this reports the invalid-parameter code.
  if (handle == kInvalidHandle) return setLastErrorByErrNo(EBADF);
  if (g_sys.close(toFd(handle)) != 0) return setLastErrorByErrNo(errno);
  return 0;
}

DWORD FileSystem::GetFileSize(const WString& path, DWORD* size) {
  if (size == nullptr) return kErrorSizeNotAvailable;
  std::string narrow = narrow_lib(path);
  struct stat st;
  if (narrow.empty() || g_sys.stat(narrow.c_str(), &st) != 0) return kErrorSizeNotAvailable;
  *size = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
  return 0;
}

DWORD FileSystem::GetTempPath(WString& path) {
  std::string directory = "/tmp";
  if (const char* env = std::getenv("TMPDIR")) {
    // TMPDIR counts only when it is set, non-empty and a directory; the result always ends with
    // the separator.
    if (*env != 0 && is_directory(std::string(env))) directory = env;
  }
  WString wide = widen_lib(directory);
  if (wide.empty()) wide = u"/tmp";
  if (wide.back() != u'/') wide += kPathSeparator;
  path = wide;
  return 0;
}

DWORD FileSystem::GetTempFileName(const WString& directory, const WString& prefix, WString& name) {
  std::string candidate;
  // The file is created to claim the name, then closed and left on disk for the caller to use.
  UniqueFd file = create_temp_name_file(narrow_lib(directory), narrow_lib(prefix), candidate);
  if (!file.valid()) return kErrorCannotWrite;
  file.reset();
  WString wide = widen_lib(candidate);
  if (wide.empty()) {
    g_sys.unlink(candidate.c_str());
    return kErrorCannotWrite;
  }
  name = wide;
  return 0;
}

DWORD FileSystem::CreateDirectory(const WString& path) {
  if (narrow_lib(path).empty()) return kErrorFileNotFound;
  WString level = path;
  while (level.size() > 1 && level.back() == u'/') level.pop_back();
  return make_directories(level, 0777) ? 0 : kErrorFileNotFound;
}

DWORD FileSystem::RemoveDirectory(const WString& path) {
  std::string narrow = stripTrailingSlashes(narrow_lib(path));
  // Like rm, never the root.
  if (narrow.empty() || narrow == "/") return 0;
  removeTree(narrow);
  return 0;
}

DWORD FileSystem::DeleteFile(const WString& path) {
  std::string narrow = narrow_lib(path);
  // Returns 0 even when unlink fails, and leaves the last error as it was.
  if (!narrow.empty()) g_sys.unlink(narrow.c_str());
  return 0;
}

void FileSystem::setLastError(DWORD code) { g_lastError.code = code; }

DWORD FileSystem::GetLastError() { return g_lastError.code; }

int FileSystem::GetLastErrno() {
  return g_lastError.code == g_lastError.errnoCode ? g_lastError.errnoValue : 0;
}
