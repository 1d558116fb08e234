// The history of a templates directory: the generation text read back and
// refused when damaged, every successful run that changed something leaving
// a generation with what it took out (a person's edit above all), undo and
// restore putting trees back exactly and being undoable in turn, retention,
// and runs that fail leaving no trace in the history.
#include "install/history.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "install/engine.h"
#include "install/install_plan.h"
#include "install/installer.h"
#include "install/undo.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

TEST(GenerationText, ReadsBackWhatWasWrittenAndRefusesWhatIsNotOurs) {
  Generation generation;
  generation.target = "/srv/t 'q' $HOME/\xff";
  generation.kind = GenerationKind::kUndo;
  generation.undoes = 12;
  generation.product = "Caf\xc3\xa9";
  generation.kitDigest = std::string(64, 'b');
  generation.date = 1797184286;
  generation.replaced = {{"r0", "a.cfg"}, {"r1", "dir/new\nline"}};
  generation.written = {{"a.cfg", 3, 1500000000, digest_of("abc")}};
  generation.keptAside = {{"x0", {"b.cfg", 1, -1, digest_of("b")}}};
  generation.madeDirectories = {"dir"};
  const std::string text = format_generation(generation);
  Generation read;
  ASSERT_TRUE(parse_generation(text, read));
  EXPECT_EQ(text, format_generation(read));

  const struct {
    const char* what;
    std::string text;
  } refused[] = {
      {"a newer version", "qrw5-generation 2\nT 2f\nA install\n"},
      {"no target", "qrw5-generation 1\nA install\n"},
      {"an unknown kind", "qrw5-generation 1\nT 2f\nA delete\n"},
      {"an undo of nothing", "qrw5-generation 1\nT 2f\nA undo\n"},
      {"a stored name that leaves the folder", "qrw5-generation 1\nT 2f\nA install\nR ../r0 612e636667\n"},
      {"a path that leaves the directory", "qrw5-generation 1\nT 2f\nA install\nR r0 2e2e2f61\n"},
      {"an unknown line", "qrw5-generation 1\nT 2f\nA install\nZ what\n"},
      {"a word too many", "qrw5-generation 1\nT 2f\nA install extra\n"},
  };
  for (const auto& c : refused) {
    Generation g;
    EXPECT_FALSE(parse_generation(c.text, g)) << c.what;
  }
}

TEST(StandingGenerations, AnUndoTakesOneBackAndAnUndoOfItPutsItBack) {
  auto make = [](unsigned number, GenerationKind kind, unsigned undoes = 0) {
    Generation g;
    g.number = number;
    g.kind = kind;
    g.undoes = undoes;
    return g;
  };
  const auto I = GenerationKind::kInstall;
  const auto U = GenerationKind::kUndo;
  const struct {
    const char* what;
    std::vector<Generation> generations;
    std::vector<unsigned> standing;
  } cases[] = {
      {"installs", {make(1, I), make(2, I)}, {2, 1}},
      {"one undone", {make(1, I), make(2, I), make(3, U, 2)}, {3, 1}},
      {"two undone", {make(1, I), make(2, I), make(3, U, 2), make(4, U, 1)}, {4, 3}},
      {"an undo undone", {make(1, I), make(2, I), make(3, U, 2), make(4, U, 3)}, {4, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.standing, standing_generations(c.generations)) << c.what;
}

class HistoryTest : public EngineTest {
 protected:
  install::RunResult install(const std::vector<KitFile>& files, bool keepChanged = false, size_t keep = 10) {
    const std::string kit = kits + "/kit" + std::to_string(++kitCount_) + ".efd";
    EXPECT_TRUE(make_kit(kit, files));
    install::EngineOptions options;
    options.keepChanged = keepChanged;
    options.keepGenerations = keep;
    return engine_install(kit, target, options);
  }

  install::HistoryRunOptions historyOptions() const {
    install::HistoryRunOptions options;
    options.lockWaitMilliseconds = 300;
    return options;
  }

  std::vector<Generation> generations() {
    StateDirectory state;
    HistoryFolder folder;
    if (state.open(false) != StateRefusal::kNone || folder.open(state, target, false) != 0) return {};
    return folder.list();
  }

  std::string historyFolder() const { return root + "/state/qrw5-setup/history/" + install_record_name(target); }

  // Edits `name` as a person would: other bytes, a later time.
  void edit(const std::string& name, const std::string& bytes, long time) {
    write_file(t(name), bytes);
    set_time(t(name), time, 500);
  }

  int kitCount_ = 0;
};

TEST_F(HistoryTest, AReplacedEditIsKeptInTheRunsGenerationAsItWas) {
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime}, {"b.cfg", "kit b 1", kBaseTime}}).code);
  edit("a.cfg", "kit a 1\nmy_setting=42\n", kBaseTime + 50);
  ASSERT_EQ(0, chmod(t("a.cfg").c_str(), 0664));
  const struct stat edited = stat_of(t("a.cfg"));
  const install::RunResult result = install({{"a.cfg", "kit a 2", kBaseTime + 100}, {"b.cfg", "kit b 1", kBaseTime}});
  ASSERT_EQ(0u, result.code);
  EXPECT_EQ("kit a 2", read_file(t("a.cfg"))) << "the default replaces";
  ASSERT_EQ(1u, result.changed.size());
  EXPECT_EQ(2u, result.generation);
  const std::vector<Generation> kept = generations();
  ASSERT_EQ(2u, kept.size());
  const Generation& second = kept[1];
  ASSERT_EQ(1u, second.replaced.size());
  EXPECT_EQ("a.cfg", second.replaced[0].path);
  const std::string stored = historyFolder() + "/2/" + second.replaced[0].stored;
  EXPECT_EQ("kit a 1\nmy_setting=42\n", read_file(stored));
  const struct stat st = stat_of(stored);
  EXPECT_EQ(edited.st_mtim.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(edited.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(0664u, st.st_mode & 07777);
  ASSERT_EQ(1u, second.written.size());
  EXPECT_EQ(digest_of("kit a 2"), second.written[0].digest);
  EXPECT_TRUE(backups().empty());

  // An up-to-date run changes nothing and leaves no generation.
  EXPECT_EQ(0u, install({{"a.cfg", "kit a 2", kBaseTime + 100}}).generation);
  EXPECT_EQ(2u, generations().size());
}

// A re-install over a tree whose times all moved (a copy, a restore) reads
// each file to tell a person's edit from an untouched template, ahead of the
// worker on a thread of its own. The worker judges each file as it stands
// when it gets there: one rewritten after it was read ahead, its size and
// time put back, is a changed file all the same.
TEST_F(HistoryTest, FilesReadAheadAreJudgedAsTheyStandWhenTheRunGetsThere) {
  std::vector<KitFile> first, second;
  auto name = [](int i) { return std::string("f") + char('0' + i / 10) + char('0' + i % 10) + ".cfg"; };
  for (int i = 0; i < 40; ++i) {
    first.push_back({name(i), "kit 1 of " + name(i), kBaseTime});
    second.push_back({name(i), "kit 2 of " + name(i), kBaseTime + 100});
  }
  ASSERT_EQ(0u, install(first).code);
  for (int i = 0; i < 40; ++i) set_time(t(name(i)), kBaseTime + 50, 0);
  // Edited before the run: the same size, other bytes.
  edit(name(5), "KIT 1 of " + name(5), kBaseTime + 50);
  set_time(t(name(5)), kBaseTime + 50, 0);
  const int late = 30;
  std::atomic<bool> rewritten{false};
  DigestsAhead::s_afterEntry = [&](size_t index) {
    if (index != static_cast<size_t>(late) || rewritten) return;
    // Past the clock's grain, so that the change time moves for sure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(t(name(late)), "KIT 1 of " + name(late));
    set_time(t(name(late)), kBaseTime + 50, 0);
    rewritten = true;
  };
  // The worker waits at its first entry until the reader has been there.
  Installer::s_beforeEntry = [&](const std::string& path) {
    if (path != t(name(0))) return;
    for (int wait = 0; wait < 500 && !rewritten; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  const install::RunResult result = install(second, true);
  DigestsAhead::s_afterEntry = nullptr;
  ASSERT_TRUE(rewritten) << "the reader got there before the worker";
  ASSERT_EQ(0u, result.code);
  std::vector<std::string> changed;
  for (const auto& entry : result.changed) changed.push_back(entry.relative);
  EXPECT_EQ((std::vector<std::string>{name(5), name(late)}), changed);
  for (int i = 0; i < 40; ++i) {
    const bool edited = i == 5 || i == late;
    EXPECT_EQ((edited ? "KIT 1 of " : "kit 2 of ") + name(i), read_file(t(name(i)))) << name(i);
  }
}

TEST_F(HistoryTest, KeepingAChangePutsTheKitsFileAsideAndRestoreBringsEitherBack) {
  ASSERT_EQ(0u, install({{"b.cfg", "kit b 1", kBaseTime}}).code);
  edit("b.cfg", "mine", kBaseTime + 50);
  install::RunResult result = install({{"b.cfg", "kit b 2", kBaseTime + 100}}, true);
  ASSERT_EQ(0u, result.code);
  EXPECT_EQ("mine", read_file(t("b.cfg")));
  ASSERT_EQ(2u, result.generation);
  Generation aside = generations()[1];
  ASSERT_EQ(1u, aside.keptAside.size());
  EXPECT_EQ("kit b 2", read_file(historyFolder() + "/2/" + aside.keptAside[0].stored));
  EXPECT_EQ(digest_of("kit b 2"), aside.keptAside[0].file.digest);

  // The kit's version, on request; the person's goes into history in turn.
  install::HistoryRunResult restored = install::restore_file(Path::fromNative(target), "b.cfg", historyOptions());
  ASSERT_EQ(install::HistoryRefusal::kNone, restored.refusal);
  ASSERT_EQ(0u, restored.code);
  EXPECT_EQ(2u, restored.from);
  EXPECT_EQ(3u, restored.generation);
  EXPECT_EQ("kit b 2", read_file(t("b.cfg")));
  restored = install::restore_file(Path::fromNative(target), "b.cfg", historyOptions());
  EXPECT_EQ("mine", read_file(t("b.cfg"))) << "the newest generation holding it: the restore's own";
  EXPECT_EQ(install::HistoryRefusal::kNotKept,
            install::restore_file(Path::fromNative(target), "never.cfg", historyOptions()).refusal);
  EXPECT_EQ(install::HistoryRefusal::kBadPath,
            install::restore_file(Path::fromNative(target), "../b.cfg", historyOptions()).refusal);
}

TEST_F(HistoryTest, UndoPutsTreesBackExactlyAndAnUndoCanBeUndone) {
  write_file(t("a.cfg"), "mine from before");
  set_time(t("a.cfg"), kBaseTime - 100, 7);
  ASSERT_EQ(0, chmod(t("a.cfg").c_str(), 0640));
  write_file(t("notes.txt"), "not the kit's");
  const std::string s0 = snapshot(target);
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime}, {"sub\\b.cfg", "kit b 1", kBaseTime}}).code);
  edit("sub/b.cfg", "kit b 1\nmy_setting=42\n", kBaseTime + 50);
  const std::string s1 = snapshot(target);
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 2", kBaseTime + 100}, {"sub\\b.cfg", "kit b 2", kBaseTime + 100}}).code);
  const std::string s2 = snapshot(target);
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 3", kBaseTime + 200}, {"new\\c.cfg", "kit c", kBaseTime + 200}}).code);

  const Path where = Path::fromNative(target);
  install::HistoryRunResult undone = install::undo_generation(where, 0, historyOptions());
  ASSERT_EQ(0u, undone.code);
  EXPECT_EQ(3u, undone.from);
  EXPECT_EQ(4u, undone.generation);
  EXPECT_EQ(s2, snapshot(target)) << "the third install undone, its new folder gone";
  undone = install::undo_generation(where, 0, historyOptions());
  ASSERT_EQ(0u, undone.code);
  EXPECT_EQ(2u, undone.from);
  EXPECT_EQ(s1, snapshot(target)) << "the person's edit is back";
  // The undo of the undo: the second install's files again.
  undone = install::undo_generation(where, undone.generation, historyOptions());
  ASSERT_EQ(0u, undone.code);
  EXPECT_EQ(s2, snapshot(target));
  // Back to the start, and nothing further stands; the file the first
  // install made and the person edited since stays theirs.
  ASSERT_EQ(0u, install::undo_generation(where, 0, historyOptions()).code);
  undone = install::undo_generation(where, 0, historyOptions());
  ASSERT_EQ(0u, undone.code);
  EXPECT_EQ(1u, undone.from);
  EXPECT_EQ("kit b 1\nmy_setting=42\n", read_file(t("sub/b.cfg")));
  std::filesystem::remove_all(t("sub"));
  EXPECT_EQ(s0, snapshot(target));
  // A refusal takes the lock to choose, and leaves the directory as it was.
  const struct stat beforeRefusal = stat_of(target);
  EXPECT_EQ(install::HistoryRefusal::kNothingStands, install::undo_generation(where, 0, historyOptions()).refusal);
  EXPECT_EQ(beforeRefusal.st_mtim.tv_sec, stat_of(target).st_mtim.tv_sec);
  EXPECT_EQ(beforeRefusal.st_mtim.tv_nsec, stat_of(target).st_mtim.tv_nsec);
  EXPECT_EQ(install::HistoryRefusal::kNotStanding, install::undo_generation(where, 3, historyOptions()).refusal);
  EXPECT_TRUE(backups().empty());
}

// An undo is a run too: a flush the disk refuses fails it, and the tree is
// as the undo found it, its generation still standing.
TEST_F(HistoryTest, AnUndoWhoseFlushFailsChangesNothing) {
  write_file(t("a.cfg"), "mine");
  set_time(t("a.cfg"), kBaseTime - 100);
  ASSERT_EQ(0u, install({{"a.cfg", "kit a", kBaseTime}}).code);
  const std::string installed = snapshot(target);
  const size_t standing = generations().size();
  {
    ScopedSysCalls seam(faulty_calls());
    g_faults.syncfsErrno = EIO;
    const install::HistoryRunResult undone = install::undo_generation(Path::fromNative(target), 0, historyOptions());
    g_faults.reset();
    EXPECT_EQ(errnoToCode(EIO), undone.code);
  }
  EXPECT_EQ(installed, snapshot(target));
  EXPECT_EQ(standing, generations().size());
  EXPECT_TRUE(backups().empty());
}

TEST_F(HistoryTest, AFileChangedSinceTheUndoneRunStaysAndIsReported) {
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime}}).code);
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 2", kBaseTime + 100}, {"c.cfg", "kit c", kBaseTime + 100}}).code);
  edit("c.cfg", "my own c", kBaseTime + 150);
  const install::HistoryRunResult undone = install::undo_generation(Path::fromNative(target), 0, historyOptions());
  ASSERT_EQ(0u, undone.code);
  EXPECT_EQ("kit a 1", read_file(t("a.cfg")));
  EXPECT_EQ("my own c", read_file(t("c.cfg")));
  ASSERT_EQ(2u, undone.steps.size());
  for (const auto& step : undone.steps) {
    EXPECT_EQ(step.path == "c.cfg" ? install::HistoryStepResult::Did::kLeftChanged
                                   : install::HistoryStepResult::Did::kRestored,
              step.did)
        << step.path;
  }
}

TEST_F(HistoryTest, RetentionDropsTheOldestAndAFailedRunLeavesNoGeneration) {
  for (int i = 1; i <= 3; ++i) {
    const install::RunResult result = install({{"a.cfg", "kit a " + std::to_string(i), kBaseTime + i}}, false, 2);
    ASSERT_EQ(0u, result.code);
    EXPECT_EQ(i == 3 ? 1u : 0u, result.generationsDropped) << i;
  }
  std::vector<Generation> kept = generations();
  ASSERT_EQ(2u, kept.size());
  EXPECT_EQ(2u, kept[0].number);
  EXPECT_EQ(3u, kept[1].number);

  const std::string before = snapshot(historyFolder());
  ASSERT_EQ(0, mkdir(t("z.cfg").c_str(), 0700));
  const install::RunResult failed = install({{"a.cfg", "kit a 4", kBaseTime + 10}, {"z.cfg", "in the way", kBaseTime}});
  EXPECT_NE(0u, failed.code);
  EXPECT_EQ(0u, failed.generation);
  EXPECT_EQ(before, snapshot(historyFolder())) << "no draft, no generation";
  EXPECT_EQ("kit a 3", read_file(t("a.cfg")));

  // No history kept: the old generations go, and the folder with them.
  ASSERT_EQ(0, rmdir(t("z.cfg").c_str()));
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 5", kBaseTime + 20}}, false, 0).code);
  EXPECT_FALSE(exists(historyFolder()));
}

// The new generation's name is flushed while the oldest go, so that the two
// flushes reach the disk together. Here the first flush of the history's
// folder after the name is given is held until the oldest generation is gone
// (5 s at most: a run that drops the oldest only after that flush fails).
namespace flush_beside_prune {
std::string g_folder;
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_named = false, g_dropped = false, g_held = false, g_heldUntilDropped = false;

bool is_folder(int fd) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(g_folder.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
         open.st_dev == named.st_dev;
}
int watching_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  const int result = kRealSysCalls.renameat2(fromDir, from, toDir, to, flags);
  if (result == 0 && std::strcmp(to, "2") == 0 && is_folder(toDir)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_named = true;
  }
  return result;
}
int watching_unlinkat(int directory, const char* path, int flags) {
  const int result = kRealSysCalls.unlinkat(directory, path, flags);
  if (result == 0 && (flags & AT_REMOVEDIR) != 0 && std::strcmp(path, "1") == 0 && is_folder(directory)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dropped = true;
    g_changed.notify_all();
  }
  return result;
}
int holding_fsync(int fd) {
  if (is_folder(fd)) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_named && !g_held) {
      g_held = true;
      g_heldUntilDropped = g_changed.wait_for(lock, std::chrono::seconds(5), [] { return g_dropped; });
    }
  }
  return kRealSysCalls.fsync(fd);
}
}  // namespace flush_beside_prune

TEST_F(HistoryTest, TheNewGenerationsNameIsFlushedWhileTheOldestGo) {
  using namespace flush_beside_prune;
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime + 1}}, false, 1).code);
  g_folder = historyFolder();
  g_named = g_dropped = g_held = g_heldUntilDropped = false;
  install::RunResult result;
  {
    SysCalls calls = kRealSysCalls;
    calls.renameat2 = watching_renameat2;
    calls.unlinkat = watching_unlinkat;
    calls.fsync = holding_fsync;
    ScopedSysCalls seam(calls);
    result = install({{"a.cfg", "kit a 2", kBaseTime + 2}}, false, 1);
  }
  ASSERT_EQ(0u, result.code);
  EXPECT_TRUE(g_held) << "the new name was flushed";
  EXPECT_TRUE(g_heldUntilDropped) << "the oldest went only after the new name's flush";
  EXPECT_EQ(2u, result.generation);
  EXPECT_EQ(1u, result.generationsDropped);
  const std::vector<Generation> kept = generations();
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(2u, kept[0].number);
  EXPECT_EQ("kit a 2", read_file(t("a.cfg")));
}

// What each generation weighs is kept beside them, so that a run does not
// weigh every file of every generation again. The cache is believed only for
// a generation whose folder's times are those it was weighed at (a file came
// or went: weighed again), and only when it is whole.
TEST_F(HistoryTest, PruneWeighsAgainWhatChangedAndBelievesOnlyAWholeCache) {
  StateDirectory state;
  ASSERT_EQ(StateRefusal::kNone, state.open(true));
  HistoryFolder folder;
  ASSERT_EQ(0, folder.open(state, target, true));
  const std::string cache = historyFolder() + "/.bytes";
  auto make = [&](unsigned number, size_t bytes) {
    const std::string dir = historyFolder() + "/" + std::to_string(number);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    write_file(dir + "/r0", std::string(bytes, 'x'));
  };
  auto numbers = [&] {
    std::vector<unsigned> out;
    for (const Generation& generation : folder.list()) out.push_back(generation.number);
    return out;
  };
  // A cache line claiming `bytes` for generation `number` as its folder is now.
  auto line = [&](unsigned number, uint64_t bytes) {
    const struct stat st = stat_of(historyFolder() + "/" + std::to_string(number));
    return std::to_string(number) + " " + std::to_string(bytes) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
           std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ctim.tv_sec) + " " +
           std::to_string(st.st_ctim.tv_nsec) + "\n";
  };
  make(1, 100);
  make(2, 200);
  make(3, 300);
  EXPECT_EQ(0u, folder.prune(10, 600, 3));
  ASSERT_TRUE(exists(cache));
  // Generation 2 grows past the budget: weighed again, it goes alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  write_file(historyFolder() + "/2/r1", std::string(250, 'y'));
  EXPECT_EQ(1u, folder.prune(10, 600, 3));
  EXPECT_EQ((std::vector<unsigned>{1, 3}), numbers());

  // A whole cache is believed (it says both weigh next to nothing); one
  // torn or of another version is not, and generation 1 goes over 350.
  const struct {
    const char* what;
    bool whole;
    bool torn;
    const char* header;
  } cases[] = {
      {"whole", true, false, "qrw5-history-bytes 1\n"},
      {"torn", false, true, "qrw5-history-bytes 1\n"},
      {"another version", false, false, "qrw5-history-bytes 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make(1, 100);
    std::string text = c.header + line(1, 1) + line(3, 1);
    if (c.torn) text.pop_back();
    write_file(cache, text);
    EXPECT_EQ(c.whole ? 0u : 1u, folder.prune(10, 350, 3));
    EXPECT_EQ(c.whole ? (std::vector<unsigned>{1, 3}) : (std::vector<unsigned>{3}), numbers());
  }

  // The last generation gone, the cache goes with the folder.
  EXPECT_EQ(1u, folder.prune(0, 0, 0));
  folder.removeIfEmpty(state, target);
  EXPECT_FALSE(exists(historyFolder()));
}

// A generation that goes takes only what the history put there: a
// directory or a foreign file at its place keeps the folder, and a link
// named as ours goes as a link, its target untouched. So it is where a
// large generation goes on two threads.
TEST_F(HistoryTest, AGenerationThatGoesTakesOnlyTheHistorysOwnNames) {
  StateDirectory state;
  ASSERT_EQ(StateRefusal::kNone, state.open(true));
  HistoryFolder folder;
  ASSERT_EQ(0, folder.open(state, target, true));
  write_file(t("elsewhere"), "elsewhere");
  for (const size_t stored : {size_t{0}, HistoryFolder::kRemovedOnTwoThreads}) {
    SCOPED_TRACE(stored);
    const std::string dir = historyFolder() + "/4";
    std::filesystem::remove_all(dir);
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    for (const char* name : {"generation", "r0", "x1", "r2.part", "notes.txt"}) write_file(dir + "/" + name, name);
    for (size_t i = 0; i < stored; ++i) write_file(dir + "/r" + std::to_string(10 + i), "");
    ASSERT_EQ(0, mkdir((dir + "/r3").c_str(), 0700));
    write_file(dir + "/r3/inner", "inner");
    ASSERT_EQ(0, symlink(t("elsewhere").c_str(), (dir + "/r4").c_str()));

    EXPECT_NE(0, folder.remove("4")) << "the folder is not empty";
    EXPECT_EQ((std::set<std::string>{"notes.txt", "r3"}), entries_of(dir));
    EXPECT_EQ("inner", read_file(dir + "/r3/inner"));
    EXPECT_EQ("elsewhere", read_file(t("elsewhere")));
  }
}

// A person's file is never replaced without its copy: where the history
// cannot be written, the run fails and puts everything back.
// A run knows what its generation weighs (the sizes of the files it moved
// there and of its description): the prune that follows takes that, instead
// of reading the status of each file the run has just stored, and the weight
// it keeps in the cache is the one that weighing them gives, a link and a
// kit's file put aside included.
std::atomic<int> g_storedLooks{0};
int counting_fstatat(int dirFd, const char* path, struct stat* status, int flags) {
  const std::string name = path != nullptr ? path : "";
  if (name.size() > 1 && (name[0] == 'r' || name[0] == 'x') &&
      name.find_first_not_of("0123456789", 1) == std::string::npos) {
    ++g_storedLooks;
  }
  return kRealSysCalls.fstatat(dirFd, path, status, flags);
}

TEST_F(HistoryTest, TheRunsOwnGenerationWeighsWhatTheRunStoredWithoutALookAtEachFile) {
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime},
                         {"b.cfg", "kit b 1", kBaseTime},
                         {"c.cfg", "kit c 1", kBaseTime},
                         {"sub\\d.cfg", "kit d 1", kBaseTime}})
                    .code);
  edit("b.cfg", "mine, and longer than the kit's", kBaseTime + 50);
  ASSERT_EQ(0, unlink(t("c.cfg").c_str()));
  ASSERT_EQ(0, symlink("a.cfg", t("c.cfg").c_str()));
  SysCalls calls = kRealSysCalls;
  calls.fstatat = counting_fstatat;
  g_storedLooks = 0;
  install::RunResult result;
  {
    ScopedSysCalls seam(calls);
    result = install({{"a.cfg", "kit a, the second", kBaseTime + 100},
                      {"b.cfg", "kit b, the second", kBaseTime + 100},
                      {"c.cfg", "kit c, the second", kBaseTime + 100},
                      {"sub\\d.cfg", "kit d, the second one", kBaseTime + 100}},
                     true);
  }
  ASSERT_EQ(0u, result.code);
  ASSERT_EQ(2u, result.generation);
  EXPECT_EQ(0, g_storedLooks.load());
  const std::string folder = historyFolder() + "/2";
  uint64_t weighed = 0;
  size_t stored = 0;
  for (const std::string& name : entry_names(folder)) {
    struct stat st;
    ASSERT_EQ(0, lstat((folder + "/" + name).c_str(), &st));
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) weighed += static_cast<uint64_t>(st.st_size);
    if (name != "generation") ++stored;
  }
  EXPECT_GE(stored, 3u) << "replaced files and the kit's b.cfg put aside";
  const std::string cache = read_file(historyFolder() + "/.bytes");
  EXPECT_NE(cache.find("\n2 " + std::to_string(weighed) + " "), std::string::npos) << cache;
}

// The history's links are made while the run goes on, on a thread of its
// own. One that cannot be made (nor copied) there is tried again at the end,
// and failing again fails the run, which puts every file back and leaves no
// draft; links that fail only the first time cost nothing.
std::atomic<int> g_storedFailures{0};
bool refused_store(const char* name) {
  return name != nullptr && std::string(name) == "r1" && g_storedFailures.fetch_sub(1) > 0;
}
int refusing_linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  if (refused_store(to)) {
    errno = ENOSPC;
    return -1;
  }
  return kRealSysCalls.linkat(fromDir, from, toDir, to, flags);
}
int refusing_openat(int dirFd, const char* path, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 && refused_store(path)) {
    errno = ENOSPC;
    return -1;
  }
  return kRealSysCalls.openat(dirFd, path, flags, mode);
}

TEST_F(HistoryTest, AStoredFileThatCannotBeKeptWhileTheRunGoesOnIsTriedAgainAtItsEnd) {
  const std::vector<KitFile> first = {{"a.cfg", "kit a 1", kBaseTime}, {"b.cfg", "kit b 1", kBaseTime},
                                      {"c.cfg", "kit c 1", kBaseTime}};
  const std::vector<KitFile> second = {{"a.cfg", "kit a 2", kBaseTime + 100}, {"b.cfg", "kit b 2", kBaseTime + 100},
                                       {"c.cfg", "kit c 2", kBaseTime + 100}};
  SysCalls calls = kRealSysCalls;
  calls.linkat = refusing_linkat;
  calls.openat = refusing_openat;
  // Refused as a link and as a copy on the helper's thread, then kept.
  ASSERT_EQ(0u, install(first).code);
  g_storedFailures = 2;
  install::RunResult result;
  {
    ScopedSysCalls seam(calls);
    result = install(second);
  }
  ASSERT_EQ(0u, result.code);
  EXPECT_EQ("kit b 1", read_file(historyFolder() + "/2/r1"));
  EXPECT_EQ(3u, generations().back().replaced.size());
  // Refused every time: the run fails and loses nothing.
  const std::string before = snapshot(target);
  g_storedFailures = 1000;
  {
    ScopedSysCalls seam(calls);
    result = install({{"a.cfg", "kit a 3", kBaseTime + 200}, {"b.cfg", "kit b 3", kBaseTime + 200},
                      {"c.cfg", "kit c 3", kBaseTime + 200}});
  }
  g_storedFailures = 0;
  EXPECT_NE(0u, result.code);
  EXPECT_EQ(FailureKind::kStateFolder, result.failure.kind);
  EXPECT_EQ(ENOSPC, result.failure.error);
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(2u, generations().size()) << "no draft, no generation of the failed run";
  for (const std::string& name : entry_names(historyFolder())) {
    EXPECT_TRUE(name == ".bytes" || name == "1" || name == "2") << name;
  }
}

// A backup below a mount lies in its folder's own backup directory, which
// the linking thread does not reach: the links it made before that one stay
// as they are, and the run's end makes the rest.
TEST_F(HistoryTest, LinksMadeAheadStayWhenABackupBelowAMountEndsThem) {
  ASSERT_EQ(0, mkdir(t("m").c_str(), 0755));
  ScopedMount mounted;
  if (!mounted.mount(Mounted::kTmpfs, t("m"), std::string())) GTEST_SKIP() << "cannot mount tmpfs";
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime}, {"m\\b.cfg", "kit b 1", kBaseTime},
                         {"z.cfg", "kit z 1", kBaseTime}})
                    .code);
  const install::RunResult result = install({{"a.cfg", "kit a 2", kBaseTime + 100},
                                             {"m\\b.cfg", "kit b 2", kBaseTime + 100},
                                             {"z.cfg", "kit z 2", kBaseTime + 100}});
  ASSERT_EQ(0u, result.code) << failure_kind_word(result.failure.kind) << " " << result.failure.error;
  ASSERT_EQ(2u, result.generation);
  std::map<std::string, std::string> kept;
  const std::vector<Generation> all = generations();
  ASSERT_FALSE(all.empty());
  for (const StoredFile& stored : all.back().replaced) {
    kept[stored.path] = read_file(historyFolder() + "/2/" + stored.stored);
  }
  EXPECT_EQ((std::map<std::string, std::string>{{"a.cfg", "kit a 1"}, {"m/b.cfg", "kit b 1"}, {"z.cfg", "kit z 1"}}),
            kept);
}

TEST_F(HistoryTest, AHistoryThatCannotBeKeptFailsTheRunAndLosesNothing) {
  ASSERT_EQ(0u, install({{"a.cfg", "kit a 1", kBaseTime}}).code);
  edit("a.cfg", "mine", kBaseTime + 50);
  const std::string before = snapshot(target);
  std::filesystem::remove_all(historyFolder());
  write_file(historyFolder(), "something else stands at the history's name");
  const install::RunResult result = install({{"a.cfg", "kit a 2", kBaseTime + 100}, {"new.cfg", "n", kBaseTime}});
  EXPECT_NE(0u, result.code);
  EXPECT_EQ(FailureKind::kStateFolder, result.failure.kind);
  EXPECT_EQ(ENOTDIR, result.failure.error);
  EXPECT_EQ(before, snapshot(target));
  EXPECT_TRUE(backups().empty());
}

}  // namespace
