/*
 * Tests FileSystem, a layer of handle-based file calls over POSIX files. Each call returns 0 or an
 * error code and records it as the last error, together with the errno behind it. System calls go
 * through a replaceable SysCalls table, so tests swap single entries for fault-injecting versions
 * inside a ScopedSysCalls scope. The global g_fault keeps its call count between uses, so each
 * test assigns a fresh Fault before arming it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "tests/platform/test_support.h"

namespace {

WString W(const std::string& utf8) { return widen_utf8(utf8); }

// Gives the modification time in whole seconds, or -1 when stat fails, so a missing file fails the
// comparison instead of matching.
long mtimeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

// Injected faults: the nth call (1-based) of the replaced function fails with
// `err`; the others go to the real call.
struct Fault {
  int failOn = 0;
  int calls = 0;
  int err = 0;
  size_t shortBy = 0;  // > 0: make the call short instead of failing
  // Counts every call through the replaced function; with failOn left at 0 the count is never
  // equal to it, so no call fails.
  bool hit() { return ++calls == failOn; }
};
Fault g_fault;

ssize_t faultyWrite(int fd, const void* buf, size_t n) {
  if (g_fault.hit()) {
    // Short variant: writes all but shortBy bytes, e.g. 10 requested with shortBy 4 writes 6, and
    // the caller must send the other 4; a request no larger than shortBy fails with err instead.
    if (g_fault.shortBy > 0 && n > g_fault.shortBy) return kRealSysCalls.write(fd, buf, n - g_fault.shortBy);
    errno = g_fault.err;
    return -1;
  }
  return kRealSysCalls.write(fd, buf, n);
}

ssize_t faultyRead(int fd, void* buf, size_t n) {
  if (g_fault.hit()) {
    errno = g_fault.err;
    return -1;
  }
  // Short reads everywhere: at most 3 bytes per call.
  return kRealSysCalls.read(fd, buf, n < 3 ? n : 3);
}

// Makes every rename look like it crosses file systems, which pushes MoveFile onto its copy path.
int crossDeviceRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

// Reports 4096 * 2^40 = 2^52 free bytes, far more than a 32-bit count holds.
int hugeStatvfs(const char*, struct statvfs* st) {
  std::memset(st, 0, sizeof(*st));
  st->f_frsize = 4096;
  st->f_bfree = 1ull << 40;
  return 0;
}

TEST(FileTime, Conversions) {
  _FILETIME t = EpochToFileTime(0);
  uint64_t ticks = (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  // The value follows from the zero-FILETIME check below: 11644473600 seconds at 10^7 ticks per
  // second is 116444736000000000 ticks.
  EXPECT_EQ(ticks, 116444736000000000ull);
  EXPECT_EQ(FileTimeToEpoch(t), 0);
  EXPECT_EQ(FileTimeToEpoch(_FILETIME{0, 0}), -11644473600L);
  // Adding 9999999 ticks, one short of a full second, must still give the same second, so the
  // conversion truncates the fraction rather than rounding it.
  _FILETIME fraction = EpochToFileTime(1700000000);
  uint64_t withFraction = ((static_cast<uint64_t>(fraction.dwHighDateTime) << 32) | fraction.dwLowDateTime) + 9999999;
  EXPECT_EQ(FileTimeToEpoch(_FILETIME{static_cast<DWORD>(withFraction), static_cast<DWORD>(withFraction >> 32)}),
            1700000000);
}

TEST(ErrnoTable, TranslatesAndStores) {
  EXPECT_EQ(setLastErrorByErrNo(ENOENT), kErrorFileNotFound);
  EXPECT_EQ(FileSystem::GetLastError(), kErrorFileNotFound);
  // Each of these errnos maps to the same invalid-parameter code; GetLastErrno is the only way to
  // tell them apart.
  for (int e : {EACCES, ENOSPC, EISDIR, ENOTDIR, EROFS, EINVAL}) {
    EXPECT_EQ(setLastErrorByErrNo(e), kErrorInvalidParameter) << e;
  }
}

// The errno behind the last error is told only while its code is still the
// last error, and the bare translation touches neither.
TEST(ErrnoTable, LastErrnoBelongsToTheLastError) {
  setLastErrorByErrNo(EACCES);
  // errnoToCode only translates, so the last error and its errno still come from the EACCES call.
  EXPECT_EQ(errnoToCode(ENOENT), kErrorFileNotFound);
  EXPECT_EQ(FileSystem::GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(FileSystem::GetLastErrno(), EACCES);

  DWORD n = 0;
  // A failure found without a system call stores its code with errno 0.
  EXPECT_EQ(FileSystem::WriteFile(kInvalidHandle, "x", 1, &n, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(FileSystem::GetLastErrno(), 0);  // a code with no errno behind it

  HANDLE h = kInvalidHandle;
  EXPECT_EQ(FileSystem::CreateFile(u"/nonexistent/dir/f", kGenericRead, 0, kOpenExisting, h), kErrorFileNotFound);
  EXPECT_EQ(FileSystem::GetLastErrno(), ENOENT);
  TempDir dir;
  ASSERT_EQ(FileSystem::CreateFile(W(dir / "f"), kGenericWrite, 0, kCreateAlways, h), 0u);
  EXPECT_EQ(FileSystem::GetLastError(), 0u);  // cleared by the call that succeeded
  EXPECT_EQ(FileSystem::GetLastErrno(), 0);
  FileSystem::CloseHandle(h);
}

TEST(TempPath, FromTmpdirOrTmp) {
  TempDir dir;
  std::string file = dir / "plain";
  writeFile(file, "x");
  ScopedEnv tmpdirVar("TMPDIR", nullptr);
  struct Case {
    const char* tmpdir;  // null: unset
    std::string expected;
  } cases[] = {
      {nullptr, "/tmp/"},
      {file.c_str(), "/tmp/"},
      {"/nonexistent/dir", "/tmp/"},
      {"/var/tmp/", "/var/tmp/"},
      {dir.path().c_str(), dir.path() + "/"},
  };
  // TMPDIR is set anew for each case; only an existing directory is used, any other value falls
  // back to /tmp/, and a missing trailing slash is added once.
  for (const Case& c : cases) {
    tmpdirVar.set(c.tmpdir);
    WString path;
    EXPECT_EQ(FileSystem::GetTempPath(path), 0u);
    EXPECT_EQ(path, W(c.expected)) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST(TempFile, CreatedExclusivelyWithShortPrefix) {
  TempDir dir;
  WString name = u"unchanged";
  // The prefix "prefixlong" is cut to its first five characters and six more follow, so the result
  // is dir/prefi plus six characters; the file is created empty, regular and with mode 0600.
  ASSERT_EQ(FileSystem::GetTempFileName(W(dir.path()), u"prefixlong", name), 0u);
  std::string narrow = narrow_lib(name);
  EXPECT_EQ(narrow.rfind(dir / "prefi", 0), 0u) << narrow;
  EXPECT_EQ(narrow.size(), (dir / "prefi").size() + 6);
  struct stat st;
  ASSERT_EQ(lstat(narrow.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  WString second;
  // A trailing slash on the directory is accepted, and the second call picks a different name.
  ASSERT_EQ(FileSystem::GetTempFileName(W(dir.path() + "/"), u"edf", second), 0u);
  EXPECT_NE(second, name);

  WString kept = u"kept";
  // On failure the output name keeps its old value; a missing directory and a regular file in
  // place of the directory both give kErrorCannotWrite.
  EXPECT_EQ(FileSystem::GetTempFileName(W(dir / "missing"), u"Qr", kept), kErrorCannotWrite);
  EXPECT_EQ(kept, u"kept");
  writeFile(dir / "afile", "");
  EXPECT_EQ(FileSystem::GetTempFileName(W(dir / "afile"), u"Qr", kept), kErrorCannotWrite);
}

TEST(TempFile, ReportsCannotWriteWhenCreationIsRefused) {
  TempDir dir;
  SysCalls calls = kRealSysCalls;
  // Every open is refused, so no candidate file can be created, and the call reports
  // kErrorCannotWrite.
  calls.open = [](const char*, int, mode_t) -> int {
    errno = EACCES;
    return -1;
  };
  ScopedSysCalls scoped(calls);
  WString name;
  EXPECT_EQ(FileSystem::GetTempFileName(W(dir.path()), u"Qr", name), kErrorCannotWrite);
  EXPECT_TRUE(name.empty());
}

TEST(FreeSpace, CappedAt32Bits) {
  DWORD bytes = 1;
  // A null output pointer is refused.
  EXPECT_EQ(FileSystem::GetFreeSpaceTmpDir(nullptr), kErrorInvalidParameter);
  SysCalls calls = kRealSysCalls;
  calls.statvfs = hugeStatvfs;
  ScopedSysCalls scoped(calls);
  // 2^52 bytes clips to 0xFFFFFFFF instead of being cut to its low 32 bits, which would read as 0.
  EXPECT_EQ(FileSystem::GetFreeSpaceTmpDir(&bytes), 0u);
  EXPECT_EQ(bytes, 0xFFFFFFFFu);
}

TEST(CreateFile, DispositionsAndHandles) {
  TempDir dir;
  std::string path = dir / "f";
  writeFile(path, std::string(100, 'x'));

  HANDLE h = kInvalidHandle;
  ASSERT_EQ(FileSystem::CreateFile(W(path), kGenericWrite, 0, kCreateAlways, h), 0u);
  DWORD written = 0;
  ASSERT_EQ(FileSystem::WriteFile(h, "0123456789", 10, &written, nullptr), 0u);
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(readFile(path).size(), 100u);  // create-always does not truncate
  // Cuts the file at the current pointer, which is at 10 after the write.
  ASSERT_EQ(FileSystem::SetEndOfFile(h), 0u);
  EXPECT_EQ(readFile(path), "0123456789");
  EXPECT_EQ(FileSystem::CloseHandle(h), 0u);

  HANDLE missing = kInvalidHandle;
  EXPECT_EQ(FileSystem::CreateFile(W(dir / "missing"), kGenericRead, 0, kOpenExisting, missing), kErrorFileNotFound);
  EXPECT_EQ(missing, kInvalidHandle);
  EXPECT_EQ(FileSystem::GetLastError(), kErrorFileNotFound);

  HANDLE truncating = kInvalidHandle;
  // Truncate-existing empties the file as soon as it is opened.
  ASSERT_EQ(FileSystem::CreateFile(W(path), kGenericRead | kGenericWrite, 0, kTruncateExisting, truncating), 0u);
  EXPECT_EQ(readFile(path), "");
  FileSystem::CloseHandle(truncating);

  HANDLE dirHandle = kInvalidHandle;
  // A directory cannot be opened for writing, and the handle stays invalid.
  EXPECT_EQ(FileSystem::CreateFile(W(dir.path()), kGenericWrite, 0, kCreateAlways, dirHandle), kErrorInvalidParameter);
  EXPECT_EQ(dirHandle, kInvalidHandle);
}

TEST(CreateFile, InvalidHandleIsRefused) {
  DWORD n = 0;
  EXPECT_EQ(FileSystem::WriteFile(kInvalidHandle, "x", 1, &n, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(FileSystem::GetLastError(), kErrorInvalidHandle);
  EXPECT_EQ(FileSystem::SetEndOfFile(kInvalidHandle), kErrorInvalidHandle);
  EXPECT_EQ(FileSystem::GetLastError(), kErrorInvalidHandle);
  // SetFilePointer signals failure through 0xFFFFFFFF rather than through an error code.
  EXPECT_EQ(FileSystem::SetFilePointer(kInvalidHandle, 0, nullptr, kFileBegin), 0xFFFFFFFFu);
  EXPECT_EQ(FileSystem::GetFileTime(kInvalidHandle, nullptr, nullptr, nullptr), kErrorInvalidHandle);
  _FILETIME t = EpochToFileTime(0);
  EXPECT_EQ(FileSystem::SetFileTime(kInvalidHandle, nullptr, nullptr, &t), kErrorInvalidHandle);
  // With a null count pointer, the parameter error wins over the invalid handle.
  EXPECT_EQ(FileSystem::WriteFile(kInvalidHandle, "x", 1, nullptr, nullptr), kErrorInvalidParameter);
}

TEST(ReadFile, ShortAtEndAndAcrossShortReads) {
  TempDir dir;
  std::string path = dir / "r";
  writeFile(path, "0123456789ABCDEF");
  HANDLE h = kInvalidHandle;
  ASSERT_EQ(FileSystem::CreateFile(W(path), kGenericRead, 0, kOpenExisting, h), 0u);
  // With the pointer at 12 of 16 bytes, a 10-byte read returns the 4 bytes left and still
  // succeeds; got starts at 99 to show that it is overwritten.
  EXPECT_EQ(FileSystem::SetFilePointer(h, 12, nullptr, kFileBegin), 12u);
  char buf[10];
  DWORD got = 99;
  EXPECT_EQ(FileSystem::ReadFile(h, buf, 10, &got, nullptr), 0u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buf, 4), "CDEF");

  // Short reads and an interrupted call are carried on until the count.
  g_fault = Fault{2, 0, EINTR};
  SysCalls calls = kRealSysCalls;
  calls.read = faultyRead;
  {
    ScopedSysCalls scoped(calls);
    FileSystem::SetFilePointer(h, 0, nullptr, kFileBegin);
    EXPECT_EQ(FileSystem::ReadFile(h, buf, 10, &got, nullptr), 0u);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // A real I/O error on the first read is not retried and maps to kErrorInvalidParameter.
    g_fault = Fault{1, 0, EIO};
    EXPECT_EQ(FileSystem::ReadFile(h, buf, 10, &got, nullptr), kErrorInvalidParameter);
  }
  EXPECT_EQ(FileSystem::ReadFile(h, buf, 10, nullptr, nullptr), kErrorInvalidParameter);
  FileSystem::CloseHandle(h);
}

TEST(WriteFile, FullDiskFailsAndPartialWritesAreCompleted) {
  TempDir dir;
  std::string path = dir / "w";
  HANDLE h = kInvalidHandle;
  ASSERT_EQ(FileSystem::CreateFile(W(path), kGenericWrite, 0, kCreateAlways, h), 0u);
  SysCalls calls = kRealSysCalls;
  calls.write = faultyWrite;
  ScopedSysCalls scoped(calls);
  DWORD n = 0;
  // The first write puts down 6 of the 10 bytes, WriteFile writes the remaining 4 itself, and it
  // reports 10.
  g_fault = Fault{1, 0, 0, 4};
  EXPECT_EQ(FileSystem::WriteFile(h, "0123456789", 10, &n, nullptr), 0u);
  EXPECT_EQ(n, 10u);
  // An interrupted write is retried, so "abc" is written in full.
  g_fault = Fault{1, 0, EINTR};
  EXPECT_EQ(FileSystem::WriteFile(h, "abc", 3, &n, nullptr), 0u);
  // ENOSPC is final: nothing of "zz" reaches the file, as the content check after close shows.
  g_fault = Fault{1, 0, ENOSPC};
  EXPECT_EQ(FileSystem::WriteFile(h, "zz", 2, &n, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(FileSystem::GetLastError(), kErrorInvalidParameter);
  FileSystem::CloseHandle(h);
  EXPECT_EQ(readFile(path), "0123456789abc");
}

TEST(FilePointer, HighPartAndFailure) {
  TempDir dir;
  std::string path = dir / "p";
  writeFile(path, "abc");
  HANDLE h = kInvalidHandle;
  ASSERT_EQ(FileSystem::CreateFile(W(path), kGenericRead | kGenericWrite, 0, kOpenExisting, h), 0u);
  // Seeking 0 from the end returns the size, 3.
  EXPECT_EQ(FileSystem::SetFilePointer(h, 0, nullptr, kFileEnd), 3u);
  long high = 1;
  // high = 1 with low 5 asks for offset 2^32 + 5; the call returns the low part and writes back 1
  // as the high part.
  EXPECT_EQ(FileSystem::SetFilePointer(h, 5, &high, kFileBegin), 5u);
  EXPECT_EQ(high, 1);  // 4 GiB + 5: sparse, fine on every usual file system
  // A negative absolute offset fails; 0xFFFFFFFF could also be a valid low part, so only the
  // nonzero last error marks it as a failure.
  EXPECT_EQ(FileSystem::SetFilePointer(h, -10, nullptr, kFileBegin), 0xFFFFFFFFu);
  EXPECT_NE(FileSystem::GetLastError(), 0u);  // a failed seek never reads as success
  FileSystem::CloseHandle(h);
}

TEST(FileTimes, SetAndGetWholeSeconds) {
  TempDir dir;
  std::string path = dir / "t";
  writeFile(path, "x");
  HANDLE h = kInvalidHandle;
  ASSERT_EQ(FileSystem::CreateFile(W(path), kGenericWrite, 0, kOpenExisting, h), 0u);
  _FILETIME t = EpochToFileTime(1234567890);
  // 5000000 ticks is half a second; SetFileTime stores whole seconds, so the half is dropped and
  // the nanoseconds read back as 0.
  uint64_t ticks = ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) + 5000000;
  _FILETIME withFraction{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  EXPECT_EQ(FileSystem::SetFileTime(h, nullptr, nullptr, &withFraction), 0u);
  // A call with no time at all is refused.
  EXPECT_EQ(FileSystem::SetFileTime(h, nullptr, nullptr, nullptr), kErrorInvalidParameter);
  _FILETIME got{};
  EXPECT_EQ(FileSystem::GetFileTime(h, nullptr, nullptr, &got), 0u);
  EXPECT_EQ(FileTimeToEpoch(got), 1234567890);
  FileSystem::CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // Only the last-write time was passed, yet the access time is set to the same second.
  EXPECT_EQ(st.st_atim.tv_sec, 1234567890);
}

TEST(FileSize, OfPathOrUnavailable) {
  TempDir dir;
  writeFile(dir / "s", "12345");
  DWORD size = 0;
  EXPECT_EQ(FileSystem::GetFileSize(W(dir / "s"), &size), 0u);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(FileSystem::GetFileSize(W(dir / "missing"), &size), kErrorSizeNotAvailable);
  // A null output pointer gives the same code as a missing file.
  EXPECT_EQ(FileSystem::GetFileSize(W(dir / "s"), nullptr), kErrorSizeNotAvailable);
}

// Names with quotes, command substitutions, blanks, wildcards, a backslash and a leading dash; if
// any operation went through a shell, the substitutions would create a file named pwned.
const std::vector<std::string> kHostileNames = {
    "quote\"d", "single'q", "dollar $(touch pwned)", "back`touch pwned`tick", "blank name",
    "star*", "semi;colon", "non-\xC3\xA4scii \xE1\x83\x90", "-dash", "back\\slash",
};

TEST(ShellFreeOperations, HostileNamesAreTakenLiterally) {
  TempDir dir;
  for (const std::string& name : kHostileNames) {
    std::string sub = dir / name;
    // CreateDirectory builds the missing levels sub and sub/a on the way, and it accepts a
    // directory that already exists.
    std::string nested = sub + "/a/" + name;
    EXPECT_EQ(FileSystem::CreateDirectory(W(nested)), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(nested.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(FileSystem::CreateDirectory(W(nested)), 0u) << "existing directory is fine";

    std::string file = sub + "/" + name + ".cfg";
    writeFile(file, "payload");
    std::string moved = nested + "/" + name + ".moved";
    EXPECT_EQ(FileSystem::MoveFile(W(file), W(moved)), 0u) << name;
    EXPECT_EQ(readFile(moved), "payload");
    EXPECT_FALSE(exists(file));

    EXPECT_EQ(FileSystem::DeleteFile(W(moved)), 0u);
    EXPECT_FALSE(exists(moved));
    // sub still holds a/<name>, so RemoveDirectory must remove everything below it too.
    EXPECT_EQ(FileSystem::RemoveDirectory(W(sub)), 0u);
    EXPECT_FALSE(exists(sub)) << name;
  }
  // Neither the test directory nor the working directory may hold a file made by a substituted
  // command.
  EXPECT_FALSE(exists(dir / "pwned"));
  EXPECT_FALSE(exists("pwned"));
}

TEST(ShellFreeOperations, ResultCodes) {
  TempDir dir;
  writeFile(dir / "file", "x");
  // A path through a regular file, or onto one, reports kErrorFileNotFound.
  EXPECT_EQ(FileSystem::CreateDirectory(W(dir / "file/sub")), kErrorFileNotFound);
  EXPECT_EQ(FileSystem::CreateDirectory(W(dir / "file")), kErrorFileNotFound);
  EXPECT_EQ(FileSystem::MoveFile(W(dir / "missing"), W(dir / "to")), kErrorFileNotFound);
  EXPECT_FALSE(exists(dir / "to"));
  EXPECT_EQ(FileSystem::MoveFile(W(dir / "file"), W(dir / "no/such/dir/to")), kErrorFileNotFound);
  EXPECT_TRUE(exists(dir / "file"));
  // Deleting or removing something that does not exist, even an empty path, counts as success.
  EXPECT_EQ(FileSystem::DeleteFile(W(dir / "missing")), 0u);
  EXPECT_EQ(FileSystem::RemoveDirectory(W(dir / "missing")), 0u);
  EXPECT_EQ(FileSystem::RemoveDirectory(u""), 0u);
}

TEST(ShellFreeOperations, RemoveDirectoryNeverFollowsLinks) {
  TempDir dir;
  std::string outside = dir / "outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
  writeFile(outside + "/keep", "keep");
  std::string tree = dir / "tree";
  ASSERT_EQ(FileSystem::CreateDirectory(W(tree + "/sub")), 0u);
  writeFile(tree + "/sub/f", "f");
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
  // The tree holds a symlink to a directory outside it; removal deletes the link itself and leaves
  // outside/keep intact.
  EXPECT_EQ(FileSystem::RemoveDirectory(W(tree + "/")), 0u);
  EXPECT_FALSE(exists(tree));
  EXPECT_EQ(readFile(outside + "/keep"), "keep");
}

TEST(ShellFreeOperations, MoveAcrossFileSystemsKeepsBytesModeAndTimes) {
  TempDir dir;
  std::string from = dir / "from \"x\"";
  // 3 << 20 is 3 MiB of 'b' with one 'Q' at 12345, so a chunk copied to the wrong offset changes
  // the content.
  std::string big(3 << 20, 'b');
  big[12345] = 'Q';
  writeFile(from, big);
  chmod(from.c_str(), 0640);
  // utimes takes the access time first and then the modification time; the modification time
  // 1200000000 must survive the copy.
  struct timeval times[2] = {{1000000000, 0}, {1200000000, 0}};
  utimes(from.c_str(), times);
  std::string to = dir / "to";
  writeFile(to, "old content that is replaced");

  SysCalls calls = kRealSysCalls;
  // The direct rename fails with EXDEV, so MoveFile copies the data into a file whose name holds
  // the .w5mv marker and then renames that file over the destination, replacing its old content.
  calls.rename = [](const char* a, const char* b) -> int {
    // Only the final rename of the copy is allowed: it stays inside one directory.
    std::string s(a);
    if (s.find(".w5mv") != std::string::npos) return kRealSysCalls.rename(a, b);
    return crossDeviceRename(a, b);
  };
  {
    ScopedSysCalls scoped(calls);
    EXPECT_EQ(FileSystem::MoveFile(W(from), W(to)), 0u);
  }
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(readFile(to), big);
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(mtimeOf(to), 1200000000);

  // A copy that fails half-way leaves the source and the destination alone.
  writeFile(from, "source");
  // The first write of the copy fails with ENOSPC; MoveFile reports kErrorFileNotFound, and the
  // scan for the marker below checks that the partial copy was deleted.
  g_fault = Fault{1, 0, ENOSPC};
  calls.write = faultyWrite;
  {
    ScopedSysCalls scoped(calls);
    EXPECT_EQ(FileSystem::MoveFile(W(from), W(to)), kErrorFileNotFound);
  }
  EXPECT_EQ(readFile(from), "source");
  EXPECT_EQ(readFile(to), big);
  int leftovers = 0;
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d)) leftovers += std::string(e->d_name).find(".w5mv") != std::string::npos;
    closedir(d);
  }
  EXPECT_EQ(leftovers, 0);
}

}  // namespace
