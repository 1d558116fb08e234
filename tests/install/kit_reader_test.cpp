// The kit reader and the kit tool, on real files in a private
// temporary directory. Kits are built in code with kit_writer's
// ContainerBuilder, so each fixture sits beside the test that needs it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_data.h"
#include "install/kit_checksum.h"
#include "install/kit_container.h"
#include "install/lz_compressor.h"
#include "platform/file_system.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "tests/install/engine_test_support.h"
#include "tests/support/temp_env.h"
#include "tools/kit_writer.h"

// Declared here so that KitpackTest::start can hand kitpack this process's own environment, which
// carries the fixture's TMPDIR and the LC_ALL set in SetUp.
extern char** environ;

namespace {

using enginetest::random_bytes;
namespace fs = std::filesystem;
using kitwriter::Bytes;
using kitwriter::ContainerBuilder;
using Kit = config::InstallData<LZCompressor, FileSystem>;

// FILETIME counts 100-nanosecond ticks, so this value is the tick count at Unix time 0 and
// ticks_of(0) returns exactly it.
constexpr uint64_t kEpochTicks = 116444736000000000ull;  // EpochToFileTime(0)
// One tick is 100 ns, so a second holds ten million ticks.
constexpr uint64_t kTicksPerSecond = 10000000ull;

// Converts Unix seconds to a FILETIME tick count for entry records; for example ticks_of(1000) is
// kEpochTicks plus 10,000,000,000.
uint64_t ticks_of(long seconds) { return kEpochTicks + static_cast<uint64_t>(seconds) * kTicksPerSecond; }

// Joins the two 32-bit halves the reader stores into one 64-bit tick count, high word shifted up
// by 32, so reader output can be compared with ticks_of(seconds).
uint64_t ticks_of(const _FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Reads a whole file as bytes; a path that cannot be opened gives an empty string, because the
// failed stream yields an empty iterator range.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every test runs with its own TMPDIR (so a leftover temporary file is seen)
// and a UTF-8 locale (so non-ASCII names convert), both restored afterwards.
class KitReaderTest : public test_support::TempEnvTest {
 protected:
  // The base class sets up the private root and TMPDIR first; the current locale is saved so that
  // TearDown can restore it.
  void SetUp() override {
    TempEnvTest::SetUp();
    const char* locale = std::setlocale(LC_ALL, nullptr);
    savedLocale_ = locale ? locale : "C";
    // ScopedEnv puts LC_ALL into the environment, which spawned kitpack processes inherit, while
    // setlocale below switches this process itself; both are needed.
    lcAll_ = std::make_unique<test_support::ScopedEnv>("LC_ALL", "C.UTF-8");
    // ASSERT inside SetUp stops the test when the platform has no C.UTF-8 locale, rather than
    // letting name conversions fail later in confusing ways.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);

    // Kits and copy destinations go into work_, kept apart from tmp_, so that tmpContents sees
    // only what the reader itself leaves in TMPDIR.
    root_ = env().root();
    tmp_ = env().tmp();
    work_ = root_ + "/work";
    fs::create_directories(work_);
  }

  // Undoes SetUp in reverse order: the LC_ALL override goes first, then the saved process locale
  // comes back, then the base class tears down the directories.
  void TearDown() override {
    lcAll_.reset();
    std::setlocale(LC_ALL, savedLocale_.c_str());
    TempEnvTest::TearDown();
  }

  // Full paths of what sits directly in TMPDIR, without descending; tests expect it empty when no
  // kit is open and of size 1 while one copy-route kit is open.
  std::vector<std::string> tmpContents() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_)) names.push_back(entry.path().string());
    return names;
  }

  // Writes an already packed kit file.
  std::string writeRaw(const Bytes& packed, const std::string& name = "kit.efd") {
    // EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT; a failed
    // write is recorded and the path is still returned.
    const std::string path = work_ + "/" + name;
    EXPECT_TRUE(kitwriter::write_file(path, packed));
    return path;
  }

  // Deflates a container and writes it as a kit file.
  std::string writeKit(const Bytes& container, const std::string& name = "kit.efd") {
    // The kit file on disk is the deflated container; damaged-kit cases that need a broken deflate
    // layer use writeRaw instead.
    return writeRaw(kitwriter::deflate_raw(container), name);
  }

  // Every path handed to Kit goes through this, so that name conversion follows the UTF-8 locale
  // set in SetUp.
  static WString wide(const std::string& path) { return widen_lib(path); }

  // A kit of the one entry `name` holding `data`, laid one byte into the
  // data area (a gap no entry holds): the route of the temporary copy.
  std::string writeCopyRouteKit(const WString& name, const std::string& data, const std::string& file = "kit.efd") {
    // Header kind 0 with three empty strings, one entry whose data starts at data offset 1; the
    // "-" byte fills offset 0, so the data area is not laid out in table order, and open must take
    // the temporary-file route.
    return writeKit(ContainerBuilder()
                        .u32(0).str(u"").str(u"").str(u"")
                        .u32(1).entryRecord(name, 0, 1, static_cast<uint32_t>(data.size()))
                        .raw("-").raw(data)
                        .take(),
                    file);
  }

  // The private root of this test, holding TMPDIR, work_ and kitpack's output files.
  std::string root_;
  // The TMPDIR the reader inflates copy-route kits into.
  std::string tmp_;
  // Created in SetUp; every kit and extracted file of a test lives under it.
  std::string work_;

 private:
  // The process locale from before the test, or "C" when setlocale reported none.
  std::string savedLocale_;
  // Held so that the LC_ALL environment variable is restored when it is reset in TearDown.
  std::unique_ptr<test_support::ScopedEnv> lcAll_;
};

// ---------------------------------------------------------------- good kits

TEST_F(KitReaderTest, WorkedExampleOf49Bytes) {
  // The 49 container bytes spelled out in full; the builder below must produce exactly these,
  // which pins its layout to a fixed byte sequence.
  const uint8_t hex[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x1A, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x61, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63};
  const Bytes container(hex, hex + sizeof hex);
  // Checked first, so that a mistyped table fails here instead of at the comparison with the
  // builder's output.
  ASSERT_EQ(container.size(), 49u);
  // The builder lays out exactly the documented bytes.
  const Bytes built = ContainerBuilder()
                          .u32(0).str(u"").str(u"").str(u"")
                          .u32(1).entryRecord(u"a", 0, 0, 3)
                          .raw("abc")
                          .take();
  EXPECT_EQ(built, container);

  // open returns 0 on success and an error code otherwise; ASSERT stops the test, since nothing
  // after it means anything without an open kit.
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  ASSERT_EQ(kit.descriptions.size(), 1u);
  // Header kind 0 yields one description with the language "en", even though the header holds no
  // language code.
  EXPECT_EQ(kit.descriptions[0].language, u"en");
  EXPECT_EQ(kit.descriptions[0].productName, u"");
  EXPECT_EQ(kit.descriptions[0].vendorName, u"");
  EXPECT_EQ(kit.descriptions[0].descriptionFile, u"");
  ASSERT_EQ(kit.entries.size(), 1u);
  EXPECT_EQ(kit.entries[0].name, u"a");
  // 46 is the 49 container bytes minus the 3 data bytes: table offsets count from the start of the
  // data area, and the reader reports them from the start of the container.
  EXPECT_EQ(kit.entries[0].offset, 46u);
  EXPECT_EQ(kit.entries[0].size, 3u);
  // A time of 0 in the record comes back as 0 ticks, unchanged.
  EXPECT_EQ(ticks_of(kit.entries[0].lastWriteTime), 0u);
  // Data in table order: inflated into memory, nothing in TMPDIR.
  EXPECT_EQ(kit.route(), config::KitRoute::kMemory);
  // On the memory route nothing is held open: the handle stays invalid and no temporary name is
  // set.
  EXPECT_EQ(kit.kitHandle, kInvalidHandle);
  EXPECT_TRUE(kit.tempFileName.empty());
  EXPECT_TRUE(tmpContents().empty());

  const std::string dest = work_ + "/a";
  // copy writes the entry's bytes to the destination path and returns 0 when it succeeds.
  ASSERT_EQ(kit.copy(0, wide(dest)), 0u);
  EXPECT_EQ(read_file(dest), "abc");
}

// Non-ASCII product and vendor names and a backslash path must survive the trip through the header
// strings unchanged; an entry count of 0 gives an empty table.
TEST_F(KitReaderTest, SingleLanguageHeaderYieldsOneEnglishDescription) {
  const Bytes container = ContainerBuilder()
                              .u32(0).str(u"Qrw5 \u00c9dition").str(u"Vendor \u65e5\u672c").str(u"doc\\read me.pdf")
                              .u32(0)
                              .take();
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  ASSERT_EQ(kit.descriptions.size(), 1u);
  EXPECT_EQ(kit.descriptions[0].language, u"en");
  EXPECT_EQ(kit.descriptions[0].productName, u"Qrw5 \u00c9dition");
  EXPECT_EQ(kit.descriptions[0].vendorName, u"Vendor \u65e5\u672c");
  EXPECT_EQ(kit.descriptions[0].descriptionFile, u"doc\\read me.pdf");
  EXPECT_TRUE(kit.entries.empty());
}

TEST_F(KitReaderTest, MultiLanguageHeaders) {
  // The source specs for the multi-language cases; the uppercase "DE" shows that the reader takes
  // language codes as they are written.
  const std::vector<kitwriter::DescriptionSpec> all = {
      {u"en", u"Product", u"Vendor", u"doc\\en.pdf"},
      {u"DE", u"Produkt", u"Hersteller", u"doc\\de.pdf"},
      {u"ru", u"\u041f\u0440\u043e\u0434\u0443\u043a\u0442", u"", u""},
  };
  // Each case pairs a header kind with how many of the specs above follow it.
  struct Case {
    uint32_t headerKind;
    size_t count;
  };
  // Kind 1 with 0, 1 and 3 records, and two other nonzero kinds: every kind other than 0 must be
  // read as a count followed by that many description records.
  for (const Case& c : {Case{1, 0}, Case{1, 1}, Case{1, 3}, Case{0xFFFFFFFFu, 0}, Case{0x12345678u, 3}}) {
    SCOPED_TRACE("header kind " + std::to_string(c.headerKind) + ", D = " + std::to_string(c.count));
    ContainerBuilder builder;
    // The header kind, then the description count, then the records themselves.
    builder.u32(c.headerKind).u32(static_cast<uint32_t>(c.count));
    for (size_t i = 0; i < c.count; ++i) builder.descriptionRecord(all[i]);
    // One entry holding "hi" after the records, so each case also proves that the data area is
    // found where the records end.
    builder.u32(1).entryRecord(u"f", ticks_of(1000), 0, 2).raw("hi");

    Kit kit;
    ASSERT_EQ(kit.open(wide(writeKit(builder.take()))), 0u);
    ASSERT_EQ(kit.descriptions.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(kit.descriptions[i].language, all[i].language);
      EXPECT_EQ(kit.descriptions[i].productName, all[i].productName);
      EXPECT_EQ(kit.descriptions[i].vendorName, all[i].vendorName);
      EXPECT_EQ(kit.descriptions[i].descriptionFile, all[i].descriptionFile);
    }
    ASSERT_EQ(kit.entries.size(), 1u);
    // Copying the entry checks that its offset was computed past a variable number of records.
    ASSERT_EQ(kit.copy(0, wide(work_ + "/f")), 0u);
    EXPECT_EQ(read_file(work_ + "/f"), "hi");
  }
}

TEST_F(KitReaderTest, BytesOfARecordBeyondItsLastFieldAreIgnored) {
  // The last argument of each record call adds that many bytes past the record's fields; the
  // reader has to step over them by the record's size to reach the next record.
  const Bytes container = ContainerBuilder()
                              .u32(1).u32(2)
                              .descriptionRecord({u"en", u"P", u"V", u"D"}, 7)
                              .descriptionRecord({u"fr", u"P2", u"V2", u"D2"}, 1)
                              .u32(2)
                              .entryRecord(u"one", ticks_of(10), 0, 3, 5)
                              .entryRecord(u"dir\\two", ticks_of(20), 3, 4, 64)
                              .raw("1112222")
                              .take();
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  ASSERT_EQ(kit.descriptions.size(), 2u);
  EXPECT_EQ(kit.descriptions[0].descriptionFile, u"D");
  EXPECT_EQ(kit.descriptions[1].language, u"fr");
  ASSERT_EQ(kit.entries.size(), 2u);
  // Names leave the reader with "/" between levels, whatever the kit used.
  EXPECT_EQ(kit.entries[1].name, u"dir/two");
  EXPECT_EQ(ticks_of(kit.entries[1].lastWriteTime), ticks_of(20));
  // Both copies landing on the right bytes shows that the padding did not shift the data area's
  // offsets.
  ASSERT_EQ(kit.copy(0, wide(work_ + "/one")), 0u);
  ASSERT_EQ(kit.copy(1, wide(work_ + "/two")), 0u);
  EXPECT_EQ(read_file(work_ + "/one"), "111");
  EXPECT_EQ(read_file(work_ + "/two"), "2222");
}

// Table order is not data order: "second" holds data offsets 10 to 12, "first" 4 to 6, and
// "last-byte" the final byte at 14.
TEST_F(KitReaderTest, EntriesOutOfOrderAndWithGaps) {
  // Data area: "....abc...def.." — entry 0 is stored after entry 1, with gaps.
  ContainerBuilder builder;
  builder.u32(0).str(u"").str(u"").str(u"");
  builder.u32(3)
      .entryRecord(u"second", ticks_of(2), 10, 3)
      .entryRecord(u"first", ticks_of(1), 4, 3)
      .entryRecord(u"last-byte", ticks_of(3), 14, 1);
  // Taken before the data is appended, so dataStart is where the data area begins in the
  // container.
  const size_t dataStart = builder.size();
  // Fifteen bytes: dots at 0 to 3, "abc" at 4 to 6, dots at 7 to 9, "def" at 10 to 12, a dot at 13
  // and "!" at 14.
  builder.raw("....abc...def.!");
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(builder.take()))), 0u);
  ASSERT_EQ(kit.entries.size(), 3u);
  // The reported offset is the container offset, that is dataStart plus the table offset of 10.
  EXPECT_EQ(kit.entries[0].offset, dataStart + 10);
  EXPECT_EQ(kit.entries[1].offset, dataStart + 4);
  // Copied in an order that makes each copy seek backwards and forwards,
  // then the same entry twice in a row, and one whose data ends where the
  // next copy's does not begin: the handle must be put back each time.
  const struct {
    unsigned long index;
    const char* name;
    const char* bytes;
  } copies[] = {{2, "c", "!"}, {0, "a", "def"}, {1, "b", "abc"}, {1, "b2", "abc"}, {1, "b3", "abc"}, {0, "a2", "def"}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    const std::string path = work_ + "/" + copy.name;
    ASSERT_EQ(kit.copy(copy.index, wide(path)), 0u);
    EXPECT_EQ(read_file(path), copy.bytes);
  }
}

TEST_F(KitReaderTest, EntryLargerThanTheCopyBuffer) {
  // Three full megabytes plus 17 bytes, fed from a fixed seed so failures repeat; larger than the
  // 1 MiB copy buffer, so copy needs three full reads and a 17-byte tail.
  const std::string big = random_bytes(3 * 1048576 + 17, 7);
  // build_container lays the two data strings out in the order given, "tail" right after the big
  // entry.
  const Bytes container = kitwriter::build_container(
      kitwriter::HeaderSpec{}, {{u"big.bin", ticks_of(5), 0}, {u"after", ticks_of(6), 0}},
      {big, "tail"});
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  // The copy buffer is 1 MiB, which the sizes in this test are chosen around.
  EXPECT_EQ(kit.bufferSize, 1048576u);
  ASSERT_EQ(kit.copy(0, wide(work_ + "/big.bin")), 0u);
  // The entry after the big one checks that copying through several buffers leaves the next offset
  // correct.
  ASSERT_EQ(kit.copy(1, wide(work_ + "/after")), 0u);
  // Compared with == inside EXPECT_TRUE so that a failure does not print megabytes of data.
  EXPECT_TRUE(read_file(work_ + "/big.bin") == big);
  EXPECT_EQ(read_file(work_ + "/after"), "tail");
}

TEST_F(KitReaderTest, EntryOfSizeZeroIsAnEmptyFileWithTheEntryTime) {
  // The second entry sits exactly at the end of the data area.
  const Bytes container = ContainerBuilder()
                              .u32(0).str(u"").str(u"").str(u"")
                              .u32(2)
                              .entryRecord(u"empty", ticks_of(1500000000), 0, 0)
                              .entryRecord(u"empty-at-end", ticks_of(1500000001), 3, 0)
                              .raw("xyz")
                              .take();
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  for (unsigned long i = 0; i < 2; ++i) {
    const std::string dest = work_ + "/empty" + std::to_string(i);
    // A size-0 entry still creates its file and sets the entry's time on it.
    ASSERT_EQ(kit.copy(i, wide(dest)), 0u);
    struct stat st;
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The file times come from the entry's ticks: 1500000000 and 1500000001 seconds for the two
    // entries.
    EXPECT_EQ(st.st_mtime, 1500000000 + static_cast<long>(i));
  }
}

TEST_F(KitReaderTest, CopyOverALongerFileLeavesExactlyTheEntry) {
  const Bytes container = kitwriter::build_container(kitwriter::HeaderSpec{},
                                                     {{u"f", ticks_of(1), 0}}, {"new"});
  const std::string dest = work_ + "/f";
  // The destination already holds 5000 bytes, so copy must truncate it rather than overwrite only
  // the first three.
  ASSERT_TRUE(kitwriter::write_file(dest, random_bytes(5000, 1).data(), 5000));
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  ASSERT_EQ(kit.copy(0, wide(dest)), 0u);
  EXPECT_EQ(read_file(dest), "new");
}

TEST_F(KitReaderTest, TimesAreRoundedDownToWholeSeconds) {
  // The entry time is one tick short of the next whole second.
  const uint64_t fraction = ticks_of(1234567890) + kTicksPerSecond - 1;  // .9999999 s
  const Bytes container = kitwriter::build_container(kitwriter::HeaderSpec{},
                                                     {{u"t", fraction, 0}}, {"t"});
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(container))), 0u);
  // The reader keeps the full tick count in lastWriteTime, including the fraction of a second.
  EXPECT_EQ(ticks_of(kit.entries[0].lastWriteTime), fraction);
  const std::string dest = work_ + "/t";
  ASSERT_EQ(kit.copy(0, wide(dest)), 0u);
  struct stat st;
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  // The file's time drops the 9,999,999 spare ticks: 1234567890 seconds and 0 nanoseconds, rounded
  // down rather than up or to the nearest second.
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  // The access time is set from the same entry time.
  EXPECT_EQ(st.st_atim.tv_sec, 1234567890);
}

// ---------------------------------------------------------------- lifecycle

TEST_F(KitReaderTest, CloseAndDestructorDeleteTheTemporaryFile) {
  // A copy-route kit, so open leaves a temporary file in TMPDIR whose removal can be watched.
  const std::string path = writeCopyRouteKit(u"f", "x");
  {
    Kit kit;
    ASSERT_EQ(kit.open(wide(path)), 0u);
    const std::string temp = narrow_lib(kit.tempFileName);
    // rfind from position 0 is a starts-with test: the temporary name must lie directly in the
    // test's TMPDIR and begin with "edf".
    EXPECT_EQ(temp.rfind(tmp_ + "/edf", 0), 0u) << temp;
    EXPECT_TRUE(fs::exists(temp));
    // close removes the temporary file, clears its name and invalidates the handle.
    kit.close();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(kit.kitHandle, kInvalidHandle);
    EXPECT_TRUE(kit.tempFileName.empty());
    // A second close finds nothing left to release and must do nothing.
    kit.close();  // twice is harmless
    // The descriptions stay for the controller; copying no longer works.
    EXPECT_EQ(kit.descriptions.size(), 1u);
    // The entry table still lists index 0, yet copy fails on the closed handle with
    // kErrorInvalidHandle.
    EXPECT_EQ(kit.copy(0, wide(work_ + "/f")), kErrorInvalidHandle);
  }
  {
    Kit kit;
    ASSERT_EQ(kit.open(wide(path)), 0u);
    // Exactly one temporary file exists while this second kit is open.
    EXPECT_EQ(tmpContents().size(), 1u);
  }
  // Leaving the block destroyed the kit without close, and the destructor removed its temporary
  // file.
  EXPECT_TRUE(tmpContents().empty());
}

TEST_F(KitReaderTest, OpeningAgainStartsOverWithOneTemporaryFile) {
  const std::string first = writeCopyRouteKit(u"a", "a", "1.efd");
  const std::string second = writeCopyRouteKit(u"c", "c", "2.efd");
  Kit kit;
  ASSERT_EQ(kit.open(wide(first)), 0u);
  // The second open must first release the first kit's temporary file and entries.
  ASSERT_EQ(kit.open(wide(second)), 0u);
  EXPECT_EQ(kit.entries.size(), 1u);
  // One temporary file: the second kit's, with the first one gone.
  EXPECT_EQ(tmpContents().size(), 1u);
}

TEST_F(KitReaderTest, CopyRefusesAnIndexOutOfRange) {
  Kit kit;
  // Before any open the entry table is empty, so index 0 is out of range and is refused with
  // kErrorInvalidParameter.
  EXPECT_EQ(kit.copy(0, wide(work_ + "/x")), kErrorInvalidParameter);
  ASSERT_EQ(kit.open(wide(writeKit(kitwriter::build_container(kitwriter::HeaderSpec{}, {{u"f", 0, 0}},
                                                               {"x"})))),
            0u);
  // With one entry, index 1 is out of range; the destination must not even be created.
  EXPECT_EQ(kit.copy(1, wide(work_ + "/x")), kErrorInvalidParameter);
  EXPECT_FALSE(fs::exists(work_ + "/x"));
}

TEST_F(KitReaderTest, CopyStopsWhenTheDataAreaEndsEarly) {
  // Two megabytes, so copying takes two full 1 MiB reads.
  const std::string data = random_bytes(2 * 1048576, 3);
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeCopyRouteKit(u"f", data))), 0u);
  // Something cut the temporary file after open.
  ASSERT_EQ(truncate(narrow_lib(kit.tempFileName).c_str(), kit.entries[0].offset + 1048576 + 5), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kit.copy(0, wide(work_ + "/f")), kErrorInvalidData);
  // The time limit catches a copy that keeps retrying a read that returns nothing instead of
  // failing with kErrorInvalidData.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(KitReaderTest, CopyReportsADestinationThatCannotBeCreated) {
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeKit(kitwriter::build_container(kitwriter::HeaderSpec{},
                                                               {{u"f", 0, 0}}, {"x"})))),
            0u);
  // Missing parent directories are not created; the copy fails with kErrorFileNotFound.
  EXPECT_EQ(kit.copy(0, wide(work_ + "/missing/dir/f")), kErrorFileNotFound);
}

TEST_F(KitReaderTest, MissingKitGivesFileNotFoundAndLeavesNoTemporaryFile) {
  Kit kit;
  // A path that does not exist fails before any inflation starts, so no entries, no handle and no
  // temporary file.
  EXPECT_EQ(kit.open(wide(work_ + "/no-such.efd")), kErrorFileNotFound);
  EXPECT_TRUE(kit.entries.empty());
  EXPECT_EQ(kit.kitHandle, kInvalidHandle);
  EXPECT_TRUE(tmpContents().empty());
}

TEST(LZCompressorTest, PackDoesNothing) {
  // pack reports 1 even for paths that do not exist, without touching them.
  LZCompressor compressor;
  EXPECT_EQ(compressor.pack(u"/nonexistent/a", u"/nonexistent/b"), 1u);
}

// ---------------------------------------------------------------- names

TEST(KitEntryNameTest, SafeNames) {
  // Both separators, dots inside a name, a leading dot and non-ASCII characters are all accepted.
  for (const WString& name : {WString(u"a"), WString(u"a\\b"), WString(u"a/b"), WString(u"a..b"),
                              WString(u"..a"), WString(u"a.."), WString(u".hidden"),
                              WString(u"dir\\.cfg"), WString(u"\u00e9t\u00e9\\x y")}) {
    EXPECT_TRUE(config::is_safe_entry_name(name)) << narrow_utf8(name);
  }
}

TEST(KitEntryNameTest, UnsafeNames) {
  // Refused: the empty name, "." and ".." as a level, a leading separator, an empty level from
  // doubled or trailing separators, an embedded NUL, and a name of the form "\\server\share".
  for (const WString& name :
       {WString(u""), WString(u".."), WString(u"..\\x"), WString(u"a\\..\\b"), WString(u"a/../b"),
        WString(u"a\\.."), WString(u"\\abs"), WString(u"/abs"), WString(u"a\\\\b"),
        WString(u"a//b"), WString(u"a\\"), WString(u"."), WString(u"a\\.\\b"),
        WString(u"a\0b", 3), WString(u"\\\\server\\share")}) {
    EXPECT_FALSE(config::is_safe_entry_name(name)) << narrow_utf8(name);
  }
}

// ---------------------------------------------------------------- damaged kits

// A complete single-language header, as the start of many damaged containers.
ContainerBuilder single_header() {
  // Returned by value, so that each caller appends to its own copy of the header.
  ContainerBuilder builder;
  builder.u32(0).str(u"P").str(u"V").str(u"D");
  return builder;
}

Bytes with_entry_name(const WString& name) {
  // A kit whose only flaw can be its entry name: one entry of one byte, "x".
  return single_header().u32(1).entryRecord(name, 0, 0, 1).raw("x").take();
}

// One damaged input for the open test, with a label shown through SCOPED_TRACE.
struct DamagedKit {
  std::string what;
  Bytes bytes;
  // When true, writeRaw stores the bytes as they are; when false, writeKit deflates them first.
  bool packed;  // bytes are the kit file itself, not a container to deflate
};

// Builds every damaged input in one list, so that the single test below checks the same rules for
// all of them.
std::vector<DamagedKit> damaged_kits() {
  std::vector<DamagedKit> kits;
  auto container = [&](const std::string& what, Bytes bytes) {
    kits.push_back({what, std::move(bytes), false});
  };
  auto packed = [&](const std::string& what, Bytes bytes) {
    kits.push_back({what, std::move(bytes), true});
  };

  // The deflate layer.
  packed("empty kit file", {});
  packed("reserved block type", {0xFF, 0xFF, 0xFF, 0xFF});
  packed("stored block with bad lengths", {0x01, 0x05, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e'});
  packed("garbage", {'n', 'o', 't', ' ', 'a', ' ', 'k', 'i', 't', '\n'});
  {
    // 100000 random bytes do not compress, so the deflated stream is long and cutting it in half
    // stops it mid-block.
    const Bytes good = kitwriter::build_container(kitwriter::HeaderSpec{}, {{u"f", 0, 0}},
                                                  {random_bytes(100000, 9)});
    const Bytes deflated = kitwriter::deflate_raw(good);
    packed("deflate cut in half", Bytes(deflated.begin(), deflated.begin() + deflated.size() / 2));
    packed("deflate without its last byte", Bytes(deflated.begin(), deflated.end() - 1));
    // 200000 equal bytes deflate to a short stream, so losing its last byte tests the end of the
    // stream where a little input stands for much output.
    const Bytes text = kitwriter::build_container(kitwriter::HeaderSpec{}, {{u"f", 0, 0}},
                                                  {std::string(200000, 'a')});
    const Bytes deflatedText = kitwriter::deflate_raw(text);
    packed("compressible deflate without its last byte", Bytes(deflatedText.begin(), deflatedText.end() - 1));
  }

  // Short reads in the header.
  container("empty container", {});
  container("header kind cut", {0, 0});
  container("single header without strings", ContainerBuilder().u32(0).take());
  // The string claims 1000 units but only two bytes follow.
  container("single header string past the end", ContainerBuilder().u32(0).u32(1000).raw("ab").take());
  // A string count of 0xFFFFFFFF with only 64 bytes behind it must be refused without trying to
  // allocate for the count.
  container("single header huge string count", ContainerBuilder().u32(0).u32(0xFFFFFFFFu).zeros(64).take());
  container("no entry count", single_header().take());
  container("entry count cut", single_header().raw("\x01\x00", 2).take());

  // Description records.
  container("huge description count", ContainerBuilder().u32(1).u32(0xFFFFFFFFu).zeros(256).take());
  // The header promises two records but only one follows before the entry count.
  container("more descriptions than records",
            ContainerBuilder().u32(1).u32(2).descriptionRecord({u"en", u"P", u"V", u"D"}).u32(0).take());
  // Record sizes too small to hold a record's fields; each of these is refused.
  for (uint32_t size : {0u, 3u, 4u, 19u}) {
    container("description record size " + std::to_string(size),
              ContainerBuilder().u32(1).u32(1).u32(size).zeros(64).take());
  }
  container("description record past the end",
            ContainerBuilder().u32(1).u32(1).u32(1000).zeros(40).take());
  // A record of size 20 whose first string claims one unit that lies outside the record.
  container("description string past its record",
            ContainerBuilder().u32(1).u32(1).u32(20).u32(1).u32(0).u32(0).u32(0).u32(0).zeros(32).take());
  container("description string with huge count",
            ContainerBuilder().u32(1).u32(1).u32(20).u32(0xFFFFFFFFu).u32(0).u32(0).u32(0).u32(0).zeros(32).take());
  // A record size of 0xFFFFFFFF must fail as too large, however the reader subtracts the size
  // field from it.
  container("description record size wraps when the size field is taken off",
            ContainerBuilder().u32(1).u32(1).u32(0xFFFFFFFFu).zeros(64).take());

  // Entry records.
  container("huge entry count", single_header().u32(0xFFFFFFFFu).zeros(256).take());
  container("more entries than records", single_header().u32(2).entryRecord(u"a", 0, 0, 1).raw("x").take());
  // Entry record sizes too small to hold an entry's fields.
  for (uint32_t size : {0u, 3u, 4u, 23u}) {
    container("entry record size " + std::to_string(size),
              single_header().u32(1).u32(size).zeros(64).take());
  }
  // The size field says 24, but the three-unit name and the fields after it need more than that.
  container("entry record too small for its fields",
            single_header().u32(1).u32(24).str(u"abc").u32(0).u32(0).u32(0).u32(1).raw("x").take());
  container("entry record past the end", single_header().u32(1).u32(5000).str(u"a").zeros(16).take());
  container("entry name past its record",
            single_header().u32(1).u32(24).u32(50).zeros(16).zeros(100).take());
  container("entry name with huge count",
            single_header().u32(1).u32(24).u32(0xFFFFFFFFu).zeros(16).zeros(100).take());
  // Four data bytes claimed where only three exist.
  container("entry bytes past the end", single_header().u32(1).entryRecord(u"a", 0, 0, 4).raw("abc").take());
  // An offset of 4 in a 3-byte data area, even with size 0; compare the accepted offset 3 in the
  // size-zero test.
  container("entry offset past the end", single_header().u32(1).entryRecord(u"a", 0, 4, 0).raw("abc").take());
  // 0xFFFFFFFF plus 2 wraps to 1 in 32-bit arithmetic, which would look in range of the 3 data
  // bytes; the bounds check must not wrap.
  container("entry offset + size wraps at 32 bits",
            single_header().u32(1).entryRecord(u"a", 0, 0xFFFFFFFFu, 2).raw("abc").take());
  // Offset 1 plus 0xFFFFFFFF wraps to 0 at 32 bits, another sum that looks in range.
  container("entry with huge size",
            single_header().u32(1).entryRecord(u"a", 0, 1, 0xFFFFFFFFu).raw("abc").take());
  // The second entry covers data offsets 2 and 3, one byte past the end, while the first entry is
  // fine.
  container("second entry past the end",
            single_header().u32(2).entryRecord(u"a", 0, 0, 3).entryRecord(u"b", 0, 2, 2).raw("abc").take());

  // Names that leave the templates directory or name no file.
  for (const WString& name : {WString(u".."), WString(u"..\\x"), WString(u"a\\..\\..\\b"),
                              WString(u"a/../b"), WString(u"\\etc\\passwd"), WString(u"/etc/passwd"),
                              WString(u""), WString(u"a\\\\b"), WString(u"a\\"), WString(u"."),
                              WString(u"a\0b", 3)}) {
    // The label carries the name in UTF-8, so that a failure shows which one it was.
    container("entry name '" + narrow_utf8(name) + "'", with_entry_name(name));
  }
  return kits;
}

TEST_F(KitReaderTest, DamagedKitsAreRefusedQuicklyAndLeaveNothingBehind) {
  // Each damaged kit is opened by a fresh Kit, so no case sees state left by the one before.
  for (const DamagedKit& damaged : damaged_kits()) {
    SCOPED_TRACE(damaged.what);
    const std::string path = damaged.packed ? writeRaw(damaged.bytes) : writeKit(damaged.bytes);
    Kit kit;
    const auto start = std::chrono::steady_clock::now();
    const DWORD result = kit.open(wide(path));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Every kind of damage gives the one code kErrorInvalidData, whatever layer it is in.
    EXPECT_EQ(result, kErrorInvalidData);
    // Two seconds bounds huge counts and sizes, which must be refused rather than read through.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    // A refused open leaves no partial state: no entries, no descriptions, no handle, no temporary
    // name and nothing in TMPDIR.
    EXPECT_TRUE(kit.entries.empty());
    EXPECT_TRUE(kit.descriptions.empty());
    EXPECT_EQ(kit.kitHandle, kInvalidHandle);
    EXPECT_TRUE(kit.tempFileName.empty());
    EXPECT_TRUE(tmpContents().empty());
  }
}

// ---------------------------------------------------------------- hostile kit files

// What stands at the kit's path may be anything a user or an attacker put
// there. A FIFO without a writer made the open of the kit wait for good.
TEST_F(KitReaderTest, KitThatIsNoRegularFileIsRefusedWithoutBlocking) {
  // A FIFO with no writer, the case that blocks an ordinary open for reading.
  const std::string fifo = work_ + "/fifo.efd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = work_ + "/socket.efd";
  // A bound Unix socket leaves a socket file at socketPath for the reader to meet.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // snprintf cuts the path at sun_path's size instead of overrunning it; the paths here are short
  // enough to fit.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string directory = work_ + "/directory.efd";
  fs::create_directories(directory);
  const std::string linkToFifo = work_ + "/link.efd";
  // A symlink to the FIFO checks that the reader looks at the file the link leads to.
  ASSERT_EQ(symlink(fifo.c_str(), linkToFifo.c_str()), 0);

  // Every one of these is something other than a regular file; /dev/zero would also never end if
  // read.
  for (const std::string& path : {fifo, socketPath, directory, std::string("/dev/null"),
                                  std::string("/dev/zero"), linkToFifo}) {
    SCOPED_TRACE(path);
    Kit kit;
    DWORD result = 0;
    std::atomic<bool> done{false};
    // The open runs on its own thread, so that a blocking open shows up as a timeout instead of
    // hanging the whole test.
    std::thread opener([&] {
      result = kit.open(wide(path));
      done = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // Polls for up to five seconds in steps of 10 ms.
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
      // Let the stuck open go, so that the test ends and reports.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // join waits whether the open ended by itself or was released above.
    opener.join();
    EXPECT_TRUE(done.load()) << "the open waited";
    // Each non-regular path is refused as damaged data, not as a missing file.
    EXPECT_EQ(result, kErrorInvalidData);
    EXPECT_TRUE(kit.entries.empty());
    EXPECT_TRUE(tmpContents().empty());
  }
  ::close(listener);
}

// Texts of the kit beyond any sane length: a 150-million-character product
// name made the reader allocate hundreds of megabytes (and, under a memory
// limit, end the program). Every text is limited; one at the limit passes.
TEST_F(KitReaderTest, KitTextsLongerThanTheLimitMakeTheKitDamaged) {
  // A text of exactly the limit, which must be accepted in every field.
  const WString atLimit(config::kMaxKitTextUnits, u'x');
  // One unit over the limit, which must be refused in every field.
  const WString overLimit(config::kMaxKitTextUnits + 1, u'x');
  WString longName;
  while (longName.size() + 9 <= config::kMaxKitTextUnits) longName += u"dir\\name\\";
  longName += u"f";
  struct Case {
    const char* what;
    std::function<Bytes(const WString&)> build;
  };
  // Each case places the text in one of the seven header texts: three of the single-language form,
  // four of a multi-language record.
  const Case cases[] = {
      {"single-language product name",
       [](const WString& text) { return ContainerBuilder().u32(0).str(text).str(u"V").str(u"D").u32(0).take(); }},
      {"single-language vendor",
       [](const WString& text) { return ContainerBuilder().u32(0).str(u"P").str(text).str(u"D").u32(0).take(); }},
      {"single-language description file",
       [](const WString& text) { return ContainerBuilder().u32(0).str(u"P").str(u"V").str(text).u32(0).take(); }},
      {"language code",
       [](const WString& text) {
         return ContainerBuilder().u32(1).u32(1).descriptionRecord({text, u"P", u"V", u"D"}).u32(0).take();
       }},
      {"multi-language product name",
       [](const WString& text) {
         return ContainerBuilder().u32(1).u32(1).descriptionRecord({u"en", text, u"V", u"D"}).u32(0).take();
       }},
      {"multi-language vendor",
       [](const WString& text) {
         return ContainerBuilder().u32(1).u32(1).descriptionRecord({u"en", u"P", text, u"D"}).u32(0).take();
       }},
      {"multi-language description file",
       [](const WString& text) {
         return ContainerBuilder().u32(1).u32(1).descriptionRecord({u"en", u"P", u"V", text}).u32(0).take();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kit kit;
    // The same Kit object opens both kits, so the second, failing open must also clear the
    // descriptions left by the first.
    EXPECT_EQ(kit.open(wide(writeKit(c.build(atLimit)))), 0u);
    EXPECT_EQ(kit.open(wide(writeKit(c.build(overLimit)))), kErrorInvalidData);
    EXPECT_TRUE(kit.descriptions.empty());
    EXPECT_TRUE(tmpContents().empty());
  }
  // Entry names: a long name of many levels passes, one unit more does not.
  {
    Kit kit;
    // The long name of many levels is accepted as an entry name.
    EXPECT_EQ(kit.open(wide(writeKit(single_header().u32(1).entryRecord(longName, 0, 0, 1).raw("x").take()))), 0u);
    // Pads the long name with 'y' up to exactly one unit over the limit.
    const WString tooLong = longName + WString(config::kMaxKitTextUnits + 1 - longName.size(), u'y');
    EXPECT_EQ(kit.open(wide(writeKit(single_header().u32(1).entryRecord(tooLong, 0, 0, 1).raw("x").take()))),
              kErrorInvalidData);
    EXPECT_TRUE(tmpContents().empty());
  }
  // The case that was reported: a product name of 150 million characters
  // in a kit of a few hundred kilobytes. Streamed, so the test itself
  // does not hold it.
  {
    const std::string path = work_ + "/huge.efd";
    // Best compression keeps the 300-million-byte stream down to a small file.
    kitwriter::RawDeflateWriter writer(Z_BEST_COMPRESSION);
    ASSERT_TRUE(writer.open(path));
    // A single-language header whose product name claims 150,000,000 units.
    const Bytes head = ContainerBuilder().u32(0).u32(150000000u).take();
    ASSERT_TRUE(writer.write(head.data(), head.size()));
    const std::string block(1 << 20, 'A');  // "AA" is the unit U+4141
    // 300,000,000 bytes are the 150 million two-byte units, written as 286 full blocks of
    // 1,048,576 bytes and a last one of 107,264.
    for (uint64_t left = 300000000ull; left > 0; left -= std::min<uint64_t>(left, block.size())) {
      ASSERT_TRUE(writer.write(block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size()))));
    }
    // The vendor, the description file and the entry count after the name make the container
    // complete apart from its oversized name.
    const Bytes tail = ContainerBuilder().str(u"V").str(u"D").u32(0).take();
    ASSERT_TRUE(writer.write(tail.data(), tail.size()));
    ASSERT_TRUE(writer.finish());
    Kit kit;
    // The reader must refuse the length from the count alone rather than read 300 MB into memory.
    EXPECT_EQ(kit.open(wide(path)), kErrorInvalidData);
    EXPECT_TRUE(tmpContents().empty());
  }
}

// A file system of `g_budget` bytes under the temporary directory: statvfs
// reports what the files in it leave free, and notes when they went past it.
uint64_t g_budget = 0;
// While empty, both replacement calls pass straight through to the real system calls.
std::string g_budgetDir;
// Set by either call once the files reached or would pass the budget.
bool g_overBudget = false;

// Sums the sizes of all regular files below dir; it runs on every replaced call, so its cost grows
// with the number of files.
uint64_t bytes_under(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// Fills in the real result first, then replaces the sizes for any path while a budget is set: with
// 20 MiB budgeted and 5 MiB used, f_blocks is 5120 and f_bfree and f_bavail are 3840.
int budget_statvfs(const char* path, struct statvfs* status) {
  const int result = kRealSysCalls.statvfs(path, status);
  if (result != 0 || g_budgetDir.empty()) return result;
  const uint64_t used = bytes_under(g_budgetDir);
  if (used > g_budget) g_overBudget = true;
  // Used space at or over the budget reports 0 free rather than letting the unsigned subtraction
  // wrap.
  const uint64_t left = used >= g_budget ? 0 : g_budget - used;
  status->f_frsize = 4096;
  status->f_bsize = 4096;
  status->f_blocks = g_budget / 4096;
  status->f_bfree = status->f_bavail = left / 4096;
  return 0;
}

ssize_t budget_write(int fd, const void* buffer, size_t count) {
  // A write that the small file system could not hold fails as it would.
  if (!g_budgetDir.empty() && bytes_under(g_budgetDir) + count > g_budget) {
    g_overBudget = true;
    errno = ENOSPC;
    return -1;
  }
  return kRealSysCalls.write(fd, buffer, count);
}

// A decompression bomb: a kit of some 60 KB that inflates to 60 MB filled a
// temporary directory of 20 MB to the last byte before it was refused. The
// inflation stops while there is still room, with the disk-full code.
TEST_F(KitReaderTest, InflationStopsBeforeTheTemporaryDirectoryIsFull) {
  // 60 MiB of zeros, which deflate to a small file.
  const std::string zeros(60u << 20, '\0');
  // Its entry table says nothing of the size: the data runs on past it.
  const Bytes container = ContainerBuilder()
                              .u32(0).str(u"").str(u"").str(u"")
                              .u32(1).entryRecord(u"bomb", 0, 1, 1)
                              .raw("-").raw(zeros)
                              .take();
  const std::string path = writeKit(container);
  // The kit file on disk stays under 100000 bytes.
  EXPECT_LT(fs::file_size(path), 100000u);

  // A copy of the real calls with only statvfs and write replaced; ScopedSysCalls installs it for
  // its block.
  SysCalls calls = kRealSysCalls;
  calls.statvfs = budget_statvfs;
  calls.write = budget_write;
  // 20 MiB of room for 60 MiB of inflated data.
  g_budget = 20u << 20;
  g_budgetDir = tmp_;
  g_overBudget = false;
  DWORD result;
  {
    ScopedSysCalls seam(calls);
    // The kit is destroyed inside the block, so its cleanup also runs through the replaced calls.
    Kit kit;
    result = kit.open(wide(path));
  }
  // Cleared so that any later call of the replacements passes straight through.
  g_budgetDir.clear();
  // The reader stops with kErrorDiskFull before any write is refused, so g_overBudget must stay
  // false.
  EXPECT_EQ(result, kErrorDiskFull);
  EXPECT_FALSE(g_overBudget) << "the temporary directory was filled";
  EXPECT_TRUE(tmpContents().empty());

  // The same kit inflates where there is room for it.
  g_budget = 200u << 20;
  g_budgetDir = tmp_;
  {
    ScopedSysCalls seam(calls);
    Kit kit;
    EXPECT_EQ(kit.open(wide(path)), 0u);
  }
  g_budgetDir.clear();
}

// The inflated copy is held under an advisory lock for as long as the kit
// is open, so that a sweep of stale copies never takes it from a live run.
TEST_F(KitReaderTest, TheTemporaryCopyIsLockedWhileOpen) {
  Kit kit;
  ASSERT_EQ(kit.open(wide(writeCopyRouteKit(u"f", "x"))), 0u);
  const std::string temp = narrow_lib(kit.tempFileName);
  // A second open of the same file: flock locks belong to each open file description, so this one
  // conflicts with the reader's lock even inside one process.
  const int other = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // The exclusive lock cannot be taken while the kit is open.
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  kit.close();
  // The file is removed on close while the other descriptor still has it open.
  EXPECT_FALSE(fs::exists(temp));
  ::close(other);
}

// ---------------------------------------------------------------- kitpack

struct RunResult {
  // -1 covers both an end by signal and a spawn that failed.
  int status = -1;  // the exit status; -1 when it ended by a signal
  int signal = 0;   // the signal that ended it
  // Everything the child wrote to standard output.
  std::string out;
  // Everything the child wrote to standard error.
  std::string err;
};

// Derives from KitReaderTest, so each kitpack run gets the fixture's TMPDIR and UTF-8 locale
// through its environment.
class KitpackTest : public KitReaderTest {
 protected:
  // Starts kitpack directly (no shell) with its output in files; finish()
  // waits for it.
  pid_t start(const std::vector<std::string>& args) {
    // Descriptors 1 and 2 of the child are opened onto the output files, truncated at each run.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the tool's path, followed by the arguments exactly as given, with no shell to
    // interpret them.
    std::vector<std::string> all = {KITPACK_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `all`, which live until this function returns, after
    // posix_spawn is done with them.
    for (std::string& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, KITPACK_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn gives -1, for which finish returns a RunResult with status -1.
    return spawned == 0 ? pid : -1;
  }

  // Waits for the child, decodes how it ended, then reads both output files.
  RunResult finish(pid_t pid) {
    RunResult result;
    if (pid <= 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = read_file(outPath());
    result.err = read_file(errPath());
    return result;
  }

  // Starts kitpack and waits for it, for the cases that need no action while it runs.
  RunResult run(const std::vector<std::string>& args) { return finish(start(args)); }

  // Under root_ rather than work_, so that namesIn(work_) never sees these files.
  std::string outPath() const { return root_ + "/kitpack.out"; }
  std::string errPath() const { return root_ + "/kitpack.err"; }

  // The names in a directory, sorted.
  static std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Creates the parent directories, writes the data, then sets both the access and the
  // modification time to the given seconds.
  static void writeWithTime(const std::string& path, const std::string& data, long seconds) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(kitwriter::write_file(path, data.data(), data.size()));
    // The first timespec is the access time, the second the modification time.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(KitpackTest, CreateListExtractRoundTripWithHostileNames) {
  // Even the source directory's name holds spaces and "$(x)", so no part of the path may pass
  // through a shell.
  const std::string src = work_ + "/src dir $(x)";
  const std::vector<std::string> names = {
      "plain.txt",
      "it's \"quoted\".cfg",
      "$(touch pwned).txt",
      "`touch pwned2`.txt",
      "  blanks  and tab ",
      "star*.cfg",
      "-rf",
      "??[ab].txt",
      "\u00dcn\u00efc\u00f6d\u00e9 \u2713.txt",
      "\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt",
      // Characters above U+FFFF: a surrogate pair each in the kit.
      "emoji-\U0001F600.cfg",
      "\U0001D11E music/\U00010348 \U0010FFFD.txt",
      "sub dir/deeper $HOME/empty",
      "sub dir/big.bin",
      // The description files that --lang names below.
      "doc/en, with comma.pdf",
      "doc/de.pdf",
  };
  std::vector<std::string> contents;
  for (size_t i = 0; i < names.size(); ++i) {
    // One empty file, one of 2 MiB plus 3 bytes so packing crosses buffers, and for every other
    // name the text "content of " and the name.
    std::string data = names[i] == "sub dir/deeper $HOME/empty" ? std::string()
                       : names[i] == "sub dir/big.bin"          ? random_bytes(1048576 * 2 + 3, 11)
                                                                : "content of " + names[i];
    contents.push_back(data);
    // Each file gets the time 1000000000 + i, so list and extract results can be matched to their
    // name by index.
    writeWithTime(src + "/" + names[i], data, 1000000000L + static_cast<long>(i));
  }

  const std::string kit = work_ + "/out kit \"1\".efd";
  // Each --lang takes language, product, vendor and description file, split at commas; the comma
  // inside "doc\en, with comma.pdf" stays part of the last field.
  RunResult created = run({"create", kit, src, "--lang", "en,Product,Vendor,doc\\en, with comma.pdf",
                           "--lang", "de,Produkt \u00e4,Hersteller,doc\\de.pdf"});
  ASSERT_EQ(created.status, 0) << created.err;

  RunResult listed = run({"list", kit});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The expected listing puts entries in the byte order of their source names.
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
  // list prints one tab-separated description line per language, then one line per entry: size,
  // time in Unix seconds and the stored name.
  std::string expected =
      "description\ten\tProduct\tVendor\tdoc\\en, with comma.pdf\n"
      "description\tde\tProdukt \u00e4\tHersteller\tdoc\\de.pdf\n";
  for (size_t i : order) {
    std::string stored = names[i];
    // Names are stored with backslashes between levels.
    std::replace(stored.begin(), stored.end(), '/', '\\');
    expected += std::to_string(contents[i].size()) + "\t" + std::to_string(1000000000L + static_cast<long>(i)) +
                "\t" + stored + "\n";
  }
  EXPECT_EQ(listed.out, expected);

  const std::string out = work_ + "/extracted `here`";
  RunResult extracted = run({"extract", kit, out});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // Counts regular files, so the empty file counts and directories do not.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) files += entry.is_regular_file();
  EXPECT_EQ(files, names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string path = out + "/" + names[i];
    EXPECT_TRUE(read_file(path) == contents[i]);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000L + static_cast<long>(i));
  }
  // Nothing ran as a command, and no inflated kit was left behind.
  EXPECT_FALSE(fs::exists(work_ + "/pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  // list and extract also must leave no temporary file in TMPDIR.
  EXPECT_TRUE(tmpContents().empty());

  // The same directory packs to the same bytes.
  const std::string again = work_ + "/again.efd";
  ASSERT_EQ(run({"create", again, src, "--lang", "en,Product,Vendor,doc\\en, with comma.pdf",
                 "--lang", "de,Produkt \u00e4,Hersteller,doc\\de.pdf"}).status, 0);
  // Packing the same directory with the same options gives a byte-identical kit.
  EXPECT_TRUE(read_file(again) == read_file(kit));
}

// A kit written into the directory it packs: neither it nor its checksum
// file goes into the kit, and packing again replaces the pair.
TEST_F(KitpackTest, AKitInsideItsOwnDirectoryIsNeverPackedIntoItself) {
  const std::string src = work_ + "/src";
  writeWithTime(src + "/a.cfg", "a", 5);
  // The kit is written inside the very directory being packed.
  const std::string kit = src + "/qrw5.efd";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RunResult created = run({"create", kit, src});
    ASSERT_EQ(created.status, 0) << created.err;
    // create also writes a checksum file named after the kit with ".sha256" appended.
    ASSERT_TRUE(fs::exists(kit + ".sha256"));
    RunResult listed = run({"list", kit});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Only a.cfg is listed: neither the kit nor its checksum file went in, not even in the second
    // round, when both already exist.
    EXPECT_EQ(listed.out, "description\ten\t\t\t\n1\t5\ta.cfg\n");
    // verify accepts the kit against the checksum file written beside it.
    EXPECT_EQ(run({"verify", kit}).status, 0);
  }
}

TEST_F(KitpackTest, SingleLanguageForms) {
  writeWithTime(work_ + "/src/a", "a", 5);
  // With no language options the kit has one "en" description with empty texts.
  ASSERT_EQ(run({"create", work_ + "/plain.efd", work_ + "/src"}).status, 0);
  RunResult plain = run({"list", work_ + "/plain.efd"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "description\ten\t\t\t\n1\t5\ta\n");

  // --single takes exactly three fields: product, vendor and description file.
  ASSERT_EQ(run({"create", work_ + "/single.efd", work_ + "/src", "--single", "P,V,doc\\x.pdf"}).status, 0);
  RunResult single = run({"list", work_ + "/single.efd"});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out, "description\ten\tP\tV\tdoc\\x.pdf\n1\t5\ta\n");

  // The kit reader sees header kind 0: exactly one English description.
  Kit kit;
  // The kit from --single opens in the reader with one description.
  ASSERT_EQ(kit.open(wide(work_ + "/single.efd")), 0u);
  ASSERT_EQ(kit.descriptions.size(), 1u);
  EXPECT_EQ(kit.descriptions[0].productName, u"P");
}

TEST_F(KitpackTest, BadArgumentsAndBadKitsFailWithOneLine) {
  writeWithTime(work_ + "/src/a", "a", 5);
  // Arbitrary bytes as a damaged kit, written as they are.
  writeRaw({0xFF, 0x00, 0x13}, "damaged.efd");
  // An empty kit file.
  writeRaw({}, "empty.efd");
  // An output name taken by a directory: the kit cannot take its place.
  writeWithTime(work_ + "/outdir/keep", "k", 5);
  const std::string src = work_ + "/src";
  struct Case {
    std::vector<std::string> args;
    int status;
    // The empty default is found in any message, so cases without a phrase check only the form of
    // the message.
    const char* says = "";  // words the message must hold: what is wrong
  };
  // Status 2 for wrong usage, found before any file is read; status 1 for failures in files and
  // directories.
  const std::vector<Case> cases = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"list"}, 2},
      {{"list", "a", "b"}, 2},
      {{"extract", work_ + "/damaged.efd"}, 2},
      {{"create", work_ + "/x.efd"}, 2},
      {{"create", work_ + "/x.efd", src, "--lang"}, 2},
      {{"create", work_ + "/x.efd", src, "--lang", "en,P,V"}, 2},
      {{"create", work_ + "/x.efd", src, "--lang", ",P,V,D"}, 2},
      {{"create", work_ + "/x.efd", src, "--single", "P,V"}, 2},
      {{"create", work_ + "/x.efd", src, "--single", "P,V,D", "--single", "P,V,D"}, 2},
      {{"create", work_ + "/x.efd", src, "--lang", "en,P,V,D", "--single", "P,V,D"}, 2},
      {{"create", work_ + "/x.efd", src, "--bogus"}, 2},
      {{"create", work_ + "/x.efd", src, src}, 2},
      {{"create", work_ + "/x.efd", src, "--exclude"}, 2},
      // The languages the installer knows, each once, and description files
      // that the kit holds.
      {{"create", work_ + "/x.efd", src, "--lang", "xx,P,V,"}, 2, "'xx'"},
      {{"create", work_ + "/x.efd", src, "--lang", "EN,P,V,"}, 2, "'EN'"},
      {{"create", work_ + "/x.efd", src, "--lang", "en,P,V,", "--lang", "de,P,V,", "--lang", "en,Q,W,"}, 2,
       "en"},
      {{"create", work_ + "/x.efd", src, "--lang", "en,P,V,a", "--lang", "de,P,V,doc\\de.pdf"}, 2,
       "'doc\\de.pdf'"},
      {{"create", work_ + "/x.efd", src, "--lang", "en,P,V,b"}, 2, "'b'"},
      {{"create", work_ + "/x.efd", src, "--lang", "en,P,V,a", "--exclude", "a"}, 2, "'a'"},
      {{"create", work_ + "/outdir", src}, 1},
      {{"create", work_ + "/x.efd", work_ + "/no-such-dir"}, 1},
      {{"create", work_ + "/no-such-dir/x.efd", src}, 1},
      {{"list", work_ + "/no-such.efd"}, 1},
      {{"list", work_}, 1},
      {{"list", work_ + "/damaged.efd"}, 1},
      {{"list", work_ + "/empty.efd"}, 1},
      {{"extract", work_ + "/damaged.efd", work_ + "/out"}, 1},
      {{"extract", work_ + "/no-such.efd", work_ + "/out"}, 1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " [" + arg + "]";
    SCOPED_TRACE(joined);
    // Every case runs kitpack afresh, so no case depends on output left by an earlier one.
    RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.empty());
    ASSERT_FALSE(result.err.empty());
    // Exactly one line: the first newline is also the last character.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    // Every message starts with the tool's name and a colon.
    EXPECT_EQ(result.err.rfind("kitpack: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
  }
  // No kit, and no temporary file of one, anywhere.
  EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"damaged.efd", "empty.efd", "outdir", "src"}));
  EXPECT_EQ(namesIn(work_ + "/outdir"), std::vector<std::string>{"keep"});
  EXPECT_TRUE(tmpContents().empty());

  // --help goes to standard output with status 0 and names the commands, the options and the exit
  // statuses.
  RunResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("kitpack create"), std::string::npos);
  EXPECT_NE(help.out.find("--exclude"), std::string::npos);
  EXPECT_NE(help.out.find("exit status"), std::string::npos);
}

// A control character in a name would break every line that shows it
// (list, the installer's messages): create refuses the directory, names the
// file in one line, and leaves an earlier kit of that name as it was.
TEST_F(KitpackTest, CreateRefusesANameWithAControlCharacter) {
  const std::string kit = work_ + "/qrw5.efd";
  // A first, good kit of the same name, whose bytes must survive every refused create.
  writeWithTime(work_ + "/good/a.cfg", "a", 5);
  ASSERT_EQ(run({"create", kit, work_ + "/good"}).status, 0);
  const std::string kitBytes = read_file(kit);
  const std::string sumBytes = read_file(kit + ".sha256");
  struct Case {
    std::string name;
    // The escaped spelling of the bad name in the message.
    std::string shown;  // as the message spells it
  } cases[] = {
      {"line\nfeed.cfg", "line\\nfeed.cfg"},
      {"tab\there.cfg", "tab\\there.cfg"},
      {"cr\r.cfg", "cr\\r.cfg"},
      {"esc\x1b[31m.cfg", "esc\\x1b[31m.cfg"},
      {"del\x7f.cfg", "del\\x7f.cfg"},
      {"next line \u0085.cfg", "next line \\x85.cfg"},
      {"dir\x01/in it.cfg", "dir\\x01/in it.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string src = work_ + "/src";
    // The source is rebuilt for each case, so it holds one good file and just one bad name.
    fs::remove_all(src);
    writeWithTime(src + "/ok.cfg", "ok", 5);
    writeWithTime(src + "/" + c.name, "bad", 5);
    RunResult result = run({"create", kit, src});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
    // Nothing new sits beside the kit: no temporary file and no half-written kit.
    EXPECT_EQ(namesIn(work_), (std::vector<std::string>{"good", "qrw5.efd", "qrw5.efd.sha256", "src"}));
    // The earlier kit and its checksum file keep their bytes.
    EXPECT_TRUE(read_file(kit) == kitBytes);
    EXPECT_EQ(read_file(kit + ".sha256"), sumBytes);
  }
}

// Kits made elsewhere may hold any unit in a name or a text: list shows
// each entry on one line, with every control character and every unit that
// is no character (a surrogate without its partner) escaped.
TEST_F(KitpackTest, ListEscapesWhatCouldBreakItsLines) {
  struct Case {
    // A name as it may stand in a kit made elsewhere, written in UTF-16 units.
    WString name;
    std::string listed;
  };
  const std::vector<Case> cases = {
      {u"a\nb", "a\\nb"},
      {u"t\tab", "t\\tab"},
      {u"cr\r", "cr\\r"},
      {u"esc\x1b[0m", "esc\\x1b[0m"},
      {u"del\x7f", "del\\x7f"},
      {u"nel\u0085", "nel\\x85"},
      {WString(u"lone ") + char16_t(0xD800) + u"x", "lone \\ud800x"},
      {WString(u"low ") + char16_t(0xDE00), "low \\ude00"},
      {u"pair \U0001F600", "pair \xF0\x9F\x98\x80"},
      {u"plain \u00e4", "plain \xC3\xA4"},
  };
  kitwriter::HeaderSpec header;
  // A multi-language header, so the language and all three texts come from a record and go through
  // list's escaping.
  header.singleLanguage = false;
  header.descriptions.push_back({u"en", u"Pro\tduct", u"Ven\ndor", u"doc\\a\x1b.pdf"});
  std::vector<kitwriter::EntryInfo> entries;
  std::vector<std::string> data;
  std::string expected = "description\ten\tPro\\tduct\tVen\\ndor\tdoc\\a\\x1b.pdf\n";
  for (const Case& c : cases) {
    // Every entry has time 7 and the one data byte "x", so its listed line starts with "1\t7\t".
    entries.push_back({c.name, ticks_of(7), 0});
    data.push_back("x");
    expected += "1\t7\t" + c.listed + "\n";
  }
  // build_container writes the names as given, without the checks kitpack's create applies.
  const std::string kit = writeKit(kitwriter::build_container(header, entries, data));
  RunResult listed = run({"list", kit});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, expected);
}

// A termination request while create writes: the kit is never left half
// written under its name, and an earlier kit of that name and its checksum
// file stay as they were.
TEST_F(KitpackTest, ASignalDuringCreateLeavesTheEarlierKitAsItWas) {
  const std::string out = work_ + "/out";
  const std::string kit = out + "/qrw5.efd";
  fs::create_directories(out);
  writeWithTime(work_ + "/small/a.cfg", "a", 5);
  // An earlier kit and its checksum file, whose bytes the interrupted create must leave untouched.
  ASSERT_EQ(run({"create", kit, work_ + "/small"}).status, 0);
  const std::string kitBytes = read_file(kit);
  const std::string sumBytes = read_file(kit + ".sha256");
  // Incompressible, so that writing takes a while.
  writeWithTime(work_ + "/big/noise.bin", random_bytes(48u << 20, 5), 5);
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber);
    struct stat before;
    ASSERT_EQ(::stat(kit.c_str(), &before), 0);
    // start, not run, so that the test can act while kitpack is still writing.
    const pid_t pid = start({"create", kit, work_ + "/big"});
    ASSERT_GT(pid, 0);
    // Until the kit is being written: a new file beside it, or the kit itself changed.
    bool writing = false;
    // Polls up to 20000 times every 0.5 ms, about ten seconds, for a third name in out or a kit
    // that was replaced or resized.
    for (int i = 0; i < 20000 && !writing; ++i) {
      struct stat now;
      writing = namesIn(out).size() != 2 || ::stat(kit.c_str(), &now) != 0 || now.st_ino != before.st_ino ||
                now.st_size != before.st_size;
      if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(writing);
    ::kill(pid, signalNumber);
    RunResult result = finish(pid);
    // kitpack must end by the signal itself, not by an exit status.
    EXPECT_EQ(result.signal, signalNumber) << result.status << " " << result.err;
    // No temporary kit is left beside the pair.
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"qrw5.efd", "qrw5.efd.sha256"}));
    EXPECT_TRUE(read_file(kit) == kitBytes);
    EXPECT_EQ(read_file(kit + ".sha256"), sumBytes);
  }
}

// --exclude leaves out what a pattern matches by its path in the directory
// or by its base name (a directory with all it holds); -v names each file
// as it goes into the kit.
TEST_F(KitpackTest, ExcludeLeavesOutAndVerboseNamesWhatGoesIn) {
  const std::string src = work_ + "/src";
  // A hidden directory, backup files at two levels and a nested subdirectory, to tell the pattern
  // kinds apart.
  const std::vector<std::string> all = {".git/config", "a.cfg", "b.bak", "notes.txt",
                                        "sub/c.cfg", "sub/d.bak", "sub/deep/e.cfg"};
  // Each file holds its own path as data, so its size is the length of its name.
  for (const std::string& name : all) writeWithTime(src + "/" + name, name, 5);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> packed;
  } cases[] = {
      {{}, all},
      {{"--exclude", "*.bak"}, {".git/config", "a.cfg", "notes.txt", "sub/c.cfg", "sub/deep/e.cfg"}},
      {{"--exclude", "sub/*.bak"}, {".git/config", "a.cfg", "b.bak", "notes.txt", "sub/c.cfg", "sub/deep/e.cfg"}},
      {{"--exclude", "sub"}, {".git/config", "a.cfg", "b.bak", "notes.txt"}},
      {{"--exclude", "sub/deep"}, {".git/config", "a.cfg", "b.bak", "notes.txt", "sub/c.cfg", "sub/d.bak"}},
      {{"--exclude", "e.cfg", "--exclude", ".git", "--exclude", "[ab].*"}, {"notes.txt", "sub/c.cfg", "sub/d.bak"}},
      {{"--exclude", "*"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", work_ + "/x.efd", src, "-v"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(::testing::PrintToString(c.options));
    RunResult created = run(args);
    ASSERT_EQ(created.status, 0) << created.err;
    // -v writes to standard output only; standard error stays empty.
    EXPECT_EQ(created.err, "");
    // Each file holds its own name, so its size is the name's length.
    std::string names;
    std::string entries = "description\ten\t\t\t\n";
    // Taken by value, so replacing the slashes does not change the case's list.
    for (std::string name : c.packed) {
      const size_t size = name.size();
      std::replace(name.begin(), name.end(), '/', '\\');
      names += name + "\n";
      entries += std::to_string(size) + "\t5\t" + name + "\n";
    }
    // -v prints one line per packed file, in the listing's order, with backslashes.
    EXPECT_EQ(created.out, names);
    RunResult listed = run({"list", work_ + "/x.efd"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, entries);
  }
  // Without -v create says nothing.
  ASSERT_EQ(run({"create", work_ + "/x.efd", src}).out, "");
}

// A kit that does not match its checksum file is said to be that, by each
// command that reads the kit; a damaged container, or a checksum file that
// is no checksum line, is told apart from it.
TEST_F(KitpackTest, AChecksumThatDoesNotMatchIsSaidAsSuch) {
  writeWithTime(work_ + "/src/a.cfg", "a", 5);
  const std::string kit = work_ + "/qrw5.efd";
  ASSERT_EQ(run({"create", kit, work_ + "/src"}).status, 0);
  const std::string good = read_file(kit);
  const std::string goodSum = read_file(kit + ".sha256");
  Sha256Digest other{};
  other[0] = 0x5A;
  const std::string cut = good.substr(0, good.size() / 2);
  // Three ways to fail: a digest that is not the kit's, a checksum file that is no checksum line,
  // and a kit cut in half whose checksum file does match it, so that the damage is found in the
  // container itself.
  struct Case {
    const char* what;
    std::string kitBytes;
    std::string sumLine;
    const char* says;
  } cases[] = {
      {"another digest", good, config::checksum_line(other, "qrw5.efd"), "checksum does not match"},
      {"a malformed line", good, "not a checksum\n", "malformed checksum file"},
      {"a damaged container", cut, kitwriter::checksum_line_of(cut, "qrw5.efd"), "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kitwriter::write_file(kit, c.kitBytes.data(), c.kitBytes.size()));
    ASSERT_TRUE(kitwriter::write_file(kit + ".sha256", c.sumLine.data(), c.sumLine.size()));
    // extract, list and verify all read the checksum file first, and each must report the same
    // cause.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"extract", kit, work_ + "/out"}, std::vector<std::string>{"list", kit},
          std::vector<std::string>{"verify", kit}}) {
      SCOPED_TRACE(args[0]);
      RunResult result = run(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
      // For the checksum cases the message must not also call the kit damaged, so the two causes
      // are told apart.
      if (std::string(c.says) != "damaged") {
        EXPECT_EQ(result.err.find("damaged"), std::string::npos) << result.err;
      }
    }
    // No failed extract created its output directory.
    EXPECT_FALSE(fs::exists(work_ + "/out"));
  }
}

}  // namespace
