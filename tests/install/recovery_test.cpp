// Recovery acts only on what it can prove is the user's own run, reaches
// every path below the templates directory without following a link, and
// never destroys a backup that it cannot put back: planted journals of every
// kind are left alone and reported, a link swapped in after a kill is not
// gone through, and a journal whose tail a power cut took (cut at every line)
// loses no file of the user's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/engine.h"
#include "install/recovery.h"
#include "install/rollback.h"
#include "install/run_lock.h"
#include "platform/text_utils.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

constexpr uid_t kStranger = 4321;

class RecoveryTest : public EngineTest {
 public:
  // The table rows below arrange their trees through these.
  using EngineTest::root;
  using EngineTest::target;

 protected:
  void SetUp() override {
    EngineTest::SetUp();
    outside = root + "/outside";
    write_file(outside + "/victim.txt", "the victim's\n");
    set_time(outside + "/victim.txt", kBaseTime - 50, 7);
    set_time(outside, kBaseTime - 60, 9);
  }

 public:
  // A run into the target that backs up `names` (older files of the user's
  // that the test made), writes its own versions and dies there: no stop,
  // no rollback. Its journal and registration stay; its lock goes.
  void dead_run(const std::vector<std::string>& names) {
    Rollback dead;
    ASSERT_EQ(0u, dead.start(W(target + "/")));
    for (const std::string& name : names) {
      ASSERT_EQ(0u, dead.storeRBFile(W(t(name)))) << name;
      write_file(t(name), "half-installed " + name);
    }
  }

  // The journal directory of the one dead run, and its journal's text.
  std::string journal_dir() const { return backup_dir(); }
  std::string journal_text() const { return read_file(journal_dir() + "/journal"); }
  void write_journal(const std::string& text) const {
    std::ofstream out(journal_dir() + "/journal", std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The secret the dead run's journal carries.
  std::string secret_line() const {
    const std::string text = journal_text();
    const size_t at = text.find("\nS ");
    return text.substr(at + 1, text.find('\n', at + 1) - at);
  }

  std::string outside;
};

std::string hex(const std::string& bytes) { return hex_word(bytes); }

// ---------------------------------------------------------------------------
// Journals that someone else put into a shared templates directory, or that
// were tampered with after the user's own run died: none is acted on, each is
// reported once, the victim's files outside stay exactly as they were.

struct Planted {
  const char* name;
  // Makes the planted or tampered journal; `test` gives the paths.
  std::function<void(RecoveryTest&)> plant;
  JournalDoubt doubt;
};

class PlantedJournalTable : public RecoveryTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedJournalTable, IsNeverActedOnAndIsReportedOnce) {
  const Planted& row = GetParam();
  write_file(t("a.cf"), "the user's a\n");
  set_time(t("a.cf"), kBaseTime - 10, 3);
  row.plant(*this);
  const std::string victim = snapshot(outside);
  const std::string planted = snapshot(target);

  // Recovery at a start (which tells what it left alone), and the scan a
  // run into that directory makes.
  std::vector<IgnoredJournal> ignored;
  EXPECT_TRUE(recover_interrupted_runs(&ignored).empty()) << row.name;
  note_told(ignored);
  std::vector<IgnoredJournal> found = foreign_journals(W(target));
  found.insert(found.end(), ignored.begin(), ignored.end());
  ASSERT_EQ(1u, found.size()) << row.name;
  EXPECT_EQ(row.doubt, found[0].doubt) << row.name;
  EXPECT_EQ(0u, found[0].path.rfind(target + "/.qrw5-", 0)) << found[0].path;
  note_told(found);
  EXPECT_TRUE(foreign_journals(W(target)).empty()) << row.name << ": told once";

  // A whole install into the directory changes nothing of it either.
  InstallProcessData::Kit& kit = openKit({{"b.cf", "kit b", kBaseTime}});
  EXPECT_EQ(0u, run_install(kit, target).returned) << row.name;
  EXPECT_TRUE(recover_interrupted_runs().empty()) << row.name;
  EXPECT_EQ(victim, snapshot(outside)) << row.name;
  std::filesystem::remove(t("b.cf"));
  EXPECT_EQ(planted, snapshot(target)) << row.name << ": left exactly as it is";
}

// A journal of the current version in a folder of `owner`, with `lines`.
void plant_journal(RecoveryTest& test, const std::string& folder, uid_t owner, mode_t mode, const std::string& lines,
                   const std::string& target) {
  const std::string dir = target + "/" + folder;
  ASSERT_EQ(0, mkdir(dir.c_str(), mode));
  write_file(dir + "/journal", "qrw5-journal 2\nS " + hex("x") + "\nR " + hex("tag") + "\n" + lines);
  write_file(dir + "/b0", "planted backup\n");
  ASSERT_EQ(0, chmod(dir.c_str(), mode));
  ASSERT_EQ(0, lchown(dir.c_str(), owner, owner));
  ASSERT_EQ(0, lchown((dir + "/journal").c_str(), owner, owner));
  (void)test;
}

std::string every_line_kind(const std::string& victim, const std::string& relative) {
  const std::string absolute = hex(victim);
  const std::string escape = hex(relative);
  return "N " + absolute + "\nT " + absolute + "\nF 1 2 " + absolute + "\nM " + hex(victim + "-dir") +
         "\nD " + absolute + " 1 0 1 0\nR " + hex("victim") + "\nB " + hex("b0") + " 1 2 " + absolute +
         "\nB " + hex("../../outside/victim.txt") + " 1 2 " + hex("a.cf") + "\nN " + escape + "\nM " + escape +
         "\nV " + escape + "\nE " + hex("b0") + " 1 2 " + absolute + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PlantedJournalTable,
    ::testing::Values(
        Planted{"an earlier version's name, as another user shares the directory",
                [](RecoveryTest& test) {
                  const std::string dir = test.target + "/.qrw5-setup-p";
                  ASSERT_EQ(0, mkdir(dir.c_str(), 0777));
                  write_file(dir + "/journal", "qrw5-journal 1\nN " + hex(test.outside + "/victim.txt") + "\n");
                  ASSERT_EQ(0, lchown(dir.c_str(), kStranger, kStranger));
                },
                JournalDoubt::kNotOwned},
        Planted{"an earlier version's journal of the user's own",
                [](RecoveryTest& test) {
                  const std::string dir = test.target + "/.qrw5-setup-p";
                  ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
                  write_file(dir + "/journal", "qrw5-journal 1\nN " + hex(test.outside + "/victim.txt") + "\n");
                },
                JournalDoubt::kOlderVersion},
        Planted{"every line kind, by another user in a shared group directory",
                [](RecoveryTest& test) {
                  ASSERT_EQ(0, chmod(test.target.c_str(), 02775));
                  plant_journal(test, ".qrw5-run-planted0000", kStranger, 0700,
                                every_line_kind(test.outside + "/victim.txt", "../outside/victim.txt"), test.target);
                },
                JournalDoubt::kNotOwned},
        Planted{"every line kind, in a folder of the user's that no run registered",
                [](RecoveryTest& test) {
                  plant_journal(test, ".qrw5-run-planted0000", getuid(), 0700,
                                every_line_kind(test.outside + "/victim.txt", "../outside/victim.txt"), test.target);
                },
                JournalDoubt::kNotRegistered},
        Planted{"a journal folder that is a link to a folder outside",
                [](RecoveryTest& test) {
                  ASSERT_EQ(0, symlink(test.outside.c_str(), (test.target + "/.qrw5-run-planted0000").c_str()));
                },
                JournalDoubt::kLink},
        Planted{"the dead run's folder put aside and another user's in its place",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  const std::string dir = test.journal_dir();
                  ASSERT_EQ(0, rename(dir.c_str(), (test.root + "/aside").c_str()));
                  plant_journal(test, dir.substr(dir.rfind('/') + 1), kStranger, 0700,
                                "B " + hex("b0") + " 1 2 " + hex("../outside/victim.txt") + "\n", test.target);
                },
                JournalDoubt::kNotOwned},
        Planted{"the dead run's folder opened to others",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  ASSERT_EQ(0, chmod(test.journal_dir().c_str(), 0777));
                  test.write_journal(test.journal_text() + "N " + hex("a.cf") + "\n");
                },
                JournalDoubt::kOpenToOthers},
        Planted{"the dead run's journal replaced by a link to a file outside",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  write_file(test.outside + "/fake-journal", "qrw5-journal 2\n" + test.secret_line() + "N " +
                                                                 hex("a.cf") + "\n");
                  const std::string journal = test.journal_dir() + "/journal";
                  ASSERT_EQ(0, unlink(journal.c_str()));
                  ASSERT_EQ(0, symlink((test.outside + "/fake-journal").c_str(), journal.c_str()));
                },
                JournalDoubt::kLink},
        Planted{"the dead run's journal with another secret",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  test.write_journal("qrw5-journal 2\nS " + hex("guessed") + "\nN " + hex("a.cf") + "\n");
                },
                JournalDoubt::kSecretMismatch},
        Planted{"the dead run's journal naming a path above the target",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  test.write_journal(test.journal_text() + "N " + hex("../outside/victim.txt") + "\n");
                },
                JournalDoubt::kDamaged},
        Planted{"the dead run's journal naming an absolute path",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  test.write_journal(test.journal_text() + "B " + hex("b0") + " 1 2 " +
                                     hex(test.outside + "/victim.txt") + "\n");
                },
                JournalDoubt::kDamaged},
        Planted{"the dead run's journal naming a folder's backup directory above the target",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  test.write_journal(test.journal_text() + "V " + hex("../outside") + "\n");
                },
                JournalDoubt::kDamaged},
        Planted{"the dead run's journal naming a backup beside an absolute path",
                [](RecoveryTest& test) {
                  test.dead_run({"a.cf"});
                  test.write_journal(test.journal_text() + "E " + hex("b0") + " 1 2 " +
                                     hex(test.outside + "/victim.txt") + "\n");
                },
                JournalDoubt::kDamaged}),
    [](const ::testing::TestParamInfo<Planted>& row) { return "Row" + std::to_string(row.index); });

// The state folder decides what recovery acts on: one that another user may
// write into, or a link, is refused, and nothing in it is read.
TEST_F(RecoveryTest, AStateFolderOthersMayChangeIsNeitherReadNorActedOn) {
  write_file(t("a.cf"), "the user's a\n");
  dead_run({"a.cf"});
  const std::string before = snapshot(target);
  const std::string state = root + "/state/qrw5-setup";
  for (const auto& spoil : std::vector<std::pair<std::function<void()>, StateRefusal>>{
           {[&] { ASSERT_EQ(0, chmod(state.c_str(), 0777)); }, StateRefusal::kOthersMayWrite},
           {[&] { ASSERT_EQ(0, lchown(state.c_str(), kStranger, kStranger)); }, StateRefusal::kNotOwned},
           {[&] {
              ASSERT_EQ(0, rename(state.c_str(), (root + "/state/real").c_str()));
              ASSERT_EQ(0, symlink((root + "/state/real").c_str(), state.c_str()));
            },
            StateRefusal::kLink}}) {
    spoil.first();
    StateRefusal refusal = StateRefusal::kNone;
    EXPECT_TRUE(recover_interrupted_runs(nullptr, &refusal).empty());
    EXPECT_EQ(spoil.second, refusal);
    EXPECT_EQ(before, snapshot(target));
    // Put right again for the next spoiling.
    if (spoil.second == StateRefusal::kLink) {
      ASSERT_EQ(0, unlink(state.c_str()));
      ASSERT_EQ(0, rename((root + "/state/real").c_str(), state.c_str()));
    }
    ASSERT_EQ(0, lchown(state.c_str(), getuid(), getgid()));
    ASSERT_EQ(0, chmod(state.c_str(), 0700));
  }
  // The user's own folder again: the dead run is undone.
  EXPECT_EQ(1u, recover_interrupted_runs().size());
  EXPECT_EQ("the user's a\n", read_file(t("a.cf")));
}

// ---------------------------------------------------------------------------

// Killed, then a level of the path swapped for a link to a folder outside:
// recovery does not go through it; the user's backup stays in the journal's
// folder, and the report says where and which path was left.
TEST_F(RecoveryTest, ALinkSwappedInAfterAKillIsNotGoneThrough) {
  write_file(t("sub/a.cf"), "the user's a\n");
  write_file(t("top.cf"), "the user's top\n");
  dead_run({"sub/a.cf", "top.cf"});
  const std::string kept = journal_dir();
  write_file(outside + "/a.cf", "outside a\n");
  std::filesystem::remove_all(t("sub"));
  ASSERT_EQ(0, symlink(outside.c_str(), t("sub").c_str()));
  const std::string victim = snapshot(outside);

  const std::vector<RecoveryReport> reports = recover_interrupted_runs();
  ASSERT_EQ(1u, reports.size());
  EXPECT_FALSE(reports[0].complete);
  EXPECT_EQ(kept, reports[0].keptIn);
  ASSERT_EQ(1u, reports[0].skipped.size());
  EXPECT_EQ("sub/a.cf", reports[0].skipped[0].path);
  EXPECT_EQ(ELOOP, reports[0].skipped[0].error);
  EXPECT_EQ(victim, snapshot(outside));
  EXPECT_EQ("the user's top\n", read_file(t("top.cf"))) << "what can be reached is put back";
  EXPECT_EQ("the user's a\n", read_file(kept + "/b0")) << "kept, never destroyed";
  EXPECT_TRUE(registrations().empty());
}

// A dead run whose backups lie in the backup directories of folders below a
// mount (files the run's own could not reach by a rename): recovery takes
// them back from there only while such a directory is the user's own,
// closed to others and no link; anything else put at its name is left as it
// is, and so is the user's file it would have replaced.
struct BesideRow {
  const char* name;
  // Spoils the folder's backup directory `dir` ("" leaves it alone).
  std::function<void(RecoveryTest&, const std::string& dir)> spoil;
  int error;  // what recovery reports for that directory (0: all goes back)
};

class BesideBackupTable : public RecoveryTest, public ::testing::WithParamInterface<BesideRow> {};

TEST_P(BesideBackupTable, IsTakenBackOnlyFromTheUsersOwnDirectory) {
  const BesideRow& row = GetParam();
  const std::string source = root + "/elsewhere";
  ASSERT_EQ(0, mkdir(source.c_str(), 0755));
  ASSERT_EQ(0, mkdir(t("mnt").c_str(), 0755));
  ScopedMount mounted;
  if (!mounted.mount(Mounted::kBind, t("mnt"), source)) GTEST_SKIP() << "cannot mount here";
  for (const char* name : {"top.cf", "mnt/a.cf", "mnt/b.cf"}) write_file(t(name), std::string("the user's ") + name);
  const std::string before = snapshot(target);
  dead_run({"top.cf", "mnt/a.cf", "mnt/b.cf"});
  const std::set<std::string> beside = names_with_prefix(t("mnt"), kBackupDirPrefix);
  ASSERT_EQ(1u, beside.size()) << "both went into one directory in their folder";
  const std::string dir = t("mnt/" + *beside.begin());
  ASSERT_EQ("the user's mnt/a.cf", read_file(dir + "/b1"));
  if (row.spoil) row.spoil(*this, dir);
  const std::string spoiled = snapshot(t("mnt")) + snapshot(outside);

  const std::vector<RecoveryReport> reports = recover_interrupted_runs();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ("the user's top.cf", read_file(t("top.cf")));
  if (row.error == 0) {
    EXPECT_TRUE(reports[0].complete);
    EXPECT_EQ(before, snapshot(target)) << "nothing of the run left, no backup directory anywhere";
  } else {
    EXPECT_FALSE(reports[0].complete);
    ASSERT_EQ(1u, reports[0].skipped.size());
    EXPECT_EQ("mnt/" + *beside.begin(), reports[0].skipped[0].path);
    EXPECT_EQ(row.error, reports[0].skipped[0].error);
    EXPECT_EQ(spoiled, snapshot(t("mnt")) + snapshot(outside)) << "nothing taken from it, nothing put over";
  }
  EXPECT_TRUE(registrations().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Beside, BesideBackupTable,
    ::testing::Values(BesideRow{"LeftAlone", nullptr, 0},
                      BesideRow{"OwnedByAnotherUser",
                                [](RecoveryTest&, const std::string& dir) {
                                  ASSERT_EQ(0, lchown(dir.c_str(), kStranger, kStranger));
                                },
                                EPERM},
                      BesideRow{"OpenToOthers",
                                [](RecoveryTest&, const std::string& dir) { ASSERT_EQ(0, chmod(dir.c_str(), 0777)); },
                                EPERM},
                      BesideRow{"SwappedForALinkToAFolderOutside",
                                [](RecoveryTest& test, const std::string& dir) {
                                  ASSERT_EQ(0, rename(dir.c_str(), (test.target + "/mnt/aside").c_str()));
                                  write_file(test.outside + "/planted/b1", "planted");
                                  ASSERT_EQ(0, chmod((test.outside + "/planted").c_str(), 0700));
                                  ASSERT_EQ(0, symlink((test.outside + "/planted").c_str(), dir.c_str()));
                                },
                                ELOOP}),
    [](const ::testing::TestParamInfo<BesideRow>& row) { return std::string(row.param.name); });

// A power cut can take the journal's last lines while the renames they
// describe reached the disk. Cut at every line (and inside each): whatever
// recovery can put back goes back, and every other file of the user's stays
// in the journal's folder, which stays and is named. Nothing is lost.
TEST_F(RecoveryTest, AJournalCutAtAnyLineLosesNoFileOfTheUsers) {
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("f" + std::to_string(i) + ".cf");
    write_file(t(names.back()), "the user's " + names.back() + "\n");
  }
  dead_run(names);
  const std::string folder = journal_dir();
  const std::string whole = journal_text();
  const std::string entry = *registered().begin();
  const std::string registration = read_file(registry() + "/" + entry);
  const std::string snapshotDead = snapshot(target);
  const std::filesystem::path saved = root + "/saved";
  std::filesystem::copy(target, saved, std::filesystem::copy_options::recursive);

  std::vector<size_t> cuts;
  for (size_t at = whole.find('\n'); at != std::string::npos; at = whole.find('\n', at + 1)) {
    cuts.push_back(at + 1);                       // after a whole line
    if (at + 4 < whole.size()) cuts.push_back(at + 4);  // inside the next one
  }
  for (const size_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    std::filesystem::remove_all(target);
    std::filesystem::copy(saved, target, std::filesystem::copy_options::recursive);
    ASSERT_EQ(0, chmod(folder.c_str(), 0700));
    write_journal(whole.substr(0, cut));
    write_file(registry() + "/" + entry, registration);

    std::vector<IgnoredJournal> ignored;
    const std::vector<RecoveryReport> reports = recover_interrupted_runs(&ignored);
    for (const std::string& name : names) {
      const std::string mine = "the user's " + name + "\n";
      const bool back = read_file(t(name)) == mine;
      bool kept = false;
      for (const std::string& b : entry_names(folder)) kept = kept || read_file(folder + "/" + b) == mine;
      EXPECT_TRUE(back || kept) << name << " is lost";
      if (!back) {
        // The folder that keeps it is named: as kept by the recovery, or
        // (cut before its secret) as a journal that was left alone.
        const bool named = (reports.size() == 1 && !reports[0].complete && reports[0].keptIn == folder) ||
                           (ignored.size() == 1 && ignored[0].path == folder);
        EXPECT_TRUE(named) << name << " is kept but nobody is told where";
      }
    }
  }
  (void)snapshotDead;
}

// The journal of a finished run (marked so after its install was made
// durable) only has its backups dropped, and a run registered but dead
// before its first change leaves nothing, not even its lock file.
TEST_F(RecoveryTest, AFinishedRunKeepsItsInstallAndAnUnchangedOneLeavesNoLock) {
  write_file(t("a.cf"), "the user's a\n");
  set_time(t("a.cf"), kBaseTime - 10);
  set_time(target, kBaseTime - 20, 5);
  const std::string before = snapshot(target);
  {
    TemplatesLock dying;
    ASSERT_EQ(0u, dying.acquire(W(target), 0, nullptr, false));
    // Dies with the lock held: the file stays, as a kill leaves it.
    const int fd = open(t(kLockFileName).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string copy = read_file(t(kLockFileName));
    (void)copy;
    close(fd);
  }
  ASSERT_EQ(0, mkdir((root + "/keep").c_str(), 0700));
  write_file(t(kLockFileName), "");  // what the killed run left
  std::string entry;
  {
    StateDirectory state;
    ASSERT_EQ(StateRefusal::kNone, state.open(true));
    RunRegistration registration;
    registration.target = target;
    registration.haveTimes = true;
    registration.accessed = {kBaseTime - 20, 5};
    registration.modified = {kBaseTime - 20, 5};
    ASSERT_EQ(0, write_registration(state, registration));
  }
  EXPECT_TRUE(recover_interrupted_runs().empty());
  EXPECT_EQ(before, snapshot(target));
  EXPECT_FALSE(exists(t(kLockFileName)));
  EXPECT_EQ(kBaseTime - 20, stat_of(target).st_mtim.tv_sec);
  EXPECT_TRUE(registrations().empty());
}

// The start takes away the kit copies that killed runs registered, and
// nothing else in TMPDIR: not a file of the user's that has a copy's kind of
// name, not a file that took a dead copy's name since, not what a link
// there points to, not the copy of a run that is still alive.
TEST_F(RecoveryTest, TheStartRemovesOnlyTheKitCopiesOfDeadRuns) {
  const std::string kit = kits + "/qrw5.efd";
  // A path listed twice: a kit that takes the temporary copy.
  ASSERT_TRUE(make_kit(kit, {{"a.cf", "the kit's a\n", kBaseTime}, {"a.cf", "the kit's a\n", kBaseTime}}));
  const std::string mine = tmp + "/mine";
  struct Case {
    const char* name;
    // Arranges TMPDIR; returns the names (in TMPDIR) that must go.
    std::function<std::set<std::string>()> arrange;
  } cases[] = {
      {"a killed run's copy",
       [&] {
         const std::string copy = killed_reader_copy(kit);
         EXPECT_FALSE(copy.empty());
         return std::set<std::string>{copy.substr(tmp.size() + 1)};
       }},
      {"the user's files with names like a copy's, even a FIFO",
       [&] {
         write_file(tmp + "/edfbackup", "notes\n");
         write_file(tmp + "/edf123456", "");
         EXPECT_EQ(0, mkfifo((tmp + "/edfFIFO00").c_str(), 0600));
         return std::set<std::string>();
       }},
      {"a file that took a killed run's copy's name",
       [&] {
         const std::string copy = killed_reader_copy(kit);
         EXPECT_EQ(0, unlink(copy.c_str()));
         write_file(copy, "the user's own\n");
         return std::set<std::string>();
       }},
      {"a link at a killed run's copy's name",
       [&] {
         const std::string copy = killed_reader_copy(kit);
         write_file(mine, "pointed to\n");
         EXPECT_EQ(0, unlink(copy.c_str()));
         EXPECT_EQ(0, symlink(mine.c_str(), copy.c_str()));
         return std::set<std::string>();
       }},
      {"a killed run's copy that the user linked elsewhere too",
       [&] {
         const std::string copy = killed_reader_copy(kit);
         EXPECT_EQ(0, link(copy.c_str(), mine.c_str()));
         return std::set<std::string>{copy.substr(tmp.size() + 1)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(tmp);
    ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    const std::set<std::string> going = c.arrange();
    std::set<std::string> staying = names_with_prefix(tmp, "");
    for (const std::string& name : going) staying.erase(name);
    const std::map<std::string, std::string> bytes = [&] {
      std::map<std::string, std::string> out;
      for (const std::string& name : staying) {
        struct stat st;
        if (lstat((tmp + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[name] = read_file(tmp + "/" + name);
      }
      return out;
    }();
    {
      // A live run's copy stays through it all.
      InstallProcessData::Kit live;
      ASSERT_EQ(0u, live.open(W(kit)));
      const std::string liveName = N(live.tempFileName).substr(tmp.size() + 1);
      install::Engine().recover();
      std::set<std::string> expected = staying;
      expected.insert(liveName);
      EXPECT_EQ(expected, names_with_prefix(tmp, ""));
    }
    EXPECT_EQ(staying, names_with_prefix(tmp, ""));
    for (const auto& kept : bytes) EXPECT_EQ(kept.second, read_file(tmp + "/" + kept.first)) << kept.first;
    EXPECT_TRUE(copyRegistrations().empty());
  }
}

// What else the sweep may meet among the copies' registrations: an empty
// one (its maker was killed before it wrote it) goes; a FIFO, a link, text
// it does not know and a live maker's stay, and none of them hangs it or
// leads it anywhere.
TEST_F(RecoveryTest, TheSweepOfCopiesTakesOnlyWhatIsProvenDead) {
  install::Engine().recover();  // the state folder, as every start makes it
  const std::string runs = registry();
  // The folder of registrations comes with a run's first one.
  ASSERT_TRUE(mkdir(runs.c_str(), 0700) == 0 || errno == EEXIST);
  write_file(outside + "/their.copy", "qrw5-copy 1\npath " + hex(outside + "/victim.txt") + "\nidentity 0 0\n");
  ASSERT_EQ(0, symlink((outside + "/their.copy").c_str(), (runs + "/linked.copy").c_str()));
  ASSERT_EQ(0, mkfifo((runs + "/fifo.copy").c_str(), 0600));
  write_file(runs + "/later.copy", "qrw5-copy 2\nwhatever comes then\n");
  write_file(runs + "/killed.copy", "");
  // A maker between its entry and its lock: the entry stays.
  const int held = open((runs + "/held.copy").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_EX | LOCK_NB));
  const std::string before = snapshot(outside);
  install::Engine().recover();
  EXPECT_EQ(copyRegistrations(), (std::set<std::string>{"fifo.copy", "held.copy", "later.copy", "linked.copy"}));
  EXPECT_EQ(before, snapshot(outside));
  close(held);
  install::Engine().recover();
  EXPECT_EQ(copyRegistrations(), (std::set<std::string>{"fifo.copy", "later.copy", "linked.copy"}));
}

}  // namespace
