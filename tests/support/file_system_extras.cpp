// The FileSystem members that the program never calls (see file_system.h):
// only the tests link this file, so none of them, nor the helper process of
// MoveFile, is in the program.
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/process.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"

namespace {

// Moves a regular file to another file system: its bytes, mode and times go to
// a new file next to the destination, which then replaces the destination in
// one rename; only then is the source removed.
bool moveAcrossFileSystems(const std::string& from, const std::string& to, const struct stat& source) {
  UniqueFd in(retry_eintr([&] { return g_sys.open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0); }));
  if (!in.valid()) return false;

  ReplaceAttributes attributes;
  attributes.keepMode = true;
  attributes.mode = source.st_mode & 07777;
  attributes.keepTimes = true;
  attributes.accessed = source.st_atim;
  attributes.modified = source.st_mtim;
  auto copy = [&](int out) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      const ssize_t n = retry_eintr([&] { return g_sys.read(in.get(), buffer.data(), buffer.size()); });
      if (n < 0) return false;
      if (n == 0) return true;
      if (!sys_write_all(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
  };
  if (!replace_file_with(to, copy, attributes).ok()) return false;
  in.reset();
  g_sys.unlink(from.c_str());
  return true;
}

}  // namespace

DWORD FileSystem::GetFileTime(HANDLE handle, _FILETIME* creation, _FILETIME* lastAccess,
                              _FILETIME* lastWrite) {
  setLastError(0);
  struct stat st;
  if (handle == kInvalidHandle || g_sys.fstat(toFd(handle), &st) != 0) {
    setLastError(kErrorInvalidHandle);
    return kErrorInvalidHandle;
  }
  if (creation) *creation = EpochToFileTime(static_cast<long>(st.st_ctime));
  if (lastAccess) *lastAccess = EpochToFileTime(static_cast<long>(st.st_atime));
  if (lastWrite) *lastWrite = EpochToFileTime(static_cast<long>(st.st_mtime));
  return 0;
}

DWORD FileSystem::SetFileTime(HANDLE handle, const _FILETIME* /*creation*/,
                              const _FILETIME* /*lastAccess*/, const _FILETIME* lastWrite) {
  setLastError(0);
  if (handle == kInvalidHandle) {
    setLastError(kErrorInvalidHandle);
    return kErrorInvalidHandle;
  }
  if (lastWrite == nullptr) {
    setLastError(kErrorInvalidParameter);
    return kErrorInvalidParameter;
  }
  struct timespec times[2];
  times[0].tv_sec = FileTimeToEpoch(*lastWrite);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (g_sys.futimens(toFd(handle), times) != 0) return setLastErrorByErrNo(errno);
  return 0;
}

DWORD FileSystem::GetFreeSpaceTmpDir(DWORD* bytes) {
  if (bytes == nullptr) return kErrorInvalidParameter;
  *bytes = 0;
  WString tmp;
  GetTempPath(tmp);
  struct statvfs st;
  std::string narrow = narrow_lib(tmp);
  if (narrow.empty() || g_sys.statvfs(narrow.c_str(), &st) != 0) return 0;
  unsigned __int128 free = static_cast<unsigned __int128>(st.f_frsize) * st.f_bfree;
  *bytes = free > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(free);
  return 0;
}

DWORD FileSystem::MoveFile(const WString& from, const WString& to) {
  std::string source = narrow_lib(from);
  std::string destination = narrow_lib(to);
  if (source.empty() || destination.empty()) return kErrorFileNotFound;
  if (g_sys.rename(source.c_str(), destination.c_str()) == 0) return 0;
  // A missing source ends here, without a helper process.
  if (errno != EXDEV) return kErrorFileNotFound;
  struct stat st;
  if (g_sys.lstat(source.c_str(), &st) != 0) return kErrorFileNotFound;
  if (S_ISREG(st.st_mode)) {
    return moveAcrossFileSystems(source, destination, st) ? 0 : kErrorFileNotFound;
  }
  // Anything else across file systems is left to mv, started without a shell.
  int status = run_program({"mv", "--", source, destination}, RunOptions{true, true});
  if (status == -1) return kErrorInvalidParameter;
  if (!WIFEXITED(status)) return kErrorFileNotFound;
  return WEXITSTATUS(status) == 1 ? kErrorFileNotFound : 0;
}
