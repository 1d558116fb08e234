// The key/value model and the configuration reader and writer on ordinary
// (decodable) text: tables of file bytes -> entries -> bytes written back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "platform/text_utils.h"
#include "starter/config_file.h"
#include "tests/starter/starter_test_support.h"

namespace {

// One row of the reader table: the bytes written to the file, the entries the reader must build
// from them, and the exact bytes the writer must then produce.
struct ReadCase {
  const char* name;
  std::string bytes;     // the file as found
  Entries entries;       // what read_config_file makes of it
  std::string rewritten; // what write_config_file writes back
};

// Lets gtest show a failing row by its name instead of by its raw bytes.
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// The rows show how lines become entries. "=" alone gives no entry, yet "=v" gives an empty key,
// and "a" without "=" gives the value "". A trailing "\r" stays in the key or value. For
// "A=x\na=X" the second line repeats the first when case is ignored, so it is dropped. For
// "a=1\nb=2\na=3", a's values gather at a's first place and are written back as "a=1\na=3\nb=2".
const ReadCase kReadCases[] = {
    {"EmptyFile", "", {}, ""},
    {"BlankLinesOnly", "\n\n\n", {}, ""},
    {"NoCommentsOrSections", "#x\n[s]\n", {{"#x", {""}}, {"[s]", {""}}}, "#x=\n[s]=\n"},
    {"KeyWithoutEquals", "a\n", {{"a", {""}}}, "a=\n"},
    {"KeyWithEmptyValue", "a=\n", {{"a", {""}}}, "a=\n"},
    {"EmptyKey", "=v\n", {{"", {"v"}}}, "=v\n"},
    {"EqualsAlone", "=\n", {}, ""},
    {"EqualsInValue", "a=b=c\n", {{"a", {"b=c"}}}, "a=b=c\n"},
    {"BlanksKept", " a = b \n", {{" a ", {" b "}}}, " a = b \n"},
    {"TabsKept", "\ta=\tb\t\n", {{"\ta", {"\tb\t"}}}, "\ta=\tb\t\n"},
    {"CrLfKept", "a=1\r\nb\r\n", {{"a", {"1\r"}}, {"b\r", {""}}}, "a=1\r\nb\r=\n"},
    {"CaseInsensitiveKeysAndValues", "A=x\na=X\n", {{"A", {"x"}}}, "A=x\n"},
    {"KeyLinesGroupedAtFirstPlace", "a=1\nb=2\na=3\n", {{"a", {"1", "3"}}, {"b", {"2"}}},
     "a=1\na=3\nb=2\n"},
    {"BlankLinesDropped", "a=1\n\n\nb=2\n", {{"a", {"1"}}, {"b", {"2"}}}, "a=1\nb=2\n"},
    {"LastLineWithoutLineFeed", "a=1\nb=2", {{"a", {"1"}}, {"b", {"2"}}}, "a=1\nb=2\n"},
    {"OnlyAsciiFoldsInUtf8", "\xC3\x84=\xC3\xB6\n\xC3\xA4=\xC3\x96\n",
     {{"\xC3\x84", {"\xC3\xB6"}}, {"\xC3\xA4", {"\xC3\x96"}}},
     "\xC3\x84=\xC3\xB6\n\xC3\xA4=\xC3\x96\n"},
    {"Utf8ByteOrderMarkIsPartOfFirstKey", "\xEF\xBB\xBFk=v\n", {{"\xEF\xBB\xBFk", {"v"}}},
     "\xEF\xBB\xBFk=v\n"},
    {"EmptyValueAndValueOfOneKey", "a\na=1\n", {{"a", {"", "1"}}}, "a=\na=1\n"},
};

class ReadWriteTable : public TempHomeTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadWriteTable, ReadsAndWritesBack) {
  const ReadCase& c = GetParam();
  writeFile(path("in.cfg"), c.bytes);
  ConfigFile config;
  // Reading into an empty model, so the entries come from this file alone.
  EXPECT_EQ(read_config_file(wpath("in.cfg"), config), ConfigReadStatus::kRead);
  EXPECT_EQ(entriesOf(config), c.entries);

  ASSERT_EQ(write_config_file(wpath("out.cfg"), config), ConfigWriteStatus::kWritten);
  EXPECT_EQ(readFile(path("out.cfg")), c.rewritten);

  // Reading what was written gives the same model.
  ConfigFile again;
  // Reading the rewritten file again must give an equal model, so the normal form is stable.
  read_config_file(wpath("out.cfg"), again);
  EXPECT_EQ(again, config);
}

// The row names become the test names, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Part31, ReadWriteTable, ::testing::ValuesIn(kReadCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The second read merges into the model the first read built, and keys keep their first file's
// order. For a, "2" is added after "1". "B=1" repeats b's "1" when case is ignored, so it adds
// nothing.
TEST_F(TempHomeTest, ReadingMergesIntoTheGivenConfigFirstFileGivesOrder) {
  writeFile(path("1.cfg"), "b=1\na=1\n");
  writeFile(path("2.cfg"), "a=2\nc=3\nB=1\n");
  ConfigFile config;
  read_config_file(wpath("1.cfg"), config);
  read_config_file(wpath("2.cfg"), config);
  EXPECT_EQ(entriesOf(config), (Entries{{"b", {"1"}}, {"a", {"1", "2"}}, {"c", {"3"}}}));
}

TEST_F(TempHomeTest, MissingFileLeavesConfigUnchanged) {
  ConfigFile config = configOf({{"k", {"v"}}});
  EXPECT_EQ(read_config_file(wpath("nothing.cfg"), config), ConfigReadStatus::kMissing);
  // A path through a directory that does not exist counts as missing too, not as unreadable.
  EXPECT_EQ(read_config_file(wpath("no/dir/x.cfg"), config), ConfigReadStatus::kMissing);
  EXPECT_EQ(entriesOf(config), (Entries{{"k", {"v"}}}));
}

// A directory in place of the file is unreadable, not missing, and nothing is merged into the
// model.
TEST_F(TempHomeTest, DirectoryInPlaceOfFileIsUnreadable) {
  makeDirs(path("dir.cfg"));
  ConfigFile config;
  EXPECT_EQ(read_config_file(wpath("dir.cfg"), config), ConfigReadStatus::kUnreadable);
  EXPECT_TRUE(config.entries.empty());
}

// /dev/zero never ends, so the reader has to give up on it: it reports kUnreadable and leaves the
// model empty.
TEST_F(TempHomeTest, DeviceOfEndlessBytesIsUnreadable) {
  ASSERT_EQ(symlink("/dev/zero", path("zero.cfg").c_str()), 0);
  ConfigFile config;
  EXPECT_EQ(read_config_file(wpath("zero.cfg"), config), ConfigReadStatus::kUnreadable);
  EXPECT_TRUE(config.entries.empty());
}

// A value of 10000 bytes must come back whole and must not be cut at any buffer size.
TEST_F(TempHomeTest, LongLinesAreRead) {
  std::string value(10000, 'v');
  writeFile(path("long.cfg"), "k=" + value + "\n");
  ConfigFile config;
  read_config_file(wpath("long.cfg"), config);
  EXPECT_EQ(entriesOf(config), (Entries{{"k", {value}}}));
}

// --- writer ---

struct WriteCase {
  const char* name;
  Entries entries;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& out, const WriteCase& c) { return out << c.name; }

// A key whose value list is empty writes no line at all; that is why "e" is missing from the
// bytes.
const WriteCase kWriteCases[] = {
    {"NoEntriesIsZeroBytes", {}, ""},
    {"OnlyEmptyValueListsIsZeroBytes", {{"a", {}}, {"b", {}}}, ""},
    {"EntryByEntryValueByValue", {{"k", {"1", "2"}}, {"e", {}}, {"m", {"x"}}}, "k=1\nk=2\nm=x\n"},
    {"EmptyKeyAndValue", {{"", {"v"}}, {"k", {""}}}, "=v\nk=\n"},
    {"NonAscii", {{"\xC3\xA4", {"\xE2\x82\xAC"}}}, "\xC3\xA4=\xE2\x82\xAC\n"},
    {"AboveBmpAsPair", {{"k", {"\xF0\x9F\x98\x80"}}}, "k=\xF0\x9F\x98\x80\n"},
};

class WriteTable : public TempHomeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteTable, WritesExactBytes) {
  // Stale content must be replaced, not appended to.
  writeFile(path("out.cfg"), "old content that must go\n");
  ASSERT_EQ(write_config_file(wpath("out.cfg"), configOf(GetParam().entries)),
            ConfigWriteStatus::kWritten);
  EXPECT_EQ(readFile(path("out.cfg")), GetParam().bytes);
  // After writing, only out.cfg is in the directory: no temporary or backup file is left beside
  // it.
  EXPECT_EQ(listDir(home()), std::vector<std::string>{"out.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Part31, WriteTable, ::testing::ValuesIn(kWriteCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Emptying k and then setting it again as "K" puts the key after m, yet it keeps its first
// spelling "k".
TEST_F(TempHomeTest, SetValuesMovesAnEmptiedKeyToTheEnd) {
  writeFile(path("in.cfg"), "k=a\nm=b\n");
  ConfigFile config;
  read_config_file(wpath("in.cfg"), config);
  config.setValues(u"k", {});
  config.setValues(u"K", {u"c"});
  ASSERT_EQ(write_config_file(wpath("in.cfg"), config), ConfigWriteStatus::kWritten);
  EXPECT_EQ(readFile(path("in.cfg")), "m=b\nk=c\n");
}

// Texts that would not read back as the same key and value are refused
// before anything is touched.
struct RefusedCase {
  const char* name;
  WString key;
  WString value;
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c) { return out << c.name; }

// Each row would not read back as the same key and value. A "=" in a key would split the line in
// another place. A line feed would start a new line, so "Injected=1" would become a key of its
// own. A surrogate outside the escape range or a NUL cannot be written back as written.
const RefusedCase kRefusedCases[] = {
    {"EqualsInKey", u"a=b", u"c"},
    {"LineFeedInKey", u"a\nb", u"c"},
    {"LineFeedInValue", u"a", u"b\nInjected=1"},
    {"LoneHighSurrogate", u"a", WString(1, WChar(0xD800))},
    {"LowSurrogateOutsideEscapes", u"a", WString(1, WChar(0xDE00))},
    {"NulCharacter", u"a", WString(u"x") + WChar(0) + u"y"},
};

class RefusedTable : public TempHomeTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTable, FailsWithTwoAndLeavesFile) {
  writeFile(path("f.cfg"), "keep=me\n");
  ConfigFile config;
  config.addValue(u"ok", u"1");
  config.addValue(GetParam().key, GetParam().value);
  int error = 0;
  // The error goes to the out parameter as EILSEQ. The old file and the directory stay exactly as
  // they were, so the check runs before anything is written.
  EXPECT_EQ(write_config_file(wpath("f.cfg"), config, &error), ConfigWriteStatus::kCannotWrite);
  EXPECT_EQ(error, EILSEQ);
  EXPECT_EQ(readFile(path("f.cfg")), "keep=me\n");
  EXPECT_EQ(listDir(home()), std::vector<std::string>{"f.cfg"});
}

INSTANTIATE_TEST_SUITE_P(Part31, RefusedTable, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- model ---

TEST(ConfigFileModel, AddValueKeepsOneEntryPerKeyAndNoCaseRepeats) {
  ConfigFile c;
  EXPECT_TRUE(c.addValue(u"Key", u"v"));
  // addValue returns false for a pair that repeats an existing key and value when case is ignored;
  // a new value goes to the key's entry, which keeps its first spelling.
  EXPECT_FALSE(c.addValue(u"KEY", u"V"));
  EXPECT_TRUE(c.addValue(u"key", u"w"));
  EXPECT_TRUE(c.addValue(u"other", u"v"));
  EXPECT_EQ(entriesOf(c), (Entries{{"Key", {"v", "w"}}, {"other", {"v"}}}));
}

TEST(ConfigFileModel, FindValues) {
  ConfigFile c = configOf({{"a", {"1"}}, {"B", {"2", "3"}}});
  ASSERT_NE(c.findValues(u"b"), nullptr);
  EXPECT_EQ(*c.findValues(u"b"), (std::vector<WString>{u"2", u"3"}));
  EXPECT_EQ(c.findValues(u"c"), nullptr);
}

// setValue replaces every value of the key with one value. It returns false when nothing would
// change, comparing key and value without case, so "B"/"X" matches "b"/"x". An unknown key is
// appended at the end.
TEST(ConfigFileModel, SetValue) {
  ConfigFile c = configOf({{"a", {"1", "2"}}, {"b", {"x"}}});
  EXPECT_TRUE(c.setValue(u"A", u"3"));
  EXPECT_EQ(entriesOf(c), (Entries{{"a", {"3"}}, {"b", {"x"}}}));
  EXPECT_FALSE(c.setValue(u"a", u"3"));
  EXPECT_FALSE(c.setValue(u"B", u"X"));
  EXPECT_TRUE(c.setValue(u"new", u"n"));
  EXPECT_EQ(entriesOf(c), (Entries{{"a", {"3"}}, {"b", {"x"}}, {"new", {"n"}}}));
}

TEST(ConfigFileModel, SetValuesKeepsPlaceAndDuplicates) {
  ConfigFile c = configOf({{"a", {"1"}}, {"b", {"2"}}});
  // Unlike addValue, setValues keeps the list exactly as given, repeats included. An empty list
  // still creates an entry, and the writer turns that entry into no line.
  c.setValues(u"A", {u"x", u"X", u"x"});
  EXPECT_EQ(entriesOf(c), (Entries{{"a", {"x", "X", "x"}}, {"b", {"2"}}}));
  c.setValues(u"new", {});
  EXPECT_EQ(entriesOf(c), (Entries{{"a", {"x", "X", "x"}}, {"b", {"2"}}, {"new", {}}}));
}

TEST(ConfigFileModel, RemoveValue) {
  ConfigFile c = configOf({{"a", {"1", "2"}}, {"b", {"3"}}});
  // Matching ignores the key's case. Removing b's only value removes the entry b as a whole, and
  // an unknown key returns false.
  EXPECT_TRUE(c.removeValue(u"A", u"1"));
  EXPECT_FALSE(c.removeValue(u"a", u"1"));
  EXPECT_TRUE(c.removeValue(u"b", u"3"));
  EXPECT_EQ(entriesOf(c), (Entries{{"a", {"2"}}}));
  EXPECT_FALSE(c.removeValue(u"zzz", u"2"));
}

// compare_nocase on ordinary text is strcasecmp of the narrowed strings.
TEST(CompareNoCase, AgreesWithStrcasecmpOnOrdinaryText) {
  const char* texts[] = {"",      "a",      "A",      "abc",  "ABD",       "ab",
                         "/t/a",  "/T/A\\", "/t/a/",  "Z",    "\xC3\xA4", "\xC3\x84",
                         "a b",   "~",      "_",      "\xE2\x82\xAC", "ConfigurationTemplatesLocation"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      // Only the sign is compared, since the size of the two results may differ.
      int expected = strcasecmp(narrow_lib(W(a)).c_str(), narrow_lib(W(b)).c_str());
      int got = compare_nocase(W(a), W(b));
      EXPECT_EQ(got < 0, expected < 0) << a << " vs " << b;
      EXPECT_EQ(got == 0, expected == 0) << a << " vs " << b;
    }
  }
}

// A lone surrogate cannot be narrowed, yet such strings must not all compare equal. Case folding
// still applies to their ASCII part, as the last check shows.
TEST(CompareNoCase, UnrepresentableStringsAreNotAllEqual) {
  WString hi1(1, WChar(0xD800));
  WString hi2(1, WChar(0xD801));
  EXPECT_NE(compare_nocase(hi1, hi2), 0);
  EXPECT_NE(compare_nocase(hi1, u""), 0);
  EXPECT_EQ(compare_nocase(hi1, hi1), 0);
  EXPECT_EQ(compare_nocase(u"A" + hi1, u"a" + hi1), 0);
}

TEST_F(TempHomeTest, IsAnsiEncoded) {
  writeFile(path("ansi"), "k=v\n");
  // A UTF-16 file with the FF FE byte order mark is not ANSI.
  writeFile(path("utf16"), std::string("\xFF\xFEk\0=\0v\0", 8));
  writeFile(path("short"), "k");
  writeFile(path("empty"), "");
  EXPECT_TRUE(is_ansi_encoded(wpath("ansi")));
  EXPECT_FALSE(is_ansi_encoded(wpath("utf16")));
  // A file of one byte is not ANSI, and neither is an empty or a missing file.
  EXPECT_FALSE(is_ansi_encoded(wpath("short")));
  EXPECT_FALSE(is_ansi_encoded(wpath("empty")));
  EXPECT_FALSE(is_ansi_encoded(wpath("missing")));
}

}  // namespace
