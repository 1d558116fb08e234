// Kit reader throughput, against what the same work costs without our code.
// Prints two ratios:
//   unpack: LZCompressor::unpack of a kit, against inflating the same stream
//           with zlib in memory and writing the result once (target >= 0.85);
//   copy:   InstallData::copy of one large entry from the temporary copy,
//           against a plain read/write copy of the same bytes with a 1 MiB
//           buffer, like dd bs=1M (target >= 0.9);
// and, for a kit in table order without a checksum file (at most 60 MB, so
// that it fits the memory budget), open and copy of its one entry by the two
// routes such a kit can take: inflated once into memory, or inflated to
// nowhere first and then streamed (wall and process CPU time, medians).
// Usage: kit_bench [MEGABYTES] [ROUNDS]   (default 200 MB, 11 rounds; the
// median over rounds of the paired ratio counts, see report()).
// Everything happens in a private directory under TMPDIR or /tmp, which is
// removed at the end. Files stay in the page cache: this measures the code,
// not the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "install/install_data.h"
#include "install/lz_compressor.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"
#include "tools/kit_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Kit = config::InstallData<LZCompressor, FileSystem>;

// Wall time, and the CPU time of the calling thread (user and system): the
// second leaves out what other tasks of this small VM take from us, and is the
// steadier figure for work that is all CPU (inflating, copying page cache).
struct Timing {
  double wall;
  double cpu;
};

double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

class Stopwatch {
 public:
  Stopwatch() : wall_(Clock::now()), cpu_(thread_cpu_seconds()) {}
  Timing elapsed() const {
    return {std::chrono::duration<double>(Clock::now() - wall_).count(), thread_cpu_seconds() - cpu_};
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kit_bench: %s\n", message.c_str());
  std::exit(1);
}

// Mixed data in 64 KiB blocks: text-like, random (incompressible), and runs
// with small variations, as a kit of templates, images and binaries would be.
std::string mixed_data(size_t size) {
  static const char* const words[] = {"Configuration", "template", "value", "=", "\n", "[section]",
                                      "qrw5", "0x00FF", "path\\to\\file", " ", "true", "false",
                                      "<element attr=\"", "\"/>", "\t", "12345"};
  std::mt19937_64 generator(42);
  std::string data;
  data.reserve(size);
  const size_t block = 65536;
  while (data.size() < size) {
    const size_t end = std::min(size, data.size() + block);
    switch (generator() % 10) {
      case 0:
      case 1:
      case 2:  // random
        while (data.size() < end) {
          uint64_t r = generator();
          for (int i = 0; i < 8 && data.size() < end; ++i, r >>= 8) data.push_back(static_cast<char>(r));
        }
        break;
      case 3:
      case 4:  // runs
        while (data.size() < end) {
          const char c = static_cast<char>(generator() % 4);
          const size_t run = 1 + generator() % 200;
          for (size_t i = 0; i < run && data.size() < end; ++i) data.push_back(c);
        }
        break;
      default:  // text
        while (data.size() < end) {
          const char* w = words[generator() % (sizeof words / sizeof words[0])];
          for (; *w && data.size() < end; ++w) data.push_back(*w);
        }
        break;
    }
  }
  return data;
}

void write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) die("write failed");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Baseline 1: the whole stream inflated in memory in one call, written once.
Timing inflate_in_memory(const kitwriter::Bytes& packed, size_t unpackedSize, const std::string& out) {
  std::vector<uint8_t> output(unpackedSize);
  // Touch the buffer first so that its page faults are not counted.
  std::memset(output.data(), 0, output.size());
  const Stopwatch watch;
  z_stream stream{};
  if (inflateInit2(&stream, -15) != Z_OK) die("inflateInit2");
  stream.next_in = const_cast<Bytef*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  if (inflate(&stream, Z_FINISH) != Z_STREAM_END) die("baseline inflate did not finish");
  inflateEnd(&stream);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) die("cannot create " + out);
  write_all(fd, output.data(), output.size());
  close(fd);
  return watch.elapsed();
}

Timing unpack_with_reader(const std::string& kit, const std::string& out) {
  LZCompressor compressor;
  const Stopwatch watch;
  if (compressor.unpack(widen_lib(kit), widen_lib(out)) != 0) die("unpack failed");
  return watch.elapsed();
}

// Baseline 2: dd bs=1M of the entry's bytes out of the inflated container.
Timing plain_copy(const std::string& source, off_t offset, size_t size, const std::string& out) {
  std::vector<uint8_t> buffer(1 << 20);
  const Stopwatch watch;
  const int in = open(source.c_str(), O_RDONLY);
  const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || fd < 0) die("cannot open for the plain copy");
  if (lseek(in, offset, SEEK_SET) != offset) die("lseek");
  size_t left = size;
  while (left > 0) {
    const ssize_t n = read(in, buffer.data(), std::min(left, buffer.size()));
    if (n <= 0) die("read failed");
    write_all(fd, buffer.data(), static_cast<size_t>(n));
    left -= static_cast<size_t>(n);
  }
  close(fd);
  close(in);
  return watch.elapsed();
}

double best(const std::vector<Timing>& times, double Timing::*field) {
  double result = times.front().*field;
  for (const Timing& t : times) result = std::min(result, t.*field);
  return result;
}

double median(const std::vector<Timing>& times, double Timing::*field) {
  std::vector<double> values;
  for (const Timing& t : times) values.push_back(t.*field);
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The median over rounds of baseline time / reader time, each round's pair
// measured back to back so that both share the state of the machine.
double paired_median(const std::vector<Timing>& baseline, const std::vector<Timing>& reader,
                     double Timing::*field) {
  std::vector<double> ratios;
  for (size_t i = 0; i < baseline.size() && i < reader.size(); ++i) {
    ratios.push_back(baseline[i].*field / reader[i].*field);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

// Throughput of `reader` as a share of that of `baseline`. The verdict uses
// the paired median of wall-clock times; the ratio of the best rounds and the
// paired median of CPU times are printed beside it, as this small VM's noise
// moves single rounds by 10-20%.
void report(const char* what, const char* baselineName, const std::vector<Timing>& baseline,
            const char* readerName, const std::vector<Timing>& reader, double megabytes, double target) {
  const double ratio = paired_median(baseline, reader, &Timing::wall);
  std::printf("%s: %s %.0f MB/s, %s %.0f MB/s (medians)\n", what, baselineName,
              megabytes / median(baseline, &Timing::wall), readerName,
              megabytes / median(reader, &Timing::wall));
  std::printf("%s: ratio %.3f (target >= %.2f) %s   [best rounds %.3f, CPU time %.3f]\n", what, ratio,
              target, ratio >= target ? "met" : "MISSED",
              best(baseline, &Timing::wall) / best(reader, &Timing::wall),
              paired_median(baseline, reader, &Timing::cpu));
}

Timing copy_with_reader(Kit& kit, const std::string& out) {
  const Stopwatch watch;
  if (kit.copy(0, widen_lib(out)) != 0) die("copy failed");
  return watch.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  if (megabytes <= 0 || megabytes > 4000 || rounds <= 0) die("usage: kit_bench [MEGABYTES] [ROUNDS]");
  const size_t size = static_cast<size_t>(megabytes) * 1000 * 1000;

  const char* tmpEnv = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpEnv && *tmpEnv ? tmpEnv : "/tmp") + "/kit_bench.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) die("cannot make a working directory");
  const std::string dir = pattern;
  setenv("TMPDIR", dir.c_str(), 1);  // the reader's temporary file goes here too
  const std::string kitPath = dir + "/bench.efd";
  const std::string out = dir + "/out.bin";

  std::printf("building a %ld MB kit...\n", megabytes);
  std::fflush(stdout);
  kitwriter::Bytes packed;
  size_t containerSize = 0;
  {
    // One byte before the entry that it does not hold: a kit that takes the
    // temporary copy (one in table order never makes one).
    const kitwriter::Bytes container = kitwriter::ContainerBuilder()
                                           .u32(0).str(u"").str(u"").str(u"")
                                           .u32(1).entryRecord(u"big.bin", 0, 1, static_cast<uint32_t>(size))
                                           .raw("-").raw(mixed_data(size))
                                           .take();
    containerSize = container.size();
    packed = kitwriter::deflate_raw(container);
  }
  if (!kitwriter::write_file(kitPath, packed)) die("cannot write the kit");
  std::printf("container %zu bytes, kit %zu bytes (%.1f%%)\n", containerSize, packed.size(),
              100.0 * packed.size() / containerSize);

  // Each timed step starts from the same state: no output file and no dirty
  // pages waiting to be written back. The order of the two contenders
  // alternates from round to round. (No pause between steps: on this VM memory
  // left idle after an unlink is costly to fault in again, and a pause made
  // single rounds up to seven times slower.)
  auto settle = [&] {
    unlink(out.c_str());
    sync();
  };
  std::vector<Timing> inflateTimes, unpackTimes;
  for (int i = 0; i < rounds; ++i) {
    for (int step = 0; step < 2; ++step) {
      settle();
      if ((step + i) % 2 == 0) {
        inflateTimes.push_back(inflate_in_memory(packed, containerSize, out));
      } else {
        unpackTimes.push_back(unpack_with_reader(kitPath, out));
      }
    }
  }

  // A new reader per round, as dd is a new process per run: the copy buffer
  // lands on new pages each time, as the baseline's does. (With one buffer for
  // all rounds, the best round of a baseline that takes a new buffer each time
  // beat the reader's single sample by up to 15% on this machine, with equal
  // medians.)
  std::vector<Timing> plainTimes, copyTimes;
  double entrySize = 0;
  for (int i = 0; i < rounds; ++i) {
    Kit kit;
    if (kit.open(widen_lib(kitPath)) != 0) die("open failed");
    const config::KitFileEntry& entry = kit.entries[0];
    entrySize = entry.size;
    for (int step = 0; step < 2; ++step) {
      settle();
      if ((step + i) % 2 == 0) {
        plainTimes.push_back(plain_copy(narrow_lib(kit.tempFileName), entry.offset, entry.size, out));
      } else {
        copyTimes.push_back(copy_with_reader(kit, out));
      }
    }
  }
  unlink(out.c_str());

  // The two routes of a kit in table order without a checksum file.
  const size_t routeSize = std::min<size_t>(size, 60u * 1000 * 1000);
  const std::string orderedPath = dir + "/ordered.efd";
  if (!kitwriter::write_file(orderedPath, kitwriter::deflate_raw(kitwriter::build_container(
                                              kitwriter::HeaderSpec{}, {{u"big.bin", 0, 0}}, {mixed_data(routeSize)})))) {
    die("cannot write the kit in table order");
  }
  std::vector<double> memoryWall, memoryCpu, checkedWall, checkedCpu;
  for (int i = 0; i < rounds; ++i) {
    for (int step = 0; step < 2; ++step) {
      settle();
      const bool memory = (step + i) % 2 == 0;
      timespec cpu0, cpu1;
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
      const auto wall0 = Clock::now();
      {
        Kit kit;
        kit.setMemoryBudget(memory ? config::KitReader::kMemoryBudget : 0);
        if (kit.open(widen_lib(orderedPath)) != 0) die("open failed");
        if (kit.route() != (memory ? config::KitRoute::kMemory : config::KitRoute::kCheckedStream)) die("route");
        if (kit.copy(0, widen_lib(out)) != 0 || kit.finish() != 0) die("copy failed");
      }
      const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
      const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
      (memory ? memoryWall : checkedWall).push_back(wall);
      (memory ? memoryCpu : checkedCpu).push_back(cpu);
    }
  }
  unlink(out.c_str());
  unlink(orderedPath.c_str());
  auto med = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("routes (%.0f MB in table order, no checksum file): in memory %.3f s wall, %.3f s CPU; "
              "checked then streamed %.3f s wall, %.3f s CPU; memory/checked %.2f (wall)\n",
              routeSize / 1e6, med(memoryWall), med(memoryCpu), med(checkedWall), med(checkedCpu),
              med(memoryWall) / med(checkedWall));

  report("unpack", "zlib in memory + one write", inflateTimes, "LZCompressor::unpack", unpackTimes,
         containerSize / 1e6, 0.85);
  report("copy", "read/write with 1 MiB", plainTimes, "InstallData::copy", copyTimes, entrySize / 1e6, 0.9);

  unlink(kitPath.c_str());
  rmdir(dir.c_str());
  return 0;
}
