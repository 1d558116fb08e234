// Starter settings: locations, gathering and de-duplication of the template-directory
// list, and writing it back to the per-user file with every other key kept.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/text_utils.h"
#include "starter/starter.h"
#include "tests/starter/starter_test_support.h"

namespace {

using StarterTest = TempHomeTest;

std::vector<std::string> utf8(const TmpltsList& list) {
  std::vector<std::string> out;
  for (const WString& p : list) out.push_back(U(p));
  return out;
}

TmpltsList wide(const std::vector<std::string>& list) {
  TmpltsList out;
  for (const std::string& p : list) out.push_back(W(p));
  return out;
}

TEST_F(StarterTest, Locations) {
  EXPECT_EQ(U(get_local_config_file_dir()), home() + "/.Qr/qrestart");
  EXPECT_EQ(U(get_local_config_file_path()), home() + "/.Qr/qrestart/qrestart.cfg");
  EXPECT_EQ(U(get_local_config_file_dir_base()), home() + "/.Qr/qrestartt");
  EXPECT_EQ(U(get_local_config_file_path_base()), home() + "/.Qr/qrestartt/qrestart.cfg");
  EXPECT_EQ(U(get_allusers_config_file_dir()), home() + "/.qrw5//.Qr/qrestart");
  EXPECT_EQ(U(get_allusers_config_file_path()), home() + "/.qrw5//.Qr/qrestart/qrestart.cfg");
  EXPECT_EQ(U(get_allusers_config_file_path_base()), home() + "/.Qr/qrestart/qrestart.cfg");
  EXPECT_EQ(U(w5_app_data_dir(false)), home() + "/.qrw5/Qr/qrw5/");
  EXPECT_EQ(U(w5_app_data_dir(true)), home() + "/.qrw5/Qr/qrw5/");
}

// A home whose name does not convert (Latin-1 bytes in a UTF-8 locale) is no
// home: every location is empty, none becomes a path under the root, and
// nothing is read or written anywhere.
TEST_F(StarterTest, HomeThatDoesNotConvertGivesNoLocationAndWritesNothing) {
  const std::string odd = home() + "/h\xF6me";
  makeDirs(odd);
  test_support::ScopedEnv homeVar("HOME", odd.c_str());
  const std::vector<WString> locations = {
      get_local_config_file_dir(),      get_local_config_file_path(),
      get_local_config_file_dir_base(), get_local_config_file_path_base(),
      get_allusers_config_file_dir(),   get_allusers_config_file_path(),
      get_allusers_config_file_path_base(), w5_app_data_dir(false), w5_app_data_dir(true),
  };
  for (const WString& location : locations) EXPECT_EQ(U(location), "");
  TmpltsList list;
  get_tmplts_list(list, true, false);
  EXPECT_TRUE(list.empty());
  EXPECT_THROW(set_tmplts_list({W("/t/a")}, false), int);
  EXPECT_EQ(listDir(odd), std::vector<std::string>());
  EXPECT_EQ(listDir(home()), std::vector<std::string>({"h\xF6me"}));
}

// --- gathering ---

struct GatherCase {
  const char* name;
  std::string local;     // per-user file of the normal set ("" = none)
  std::string allUsers;  // all-users file of the normal set
  bool localFirst;
  std::vector<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const GatherCase& c) { return out << c.name; }

#define CTL "ConfigurationTemplatesLocation="

const GatherCase kGatherCases[] = {
    {"NoFiles", "", "", true, {}},
    {"LocalFirstNoCaseRepeats", CTL "/t/a\n" CTL "/t/b\n", CTL "/T/A\n" CTL "/t/c\n", true,
     {"/t/a", "/t/b", "/t/c"}},
    {"AllUsersFirst", CTL "/a\n", CTL "/b\n", false, {"/b", "/a"}},
    {"AllUsersFirstKeepsAllUsersSpelling", CTL "/t/a\n", CTL "/T/A\n", false, {"/T/A"}},
    {"BackslashesMadeSlashes", CTL "C:\\x\\y\n", "", true, {"C:/x/y"}},
    {"BlankBeforeEqualsIsAnotherKey", "ConfigurationTemplatesLocation = /t/a\n", "", true, {}},
    {"TrailingSlashIsDifferent", CTL "/t/a\n" CTL "/t/a/\n", "", true, {"/t/a", "/t/a/"}},
    {"TrailingBackslashBecomesSlash", CTL "/t/a\n" CTL "/t/a\\\n", "", true, {"/t/a", "/t/a/"}},
    {"KeyCaseIgnored", "configurationtemplateslocation=/x\n", "", true, {"/x"}},
    {"EmptyValueCounts", CTL "\n" CTL "/x\n", "", true, {"", "/x"}},
    {"OnlyAllUsers", "", CTL "/u\n", true, {"/u"}},
};

class GatherTable : public StarterTest, public ::testing::WithParamInterface<GatherCase> {};

TEST_P(GatherTable, GetTmpltsList) {
  const GatherCase& c = GetParam();
  if (!c.local.empty()) put(kNormalLocal, c.local);
  if (!c.allUsers.empty()) put(kNormalAllUsers, c.allUsers);
  TmpltsList list;
  get_tmplts_list(list, c.localFirst, false);
  EXPECT_EQ(utf8(list), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Part32, GatherTable, ::testing::ValuesIn(kGatherCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(StarterTest, GetAppendsToTheGivenList) {
  put(kNormalLocal, CTL "/t/a\n");
  TmpltsList list = {u"/pre"};
  get_tmplts_list(list, true, false);
  EXPECT_EQ(utf8(list), (std::vector<std::string>{"/pre", "/t/a"}));
}

TEST_F(StarterTest, NoFilesLeavesListUnchanged) {
  TmpltsList list = {u"/keep"};
  get_tmplts_list(list, true, false);
  get_tmplts_list(list, true, true);
  EXPECT_EQ(utf8(list), std::vector<std::string>{"/keep"});
}

TEST_F(StarterTest, BaseSetReadsNormalPerUserFileAsAllUsersFile) {
  put(kBaseLocal, CTL "/base\n");
  put(kNormalLocal, CTL "/normal\n");
  put(kNormalAllUsers, CTL "/appdata\n");
  TmpltsList base;
  get_tmplts_list(base, true, true);
  EXPECT_EQ(utf8(base), (std::vector<std::string>{"/base", "/normal"}));
  TmpltsList baseAllUsersFirst;
  get_tmplts_list(baseAllUsersFirst, false, true);
  EXPECT_EQ(utf8(baseAllUsersFirst), (std::vector<std::string>{"/normal", "/base"}));
  TmpltsList normal;
  get_tmplts_list(normal, true, false);
  EXPECT_EQ(utf8(normal), (std::vector<std::string>{"/normal", "/appdata"}));
}

// --- de-duplication ---

struct DuplicatesCase {
  const char* name;
  std::vector<std::string> in;
  std::vector<std::string> out;
};

std::ostream& operator<<(std::ostream& out, const DuplicatesCase& c) { return out << c.name; }

const DuplicatesCase kDuplicatesCases[] = {
    {"Empty", {}, {}},
    {"SlashIsNotBackslash", {"/t/a", "/t/a/"}, {"/t/a", "/t/a/"}},
    {"MissingSeparatorIsBackslash", {"/t/a", "/t/a\\"}, {"/t/a"}},
    {"BackslashFirst", {"/t/a\\", "/t/a"}, {"/t/a\\"}},
    {"CaseIgnoredFirstKept", {"/T/A", "/x", "/t/a"}, {"/T/A", "/x"}},
    {"EmptyPaths", {"", "/a", ""}, {"", "/a"}},
    {"Adjacent", {"/a", "/a", "/a", "/b"}, {"/a", "/b"}},
    {"NonAsciiCaseNotFolded", {"/\xC3\xA4", "/\xC3\x84"}, {"/\xC3\xA4", "/\xC3\x84"}},
};

class DuplicatesTable : public ::testing::TestWithParam<DuplicatesCase> {};

TEST_P(DuplicatesTable, RemovePathDuplicates) {
  TmpltsList list = wide(GetParam().in);
  Starter::removePathDuplicates(list);
  EXPECT_EQ(utf8(list), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Part32, DuplicatesTable, ::testing::ValuesIn(kDuplicatesCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ReplaceWrongSeparators, EveryBackslash) {
  TmpltsList list = {u"C:\\x\\y", u"/ok", u"\\\\"};
  Starter::replaceWrongSeparators(list);
  EXPECT_EQ(utf8(list), (std::vector<std::string>{"C:/x/y", "/ok", "//"}));
}

// --- writing ---

TEST_F(StarterTest, SetKeepsOtherKeysInPlace) {
  put(kNormalLocal, "X=1\n" CTL "/t/a\nY=2\n");
  set_tmplts_list({u"/n", u"/t/a"}, false);
  EXPECT_EQ(get(kNormalLocal), "X=1\n" CTL "/n\n" CTL "/t/a\nY=2\n");
}

TEST_F(StarterTest, SetKeepsEveryOtherProgramsKey) {
  const std::string others =
      "InstallComponents=a;b\nCommonCfgLocation=/c\nDistributiveLocation=/d\n"
      "InstalledLocation=/i\nInstalledLocation=/j\nCommonInfoBases=/b\nDefaultVersion=8.3\n"
      "Unknown=\xC3\xA4\r\n";
  put(kNormalLocal, others);
  set_tmplts_list({u"/n"}, false);
  EXPECT_EQ(get(kNormalLocal), others + CTL "/n\n");
}

TEST_F(StarterTest, SetWritesOnlyOneOfBackslashDuplicates) {
  set_tmplts_list({u"/t/a", u"/t/a\\"}, false);
  EXPECT_EQ(get(kNormalLocal), CTL "/t/a\n");
}

TEST_F(StarterTest, SetDoesNotReplaceSeparators) {
  set_tmplts_list({u"C:\\x"}, false);
  EXPECT_EQ(get(kNormalLocal), CTL "C:\\x\n");
}

TEST_F(StarterTest, SetCreatesMissingDirectory) {
  ASSERT_FALSE(pathExists(path(".Qr")));
  set_tmplts_list({u"/n", u"/m"}, false);
  EXPECT_EQ(get(kNormalLocal), CTL "/n\n" CTL "/m\n");
  EXPECT_EQ(listDir(path(".Qr/qrestart")), std::vector<std::string>{"qrestart.cfg"});
}

TEST_F(StarterTest, SetWithEmptyListTakesTheKeyOut) {
  put(kNormalLocal, "X=1\n" CTL "/t/a\nY=2\n");
  set_tmplts_list({}, false);
  EXPECT_EQ(get(kNormalLocal), "X=1\nY=2\n");
}

TEST_F(StarterTest, SetWritesAllUsersValuesFromGet) {
  put(kNormalLocal, "X=1\n");
  put(kNormalAllUsers, CTL "/u\nZ=9\n");
  TmpltsList list;
  get_tmplts_list(list, true, false);
  list.insert(list.begin(), u"/chosen");
  set_tmplts_list(list, false);
  EXPECT_EQ(get(kNormalLocal), "X=1\n" CTL "/chosen\n" CTL "/u\n");
  EXPECT_EQ(get(kNormalAllUsers), CTL "/u\nZ=9\n");  // never written
}

TEST_F(StarterTest, BaseSetWritesOnlyTheBasePerUserFile) {
  put(kBaseLocal, "B=1\n");
  put(kNormalLocal, CTL "/normal\n");
  set_tmplts_list({u"/b"}, true);
  EXPECT_EQ(get(kBaseLocal), "B=1\n" CTL "/b\n");
  EXPECT_EQ(get(kNormalLocal), CTL "/normal\n");
}

TEST_F(StarterTest, ListWrittenIsWhatTheNextGetSees) {
  set_tmplts_list({u"/one", u"/two"}, false);
  TmpltsList list;
  get_tmplts_list(list, true, false);
  EXPECT_EQ(utf8(list), (std::vector<std::string>{"/one", "/two"}));
}

TEST_F(StarterTest, Utf16PerUserFileIsNotRewritten) {
  const std::string utf16("\xFF\xFEX\0=\0""1\0\n\0", 10);
  put(kNormalLocal, utf16);
  try {
    set_tmplts_list({u"/n"}, false);
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(code, 1);
  }
  EXPECT_EQ(get(kNormalLocal), utf16);
  EXPECT_EQ(listDir(path(".Qr/qrestart")), std::vector<std::string>{"qrestart.cfg"});
}

// --- write test ---

TEST_F(StarterTest, IsWritePermitted) {
  makeDirs(path("w"));
  EXPECT_TRUE(isWritePermitted(wpath("w")));
  EXPECT_TRUE(isWritePermitted(wpath("w/")));
  EXPECT_TRUE(listDir(path("w")).empty());
  EXPECT_FALSE(isWritePermitted(wpath("missing")));
  writeFile(path("file"), "x");
  EXPECT_FALSE(isWritePermitted(wpath("file")));
  EXPECT_FALSE(isWritePermitted(u""));
  EXPECT_FALSE(isWritePermitted(wpath("w") + WChar(0xDCFF)));
}

}  // namespace
