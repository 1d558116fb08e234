// The answers for machines: the dry run's plan against what the run then
// does, the --json object, and progress in a log. Without a display, with a
// private HOME and TMPDIR per test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/console_front_end.h"
#include "app/dry_run.h"
#include "app/run_report.h"
#include "install/rollback.h"
#include "platform/sys_calls.h"
#include "app/string_resources.h"
#include "tests/install/engine_test_support.h"
#include "tests/support/refusing_dirs.h"
#include "tests/support/unattended_extras.h"

namespace {

using namespace enginetest;

// The texts these tests read are the English ones.
const bool kEnglish = (set_resource_lang(kLangEnglish), true);
using Json = nlohmann::json;

CommandLine parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "qrw5-setup");
  return parseCommandLine(static_cast<int>(args.size()), args.data(), "C");
}

// Every name a shell or a JSON writer could trip over.
const std::vector<KitFile> kFiles = {
    {"a-new.cfg", "new\n", kBaseTime},
    {"sub\\older 'q' $HOME.cfg", "older, from the kit\n", kBaseTime},
    {"\u0448\u0430\u0431\u043b\u043e\u043d\u044b\\same \"time\".tpl", "same\n", kBaseTime},
    {"zz\\newer\\back\\slash.cfg", "kit\n", kBaseTime},
};

class MachineReportTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    kitPath = kits + "/qrw5.efd";
    ASSERT_TRUE(make_kit(kitPath, kFiles, {{u"en", u"Demo", u"Vendor", u""}}));
  }

  std::string starter() const {
    const std::string path = env().home() + "/.Qr/qrestart/qrestart.cfg";
    return exists(path) ? read_file(path) : "<none>";
  }

  // The plan goes to `planned`; `onEntry` sees each entry as it comes.
  int dryRun(const std::string& dir, RunReport& report,
             const std::function<void(const PlannedEntry&)>& onEntry = nullptr) {
    lines.clear();
    planned.clear();
    ConsoleReport console([this](const std::string& bytes) { lines += bytes; }, ProgressStyle::kNone, 0);
    const std::string arg = "-D" + dir;
    return runDryRun(W(kitPath), parsed({"-n", arg.c_str()}), console, report, [&](const PlannedEntry& entry) {
      planned.push_back(entry);
      if (onEntry) onEntry(entry);
    });
  }

  int realRun(const std::string& dir, RunReport& report) {
    lines.clear();
    ConsoleReport console([this](const std::string& bytes) { lines += bytes; }, ProgressStyle::kNone, 0);
    const std::string arg = "-D" + dir;
    return runUnattended(W(kitPath), parsed({"-S", arg.c_str()}), console, &report);
  }

  std::string kitPath;
  std::string lines;
  std::vector<PlannedEntry> planned;
};

struct Planned {
  std::string action;
  std::string file;
  uint64_t bytes;
  bool operator==(const Planned& o) const { return action == o.action && file == o.file && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& out, const Planned& p) {
  return out << p.action << " " << p.bytes << " " << p.file;
}

std::vector<Planned> plannedOf(const std::vector<PlannedEntry>& plan) {
  std::vector<Planned> out;
  for (const PlannedEntry& e : plan) out.push_back({entry_action_word(e.action), N(e.file), e.bytes});
  return out;
}

// A directory's three times to the nanosecond: the change time too, which
// nobody can set, so that times moved and put back again show as well.
std::string times_of(const std::string& path) {
  const struct stat st = stat_of(path);
  std::ostringstream out;
  out << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
      << " " << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
  return out.str();
}

// What stands in the target before the runs of one case.
enum class Before { kNothing, kMissingDir, kMixed, kAllSame, kDirectoryInTheWay };

// The dry run against trees of missing, older, equal and newer files: its
// plan is what the real run then does, in the tree and in its counts, and
// the dry run itself changes nothing anywhere.
TEST_F(MachineReportTest, DryRunPlanIsWhatTheRunThenDoes) {
  const std::string olderName = "sub/older 'q' $HOME.cfg";
  const std::string sameName = "\u0448\u0430\u0431\u043b\u043e\u043d\u044b/same \"time\".tpl";
  const std::string newerName = "zz/newer/back/slash.cfg";
  struct Case {
    const char* name;
    Before before;
    int status;
    std::vector<Planned> plan;
  } cases[] = {
      {"empty directory", Before::kNothing, kExitInstalled,
       {{"copy", "a-new.cfg", 4}, {"copy", olderName, 20}, {"copy", sameName, 5}, {"copy", newerName, 4}}},
      {"directory not there yet", Before::kMissingDir, kExitInstalled,
       {{"copy", "a-new.cfg", 4}, {"copy", olderName, 20}, {"copy", sameName, 5}, {"copy", newerName, 4}}},
      {"missing, older, equal, newer", Before::kMixed, kExitInstalled,
       {{"copy", "a-new.cfg", 4}, {"replace", olderName, 20}, {"keep", sameName, 0}, {"keep", newerName, 0}}},
      {"all up to date", Before::kAllSame, kExitInstalled,
       {{"keep", "a-new.cfg", 0}, {"keep", olderName, 0}, {"keep", sameName, 0}, {"keep", newerName, 0}}},
      {"a directory where a file goes", Before::kDirectoryInTheWay, kExitFailed,
       {{"copy", "a-new.cfg", 4}, {"refuse", olderName, 0}, {"copy", sameName, 5}, {"copy", newerName, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    std::filesystem::remove(env().home() + "/.Qr/qrestart/qrestart.cfg");
    const std::string dir = c.before == Before::kMissingDir ? target + "/not yet" : target;
    if (c.before != Before::kMissingDir) {
      ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    }
    switch (c.before) {
      case Before::kMixed:
        write_file(t(olderName), "mine, older\n");
        set_time(t(olderName), kBaseTime - 1);
        write_file(t(sameName), "mine, same\n");
        set_time(t(sameName), kBaseTime, 999999999);  // the fraction does not count
        write_file(t(newerName), "mine, newer\n");
        set_time(t(newerName), kBaseTime + 1);
        break;
      case Before::kAllSame:
        for (const KitFile& f : kFiles) {
          std::string name = f.name;
          for (char& ch : name) ch = ch == '\\' ? '/' : ch;
          write_file(t(name), f.bytes);
          set_time(t(name), kBaseTime);
        }
        break;
      case Before::kDirectoryInTheWay:
        ASSERT_EQ(0, mkdir(t("sub").c_str(), 0755));
        ASSERT_EQ(0, mkdir(t(olderName).c_str(), 0755));
        break;
      default:
        break;
    }
    // The kit's access time moves when it is read: everything but the kit.
    auto everything = [&] { return snapshot(target) + "|" + snapshot(env().home()) + "|" + snapshot(tmp); };
    const std::string before = everything();

    RunReport plan;
    EXPECT_EQ(dryRun(dir, plan), c.status);
    EXPECT_EQ(plannedOf(planned), c.plan);
    EXPECT_EQ(lines, "") << "a plan is no refusal";
    EXPECT_EQ(everything(), before) << "the dry run touched something";
    EXPECT_EQ(snapshot(tmp), "") << "the dry run left something in TMPDIR";
    EXPECT_EQ(N(plan.target), dir);
    if (c.status == kExitFailed) {
      EXPECT_EQ(N(plan.file), olderName);
      EXPECT_FALSE(plan.reason.empty());
    }

    const std::string targetBefore = snapshot(dir);
    RunReport done;
    EXPECT_EQ(realRun(dir, done), c.status);
    if (c.status != kExitInstalled) {
      EXPECT_EQ(snapshot(dir), targetBefore) << "not restored";
      continue;
    }
    // The tree: what was to be copied or replaced holds the kit's bytes and
    // time; what was to be kept is as it was.
    for (size_t i = 0; i < kFiles.size(); ++i) {
      std::string name = kFiles[i].name;
      for (char& ch : name) ch = ch == '\\' ? '/' : ch;
      const std::string path = dir + "/" + name;
      if (c.plan[i].action == "keep") {
        EXPECT_NE(before.find(read_file(path)), std::string::npos) << name << " was rewritten";
      } else {
        EXPECT_EQ(read_file(path), kFiles[i].bytes) << name;
        EXPECT_EQ(stat_of(path).st_mtim.tv_sec, kBaseTime) << name;
      }
    }
    EXPECT_EQ(done.counts.copied, plan.counts.copied);
    EXPECT_EQ(done.counts.replaced, plan.counts.replaced);
    EXPECT_EQ(done.counts.kept, plan.counts.kept);
    EXPECT_EQ(done.counts.bytes, plan.counts.bytes);
    // Planned again after the run: everything is up to date.
    RunReport again;
    EXPECT_EQ(dryRun(dir, again), kExitInstalled);
    EXPECT_EQ(planned.size(), kFiles.size());
    for (const Planned& p : plannedOf(planned)) EXPECT_EQ(p.action, "keep") << p.file;
  }
}

// A signal half-way through the plan: the entries handed over so far stay,
// nothing after them comes, the counts are theirs, and the JSON answer is
// still one whole object that says cancelled.
TEST_F(MachineReportTest, DryRunStoppedBySignalKeepsWhatWasPlanned) {
  RunReport report;
  std::string written;
  OutputBlocks out([&written](const std::string& block) {
    written += block;
    return true;
  });
  PlanJson json(out);
  EXPECT_EQ(dryRun(target, report,
                   [&](const PlannedEntry& entry) {
                     json.add(entry);
                     if (planned.size() == 2) raise(SIGTERM);
                   }),
            kExitCancelled);
  json.finish(report);
  EXPECT_EQ(plannedOf(planned),
            (std::vector<Planned>{{"copy", "a-new.cfg", 4}, {"copy", "sub/older 'q' $HOME.cfg", 20}}));
  EXPECT_EQ(report.counts.copied, 2u);
  EXPECT_EQ(report.counts.bytes, 24u);
  EXPECT_EQ(snapshot(tmp), "") << "the kit's inflated copy stayed";
  const Json answer = Json::parse(written);
  EXPECT_EQ(answer["status"], kExitCancelled);
  EXPECT_EQ(answer["result"], "cancelled");
  EXPECT_EQ(answer["reason"], N(LoadResString("IDS_CANCELLED_FINISH")));
  EXPECT_EQ(answer["planned"], Json::parse(R"([{"action":"copy","file":"a-new.cfg","bytes":4},)"
                                           R"({"action":"copy","file":"sub/older 'q' $HOME.cfg","bytes":20}])"));
  EXPECT_EQ(answer["counts"], Json({{"copied", 2}, {"replaced", 0}, {"kept", 0}, {"bytes", 24}}));
}

TEST_F(MachineReportTest, InstallerCounts) {
  RunReport done;
  ASSERT_EQ(realRun(target, done), kExitInstalled);
  EXPECT_EQ(done.counts.copied, 4u);
  EXPECT_EQ(done.counts.bytes, 33u);
  EXPECT_EQ(done.record, "written");
}

// One planner for the plan and the run: over every kind of tree, the dry run
// says the status the run then ends with, and for each file the action the
// run then takes (what holds the kit's bytes afterwards, what stayed).
TEST_F(MachineReportTest, TheDryRunIsTheRunsPlanOverEveryKindOfTree) {
  const std::string longAscii(255, 'a');
  std::string longCyrillic;
  for (int i = 0; i < 127; ++i) longCyrillic += "\u0448";  // 254 bytes
  const std::string outside = root + "/outside";
  struct Row {
    const char* name;
    std::vector<KitFile> kit;
    std::function<void()> arrange;  // the tree, in `target`
    int status;
    std::vector<std::string> actions;
    bool needsMount = false;
  };
  auto older = [&](const std::string& name) {
    write_file(t(name), "mine " + name + "\n");
    set_time(t(name), kBaseTime - 100);
  };
  std::vector<Row> rows = {
      {"older, newer, as new, missing",
       {{"o.cfg", "kit o\n", kBaseTime}, {"n.cfg", "kit n\n", kBaseTime}, {"e.cfg", "kit e\n", kBaseTime},
        {"m.cfg", "kit m\n", kBaseTime}},
       [&] {
         older("o.cfg");
         write_file(t("n.cfg"), "mine n\n");
         set_time(t("n.cfg"), kBaseTime + 100);
         write_file(t("e.cfg"), "mine e\n");
         set_time(t("e.cfg"), kBaseTime);
       },
       kExitInstalled, {"replace", "keep", "keep", "copy"}},
      {"a link to an older file where a file goes", {{"l.cfg", "kit l\n", kBaseTime}},
       [&] {
         write_file(outside + "/theirs.cfg", "theirs\n");
         set_time(outside + "/theirs.cfg", kBaseTime - 10);
         ASSERT_EQ(0, symlink((outside + "/theirs.cfg").c_str(), t("l.cfg").c_str()));
       },
       kExitInstalled, {"replace"}},
      {"a link to a newer file where a file goes", {{"l.cfg", "kit l\n", kBaseTime}},
       [&] {
         write_file(outside + "/newer.cfg", "theirs, newer\n");
         set_time(outside + "/newer.cfg", kBaseTime + 10);
         ASSERT_EQ(0, symlink((outside + "/newer.cfg").c_str(), t("l.cfg").c_str()));
       },
       kExitInstalled, {"keep"}},
      {"a link where a folder is needed", {{"d/x.cfg", "kit x\n", kBaseTime}},
       [&] {
         ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
         ASSERT_EQ(0, symlink(outside.c_str(), t("d").c_str()));
       },
       kExitFailed, {"refuse"}},
      {"a file, then a file below it", {{"x", "kit x\n", kBaseTime}, {"x/y", "kit y\n", kBaseTime}}, [] {},
       kExitFailed, {"copy", "refuse"}},
      {"a file below, then the file", {{"x/y", "kit y\n", kBaseTime}, {"x", "kit x\n", kBaseTime}}, [] {},
       kExitFailed, {"copy", "refuse"}},
      {"one path twice, the second newer", {{"a.cfg", "first\n", kBaseTime}, {"a.cfg", "second\n", kBaseTime + 5}},
       [] {}, kExitInstalled, {"copy", "replace"}},
      {"names of 255 bytes, ASCII and Cyrillic",
       {{longAscii, "ascii\n", kBaseTime}, {"sub/" + longCyrillic + "x", "cyrillic\n", kBaseTime}},
       [&] { older(longAscii); }, kExitInstalled, {"replace", "copy"}},
      {"a name of 256 bytes", {{longAscii + "b", "too long\n", kBaseTime}}, [] {}, kExitFailed, {"refuse"}},
      {"a read-only file system with something to change",
       {{"o.cfg", "kit o\n", kBaseTime}, {"new.cfg", "kit new\n", kBaseTime}}, [&] { older("o.cfg"); },
       kExitFailed, {"refuse", "refuse"}, true},
      {"a read-only file system up to date", {{"o.cfg", "kit o\n", kBaseTime}},
       [&] {
         write_file(t("o.cfg"), "mine\n");
         set_time(t("o.cfg"), kBaseTime);
       },
       kExitInstalled, {"keep"}, true},
      {"a target that is a file", {{"a.cfg", "kit a\n", kBaseTime}},
       [&] {
         ASSERT_EQ(0, rmdir(target.c_str()));
         write_file(target, "a file where the directory goes\n");
       },
       kExitFailed, {"refuse"}},
      {"a dead run pending in it", {{"o.cfg", "kit o\n", kBaseTime}, {"n.cfg", "kit n\n", kBaseTime}},
       [&] {
         older("o.cfg");
         Rollback dead;
         ASSERT_EQ(0u, dead.start(W(target + "/")));
         ASSERT_EQ(0u, dead.storeRBFile(W(t("o.cfg"))));
         // Its own file, newer than the kit's: without the recovery in view
         // the plan would keep it.
         write_file(t("o.cfg"), "half\n");
       },
       kExitInstalled, {"replace", "copy"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& dir : {target, outside}) std::filesystem::remove_all(dir);
    std::filesystem::remove(env().home() + "/.Qr/qrestart/qrestart.cfg");
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    ASSERT_TRUE(make_kit(kitPath, row.kit, {{u"en", u"Demo", u"Vendor", u""}}));
    row.arrange();
    bool mounted = false;
    if (row.needsMount) {
      if (mount(target.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) continue;  // not root
      mounted = mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
      if (!mounted) {
        umount(target.c_str());
        continue;
      }
    }
    auto everything = [&] {
      return (is_directory(target) ? snapshot(target) : read_file(target)) + "|" + snapshot(env().home()) + "|" +
             snapshot(outside);
    };
    const std::string before = everything();

    RunReport plan;
    std::vector<std::string> actions;
    EXPECT_EQ(dryRun(target, plan), row.status) << lines;
    for (const Planned& p : plannedOf(planned)) actions.push_back(p.action);
    EXPECT_EQ(actions, row.actions);
    EXPECT_EQ(everything(), before) << "the dry run changed something";

    RunReport done;
    EXPECT_EQ(realRun(target, done), row.status) << lines;
    if (row.status == kExitInstalled) {
      // Each file as its action says: the kit's bytes where it was to be
      // written (the last entry of a path listed twice), the user's where
      // it was to be kept.
      for (size_t i = 0; i < row.kit.size(); ++i) {
        bool later = false;
        for (size_t j = i + 1; j < row.kit.size(); ++j) later = later || row.kit[j].name == row.kit[i].name;
        if (later || i >= row.actions.size()) continue;
        const std::string now = read_file(t(row.kit[i].name));
        if (row.actions[i] == "keep") {
          EXPECT_NE(now, row.kit[i].bytes) << row.kit[i].name;
        } else {
          EXPECT_EQ(now, row.kit[i].bytes) << row.kit[i].name;
        }
      }
      EXPECT_EQ(done.counts.copied, plan.counts.copied);
      EXPECT_EQ(done.counts.replaced, plan.counts.replaced);
      EXPECT_EQ(done.counts.kept, plan.counts.kept);
    } else if (!row.needsMount) {
      EXPECT_EQ(everything(), before) << "the failed run was not rolled back";
    }
    if (mounted) umount(target.c_str());
    if (!is_directory(target)) std::filesystem::remove(target);
  }
}

// A process killed (SIGKILL) just before its Nth call that changes the file
// system, whichever thread makes it: what a crash at that moment leaves.
// 0: never; the calls are counted all the same.
std::atomic<int> g_changes{0};
int g_killAt = 0;

void count_change() {
  if (++g_changes == g_killAt) raise(SIGKILL);
}
bool changes(int flags) { return (flags & (O_CREAT | O_WRONLY | O_RDWR | O_TRUNC)) != 0; }
int killing_open(const char* path, int flags, mode_t mode) {
  if (changes(flags)) count_change();
  return kRealSysCalls.open(path, flags, mode);
}
int killing_openat(int directory, const char* path, int flags, mode_t mode) {
  if (changes(flags)) count_change();
  return kRealSysCalls.openat(directory, path, flags, mode);
}
ssize_t killing_write(int fd, const void* buffer, size_t count) {
  count_change();
  return kRealSysCalls.write(fd, buffer, count);
}
int killing_rename(const char* from, const char* to) {
  count_change();
  return kRealSysCalls.rename(from, to);
}
int killing_rename_noreplace(const char* from, const char* to) {
  count_change();
  return kRealSysCalls.rename_noreplace(from, to);
}
int killing_renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
  count_change();
  return kRealSysCalls.renameat(fromDirectory, from, toDirectory, to);
}
int killing_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
  count_change();
  return kRealSysCalls.renameat2(fromDirectory, from, toDirectory, to, flags);
}
int killing_mkdir(const char* path, mode_t mode) {
  count_change();
  return kRealSysCalls.mkdir(path, mode);
}
int killing_mkdirat(int directory, const char* path, mode_t mode) {
  count_change();
  return kRealSysCalls.mkdirat(directory, path, mode);
}
int killing_unlink(const char* path) {
  count_change();
  return kRealSysCalls.unlink(path);
}
int killing_unlinkat(int directory, const char* path, int flags) {
  count_change();
  return kRealSysCalls.unlinkat(directory, path, flags);
}
int killing_futimens(int fd, const struct timespec times[2]) {
  count_change();
  return kRealSysCalls.futimens(fd, times);
}
int killing_utimensat(int directory, const char* path, const struct timespec times[2], int flags) {
  count_change();
  return kRealSysCalls.utimensat(directory, path, times, flags);
}
SysCalls killing_calls() {
  SysCalls killing = kRealSysCalls;
  killing.open = killing_open;
  killing.openat = killing_openat;
  killing.write = killing_write;
  killing.rename = killing_rename;
  killing.rename_noreplace = killing_rename_noreplace;
  killing.renameat = killing_renameat;
  killing.renameat2 = killing_renameat2;
  killing.mkdir = killing_mkdir;
  killing.mkdirat = killing_mkdirat;
  killing.unlink = killing_unlink;
  killing.unlinkat = killing_unlinkat;
  killing.futimens = killing_futimens;
  killing.utimensat = killing_utimensat;
  return killing;
}

// A real unattended run of the kit at `kit` into `dir`, in a child process
// killed just before its `killAt`th change (0: not killed). `killAt` when it
// was killed there; else the number of changes it made (0 when it ended
// before `killAt`), or -1 when it could not be run.
int killed_run(const std::string& kit, const std::string& dir, int killAt) {
  int counted[2];
  if (pipe(counted) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(counted[0]);
    g_changes = 0;
    g_killAt = killAt;
    int status = 0;
    {
      ScopedSysCalls seam(killing_calls());
      ConsoleReport quiet([](const std::string&) {}, ProgressStyle::kNone, 0);
      const std::string arg = "-D" + dir;
      status = runUnattended(W(kit), parsed({"-S", arg.c_str()}), quiet);
    }
    const int made = g_changes;
    _exit(write(counted[1], &made, sizeof made) == sizeof made && status == kExitInstalled ? 0 : 1);
  }
  close(counted[1]);
  int made = -1;
  if (read(counted[0], &made, sizeof made) != sizeof made) made = 0;
  close(counted[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (killAt != 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return killAt;
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return -1;
  return killAt != 0 ? 0 : made;
}

// A run killed at any of its steps, into the templates directory or into a
// folder above or below it, by the same path or another one to the same
// folder: the dry run plans the directory as the real run will find it
// after it has undone the dead run (which every run does first, whatever
// directory the dead one installed into), says so on standard error and in
// --json, and changes nothing on the way, the state folder included. The
// real run then does what was planned, file by file.
TEST_F(MachineReportTest, DryRunAfterAKilledRunPlansWhatTheRunDoesAfterItsRecovery) {
  const std::string base = root + "/case";
  const std::string dir = base + "/templates";
  const std::string olderName = "sub/older 'q' $HOME.cfg";
  const std::string sameName = "\u0448\u0430\u0431\u043b\u043e\u043d\u044b/same \"time\".tpl";
  const std::string newerName = "zz/newer/back/slash.cfg";
  // Each entry of the dry run's kit under another name (prefixed, or a
  // prefix cut off) for a dead run into another folder.
  auto kitOf = [](const std::string& add, const std::string& cut) {
    std::vector<KitFile> files;
    for (KitFile f : kFiles) {
      std::replace(f.name.begin(), f.name.end(), '\\', '/');
      if (f.name.compare(0, cut.size(), cut) != 0) continue;
      f.name = add + f.name.substr(cut.size());
      files.push_back(f);
    }
    return files;
  };
  struct Case {
    const char* name;
    std::string deadDir;        // where the dead run installed into
    std::vector<KitFile> deadKit;
    std::string planDir;        // where the dry run and then the real run look
  } cases[] = {
      {"the same path", dir, kFiles, dir},
      {"a link to it", base + "/link", kFiles, dir},
      {"planned through a link, its folder spelled with a dot", dir, kFiles, base + "/link/."},
      {"the folder above", base, kitOf("templates/", ""), dir},
      {"a folder below", dir + "/sub", kitOf("", "sub/"), dir},
      {"a folder below, made by the dead run", dir + "/zz/newer", kitOf("", "zz/newer/"), dir},
      {"a folder it made where the kit puts a file", dir + "/a-new.cfg", kFiles, dir},
  };
  int offset = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool hadFailure = HasFailure();
    const std::string deadKit = kits + "/dead.efd";
    ASSERT_TRUE(make_kit(deadKit, c.deadKit));
    auto arrange = [&] {
      std::filesystem::remove_all(base);
      std::filesystem::remove_all(root + "/state");
      write_file(dir + "/" + olderName, "mine, older\n");
      set_time(dir + "/" + olderName, kBaseTime - 1);
      write_file(dir + "/" + sameName, "mine, same\n");
      set_time(dir + "/" + sameName, kBaseTime);
      ASSERT_EQ(0, symlink("templates", (base + "/link").c_str()));
    };
    arrange();
    const int steps = killed_run(deadKit, c.deadDir, 0);
    ASSERT_GT(steps, 10) << "the whole run";
    int pendingSeen = 0;
    // About ten moments of each run, each case at other ones.
    const int stride = std::max(1, steps / 10);
    for (int killAt = 1 + offset++ % stride; killAt <= steps; killAt += stride) {
      SCOPED_TRACE("killed at change " + std::to_string(killAt));
      arrange();
      const int killed = killed_run(deadKit, c.deadDir, killAt);
      ASSERT_GE(killed, 0);
      if (killed == 0) break;  // this time the run made fewer changes
      const std::string stateBefore = snapshot(root + "/state");
      const std::string stateTimes = times_of(root + "/state/qrw5-setup/runs");

      RunReport plan;
      const int status = dryRun(c.planDir, plan);
      EXPECT_EQ(snapshot(root + "/state"), stateBefore) << "the dry run changed the state folder";
      EXPECT_EQ(times_of(root + "/state/qrw5-setup/runs"), stateTimes);
      const Json answer = Json::parse(run_report_json(plan));
      EXPECT_EQ(answer.value("recovery_pending", Json()), Json(plan.recoveryPending));
      EXPECT_EQ(lines.find("will be undone first") != std::string::npos, plan.recoveryPending) << lines;
      EXPECT_EQ(lines.find("was left as it is"), std::string::npos) << "the user's journal told as foreign: " << lines;
      pendingSeen += plan.recoveryPending ? 1 : 0;
      const std::vector<Planned> expected = plannedOf(planned);
      ASSERT_EQ(expected.size(), kFiles.size());
      std::vector<struct stat> before;
      std::vector<std::string> bytesBefore;
      for (const Planned& p : expected) {
        before.push_back(stat_of(dir + "/" + p.file));
        bytesBefore.push_back(read_file(dir + "/" + p.file));
      }

      RunReport done;
      EXPECT_EQ(realRun(c.planDir, done), status);
      if (status != kExitInstalled) {
        // Refused where the plan said, and put back.
        EXPECT_EQ(N(done.file), N(plan.file));
      } else {
        EXPECT_EQ(done.counts.copied, plan.counts.copied);
        EXPECT_EQ(done.counts.replaced, plan.counts.replaced);
        EXPECT_EQ(done.counts.kept, plan.counts.kept);
        EXPECT_EQ(done.counts.bytes, plan.counts.bytes);
        // File by file: what was to be kept is the very file that stood there
        // (recovery left it); what was to be written holds the kit's file.
        for (size_t i = 0; i < expected.size(); ++i) {
          const std::string path = dir + "/" + expected[i].file;
          const struct stat now = stat_of(path);
          if (expected[i].action == "keep") {
            EXPECT_EQ(now.st_ino, before[i].st_ino) << "kept " << expected[i].file;
            EXPECT_EQ(now.st_ctim.tv_sec, before[i].st_ctim.tv_sec) << "kept " << expected[i].file;
            EXPECT_EQ(now.st_ctim.tv_nsec, before[i].st_ctim.tv_nsec) << "kept " << expected[i].file;
            EXPECT_EQ(read_file(path), bytesBefore[i]) << "kept " << expected[i].file;
          } else {
            EXPECT_EQ(read_file(path), kFiles[i].bytes) << expected[i].action << " " << expected[i].file;
            EXPECT_EQ(now.st_mtim.tv_sec, kBaseTime) << expected[i].action << " " << expected[i].file;
          }
        }
      }
      if (!hadFailure && HasFailure()) break;
    }
    EXPECT_GT(pendingSeen, 0) << "no kill left anything to undo";
  }
}

// The refusals of the start are the real run's, with the status it would
// have had, and a dry run of a kit that cannot be read says which file.
TEST_F(MachineReportTest, DryRunRefusesAsTheRunWould) {
  RunReport report;
  EXPECT_EQ(dryRun("relative/dir", report), kExitCannotStart);
  EXPECT_EQ(lines, N(LoadResString("IDS_ERROR_RELATIVETARGET")) + "\n");
  write_file(kitPath, std::string(4096, 'Z'));
  report = RunReport();
  EXPECT_EQ(dryRun(target, report), kExitCannotStart);
  EXPECT_EQ(N(report.file), kitPath);
  EXPECT_NE(N(report.reason).find("corrupted"), std::string::npos) << N(report.reason);
  std::remove(kitPath.c_str());
  report = RunReport();
  EXPECT_EQ(dryRun(target, report), kExitCannotStart);
  EXPECT_EQ(N(report.file), kitPath);
  EXPECT_EQ(snapshot(tmp), "");
  EXPECT_EQ(snapshot(target), "");
}

// The answer names the directory as a full path without a final "/",
// however it was given, also when the kit refuses the start before the
// directory is looked at.
TEST_F(MachineReportTest, DryRunNamesTheDirectoryWithoutAFinalSlash) {
  RunReport report;
  EXPECT_EQ(dryRun(target + "/", report), kExitInstalled);
  EXPECT_EQ(N(report.target), target);
  write_file(kitPath, std::string(4096, 'Z'));
  report = RunReport();
  EXPECT_EQ(dryRun(target + "//", report), kExitCannotStart);
  EXPECT_EQ(N(report.target), target);
}

// A dry run with -D probed the directories of the starter file's list for
// the proposal it did not need: a file made and removed in each changed
// their times.
TEST_F(MachineReportTest, DryRunWithATargetLeavesTheListedDirectoriesAlone) {
  const std::string listed = root + "/listed";
  ASSERT_EQ(0, mkdir(listed.c_str(), 0755));
  write_file(env().home() + "/.Qr/qrestart/qrestart.cfg", "ConfigurationTemplatesLocation=" + listed + "\n");
  set_time(listed, kBaseTime);
  RunReport report;
  EXPECT_EQ(dryRun(target, report), kExitInstalled);
  EXPECT_EQ(stat_of(listed).st_mtim.tv_sec, kBaseTime);
  EXPECT_EQ(snapshot(listed), "");
}

// Without -D the dry run proposes the first writable directory of the
// starter file's list, as a silent run would. Writable is asked of the
// system, never tried, and the plan's own look into the proposed directory
// (the starter file's and the kit's folders too) reads it without moving
// its access time: every directory keeps its times, to the nanosecond, and
// what it holds.
TEST_F(MachineReportTest, DryRunWithoutATargetChangesNoTimeOfAnyListedDirectory) {
  const std::string listed = root + "/listed";
  const std::string readOnly = listed + "/read-only";
  const std::string immutable = listed + "/immutable";
  const std::string notMine = listed + "/not mine";
  const std::string chosen = listed + "/it's \"$HOME\" \u00fc";
  const std::string after = listed + "/after";
  for (const std::string& dir : {listed, readOnly, immutable, notMine, chosen, after}) {
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755)) << dir;
  }
  write_file(chosen + "/mine.cfg", "mine\n");
  write_file(after + "/theirs.cfg", "theirs\n");
  write_file(listed + "/a file", "no directory\n");
  ASSERT_EQ(0, chmod(notMine.c_str(), 0555));
  // Directories this user cannot write into, before the one taken: for
  // root, a read-only mount and an immutable folder (where they can be
  // made), for anyone else a folder without write permission as well.
  std::vector<std::string> list = {listed + "/missing", listed + "/a file"};
  test_support::ReadOnlyMount readOnlyMount(readOnly, 0777);
  test_support::ImmutableDirectory immutableDir(immutable);
  for (const auto& dir : {std::make_pair(readOnly, readOnlyMount.available()),
                          std::make_pair(immutable, immutableDir.available()),
                          std::make_pair(notMine, geteuid() != 0)}) {
    if (dir.second) list.push_back(dir.first);
  }
  list.push_back(chosen);
  list.push_back(after);
  std::string starterFile;
  for (const std::string& dir : list) starterFile += "ConfigurationTemplatesLocation=" + dir + "\n";
  const std::string starterDir = env().home() + "/.Qr/qrestart";
  write_file(starterDir + "/qrestart.cfg", starterFile);

  // What each folder holds, then its times. Access and modification time
  // set equal and older than the change time: a read moves the access time
  // then (relatime), unless it is made not to. (Where they cannot be set,
  // the folder is not looked into at all.) The starter file's and the kit's
  // folders are looked into too; the files in them are read, so only the
  // folders' own times count there.
  std::map<std::string, std::string> contents;
  for (const std::string& dir : {listed, readOnly, immutable, notMine, chosen, after}) contents[dir] = snapshot(dir);
  std::map<std::string, std::string> times;
  for (const std::string& dir : {listed, readOnly, immutable, notMine, chosen, after, starterDir, kits}) {
    const struct timespec past[2] = {{kBaseTime - 100, 123456789}, {kBaseTime - 100, 123456789}};
    utimensat(AT_FDCWD, dir.c_str(), past, 0);
    times[dir] = times_of(dir);
  }

  lines.clear();
  planned.clear();
  RunReport report;
  ConsoleReport console([this](const std::string& bytes) { lines += bytes; }, ProgressStyle::kNone, 0);
  EXPECT_EQ(runDryRun(W(kitPath), parsed({"-n"}), console, report,
                      [&](const PlannedEntry& entry) { planned.push_back(entry); }),
            kExitInstalled);
  EXPECT_EQ(N(report.target), chosen);
  EXPECT_EQ(planned.size(), kFiles.size());
  for (const auto& dir : times) EXPECT_EQ(times_of(dir.first), dir.second) << dir.first;
  for (const auto& dir : contents) EXPECT_EQ(snapshot(dir.first), dir.second) << dir.first;
}

// The folders below `root` that hold nothing, relative to it.
std::vector<std::string> empty_folders(const std::string& root) {
  std::vector<std::string> empty;
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    const std::string dir = rel.empty() ? root : root + "/" + rel;
    const std::vector<std::string> names = entry_names(dir);
    if (names.empty() && !rel.empty()) empty.push_back(rel);
    for (const std::string& name : names) {
      const std::string child = rel.empty() ? name : rel + "/" + name;
      if (S_ISDIR(stat_of(root + "/" + child).st_mode)) walk(child);
    }
  };
  walk("");
  return empty;
}

// The state folder keeps what must outlive a run and nothing else: the
// folder of registrations comes with a run's registration and goes with the
// last one, whatever the run's end; a dry run makes nothing there, not even
// the folder itself, and changes nothing in one that is there.
TEST_F(MachineReportTest, TheStateFolderKeepsNoEmptyFolderAndADryRunMakesNothingThere) {
  const std::string stateHome = root + "/state";
  const std::string state = stateHome + "/qrw5-setup";
  RunReport report;
  EXPECT_EQ(dryRun(target, report), kExitInstalled);
  EXPECT_FALSE(exists(stateHome)) << "the dry run made the state folder";

  const std::string failing = root + "/failing";
  write_file(failing + "/zz", "a file where the kit needs a directory\n");
  struct Step {
    const char* name;
    std::function<int(RunReport&)> run;
    int status;
    bool dry;
  } steps[] = {
      {"installed", [&](RunReport& r) { return realRun(target, r); }, kExitInstalled, false},
      {"all up to date", [&](RunReport& r) { return realRun(target, r); }, kExitInstalled, false},
      {"failed and rolled back", [&](RunReport& r) { return realRun(failing, r); }, kExitFailed, false},
      {"dry run", [&](RunReport& r) { return dryRun(failing, r); }, kExitFailed, true},
      // A run killed between making the folder of registrations and its
      // file there left it empty; the next start clears it away, even one
      // that registers nothing itself (its kit is missing).
      {"refused after a run killed before its registration",
       [&](RunReport& r) {
         EXPECT_EQ(0, mkdir((state + "/runs").c_str(), 0700));
         ConsoleReport quiet([](const std::string&) {}, ProgressStyle::kNone, 0);
         const std::string arg = "-D" + target;
         return runUnattended(W(kits + "/missing.efd"), parsed({"-S", arg.c_str()}), quiet, &r);
       },
       kExitCannotStart, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string before = snapshot(stateHome);
    const struct stat folderBefore = stat_of(state);
    RunReport r;
    EXPECT_EQ(step.run(r), step.status);
    ASSERT_TRUE(is_directory(state));
    EXPECT_EQ(empty_folders(state), std::vector<std::string>());
    if (step.dry) {
      EXPECT_EQ(snapshot(stateHome), before);
      EXPECT_EQ(stat_of(state).st_mtim.tv_sec, folderBefore.st_mtim.tv_sec);
      EXPECT_EQ(stat_of(state).st_mtim.tv_nsec, folderBefore.st_mtim.tv_nsec);
    }
  }
}

// The report of a failed run names the entry where it failed, relative to
// the target, and says that nothing it wrote stays.
TEST_F(MachineReportTest, FailedRunReportsWhereAndWhy) {
  write_file(t("zz"), "a file where the kit needs a directory\n");
  RunReport report;
  EXPECT_EQ(realRun(target, report), kExitFailed);
  EXPECT_EQ(N(report.file), "zz/newer/back/slash.cfg");
  EXPECT_FALSE(report.reason.empty());
  EXPECT_NE(report.code, 0u);
  EXPECT_EQ(report.counts.copied + report.counts.replaced + report.counts.bytes, 0u);
  EXPECT_EQ(N(report.target), target);
  const Json parsed = Json::parse(run_report_json(report));
  EXPECT_EQ(parsed["status"], 1);
  EXPECT_EQ(parsed["result"], "failed");
  EXPECT_EQ(parsed["file"], "zz/newer/back/slash.cfg");
  // For scripts: what kind of failure, and the errno by its name, whatever
  // the language of "reason".
  EXPECT_EQ(parsed["kind"], "not-a-directory");
  EXPECT_EQ(parsed["errno"], "ENOTDIR");
  EXPECT_EQ(parsed["code"], 2);
}

// A dry run's --json answer as the program writes it, line end included.
std::string planJsonOf(const std::vector<PlannedEntry>& plan, const RunReport& report) {
  std::string written;
  {
    OutputBlocks out([&written](const std::string& block) {
      written += block;
      return true;
    });
    PlanJson json(out);
    for (const PlannedEntry& entry : plan) json.add(entry);
    json.finish(report);
  }
  EXPECT_EQ(written.find('\n'), written.size() - 1) << "not one line: " << written;
  return written;
}

// A template a person edited after the last run, and a newer kit: the plan
// and the run say it was changed and what they do to it; --keep-changed
// keeps it; both answers for scripts carry it.
TEST_F(MachineReportTest, ATemplateEditedSinceTheLastRunIsKnownAndKeptOnRequest) {
  const std::string dir = root + "/edited";
  ASSERT_TRUE(make_kit(kitPath, {{"a.cfg", "a=1\n", kBaseTime}, {"b.cfg", "b=1\n", kBaseTime}}));
  RunReport first;
  ASSERT_EQ(realRun(dir, first), kExitInstalled);
  write_file(dir + "/a.cfg", "a=1\nmy_setting=42\n");
  set_time(dir + "/a.cfg", kBaseTime + 100, 0);
  ASSERT_TRUE(make_kit(kitPath, {{"a.cfg", "a=2\n", kBaseTime + 200}, {"b.cfg", "b=2\n", kBaseTime + 200}}));

  RunReport plan;
  ASSERT_EQ(dryRun(dir, plan), kExitInstalled);
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].change, "changed");
  EXPECT_EQ(planned[0].action, EntryAction::kReplace);
  EXPECT_EQ(planned[1].change, "");
  Json answer = Json::parse(run_report_json(plan));
  EXPECT_EQ(answer["changed_by_user"], Json::parse(R"([{"file":"a.cfg","change":"changed","action":"replace"}])"));

  // Kept on request: the person's line stays, the untouched file is updated.
  lines.clear();
  RunReport kept;
  {
    ConsoleReport console([this](const std::string& bytes) { lines += bytes; }, ProgressStyle::kNone, 0);
    const std::string arg = "-D" + dir;
    ASSERT_EQ(runUnattended(W(kitPath), parsed({"-S", arg.c_str(), "--keep-changed"}), console, &kept),
              kExitInstalled);
  }
  EXPECT_EQ(read_file(dir + "/a.cfg"), "a=1\nmy_setting=42\n");
  EXPECT_EQ(read_file(dir + "/b.cfg"), "b=2\n");
  ASSERT_EQ(kept.changed.size(), 1u);
  EXPECT_EQ(kept.changed[0].file, "a.cfg");
  EXPECT_EQ(kept.changed[0].action, EntryAction::kKeep);

  // Without it the kit's file goes in, and the answer names the file.
  RunReport replaced;
  ASSERT_EQ(realRun(dir, replaced), kExitInstalled);
  EXPECT_EQ(read_file(dir + "/a.cfg"), "a=2\n");
  answer = Json::parse(run_report_json(replaced));
  EXPECT_EQ(answer["changed_by_user"], Json::parse(R"([{"file":"a.cfg","change":"changed","action":"replace"}])"));
  // What the last run left is what the next one compares with.
  RunReport again;
  ASSERT_EQ(realRun(dir, again), kExitInstalled);
  EXPECT_TRUE(again.changed.empty());
}

TEST(RunReportJson, EveryOutcomeParsesWithItsFields) {
  RunReport report;
  report.status = kExitInstalled;
  report.target = u"/t/\u00fc \"q\" \\ $x\n";
  report.counts = {2, 1, 3, 1ull << 40};
  report.duration = 1.25;
  Json j = Json::parse(run_report_json(report));
  EXPECT_EQ(j["status"], 0);
  EXPECT_EQ(j["result"], "installed");
  EXPECT_EQ(j["target"], "/t/\u00fc \"q\" \\ $x\n");
  EXPECT_EQ(j["counts"], Json({{"copied", 2}, {"replaced", 1}, {"kept", 3}, {"bytes", 1ull << 40}}));
  EXPECT_DOUBLE_EQ(j["duration"].get<double>(), 1.25);
  EXPECT_FALSE(j.contains("file"));
  EXPECT_FALSE(j.contains("planned"));
  EXPECT_FALSE(j.contains("record"));
  report.record = "not-written";
  report.recordError = ENOSPC;
  j = Json::parse(run_report_json(report));
  EXPECT_EQ(j["record"], "not-written");
  EXPECT_EQ(j["record_errno"], "ENOSPC");

  struct Case {
    int status;
    bool dryRun;
    const char* result;
  } cases[] = {
      {kExitFailed, false, "failed"},     {kExitCannotStart, false, "cannot-start"},
      {kExitCancelled, false, "cancelled"}, {kExitInstalled, true, "planned"},
      {kExitFailed, true, "would-fail"},  {kExitCannotStart, true, "cannot-start"},
  };
  for (const Case& c : cases) {
    RunReport r;
    r.status = c.status;
    r.dryRun = c.dryRun;
    r.file = u"sub/\u0448 \"x\".cfg";
    r.reason = u"why\u0007";
    r.code = c.status == kExitFailed ? 87 : 0;
    // A lone surrogate from a kit's name must not make the answer unreadable.
    const std::vector<PlannedEntry> plan = {{EntryAction::kCopy, u"a\u00fc", 7},
                                            {EntryAction::kKeep, WString(u"b") + char16_t(0xD800), 0}};
    Json parsed = Json::parse(c.dryRun ? planJsonOf(plan, r) : run_report_json(r));
    EXPECT_EQ(parsed["status"], c.status);
    EXPECT_EQ(parsed["result"], c.result);
    if (c.status != kExitInstalled) {
      EXPECT_EQ(parsed["file"], "sub/\u0448 \"x\".cfg");
      EXPECT_EQ(parsed["reason"], "why\u0007");
    }
    EXPECT_EQ(parsed.contains("code"), c.status == kExitFailed);
    EXPECT_EQ(parsed.contains("planned"), c.dryRun);
    // A dry run says whether a dead run is undone first; a run never does.
    EXPECT_EQ(parsed.contains("recovery_pending"), c.dryRun);
    if (c.dryRun) {
      EXPECT_EQ(parsed["recovery_pending"], false);
    }
    if (c.dryRun) {
      ASSERT_EQ(parsed["planned"].size(), 2u);
      EXPECT_EQ(parsed["planned"][0], Json({{"action", "copy"}, {"file", "a\u00fc"}, {"bytes", 7}}));
      EXPECT_EQ(parsed["planned"][1]["action"], "keep");
    }
  }
}

// Scripts compare the answer of a run that is no dry run as text: its
// bytes, key order included, stay what they are for version 1 of the form
// (which put "version" first and "error" before "file").
TEST(RunReportJson, AnswerOfARunIsByteForByteAsBefore) {
  RunReport installed;
  installed.status = kExitInstalled;
  installed.target = u"/t/\u00fc";
  installed.counts = {2, 1, 3, 1ull << 40};
  installed.duration = 1.5;
  EXPECT_EQ(run_report_json(installed),
            "{\"version\":1,\"status\":0,\"result\":\"installed\",\"target\":\"/t/\u00fc\","
            "\"counts\":{\"copied\":2,\"replaced\":1,\"kept\":3,\"bytes\":1099511627776},\"duration\":1.5}");
  RunReport failed;
  failed.status = kExitFailed;
  failed.target = u"/t";
  failed.counts.kept = 4;
  failed.duration = 0.25;
  failed.file = u"zz/late.cfg";
  failed.reason = u"why \"q\"\n";
  failed.code = 87;
  EXPECT_EQ(run_report_json(failed),
            "{\"version\":1,\"status\":1,\"result\":\"failed\",\"target\":\"/t\","
            "\"counts\":{\"copied\":0,\"replaced\":0,\"kept\":4,\"bytes\":0},\"duration\":0.25,"
            "\"error\":\"install-failed\",\"file\":\"zz/late.cfg\",\"reason\":\"why \\\"q\\\"\\n\",\"code\":87}");
}

// Every answer, whatever its mode, opens with the version of its form, so
// that a script can tell which fields it may expect before it reads them.
TEST(RunReportJson, EveryAnswerOpensWithItsVersion) {
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    RunReport report;
    report.status = kExitInstalled;
    report.dryRun = mode == 1;
    report.verify = mode == 2;
    EXPECT_EQ(run_report_json(report).rfind("{\"version\":1,", 0), 0u) << run_report_json(report);
  }
}

// "error" is the one identifier a script branches on: one per refusal,
// "install-failed" for a run put back, "cancelled"; none for an answer that
// did what was asked (a difference found by --verify is such an answer).
// "kind" and "code" stay beside it as they were.
TEST(RunReportJson, ErrorIdentifiesEveryRefusalAndFailure) {
  enum Mode { kRun, kDry, kVerify };
  struct Case {
    Mode mode;
    int status;
    const char* kind;
    const char* error;  // nullptr: none
  } cases[] = {
      {kRun, kExitInstalled, "", nullptr},
      {kRun, kExitFailed, "not-a-directory", "install-failed"},
      {kDry, kExitFailed, "in-the-way", "install-failed"},
      {kRun, kExitFailed, "damaged-kit", "install-failed"},
      {kRun, kExitCancelled, "cancelled", "cancelled"},
      {kDry, kExitCancelled, "cancelled", "cancelled"},
      {kVerify, kExitCancelled, "cancelled", "cancelled"},
      {kVerify, kExitFailed, "", nullptr},
      {kVerify, kExitInstalled, "", nullptr},
      {kRun, kExitCannotStart, "bad-argument", "bad-argument"},
      {kRun, kExitCannotStart, "no-kit", "no-kit"},
      {kDry, kExitCannotStart, "damaged-kit", "kit-damaged"},
      {kRun, kExitCannotStart, "no-checksum", "checksum-missing"},
      {kRun, kExitCannotStart, "checksum-mismatch", "checksum-mismatch"},
      {kRun, kExitCannotStart, "busy", "busy"},
      {kVerify, kExitCannotStart, "busy", "busy"},
      {kRun, kExitCannotStart, "no-space", "no-space"},
      {kRun, kExitCannotStart, "empty-target", "bad-target"},
      {kDry, kExitCannotStart, "relative-target", "bad-target"},
      {kVerify, kExitCannotStart, "no-target", "bad-target"},
      {kRun, kExitCannotStart, "bad-home", "bad-home"},
      {kVerify, kExitCannotStart, "state-folder", "state-folder"},
      {kRun, kExitCannotStart, "no-display", "no-display"},
      {kRun, kExitCannotStart, "no-memory", "no-memory"},
      {kVerify, kExitCannotStart, "nothing-to-compare", "nothing-to-compare"},
      {kRun, kExitCannotStart, "", "cannot-start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.status) + " mode " + std::to_string(c.mode));
    RunReport report;
    report.status = c.status;
    report.dryRun = c.mode == kDry;
    report.verify = c.mode == kVerify;
    report.kind = c.kind;
    report.reason = u"why";
    report.code = c.status == kExitFailed ? 87 : 0;
    const Json answer = Json::parse(run_report_json(report));
    if (c.error == nullptr) {
      EXPECT_FALSE(answer.contains("error")) << answer;
      continue;
    }
    EXPECT_EQ(answer.value("error", ""), c.error);
    if (*c.kind != '\0') {
      EXPECT_EQ(answer.value("kind", ""), c.kind);
    }
    EXPECT_EQ(answer.contains("code"), c.status == kExitFailed && c.mode != kVerify);
  }
}

// The templates directory as an answer names it: a full path without a
// final "/", or nothing when what was given names no place.
TEST(ReportedTarget, AFullPathWithoutAFinalSlash) {
  const struct {
    const char16_t* given;
    const char16_t* reported;
  } cases[] = {
      {u"/srv/qr/templates", u"/srv/qr/templates"}, {u"/srv/qr/templates/", u"/srv/qr/templates"},
      {u"/srv/qr//", u"/srv/qr"},                   {u" /srv/qr/ ", u"/srv/qr"},
      {u"/", u"/"},                                 {u"~/t/", u"/home/p/t"},
      {u"~", u"/home/p"},                           {u"relative/t", u""},
      {u"", u""},                                   {u"  ", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(N(reported_target(c.given, u"/home/p")), N(c.reported)) << N(c.given);
  }
}

// --help and --version with --json are answers like any other: one object.
TEST(RunReportJson, HelpAndVersionAreAnswersToo) {
  const Json help = Json::parse(help_json("Usage: \"x\"\n  -S\n"));
  EXPECT_EQ(help, Json({{"version", 1}, {"help", "Usage: \"x\"\n  -S\n"}}));
  const Json version = Json::parse(version_json());
  EXPECT_EQ(version, Json({{"version", 1}, {"program", "qrw5-setup"}, {"program_version", QRW5_VERSION}}));
}

// However many entries a dry run hands over, none included, the answer is
// one object holding exactly those, in their order, and the outcome.
TEST(PlanJson, AnyNumberOfEntriesIsOneObject) {
  const std::vector<PlannedEntry> all = {
      {EntryAction::kCopy, u"a", 1}, {EntryAction::kReplace, u"d/\"b\"", 2}, {EntryAction::kRefuse, u"c", 0}};
  for (size_t count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    const std::vector<PlannedEntry> plan(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    RunReport report;
    report.dryRun = true;
    report.status = count == 3 ? kExitFailed : kExitInstalled;
    report.target = u"/t";
    const Json answer = Json::parse(planJsonOf(plan, report));
    Json expected = Json::array();
    for (const PlannedEntry& e : plan) {
      expected.push_back({{"action", entry_action_word(e.action)}, {"file", N(e.file)}, {"bytes", e.bytes}});
    }
    EXPECT_EQ(answer["planned"], expected);
    EXPECT_EQ(answer["dry_run"], true);
    EXPECT_EQ(answer["status"], report.status);
    EXPECT_EQ(answer["result"], count == 3 ? "would-fail" : "planned");
    EXPECT_EQ(answer["target"], "/t");
  }
  // Without a plan to stream, as for a dry run refused before it began.
  RunReport refused;
  refused.dryRun = true;
  refused.status = kExitCannotStart;
  EXPECT_EQ(Json::parse(run_report_json(refused))["planned"], Json::array());
}

// The plan reaches standard output in blocks while it is made: nothing is
// held beyond a block; after a refused write (the reader went away) nothing
// more is tried; what is held at the end goes out when the object ends.
TEST(OutputBlocksTest, PassesBlocksOnAsTheyFill) {
  std::vector<size_t> writes;
  bool accept = true;
  {
    OutputBlocks out([&](const std::string& block) {
      writes.push_back(block.size());
      return accept;
    });
    const std::string line(1000, 'x');
    for (size_t held = 0; held + line.size() < OutputBlocks::kBlockSize; held += line.size()) out.append(line);
    EXPECT_TRUE(writes.empty());
    out.append(line);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_GE(writes[0], OutputBlocks::kBlockSize);
    EXPECT_LT(writes[0], OutputBlocks::kBlockSize + line.size());
    out.append("tail");
  }
  EXPECT_EQ(writes, (std::vector<size_t>{writes[0], 4}));

  writes.clear();
  accept = false;
  {
    OutputBlocks out([&](const std::string& block) {
      writes.push_back(block.size());
      return accept;
    });
    out.append("first");
    out.flush();
    accept = true;
    out.append(std::string(2 * OutputBlocks::kBlockSize, 'y'));
    out.flush();
  }
  EXPECT_EQ(writes, std::vector<size_t>{5});
}

TEST(PlanText, OneLineAFileWhateverTheName) {
  const std::vector<PlannedEntry> plan = {
      {EntryAction::kCopy, u"a b/\u00fc.cfg", 12},
      {EntryAction::kReplace, u"line\nbreak\r.cfg", 3},
      {EntryAction::kKeep, u"k", 0},
      {EntryAction::kRefuse, u"dir", 0},
  };
  std::string text;
  for (const PlannedEntry& entry : plan) text += plan_line(entry);
  EXPECT_EQ(text, "copy 12 a b/\u00fc.cfg\nreplace 3 line?break?.cfg\nkeep 0 k\nrefuse 0 dir\n");
}

TEST(RateLimiterTest, OneAnIntervalOnTheInjectedClock) {
  RateLimiter limiter(1000);
  std::vector<int64_t> allowed;
  for (int64_t now : {5, 300, 1004, 1005, 2003, 2004, 2005, 9000}) {
    if (limiter.allow(now)) allowed.push_back(now);
  }
  EXPECT_EQ(allowed, (std::vector<int64_t>{5, 1005, 2005, 9000}));
}

// Standard error that is no terminal: progress as plain lines, no carriage
// return, at most one a second, unchanged states not repeated, the whole name.
TEST(ConsoleReportLines, ProgressInALogIsPlainLinesOneASecond) {
  std::string out;
  int64_t now = 0;
  ConsoleReport log([&](const std::string& bytes) { out += bytes; }, ProgressStyle::kLines, 20,
                    [&now] { return now; });
  log.line(u"Welcome");
  log.progress(0, u"Preparing to copy...");
  now = 400;
  log.progress(10, u"/t/a.cfg");  // too soon
  now = 1000;
  log.progress(10, u"/t/a.cfg");
  now = 2500;
  log.progress(10, u"/t/a.cfg");  // unchanged
  log.progress(50, u"/templates/a very long directory name/\x1b[2Jx.cfg");
  now = 2600;
  log.progress(100, u"Copying complete...");  // too soon
  log.line(u"Done");
  EXPECT_EQ(out,
            "Welcome\n"
            "  0% Preparing to copy...\n"
            " 10% /t/a.cfg\n"
            " 50% /templates/a very long directory name/?[2Jx.cfg\n"
            "Done\n");
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

}  // namespace
