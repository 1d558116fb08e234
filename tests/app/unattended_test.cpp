// The start shared by the wizard and the unattended run, and that run itself:
// without a display, with a private HOME and TMPDIR per test, kits built in
// code, faults and signals injected through the system-call seam.
#include "app/unattended.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/install_session.h"
#include "app/installer_start.h"
#include "install/rollback.h"
#include "install/run_lock.h"
#include "tests/install/engine_test_support.h"

namespace {

using namespace enginetest;

// The texts the run prints, in English (engine_test_support chooses it).
const std::string kProgressStart = "Files being copied...";
const std::string kInstallError = "Installation error";
const std::string kErrorFinish =
    "An error occurred during the installation process. Installation canceled. Template directory "
    "has not been changed.";
const std::string kSuccess = "Configuration installed successfully.";

std::string lines(const std::vector<std::string>& all) {
  std::string out;
  for (const std::string& l : all) out += l + "\n";
  return out;
}

CommandLine parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "qrw5-setup");
  return parseCommandLine(static_cast<int>(args.size()), args.data(), "C");
}

class UnattendedTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    home = env().home();
    kitPath = kits + "/qrw5.efd";
  }

  // A kit with descriptions, its files under the given names.
  void makeKit(const std::vector<KitFile>& files, const std::vector<kitwriter::DescriptionSpec>& descriptions) {
    ASSERT_TRUE(make_kit(kitPath, files, descriptions));
  }
  void makeKit(const std::vector<KitFile>& files) {
    makeKit(files, {{u"en", u"Demo", u"Vendor", u""}, {u"de", u"Demoprodukt \u00dc", u"", u""}});
  }

  void writeStarter(const std::string& lines) { write_file(home + "/.Qr/qrestart/qrestart.cfg", lines); }
  std::string starter() const {
    const std::string path = home + "/.Qr/qrestart/qrestart.cfg";
    return exists(path) ? read_file(path) : "<none>";
  }
  std::string defaultTarget() const { return home + "/.qrw5/Qr/qrw5/tmplts/"; }
  std::set<std::string> kitCopies() const { return names_with_prefix(tmp, "edf"); }

  int run(const CommandLine& line) {
    output.clear();
    ConsoleReport report([this](const std::string& bytes) { output += bytes; }, false, 0);
    return runUnattended(W(kitPath), line, report);
  }

  std::string home;
  std::string kitPath;
  std::string output;
};

const std::vector<KitFile> kFiles = {
    {"a-first.cfg", "first=1\n", kBaseTime},
    {"sub\\b.cfg", "b\n", kBaseTime},
    {"\u0448\u0430\u0431\u043b\u043e\u043d\u044b\\\u043e\u0442\u0447\u0451\u0442.tpl", "report\n", kBaseTime},
    {"zz-sub\\late.cfg", "late\n", kBaseTime},
};

TEST_F(UnattendedTest, StartRefusalsComeInTheWizardsOrderAndLeaveNoKitCopy) {
  const std::string noise(4096, '\x5a');
  struct Case {
    const char* name;
    bool kitExists;
    bool kitGood;
    bool tmpFull;
    std::vector<const char*> args;
    const char* refusal;
  } cases[] = {
      {"no kit", false, false, false, {"-S"}, "IDS_ERROR_NOSOURCE"},
      {"no kit, empty -D", false, false, false, {"-S", "-D"}, "IDS_ERROR_NOSOURCE"},
      {"no space before damage", true, false, true, {"-S"}, "IDS_ERROR_NOSPACE"},
      {"damaged", true, false, false, {"-S"}, "IDS_ERROR_DAMAGEDSOURCE"},
      {"damaged, empty -D", true, false, false, {"-S", "-D"}, "IDS_ERROR_DAMAGEDSOURCE"},
      {"empty -D, silent", true, true, false, {"-S", "-D"}, "IDS_SETUP_EMPTYTARGET"},
      {"empty -D, interactive", true, true, false, {"-D"}, "IDS_SETUP_EMPTYTARGET"},
      {"-D that does not convert", true, true, false, {"-S", "-D/t/\xff"}, "IDS_SETUP_EMPTYTARGET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(kitPath.c_str());
    if (c.kitExists && c.kitGood) makeKit(kFiles);
    if (c.kitExists && !c.kitGood) write_file(kitPath, noise);
    g_faults.noFreeSpace = c.tmpFull;
    ScopedSysCalls seam(faulty_calls());

    InstallProcessData::Kit kit;
    InstallStart start;
    const char* refusal = prepareInstall(W(kitPath), parsed(c.args), kit, start);
    ASSERT_NE(refusal, nullptr);
    EXPECT_STREQ(refusal, c.refusal);
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
  // A kit path that could not be found at all.
  InstallProcessData::Kit kit;
  InstallStart start;
  EXPECT_STREQ(prepareInstall(WString(), parsed({"-S"}), kit, start), "IDS_ERROR_NOSOURCE");
}

TEST_F(UnattendedTest, StartProposesTheDirectoryOrTakesTheGivenOne) {
  makeKit(kFiles);
  const std::string listed = root + "/listed dir";
  ASSERT_EQ(0, mkdir(listed.c_str(), 0755));
  struct Case {
    const char* name;
    const char* starterLines;  // null: no starter file
    std::vector<const char*> args;
    std::string target;
    std::vector<WString> list;
  } cases[] = {
      {"no starter file", nullptr, {"-S"}, defaultTarget(), {}},
      {"starter file without a list", "DefaultVersion=8.3\n", {}, defaultTarget(), {}},
      {"first writable of the list", nullptr, {"-S"}, listed, {W(root + "/blocker/x"), W(listed)}},
      {"given wins, list still read", nullptr, {"-S", "-D/srv/t \\x"}, "/srv/t /x",
       {W(root + "/blocker/x"), W(listed)}},
  };
  write_file(root + "/blocker", "a file, so nothing can be made below it\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((home + "/.Qr/qrestart/qrestart.cfg").c_str());
    if (c.starterLines) {
      writeStarter(c.starterLines);
    } else if (!c.list.empty()) {
      writeStarter("ConfigurationTemplatesLocation=" + root + "/blocker/x\nConfigurationTemplatesLocation=" +
                   listed + "\n");
    }
    InstallProcessData::Kit kit;
    InstallStart start;
    ASSERT_EQ(prepareInstall(W(kitPath), parsed(c.args), kit, start), nullptr);
    EXPECT_EQ(N(start.targetDir), c.target);
    EXPECT_EQ(start.tmpltsList, c.list);
    EXPECT_EQ(N(start.kitPath), kitPath);
    EXPECT_FALSE(start.listFromBase);
    EXPECT_EQ(kit.entries.size(), kFiles.size());
    // Open: its inflated copy stays until the run closes it.
    EXPECT_EQ(kitCopies().size(), 1u);
    kit.close();
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

TEST_F(UnattendedTest, WelcomeTextFromTheKitsDescriptionOfTheLanguage) {
  makeKit(kFiles, {{u"EN", u"Demo", u"Vendor", u""}, {u"de", u"Produkt \u00dc", u"", u""}});
  InstallProcessData::Kit kit;
  ASSERT_EQ(kit.open(W(kitPath)), 0u);
  const std::string welcome = "Welcome to the product installation program ";
  EXPECT_EQ(N(welcomeText(kit, u"en")), welcome + "Demo (Vendor).");
  EXPECT_EQ(N(welcomeText(kit, u"DE")), welcome + "Produkt \u00dc (<Vendor>).");
  EXPECT_EQ(N(welcomeText(kit, u"ka")), welcome + "<Product> (<Vendor>).");
}

TEST(ProgressLine, FitsTheWidthKeepingTheFilesName) {
  struct Case {
    int percent;
    const char16_t* text;
    size_t width;
    const char16_t* line;
  } cases[] = {
      {0, u"Preparing to copy...", 79, u"  0% Preparing to copy..."},
      {7, u"/t/a.cfg", 79, u"  7% /t/a.cfg"},
      {100, u"Copying complete...", 79, u"100% Copying complete..."},
      {-3, u"x", 79, u"  0% x"},
      {250, u"x", 79, u"100% x"},
      {42, u"/templates/dir/file.cfg", 20, u" 42% ...dir/file.cfg"},
      {42, u"/templates/dir/file.cfg", 28, u" 42% /templates/dir/file.cfg"},
      {42, u"/templates/dir/file.cfg", 8, u" 42% "},
      {42, u"/templates/dir/file.cfg", 3, u" 42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progressLine(c.percent, c.text, c.width), WString(c.line)) << c.percent << " " << c.width;
    EXPECT_LE(progressLine(c.percent, c.text, c.width).size(), c.width);
  }
}

TEST(ConsoleReportTest, ProgressRedrawsInPlaceAndEndsBeforeTheNextLine) {
  std::string out;
  ConsoleReport terminal([&](const std::string& bytes) { out += bytes; }, true, 30);
  terminal.line(u"Welcome");
  terminal.progress(0, u"Preparing to copy...");
  terminal.progress(0, u"Preparing to copy...");  // unchanged: not drawn again
  terminal.progress(50, u"/t/x.cfg");
  terminal.progress(100, u"/t/a very long name of a file.cfg");
  terminal.line(u"Done");
  terminal.line(u"Next");
  EXPECT_EQ(out,
            "Welcome\n"
            "\r  0% Preparing to copy..."
            "\r 50% /t/x.cfg            "  // blanks over the rest of the longer line
            "\r100% ...ng name of a file.cfg"
            "\nDone\nNext\n");

  // Not a terminal: the lines only. A hostile name cannot send the terminal
  // a command, nor break the line.
  out.clear();
  ConsoleReport log([&](const std::string& bytes) { out += bytes; }, false, 0);
  log.progress(10, u"/t/x");
  log.line(u"a\x1b]0;title\x07\r\nb\u0085\u00fc");
  EXPECT_EQ(out, "a?]0;title???b?\xC3\xBC\n");
}

TEST_F(UnattendedTest, RunInstallsRecordsAndReportsLineByLine) {
  makeKit(kFiles);
  writeStarter("DefaultVersion=8.3\nConfigurationTemplatesLocation=/old\n");
  const std::string given = root + "/t 'q' $HOME \u00fc\u0448";
  const std::string arg = "-D" + given;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", kProgressStart, kSuccess}));
  EXPECT_EQ(read_file(given + "/sub/b.cfg"), "b\n");
  EXPECT_EQ(read_file(given + "/\u0448\u0430\u0431\u043b\u043e\u043d\u044b/\u043e\u0442\u0447\u0451\u0442.tpl"),
            "report\n");
  EXPECT_EQ(stat_of(given + "/a-first.cfg").st_mtim.tv_sec, kBaseTime);
  const std::string recorded = starter();
  EXPECT_NE(recorded.find("DefaultVersion=8.3"), std::string::npos) << recorded;
  EXPECT_LT(recorded.find("ConfigurationTemplatesLocation=" + given + "\n"),
            recorded.find("ConfigurationTemplatesLocation=/old"))
      << recorded;
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());

  // Without -D: the proposed directory, and the run speaks German.
  std::remove((home + "/.Qr/qrestart/qrestart.cfg").c_str());
  set_resource_lang(kLangGerman);
  const int status = run(parsed({"-S", "-Lde"}));
  set_resource_lang(kLangEnglish);
  EXPECT_EQ(status, kExitInstalled);
  EXPECT_EQ(output, lines({"Willkommen beim Installationsprogramm des Produkts Demoprodukt \u00dc (<Lieferant>).",
                           "Dateien werden kopiert...", "Konfiguration erfolgreich installiert."}));
  EXPECT_EQ(read_file(defaultTarget() + "zz-sub/late.cfg"), "late\n");
  EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + home + "/.qrw5/Qr/qrw5/tmplts\n");
}

TEST_F(UnattendedTest, FailedRunRollsBackAndReportsTheWorkersMessage) {
  makeKit(kFiles);
  // An older file the worker replaces first, then a file where the kit needs
  // the directory "zz-sub".
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000);
  write_file(t("zz-sub"), "in the way\n");
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);
  const std::string arg = "-D" + target;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitFailed);
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", kProgressStart,
                           kInstallError, kErrorFinish}));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());
}

TEST_F(UnattendedTest, ADeadRunIsUndoneAndAnnouncedWhateverDirectoryThisRunTargets) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000, 5);
  const std::string before = snapshot(target);
  {
    // A run into `target` that dies half-way: its journal and registration
    // stay, its lock goes with it.
    Rollback dead;
    ASSERT_EQ(0u, dead.start(W(target + "/")));
    ASSERT_EQ(0u, dead.storeRBFile(W(t("a-first.cfg"))));
    write_file(t("a-first.cfg"), "half");
  }
  const std::string other = root + "/other";
  const std::string arg = "-D" + other;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitInstalled);
  EXPECT_EQ(output.find("An earlier installation into the template directory " + target + " was interrupted."), 0u)
      << output;
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(backups(), std::set<std::string>());
  EXPECT_EQ(read_file(other + "/sub/b.cfg"), "b\n");
}

TEST_F(UnattendedTest, ABusyTemplatesDirectoryIsRefusedWithNothingTouched) {
  makeKit(kFiles);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000, 5);
  const std::string before = snapshot(target);
  TemplatesLock other;  // another run's
  ASSERT_EQ(0u, other.acquire(W(target), 0, nullptr, false));
  const std::string arg = "-D" + target;
  EXPECT_EQ(run(parsed({"-S", arg.c_str()})), kExitCannotStart);
  EXPECT_NE(output.find("Another installation into the template directory " + target + " is in progress."),
            std::string::npos)
      << output;
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

// Where the worker stands when the signal comes; slows it from then on, so
// that the main thread sees the signal before the last file is done.
std::atomic<int> g_compareOpens{0};
extern "C" void ownTermHandler(int) {}

TEST_F(UnattendedTest, TerminationSignalCancelsRollsBackAndPutsTheHandlerBack) {
  std::vector<KitFile> many;
  for (int i = 0; i < 60; ++i) many.push_back({"d\\f" + std::to_string(100 + i) + ".cfg", "new\n", kBaseTime});
  many.insert(many.begin(), {"a-first.cfg", "first=1\n", kBaseTime});
  makeKit(many);
  write_file(t("a-first.cfg"), "mine\n");
  set_time(t("a-first.cfg"), kBaseTime - 1000);
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);

  // The caller's own handling of SIGTERM, which must be back afterwards.
  struct sigaction own;
  std::memset(&own, 0, sizeof own);
  own.sa_handler = ownTermHandler;
  sigemptyset(&own.sa_mask);
  struct sigaction saved;
  sigaction(SIGTERM, &own, &saved);

  g_faults.targetPrefix = target + "/";
  g_compareOpens = 0;
  g_faults.onCompareOpen = [](const std::string&) {
    const int n = ++g_compareOpens;
    if (n == 2) raise(SIGTERM);
    if (n >= 2) usleep(50000);
  };
  int status;
  {
    ScopedSysCalls seam(faulty_calls());
    const std::string arg = "-D" + target;
    status = run(parsed({"-S", arg.c_str()}));
  }
  struct sigaction after;
  sigaction(SIGTERM, nullptr, &after);
  sigaction(SIGTERM, &saved, nullptr);

  EXPECT_EQ(status, kExitCancelled);
  // No error of the worker's: the cancellation was asked for.
  EXPECT_EQ(output, lines({"Welcome to the product installation program Demo (Vendor).", kProgressStart, kErrorFinish}));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(after.sa_handler, ownTermHandler);
  EXPECT_EQ(starter(), "<none>");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());
}

TEST_F(UnattendedTest, RefusedStartIsTheOnlyLine) {
  EXPECT_EQ(run(parsed({"-S"})), kExitCannotStart);
  EXPECT_EQ(output, "Distribution kit file qrw5.efd not found.\n");
  makeKit(kFiles);
  EXPECT_EQ(run(parsed({"-S", "-D"})), kExitCannotStart);
  EXPECT_EQ(output, "Specify correct path to template directory.\n");
  EXPECT_EQ(snapshot(target), "");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
}

// A front end that plays a person from a script: each wait takes the next
// event (a function may run first, to type a path or raise a signal), each
// box is answered from a list, and everything shown is recorded.
struct Step {
  FrontEndEvent event;
  std::function<void()> before;
  bool inCopy = false;  // taken while the files are copied, and only then
};

class ScriptedFrontEnd {
 public:
  std::vector<Step> script;
  std::vector<unsigned> answers;  // for the boxes, in order; none left: kMbResultNone
  WString typed;                  // the path page's text as typed
  std::vector<int> pages;         // states shown, in order
  std::vector<std::string> boxes; // texts of the boxes, in order
  int currentState = kStateNone;

  static const FrontEndOps& ops() {
    static const FrontEndOps table = {
        "scripted",
        true,
        [](const FrontEndStart&, WString&) -> void* { return nullptr; },
        [](void*) {},
        [](void* self, const PageView& page) {
          auto& me = of(self);
          me.pages.push_back(page.state);
          me.currentState = page.state;
          // What the path page shows is what the box holds until typed over.
          if (page.state == kStateSelectPath) me.typed = page.targetDir;
        },
        [](void*, int, const WString&) {},
        [](void* self, const WString& text, unsigned) {
          auto& me = of(self);
          me.boxes.push_back(N(text));
          if (me.answers.empty()) return kMbResultNone;
          const unsigned answer = me.answers.front();
          me.answers.erase(me.answers.begin());
          return answer;
        },
        [](void* self, WakeEvent& wake, int timeoutMs) {
          auto& me = of(self);
          if (me.currentState == kStateInstalling) {
            // The copy runs on; a step meant for the installation waits for
            // the first wait of it.
            if (me.script.empty() || !me.script.front().inCopy) {
              wake.wait(timeoutMs);
              return kEventNone;
            }
          }
          if (me.script.empty() || me.script.front().inCopy) return kEventClose;  // walked away
          Step step = me.script.front();
          me.script.erase(me.script.begin());
          if (step.before) step.before();
          return step.event;
        },
        [](void* self) { return of(self).typed; },
        [](void*) { return false; },
    };
    return table;
  }

 private:
  static ScriptedFrontEnd& of(void* self) { return *static_cast<ScriptedFrontEnd*>(self); }
};

class SessionTest : public UnattendedTest {
 protected:
  int runSession(ScriptedFrontEnd& person, std::vector<const char*> args = {}) {
    TerminationSignals signals;
    InstallSession session(W(kitPath), parsed(args), signals);
    return session.run(ScriptedFrontEnd::ops(), &person);
  }
};

TEST_F(SessionTest, WizardPagesBackDropsTheEditEmptyPathAsksAgainThenInstalls) {
  makeKit(kFiles);
  ScriptedFrontEnd person;
  const std::string typed = root + "/typed \u00fc";
  person.script = {
      {kEventNext, nullptr},                                      // welcome -> path
      {kEventBack, [&] { person.typed = u"/somewhere/else"; }},   // an edit, then Back
      {kEventNext, nullptr},                                      // the path page again
      {kEventNext, [&] { person.typed = u""; }},                  // empty: a box, stays
      {kEventNext, [&] { person.typed = W(typed) + u"\\sub\\"; }},  // backslashes count as "/"
      {kEventNext, nullptr},                                      // Finish
  };
  EXPECT_EQ(runSession(person), kExitInstalled);
  EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateSelectPath, kStateWelcome, kStateSelectPath,
                                            kStateInstalling, kStateSuccess}));
  EXPECT_EQ(person.boxes, (std::vector<std::string>{"Specify correct path to template directory."}));
  EXPECT_EQ(read_file(typed + "/sub/sub/b.cfg"), "b\n");
  EXPECT_EQ(starter(), "ConfigurationTemplatesLocation=" + typed + "/sub\n");
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_TRUE(person.script.empty());
}

TEST_F(SessionTest, CancelAndCloseBeforeTheCopyEndCancelledWithNothingTouched) {
  makeKit(kFiles);
  struct Case {
    const char* name;
    std::vector<FrontEndEvent> events;
    std::vector<unsigned> answers;
    size_t boxes;
  } cases[] = {
      {"cancel on welcome, no then yes", {kEventCancel, kEventCancel}, {kMbResultNo, kMbResultYes}, 2},
      {"cancel on the path page", {kEventNext, kEventCancel}, {kMbResultYes}, 1},
      {"box closed counts as no", {kEventCancel, kEventClose}, {kMbResultNone}, 1},
      {"window closed on the path page", {kEventNext, kEventClose}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFrontEnd person;
    for (FrontEndEvent e : c.events) person.script.push_back({e, nullptr});
    person.answers = c.answers;
    const std::string arg = "-D" + target;
    EXPECT_EQ(runSession(person, {arg.c_str()}), kExitCancelled);
    EXPECT_EQ(person.boxes.size(), c.boxes);
    for (const std::string& box : person.boxes) EXPECT_EQ(box, "Do you really want to cancel installation?");
    EXPECT_EQ(snapshot(target), "");
    EXPECT_EQ(starter(), "<none>");
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

// A signal while a page waits for the person ended the wizard without any
// clean-up: the kit's inflated copy stayed in the temporary directory.
TEST_F(SessionTest, TerminationSignalOnAPageEndsCancelledAndRemovesTheKitCopy) {
  makeKit(kFiles);
  for (int page : {kStateWelcome, kStateSelectPath}) {
    SCOPED_TRACE(page);
    ScriptedFrontEnd person;
    if (page == kStateSelectPath) person.script.push_back({kEventNext, nullptr});
    person.script.push_back({kEventNone, [] { raise(SIGTERM); }});
    const std::string arg = "-D" + target;
    EXPECT_EQ(runSession(person, {arg.c_str()}), kExitCancelled);
    EXPECT_EQ(person.pages.back(), kStateError);
    EXPECT_EQ(person.boxes, std::vector<std::string>()) << "nobody is there to answer";
    EXPECT_EQ(snapshot(target), "");
    EXPECT_EQ(kitCopies(), std::set<std::string>());
  }
}

TEST_F(SessionTest, CancelDuringTheCopyRollsBackWithoutAnErrorBox) {
  std::vector<KitFile> many;
  for (int i = 0; i < 40; ++i) many.push_back({"d\\f" + std::to_string(100 + i) + ".cfg", "new\n", kBaseTime});
  makeKit(many);
  write_file(t("mine/notes.txt"), "keep\n");
  const std::string before = snapshot(target);
  g_faults.targetPrefix = target + "/";
  g_faults.onCompareOpen = [](const std::string&) { usleep(20000); };
  ScriptedFrontEnd person;
  person.script = {{kEventCancel, nullptr, true}, {kEventNext, nullptr}};
  int status;
  {
    ScopedSysCalls seam(faulty_calls());
    const std::string arg = "-D" + target;
    status = runSession(person, {"-S", arg.c_str()});
  }
  EXPECT_EQ(status, kExitCancelled);
  EXPECT_EQ(person.pages, (std::vector<int>{kStateWelcome, kStateInstalling, kStateError}));
  EXPECT_EQ(person.boxes, std::vector<std::string>()) << "a cancellation that was asked for is no error";
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(kitCopies(), std::set<std::string>());
  EXPECT_EQ(backups(), std::set<std::string>());
}

TEST_F(SessionTest, EscapeOnTheLastPageAsksAndNoKeepsTheWizardOpen) {
  makeKit(kFiles);
  ScriptedFrontEnd person;
  person.script = {{kEventCancel, nullptr}, {kEventBack, nullptr}, {kEventNext, nullptr}};
  person.answers = {kMbResultNo};
  const std::string arg = "-D" + target;
  EXPECT_EQ(runSession(person, {"-S", arg.c_str()}), kExitInstalled) << "silent: no Finish to wait for";
  EXPECT_EQ(person.script.size(), 3u);

  person = ScriptedFrontEnd();
  person.script = {{kEventNext, nullptr}, {kEventNext, nullptr}, {kEventCancel, nullptr},
                   {kEventBack, nullptr}, {kEventNext, nullptr}};
  person.answers = {kMbResultNo};
  EXPECT_EQ(runSession(person, {arg.c_str()}), kExitInstalled);
  EXPECT_EQ(person.boxes, (std::vector<std::string>{"Do you really want to cancel installation?"}));
  EXPECT_TRUE(person.script.empty()) << "Back on the last page is nothing; Finish ends it";
}

}  // namespace
