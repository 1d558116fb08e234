// The kit's checksum file: the SHA-256 underneath, the format of the file
// beside the kit, and the reader's check of the packed bytes against it.
// Raw deflate carries no checksum of its own, so a flipped bit in a kit can
// inflate to a valid container holding wrong bytes; only the checksum file
// tells it apart. Real files under a private TMPDIR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install/install_data.h"
#include "install/kit_checksum.h"
#include "install/lz_compressor.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"
#include "tests/install/engine_test_support.h"
#include "tests/support/temp_env.h"
#include "tools/kit_writer.h"

namespace {

using enginetest::random_bytes;
namespace fs = std::filesystem;
using kitwriter::Bytes;
using Kit = config::InstallData<LZCompressor, FileSystem>;
using config::KitChecksum;

Sha256Digest digest_of(const void* data, size_t size) {
  Sha256Digest digest{};
  EXPECT_TRUE(kitwriter::sha256_of(data, size, digest));
  return digest;
}
Sha256Digest digest_of(const Bytes& bytes) { return digest_of(bytes.data(), bytes.size()); }

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- SHA-256

TEST(Sha256Test, KnownAnswersWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(sha256_hex(digest_of(c.input.data(), c.input.size())), c.hex);
    // The reader hashes in pieces that end wherever the inflater stopped.
    Sha256 pieces;
    for (size_t at = 0; at < c.input.size(); at += 7777) {
      ASSERT_EQ(pieces.update(c.input.data() + at, std::min<size_t>(7777, c.input.size() - at)), 0u);
    }
    Sha256Digest digest{};
    ASSERT_EQ(pieces.finish(digest), 0u);
    EXPECT_EQ(sha256_hex(digest), c.hex);
    // Spent: a second finish must not pass off the digest of nothing.
    EXPECT_EQ(pieces.finish(digest), kErrorInvalidParameter);
    EXPECT_EQ(pieces.update("x", 1), kErrorInvalidParameter);

    Sha256Digest parsed{};
    ASSERT_TRUE(parse_sha256_hex(c.hex, parsed));
    EXPECT_EQ(sha256_hex(parsed), c.hex);
  }
  Sha256Digest parsed{};
  EXPECT_TRUE(parse_sha256_hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", parsed));
  for (const char* bad : {"", "ba7816bf", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a",
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad0",
                          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ag",
                          " a7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}) {
    EXPECT_FALSE(parse_sha256_hex(bad, parsed)) << bad;
  }
}

// Both compressions, and an implementation of the system's own (coreutils'
// sha256sum), agree on every length around the block and padding edges and
// on any split of the input into updates.
TEST(Sha256Test, TheProcessorsInstructionsThePortableCodeAndTheSystemsToolAgree) {
  std::printf("SHA instructions here: %s\n", Sha256::accelerated() ? "yes" : "no (both objects run portable code)");
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (size_t length : {255u, 256u, 257u, 4095u, 4096u, 65535u, 65536u, 65600u, 1000003u}) lengths.push_back(length);
  char tmpl[] = "/tmp/qrw5-sha256-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string data = random_bytes(length, static_cast<uint32_t>(length * 2654435761u + 1));
    Sha256Digest best{}, portable{}, split{};
    Sha256 whole;
    Sha256 slow(Sha256Engine::kPortable);
    ASSERT_EQ(whole.update(data.data(), data.size()), 0u);
    ASSERT_EQ(whole.finish(best), 0u);
    ASSERT_EQ(slow.update(data.data(), data.size()), 0u);
    ASSERT_EQ(slow.finish(portable), 0u);
    EXPECT_EQ(sha256_hex(best), sha256_hex(portable));
    // Uneven pieces: buffered tails of every size meet whole blocks.
    Sha256 pieces;
    uint32_t seed = static_cast<uint32_t>(length) + 7;
    for (size_t at = 0; at < data.size();) {
      seed = seed * 1103515245u + 12345u;
      const size_t piece = std::min<size_t>(data.size() - at, (seed >> 16) % 150);
      ASSERT_EQ(pieces.update(data.data() + at, piece), 0u);
      at += piece;
    }
    ASSERT_EQ(pieces.finish(split), 0u);
    EXPECT_EQ(sha256_hex(split), sha256_hex(best));
    // The restarted object is as good as a new one.
    ASSERT_EQ(whole.restart(), 0u);
    ASSERT_EQ(whole.update(data.data(), data.size()), 0u);
    ASSERT_EQ(whole.finish(split), 0u);
    EXPECT_EQ(sha256_hex(split), sha256_hex(best));
    if (length % 37 == 0 || length > 200) {
      {
        std::ofstream out(tmpl, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
      }
      FILE* tool = popen((std::string("sha256sum < ") + tmpl).c_str(), "r");
      ASSERT_NE(tool, nullptr);
      char line[128] = {};
      const bool got = std::fgets(line, sizeof line, tool) != nullptr;
      pclose(tool);
      ASSERT_TRUE(got);
      EXPECT_EQ(std::string(line, 64), sha256_hex(best));
    }
  }
  unlink(tmpl);
}

// ---------------------------------------------------------------- the reader

class KitChecksumTest : public test_support::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    work_ = env().root() + "/work";
    fs::create_directories(work_);
    kitPath_ = work_ + "/qrw5.efd";
    sumPath_ = kitPath_ + ".sha256";
  }

  // A small kit of two text templates and a binary one, packed.
  static Bytes smallKit() {
    kitwriter::HeaderSpec header;
    header.singleLanguage = false;
    header.descriptions = {{u"en", u"Templates", u"Vendor", u""}};
    const Bytes container = kitwriter::build_container(
        header, {{u"report.tpl", 0, 0}, {u"sub\\settings.cfg", 0, 0}, {u"logo.bin", 0, 0}},
        {"Report of the day\nline=1\nline=2\nfooter=end\n", "[main]\nserver=localhost\nport=8080\n",
         random_bytes(96, 5)});
    return kitwriter::deflate_raw(container);
  }

  void writeKit(const Bytes& packed) { ASSERT_TRUE(kitwriter::write_file(kitPath_, packed)); }
  void writeSum(const std::string& text) { ASSERT_TRUE(kitwriter::write_file(sumPath_, text.data(), text.size())); }
  void writeSumOf(const Bytes& packed) { writeSum(kitwriter::checksum_line_of(packed, "qrw5.efd")); }

  bool tmpEmpty() const { return fs::is_empty(env().tmp()); }

  // Opens the kit and, when it opens, reads every entry back: the bytes a
  // run would install.
  DWORD openAndExtract(KitChecksum checksum, std::vector<std::string>& files) {
    files.clear();
    Kit kit;
    const DWORD result = kit.open(widen_lib(kitPath_), nullptr, checksum);
    if (result != 0) {
      EXPECT_TRUE(kit.entries.empty());
      EXPECT_EQ(kit.kitHandle, kInvalidHandle);
      EXPECT_TRUE(tmpEmpty()) << "a refused kit left its inflated copy behind";
      return result;
    }
    for (unsigned long i = 0; i < kit.entries.size(); ++i) {
      const std::string out = work_ + "/out" + std::to_string(i);
      EXPECT_EQ(kit.copy(i, widen_lib(out)), 0u);
      files.push_back(read_all(out));
      fs::remove(out);
    }
    return 0;
  }

  std::string work_;
  std::string kitPath_;
  std::string sumPath_;
};

// Every single bit of the kit flipped in turn, from the first block's header
// to the last byte. Without the checksum
// file some flips install wrong bytes without a word; with it, every one is
// refused before anything of the kit is handed out.
TEST_F(KitChecksumTest, EveryFlippedBitIsRefusedWithTheChecksumFileAndSomeAreNotWithout) {
  const Bytes good = smallKit();
  ASSERT_GT(good.size(), 100u);
  writeKit(good);
  std::vector<std::string> original;
  ASSERT_EQ(openAndExtract(KitChecksum::kIfPresent, original), 0u);

  struct Flip {
    size_t byte;
    int bit;
  };
  std::vector<Flip> flips;
  for (size_t i = 0; i < good.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) flips.push_back({i, bit});
  }

  size_t silentlyWrong = 0;
  for (const bool withSum : {false, true}) {
    if (withSum) writeSumOf(good);
    for (const Flip& flip : flips) {
      SCOPED_TRACE("byte " + std::to_string(flip.byte) + " bit " + std::to_string(flip.bit) +
                   (withSum ? " with" : " without") + " the checksum file");
      Bytes damaged = good;
      damaged[flip.byte] ^= static_cast<uint8_t>(1u << flip.bit);
      writeKit(damaged);
      std::vector<std::string> files;
      const DWORD result = openAndExtract(KitChecksum::kIfPresent, files);
      if (withSum) {
        EXPECT_EQ(result, kErrorInvalidData);
      } else if (result == 0 && files != original) {
        ++silentlyWrong;
      }
    }
  }
  // The fault the file is there for.
  EXPECT_GT(silentlyWrong, 0u);
}

// With the proof left running (a silent run reads its record meanwhile),
// open returns once the head is read, but nothing of the kit is handed out
// before the hash has proven it: a copy proves it first. Every flipped bit
// is refused by open (a head that cannot be read, once the hash has said
// that the kit does not match) or by the proof, with the entries emptied,
// the kit closed and nothing in the temporary directory. A kit that takes
// the temporary copy (a path twice) is proven before open returns.
TEST_F(KitChecksumTest, WithTheProofLeftRunningNothingIsBelievedBeforeIt) {
  const Bytes good = smallKit();
  writeKit(good);
  writeSumOf(good);
  {
    Kit kit;
    kit.setProveLater(true);
    ASSERT_EQ(kit.open(widen_lib(kitPath_), nullptr, KitChecksum::kIfPresent), 0u);
    EXPECT_EQ(kit.provenDigest(), "") << "not proven yet";
    ASSERT_EQ(kit.prove(), 0u);
    EXPECT_EQ(kit.provenDigest(), sha256_hex(digest_of(good)));
    EXPECT_EQ(kit.prove(), 0u) << "once";
    const std::string out = work_ + "/out";
    ASSERT_EQ(kit.copy(1, widen_lib(out)), 0u);
    EXPECT_EQ(read_all(out), "[main]\nserver=localhost\nport=8080\n");
    fs::remove(out);
  }
  size_t byOpen = 0, byProof = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    Bytes damaged = good;
    damaged[i] ^= static_cast<uint8_t>(1u << (i % 8));
    writeKit(damaged);
    for (const bool copyFirst : {false, true}) {
      Kit kit;
      kit.setProveLater(true);
      const DWORD opened = kit.open(widen_lib(kitPath_), nullptr, KitChecksum::kIfPresent);
      if (opened != 0) {
        EXPECT_EQ(opened, kErrorInvalidData);
        EXPECT_EQ(kit.openFailure().kind, FailureKind::kChecksumMismatch);
        ++byOpen;
        continue;
      }
      ++byProof;
      const std::string out = work_ + "/out";
      if (copyFirst) {
        EXPECT_NE(kit.copy(0, widen_lib(out)), 0u) << "handed out before the proof";
        EXPECT_FALSE(fs::exists(out));
      } else {
        EXPECT_EQ(kit.prove(), kErrorInvalidData);
      }
      EXPECT_EQ(kit.openFailure().kind, FailureKind::kChecksumMismatch);
      EXPECT_TRUE(kit.entries.empty());
      EXPECT_TRUE(kit.descriptions.empty());
      EXPECT_EQ(kit.provenDigest(), "");
      EXPECT_TRUE(tmpEmpty());
    }
  }
  EXPECT_GT(byOpen, 0u);
  EXPECT_GT(byProof, 0u);

  // The temporary copy's route: proven before open returns.
  const Bytes twice = kitwriter::deflate_raw(kitwriter::build_container(
      kitwriter::HeaderSpec{}, {{u"a.cfg", 0, 0}, {u"a.cfg", 0, 0}}, {"first\n", "second\n"}));
  Bytes flipped = twice;
  flipped[flipped.size() - 2] ^= 0x10;
  writeKit(flipped);
  writeSumOf(twice);
  Kit kit;
  kit.setProveLater(true);
  EXPECT_EQ(kit.open(widen_lib(kitPath_), nullptr, KitChecksum::kIfPresent), kErrorInvalidData);
  EXPECT_EQ(kit.openFailure().kind, FailureKind::kChecksumMismatch);
  EXPECT_TRUE(tmpEmpty());
}

TEST_F(KitChecksumTest, AGoodKitOpensWithItsChecksumFileAndWithout) {
  const Bytes good = smallKit();
  writeKit(good);
  std::vector<std::string> files;
  EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), 0u);
  EXPECT_EQ(files.size(), 3u);
  EXPECT_EQ(openAndExtract(KitChecksum::kRequired, files), kErrorInvalidData);

  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"as sha256sum writes it", kitwriter::checksum_line_of(good, "qrw5.efd")},
      {"upper-case digits", [&] {
         std::string line = kitwriter::checksum_line_of(good, "qrw5.efd");
         for (size_t i = 0; i < 64; ++i) line[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
         return line;
       }()},
      {"no final newline", sha256_hex(digest_of(good)) + "  qrw5.efd"},
      // Whatever the kit was called when its checksum was made.
      {"another kit's name", sha256_hex(digest_of(good)) + "  other.efd\n"},
      {"the name with a directory", sha256_hex(digest_of(good)) + "  dist/qrw5.efd\n"},
      {"a name that starts with a blank", sha256_hex(digest_of(good)) + "   qrw5.efd\n"},
      {"the name with a blank after it", sha256_hex(digest_of(good)) + "  qrw5.efd \n"},
      {"binary marker", sha256_hex(digest_of(good)) + " *qrw5.efd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSum(c.text);
    for (KitChecksum mode : {KitChecksum::kIfPresent, KitChecksum::kRequired, KitChecksum::kIgnore}) {
      EXPECT_EQ(openAndExtract(mode, files), 0u);
      EXPECT_EQ(files.size(), 3u);
    }
  }
  // Through a link to the file, as a shared folder may hold it.
  ASSERT_EQ(0, ::rename(sumPath_.c_str(), (work_ + "/real.sha256").c_str()));
  ASSERT_EQ(0, ::symlink("real.sha256", sumPath_.c_str()));
  EXPECT_EQ(openAndExtract(KitChecksum::kRequired, files), 0u);
}

// The checksum file speaks for the bytes of the kit, not for its name: a kit
// made under another name and renamed on the way passes, and so does the
// line of sha256sum -b. What does not pass is told apart: no checksum file
// where one is required, one that does not prove these bytes (another
// kit's, a stale one, or none that can be read), and a kit damaged in
// itself. The look at the head alone (--verify) tells them apart the same.
TEST_F(KitChecksumTest, TheChecksumFileProvesTheBytesWhateverTheKitIsCalled) {
  const Bytes good = smallKit();
  const Bytes older = kitwriter::deflate_raw(
      kitwriter::build_container(kitwriter::HeaderSpec{}, {{u"report.tpl", 0, 0}}, {"Report of last year\n"}));
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x04;
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  ASSERT_FALSE(cut.empty());
  const std::string hex = sha256_hex(digest_of(good));
  const std::string none = "<none>";
  struct Case {
    const char* what;
    const Bytes& kit;
    std::string sum;  // `none`: no checksum file
    KitChecksum mode;
    DWORD code;
    FailureKind kind;
  } cases[] = {
      {"made as x.efd, deployed as qrw5.efd", good, kitwriter::checksum_line_of(good, "x.efd"),
       KitChecksum::kRequired, 0, FailureKind::kNone},
      {"sha256sum -b", good, hex + " *qrw5.efd\n", KitChecksum::kRequired, 0, FailureKind::kNone},
      {"sha256sum -b of a renamed kit", good, hex + " *x.efd\n", KitChecksum::kIfPresent, 0, FailureKind::kNone},
      {"named with the directory it was made in", good, hex + "  dist/x.efd\n", KitChecksum::kRequired, 0,
       FailureKind::kNone},
      {"none, not required", good, none, KitChecksum::kIfPresent, 0, FailureKind::kNone},
      {"none, required", good, none, KitChecksum::kRequired, kErrorInvalidData, FailureKind::kChecksumMissing},
      {"the kit changed since", flipped, kitwriter::checksum_line_of(good, "qrw5.efd"), KitChecksum::kIfPresent,
       kErrorInvalidData, FailureKind::kChecksumMismatch},
      {"stale: the previous kit's", good, kitwriter::checksum_line_of(older, "qrw5.efd"), KitChecksum::kRequired,
       kErrorInvalidData, FailureKind::kChecksumMismatch},
      {"no checksum in it", good, "not a checksum\n", KitChecksum::kIfPresent, kErrorInvalidData,
       FailureKind::kChecksumMismatch},
      {"damaged in itself", cut, none, KitChecksum::kIfPresent, kErrorInvalidData, FailureKind::kDamagedKit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeKit(c.kit);
    fs::remove(sumPath_);
    if (c.sum != none) writeSum(c.sum);
    Kit kit;
    EXPECT_EQ(kit.open(widen_lib(kitPath_), nullptr, c.mode), c.code);
    EXPECT_EQ(kit.openFailure().kind, c.kind);
    kit.close();
    if (c.mode != KitChecksum::kRequired) continue;
    config::KitHead head;
    Failure failure;
    EXPECT_EQ(config::KitReader::readHead(kitPath_, head, failure, nullptr, c.mode), c.code);
    EXPECT_EQ(failure.kind, c.kind);
  }
}

// Anything at the checksum file's name that is not exactly one good line
// refuses the kit: a file that was meant to guard the kit and cannot must
// not wave it through. Nothing is inflated for these.
TEST_F(KitChecksumTest, AMalformedOrUnreadableChecksumFileRefusesTheKit) {
  const Bytes good = smallKit();
  writeKit(good);
  const std::string hex = sha256_hex(digest_of(good));
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"digest only", hex + "\n"},
      {"one blank", hex + " qrw5.efd\n"},
      {"no name", hex + "  \n"},
      {"a blank and a tab", hex + " \tqrw5.efd\n"},
      {"tab", hex + "\tqrw5.efd\n"},
      {"CRLF", hex + "  qrw5.efd\r\n"},
      {"two lines", hex + "  qrw5.efd\n" + hex + "  qrw5.efd\n"},
      {"an empty second line", hex + "  qrw5.efd\n\n"},
      {"63 digits", hex.substr(1) + "  qrw5.efd\n"},
      {"65 digits", hex + "0  qrw5.efd\n"},
      {"no hex digit", "g" + hex.substr(1) + "  qrw5.efd\n"},
      {"blank before the digest", " " + hex + "  qrw5.efd\n"},
      {"escaped form of sha256sum", "\\" + hex + "  qrw5.efd\n"},
      {"BSD form", "SHA256 (qrw5.efd) = " + hex + "\n"},
      {"larger than the limit", hex + "  qrw5.efd" + std::string(config::kMaxChecksumFileSize, ' ') + "\n"},
      {"NUL in the name", hex + "  qrw5.efd" + std::string(1, '\0') + "\n"},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSum(c.text);
    for (KitChecksum mode : {KitChecksum::kIfPresent, KitChecksum::kRequired}) {
      EXPECT_EQ(openAndExtract(mode, files), kErrorInvalidData);
    }
    // kitpack verify looks at the file itself.
    EXPECT_EQ(openAndExtract(KitChecksum::kIgnore, files), 0u);
  }

  // What is no regular file: refused at once, a FIFO without a writer too.
  ASSERT_EQ(0, ::unlink(sumPath_.c_str()));
  ASSERT_EQ(0, ::mkfifo(sumPath_.c_str(), 0600));
  EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), kErrorInvalidData);
  ASSERT_EQ(0, ::unlink(sumPath_.c_str()));
  ASSERT_EQ(0, ::mkdir(sumPath_.c_str(), 0700));
  EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), kErrorInvalidData);
  ASSERT_EQ(0, ::rmdir(sumPath_.c_str()));
  // A link that leads nowhere was put there by someone: not an absent file.
  ASSERT_EQ(0, ::symlink("nowhere.sha256", sumPath_.c_str()));
  EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), kErrorInvalidData);
  ASSERT_EQ(0, ::unlink(sumPath_.c_str()));
  // Unreadable (root reads it anyway).
  if (::geteuid() != 0) {
    writeSumOf(good);
    ASSERT_EQ(0, ::chmod(sumPath_.c_str(), 0));
    EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), kErrorInvalidData);
    ASSERT_EQ(0, ::unlink(sumPath_.c_str()));
  }
}

// The checksum is of the whole kit file: bytes after the end of the deflate
// stream (which the inflater never reads) count as well, and so does a kit
// larger than one piece of the inflater's input.
TEST_F(KitChecksumTest, TheChecksumCoversEveryByteOfTheKit) {
  const Bytes container =
      kitwriter::build_container(kitwriter::HeaderSpec{}, {{u"big.bin", 0, 0}}, {random_bytes(1200000, 11)});
  const Bytes good = kitwriter::deflate_raw(container);
  // Several pieces of the inflater's input, more than the hash holds at once.
  ASSERT_GT(good.size(), 300000u);
  std::vector<std::string> files;

  writeKit(good);
  writeSumOf(good);
  ASSERT_EQ(openAndExtract(KitChecksum::kIfPresent, files), 0u);
  ASSERT_EQ(files.size(), 1u);

  Bytes trailing = good;
  trailing.push_back('x');
  writeKit(trailing);
  // The trailing byte is ignored by the container, not by the checksum.
  EXPECT_EQ(openAndExtract(KitChecksum::kIgnore, files), 0u);
  EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), kErrorInvalidData);
  writeSumOf(trailing);
  EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), 0u);

  // A flip far into the kit and one in the last byte.
  for (size_t at : {size_t{200000}, good.size() - 1}) {
    SCOPED_TRACE(at);
    writeSumOf(good);
    Bytes damaged = good;
    damaged[at] ^= 0x10;
    writeKit(damaged);
    EXPECT_EQ(openAndExtract(KitChecksum::kIfPresent, files), kErrorInvalidData);
  }
}

// What counts as a kit changed since its hash: anything that moves its
// size, modification time or change time. A rewrite in place that puts the
// modification time back still moves the change time, which nobody can set;
// so does a mode changed and put back, with the content as it was.
TEST_F(KitChecksumTest, AnyChangeOfTheKitsFileSinceItsHashIsSeen) {
  const Bytes packed = smallKit();
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changed;
  } cases[] = {
      {"nothing", [] {}, false},
      {"read again", [&] { read_all(kitPath_); }, false},
      {"a byte rewritten, its times put back",
       [&] {
         struct stat before;
         ASSERT_EQ(0, ::stat(kitPath_.c_str(), &before));
         const int fd = ::open(kitPath_.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         const char byte = static_cast<char>(packed[packed.size() / 2] ^ 0x01);
         ASSERT_EQ(1, ::pwrite(fd, &byte, 1, static_cast<off_t>(packed.size() / 2)));
         ::close(fd);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(0, ::utimensat(AT_FDCWD, kitPath_.c_str(), times, 0));
       },
       true},
      {"the mode changed and put back",
       [&] {
         ASSERT_EQ(0, ::chmod(kitPath_.c_str(), 0600));
         ASSERT_EQ(0, ::chmod(kitPath_.c_str(), 0644));
       },
       true},
      {"a byte appended", [&] { std::ofstream(kitPath_, std::ios::binary | std::ios::app) << 'x'; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeKit(packed);
    ASSERT_EQ(0, ::chmod(kitPath_.c_str(), 0644));
    KitInflater inflater;
    ASSERT_EQ(0u, inflater.open(widen_lib(kitPath_)));
    EXPECT_FALSE(inflater.changedSinceHash()) << "not hashed yet";
    inflater.startHashWhole();
    Sha256Digest digest{};
    ASSERT_EQ(0u, inflater.finishHashWhole(digest));
    c.change();
    EXPECT_EQ(inflater.changedSinceHash(), c.changed);
  }
}

// The kit is hashed on a thread of its own while the head is read beside
// it: a read that fails there fails the open with its errno, and a stop
// asked while the hash runs ends the open as cancelled, without waiting for
// the rest of the kit (here the hash waits at its second piece until the
// stop is asked). Nothing of the kit is handed out either way.
struct HashReadFault {
  std::atomic<bool> failSecondPiece{false};
  std::atomic<bool> stopAsked{false};
};
HashReadFault g_hashFault;

TEST_F(KitChecksumTest, AFailedReadOrAStopWhileTheKitIsHashedEndsItsOpen) {
  const Bytes packed = kitwriter::deflate_raw(
      kitwriter::build_container(kitwriter::HeaderSpec{}, {{u"noise.bin", 0, 0}}, {random_bytes(400000, 9)}), 0);
  ASSERT_GT(packed.size(), 2 * KitInflater::kInputChunk);
  writeKit(packed);
  writeSumOf(packed);
  SysCalls calls = kRealSysCalls;
  calls.pread = [](int fd, void* buffer, size_t count, off64_t offset) -> ssize_t {
    if (offset == static_cast<off64_t>(KitInflater::kInputChunk)) {
      if (g_hashFault.failSecondPiece) {
        errno = EIO;
        return -1;
      }
      for (int i = 0; i < 10000 && !g_hashFault.stopAsked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kRealSysCalls.pread(fd, buffer, count, offset);
  };
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop while the hash waits" : "the second piece cannot be read");
    g_hashFault.failSecondPiece = !stop;
    g_hashFault.stopAsked = false;
    Kit kit;
    DWORD opened = 0;
    {
      ScopedSysCalls seam(calls);
      opened = kit.open(
          widen_lib(kitPath_),
          [stop] {
            if (stop) g_hashFault.stopAsked = true;
            return stop;
          },
          KitChecksum::kRequired);
    }
    EXPECT_TRUE(kit.entries.empty());
    if (stop) {
      EXPECT_EQ(opened, kErrorCancelled);
      EXPECT_EQ(kit.openFailure().kind, FailureKind::kCancelled);
    } else {
      EXPECT_EQ(opened, errnoToCode(EIO));
      EXPECT_EQ(kit.openFailure().error, EIO);
      EXPECT_EQ(kit.openFailure().operation, "read");
    }
  }
  // Without the fault the same kit opens.
  g_hashFault.failSecondPiece = false;
  g_hashFault.stopAsked = true;
  Kit kit;
  EXPECT_EQ(kit.open(widen_lib(kitPath_), nullptr, KitChecksum::kRequired), 0u);
  EXPECT_EQ(kit.entries.size(), 1u);
}

TEST(KitChecksumLineTest, LinesAndNames) {
  Sha256Digest digest{};
  digest[0] = 0xAB;
  const std::string hex = sha256_hex(digest);
  EXPECT_EQ(config::checksum_line(digest, "qrw5.efd"), hex + "  qrw5.efd\n");
  EXPECT_EQ(config::checksum_line(digest, "kit with blank $x.efd"), hex + "  kit with blank $x.efd\n");
  for (const char* bad : {"", "a\nb", "a\\b", "a\rb"}) EXPECT_EQ(config::checksum_line(digest, bad), "") << bad;
  EXPECT_EQ(config::kit_file_name(u"/srv/dist/qrw5.efd"), "qrw5.efd");
  EXPECT_EQ(config::kit_file_name(u"qrw5.efd"), "qrw5.efd");
  EXPECT_EQ(narrow_lib(config::checksum_path_for(u"/srv/qrw5.efd")), "/srv/qrw5.efd.sha256");
}

}  // namespace
