// The writer replaces a starter file atomically: a failure at any step leaves
// the old file exactly as it was and no temporary file behind. Failures are
// injected through the platform's system-call seam (g_sys); the tests run as
// root, so permissions alone would not stop a write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/sys_calls.h"
#include "starter/config_file.h"
#include "starter/starter.h"
#include "tests/starter/starter_test_support.h"
#include "tests/support/fault_table.h"

namespace {

// The shared fault table (tests/support); its plan is reset before each test.
using test_support::faulty_calls;
using test_support::g_faults;

// What the writes return (starter/config_file.h).
constexpr ConfigWriteStatus kWritten = ConfigWriteStatus::kWritten;
constexpr ConfigWriteStatus kCannotCreate = ConfigWriteStatus::kCannotCreate;  // 1
constexpr ConfigWriteStatus kCannotWrite = ConfigWriteStatus::kCannotWrite;    // 2

class WriteFailureTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    g_faults.reset();
    // Another program's keys, and enough lines for many small writes.
    old_ = "Other=keep me\r\nConfigurationTemplatesLocation=/old\nDefaultVersion=1\n";
    put(kNormalLocal, old_);
    chmod(path(kNormalLocal).c_str(), 0640);
    for (int i = 0; i < 20; ++i) {
      big_.addValue(u"Line", u"value number " + std::u16string(1, u'a' + i));
    }
  }

  // Expects `action` to return `status` and the old file to be intact.
  template <typename Action>
  void expectIntact(ConfigWriteStatus status, Action action) {
    {
      ScopedSysCalls seam(faulty_calls());
      EXPECT_EQ(action(), status);
    }
    EXPECT_EQ(get(kNormalLocal), old_);
    EXPECT_EQ(listDir(path(".Qr/qrestart")), std::vector<std::string>{"qrestart.cfg"});
    struct stat st;
    ASSERT_EQ(stat(path(kNormalLocal).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }

  std::string old_;
  ConfigFile big_;
};

TEST_F(WriteFailureTest, NoSpaceHalfWayFailsWithTwo) {
  for (int n : {1, 2, 5, 30}) {
    SCOPED_TRACE(n);
    g_faults.reset();
    g_faults.maxWrite = 7;
    g_faults.failWriteAt = n;
    expectIntact(kCannotWrite, [&] { return write_config_file(wpath(kNormalLocal), big_); });
  }
}

TEST_F(WriteFailureTest, ShortWritesAloneAreNoFailure) {
  g_faults.maxWrite = 3;
  {
    ScopedSysCalls seam(faulty_calls());
    ASSERT_EQ(write_config_file(wpath(kNormalLocal), big_), kWritten);
  }
  ConfigFile back;
  read_config_file(wpath(kNormalLocal), back);
  EXPECT_EQ(back, big_);
}

TEST_F(WriteFailureTest, FsyncFailureFailsWithTwo) {
  g_faults.fsyncErrno = EIO;
  expectIntact(kCannotWrite, [&] { return write_config_file(wpath(kNormalLocal), big_); });
}

TEST_F(WriteFailureTest, RenameFailureFailsWithTwo) {
  g_faults.renameErrno = EXDEV;
  expectIntact(kCannotWrite, [&] { return write_config_file(wpath(kNormalLocal), big_); });
}

TEST_F(WriteFailureTest, CannotCreateTemporaryFailsWithOne) {
  g_faults.failOpenCreateAt = 1;
  expectIntact(kCannotCreate, [&] { return write_config_file(wpath(kNormalLocal), big_); });
}

TEST_F(WriteFailureTest, CannotKeepPermissionsFailsWithOne) {
  g_faults.fchmodErrno = EPERM;
  expectIntact(kCannotCreate, [&] { return write_config_file(wpath(kNormalLocal), big_); });
}

TEST_F(WriteFailureTest, ReadOnlyFileIsNotReplaced) {
  g_faults.failWritePath = path(kNormalLocal);
  expectIntact(kCannotCreate, [&] { return write_config_file(wpath(kNormalLocal), big_); });
}

// A file that already says exactly what would be written stays as it is
// (the same file, the same times, nothing created beside it), once it is
// flushed; a flush that fails, a file that differs in a byte, or one that
// may not be written takes the usual way, with its usual outcome.
TEST_F(WriteFailureTest, AFileThatAlreadySaysItIsLeftAsItIs) {
  const struct {
    const char* what;
    const char* location;  // what the run records
    int fsyncErrno;
    bool readOnly;
    ConfigWriteStatus status;
    bool untouched;  // the same file, not written again
    bool created;    // a new file was begun beside it
  } cases[] = {
      {"the same bytes", "/now", 0, false, kWritten, true, false},
      {"the same bytes, a flush fails", "/now", EIO, false, kCannotWrite, true, true},
      {"the same bytes, a read-only file", "/now", 0, true, kCannotCreate, true, false},
      {"another byte, the same size", "/wow", 0, false, kWritten, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(set_tmplts_list({u"/now"}, false), kWritten);
    const std::string before = get(kNormalLocal);
    struct stat was;
    ASSERT_EQ(stat(path(kNormalLocal).c_str(), &was), 0);
    g_faults.reset();
    g_faults.fsyncErrno = c.fsyncErrno;
    if (c.readOnly) g_faults.failWritePath = path(kNormalLocal);
    {
      ScopedSysCalls seam(faulty_calls());
      EXPECT_EQ(set_tmplts_list({W(c.location)}, false), c.status);
    }
    struct stat now;
    ASSERT_EQ(stat(path(kNormalLocal).c_str(), &now), 0);
    EXPECT_EQ(c.untouched, was.st_ino == now.st_ino && was.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
                               was.st_mtim.tv_sec == now.st_mtim.tv_sec);
    EXPECT_EQ(c.created, g_faults.openCreates != 0);
    if (c.untouched) {
      EXPECT_EQ(before, get(kNormalLocal));
    } else {
      EXPECT_NE(std::string::npos, get(kNormalLocal).find(std::string("=") + c.location + "\n"));
    }
    EXPECT_EQ(listDir(path(".Qr/qrestart")), std::vector<std::string>{"qrestart.cfg"});
  }
}

TEST_F(WriteFailureTest, SetTmpltsListRetriesOnceThenFails) {
  g_faults.failWriteAt = 1;
  expectIntact(kCannotWrite, [&] { return set_tmplts_list({u"/new"}, false); });
  EXPECT_EQ(g_faults.openCreates, 2);  // the first write and its one retry
}

TEST_F(WriteFailureTest, SetTmpltsListRetrySucceedsAfterPassingFailure) {
  g_faults.failOpenCreateAt = 1;
  {
    ScopedSysCalls seam(faulty_calls());
    ASSERT_EQ(set_tmplts_list({u"/new"}, false), kWritten);
  }
  EXPECT_EQ(get(kNormalLocal),
            "Other=keep me\r\nConfigurationTemplatesLocation=/new\nDefaultVersion=1\n");
}

TEST_F(WriteFailureTest, UnreadablePerUserFileIsNotReplaced) {
  g_faults.failReadPath = path(kNormalLocal);
  expectIntact(kCannotCreate, [&] { return set_tmplts_list({u"/new"}, false); });
}

TEST_F(WriteFailureTest, ReadFailingHalfWayIsNotReplaced) {
  g_faults.failReadPath = path(kNormalLocal);
  g_faults.failOnRead = true;
  expectIntact(kCannotCreate, [&] { return set_tmplts_list({u"/new"}, false); });
  // The reader adds nothing from a file that it could not read whole.
  ScopedSysCalls seam(faulty_calls());
  ConfigFile config;
  EXPECT_EQ(read_config_file(wpath(kNormalLocal), config), ConfigReadStatus::kUnreadable);
  EXPECT_TRUE(config.entries.empty());
}

TEST_F(TempHomeTest, DirectoryThatIsAFileFailsWithOne) {
  writeFile(path("notadir"), "x");
  ConfigFile config;
  config.addValue(u"k", u"v");
  int error = 0;
  EXPECT_EQ(write_config_file(wpath("notadir/qrestart.cfg"), config, &error), kCannotCreate);
  EXPECT_EQ(error, ENOTDIR) << std::strerror(error);
  EXPECT_EQ(readFile(path("notadir")), "x");
}

TEST_F(TempHomeTest, SetTmpltsListWhereQrIsAFileFailsWithOne) {
  writeFile(path(".Qr"), "not a directory");
  EXPECT_EQ(set_tmplts_list({u"/n"}, false), kCannotCreate);
  EXPECT_EQ(readFile(path(".Qr")), "not a directory");
}

TEST_F(TempHomeTest, DirectoryInPlaceOfTheFileIsNotReplaced) {
  makeDirs(path("cfg/inner"));
  ConfigFile config;
  config.addValue(u"k", u"v");
  int error = 0;
  EXPECT_EQ(write_config_file(wpath("cfg"), config, &error), kCannotCreate);
  EXPECT_EQ(error, EISDIR) << std::strerror(error);
  EXPECT_EQ(listDir(path("cfg")), std::vector<std::string>{"inner"});
}

// --- permissions and links ---

TEST_F(TempHomeTest, PermissionBitsAreKept) {
  writeFile(path("f.cfg"), "a=1\n");
  chmod(path("f.cfg").c_str(), 0604);
  ConfigFile config;
  config.addValue(u"b", u"2");
  ASSERT_EQ(write_config_file(wpath("f.cfg"), config), kWritten);
  struct stat st;
  ASSERT_EQ(stat(path("f.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(readFile(path("f.cfg")), "b=2\n");
}

TEST_F(TempHomeTest, NewFileGetsUmaskedDefaultMode) {
  mode_t saved = umask(027);
  ConfigFile config;
  config.addValue(u"b", u"2");
  ASSERT_EQ(write_config_file(wpath("new.cfg"), config), kWritten);
  umask(saved);
  struct stat st;
  ASSERT_EQ(stat(path("new.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

struct LinkCase {
  const char* name;
  bool relative;
  bool dangling;
  bool chain;
};

std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << c.name; }

const LinkCase kLinkCases[] = {
    {"Relative", true, false, false},
    {"Absolute", false, false, false},
    {"Dangling", true, true, false},
    {"Chain", true, false, true},
};

class LinkTable : public TempHomeTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTable, StarterFileThatIsALinkStaysALink) {
  const LinkCase& c = GetParam();
  makeDirs(path("shared"));
  makeDirs(path(".Qr/qrestart"));
  if (!c.dangling) {
    writeFile(path("shared/real.cfg"), "Other=1\n");
    chmod(path("shared/real.cfg").c_str(), 0644);
  }
  std::string first = c.relative ? "../../shared/real.cfg" : path("shared/real.cfg");
  if (c.chain) {
    ASSERT_EQ(symlink("../../shared/real.cfg", path(".Qr/qrestart/middle").c_str()), 0);
    first = "middle";
  }
  ASSERT_EQ(symlink(first.c_str(), path(kNormalLocal).c_str()), 0);

  ASSERT_EQ(set_tmplts_list({u"/n"}, false), kWritten);

  char target[4096] = {};
  ASSERT_GT(readlink(path(kNormalLocal).c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), first);
  const std::string expected = c.dangling ? "ConfigurationTemplatesLocation=/n\n"
                                          : "Other=1\nConfigurationTemplatesLocation=/n\n";
  EXPECT_EQ(readFile(path("shared/real.cfg")), expected);
  EXPECT_EQ(listDir(path("shared")), std::vector<std::string>{"real.cfg"});
  std::vector<std::string> links = {"qrestart.cfg"};
  if (c.chain) links.insert(links.begin(), "middle");
  EXPECT_EQ(listDir(path(".Qr/qrestart")), links);
  if (!c.dangling) {
    struct stat st;
    ASSERT_EQ(stat(path("shared/real.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

INSTANTIATE_TEST_SUITE_P(Symlinks, LinkTable, ::testing::ValuesIn(kLinkCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TempHomeTest, LinkLoopFailsWithOne) {
  ASSERT_EQ(symlink("b", path("a").c_str()), 0);
  ASSERT_EQ(symlink("a", path("b").c_str()), 0);
  ConfigFile config;
  config.addValue(u"k", u"v");
  int error = 0;
  EXPECT_EQ(write_config_file(wpath("a"), config, &error), kCannotCreate);
  EXPECT_EQ(error, ELOOP) << std::strerror(error);
  EXPECT_EQ(listDir(home()), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace {

// Why a per-user file could not be written reaches the caller, so that the
// run can say so: the status alone tells nothing, and a starter file too
// large to take over was left as it was without a word.
TEST_F(WriteFailureTest, SetTmpltsListTellsWhyTheFileWasNotWritten) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ConfigWriteStatus status;
    int error;
  };
  const Case cases[] = {
      {"too large to take over",
       [this] { put(kNormalLocal, std::string((16u << 20) + 1, 'x')); }, kCannotCreate, EFBIG},
      {"cannot be read",
       [this] { g_faults.failReadPath = path(kNormalLocal); }, kCannotCreate, EACCES},
      {"UTF-16, not ours to rewrite",
       [this] { put(kNormalLocal, std::string("\xFF\xFEK\0=\0", 6)); }, kCannotCreate, EILSEQ},
      {"a folder that may not be written",
       [this] { g_faults.readOnlyDir = path(".Qr/qrestart"); }, kCannotCreate, EACCES},
      {"a directory in its place",
       [this] {
         std::remove(path(kNormalLocal).c_str());
         makeDirs(path(kNormalLocal));
       },
       kCannotCreate, EISDIR},
      {"a FIFO in its place",
       [this] {
         std::remove(path(kNormalLocal).c_str());
         ASSERT_EQ(mkfifo(path(kNormalLocal).c_str(), 0600), 0);
       },
       kCannotCreate, ENOTSUP},
      {"no space", [] { g_faults.failWriteAt = 1; }, kCannotWrite, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_faults.reset();
    put(kNormalLocal, old_);
    c.arrange();
    int error = 0;
    {
      ScopedSysCalls seam(faulty_calls());
      EXPECT_EQ(set_tmplts_list({u"/new"}, false, &error), c.status);
    }
    EXPECT_EQ(error, c.error) << std::strerror(error);
    g_faults.reset();
    std::remove(path(kNormalLocal).c_str());
    rmdir(path(kNormalLocal).c_str());
  }
  // A write that succeeds leaves the error alone.
  int error = 0;
  ASSERT_EQ(set_tmplts_list({u"/new"}, false, &error), kWritten);
  EXPECT_EQ(error, 0);
}

// Starter files are regular files. Whatever else stands at their path (a
// FIFO, a device, a directory, also behind a link) is read as nothing, never
// waited on, and never rewritten.
TEST_F(TempHomeTest, StarterFileThatIsNoRegularFileIsUnreadable) {
  makeDirs(path(".Qr/qrestart"));
  const std::string fifo = path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {fifo, std::string("/dev/null"), std::string("/dev/zero"), path(".Qr")}) {
    SCOPED_TRACE(target);
    std::remove(path(kNormalLocal).c_str());
    ASSERT_EQ(symlink(target.c_str(), path(kNormalLocal).c_str()), 0);
    ConfigFile config;
    int error = 0;
    EXPECT_EQ(read_config_file(wpath(kNormalLocal), config, &error), ConfigReadStatus::kUnreadable);
    EXPECT_NE(error, 0);
    EXPECT_TRUE(config.entries.empty());
    EXPECT_EQ(set_tmplts_list({u"/new"}, false), kCannotCreate);
    struct stat st;
    ASSERT_EQ(lstat(path(kNormalLocal).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
  }
}

}  // namespace
