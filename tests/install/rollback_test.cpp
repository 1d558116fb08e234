// The rollback journal on real directories: the backup name claimed safely,
// directories recorded level by level, backups moved out and back with their
// bytes and times, and a rollback that never destroys what it cannot restore.
#include "install/rollback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

class RollbackTest : public EngineTest {
 protected:
  WString targetDir() const { return W(target + "/"); }
};

TEST_F(RollbackTest, TheFirstChangeMakesAPrivateBackupDirectoryInsideTheTargetWhateverTmpdirHolds) {
  // Whatever lies under TMPDIR (left-overs of old versions, a planted link)
  // plays no part any more.
  const std::string foreign = root + "/foreign";
  ASSERT_EQ(0, mkdir(foreign.c_str(), 0777));
  ASSERT_EQ(0, symlink(foreign.c_str(), (tmp + "/w5stp0").c_str()));

  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  // Nothing changed yet: no backup directory, no registration.
  EXPECT_TRUE(names_with_prefix(target, kBackupDirPrefix).empty());
  EXPECT_TRUE(registered().empty());
  ASSERT_EQ(0u, journal.begin());
  const RollbackRecord* record = journal.lastRecord();
  ASSERT_NE(nullptr, record);
  const std::string backup = N(record->backupDir);
  EXPECT_EQ(0u, backup.rfind(target + "/" + kBackupDirPrefix, 0)) << backup;
  const struct stat st = stat_of(backup);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_TRUE(record->catalogs.empty()) << "the backup directory is not part of the install";
  EXPECT_EQ(1u, registered().size()) << "the run is registered";

  // A backup is a rename into the backup directory: same inode.
  write_file(t("a.cf"), "old");
  const ino_t inode = stat_of(t("a.cf")).st_ino;
  ASSERT_EQ(0u, journal.storeRBFile(W(t("a.cf"))));
  EXPECT_EQ("old", read_file(backup + "b0"));
  EXPECT_EQ(inode, stat_of(backup + "b0").st_ino);
  EXPECT_EQ("", snapshot(foreign));

  journal.stop();
  EXPECT_TRUE(names_with_prefix(target, kBackupDirPrefix).empty());
  EXPECT_TRUE(registrations().empty()) << "unregistered when done";
}

TEST_F(RollbackTest, EmptyTargetMakesNoBackupDirectory) {
  Rollback journal;
  EXPECT_EQ(0u, journal.start(WString()));
  EXPECT_TRUE(journal.lastRecord()->backupDir.empty());
  EXPECT_TRUE(backups().empty());

  // Only recorded directories and files are undone; nothing can be backed up.
  const std::string made = root + "/made";
  ASSERT_EQ(0u, journal.makeDirectoryTree(W(made)));
  write_file(root + "/new.cf", "new");
  journal.addRBFile(W(root + "/new.cf"));
  write_file(root + "/old.cf", "old");
  bool existed = false;
  EXPECT_NE(0u, journal.storeRBFile(W(root + "/old.cf"), &existed));
  EXPECT_TRUE(existed);
  EXPECT_EQ(5u, journal.rollback(5));
  EXPECT_FALSE(exists(made));
  EXPECT_FALSE(exists(root + "/new.cf"));
  EXPECT_EQ("old", read_file(root + "/old.cf"));
}

TEST_F(RollbackTest, DirectoriesAreRecordedLevelByLevelAndOnlyWhenMadeHere) {
  ASSERT_EQ(0, mkdir(t("old").c_str(), 0755));
  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));

  EXPECT_EQ(0u, journal.makeDirectoryTree(W(t("new/a/b"))));
  EXPECT_EQ(0u, journal.makeDirectoryTree(W(t("new/a/b/"))));  // exists now: not again
  EXPECT_EQ(0u, journal.makeDirectoryTree(W(t("old/c"))));
  EXPECT_EQ(0u, journal.makeDirectoryTree(W(target)));
  EXPECT_EQ(0u, journal.makeDirectoryTree(u"/"));
  const std::vector<WString> expected = {W(t("new")), W(t("new/a")), W(t("new/a/b")), W(t("old/c"))};
  EXPECT_EQ(expected, journal.lastRecord()->catalogs);

  // A file where a directory is needed, at the top and deeper down.
  write_file(t("plain"), "x");
  EXPECT_EQ(kErrorFileNotFound, journal.makeDirectoryTree(W(t("plain"))));
  EXPECT_EQ(kErrorFileNotFound, journal.makeDirectoryTree(W(t("plain/sub/deeper"))));
  EXPECT_EQ(kErrorPathNotFound, journal.makeDirectoryTree(WString()));
  EXPECT_EQ(expected, journal.lastRecord()->catalogs);

  // Another program's file in a directory the run made: the rollback removes
  // only what is empty, so the file and the levels above it stay.
  write_file(t("new/a/b/file.cf"), "theirs");
  EXPECT_EQ(42u, journal.rollback(42));
  EXPECT_EQ("theirs", read_file(t("new/a/b/file.cf")));
  EXPECT_TRUE(exists(t("old")));
  EXPECT_FALSE(exists(t("old/c")));
  EXPECT_TRUE(exists(target));
}

TEST_F(RollbackTest, ReplacedFilesComeBackWithBytesTimesAndMode) {
  write_file(t("sub/a.cf"), "original a");
  set_time(t("sub/a.cf"), kBaseTime, 123456789);
  ASSERT_EQ(0, chmod(t("sub/a.cf").c_str(), 0640));
  write_file(t("top.cf"), "original top");
  set_time(t("top.cf"), kBaseTime + 7, 5);
  // A link standing where a file goes is backed up as the link: what it
  // points to is never touched.
  ASSERT_EQ(0, mkdir((root + "/elsewhere").c_str(), 0755));
  write_file(root + "/elsewhere/keep.cf", "keep");
  ASSERT_EQ(0, symlink((root + "/elsewhere").c_str(), t("sub/link.cf").c_str()));
  const std::string before = snapshot(target);

  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  ASSERT_EQ(0u, journal.begin());
  const std::string backup = N(journal.lastRecord()->backupDir);
  int slot = 0;
  for (const char* name : {"sub/a.cf", "top.cf", "sub/link.cf"}) {
    bool existed = false;
    EXPECT_EQ(0u, journal.storeRBFile(W(t(name)), &existed)) << name;
    EXPECT_TRUE(existed);
    EXPECT_FALSE(exists(t(name)));
    EXPECT_TRUE(exists(backup + "b" + std::to_string(slot++))) << name;
  }
  // The run writes its own versions, then fails.
  write_file(t("sub/a.cf"), "new a");
  write_file(t("top.cf"), "new top");
  write_file(t("sub/link.cf"), "new link");
  // Met a second time in the same run: the first backup keeps the original.
  EXPECT_EQ(0u, journal.storeRBFile(W(t("top.cf"))));
  EXPECT_EQ("original top", read_file(backup + "b1"));

  EXPECT_EQ(87u, journal.rollback(87));
  EXPECT_EQ(before, snapshot(target));
  EXPECT_EQ("keep", read_file(root + "/elsewhere/keep.cf"));
  EXPECT_TRUE(backups().empty());
}

TEST_F(RollbackTest, ATmpdirOnAnotherFileSystemNoLongerMatters) {
  // /dev/shm is a separate (memory) file system on most Linux systems: the
  // old backup place under TMPDIR made moves into copies there.
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(target.c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system for the temporary directory";
  }
  std::string pattern = "/dev/shm/qrw5-engine-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
  setenv("TMPDIR", pattern.c_str(), 1);

  write_file(t("sub/a.cf"), std::string(3 << 20, 'a'));
  set_time(t("sub/a.cf"), kBaseTime, 987654321);
  ASSERT_EQ(0, chmod(t("sub/a.cf").c_str(), 0604));
  const std::string before = snapshot(target);
  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  ASSERT_EQ(0u, journal.begin());
  EXPECT_EQ(0u, N(journal.lastRecord()->backupDir).rfind(target + "/", 0));
  ASSERT_EQ(0u, journal.storeRBFile(W(t("sub/a.cf"))));
  write_file(t("sub/a.cf"), "new");
  EXPECT_EQ(9u, journal.rollback(9));
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(entries_of(pattern).empty()) << "nothing went to TMPDIR";
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

TEST_F(RollbackTest, NothingToBackUpIsToldByExistenceWithoutMovingAnything) {
  ASSERT_EQ(0, mkdir(t("dir.cf").c_str(), 0755));
  write_file(t("dir.cf/inside"), "inside");
  write_file(t("file"), "x");
  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  ScopedSysCalls seam(faulty_calls());

  struct Case {
    const char* name;
    DWORD code;
    bool existed;
  } cases[] = {
      {"missing.cf", kErrorFileNotFound, false},
      {"missing/deeper.cf", kErrorFileNotFound, false},
      {"file/under-a-file.cf", kErrorFileNotFound, false},
      {"dir.cf", kErrorInvalidParameter, true},  // a directory is never moved
  };
  for (const Case& c : cases) {
    bool existed = !c.existed;
    EXPECT_EQ(c.code, journal.storeRBFile(W(t(c.name)), &existed)) << c.name;
    EXPECT_EQ(c.existed, existed) << c.name;
  }
  EXPECT_EQ(0, g_faults.renames) << "nothing may be moved (or a mover started) for these";
  EXPECT_EQ("inside", read_file(t("dir.cf/inside")));

  // A path outside the target is refused, whatever stands there.
  write_file(root + "/outside.cf", "outside");
  EXPECT_EQ(kErrorInvalidParameter, journal.storeRBFile(W(root + "/outside.cf")));
  write_file(root + "/escape.cf", "escape");
  EXPECT_EQ(kErrorInvalidParameter, journal.storeRBFile(W(t("../escape.cf"))));
  EXPECT_EQ("escape", read_file(root + "/escape.cf"));
}

TEST_F(RollbackTest, StopKeepsTheInstallationAndDropsTheBackups) {
  write_file(t("a.cf"), "old");
  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  ASSERT_EQ(0u, journal.storeRBFile(W(t("a.cf"))));
  ASSERT_EQ(0u, journal.makeDirectoryTree(W(t("new"))));
  write_file(t("a.cf"), "new");
  write_file(t("new/b.cf"), "b");
  journal.addRBFile(W(t("new/b.cf")));
  EXPECT_EQ(0u, journal.stop());
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ("new", read_file(t("a.cf")));
  EXPECT_EQ("b", read_file(t("new/b.cf")));
}

TEST_F(RollbackTest, NewFilesAreDeletedAndRemoveRBFileForgetsOne) {
  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  for (const char* name : {"x.cf", "y.cf", "x.cf"}) {
    write_file(t(name), name);
    journal.addRBFile(W(t(name)));
  }
  journal.removeRBFile(W(t("x.cf")));  // the first of the two only
  journal.removeRBFile(W(t("X.cf")));  // case matters: nothing
  const std::vector<WString> expected = {W(t("y.cf")), W(t("x.cf"))};
  EXPECT_EQ(expected, journal.lastRecord()->files);
  journal.removeRBFile(W(t("x.cf")));
  EXPECT_EQ(1u, journal.rollback(1));
  EXPECT_TRUE(exists(t("x.cf"))) << "forgotten: kept";
  EXPECT_FALSE(exists(t("y.cf")));
}

TEST_F(RollbackTest, ABackupThatCannotGoBackKeepsTheBackupTree) {
  write_file(t("a.cf"), "original a");
  write_file(t("b.cf"), "original b");
  Rollback journal;
  ASSERT_EQ(0u, journal.start(targetDir()));
  ASSERT_EQ(0u, journal.begin());
  const std::string backup = N(journal.lastRecord()->backupDir);
  ASSERT_EQ(0u, journal.storeRBFile(W(t("a.cf"))));
  ASSERT_EQ(0u, journal.storeRBFile(W(t("b.cf"))));
  write_file(t("a.cf"), "new a");
  write_file(t("b.cf"), "new b");

  ScopedSysCalls seam(faulty_calls());
  g_faults.failRenameFrom.insert(backup + "b0");
  EXPECT_EQ(3u, journal.rollback(3));
  EXPECT_EQ("original b", read_file(t("b.cf")));
  EXPECT_EQ("original a", read_file(backup + "b0")) << "the only copy of the user's file stays";
}

}  // namespace
