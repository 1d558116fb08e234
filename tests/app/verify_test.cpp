// --verify against real installs without a display: every state a file can
// be in, the exit status, what is said on standard error, the --json answer,
// a signal half-way, and that nothing anywhere changed, not even a time.
// A private HOME, TMPDIR and state folder per test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/console_front_end.h"
#include "app/recovery_notes.h"
#include "app/run_report.h"
#include "app/string_resources.h"
#include "app/verify_run.h"
#include "install/install_record.h"
#include "install/run_lock.h"
#include "tests/install/engine_test_support.h"
#include "tests/support/unattended_extras.h"

namespace {

using namespace enginetest;
using Json = nlohmann::json;

// The texts these tests read are the English ones.
const bool kEnglish = (set_resource_lang(kLangEnglish), true);

CommandLine parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "qrw5-setup");
  return parseCommandLine(static_cast<int>(args.size()), args.data(), "C");
}

const std::string kQuoted = "sub/it's \"q\" $HOME.cfg";
const std::string kCyrillic = "\u0448\u0430\u0431\u043b\u043e\u043d\u044b/\u043e\u0442\u0447\u0451\u0442.tpl";

// What the first run installs: one file for each thing a test does to it.
const std::vector<KitFile> kFirstKit = {
    {"plain.cfg", "plain\n", kBaseTime},
    {"sub\\it's \"q\" $HOME.cfg", "quoted\n", kBaseTime},
    {"\u0448\u0430\u0431\u043b\u043e\u043d\u044b\\\u043e\u0442\u0447\u0451\u0442.tpl", "report\n", kBaseTime},
    {"edited.cfg", "12345\n", kBaseTime},
    {"resized.cfg", "short\n", kBaseTime},
    {"touched.cfg", "touched\n", kBaseTime},
    {"gone.cfg", "gone\n", kBaseTime},
    {"fifo.cfg", "fifo\n", kBaseTime},
    {"link.cfg", "link\n", kBaseTime},
    {"dir.cfg", "dir\n", kBaseTime},
    {"locked.cfg", "locked\n", kBaseTime},
    {"dropped.cfg", "dropped\n", kBaseTime},
};

// The next kit: plain.cfg and edited.cfg newer, one file more, and
// dropped.cfg no longer in it.
std::vector<KitFile> newer_kit() {
  std::vector<KitFile> kit;
  for (KitFile file : kFirstKit) {
    if (file.name == "dropped.cfg") continue;
    if (file.name == "plain.cfg" || file.name == "edited.cfg") file.mtime = kBaseTime + 100;
    kit.push_back(file);
  }
  kit.push_back({"new\\added.cfg", "added\n", kBaseTime + 100});
  return kit;
}

// Everything below `root`, one line per name, sorted: type, mode, owner,
// size, the three times to the nanosecond (the change time moves with any
// write, chmod, rename or time set, and nobody can put it back), a file's
// bytes and a link's target. Directories are listed and files read with
// O_NOATIME, so that taking the snapshot moves no time itself; a link's
// own access time moves when it is read and is left out.
std::string tree_state(const std::string& root) {
  std::map<std::string, std::string> lines;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                         const std::string& rel) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOATIME | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      close(fd);
      return;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    for (const std::string& name : names) {
      const std::string path = dir + "/" + name;
      const std::string r = rel.empty() ? name : rel + "/" + name;
      const struct stat st = stat_of(path);
      std::ostringstream line;
      line << std::oct << st.st_mode << std::dec << " " << st.st_uid << " " << st.st_size << " m"
           << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " c" << st.st_ctim.tv_sec << "."
           << st.st_ctim.tv_nsec;
      if (!S_ISLNK(st.st_mode)) line << " a" << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
      if (S_ISREG(st.st_mode)) line << " [" << read_file_keeping_atime(path) << "]";
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        line << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
      }
      lines[r] = line.str();
      if (S_ISDIR(st.st_mode)) walk(path, r);
    }
  };
  walk(root, "");
  std::string out;
  for (const auto& line : lines) out += line.first + ": " + line.second + "\n";
  return out;
}

// Puts every access time below `root` (the root too) far behind its
// modification time: a read that is not O_NOATIME then moves it, whatever
// the mount's relatime rule.
void age_access_times(const std::string& root) {
  std::function<void(const std::string&)> age = [&](const std::string& path) {
    const struct timespec times[2] = {{kBaseTime - 100000, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    const struct stat st = stat_of(path);
    if (!S_ISDIR(st.st_mode)) return;
    for (const std::string& name : entry_names(path)) age(path + "/" + name);
  };
  age(root);
}

struct Verified {
  std::string state;
  std::string file;
  bool operator==(const Verified& o) const { return state == o.state && file == o.file; }
};

std::ostream& operator<<(std::ostream& out, const Verified& v) { return out << v.state << " " << v.file; }

class VerifyTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    kitPath = kits + "/qrw5.efd";
    dir = root + "/tmpl 'q' $HOME \u00fc";
    state = root + "/state/qrw5-setup";
  }

  void TearDown() override {
    // A folder a case closed must not keep the fixture from removing it.
    chmod((dir + "/sub").c_str(), 0755);
    EngineTest::TearDown();
  }

  // A fresh install of kFirstKit into `dir`, with its record.
  void installFirstKit() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::remove_all(root + "/state", ignored);
    std::filesystem::remove(env().home() + "/.Qr/qrestart/qrestart.cfg", ignored);
    ASSERT_TRUE(make_kit(kitPath, kFirstKit));
    std::string lines;
    ConsoleReport console([&lines](const std::string& bytes) { lines += bytes; }, ProgressStyle::kNone, 0);
    RunReport report;
    const std::string arg = "-D" + dir;
    ASSERT_EQ(runUnattended(W(kitPath), parsed({"-S", arg.c_str()}), console, &report), kExitInstalled) << lines;
    ASSERT_EQ(report.record, "written");
  }

  std::string at(const std::string& rel) const { return dir + "/" + rel; }
  std::string recordPath() const { return state + "/records/" + install_record_name(dir); }

  // --verify with `args` (and -D`dir` unless `proposed`); the files go to
  // `files` and, as JSON, to `json`, and standard error to `said`.
  int verify(RunReport& report, bool proposed = false, const std::vector<const char*>& more = {},
             const std::function<void(const VerifiedEntry&)>& onEntry = nullptr) {
    files.clear();
    said.clear();
    jsonText.clear();
    ConsoleReport console([this](const std::string& bytes) { said += bytes; }, ProgressStyle::kNone, 0);
    std::vector<const char*> args = {"--verify"};
    const std::string arg = "-D" + dir;
    if (!proposed) args.push_back(arg.c_str());
    args.insert(args.end(), more.begin(), more.end());
    OutputBlocks out([this](const std::string& block) {
      jsonText += block;
      return true;
    });
    VerifyJson json(out);
    const int status = runVerify(W(kitPath), parsed(args), console, report, [&](const VerifiedEntry& entry) {
      files.push_back({verify_state_word(entry.state), N(entry.file)});
      json.add(entry);
      if (onEntry) onEntry(entry);
    });
    report.status = status;
    json.finish(report);
    return status;
  }

  std::string say(const char* key, const std::vector<WString>& values) const {
    return N(format_text(LoadResString(key), values)) + "\n";
  }

  std::string kitPath, dir, state, said, jsonText;
  std::vector<Verified> files;
};

enum class Kit { kSame, kNewer, kNone, kGarbage };
enum class Record { kKept, kRemoved, kDamaged, kNewer, kNoStateFolder, kStateFolderOpen };

// Each case: a fresh install of the first kit, then what a person (or the
// next release) did, then --verify. Its files, in the kit's order and then
// the record's, its status and its lines on standard error; and before and
// after it the whole tree (target, state folder, HOME, TMPDIR, kits), every
// time included, is the same.
TEST_F(VerifyTest, EveryStateAndStatus) {
  const bool root_user = geteuid() == 0;
  const std::string outside = root + "/outside";
  const std::vector<Verified> allOk = {
      {"ok", "plain.cfg"},   {"ok", kQuoted},        {"ok", kCyrillic},  {"ok", "edited.cfg"},
      {"ok", "resized.cfg"}, {"ok", "touched.cfg"},  {"ok", "gone.cfg"}, {"ok", "fifo.cfg"},
      {"ok", "link.cfg"},    {"ok", "dir.cfg"},      {"ok", "locked.cfg"}, {"ok", "dropped.cfg"}};
  auto with = [&](std::vector<Verified> list, const std::map<std::string, std::string>& states) {
    for (Verified& v : list) {
      const auto found = states.find(v.file);
      if (found != states.end()) v.state = found->second;
    }
    return list;
  };
  const std::string edited = "12346\n";  // the size recorded, other bytes
  struct Row {
    const char* name;
    Kit kit;
    Record record;
    std::function<void()> change;
    bool proposed;
    bool needsUnprivileged;
    int status;
    std::vector<Verified> files;
    std::string stderrText;
  };
  const Row rows[] = {
      {"untouched", Kit::kSame, Record::kKept, nullptr, false, false, kExitInstalled, allOk, ""},
      {"the proposed directory", Kit::kSame, Record::kKept, nullptr, true, false, kExitInstalled, allOk, ""},
      {"every state against a newer kit", Kit::kNewer, Record::kKept,
       [&] {
         // Other bytes of the recorded size, at a time still older than
         // the new kit's: changed, and outdated as well.
         write_file(at("edited.cfg"), edited);
         set_time(at("edited.cfg"), kBaseTime + 50);
         write_file(at("resized.cfg"), "longer than it was\n");
         // The recorded bytes at another time: read, and found the same.
         set_time(at("touched.cfg"), kBaseTime + 10);
         std::filesystem::remove(at("gone.cfg"));
         std::filesystem::remove(at("fifo.cfg"));
         ASSERT_EQ(0, mkfifo(at("fifo.cfg").c_str(), 0644));
         // A link to the very bytes the record has is still no file.
         write_file(outside, "link\n");
         set_time(outside, kBaseTime);
         std::filesystem::remove(at("link.cfg"));
         std::filesystem::create_symlink(outside, at("link.cfg"));
         std::filesystem::remove(at("dir.cfg"));
         std::filesystem::create_directory(at("dir.cfg"));
         // A folder of the path swapped for a link to a copy of it.
         std::filesystem::rename(at("sub"), root + "/sub-copy");
         std::filesystem::create_directory_symlink(root + "/sub-copy", at("sub"));
       },
       false, false, kExitFailed,
       {{"outdated", "plain.cfg"},
        {"foreign", kQuoted},
        {"ok", kCyrillic},
        {"changed", "edited.cfg"},
        {"changed", "resized.cfg"},
        {"ok", "touched.cfg"},
        {"removed", "gone.cfg"},
        {"foreign", "fifo.cfg"},
        {"foreign", "link.cfg"},
        {"foreign", "dir.cfg"},
        {"ok", "locked.cfg"},
        {"missing", "new/added.cfg"},
        {"ok", "dropped.cfg"}},
       ""},
      {"no kit beside the program", Kit::kNone, Record::kKept,
       [&] { write_file(at("resized.cfg"), "longer than it was\n"); }, false, false, kExitFailed,
       with(allOk, {{"resized.cfg", "changed"}}), ""},
      {"a kit that cannot be read", Kit::kGarbage, Record::kKept, [&] { std::filesystem::remove(at("gone.cfg")); },
       false, false, kExitFailed, with(allOk, {{"gone.cfg", "removed"}}),
       say("IDS_VERIFY_BADKIT", {W(kitPath)})},
      {"no record, a newer kit", Kit::kNewer, Record::kRemoved, [&] { std::filesystem::remove(at("gone.cfg")); },
       false, false, kExitFailed,
       {{"outdated", "plain.cfg"},
        {"ok", kQuoted},
        {"ok", kCyrillic},
        {"outdated", "edited.cfg"},
        {"ok", "resized.cfg"},
        {"ok", "touched.cfg"},
        {"missing", "gone.cfg"},
        {"ok", "fifo.cfg"},
        {"ok", "link.cfg"},
        {"ok", "dir.cfg"},
        {"ok", "locked.cfg"},
        {"missing", "new/added.cfg"}},
       say("IDS_VERIFY_NORECORD", {W(dir)})},
      {"a damaged record: the kit alone", Kit::kSame, Record::kDamaged,
       [&] { write_file(at("edited.cfg"), edited); }, false, false, kExitInstalled, allOk,
       say("IDS_VERIFY_DAMAGEDRECORD", {W(dir)})},
      {"a newer program's record: the kit alone", Kit::kSame, Record::kNewer, nullptr, false, false,
       kExitInstalled, allOk, say("IDS_VERIFY_NEWERRECORD", {W(dir)})},
      {"a damaged record and no kit", Kit::kNone, Record::kDamaged, nullptr, false, false, kExitCannotStart, {},
       say("IDS_VERIFY_DAMAGEDRECORD", {W(dir)}) + say("IDS_VERIFY_NOTHING", {W(dir)})},
      {"no record and no kit", Kit::kNone, Record::kRemoved, nullptr, false, false, kExitCannotStart, {},
       say("IDS_VERIFY_NOTHING", {W(dir)})},
      {"no state folder at all", Kit::kSame, Record::kNoStateFolder, nullptr, false, false, kExitInstalled,
       with(allOk, {}), say("IDS_VERIFY_NORECORD", {W(dir)})},
      {"a state folder others may write into", Kit::kSame, Record::kStateFolderOpen, nullptr, false, false,
       kExitCannotStart, {}, N(stateRefusalText(StateRefusal::kOthersMayWrite, state, 0)) + "\n"},
      {"the templates directory gone", Kit::kSame, Record::kKept, [&] { std::filesystem::remove_all(dir); }, false,
       false, kExitCannotStart, {}, say("IDS_VERIFY_NOTARGET", {W(dir), system_error_text(ENOENT)})},
      {"a file where the templates directory was", Kit::kSame, Record::kKept,
       [&] {
         std::filesystem::remove_all(dir);
         write_file(dir, "no directory\n");
       },
       false, false, kExitCannotStart, {}, say("IDS_VERIFY_NOTARGET", {W(dir), system_error_text(ENOTDIR)})},
      // Root reads what chmod 000 closes: the case means nothing there.
      {"a file and a folder that cannot be read", Kit::kSame, Record::kKept,
       [&] {
         write_file(at("locked.cfg"), "LOCKED\n");
         set_time(at("locked.cfg"), kBaseTime + 10);
         ASSERT_EQ(0, chmod(at("locked.cfg").c_str(), 0));
         ASSERT_EQ(0, chmod(at("sub").c_str(), 0));
       },
       false, true, kExitFailed, with(allOk, {{"locked.cfg", "unreadable"}, {kQuoted, "unreadable"}}), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsUnprivileged && root_user) {
      std::cout << "[ NOTE     ] \"" << row.name << "\" left out: root reads any file\n";
      continue;
    }
    installFirstKit();
    if (HasFatalFailure()) return;
    if (row.change) row.change();
    if (HasFatalFailure()) return;
    switch (row.kit) {
      case Kit::kSame:
        break;
      case Kit::kNewer:
        ASSERT_TRUE(make_kit(kitPath, newer_kit()));
        break;
      case Kit::kNone:
        std::filesystem::remove(kitPath);
        break;
      case Kit::kGarbage:
        write_file(kitPath, "no kit at all\n");
        break;
    }
    switch (row.record) {
      case Record::kKept:
        break;
      case Record::kRemoved:
        std::filesystem::remove(recordPath());
        break;
      case Record::kDamaged:
        write_file(recordPath(), "qrw5-record 1\nT x\n");
        break;
      case Record::kNewer:
        write_file(recordPath(), "qrw5-record 2\nwhatever comes next\n");
        break;
      case Record::kNoStateFolder:
        std::filesystem::remove_all(root + "/state");
        break;
      case Record::kStateFolderOpen:
        ASSERT_EQ(0, chmod(state.c_str(), 0777));
        break;
    }
    const std::vector<Verified>& expected = row.files;
    age_access_times(root);
    const std::string before = tree_state(root);

    RunReport report;
    EXPECT_EQ(verify(report, row.proposed), row.status);
    EXPECT_EQ(files, expected);
    EXPECT_EQ(said, row.stderrText);
    EXPECT_EQ(tree_state(root), before) << "--verify changed something";
    // Named once given (-D), even when the state folder refuses the look
    // before the directory is; a proposal is not made then.
    EXPECT_EQ(N(report.target),
              row.proposed && row.status == kExitCannotStart && row.record == Record::kStateFolderOpen ? "" : dir);

    // The JSON answer says the same: one object, a file each, counts that
    // add up to them.
    const Json answer = Json::parse(jsonText);
    EXPECT_EQ(answer["verify"], true);
    EXPECT_EQ(answer["status"], row.status);
    EXPECT_EQ(answer["result"], verify_result_word(row.status));
    ASSERT_EQ(answer["files"].size(), expected.size());
    std::map<std::string, uint64_t> counts;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(answer["files"][i]["state"], expected[i].state);
      EXPECT_EQ(answer["files"][i]["file"], expected[i].file);
      ++counts[expected[i].state];
    }
    for (const char* word : {"ok", "changed", "outdated", "removed", "foreign", "missing", "unreadable"}) {
      EXPECT_EQ(answer["counts"][word], counts[word]) << word;
    }
    if (row.status == kExitCannotStart) {
      EXPECT_FALSE(answer["reason"].get<std::string>().empty());
      EXPECT_FALSE(answer["kind"].get<std::string>().empty());
    } else {
      EXPECT_FALSE(answer.contains("reason"));
    }
    chmod((dir + "/sub").c_str(), 0755);
    chmod(state.c_str(), 0700);
  }
}

// Changed wins over outdated, and the answer for machines keeps both; what
// it was compared with is named.
TEST_F(VerifyTest, JsonKeepsBothFlagsAndTheSources) {
  installFirstKit();
  write_file(at("edited.cfg"), "12346\n");
  set_time(at("edited.cfg"), kBaseTime + 50);
  ASSERT_TRUE(make_kit(kitPath, newer_kit()));
  RunReport report;
  EXPECT_EQ(verify(report), kExitFailed);
  const Json answer = Json::parse(jsonText);
  EXPECT_EQ(answer["record"], "read");
  EXPECT_EQ(answer["kit"], "read");
  EXPECT_EQ(answer["target"], dir);
  std::map<std::string, Json> byFile;
  for (const Json& file : answer["files"]) byFile[file["file"].get<std::string>()] = file;
  EXPECT_EQ(byFile["edited.cfg"], Json::parse(R"({"state":"changed","file":"edited.cfg","recorded":true,)"
                                              R"("kit":true,"changed":true,"outdated":true})"));
  EXPECT_EQ(byFile["plain.cfg"], Json::parse(R"({"state":"outdated","file":"plain.cfg","recorded":true,)"
                                             R"("kit":true,"changed":false,"outdated":true})"));
  EXPECT_EQ(byFile["dropped.cfg"], Json::parse(R"({"state":"ok","file":"dropped.cfg","recorded":true,)"
                                               R"("kit":false,"changed":false,"outdated":false})"));
  EXPECT_EQ(byFile["new/added.cfg"], Json::parse(R"({"state":"missing","file":"new/added.cfg","recorded":false,)"
                                                 R"("kit":true,"changed":false,"outdated":false})"));
}

// A file whose size and time are the recorded ones is taken as it is, never
// read: the cost of a look at an untouched tree is a status read per file.
// Bytes changed behind an unchanged size and time are, by that rule, ok.
TEST_F(VerifyTest, SizeAndTimeAsRecordedAreNotRead) {
  installFirstKit();
  write_file(at("edited.cfg"), "12346\n");
  set_time(at("edited.cfg"), kBaseTime);
  RunReport report;
  EXPECT_EQ(verify(report), kExitInstalled);
  // With the time moved, its bytes are read and the change shows.
  set_time(at("edited.cfg"), kBaseTime + 1);
  EXPECT_EQ(verify(report), kExitFailed);
  EXPECT_EQ(files[3], (Verified{"changed", "edited.cfg"}));
}

// SIGTERM half-way: the files handed over stay, no more come, the status is
// 3 and the JSON answer is still one whole object that says so.
TEST_F(VerifyTest, StoppedBySignalKeepsWhatWasVerified) {
  installFirstKit();
  const std::string before = tree_state(root);
  RunReport report;
  EXPECT_EQ(verify(report, false, {},
                   [&](const VerifiedEntry&) {
                     if (files.size() == 2) raise(SIGTERM);
                   }),
            kExitCancelled);
  EXPECT_EQ(files, (std::vector<Verified>{{"ok", "plain.cfg"}, {"ok", kQuoted}}));
  const Json answer = Json::parse(jsonText);
  EXPECT_EQ(answer["status"], kExitCancelled);
  EXPECT_EQ(answer["result"], "cancelled");
  EXPECT_EQ(answer["files"].size(), 2u);
  EXPECT_EQ(answer["counts"]["ok"], 2u);
  EXPECT_EQ(answer["kind"], "cancelled");
  EXPECT_EQ(tree_state(root), before);
}

// A run installing into the directory now (it holds the lock): no answer,
// rather than one about a tree that is changing under it; and the lock
// file, the run's registration and every time stay as they are.
TEST_F(VerifyTest, RefusesADirectoryAnotherRunIsInstallingInto) {
  installFirstKit();
  TemplatesLock other;
  ASSERT_EQ(0u, other.acquire(W(dir), 0, nullptr, false));
  age_access_times(root);
  const std::string before = tree_state(root);
  RunReport report;
  EXPECT_EQ(verify(report), kExitCannotStart);
  EXPECT_TRUE(files.empty());
  WString busy = LoadResString("IDS_ERROR_BUSY");
  replace_all(busy, u"%s", W(dir));
  EXPECT_EQ(said, N(busy) + "\n");
  EXPECT_EQ(report.kind, "busy");
  EXPECT_EQ(tree_state(root), before);
  other.release();
  EXPECT_EQ(verify(report), kExitInstalled) << "a lock that is gone keeps nobody out";
}

// The answer names the directory as a full path without a final "/",
// however it was given.
TEST_F(VerifyTest, TheAnswerNamesTheDirectoryWithoutAFinalSlash) {
  installFirstKit();
  const std::string given = "-D" + dir + "//";
  RunReport report;
  EXPECT_EQ(verify(report, false, {given.c_str()}), kExitInstalled);
  EXPECT_EQ(N(report.target), dir);
  EXPECT_EQ(Json::parse(jsonText)["target"], dir);
}

// --require-checksum holds for the kit a look reads too: without its
// checksum file the kit is not used, and the record alone decides.
TEST_F(VerifyTest, RequiredChecksumMissingLeavesTheRecordAlone) {
  installFirstKit();
  ASSERT_TRUE(make_kit(kitPath, newer_kit()));
  RunReport report;
  EXPECT_EQ(verify(report, false, {"--require-checksum"}), kExitInstalled);
  EXPECT_EQ(said, say("IDS_VERIFY_BADKIT", {W(kitPath)}));
  EXPECT_EQ(report.kit, "unreadable");
  EXPECT_EQ(files.size(), kFirstKit.size());
}

}  // namespace
