// The install record: its text read back exactly (any byte a name may
// hold), damage and newer versions told apart from a record, the files
// described as they stand, and the engine leaving a record only after a run
// that succeeded, without ever failing the run for it.
#include "install/install_record.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "install/engine.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

InstallRecord sample_record() {
  InstallRecord record;
  record.target = "/srv/t 'q' $HOME/\xff\xfe";
  record.product = "Caf\xc3\xa9 \"x\"";
  record.kitDigest = std::string(64, 'a');
  record.date = 1797184286;
  record.files.push_back({"a.cfg", 7, 1500000000, digest_of("a")});
  record.files.push_back({"dir/with blank/new\nline", 0, -5, digest_of("")});
  record.files.push_back({"\xe6\x97\xa5/\xff.cfg", 1ull << 40, 0, digest_of("x")});
  return record;
}

bool same(const InstallRecord& a, const InstallRecord& b) { return a.date == b.date && same_lines(a, b); }

TEST(InstallRecordText, ReadsBackWhatWasWritten) {
  const InstallRecord record = sample_record();
  InstallRecord read;
  ASSERT_EQ(RecordRead::kRead, parse_install_record(format_install_record(record), read));
  EXPECT_TRUE(same(record, read));

  InstallRecord bare;
  bare.target = "/t";
  ASSERT_EQ(RecordRead::kRead, parse_install_record(format_install_record(bare), read));
  EXPECT_TRUE(same(bare, read)) << "no product, no kit digest, no files";
}

TEST(InstallRecordText, DamageAndNewerVersionsAreNoRecord) {
  const std::string good = format_install_record(sample_record());
  const std::string head = "qrw5-record 1\nT x2f74\nP -\nK -\nD 5\n";
  const std::string file = "F 1 2 " + std::string(64, '0') + " x61\n";
  struct Case {
    const char* what;
    std::string text;
    RecordRead expected;
  } cases[] = {
      {"empty", "", RecordRead::kDamaged},
      {"no newline at the end", good.substr(0, good.size() - 1), RecordRead::kDamaged},
      {"cut in the middle", good.substr(0, good.size() / 2), RecordRead::kDamaged},
      {"another format", "qrw5-run 2\n" + good.substr(good.find('\n') + 1), RecordRead::kDamaged},
      {"version 0", "qrw5-record 0\n" + head.substr(head.find('\n') + 1), RecordRead::kDamaged},
      {"newer version", "qrw5-record 2\nwhatever it may hold\n", RecordRead::kNewer},
      {"huge version", "qrw5-record 99999999999999999999999\n", RecordRead::kDamaged},
      {"head out of order", "qrw5-record 1\nP -\nT x2f74\nK -\nD 5\n", RecordRead::kDamaged},
      {"head missing a line", "qrw5-record 1\nT x2f74\nP -\nK -\n", RecordRead::kDamaged},
      {"empty target", "qrw5-record 1\nT -\nP -\nK -\nD 5\n", RecordRead::kDamaged},
      {"bad kit digest", "qrw5-record 1\nT x2f74\nP -\nK abc\nD 5\n", RecordRead::kDamaged},
      {"good", head + file, RecordRead::kRead},
      {"path listed twice", head + file + file, RecordRead::kDamaged},
      {"path leaving the directory", head + "F 1 2 " + std::string(64, '0') + " " + hex_word("../x") + "\n",
       RecordRead::kDamaged},
      {"absolute path", head + "F 1 2 " + std::string(64, '0') + " " + hex_word("/etc/x") + "\n",
       RecordRead::kDamaged},
      {"size not a number", head + "F -1 2 " + std::string(64, '0') + " x61\n", RecordRead::kDamaged},
      {"size too large", head + "F 18446744073709551616 2 " + std::string(64, '0') + " x61\n",
       RecordRead::kDamaged},
      {"two blanks", head + "F 1  2 " + std::string(64, '0') + " x61\n", RecordRead::kDamaged},
      {"a word too many", head + "F 1 2 " + std::string(64, '0') + " x61 x62\n", RecordRead::kDamaged},
      {"unknown line", head + "Z 1\n", RecordRead::kDamaged},
      {"carriage return", head + "F 1 2 " + std::string(64, '0') + " x61\r\n", RecordRead::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InstallRecord record;
    record.target = "left over";
    EXPECT_EQ(c.expected, parse_install_record(c.text, record));
    if (c.expected != RecordRead::kRead) {
      EXPECT_TRUE(record.target.empty()) << "nothing half-read is kept";
    }
  }
}

class InstallRecordTest : public EngineTest {
 protected:
  int targetFd() {
    fd_.reset(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd_.get();
  }
  UniqueFd fd_;
};

TEST_F(InstallRecordTest, DescribesFilesAsTheyStandAndReadsOnlyWhatMayHaveChanged) {
  write_file(t("a.cfg"), "alpha");
  set_time(t("a.cfg"), kBaseTime, 0);
  write_file(t("d/b.cfg"), "beta");
  set_time(t("d/b.cfg"), kBaseTime + 1, 0);
  ASSERT_EQ(0, mkfifo(t("fifo").c_str(), 0600));
  ASSERT_EQ(0, symlink("a.cfg", t("link").c_str()));
  ASSERT_EQ(0, mkdir(t("dir").c_str(), 0700));

  std::vector<RecordedFile> files;
  ASSERT_EQ(0, describe_files(targetFd(), {"a.cfg", "d/b.cfg", "fifo", "link", "dir", "gone", "a.cfg"}, nullptr,
                              files));
  ASSERT_EQ(2u, files.size()) << "a FIFO, a link, a directory and a missing name are no file of the run's";
  EXPECT_EQ("a.cfg", files[0].path);
  EXPECT_EQ(5u, files[0].size);
  EXPECT_EQ(kBaseTime, files[0].modified);
  EXPECT_EQ(digest_of("alpha"), files[0].digest);
  EXPECT_EQ("d/b.cfg", files[1].path);
  EXPECT_EQ(digest_of("beta"), files[1].digest);

  // A previous record's digest stands for a file of the same size and time
  // (its bytes are not read: the planted digest comes back); a file whose
  // size or time moved is read again.
  InstallRecord previous;
  previous.target = target;
  previous.files.push_back({"a.cfg", 5, kBaseTime, digest_of("planted")});
  previous.files.push_back({"d/b.cfg", 4, kBaseTime, digest_of("planted")});
  ASSERT_EQ(0, describe_files(targetFd(), {"a.cfg", "d/b.cfg"}, &previous, files));
  ASSERT_EQ(2u, files.size());
  EXPECT_EQ(digest_of("planted"), files[0].digest);
  EXPECT_EQ(digest_of("beta"), files[1].digest);
}

class EngineRecordTest : public EngineTest {
 protected:
  install::RunResult install(const std::vector<KitFile>& files) {
    const std::string kit = kits + "/kit" + std::to_string(++kitCount_) + ".efd";
    EXPECT_TRUE(make_kit(kit, files));
    return engine_install(kit, target);
  }

  RecordRead record(InstallRecord& read) {
    StateDirectory state;
    EXPECT_EQ(StateRefusal::kNone, state.open(false));
    return read_install_record(state, target, read);
  }

  std::string recordFile() { return root + "/state/qrw5-setup/records/" + install_record_name(target); }

  int kitCount_ = 0;
};

// The worker tells of success once the install stands on disk, and only then
// publishes the history and drops the journal and the backups: the record
// is written beside that. The worker's removal of its journal is held here
// until the record has its name (5 s at most, the time an engine that wrote
// the record only after the worker had ended takes to fail this test). What
// the observer records (the starter file) comes once the run has wholly
// ended.
namespace held_tidying {
std::string g_recordName;
std::mutex g_mutex;
std::condition_variable g_named;
bool g_recordNamed = false;
bool g_heldUntilNamed = false;
int holding_unlinkat(int directory, const char* path, int flags) {
  if (std::strcmp(path, "journal") == 0) {
    std::unique_lock<std::mutex> lock(g_mutex);
    g_heldUntilNamed = g_named.wait_for(lock, std::chrono::seconds(5), [] { return g_recordNamed; });
  }
  return kRealSysCalls.unlinkat(directory, path, flags);
}
int watching_renameat(int fromDir, const char* from, int toDir, const char* to) {
  const int result = kRealSysCalls.renameat(fromDir, from, toDir, to);
  if (result == 0 && g_recordName == to) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recordNamed = true;
    g_named.notify_all();
  }
  return result;
}

class TellingObserver : public QuietObserver {
 public:
  TellingObserver(std::string target, std::string file) : target_(std::move(target)), file_(std::move(file)) {}
  void installed() override {
    fileThen = read_file(file_);
    // The run's own folder (journal, lock) is gone by then.
    runFolderThen = false;
    for (const auto& entry : std::filesystem::directory_iterator(target_)) {
      if (entry.path().filename().string().rfind(".qrw5-", 0) == 0) runFolderThen = true;
    }
  }
  std::string fileThen;
  bool runFolderThen = true;

 private:
  std::string target_;
  std::string file_;
};
}  // namespace held_tidying

TEST_F(EngineRecordTest, TheRecordIsWrittenBesideTheTidyingAndTheObserverToldLast) {
  using namespace held_tidying;
  const struct {
    const char* what;
    std::string into;
  } cases[] = {
      {"an existing directory", target},
      {"a directory the run makes (staged whole)", root + "/made/templates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_recordName = install_record_name(c.into);
    g_recordNamed = g_heldUntilNamed = false;
    const std::string kit = kits + "/told-" + std::to_string(++kitCount_) + ".efd";
    ASSERT_TRUE(make_kit(kit, {{"a.cfg", "kit a", kBaseTime}, {"sub\\b.cfg", "kit b", kBaseTime}}));
    install::EngineOptions options;
    options.lockWaitMilliseconds = 300;
    install::Engine engine(options);
    ASSERT_EQ(0u, engine.prepare(W(kit), config::KitChecksum::kIfPresent));
    TellingObserver observer(c.into, c.into + "/sub/b.cfg");
    install::RunResult result;
    {
      SysCalls calls = kRealSysCalls;
      calls.unlinkat = holding_unlinkat;
      calls.renameat = watching_renameat;
      ScopedSysCalls seam(calls);
      result = engine.run(Path::fromNative(c.into), observer);
    }
    engine.close();
    ASSERT_EQ(0u, result.code);
    EXPECT_TRUE(g_heldUntilNamed) << "the record was written only after the worker had tidied up";
    EXPECT_EQ("kit b", observer.fileThen);
    EXPECT_FALSE(observer.runFolderThen) << "the observer was told before the run had ended";
    EXPECT_TRUE(result.recordWritten);
    StateDirectory state;
    ASSERT_EQ(StateRefusal::kNone, state.open(false));
    InstallRecord read;
    ASSERT_EQ(RecordRead::kRead, read_install_record(state, c.into, read));
    EXPECT_EQ(2u, read.files.size());
    EXPECT_NE(0u, result.generation) << "the history published all the same";
  }
}

TEST_F(EngineRecordTest, ASucceedingRunRecordsWhatItLeftAndAFailingOneNothing) {
  write_file(t("kept.cfg"), "mine, newer");
  set_time(t("kept.cfg"), kBaseTime + 100, 0);
  install::RunResult result = install({{"a.cfg", "kit a", kBaseTime},
                                       {"sub\\b.cfg", "kit b", kBaseTime},
                                       {"kept.cfg", "kit kept", kBaseTime}});
  ASSERT_EQ(0u, result.code);
  EXPECT_EQ(RecordRead::kMissing, result.previousRecord);
  EXPECT_TRUE(result.recordWritten);
  InstallRecord read;
  ASSERT_EQ(RecordRead::kRead, record(read));
  EXPECT_EQ(target, read.target);
  ASSERT_EQ(3u, read.files.size());
  EXPECT_EQ("a.cfg", read.files[0].path);
  EXPECT_EQ(digest_of("kit a"), read.files[0].digest);
  EXPECT_EQ(kBaseTime, read.files[0].modified);
  EXPECT_EQ("sub/b.cfg", read.files[1].path);
  EXPECT_EQ("kept.cfg", read.files[2].path);
  EXPECT_EQ(digest_of("mine, newer"), read.files[2].digest) << "a kept file as it was found";
  struct stat st;
  ASSERT_EQ(0, stat(recordFile().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // A run that fails leaves the last good record as it was.
  const std::string before = read_file_keeping_atime(recordFile());
  ASSERT_EQ(0, mkdir(t("z.cfg").c_str(), 0700));
  result = install({{"a.cfg", "kit a2", kBaseTime + 5}, {"z.cfg", "in the way", kBaseTime}});
  EXPECT_NE(0u, result.code);
  EXPECT_FALSE(result.recordWritten);
  EXPECT_EQ(before, read_file_keeping_atime(recordFile()));
}

TEST_F(EngineRecordTest, ABadRecordNeverStopsARunAndIsRebuilt) {
  ASSERT_EQ(0u, install({{"a.cfg", "kit a", kBaseTime}}).code);
  const struct {
    const char* what;
    std::string content;
    RecordRead found;
  } cases[] = {
      {"damaged", "qrw5-record 1\nT garbage\n", RecordRead::kDamaged},
      {"newer", "qrw5-record 7\nsomething new\n", RecordRead::kNewer},
      {"gone", "", RecordRead::kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.found == RecordRead::kMissing) {
      ASSERT_EQ(0, unlink(recordFile().c_str()));
    } else {
      write_file(recordFile(), c.content);
    }
    const install::RunResult result = install({{"a.cfg", "kit a", kBaseTime}});
    EXPECT_EQ(0u, result.code);
    EXPECT_EQ(c.found, result.previousRecord);
    EXPECT_TRUE(result.recordWritten);
    InstallRecord read;
    ASSERT_EQ(RecordRead::kRead, record(read));
    ASSERT_EQ(1u, read.files.size());
    EXPECT_EQ(digest_of("kit a"), read.files[0].digest);
  }

  // A record that cannot be written (something else stands at the records
  // folder's name) costs the record, not the install.
  const std::string records = root + "/state/qrw5-setup/records";
  std::filesystem::remove_all(records);
  write_file(records, "not a folder");
  const install::RunResult result = install({{"a.cfg", "kit a3", kBaseTime + 9}});
  EXPECT_EQ(0u, result.code);
  EXPECT_FALSE(result.recordWritten);
  EXPECT_EQ(ENOTDIR, result.recordError);
  EXPECT_EQ("kit a3", read_file_keeping_atime(t("a.cfg")));
}

// A session reads the record for its plan, then the run reads it again
// under the lock: the second time it is read only when the file changed
// meanwhile (replaced, written in place, made or removed).
namespace record_reads {
std::string g_name;
int g_opens = 0;
int counting_openat(int directory, const char* path, int flags, mode_t mode) {
  if (g_name == path) ++g_opens;
  return kRealSysCalls.openat(directory, path, flags, mode);
}
}  // namespace record_reads

TEST_F(EngineRecordTest, TheRecordIsReadAgainOnlyWhenItChanged) {
  using namespace record_reads;
  ASSERT_EQ(0u, install({{"a.cfg", "kit a", kBaseTime}}).code);
  g_name = install_record_name(target);
  g_opens = 0;
  SysCalls calls = kRealSysCalls;
  calls.openat = counting_openat;
  ScopedSysCalls seam(calls);
  install::Engine engine{install::EngineOptions()};
  const Path at = Path::fromNative(target);

  EXPECT_EQ(RecordRead::kRead, engine.loadRecord(at));
  EXPECT_EQ(RecordRead::kRead, engine.loadRecord(at));
  EXPECT_EQ(1, g_opens) << "unchanged: read once";

  const std::string fresh = recordFile() + ".new";
  const struct {
    const char* what;
    std::function<void()> change;
    RecordRead found;
  } cases[] = {
      {"replaced by a rename", [&] {
         write_file(fresh, "qrw5-record 1\nT garbage\n");
         ASSERT_EQ(0, rename(fresh.c_str(), recordFile().c_str()));
       }, RecordRead::kDamaged},
      {"written in place, same size", [&] { write_file(recordFile(), "qrw5-record 9\nT garbage\n"); },
       RecordRead::kNewer},
      {"removed", [&] { ASSERT_EQ(0, unlink(recordFile().c_str())); }, RecordRead::kMissing},
      {"made again", [&] { write_file(recordFile(), "qrw5-record 1\n"); }, RecordRead::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    g_opens = 0;
    EXPECT_EQ(c.found, engine.loadRecord(at));
    EXPECT_EQ(c.found, engine.loadRecord(at));
    EXPECT_EQ(1, g_opens) << "read again once, then not";
  }
}

}  // namespace

namespace {

// The planner with a record: what a person did to each recorded file, read
// from size and time first, and what --keep-changed makes of it.
TEST_F(InstallRecordTest, ThePlanSaysWhatAPersonChangedSinceTheRecord) {
  const long kitTime = kBaseTime + 500;
  auto recorded = [&](const std::string& path, const std::string& bytes, long time) {
    return RecordedFile{path, bytes.size(), time, digest_of(bytes)};
  };
  InstallRecord record;
  record.target = target;
  record.files = {recorded("same.cfg", "as left", kBaseTime),      recorded("edited.cfg", "as left", kBaseTime),
                  recorded("touched.cfg", "as left", kBaseTime),   recorded("gone.cfg", "as left", kBaseTime),
                  recorded("linked.cfg", "as left", kBaseTime),    recorded("sly.cfg", "as left", kBaseTime),
                  recorded("newer-edit.cfg", "as left", kBaseTime)};
  write_file(t("same.cfg"), "as left");
  set_time(t("same.cfg"), kBaseTime, 0);
  write_file(t("edited.cfg"), "as left\nmy_setting=42\n");
  set_time(t("edited.cfg"), kBaseTime + 10, 0);
  // Saved again unchanged: another time, the same bytes.
  write_file(t("touched.cfg"), "as left");
  set_time(t("touched.cfg"), kBaseTime + 20, 0);
  // A link is decided by what it points to: a file older than the kit.
  write_file(t("shared.cfg"), "shared");
  set_time(t("shared.cfg"), kBaseTime, 0);
  ASSERT_EQ(0, symlink("shared.cfg", t("linked.cfg").c_str()));
  // Other bytes of the same size at the same time: size and time are
  // trusted, as they are for every file the run compares.
  write_file(t("sly.cfg"), "as LEFT");
  set_time(t("sly.cfg"), kBaseTime, 0);
  write_file(t("newer-edit.cfg"), "mine, after the kit");
  set_time(t("newer-edit.cfg"), kitTime + 100, 0);

  // A file whose bytes cannot be read (EACCES for anyone but root): its size
  // alone says that it changed.
  write_file(t("unreadable-edit.cfg"), "as left, and more");
  set_time(t("unreadable-edit.cfg"), kBaseTime + 30, 0);
  record.files.push_back(recorded("unreadable-edit.cfg", "as left", kBaseTime));
  struct Unreadable : DiskTree {
    using DiskTree::DiskTree;
    int digest(const std::string& relative, Sha256Digest& digest) override {
      return relative == "unreadable-edit.cfg" ? EACCES : DiskTree::digest(relative, digest);
    }
  };

  struct Expect {
    const char* path;
    EntryAction action;
    UserChange change;
    EntryAction keptAction;  // with keepChanged
  } expected[] = {
      {"same.cfg", EntryAction::kReplace, UserChange::kNone, EntryAction::kReplace},
      {"edited.cfg", EntryAction::kReplace, UserChange::kChanged, EntryAction::kKeep},
      {"touched.cfg", EntryAction::kReplace, UserChange::kNone, EntryAction::kReplace},
      {"gone.cfg", EntryAction::kCopy, UserChange::kRemoved, EntryAction::kCopy},
      {"linked.cfg", EntryAction::kReplace, UserChange::kLink, EntryAction::kKeep},
      {"sly.cfg", EntryAction::kReplace, UserChange::kNone, EntryAction::kReplace},
      {"newer-edit.cfg", EntryAction::kKeep, UserChange::kChanged, EntryAction::kKeep},
      {"unrecorded.cfg", EntryAction::kCopy, UserChange::kNone, EntryAction::kCopy},
      {"unreadable-edit.cfg", EntryAction::kReplace, UserChange::kChanged, EntryAction::kKeep},
  };
  for (const bool keepChanged : {false, true}) {
    Unreadable tree(target);
    InstallPlanner planner(tree);
    planner.setRecord(&record, keepChanged);
    for (const Expect& e : expected) {
      SCOPED_TRACE(std::string(e.path) + (keepChanged ? " keeping changed files" : ""));
      const EntryPlan plan = planner.decide(e.path, filetime(kitTime));
      EXPECT_EQ(keepChanged ? e.keptAction : e.action, plan.action);
      EXPECT_EQ(e.change, plan.userChange);
    }
  }
}

}  // namespace
