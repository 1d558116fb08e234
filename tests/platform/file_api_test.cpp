// The file API that install/ and starter/ use: what stands at a path, mkdir -p
// with the levels it made, the atomic replacement (faults injected through the
// system-call table), reads that must not hang on a FIFO, and the owners of
// descriptors.
#include "platform/file_api.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_at.h"
#include "platform/file_finder.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "platform/unique_fd.h"
#include "tests/platform/test_support.h"
#include "tests/support/refusing_dirs.h"

namespace {

// Names a shell or a careless quoting would break on.
const char kOddName[] = "it's \"odd\" $HOME `x` ünï";

// Collects the entries of a directory other than "." and "..", sorted so that tests can compare
// against a fixed vector whatever order readdir gives. A directory that cannot be opened yields an
// empty vector rather than an error, so a missing directory and an empty one look the same here.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Masks with 07777 to keep the permission, set-id and sticky bits and drop the file-type bits.
// stat follows links, so a link reports its target's mode, and any stat failure returns 0, which
// no expected mode in these tests equals.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// F_GETFD fails with -1 only when the descriptor is not open, so this tells whether an owner has
// closed it without touching the descriptor's state.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// --- what stands at a path ---

struct StatusCase {
  // Relative to the fixture's base directory and may hold a slash, as in "regular/below", which
  // passes through a regular file.
  const char* name;
  FileType own;       // file_status
  FileType followed;  // followed_file_status
  bool directory;     // is_directory
  bool missing;       // file_status(...).missing()
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.name; }

// Each name but the last two matches an entry that SetUp creates. "regular/below" fails lookup
// with ENOTDIR because "regular" is a file, and it is expected to count as missing just like a
// name that is simply absent.
const StatusCase kStatusCases[] = {
    {"regular", FileType::kRegular, FileType::kRegular, false, false},
    {"directory", FileType::kDirectory, FileType::kDirectory, true, false},
    {"linkToFile", FileType::kSymbolicLink, FileType::kRegular, false, false},
    {"linkToDirectory", FileType::kSymbolicLink, FileType::kDirectory, true, false},
    {"danglingLink", FileType::kSymbolicLink, FileType::kNone, false, false},
    {"fifo", FileType::kOther, FileType::kOther, false, false},
    {"missing", FileType::kNone, FileType::kNone, false, true},
    {"regular/below", FileType::kNone, FileType::kNone, false, true},  // ENOTDIR
};

// Builds one entry of each kind under a directory with an awkward name. The links are relative, so
// they resolve inside base_ wherever the temporary directory lives.
class FileStatusTable : public ::testing::TestWithParam<StatusCase> {
 protected:
  void SetUp() override {
    // Every path given to the API then carries quotes, a dollar sign, a backtick and non-ASCII
    // bytes.
    base_ = dir_ / kOddName;
    ASSERT_EQ(mkdir(base_.c_str(), 0755), 0);
    writeFile(base_ + "/regular", "12345");
    ASSERT_EQ(mkdir((base_ + "/directory").c_str(), 0755), 0);
    ASSERT_EQ(symlink("regular", (base_ + "/linkToFile").c_str()), 0);
    ASSERT_EQ(symlink("directory", (base_ + "/linkToDirectory").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (base_ + "/danglingLink").c_str()), 0);
    // The FIFO is created but never opened, so a status query that opened it would block the test.
    ASSERT_EQ(mkfifo((base_ + "/fifo").c_str(), 0600), 0);
  }
  TempDir dir_;
  std::string base_;
};

TEST_P(FileStatusTable, ReportsWhatStandsThere) {
  const StatusCase& c = GetParam();
  const std::string path = base_ + "/" + c.name;
  const FileStatus own = file_status(path);
  EXPECT_EQ(own.type, c.own);
  EXPECT_EQ(own.missing(), c.missing);
  // Ties the two fields together: the error is nonzero exactly when the type is kNone, including
  // for "regular/below".
  EXPECT_EQ(own.type == FileType::kNone, own.error != 0);
  // The followed status resolves links, so a dangling link is kSymbolicLink on its own but kNone
  // when followed, while still not counting as missing.
  EXPECT_EQ(followed_file_status(path).type, c.followed);
  EXPECT_EQ(is_directory(path), c.directory);
  // The wide overload must agree with the narrow one for the same path.
  EXPECT_EQ(is_directory(widen_utf8(path)), c.directory);
}

// gtest accepts only letters, digits and underscores in parameter names; the slash in
// "regular/below" is removed, giving "regularbelow", and the other names already qualify.
INSTANTIATE_TEST_SUITE_P(Kinds, FileStatusTable, ::testing::ValuesIn(kStatusCases),
                         [](const auto& testInfo) {
                           std::string name = testInfo.param.name;
                           name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
                           return name;
                         });

// chmod is not affected by the umask, so the reported mode must be exactly 0641; the size comes
// from the five bytes written.
TEST(FileStatus, CarriesSizeModeAndOwner) {
  TempDir dir;
  const std::string path = dir / "f";
  writeFile(path, "12345");
  ASSERT_EQ(chmod(path.c_str(), 0641), 0);
  const FileStatus status = file_status(path);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(status.mode, 0641u);
  EXPECT_EQ(status.owner, geteuid());
  EXPECT_GT(status.modified, 0);
  EXPECT_FALSE(is_directory(std::string()));
  // The change time is the one thing a rewrite cannot put back.
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(status.changedTime.tv_sec, st.st_ctim.tv_sec);
  EXPECT_EQ(status.changedTime.tv_nsec, st.st_ctim.tv_nsec);
  // utimensat sets both access and modification time to second 1000000000, nanosecond 1. It cannot
  // set the change time, which the kernel moves to the present, so the later status must differ
  // from that value.
  const struct timespec old[2] = {{1000000000, 1}, {1000000000, 1}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  const FileStatus touched = file_status(path);
  EXPECT_EQ(touched.modifiedTime.tv_sec, 1000000000);
  EXPECT_TRUE(touched.changedTime.tv_sec != 1000000000 || touched.changedTime.tv_nsec != 1);
}

// --- faults through the table ---

// The nth call (1-based) of an injected function fails with `error`.
struct Injection {
  // A failOn of 0 leaves the function working, because calls is at least 1 each time hit()
  // compares it.
  int failOn = 0;
  int calls = 0;
  int error = 0;
  // Every call is counted, failed or not, so after a test calls shows how many attempts were made,
  // for example 2 when an EINTR is retried once.
  bool hit() { return ++calls == failOn; }
};
// Only opens that carry O_CREAT reach hit(), so opens for reading neither count nor fail.
Injection g_open;   // opens that create
Injection g_write;
Injection g_fsync;
Injection g_rename;
Injection g_fchmod;
Injection g_mkdir;
Injection g_read;

// The wrappers below are lambdas without captures, so the state they read has to live in globals,
// and each test resets them so that counts from one test do not carry into the next.
void resetInjections() {
  for (Injection* i : {&g_open, &g_write, &g_fsync, &g_rename, &g_fchmod, &g_mkdir, &g_read}) *i = Injection();
}

// Starts from the real table and replaces seven entries with wrappers that fail on their
// configured call and otherwise forward to the real function. It only takes effect while a
// ScopedSysCalls holding it is alive.
SysCalls faultyCalls() {
  SysCalls calls = kRealSysCalls;
  calls.open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && g_open.hit()) {
      errno = g_open.error;
      return -1;
    }
    return kRealSysCalls.open(path, flags, mode);
  };
  calls.write = [](int fd, const void* buffer, size_t count) -> ssize_t {
    if (g_write.hit()) {
      errno = g_write.error;
      return -1;
    }
    // Short writes, so that a large content takes several.
    return kRealSysCalls.write(fd, buffer, count < 65536 ? count : 65536);
  };
  calls.fsync = [](int fd) {
    if (g_fsync.hit()) {
      errno = g_fsync.error;
      return -1;
    }
    return kRealSysCalls.fsync(fd);
  };
  calls.rename = [](const char* from, const char* to) {
    if (g_rename.hit()) {
      errno = g_rename.error;
      return -1;
    }
    return kRealSysCalls.rename(from, to);
  };
  calls.fchmod = [](int fd, mode_t mode) {
    if (g_fchmod.hit()) {
      errno = g_fchmod.error;
      return -1;
    }
    return kRealSysCalls.fchmod(fd, mode);
  };
  calls.mkdir = [](const char* path, mode_t mode) {
    if (g_mkdir.hit()) {
      errno = g_mkdir.error;
      return -1;
    }
    return kRealSysCalls.mkdir(path, mode);
  };
  calls.read = [](int fd, void* buffer, size_t count) -> ssize_t {
    if (g_read.hit()) {
      errno = g_read.error;
      return -1;
    }
    // Short reads, so that a loop has to carry on.
    return kRealSysCalls.read(fd, buffer, count < 3 ? count : 3);
  };
  return calls;
}

// --- atomic replacement ---

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Each test starts with no injection armed and a target holding "old content\n" with mode 0640,
  // which the fault cases check is left untouched.
  void SetUp() override {
    resetInjections();
    target_ = dir_ / kOddName;
    writeFile(target_, "old content\n");
    ASSERT_EQ(chmod(target_.c_str(), 0640), 0);
  }

  // Asks replace_file to carry over the target's current mode, owner and group and to sync the
  // directory after the rename. The status is read at the moment of the call, so a chmod or chown
  // made earlier in a test is what gets kept.
  ReplaceAttributes keepingOld() const {
    const FileStatus old = file_status(target_);
    ReplaceAttributes attributes;
    attributes.keepMode = true;
    attributes.mode = old.mode;
    attributes.keepOwner = true;
    attributes.owner = old.owner;
    attributes.group = old.group;
    attributes.syncDirectory = true;
    return attributes;
  }

  // The seam lives until the function returns, so the faulty table covers keepingOld() and the
  // replace_file call and nothing after it.
  ReplaceResult replaceFaulty(const std::string& content) {
    ScopedSysCalls seam(faultyCalls());
    return replace_file(target_, content, keepingOld());
  }

  TempDir dir_;
  std::string target_;
};

// One armed fault: which global injection to arm, on which call, with which errno, and which step
// the result must name.
struct FaultCase {
  const char* name;
  Injection* injection;
  int failOn;
  int error;
  ReplaceStep step;
};

std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

// EINTR from fsync is expected to come back as a failed flush, whereas EINTR from open and write
// is retried in InterruptedCallsAreRetried. EXDEV from rename is likewise reported as a rename
// failure.
const FaultCase kFaultCases[] = {
    {"CreateRefused", &g_open, 1, EACCES, ReplaceStep::kCreate},
    {"ModeRefused", &g_fchmod, 1, EPERM, ReplaceStep::kAttributes},
    {"DiskFull", &g_write, 1, ENOSPC, ReplaceStep::kWrite},
    {"DiskFullLater", &g_write, 2, ENOSPC, ReplaceStep::kWrite},
    {"FlushFails", &g_fsync, 1, EIO, ReplaceStep::kFlush},
    {"FlushInterrupted", &g_fsync, 1, EINTR, ReplaceStep::kFlush},
    {"RenameRefused", &g_rename, 1, EACCES, ReplaceStep::kRename},
    {"RenameAcrossDevices", &g_rename, 1, EXDEV, ReplaceStep::kRename},
};

// Adds parameters to the fixture, so every fault case gets a fresh target and a cleared set of
// injections.
class ReplaceFaultTable : public ReplaceFileTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ReplaceFaultTable, LeavesTheOldFileAndNoTemporary) {
  const FaultCase& c = GetParam();
  c.injection->failOn = c.failOn;
  c.injection->error = c.error;
  // Large enough for several writes when the table makes them short.
  const ReplaceResult result = replaceFaulty(std::string(300000, 'n'));
  EXPECT_EQ(result.step, c.step);
  EXPECT_EQ(result.error, c.error);
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(readFile(target_), "old content\n");
  EXPECT_EQ(modeOf(target_), 0640u);
  // Only the target remains in the directory, so the temporary file made for the new content was
  // removed on every failure path.
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{kOddName});
}

INSTANTIATE_TEST_SUITE_P(Faults, ReplaceFaultTable, ::testing::ValuesIn(kFaultCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// With noReplace set, an existing file at the target makes the rename step fail with EEXIST.
// replaceAnyway is given the status of what stands there and, by returning true, lets the
// replacement go ahead.
TEST_F(ReplaceFileTest, NoReplaceLeavesAFileThatAppearedAndFallsBackWhereItCannotBePromised) {
  ReplaceAttributes attributes;
  attributes.noReplace = true;
  // target_ stands there: refused, the temporary file gone.
  ReplaceResult result = replace_file(target_, "new\n", attributes);
  EXPECT_EQ(ReplaceStep::kRename, result.step);
  EXPECT_EQ(EEXIST, result.error);
  EXPECT_EQ(readFile(target_), "old content\n");
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{kOddName});
  // Unless the caller knows it for its own.
  attributes.replaceAnyway = [](const FileStatus& there) { return there.type == FileType::kRegular; };
  ASSERT_TRUE(replace_file(target_, "mine\n", attributes).ok());
  EXPECT_EQ(readFile(target_), "mine\n");
  // A file system without RENAME_NOREPLACE (EINVAL), or a kernel or sandbox
  // without renameat2 (ENOSYS, or EPERM from a seccomp filter): the plain
  // rename.
  attributes.replaceAnyway = nullptr;
  // Static so that the captureless lambda below can read it without capturing it.
  static int refusal;
  for (const int error : {EINVAL, ENOSYS, EPERM}) {
    SCOPED_TRACE(error);
    // Each iteration starts with no file at the target, so the first replace creates it and the
    // second finds it there. The first iteration removes the "mine\n" written above.
    ASSERT_EQ(0, unlink(target_.c_str()));
    refusal = error;
    SysCalls calls = kRealSysCalls;
    // Every call of the no-replace rename fails with the error chosen for this iteration, so
    // replace_file has to fall back to its plain rename.
    calls.rename_noreplace = [](const char*, const char*) {
      errno = refusal;
      return -1;
    };
    ScopedSysCalls seam(calls);
    EXPECT_TRUE(replace_file(target_, "fresh\n", attributes).ok());
    EXPECT_EQ(readFile(target_), "fresh\n");
    // Not over a file that stands there, all the same.
    const ReplaceResult refused = replace_file(target_, "again\n", attributes);
    EXPECT_EQ(ReplaceStep::kRename, refused.step);
    EXPECT_EQ(EEXIST, refused.error);
    EXPECT_EQ(readFile(target_), "fresh\n");
  }
}

TEST_F(ReplaceFileTest, InterruptedCallsAreRetried) {
  // The first creating open and the first write each fail with EINTR; success, with g_open.calls
  // at 2, shows that the open was made again.
  g_open = Injection{1, 0, EINTR};
  g_write = Injection{1, 0, EINTR};
  const ReplaceResult result = replaceFaulty("new\n");
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(g_open.calls, 2);
  EXPECT_EQ(readFile(target_), "new\n");
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{kOddName});
}

TEST_F(ReplaceFileTest, KeepsModeAndOwner) {
  // Only root can give a file away to another user, so only root chowns to 4321 and 8765; anyone
  // else checks that their own ids are kept.
  const bool root = geteuid() == 0;
  // Only root may give a file away; for anyone else the owner is ours anyway.
  const uid_t owner = root ? 4321 : geteuid();
  const gid_t group = root ? 8765 : getegid();
  if (root) {
    ASSERT_EQ(chown(target_.c_str(), owner, group), 0);
  }
  ASSERT_EQ(chmod(target_.c_str(), 0604), 0);
  ASSERT_TRUE(replace_file(target_, "new\n", keepingOld()).ok());
  struct stat st;
  // lstat rather than stat, so that a link left at the name would fail the S_ISREG check.
  ASSERT_EQ(lstat(target_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(readFile(target_), "new\n");
}

TEST_F(ReplaceFileTest, NewFileGetsTheUmaskedDefaultMode) {
  const std::string fresh = dir_ / "fresh $x";
  // The umask is restored right after the call, so a failing assertion below does not leave the
  // process with 027.
  const mode_t saved = umask(027);
  const ReplaceResult result = replace_file(fresh, "", ReplaceAttributes());
  umask(saved);
  ASSERT_TRUE(result.ok());
  // The default mode with 027 masked out must come to 0640: no write bit for the group and nothing
  // at all for others.
  EXPECT_EQ(modeOf(fresh), 0640u);
  EXPECT_EQ(readFile(fresh), "");
}

TEST_F(ReplaceFileTest, KeepsTimesAfterTheContentIsWritten) {
  ReplaceAttributes attributes;
  attributes.keepTimes = true;
  attributes.accessed = {1000000000, 0};
  attributes.modified = {1200000000, 0};
  // 100000 bytes of content; the kept modification time must still read 1200000000, which it could
  // not if the times were set before the writes.
  ASSERT_TRUE(replace_file(target_, std::string(100000, 't'), attributes).ok());
  EXPECT_EQ(file_status(target_).modified, 1200000000);
}

// The name is replaced, never opened: a FIFO there (which an open for writing
// would block on) and a link there (which would lead elsewhere) are both
// replaced by the new file, and what the link pointed to stays as it was.
TEST_F(ReplaceFileTest, ReplacesAFifoOrALinkWithoutOpeningIt) {
  const std::string fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no reader would block an open for writing; replacing the name succeeds and leaves
  // a regular file in its place.
  ASSERT_TRUE(replace_file(fifo, "was a fifo\n", ReplaceAttributes()).ok());
  EXPECT_EQ(file_status(fifo).type, FileType::kRegular);
  EXPECT_EQ(readFile(fifo), "was a fifo\n");

  const std::string link = dir_ / "link";
  // The link is relative and points at the fixture's target; after the replacement the link is a
  // regular file and the target still holds its old content.
  ASSERT_EQ(symlink(kOddName, link.c_str()), 0);
  ASSERT_TRUE(replace_file(link, "was a link\n", ReplaceAttributes()).ok());
  EXPECT_EQ(file_status(link).type, FileType::kRegular);
  EXPECT_EQ(readFile(target_), "old content\n");
}

TEST_F(ReplaceFileTest, ReadOnlyDirectoryIsACreateFailure) {
  // Root passes the permission check on a read-only directory, so the create failure cannot be
  // provoked for it.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const ReplaceResult result = replace_file(target_, "new\n", keepingOld());
  // Write permission is restored before any check, so TempDir can remove the directory whatever
  // the outcome.
  chmod(dir_.path().c_str(), 0755);
  EXPECT_EQ(result.step, ReplaceStep::kCreate);
  EXPECT_EQ(result.error, EACCES);
  EXPECT_EQ(readFile(target_), "old content\n");
}

// --- whether a new file could be made ---

// The access check in the kernel answers for a read-only mount and an
// immutable directory itself; the C library's stand-in for AT_EACCESS (a
// set-id program where the kernel lacks faccessat2) looks at the mode bits
// only and lets root through both. Either way those two are refused, and
// nothing is created, renamed or removed to find out.
int g_changes = 0;

// Counts every call that could change the file system: opens that create, truncate or write,
// mkdir, unlink and rename. With accessSaysYes the access check always answers 0, so
// directory_access has to notice the read-only mount and the immutable directory some other way.
SysCalls countingChanges(bool accessSaysYes) {
  SysCalls calls = kRealSysCalls;
  calls.open = [](const char* path, int flags, mode_t mode) {
    if (flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) ++g_changes;
    return kRealSysCalls.open(path, flags, mode);
  };
  calls.mkdir = [](const char* path, mode_t mode) {
    ++g_changes;
    return kRealSysCalls.mkdir(path, mode);
  };
  calls.unlink = [](const char* path) {
    ++g_changes;
    return kRealSysCalls.unlink(path);
  };
  calls.rename = [](const char* from, const char* to) {
    ++g_changes;
    return kRealSysCalls.rename(from, to);
  };
  if (accessSaysYes) calls.faccessat = [](int, const char*, int, int) { return 0; };
  return calls;
}

TEST(DirectoryAccess, WhyNotEvenWhereTheAccessCheckSaysYes) {
  TempDir dir;
  const std::string plain = dir / "open";
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  writeFile(dir / "file", "x");
  ASSERT_EQ(symlink("open", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("gone", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "read-only").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "frozen").c_str(), 0777), 0);
  // Both helpers may be unable to make their kind of directory, for example without privileges;
  // available() then says so and the case is skipped.
  test_support::ReadOnlyMount readOnly(dir / "read-only", 0777);
  test_support::ImmutableDirectory frozen(dir / "frozen");
  struct Case {
    const char* name;
    std::string path;
    int error;
    bool available;
  } cases[] = {
      {"a directory", plain, 0, true},
      {"with a final slash", plain + "/", 0, true},
      {"through a link", dir / "link", 0, true},
      {"a file", dir / "file", ENOTDIR, true},
      {"below a file", dir / "file/x", ENOTDIR, true},
      {"a link to nothing", dir / "dangling", ENOENT, true},
      {"nothing", dir / "missing", ENOENT, true},
      {"no name", "", ENOENT, true},
      {"a read-only mount", dir / "read-only", EROFS, readOnly.available()},
      {"an immutable directory", dir / "frozen", EPERM, frozen.available()},
  };
  // Every case runs twice, once with the real access check and once with one that always says yes,
  // and both times must make no change at all.
  for (const bool accessSaysYes : {false, true}) {
    ScopedSysCalls seam(countingChanges(accessSaysYes));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (accessSaysYes ? ", access says yes" : ""));
      if (!c.available) continue;  // cannot be made here
      g_changes = 0;
      // The expected value is an errno, 0 for a usable directory; strerror of it is printed so a
      // failure names the error.
      EXPECT_EQ(directory_access(c.path), c.error) << std::strerror(c.error);
      EXPECT_EQ(g_changes, 0);
    }
  }
  // The plain directory stays empty, so no probe file was created there to test writability.
  EXPECT_EQ(namesIn(plain), std::vector<std::string>());
}

// The access check's own refusal is the answer; an interrupted one is asked
// again.
int g_accessCalls = 0;

TEST(DirectoryAccess, TheAccessChecksRefusalIsTheAnswer) {
  TempDir dir;
  SysCalls calls = kRealSysCalls;
  calls.faccessat = [](int, const char*, int, int) {
    // The first call is interrupted and the second refuses, so the answer is EACCES after exactly
    // two calls.
    errno = ++g_accessCalls == 1 ? EINTR : EACCES;
    return -1;
  };
  ScopedSysCalls seam(calls);
  EXPECT_EQ(directory_access(dir.path()), EACCES);
  EXPECT_EQ(g_accessCalls, 2);
}

TEST(TemporaryNames, BesideTheTargetHiddenAndFresh) {
  // Two calls with the same target must give different names, both in the target's own directory.
  const std::string first = temporary_name_beside("/some dir/it's.cfg");
  const std::string second = temporary_name_beside("/some dir/it's.cfg");
  // The name is the target's base name with a leading dot, then a fixed marker, then six further
  // characters.
  EXPECT_EQ(first.rfind("/some dir/.it's.cfg.w5mv", 0), 0u) << first;
  EXPECT_EQ(first.size(), std::string("/some dir/.it's.cfg.w5mv").size() + 6);
  EXPECT_NE(first, second);
  // A target without a directory part gives a temporary name without one.
  EXPECT_EQ(temporary_name_beside("plain").rfind(".plain.w5mv", 0), 0u);
  EXPECT_EQ(random_name_part(12).size(), 12u);
}

// --- links ---

TEST(ResolveLinkTarget, FollowsChainsAndStopsLoops) {
  TempDir dir;
  writeFile(dir / "real", "x");
  ASSERT_EQ(symlink("real", (dir / "one").c_str()), 0);
  // The chain mixes forms: "two" holds an absolute path to "one", which holds a relative "real".
  ASSERT_EQ(symlink((dir / "one").c_str(), (dir / "two").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("loopB", (dir / "loopA").c_str()), 0);
  ASSERT_EQ(symlink("loopA", (dir / "loopB").c_str()), 0);
  writeFile(dir / "file", "x");

  std::string target;
  FileStatus status;
  ASSERT_TRUE(resolve_link_target(dir / "two", target, status));
  // The result is the final path in the chain, not the first link's content, along with that
  // file's status.
  EXPECT_EQ(target, dir / "real");
  EXPECT_EQ(status.type, FileType::kRegular);

  // A dangling link still resolves: the target is the path it names and the status is kNone with
  // ENOENT.
  ASSERT_TRUE(resolve_link_target(dir / "dangling", target, status));
  EXPECT_EQ(target, dir / "nowhere");
  EXPECT_EQ(status.type, FileType::kNone);
  EXPECT_EQ(status.error, ENOENT);

  // A loop gives false, and so does a path that fails with ENOTDIR, since no file could be created
  // there either.
  EXPECT_FALSE(resolve_link_target(dir / "loopA", target, status));
  EXPECT_FALSE(resolve_link_target(dir / "file/below", target, status)) << "ENOTDIR is no new file";
}

// --- directories ---

TEST(MakeDirectories, ReportsExactlyTheLevelsItMade) {
  TempDir dir;
  const WString deep = widen_utf8(dir / "a b/$c/ü");
  std::vector<WString> made;
  // made receives each level that was created, from the outermost down, as wide strings.
  ASSERT_TRUE(make_directories(deep, 0700, &made));
  EXPECT_EQ(made, (std::vector<WString>{widen_utf8(dir / "a b"), widen_utf8(dir / "a b/$c"), deep}));
  // Only the owner bits are compared, since the umask may clear others but leaves these alone.
  EXPECT_EQ(modeOf(dir / "a b/$c/ü") & 0700, 0700u);

  made.clear();
  // A second call on the same path succeeds and reports nothing, since nothing was made.
  ASSERT_TRUE(make_directories(deep, 0700, &made));
  EXPECT_TRUE(made.empty()) << "an existing directory is success, and not ours";

  ASSERT_EQ(symlink("a b", (dir / "link").c_str()), 0);
  // Through a link only the new level is reported, and under the path as given, not the link's
  // resolved directory.
  EXPECT_TRUE(make_directories(widen_utf8(dir / "link/new"), 0700, &made));
  EXPECT_EQ(made, std::vector<WString>{widen_utf8(dir / "link/new")});

  writeFile(dir / "file", "x");
  made.clear();
  // Both a file at the path and a path below a file fail, and made stays empty.
  EXPECT_FALSE(make_directories(widen_utf8(dir / "file"), 0700, &made));
  EXPECT_FALSE(make_directories(widen_utf8(dir / "file/sub"), 0700, &made));
  EXPECT_TRUE(made.empty());
}

TEST(MakeDirectories, ReportsLevelsMadeBeforeAFailure) {
  TempDir dir;
  resetInjections();
  // The first mkdir, for "x", succeeds; the second, for "y", fails with ENOSPC.
  g_mkdir = Injection{2, 0, ENOSPC};
  std::vector<WString> made;
  {
    ScopedSysCalls seam(faultyCalls());
    EXPECT_FALSE(make_directories(widen_utf8(dir / "x/y/z"), 0777, &made));
  }
  EXPECT_EQ(made, std::vector<WString>{widen_utf8(dir / "x")});
  // "x" is reported as made and is left in place, empty, rather than removed.
  EXPECT_EQ(namesIn(dir / "x"), std::vector<std::string>{});
}

TEST(MakeDirectory, RetriesAnInterruptionAndReportsErrno) {
  TempDir dir;
  resetInjections();
  g_mkdir = Injection{1, 0, EINTR};
  {
    ScopedSysCalls seam(faultyCalls());
    // The first mkdir is interrupted and retried, giving two calls; make_directory returns 0 on
    // success and an errno value on failure.
    EXPECT_EQ(make_directory(dir / "new", 0700), 0);
  }
  EXPECT_EQ(g_mkdir.calls, 2);
  EXPECT_EQ(make_directory(dir / "new", 0700), EEXIST);
  EXPECT_EQ(make_directory(dir / "missing/new", 0700), ENOENT);
}

TEST(ListDirectory, NamesWithoutDotsOrFalse) {
  TempDir dir;
  writeFile(dir / kOddName, "");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::vector<DirectoryEntry> entries;
  // The FIFO and the subdirectory are listed like any file, and "." and ".." are left out.
  ASSERT_TRUE(list_directory(dir.path(), entries));
  std::vector<std::string> names;
  for (const DirectoryEntry& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fifo", "it's \"odd\" $HOME `x` ünï", "sub"}));
  // A failed listing leaves entries empty, even though the previous call had filled it.
  EXPECT_FALSE(list_directory(dir / "missing", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(list_directory(dir / kOddName, entries)) << "a file is no directory";
}

// A folder of another user, as O_NOATIME meets it: refused.
int g_noAtimeRefusals = 0;
// Stands in for the EPERM that O_NOATIME gets on a file the caller does not own; other opens go
// through unchanged.
int openat_refusing_no_atime(int directory, const char* path, int flags, mode_t mode) {
  if ((flags & O_NOATIME) != 0) {
    ++g_noAtimeRefusals;
    errno = EPERM;
    return -1;
  }
  return kRealSysCalls.openat(directory, path, flags, mode);
}

// Every way of looking into a folder leaves its access time as it was, even
// where a read would move it (relatime: access and modification time
// equal); where the system does not let this user keep it (another user's
// folder), the folder is still read.
TEST(ListDirectory, ALookKeepsTheFoldersAccessTimeWhereItMayAndReadsItAnyway) {
  TempDir dir;
  const std::string folder = dir / kOddName;
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  writeFile(folder + "/a.cfg", "");
  // Three ways of looking into the folder, each checked for the folder's access time and for its
  // behaviour when O_NOATIME is refused.
  const struct {
    const char* name;
    std::function<bool()> look;
  } looks[] = {
      {"list_directory", [&] {
         std::vector<DirectoryEntry> entries;
         return list_directory(folder, entries) && entries.size() == 1 && entries[0].name == "a.cfg";
       }},
      {"list_directory_at", [&] {
         // The descriptor is opened here by plain open, outside the table, yet the refusal count
         // must still come to one for this look.
         UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
         std::vector<DirectoryEntry> entries;
         return list_directory_at(fd.get(), entries) && entries.size() == 1 && entries[0].name == "a.cfg";
       }},
      {"path_exists", [&] { return path_exists(widen_lib(folder + "/a.cfg")); }},
  };
  SysCalls refusing = kRealSysCalls;
  refusing.openat = openat_refusing_no_atime;
  for (const auto& look : looks) {
    SCOPED_TRACE(look.name);
    // Access and modification time are set equal, the case in which relatime would move the access
    // time on a read.
    const struct timespec past[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);
    EXPECT_TRUE(look.look());
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The access time must be exactly as set, to the nanosecond.
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 123456789);
    g_noAtimeRefusals = 0;
    {
      ScopedSysCalls seam(refusing);
      // With O_NOATIME refused, the look must still succeed.
      EXPECT_TRUE(look.look()) << "not read where its time could not be kept";
    }
    // Exactly one O_NOATIME open was refused for each look.
    EXPECT_EQ(g_noAtimeRefusals, 1);
  }
}

// --- small reads ---

TEST(ReadSmallFile, WholeFileLimitAndErrors) {
  TempDir dir;
  writeFile(dir / "f", "0123456789");
  std::string bytes = "stale";
  resetInjections();
  // The second of the 3-byte reads is interrupted; the retry still yields all ten bytes.
  g_read = Injection{2, 0, EINTR};
  {
    ScopedSysCalls seam(faultyCalls());
    EXPECT_EQ(read_small_file(dir / "f", 10, bytes), 0);
  }
  EXPECT_EQ(bytes, "0123456789");

  // A limit one byte below the size gives EFBIG, and the earlier content of bytes is cleared.
  EXPECT_EQ(read_small_file(dir / "f", 9, bytes), EFBIG);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(read_small_file(dir / "missing", 10, bytes), ENOENT);
  EXPECT_EQ(read_small_file(dir / "f/below", 10, bytes), ENOTDIR);
  EXPECT_EQ(read_small_file(dir.path(), 10, bytes), EISDIR);

  resetInjections();
  g_read = Injection{2, 0, EIO};
  {
    ScopedSysCalls seam(faultyCalls());
    // A real read error on the second read returns EIO.
    EXPECT_EQ(read_small_file(dir / "f", 10, bytes), EIO);
  }
  // bytes stays empty instead of keeping the three bytes read before the error.
  EXPECT_TRUE(bytes.empty()) << "nothing of a file read in part";
}

// A FIFO without a writer: an ordinary open would wait for one forever. A
// FIFO, a device or a link to one is no file to read at all: a FIFO whose
// writer stays would give a part of what it writes, a device anything.
TEST(ReadSmallFile, OnlyRegularFilesAreReadAndNothingHangs) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string fedFifo = dir / "fed fifo";
  ASSERT_EQ(mkfifo(fedFifo.c_str(), 0600), 0);
  // Its writer is there and has written a line, as a hostile one would.
  const int reader = open(fedFifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = open(fedFifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "Key=1\n", 6), 6);
  const std::string link = dir / "link";
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  writeFile(dir / "file", "Key=2\n");
  const std::string linkToFile = dir / "link to file";
  ASSERT_EQ(symlink((dir / "file").c_str(), linkToFile.c_str()), 0);

  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {fifo, ENOTSUP}, {fedFifo, ENOTSUP}, {link, ENOTSUP}, {"/dev/null", ENOTSUP},
      {"/dev/zero", ENOTSUP}, {dir.path(), EISDIR}, {dir / "missing", ENOENT}, {linkToFile, 0},
  };
  // read_small_file, read_file_head and open_regular_file must agree on each case: only the link
  // to a regular file is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes = "stale";
    EXPECT_EQ(read_small_file(c.path, 100, bytes), c.error);
    EXPECT_EQ(bytes, c.error == 0 ? "Key=2\n" : "");
    char head[2];
    // read_file_head returns the number of bytes read, here the full two, and -1 for any failure.
    EXPECT_EQ(read_file_head(c.path, head, sizeof head), c.error == 0 ? 2 : -1);
    UniqueHandle handle;
    EXPECT_EQ(open_regular_file(widen_lib(c.path), handle), c.error);
    // The handle is valid only when the open succeeded.
    EXPECT_EQ(handle.valid(), c.error == 0);
  }
  // "fifo" has no reader open, so an open for writing cannot succeed; the answer must be false,
  // given without blocking.
  EXPECT_FALSE(can_open_for_writing(fifo)) << "no reader: ENXIO, not a hang";
  close(writer);
  close(reader);
}

// The temporary copies of a run: made exclusively and locked before they
// have a name, so that what a crash leaves can always be found by what was
// noted, and removed later only by that note: the identity at the name, and
// no live holder.
int g_linkats = 0;
// O_TMPFILE includes the O_DIRECTORY bit, so the full flag is compared and ordinary directory
// opens are not refused.
int refuse_tmpfile(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return kRealSysCalls.open(path, flags, mode);
}
// The first linkat fails with EEXIST, as if another file had already taken the chosen name; later
// calls go through. The count is reset for each case.
int first_name_taken(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (++g_linkats == 1) {
    errno = EEXIST;
    return -1;
  }
  return kRealSysCalls.linkat(fromDir, from, toDir, to, flags);
}

TEST(TempCopies, NotedBeforeTheyHaveANameAndLockedFromTheStart) {
  struct Case {
    const char* name;
    SysCalls calls;
    // Without nameless files the copy gets its name first and is locked straight away, so a sweep
    // at noting time finds it held.
    bool namedFirst;   // the file system cannot make a file without a name
    // When the first name is taken a second name is chosen, and it is noted again.
    size_t notes;      // how often `naming` is called
  } cases[] = {
      {"a file made without a name", kRealSysCalls, false, 1},
      {"a name taken before the file could have it",
       [] {
         SysCalls calls = kRealSysCalls;
         calls.linkat = first_name_taken;
         return calls;
       }(),
       false, 2},
      {"a file system without nameless files",
       [] {
         SysCalls calls = kRealSysCalls;
         calls.open = refuse_tmpfile;
         return calls;
       }(),
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string odd = dir / kOddName;
    ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
    g_linkats = 0;
    std::vector<std::string> noted;
    TempFileIdentity identity;
    WString name;
    UniqueHandle copy;
    {
      ScopedSysCalls seam(c.calls);
      // Of the prefix only "long " appears in the name, followed by six further characters.
      ASSERT_EQ(create_locked_temp_file(widen_lib(odd), u"long prefix", name, copy,
                                        [&](const std::string& path, const TempFileIdentity& noting) {
                                          noted.push_back(path);
                                          identity = noting;
                                          // A sweep that comes now finds no
                                          // file to take, or a live one.
                                          ScopedSysCalls real(kRealSysCalls);
                                          // A nameless file cannot be found at the noted path yet,
                                          // giving ENOENT; a named one is locked by its creator,
                                          // giving EBUSY.
                                          EXPECT_EQ(remove_stale_temp_file(path, noting),
                                                    c.namedFirst ? EBUSY : ENOENT);
                                        }),
                0u);
    }
    const std::string path = narrow_lib(name);
    ASSERT_EQ(noted.size(), c.notes);
    EXPECT_EQ(noted.back(), path);
    EXPECT_EQ(path.rfind(odd + "/long ", 0), 0u) << path;
    EXPECT_EQ(path.size(), (odd + "/long ").size() + 6);
    // Exactly one entry is left in the directory: the copy under its final name.
    EXPECT_EQ(namesIn(odd), std::vector<std::string>{path.substr(odd.size() + 1)}) << "one file, nothing else";
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The noted identity matches the file at the name, device and inode both.
    EXPECT_EQ(st.st_dev, identity.device);
    EXPECT_EQ(st.st_ino, identity.inode);
    const int probe = open(path.c_str(), O_RDONLY);
    // flock locks belong to the open file description, so this second open conflicts with the
    // copy's lock even within the same process.
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), -1) << "not locked";
    close(probe);
    // The sweep refuses the copy while its handle holds the lock, and removes it with 0 once the
    // handle is closed.
    EXPECT_EQ(remove_stale_temp_file(path, identity), EBUSY);
    copy.reset();
    EXPECT_EQ(remove_stale_temp_file(path, identity), 0);
    EXPECT_EQ(namesIn(odd), std::vector<std::string>());
  }
}

// What stands at a noted copy's name when the sweep comes: only the copy
// itself, unlocked, goes.
TEST(TempCopies, OnlyTheNotedCopyItselfIsRemovedAndOnlyWhenNobodyHoldsIt) {
  struct Case {
    const char* name;
    // Given the copy's path (its handle closed), puts something there;
    // returns the errno expected.
    std::function<int(const std::string& dir, const std::string& path)> arrange;
    bool copyGoes;
  } cases[] = {
      {"the copy, unlocked", [](const std::string&, const std::string&) { return 0; }, true},
      {"nothing", [](const std::string&, const std::string& path) { return unlink(path.c_str()) == 0 ? ENOENT : -1; },
       false},
      // ext4 hands the freed inode number to the very next file: only the
      // generation tells the two apart there.
      {"another file that took the name",
       [](const std::string&, const std::string& path) {
         unlink(path.c_str());
         writeFile(path, "the user's own");
         return EEXIST;
       },
       false},
      {"a link to the copy",
       [](const std::string& dir, const std::string& path) {
         // The copy itself moves to "moved" and a link to it takes its name; the link is not
         // followed, so the copy stays.
         rename(path.c_str(), (dir + "/moved").c_str());
         return symlink((dir + "/moved").c_str(), path.c_str()) == 0 ? EEXIST : -1;
       },
       false},
      {"a FIFO",
       [](const std::string&, const std::string& path) {
         unlink(path.c_str());
         return mkfifo(path.c_str(), 0600) == 0 ? EEXIST : -1;
       },
       false},
      {"the copy given to another user",
       [](const std::string&, const std::string& path) { return chown(path.c_str(), 65534, 65534) == 0 ? EEXIST : -1; },
       false},
      {"a file where a folder of its path was",
       [](const std::string& dir, const std::string&) {
         // "sub" moves aside and a regular file takes its name, so the noted path now runs through
         // a file; ENOENT is expected and nothing is removed.
         return rename((dir + "/sub").c_str(), (dir + "/aside").c_str()) == 0 && (writeFile(dir + "/sub", "x"), true)
                    ? ENOENT
                    : -1;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
    WString name;
    UniqueHandle copy;
    ASSERT_EQ(create_locked_temp_file(widen_lib(dir / "sub"), u"edf", name, copy), 0u);
    const std::string path = narrow_lib(name);
    TempFileIdentity identity;
    // The handle holds the descriptor as a pointer-sized value; the identity is read while the
    // copy is still open.
    ASSERT_EQ(temp_file_identity(static_cast<int>(reinterpret_cast<intptr_t>(copy.get())), identity), 0);
    copy.reset();
    const int expected = c.arrange(dir.path(), path);
    // The listing is taken after arranging, so only the sweep's own effect is compared.
    const std::vector<std::string> before = namesIn(dir / "sub");
    EXPECT_EQ(remove_stale_temp_file(path, identity), expected);
    std::vector<std::string> after = before;
    // When the copy is meant to go, exactly its name is taken out of the expected listing;
    // otherwise the directory must be unchanged.
    if (c.copyGoes) after.erase(std::find(after.begin(), after.end(), path.substr((dir / "sub").size() + 1)));
    EXPECT_EQ(namesIn(dir / "sub"), after);
  }
}

TEST(ReadFileHead, ShortFilesAndMissingOnes) {
  TempDir dir;
  writeFile(dir / "one", "A");
  writeFile(dir / "many", "ABCDEF");
  char head[4] = {};
  // A file shorter than the buffer returns the one byte it has.
  EXPECT_EQ(read_file_head(dir / "one", head, sizeof head), 1);
  resetInjections();
  {
    // No injection is armed, so the table only caps reads at three bytes and four bytes need two
    // reads.
    ScopedSysCalls seam(faultyCalls());  // at most 3 bytes a read
    EXPECT_EQ(read_file_head(dir / "many", head, sizeof head), 4);
  }
  EXPECT_EQ(std::string(head, 4), "ABCD");
  EXPECT_EQ(read_file_head(dir / "missing", head, sizeof head), -1);
}

// --- owners ---

TEST(UniqueFd, ClosesOnEveryWayOut) {
  int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd owner(raw);
    // Moving leaves the source empty; the descriptor stays open until the owner it moved to is
    // destroyed.
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd kept(raw);
  // release hands back the descriptor without closing it.
  EXPECT_EQ(kept.release(), raw);
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(isOpen(raw));
  UniqueFd closing(raw);
  // close returns 0 on success, and again when nothing is held.
  EXPECT_EQ(closing.close(), 0);
  EXPECT_FALSE(isOpen(raw));
  EXPECT_EQ(closing.close(), 0) << "nothing held, nothing to close";
}

TEST(RetryEintr, RetriesOnlyInterruptions) {
  int calls = 0;
  // The lambda sets EINTR on its first two calls and EIO on the third, so the loop stops after
  // three calls, returns -1 and leaves errno at EIO.
  EXPECT_EQ(retry_eintr([&] {
              ++calls;
              errno = calls < 3 ? EINTR : EIO;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(errno, EIO);
  calls = 0;
  errno = EINTR;  // left over from elsewhere: a success is still a success
  // The call returns 1, not -1, so its result comes back after one call although errno still says
  // EINTR.
  EXPECT_EQ(retry_eintr([&] { return ++calls; }), 1);
}

}  // namespace
