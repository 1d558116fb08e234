// The run log: one whole line per decision in the state folder's log and a
// person's own file, names escaped so that a line stays a line, rotation at
// its size, and a log that cannot be written said, never fatal, never
// blocking.
#include "install/run_log.h"

#include <sys/stat.h>

#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The line without its time and run word.
std::string rest_of(const std::string& line, const std::string& run) {
  // Returns what follows the run word, which must stand between spaces: for the line "T r1 start
  // /t" and run "r1", `at` is 1 and the result starts at 1 + 2 + 2 = 5, giving "start /t". When
  // the word is absent, the whole line comes back behind a marker, so a failed comparison shows
  // the full line.
  const size_t at = line.find(" " + run + " ");
  return at == std::string::npos ? "<no run word> " + line : line.substr(at + run.size() + 2);
}

class RunLogTest : public EngineTest {
 protected:
  std::string stateFolder() { return root + "/state/qrw5-setup"; }
  // An ASSERT in a void helper returns only from the helper, so a failed state open leaves the log
  // unopened while the test goes on.
  void openLog(RunLog& log, const std::string& extra = std::string()) {
    StateDirectory state;
    ASSERT_EQ(StateRefusal::kNone, state.open(true));
    log.open(state, extra);
  }
};

TEST_F(RunLogTest, OneLineADecisionInBothFilesWhateverTheNames) {
  RunLog log;
  // The name holds a blank, quotes and a dollar sign, and the test reads the file back under
  // exactly this name.
  const std::string extra = root + "/mine 'q' $x.log";
  openLog(log, extra);
  log.start("/t/dir with blank");
  log.decision("a.cfg", EntryAction::kCopy, "missing");
  // A newline, backslash, tab and control byte in a name must come out escaped, as the expected
  // line shows, so that the entry stays one line.
  log.decision("new\nline\\tab\t\x1b.cfg", EntryAction::kReplace, "older");
  // A null reason is written as "-".
  log.decision("\xc3\xa9/k.cfg", EntryAction::kKeep, nullptr);
  log.end("failed", "in-the-way");
  EXPECT_EQ(0, log.error());
  const std::vector<std::string> expected = {
      "start /t/dir with blank",
      "copy missing a.cfg",
      "replace older new\\nline\\\\tab\\t\\x1b.cfg",
      "keep - \xc3\xa9/k.cfg",
      "end failed in-the-way",
  };
  for (const std::string& file : {stateFolder() + "/log", extra}) {
    SCOPED_TRACE(file);
    const std::vector<std::string> lines = lines_of(read_file_keeping_atime(file));
    ASSERT_EQ(expected.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(expected[i], rest_of(lines[i], log.run()));
      // A first space at index 20 and a 'Z' at index 19 mean a 20-character UTC time comes before
      // the run word.
      EXPECT_EQ(20u, lines[i].find(' ')) << "a UTC time first: " << lines[i];
      EXPECT_EQ('Z', lines[i][19]);
    }
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // Both files are checked for owner-only read and write permission bits.
    EXPECT_EQ(0600u, st.st_mode & 0777);
  }

  // A second run appends; its lines carry its own word.
  RunLog second;
  openLog(second);
  second.start("/t");
  EXPECT_NE(log.run(), second.run());
  const std::vector<std::string> lines = lines_of(read_file_keeping_atime(stateFolder() + "/log"));
  // The second run appends to the state folder's log, so five old lines plus its own start line
  // gives six.
  ASSERT_EQ(expected.size() + 1, lines.size());
  EXPECT_EQ("start /t", rest_of(lines.back(), second.run()));
}

TEST_F(RunLogTest, RotatesAtItsSizeKeepingOneOlderFile) {
  {
    RunLog log;
    openLog(log);
  }
  // The log is exactly kRotateBytes long with no newline, so a log that has reached its size
  // rotates before the new line is written.
  const std::string full(RunLog::kRotateBytes, 'o');
  write_file(stateFolder() + "/log", full);
  write_file(stateFolder() + "/log.1", "oldest");
  RunLog log;
  openLog(log);
  log.start("/t");
  EXPECT_EQ(0, log.error());
  EXPECT_EQ(full, read_file_keeping_atime(stateFolder() + "/log.1")) << "the older file replaced";
  EXPECT_EQ(1u, lines_of(read_file_keeping_atime(stateFolder() + "/log")).size());
}

TEST_F(RunLogTest, WhatCannotBeWrittenIsSaidNeverWaitedOn) {
  {
    RunLog log;
    openLog(log);
  }
  const std::string elsewhere = root + "/elsewhere.log";
  write_file(elsewhere, "theirs\n");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> plant;
    int error;
  } cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }, EINVAL},
      {"a link", [&](const std::string& p) { ASSERT_EQ(0, symlink(elsewhere.c_str(), p.c_str())); }, ELOOP},
      {"a directory", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }, EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string extra = root + "/extra";
    // Each plant call fails if the path exists, so the previous case's FIFO, link or directory is
    // removed first.
    std::filesystem::remove_all(extra);
    c.plant(extra);
    RunLog log;
    openLog(log, extra);
    log.start("/t");
    log.end("installed", nullptr);
    EXPECT_EQ(c.error, log.error());
    EXPECT_EQ(extra, log.failedPath());
    EXPECT_EQ(2u, lines_of(read_file_keeping_atime(stateFolder() + "/log")).size())
        << "the state folder's log still has its lines";
    // Removing the state log lets the next case count exactly its own start and end lines.
    std::filesystem::remove(stateFolder() + "/log");
  }
  EXPECT_EQ("theirs\n", read_file_keeping_atime(elsewhere)) << "nothing written through the link";
}

}  // namespace
