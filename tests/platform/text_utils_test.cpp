#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text_utils.h"
#include "tests/platform/test_support.h"
#include "tests/support/text_utils_extras.h"

namespace {

TEST(Conversion, RoundTripsThroughUtf8Locale) {
  const WString wide = {0x00C4, u'/', 0x00F6};
  std::string narrow = narrow_lib(wide);
  EXPECT_EQ(narrow, "\xC3\x84/\xC3\xB6");
  EXPECT_EQ(widen_lib(narrow), wide);
}

TEST(Conversion, CountsWithoutDestination) {
  const char* text = "\xC3\x84/\xC3\xB6";
  WChar untouched[4] = {9, 9, 9, 9};
  EXPECT_EQ(MultiByteToWideChar(0, 0, text, 5, untouched, 0), 3);
  EXPECT_EQ(untouched[0], 9);
  const WString wide = {0x00C4, u'/', 0x00F6};
  EXPECT_EQ(WideCharToMultiByte(0, 0, wide.c_str(), 3, nullptr, 0, nullptr, nullptr), 5);
}

// A character above U+FFFF is two units, a surrogate pair, both ways: the
// counts are of units on the wide side and of bytes on the narrow one.
TEST(Conversion, CharacterAboveBmpIsASurrogatePair) {
  const WString wide = {u'a', 0xD83D, 0xDE00};
  EXPECT_EQ(widen_lib("a\xF0\x9F\x98\x80"), wide);
  EXPECT_EQ(MultiByteToWideChar(0, 0, "a\xF0\x9F\x98\x80", 5, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(0, 0, wide.c_str(), 3, nullptr, 0, nullptr, nullptr), 5);
}

// A failed conversion must never give a prefix: "/home/u" of "/home/u\xFF..."
// names another directory, and callers remove trees by these names.
TEST(Conversion, FailureGivesEmptyNeverAPrefix) {
  EXPECT_EQ(widen_lib("/home/user/\xFF/rest"), WString());
  WString loneSurrogate = u"/home/user/";
  loneSurrogate.push_back(static_cast<WChar>(0xD800));
  loneSurrogate += u"x";
  EXPECT_EQ(narrow_lib(loneSurrogate), std::string());
  EXPECT_EQ(WideCharToMultiByte(0, 0, loneSurrogate.c_str(), static_cast<int>(loneSurrogate.size()),
                                nullptr, 0, nullptr, nullptr),
            -1);
}

TEST(Conversion, StopsAtEmbeddedZero) {
  WString wide = u"ab";
  wide.push_back(0);
  wide += u"cd";
  EXPECT_EQ(narrow_lib(wide), "ab");
  EXPECT_EQ(widen_lib(std::string("ab\0cd", 5)), u"ab");
}

TEST(Conversion, Utf8IndependentOfLocale) {
  const WString wide = {u'<', u' ', 0x0417, 0x0443, u'r', 0x00FC, 0x10D0, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF};
  std::string utf8 = narrow_utf8(wide);
  EXPECT_EQ(utf8, "< \xD0\x97\xD1\x83r\xC3\xBC\xE1\x83\x90\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(widen_utf8(utf8), wide);
  EXPECT_EQ(widen_utf8("a\xFFz"), (WString{u'a', 0xFFFD, u'z'}));
  EXPECT_EQ(widen_utf8("\xE2\x82"), (WString{0xFFFD, 0xFFFD}));
  // A surrogate spelt in UTF-8 (as CESU-8 would) is no character.
  EXPECT_EQ(widen_utf8("\xED\xA0\xBD\xED\xB8\x80"), WString(6, 0xFFFD));
  // Texts for a person: a unit that is no character shows as U+FFFD.
  for (const WString& lone : {WString{0xD83D}, WString{0xDE00}, WString{0xDE00, 0xD83D}}) {
    EXPECT_EQ(narrow_utf8(u"<" + lone + u">"), "<" + std::string(lone.size() == 1 ? "" : "\xEF\xBF\xBD") +
                                                   "\xEF\xBF\xBD>");
  }
}

// One character at a time (the starter file's way): a character above
// U+FFFF has its form in every locale that holds it, and a surrogate code
// point has none in any.
TEST(Conversion, OneCharacterAtATime) {
  struct Case {
    const char* locale;
    uint32_t c;
    std::string bytes;  // empty: no form
  } cases[] = {
      {"C", 0x1F600, "\xF0\x9F\x98\x80"},
      {"C.UTF-8", 0x1F600, "\xF0\x9F\x98\x80"},
      {"C.UTF-8", 0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {"C", 0xD83D, ""},
      {"C.UTF-8", 0xD83D, ""},
      {"C.UTF-8", 0xDE00, ""},
      {"C.UTF-8", 0x110000, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.c));
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.available());
    char out[MB_LEN_MAX];
    const size_t n = narrow_char(c.c, out);
    if (c.bytes.empty()) {
      EXPECT_EQ(n, static_cast<size_t>(-1));
      continue;
    }
    ASSERT_EQ(n, c.bytes.size());
    EXPECT_EQ(std::string(out, n), c.bytes);
    uint32_t back = 0;
    std::mbstate_t state{};
    EXPECT_EQ(widen_char(back, c.bytes.data(), c.bytes.size(), state), c.bytes.size());
    EXPECT_EQ(back, c.c);
  }
  // Bytes that would read as such a code point read as none.
  for (const char* name : {"C", "C.UTF-8"}) {
    ScopedLocale locale(name);
    for (const std::string bytes : {"\xF4\x90\x80\x80", "\xED\xA0\xBD"}) {
      uint32_t c = 0;
      std::mbstate_t state{};
      EXPECT_EQ(widen_char(c, bytes.data(), bytes.size(), state), static_cast<size_t>(-1))
          << name << " " << ::testing::PrintToString(bytes);
    }
  }
}

// Console text follows the locale, and a locale that cannot hold the text
// gets UTF-8 rather than the empty line that narrow_lib would give.
TEST(Conversion, ConsoleTextInTheLocaleElseUtf8) {
  const WString german = u"W\u00e4hrend der Installation";
  EXPECT_EQ(narrow_console(german), "W\xC3\xA4hrend der Installation");
  EXPECT_EQ(narrow_console(u""), "");
  {
    // The C locale takes UTF-8 for everything that is not ASCII.
    ScopedLocale c("C");
    ASSERT_TRUE(c.available());
    EXPECT_EQ(narrow_console(german), "W\xC3\xA4hrend der Installation");
    EXPECT_EQ(narrow_console(u"plain"), "plain");
  }
  ScopedLocale latin1("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1");
  if (!latin1.available()) GTEST_SKIP() << "no Latin-1 locale";
  EXPECT_EQ(narrow_console(german), "W\xE4hrend der Installation");
  const WString russian = u"\u041e\u0448\u0438\u0431\u043a\u0430";
  EXPECT_EQ(narrow_lib(russian), "");
  EXPECT_EQ(narrow_console(russian), narrow_utf8(russian));
}

// Paths in each kind of locale, both ways. The C and POSIX locales hold
// ASCII only, so a path there is taken as UTF-8, the convention of Linux
// file names; every other locale keeps its own encoding, Latin-1 included,
// and what a locale cannot hold fails as a whole (empty, never a prefix).
struct PathCase {
  const char* locale;
  const char* source;   // for localedef when the system lacks the locale
  const char* charmap;
  WString wide;
  std::string bytes;
  bool widens;   // bytes -> wide
  bool narrows;  // wide -> bytes
};

const PathCase kPathCases[] = {
    {"C", nullptr, nullptr, u"/home/plain", "/home/plain", true, true},
    {"C", nullptr, nullptr, u"/home/h\u00f6m\u00e9", "/home/h\xC3\xB6m\xC3\xA9", true, true},
    {"POSIX", nullptr, nullptr, u"/srv/\u0448\u0430\u0431\u043b\u043e\u043d\u044b",
     "/srv/\xD1\x88\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B", true, true},
    {"C", nullptr, nullptr, WString(), "/home/\xFF/rest", false, false},      // not UTF-8
    {"C", nullptr, nullptr, WString(), "/home/\xC3", false, false},           // cut short
    {"C", nullptr, nullptr, WString(), "/home/\xC0\xAF", false, false},       // overlong "/"
    {"C", nullptr, nullptr, WString(), "/home/\xED\xA0\x80", false, false},   // a surrogate
    {"C", nullptr, nullptr, WString{u'/', u'x', 0xD800}, std::string(), true, false},
    {"C.UTF-8", nullptr, nullptr, u"/home/h\u00f6m\u00e9", "/home/h\xC3\xB6m\xC3\xA9", true, true},
    {"C.UTF-8", nullptr, nullptr, WString(), "/home/\xFF", false, false},
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", u"/tmp/Vorlagen \u00e4", "/tmp/Vorlagen \xE4", true, true},
    // Latin-1 reads the UTF-8 bytes of "ä" as two characters of its own.
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", u"/tmp/\u00c3\u00a4", "/tmp/\xC3\xA4", true, true},
    // Cyrillic has no Latin-1 form: refused, not written as UTF-8.
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", u"/tmp/\u0448", std::string(), true, false},
    // Characters above U+FFFF: a surrogate pair on the wide side, one
    // character on the narrow one, in each locale that holds them.
    {"C", nullptr, nullptr, u"/t/emoji-\U0001F600.cfg", "/t/emoji-\xF0\x9F\x98\x80.cfg", true, true},
    {"C.UTF-8", nullptr, nullptr, u"/t/emoji-\U0001F600.cfg", "/t/emoji-\xF0\x9F\x98\x80.cfg", true, true},
    {"C.UTF-8", nullptr, nullptr, u"\U00010000\U0001D11E/\U0010FFFF",
     "\xF0\x90\x80\x80\xF0\x9D\x84\x9E/\xF4\x8F\xBF\xBF", true, true},
    {"zh_CN.GB18030", "zh_CN", "GB18030", u"/t/\U0001F600", "/t/\x94\x39\xFC\x36", true, true},
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", u"/tmp/\U0001F600", std::string(), true, false},
    // A surrogate without its partner names no character: refused, in the
    // locale's conversion as in the UTF-8 of the C locale.
    {"C.UTF-8", nullptr, nullptr, WString{u'/', u'x', 0xD83D}, std::string(), true, false},
    {"C.UTF-8", nullptr, nullptr, WString{u'/', 0xDE00, u'x'}, std::string(), true, false},
    {"C.UTF-8", nullptr, nullptr, WString{u'/', 0xDE00, 0xD83D}, std::string(), true, false},
    {"C.UTF-8", nullptr, nullptr, WString{u'/', 0xD83D, 0xD83D, 0xDE00}, std::string(), true, false},
    {"C", nullptr, nullptr, WString{u'/', 0xDE00, 0xD83D}, std::string(), true, false},
    {"C", nullptr, nullptr, WString{u'/', u'x', 0xDE00}, std::string(), true, false},
    {"zh_CN.GB18030", "zh_CN", "GB18030", WString{u'/', 0xD83D}, std::string(), true, false},
    // Nor does UTF-8 that spells a surrogate (CESU-8), or lies beyond U+10FFFF.
    {"C", nullptr, nullptr, WString(), "/x/\xED\xA0\xBD\xED\xB8\x80", false, false},
    {"C.UTF-8", nullptr, nullptr, WString(), "/x/\xED\xA0\xBD\xED\xB8\x80", false, false},
    {"C.UTF-8", nullptr, nullptr, WString(), "/x/\xF4\x90\x80\x80", false, false},
};

void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.locale << " " << ::testing::PrintToString(c.bytes);
}

class PathConversion : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathConversion, BothWays) {
  const PathCase& c = GetParam();
  ScopedLocale locale(c.locale, c.source, c.charmap);
  if (!locale.available()) GTEST_SKIP() << "no locale " << c.locale;
  if (c.wide.empty()) {
    // Only the bytes matter in this row.
  } else if (c.narrows) {
    EXPECT_EQ(narrow_lib(c.wide), c.bytes);
    if (!c.bytes.empty()) {
      EXPECT_EQ(WideCharToMultiByte(0, 0, c.wide.c_str(), static_cast<int>(c.wide.size()), nullptr, 0,
                                    nullptr, nullptr),
                static_cast<int>(c.bytes.size()));
    }
  } else {
    EXPECT_EQ(narrow_lib(c.wide), std::string());
    EXPECT_EQ(WideCharToMultiByte(0, 0, c.wide.c_str(), static_cast<int>(c.wide.size()), nullptr, 0,
                                  nullptr, nullptr),
              -1);
  }
  if (c.bytes.empty()) return;
  if (c.widens) {
    EXPECT_EQ(widen_lib(c.bytes), c.wide);
    EXPECT_EQ(MultiByteToWideChar(0, 0, c.bytes.c_str(), static_cast<int>(c.bytes.size()), nullptr, 0),
              static_cast<int>(c.wide.size()));
  } else {
    WChar untouched[2] = {9, 9};
    EXPECT_EQ(widen_lib(c.bytes), WString());
    EXPECT_EQ(MultiByteToWideChar(0, 0, c.bytes.c_str(), static_cast<int>(c.bytes.size()), untouched, 2), -1);
    EXPECT_EQ(untouched[0], 9);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, PathConversion, ::testing::ValuesIn(kPathCases));

// The home directory in each kind of locale: a name that converts by the
// rule above is the home; one that does not is no home at all, and nothing
// built on it may become a directory under the root.
struct HomeCase {
  const char* locale;
  const char* source;
  const char* charmap;
  const char* name;  // the home's last component, as bytes
  WString wide;      // empty: no home
};

const HomeCase kHomeCases[] = {
    {"C", nullptr, nullptr, "h\xC3\xB6m\xC3\xA9", u"h\u00f6m\u00e9"},
    {"C", nullptr, nullptr, "h\xF6m\xE9", WString()},  // Latin-1 bytes are no UTF-8
    {"C.UTF-8", nullptr, nullptr, "h\xC3\xB6m\xC3\xA9 $x", u"h\u00f6m\u00e9 $x"},
    {"C.UTF-8", nullptr, nullptr, "h\xF6m\xE9", WString()},
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", "h\xF6m\xE9", u"h\u00f6m\u00e9"},
};

void PrintTo(const HomeCase& c, std::ostream* os) {
  *os << c.locale << " " << ::testing::PrintToString(std::string(c.name));
}

class HomeConversion : public ::testing::TestWithParam<HomeCase> {};

TEST_P(HomeConversion, HomeAndAppDataOrNothing) {
  const HomeCase& c = GetParam();
  TempDir root;
  const std::string home = root / c.name;
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ScopedEnv homeVar("HOME", home.c_str());
  ScopedLocale locale(c.locale, c.source, c.charmap);
  if (!locale.available()) GTEST_SKIP() << "no locale " << c.locale;
  if (c.wide.empty()) {
    EXPECT_EQ(home_dir(), WString());
    EXPECT_EQ(app_data_dir(true), WString());
    EXPECT_EQ(app_data_dir(false), WString());
    return;
  }
  const WString expected = widen_lib(root.path()) + u"/" + c.wide;
  EXPECT_EQ(home_dir(), expected);
  EXPECT_EQ(narrow_lib(home_dir()), home);
  EXPECT_EQ(app_data_dir(false), expected + u"/.qrw5/");
}

INSTANTIATE_TEST_SUITE_P(Locales, HomeConversion, ::testing::ValuesIn(kHomeCases));

// A home that is no full path would put the starter file and the proposed
// directory under whatever the working directory is: no home either.
TEST(Paths, RelativeOrEmptyHomeIsNoHome) {
  for (const char* home : {"relative/home", "", "~"}) {
    SCOPED_TRACE(home);
    ScopedEnv homeVar("HOME", home);
    EXPECT_EQ(home_dir(), WString());
    EXPECT_EQ(app_data_dir(false), WString());
  }
}

// What may be shown of a file name that does not convert: every byte that
// is not UTF-8 as U+FFFD, never nothing.
TEST(Conversion, DisplayNameOfAnyBytes) {
  EXPECT_EQ(display_path("/home/h\xC3\xB6me"), u"/home/h\u00f6me");
  EXPECT_EQ(display_path("/home/h\xF6me"), (WString{u'/', u'h', u'o', u'm', u'e', u'/', u'h', 0xFFFD, u'm', u'e'}));
  EXPECT_EQ(display_path(""), u"");
}

TEST(Numbers, ToText) {
  struct Case {
    int value;
    int radix;
    const char16_t* expected;
  } cases[] = {
      {-42, 10, u"-42"}, {-1, 16, u"ffffffff"}, {255, 16, u"ff"}, {0, 10, u"0"},
      {2147483647, 10, u"2147483647"}, {-2147483647 - 1, 10, u"-2147483648"}, {35, 36, u"z"},
      {5, 2, u"101"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(string_ito(c.value, c.radix), WString(c.expected)) << c.value << " radix " << c.radix;
  }
  EXPECT_EQ(string_uito(4294967295u, 10), u"4294967295");
  EXPECT_EQ(string_uito(7, 10), u"7");
  EXPECT_EQ(string_ito(7, 1), WString());
  EXPECT_EQ(string_ito(7, 37), WString());
}

TEST(ReplaceAll, Cases) {
  struct Case {
    const char16_t* text;
    const char16_t* what;
    const char16_t* with;
    const char16_t* expected;
    uint64_t count;
  } cases[] = {
      {u"a\\b\\c", u"\\", u"/", u"a/b/c", 2},
      {u"aaa", u"aa", u"b", u"ba", 1},
      {u"abc", u"", u"x", u"abc", 0},
      {u"", u"a", u"x", u"", 0},
      {u"abab", u"ab", u"xyz", u"xyzxyz", 2},
      {u"aa", u"a", u"aa", u"aaaa", 2},  // a replacement is never rescanned
      {u"abc", u"x", u"yy", u"abc", 0},
      {u"file://x file://", u"file://", u"", u"x ", 2},
  };
  for (const Case& c : cases) {
    WString text = c.text;
    EXPECT_EQ(replace_all(text, c.what, c.with), c.count) << std::string(text.begin(), text.end());
    EXPECT_EQ(text, WString(c.expected));
  }
}

TEST(Paths, DiskRootOnlyExactSlash) {
  EXPECT_TRUE(isDiskRoot(u"/"));
  EXPECT_FALSE(isDiskRoot(u"//"));
  EXPECT_FALSE(isDiskRoot(u"/home"));
  EXPECT_FALSE(isDiskRoot(u""));
}

TEST(Paths, HomeAndAppData) {
  TempDir home;
  std::string odd = home / "h\xC3\xB6me $x";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  ScopedEnv homeVar("HOME", odd.c_str());
  EXPECT_EQ(home_dir(), widen_utf8(odd));
  EXPECT_EQ(app_data_dir(true), widen_utf8(odd) + u"/.qrw5/");
  EXPECT_EQ(app_data_dir(false), app_data_dir(true));
}

// Every argument must reach the program exactly as it is.
TEST(Process, HostileArgumentsReachTheProgramUnchanged) {
  TempDir dir;
  const std::vector<std::string> names = {
      "quote\"d", "single'q", "dollar $(touch pwned)", "back`touch pwned`tick", "blank name",
      "star*", "semi;colon", "non-\xC3\xA4scii", "-dash",
  };
  for (const std::string& name : names) {
    std::string path = dir / name;
    int status = run_program({"touch", "--", path});
    ASSERT_TRUE(WIFEXITED(status)) << name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << name;
    EXPECT_TRUE(exists(path)) << name;
  }
  EXPECT_FALSE(exists(dir / "pwned"));
  EXPECT_FALSE(exists("pwned"));
}

TEST(Process, StatusAndStartFailure) {
  int status = run_program({"sh", "-c", "exit 3"});
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(run_program({"/nonexistent/program"}), -1);
  EXPECT_EQ(run_program({}), -1);
  EXPECT_EQ(run_linux_command("exit 2") >> 8, 2);
}

// A program started without waiting can be asked whether it has ended, as
// often as one likes, and answers with its status once, when it has.
TEST(Process, StartedProgramIsAskedWithoutWaiting) {
  int status = -7;
  const int quick = start_program({"sh", "-c", "exit 3"});
  ASSERT_GT(quick, 0);
  for (int i = 0; i < 500 && !program_ended(quick, status); ++i) usleep(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(program_ended(quick, status)) << "gone once told";

  const int slow = start_program({"sleep", "30"});
  ASSERT_GT(slow, 0);
  status = -7;
  EXPECT_FALSE(program_ended(slow, status));
  EXPECT_EQ(status, -7);
  kill(slow, SIGKILL);
  for (int i = 0; i < 500 && !program_ended(slow, status); ++i) usleep(10000);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(start_program({"/nonexistent/program"}), -1);
  EXPECT_FALSE(program_ended(-1, status));
}

TEST(Wfopen, OpensByWidePath) {
  TempDir dir;
  std::string path = dir / "w\xC3\xA4rt \"q\".txt";
  writeFile(path, "data");
  WString wide = widen_utf8(path);
  FILE* f = _wfopen(wide.c_str(), u"r");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 4u);
  fclose(f);
  EXPECT_EQ(_wfopen(widen_utf8(dir / "missing").c_str(), u"r"), nullptr);
}

}  // namespace
