// Starter settings: locations, gathering and de-duplication of the template-directory
// list, and writing it back to the per-user file with every other key kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/text_utils.h"
#include "starter/starter.h"
#include "tests/starter/starter_test_support.h"
#include "tests/support/refusing_dirs.h"

namespace {

using StarterTest = TempHomeTest;

// Converts through U so that gtest compares and prints readable UTF-8. A path that cannot be
// encoded shows up as "<unencodable>" instead of failing silently.
std::vector<std::string> utf8(const TmpltsList& list) {
  std::vector<std::string> out;
  for (const WString& p : list) out.push_back(U(p));
  return out;
}

// The inverse of utf8: builds a TmpltsList from UTF-8 literals through W, so the table cases can
// be written as plain strings.
TmpltsList wide(const std::vector<std::string>& list) {
  TmpltsList out;
  for (const std::string& p : list) out.push_back(W(p));
  return out;
}

// Every location hangs off home(). The base set lives under ".Qr/qrestartt", and the all-users
// files live under ".qrw5". The base all-users path is the normal per-user path, which is why the
// base set reads that file as its all-users file. w5_app_data_dir gives the same directory for
// either flag.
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
  // The odd directory is made inside the real temporary home, so the listing of home() at the end
  // also proves that nothing appeared beside it.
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
  // With no home there is no place to create the file, so the write reports kCannotCreate.
  EXPECT_EQ(set_tmplts_list({W("/t/a")}, false), ConfigWriteStatus::kCannotCreate);
  EXPECT_EQ(listDir(odd), std::vector<std::string>());
  EXPECT_EQ(listDir(home()), std::vector<std::string>({"h\xF6me"}));
}

// --- gathering ---

struct GatherCase {
  const char* name;
  std::string local;     // per-user file of the normal set ("" = none)
  std::string allUsers;  // all-users file of the normal set
  // True puts the per-user file's entries ahead of the all-users file's, and this also decides
  // whose spelling survives a case-insensitive repeat.
  bool localFirst;
  std::vector<std::string> expected;
};

// Lets gtest print a case by its name instead of dumping its fields.
std::ostream& operator<<(std::ostream& out, const GatherCase& c) { return out << c.name; }

// A macro rather than a constant, so that CTL "/t/a\n" joins with the next literal into one string
// literal by adjacent-literal concatenation.
#define CTL "ConfigurationTemplatesLocation="

// In TrailingBackslashBecomesSlash the expected list keeps both paths. That fits only if
// backslashes are replaced before duplicates are removed, because removePathDuplicates alone would
// merge "/t/a" with "/t/a\\" (see MissingSeparatorIsBackslash). A blank before '=' makes a
// different key, so that line gathers nothing, while an empty value is kept as an empty path.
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

// Only non-empty texts are written, so "" in a case means that the file is absent, not that it
// exists and is empty.
TEST_P(GatherTable, GetTmpltsList) {
  const GatherCase& c = GetParam();
  if (!c.local.empty()) put(kNormalLocal, c.local);
  if (!c.allUsers.empty()) put(kNormalAllUsers, c.allUsers);
  TmpltsList list;
  get_tmplts_list(list, c.localFirst, false);
  EXPECT_EQ(utf8(list), c.expected);
}

// Test names come from the case names, which gtest requires to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Part32, GatherTable, ::testing::ValuesIn(kGatherCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Gathering appends after what the caller passed in and never clears the list first.
TEST_F(StarterTest, GetAppendsToTheGivenList) {
  put(kNormalLocal, CTL "/t/a\n");
  TmpltsList list = {u"/pre"};
  get_tmplts_list(list, true, false);
  EXPECT_EQ(utf8(list), (std::vector<std::string>{"/pre", "/t/a"}));
}

// Both the normal set and the base set find no files here, and the list must come back unchanged
// from each call.
TEST_F(StarterTest, NoFilesLeavesListUnchanged) {
  TmpltsList list = {u"/keep"};
  get_tmplts_list(list, true, false);
  get_tmplts_list(list, true, true);
  EXPECT_EQ(utf8(list), std::vector<std::string>{"/keep"});
}

// The base set reads kBaseLocal and, as its all-users file, the normal per-user file. The normal
// all-users file ("/appdata") is never part of the base list.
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
  // The list handed to removePathDuplicates, in UTF-8.
  std::vector<std::string> in;
  // The expected list afterwards: the first spelling of each path, in its original order.
  std::vector<std::string> out;
};

std::ostream& operator<<(std::ostream& out, const DuplicatesCase& c) { return out << c.name; }

// A trailing backslash matches the bare path, but a trailing slash does not. ASCII case is
// ignored, and the first occurrence wins with its own spelling. The last case keeps both of its
// non-ASCII spellings.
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

// Needs no temporary home, since removePathDuplicates works on the list alone.
class DuplicatesTable : public ::testing::TestWithParam<DuplicatesCase> {};

TEST_P(DuplicatesTable, RemovePathDuplicates) {
  TmpltsList list = wide(GetParam().in);
  Starter::removePathDuplicates(list);
  EXPECT_EQ(utf8(list), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Part32, DuplicatesTable, ::testing::ValuesIn(kDuplicatesCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Each backslash is replaced one for one, so a pair becomes "//" and separators are never
// collapsed.
TEST(ReplaceWrongSeparators, EveryBackslash) {
  TmpltsList list = {u"C:\\x\\y", u"/ok", u"\\\\"};
  Starter::replaceWrongSeparators(list);
  EXPECT_EQ(utf8(list), (std::vector<std::string>{"C:/x/y", "/ok", "//"}));
}

// --- writing ---

TEST_F(StarterTest, SetKeepsOtherKeysInPlace) {
  // The single line of the key is replaced in place by one line per path, in list order, and the
  // lines around it stay where they were.
  put(kNormalLocal, "X=1\n" CTL "/t/a\nY=2\n");
  ASSERT_EQ(set_tmplts_list({u"/n", u"/t/a"}, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), "X=1\n" CTL "/n\n" CTL "/t/a\nY=2\n");
}

// Repeated keys, a CRLF line end and non-ASCII bytes all survive byte for byte. Because no line
// held the key, the new line goes at the end.
TEST_F(StarterTest, SetKeepsEveryOtherProgramsKey) {
  const std::string others =
      "InstallComponents=a;b\nCommonCfgLocation=/c\nDistributiveLocation=/d\n"
      "InstalledLocation=/i\nInstalledLocation=/j\nCommonInfoBases=/b\nDefaultVersion=8.3\n"
      "Unknown=\xC3\xA4\r\n";
  put(kNormalLocal, others);
  ASSERT_EQ(set_tmplts_list({u"/n"}, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), others + CTL "/n\n");
}

// Writing runs the same de-duplication as removePathDuplicates, so the backslash spelling is
// dropped in favour of the earlier "/t/a".
TEST_F(StarterTest, SetWritesOnlyOneOfBackslashDuplicates) {
  ASSERT_EQ(set_tmplts_list({u"/t/a", u"/t/a\\"}, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), CTL "/t/a\n");
}

// Unlike gathering, writing keeps backslashes, so the next read would turn this value into "C:/x".
TEST_F(StarterTest, SetDoesNotReplaceSeparators) {
  ASSERT_EQ(set_tmplts_list({u"C:\\x"}, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), CTL "C:\\x\n");
}

TEST_F(StarterTest, SetCreatesMissingDirectory) {
  ASSERT_FALSE(pathExists(path(".Qr")));
  ASSERT_EQ(set_tmplts_list({u"/n", u"/m"}, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), CTL "/n\n" CTL "/m\n");
  EXPECT_EQ(listDir(path(".Qr/qrestart")), std::vector<std::string>{"qrestart.cfg"});
}

// An empty list removes the key's lines instead of writing an empty value.
TEST_F(StarterTest, SetWithEmptyListTakesTheKeyOut) {
  put(kNormalLocal, "X=1\n" CTL "/t/a\nY=2\n");
  ASSERT_EQ(set_tmplts_list({}, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), "X=1\nY=2\n");
}

// Values gathered from the all-users file are written into the per-user file alongside the chosen
// one. The all-users file itself is only read.
TEST_F(StarterTest, SetWritesAllUsersValuesFromGet) {
  put(kNormalLocal, "X=1\n");
  put(kNormalAllUsers, CTL "/u\nZ=9\n");
  TmpltsList list;
  get_tmplts_list(list, true, false);
  list.insert(list.begin(), u"/chosen");
  ASSERT_EQ(set_tmplts_list(list, false), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kNormalLocal), "X=1\n" CTL "/chosen\n" CTL "/u\n");
  EXPECT_EQ(get(kNormalAllUsers), CTL "/u\nZ=9\n");  // never written
}

// Writing the base set leaves the normal per-user file alone, even though the base set reads that
// file.
TEST_F(StarterTest, BaseSetWritesOnlyTheBasePerUserFile) {
  put(kBaseLocal, "B=1\n");
  put(kNormalLocal, CTL "/normal\n");
  ASSERT_EQ(set_tmplts_list({u"/b"}, true), ConfigWriteStatus::kWritten);
  EXPECT_EQ(get(kBaseLocal), "B=1\n" CTL "/b\n");
  EXPECT_EQ(get(kNormalLocal), CTL "/normal\n");
}

// What set writes, get reads back in the same order.
TEST_F(StarterTest, ListWrittenIsWhatTheNextGetSees) {
  ASSERT_EQ(set_tmplts_list({u"/one", u"/two"}, false), ConfigWriteStatus::kWritten);
  TmpltsList list;
  get_tmplts_list(list, true, false);
  EXPECT_EQ(utf8(list), (std::vector<std::string>{"/one", "/two"}));
}

TEST_F(StarterTest, Utf16PerUserFileIsNotRewritten) {
  // The length is given explicitly because the bytes contain NULs, which would end a plain literal
  // early.
  const std::string utf16("\xFF\xFEX\0=\0""1\0\n\0", 10);
  put(kNormalLocal, utf16);
  int error = 0;
  EXPECT_EQ(set_tmplts_list({u"/n"}, false, &error), ConfigWriteStatus::kCannotCreate);
  // The reason reaches the caller through the optional error pointer. The file keeps its bytes,
  // and no temporary file is left in the directory.
  EXPECT_EQ(error, EILSEQ);
  EXPECT_EQ(get(kNormalLocal), utf16);
  EXPECT_EQ(listDir(path(".Qr/qrestart")), std::vector<std::string>{"qrestart.cfg"});
}

// --- write test ---

// The write test is asked of every listed directory before a run has even
// chosen one: it must leave each as it found it, its times included (a
// file made and removed again moves both, and a kill in between would
// leave the file there for good).
TEST_F(StarterTest, IsWritePermitted) {
  makeDirs(path("w"));
  writeFile(path("w/mine.cfg"), "x");
  // Fixed past times make any change visible, since a file created and removed inside the
  // directory would reset both times. The change time cannot be set, so it is compared with the
  // value taken just before.
  const struct timespec past[2] = {{1500000000, 123456789}, {1500000000, 123456789}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path("w").c_str(), past, 0));
  struct stat before;
  ASSERT_EQ(0, stat(path("w").c_str(), &before));
  EXPECT_TRUE(isWritePermitted(wpath("w")));
  // A trailing slash names the same directory and must answer the same way.
  EXPECT_TRUE(isWritePermitted(wpath("w/")));
  EXPECT_EQ(listDir(path("w")), std::vector<std::string>{"mine.cfg"});
  struct stat after;
  ASSERT_EQ(0, stat(path("w").c_str(), &after));
  EXPECT_EQ(after.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  // A missing path, a plain file, an empty path, and the directory's name with one extra unit
  // appended must all answer false.
  EXPECT_FALSE(isWritePermitted(wpath("missing")));
  writeFile(path("file"), "x");
  EXPECT_FALSE(isWritePermitted(wpath("file")));
  EXPECT_FALSE(isWritePermitted(u""));
  EXPECT_FALSE(isWritePermitted(wpath("w") + WChar(0xDCFF)));
}

// What isWritePermitted answers for each of `paths`, a '1' or '0' each,
// asked in a child process that runs as user and group `id`: the effective
// ids only (the real ones stay root's) or all of them. Empty when the child
// could not take the ids.
std::string writableAs(unsigned id, bool effectiveOnly, const std::vector<std::string>& paths) {
  int answer[2];
  // An empty string is the failure answer; the caller detects it by checking the size.
  if (pipe(answer) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(answer[0]);
    // Supplementary groups are dropped first, while the process is still root. The group is also
    // set before the user, because after giving up root the process could no longer change its
    // group.
    const bool tookIds = setgroups(0, nullptr) == 0 &&
                         (effectiveOnly ? setegid(id) == 0 && seteuid(id) == 0 : setgid(id) == 0 && setuid(id) == 0);
    if (!tookIds) _exit(1);
    std::string bits;
    for (const std::string& path : paths) bits += isWritePermitted(W(path)) ? '1' : '0';
    // _exit keeps the child from running the parent's exit handlers and gtest teardown. The exit
    // code reports whether the whole answer reached the pipe.
    _exit(write(answer[1], bits.data(), bits.size()) == static_cast<ssize_t>(bits.size()) ? 0 : 1);
  }
  // The parent closes its write end, so read sees end-of-file once the child has exited. This also
  // holds when fork failed, and that case is caught just below.
  close(answer[1]);
  std::string bits;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(answer[0], buffer, sizeof buffer)) > 0) bits.append(buffer, static_cast<size_t>(got));
  close(answer[0]);
  int status = 0;
  // Any failure, whether from fork, from taking the ids or from a short write, yields "", so the
  // caller's size check fails with a message.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "";
  }
  return bits;
}

// A directory under /tmp that every user may reach (a test's private tree
// under TMPDIR is not), removed with its contents at the end.
class SharedDir {
 public:
  SharedDir() {
    char name[] = "/tmp/qrw5-access.XXXXXX";
    // mkdtemp creates the directory with mode 0700, so it is opened to 0755 for the other user to
    // reach. If either step fails, path_ stays empty and the test stops at its assertion.
    if (mkdtemp(name) != nullptr && chmod(name, 0755) == 0) path_ = name;
  }
  ~SharedDir() {
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Who may create a file where, for root and for another user: the answer is
// the effective user's, as the creation itself would be (a program whose
// real user is root is still refused what its effective user may not do),
// with links followed, and a read-only file system refuses everyone.
TEST(WritePermission, TheEffectiveUsersAnswerForEachKindOfDirectory) {
  // Taking another user's ids needs root.
  if (geteuid() != 0) GTEST_SKIP() << "looking as another user needs root";
  // The id that both children take, as user and as group.
  const unsigned kOther = 65534;
  SharedDir shared;
  ASSERT_FALSE(shared.path().empty());
  const std::string base = shared.path() + "/";
  auto dir = [&](const std::string& name, mode_t mode) {
    // mkdir's mode is reduced by the umask, and chmod then sets the exact bits that each case
    // needs.
    EXPECT_EQ(0, mkdir((base + name).c_str(), 0700));
    EXPECT_EQ(0, chmod((base + name).c_str(), mode));
    return base + name;
  };
  auto linkTo = [&](const std::string& to, const std::string& name) {
    EXPECT_EQ(0, symlink(to.c_str(), (base + name).c_str()));
    return base + name;
  };
  const std::string rootOnly = dir("root's", 0755);
  const std::string everyone = dir("open", 0777);
  writeFile(base + "file", "x");
  ASSERT_EQ(0, chmod((base + "file").c_str(), 0666));
  // Made only so that "closed/open", a 0777 directory inside it, cannot be reached by the other
  // user.
  dir("closed", 0700);
  const std::string readOnly = dir("read-only", 0755);
  test_support::ReadOnlyMount readOnlyMount(readOnly, 0777);

  // The expected answer for each path, as root and as the other user. The 0333 case shows that
  // read permission is not needed to create a file, and the 0666 case shows that search permission
  // is.
  struct Case {
    const char* name;
    std::string path;
    bool root;
    bool other;
  } cases[] = {
      {"root's 0755 directory", rootOnly, true, false},
      {"a 0777 directory", everyone, true, true},
      {"0333: creating needs no listing", dir("write and search", 0333), true, true},
      {"0666: not searchable", dir("no search", 0666), true, false},
      {"0777 inside root's 0700", dir("closed/open", 0777), true, false},
      {"a link to a 0777 directory", linkTo(everyone, "link to open"), true, true},
      {"a link to root's 0755 directory", linkTo(rootOnly, "link to root's"), true, false},
      {"a 0666 file", base + "file", false, false},
      {"a link to a file", linkTo(base + "file", "link to file"), false, false},
      {"nothing there", base + "missing", false, false},
      {"a 0777 file system mounted read-only", readOnly, false, false},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  // One child takes every id and the other only the effective ones. Both must give the same
  // answer, because the answer depends on the effective user.
  const std::string others[2] = {writableAs(kOther, false, paths), writableAs(kOther, true, paths)};
  ASSERT_EQ(others[0].size(), paths.size()) << "the child could not become user " << kOther;
  ASSERT_EQ(others[1].size(), paths.size()) << "the child could not take effective user " << kOther;
  for (size_t i = 0; i < paths.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Where the read-only mount could not be made, only that row is skipped; all other rows are
    // still checked.
    if (c.path == readOnly && !readOnlyMount.available()) continue;  // no mounts here
    EXPECT_EQ(isWritePermitted(W(c.path)), c.root) << "as root";
    EXPECT_EQ(others[0][i] == '1', c.other) << "as user " << kOther;
    EXPECT_EQ(others[1][i] == '1', c.other) << "as effective user " << kOther << " with real user root";
  }
}

}  // namespace
