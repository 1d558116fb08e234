// install_bench (in-process): the installation run against `tar -xzf` of the same tree.
//
//   install_bench [--small N1,N2] [--large COUNT] [--repeat R]
//   install_bench --checksum MB [--text] [--repeat R]
//
// Small files (1-8 KiB in about 50 directories) at two sizes: the time per
// file is the difference between the sizes divided by the difference in file
// count, so that fixed costs (starting tar, opening the kit) drop out. Printed
// for an empty target and for a target holding an older copy of every file
// (each one backed up and replaced). Large files (1 MiB each), into an empty
// directory and over an older copy: the whole run against tar.
//
// "run" is Installer::run alone (the kit is inflated when the wizard starts,
// before any page is shown); "open+run" adds InstallData::open, which inflates
// the kit, and is the like-for-like figure against tar -xzf, which inflates as
// it goes. The best of R repetitions counts.
//
// --checksum MB: what checking the kit against its checksum file costs. A kit
// of about MB MiB packed (1 MiB files, half text and half incompressible, so
// that inflating is cheap and the hash weighs as much as it can; --text:
// text only, as templates are), open+run
// into an empty directory without and with "<kit>.sha256" beside it, taken
// in turns; then the SHA-256 throughput of the hash alone, in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/string_resources.h"
#include "install/install_process_data.h"
#include "install/installer.h"
#include "install/kit_checksum.h"
#include "platform/sha256.h"
#include "platform/text_utils.h"
#include "tools/kit_writer.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Kit = InstallProcessData::Kit;

constexpr long kNewTime = 1600000000;
constexpr long kOldTime = kNewTime - 86400;

struct TreeFile {
  std::string name;  // relative, '/' separators
  std::string bytes;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text-like bytes (words from a small vocabulary), so that deflate has about
// the work it has on real configuration templates.
std::string text_bytes(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {"template", "value", "=", "section", "name", "\n", "true",
                                       "false", "0", "1024", "path", "/", "key", "font", "colour",
                                       "width", "#", "report", "[main]", "\n\n"};
  std::string out;
  out.reserve(size + 16);
  std::uniform_int_distribution<size_t> word(0, sizeof(kWords) / sizeof(kWords[0]) - 1);
  std::uniform_int_distribution<int> digit(0, 9);
  while (out.size() < size) {
    out += kWords[word(random)];
    out += static_cast<char>('0' + digit(random));
    out += ' ';
  }
  out.resize(size);
  return out;
}

std::vector<TreeFile> small_tree(size_t count) {
  std::mt19937 random(static_cast<unsigned>(count));
  std::uniform_int_distribution<size_t> size(1024, 8192);
  std::vector<TreeFile> files;
  for (size_t i = 0; i < count; ++i) {
    // 10 groups of 5 directories.
    const size_t dir = i % 50;
    files.push_back({"g" + std::to_string(dir / 5) + "/s" + std::to_string(dir % 5) + "/file" +
                         std::to_string(i) + ".cfg",
                     text_bytes(random, size(random))});
  }
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return files;
}

std::vector<TreeFile> large_tree(size_t count) {
  std::mt19937 random(7);
  std::vector<TreeFile> files;
  for (size_t i = 0; i < count; ++i) {
    files.push_back({"big" + std::to_string(i % 4) + "/file" + std::to_string(i) + ".bin",
                     text_bytes(random, 1 << 20)});
  }
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return files;
}

void set_mtime(const std::string& path, long seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void write_tree(const std::string& dir, const std::vector<TreeFile>& files, long time) {
  for (const TreeFile& f : files) {
    const std::string path = dir + "/" + f.name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << f.bytes;
    set_mtime(path, time);
  }
}

uint64_t to_ticks(long seconds) { return (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull; }

bool write_kit(const std::string& path, const std::vector<TreeFile>& files, long time) {
  std::vector<kitwriter::EntryInfo> entries;
  for (const TreeFile& f : files) {
    kitwriter::EntryInfo entry;
    std::string name = f.name;
    std::replace(name.begin(), name.end(), '/', '\\');
    entry.name = widen_utf8(name);
    entry.fileTime = to_ticks(time);
    entry.size = static_cast<uint32_t>(f.bytes.size());
    entries.push_back(entry);
  }
  kitwriter::RawDeflateWriter writer;
  const kitwriter::Bytes table = kitwriter::build_table(kitwriter::HeaderSpec(), entries);
  if (!writer.open(path) || !writer.write(table.data(), table.size())) return false;
  for (const TreeFile& f : files) {
    if (!writer.write(f.bytes.data(), f.bytes.size())) return false;
  }
  return writer.finish();
}

int shell(const std::string& command) { return std::system(command.c_str()); }

std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

void fresh_dir(const std::string& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  sync();
}

struct Source {
  std::string kit;     // the kit of the tree, new times
  std::string tarball; // the same tree, new times
  std::string olderTarball;  // the same tree, older times
  size_t files;
};

Source prepare(const std::string& work, const std::string& label, const std::vector<TreeFile>& files) {
  Source s;
  s.files = files.size();
  const std::string tree = work + "/tree-" + label;
  write_tree(tree, files, kNewTime);
  s.tarball = work + "/" + label + ".tgz";
  shell("tar -czf " + shell_quoted(s.tarball) + " -C " + shell_quoted(tree) + " .");
  fs::remove_all(tree);
  write_tree(tree, files, kOldTime);
  s.olderTarball = work + "/" + label + "-old.tgz";
  shell("tar -czf " + shell_quoted(s.olderTarball) + " -C " + shell_quoted(tree) + " .");
  fs::remove_all(tree);
  s.kit = work + "/" + label + ".efd";
  if (!write_kit(s.kit, files, kNewTime)) {
    std::fprintf(stderr, "install_bench: cannot write %s\n", s.kit.c_str());
    std::exit(1);
  }
  return s;
}

struct Times {
  double tar = 1e9;
  double run = 1e9;
  double openRun = 1e9;
};

// Best of `repeat`: tar -xzf into the target, then the installation into a
// fresh target; before each, the target is emptied or given the older copy.
Times measure(const Source& s, const std::string& target, bool overOlderCopy, int repeat) {
  Times best;
  auto prepareTarget = [&] {
    fresh_dir(target);
    if (overOlderCopy) shell("tar -xzf " + shell_quoted(s.olderTarball) + " -C " + shell_quoted(target));
    sync();
  };
  for (int r = 0; r < repeat; ++r) {
    prepareTarget();
    Clock::time_point start = Clock::now();
    // tar replaces each file too (unlinks, then writes); it keeps no backup.
    if (shell("tar -xzf " + shell_quoted(s.tarball) + " -C " + shell_quoted(target)) != 0) {
      std::fprintf(stderr, "install_bench: tar failed\n");
      std::exit(1);
    }
    best.tar = std::min(best.tar, seconds_since(start));

    prepareTarget();
    start = Clock::now();
    Kit kit;
    if (kit.open(widen_utf8(s.kit)) != 0) {
      std::fprintf(stderr, "install_bench: cannot open the kit\n");
      std::exit(1);
    }
    const double opened = seconds_since(start);
    InstallProcessData data;
    data.init(&kit, widen_utf8(target));
    Installer installer;
    const Clock::time_point runStart = Clock::now();
    const DWORD result = installer.run(&data);
    const double ran = seconds_since(runStart);
    if (result != 0) {
      std::fprintf(stderr, "install_bench: the run failed with %u\n", static_cast<unsigned>(result));
      std::exit(1);
    }
    best.run = std::min(best.run, ran);
    best.openRun = std::min(best.openRun, opened + ran);
  }
  return best;
}

// 1 MiB files until the kit holds about `megabytes` MiB packed: text and
// random bytes in each, half and half; or text only (`textOnly`), as real
// templates are, which inflates to about four times the packed size.
std::vector<TreeFile> mixed_tree(size_t megabytes, bool textOnly) {
  std::mt19937 random(17);
  std::vector<TreeFile> files;
  // Text packs to about a quarter: a mixed file packs to about 0.62 MiB.
  const size_t count = textOnly ? megabytes * 4 : megabytes * 100 / 62;
  const size_t textSize = textOnly ? 1 << 20 : 1 << 19;
  for (size_t i = 0; i < count; ++i) {
    std::string bytes = text_bytes(random, textSize);
    bytes.resize(1 << 20);
    for (size_t at = textSize; at < bytes.size(); at += 4) {
      const uint32_t word = random();
      std::memcpy(&bytes[at], &word, 4);
    }
    files.push_back({"mixed" + std::to_string(i % 8) + "/file" + std::to_string(i) + ".bin", std::move(bytes)});
  }
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.name < b.name; });
  return files;
}

struct OpenRun {
  double open = 1e9;
  double openRun = 1e9;
  void keepBest(const OpenRun& other) {
    open = std::min(open, other.open);
    openRun = std::min(openRun, other.openRun);
  }
};

OpenRun open_and_run(const std::string& kitPath, const std::string& target) {
  fresh_dir(target);
  OpenRun times;
  const Clock::time_point start = Clock::now();
  Kit kit;
  if (kit.open(widen_utf8(kitPath)) != 0) {
    std::fprintf(stderr, "install_bench: cannot open the kit\n");
    std::exit(1);
  }
  times.open = seconds_since(start);
  InstallProcessData data;
  data.init(&kit, widen_utf8(target));
  Installer installer;
  if (installer.run(&data) != 0) {
    std::fprintf(stderr, "install_bench: the run failed\n");
    std::exit(1);
  }
  times.openRun = seconds_since(start);
  return times;
}

void checksum_bench(const std::string& work, const std::string& target, size_t megabytes, bool textOnly,
                    int repeat) {
  const std::string kitPath = work + "/qrw5.efd";
  size_t inflated = 0;
  {
    const std::vector<TreeFile> files = mixed_tree(megabytes, textOnly);
    inflated = files.size();
    if (!write_kit(kitPath, files, kNewTime)) {
      std::fprintf(stderr, "install_bench: cannot write %s\n", kitPath.c_str());
      std::exit(1);
    }
  }
  Sha256Digest digest{};
  if (config::sha256_of_file(widen_utf8(kitPath), digest) != 0) std::exit(1);
  const std::string sumPath = kitPath + ".sha256";
  const std::string line = config::checksum_line(digest, "qrw5.efd");
  const uint64_t packed = fs::file_size(kitPath);

  // Once unmeasured, so that both start with the kit in the page cache.
  open_and_run(kitPath, target);
  OpenRun without;
  OpenRun with;
  for (int r = 0; r < repeat; ++r) {
    fs::remove(sumPath);
    without.keepBest(open_and_run(kitPath, target));
    std::ofstream(sumPath, std::ios::binary) << line;
    with.keepBest(open_and_run(kitPath, target));
  }
  std::printf("\nkit of %.1f MiB packed, %zu MiB inflated, open+run into an empty directory:\n",
              static_cast<double>(packed) / (1 << 20), inflated);
  std::printf("                         open (inflate)   open+run\n");
  std::printf("  without checksum file  %8.3f s       %8.3f s\n", without.open, without.openRun);
  std::printf("  with checksum file     %8.3f s       %8.3f s\n", with.open, with.openRun);
  std::printf("  ratio                  %8.3f         %8.3f   (open+run %+.1f %%)\n", with.open / without.open,
              with.openRun / without.openRun, (with.openRun / without.openRun - 1) * 100);

  // The hash alone, on bytes in memory.
  std::string block(64 << 20, '\0');
  std::mt19937 random(3);
  for (char& c : block) c = static_cast<char>(random());
  for (const Sha256Engine engine : {Sha256Engine::kBest, Sha256Engine::kPortable}) {
    double best = 1e9;
    for (int r = 0; r < repeat; ++r) {
      Sha256 hash(engine);
      const Clock::time_point start = Clock::now();
      for (int i = 0; i < 4; ++i) hash.update(block.data(), block.size());
      Sha256Digest ignored{};
      hash.finish(ignored);
      best = std::min(best, seconds_since(start));
    }
    std::printf("  SHA-256 alone, %s: %.0f MiB/s\n",
                engine == Sha256Engine::kPortable    ? "portable code"
                : Sha256::accelerated() ? "SHA instructions"
                                                     : "portable code (no SHA instructions here)",
                256 / best);
  }
  fs::remove(sumPath);
  fs::remove(kitPath);
}

std::vector<size_t> parse_list(const char* text) {
  std::vector<size_t> out;
  for (const char* p = text; *p;) {
    out.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  size_t smallA = 500, smallB = 5000, large = 200, checksumMegabytes = 0;
  bool textOnly = false;
  int repeat = 3;
  for (int i = 1; i < argc; i += 2) {
    if (std::strcmp(argv[i], "--text") == 0) {
      textOnly = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (std::strcmp(argv[i], "--small") == 0) {
      const std::vector<size_t> sizes = parse_list(argv[i + 1]);
      if (sizes.size() == 2) smallA = sizes[0], smallB = sizes[1];
    } else if (std::strcmp(argv[i], "--large") == 0) {
      large = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--checksum") == 0) {
      checksumMegabytes = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--repeat") == 0) {
      repeat = std::max(1, std::atoi(argv[i + 1]));
    }
  }
  set_resource_lang(kLangEnglish);

  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qrw5-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return 1;
  const std::string work = pattern;
  // Backups and the inflated kit go here, on the same file system as the target.
  fs::create_directories(work + "/tmp");
  setenv("TMPDIR", (work + "/tmp").c_str(), 1);
  const std::string target = work + "/target";

  std::printf("install_bench (in-process: the install routine inside this process; bench/process_bench.py times whole processes) in %s (best of %d)\n", work.c_str(), repeat);
  if (checksumMegabytes > 0) {
    checksum_bench(work, target, checksumMegabytes, textOnly, repeat);
    fs::remove_all(work);
    return 0;
  }
  const Source a = prepare(work, "small" + std::to_string(smallA), small_tree(smallA));
  const Source b = prepare(work, "small" + std::to_string(smallB), small_tree(smallB));
  for (bool over : {false, true}) {
    const Times ta = measure(a, target, over, repeat);
    const Times tb = measure(b, target, over, repeat);
    const double files = static_cast<double>(b.files - a.files);
    const double tarPer = (tb.tar - ta.tar) / files;
    const double runPer = (tb.run - ta.run) / files;
    const double openRunPer = (tb.openRun - ta.openRun) / files;
    std::printf("\n%s, %zu and %zu files of 1-8 KiB:\n", over ? "over an older copy" : "into an empty directory",
                a.files, b.files);
    std::printf("  tar -xzf   %8.4f s  %8.4f s   %6.2f us/file\n", ta.tar, tb.tar, tarPer * 1e6);
    std::printf("  run        %8.4f s  %8.4f s   %6.2f us/file   ratio %.2f\n", ta.run, tb.run, runPer * 1e6,
                runPer / tarPer);
    std::printf("  open+run   %8.4f s  %8.4f s   %6.2f us/file   ratio %.2f\n", ta.openRun, tb.openRun,
                openRunPer * 1e6, openRunPer / tarPer);
  }
  fs::remove(a.kit), fs::remove(b.kit);

  if (large > 0) {
    const Source big = prepare(work, "large", large_tree(large));
    for (bool over : {false, true}) {
      const Times t = measure(big, target, over, repeat);
      std::printf("\n%zu files of 1 MiB %s:\n", big.files,
                  over ? "over an older copy (each backed up and replaced)" : "into an empty directory");
      std::printf("  tar -xzf   %8.4f s\n", t.tar);
      std::printf("  run        %8.4f s   ratio %.2f\n", t.run, t.run / t.tar);
      std::printf("  open+run   %8.4f s   ratio %.2f\n", t.openRun, t.openRun / t.tar);
    }
  }

  fs::remove_all(work);
  return 0;
}
