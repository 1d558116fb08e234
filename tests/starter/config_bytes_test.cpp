// Bytes that are not text in the locale's encoding (here UTF-8): the reader
// decodes the file as a whole and carries every such byte as an escape unit,
// so that a rewrite puts back every line byte for byte, and a 00 byte or a
// character split by any block boundary loses nothing.
#include <gtest/gtest.h>

#include "platform/text_utils.h"
#include "starter/config_file.h"
#include "starter/starter.h"
#include "tests/starter/starter_test_support.h"

using namespace std::string_literals;

namespace {

// Files already in the writer's normal form (one line per value, a key's
// lines together, no blank lines, a final line feed) come back unchanged.
struct BytesCase {
  const char* name;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const BytesCase& c) { return out << c.name; }

std::string splitAtBlockBoundary() {
  // "k=" + 1021 "x" puts the two bytes of "ä" at offsets 1023 and 1024.
  return "k=" + std::string(1021, 'x') + "\xC3\xA4" + "y\nz=1\n";
}

const BytesCase kBytesCases[] = {
    {"InvalidByteInValue", "a=1\nk=\xFF\xFE\nz=2\n"},
    {"InvalidByteInKey", "\x80key=v\nz=2\n"},
    {"TruncatedSequenceBeforeLineFeed", "a=\xE2\x82\nb=\xC3\n"},
    {"TruncatedSequenceAtEndOfFile", "a=1\nb=\xE2\x82"},
    {"NulBytes", "a=1\0b\nc=\0\0\nd=2\n"s},
    {"NulAtStart", "\0a=1\nb=2\n"s},
    {"EncodedSurrogate", "a=\xED\xA0\x80\n"},
    {"OverlongSlash", "a=\xC0\xAF\n"},
    {"AboveUnicode", "a=\xF4\x90\x80\x80\n"},
    {"AboveBmp", "a=\xF0\x9F\x98\x80\n"},
    {"SplitAtBlockBoundary", splitAtBlockBoundary()},
    {"Latin1Text", "Verzeichnis=C:\\Programme\\M\xFCller\n"},
};

class LosslessTable : public TempHomeTest, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(LosslessTable, RewriteKeepsEveryByte) {
  const std::string& bytes = GetParam().bytes;
  writeFile(path("f.cfg"), bytes);
  ConfigFile config;
  ASSERT_EQ(read_config_file(wpath("f.cfg"), config), ConfigReadStatus::kRead);
  ASSERT_EQ(write_config_file(wpath("f.cfg"), config), ConfigWriteStatus::kWritten);
  std::string expected = bytes;
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  EXPECT_EQ(readFile(path("f.cfg")), expected);
}

INSTANTIATE_TEST_SUITE_P(Undecodable, LosslessTable, ::testing::ValuesIn(kBytesCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(DecodeConfigText, EscapesExactlyTheBytesThatAreNoCharacters) {
  EXPECT_EQ(decode_config_text("a\xFF" "b"), (WString{u'a', WChar(0xDCFF), u'b'}));
  EXPECT_EQ(decode_config_text(std::string("\0", 1)), WString(1, WChar(0xDC00)));
  EXPECT_EQ(decode_config_text("\xC3\xA4"), WString(1, WChar(0xE4)));
  EXPECT_EQ(decode_config_text("\xF0\x9F\x98\x80"), (WString{WChar(0xD83D), WChar(0xDE00)}));
  // A truncated sequence: each byte on its own, the next character intact.
  EXPECT_EQ(decode_config_text("\xE2\x82z"), (WString{WChar(0xDCE2), WChar(0xDC82), u'z'}));
  // The ordinary part of a line stays ordinary text.
  EXPECT_EQ(decode_config_text("key=\xFF"), (WString(u"key=") + WChar(0xDCFF)));
}

TEST(DecodeConfigText, SplitCharacterIsOneCharacter) {
  WString text = decode_config_text(splitAtBlockBoundary());
  EXPECT_EQ(text.find(WChar(0xE4)), 1023u);
  EXPECT_EQ(text.find(WChar(0xDCC3)), WString::npos);
}

TEST_F(TempHomeTest, KeysOfOrdinaryLinesStillMatchBesideUndecodableOnes) {
  writeFile(path("f.cfg"), "ConfigurationTemplatesLocation=/t/\xFF\nconfigurationtemplateslocation=/t/b\n");
  ConfigFile config;
  read_config_file(wpath("f.cfg"), config);
  const std::vector<WString>* values = config.findValues(u"ConfigurationTemplatesLocation");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0], WString(u"/t/") + WChar(0xDCFF));
  EXPECT_EQ((*values)[1], u"/t/b");
}

TEST_F(TempHomeTest, DifferentUndecodableValuesAreNotMerged) {
  // narrow_lib fails on both (it would give "" for each), yet they differ.
  writeFile(path("f.cfg"), "k=\xFF\nk=\xFE\nk=\xFF\n");
  ConfigFile config;
  read_config_file(wpath("f.cfg"), config);
  ASSERT_NE(config.findValues(u"k"), nullptr);
  EXPECT_EQ(config.findValues(u"k")->size(), 2u);
  ASSERT_EQ(write_config_file(wpath("f.cfg"), config), ConfigWriteStatus::kWritten);
  EXPECT_EQ(readFile(path("f.cfg")), "k=\xFF\nk=\xFE\n");
}

TEST_F(TempHomeTest, UndecodableValuesOfOtherKeysSurviveSetTmpltsList) {
  put(kNormalLocal,
      "X=\xFF\xFE\nConfigurationTemplatesLocation=/t/\xE9t\xE9\nY=2\0z\n"
      "ConfigurationTemplatesLocation=/t/a\n"s);
  TmpltsList list;
  get_tmplts_list(list, true, false);
  ASSERT_EQ(list.size(), 2u);
  // An escaped value is no path: it does not convert, so it is never proposed.
  EXPECT_EQ(narrow_lib(list[0]), "");
  EXPECT_FALSE(isWritePermitted(list[0]));
  list.insert(list.begin(), u"/n");
  ASSERT_EQ(set_tmplts_list(list, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal),
            "X=\xFF\xFE\nConfigurationTemplatesLocation=/n\nConfigurationTemplatesLocation=/t/\xE9t\xE9\n"
            "ConfigurationTemplatesLocation=/t/a\nY=2\0z\n"s);
}

}  // namespace
