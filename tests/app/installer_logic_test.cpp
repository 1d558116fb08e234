#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/installer_logic.h"

namespace {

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
  } cases[] = {
      {{"usecwd", "-S"}, "C", true, true, kLangEnglish, u"en"},
      {{"-S", "usecwd"}, "C", false, true, kLangEnglish, u"en"},
      {{"usecwdx"}, "C", false, false, kLangEnglish, u"en"},
      {{"-Lde", "-S"}, "C", false, false, kLangGerman, u"de"},
      {{"-S", "-Lde"}, "C", false, true, kLangGerman, u"de"},
      {{"/s"}, "C", false, true, kLangEnglish, u"en"},
      {{"-s"}, "C", false, true, kLangEnglish, u"en"},
      {{"/Lru"}, "C", false, false, kLangRussian, u"ru"},
      {{"-lka"}, "C", false, false, kLangGeorgian, u"ka"},
      {{"-LRU"}, "de_DE.UTF-8", false, false, kLangGerman, u"de"},
      {{"-Lxx", "-S"}, "uk_UA.UTF-8", false, false, kLangUkrainian, u"uk"},
      {{"-L"}, "POSIX", false, false, kLangEnglish, u"en"},
      {{}, "ro", false, false, kLangRomanian, u"ro"},
      {{}, nullptr, false, false, kLangEnglish, u"en"},
      {{"-", "x", "S"}, "tr_TR.UTF-8", false, false, kLangTurkish, u"tr"},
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
  }
  const char* help[] = {"qrw5-setup", "-S", "--help"};
  EXPECT_TRUE(parseCommandLine(3, help, "C").help);
  EXPECT_NE(usageText().find("3  cancelled"), std::string::npos);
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
                                        });
    EXPECT_TRUE(all);
    ASSERT_EQ(writes.size(), c.expectedWrites.size());
    for (size_t i = 0; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].second, c.expectedWrites[i]);
      EXPECT_EQ(writes[i].first, (std::vector<WString>{u"/t/a", u"/old", u"/t/a"}));
    }
  }

  // A write that throws ends the step; the installation still stands.
  int calls = 0;
  bool all = recordTemplatesDirectory({}, u"/t", false, true, [&](const std::vector<WString>&, bool) {
    ++calls;
    throw 2;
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
}

}  // namespace
