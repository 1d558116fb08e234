// The start shared by the wizard and the unattended run, and that run itself:
// without a display, with a private HOME and TMPDIR per test, kits built in
// code, faults and signals injected through the system-call seam.
#include "tests/support/unattended_extras.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <signal.h>
#include <sys/statvfs.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/install_session.h"
#include "app/installer_start.h"
#include "platform/text_utils.h"
#include "install/install_record.h"
#include "install/rollback.h"
#include "install/run_lock.h"
#include "app/string_resources.h"
#include "tests/install/engine_test_support.h"
#include "tests/support/temp_env.h"

namespace {

using namespace enginetest;

// The texts these tests read are the English ones.
const bool kEnglish = (set_resource_lang(kLangEnglish), true);

// The texts the run prints, in English (engine_test_support chooses it).
std::string installing(const std::string& directory) {
  return "Installing into the template directory " + directory + "...";
}
const std::string kInstallError = "Installation error";
const std::string kErrorFinish = "The installation failed. The template directory is as it was before.";
const std::string kEmptyTarget =
    "The path to the template directory is empty. Enter the full path of a directory, starting with \"/\", or "
    "with \"~/\" for your home folder.";
const std::string kSuccess = "Configuration installed successfully.";
const std::string kCancelled = "Installation cancelled. The template directory is as it was before.";

std::string lines(const std::vector<std::string>& all) {
  std::string out;
  for (const std::string& l : all) out += l + "\n";
  return out;
}

// A kit of `count` new files "d\\f100.cfg", "d\\f101.cfg"...; with `first`,
// "a-first.cfg" comes before them.
std::vector<KitFile> numbered_files(int count, bool first = false) {
  std::vector<KitFile> files;
  if (first) files.push_back({"a-first.cfg", "first=1\n", kBaseTime});
  for (int i = 0; i < count; ++i) files.push_back({"d\\f" + std::to_string(100 + i) + ".cfg", "new\n", kBaseTime});
  return files;
}

CommandLine parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "qrw5-setup");
  return parseCommandLine(static_cast<int>(args.size()), args.data(), "C");
}

class UnattendedTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    home = env().home();
    kitPath = kits + "/qrw5.efd";
  }

  // A kit with descriptions, its files under the given names.
  void makeKit(const std::vector<KitFile>& files, const std::vector<kitwriter::DescriptionSpec>& descriptions) {
    ASSERT_TRUE(make_kit(kitPath, files, descriptions));
  }
  void makeKit(const std::vector<KitFile>& files) {
    makeKit(files, {{u"en", u"Demo", u"Vendor", u""}, {u"de", u"Demoprodukt \u00dc", u"", u""}});
  }

  void writeStarter(const std::string& lines) { write_file(home + "/.Qr/qrestart/qrestart.cfg", lines); }
  std::string starter() const {
    const std::string path = home + "/.Qr/qrestart/qrestart.cfg";
    return exists(path) ? read_file(path) : "<none>";
  }
  std::string defaultTarget() const { return home + "/.qrw5/Qr/qrw5/tmplts/"; }
  std::set<std::string> kitCopies() const { return names_with_prefix(tmp, "edf"); }

  int run(const CommandLine& line, SessionOptions options = SessionOptions()) {
    output.clear();
    runReport = RunReport();
    ConsoleReport report([this](const std::string& bytes) { output += bytes; }, false, 0);
    return runUnattended(W(kitPath), line, report, &runReport, options);
  }

  // The summary line of an unattended run (English).
  std::string summary(uint64_t copied, uint64_t replaced, uint64_t kept) {
    return "Files copied: " + std::to_string(copied) + ", replaced: " + std::to_string(replaced) +
           ", already up to date: " + std::to_string(kept) + ".";
  }

  std::string home;
  std::string kitPath;
  std::string output;
  RunReport runReport;
};

const std::vector<KitFile> kFiles = {
    {"a-first.cfg", "first=1\n", kBaseTime},
    {"sub\\b.cfg", "b\n", kBaseTime},
    {"\u0448\u0430\u0431\u043b\u043e\u043d\u044b\\\u043e\u0442\u0447\u0451\u0442.tpl", "report\n", kBaseTime},
    {"zz-sub\\late.cfg", "late\n", kBaseTime},
};
// The same with a path listed twice: a kit that takes the temporary copy
// (one in table order never puts anything in TMPDIR).
std::vector<KitFile> twice(std::vector<KitFile> files) {
  files.push_back(files.front());
  return files;
}

TEST_F(UnattendedTest, StartRefusalsComeInTheWizardsOrderAndLeaveNoKitCopy) {
  const std::string noise(4096, '\x5a');
  struct Case {
    const char* name;
    bool kitExists;
    bool kitGood;
    bool tmpFull;
    std::vector<const char*> args;
    const char* refusal;
  } cases[] = {
      {"no kit", false, false, false, {"-S"}, "IDS_ERROR_NOSOURCE"},
      {"no kit, empty -D", false, false, false, {"-S", "-D"}, "IDS_ERROR_NOSOURCE"},
      // The room a kit needs is known from its entry table: a kit without
      // one is damaged, whatever the room.
      {"damaged, no space", true, false, true, {"-S"}, "IDS_ERROR_DAMAGEDSOURCE"},
      {"no space", true, true, true, {"-S"}, "IDS_ERROR_NOSPACE"},
      {"damaged", true, false, false, {"-S"}, "IDS_ERROR_DAMAGEDSOURCE"},
      {"damaged, empty -D", true, false, false, {"-S", "-D"}, "IDS_ERROR_DAMAGEDSOURCE"},
      {"empty -D, silent", true, true, false, {"-S", "-D"}, "IDS_SETUP_EMPTYTARGET"},
      {"empty -D, interactive", true, true, false, {"-D"}, "IDS_SETUP_EMPTYTARGET"},
      {"-D that does not convert", true, true, false, {"-S", "-D/t/\xff"}, "IDS_SETUP_EMPTYTARGET"},
      {"blank -D", true, true, false, {"-S", "-D   "}, "IDS_SETUP_EMPTYTARGET"},
      {"relative -D", true, true, false, {"-S", "-Dtemplates/qr"}, "IDS_ERROR_RELATIVETARGET"},
      {"relative -D, interactive", true, true, false, {"-D./qr"}, "IDS_ERROR_RELATIVETARGET"},
      {"another user's home", true, true, false, {"-S", "-D~root/qr"}, "IDS_ERROR_RELATIVETARGET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kitPath.c_str());
    if (c.kitExists && c.kitGood) makeKit(c.tmpFull ? twice(kFiles) : kFiles);
    if (c.kitExists && !c.kitGood) write_file(kitPath, noise);
    g_faults.noFreeSpace = c.tmpFull;
    ScopedSysCalls seam(faulty_calls());

    install::Engine engine;
    InstallStart start;
    const char* refusal = prepareInstall(W(kitPath), parsed(c.args), engine, start);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, c.refusal);
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
  // A kit path that could not be found at all.
  install::Engine engine;
  InstallStart start;
  EXPECT_STREQ(prepareInstall(WString(), parsed({"-S"}), engine, start), "IDS_ERROR_NOSOURCE");
}

// The line of the checksum file for the kit bytes `packed`.
std::string checksum_file_of(const std::string& packed) {
  std::string line = kitwriter::checksum_line_of(packed, "qrw5.efd");
  EXPECT_FALSE(line.empty());
  return line;
}

// One flipped bit in a kit installed wrong bytes and reported success: deflate
// has no checksum. With the kit's checksum file beside it, every flip (each
// byte of the kit, one bit each, the bit moving along) ends the run with
// status 2 and the line that the kit does not match it, before the templates
// directory, the starter file or the temporary directory is touched.
TEST_F(UnattendedTest, AFlippedBitIsRefusedBeforeAnythingIsTouchedWhenTheChecksumFileIsThere) {
  makeKit(kFiles);
  const std::string good = read_file(kitPath);
  const std::string sumPath = kitPath + ".sha256";
  const std::string into = root + "/target";
  const std::string dashD = "-D" + into;
  auto resetTarget = [&] {
    std::filesystem::remove_all(into);
    write_file(into + "/mine.cfg", "kept\n");
    std::remove((home + "/.Qr/qrestart/qrestart.cfg").c_str());
  };
  auto installedIsTheKit = [&] {
    for (const KitFile& f : kFiles) {
      std::string name = f.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      if (read_file(into + "/" + name) != f.bytes) return false;
    }
    return true;
  };

  size_t silentlyWrong = 0;
  for (const bool withSum : {false, true}) {
    if (withSum) write_file(sumPath, checksum_file_of(good));
    for (size_t i = 0; i < good.size(); ++i) {
      SCOPED_TRACE("byte " + std::to_string(i) + (withSum ? " with" : " without") + " the checksum file");
      std::string damaged = good;
      damaged[i] = static_cast<char>(damaged[i] ^ (1 << (i % 8)));
      write_file(kitPath, damaged);
      resetTarget();
      const std::string before = snapshot(into);
      const int status = run(parsed({"-S", dashD.c_str()}));
      if (!withSum) {
        if (status == kExitInstalled && !installedIsTheKit()) ++silentlyWrong;
        continue;
      }
      EXPECT_EQ(status, kExitCannotStart);
      EXPECT_EQ(runReport.kind, "checksum-mismatch");
      EXPECT_EQ(output.rfind("The distribution kit " + kitPath + " does not match its checksum file ", 0), 0u)
          << output;
      EXPECT_EQ(snapshot(into), before);
      EXPECT_EQ(starter(), "<none>");
      EXPECT_EQ(kitCopies(), std::set<std::string>());
    }
  }
  EXPECT_GT(silentlyWrong, 0u) << "no flip installed wrong bytes: the sweep shows nothing";

  // The good kit with its checksum file installs.
  write_file(kitPath, good);
  resetTarget();
  ASSERT_EQ(run(parsed({"-S", dashD.c_str()})), kExitInstalled) << output;
  EXPECT_TRUE(installedIsTheKit());
}

// A silent run reads the templates directory's record while the kit is
// still being hashed, not after: here the hash's reads of the kit (on their
// own thread) are held until the record has been opened (5 s at most: a run
// that read the record only once the kit was proven fails this). The kit is
// believed all the same only once proven: a kit that does not match is
// refused before the welcome, as the sweep above shows.
namespace record_beside_hash {
std::string g_recordName;
ino_t g_kitInode = 0;
std::thread::id g_session;
std::mutex g_mutex;
std::condition_variable g_opened;
bool g_recordOpened = false, g_hashHeld = false, g_heldUntilRead = false;
int watching_openat(int directory, const char* path, int flags, mode_t mode) {
  if (g_recordName == path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recordOpened = true;
    g_opened.notify_all();
  }
  return kRealSysCalls.openat(directory, path, flags, mode);
}
ssize_t holding_pread(int fd, void* buffer, size_t count, off64_t offset) {
  struct stat st;
  if (std::this_thread::get_id() != g_session && fstat(fd, &st) == 0 && st.st_ino == g_kitInode) {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_hashHeld) {
      g_hashHeld = true;
      g_heldUntilRead = g_opened.wait_for(lock, std::chrono::seconds(5), [] { return g_recordOpened; });
    }
  }
  return kRealSysCalls.pread(fd, buffer, count, offset);
}
}  // namespace record_beside_hash

TEST_F(UnattendedTest, TheRecordIsReadWhileTheKitIsHashed) {
  using namespace record_beside_hash;
  makeKit(kFiles);
  write_file(kitPath + ".sha256", checksum_file_of(read_file(kitPath)));
  const std::string into = root + "/target";
  const std::string dashD = "-D" + into;
  ASSERT_EQ(run(parsed({"-S", dashD.c_str()})), kExitInstalled) << output;
  std::filesystem::remove(into + "/a-first.cfg");

  g_recordName = install_record_name(into);
  struct stat kit;
  ASSERT_EQ(0, stat(kitPath.c_str(), &kit));
  g_kitInode = kit.st_ino;
  g_session = std::this_thread::get_id();
  g_recordOpened = g_hashHeld = g_heldUntilRead = false;
  int status;
  {
    SysCalls calls = kRealSysCalls;
    calls.openat = watching_openat;
    calls.pread = holding_pread;
    ScopedSysCalls seam(calls);
    status = run(parsed({"-S", dashD.c_str()}));
  }
  EXPECT_EQ(status, kExitInstalled) << output;
  EXPECT_TRUE(g_hashHeld) << "the kit was hashed on a thread of its own";
  EXPECT_TRUE(g_heldUntilRead) << "the record was read only once the kit was proven";
  EXPECT_EQ(read_file(into + "/a-first.cfg"), "first=1\n");
}

// --require-checksum: the kit must come with its checksum file. The file
// proves the kit's bytes whatever name its line gives (a kit made under
// another name, sha256sum -b). A refusal says what it is: no checksum file,
// or one that does not prove the kit (also a malformed one, with or without
// the option); the kit is not called damaged for either.
TEST_F(UnattendedTest, TheChecksumFileRequiredMissingOrMalformed) {
  makeKit(kFiles);
  const std::string good = read_file(kitPath);
  const std::string sumPath = kitPath + ".sha256";
  const std::string hex = checksum_file_of(good).substr(0, 64);
  const std::string none = "<none>";
  const std::string missingText = "The checksum file " + sumPath +
                                  " was not found, and --require-checksum asks for one: nothing was installed.\n";
  const std::string mismatchText =
      "The distribution kit " + kitPath + " does not match its checksum file " + sumPath +
      ": the kit was changed or damaged after the checksum was made, or the checksum file is another kit's or "
      "holds no checksum. Nothing was installed.\n";
  struct Case {
    const char* name;
    std::string sum;  // `none`: no checksum file
    std::vector<const char*> args;
    const char* refusal;
    const char* kind;
    const std::string* text;
  } cases[] = {
      {"none, not required", none, {"-S"}, nullptr, "", nullptr},
      {"none, required", none, {"-S", "--require-checksum"}, "IDS_ERROR_NOCHECKSUM", "no-checksum", &missingText},
      {"good, required", checksum_file_of(good), {"--require-checksum", "-S"}, nullptr, "", nullptr},
      {"made as x.efd", kitwriter::checksum_line_of(good, "x.efd"), {"--require-checksum", "-S"}, nullptr, "", nullptr},
      {"sha256sum -b", hex + " *x.efd\n", {"-S"}, nullptr, "", nullptr},
      {"malformed", "not a checksum\n", {"-S"}, "IDS_ERROR_CHECKSUMMISMATCH", "checksum-mismatch", &mismatchText},
      {"malformed, required", "not a checksum\n", {"-S", "--require-checksum"}, "IDS_ERROR_CHECKSUMMISMATCH",
       "checksum-mismatch", &mismatchText},
      {"another file's digest", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  qrw5.efd\n",
       {"-S"}, "IDS_ERROR_CHECKSUMMISMATCH", "checksum-mismatch", &mismatchText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(sumPath.c_str());
    if (c.sum != none) write_file(sumPath, c.sum);
    install::Engine engine;
    InstallStart start;
    const char* refusal = prepareInstall(W(kitPath), parsed(c.args), engine, start);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, nullptr);
      EXPECT_EQ(engine.kit().entries.size(), kFiles.size());
      engine.close();
    } else {
      EXPECT_STREQ(refusal, c.refusal);
      EXPECT_EQ(run(parsed(c.args)), kExitCannotStart);
      EXPECT_EQ(output, *c.text);
      EXPECT_EQ(runReport.kind, c.kind);
      EXPECT_EQ(starter(), "<none>");
    }
  }
}

// The bytes that the raw deflate file at `path` inflates to.
uint64_t inflated_size(const std::string& path) {
  const std::string packed = read_file(path);
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) return 0;
  std::vector<unsigned char> out(1 << 16);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    result = inflate(&stream, Z_NO_FLUSH);
  }
  const uint64_t size = stream.total_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END ? size : 0;
}

// A refusal says what was checked: the kit's full path, the directory
// without room and the sizes, in 64 bits (a 2 GB kit was refused with tens of
// GB free: free space was capped at 4 GiB before the comparison).
TEST_F(UnattendedTest, RefusalsNameThePathAndTheSizes) {
  std::vector<KitFile> files = kFiles;
  files.push_back({"big\\data.bin", std::string(20000, 'x'), kBaseTime});
  const std::string small = root + "/small";
  ASSERT_EQ(0, mkdir(small.c_str(), 0755));
  const std::string smallTarget = small + "/t";
  const std::string dashD = "-D" + smallTarget;

  // No kit: where it was looked for.
  EXPECT_EQ(run(parsed({"-S"})), kExitCannotStart);
  EXPECT_EQ(output, "Distribution kit file " + kitPath + " not found.\n");

  // The room in TMPDIR is asked of a kit that takes the temporary copy.
  makeKit(twice(files));
  struct stat kitStatus {};
  ASSERT_EQ(0, stat(kitPath.c_str(), &kitStatus));
  // The inflated container, the packed kit and the margin kept free.
  const uint64_t copyNeeds = inflated_size(kitPath) + static_cast<uint64_t>(kitStatus.st_size) + 65536;
  ScopedSysCalls seam(faulty_calls());
  struct Case {
    const char* name;
    std::string limitedPath;
    uint64_t limitedBytes;
    int status;
    std::string line;
  } cases[] = {
      // Refused by the entry table, with the size the copy needs, before any
      // of it is written: one rule, however little or much is free.
      {"temporary directory", tmp, 2 * static_cast<uint64_t>(kitStatus.st_size), kExitCannotStart,
       "Insufficient space available in the directory " + tmp + ". " + N(formatBytes(copyNeeds, ".")) +
           " needed, " + N(formatBytes(2 * static_cast<uint64_t>(kitStatus.st_size), ".")) + " free."},
      {"temporary directory by the entry table", tmp, 3 * static_cast<uint64_t>(kitStatus.st_size) + 100,
       kExitCannotStart,
       "Insufficient space available in the directory " + tmp + ". " +
           N(formatBytes(copyNeeds, ".")) + " needed, " +
           N(formatBytes(3 * static_cast<uint64_t>(kitStatus.st_size) + 100, ".")) + " free."},
      // 4 blocks of 4 KiB for the small files, 5 for the big one.
      {"target", small, 36863, kExitCannotStart,
       "Welcome to the product installation program Demo (Vendor).\nInsufficient space available in the "
       "directory " + smallTarget + ". 36.8 kB needed, 36.8 kB free."},
      {"target with just enough", small, 36864, kExitInstalled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.limitedPath != tmp) makeKit(files);
    g_faults.reset();
    g_faults.limitedPath = c.limitedPath;
    g_faults.limitedBytes = c.limitedBytes;
    EXPECT_EQ(run(parsed({"-S", dashD.c_str()})), c.status);
    if (c.status == kExitCannotStart) {
      EXPECT_EQ(output, c.line + "\n");
      EXPECT_EQ(snapshot(smallTarget), "");
      EXPECT_EQ(starter(), "<none>");
    } else {
      EXPECT_EQ(read_file(smallTarget + "/big/data.bin"), std::string(20000, 'x'));
    }
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
  // Installed and as new as the kit: nothing to write, whatever is free.
  g_faults.reset();
  g_faults.limitedPath = small;
  EXPECT_EQ(run(parsed({"-S", dashD.c_str()})), kExitInstalled);

  // A kit of 2 GB (sparse, damaged) with 100 GB free passes the space check
  // and is refused for what it is.
  g_faults.reset();
  g_faults.limitedPath = tmp;
  g_faults.limitedBytes = 100ull << 30;
  write_file(kitPath, "");
  ASSERT_EQ(0, truncate(kitPath.c_str(), 2000000000));
  install::Engine engine;
  InstallStart start;
  EXPECT_STREQ(prepareInstall(W(kitPath), parsed({"-S"}), engine, start), "IDS_ERROR_DAMAGEDSOURCE");
}

TEST_F(UnattendedTest, StartProposesTheDirectoryOrTakesTheGivenOne) {
  makeKit(kFiles);
  const std::string listed = root + "/listed dir";
  ASSERT_EQ(0, mkdir(listed.c_str(), 0755));
  struct Case {
    const char* name;
    const char* starterLines;  // null: no starter file
    std::vector<const char*> args;
    std::string target;
    std::vector<WString> list;
  } cases[] = {
      {"no starter file", nullptr, {"-S"}, defaultTarget(), {}},
      {"starter file without a list", "DefaultVersion=8.3\n", {}, defaultTarget(), {}},
      {"first writable of the list", nullptr, {"-S"}, listed, {W(root + "/blocker/x"), W(listed)}},
      {"given wins, list still read", nullptr, {"-S", "-D/srv/t \\x"}, "/srv/t /x",
       {W(root + "/blocker/x"), W(listed)}},
      {"blanks around dropped", nullptr, {"-S", "-D /srv/t/ "}, "/srv/t/", {W(root + "/blocker/x"), W(listed)}},
      {"~/ is the home directory", nullptr, {"-S", "-D~/qr"}, home + "/qr", {W(root + "/blocker/x"), W(listed)}},
  };
  write_file(root + "/blocker", "a file, so nothing can be made below it\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((home + "/.Qr/qrestart/qrestart.cfg").c_str());
    if (c.starterLines) {
      writeStarter(c.starterLines);
    } else if (!c.list.empty()) {
      writeStarter("ConfigurationTemplatesLocation=" + root + "/blocker/x\nConfigurationTemplatesLocation=" +
                   listed + "\n");
    }
    install::Engine engine;
    InstallStart start;
    ASSERT_EQ(prepareInstall(W(kitPath), parsed(c.args), engine, start), nullptr);
    EXPECT_EQ(N(start.targetDir), c.target);
    EXPECT_EQ(start.tmpltsList, c.list);
    EXPECT_EQ(N(start.kitPath), kitPath);
    EXPECT_FALSE(start.listFromBase);
    EXPECT_EQ(engine.kit().entries.size(), kFiles.size());
    // Open: a kit in table order has no temporary copy, and its data waits
    // for the run.
    EXPECT_EQ(kitCopies(), std::set<std::string>());
    EXPECT_FALSE(engine.kit().dataReady());
    engine.close();
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

// With -D the run's directory is decided: the listed directories are still
// read, for the recording after success, but none is asked whether it is
// writable, in any mode. (The old write test made and removed a file in
// each, which moved their times, and a kill in between left the file.)
TEST_F(UnattendedTest, AGivenTargetLeavesTheListedDirectoriesAlone) {
  makeKit(kFiles);
  const std::string listed[2] = {root + "/listed", root + "/listed too"};
  struct stat before[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, mkdir(listed[i].c_str(), 0755));
    write_file(listed[i] + "/mine.cfg", "mine\n");
    set_time(listed[i], kBaseTime);
    before[i] = stat_of(listed[i]);
  }
  writeStarter("ConfigurationTemplatesLocation=" + listed[0] + "\nConfigurationTemplatesLocation=" + listed[1] +
               "\n");
  const std::string given = root + "/given";
  const std::string arg = "-D" + given;
  auto untouched = [&] {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(listed[i]);
      const struct stat now = stat_of(listed[i]);
      EXPECT_EQ(now.st_mtim.tv_sec, kBaseTime);
      EXPECT_EQ(now.st_mtim.tv_nsec, 0);
      EXPECT_EQ(now.st_ctim.tv_sec, before[i].st_ctim.tv_sec);
      EXPECT_EQ(now.st_ctim.tv_nsec, before[i].st_ctim.tv_nsec);
      EXPECT_EQ(entry_names(listed[i]), std::vector<std::string>{"mine.cfg"});
    }
  };
  struct Case {
    const char* name;
    std::vector<const char*> args;
  } cases[] = {
      {"wizard", {arg.c_str()}},
      {"silent", {"-S", arg.c_str()}},
      {"dry run", {"-n", arg.c_str()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install::Engine engine;
    InstallStart start;
    ASSERT_EQ(prepareInstall(W(kitPath), parsed(c.args), engine, start), nullptr);
    engine.close();
    // The wizard's path page shows start.targetDir.
    EXPECT_EQ(N(start.targetDir), given);
    EXPECT_EQ(start.tmpltsList, (std::vector<WString>{W(listed[0]), W(listed[1])}));
    untouched();
  }
  // A whole run records the given directory ahead of the list it read.
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + given + "\nConfigurationTemplatesLocation=" + listed[0] +
                           "\nConfigurationTemplatesLocation=" + listed[1] + "\n");
  untouched();
}

// What the kit's description of the language lacks comes from its English
// one, as the description document does; the placeholders only when neither
// names it.
TEST_F(UnattendedTest, WelcomeTextFromTheKitsDescriptionOfTheLanguage) {
  const std::string welcome = "Welcome to the product installation program ";
  const struct {
    const char* name;
    std::vector<kitwriter::DescriptionSpec> descriptions;
    const char16_t* language;
    std::string names;
  } cases[] = {
      {"English", {{u"EN", u"Demo", u"Vendor", u""}, {u"de", u"Produkt \u00dc", u"", u""}}, u"en", "Demo (Vendor)."},
      {"German, its vendor from English",
       {{u"EN", u"Demo", u"Vendor", u""}, {u"de", u"Produkt \u00dc", u"", u""}},
       u"DE",
       "Produkt \u00dc (Vendor)."},
      {"not in the kit: English", {{u"EN", u"Demo", u"Vendor", u""}, {u"de", u"Produkt", u"", u""}}, u"ru",
       "Demo (Vendor)."},
      {"English lacks the vendor too", {{u"en", u"Demo", u"", u""}}, u"ka", "Demo (<Vendor>)."},
      {"no English description", {{u"de", u"Produkt", u"Anbieter", u""}}, u"ka", "<Product> (<Vendor>)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    makeKit(kFiles, c.descriptions);
    InstallProcessData::Kit kit;
    ASSERT_EQ(kit.open(W(kitPath)), 0u);
    EXPECT_EQ(N(welcomeText(kit, c.language)), welcome + c.names);
    kit.close();
  }
}

TEST(ProgressLine, FitsTheWidthKeepingTheFilesName) {
  struct Case {
    int percent;
    const char16_t* text;
    size_t width;
    const char16_t* line;
  } cases[] = {
      {0, u"Preparing to copy...", 79, u"  0% Preparing to copy..."},
      {7, u"/t/a.cfg", 79, u"  7% /t/a.cfg"},
      {100, u"Copying complete...", 79, u"100% Copying complete..."},
      {-3, u"x", 79, u"  0% x"},
      {250, u"x", 79, u"100% x"},
      {42, u"/templates/dir/file.cfg", 20, u" 42% ...dir/file.cfg"},
      {42, u"/templates/dir/file.cfg", 28, u" 42% /templates/dir/file.cfg"},
      {42, u"/templates/dir/file.cfg", 8, u" 42% "},
      {42, u"/templates/dir/file.cfg", 3, u" 42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressLine(c.percent, c.text, c.width), WString(c.line)) << c.percent << " " << c.width;
    EXPECT_LE(progressLine(c.percent, c.text, c.width).size(), c.width);
  }
}

TEST(ConsoleReportTest, ProgressRedrawsInPlaceAndEndsBeforeTheNextLine) {
  std::string out;
  ConsoleReport terminal([&](const std::string& bytes) { out += bytes; }, true, 30);
  terminal.line(u"Welcome");
  terminal.progress(0, u"Preparing to copy...");
  terminal.progress(0, u"Preparing to copy...");  // unchanged: not drawn again
  terminal.progress(50, u"/t/x.cfg");
  terminal.progress(100, u"/t/a very long name of a file.cfg");
  terminal.line(u"Done");
  terminal.line(u"Next");
  EXPECT_EQ(out,
            "Welcome\n"
            "\r  0% Preparing to copy..."
            "\r 50% /t/x.cfg            "  // blanks over the rest of the longer line
            "\r100% ...ng name of a file.cfg"
            "\nDone\nNext\n");

  // Not a terminal: the lines only. A hostile name cannot send the terminal
  // a command, nor break the line.
  out.clear();
  ConsoleReport log([&](const std::string& bytes) { out += bytes; }, false, 0);
  log.progress(10, u"/t/x");
  log.line(u"a\x1b]0;title\x07\r\nb\u0085\u00fc");
  EXPECT_EQ(out, "a?]0;title???b?\xC3\xBC\n");
}

TEST_F(UnattendedTest, RunInstallsRecordsAndReportsLineByLine) {
  makeKit(kFiles);
  writeStarter("DefaultVersion=8.3\nConfigurationTemplatesLocation=/old\n");
  const std::string given = root + "/t 'q' $HOME \u00fc\u0448";
  const std::string arg = "-D" + given;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", installing(given), kSuccess,
                           summary(4, 0, 0)}));
  EXPECT_EQ(read_file(given + "/sub/b.cfg"), "b\n");
  EXPECT_EQ(read_file(given + "/\u0448\u0430\u0431\u043b\u043e\u043d\u044b/\u043e\u0442\u0447\u0451\u0442.tpl"),
            "report\n");
  EXPECT_EQ(stat_of(given + "/a-first.cfg").st_mtim.tv_sec, kBaseTime);
  const std::string recorded = starter();
  EXPECT_NE(recorded.find("DefaultVersion=8.3"), std::string::npos) << recorded;
  EXPECT_LT(recorded.find("ConfigurationTemplatesLocation=" + given + "\n"),
            recorded.find("ConfigurationTemplatesLocation=/old"))
      << recorded;
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());

  // Without -D: the proposed directory, and the run speaks German.
  std::remove((home + "/.Qr/qrestart/qrestart.cfg").c_str());
  set_resource_lang(kLangGerman);
  const int status = run(parsed({"-S", "-Lde"}));
  set_resource_lang(kLangEnglish);
  EXPECT_EQ(status, kExitInstalled);
  EXPECT_EQ(output, lines({"Willkommen beim Installationsprogramm des Produkts Demoprodukt \u00dc (Vendor).",
                           "Installation in das Vorlagenverzeichnis " + home + "/.qrw5/Qr/qrw5/tmplts...",
                           "Konfiguration erfolgreich installiert.",
                           "Dateien kopiert: 4, ersetzt: 0, bereits aktuell: 0."}));
  EXPECT_EQ(read_file(defaultTarget() + "zz-sub/late.cfg"), "late\n");
  EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + home + "/.qrw5/Qr/qrw5/tmplts\n");
}

// A file the run replaces keeps its permission bits (a template made
// group-writable for a team stays so); a file it makes new follows the
// create rule, 0660 less the umask, or exactly --mode, whatever the umask.
TEST_F(UnattendedTest, ReplacedFilesKeepTheirModeNewOnesTakeTheRuleOrTheGivenMode) {
  makeKit(kFiles);
  struct Case {
    const char* name;
    std::vector<const char*> args;
    mode_t umask;
    int before;       // the mode of an older a-first.cfg there; -1: none there
    mode_t replaced;  // a-first.cfg afterwards
    mode_t created;   // sub/b.cfg (new) afterwards
  } cases[] = {
      {"0664 replaced", {"-S"}, 027, 0664, 0664, 0640},
      {"0755 replaced", {"-S"}, 022, 0755, 0755, 0640},
      {"0600 replaced, --mode for the new ones", {"-S", "--mode", "0644"}, 077, 0600, 0600, 0644},
      {"all new, --mode=444", {"-S", "--mode=444"}, 022, -1, 0444, 0444},
      {"all new, the rule", {"-S"}, 002, -1, 0660, 0660},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string into = root + "/modes" + std::to_string(number++);
    if (c.before >= 0) {
      write_file(into + "/a-first.cfg", "older\n");
      set_time(into + "/a-first.cfg", kBaseTime - 1000);
      ASSERT_EQ(0, chmod((into + "/a-first.cfg").c_str(), static_cast<mode_t>(c.before)));
    }
    const std::string dashD = "-D" + into;
    std::vector<const char*> args = c.args;
    args.push_back(dashD.c_str());
    const mode_t saved = umask(c.umask);
    const int status = run(parsed(args));
    umask(saved);
    ASSERT_EQ(status, kExitInstalled) << output;
    EXPECT_EQ(read_file(into + "/a-first.cfg"), "first=1\n");
    EXPECT_EQ(stat_of(into + "/a-first.cfg").st_mode & 07777, c.replaced);
    EXPECT_EQ(stat_of(into + "/sub/b.cfg").st_mode & 07777, c.created);
  }
}

// A failure says which file and why, after the worker's own message: the
// path whole on a console, and the system's reason (or ours where the system
// has none); the target is put back either way.
TEST_F(UnattendedTest, FailedRunRollsBackAndReportsWhatFailedAndWhy) {
  makeKit(kFiles);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string failed;  // the path named
    std::string reason;
  } cases[] = {
      {"a file where the kit needs a directory", [&] { write_file(t("zz-sub"), "in the way\n"); }, t("zz-sub"),
       "Not a directory"},
      {"a full disk", [&] { g_faults.enospcPath = t("sub/b.cfg"); }, t("sub/b.cfg"), "No space left on device"},
      {"an unwritable directory", [&] { g_faults.failWritePath = t("sub/b.cfg"); }, t("sub/b.cfg"),
       "Permission denied"},
      {"a directory where a template goes", [&] { ASSERT_EQ(0, mkdir(t("sub/b.cfg").c_str(), 0755)); },
       t("sub/b.cfg"), "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    g_faults.reset();
    // An older file the worker replaces first, then the fault.
    write_file(t("a-first.cfg"), "mine\n");
    set_time(t("a-first.cfg"), kBaseTime - 1000);
    write_file(t("mine/notes.txt"), "keep\n");
    ASSERT_EQ(0, mkdir(t("sub").c_str(), 0755));
    c.arrange();
    const std::string before = snapshot(target);
    const std::string arg = "-D" + target;
    int status;
    {
      ScopedSysCalls seam(faulty_calls());
      status = run(parsed({"-S", arg.c_str()}));
    }
    EXPECT_EQ(status, kExitFailed);
    EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", installing(target),
                             kInstallError + ": " + c.failed + ": " + c.reason, kErrorFinish, summary(0, 0, 0)}));
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(starter(), "<none>");
    EXPECT_EQ(kitCopies(), std::set<std::string>());
    EXPECT_EQ(backups(), std::set<std::string>());
  }
}

// A person saves a template at its name while the run writes the kit's
// version of it: the run fails, the saved file stays, and the version the
// run had moved aside cannot go back over it. The failure does not say the
// directory is as it was before; it names the folder that keeps that
// version, and so does the answer for scripts.
std::function<void(int, const char*)> g_savedAtRename;
int saving_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  if (g_savedAtRename) g_savedAtRename(toDir, to);
  return kRealSysCalls.renameat2(fromDir, from, toDir, to, flags);
}

TEST_F(UnattendedTest, AFileSavedWhileTheRunReplacesItIsKeptAndTheFailureSaysWhereTheOldOneIs) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000);
  bool saved = false;
  g_savedAtRename = [&](int, const char* to) {
    if (saved || std::string(to) != "a-first.cfg") return;
    saved = true;
    write_file(t("a-first.cfg"), "saved meanwhile\n");
  };
  SysCalls calls = kRealSysCalls;
  calls.renameat2 = saving_renameat2;
  const std::string arg = "-D" + target;
  int status;
  {
    ScopedSysCalls seam(calls);
    status = run(parsed({"-S", arg.c_str()}));
  }
  g_savedAtRename = nullptr;
  ASSERT_TRUE(saved);
  EXPECT_EQ(status, kExitFailed);
  EXPECT_EQ(read_file(t("a-first.cfg")), "saved meanwhile\n");
  const std::string kept = backup_dir();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept_contents(kept), std::set<std::string>{"mine\n"});
  const std::string finish = "The installation failed. Not every file could be put back: the ones that could not "
                             "are kept in the folder " + kept + ".";
  EXPECT_NE(output.find("\n" + finish + "\n"), std::string::npos) << output;
  EXPECT_EQ(output.find(kErrorFinish), std::string::npos) << output;
  EXPECT_EQ(narrow_utf8(runReport.keptIn), kept);
  EXPECT_NE(run_report_json(runReport).find("\"kept_in\":\"" + kept + "\""), std::string::npos)
      << run_report_json(runReport);
}

// A person saves over a template the run has already replaced, and then the
// run is cancelled: their file stays, so the old version cannot go back, and
// the cancellation says where that version is kept instead of "as it was
// before".
TEST_F(UnattendedTest, ACancelledRunThatCannotPutAFileBackSaysWhereItIsKept) {
  makeKit(numbered_files(20, true));
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000);
  bool saved = false;
  Installer::s_beforeEntry = [&](const std::string& path) {
    if (saved) {
      usleep(20000);
      return;
    }
    if (path != t("d/f105.cfg")) return;
    saved = true;
    write_file(t("a-first.cfg.new"), "saved after the run wrote it\n");
    ASSERT_EQ(0, rename(t("a-first.cfg.new").c_str(), t("a-first.cfg").c_str()));
    raise(SIGTERM);
  };
  const std::string arg = "-D" + target;
  const int status = run(parsed({"-S", arg.c_str()}));
  Installer::s_beforeEntry = nullptr;
  ASSERT_TRUE(saved);
  EXPECT_EQ(status, kExitCancelled);
  EXPECT_EQ(read_file(t("a-first.cfg")), "saved after the run wrote it\n");
  const std::string kept = backup_dir();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept_contents(kept), std::set<std::string>{"mine\n"});
  EXPECT_NE(output.find("\nInstallation cancelled. Not every file could be put back: the ones that could not are kept "
                        "in the folder " + kept + ".\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find(kCancelled), std::string::npos) << output;
  EXPECT_NE(run_report_json(runReport).find("\"kept_in\":\"" + kept + "\""), std::string::npos);
  EXPECT_FALSE(exists(t("d"))) << "the run's own files went";
}

// A templates directory that the run had to make, levels of its path and
// all, goes again when the run fails: "has not been changed" must be true of
// the folder it was made in too, times included.
TEST_F(UnattendedTest, AFailedRunIntoANewDirectoryRemovesTheLevelsItMade) {
  makeKit(kFiles);
  const std::string parent = root + "/n\u00e9w '$X'";
  ASSERT_EQ(0, mkdir(parent.c_str(), 0755));
  set_time(parent, kBaseTime - 3, 4);
  const std::string given = parent + "/a b/c";
  const std::string before = snapshot(parent);
  g_faults.enospcPath = given + "/sub/b.cfg";
  const std::string arg = "-D" + given;
  int status;
  {
    ScopedSysCalls seam(faulty_calls());
    status = run(parsed({"-S", arg.c_str()}));
  }
  EXPECT_EQ(status, kExitFailed);
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", installing(given),
                           kInstallError + ": " + given + "/sub/b.cfg: No space left on device", kErrorFinish,
                           summary(0, 0, 0)}));
  EXPECT_EQ(entry_names(parent), std::vector<std::string>());
  EXPECT_EQ(snapshot(parent), before);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

TEST_F(UnattendedTest, ADeadRunIsUndoneAndAnnouncedWhateverDirectoryThisRunTargets) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000, 5);
  const std::string before = snapshot(target);
  {
    // A run into `target` that dies half-way: its journal and registration
    // stay, its lock goes with it.
    Rollback dead;
    ASSERT_EQ(0u, dead.start(W(target + "/")));
    ASSERT_EQ(0u, dead.storeRBFile(W(t("a-first.cfg"))));
    write_file(t("a-first.cfg"), "half");
  }
  const std::string other = root + "/other";
  const std::string arg = "-D" + other;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(output.find("An earlier installation into the template directory " + target + " was interrupted."), 0u)
      << output;
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(backups(), std::set<std::string>());
  EXPECT_EQ(read_file(other + "/sub/b.cfg"), "b\n");
}

// A backup that cannot go back (a folder now stands at its name) is kept,
// and the announcement says so instead of claiming the directory restored.
TEST_F(UnattendedTest, ADeadRunUndonePartlyIsAnnouncedAsSuch) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  {
    Rollback dead;
    ASSERT_EQ(0u, dead.start(W(target + "/")));
    ASSERT_EQ(0u, dead.storeRBFile(W(t("a-first.cfg"))));
  }
  write_file(t("a-first.cfg/other.txt"), "another program's\n");
  const std::string other = root + "/other";
  const std::string arg = "-D" + other;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(output.find("An earlier installation into the template directory " + target +
                        " was interrupted. Not every file could be put back"),
            0u)
      << output;
  EXPECT_EQ(read_file(t("a-first.cfg/other.txt")), "another program's\n");
  EXPECT_NE(backups(), std::set<std::string>());
}

// TMPDIR inside the templates directory: the kit's temporary copy comes and
// goes there. A run that fails leaves that folder as it was, times included.
TEST_F(UnattendedTest, ATemporaryDirectoryInsideTheTargetKeepsItsTimesWhenNothingIsInstalled) {
  makeKit(kFiles);
  const std::string inside = t("tmp");
  ASSERT_EQ(0, mkdir(inside.c_str(), 0755));
  ASSERT_EQ(0, mkdir(t("sub").c_str(), 0755));
  ASSERT_EQ(0, mkdir(t("sub/b.cfg").c_str(), 0755));  // a folder where a template goes
  set_time(inside, kBaseTime - 5, 7);
  set_time(target, kBaseTime - 6, 8);
  test_support::ScopedEnv tmpdir("TMPDIR", inside.c_str());
  const std::string arg = "-D" + target;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitFailed);
  EXPECT_EQ(stat_of(inside).st_mtim.tv_sec, kBaseTime - 5);
  EXPECT_EQ(stat_of(inside).st_mtim.tv_nsec, 7);
  EXPECT_EQ(stat_of(target).st_mtim.tv_sec, kBaseTime - 6);
  EXPECT_EQ(entry_names(inside), std::vector<std::string>());
}

// The state folder decides what recovery acts on: one that others may write
// into refuses every start, before anything is touched, and says why.
TEST_F(UnattendedTest, AStateFolderOthersMayWriteIntoRefusesTheStart) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000, 5);
  const std::string state = root + "/state/qrw5-setup";
  ASSERT_EQ(0, mkdir((root + "/state").c_str(), 0700));
  ASSERT_EQ(0, mkdir(state.c_str(), 0777));
  ASSERT_EQ(0, chmod(state.c_str(), 0777));
  const std::string before = snapshot(target);
  const std::string arg = "-D" + target;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitCannotStart);
  EXPECT_EQ(output, lines({"The folder " + state +
                           ", where the installation program keeps track of installations under way, cannot be "
                           "used: other users may write into it. Make it a folder of your own that only you can "
                           "write to, and start the installation program again."}));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(N(runReport.file), state);
}

// The log says what each file got and how the run ended, in the state
// folder and in the file of --log; a log that cannot be written is said once
// and changes nothing else.
TEST_F(UnattendedTest, TheLogSaysEachDecisionAndNeverFailsTheRun) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "older\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000, 0);
  write_file(t("sub/b.cfg"), "newer\n");
  set_time(t("sub/b.cfg"), kBaseTime + 1000, 0);
  const std::string mine = root + "/my log";
  const std::string arg = "-D" + target;
  ASSERT_EQ(kExitInstalled, run(parsed({"-S", arg.c_str(), "--log", mine.c_str()})));
  const std::string logged = read_file(mine);
  EXPECT_EQ(logged, read_file(root + "/state/qrw5-setup/log"));
  std::vector<std::string> words;
  std::istringstream lines(logged);
  for (std::string line; std::getline(lines, line);) {
    // Without the time and the run's word.
    const size_t second = line.find(' ', line.find(' ') + 1);
    words.push_back(line.substr(second + 1));
  }
  const std::vector<std::string> expected = {
      "start " + target,
      "replace older a-first.cfg",
      "keep up-to-date sub/b.cfg",
      "copy missing \u0448\u0430\u0431\u043b\u043e\u043d\u044b/\u043e\u0442\u0447\u0451\u0442.tpl",
      "copy missing zz-sub/late.cfg",
      "end installed -",
  };
  EXPECT_EQ(expected, words);
  EXPECT_EQ(runReport.logError, 0);

  // A failing run ends its lines with the kind of its failure.
  std::filesystem::remove_all(target);
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  std::filesystem::create_directories(t("zz-sub/late.cfg"));
  EXPECT_EQ(kExitFailed, run(parsed({"-S", arg.c_str(), "--log", mine.c_str()})));
  std::string last;
  std::istringstream again(read_file(mine));
  for (std::string line; std::getline(again, line);) last = line;
  ASSERT_NE(last.find(" end "), std::string::npos) << last;
  EXPECT_EQ(" end failed in-the-way", last.substr(last.find(" end ")));

  // A directory where the log file goes: installed all the same, and said.
  std::filesystem::remove_all(target);
  std::filesystem::remove(mine);
  ASSERT_EQ(0, mkdir(mine.c_str(), 0700));
  EXPECT_EQ(kExitInstalled, run(parsed({"-S", arg.c_str(), "--log", mine.c_str()})));
  const std::string said = "The log of this installation could not be written to " + mine + ": ";
  const size_t at = output.find(said);
  EXPECT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find(said, at + 1), std::string::npos) << "said once";
  EXPECT_EQ(runReport.logError, EISDIR);
  EXPECT_EQ(N(runReport.logFailed), mine);
  EXPECT_EQ(read_file(t("a-first.cfg")), "first=1\n");
}

TEST_F(UnattendedTest, ABusyTemplatesDirectoryIsRefusedWithNothingTouched) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000, 5);
  TemplatesLock other;  // another run's
  ASSERT_EQ(0u, other.acquire(W(target), 0, nullptr, false));
  const std::string before = snapshot(target);
  const std::string arg = "-D" + target;
  SessionOptions shortWait;
  shortWait.lockWaitMilliseconds = 300;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()}), shortWait), kExitCannotStart);
  EXPECT_NE(output.find("Another installation into the template directory " + target + " is in progress."),
            std::string::npos)
      << output;
  // The answer for scripts says where and why as well.
  EXPECT_EQ(N(runReport.file), target);
  EXPECT_EQ(N(runReport.reason), "Another installation into the template directory " + target +
                                     " is in progress. Wait until it has finished and start the installation "
                                     "program again.");
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

// A signal while the run waits for another run's lock ended it cancelled
// with an answer that named nothing: no file, no reason, no kind.
TEST_F(UnattendedTest, ASignalWhileWaitingForABusyDirectoryEndsCancelledAndSaysWhere) {
  makeKit(kFiles);
  TemplatesLock other;  // another run's
  ASSERT_EQ(0u, other.acquire(W(target), 0, nullptr, false));
  const std::string before = snapshot(target);
  const std::string arg = "-D" + target + "/";
  SessionOptions longWait;
  longWait.lockWaitMilliseconds = 60000;
  std::thread signaller([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGTERM);
  });
  const int status = run(parsed({"-S", arg.c_str()}), longWait);
  signaller.join();
  EXPECT_EQ(status, kExitCancelled);
  EXPECT_EQ(N(runReport.target), target);
  EXPECT_EQ(N(runReport.file), target);
  EXPECT_EQ(N(runReport.reason), kCancelled);
  EXPECT_EQ(runReport.kind, "cancelled");
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

// Scripts read the templates directory from the answer, whatever ended the
// run: a full path without a final "/" as soon as one was given or
// proposed, refusals before the kit was read included; nothing where what
// was given names no place.
TEST_F(UnattendedTest, TheAnswerNamesTheTargetAsAFullPathWithoutAFinalSlash) {
  const std::string given = "-D" + target + "/";
  const std::string relative = "-Drelative/t/";
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool kit;
    bool busy;
    int status;
    std::string target;
  } cases[] = {
      // First: an install records its directory, which is proposed from then on.
      {"proposed", {"-S"}, true, false, kExitInstalled, home + "/.qrw5/Qr/qrw5/tmplts"},
      {"installed", {"-S", given.c_str()}, true, false, kExitInstalled, target},
      {"no kit", {"-S", given.c_str()}, false, false, kExitCannotStart, target},
      {"busy", {"-S", given.c_str()}, true, true, kExitCannotStart, target},
      {"relative", {"-S", relative.c_str()}, true, false, kExitCannotStart, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kitPath.c_str());
    if (c.kit) makeKit(kFiles);
    std::filesystem::create_directories(target);
    TemplatesLock other;
    if (c.busy) {
      ASSERT_EQ(0u, other.acquire(W(target), 0, nullptr, false));
    }
    SessionOptions shortWait;
    shortWait.lockWaitMilliseconds = 300;
    EXPECT_EQ(run(parsed(c.args), shortWait), c.status) << output;
    EXPECT_EQ(N(runReport.target), c.target);
  }
}

// Where the worker stands when the signal comes; slows it from then on, so
// that the main thread sees the signal before the last file is done.
std::atomic<int> g_compareOpens{0};
extern "C" void ownTermHandler(int) {}

TEST_F(UnattendedTest, TerminationSignalCancelsRollsBackAndPutsTheHandlerBack) {
  makeKit(numbered_files(60, true));
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000);
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);

  // The caller's own handling of SIGTERM, which must be back afterwards.
  struct sigaction own;
  std::memset(&own, 0, sizeof own);
  own.sa_handler = ownTermHandler;
  sigemptyset(&own.sa_mask);
  struct sigaction saved;
  sigaction(SIGTERM, &own, &saved);

  g_faults.targetPrefix = target + "/";
  g_compareOpens = 0;
  g_faults.onCompareOpen = [](const std::string&) {
    const int n = ++g_compareOpens;
    if (n == 2) raise(SIGTERM);
    if (n >= 2) usleep(50000);
  };
  int status;
  {
    ScopedSysCalls seam(faulty_calls());
    const std::string arg = "-D" + target;
    status = run(parsed({"-S", arg.c_str()}));
  }
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  sigaction(SIGTERM, &saved, nullptr);

  EXPECT_EQ(status, kExitCancelled);
  // No error of the worker's: the cancellation was asked for.
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", installing(target),
                           kCancelled, summary(0, 0, 0)}));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(after.sa_handler, ownTermHandler);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());
}

TEST_F(UnattendedTest, RefusedStartIsTheOnlyLine) {
  EXPECT_EQ(run(parsed({"-S"})), kExitCannotStart);
  EXPECT_EQ(output, "Distribution kit file " + kitPath + " not found.\n");
  makeKit(kFiles);
  EXPECT_EQ(run(parsed({"-S", "-D"})), kExitCannotStart);
  EXPECT_EQ(output, kEmptyTarget + "\n");
  EXPECT_EQ(snapshot(target), "");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}


// ------------------------------------------------------------- faults at the edges of the run

// The starter file is shared with other programs; one too large to take over
// (over 16 MiB) was left alone, rightly, but the run said nothing and the
// person never learnt that the directory was not recorded.
TEST_F(UnattendedTest, ADirectoryThatCannotBeRecordedIsReportedAndTheRunStaysInstalled) {
  makeKit(kFiles);
  const std::string starterPath = home + "/.Qr/qrestart/qrestart.cfg";
  writeStarter("ConfigurationTemplatesLocation=/old\n" + std::string(17u << 20, '#') + "\n");
  const std::string before = read_file(starterPath);
  const std::string arg = "-D" + target;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", installing(target), kSuccess,
                           "The template directory was not recorded in the file " + starterPath +
                               ": File too large.",
                           summary(4, 0, 0)}));
  EXPECT_EQ(read_file(target + "/sub/b.cfg"), "b\n");
  EXPECT_TRUE(read_file(starterPath) == before) << "the shared file was changed";
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

// A termination signal while the kit is inflated: the inflation of a big kit
// went on to its end, the welcome page followed, and only then did the run
// stop. It stops at once, says nothing (nobody waits for it) and leaves no
// part of the inflated copy.
int g_statvfsCalls = 0;
int raising_statvfs(const char* path, struct statvfs* status) {
  if (++g_statvfsCalls == 1) raise(SIGTERM);
  return kRealSysCalls.statvfs(path, status);
}
int g_writes = 0;
ssize_t counting_write(int fd, const void* buffer, size_t count) {
  ++g_writes;
  return kRealSysCalls.write(fd, buffer, count);
}

TEST_F(UnattendedTest, TerminationSignalDuringTheInflationStopsItAndRemovesThePart) {
  std::vector<KitFile> big = kFiles;
  big.push_back({"zeros.bin", std::string(64u << 20, '\0'), kBaseTime});
  makeKit(twice(big));
  SysCalls calls = kRealSysCalls;
  calls.statvfs = raising_statvfs;
  calls.write = counting_write;
  g_statvfsCalls = 0;
  g_writes = 0;
  int status;
  {
    ScopedSysCalls seam(calls);
    const std::string arg = "-D" + target;
    status = run(parsed({"-S", arg.c_str()}));
  }
  EXPECT_EQ(status, kExitCancelled);
  EXPECT_EQ(output, "");
  // The answer names the directory given, though the run never reached it.
  EXPECT_EQ(N(runReport.target), target);
  EXPECT_EQ(runReport.kind, "cancelled");
  EXPECT_LT(g_writes, 100) << "the inflation went on after the signal";
  EXPECT_EQ(snapshot(target), "");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

// A run that was killed (SIGKILL, a power cut) leaves its inflated copy of
// the kit behind; the next run of any mode removes such copies, but never
// one that a live run holds, nor a file of the user's that merely has a
// name like theirs.
TEST_F(UnattendedTest, EveryRunRemovesStaleKitCopiesButNotLiveOnes) {
  makeKit(twice(kFiles));
  InstallProcessData::Kit live;
  ASSERT_EQ(live.open(W(kitPath)), 0u);
  const std::string stale1 = killed_reader_copy(kitPath);
  const std::string stale2 = killed_reader_copy(kitPath);
  ASSERT_FALSE(stale1.empty());
  ASSERT_FALSE(stale2.empty());
  write_file(tmp + "/edf notes", "the user's own");
  write_file(tmp + "/edfbackup", "notes\n");
  const std::string liveName = N(live.tempFileName).substr(tmp.size() + 1);
  EXPECT_EQ(kitCopies(), (std::set<std::string>{"edf notes", "edfbackup", liveName, stale1.substr(tmp.size() + 1),
                                                stale2.substr(tmp.size() + 1)}));
  // Even a run that is refused at once.
  std::remove(kitPath.c_str());
  EXPECT_EQ(run(parsed({"-S"})), kExitCannotStart);
  EXPECT_EQ(kitCopies(), (std::set<std::string>{"edf notes", "edfbackup", liveName}));
  EXPECT_EQ(read_file(tmp + "/edfbackup"), "notes\n");
  live.close();
  EXPECT_EQ(kitCopies(), (std::set<std::string>{"edf notes", "edfbackup"}));
}

// Memory exhausted on the worker: the exception left the thread and ended
// the process (std::terminate), the target half-written and the kit's copy
// left behind. The worker fails like any other failure and rolls back.
TEST_F(UnattendedTest, MemoryExhaustedOnTheWorkerRollsBackAndFails) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000);
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);
  g_faults.targetPrefix = target + "/";
  g_compareOpens = 0;
  g_faults.onCompareOpen = [](const std::string&) {
    if (++g_compareOpens == 3) throw std::bad_alloc();
  };
  int status;
  {
    ScopedSysCalls seam(faulty_calls());
    const std::string arg = "-D" + target;
    status = run(parsed({"-S", arg.c_str()}));
  }
  EXPECT_EQ(status, kExitFailed);
  // The rollback took back what was copied or replaced: the summary says so.
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", installing(target),
                           kInstallError + ": Cannot allocate memory", kErrorFinish, summary(0, 0, 0)}));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());
}

// The home directory decides where the proposal and the starter file go. In
// the C locale a non-ASCII home is taken as UTF-8 (the kit's non-ASCII names
// too); a home that does not convert at all refuses the start with its name
// shown, and nothing is proposed, installed or recorded anywhere, least of
// all under the root or the working directory.
TEST_F(UnattendedTest, HomeInEachLocaleOrARefusalNeverAnotherPlace) {
  makeKit(kFiles);
  struct Case {
    const char* locale;
    const char* homeName;  // bytes
    const char* line;      // null: installs; else the one line of the refusal
  } cases[] = {
      {"C", "h\xC3\xB6m\xC3\xA9", nullptr},
      {"POSIX", "\xD0\xB4\xD0\xBE\xD0\xBC", nullptr},
      {"C.UTF-8", "h\xC3\xB6m\xC3\xA9", nullptr},
      {"C", "h\xF6m\xE9", "The home folder \"%s\" cannot be used"},
      {"C.UTF-8", "h\xF6m\xE9", "The home folder \"%s\" cannot be used"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.homeName);
    test_support::ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.available());
    const std::string parent = root + "/" + std::to_string(++row);
    ASSERT_EQ(0, mkdir(parent.c_str(), 0755));
    const std::string odd = parent + "/" + c.homeName;
    ASSERT_EQ(0, mkdir(odd.c_str(), 0755));
    test_support::ScopedEnv homeVar("HOME", odd.c_str());

    install::Engine engine;
    InstallStart start;
    const char* refusal = prepareInstall(W(kitPath), parsed({"-S"}), engine, start);
    if (c.line == nullptr) {
      ASSERT_EQ(refusal, nullptr);
      EXPECT_EQ(narrow_lib(start.targetDir), odd + "/.qrw5/Qr/qrw5/tmplts/");
      engine.close();
      ASSERT_EQ(run(parsed({"-S"})), kExitInstalled) << output;
      const std::string installed = odd + "/.qrw5/Qr/qrw5/tmplts";
      EXPECT_EQ(read_file(installed + "/\xD1\x88\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B/"
                                      "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82.tpl"),
                "report\n");
      EXPECT_EQ(read_file(odd + "/.Qr/qrestart/qrestart.cfg"),
                "ConfigurationTemplatesLocation=" + installed + "\n");
    } else {
      EXPECT_STREQ(refusal, "IDS_ERROR_BADHOME");
      EXPECT_EQ(run(parsed({"-S"})), kExitCannotStart);
      std::string expected = c.line;
      expected.replace(expected.find("%s"), 2, parent + "/h\xEF\xBF\xBDm\xEF\xBF\xBD");
      EXPECT_EQ(output.compare(0, expected.size(), expected), 0) << output;
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
      EXPECT_EQ(snapshot(odd), "");
    }
    EXPECT_EQ(kitCopies(), std::set<std::string>());
    struct stat st;
    EXPECT_NE(lstat("tmplts", &st), 0) << "made in the working directory";
    EXPECT_NE(lstat("/.qrw5", &st), 0) << "made under the root";
    EXPECT_NE(lstat("/.Qr", &st), 0) << "made under the root";
  }
}

// A front end that plays a person from a script: each wait takes the next
// event (a function may run first, to type a path or raise a signal), each
// box is answered from a list, and everything shown is recorded.
struct Step {
  FrontEndEvent event;
  std::function<void()> before;
  bool inCopy = false;  // taken while the files are copied, and only then
};

class ScriptedFrontEnd {
 public:
  std::vector<Step> script;
  std::vector<unsigned> answers;  // for the boxes, in order; none left: kMbResultNone
  WString typed;                  // the path page's text as typed
  std::vector<int> pages;         // states shown, in order
  std::vector<std::string> texts; // the pages' texts, in order
  std::vector<std::string> boxes; // texts of the boxes, in order
  std::vector<unsigned> kinds;    // their kMb* flags (a question with buttons of its own: kMbQuestion)
  std::vector<std::string> progress;  // the progress texts, in order, each once
  bool wantDescription = false;   // the success page's check box
  int currentState = kStateNone;
  std::function<void(int state)> onPage;  // runs when a page is shown
  std::vector<PageView> views;             // the pages as shown, buttons too
  std::vector<int> bars;                   // every percentage the bar showed
  // Runs while a box is open, before it is answered: the person reads.
  std::function<void(const std::string& text)> whileAsked;

  static const FrontEndOps& ops() {
    static const FrontEndOps table = {
        "scripted",
        true,
        [](const FrontEndStart&, WString&) -> void* { return nullptr; },
        [](void*) {},
        [](void* self, const PageView& page) {
          auto& me = of(self);
          me.pages.push_back(page.state);
          me.texts.push_back(N(page.text));
          me.views.push_back(page);
          me.currentState = page.state;
          if (me.onPage) me.onPage(page.state);
          // What the path page shows is what the box holds until typed over.
          if (page.state == kStateSelectPath) me.typed = page.targetDir;
        },
        [](void* self, int percent, const WString& text) {
          auto& me = of(self);
          me.bars.push_back(percent);
          if (me.progress.empty() || me.progress.back() != N(text)) me.progress.push_back(N(text));
        },
        [](void* self, const WString& text, unsigned flags) { return of(self).box(text, flags); },
        [](void* self, const WString& text, const WString&, const WString&) {
          return of(self).box(text, kMbQuestion);
        },
        [](void* self, WakeEvent& wake, int timeoutMs) {
          auto& me = of(self);
          if (me.currentState == kStateInstalling) {
            // The copy runs on; a step meant for the installation waits for
            // the first wait of it.
            if (me.script.empty() || !me.script.front().inCopy) {
              wake.wait(timeoutMs);
              return kEventNone;
            }
          }
          // Walked away; a step for the copy is taken while it runs.
          if (me.script.empty() || (me.script.front().inCopy && me.currentState != kStateInstalling)) {
            return kEventClose;
          }
          Step step = me.script.front();
          me.script.erase(me.script.begin());
          if (step.before) step.before();
          return step.event;
        },
        [](void* self) { return of(self).typed; },
        [](void* self) { return of(self).wantDescription; },
    };
    return table;
  }

 private:
  static ScriptedFrontEnd& of(void* self) { return *static_cast<ScriptedFrontEnd*>(self); }
  unsigned box(const WString& text, unsigned flags) {
    boxes.push_back(N(text));
    kinds.push_back(flags);
    if (whileAsked) whileAsked(boxes.back());
    // One who has walked away (nothing left to do) and closed the window
    // confirms whatever it asks; otherwise an unplanned box is closed
    // unanswered.
    if (answers.empty()) return script.empty() ? kMbResultYes : kMbResultNone;
    const unsigned answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
};

class SessionTest : public UnattendedTest {
 protected:
  int runSession(ScriptedFrontEnd& person, std::vector<const char*> args = {},
                 SessionOptions options = SessionOptions()) {
    TerminationSignals signals;
    InstallSession session(W(kitPath), parsed(args), signals, options);
    return session.run(ScriptedFrontEnd::ops(), &person);
  }
};

TEST_F(SessionTest, WizardPagesBackDropsTheEditEmptyPathAsksAgainThenInstalls) {
  makeKit(kFiles);
  ScriptedFrontEnd person;
  const std::string typed = root + "/typed \u00fc";
  person.script = {
      {kEventNext, nullptr},                                      // welcome -> path
      {kEventBack, [&] { person.typed = u"/somewhere/else"; }},   // an edit, then Back
      {kEventNext, nullptr},                                      // the path page again
      {kEventNext, [&] { person.typed = u""; }},                  // empty: a box, stays
      {kEventNext, [&] { person.typed = W(typed) + u"\\sub\\"; }},  // backslashes count as "/"
      {kEventNext, nullptr},                                      // Finish
  };
  EXPECT_EQ(runSession(person), kExitInstalled);
  EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateSelectPath, kStateWelcome, kStateSelectPath,
                                            kStateInstalling, kStateSuccess}));
  EXPECT_EQ(person.boxes, (std::vector<std::string>{kEmptyTarget}));
  // What is wrong is said as an error, not as a plain note.
  EXPECT_EQ(person.kinds, (std::vector<unsigned>{kMbError | kMbOk}));
  EXPECT_EQ(read_file(typed + "/sub/sub/b.cfg"), "b\n");
  EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + typed + "/sub\n");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_TRUE(person.script.empty());
}

// What a person types on the path page is taken as a shell would not: blanks
// alone, or a path relative to a working directory they cannot see, name no
// place; "~/" is their home.
TEST_F(SessionTest, TypedPathBlankOrRelativeAsksAgainTildeIsHome) {
  makeKit(kFiles);
  ScriptedFrontEnd person;
  person.script = {
      {kEventNext, nullptr},                                // welcome -> path
      {kEventNext, [&] { person.typed = u"   "; }},         // blanks: a box, stays
      {kEventNext, [&] { person.typed = u"templates"; }},   // relative: a box, stays
      {kEventNext, [&] { person.typed = u" ~/my qr/ "; }},  // the home directory
      {kEventNext, nullptr},                                // Finish
  };
  EXPECT_EQ(runSession(person), kExitInstalled);
  EXPECT_EQ(person.pages,
            (std::vector<int>{kStateWelcome, kStateSelectPath, kStateInstalling, kStateSuccess}));
  EXPECT_EQ(person.boxes, (std::vector<std::string>{
                              kEmptyTarget,
                              N(LoadResString("IDS_ERROR_RELATIVETARGET")),
                          }));
  EXPECT_EQ(person.kinds, (std::vector<unsigned>{kMbError | kMbOk, kMbError | kMbOk}));
  EXPECT_EQ(read_file(home + "/my qr/sub/b.cfg"), "b\n");
  EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + home + "/my qr\n");
  // Nothing under the working directory either.
  EXPECT_FALSE(exists("templates"));
  EXPECT_FALSE(exists("   "));
}

TEST_F(SessionTest, CancelAndCloseBeforeTheCopyEndCancelledWithNothingTouched) {
  makeKit(kFiles);
  struct Case {
    const char* name;
    std::vector<FrontEndEvent> events;
    std::vector<unsigned> answers;
    size_t boxes;
  } cases[] = {
      {"cancel on welcome, no then yes", {kEventCancel, kEventCancel}, {kMbResultNo, kMbResultYes}, 2},
      {"cancel on the path page", {kEventNext, kEventCancel}, {kMbResultYes}, 1},
      // Then the window is closed, and that is confirmed.
      {"box closed counts as no", {kEventCancel, kEventClose}, {kMbResultNone, kMbResultYes}, 2},
      // Closing the window asks as Cancel does, on every page before the copy.
      {"window closed on welcome, no then yes", {kEventClose, kEventClose}, {kMbResultNo, kMbResultYes}, 2},
      {"window closed on the path page", {kEventNext, kEventClose}, {kMbResultYes}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFrontEnd person;
    for (FrontEndEvent e : c.events) person.script.push_back({e, nullptr});
    person.answers = c.answers;
    const std::string arg = "-D" + target;
    EXPECT_EQ(runSession(person, {arg.c_str()}), kExitCancelled);
    EXPECT_EQ(person.boxes.size(), c.boxes);
    for (const std::string& box : person.boxes) EXPECT_EQ(box, "Do you really want to cancel installation?");
    EXPECT_EQ(snapshot(target), "");
    EXPECT_EQ(starter(), "<none>");
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

// A wizard ended on its first pages names the directory it showed, the one
// given with -D or the proposed one, as a full path without a final "/".
TEST_F(SessionTest, CancelledOnTheFirstPageTheAnswerNamesTheDirectoryShown) {
  makeKit(kFiles);
  const std::string given = "-D" + target + "/";
  for (bool withTarget : {true, false}) {
    SCOPED_TRACE(withTarget);
    ScriptedFrontEnd person;
    person.script = {{kEventCancel, nullptr}};
    person.answers = {kMbResultYes};
    std::vector<const char*> args;
    if (withTarget) args.push_back(given.c_str());
    TerminationSignals signals;
    InstallSession session(W(kitPath), parsed(args), signals);
    RunReport report;
    EXPECT_EQ(session.run(ScriptedFrontEnd::ops(), &person, &report), kExitCancelled);
    EXPECT_EQ(N(report.target), withTarget ? target : home + "/.qrw5/Qr/qrw5/tmplts");
    EXPECT_EQ(report.kind, "cancelled");
    EXPECT_FALSE(report.reason.empty());
  }
}

// A signal while a page waits for the person ended the wizard without any
// clean-up: the kit's inflated copy stayed in the temporary directory.
TEST_F(SessionTest, TerminationSignalOnAPageEndsCancelledAndRemovesTheKitCopy) {
  makeKit(kFiles);
  for (int page : {kStateWelcome, kStateSelectPath}) {
    SCOPED_TRACE(page);
    ScriptedFrontEnd person;
    if (page == kStateSelectPath) person.script.push_back({kEventNext, nullptr});
    person.script.push_back({kEventNone, [] { raise(SIGTERM); }});
    const std::string arg = "-D" + target;
    EXPECT_EQ(runSession(person, {arg.c_str()}), kExitCancelled);
    EXPECT_EQ(person.pages.back(), kStateError);
    EXPECT_EQ(person.boxes, std::vector<std::string>()) << "nobody is there to answer";
    EXPECT_EQ(snapshot(target), "");
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

TEST_F(SessionTest, CancelDuringTheCopyRollsBackWithoutAnErrorBox) {
  makeKit(numbered_files(40));
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [](const std::string&) { usleep(20000); };
  // Cancel and closing the window ask as on the other pages; No lets the
  // copy go on to the end, Yes rolls back. Only the question is shown: a
  // cancellation that was asked for is no error.
  const struct {
    const char* name;
    FrontEndEvent event;
    unsigned answer;
    int status;
  } cases[] = {
      {"cancel, yes", kEventCancel, kMbResultYes, kExitCancelled},
      {"window closed, yes", kEventClose, kMbResultYes, kExitCancelled},
      {"cancel, no", kEventCancel, kMbResultNo, kExitInstalled},
      {"window closed, box closed", kEventClose, kMbResultNone, kExitInstalled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFrontEnd person;
    person.script = {{c.event, nullptr, true}, {kEventNext, nullptr}};
    person.answers = {c.answer};
    int status;
    {
      ScopedSysCalls seam(faulty_calls());
      const std::string arg = "-D" + target;
      status = runSession(person, {"-S", arg.c_str()});
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(person.boxes, std::vector<std::string>{"Do you really want to cancel installation?"});
    EXPECT_EQ(kitCopies(), std::set<std::string>());
    EXPECT_EQ(backups(), std::set<std::string>());
    if (c.status == kExitCancelled) {
      // The progress page again for the rollback, then the error page.
      EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateInstalling, kStateInstalling, kStateError}));
      EXPECT_EQ(snapshot(target), before);
    } else {
      EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateInstalling, kStateSuccess}));
      EXPECT_EQ(read_file(target + "/d/f139.cfg"), "new\n");
      std::filesystem::remove_all(target + "/d");
      ASSERT_EQ(snapshot(target), before);
    }
  }
}

// The success page says where the templates are and what was done: how
// many files were written and how many were up to date already; a run
// again over the same tree says that nothing was copied.
TEST_F(SessionTest, SuccessPageSaysWhereAndHowManyFiles) {
  makeKit(kFiles);
  const std::string arg = "-D" + target + "/";
  write_file(t("a-first.cfg"), "newer of mine\n");
  set_time(t("a-first.cfg"), kBaseTime + 60, 0);
  const struct {
    const char* name;
    std::string text;
  } runs[] = {
      {"first run", "Configuration installed successfully.\n\nThe templates are in " + target +
                        ".\nFiles copied: 3. Already up to date: 1."},
      {"the same again", "Configuration installed successfully.\n\nThe templates in " + target +
                             " were already up to date (4 files): nothing was copied."},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    ScriptedFrontEnd person;
    person.script = {{kEventNext, nullptr}, {kEventNext, nullptr}, {kEventNext, nullptr}};
    EXPECT_EQ(runSession(person, {arg.c_str()}), kExitInstalled);
    ASSERT_EQ(person.pages.back(), kStateSuccess);
    EXPECT_EQ(person.texts.back(), r.text);
  }
}

// Finish with "open description" on: no program to open it, or one that
// fails, is said in a box naming the document (and the status), instead of
// nothing happening at all; as information, since the installation stands,
// and the exit status stays. A viewer that stays open is left to run.
TEST_F(SessionTest, DescriptionThatCannotBeOpenedSaysSoAndTheRunStaysInstalled) {
  makeKit({{"readme.txt", "read me\n", kBaseTime}, {"a.cfg", "a\n", kBaseTime}},
          {{u"en", u"Demo", u"Vendor", u"readme.txt"}});
  const std::string document = target + "/readme.txt";
  auto text = [&document](const char* key, const std::string& status) {
    std::string expected = N(LoadResString(key));
    expected.replace(expected.find("%s"), 2, document);
    if (!status.empty()) expected.replace(expected.find("%s"), 2, status);
    return expected;
  };
  const struct {
    const char* name;
    const char* viewer;  // the script of the xdg-open on PATH; null: none there
    std::vector<std::string> boxes;
  } cases[] = {
      {"no viewer", nullptr, {text("IDS_ERROR_NOVIEWER", "")}},
      {"no program for the type", "exit 3", {text("IDS_ERROR_VIEWERFAILED", "3")}},
      {"killed", "kill -KILL $$", {text("IDS_ERROR_VIEWERFAILED", "137")}},
      {"opened", "exit 0", {}},
      {"stays open", "exec /bin/sleep 5", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    const test_support::TempDir bin;
    if (c.viewer != nullptr) {
      write_file(bin.path() + "/xdg-open", std::string("#!/bin/sh\n") + c.viewer + "\n");
      ASSERT_EQ(0, chmod((bin.path() + "/xdg-open").c_str(), 0755));
    }
    test_support::ScopedEnv path("PATH", bin.path().c_str());
    ScriptedFrontEnd person;
    person.wantDescription = true;
    person.script = {{kEventNext, nullptr}, {kEventNext, nullptr}, {kEventNext, nullptr}};
    person.answers = {kMbResultOk};
    const std::string arg = "-D" + target;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runSession(person, {arg.c_str()}), kExitInstalled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "waited for the viewer";
    EXPECT_EQ(person.boxes, c.boxes);
    EXPECT_EQ(person.kinds, std::vector<unsigned>(c.boxes.size(), kMbInformation | kMbOk));
    EXPECT_EQ(read_file(document), "read me\n");
  }
}

// The progress names which of the kit's files is being written, of how
// many, and the file below the templates directory: the part that changes
// is never the part a narrow line cuts away.
TEST_F(SessionTest, ProgressSaysWhichFileOfHowManyBelowTheDirectory) {
  makeKit(kFiles);
  // Each file takes longer than a look at the worker, so that the page sees
  // the files and not only the end.
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [](const std::string&) { usleep(100000); };
  ScriptedFrontEnd person;
  person.script = {{kEventNext, nullptr}};
  const std::string arg = "-D" + target;
  EXPECT_EQ(runSession(person, {"-S", arg.c_str()}), kExitInstalled);
  // The page shows the worker's state as it is at each look: whichever
  // files were seen, each is named so.
  const std::set<std::string> each = {
      "File 1 of 4: a-first.cfg",
      "File 2 of 4: sub/b.cfg",
      "File 3 of 4: \u0448\u0430\u0431\u043b\u043e\u043d\u044b/\u043e\u0442\u0447\u0451\u0442.tpl",
      "File 4 of 4: zz-sub/late.cfg",
  };
  size_t files = 0;
  for (const std::string& shown : person.progress) {
    if (shown == "Preparing to copy..." || shown == "Copying complete...") continue;
    EXPECT_EQ(each.count(shown), 1u) << shown;
    ++files;
  }
  EXPECT_GT(files, 0u);
  EXPECT_EQ(person.progress.back(), "Copying complete...");
}

// Memory exhausted on the main thread: the exception reached the top of the
// program, which aborted with the kit's copy left behind. Before the worker
// has started nothing was touched: status 2. Once it has, the worker is
// stopped and rolls back: status 1. Either way a box says why.
TEST_F(SessionTest, MemoryExhaustedOnTheMainThreadEndsTheRunWithoutAnAbort) {
  makeKit(numbered_files(40));
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);
  const std::string arg = "-D" + target;
  struct Case {
    const char* name;
    int throwOn;  // the page whose showing throws
    std::vector<const char*> args;
    int status;
  } cases[] = {
      {"welcome page", kStateWelcome, {arg.c_str()}, kExitCannotStart},
      {"progress page, silent", kStateInstalling, {"-S", arg.c_str()}, kExitCannotStart},
      {"success page", kStateSuccess, {"-S", arg.c_str()}, kExitInstalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFrontEnd person;
    const int throwOn = c.throwOn;
    person.onPage = [throwOn](int state) {
      if (state == throwOn) throw std::bad_alloc();
    };
    EXPECT_EQ(runSession(person, c.args), c.status);
    EXPECT_EQ(person.boxes, std::vector<std::string>{std::strerror(ENOMEM)});
    if (c.status == kExitInstalled) {
      EXPECT_EQ(read_file(target + "/d/f139.cfg"), "new\n");
      std::filesystem::remove_all(target + "/d");
    }
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(kitCopies(), std::set<std::string>());
    EXPECT_EQ(backups(), std::set<std::string>());
  }

  // While the worker copies: it is told to stop and restores the target.
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [](const std::string&) { usleep(20000); };
  ScriptedFrontEnd person;
  int progressPages = 0;
  person.script = {{kEventNone, [] { throw std::bad_alloc(); }, true}};
  person.onPage = [&progressPages](int state) { progressPages += state == kStateInstalling; };
  int status;
  {
    ScopedSysCalls seam(faulty_calls());
    status = runSession(person, {"-S", arg.c_str()});
  }
  EXPECT_EQ(progressPages, 1);
  EXPECT_EQ(status, kExitFailed);
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());
}

// Escape (Cancel) and the window's close on a finished page end the run as
// Finish does: nothing is left to cancel, so nothing is asked, and on the
// success page the description opens when its box is ticked (no viewer
// here: the box that says so shows that it was tried). A silent run has
// no Finish to wait for.
TEST_F(SessionTest, EscapeAndCloseOnAFinishedPageDoWhatFinishDoes) {
  makeKit({{"readme.txt", "read me\n", kBaseTime}, {"a.cfg", "a\n", kBaseTime}},
          {{u"en", u"Demo", u"Vendor", u"readme.txt"}});
  const std::string arg = "-D" + target;
  {
    ScriptedFrontEnd person;
    person.script = {{kEventCancel, nullptr}, {kEventBack, nullptr}, {kEventNext, nullptr}};
    EXPECT_EQ(runSession(person, {"-S", arg.c_str()}), kExitInstalled) << "silent: no Finish to wait for";
    EXPECT_EQ(person.script.size(), 3u);
  }
  const test_support::TempDir emptyBin;
  test_support::ScopedEnv path("PATH", emptyBin.path().c_str());
  std::string noViewer = N(LoadResString("IDS_ERROR_NOVIEWER"));
  noViewer.replace(noViewer.find("%s"), 2, target + "/readme.txt");
  const struct {
    const char* name;
    FrontEndEvent how;
    bool fails;  // the run fails: the error page
  } cases[] = {
      {"escape on the success page", kEventCancel, false},
      {"close on the success page", kEventClose, false},
      {"escape on the error page", kEventCancel, true},
      {"close on the error page", kEventClose, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    g_faults.reset();
    ScriptedFrontEnd person;
    person.wantDescription = true;
    // The kit is read by then: only the run's own flushes fail.
    person.script = {{kEventNext, nullptr},
                     {kEventNext, [&] { g_faults.fsyncErrno = c.fails ? EIO : 0; }},
                     {c.how, nullptr},
                     {kEventBack, nullptr}};
    person.answers = {kMbResultOk};
    int status;
    {
      ScopedSysCalls seam(faulty_calls());
      status = runSession(person, {arg.c_str()});
    }
    EXPECT_EQ(status, c.fails ? kExitFailed : kExitInstalled);
    ASSERT_EQ(person.boxes.size(), 1u) << "only the description's or the failure's box, no question";
    if (!c.fails) {
      EXPECT_EQ(person.boxes[0], noViewer);
    }
    EXPECT_EQ(person.script.size(), 1u) << "the run ended at once";
  }
}

// The question whether to cancel holds the copy where it is: the worker
// waits at its next chunk or entry until the answer comes, however long the
// person reads. Yes then always takes everything back, also where the copy
// would have ended meanwhile, and the progress page says that the changes
// are being rolled back, with Cancel greyed; No lets the copy go on; a
// termination signal while the box is open ends the run, rolled back.
TEST_F(SessionTest, AnOpenCancelQuestionHoldsTheCopy) {
  makeKit(numbered_files(40));
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);
  auto written = [this] {
    std::error_code error;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(t("d"), error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
      ++n;
    }
    return n;
  };
  const struct {
    const char* name;
    unsigned answer;
    bool signal;
    int status;
  } cases[] = {
      {"yes", kMbResultYes, false, kExitCancelled},
      {"no", kMbResultNo, false, kExitInstalled},
      {"a signal, the box closed by it", kMbResultNone, true, kExitCancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_faults.targetPrefix = target + "/";
    // 40 entries of 20 ms: the copy would end well within the time the
    // question stays open.
    g_faults.onCompareOpen = [](const std::string&) { usleep(20000); };
    ScriptedFrontEnd person;
    person.script = {{kEventCancel, nullptr, true}, {kEventNext, nullptr}};
    person.answers = {c.answer};
    person.whileAsked = [&](const std::string&) {
      // The entry under way when the question came may still end.
      usleep(200000);
      const size_t held = written();
      usleep(1300000);
      EXPECT_EQ(written(), held) << "the copy went on behind the question";
      if (c.signal) raise(SIGTERM);
    };
    int status;
    {
      ScopedSysCalls seam(faulty_calls());
      const std::string arg = "-D" + target;
      status = runSession(person, {"-S", arg.c_str()});
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(person.boxes, std::vector<std::string>{"Do you really want to cancel installation?"});
    EXPECT_EQ(kitCopies(), std::set<std::string>());
    EXPECT_EQ(backups(), std::set<std::string>());
    EXPECT_EQ(starter(), c.status == kExitInstalled ? "ConfigurationTemplatesLocation=" + target + "\n" : "<none>");
    if (c.status == kExitCancelled) {
      EXPECT_EQ(snapshot(target), before);
      bool rollbackShown = false;
      for (const PageView& view : person.views) {
        if (view.state == kStateInstalling && N(view.text) == "Rolling back changes...") {
          rollbackShown = true;
          EXPECT_FALSE(view.buttons.cancelSensitive) << "nothing left to cancel";
        }
      }
      EXPECT_TRUE(rollbackShown);
      EXPECT_NE(std::find(person.bars.begin(), person.bars.end(), -1), person.bars.end()) << "the bar moves";
      EXPECT_EQ(person.pages.back(), kStateError);
    } else {
      EXPECT_EQ(read_file(target + "/d/f139.cfg"), "new\n");
      std::filesystem::remove_all(target + "/d");
      std::remove((home + "/.Qr/qrestart/qrestart.cfg").c_str());
      ASSERT_EQ(snapshot(target), before);
    }
  }
}

// A folder the run could not use is refused on the path page, found out as
// the run would (the nearest existing level must be a folder this process
// may write into; the plan must refuse no entry), with the reason in words:
// the person stays on the page, nothing is touched, and another folder
// installs.
TEST_F(SessionTest, AFolderTheRunCannotUseIsRefusedOnThePathPage) {
  makeKit(kFiles);
  write_file(root + "/a-file", "a file\n");
  // The kit needs a folder "sub" where this one has a file.
  write_file(root + "/blocked/sub", "a file where the kit needs a folder\n");
  ASSERT_EQ(0, symlink((root + "/a-file").c_str(), (root + "/link-to-file").c_str()));
  std::filesystem::create_directories(root + "/locked");
  const std::string notADirectory = std::strerror(ENOTDIR);
  const struct {
    const char* name;
    std::string path;
    std::string reason;
  } cases[] = {
      {"a file", root + "/a-file", notADirectory},
      {"below a file", root + "/a-file/below", notADirectory},
      {"a link to a file", root + "/link-to-file", notADirectory},
      {"a file where an entry needs a folder", root + "/blocked", notADirectory},
      {"no write access", root + "/locked/new", std::strerror(EACCES)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    g_faults.reset();
    g_faults.readOnlyDir = root + "/locked";
    const std::string unusable = snapshot(root + "/blocked") + snapshot(root + "/locked") + read_file(root + "/a-file");
    ScriptedFrontEnd person;
    person.script = {{kEventNext, nullptr},
                     {kEventNext, [&] { person.typed = W(c.path); }},
                     {kEventNext, [&] { person.typed = W(target); }}};
    person.answers = {kMbResultOk};
    int status;
    {
      ScopedSysCalls seam(faulty_calls());
      status = runSession(person);
    }
    EXPECT_EQ(status, kExitInstalled);
    EXPECT_EQ(person.boxes,
              std::vector<std::string>{"The folder " + c.path + " cannot be used: " + c.reason + ". Choose another folder."});
    EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateSelectPath, kStateInstalling, kStateSuccess}));
    EXPECT_EQ(snapshot(root + "/blocked") + snapshot(root + "/locked") + read_file(root + "/a-file"), unusable);
    EXPECT_EQ(read_file(t("a-first.cfg")), "first=1\n");
  }
}

// Another run holds the chosen folder: the wait shows a moving bar and the
// window answers meanwhile (Cancel asks at once, Yes ends the run with
// nothing touched); a folder still busy when the wait ends leaves the
// person on the path page with a box that says so, and Next installs once
// the other run has gone.
TEST_F(SessionTest, ABusyFolderIsWaitedForWithTheWindowAnswering) {
  makeKit(kFiles);
  SessionOptions shortWait;
  shortWait.lockWaitMilliseconds = 600;
  const std::string inUse = "The folder " + target +
                            " is in use by another installation. Wait until it has finished, or choose another folder.";
  const std::string question = "Do you really want to cancel installation?";
  for (const unsigned answer : {kMbResultNo, kMbResultYes}) {
    SCOPED_TRACE(answer == kMbResultYes ? "yes" : "no");
    std::filesystem::remove_all(target);
    std::filesystem::create_directories(target);
    auto other = std::make_unique<TemplatesLock>();  // another run's
    ASSERT_EQ(0u, other->acquire(W(target), 0, nullptr, false));
    const std::string before = snapshot(target);
    ScriptedFrontEnd person;
    person.script = {{kEventNext, nullptr},
                     {kEventNext, [&] { person.typed = W(target); }},
                     {kEventCancel, nullptr, true},
                     {kEventNext, [&] { other.reset(); }}};
    person.answers = {answer, kMbResultOk};
    const auto started = std::chrono::steady_clock::now();
    const int status = runSession(person, {}, shortWait);
    if (answer == kMbResultYes) {
      EXPECT_EQ(status, kExitCancelled);
      EXPECT_EQ(person.boxes, std::vector<std::string>{question});
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600))
          << "the question came during the wait, not after it";
      EXPECT_EQ(snapshot(target), before);
      EXPECT_EQ(kitCopies(), std::set<std::string>());
      continue;
    }
    EXPECT_EQ(status, kExitInstalled);
    EXPECT_EQ(person.boxes, (std::vector<std::string>{question, inUse}));
    EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateSelectPath, kStateInstalling, kStateSelectPath,
                                              kStateInstalling, kStateSuccess}));
    ASSERT_GE(person.texts.size(), 3u);
    EXPECT_EQ(person.texts[2], "Waiting for another installation into " + target + " to finish...");
    EXPECT_TRUE(person.views[2].buttons.cancelSensitive);
    EXPECT_EQ(N(person.views[3].targetDir), target) << "the path page keeps the folder typed";
    EXPECT_NE(std::find(person.bars.begin(), person.bars.end(), -1), person.bars.end()) << "the bar moves";
    EXPECT_EQ(read_file(t("a-first.cfg")), "first=1\n");
  }
}

// After a failure at the target (no access) the error page offers Back: the
// path page comes again, and another folder installs from the kit opened
// anew. Any other failure keeps only Finish.
TEST_F(SessionTest, AFailureAtTheTargetOffersBackToThePathPage) {
  makeKit(kFiles);
  const std::string other = root + "/other";
  for (const bool atTarget : {true, false}) {
    SCOPED_TRACE(atTarget ? "a full disk" : "an input/output error");
    std::filesystem::remove_all(target);
    std::filesystem::remove_all(other);
    g_faults.reset();
    ScriptedFrontEnd person;
    // The kit is read by then: the disk fills up under the run (after the
    // path page's look found room), or its flushes fail.
    person.script = {{kEventNext, nullptr},
                     {kEventNext,
                      [&] {
                        person.typed = W(target);
                        if (atTarget) {
                          g_faults.enospcPath = target + "/a-first.cfg";
                        } else {
                          g_faults.fsyncErrno = EIO;
                        }
                      }},
                     {kEventBack, [] { g_faults.reset(); }},
                     {kEventNext, [&] { person.typed = W(other); }},
                     {kEventNext, nullptr}};
    person.answers = {kMbResultOk};
    int status;
    {
      // The file's writes are known by the entry the worker is at, also
      // below a directory being staged.
      Installer::s_beforeEntry = [](const std::string& path) { g_faults.currentEntry = path; };
      ScopedSysCalls seam(faulty_calls());
      status = runSession(person);
      Installer::s_beforeEntry = nullptr;
    }
    const auto error = std::find(person.pages.begin(), person.pages.end(), kStateError) - person.pages.begin();
    ASSERT_LT(static_cast<size_t>(error), person.views.size());
    EXPECT_EQ(person.views[error].buttons.prevVisible && person.views[error].buttons.prevSensitive, atTarget)
        << ::testing::PrintToString(person.boxes);
    EXPECT_EQ(person.boxes.size(), 1u) << "the failure's box";
    EXPECT_EQ(snapshot(target), "") << ::testing::PrintToString(person.boxes);
    if (!atTarget) {
      EXPECT_EQ(status, kExitFailed);
      continue;
    }
    EXPECT_EQ(status, kExitInstalled);
    EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateSelectPath, kStateInstalling, kStateInstalling,
                                              kStateError, kStateSelectPath, kStateInstalling, kStateSuccess}));
    EXPECT_EQ(read_file(other + "/a-first.cfg"), "first=1\n");
    EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + other + "\n");
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

}  // namespace
