// The dry run of a kit of a million entries, as the program runs it: under
// an address-space ceiling of 400 MB (ulimit -v 400000) the plan, as lines
// and as --json, comes out whole and the run says planned; a SIGTERM half-way
// through still ends the answer as one JSON object. Holding the plan before
// writing it took over 500 MB, and the run ended in std::bad_alloc.
//
// The kit is made once for all the cases; each case runs in a private HOME
// and TMPDIR. Built with a sanitizer, the program reserves terabytes of
// address space, so there the runs go without the ceiling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_env.h"
#include "tools/kit_writer.h"

namespace {

using Json = nlohmann::json;

constexpr uint32_t kEntries = 1000000;
constexpr rlim_t kCeiling = 400000ull * 1024;
constexpr int kExitInstalled = 0;
constexpr int kExitCancelled = 3;
// 2020-09-13 as _FILETIME ticks.
constexpr uint64_t kFileTime = (1600000000ull + 11644473600ull) * 10000000ull;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCeilingApplies = false;
#else
constexpr bool kCeilingApplies = true;
#endif

// Entry i's name as the plan shows it; the kit stores it with '\'.
std::string entryName(uint32_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "d%04u/f%04u.cfg", i / 1000, i % 1000);
  return name;
}

// Empty entries, a thousand to a directory, streamed into the deflater a
// block of records at a time.
void makeKit(const std::string& path) {
  kitwriter::RawDeflateWriter writer(1);
  ASSERT_TRUE(writer.open(path)) << writer.error();
  kitwriter::ContainerBuilder block;
  block.u32(0).str(u"Product").str(u"Vendor").str(u"").u32(kEntries);
  for (uint32_t i = 0; i < kEntries; ++i) {
    std::string name = entryName(i);
    name[5] = '\\';
    block.entryRecord(WString(name.begin(), name.end()), kFileTime, 0, 0);
    if (block.size() >= (1u << 20) || i + 1 == kEntries) {
      ASSERT_TRUE(writer.write(block.bytes().data(), block.size())) << writer.error();
      block = kitwriter::ContainerBuilder();
    }
  }
  ASSERT_TRUE(writer.finish()) << writer.error();
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answer of --json, checked as it is parsed: one object on one line,
// its "planned" the kit's first entries in order, all to be copied. Returns
// the object without "planned" and how many entries it held.
Json parsePlanned(const std::string& text, uint32_t& planned) {
  planned = 0;
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "not exactly one line";
  bool inPlan = false;
  uint32_t wrong = 0;
  const Json answer = Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key) inPlan = parsed == "planned";
    if (inPlan && depth == 2 && event == Json::parse_event_t::object_end) {
      // Each entry is dropped once looked at: the whole plan in a Json
      // would cost the test more than the program.
      if (parsed != Json({{"action", "copy"}, {"file", entryName(planned)}, {"bytes", 0}}) && wrong++ == 0) {
        ADD_FAILURE() << "entry " << planned << ": " << parsed.dump();
      }
      ++planned;
      return false;
    }
    return true;
  });
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(answer.is_object());
  return answer;
}

class DryRunMillionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kitDir_ = new test_support::TempDir();
    makeKit(*kitDir_ / "qrw5.efd");
    kitMade_ = !::testing::Test::HasFatalFailure();
  }

  static void TearDownTestSuite() {
    delete kitDir_;
    kitDir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(kitMade_) << "no kit";
    env_ = std::make_unique<test_support::TempEnv>();
    target_ = env_->root() + "/templates";
    if (!kCeilingApplies) std::printf("note: a sanitizer build, run without the address-space ceiling\n");
  }

  // Starts "qrw5-setup usecwd ARGS -D<target>" in the kit's directory under
  // the ceiling, its standard output on `out`, its standard error into a file.
  pid_t start(const std::vector<std::string>& args, int out) {
    std::vector<std::string> words = {QRW5_SETUP_PATH, "usecwd"};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back("-D" + target_);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string errPath = env_->root() + "/stderr";
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(err, 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const struct rlimit limit = {kCeiling, kCeiling};
      if ((kCeilingApplies && setrlimit(RLIMIT_AS, &limit) != 0) || chdir(kitDir_->path().c_str()) != 0 ||
          dup2(out, 1) != 1 || dup2(err, 2) != 2) {
        _exit(126);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(err);
    EXPECT_GT(pid, 0);
    return pid;
  }

  // The exit status, or 128 + the signal that ended the program.
  static int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int run(const std::vector<std::string>& args, std::string& out) {
    const std::string outPath = env_->root() + "/stdout";
    const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    const int status = waitFor(start(args, fd));
    close(fd);
    out = readAll(outPath);
    return status;
  }

  std::string stderrText() const { return readAll(env_->root() + "/stderr"); }

  static test_support::TempDir* kitDir_;
  static bool kitMade_;
  std::unique_ptr<test_support::TempEnv> env_;
  std::string target_;
};

test_support::TempDir* DryRunMillionTest::kitDir_ = nullptr;
bool DryRunMillionTest::kitMade_ = false;

TEST_F(DryRunMillionTest, JsonAnswerUnderTheCeiling) {
  std::string out;
  ASSERT_EQ(run({"-n", "--json"}, out), kExitInstalled) << stderrText();
  uint32_t planned = 0;
  const Json answer = parsePlanned(out, planned);
  EXPECT_EQ(planned, kEntries);
  EXPECT_EQ(answer["status"], kExitInstalled);
  EXPECT_EQ(answer["result"], "planned");
  EXPECT_EQ(answer["dry_run"], true);
  EXPECT_EQ(answer["target"], target_);
  EXPECT_EQ(answer["counts"], Json({{"copied", kEntries}, {"replaced", 0}, {"kept", 0}, {"bytes", 0}}));
  EXPECT_EQ(stderrText(), "");
}

TEST_F(DryRunMillionTest, LinesUnderTheCeiling) {
  std::string out;
  ASSERT_EQ(run({"--dry-run"}, out), kExitInstalled) << stderrText();
  uint32_t count = 0;
  size_t begin = 0;
  for (size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', begin)) {
    const std::string line = out.substr(begin, end - begin);
    if (count < kEntries && line != "copy 0 " + entryName(count)) {
      ADD_FAILURE() << "line " << count << ": " << line;
      break;
    }
    ++count;
    begin = end + 1;
  }
  EXPECT_EQ(begin, out.size()) << "the last line has no line end";
  EXPECT_EQ(count, kEntries);
  EXPECT_EQ(stderrText(), "");
}

// SIGTERM while the plan is under way: the program is held on a full pipe
// (the test stops reading once the first block came), so the signal cannot
// come after the plan's end. The answer is whole, says cancelled, and holds
// the entries written before the signal was seen, with their counts.
TEST_F(DryRunMillionTest, SignalHalfWayStillEndsTheJsonObject) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t pid = start({"-n", "--json"}, pipeFds[1]);
  close(pipeFds[1]);
  std::string out;
  char buffer[1 << 16];
  ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
  ASSERT_GT(got, 0);
  out.append(buffer, static_cast<size_t>(got));
  EXPECT_EQ(kill(pid, SIGTERM), 0);
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  ASSERT_EQ(waitFor(pid), kExitCancelled) << stderrText();
  uint32_t planned = 0;
  const Json answer = parsePlanned(out, planned);
  EXPECT_GT(planned, 0u);
  EXPECT_LT(planned, kEntries);
  EXPECT_EQ(answer["status"], kExitCancelled);
  EXPECT_EQ(answer["result"], "cancelled");
  EXPECT_EQ(answer["counts"]["copied"], planned);
  EXPECT_FALSE(answer["reason"].get<std::string>().empty());
  EXPECT_EQ(stderrText(), "");
  EXPECT_TRUE(std::filesystem::is_empty(env_->tmp())) << "the kit's inflated copy stayed";
}

}  // namespace
