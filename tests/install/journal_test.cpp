// The journal's promises under faults: what stands at an entry's path is
// never written through or opened, a refused rename leaves the user's file
// untouched, two names of one file stay one file, directory times come back,
// a run killed at any system call is undone by recovery, and one run per
// templates directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <thread>

#include "install/engine.h"
#include "install/recovery.h"
#include "install/undo.h"
#include "install/rollback.h"
#include "install/run_lock.h"
#include "platform/file_at.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

// Everything a user could tell apart: names, types, bytes, link targets,
// modes, owners and modification times to the nanosecond, directories
// included (their access times move when they are only listed).
std::string tree(const std::string& root) {
  std::map<std::string, std::string> lines;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                         const std::string& rel) {
    const struct stat self = stat_of(dir);
    lines[rel + "/."] = "dir mode=" + std::to_string(self.st_mode & 07777) + " owner=" +
                        std::to_string(self.st_uid) + ":" + std::to_string(self.st_gid) +
                        " mtime=" + std::to_string(self.st_mtim.tv_sec) + "." +
                        std::to_string(self.st_mtim.tv_nsec);
    for (const std::string& name : entry_names(dir)) {
      const std::string path = dir + "/" + name;
      const std::string r = rel + "/" + name;
      const struct stat st = stat_of(path);
      if (S_ISDIR(st.st_mode)) {
        walk(path, r);
        continue;
      }
      std::string bytes = S_ISREG(st.st_mode) ? read_file(path) : std::string();
      if (bytes.size() > 64) bytes = std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>()(bytes));
      std::string line = S_ISREG(st.st_mode) ? "file [" + bytes + "]" : S_ISLNK(st.st_mode) ? "link" : "other";
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        line += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
      }
      line += " mode=" + std::to_string(st.st_mode & 07777) + " owner=" + std::to_string(st.st_uid) + ":" +
              std::to_string(st.st_gid) + " ino=" + std::to_string(st.st_ino) +
              " mtime=" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      lines[r] = line;
    }
  };
  walk(root, "");
  std::string out;
  for (const auto& line : lines) out += line.first + ": " + line.second + "\n";
  return out;
}

// The same without inode numbers and directory times: for trees that are
// built again by another run, not restored.
std::string tree_of_content(const std::string& root) {
  std::istringstream lines(tree(root));
  std::string line, out;
  while (std::getline(lines, line)) {
    size_t at = line.find(" ino=");
    if (at != std::string::npos) line.erase(at, line.find(' ', at + 1) - at);
    if (line.find(": dir ") != std::string::npos) line.erase(line.find(" mtime="));
    out += line + "\n";
  }
  return out;
}

// Every path below `root` (links not followed), relative to it.
std::set<std::string> paths_below(const std::string& root) {
  std::set<std::string> out;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    for (const std::string& name : entry_names(rel.empty() ? root : root + "/" + rel)) {
      const std::string path = rel.empty() ? name : rel + "/" + name;
      out.insert(path);
      if (S_ISDIR(stat_of(root + "/" + path).st_mode)) walk(path);
    }
  };
  walk(std::string());
  return out;
}

// The backup directories anywhere below `root`: the run's, and those it
// makes in a folder of their own.
std::set<std::string> backup_dirs_below(const std::string& root) {
  std::set<std::string> out;
  for (const std::string& path : paths_below(root)) {
    if (relative_leaf(path).rfind(kBackupDirPrefix, 0) == 0) out.insert(path);
  }
  return out;
}

// The staging directories of runs anywhere below `root`.
std::set<std::string> staging_dirs_below(const std::string& root) {
  std::set<std::string> out;
  for (const std::string& path : paths_below(root)) {
    if (relative_leaf(path).rfind(".qrw5-staging-", 0) == 0) out.insert(path);
  }
  return out;
}

// The mode a directory made here with 0777 gets (the umask's).
mode_t plain_directory_mode(const std::string& beside) {
  const std::string probe = beside + "/probe-dir";
  EXPECT_EQ(0, mkdir(probe.c_str(), 0777));
  const mode_t mode = stat_of(probe).st_mode & 07777;
  rmdir(probe.c_str());
  return mode;
}

class JournalTest : public EngineTest {
 protected:
  // Kills a run of `kit` into the tree that `prepare` makes at every system
  // call that changes the file system in turn, from the first until a run
  // ends on its own. Recovery must then leave the tree exactly as it was or,
  // killed once the install was made to stand, as the whole install left it.
  // `atKill` looks at what the killed run left, before recovery. The number
  // of runs that came back exactly, and of calls swept (g_killAt).
  int sweepKills(InstallProcessData::Kit& kit, const std::function<void()>& prepare,
                 const std::function<void()>& atKill = nullptr);
};

// ---------------------------------------------------------------------------
// A table of faults, each on a small tree: the code, and the tree to the
// nanosecond afterwards.

enum class Setup { kNone, kFifo, kSocketLikeDevice, kDirectory, kRenameExdev, kRenameEperm, kReadOnlyMount, kFullTarget };

struct FaultRow {
  const char* name;
  Setup setup;
  DWORD code;  // the worker's code, the same for most causes
  // What tells the causes apart: the failure's kind and errno.
  FailureKind kind;
  int error;
};

class JournalFaultTable : public JournalTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(JournalFaultTable, FailsWithItsCodeAndLeavesTheTreeExactlyAsItWas) {
  const FaultRow& row = GetParam();
  // The fault sits at "sub/victim.cf", the third of four entries; entry one
  // replaces an older file, entry two makes a new directory.
  write_file(t("a.cf"), "user a");
  set_time(t("a.cf"), kBaseTime - 100, 5);
  ASSERT_EQ(0, chmod(t("a.cf").c_str(), 0640));
  ASSERT_EQ(0, chown(t("a.cf").c_str(), 1234, 4321));
  ASSERT_EQ(0, mkdir(t("sub").c_str(), 0750));
  write_file(t("sub/victim.cf"), "user victim");
  set_time(t("sub/victim.cf"), kBaseTime - 100, 7);
  set_time(t("sub"), kBaseTime - 200, 11);
  set_time(target, kBaseTime - 300, 13);

  std::string mountPoint;
  switch (row.setup) {
    case Setup::kFifo:
      ASSERT_EQ(0, unlink(t("sub/victim.cf").c_str()));
      ASSERT_EQ(0, mkfifo(t("sub/victim.cf").c_str(), 0644));
      break;
    case Setup::kSocketLikeDevice:
      ASSERT_EQ(0, unlink(t("sub/victim.cf").c_str()));
      if (mknod(t("sub/victim.cf").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod";
      break;
    case Setup::kDirectory:
      ASSERT_EQ(0, unlink(t("sub/victim.cf").c_str()));
      write_file(t("sub/victim.cf/inside"), "inside");
      break;
    case Setup::kReadOnlyMount:
      // A read-only bind mount of the folder: rename out of it is refused
      // (EROFS, or EXDEV across the mount) even for root.
      mountPoint = t("sub");
      if (mount(mountPoint.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, mountPoint.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        umount(mountPoint.c_str());
        GTEST_SKIP() << "cannot mount here";
      }
      break;
    case Setup::kFullTarget:
      // The templates directory on a tiny file system: the victim's new
      // content does not fit.
      if (mount("none", target.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
      mountPoint = target;
      write_file(t("a.cf"), "user a");
      set_time(t("a.cf"), kBaseTime - 100, 5);
      ASSERT_EQ(0, mkdir(t("sub").c_str(), 0750));
      write_file(t("sub/victim.cf"), "user victim");
      set_time(t("sub/victim.cf"), kBaseTime - 100, 7);
      set_time(t("sub"), kBaseTime - 200, 11);
      set_time(target, kBaseTime - 300, 13);
      break;
    default:
      break;
  }
  const std::string before = tree(target);

  const std::string big = row.setup == Setup::kFullTarget ? std::string(256 << 10, 'v') : "kit victim";
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime},
                                          {"new\\dir\\n.cf", "kit n", kBaseTime},
                                          {"sub\\victim.cf", big, kBaseTime},
                                          {"z.cf", "kit z", kBaseTime}});
  DWORD returned;
  InstallProcessData data;
  const auto started = std::chrono::steady_clock::now();
  {
    ScopedSysCalls seam(faulty_calls());
    if (row.setup == Setup::kRenameExdev || row.setup == Setup::kRenameEperm) {
      g_faults.failRenameFrom.insert(t("sub/victim.cf"));
    }
    if (row.setup == Setup::kRenameExdev) g_faults.renameFromErrno = EXDEV;
    if (row.setup == Setup::kRenameEperm) g_faults.renameFromErrno = EPERM;
    returned = run_install(kit, target, &data).returned;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "never hangs";
  EXPECT_EQ(row.code, returned);
  const Failure failure = data.failure();
  EXPECT_EQ(row.kind, failure.kind) << failure_kind_word(failure.kind);
  EXPECT_EQ(row.error, failure.error);
  EXPECT_EQ("sub/victim.cf", failure.path);
  EXPECT_EQ(before, tree(target));
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(registrations().empty());
  if (!mountPoint.empty()) umount2(mountPoint.c_str(), MNT_DETACH);
}

std::string row_name(const ::testing::TestParamInfo<FaultRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Faults, JournalFaultTable,
    ::testing::Values(
        FaultRow{"FifoAtTheEntryPath", Setup::kFifo, kErrorInvalidParameter, FailureKind::kInTheWay, 0},
        FaultRow{"DeviceAtTheEntryPath", Setup::kSocketLikeDevice, kErrorInvalidParameter, FailureKind::kInTheWay, 0},
        FaultRow{"DirectoryAtTheEntryPath", Setup::kDirectory, kErrorInvalidParameter, FailureKind::kInTheWay, EISDIR},
        FaultRow{"BackupRenameRefusedExdev", Setup::kRenameExdev, kErrorInvalidParameter,
                 FailureKind::kOtherFileSystem, EXDEV},
        FaultRow{"BackupRenameRefusedEperm", Setup::kRenameEperm, kErrorInvalidParameter,
                 FailureKind::kNotPermitted, EPERM},
        FaultRow{"ReadOnlyFolder", Setup::kReadOnlyMount, kErrorInvalidParameter, FailureKind::kReadOnly, EROFS},
        FaultRow{"FullTarget", Setup::kFullTarget, kErrorInvalidParameter, FailureKind::kNoSpace, ENOSPC}),
    row_name);

// ---------------------------------------------------------------------------

TEST_F(JournalTest, ALinkPlantedAfterTheBackupIsReplacedNeverWrittenThrough) {
  write_file(t("x.cf"), "user x");
  set_time(t("x.cf"), kBaseTime - 10);
  const std::string outside = root + "/outside.cf";
  write_file(outside, "not yours");
  InstallProcessData::Kit& kit = openKit({{"x.cf", "kit x", kBaseTime}, {"y.cf", "kit y", kBaseTime}});
  ScopedSysCalls seam(faulty_calls());
  // Right after the user's file went into the backup, someone plants a link
  // at its name.
  g_faults.afterRename = [&](const std::string& from, const std::string&) {
    if (from == t("x.cf")) {
      ASSERT_EQ(0, symlink(outside.c_str(), t("x.cf").c_str()));
    }
  };
  EXPECT_EQ(0u, run_install(kit, target).returned);
  EXPECT_EQ("not yours", read_file(outside));
  EXPECT_TRUE(S_ISREG(stat_of(t("x.cf")).st_mode));
  EXPECT_EQ("kit x", read_file(t("x.cf")));
}

TEST_F(JournalTest, AFileThatAppearsAtANewEntrysPathIsNeverReplaced) {
  // Found missing, then another program writes a file there before the
  // run's own takes the name: theirs stays, and the run fails and undoes the
  // rest rather than replace a file it never backed up.
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime}, {"n.cf", "kit n", kBaseTime}});
  const std::string before = tree_of_content(target);
  ScopedSysCalls seam(faulty_calls());
  g_faults.beforeRename = [&](const std::string&, const std::string& to) {
    if (to == t("n.cf") && !exists(to)) write_file(to, "theirs");
  };
  InstallProcessData data;
  EXPECT_EQ(errnoToCode(EEXIST), run_install(kit, target, &data).returned);
  EXPECT_EQ("theirs", read_file(t("n.cf")));
  std::filesystem::remove(t("n.cf"));
  EXPECT_EQ(before, tree_of_content(target)) << "a.cf undone";
  const Failure failure = data.failure();
  EXPECT_EQ("n.cf", failure.path);
  EXPECT_EQ(EEXIST, failure.error);
  EXPECT_EQ(FailureKind::kAppeared, failure.kind);
  EXPECT_EQ("rename", failure.operation);
}

TEST_F(JournalTest, TheRunsOwnFileAppearingAtANewEntrysPathIsReplaced) {
  // On a case-insensitive target a later entry can name the file the run
  // made for an earlier one (here a hard link stands for that): it is the
  // run's own, and the later entry's bytes take the name.
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime}, {"b.cf", "kit b", kBaseTime}});
  ScopedSysCalls seam(faulty_calls());
  g_faults.beforeRename = [&](const std::string&, const std::string& to) {
    if (to == t("b.cf") && !exists(to)) {
      ASSERT_EQ(0, link(t("a.cf").c_str(), to.c_str()));
    }
  };
  EXPECT_EQ(0u, run_install(kit, target).returned);
  EXPECT_EQ("kit a", read_file(t("a.cf")));
  EXPECT_EQ("kit b", read_file(t("b.cf")));
}

TEST_F(JournalTest, TwoNamesOfOneFileStayOneFileAndComeBackUnderTheirOwnNames) {
  // On a case-insensitive target x1 and X1 are one file; here two hard links
  // stand for that. Both are older than the kit's.
  write_file(t("x1"), "user x1");
  set_time(t("x1"), kBaseTime - 10, 3);
  ASSERT_EQ(0, link(t("x1").c_str(), t("X1").c_str()));
  const std::string before = tree(target);
  InstallProcessData::Kit& kit =
      openKit({{"x1", "kit lower", kBaseTime}, {"X1", "kit upper", kBaseTime}, {"zz", "kit zz", kBaseTime}});
  {
    ScopedSysCalls seam(faulty_calls());
    g_faults.enospcPath = t("zz");
    EXPECT_EQ(kErrorInvalidParameter, run_install(kit, target).returned);
  }
  EXPECT_EQ(before, tree(target)) << "both names back, still one file, nothing of the kit's";
  EXPECT_TRUE(backups().empty());
}

TEST_F(JournalTest, TheRunsOwnFileMetUnderASecondNameIsNotBackedUp) {
  // The kit's second name reaches the file the run wrote for the first (as
  // a case-insensitive file system would): it is the run's, not the user's.
  write_file(t("x1"), "user x1");
  set_time(t("x1"), kBaseTime - 10, 3);
  const std::string before = tree(target);
  InstallProcessData::Kit& kit =
      openKit({{"x1", "kit lower", kBaseTime + 5}, {"X1", "kit upper", kBaseTime + 9}, {"zz", "kit zz", kBaseTime}});
  {
    ScopedSysCalls seam(faulty_calls());
    bool linked = false;
    g_faults.afterRename = [&](const std::string&, const std::string& to) {
      if (to == t("x1") && !linked) linked = link(t("x1").c_str(), t("X1").c_str()) == 0;
    };
    g_faults.enospcPath = t("zz");
    EXPECT_EQ(kErrorInvalidParameter, run_install(kit, target).returned);
  }
  EXPECT_EQ(before, tree(target)) << "the user's x1 back under its name; X1 (the run's) gone";
}

TEST_F(JournalTest, ARollbackKeepsAnotherProgramsFileAndTheDirectoryHoldingIt) {
  InstallProcessData::Kit& kit = openKit({{"made\\a.cf", "kit a", kBaseTime}, {"zz", "kit zz", kBaseTime}});
  ScopedSysCalls seam(faulty_calls());
  g_faults.targetPrefix = t("zz");
  g_faults.onCompareOpen = [&](const std::string&) { write_file(t("made/theirs.txt"), "theirs"); };
  g_faults.enospcPath = t("zz");
  EXPECT_EQ(kErrorInvalidParameter, run_install(kit, target).returned);
  EXPECT_EQ("theirs", read_file(t("made/theirs.txt")));
  EXPECT_FALSE(exists(t("made/a.cf")));
}

TEST_F(JournalTest, ASuccessfulRunWithNothingToDoLeavesTheDirectoryTimes) {
  write_file(t("a.cf"), "same");
  set_time(t("a.cf"), kBaseTime);
  set_time(target, kBaseTime - 300, 13);
  const std::string before = tree(target);
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime}});
  EXPECT_EQ(0u, run_install(kit, target).returned);
  EXPECT_EQ(before, tree(target));
}

TEST_F(JournalTest, ALargeCopyEndsWithinAChunkOfACancellation) {
  InstallProcessData::Kit& kit = openKit({{"big.cf", std::string(8 << 20, 'b'), kBaseTime}});
  const std::string before = tree(target);
  InstallProcessData data;
  ScopedSysCalls seam(faulty_calls());
  int writesAtCancel = -1;
  g_faults.targetPrefix = t("big.cf");
  g_faults.onCompareOpen = [&](const std::string&) { data.setCancel(true); writesAtCancel = g_faults.writes; };
  EXPECT_EQ(kErrorCancelled, run_install(kit, target, &data).returned);
  EXPECT_LE(g_faults.writes - writesAtCancel, 3) << "the journal's lines at most, no chunk of the file";
  EXPECT_EQ(before, tree(target));
}

// ---------------------------------------------------------------------------
// A run killed at system call N, for every N of a small install: recovery
// puts the tree back as it was, or (killed after the install was complete)
// leaves the install.

struct Killed {};
int g_killAt = 0;
// Counted on every thread of the run (the history's links are made on one
// of their own): a kill thrown there reaches the run where it waits for it.
std::atomic<int> g_calls{0};

void count_or_die() {
  if (++g_calls == g_killAt) throw Killed();
}
int kill_open(const char* path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_WRONLY | O_RDWR)) count_or_die();
  return kRealSysCalls.open(path, flags, mode);
}
ssize_t kill_write(int fd, const void* buffer, size_t count) {
  count_or_die();
  return kRealSysCalls.write(fd, buffer, count);
}
int kill_rename(const char* from, const char* to) {
  count_or_die();
  return kRealSysCalls.rename(from, to);
}
int kill_rename_noreplace(const char* from, const char* to) {
  count_or_die();
  return kRealSysCalls.rename_noreplace(from, to);
}
int kill_mkdir(const char* path, mode_t mode) {
  count_or_die();
  return kRealSysCalls.mkdir(path, mode);
}
int kill_unlink(const char* path) {
  count_or_die();
  return kRealSysCalls.unlink(path);
}
int kill_rmdir(const char* path) {
  count_or_die();
  return kRealSysCalls.rmdir(path);
}
int kill_futimens(int fd, const struct timespec times[2]) {
  count_or_die();
  return kRealSysCalls.futimens(fd, times);
}
int kill_openat(int directory, const char* path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_WRONLY | O_RDWR)) count_or_die();
  return kRealSysCalls.openat(directory, path, flags, mode);
}
int kill_renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  count_or_die();
  return kRealSysCalls.renameat(fromDirectory, from, toDirectory, to);
}
int kill_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  count_or_die();
  return kRealSysCalls.renameat2(fromDirectory, from, toDirectory, to, flags);
}
int kill_mkdirat(int directory, const char* path, mode_t mode) {
  count_or_die();
  return kRealSysCalls.mkdirat(directory, path, mode);
}
int kill_unlinkat(int directory, const char* path, int flags) {
  count_or_die();
  return kRealSysCalls.unlinkat(directory, path, flags);
}
int kill_utimensat(int directory, const char* path, const struct timespec times[2], int flags) {
  count_or_die();
  return kRealSysCalls.utimensat(directory, path, times, flags);
}
int kill_linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  count_or_die();
  return kRealSysCalls.linkat(fromDirectory, from, toDirectory, to, flags);
}
int kill_symlinkat(const char* target, int directory, const char* path) {
  count_or_die();
  return kRealSysCalls.symlinkat(target, directory, path);
}

// Every call that changes the file system, on paths or on names in an open
// directory, can be the last.
SysCalls killing_calls() {
  SysCalls killing = kRealSysCalls;
  killing.open = kill_open;
  killing.write = kill_write;
  killing.rename = kill_rename;
  killing.rename_noreplace = kill_rename_noreplace;
  killing.mkdir = kill_mkdir;
  killing.unlink = kill_unlink;
  killing.rmdir = kill_rmdir;
  killing.futimens = kill_futimens;
  killing.openat = kill_openat;
  killing.renameat = kill_renameat;
  killing.renameat2 = kill_renameat2;
  killing.mkdirat = kill_mkdirat;
  killing.unlinkat = kill_unlinkat;
  killing.utimensat = kill_utimensat;
  killing.linkat = kill_linkat;
  killing.symlinkat = kill_symlinkat;
  return killing;
}

int JournalTest::sweepKills(InstallProcessData::Kit& kit, const std::function<void()>& prepare,
                            const std::function<void()>& atKill) {
  prepare();
  if (HasFatalFailure() || IsSkipped()) return 0;
  EXPECT_EQ(0u, run_install(kit, target).returned) << "a run left alone installs";
  if (HasFailure()) return 0;
  const std::string installed = tree_of_content(target);

  const SysCalls killing = killing_calls();
  int restoredRuns = 0;
  for (g_killAt = 1;; ++g_killAt) {
    prepare();
    if (HasFatalFailure()) break;
    const std::string before = tree(target);
    g_calls = 0;
    bool killed = false;
    {
      ScopedSysCalls seam(killing);
      try {
        run_install(kit, target);
      } catch (const Killed&) {
        killed = true;
      }
    }
    if (!killed) break;
    if (atKill) atKill();
    const std::vector<RecoveryReport> reports = recover_interrupted_runs();
    const std::string after = tree(target);
    if (after != before) {
      EXPECT_EQ(installed, tree_of_content(target)) << "killed at call " << g_killAt << ": neither the old tree nor the install";
    } else {
      ++restoredRuns;
    }
    EXPECT_TRUE(backups().empty()) << "killed at call " << g_killAt;
    EXPECT_EQ(std::set<std::string>(), backup_dirs_below(target)) << "killed at call " << g_killAt;
    EXPECT_EQ(std::set<std::string>(), staging_dirs_below(target)) << "killed at call " << g_killAt;
    EXPECT_TRUE(registrations().empty()) << "killed at call " << g_killAt;
    if (HasFailure()) break;
  }
  return restoredRuns;
}

// An undo killed at any call: recovery leaves the tree as it was before the
// undo with the history as it was, or as the undo left it with its
// generation; never a draft, a backup or a registration.
TEST_F(JournalTest, AKillAtAnySystemCallOfAnUndoIsSettledByRecovery) {
  const std::string history = root + "/state/qrw5-setup/history";
  auto install = [&](const std::vector<KitFile>& files) {
    const std::string kit = kits + "/u" + std::to_string(files.size()) + files[0].bytes + ".efd";
    ASSERT_TRUE(make_kit(kit, files));
    ASSERT_EQ(0u, engine_install(kit, target).code);
  };
  write_file(t("a.cf"), "mine");
  set_time(t("a.cf"), kBaseTime - 10, 1);
  install({{"a.cf", "kit a 1", kBaseTime}, {"d\\b.cf", "kit b 1", kBaseTime}});
  // A link to nothing: the next run replaces it, and the undo makes it again.
  ASSERT_EQ(0, unlink(t("d/b.cf").c_str()));
  ASSERT_EQ(0, symlink("elsewhere", t("d/b.cf").c_str()));
  install({{"a.cf", "kit a 2", kBaseTime + 5}, {"d\\b.cf", "kit b 2", kBaseTime + 5}, {"n\\c.cf", "c", kBaseTime}});
  const std::string pristine = root + "/pristine";
  ASSERT_EQ(0, system(("cp -a " + target + " " + pristine + "-t && cp -a " + root + "/state " + pristine + "-s").c_str()));
  auto reset = [&] {
    std::filesystem::remove_all(target);
    std::filesystem::remove_all(root + "/state");
    ASSERT_EQ(0, system(("cp -a " + pristine + "-t " + target + " && cp -a " + pristine + "-s " + root + "/state").c_str()));
  };
  install::HistoryRunOptions options;
  options.lockWaitMilliseconds = 300;
  ASSERT_EQ(0u, install::undo_generation(Path::fromNative(target), 0, options).code);
  const std::string after = tree_of_content(target);
  ASSERT_EQ("kit a 1", read_file(t("a.cf")));
  ASSERT_EQ("elsewhere", std::filesystem::read_symlink(t("d/b.cf")).string());
  ASSERT_FALSE(exists(t("n")));

  const SysCalls killing = killing_calls();
  int undoneRuns = 0;
  for (g_killAt = 1;; ++g_killAt) {
    reset();
    if (HasFatalFailure()) return;
    const std::string before = tree(target);
    const std::string historyBefore = tree_of_content(history);
    g_calls = 0;
    bool killed = false;
    {
      ScopedSysCalls seam(killing);
      try {
        install::undo_generation(Path::fromNative(target), 0, options);
      } catch (const Killed&) {
        killed = true;
      }
    }
    if (!killed) break;
    recover_interrupted_runs();
    if (tree(target) == before) {
      EXPECT_EQ(historyBefore, tree_of_content(history)) << "killed at call " << g_killAt << ": a history the undo never made";
      ++undoneRuns;
    } else {
      EXPECT_EQ(after, tree_of_content(target)) << "killed at call " << g_killAt << ": neither before nor after";
      std::set<std::string> numbers;
      // (The cache of what the generations weigh is no generation.)
      for (const std::string& name : entry_names(history + "/" + install_record_name(target))) {
        if (name != ".bytes") numbers.insert(name);
      }
      EXPECT_EQ((std::set<std::string>{"1", "2", "3"}), numbers) << "killed at call " << g_killAt;
    }
    EXPECT_TRUE(backups().empty()) << "killed at call " << g_killAt;
    EXPECT_TRUE(registrations().empty()) << "killed at call " << g_killAt;
    if (HasFailure()) break;
  }
  EXPECT_GT(g_killAt, 10) << "the sweep covered the whole undo";
  EXPECT_GT(undoneRuns, 3);
}

// A run that keeps a history, killed at any system call: recovery puts the
// tree back as it was, or leaves the install with a generation that holds
// every file it replaced, as the user had it; never a draft, a backup or a
// registration.
TEST_F(JournalTest, AKillAtAnySystemCallOfARunKeepingItsHistoryLosesNoReplacedFile) {
  const std::string history = root + "/state/qrw5-setup/history";
  std::vector<KitFile> files;
  std::set<std::string> mine;
  for (int i = 0; i < 6; ++i) {
    files.push_back({(i % 2 == 0 ? "f" : "d\\f") + std::to_string(i) + ".cf", "kit " + std::to_string(i), kBaseTime});
    mine.insert("mine " + std::to_string(i));
  }
  InstallProcessData::Kit& kit = openKit(files);
  auto prepare = [&] {
    std::filesystem::remove_all(target);
    std::filesystem::remove_all(history);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    for (int i = 0; i < 6; ++i) {
      const std::string name = (i % 2 == 0 ? "f" : "d/f") + std::to_string(i) + ".cf";
      write_file(t(name), "mine " + std::to_string(i));
      set_time(t(name), kBaseTime - 10, 1);
    }
  };
  RunHistory kept;
  auto run = [&] {
    kept = RunHistory();
    InstallProcessData data;
    data.init(&kit, W(target));
    data.setRecording(true, nullptr);
    data.setHistory(&kept);
    Installer installer;
    return installer.run(&data);
  };
  // What a generation holds but its description: the user's files.
  auto stored = [&](const std::string& generation) {
    std::set<std::string> contents;
    for (const std::string& name : entry_names(generation)) {
      if (name != "generation") contents.insert(read_file(generation + "/" + name));
    }
    return contents;
  };
  const std::string folder = history + "/" + install_record_name(target);
  prepare();
  ASSERT_EQ(0u, run());
  const std::string installed = tree_of_content(target);
  ASSERT_EQ(mine, stored(folder + "/1"));

  const SysCalls killing = killing_calls();
  int restored = 0, stood = 0;
  for (g_killAt = 1;; ++g_killAt) {
    prepare();
    if (HasFatalFailure()) return;
    const std::string before = tree_of_content(target);
    g_calls = 0;
    bool killed = false;
    {
      ScopedSysCalls seam(killing);
      try {
        run();
      } catch (const Killed&) {
        killed = true;
      }
    }
    if (!killed) break;
    recover_interrupted_runs();
    std::vector<std::string> generations = exists(folder) ? entry_names(folder) : std::vector<std::string>();
    // (The cache of what the generations weigh is no generation.)
    generations.erase(std::remove(generations.begin(), generations.end(), ".bytes"), generations.end());
    if (tree_of_content(target) == before) {
      EXPECT_TRUE(generations.empty()) << "killed at call " << g_killAt << ": a generation of a run that was undone";
      ++restored;
    } else {
      EXPECT_EQ(installed, tree_of_content(target)) << "killed at call " << g_killAt << ": neither before nor after";
      EXPECT_EQ(std::vector<std::string>{"1"}, generations) << "killed at call " << g_killAt;
      EXPECT_EQ(mine, stored(folder + "/1")) << "killed at call " << g_killAt << ": a replaced file is lost";
      ++stood;
    }
    EXPECT_TRUE(backups().empty()) << "killed at call " << g_killAt;
    EXPECT_TRUE(registrations().empty()) << "killed at call " << g_killAt;
    if (HasFailure()) break;
  }
  EXPECT_GT(restored, 10) << "the sweep covered the whole run";
  EXPECT_GT(stood, 0) << "no kill fell after the install stood";
}

TEST_F(JournalTest, AKillAtAnySystemCallIsUndoneByRecovery) {
  auto prepare = [&] {
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    write_file(t("old.cf"), "user old");
    set_time(t("old.cf"), kBaseTime - 10, 1);
    write_file(t("keep/k.cf"), "user keep");
    set_time(t("keep/k.cf"), kBaseTime + 10, 2);
    set_time(t("keep"), kBaseTime - 20, 3);
    set_time(target, kBaseTime - 30, 4);
  };
  InstallProcessData::Kit& kit = openKit({{"old.cf", "kit old", kBaseTime},
                                          {"new\\deep\\n.cf", std::string(3 << 20, 'n'), kBaseTime},
                                          {"keep\\k.cf", "kit keep", kBaseTime},
                                          {"keep\\k2.cf", "kit k2", kBaseTime}});
  const int restoredRuns = sweepKills(kit, prepare);
  EXPECT_GT(g_killAt, 10) << "the sweep covered the whole run";
  EXPECT_GT(restoredRuns, 5);
}

// A person saves over a template after the run wrote it, and then the run
// is killed: recovery leaves the saved file as it is, keeps the old version
// in the run's folder and says so, instead of putting the old one back over
// the person's work.
TEST_F(JournalTest, AFileSavedAfterTheRunWroteItSurvivesTheRecoveryOfAKilledRun) {
  write_file(t("a.cf"), "user a");
  set_time(t("a.cf"), kBaseTime - 10, 1);
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime}, {"z.cf", "kit z", kBaseTime}});
  Installer::s_beforeEntry = [&](const std::string& path) {
    if (path != t("z.cf")) return;
    ASSERT_EQ("kit a", read_file(t("a.cf")));
    write_file(t("a.cf.saving"), "saved after the run wrote it");
    ASSERT_EQ(0, rename(t("a.cf.saving").c_str(), t("a.cf").c_str()));
    throw Killed();
  };
  bool killed = false;
  try {
    run_install(kit, target);
  } catch (const Killed&) {
    killed = true;
  }
  Installer::s_beforeEntry = nullptr;
  ASSERT_TRUE(killed);
  const std::vector<RecoveryReport> reports = recover_interrupted_runs();
  ASSERT_EQ(1u, reports.size());
  EXPECT_FALSE(reports[0].complete);
  EXPECT_EQ("saved after the run wrote it", read_file(t("a.cf")));
  EXPECT_FALSE(exists(t("z.cf")));
  const std::string kept = backup_dir();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept, reports[0].keptIn);
  EXPECT_EQ(std::set<std::string>{"user a"}, kept_contents(kept));
}

// A folder of the kit that the templates directory lacks is nowhere to be
// seen at its name until the whole of it is there, and then it has the
// modes of a folder made in the usual way.
TEST_F(JournalTest, AMissingFolderAppearsOnlyWhole) {
  write_file(t("top.cf"), "user top");
  // A folder shared with a group hands its set-group-ID bit down.
  ASSERT_EQ(0, chmod(target.c_str(), 02775));
  InstallProcessData::Kit& kit = openKit({{"new\\a.cf", "kit a", kBaseTime},
                                          {"new\\deep\\b.cf", "kit b", kBaseTime},
                                          {"new\\deep\\c.cf", "kit c", kBaseTime},
                                          {"z.cf", "kit z", kBaseTime}});
  const mode_t folderMode = plain_directory_mode(target);
  ASSERT_NE(0u, folderMode & S_ISGID);
  std::vector<std::string> seen;
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [&](const std::string& entry) {
    if (exists(t("new"))) seen.push_back(entry);
  };
  InstallProcessData data;
  ASSERT_EQ(0u, run_install(kit, target, &data).returned);
  EXPECT_EQ(std::vector<std::string>(), seen) << "entries met while a part of the folder stood at its name";
  const std::set<std::string> expected = {"top.cf", "new", "new/a.cf", "new/deep", "new/deep/b.cf", "new/deep/c.cf",
                                          "z.cf"};
  EXPECT_EQ(expected, paths_below(target)) << "no staging directory, journal or lock left";
  EXPECT_EQ("kit b", read_file(t("new/deep/b.cf")));
  EXPECT_EQ(kBaseTime, stat_of(t("new/deep/c.cf")).st_mtim.tv_sec);
  EXPECT_EQ(folderMode, stat_of(t("new")).st_mode & 07777);
  EXPECT_EQ(folderMode, stat_of(t("new/deep")).st_mode & 07777);
  EXPECT_TRUE(registrations().empty());
}

// Something put at the missing folder's name while the run stages it is
// never replaced nor written into: the run fails on it and takes back all
// it did, whatever stands there stays as it was put.
TEST_F(JournalTest, AFolderThatAppearsAtAStagedNameFailsTheRunAndStays) {
  write_file(t("top.cf"), "user top");
  set_time(target, kBaseTime - 300, 13);
  InstallProcessData::Kit& kit = openKit({{"new\\a.cf", "kit a", kBaseTime},
                                          {"new\\deep\\b.cf", "kit b", kBaseTime},
                                          {"z.cf", "kit z", kBaseTime}});
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [&](const std::string& entry) {
    if (entry != t("z.cf")) return;
    ASSERT_EQ(0, mkdir(t("new").c_str(), 0755));
    write_file(t("new/theirs.cf"), "theirs");
  };
  InstallProcessData data;
  EXPECT_NE(0u, run_install(kit, target, &data).returned);
  EXPECT_EQ(FailureKind::kAppeared, data.failure().kind) << failure_kind_word(data.failure().kind);
  EXPECT_EQ("new", data.failure().path);
  const std::set<std::string> expected = {"top.cf", "new", "new/theirs.cf"};
  EXPECT_EQ(expected, paths_below(target));
  EXPECT_EQ("theirs", read_file(t("new/theirs.cf")));
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(registrations().empty());
}

// A file saved at a replaced file's name while the run writes the kit's
// version (an editor that saves by a rename does just that) is the
// person's newest work: the run never renames over it. It fails on that
// name and takes back what it did; the saved file stays at its name, and
// the version the run had moved aside stays in the backup directory rather
// than take its place.
// Every renameat2 of the run, told first (names as given); where the file
// system cannot refuse to replace (g_withoutNoReplace: EINVAL for
// RENAME_NOREPLACE) the run looks before it renames, with the same outcome.
std::function<void(const char* from, const char* to)> g_beforeRenameat2;
bool g_withoutNoReplace = false;
int (*g_faultyRenameat2)(int, const char*, int, const char*, unsigned int) = nullptr;
int observed_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (g_beforeRenameat2) g_beforeRenameat2(from, to);
  if (flags != 0 && g_withoutNoReplace) {
    errno = EINVAL;
    return -1;
  }
  return g_faultyRenameat2(fromDir, from, toDir, to, flags);
}

TEST_F(JournalTest, AFileSavedAtAReplacedNameMeanwhileIsNeverOverwritten) {
  for (const bool canRefuse : {true, false}) {
    SCOPED_TRACE(canRefuse ? "renameat2 refuses to replace" : "a file system without RENAME_NOREPLACE");
    for (const std::string& name : entry_names(target)) std::filesystem::remove_all(t(name));
    write_file(t("a.cf"), "user a");
    write_file(t("b.cf"), "user b");
    for (const char* name : {"a.cf", "b.cf"}) set_time(t(name), kBaseTime - 100, 0);
    InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime}, {"b.cf", "kit b", kBaseTime}});
    SysCalls calls = faulty_calls();
    g_faultyRenameat2 = calls.renameat2;
    calls.renameat2 = observed_renameat2;
    g_withoutNoReplace = !canRefuse;
    bool saved = false;
    g_beforeRenameat2 = [&](const char* from, const char* to) {
      if (saved || std::string(to) != "b.cf" || std::string(from).rfind(".w5mv-", 0) != 0) return;
      saved = true;
      write_file(t("b.cf"), "saved meanwhile");
    };
    InstallProcessData data;
    {
      ScopedSysCalls seam(calls);
      EXPECT_NE(0u, run_install(kit, target, &data).returned);
    }
    g_beforeRenameat2 = nullptr;
    ASSERT_TRUE(saved);
    EXPECT_EQ(FailureKind::kAppeared, data.failure().kind) << failure_kind_word(data.failure().kind);
    EXPECT_EQ("saved meanwhile", read_file(t("b.cf")));
    EXPECT_EQ("user a", read_file(t("a.cf")));
    const std::string kept = backup_dir();
    ASSERT_FALSE(kept.empty()) << "the moved-aside version is kept";
    EXPECT_EQ(std::set<std::string>{"user b"}, kept_contents(kept));
    // Said to whoever shows the failure: not "as it was before".
    EXPECT_EQ(data.keptIn(), kept);
  }
}

// A folder that cannot be staged, or whose files do not fit, fails the run
// on its own path and leaves the tree exactly as it was: no staging
// directory, no part of the folder.
struct StagedFaultRow {
  const char* name;
  Setup setup;  // kReadOnlyMount: "sub" is read-only; kFullTarget: a tiny file system
  FailureKind kind;
  int error;
  const char* path;
};

class StagedFaultTable : public JournalTest, public ::testing::WithParamInterface<StagedFaultRow> {};

TEST_P(StagedFaultTable, FailsOnTheFolderAndLeavesNothing) {
  const StagedFaultRow& row = GetParam();
  std::string mountPoint;
  if (row.setup == Setup::kFullTarget) {
    if (mount("none", target.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs";
    mountPoint = target;
  }
  ASSERT_EQ(0, mkdir(t("sub").c_str(), 0750));
  write_file(t("sub/mine.cf"), "user mine");
  set_time(t("sub"), kBaseTime - 200, 11);
  set_time(target, kBaseTime - 300, 13);
  if (row.setup == Setup::kReadOnlyMount) {
    mountPoint = t("sub");
    if (mount(mountPoint.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, mountPoint.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      umount(mountPoint.c_str());
      GTEST_SKIP() << "cannot mount here";
    }
  }
  const std::string before = tree(target);
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime},
                                          {"sub\\new\\n.cf", "kit n", kBaseTime},
                                          {"sub\\new\\big.cf", std::string(256 << 10, 'b'), kBaseTime},
                                          {"z.cf", "kit z", kBaseTime}});
  InstallProcessData data;
  EXPECT_NE(0u, run_install(kit, target, &data).returned);
  EXPECT_EQ(row.kind, data.failure().kind) << failure_kind_word(data.failure().kind);
  EXPECT_EQ(row.error, data.failure().error);
  EXPECT_EQ(row.path, data.failure().path);
  EXPECT_EQ(before, tree(target));
  EXPECT_TRUE(backups().empty());
  EXPECT_TRUE(registrations().empty());
  if (!mountPoint.empty()) umount2(mountPoint.c_str(), MNT_DETACH);
}

std::string staged_row_name(const ::testing::TestParamInfo<StagedFaultRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    StagedFaults, StagedFaultTable,
    ::testing::Values(StagedFaultRow{"ReadOnlyParent", Setup::kReadOnlyMount, FailureKind::kReadOnly, EROFS, "sub/new/n.cf"},
                      StagedFaultRow{"FullFileSystem", Setup::kFullTarget, FailureKind::kNoSpace, ENOSPC,
                                     "sub/new/big.cf"}),
    staged_row_name);

// A staged tree's lines are acted upon only when they name a staging
// directory beside the tree it becomes: a journal naming anything else is
// not one to undo.
TEST(StagedJournalLines, AreTakenOnlyForAStagingDirectoryBesideItsTree) {
  auto hex = [](const std::string& text) { return hex_word(text); };
  const std::string head = "qrw5-journal 2\nS " + hex("abc") + "\nR " + hex("tag1") + "\n";
  struct Row {
    const char* staging;
    const char* path;
    bool taken;
  };
  for (const Row& row : {Row{"sub/.qrw5-staging-0-tag1", "sub/new", true}, Row{".qrw5-staging-3-tag1", "top", true},
                         Row{"sub/.qrw5-staging-0-tag1", "other/new", false}, Row{"sub/plain", "sub/new", false},
                         Row{"../.qrw5-staging-0-tag1", "../x", false}}) {
    JournalRecord record;
    const std::string text =
        head + "G " + hex(row.staging) + " " + hex(row.path) + "\nT 2049 77 " + hex(row.path) + "\n";
    EXPECT_EQ(row.taken, parse_journal(text, record)) << row.staging;
    if (!row.taken) continue;
    ASSERT_EQ(1u, record.stagedTrees.size());
    EXPECT_EQ(row.staging, record.stagedTrees[0].staging);
    EXPECT_TRUE(record.stagedTrees[0].placed);
    EXPECT_EQ(77u, record.stagedTrees[0].inode);
  }
}

// A run killed at any call of an install into folders that do not exist
// yet: the folders stand whole at their names or not at all, at the kill
// and after recovery, and recovery leaves no staging directory behind.
TEST_F(JournalTest, AKillAtAnySystemCallOfAFreshInstallLeavesNoPartOfAFolder) {
  auto prepare = [&] {
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    set_time(target, kBaseTime - 30, 4);
  };
  const std::string big(3 << 20, 'y');
  InstallProcessData::Kit& kit = openKit({{"a\\x.cf", "kit x", kBaseTime},
                                          {"a\\b\\y.cf", big, kBaseTime},
                                          {"a\\b\\w.cf", "kit w", kBaseTime},
                                          {"c\\d\\z.cf", "kit z", kBaseTime},
                                          {"top.cf", "kit top", kBaseTime}});
  int partial = 0;
  int whole = 0;
  sweepKills(kit, prepare, [&] {
    if (exists(t("a"))) {
      const bool complete = read_file(t("a/x.cf")) == "kit x" && read_file(t("a/b/y.cf")) == big &&
                            read_file(t("a/b/w.cf")) == "kit w";
      complete ? ++whole : ++partial;
      EXPECT_TRUE(complete) << "killed at call " << g_killAt << ": a part of folder a stood at its name";
    }
    if (exists(t("c"))) {
      EXPECT_EQ("kit z", read_file(t("c/d/z.cf"))) << "killed at call " << g_killAt;
    }
  });
  EXPECT_GT(g_killAt, 10) << "the sweep covered the whole run";
  EXPECT_GT(whole, 0) << "no kill fell after a folder took its name";
  EXPECT_EQ(0, partial);
}

// A templates directory that does not exist yet is written whole under a
// hidden name beside it and takes its name once, at the end: whoever looks
// at its name during the run finds nothing there, and afterwards the whole
// install, with no staging directory, journal or lock beside or in it.
TEST_F(JournalTest, AMissingTemplatesDirectoryAppearsOnlyWhole) {
  const std::string fresh = root + "/fresh";
  set_time(root, kBaseTime - 40, 5);
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime},
                                          {"sub\\b.cf", "kit b", kBaseTime},
                                          {"sub\\deep\\c.cf", "kit c", kBaseTime},
                                          {"z.cf", "kit z", kBaseTime}});
  std::vector<std::string> seen;
  g_faults.targetPrefix = fresh + "/";
  g_faults.onCompareOpen = [&](const std::string& entry) {
    if (exists(fresh)) seen.push_back(entry);
  };
  InstallProcessData data;
  ASSERT_EQ(0u, run_install(kit, fresh, &data).returned);
  EXPECT_EQ(std::vector<std::string>(), seen) << "entries met while a part of the directory stood at its name";
  const std::set<std::string> expected = {"a.cf", "sub", "sub/b.cf", "sub/deep", "sub/deep/c.cf", "z.cf"};
  EXPECT_EQ(expected, paths_below(fresh)) << "no journal or lock left";
  EXPECT_EQ("kit c", read_file(fresh + "/sub/deep/c.cf"));
  const mode_t plain = plain_directory_mode(root);
  EXPECT_EQ(plain, stat_of(fresh).st_mode & 07777);
  EXPECT_EQ(plain, stat_of(fresh + "/sub").st_mode & 07777);
  EXPECT_EQ(std::set<std::string>(), staging_dirs_below(root));
  EXPECT_TRUE(registrations().empty());
}

// Killed at any system call, a fresh install into a templates directory
// that does not exist yet (nor its parent) leaves nothing at the
// directory's name or the whole install; never a part of it, before
// recovery or after. Recovery leaves no staging directory and no
// registration.
TEST_F(JournalTest, AKillAtAnySystemCallOfAFreshTemplatesDirectoryShowsNoPartOfIt) {
  const std::string made = root + "/made";
  const std::string fresh = made + "/fresh";
  const std::string big(3 << 20, 'y');
  const std::vector<KitFile> files = {{"a.cf", "kit a", kBaseTime},
                                      {"sub\\big.cf", big, kBaseTime},
                                      {"sub\\deep\\c.cf", "kit c", kBaseTime},
                                      {"z.cf", "kit z", kBaseTime}};
  InstallProcessData::Kit& kit = openKit(files);
  auto whole = [&] {
    return read_file(fresh + "/a.cf") == "kit a" && read_file(fresh + "/sub/big.cf") == big &&
           read_file(fresh + "/sub/deep/c.cf") == "kit c" && read_file(fresh + "/z.cf") == "kit z";
  };
  const SysCalls killing = killing_calls();
  int stoodWhole = 0;
  for (g_killAt = 1;; ++g_killAt) {
    std::filesystem::remove_all(made);
    ASSERT_EQ(0, mkdir(made.c_str(), 0755));
    g_calls = 0;
    bool killed = false;
    {
      ScopedSysCalls seam(killing);
      try {
        run_install(kit, fresh);
      } catch (const Killed&) {
        killed = true;
      }
    }
    if (!killed) break;
    if (exists(fresh)) {
      EXPECT_TRUE(whole()) << "killed at call " << g_killAt << ": a part of the directory stood at its name\n"
                           << tree(fresh);
      ++stoodWhole;
    }
    recover_interrupted_runs();
    if (exists(fresh)) {
      EXPECT_TRUE(whole()) << "killed at call " << g_killAt << ": recovery left a part\n" << tree(fresh);
      EXPECT_EQ(std::set<std::string>(), backup_dirs_below(fresh)) << "killed at call " << g_killAt;
      EXPECT_FALSE(exists(fresh + "/" + kLockFileName)) << "killed at call " << g_killAt;
    }
    EXPECT_EQ(std::set<std::string>(), staging_dirs_below(made)) << "killed at call " << g_killAt;
    EXPECT_TRUE(registrations().empty()) << "killed at call " << g_killAt;
    if (HasFailure()) return;
  }
  EXPECT_GT(g_killAt, 10) << "the sweep covered the whole run";
  EXPECT_GT(stoodWhole, 0) << "no kill fell after the directory took its name";
  EXPECT_TRUE(whole()) << "a run not killed installs";
}

// The lock taken in the staging directory goes with it to the directory's
// name: from the moment the directory stands there until the run has ended,
// another process finds it locked (and recovery finds its run alive).
TEST_F(JournalTest, AStagedTemplatesDirectoryStaysLockedAtItsName) {
  const std::string fresh = root + "/fresh";
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime}, {"sub\\b.cf", "kit b", kBaseTime}});
  int lockedAtName = -1;
  ScopedSysCalls seam(faulty_calls());
  g_faults.afterRename = [&](const std::string&, const std::string& to) {
    if (to != fresh) return;
    const pid_t child = fork();
    if (child == 0) {
      TemplatesLock other;
      _exit(other.acquire(W(fresh), 0, nullptr, false) == kErrorBusy ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    lockedAtName = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  };
  ASSERT_EQ(0u, run_install(kit, fresh).returned);
  EXPECT_EQ(0, lockedAtName) << "-1: the directory never took its name by a rename; 1: it stood there unlocked";
  TemplatesLock after;
  EXPECT_EQ(0u, after.acquire(W(fresh), 0, nullptr, false)) << "the lock goes with the run";
}

// Two runs that both find the templates directory missing: the one that
// gives it its name first wins, the other fails on the name that appeared
// (or on the lock of the winner's tree) and takes back all it did; the
// winner's tree stands whole and no staging directory is left.
TEST_F(JournalTest, TwoRunsMakingTheSameMissingTemplatesDirectoryLeaveTheWinnersTree) {
  const std::string fresh = root + "/fresh";
  const std::string theirKit = kits + "/theirs.efd";
  ASSERT_TRUE(make_kit(theirKit, {{"a.cf", "their a", kBaseTime}, {"t.cf", "their t", kBaseTime}}));
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime},
                                          {"sub\\b.cf", "kit b", kBaseTime},
                                          {"z.cf", "kit z", kBaseTime}});
  int otherStatus = -1;
  g_faults.targetPrefix = fresh + "/";
  g_faults.onCompareOpen = [&](const std::string& entry) {
    if (entry != fresh + "/z.cf" || otherStatus != -1) return;
    const pid_t child = fork();
    if (child == 0) _exit(engine_install(theirKit, fresh).code == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    otherStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  };
  InstallProcessData data;
  const DWORD returned = run_install(kit, fresh, &data).returned;
  EXPECT_EQ(0, otherStatus) << "the run that came second to the name but first to its end installs";
  EXPECT_NE(0u, returned);
  EXPECT_TRUE(data.failure().kind == FailureKind::kAppeared || data.failure().kind == FailureKind::kBusy)
      << failure_kind_word(data.failure().kind);
  const std::set<std::string> expected = {"a.cf", "t.cf"};
  EXPECT_EQ(expected, paths_below(fresh));
  EXPECT_EQ("their a", read_file(fresh + "/a.cf"));
  EXPECT_EQ(std::set<std::string>(), staging_dirs_below(root));
  EXPECT_TRUE(registrations().empty());
}

// ---------------------------------------------------------------------------
// A folder of the templates directory with another file system mounted on
// it, or a folder of the same one bound there (a rename across mount points
// fails with EXDEV all the same): the user's files below it are replaced and
// taken back as anywhere else, by a rollback or by recovery after a kill.
// Mounting needs root: skipped otherwise.

enum class Ending { kInstalls, kFailsLater, kKilledAtAnyCall };

struct MountRow {
  const char* name;
  Mounted mounted;
  Ending ending;
};

class MountedFolderTable : public JournalTest, public ::testing::WithParamInterface<MountRow> {};

TEST_P(MountedFolderTable, FilesBelowTheMountAreReplacedAndTakenBackExactly) {
  const MountRow& row = GetParam();
  ScopedMount mounted;
  const std::string source = root + "/elsewhere";
  // The user's files: one at the top, and below the mount one in its top
  // folder and two in a folder below that, all older than the kit's.
  auto prepare = [&] {
    mounted.unmount();
    std::filesystem::remove_all(target);
    std::filesystem::remove_all(source);
    for (const std::string& dir : {target, t("mnt"), source}) ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    if (!mounted.mount(row.mounted, t("mnt"), source)) GTEST_SKIP() << "cannot mount here";
    for (const char* name : {"a.cf", "mnt/x.cf", "mnt/deep/y.cf", "mnt/deep/z.cf"}) {
      write_file(t(name), std::string("user ") + name);
      set_time(t(name), kBaseTime - 10, 1);
    }
    ASSERT_EQ(0, chmod(t("mnt/deep/y.cf").c_str(), 0640));
    set_time(t("mnt/deep"), kBaseTime - 20, 2);
    set_time(t("mnt"), kBaseTime - 30, 3);
    set_time(target, kBaseTime - 40, 4);
  };
  std::vector<KitFile> files = {{"a.cf", "kit a", kBaseTime},
                                {"mnt/x.cf", "kit x", kBaseTime},
                                {"mnt/deep/y.cf", "kit y", kBaseTime},
                                {"mnt/deep/new.cf", "kit new", kBaseTime},
                                {"mnt/deep/z.cf", "kit z", kBaseTime}};
  if (row.ending == Ending::kFailsLater) files.push_back({"zz", "kit zz", kBaseTime});
  InstallProcessData::Kit& kit = openKit(files);

  switch (row.ending) {
    case Ending::kInstalls: {
      prepare();
      if (HasFatalFailure() || IsSkipped()) return;
      ASSERT_EQ(0u, run_install(kit, target).returned);
      for (const KitFile& file : files) EXPECT_EQ(file.bytes, read_file(t(file.name))) << file.name;
      const std::set<std::string> expected = {"a.cf",          "mnt",           "mnt/x.cf",       "mnt/deep",
                                              "mnt/deep/y.cf", "mnt/deep/z.cf", "mnt/deep/new.cf"};
      EXPECT_EQ(expected, paths_below(target)) << "no backup directory, lock or temporary file left";
      break;
    }
    case Ending::kFailsLater: {
      prepare();
      if (HasFatalFailure() || IsSkipped()) return;
      const std::string before = tree(target);
      InstallProcessData data;
      {
        ScopedSysCalls seam(faulty_calls());
        g_faults.enospcPath = t("zz");
        EXPECT_EQ(kErrorInvalidParameter, run_install(kit, target, &data).returned);
      }
      EXPECT_EQ("zz", data.failure().path);
      EXPECT_EQ(before, tree(target)) << "every file back below the mount, times to the nanosecond";
      break;
    }
    case Ending::kKilledAtAnyCall: {
      // Some kill falls after a file went into the backup directory of its
      // own folder, and recovery has to find it there.
      bool keptBesideIt = false;
      sweepKills(kit, prepare, [&] {
        for (const std::string& dir : backup_dirs_below(t("mnt"))) {
          for (const std::string& name : entry_names(t("mnt/" + dir))) keptBesideIt = keptBesideIt || name[0] == 'b';
        }
      });
      if (IsSkipped()) return;
      EXPECT_TRUE(keptBesideIt) << "the sweep never killed a run with a backup below the mount";
      break;
    }
  }
  EXPECT_TRUE(registrations().empty());
}

std::string mount_row_name(const ::testing::TestParamInfo<MountRow>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Mounts, MountedFolderTable,
    ::testing::Values(MountRow{"BindMountInstalls", Mounted::kBind, Ending::kInstalls},
                      MountRow{"TmpfsInstalls", Mounted::kTmpfs, Ending::kInstalls},
                      MountRow{"BindMountFailsLater", Mounted::kBind, Ending::kFailsLater},
                      MountRow{"TmpfsFailsLater", Mounted::kTmpfs, Ending::kFailsLater},
                      MountRow{"BindMountKilledAtAnyCall", Mounted::kBind, Ending::kKilledAtAnyCall},
                      MountRow{"TmpfsKilledAtAnyCall", Mounted::kTmpfs, Ending::kKilledAtAnyCall}),
    mount_row_name);

// A recovery killed itself, at any of its steps, is finished by the next
// one: the tree comes back exactly as it was, directory times included.
TEST_F(JournalTest, ARecoveryKilledAtAnyStepIsFinishedByTheNext) {
  auto prepare = [&] {
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    for (const char* name : {"a.cf", "sub/b.cf", "sub/c.cf"}) {
      write_file(t(name), std::string("user ") + name);
      set_time(t(name), kBaseTime - 10, 1);
    }
    set_time(t("sub"), kBaseTime - 20, 3);
    set_time(target, kBaseTime - 30, 4);
  };
  InstallProcessData::Kit& kit = openKit({{"a.cf", "kit a", kBaseTime},
                                          {"sub/b.cf", "kit b", kBaseTime},
                                          {"sub/new/n.cf", "kit n", kBaseTime},
                                          {"sub/c.cf", "kit c", kBaseTime}});
  // How many calls a whole run makes, to kill it in the middle: its
  // backups made, its new directory and files there, not yet finished.
  prepare();
  g_killAt = 0;
  g_calls = 0;
  {
    ScopedSysCalls seam(killing_calls());
    ASSERT_EQ(0u, run_install(kit, target).returned);
  }
  const int runCalls = g_calls;
  const SysCalls killing = killing_calls();
  int recoveryKilled = 0;
  for (int recoveryKillAt = 1;; ++recoveryKillAt) {
    prepare();
    const std::string before = tree(target);
    {
      ScopedSysCalls seam(killing);
      g_calls = 0;
      g_killAt = runCalls * 2 / 3;
      try {
        run_install(kit, target);
        FAIL() << "the run was not killed";
      } catch (const Killed&) {
      }
      g_calls = 0;
      g_killAt = recoveryKillAt;
      try {
        recover_interrupted_runs();
      } catch (const Killed&) {
        ++recoveryKilled;
      }
    }
    const bool recoveryDone = recoveryKilled < recoveryKillAt;
    recover_interrupted_runs();
    EXPECT_EQ(before, tree(target)) << "recovery killed at call " << recoveryKillAt;
    EXPECT_TRUE(registrations().empty()) << "recovery killed at call " << recoveryKillAt;
    if (recoveryDone || HasFailure()) break;
  }
  EXPECT_GT(recoveryKilled, 5) << "the sweep covered the recovery";
}

// Killed while it makes a templates directory that did not exist, three
// levels of it, or at any later step before its install is made to stand,
// or while a run that fails half-way takes everything back (the levels
// last): recovery takes every level it made away again (they are empty
// then).
TEST_F(JournalTest, AKillWhileMakingANewNestedTargetLeavesNoLevel) {
  const std::string made = root + "/made";
  struct Case {
    const char* name;
    std::vector<KitFile> files;
    bool installs;
  } cases[] = {
      {"a run that installs", {{"x.cf", "kit x", kBaseTime}, {"sub/y.cf", "kit y", kBaseTime}}, true},
      // The last entry's file would go where the run made a folder.
      {"a run that fails half-way",
       {{"x.cf", "kit x", kBaseTime}, {"sub/y.cf", "kit y", kBaseTime}, {"sub", "kit sub", kBaseTime}},
       false},
  };
  const SysCalls killing = killing_calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallProcessData::Kit& kit = openKit(c.files);
    DWORD returned = 0;
    for (g_killAt = 1;; ++g_killAt) {
      std::filesystem::remove_all(made);
      set_time(root, kBaseTime - 40, 5);
      g_calls = 0;
      bool killed = false;
      {
        ScopedSysCalls seam(killing);
        try {
          returned = run_install(kit, made + "/a/b").returned;
        } catch (const Killed&) {
          killed = true;
        }
      }
      if (!killed) break;
      recover_interrupted_runs();
      // Nothing, or (killed once the install was made to stand) the install.
      const bool installed =
          c.installs && read_file(made + "/a/b/x.cf") == "kit x" && read_file(made + "/a/b/sub/y.cf") == "kit y";
      EXPECT_TRUE(!exists(made) || installed) << "killed at call " << g_killAt << "\n"
                                              << (exists(made) ? tree(made) : "");
      EXPECT_TRUE(registrations().empty()) << "killed at call " << g_killAt;
      if (HasFailure()) return;
    }
    EXPECT_GT(g_killAt, 10);
    EXPECT_EQ(c.installs, returned == 0) << returned;
    if (c.installs) {
      EXPECT_EQ("kit y", read_file(made + "/a/b/sub/y.cf")) << "a run not killed installs";
    } else {
      EXPECT_FALSE(exists(made)) << "a run not killed takes back what it made\n" << tree(made);
    }
    EXPECT_TRUE(registrations().empty());
  }
}

// A level of the templates directory's path that the run made is removed
// only while it is still the directory the run made: one that somebody put
// in its place during the run, or after a kill, stays with its times.
TEST_F(JournalTest, ALevelPutInPlaceOfOneTheRunMadeStays) {
  const std::string made = root + "/made";
  InstallProcessData::Kit& failing =
      openKit({{"x.cf", "kit x", kBaseTime}, {"sub/y.cf", "kit y", kBaseTime}, {"sub", "kit sub", kBaseTime}});
  auto swapLevel = [&] {
    // The run's "a" (with its target in it) goes aside; an empty one of
    // somebody else's takes its name.
    ASSERT_EQ(0, rename((made + "/a").c_str(), (made + "/aside").c_str()));
    ASSERT_EQ(0, mkdir((made + "/a").c_str(), 0750));
    set_time(made + "/a", kBaseTime - 7, 8);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> expected;  // what stands under `made` afterwards
    bool swapped;                       // made/a is swapLevel's
  } cases[] = {
      {"swapped while the run fails",
       [&] {
         g_faults.targetPrefix = made + "/a/b/sub";
         g_faults.onCompareOpen = [&](const std::string& path) {
           if (path == made + "/a/b/sub") swapLevel();
         };
         EXPECT_NE(0u, run_install(failing, made + "/a/b").returned);
         g_faults.onCompareOpen = nullptr;
       },
       // The target itself was only ever staged: its staging directory,
       // moved aside with its parent, goes all the same.
       {"/a", "/aside"},
       true},
      {"swapped after a kill, the target's staging directory gone",
       [&] {
         {
           Rollback dead;
           ASSERT_EQ(0u, dead.start(W(made + "/a/b/")));
         }
         EXPECT_FALSE(exists(made + "/a/b")) << "the target takes its name only at the end";
         const std::set<std::string> staging = staging_dirs_below(made);
         ASSERT_EQ(1u, staging.size());
         ASSERT_EQ(0, rmdir((made + "/" + *staging.begin()).c_str()));
         swapLevel();
         recover_interrupted_runs();
       },
       {"/a", "/aside"},
       true},
      {"every level swapped after a kill",
       [&] {
         {
           Rollback dead;
           ASSERT_EQ(0u, dead.start(W(made + "/a/b/")));
         }
         ASSERT_EQ(0, rename(made.c_str(), (root + "/made-aside").c_str()));
         ASSERT_EQ(0, mkdir(made.c_str(), 0755));
         ASSERT_EQ(0, mkdir((made + "/a").c_str(), 0755));
         ASSERT_EQ(0, mkdir((made + "/a/b").c_str(), 0700));
         set_time(made + "/a/b", kBaseTime - 9, 10);
         const std::string before = tree(made);
         recover_interrupted_runs();
         EXPECT_EQ(before, tree(made)) << "times included";
         std::filesystem::remove_all(root + "/made-aside");
       },
       {"/a", "/a/b"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(made);
    c.arrange();
    std::vector<std::string> left;
    ASSERT_TRUE(exists(made));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(made)) {
      left.push_back(entry.path().string().substr(made.size()));
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(c.expected, left);
    if (c.swapped) {
      EXPECT_EQ(kBaseTime - 7, stat_of(made + "/a").st_mtim.tv_sec);
    }
    EXPECT_TRUE(registrations().empty());
  }
}

// A registration as the version before wrote it names the levels it made
// without their identity: they still go, while empty.
TEST_F(JournalTest, LevelsOfARegistrationWithoutTheirIdentityGoWhileEmpty) {
  const std::string made = root + "/made";
  ASSERT_EQ(0, mkdir(made.c_str(), 0755));
  ASSERT_EQ(0, mkdir((made + "/a").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/state").c_str(), 0700));
  ASSERT_EQ(0, mkdir((root + "/state/qrw5-setup").c_str(), 0700));
  ASSERT_EQ(0, mkdir(registry().c_str(), 0700));
  write_file(registry() + "/earlier.reg", "qrw5-run 2\ntarget " + hex_word(made + "/a/b") + "\nmade " +
                                              hex_word(made) + "\nmade " + hex_word(made + "/a") + "\nmade " +
                                              hex_word(made + "/a/b") + "\nstate running\n");
  recover_interrupted_runs();
  EXPECT_FALSE(exists(made));
  EXPECT_TRUE(registrations().empty());
}

TEST_F(JournalTest, RecoveryFindsADeadRunByItsRegistryAndSkipsALiveOne) {
  write_file(t("old.cf"), "user old");
  set_time(t("old.cf"), kBaseTime - 10, 1);
  const std::string before = tree(target);
  {
    // A live run: its lock is held, so recovery leaves it alone.
    Rollback live;
    ASSERT_EQ(0u, live.start(W(target + "/")));
    ASSERT_EQ(0u, live.storeRBFile(W(t("old.cf"))));
    write_file(t("old.cf"), "half-installed");
    EXPECT_TRUE(recover_interrupted_runs().empty());
    EXPECT_TRUE(recover_templates_directory(W(target)).empty());
    EXPECT_FALSE(backups().empty());
    // It dies here: no stop, no rollback; its lock goes with it.
  }
  const std::vector<RecoveryReport> reports = recover_interrupted_runs();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(target, N(reports[0].directory));
  EXPECT_EQ(1u, reports[0].restored);
  EXPECT_TRUE(reports[0].complete);
  EXPECT_EQ(before, tree(target));
  EXPECT_TRUE(registrations().empty());
  EXPECT_TRUE(recover_interrupted_runs().empty()) << "nothing twice";
}

// ---------------------------------------------------------------------------

TEST_F(JournalTest, ASecondLockerWaitsThenRefusesAndALaterOneGetsIt) {
  TemplatesLock first;
  ASSERT_EQ(0u, first.acquire(W(target), 0, nullptr, false));
  TemplatesLock second;
  EXPECT_EQ(kErrorBusy, second.acquire(W(target), 300, nullptr, false));
  EXPECT_FALSE(second.held());
  bool asked = false;
  EXPECT_EQ(kErrorBusy, second.acquire(W(target), 60000, [&] { return asked = true; }, false))
      << "a termination request ends the wait";
  EXPECT_TRUE(asked);
  TemplatesLock joined;
  EXPECT_EQ(0u, joined.acquire(W(target))) << "the worker joins the session's lock";
  first.release();
  EXPECT_EQ(kErrorBusy, second.acquire(W(target), 0, nullptr, false)) << "still shared by `joined`";
  joined.release();
  EXPECT_EQ(0u, second.acquire(W(target), 0, nullptr, false));
}

TEST_F(JournalTest, ThreadsOfOneProcessShareTheLockAndAnOutsiderWaitsForAllOfThem) {
  std::atomic<int> acquired{0};
  std::atomic<bool> outsiderGotIt{false};
  std::vector<std::thread> threads;
  TemplatesLock session;
  ASSERT_EQ(0u, session.acquire(W(target), 0, nullptr, false));
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        TemplatesLock worker;
        if (worker.acquire(W(target), 0) == 0) ++acquired;
      }
    });
  }
  threads.emplace_back([&] {
    TemplatesLock outsider;
    outsiderGotIt = outsider.acquire(W(target), 0, nullptr, false) == 0;
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(200, acquired.load()) << "every join of the held lock succeeds at once";
  EXPECT_FALSE(outsiderGotIt.load());
}

// Only who may write into the templates directory can take its lock: a user
// who may only read it holds the directory with flock and cannot keep a run
// waiting; nor can that user make the lock file, or open it (or lock it)
// while a run holds it.
TEST_F(JournalTest, AReaderOfTheDirectoryCannotKeepARunWaiting) {
  constexpr uid_t kReader = 4322;
  ASSERT_EQ(0, chmod(root.c_str(), 0755));
  ASSERT_EQ(0, chmod(target.c_str(), 0755));
  write_file(t("old.cf"), "user old");
  set_time(t("old.cf"), kBaseTime - 10, 1);
  InstallProcessData::Kit& kit = openKit({{"old.cf", "kit old", kBaseTime}});

  // As the reader, in a child: `what` returns the child's verdict.
  auto asReader = [&](const std::function<int()>& what, int readyFd = -1) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgid(kReader) != 0 || setuid(kReader) != 0) _exit(90);
      // A state folder of the reader's own, as its home would give it.
      char state[] = "/tmp/qrw5-reader-XXXXXX";
      if (mkdtemp(state) == nullptr) _exit(91);
      setenv("XDG_STATE_HOME", state, 1);
      const int verdict = what();
      std::filesystem::remove_all(state);
      if (readyFd >= 0) {
        (void)!write(readyFd, &verdict, sizeof verdict);
        sleep(30);
      }
      _exit(verdict);
    }
    return child;
  };
  auto verdictOf = [](pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // The reader cannot take the lock: it may not write here.
  EXPECT_EQ(0, verdictOf(asReader([&] {
    TemplatesLock lock;
    if (lock.acquire(W(target), 0, nullptr, false) != 0) return 1;
    return lock.held() || lock.writable() ? 2 : 0;
  })));
  EXPECT_FALSE(exists(t(kLockFileName)));

  // The reader holds the directory with flock while a run installs.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t holder = asReader(
      [&] {
        const int fd = open(target.c_str(), O_RDONLY | O_DIRECTORY);
        return fd >= 0 && flock(fd, LOCK_SH) == 0 ? 0 : 3;
      },
      ready[1]);
  int verdict = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof verdict), read(ready[0], &verdict, sizeof verdict));
  ASSERT_EQ(0, verdict) << "the reader could not flock the directory";
  TemplatesLock lock;
  ASSERT_EQ(0u, lock.acquire(W(target), 0, nullptr, false)) << "a reader's flock keeps nobody waiting";
  EXPECT_TRUE(lock.held());
  // Meanwhile the reader can neither open the lock file nor lock it.
  EXPECT_EQ(0, verdictOf(asReader([&] {
    const int fd = open(t(kLockFileName).c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno == EACCES ? 0 : 4;
    struct flock read = {};
    read.l_type = F_RDLCK;
    return fcntl(fd, F_OFD_SETLK, &read) == 0 ? 5 : 0;
  })));
  lock.release();
  EXPECT_EQ(0u, run_install(kit, target).returned) << "the run went on, without waiting";
  EXPECT_EQ("kit old", read_file(t("old.cf")));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// A backup's line is on disk before the user's file moves, and the backups
// of a re-install are described a batch at a time: replacing many files
// costs a few flushes of the journal, not one a file; a run that replaces
// nothing flushes nothing before its end.
int g_dataFlushes = 0;
std::vector<std::string> g_flushOrder;  // "flush" and the renames, in order

TEST_F(JournalTest, BackupsAreOnDiskBeforeTheyMoveAtAFewFlushesForManyFiles) {
  std::vector<KitFile> files;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "d" + std::to_string(i / 50) + "/f" + std::to_string(i) + ".cf";
    files.push_back({name, "kit " + name, kBaseTime});
    write_file(t(name), "user " + name);
    set_time(t(name), kBaseTime - 10);
  }
  files.push_back({"new.cf", "kit new", kBaseTime});
  InstallProcessData::Kit& kit = openKit(files);
  SysCalls counting = kRealSysCalls;
  counting.fdatasync = [](int fd) {
    ++g_dataFlushes;
    g_flushOrder.push_back("flush");
    return kRealSysCalls.fdatasync(fd);
  };
  counting.renameat = [](int fromDirectory, const char* from, int toDirectory, const char* to) {
    // The user's file moving to its backup: "b" and a number.
    if (to[0] == 'b' && std::isdigit(static_cast<unsigned char>(to[1]))) g_flushOrder.push_back("backup");
    return kRealSysCalls.renameat(fromDirectory, from, toDirectory, to);
  };
  g_dataFlushes = 0;
  g_flushOrder.clear();
  {
    ScopedSysCalls seam(counting);
    ASSERT_EQ(0u, run_install(kit, target).returned);
  }
  EXPECT_EQ("kit d5/f299.cf", read_file(t("d5/f299.cf")));
  ASSERT_FALSE(g_flushOrder.empty());
  EXPECT_EQ("flush", g_flushOrder.front()) << "a backup moved before its line was on disk";
  EXPECT_EQ(300, std::count(g_flushOrder.begin(), g_flushOrder.end(), "backup"));
  EXPECT_LE(g_dataFlushes, 3) << "the journal is flushed once a batch, not once a file";
}

// Something else than a file at the lock file's name (a FIFO, a link to a
// file outside): the run neither waits on it nor goes through it, and fails
// before it changes anything.
TEST_F(JournalTest, WhatStandsAtTheLockFilesNameIsNeverOpenedThrough) {
  write_file(t("old.cf"), "user old");
  set_time(t("old.cf"), kBaseTime - 10, 1);
  write_file(root + "/outside.txt", "outside");
  InstallProcessData::Kit& kit = openKit({{"old.cf", "kit old", kBaseTime}});
  for (const auto& plant : std::vector<std::function<void()>>{
           [&] { ASSERT_EQ(0, mkfifo(t(kLockFileName).c_str(), 0666)); },
           [&] { ASSERT_EQ(0, symlink((root + "/outside.txt").c_str(), t(kLockFileName).c_str())); }}) {
    std::filesystem::remove(t(kLockFileName));
    plant();
    const std::string before = tree(target);
    EXPECT_EQ(kErrorInvalidParameter, run_install(kit, target).returned);
    EXPECT_EQ(before, tree(target));
    EXPECT_EQ("outside", read_file(root + "/outside.txt"));
    EXPECT_TRUE(registrations().empty());
  }
}

// Another run that removes its last registration, and with it the then
// empty folder of registrations, just before this run makes its own file
// there: the first `g_folderRemovalsWanted` files made anywhere find the
// folder gone.
std::string g_runsFolder;
int g_folderRemovals = 0;
int g_folderRemovalsWanted = 0;
int openat_after_runs_removed(int directory, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && g_folderRemovals < g_folderRemovalsWanted && rmdir(g_runsFolder.c_str()) == 0) {
    ++g_folderRemovals;
  }
  return kRealSysCalls.openat(directory, path, flags, mode);
}

// The folder of registrations comes with a run's first registration and
// goes with the last one. Between a run's making it and its file there,
// another run may remove it: the run makes it again and registers.
TEST_F(JournalTest, ARegistrationCopesWithItsFolderVanishingBeforeItsFile) {
  g_runsFolder = registry();
  g_folderRemovals = 0;
  g_folderRemovalsWanted = 2;
  SysCalls calls = kRealSysCalls;
  calls.openat = openat_after_runs_removed;
  TemplatesLock lock;
  {
    ScopedSysCalls seam(calls);
    ASSERT_EQ(0u, lock.acquire(W(target), 0, nullptr, false));
  }
  EXPECT_EQ(2, g_folderRemovals);
  EXPECT_EQ(1u, registrations().size());
  lock.release();
  EXPECT_FALSE(exists(registry())) << "the last registration went, its folder stayed";
  EXPECT_TRUE(exists(root + "/state/qrw5-setup"));
}

// The flushes and renames of a run, in order: "fsync PATH" (the path of the
// descriptor flushed), "rename".
std::vector<std::string> g_durability;
std::string path_of_fd(int fd) {
  char path[4096];
  const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}
int recording_fsync(int fd) {
  g_durability.push_back("fsync " + path_of_fd(fd));
  return kRealSysCalls.fsync(fd);
}
int recording_renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  g_durability.push_back("rename");
  return kRealSysCalls.renameat(fromDirectory, from, toDirectory, to);
}
int recording_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  g_durability.push_back("rename");
  return kRealSysCalls.renameat2(fromDirectory, from, toDirectory, to, flags);
}

// The folder of registrations is made with a run's first registration, so
// its name is flushed into the state folder too before the run moves a file
// of the user's: after a power cut recovery still finds the registration.
TEST_F(JournalTest, TheFolderOfRegistrationsIsOnDiskBeforeTheFirstBackup) {
  write_file(t("old.cf"), "user old");
  set_time(t("old.cf"), kBaseTime - 10, 1);
  InstallProcessData::Kit& kit = openKit({{"old.cf", "kit old", kBaseTime}});
  const std::string state = root + "/state/qrw5-setup";
  ASSERT_EQ(0, mkdir((root + "/state").c_str(), 0700));
  ASSERT_EQ(0, mkdir(state.c_str(), 0700));
  SysCalls recording = kRealSysCalls;
  recording.fsync = recording_fsync;
  recording.renameat = recording_renameat;
  recording.renameat2 = recording_renameat2;
  g_durability.clear();
  {
    ScopedSysCalls seam(recording);
    ASSERT_EQ(0u, run_install(kit, target).returned);
  }
  // The registration's own file is renamed into place first: the backup
  // is the first rename after a flush of the journal's folder.
  const auto backup = std::find_if(g_durability.begin(), g_durability.end(), [&](const std::string& step) {
    return step.rfind("fsync " + target + "/" + kBackupDirPrefix, 0) == 0;
  });
  ASSERT_NE(backup, g_durability.end());
  const auto firstRename = std::find(backup, g_durability.end(), "rename");
  EXPECT_NE(std::find(g_durability.begin(), firstRename, "fsync " + state + "/runs"), firstRename);
  EXPECT_NE(std::find(g_durability.begin(), firstRename, "fsync " + state), firstRename)
      << "the state folder was not flushed before the first backup";
  EXPECT_EQ("kit old", read_file(t("old.cf")));
}

TEST_F(JournalTest, ARunRefusesWhileAnotherProcessInstallsIntoTheDirectory) {
  write_file(t("old.cf"), "user old");
  set_time(t("old.cf"), kBaseTime - 10, 1);
  InstallProcessData::Kit& kit = openKit({{"old.cf", "kit old", kBaseTime}});
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    TemplatesLock other;
    if (other.acquire(W(target), 0, nullptr, false) != 0) _exit(1);
    (void)!write(ready[1], "x", 1);
    sleep(30);
    _exit(0);
  }
  char byte;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  const std::string before = tree(target);
  InstallProcessData data;
  data.init(&kit, W(target));
  // Any bounded wait shows the refusal; the default one would only be slower.
  data.setLockWait(300);
  Installer installer;
  EXPECT_EQ(kErrorBusy, installer.run(&data)) << "refused after a bounded wait";
  EXPECT_EQ(before, tree(target));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
