// Shared by the journal and worker tests: a private directory per test (with
// its own TMPDIR, so backup directories are visible), kits built with the kit
// writer, a snapshot of a directory tree (names, bytes, times, link targets),
// and faults injected through the platform's system-call seam.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "install/engine.h"
#include "install/install_process_data.h"
#include "install/installer.h"
#include "install/rollback.h"
#include "install/state_directory.h"
#include "platform/file_system.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "tests/support/fault_table.h"
#include "tests/support/temp_env.h"
#include "tools/kit_writer.h"

namespace enginetest {

// Paths in these tests are UTF-8 and the platform takes its locale from the
// environment on its first conversion: name one before anything converts.
struct ProcessSetup {
  ProcessSetup() { setenv("LC_ALL", "C.UTF-8", 1); }
};
inline ProcessSetup g_processSetup;

inline WString W(const std::string& utf8) { return widen_utf8(utf8); }
inline std::string N(const WString& wide) { return narrow_utf8(wide); }

constexpr uint64_t kEpochTicks = 116444736000000000ull;
inline uint64_t ticks(long seconds) { return kEpochTicks + static_cast<uint64_t>(seconds) * 10000000ull; }
inline _FILETIME filetime(long seconds) {
  const uint64_t t = ticks(seconds);
  return _FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

// `size` bytes of noise that deflate does not shrink, the same for the same
// seed, so a failing case can be run again as it was.
inline std::string random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// A fixed moment in the past, so that files "now" are newer than any entry.
constexpr long kBaseTime = 1500000000;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Reading a file may move its access time (relatime), which the snapshot
// compares; O_NOATIME keeps it (allowed to the owner, and to root).
inline std::string read_file_keeping_atime(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0) return "<unreadable>";
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

inline std::string read_file(const std::string& path) { return read_file_keeping_atime(path); }

inline bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sets access and modification time, with nanoseconds (which only a rename
// keeps: the kit's times are whole seconds).
inline void set_time(const std::string& path, long seconds, long nanos = 0) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

inline struct stat stat_of(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  lstat(path.c_str(), &st);
  return st;
}

// The names in `dir` but "." and ".."; none when it cannot be read.
inline std::vector<std::string> entry_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// Everything under `root`, one line per entry, sorted: type, relative name,
// and for files and links their bytes (or target), mode and times to the
// nanosecond. Directory times are left out: adding and removing entries
// changes them, and they carry nothing of the user's.
inline std::string snapshot(const std::string& root) {
  std::map<std::string, std::string> lines;
  std::function<void(const std::string&, const std::string&)> walk = [&](const std::string& dir,
                                                                         const std::string& rel) {
    for (const std::string& name : entry_names(dir)) {
      const std::string path = dir + "/" + name;
      const std::string r = rel.empty() ? name : rel + "/" + name;
      const struct stat st = stat_of(path);
      std::ostringstream line;
      if (S_ISDIR(st.st_mode)) {
        line << "dir  mode=" << std::oct << (st.st_mode & 07777);
        lines[r] = line.str();
        walk(path, r);
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        // (Reading a link moves its access time: only its modification time counts.)
        line << "link -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0)
             << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
      } else {
        line << "file [" << read_file_keeping_atime(path) << "] mode=" << std::oct << (st.st_mode & 07777)
             << std::dec << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec
             << " atime=" << st.st_atim.tv_sec << "." << st.st_atim.tv_nsec;
      }
      lines[r] = line.str();
    }
  };
  walk(root, "");
  std::string out;
  for (const auto& line : lines) out += line.first + ": " + line.second + "\n";
  return out;
}

// The names in `dir` that begin with `prefix`.
inline std::set<std::string> names_with_prefix(const std::string& dir, const std::string& prefix) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.insert(e->d_name);
    }
    closedir(d);
  }
  return out;
}

struct KitFile {
  std::string name;  // UTF-8, '\' or '/' separators, stored as given
  std::string bytes;
  long mtime;        // seconds since 1970
};

// A kit of `files`; with `descriptions`, a kit with a description record
// per language.
inline bool make_kit(const std::string& path, const std::vector<KitFile>& files,
                     const std::vector<kitwriter::DescriptionSpec>& descriptions = {}) {
  kitwriter::HeaderSpec header;
  if (!descriptions.empty()) {
    header.singleLanguage = false;
    header.descriptions = descriptions;
  }
  std::vector<kitwriter::EntryInfo> entries;
  std::vector<std::string> data;
  for (const KitFile& f : files) {
    kitwriter::EntryInfo entry;
    entry.name = W(f.name);
    entry.fileTime = ticks(f.mtime);
    entries.push_back(entry);
    data.push_back(f.bytes);
  }
  return kitwriter::write_kit(path, kitwriter::build_container(header, entries, data));
}

// A file system mounted on a folder for as long as it lives (or until
// unmount), however the test ends: tmpfs, or a bind mount of another folder
// (of the same file system: a rename across it fails with EXDEV all the
// same). Mounting needs root.
enum class Mounted { kBind, kTmpfs };
class ScopedMount {
 public:
  ScopedMount() = default;
  ~ScopedMount() { unmount(); }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  // `source`: the folder bound at `point` (kBind).
  bool mount(Mounted kind, const std::string& point, const std::string& source) {
    unmount();
    const int result = kind == Mounted::kBind ? ::mount(source.c_str(), point.c_str(), nullptr, MS_BIND, nullptr)
                                               : ::mount("none", point.c_str(), "tmpfs", 0, "size=4m,mode=0755");
    if (result == 0) point_ = point;
    return result == 0;
  }
  void unmount() {
    if (!point_.empty()) umount2(point_.c_str(), MNT_DETACH);
    point_.clear();
  }

 private:
  std::string point_;
};

// Faults and observation points on the system-call seam: the shared fault
// table, its plan reset around every EngineTest.
using test_support::Faults;
using test_support::faulty_calls;
using test_support::g_faults;

// A private directory per test (the shared HOME/TMPDIR fixture):
//   root/tmp     TMPDIR: backup trees, the inflated kit
//   root/home    HOME
//   root/target  the templates directory
//   root/kits    kit files
class EngineTest : public test_support::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    root = env().root();
    tmp = env().tmp();
    target = root + "/target";
    kits = root + "/kits";
    for (const std::string& dir : {target, kits}) ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    g_faults.reset();
    // The worker decides by status reads and opens nothing it compares: the
    // fault plan's "compare" observation point fires as it meets each entry.
    Installer::s_beforeEntry = [](const std::string& path) {
      g_faults.currentEntry = path;
      if (g_faults.onCompareOpen && path.compare(0, g_faults.targetPrefix.size(), g_faults.targetPrefix) == 0) {
        g_faults.onCompareOpen(path);
      }
    };
    // The registry of running installs goes into the test's own tree.
    stateHome_.reset(new test_support::ScopedEnv("XDG_STATE_HOME", (root + "/state").c_str()));
  }

  void TearDown() override {
    kits_.clear();
    Installer::s_beforeEntry = nullptr;
    stateHome_.reset();
    g_faults.reset();
    TempEnvTest::TearDown();
  }

  // Builds and opens a kit of `files` under `kits`; the kit object lives
  // as long as the test.
  InstallProcessData::Kit& openKit(const std::vector<KitFile>& files) {
    const std::string path = kits + "/kit" + std::to_string(kits_.size()) + ".efd";
    EXPECT_TRUE(make_kit(path, files));
    kits_.emplace_back(new InstallProcessData::Kit);
    EXPECT_EQ(0u, kits_.back()->open(W(path)));
    return *kits_.back();
  }

  std::string t(const std::string& rel) const { return target + "/" + rel; }
  // The backup directories (of this run or left over) in the target, and
  // the old place under TMPDIR, which must stay unused.
  std::set<std::string> backups() const {
    std::set<std::string> found = names_with_prefix(target, kBackupDirPrefix);
    for (const std::string& old : names_with_prefix(tmp, "w5stp")) found.insert(old);
    return found;
  }
  // The one backup directory in the target ("" when there is none).
  std::string backup_dir() const {
    const std::set<std::string> found = names_with_prefix(target, kBackupDirPrefix);
    return found.size() == 1 ? target + "/" + *found.begin() : std::string();
  }
  // The contents of the files a backup directory keeps, its journal left out.
  static std::set<std::string> kept_contents(const std::string& dir) {
    std::set<std::string> out;
    for (const std::string& name : entry_names(dir)) {
      if (name != kJournalFileName) out.insert(read_file(dir + "/" + name));
    }
    return out;
  }
  // A snapshot of a backup directory without its journal: the user's files.
  static std::string backup_files(const std::string& dir) {
    std::istringstream lines(snapshot(dir));
    std::string line, out;
    while (std::getline(lines, line)) {
      if (line.size() > 1 && line[0] == 'b' && std::isdigit(static_cast<unsigned char>(line[1]))) out += line + "\n";
    }
    return out;
  }
  std::string registry() const { return root + "/state/qrw5-setup/runs"; }
  // Every registration under way: the runs' and their locks' (not those of
  // the kits' temporary copies, which live as long as a kit is open).
  std::set<std::string> registrations() const {
    std::set<std::string> out;
    for (const std::string& name : entries_of(registry())) {
      if (!ends_with(name, ".copy")) out.insert(name);
    }
    return out;
  }
  // The registrations of the kits' temporary copies.
  std::set<std::string> copyRegistrations() const {
    std::set<std::string> out;
    for (const std::string& name : entries_of(registry())) {
      if (ends_with(name, ".copy")) out.insert(name);
    }
    return out;
  }
  static bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  // The runs registered with a journal (the runs that changed something).
  std::set<std::string> registered() const {
    std::set<std::string> runs;
    for (const std::string& name : entries_of(registry())) {
      if (read_file(registry() + "/" + name).find("\njournal ") != std::string::npos) runs.insert(name);
    }
    return runs;
  }
  static std::set<std::string> entries_of(const std::string& dir) {
    std::set<std::string> out = names_with_prefix(dir, "");
    out.erase(".");
    out.erase("..");
    return out;
  }

  std::string root, tmp, target, kits;

 private:
  std::unique_ptr<test_support::ScopedEnv> stateHome_;
  std::vector<std::unique_ptr<InstallProcessData::Kit>> kits_;
};

// One run on the calling thread.
struct RunOutcome {
  DWORD returned = 0;
  DWORD state = 0;
  std::string message;
  int progress = -1;
};

inline RunOutcome run_install(InstallProcessData::Kit& kit, const std::string& targetDir,
                              InstallProcessData* shared = nullptr) {
  InstallProcessData local;
  InstallProcessData& data = shared ? *shared : local;
  data.init(&kit, W(targetDir));
  Installer installer;
  RunOutcome outcome;
  outcome.returned = installer.run(&data);
  WString message;
  data.getInstallState(outcome.state, message, outcome.progress);
  outcome.message = N(message);
  return outcome;
}

// What a run killed while its kit was open leaves: the temporary copy in
// TMPDIR and its registration, held by nobody. `kitPath` is opened in a child process that is
// then killed; the copy's full name comes back.
inline std::string killed_reader_copy(const std::string& kitPath) {
  // The state folder is there, as every start makes it before the kit is
  // opened.
  StateDirectory state;
  EXPECT_EQ(StateRefusal::kNone, state.open(true));
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return std::string();
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    InstallProcessData::Kit kit;
    const std::string name = kit.open(W(kitPath)) == 0 ? N(kit.tempFileName) : std::string();
    if (write(pipeEnds[1], name.data(), name.size()) < 0) _exit(1);
    close(pipeEnds[1]);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  close(pipeEnds[1]);
  std::string name;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) name.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return name;
}

// The SHA-256 of `bytes`, as the record and the history keep it.
inline Sha256Digest digest_of(const std::string& bytes) {
  Sha256Digest digest{};
  EXPECT_TRUE(kitwriter::sha256_of(bytes.data(), bytes.size(), digest));
  return digest;
}

// Drives the engine as a session does, without a front end.
class QuietObserver : public install::RunObserver {
 public:
  void progress(const InstallStatus&, int) override {}
  bool wait(WakeEvent& wake) override {
    wake.wait(50);
    return false;
  }
};

// Installs the kit at `kitPath` into `target` with the engine (its record,
// log and history included), waiting 300 ms at most for a lock.
inline install::RunResult engine_install(const std::string& kitPath, const std::string& target,
                                         install::EngineOptions options = install::EngineOptions()) {
  options.lockWaitMilliseconds = 300;
  install::Engine engine(options);
  EXPECT_EQ(0u, engine.prepare(W(kitPath), config::KitChecksum::kIfPresent));
  QuietObserver quiet;
  const install::RunResult result = engine.run(Path::fromNative(target), quiet);
  engine.close();
  return result;
}

}  // namespace enginetest
