// The install worker on real directories and real kits: what is published,
// what is copied, skipped and backed up, and that every failure and every
// cancellation leaves the templates directory exactly as it was.
#include "install/installer.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "install/install_process_data.h"
#include "install/install_thread.h"
#include "install/rollback.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

// The worker publishes states, never words: its final states carry no text
// (whoever shows the run chooses the words).
const char kFinishText[] = "";
const char kErrorText[] = "";
const char kCancelText[] = "";

struct Published {
  DWORD state;
  int progress;
  std::string message;
  bool operator==(const Published& o) const {
    return state == o.state && progress == o.progress && message == o.message;
  }
};
std::ostream& operator<<(std::ostream& out, const Published& p) {
  return out << "(" << p.state << ", " << p.progress << ", " << p.message << ")";
}

Published published(InstallProcessData& data) {
  Published p{};
  WString message;
  data.getInstallState(p.state, message, p.progress);
  p.message = N(message);
  return p;
}

// The progress published while at entry `k` of `files`: the bytes of the
// entries before it against those of all (an empty entry counts as one
// byte, so that a kit of empty files moves too).
int percentBefore(const std::vector<KitFile>& files, size_t k) {
  uint64_t before = 0, total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const uint64_t size = files[i].bytes.empty() ? 1 : files[i].bytes.size();
    if (i < k) before += size;
    total += size;
  }
  return static_cast<int>(before * 100 / total);
}

class InstallerTest : public EngineTest {
 protected:
  // A run that failed left the templates directory as it found it: still
  // not there (`fresh`), or as `before` (a snapshot) says.
  void expectAsFound(bool fresh, const std::string& before) {
    if (fresh) {
      EXPECT_FALSE(std::filesystem::exists(target));
    } else {
      EXPECT_EQ(before, snapshot(target));
    }
  }

  // Records the state published when the worker first touches each entry's
  // path (its comparison opens it for reading).
  void recordPublishedStates(InstallProcessData& data, std::vector<Published>& log) {
    g_faults.targetPrefix = target + "/";
    g_faults.onCompareOpen = [&data, &log](const std::string&) { log.push_back(published(data)); };
  }
};

TEST_F(InstallerTest, PublishesEachEntryThenTheFinishAndCopiesBytesAndTimes) {
  // Progress counts bytes: the large last entry is most of the run.
  InstallProcessData::Kit& kit = openKit({
      {"a.cf", std::string(300, 'a'), kBaseTime + 1},
      {"dir\\b.cf", "", kBaseTime + 2},
      {"dir\\sub\\c.cf", std::string(3000, 'c'), kBaseTime + 3},
  });
  InstallProcessData data;
  std::vector<Published> log;
  ScopedSysCalls seam(faulty_calls());
  recordPublishedStates(data, log);

  const RunOutcome outcome = run_install(kit, target, &data);

  const std::vector<Published> expected = {
      {0, 0, t("a.cf")}, {0, 9, t("dir/b.cf")}, {0, 9, t("dir/sub/c.cf")}};
  EXPECT_EQ(expected, log);
  EXPECT_EQ(0u, outcome.returned);
  EXPECT_EQ((Published{0, 100, kFinishText}), published(data));
  EXPECT_EQ(std::string(300, 'a'), read_file(t("a.cf")));
  EXPECT_EQ("", read_file(t("dir/b.cf")));
  EXPECT_EQ(std::string(3000, 'c'), read_file(t("dir/sub/c.cf")));
  for (auto [name, time] : {std::pair<const char*, long>{"a.cf", kBaseTime + 1},
                            {"dir/b.cf", kBaseTime + 2}, {"dir/sub/c.cf", kBaseTime + 3}}) {
    const struct stat st = stat_of(t(name));
    EXPECT_EQ(time, st.st_mtime) << name;
    EXPECT_EQ(time, st.st_atime) << name;
    // rw-rw---- less the umask, as installed templates always were.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(0660u & ~mask, st.st_mode & 07777u) << name;
  }
  EXPECT_TRUE(backups().empty());
}

TEST_F(InstallerTest, ARunWithNothingToChangeMakesNoJournalAndFlushesNothing) {
  // An empty kit, and a kit whose only file is up to date already: the run
  // goes straight to the finish without a backup directory, a journal, a
  // registration or a flush of the file system.
  const struct {
    const char* what;
    std::vector<KitFile> files;
  } cases[] = {
      {"an empty kit", {}},
      {"an up-to-date file", {{"existing.cf", "kit", 1000000000}}},
  };
  for (const auto& c : cases) {
    write_file(t("existing.cf"), "mine");
    set_time(t("existing.cf"), 1000000000);
    const std::string before = snapshot(target);
    InstallProcessData::Kit& kit = openKit(c.files);
    std::vector<std::string> removed;
    ScopedSysCalls seam(faulty_calls());
    g_faults.reset();
    g_faults.onRmdir = [&removed](const std::string& path) { removed.push_back(path); };

    const RunOutcome outcome = run_install(kit, target);

    EXPECT_EQ(0u, outcome.returned) << c.what;
    EXPECT_EQ(0u, outcome.state) << c.what;
    EXPECT_EQ(100, outcome.progress) << c.what;
    EXPECT_EQ(kFinishText, outcome.message) << c.what;
    // In the target only the lock, which goes again with the run; the rest
    // is the lock's own registration in the state folder.
    for (const std::string& made : g_faults.made) {
      EXPECT_TRUE(made == t(kLockFileName) || made.rfind(root + "/state", 0) == 0)
          << c.what << ": " << made << " (no backup directory, no journal)";
    }
    EXPECT_TRUE(registrations().empty()) << c.what;
    EXPECT_EQ(0, g_faults.syncs) << c.what << ": nothing to make durable";
    // Nothing removed in the target; the folder of registrations goes with
    // the lock's registration.
    for (const std::string& gone : removed) EXPECT_EQ(gone, registry()) << c.what;
    // Only the registration of the open kit's copy may keep the folder.
    if (exists(registry())) {
      for (const auto& entry : std::filesystem::directory_iterator(registry())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(".copy", name.substr(name.size() < 5 ? 0 : name.size() - 5)) << c.what << ": " << name;
      }
    }
    EXPECT_TRUE(backups().empty()) << c.what;
    EXPECT_EQ(before, snapshot(target)) << c.what;
  }
}

// Existing files: as new as the entry, newer, older; the older ones are
// replaced, and a failure later in the same run brings them back.
class ExistingFilesTest : public InstallerTest {
 protected:
  void SetUp() override {
    InstallerTest::SetUp();
    write_file(t("same.cf"), "same, mine");
    set_time(t("same.cf"), kBaseTime);
    write_file(t("newer.cf"), "newer, mine");
    set_time(t("newer.cf"), kBaseTime + 100, 999);
    write_file(t("older.cf"), "older, mine");
    set_time(t("older.cf"), kBaseTime - 100, 123456789);
    write_file(t("sub/older2.cf"), "older 2, mine, and longer than the kit's");
    set_time(t("sub/older2.cf"), kBaseTime - 1);
    files = {
        {"same.cf", "same, kit", kBaseTime},
        {"newer.cf", "newer, kit", kBaseTime},
        {"older.cf", "older, kit", kBaseTime},
        {"sub\\older2.cf", "short", kBaseTime},
        {"zlast.cf", "last, kit", kBaseTime},
    };
  }

  std::vector<KitFile> files;
};

TEST_F(ExistingFilesTest, OnlyOlderFilesAreBackedUpAndReplaced) {
  const struct stat sameBefore = stat_of(t("same.cf"));
  const struct stat newerBefore = stat_of(t("newer.cf"));
  InstallProcessData::Kit& kit = openKit(files);
  std::string backupDuringRun;
  ScopedSysCalls seam(faulty_calls());
  g_faults.targetPrefix = t("zlast.cf");
  g_faults.onCompareOpen = [&](const std::string&) { backupDuringRun = backup_files(backup_dir()); };

  EXPECT_EQ(0u, run_install(kit, target).returned);

  EXPECT_EQ(
      "b0: file [older, mine] mode=644 mtime=1499999900.123456789 atime=1499999900.123456789\n"
      "b1: file [older 2, mine, and longer than the kit's] mode=644 mtime=1499999999.0 "
      "atime=1499999999.0\n",
      backupDuringRun)
      << "exactly the older files are in the backup tree";
  for (auto [name, before] : {std::pair<const char*, struct stat>{"same.cf", sameBefore}, {"newer.cf", newerBefore}}) {
    const struct stat after = stat_of(t(name));
    EXPECT_EQ(before.st_ino, after.st_ino) << name;
    EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec) << name << " was not moved or written";
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec) << name;
  }
  EXPECT_EQ("same, mine", read_file(t("same.cf")));
  EXPECT_EQ("newer, mine", read_file(t("newer.cf")));
  EXPECT_EQ("older, kit", read_file(t("older.cf")));
  EXPECT_EQ("short", read_file(t("sub/older2.cf")));
  EXPECT_EQ(kBaseTime, stat_of(t("older.cf")).st_mtime);
  EXPECT_TRUE(backups().empty());
}

TEST_F(ExistingFilesTest, ReplacedFilesComeBackAfterALaterFailure) {
  const std::string before = snapshot(target);
  InstallProcessData::Kit& kit = openKit(files);
  ScopedSysCalls seam(faulty_calls());
  g_faults.enospcPath = t("zlast.cf");

  const RunOutcome outcome = run_install(kit, target);

  EXPECT_EQ(kErrorInvalidParameter, outcome.returned);
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
}

// The flush that makes a run stand can fail (the disk refuses to write
// something back): the run fails with that and everything is taken back, on
// the per-file route as into a folder or a templates directory it stages.
TEST_F(InstallerTest, AFlushTheDiskRefusesFailsTheRunAndTakesEverythingBack) {
  const struct {
    const char* what;
    bool fresh;  // the templates directory is not there yet
    std::vector<KitFile> files;
  } cases[] = {
      {"an older file replaced", false, {{"older.cf", "kit", kBaseTime}}},
      {"a folder made", false, {{"new\\a.cf", "kit", kBaseTime}}},
      {"a templates directory made", true, {{"a.cf", "kit", kBaseTime}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(target);
    if (!c.fresh) {
      ASSERT_EQ(0, mkdir(target.c_str(), 0755));
      write_file(t("older.cf"), "mine");
      set_time(t("older.cf"), kBaseTime - 100);
    }
    const std::string before = c.fresh ? std::string() : snapshot(target);
    InstallProcessData::Kit& kit = openKit(c.files);
    ScopedSysCalls seam(faulty_calls());
    g_faults.syncfsErrno = EIO;

    const RunOutcome outcome = run_install(kit, target);

    g_faults.reset();
    EXPECT_EQ(errnoToCode(EIO), outcome.returned);
    expectAsFound(c.fresh, before);
    EXPECT_TRUE(backups().empty());
  }
}

// A run of many files starts their writeback while it writes, on a thread
// of its own: that flush counts for nothing, and the flush of the run's own
// thread, after its last file, is still the one that must succeed.
namespace early_flush {
std::thread::id g_runThread;
std::atomic<int> g_early{0};
enum class Failing { kNone, kEarly, kRuns } g_failing = Failing::kNone;
int syncfs_by_thread(int fd) {
  const bool early = std::this_thread::get_id() != g_runThread;
  if (early) ++g_early;
  if ((early && g_failing == Failing::kEarly) || (!early && g_failing == Failing::kRuns)) {
    errno = EIO;
    return -1;
  }
  return kRealSysCalls.syncfs(fd);
}
}  // namespace early_flush

TEST_F(InstallerTest, ALargeRunFlushesEarlyOnAThreadOfItsOwnAndOnlyTheRunsFlushCounts) {
  using namespace early_flush;
  const size_t count = Rollback::kEarlyFlushFiles + 40;
  std::vector<KitFile> files;
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%zu\\f%04zu.cf", i / 600, i);
    files.push_back({name, "kit " + std::to_string(i), kBaseTime});
  }
  InstallProcessData::Kit& kit = openKit(files);
  const struct {
    const char* what;
    bool fresh;  // the templates directory is made (staged whole)
    Failing failing;
    bool installs;
  } cases[] = {
      {"an early flush fails, into an existing directory", false, Failing::kEarly, true},
      {"an early flush fails, a new directory", true, Failing::kEarly, true},
      {"the run's own flush fails, into an existing directory", false, Failing::kRuns, false},
      {"the run's own flush fails, a new directory", true, Failing::kRuns, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(target);
    if (!c.fresh) {
      ASSERT_EQ(0, mkdir(target.c_str(), 0755));
      ASSERT_EQ(0, mkdir(t("d0").c_str(), 0755));
      write_file(t("d0/f0000.cf"), "mine");
      set_time(t("d0/f0000.cf"), kBaseTime - 100);
    }
    const std::string before = c.fresh ? std::string() : snapshot(target);
    g_runThread = std::this_thread::get_id();
    g_early = 0;
    g_failing = c.failing;
    // Once the early flush was asked for, the run waits for it to begin,
    // so that it is seen whatever the machine's load.
    size_t entered = 0;
    Installer::s_beforeEntry = [&](const std::string&) {
      if (++entered != Rollback::kEarlyFlushFiles + 2) return;
      for (int waited = 0; g_early == 0 && waited < 10000; ++waited) usleep(1000);
    };
    SysCalls calls = kRealSysCalls;
    calls.syncfs = syncfs_by_thread;
    RunOutcome outcome;
    {
      ScopedSysCalls seam(calls);
      outcome = run_install(kit, target);
    }
    Installer::s_beforeEntry = nullptr;
    EXPECT_GE(g_early.load(), 1) << "the writeback began while the run wrote";
    if (c.installs) {
      EXPECT_EQ(0u, outcome.returned);
      EXPECT_EQ("kit 0", read_file(t("d0/f0000.cf")));
      EXPECT_EQ("kit " + std::to_string(count - 1), read_file(t("d1/f" + std::to_string(count - 1) + ".cf")));
    } else {
      EXPECT_EQ(errnoToCode(EIO), outcome.returned);
      expectAsFound(c.fresh, before);
    }
    EXPECT_TRUE(backups().empty());
  }
}

// A file written into a staged tree is looked at again (for its identity)
// only where a later entry may meet it under another name: a path listed
// twice, or a name beyond ASCII, which a file system folding Unicode case
// may take for another that ASCII folding tells apart. Such a meeting
// replaces the run's own file; it is never an error.
std::mutex g_lookedAtLock;  // the run's other threads look at files too
std::set<std::pair<dev_t, ino_t>>* g_lookedAt = nullptr;
int fstat_noting_files(int fd, struct stat* status) {
  const int result = fstat(fd, status);
  std::lock_guard<std::mutex> lock(g_lookedAtLock);
  if (result == 0 && S_ISREG(status->st_mode) && g_lookedAt != nullptr) {
    g_lookedAt->insert({status->st_dev, status->st_ino});
  }
  return result;
}

TEST_F(InstallerTest, AStagedFileIsLookedAtOnlyWhereALaterNameMayMeetIt) {
  const struct {
    const char* what;
    std::vector<KitFile> files;
    bool looked;  // every written file's identity was taken
    std::vector<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"ASCII names, each once",
       {{"a.cf", "a", kBaseTime}, {"sub\\b.cf", "b", kBaseTime}, {"sub\\B2.cf", "B2", kBaseTime}},
       false,
       {{"a.cf", "a"}, {"sub/b.cf", "b"}, {"sub/B2.cf", "B2"}}},
      {"a name beyond ASCII",
       {{"a.cf", "a", kBaseTime}, {"sub\\\xc3\xa9t\xc3\xa9.cf", "summer", kBaseTime}},
       true,
       {{"a.cf", "a"}, {"sub/\xc3\xa9t\xc3\xa9.cf", "summer"}}},
      {"a path listed twice",
       {{"a.cf", "first", kBaseTime}, {"sub\\b.cf", "b", kBaseTime}, {"a.cf", "second", kBaseTime + 10}},
       true,
       {{"a.cf", "second"}, {"sub/b.cf", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(target);
    InstallProcessData::Kit& kit = openKit(c.files);
    std::set<std::pair<dev_t, ino_t>> lookedAt;
    g_lookedAt = &lookedAt;
    SysCalls calls = kRealSysCalls;
    calls.fstat = fstat_noting_files;
    RunOutcome outcome;
    {
      ScopedSysCalls seam(calls);
      outcome = run_install(kit, target);
    }
    {
      std::lock_guard<std::mutex> lock(g_lookedAtLock);
      g_lookedAt = nullptr;
    }
    ASSERT_EQ(0u, outcome.returned);
    size_t installedLookedAt = 0;
    for (const auto& file : c.expected) {
      EXPECT_EQ(file.second, read_file(t(file.first))) << file.first;
      struct stat st;
      ASSERT_EQ(0, lstat(t(file.first).c_str(), &st)) << file.first;
      installedLookedAt += lookedAt.count({st.st_dev, st.st_ino});
    }
    EXPECT_EQ(c.looked ? c.expected.size() : 0u, installedLookedAt);
  }
}

// Faults at the first, a middle and the last entry. Entry i is
// lvl{i}/inner/f{i}.cf; entries 1 and 3 replace older files, the others
// create two levels of directories.
enum class Fault { kFileWhereDirectoryIsNeeded, kReadOnlyDirectory, kDirectoryWhereFileGoes, kDiskFull };

struct FaultCase {
  Fault fault;
  int position;
  DWORD code;
};

std::string describe(const FaultCase& c) {
  static const char* const kNames[] = {"FileWhereDirectoryIsNeeded", "ReadOnlyDirectory",
                                       "DirectoryWhereFileGoes", "DiskFull"};
  return std::string(kNames[static_cast<int>(c.fault)]) + "AtEntry" + std::to_string(c.position);
}
void PrintTo(const FaultCase& c, std::ostream* out) { *out << describe(c) << " -> " << c.code; }
std::string fault_name(const ::testing::TestParamInfo<FaultCase>& info) { return describe(info.param); }

class FaultTest : public InstallerTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  static constexpr int kEntries = 5;
  static std::string entry(int i) {
    return "lvl" + std::to_string(i) + "/inner/f" + std::to_string(i) + ".cf";
  }
};

TEST_P(FaultTest, TargetIsExactlyAsBeforeAndTheStepsOwnCodeIsPublished) {
  const FaultCase& c = GetParam();
  write_file(t("keep.txt"), "keep");
  set_time(t("keep.txt"), kBaseTime - 5, 5);
  write_file(t("lvl1/other.txt"), "other");
  for (int i : {1, 3}) {
    write_file(t(entry(i)), "old " + std::to_string(i));
    set_time(t(entry(i)), kBaseTime - 1000 - i, 777);
  }
  std::vector<KitFile> files;
  for (int i = 0; i < kEntries; ++i) {
    std::string name = entry(i);
    for (char& ch : name) ch = ch == '/' ? '\\' : ch;
    files.push_back({name, "kit " + std::to_string(i) + std::string(100 * i, '.'), kBaseTime});
  }
  const std::string faulty = t(entry(c.position));
  const std::string faultyDir = faulty.substr(0, faulty.rfind('/'));
  switch (c.fault) {
    case Fault::kFileWhereDirectoryIsNeeded:
      write_file(faultyDir, "a file named like the directory");
      break;
    case Fault::kReadOnlyDirectory:
      std::filesystem::create_directories(faultyDir);
      break;
    case Fault::kDirectoryWhereFileGoes:
      write_file(faulty + "/inside.txt", "inside");
      break;
    case Fault::kDiskFull:
      break;
  }
  const std::string before = snapshot(target);
  InstallProcessData::Kit& kit = openKit(files);

  InstallProcessData data;
  std::vector<std::string> handled;
  ScopedSysCalls seam(faulty_calls());
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [&handled](const std::string& path) { handled.push_back(path); };
  if (c.fault == Fault::kReadOnlyDirectory) g_faults.readOnlyDir = faultyDir;
  if (c.fault == Fault::kDiskFull) g_faults.enospcPath = faulty;

  const RunOutcome outcome = run_install(kit, target, &data);

  EXPECT_EQ(c.code, outcome.returned);
  EXPECT_EQ((Published{c.code, percentBefore(files, static_cast<size_t>(c.position)), kErrorText}), published(data));
  ASSERT_FALSE(handled.empty());
  EXPECT_EQ(faulty, handled.back()) << "no entry after the failing one is touched";
  g_faults.reset();
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
}

std::vector<FaultCase> fault_cases() {
  std::vector<FaultCase> cases;
  for (int position : {0, 2, 4}) {
    cases.push_back({Fault::kFileWhereDirectoryIsNeeded, position, kErrorFileNotFound});  // making the directory
    cases.push_back({Fault::kReadOnlyDirectory, position, kErrorInvalidParameter});       // creating the file
    cases.push_back({Fault::kDirectoryWhereFileGoes, position, kErrorInvalidParameter});  // backing it up
    cases.push_back({Fault::kDiskFull, position, kErrorInvalidParameter});                // writing it
  }
  // Where an older file is in the way: a read-only directory fails its backup
  // (the rename's EACCES; the file is never copied instead); a full disk fails after the backup was made.
  cases.push_back({Fault::kReadOnlyDirectory, 1, kErrorInvalidParameter});
  cases.push_back({Fault::kDiskFull, 3, kErrorInvalidParameter});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(fault_cases()), fault_name);

class CancelTest : public InstallerTest, public ::testing::WithParamInterface<int> {};

TEST_P(CancelTest, CancelAfterEntryKIsPublishedBeforeTheTargetIsRestored) {
  const int k = GetParam();
  write_file(t("b/old.cf"), "old");
  set_time(t("b/old.cf"), kBaseTime - 10, 42);
  const std::string before = snapshot(target);
  const std::vector<KitFile> files = {
      {"a\\x.cf", "x", kBaseTime},
      {"b\\old.cf", "new", kBaseTime},
      {"c\\d\\y.cf", "y", kBaseTime},
      {"z.cf", "z", kBaseTime},
  };
  InstallProcessData::Kit& kit = openKit(files);
  InstallProcessData data;
  std::vector<Published> atFirstRemoval;
  ScopedSysCalls seam(faulty_calls());
  int seen = 0;
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [&](const std::string&) {
    if (seen++ == k) data.setCancel(true);
  };
  g_faults.onRmdir = [&](const std::string&) {
    if (atFirstRemoval.empty()) atFirstRemoval.push_back(published(data));
  };

  const RunOutcome outcome = run_install(kit, target, &data);

  EXPECT_EQ(kErrorCancelled, outcome.returned);
  EXPECT_EQ(k + 1, seen) << "noticed right after entry k";
  const Published cancelled{kErrorCancelled, percentBefore(files, static_cast<size_t>(k)), kCancelText};
  ASSERT_EQ(1u, atFirstRemoval.size());
  EXPECT_EQ(cancelled, atFirstRemoval[0]) << "published before the rollback began";
  EXPECT_EQ(cancelled, published(data));
  g_faults.reset();
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
}

INSTANTIATE_TEST_SUITE_P(AfterEntry, CancelTest, ::testing::Values(0, 1, 3));

std::string on_disk(std::string kitName) {
  for (char& ch : kitName) ch = ch == '\\' ? '/' : ch;
  return kitName;
}

TEST_F(InstallerTest, AKitWithNoUseAfterTheRunIsClosedBeforeTheFlush) {
  // Flushing the file system would otherwise write out the kit's inflated
  // copy as well (TMPDIR is often on the same file system). A caller that
  // keeps the kit keeps it open.
  for (const bool doneAfterRun : {true, false}) {
    // A path listed twice: a kit that takes the temporary copy.
    InstallProcessData::Kit& kit =
        openKit({{"a.cf", std::string(70000, 'a'), kBaseTime}, {"a.cf", std::string(70000, 'a'), kBaseTime}});
    const std::string copy = N(kit.tempFileName);
    ASSERT_TRUE(exists(copy));
    std::filesystem::remove_all(target);
    bool copyAtFlush = false;
    ScopedSysCalls seam(faulty_calls());
    g_faults.reset();
    g_faults.beforeSyncfs = [&] { copyAtFlush = exists(copy); };
    InstallProcessData data;
    data.init(&kit, W(target), doneAfterRun);
    Installer installer;
    ASSERT_EQ(0u, installer.run(&data));
    EXPECT_EQ(1, g_faults.syncs);
    EXPECT_EQ(!doneAfterRun, copyAtFlush) << doneAfterRun;
    EXPECT_EQ(std::string(70000, 'a'), read_file(t("a.cf")));
    EXPECT_EQ(doneAfterRun ? 6u : 0u, kit.copy(0, W(t("b.cf")))) << "the kit stays usable only when kept";
  }
}

// Every name the file system takes installs, whatever its length: the run's
// temporary names are short. Names of 240 to 255 bytes, ASCII and Cyrillic
// (two bytes a letter), as new files and over older ones, then a rollback.
TEST_F(InstallerTest, NamesOfUpTo255BytesInstallAndRollBack) {
  std::vector<KitFile> files;
  for (size_t length = 240; length <= 255; ++length) {
    files.push_back({std::string(length, 'a'), "ascii " + std::to_string(length), kBaseTime});
    std::string cyrillic;
    while (cyrillic.size() + 2 <= length) cyrillic += "\u0436";
    cyrillic += std::string(length - cyrillic.size(), 'x');
    files.push_back({"cyr\\" + cyrillic, "cyrillic " + std::to_string(length), kBaseTime});
  }
  // Half of them older files of the user's.
  for (size_t i = 0; i < files.size(); i += 2) {
    std::string name = files[i].name;
    write_file(t(name), "mine");
    set_time(t(name), kBaseTime - 10);
  }
  const std::string before = snapshot(target);
  InstallProcessData::Kit& kit = openKit(files);
  EXPECT_EQ(0u, run_install(kit, target).returned);
  for (const KitFile& file : files) {
    std::string name = file.name;
    for (char& c : name) c = c == '\\' ? '/' : c;
    EXPECT_EQ(file.bytes, read_file(t(name))) << name.size();
  }
  // And back, when the last one fails.
  std::filesystem::remove_all(target);
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  for (size_t i = 0; i < files.size(); i += 2) {
    write_file(t(files[i].name), "mine");
    set_time(t(files[i].name), kBaseTime - 10);
  }
  ScopedSysCalls seam(faulty_calls());
  std::string last = files.back().name;
  for (char& c : last) c = c == '\\' ? '/' : c;
  g_faults.enospcPath = t(last);
  EXPECT_NE(0u, run_install(kit, target).returned);
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
}

TEST_F(InstallerTest, HostileNamesAreInstalledAndRolledBackExactly) {
  const std::vector<std::string> names = {
      "q\"uote.cf",  "dollar$HOME.cf",     "blank dir\\with blank.cf", "back`tick`.cf",
      "star*?[x].cf", "\xC4\x8C\xC5\xA1\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.cf",  // Čš\файл.cf
      "semi;colon&amp|pipe.cf", "-dash.cf", "'single'.cf", ".hidden.cf", "tab\there.cf",
      "back\\slash$(id).cf"};
  write_file(t(on_disk(names[0])), "mine");
  set_time(t(on_disk(names[0])), kBaseTime - 50, 1);
  write_file(t(on_disk(names[5])), "mine too");
  set_time(t(on_disk(names[5])), kBaseTime - 50, 2);
  // A left-over backup tree holds the first name: the run takes the next.
  write_file(tmp + "/w5stp0/" + names[0], "left over");

  std::vector<KitFile> files;
  for (const std::string& name : names) files.push_back({name, "kit:" + name, kBaseTime});
  InstallProcessData::Kit& first = openKit(files);
  std::string backupDuringRun;
  {
    ScopedSysCalls seam(faulty_calls());
    g_faults.targetPrefix = t(on_disk(names.back()));
    g_faults.onCompareOpen = [&](const std::string&) { backupDuringRun = backup_files(backup_dir()); };
    ASSERT_EQ(0u, run_install(first, target).returned);
  }
  EXPECT_NE(std::string::npos, backupDuringRun.find(": file [mine]")) << backupDuringRun;
  EXPECT_NE(std::string::npos, backupDuringRun.find(": file [mine too]")) << backupDuringRun;
  EXPECT_EQ("left over", read_file(tmp + "/w5stp0/" + names[0]));
  for (const std::string& name : names) {
    EXPECT_EQ("kit:" + name, read_file(t(on_disk(name)))) << name;
    EXPECT_EQ(kBaseTime, stat_of(t(on_disk(name))).st_mtime) << name;
  }

  // Newer versions of everything, and a full disk at the last one.
  const std::string installed = snapshot(target);
  for (KitFile& file : files) {
    file.bytes += " v2";
    file.mtime = kBaseTime + 60;
  }
  InstallProcessData::Kit& second = openKit(files);
  {
    ScopedSysCalls seam(faulty_calls());
    g_faults.enospcPath = t(on_disk(names.back()));
    EXPECT_EQ(kErrorInvalidParameter, run_install(second, target).returned);
  }
  EXPECT_EQ(installed, snapshot(target));
  EXPECT_EQ(std::set<std::string>{"w5stp0"}, backups());
}

TEST_F(InstallerTest, AnEntryNameLeavingTheTargetFailsBeforeAnythingIsTouched) {
  write_file(t("keep.cf"), "keep");
  const std::string before = snapshot(target);
  for (const char* hostile : {"..\\escape.cf", "\\absolute.cf", "a\\..\\..\\escape.cf", "/etc/x.cf",
                              "a\\.\\b.cf", "dir\\"}) {
    InstallProcessData::Kit& kit = openKit({{"first.cf", "1", kBaseTime},
                                            {"second.cf", "2", kBaseTime},
                                            {"third.cf", "3", kBaseTime}});
    // The reader refuses such names; a kit handed over some other way is
    // still checked by the worker.
    kit.entries[1].name = W(hostile);
    InstallProcessData data;
    const RunOutcome outcome = run_install(kit, target, &data);
    EXPECT_EQ(kErrorInvalidData, outcome.returned) << hostile;
    EXPECT_EQ((Published{kErrorInvalidData, 0, kErrorText}), published(data)) << hostile;
    EXPECT_EQ(before, snapshot(target)) << hostile;
    EXPECT_FALSE(exists(root + "/escape.cf"));
    EXPECT_TRUE(backups().empty());
  }
}

TEST(InstallProcessDataTest, InitEndsTheTargetWithASeparatorAndResetsTheRun) {
  const std::pair<WString, WString> cases[] = {
      {u"/t/dir", u"/t/dir/"}, {u"/t/dir/", u"/t/dir/"}, {u"c:\\dir\\", u"c:\\dir\\"}, {u"", u""}};
  InstallProcessData data;
  InstallProcessData::Kit kit;
  for (const auto& c : cases) {
    data.setInstallState(5, u"old", 50);
    data.setCancel(true);
    data.init(&kit, c.first);
    InstallProcessData::Kit* got = nullptr;
    WString dir;
    data.get(got, dir);
    EXPECT_EQ(&kit, got);
    EXPECT_EQ(c.second, dir);
    EXPECT_FALSE(data.isCancelled());
    DWORD state = 1;
    WString message;
    int progress = -1;
    data.getInstallState(state, message, progress);
    EXPECT_EQ(0u, state);
    EXPECT_EQ(0, progress);
  }
}

TEST(InstallProcessDataTest, StateIsNeverSeenTornAcrossThreads) {
  InstallProcessData data;
  data.init(nullptr, u"/t");
  constexpr int kRounds = 20000;
  std::thread writer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      const WString text(static_cast<size_t>(i % 300) + 1, static_cast<WChar>(u'a' + i % 26));
      data.setInstallState(static_cast<DWORD>(i), text, i);
    }
  });
  int torn = 0;
  for (int seen = 0; seen < kRounds;) {
    DWORD state;
    WString message;
    int progress;
    data.getInstallState(state, message, progress);
    if (state == 0) continue;
    const int i = static_cast<int>(state);
    if (progress != i || message != WString(static_cast<size_t>(i % 300) + 1, static_cast<WChar>(u'a' + i % 26))) ++torn;
    seen = i;
  }
  writer.join();
  EXPECT_EQ(0, torn);
}

// A kit of one large file sat at 0 % until the file was whole: the copy
// tells its bytes chunk by chunk, for the installer to publish.
TEST_F(InstallerTest, ALargeEntryTellsItsBytesChunkByChunk) {
  const size_t size = (3u << 20) + 12345;
  InstallProcessData::Kit& kit = openKit({{"big.bin", std::string(size, 'b'), kBaseTime}});
  std::vector<uint64_t> told;
  InstallProcessData::Kit::CopyOptions options;
  options.written = [&told](uint64_t bytes) { told.push_back(bytes); };
  ASSERT_EQ(0u, kit.copy(0, W(t("big.bin")), options));
  ASSERT_GE(told.size(), 4u) << "one call per chunk of 1 MiB at most";
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(std::adjacent_find(told.begin(), told.end()), told.end()) << "every call reports more";
  EXPECT_EQ(size, told.back());

}

TEST_F(InstallerTest, WorkerThreadPublishesWhileTheDialogPolls) {
  std::vector<KitFile> files;
  for (int i = 0; i < 50; ++i) files.push_back({"d" + std::to_string(i % 7) + "\\f" + std::to_string(i), std::string(2000, 'x'), kBaseTime});
  InstallProcessData::Kit& kit = openKit(files);
  InstallProcessData data;
  data.init(&kit, W(target));
  InstallThread thread;
  ASSERT_EQ(0, thread.start(&data));

  std::vector<int> progressSeen;
  Published last{};
  do {
    last = published(data);
    if (progressSeen.empty() || progressSeen.back() != last.progress) progressSeen.push_back(last.progress);
    sched_yield();
  } while (last.state == 0 && last.progress < 100);

  EXPECT_EQ(0, thread.join());
  EXPECT_EQ((Published{0, 100, kFinishText}), last);
  EXPECT_TRUE(std::is_sorted(progressSeen.begin(), progressSeen.end()));
  EXPECT_EQ(0u, thread.result());
  EXPECT_TRUE(thread.finished());
  EXPECT_EQ(std::string(2000, 'x'), read_file(t("d6/f48")));
}

TEST_F(InstallerTest, JoinWaitsForTheWorkerAndTheEndWakesTheFollower) {
  InstallProcessData::Kit& kit = openKit({{"a.cf", "a", kBaseTime}});
  InstallProcessData data;
  data.init(&kit, W(target));
  InstallThread thread;
  ASSERT_EQ(0, thread.start(&data));
  EXPECT_EQ(EBUSY, thread.start(&data)) << "one worker at a time";
  // Nobody polls: the end of the pass must wake a follower without a tick.
  while (!thread.finished()) ASSERT_TRUE(data.wakeEvent().wait(60000)) << "the worker never woke us";
  EXPECT_EQ(0, thread.join());
  EXPECT_EQ(0u, thread.result());
  EXPECT_EQ("a", read_file(t("a.cf")));
  EXPECT_EQ(0, thread.join()) << "nothing left to wait for";
  EXPECT_EQ(EINVAL, thread.start(nullptr));
}

TEST_F(InstallerTest, CancelFromTheDialogThreadRestoresTheTargetBeforeJoinReturns) {
  write_file(t("old.cf"), "old");
  set_time(t("old.cf"), kBaseTime - 5, 9);
  const std::string before = snapshot(target);
  const std::vector<KitFile> files = {
      {"new\\a.cf", "a", kBaseTime}, {"old.cf", "new", kBaseTime}, {"b.cf", "b", kBaseTime}, {"c.cf", "c", kBaseTime}};
  InstallProcessData::Kit& kit = openKit(files);
  InstallProcessData data;
  data.init(&kit, W(target));

  // The worker stops at entry 2 until the dialog thread has asked to cancel.
  sem_t reached, go;
  sem_init(&reached, 0, 0);
  sem_init(&go, 0, 0);
  ScopedSysCalls seam(faulty_calls());
  g_faults.targetPrefix = t("b.cf");
  g_faults.onCompareOpen = [&](const std::string&) {
    sem_post(&reached);
    sem_wait(&go);
  };

  InstallThread thread;
  ASSERT_EQ(0, thread.start(&data));
  sem_wait(&reached);
  data.setCancel(true);
  sem_post(&go);
  Published last{};
  do {
    last = published(data);
  } while (last.state == 0 && last.progress < 100);
  EXPECT_EQ((Published{kErrorCancelled, percentBefore(files, 2), kCancelText}), last);
  EXPECT_EQ(0, thread.join());
  EXPECT_EQ(kErrorCancelled, thread.result());
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
  sem_destroy(&reached);
  sem_destroy(&go);
}

// A paused run (a person is being asked whether to stop) waits at the
// worker's next look at the flag: nothing more is copied until it goes on,
// is cancelled, or a stop from outside (a termination signal) comes, which
// ends it although nobody lets it go on.
TEST_F(InstallerTest, APausedWorkerWaitsUntilItGoesOnOrIsStopped) {
  write_file(t("old.cf"), "old");
  set_time(t("old.cf"), kBaseTime - 5, 9);
  const std::string before = snapshot(target);
  const std::vector<KitFile> files = {
      {"new\\a.cf", "a", kBaseTime}, {"old.cf", "new", kBaseTime}, {"b.cf", "b", kBaseTime}, {"c.cf", "c", kBaseTime}};
  enum class Then { kGoOn, kCancel, kStopFromOutside };
  for (const Then then : {Then::kGoOn, Then::kCancel, Then::kStopFromOutside}) {
    SCOPED_TRACE(static_cast<int>(then));
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    write_file(t("old.cf"), "old");
    set_time(t("old.cf"), kBaseTime - 5, 9);
    InstallProcessData::Kit& kit = openKit(files);
    InstallProcessData data;
    data.init(&kit, W(target));
    std::atomic<bool> stop{false};
    data.setStopWhen([&stop] { return stop.load(); });

    // Paused while the worker is at b.cf: it ends that entry, then waits.
    sem_t reached, go;
    sem_init(&reached, 0, 0);
    sem_init(&go, 0, 0);
    ScopedSysCalls seam(faulty_calls());
    g_faults.targetPrefix = t("b.cf");
    g_faults.onCompareOpen = [&](const std::string&) {
      sem_post(&reached);
      sem_wait(&go);
    };
    InstallThread thread;
    ASSERT_EQ(0, thread.start(&data));
    sem_wait(&reached);
    data.setPaused(true);
    sem_post(&go);
    usleep(300000);
    EXPECT_FALSE(thread.finished());
    EXPECT_FALSE(exists(t("c.cf"))) << "copied while paused";
    switch (then) {
      case Then::kGoOn:
        data.setPaused(false);
        break;
      case Then::kCancel:
        data.setCancel(true);
        break;
      case Then::kStopFromOutside:
        stop = true;
        break;
    }
    for (int i = 0; i < 500 && !thread.finished(); ++i) usleep(10000);
    EXPECT_TRUE(thread.finished()) << "still waiting";
    // Whatever happens above, the thread must not outlive the test.
    data.setCancel(true);
    EXPECT_EQ(0, thread.join());
    if (then == Then::kGoOn) {
      EXPECT_EQ(0u, thread.result());
      EXPECT_EQ("c", read_file(t("c.cf")));
    } else {
      EXPECT_EQ(kErrorCancelled, thread.result());
      EXPECT_EQ(before, snapshot(target));
    }
    sem_destroy(&reached);
    sem_destroy(&go);
  }
}

}  // namespace
