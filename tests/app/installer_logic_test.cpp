#include <gtest/gtest.h>

#include <clocale>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/installer_logic.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"

namespace {

// "-D" takes its directory from the locale's encoding, which the platform
// reads from the environment on its first conversion: name one first.
struct Utf8Locale {
  Utf8Locale() { setenv("LC_ALL", "C.UTF-8", 1); }
} g_utf8Locale;

TEST(Buttons, EachStateLeavesThem) {
  struct Case {
    int state;
    bool silent;
    ButtonStates expected;
  } cases[] = {
      {kStateWelcome, false, {true, false, true, true, false, true}},
      {kStateWelcome, true, {false, true, false, true, false, true}},
      {kStateSelectPath, false, {true, true, true, true, false, true}},
      {kStateInstalling, false, {true, false, true, false, false, true}},
      {kStateInstalling, true, {false, false, false, false, false, true}},
      {kStateSuccess, false, {false, false, true, true, true, false}},
      {kStateError, true, {false, false, true, true, true, false}},
  };
  for (const Case& c : cases) {
    ButtonStates b = buttonsFor(c.state, c.silent);
    SCOPED_TRACE(testing::Message() << "state " << c.state << " silent " << c.silent);
    EXPECT_EQ(b.prevVisible, c.expected.prevVisible);
    EXPECT_EQ(b.prevSensitive, c.expected.prevSensitive);
    EXPECT_EQ(b.nextVisible, c.expected.nextVisible);
    EXPECT_EQ(b.nextSensitive, c.expected.nextSensitive);
    EXPECT_EQ(b.nextIsFinish, c.expected.nextIsFinish);
    EXPECT_EQ(b.cancelSensitive, c.expected.cancelSensitive);
  }
}

TEST(CommandLine, Cases) {
  struct Case {
    std::vector<const char*> args;
    const char* locale;
    bool useCwd;
    bool silent;
    LangIdType lang;
    const char16_t* code;
    const char* unknown;  // the first argument that means nothing, or null
  } cases[] = {
      {{"usecwd", "-S"}, "C", true, true, kLangEnglish, u"en", nullptr},
      // "usecwd" counts only first; elsewhere it means nothing.
      {{"-S", "usecwd"}, "C", false, true, kLangEnglish, u"en", "usecwd"},
      {{"usecwdx"}, "C", false, false, kLangEnglish, u"en", "usecwdx"},
      // Every option counts, also after the language.
      {{"-Lde", "-S"}, "C", false, true, kLangGerman, u"de", nullptr},
      {{"-S", "-Lde"}, "C", false, true, kLangGerman, u"de", nullptr},
      {{"/s"}, "C", false, true, kLangEnglish, u"en", nullptr},
      {{"-s"}, "C", false, true, kLangEnglish, u"en", nullptr},
      {{"/Lru"}, "C", false, false, kLangRussian, u"ru", nullptr},
      {{"-lka"}, "C", false, false, kLangGeorgian, u"ka", nullptr},
      // A code that names no language is refused; the refusal speaks the
      // locale's language.
      {{"-LRU"}, "de_DE.UTF-8", false, false, kLangGerman, u"de", "-LRU"},
      {{"-Lxx", "-S"}, "uk_UA.UTF-8", false, true, kLangUkrainian, u"uk", "-Lxx"},
      // The first language option decides; a second one is refused.
      {{"-Lde", "-Lru"}, "C", false, false, kLangGerman, u"de", "-Lru"},
      {{"-Lxx", "-Lru"}, "C", false, false, kLangEnglish, u"en", "-Lxx"},
      {{"-L"}, "POSIX", false, false, kLangEnglish, u"en", "-L"},
      {{}, "ro", false, false, kLangRomanian, u"ro", nullptr},
      {{}, nullptr, false, false, kLangEnglish, u"en", nullptr},
      {{"-", "x", "S"}, "tr_TR.UTF-8", false, false, kLangTurkish, u"tr", "-"},
      {{"-S", "--frobnicate", "/srv/t"}, "C", false, true, kLangEnglish, u"en", "--frobnicate"},
      {{"-S", "/data/templates"}, "C", false, true, kLangEnglish, u"en", "/data/templates"},
      {{"templates"}, "C", false, false, kLangEnglish, u"en", "templates"},
      {{"-S", ""}, "C", false, true, kLangEnglish, u"en", ""},
      {{"--silent"}, "C", false, false, kLangEnglish, u"en", "--silent"},
      {{"-x"}, "C", false, false, kLangEnglish, u"en", "-x"},
      // GTK's own options pass through to the window, in both forms.
      {{"--display=:1", "--sync", "--name", "x", "-S"}, "C", false, true, kLangEnglish, u"en", nullptr},
      {{"--display"}, "C", false, false, kLangEnglish, u"en", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), c.locale);
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown + "| locale " + (c.locale ? c.locale : "(null)"));
    EXPECT_EQ(line.useCwd, c.useCwd);
    EXPECT_EQ(line.silent, c.silent);
    EXPECT_EQ(line.langId, c.lang);
    EXPECT_EQ(line.langCode, WString(c.code));
    EXPECT_FALSE(line.help);
    EXPECT_FALSE(line.version);
    EXPECT_FALSE(line.targetGiven);
    EXPECT_EQ(line.unknownGiven, c.unknown != nullptr);
    EXPECT_EQ(line.unknownArgument, c.unknown != nullptr ? c.unknown : "");
  }
  struct Flag {
    std::vector<const char*> args;
    bool help;
    bool version;
    bool dryRun;
    bool json;
    const char* unknown;
    bool verify = false;
  } flags[] = {
      {{"-S", "--help"}, true, false, false, false, nullptr},
      {{"-h"}, true, false, false, false, nullptr},
      {{"--version"}, false, true, false, false, nullptr},
      {{"-V"}, false, true, false, false, nullptr},
      {{"-Lde", "-h", "--frobnicate"}, true, false, false, false, "--frobnicate"},
      {{"-H"}, false, false, false, false, "-H"},
      {{"-v"}, false, false, false, false, "-v"},
      {{"--dry-run"}, false, false, true, false, nullptr},
      {{"-S", "-n", "-D/t", "--json"}, false, false, true, true, nullptr},
      {{"--json"}, false, false, false, true, nullptr},
      // Only these spellings: a near miss is refused, not taken as a run.
      {{"-N"}, false, false, false, false, "-N"},
      {{"/n"}, false, false, false, false, "/n"},
      {{"--dryrun"}, false, false, false, false, "--dryrun"},
      {{"--json=1"}, false, false, false, false, "--json=1"},
      {{"-json"}, false, false, false, false, "-json"},
      {{"--verify"}, false, false, false, false, nullptr, true},
      {{"-D/t", "--verify", "--json"}, false, false, false, true, nullptr, true},
      {{"--Verify"}, false, false, false, false, "--Verify"},
      {{"-verify"}, false, false, false, false, "-verify"},
  };
  for (const Flag& f : flags) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    SCOPED_TRACE(f.args.back());
    CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.help, f.help);
    EXPECT_EQ(line.version, f.version);
    EXPECT_EQ(line.dryRun, f.dryRun);
    EXPECT_EQ(line.json, f.json);
    EXPECT_EQ(line.verify, f.verify);
    EXPECT_EQ(line.unknownGiven, f.unknown != nullptr);
    EXPECT_EQ(line.unknownArgument, f.unknown != nullptr ? f.unknown : "");
  }
}

// Refused as unknown before it was known: a run asked to insist on the
// checksum file must not run without the check instead.
TEST(CommandLine, RequireChecksum) {
  struct Case {
    std::vector<const char*> args;
    bool required;
    const char* unknown;
  } cases[] = {
      {{}, false, nullptr},
      {{"--require-checksum"}, true, nullptr},
      {{"-S", "--require-checksum", "-Lde"}, true, nullptr},
      {{"usecwd", "--require-checksum"}, true, nullptr},
      {{"--require-checksum=yes"}, false, "--require-checksum=yes"},
      {{"--REQUIRE-CHECKSUM"}, false, "--REQUIRE-CHECKSUM"},
      {{"--require"}, false, "--require"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.requireChecksum, c.required);
    EXPECT_EQ(line.unknownArgument, c.unknown != nullptr ? c.unknown : "");
    EXPECT_EQ(line.unknownGiven, c.unknown != nullptr);
  }
}

TEST(CommandLine, TargetDirectory) {
  struct Case {
    std::vector<const char*> args;
    bool given;
    const char* target;  // UTF-8
    bool silent;
    LangIdType lang;
  } cases[] = {
      {{"-D/srv/t"}, true, "/srv/t", false, kLangEnglish},
      {{"-d/srv/t/"}, true, "/srv/t/", false, kLangEnglish},
      // The slash forms would swallow every absolute path starting with /d.
      {{"/D/srv/t"}, false, "", false, kLangEnglish},
      {{"/data/templates"}, false, "", false, kLangEnglish},
      // The scan goes on after -D and after -L.
      {{"-D/a", "-S", "-Lde"}, true, "/a", true, kLangGerman},
      {{"-Lvi", "-D/x"}, true, "/x", false, kLangVietnamese},
      {{"usecwd", "-D/a"}, true, "/a", false, kLangEnglish},
      // Given but empty is kept apart from not given: the start refuses it.
      {{"-D"}, true, "", false, kLangEnglish},
      // A second -D is refused (EachOptionIsOneWholeArgument): the first stays.
      {{"-D/a", "-D"}, true, "/a", false, kLangEnglish},
      {{"-D/a", "-D/b"}, true, "/a", false, kLangEnglish},
      // As a typed path: backslashes made slashes, nothing else touched here.
      {{"-DC:\\t\\x\\"}, true, "C:/t/x/", false, kLangEnglish},
      {{"-D/t 'q' \"d\" $HOME `id` ; * \u00fc\u0448"}, true, "/t 'q' \"d\" $HOME `id` ; * \u00fc\u0448", false,
       kLangEnglish},
      {{"-D~/qr"}, true, "~/qr", false, kLangEnglish},
      {{"-D relative"}, true, " relative", false, kLangEnglish},
      // Bytes that are no text of the locale name no directory.
      {{"-D/t/\xff\xfe"}, true, "", false, kLangEnglish},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    SCOPED_TRACE(shown);
    CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.targetGiven, c.given);
    EXPECT_EQ(narrow_utf8(line.targetDir), c.target);
    EXPECT_EQ(line.silent, c.silent);
    EXPECT_EQ(line.langId, c.lang);
  }
}

TEST(Sizes, ForAPerson) {
  struct Case {
    uint64_t bytes;
    const char* point;
    const char16_t* text;
  } cases[] = {
      {0, ".", u"0 B"},
      {999, ".", u"999 B"},
      {1000, ".", u"1.0 kB"},
      {1599, ",", u"1,5 kB"},
      {99999, ".", u"99.9 kB"},
      {100000, ".", u"100 kB"},
      {999999, ".", u"999 kB"},
      {1000000, ".", u"1.0 MB"},
      {20971520, ",", u"20,9 MB"},
      {4294967296ull, ".", u"4.2 GB"},
      {123456789012345ull, ".", u"123 TB"},
      {UINT64_MAX, ".", u"18.4 EB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatBytes(c.bytes, c.point), WString(c.text)) << c.bytes;
}

// Every form a person types or passes: blanks around it are dropped, "~"
// leads to the home directory, anything still relative names no place.
TEST(TargetDir, AbsoluteOrRefused) {
  struct Case {
    const char16_t* given;
    const char16_t* home;
    const char16_t* result;  // empty: refused
    TargetRefusal why;
  } cases[] = {
      {u"/srv/t", u"/home/u", u"/srv/t", TargetRefusal::kNone},
      {u"  /srv/t \t", u"/home/u", u"/srv/t", TargetRefusal::kNone},
      {u"/srv/t///", u"/home/u", u"/srv/t/", TargetRefusal::kNone},
      {u"/", u"/home/u", u"/", TargetRefusal::kNone},
      {u"~", u"/home/u", u"/home/u", TargetRefusal::kNone},
      {u"~/", u"/home/u/", u"/home/u/", TargetRefusal::kNone},
      {u"~/qr", u"/home/u", u"/home/u/qr", TargetRefusal::kNone},
      {u" ~/a b ", u"/home/h\u00f6m\u00e9", u"/home/h\u00f6m\u00e9/a b", TargetRefusal::kNone},
      {u"/t 'q' \"d\" $HOME", u"/home/u", u"/t 'q' \"d\" $HOME", TargetRefusal::kNone},
      {u"", u"/home/u", u"", TargetRefusal::kEmpty},
      {u"   ", u"/home/u", u"", TargetRefusal::kEmpty},
      {u"\t", u"/home/u", u"", TargetRefusal::kEmpty},
      {u"qr", u"/home/u", u"", TargetRefusal::kRelative},
      {u"./qr", u"/home/u", u"", TargetRefusal::kRelative},
      {u"~user/qr", u"/home/u", u"", TargetRefusal::kRelative},
      {u"~/qr", u"", u"", TargetRefusal::kRelative},
      {u"C:/t", u"/home/u", u"", TargetRefusal::kRelative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow_utf8(c.given));
    TargetRefusal why = TargetRefusal::kNone;
    EXPECT_EQ(absoluteTargetDir(c.given, c.home, why), WString(c.result));
    EXPECT_EQ(why, c.why);
    // The bytes that reach the system follow the same rule.
    TargetRefusal bytesWhy = TargetRefusal::kNone;
    EXPECT_EQ(absoluteTargetBytes(narrow_utf8(c.given), narrow_utf8(c.home), bytesWhy), narrow_utf8(c.result));
    EXPECT_EQ(bytesWhy, c.why);
  }
}

// Every option is one whole argument (or -D and its directory as two), as
// the usage spells it: anything that merely starts like one, a bare path,
// and an option given a second time stop the program instead of being read
// as something the caller did not mean.
TEST(CommandLine, EachOptionIsOneWholeArgument) {
  struct Case {
    std::vector<const char*> args;
    bool silent;
    const char* target;  // null: no -D
    LangIdType lang;
    const char* unknown;  // the first argument refused, or null
  } cases[] = {
      {{"-S"}, true, nullptr, kLangEnglish, nullptr},
      {{"/S"}, true, nullptr, kLangEnglish, nullptr},
      {{"/s", "-s"}, true, nullptr, kLangEnglish, nullptr},
      // Paths that start like an option are paths.
      {{"/srv/qr/templates"}, false, nullptr, kLangEnglish, "/srv/qr/templates"},
      {{"/lib/x", "-S"}, true, nullptr, kLangEnglish, "/lib/x"},
      {{"/s/"}, false, nullptr, kLangEnglish, "/s/"},
      {{"-Sn"}, false, nullptr, kLangEnglish, "-Sn"},
      {{"-silent"}, false, nullptr, kLangEnglish, "-silent"},
      // The directory after -D, in the same argument or the next one.
      {{"-D/srv/t"}, false, "/srv/t", kLangEnglish, nullptr},
      {{"-D", "/srv/t", "-S"}, true, "/srv/t", kLangEnglish, nullptr},
      {{"-d", "/srv/a b"}, false, "/srv/a b", kLangEnglish, nullptr},
      {{"-D", "~/qr"}, false, "~/qr", kLangEnglish, nullptr},
      // No directory follows: given but empty, which the start refuses as
      // such; the option after it keeps its meaning.
      {{"-S", "-D"}, true, "", kLangEnglish, nullptr},
      {{"-D", "-Lde"}, false, "", kLangGerman, nullptr},
      {{"-D", ""}, false, "", kLangEnglish, nullptr},
      // Twice is once too many, whichever was meant.
      {{"-D/a", "-D/b"}, false, "/a", kLangEnglish, "-D/b"},
      {{"-D", "/a", "-d", "/b"}, false, "/a", kLangEnglish, "-d"},
      {{"-D/a", "-D"}, false, "/a", kLangEnglish, "-D"},
      // Only the codes of the languages there are.
      {{"-Lde"}, false, nullptr, kLangGerman, nullptr},
      {{"/Lru", "-S"}, true, nullptr, kLangRussian, nullptr},
      {{"-lka"}, false, nullptr, kLangGeorgian, nullptr},
      {{"/lvi"}, false, nullptr, kLangVietnamese, nullptr},
      {{"-Lxx"}, false, nullptr, kLangEnglish, "-Lxx"},
      {{"-L"}, false, nullptr, kLangEnglish, "-L"},
      {{"-LDE"}, false, nullptr, kLangEnglish, "-LDE"},
      {{"-Lde ", "-S"}, true, nullptr, kLangEnglish, "-Lde "},
      {{"-Lde", "-Lru"}, false, nullptr, kLangGerman, "-Lru"},
      {{"-Lde", "-lde"}, false, nullptr, kLangGerman, "-lde"},
      // The refusal is said in the language asked for.
      {{"-Lde", "/srv/t"}, false, nullptr, kLangGerman, "/srv/t"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "] ";
    SCOPED_TRACE(shown);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.silent, c.silent);
    EXPECT_EQ(line.targetGiven, c.target != nullptr);
    EXPECT_EQ(narrow_utf8(line.targetDir), c.target != nullptr ? c.target : "");
    EXPECT_EQ(line.langId, c.lang);
    EXPECT_EQ(line.unknownGiven, c.unknown != nullptr);
    EXPECT_EQ(line.unknownArgument, c.unknown != nullptr ? c.unknown : "");
  }
}

// The options of runs that nobody watches: --unattended is silent as well,
// and needs no value.
TEST(CommandLine, Unattended) {
  struct Case {
    std::vector<const char*> args;
    bool unattended;
    bool silent;
    const char* unknown;
  } cases[] = {
      {{}, false, false, nullptr},
      {{"--unattended"}, true, true, nullptr},
      {{"-S", "--unattended", "-D/srv/t"}, true, true, nullptr},
      {{"--unattended=yes"}, false, false, "--unattended=yes"},
      {{"-unattended"}, false, false, "-unattended"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.unattended, c.unattended);
    EXPECT_EQ(line.silent, c.silent);
    EXPECT_EQ(line.unknownArgument, c.unknown != nullptr ? c.unknown : "");
  }
}

// --kit names the kit to install, wherever it lies: once, and not empty.
TEST(CommandLine, KitFile) {
  struct Case {
    std::vector<const char*> args;
    const char* kit;  // null: not given
    const char* unknown;
  } cases[] = {
      {{}, nullptr, nullptr},
      {{"--kit", "/srv/dist/x.efd", "-S"}, "/srv/dist/x.efd", nullptr},
      {{"--kit=kits/a b.efd"}, "kits/a b.efd", nullptr},
      {{"usecwd", "--kit", "x.efd"}, "x.efd", nullptr},
      {{"--kit"}, nullptr, "--kit"},
      {{"--kit="}, nullptr, "--kit="},
      {{"--kit", "a.efd", "--kit=b.efd"}, "a.efd", "--kit=b.efd"},
      {{"--kits", "a.efd"}, nullptr, "--kits"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "] ";
    SCOPED_TRACE(shown);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.kitGiven, c.kit != nullptr);
    EXPECT_EQ(line.kitFile, c.kit != nullptr ? c.kit : "");
    EXPECT_EQ(line.unknownArgument, c.unknown != nullptr ? c.unknown : "");
  }
}

// --mode gives new files their permission bits: octal, at most 0777, once.
TEST(CommandLine, ModeOfNewFiles) {
  struct Case {
    std::vector<const char*> args;
    int mode;  // -1: not given
    const char* unknown;
  } cases[] = {
      {{}, -1, nullptr},
      {{"--mode", "0644"}, 0644, nullptr},
      {{"--mode=640", "-S"}, 0640, nullptr},
      {{"--mode", "0"}, 0, nullptr},
      {{"--mode=0777"}, 0777, nullptr},
      {{"--mode", "00000644"}, 0644, nullptr},
      {{"--mode", "1777"}, -1, "--mode"},
      {{"--mode=4755"}, -1, "--mode=4755"},
      {{"--mode", "0648"}, -1, "--mode"},
      {{"--mode", "rw-r--r--"}, -1, "--mode"},
      {{"--mode", "0x1a4"}, -1, "--mode"},
      {{"--mode", "-644"}, -1, "--mode"},
      {{"--mode="}, -1, "--mode="},
      {{"--mode"}, -1, "--mode"},
      {{"--mode", "0644", "--mode=0600"}, 0644, "--mode=0600"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args) shown += std::string("[") + a + "] ";
    SCOPED_TRACE(shown);
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.modeGiven, c.mode >= 0);
    if (c.mode >= 0) {
      EXPECT_EQ(line.newFileMode, static_cast<unsigned>(c.mode));
    }
    EXPECT_EQ(line.unknownArgument, c.unknown != nullptr ? c.unknown : "");
  }
}

// The directory of -D reaches the system as the bytes it was given as, even
// where they are not text in the locale; a backslash is still a separator.
// --log takes one file, written after it or after "="; without one, or a
// second time, it stops the program as any argument it cannot take.
TEST(CommandLine, LogFile) {
  struct Case {
    std::vector<const char*> args;
    const char* file;  // expected logFile
    bool unknown;
  } cases[] = {
      {{"--log", "/tmp/a b.log"}, "/tmp/a b.log", false},
      {{"--log=rel/x.log", "-S"}, "rel/x.log", false},
      {{"-S", "--log"}, "", true},
      {{"--log="}, "", true},
      {{"--log", "a", "--log", "b"}, "a", true},
      {{"--logfile", "a"}, "", true},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"qrw5-setup"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    const CommandLine line = parseCommandLine(static_cast<int>(argv.size()), argv.data(), "C");
    EXPECT_EQ(line.logFile, c.file);
    EXPECT_EQ(line.unknownGiven, c.unknown);
  }
}

TEST(CommandLine, TargetKeepsItsBytes) {
  struct Case {
    const char* arg;
    const char* bytes;
  } cases[] = {
      {"-D/t/\xa7\x41/x", "/t/\xa7\x41/x"},
      {"-D/t/caf\xc3\xa9/", "/t/caf\xc3\xa9/"},
      {"-D\\srv\\t", "/srv/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const char* argv[] = {"qrw5-setup", c.arg};
    EXPECT_EQ(parseCommandLine(2, argv, "C.UTF-8").targetBytes, c.bytes);
  }
}

// Start-up hands over what setlocale returned; converting the directory of -D
// sets the locale again, which frees that string (ctest runs this test in a
// process of its own, where that conversion is the first).
TEST(CommandLine, LocaleNameOutlivesTheConversionOfTheDirectory) {
  const char* localeName = std::setlocale(LC_ALL, "");
  ASSERT_NE(localeName, nullptr);
  const char* argv[] = {"qrw5-setup", "-D/t/\u00fc"};
  CommandLine line = parseCommandLine(2, argv, localeName);
  EXPECT_EQ(narrow_utf8(line.targetDir), "/t/\u00fc");
  EXPECT_EQ(line.langId, kLangEnglish);
}

TEST(Outcome, PageMessageAndExitStatus) {
  struct Case {
    uint32_t code;
    bool cancelRequested;
    int state;
    bool showWorkerMessage;
    int exitStatus;
  } cases[] = {
      {0, false, kStateSuccess, false, kExitInstalled},
      // Too late to cancel: the files are in place and recorded.
      {0, true, kStateSuccess, false, kExitInstalled},
      {5, false, kStateError, true, kExitFailed},
      // A failure while a cancellation was under way still ends as cancelled,
      // but its own message is shown.
      {5, true, kStateError, true, kExitCancelled},
      {kErrorCancelled, true, kStateError, false, kExitCancelled},
      // The worker's cancellation code without a request is a failure to tell.
      {kErrorCancelled, false, kStateError, true, kExitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " cancel " << c.cancelRequested);
    InstallOutcome outcome = installOutcome(c.code, c.cancelRequested);
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.showWorkerMessage, c.showWorkerMessage);
    EXPECT_EQ(exitStatusFor(outcome.state, c.cancelRequested), c.exitStatus);
  }
  // Ended before either last page (closed, Cancel answered with Yes).
  for (int state : {kStateNone, kStateWelcome, kStateSelectPath, kStateInstalling}) {
    EXPECT_EQ(exitStatusFor(state, false), kExitCancelled) << state;
  }
}

TEST(TargetDir, ScrubbingOfUrlsAndLineEnds) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"/home/u/tmplts/", u"/home/u/tmplts/"},
      {u"http://example/t", u""},
      {u"/t/https://x", u""},
      {u"ftp://host/t", u""},
      {u"file:///home/u/t", u"/home/u/t"},
      {u"file:///a/file://b", u"/a/file://b"},
      {u"/home/u/t\r\n", u"/home/u/t"},
      {u"/ho\nme/\ru", u"/home/u"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scrubTargetDir(c.in), WString(c.out)) << std::string(c.in, c.in + std::char_traits<char16_t>::length(c.in)).size();
  }
}

TEST(TargetDir, FirstWritableElseDefault) {
  auto writable = [](const WString& d) { return d == u"/ok" || d == u"/also-ok"; };
  EXPECT_EQ(proposeTargetDir({u"/ro", u"/ok", u"/also-ok"}, writable, u"/default/"), u"/ok");
  EXPECT_EQ(proposeTargetDir({u"/ro"}, writable, u"/default/"), u"/default/");
  EXPECT_EQ(proposeTargetDir({}, writable, u"/default/"), u"/default/");
  auto all = [](const WString&) { return true; };
  EXPECT_EQ(proposeTargetDir({u"https://evil/t"}, all, u"/default/"), u"");
}

TEST(Finish, DescriptionChoiceAndPath) {
  std::vector<DescriptionChoice> kit = {
      {u"EN", u"docs\\readme-en.txt"}, {u"de", u""}, {u"ru", u"docs\\ru.txt"}};
  EXPECT_EQ(chooseDescriptionFile(kit, u"de"), u"docs\\readme-en.txt");
  EXPECT_EQ(chooseDescriptionFile(kit, u"ru"), u"docs\\ru.txt");
  EXPECT_EQ(chooseDescriptionFile(kit, u"ka"), u"docs\\readme-en.txt");
  EXPECT_EQ(chooseDescriptionFile({{u"de", u"x"}}, u"ka"), u"");
  EXPECT_EQ(chooseDescriptionFile({}, u"en"), u"");

  EXPECT_EQ(descriptionPath(u"/t/a", u"docs\\r.txt"), u"/t/a/docs/r.txt");
  EXPECT_EQ(descriptionPath(u"/t/a/", u"r.txt"), u"/t/a/r.txt");
  EXPECT_EQ(descriptionPath(u"C:\\t\\", u"r.txt"), u"C:/t/r.txt");
  EXPECT_EQ(descriptionPath(u"", u"r.txt"), u"r.txt");
}

TEST(Starter, RecordedDirectoryAndWhichFilesAreWritten) {
  EXPECT_EQ(recordedDirectory(u"/t/a/"), u"/t/a");
  EXPECT_EQ(recordedDirectory(u"/t/a\\"), u"/t/a");
  EXPECT_EQ(recordedDirectory(u"/t/a//"), u"/t/a/");
  EXPECT_EQ(recordedDirectory(u""), u"");

  struct Case {
    bool fromBase;
    bool baseExists;
    std::vector<bool> expectedWrites;
  } cases[] = {
      {false, false, {false}},
      {false, true, {false, true}},
      {true, true, {true}},
      {true, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::vector<WString>, bool>> writes;
    bool all = recordTemplatesDirectory({u"/old", u"/t/a"}, u"/t/a", c.fromBase, c.baseExists,
                                        [&](const std::vector<WString>& list, bool base) {
                                          writes.emplace_back(list, base);
                                          return true;
                                        });
    EXPECT_TRUE(all);
    ASSERT_EQ(writes.size(), c.expectedWrites.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].second, c.expectedWrites[i]);
      EXPECT_EQ(writes[i].first, (std::vector<WString>{u"/t/a", u"/old", u"/t/a"}));
    }
  }

  // A write that fails ends the step; the installation still stands.
  int calls = 0;
  bool all = recordTemplatesDirectory({}, u"/t", false, true, [&](const std::vector<WString>&, bool) {
    ++calls;
    return false;
  });
  EXPECT_FALSE(all);
  EXPECT_EQ(calls, 1);

  // So does one that runs out of memory.
  calls = 0;
  all = recordTemplatesDirectory({}, u"/t", false, true, [&](const std::vector<WString>&, bool) -> bool {
    ++calls;
    throw std::bad_alloc();
  });
  EXPECT_FALSE(all);
  EXPECT_EQ(calls, 1);
}

TEST(KitPath, NextToTheProgramOrInWorkingDirectory) {
  EXPECT_EQ(directoryOf("/opt/app/qrw5-setup"), "/opt/app");
  EXPECT_EQ(directoryOf("/qrw5-setup"), "");
  EXPECT_EQ(directoryOf("qrw5-setup"), "");
  EXPECT_EQ(kitPathIn("/opt/app"), u"/opt/app/qrw5.efd");
  EXPECT_EQ(kitPathIn(""), u"/qrw5.efd");
  // A kit named with --kit: as given when absolute, else from the working
  // directory; none at all when that is not known.
  struct Given {
    const char* kit;
    const char* workingDirectory;
    const char16_t* path;
  } given[] = {
      {"/srv/dist/x.efd", "/home/u", u"/srv/dist/x.efd"},
      {"kits/x.efd", "/home/u", u"/home/u/kits/x.efd"},
      {"../x.efd", "/home/u/", u"/home/u/../x.efd"},
      {"x.efd", "/", u"/x.efd"},
      {"x.efd", "", u""},
  };
  for (const Given& g : given) EXPECT_EQ(givenKitPath(g.kit, g.workingDirectory), WString(g.path)) << g.kit;
}

}  // namespace

namespace {

TEST(FormatText, EachPlaceTakesTheNextValueLiterally) {
  struct Case {
    const char16_t* pattern;
    std::vector<WString> values;
    const char16_t* text;
  } cases[] = {
      {u"file %s: %s.", {u"/h/q.cfg", u"File too large"}, u"file /h/q.cfg: File too large."},
      {u"%s%s", {u"%s", u"x"}, u"%sx"},  // a value is never scanned again
      {u"a %s b %s", {u"1"}, u"a 1 b %s"},
      {u"none", {u"1"}, u"none"},
      {u"100%% %s", {u"v"}, u"100%% v"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_text(c.pattern, c.values), WString(c.text));
}

// A window's box has the title on a line of its own; a console's log has
// one line, so that a failure is never read as two unrelated lines.
TEST(FailureText, TitlePathAndReasonOnTwoLinesOrOne) {
  struct Case {
    const char16_t* path;
    const char16_t* reason;
    const char16_t* box;
    const char16_t* line;
  } cases[] = {
      {u"/t/a.cfg", u"Not a directory", u"Error\n/t/a.cfg: Not a directory", u"Error: /t/a.cfg: Not a directory"},
      {u"", u"Cannot allocate memory", u"Error\nCannot allocate memory", u"Error: Cannot allocate memory"},
      {u"/t/a.cfg", u"", u"Error\n/t/a.cfg", u"Error: /t/a.cfg"},
      {u"", u"", u"Error", u"Error"},
      {u"/t/a\nb", u"Is a directory", u"Error\n/t/a?b: Is a directory", u"Error: /t/a?b: Is a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureText(u"Error", c.path, c.reason), WString(c.box));
    EXPECT_EQ(failureText(u"Error", c.path, c.reason, true), WString(c.line));
  }
}

// The synopsis of --help keeps to the width in any language: broken between
// options only, each further line under the first option.
TEST(Usage, SynopsisWrapsBetweenOptionsUnderTheFirst) {
  struct Case {
    const char16_t* synopsis;
    size_t width;
    const char16_t* wrapped;
  } cases[] = {
      {u"Usage: qrw5-setup [a] [b c]", 79, u"Usage: qrw5-setup [a] [b c]"},
      {u"Usage: qrw5-setup [a] [b] [c d e]", 25, u"Usage: qrw5-setup [a] [b]\n                  [c d e]"},
      // A bracket within a bracket, and blanks in one, never break it.
      {u"Aufruf: qrw5-setup [--undo[=N]] [-S | --unattended]", 40,
       u"Aufruf: qrw5-setup [--undo[=N]]\n                   [-S | --unattended]"},
      // An option longer than the line stands alone on its line.
      {u"U: qrw5-setup [a] [a very long option] [b]", 20,
       u"U: qrw5-setup [a]\n              [a very long option]\n              [b]"},
      {u"\u0418\u0441\u043f.: qrw5-setup [x] [y]", 21,
       u"\u0418\u0441\u043f.: qrw5-setup [x]\n                 [y]"},
      {u"no program named", 5, u"no program named"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapSynopsis(c.synopsis, c.width), WString(c.wrapped)) << c.width;
}

}  // namespace

namespace {

// The question lists every name while they fit in its ten lines; beyond,
// nine and a line with how many more, so the box keeps its size. A name
// with a line end in it stays one line.
TEST(ChangedFiles, QuestionListsTheNamesAndCountsTheRest) {
  set_resource_lang(kLangEnglish);
  auto names = [](int count) {
    std::vector<WString> out;
    for (int i = 1; i <= count; ++i) out.push_back(u"sub/f" + widen_utf8(std::to_string(i)) + u".cfg");
    return out;
  };
  auto lines = [](int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (i == from ? "" : "\n") + std::string("sub/f") + std::to_string(i) + ".cfg";
    return out;
  };
  const std::string head =
      "You have changed these templates since the last installation, and the distribution kit has newer "
      "versions of them:\n\n";
  const std::string tail = "\n\nReplace them with the kit's versions, or keep yours as they are?";
  const struct {
    std::vector<WString> names;
    std::string list;
  } cases[] = {
      {{u"a.cfg"}, "a.cfg"},
      {{u"two\nlines.cfg", u"b\tc.cfg"}, "two?lines.cfg\nb?c.cfg"},
      {names(10), lines(1, 10)},
      {names(11), lines(1, 9) + "\nand 2 more"},
      {names(500), lines(1, 9) + "\nand 491 more"},
  };
  for (const auto& c : cases) EXPECT_EQ(narrow_utf8(changedFilesQuestion(c.names)), head + c.list + tail);
}

}  // namespace
