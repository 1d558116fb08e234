// Kits taken from their stream: which kits are installed straight from the
// inflater (checksum proven, data in table order, no path twice) and which
// keep the temporary copy; a stream that turns out damaged half-way, a
// cancellation in the middle, the temporary directory left untouched; and
// the temporary directory's room checked against the entry table before
// the rest of a kit is inflated; a large file sent on to disk while it is
// written. Real kits and real runs under a private
// TMPDIR and target.
#include <fcntl.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "install/lz_compressor.h"
#include "platform/sha256.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;
using kitwriter::Bytes;
using Kit = InstallProcessData::Kit;
using config::KitReader;
using config::KitRoute;

kitwriter::EntryInfo entry_info(const char* name, long seconds, uint32_t size = 0) {
  kitwriter::EntryInfo entry;
  entry.name = W(name);
  entry.fileTime = ticks(seconds);
  entry.size = size;
  return entry;
}

// The first `good` bytes of `container` deflated and flushed to a byte
// boundary (no final block), then `tail` as it is: a stream that inflates
// well up to there and then fails (garbage) or just stops (no tail).
Bytes deflate_prefix(const Bytes& container, size_t good, const Bytes& tail) {
  z_stream stream{};
  EXPECT_EQ(Z_OK, deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  Bytes out(compressBound(static_cast<uLong>(good)) + 64);
  stream.next_in = const_cast<Bytef*>(container.data());
  stream.avail_in = static_cast<uInt>(good);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_OK, deflate(&stream, Z_FULL_FLUSH));
  EXPECT_EQ(0u, stream.avail_in);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// 0xFF: a final block of the reserved type, which zlib rejects.
const Bytes kGarbage(16, 0xFF);

class KitStreamTest : public EngineTest {
 protected:
  // Writes `packed` as a kit, with a checksum file of exactly these bytes
  // when `withChecksum` (so the checksum proves them, damage and all).
  std::string writeKit(const Bytes& packed, bool withChecksum = true) {
    const std::string name = "kit" + std::to_string(count_++) + ".efd";
    const std::string path = kits + "/" + name;
    EXPECT_TRUE(kitwriter::write_file(path, packed));
    if (withChecksum) {
      const std::string line = kitwriter::checksum_line_of(packed, name);
      EXPECT_FALSE(line.empty());
      write_file(path + ".sha256", line);
    }
    return path;
  }

  std::vector<std::string> tmpNames() const { return entry_names(tmp); }

 private:
  int count_ = 0;
};

// Three files, the middle one larger than the stream's whole queue, so that
// the inflater waits for the worker more than once.
struct Layout {
  std::vector<kitwriter::EntryInfo> entries;
  std::vector<std::string> data;
};

Layout three_files() {
  Layout layout;
  layout.entries = {entry_info("a.cfg", kBaseTime + 10), entry_info("big\\data.bin", kBaseTime + 20),
                    entry_info("z\\\xc3\xbc ber $x 'q'.tpl", kBaseTime + 30)};
  layout.data = {"alpha=1\n", random_bytes(3u << 20, 7), "last\n"};
  return layout;
}

// Which kits stream (or are held in memory) and which keep the temporary
// copy; either way the tree comes out the same, and every kit in table order
// leaves TMPDIR untouched, with a checksum file or without.
TEST_F(KitStreamTest, OnlyCheckedKitsInTableOrderStreamAndEveryRouteInstallsTheSameTree) {
  const Layout layout = three_files();
  const Bytes inOrder = kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data);
  const std::string& a = layout.data[0];
  const std::string& big = layout.data[1];
  const std::string& z = layout.data[2];
  const uint32_t aSize = static_cast<uint32_t>(a.size());
  const uint32_t bigSize = static_cast<uint32_t>(big.size());
  const uint32_t zSize = static_cast<uint32_t>(z.size());

  // A single-language container with empty texts: the records (entry of
  // three_files, or -1 for "A.CFG", a.cfg again in another case and newer)
  // with their data offsets, then `data`.
  struct Record {
    int entry;
    uint32_t offset;
  };
  auto laid_out = [&](const std::vector<Record>& records, const std::string& data) {
    kitwriter::ContainerBuilder builder;
    builder.u32(0).str(u"").str(u"").str(u"").u32(static_cast<uint32_t>(records.size()));
    for (const Record& r : records) {
      if (r.entry < 0) {
        builder.entryRecord(u"A.CFG", ticks(kBaseTime + 40), r.offset, aSize);
      } else {
        const kitwriter::EntryInfo& e = layout.entries[static_cast<size_t>(r.entry)];
        builder.entryRecord(e.name, e.fileTime, r.offset,
                            static_cast<uint32_t>(layout.data[static_cast<size_t>(r.entry)].size()));
      }
    }
    builder.raw(data);
    return builder.take();
  };
  const Bytes outOfOrder = laid_out({{0, bigSize}, {1, 0}, {2, bigSize + aSize}}, big + a + z);
  const Bytes withGap =
      laid_out({{0, 0}, {1, aSize + 100}, {2, aSize + 100 + bigSize}}, a + std::string(100, '\0') + big + z);
  // A path listed twice, in another case: one file on a case-insensitive
  // file system. (Here two files, both right.)
  const Bytes twice =
      laid_out({{0, 0}, {1, aSize}, {2, aSize + bigSize}, {-1, aSize + bigSize + zSize}}, a + big + z + a);

  // Without a checksum file an ordinary kit is inflated whole into memory
  // or, beyond the memory budget, checked whole and streamed again; either
  // way TMPDIR stays empty. Deferred, the data is inflated by the run.
  constexpr uint64_t kNoBudget = 0;
  struct Case {
    const char* name;
    Bytes container;
    bool checksum;
    KitRoute route;
    uint64_t budget;
    bool defer;
  } cases[] = {
      {"checked, in table order", inOrder, true, KitRoute::kProvenStream, KitReader::kMemoryBudget, false},
      {"no checksum", inOrder, false, KitRoute::kMemory, KitReader::kMemoryBudget, false},
      {"no checksum, deferred", inOrder, false, KitRoute::kMemory, KitReader::kMemoryBudget, true},
      {"no checksum, beyond the budget", inOrder, false, KitRoute::kCheckedStream, kNoBudget, false},
      {"no checksum, beyond the budget, deferred", inOrder, false, KitRoute::kCheckedStream, kNoBudget, true},
      {"data out of table order", outOfOrder, true, KitRoute::kCopy, KitReader::kMemoryBudget, false},
      {"no checksum, out of order, deferred", outOfOrder, false, KitRoute::kCopy, KitReader::kMemoryBudget, true},
      {"a gap between entries", withGap, true, KitRoute::kCopy, KitReader::kMemoryBudget, false},
      {"a path twice", twice, true, KitRoute::kCopy, KitReader::kMemoryBudget, false},
      {"a path twice, no checksum", twice, false, KitRoute::kCopy, KitReader::kMemoryBudget, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    const std::string path = writeKit(kitwriter::deflate_raw(c.container), c.checksum);
    Kit kit;
    kit.setMemoryBudget(c.budget);
    kit.setDeferData(c.defer);
    ASSERT_EQ(0u, kit.open(W(path)));
    EXPECT_EQ(c.route, kit.route());
    EXPECT_EQ(kit.dataReady(), !c.defer || c.route == KitRoute::kProvenStream);
    const bool streams = c.route != KitRoute::kCopy;
    // The temporary copy is there once the data is, or never.
    EXPECT_EQ(tmpNames().size(), streams || c.defer ? 0u : 1u);
    std::vector<std::string> tmpDuringRun;
    Installer::s_beforeEntry = [&](const std::string&) {
      for (const std::string& name : tmpNames()) tmpDuringRun.push_back(name);
    };
    const RunOutcome outcome = run_install(kit, target);
    Installer::s_beforeEntry = nullptr;
    EXPECT_EQ(0u, outcome.returned);
    EXPECT_EQ(100, outcome.progress);
    if (streams) {
      EXPECT_TRUE(tmpDuringRun.empty()) << tmpDuringRun[0];
    }
    kit.close();
    EXPECT_TRUE(tmpNames().empty());
    EXPECT_EQ(a, read_file(t("a.cfg")));
    EXPECT_EQ(big, read_file(t("big/data.bin")));
    EXPECT_EQ(z, read_file(t("z/\xc3\xbc ber $x 'q'.tpl")));
    EXPECT_EQ(kBaseTime + 20, stat_of(t("big/data.bin")).st_mtime);
  }
}

// The digest of each entry's bytes, which the record keeps: taken off the
// writer's thread on the stream routes (but for an entry too large for it to
// pay), as the bytes pass elsewhere; the same on every route, for entries
// that share a chunk, span several or are empty.
TEST_F(KitStreamTest, EveryRouteGivesTheDigestOfEachEntrysBytes) {
  Layout layout;
  const char* const names[] = {"a.cfg",   "empty.cfg", "b.cfg", "big.bin", "huge.bin", "after-huge.cfg",
                               "c.cfg", "last-empty.cfg"};
  layout.data = {"alpha=1\n", "", random_bytes(1000, 3), random_bytes((3u << 17) + 77, 5),
                 random_bytes((1u << 20) + 1, 9), "after\n", "c\n", ""};
  for (const char* name : names) layout.entries.push_back(entry_info(name, kBaseTime));
  const Bytes inOrder = kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data);
  // The same entries and a path listed twice (in another case): the
  // temporary copy.
  Layout twice = layout;
  twice.entries.push_back(entry_info("A.CFG", kBaseTime));
  twice.data.push_back("again\n");
  const Bytes withTwice = kitwriter::build_container(kitwriter::HeaderSpec{}, twice.entries, twice.data);
  const struct {
    const char* name;
    const Bytes& container;
    bool checksum;
    uint64_t budget;
    KitRoute route;
  } cases[] = {
      {"checked stream", inOrder, true, KitReader::kMemoryBudget, KitRoute::kProvenStream},
      {"in memory", inOrder, false, KitReader::kMemoryBudget, KitRoute::kMemory},
      {"checked whole, then streamed", inOrder, false, 0, KitRoute::kCheckedStream},
      {"temporary copy", withTwice, true, KitReader::kMemoryBudget, KitRoute::kCopy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = writeKit(kitwriter::deflate_raw(c.container), c.checksum);
    Kit kit;
    kit.setMemoryBudget(c.budget);
    ASSERT_EQ(0u, kit.open(W(path)));
    EXPECT_EQ(c.route, kit.route());
    const Layout& used = &c.container == &inOrder ? layout : twice;
    for (size_t i = 0; i < used.entries.size(); ++i) {
      const std::string name = N(used.entries[i].name) + (i >= layout.entries.size() ? ".twice" : "");
      SCOPED_TRACE(name);
      Sha256Digest digest{};
      Kit::CopyOptions options;
      options.digest = &digest;
      ASSERT_EQ(0u, kit.copy(static_cast<unsigned long>(i), W(t(name)), options));
      Sha256 expected;
      Sha256Digest want{};
      ASSERT_EQ(0u, expected.update(used.data[i].data(), used.data[i].size()));
      ASSERT_EQ(0u, expected.finish(want));
      EXPECT_EQ(sha256_hex(want), sha256_hex(digest));
      EXPECT_EQ(used.data[i], read_file(t(name)));
    }
    kit.close();
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  }
}

// A kit in table order whose stream fails after some files: with a checksum
// file (taken of the damaged bytes: it proves them, not their sense) the run
// fails with the damaged-kit code and the tree is put back exactly; without
// one the kit is refused before anything in the target is touched.
TEST_F(KitStreamTest, AStreamDamagedHalfWayFailsTheRunAndRollsBack) {
  const Layout layout = three_files();
  const Bytes container = kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data);
  const size_t dataStart = container.size() - (layout.data[0].size() + layout.data[1].size() + layout.data[2].size());
  const size_t insideBig = dataStart + layout.data[0].size() + layout.data[1].size() / 2;

  // The last entry claims more bytes than the container holds.
  std::vector<kitwriter::EntryInfo> longer = layout.entries;
  longer[0].size = static_cast<uint32_t>(layout.data[0].size());
  longer[1].size = static_cast<uint32_t>(layout.data[1].size());
  longer[2].size = 1000;
  Bytes shortContainer = kitwriter::build_table(kitwriter::HeaderSpec{}, longer);
  for (const std::string& d : layout.data) shortContainer.insert(shortContainer.end(), d.begin(), d.end());

  struct Case {
    const char* name;
    Bytes packed;
  } cases[] = {
      {"zlib error inside a file", deflate_prefix(container, insideBig, kGarbage)},
      {"stream cut inside a file", deflate_prefix(container, insideBig, {})},
      {"zlib error after the last file", deflate_prefix(container, container.size(), kGarbage)},
      {"stream cut after the last file", deflate_prefix(container, container.size(), {})},
      {"an entry running past the container", kitwriter::deflate_raw(shortContainer)},
  };
  // With its checksum file the kit streams and the damage shows half-way:
  // the run is put back. Without one it never streams unchecked: open
  // inflates it whole (in memory, or to nowhere beyond the memory budget)
  // and refuses it, or, deferred, the run does so before its first change,
  // and no file in the target is ever touched (nothing to roll back).
  struct Route {
    const char* name;
    bool checksum;
    uint64_t budget;
    bool defer;
  } routes[] = {
      {"checksum", true, KitReader::kMemoryBudget, false},
      {"no checksum, in memory", false, KitReader::kMemoryBudget, false},
      {"no checksum, checked then streamed", false, 0, false},
      {"no checksum, in memory, deferred", false, KitReader::kMemoryBudget, true},
      {"no checksum, checked then streamed, deferred", false, 0, true},
  };
  for (const Route& route : routes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.name) + ": " + c.name);
      std::filesystem::remove_all(target);
      ASSERT_EQ(0, mkdir(target.c_str(), 0755));
      // An older a.cfg that the run replaces, and a file of the user's.
      write_file(t("a.cfg"), "old");
      set_time(t("a.cfg"), kBaseTime);
      write_file(t("mine.txt"), "mine");
      const std::string before = snapshot(target);
      const ino_t inodeBefore = stat_of(t("a.cfg")).st_ino;

      const std::string path = writeKit(c.packed, route.checksum);
      Kit kit;
      kit.setMemoryBudget(route.budget);
      kit.setDeferData(route.defer);
      if (!route.checksum && !route.defer) {
        EXPECT_EQ(kErrorInvalidData, kit.open(W(path)));
        EXPECT_TRUE(kit.entries.empty());
        EXPECT_TRUE(tmpNames().empty());
        EXPECT_EQ(before, snapshot(target));
        continue;
      }
      ASSERT_EQ(0u, kit.open(W(path))) << "the head is whole; the damage lies behind it";
      EXPECT_TRUE(tmpNames().empty());
      std::vector<std::string> tmpDuringRun;
      Installer::s_beforeEntry = [&](const std::string&) {
        for (const std::string& name : tmpNames()) tmpDuringRun.push_back(name);
      };
      const RunOutcome outcome = run_install(kit, target);
      Installer::s_beforeEntry = nullptr;
      EXPECT_EQ(kErrorInvalidData, outcome.returned);
      EXPECT_EQ(kErrorInvalidData, outcome.state);
      EXPECT_EQ(before, snapshot(target));
      EXPECT_TRUE(backups().empty());
      EXPECT_TRUE(tmpDuringRun.empty());
      // Without a checksum file the first entry is never begun: the old
      // a.cfg is still the very file it was.
      if (!route.checksum) {
        EXPECT_EQ(inodeBefore, stat_of(t("a.cfg")).st_ino);
      }
      kit.close();
      EXPECT_TRUE(tmpNames().empty());
    }
  }
}

// Without a checksum file, the files of a tree the run stages (here the
// templates directory itself, not there yet) are written as the kit is
// inflated, not after the whole of it: nobody sees that tree before the run
// ends, and the kit is checked whole before it is shown. Damage found then,
// even after the last file, leaves nothing at the target's name, no staging
// directory and nothing in TMPDIR.
TEST_F(KitStreamTest, AStagedTreeIsWrittenWhileTheKitIsInflatedAndShownOnlyOnceItIsWhole) {
  const Layout layout = three_files();
  const Bytes container = kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data);
  const struct {
    const char* name;
    Bytes packed;
    DWORD returned;
  } cases[] = {
      {"whole", kitwriter::deflate_raw(container), 0},
      {"zlib error after the last file", deflate_prefix(container, container.size(), kGarbage), kErrorInvalidData},
      {"stream cut after the last file", deflate_prefix(container, container.size(), {}), kErrorInvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    const std::string before = snapshot(root + "/kits");
    Kit kit;
    kit.setDeferData(true);
    ASSERT_EQ(0u, kit.open(W(writeKit(c.packed, false))));
    ASSERT_EQ(KitRoute::kMemory, kit.route());
    size_t reached = 0;
    Installer::s_beforeEntry = [&](const std::string&) { ++reached; };
    const RunOutcome outcome = run_install(kit, target);
    Installer::s_beforeEntry = nullptr;
    EXPECT_EQ(c.returned, outcome.returned);
    EXPECT_EQ(layout.entries.size(), reached) << "every file is written before the kit's end is reached";
    kit.close();
    EXPECT_TRUE(tmpNames().empty());
    for (const std::string& name : entry_names(root)) EXPECT_EQ(std::string::npos, name.find("staging")) << name;
    if (c.returned == 0) {
      EXPECT_EQ(layout.data[1], read_file(t("big/data.bin")));
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

// A re-run over a tree that is already up to date needs none of the kit's
// data: it inflates none of it, so the stream's damage behind the head never
// shows, and the run ends with nothing to do instead of reading the whole
// kit: with the checksum file (which proved these bytes to be the kit as its
// maker made it), and without one, on every route, when the data waits for
// the run.
TEST_F(KitStreamTest, ARunThatCopiesNothingInflatesNothingBehindTheHead) {
  const Layout layout = three_files();
  const Bytes container = kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data);
  // The same files with a gap before the second: the temporary copy's route.
  kitwriter::ContainerBuilder gapped;
  gapped.u32(0).str(u"").str(u"").str(u"").u32(3);
  uint32_t offset = 0;
  for (size_t i = 0; i < 3; ++i) {
    if (i == 1) offset += 100;
    const uint32_t size = static_cast<uint32_t>(layout.data[i].size());
    gapped.entryRecord(layout.entries[i].name, layout.entries[i].fileTime, offset, size);
    offset += size;
  }
  gapped.raw(layout.data[0]).zeros(100).raw(layout.data[1]).raw(layout.data[2]);
  const Bytes gappedContainer = gapped.take();
  const char* names[] = {"a.cfg", "big/data.bin", "z/\xc3\xbc ber $x 'q'.tpl"};
  const long times[] = {kBaseTime + 10, kBaseTime + 20, kBaseTime + 30};
  // Every route that can defer its data: the checksum's stream, and without
  // a checksum file (the data left for the run) memory, the checked stream
  // and the temporary copy. None of them inflates a byte behind the head.
  struct Route {
    const char* name;
    const Bytes* container;
    bool checksum;
    uint64_t budget;
  } routes[] = {
      {"checksum", &container, true, KitReader::kMemoryBudget},
      {"no checksum, in memory", &container, false, KitReader::kMemoryBudget},
      {"no checksum, checked then streamed", &container, false, 0},
      {"no checksum, temporary copy", &gappedContainer, false, KitReader::kMemoryBudget},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    const std::string path =
        writeKit(deflate_prefix(*route.container, route.container->size(), kGarbage), route.checksum);
    ASSERT_EQ(0, mkdir(t("big").c_str(), 0755));
    ASSERT_EQ(0, mkdir(t("z").c_str(), 0755));
    for (size_t i = 0; i < 3; ++i) {
      write_file(t(names[i]), "already here");
      set_time(t(names[i]), times[i]);
    }
    const std::string before = snapshot(target);

    Kit kit;
    kit.setMemoryBudget(route.budget);
    kit.setDeferData(true);
    ASSERT_EQ(0u, kit.open(W(path)));
    const RunOutcome outcome = run_install(kit, target);
    EXPECT_EQ(0u, outcome.returned);
    EXPECT_EQ(before, snapshot(target));
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(tmpNames().empty());
    kit.close();
    EXPECT_TRUE(tmpNames().empty());
  }
}

// The checksum proved the kit's bytes when it was opened; the stream reads
// them again. A kit written to in between (another copy of it being put in
// place, say) fails the run at the stream's end, put back like any other
// failure, even when what is there now still inflates.
TEST_F(KitStreamTest, AKitWrittenToAfterItsCheckFailsTheRun) {
  const Layout layout = three_files();
  const Bytes packed =
      kitwriter::deflate_raw(kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data));
  const std::string path = writeKit(packed);
  write_file(t("mine.txt"), "mine");
  const std::string before = snapshot(target);
  Kit kit;
  ASSERT_EQ(0u, kit.open(W(path)));
  // The same bytes written again: only the file's time tells.
  ASSERT_TRUE(kitwriter::write_file(path, packed));
  set_time(path, kBaseTime + 99);
  const RunOutcome outcome = run_install(kit, target);
  EXPECT_EQ(kErrorInvalidData, outcome.returned);
  EXPECT_EQ(before, snapshot(target));
}

// A change of the kit's file made at a chosen read of it: a byte rewritten
// in place (same size) with the modification time put back afterwards, or
// the mode changed and put back (the content as it was). The read is the
// one of the kit's second piece of input: the first such read belongs to
// the hash, the second to the inflation.
struct KitChange {
  std::string path;
  ino_t inode = 0;
  // Where the change comes: 0, the test makes it itself; 1, as the hash
  // reads the kit's second piece; 2, as the inflation after the head does.
  int atSecondPiece = 0;
  bool modeOnly = false;
  size_t offset = 0;  // of the byte rewritten
  std::atomic<bool> done{false};
};
KitChange g_change;

void change_kit() {
  struct stat before;
  ASSERT_EQ(0, stat(g_change.path.c_str(), &before));
  if (g_change.modeOnly) {
    ASSERT_EQ(0, chmod(g_change.path.c_str(), 0600));
    ASSERT_EQ(0, chmod(g_change.path.c_str(), before.st_mode & 07777));
  } else {
    const int fd = open(g_change.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(1, pread(fd, &byte, 1, static_cast<off_t>(g_change.offset)));
    byte = static_cast<char>(byte ^ 0x01);
    ASSERT_EQ(1, pwrite(fd, &byte, 1, static_cast<off_t>(g_change.offset)));
    close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, g_change.path.c_str(), times, 0));
  }
  struct stat after;
  ASSERT_EQ(0, stat(g_change.path.c_str(), &after));
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  g_change.done = true;
}

std::string names_under(const std::string& dir) {
  std::string names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names += " " + entry.path().string().substr(dir.size() + 1);
  }
  return names;
}

bool is_kits_second_piece(int fd, off_t at) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_ino == g_change.inode && at == static_cast<off_t>(KitInflater::kInputChunk);
}

// The hash reads at offsets on a thread of its own, the head and the data
// are read from the handle's position.
SysCalls changing_kit_at_a_read() {
  SysCalls calls = kRealSysCalls;
  calls.pread = [](int fd, void* buffer, size_t count, off64_t offset) -> ssize_t {
    if (g_change.atSecondPiece == 1 && !g_change.done && is_kits_second_piece(fd, offset)) change_kit();
    return kRealSysCalls.pread(fd, buffer, count, offset);
  };
  calls.read = [](int fd, void* buffer, size_t count) -> ssize_t {
    if (g_change.atSecondPiece == 2 && !g_change.done && is_kits_second_piece(fd, lseek(fd, 0, SEEK_CUR))) {
      change_kit();
    }
    return kRealSysCalls.read(fd, buffer, count);
  };
  return calls;
}

// The checksum proves the bytes read while the kit was hashed, and the kit is
// read again for the head (beside the hash) and the inflation: what it
// holds then may differ only if its file changed, which a rewrite in place
// with its modification time put back hides from size and time. Its change
// time (which nobody can set) tells, on either route, whether the change
// came after the check or during the hash: the kit counts as damaged. A
// change during the hash (a byte already hashed, and the head perhaps read
// from the bytes before it) refuses the kit at its open; a streamed run that
// meets a later change is put back, and the temporary copy is refused before
// anything is installed. A change of mode alone counts the same: the file is
// not shown to be the one checked.
TEST_F(KitStreamTest, AKitChangedInPlaceWithItsTimePutBackIsDamagedOnEitherRoute) {
  const Layout layout = three_files();
  const std::string& a = layout.data[0];
  const std::string& big = layout.data[1];
  const std::string& z = layout.data[2];
  // Stored blocks: the files' bytes stand in the kit as they are, so a byte
  // rewritten there still inflates, to a file other than the one checked.
  const Bytes inOrder =
      kitwriter::deflate_raw(kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data), 0);
  // The same files with the big one's data last: the temporary copy.
  kitwriter::ContainerBuilder builder;
  builder.u32(0).str(u"").str(u"").str(u"").u32(3);
  const uint32_t offsets[3] = {0, static_cast<uint32_t>(a.size() + z.size()), static_cast<uint32_t>(a.size())};
  for (size_t i = 0; i < 3; ++i) {
    builder.entryRecord(layout.entries[i].name, layout.entries[i].fileTime, offsets[i],
                        static_cast<uint32_t>(layout.data[i].size()));
  }
  builder.raw(a + z + big);
  const Bytes copied = kitwriter::deflate_raw(builder.take(), 0);

  enum class When { kAfterTheOpen, kWhileHashed, kWhileInflated };
  struct Case {
    const char* name;
    bool streams;
    When when;
    bool modeOnly;
  } cases[] = {
      {"streamed, a byte rewritten after the check", true, When::kAfterTheOpen, false},
      {"streamed, a byte rewritten after it was hashed", true, When::kWhileHashed, false},
      {"streamed, the mode changed and put back", true, When::kAfterTheOpen, true},
      {"copied, a byte rewritten while it is copied", false, When::kWhileInflated, false},
      {"copied, a byte rewritten after it was hashed", false, When::kWhileHashed, false},
      {"copied, the mode changed and put back", false, When::kWhileInflated, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    write_file(t("mine.txt"), "mine");
    const std::string before = snapshot(target);
    const Bytes& packed = c.streams ? inOrder : copied;
    const std::string path = writeKit(packed);
    g_change.atSecondPiece = 0;
    g_change.done = false;
    g_change.path = path;
    g_change.inode = stat_of(path).st_ino;
    g_change.modeOnly = c.modeOnly;
    if (c.when == When::kWhileHashed) {
      // A byte of a.cfg, in the first piece: hashed before the change, and
      // read again afterwards.
      const std::string marker = "alpha=1";
      const auto at = std::search(packed.begin(), packed.end(), marker.begin(), marker.end());
      ASSERT_NE(at, packed.end());
      g_change.offset = static_cast<size_t>(at - packed.begin()) + marker.size() - 1;
      ASSERT_LT(g_change.offset, KitInflater::kInputChunk);
    } else {
      // The kit's last byte, of the last file: not read yet.
      g_change.offset = packed.size() - 1;
    }
    g_change.atSecondPiece = c.when == When::kWhileHashed ? 1 : c.when == When::kWhileInflated ? 2 : 0;

    Kit kit;
    DWORD opened = 0;
    {
      ScopedSysCalls seam(changing_kit_at_a_read());
      opened = kit.open(W(path));
    }
    if (c.when == When::kAfterTheOpen) change_kit();
    EXPECT_TRUE(g_change.done);
    if (c.streams && c.when != When::kWhileHashed) {
      ASSERT_EQ(0u, opened);
      EXPECT_TRUE(kit.streaming());
      const RunOutcome outcome = run_install(kit, target);
      EXPECT_EQ(kErrorInvalidData, outcome.returned);
      EXPECT_EQ(kErrorInvalidData, outcome.state);
      EXPECT_TRUE(backups().empty());
    } else {
      EXPECT_EQ(kErrorInvalidData, opened);
      EXPECT_TRUE(kit.entries.empty());
    }
    kit.close();
    // (The snapshot holds 3 MiB of noise: not for a failure message.)
    EXPECT_TRUE(before == snapshot(target)) << "the target holds " << names_under(target);
    EXPECT_TRUE(tmpNames().empty());
  }
}

// A large file starts going to disk while it is written, on either route,
// so that the flush at the end of the run does not wait for all of it: the
// kernel is asked (never waited for) for each written step of it, small files
// are never asked for, and a refusal of the hint changes nothing.
struct WritebackCall {
  int64_t offset;
  int64_t count;
  unsigned int flags;
};
std::vector<WritebackCall> g_writebacks;

TEST_F(KitStreamTest, ALargeFileStartsGoingToDiskWhileItIsWrittenOnEitherRoute) {
  std::string large;
  for (int line = 0; large.size() < (20u << 20); ++line) large += "width=" + std::to_string(line) + "\n";
  const std::vector<kitwriter::EntryInfo> entries = {entry_info("a.cfg", kBaseTime + 10),
                                                     entry_info("large.tpl", kBaseTime + 20)};
  const Bytes packed = kitwriter::deflate_raw(
      kitwriter::build_container(kitwriter::HeaderSpec{}, entries, {"alpha=1\n", large}));
  SysCalls calls = g_sys;
  calls.sync_file_range = [](int, off64_t offset, off64_t count, unsigned int flags) {
    g_writebacks.push_back({offset, count, flags});
    errno = EIO;
    return -1;
  };
  ScopedSysCalls seam(calls);
  for (const bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "streamed" : "temporary copy");
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    g_writebacks.clear();
    Kit kit;
    ASSERT_EQ(0u, kit.open(W(writeKit(packed, checked))));
    const RunOutcome outcome = run_install(kit, target);
    kit.close();
    EXPECT_EQ(0u, outcome.returned);
    EXPECT_EQ(large, read_file(t("large.tpl")));
    EXPECT_EQ("alpha=1\n", read_file(t("a.cfg")));
    // Contiguous steps of at least 8 MiB from the start of the large file,
    // none past its end, each only started.
    ASSERT_GE(g_writebacks.size(), 2u);
    int64_t next = 0;
    for (const WritebackCall& call : g_writebacks) {
      EXPECT_EQ(next, call.offset);
      EXPECT_GE(call.count, int64_t{8} << 20);
      EXPECT_EQ(static_cast<unsigned int>(SYNC_FILE_RANGE_WRITE), call.flags);
      next = call.offset + call.count;
    }
    EXPECT_LE(next, static_cast<int64_t>(large.size()));
  }
}

// A cancellation in the middle of a streamed run (as a termination signal
// makes one) ends the worker within a chunk, the tree is put back, and the
// inflater, waiting on a full queue with most of the kit still to come, ends
// with the kit.
TEST_F(KitStreamTest, CancelMidStreamRollsBackAndEndsTheInflater) {
  Layout layout = three_files();
  layout.data[1] = random_bytes(24u << 20, 9);
  const std::string path = writeKit(
      kitwriter::deflate_raw(kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data)));
  for (const char* where : {"a.cfg", "big/data.bin", "z/"}) {
    SCOPED_TRACE(where);
    std::filesystem::remove_all(target);
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    write_file(t("mine.txt"), "mine");
    const std::string before = snapshot(target);
    Kit kit;
    ASSERT_EQ(0u, kit.open(W(path)));
    InstallProcessData data;
    Installer::s_beforeEntry = [&](const std::string& entry) {
      if (entry.find(target + "/" + where) == 0) data.setCancel(true);
    };
    const RunOutcome outcome = run_install(kit, target, &data);
    Installer::s_beforeEntry = nullptr;
    EXPECT_EQ(kErrorCancelled, outcome.returned);
    EXPECT_EQ(before, snapshot(target));
    kit.close();
    EXPECT_TRUE(tmpNames().empty());
  }
}

// A checksum that does not match refuses the kit at the open: no temporary
// file, no stream, nothing to install.
TEST_F(KitStreamTest, AChecksumMismatchRefusesBeforeAnything) {
  const Layout layout = three_files();
  Bytes packed = kitwriter::deflate_raw(kitwriter::build_container(kitwriter::HeaderSpec{}, layout.entries, layout.data));
  const std::string path = writeKit(packed);
  packed[packed.size() / 2] ^= 0x01;
  ASSERT_TRUE(kitwriter::write_file(path, packed));
  ScopedSysCalls seam(faulty_calls());
  Kit kit;
  EXPECT_EQ(kErrorInvalidData, kit.open(W(path)));
  EXPECT_TRUE(kit.entries.empty());
  EXPECT_EQ(0, g_faults.openCreates);
  EXPECT_TRUE(tmpNames().empty());
}

// A kit that takes the temporary copy and cannot fit in the temporary
// directory is refused as soon as its entry table says so: nothing is made
// there, not a partial copy up to the line. The sizes come with the refusal.
TEST_F(KitStreamTest, TheTemporaryCopyIsRefusedByItsTableBeforeAnythingIsWritten) {
  // Zeros pack small: 8 MiB of them are a few kilobytes of kit. A byte
  // before them that no entry holds: the temporary copy's route.
  const Bytes container = kitwriter::ContainerBuilder()
                              .u32(0).str(u"").str(u"").str(u"")
                              .u32(1).entryRecord(u"zeros.bin", ticks(kBaseTime), 1, 8u << 20)
                              .zeros((8u << 20) + 1)
                              .take();
  const Bytes packed = kitwriter::deflate_raw(container);
  const std::string path = writeKit(packed, false);
  const uint64_t needed = container.size() + packed.size() + UnpackLimits::kDefaultReserve;

  struct Case {
    const char* name;
    uint64_t free;
    DWORD result;
  } cases[] = {
      {"half of it", 4u << 20, kErrorDiskFull},
      {"one byte short", needed - 1, kErrorDiskFull},
      {"just enough", needed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSysCalls seam(faulty_calls());
    g_faults.reset();
    g_faults.limitedPath = tmp;
    g_faults.limitedBytes = c.free;
    Kit kit;
    EXPECT_EQ(c.result, kit.open(W(path)));
    if (c.result == kErrorDiskFull) {
      EXPECT_EQ(0, g_faults.openCreates) << "a temporary copy was begun";
      EXPECT_EQ(0, g_faults.writes);
      EXPECT_EQ(needed, kit.tempSpaceNeeded);
      EXPECT_TRUE(tmpNames().empty());
    } else {
      EXPECT_EQ(1u, kit.entries.size());
    }
  }
}

}  // namespace
