// A small file API in the style of the Win32 one over POSIX: handles, one
// process-wide last error, _FILETIME time stamps, access flags and creation
// dispositions. FileSystem is the file-system policy of the kit reader
// (config::InstallData<LZCompressor, FileSystem>), so member names and argument
// orders are a contract.
//
// Results are error codes (0 = success) unless stated otherwise. Nothing here
// throws (string allocation aside). Every path is narrowed with narrow_lib just
// before the system call; a path that does not convert is treated as missing.
//
// The last error is one unsynchronised value for the whole process; a thread
// reads it right after its own failing call.
#pragma once

#include <cstdint>

#include "wide_string.h"

using DWORD = uint32_t;
using HANDLE = void*;

// Error codes, numbered as the Win32 system error codes.
constexpr DWORD kErrorSuccess = 0;
constexpr DWORD kErrorSizeNotAvailable = 1;  // GetFileSize cannot stat the file
constexpr DWORD kErrorFileNotFound = 2;      // ENOENT; a failed directory creation or move
constexpr DWORD kErrorPathNotFound = 3;      // no parent to create a directory in
constexpr DWORD kErrorInvalidHandle = 6;     // the invalid handle was given
constexpr DWORD kErrorNotEnoughMemory = 8;   // an allocation failed (std::bad_alloc)
constexpr DWORD kErrorInvalidData = 13;      // damaged kit
constexpr DWORD kErrorInvalidParameter = 87; // any other errno; missing out-pointers
constexpr DWORD kErrorDiskFull = 112;        // the temporary directory would be left too full
constexpr DWORD kErrorAlreadyExists = 183;
constexpr DWORD kErrorCannotWrite = 1013;    // GetTempFileName could not create its file
constexpr DWORD kErrorCancelled = 1223;

// All bits set.
extern HANDLE const kInvalidHandle;

// Access flags and creation dispositions of CreateFile; move methods of
// SetFilePointer.
constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kCreateAlways = 2;
constexpr DWORD kOpenExisting = 3;
constexpr DWORD kTruncateExisting = 5;
constexpr DWORD kFileBegin = 0;
constexpr DWORD kFileCurrent = 1;
constexpr DWORD kFileEnd = 2;
constexpr DWORD kFileAttributeDirectory = 16;

// 100-nanosecond ticks since 1601-01-01 UTC, low half first.
struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Only ever passed by pointer; there is no asynchronous I/O.
struct _OVERLAPPED {
  int unused;
};

// Stores the translation of `errnoValue` (ENOENT -> 2, anything else -> 87) in
// the last error and returns it. The one errno table of the system.
DWORD setLastErrorByErrNo(int errnoValue);
// The same translation, stored nowhere: for a thread that must not touch the
// process-wide last error.
DWORD errnoToCode(int errnoValue);

// Whole seconds since 1970 <-> _FILETIME; sub-second parts are dropped.
long FileTimeToEpoch(const _FILETIME& time);
_FILETIME EpochToFileTime(const long& seconds);

class FileSystem {
 public:
  // Opens `path`. access: kGenericRead and/or kGenericWrite. disposition:
  // kCreateAlways creates a missing file but does NOT truncate an existing one
  // (writers cut it with SetEndOfFile); kTruncateExisting truncates; anything
  // else opens an existing file. Mode 0660 less the umask. On success stores
  // the handle; on failure leaves `handle` untouched and returns the errno
  // translation. Clears the last error first.
  static DWORD CreateFile(const WString& path, DWORD access, DWORD shareMode,
                          DWORD disposition, HANDLE& handle);

  // Reads up to `count` bytes, looping over short reads and EINTR until count
  // bytes or end of file. A short count at end of file is not an error.
  // bytesRead and overlapped both null: 87. bytesRead null: 0, nothing read.
  static DWORD ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* bytesRead,
                        _OVERLAPPED* overlapped);

  // Writes `count` bytes (retrying EINTR and partial writes). The invalid handle
  // gives 6; both out pointers null 87; bytesWritten null writes nothing.
  static DWORD WriteFile(HANDLE handle, const void* buffer, DWORD count,
                         DWORD* bytesWritten, _OVERLAPPED* overlapped);

  // Returns the low 32 bits of the new position, or 0xFFFFFFFF on failure (the
  // invalid handle sets 6). With `highPart` the offset is distance + high<<32
  // and the high part of the new position is stored back.
  static DWORD SetFilePointer(HANDLE handle, long distance, long* highPart, DWORD moveMethod);

  // Truncates the file at its current position.
  static DWORD SetEndOfFile(HANDLE handle);

  // Asks the kernel to start writing `length` bytes from `offset` of the
  // handle's file to disk now, without waiting for it (a large file then goes
  // out while the rest is still being written, not all in the final flush).
  // Only a hint: it promises nothing, and a failure is ignored and leaves the
  // last error alone.
  static void StartWriteback(HANDLE handle, uint64_t offset, uint64_t length);

  // Closes the handle. Does not clear the last error first.
  static DWORD CloseHandle(HANDLE handle);

  // Size (low 32 bits) of the file at `path`, following links: 0, or 1.
  static DWORD GetFileSize(const WString& path, DWORD* size);

  // The temporary directory ("TMPDIR" when it names a directory, else /tmp)
  // with a trailing "/". Always 0.
  static DWORD GetTempPath(WString& path);

  // Creates a new, empty file in `directory` exclusively (never an existing
  // name, never through a symbolic link), mode 0600. Its name is the prefix
  // (at most 5 characters of it) and six random characters. 0 and the full
  // name in `name`, or 1013 with `name` left unchanged.
  static DWORD GetTempFileName(const WString& directory, const WString& prefix, WString& name);

  // Creates the directory and every missing parent (mode 0777 less the umask).
  // An existing directory is success. 0, or 2 when a level cannot be made.
  static DWORD CreateDirectory(const WString& path);

  // Removes the directory with everything under it, never following symbolic
  // links. Always 0.
  static DWORD RemoveDirectory(const WString& path);

  // Removes the file. Always 0.
  static DWORD DeleteFile(const WString& path);

  static DWORD GetLastError();
  // The errno that setLastErrorByErrNo turned into GetLastError()'s code, as
  // long as that code is still the last error; 0 otherwise.
  static int GetLastErrno();

  // Not in the program, which has no use for these four (and MoveFile may
  // start a helper process): they are defined in the test-support library
  // (tests/support/file_system_extras.cpp), which only the tests link, so a
  // call from the program fails at link time.

  // Fills the times that are given (status change, access, modification).
  // Invalid handle or failing fstat: 6.
  static DWORD GetFileTime(HANDLE handle, _FILETIME* creation, _FILETIME* lastAccess,
                           _FILETIME* lastWrite);

  // Sets the access and modification time to `lastWrite`, in whole seconds.
  // Without lastWrite nothing changes and 87 is returned.
  static DWORD SetFileTime(HANDLE handle, const _FILETIME* creation,
                           const _FILETIME* lastAccess, const _FILETIME* lastWrite);

  // Free bytes of the temporary directory's file system, capped at
  // 4 294 967 295: 0; no pointer: 87. A failing statvfs gives 0 bytes, result 0.
  static DWORD GetFreeSpaceTmpDir(DWORD* bytes);

  // Renames or moves a file. 0; 2 when the source is missing or the move
  // fails; 87 when a helper process (a move across file systems of something
  // that is not a regular file) could not be started.
  static DWORD MoveFile(const WString& from, const WString& to);

 private:
  // For the members defined outside file_system.cpp as well: the last error
  // set to a code that no errno stands behind (GetLastErrno is not changed),
  // and the descriptor behind a handle of CreateFile.
  static void setLastError(DWORD code);
  static int toFd(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
};

// Owns one handle of FileSystem::CreateFile and closes it with CloseHandle
// when it goes, so an early return cannot leak it. Move-only.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != kInvalidHandle; }
  // Closes what is held and hands out the empty slot, for CreateFile to fill.
  HANDLE& receive() {
    reset();
    return handle_;
  }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = kInvalidHandle;
    return handle;
  }
  void reset(HANDLE handle = kInvalidHandle) {
    if (handle_ != kInvalidHandle && handle_ != handle) FileSystem::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = kInvalidHandle;
};
