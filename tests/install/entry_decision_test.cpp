// The one decision per kit entry (copy, replace, keep, refuse) that the
// installer, the dry run and the space check share, and the worker's counts
// of what it did.
#include "install/entry_decision.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "install/install_process_data.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

constexpr long kEntrySeconds = 1600000000;

// The entry's time plus `ticks` hundred-nanosecond units.
_FILETIME entryTime(uint64_t extraTicks) {
  const uint64_t t = ticks(kEntrySeconds) + extraTicks;
  return _FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

FileStatus statusOf(FileType type, time_t modified, int error = 0) {
  FileStatus status;
  status.type = type;
  status.modified = modified;
  status.error = error;
  return status;
}

TEST(DecideEntry, EachKindOfExistingThingInWholeSeconds) {
  const uint64_t half = 5000000;  // half a second in ticks
  struct Case {
    const char* name;
    FileStatus existing;
    uint64_t extraTicks;
    EntryAction action;
    // What a link points to (a regular file's status), or none.
    FileStatus pointedTo = statusOf(FileType::kNone, 0, ENOENT);
  } cases[] = {
      {"missing", statusOf(FileType::kNone, 0, ENOENT), 0, EntryAction::kCopy},
      {"a file where a directory must be", statusOf(FileType::kNone, 0, ENOTDIR), 0, EntryAction::kRefuse},
      {"unreadable status", statusOf(FileType::kNone, 0, EACCES), 0, EntryAction::kRefuse},
      {"older by a second", statusOf(FileType::kRegular, kEntrySeconds - 1), 0, EntryAction::kReplace},
      {"older by years", statusOf(FileType::kRegular, 0), 0, EntryAction::kReplace},
      {"same second", statusOf(FileType::kRegular, kEntrySeconds), 0, EntryAction::kKeep},
      // Installed files get the entry's time in whole seconds: the fraction
      // must not make them look older on every later run.
      {"same second, entry has a fraction", statusOf(FileType::kRegular, kEntrySeconds), half, EntryAction::kKeep},
      {"older second, entry has a fraction", statusOf(FileType::kRegular, kEntrySeconds - 1), half,
       EntryAction::kReplace},
      {"newer", statusOf(FileType::kRegular, kEntrySeconds + 1), 0, EntryAction::kKeep},
      // A link is decided by the file it points to, never by its own time.
      {"link to an older file", statusOf(FileType::kSymbolicLink, kEntrySeconds + 5), 0, EntryAction::kReplace,
       statusOf(FileType::kRegular, kEntrySeconds - 1)},
      {"link to a newer file", statusOf(FileType::kSymbolicLink, kEntrySeconds - 5), 0, EntryAction::kKeep,
       statusOf(FileType::kRegular, kEntrySeconds + 5)},
      {"dangling link", statusOf(FileType::kSymbolicLink, kEntrySeconds + 5), 0, EntryAction::kReplace},
      {"link to a newer directory", statusOf(FileType::kSymbolicLink, kEntrySeconds - 5), 0, EntryAction::kReplace,
       statusOf(FileType::kDirectory, kEntrySeconds + 5)},
      {"directory, even a newer one", statusOf(FileType::kDirectory, kEntrySeconds + 5), 0, EntryAction::kRefuse},
      {"fifo", statusOf(FileType::kOther, kEntrySeconds + 5), 0, EntryAction::kRefuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_entry(c.existing, entryTime(c.extraTicks), &c.pointedTo), c.action) << c.name;
  }
}

class DecideEntryAtTest : public EngineTest {};

// On the disk: a link is looked at as a link, and decided by the file it
// points to (a link to a newer shared file is the person's, kept).
TEST_F(DecideEntryAtTest, ReadsTheStatusWithoutFollowingLinks) {
  write_file(t("old.cfg"), "x");
  set_time(t("old.cfg"), kEntrySeconds - 10);
  write_file(t("same 'q' $x \u00fc.cfg"), "x");
  set_time(t("same 'q' $x \u00fc.cfg"), kEntrySeconds);
  write_file(root + "/elsewhere.cfg", "x");
  set_time(root + "/elsewhere.cfg", kEntrySeconds + 100);
  ASSERT_EQ(0, symlink((root + "/elsewhere.cfg").c_str(), t("link.cfg").c_str()));
  struct timespec linkTimes[2] = {{kEntrySeconds + 10, 0}, {kEntrySeconds + 10, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, t("link.cfg").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW));
  ASSERT_EQ(0, symlink((root + "/nowhere").c_str(), t("dangling.cfg").c_str()));
  ASSERT_EQ(0, mkfifo(t("fifo.cfg").c_str(), 0644));
  ASSERT_EQ(0, mkdir(t("dir.cfg").c_str(), 0755));
  write_file(t("plain"), "a file where a directory must be");
  struct Case {
    const char* name;
    EntryAction action;
  } cases[] = {
      {"old.cfg", EntryAction::kReplace},
      {"same 'q' $x \u00fc.cfg", EntryAction::kKeep},
      {"link.cfg", EntryAction::kKeep},
      {"fifo.cfg", EntryAction::kRefuse},
      {"dir.cfg", EntryAction::kRefuse},
      {"plain/below.cfg", EntryAction::kRefuse},
      {"missing.cfg", EntryAction::kCopy},
      {"missing dir/below.cfg", EntryAction::kCopy},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_entry_at(W(t(c.name)), entryTime(0)), c.action) << c.name;
  }
  // A dangling link is a link, not a missing file.
  EXPECT_EQ(decide_entry_at(W(t("dangling.cfg")), entryTime(0)), EntryAction::kReplace);
}

TEST(EntryActionWord, TheWordsOfThePlan) {
  EXPECT_STREQ(entry_action_word(EntryAction::kCopy), "copy");
  EXPECT_STREQ(entry_action_word(EntryAction::kReplace), "replace");
  EXPECT_STREQ(entry_action_word(EntryAction::kKeep), "keep");
  EXPECT_STREQ(entry_action_word(EntryAction::kRefuse), "refuse");
}

TEST(InstallProcessDataCounts, CountsPerActionAndTheEntryBeingHandled) {
  InstallProcessData data;
  data.init(nullptr, u"/t");
  EXPECT_EQ(data.currentEntry(), WString());
  data.setEntry(u"a.cfg", 0, 100);
  data.countEntry(EntryAction::kCopy, 10);
  data.setEntry(u"b.cfg", 25, 100);
  data.countEntry(EntryAction::kReplace, 5);
  data.setEntry(u"c.cfg", 50, 100);
  data.countEntry(EntryAction::kKeep, 1000);
  data.countEntry(EntryAction::kRefuse, 1000);
  data.setEntry(u"d.cfg", 75, 100);
  data.setFailure(failure_from_errno(ENOTDIR, "mkdir", "d.cfg"));
  data.setInstallState(2, WString(), 75);
  const InstallCounts counts = data.counts();
  EXPECT_EQ(counts.copied, 1u);
  EXPECT_EQ(counts.replaced, 1u);
  EXPECT_EQ(counts.kept, 1u);
  EXPECT_EQ(counts.bytes, 15u);
  EXPECT_EQ(data.currentEntry(), u"d.cfg") << "where the run failed";
  const InstallStatus status = data.status();
  EXPECT_EQ(status.bytesDone, 75u);
  EXPECT_EQ(status.bytesTotal, 100u);
  EXPECT_EQ(status.failure.kind, FailureKind::kNotADirectory);

  // A new run starts from nothing.
  data.init(nullptr, u"/t");
  EXPECT_EQ(data.counts().copied + data.counts().replaced + data.counts().kept + data.counts().bytes, 0u);
  EXPECT_EQ(data.currentEntry(), WString());
  EXPECT_FALSE(data.failure().failed());
}

}  // namespace
