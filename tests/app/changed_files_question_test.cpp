// The wizard's question about templates a person changed, with the real
// window and its boxes under an X server: the install session runs as the
// program runs it, a driver plays the person from inside GTK's own loop
// (clicking the wizard's buttons, answering the boxes), and the templates
// directory shows what each answer did.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/gtk_text.h"
#include "app/install_session.h"
#include "app/installer_dlg.h"
#include "app/string_resources.h"
#include "tests/app/gui_support.h"
#include "tests/app/gui_test_main.h"
#include "tests/install/engine_test_support.h"
#include "tests/support/unattended_extras.h"

// The window's module exports its table of operations under this name.
extern "C" const FrontEndOps* qrw5_front_end(int abiVersion);

namespace {

using namespace enginetest;

// What the person does, each once its moment has come.
enum class Do {
  kNext,       // the wizard's Next (Finish on the last page), on `page`
  kCancel,     // the wizard's Cancel, on `page`
  kReplace,    // the question's first answer
  kKeep,       // the question's second answer
  kEscapeBox,  // Escape in the question
  kYes,        // Yes in the cancellation's question
};

struct Step {
  Do what;
  int page = kStateNone;
};

// What the session showed: the pages, and of each box its text, its
// buttons' labels and the window it belongs to.
struct Shown {
  std::vector<int> pages;
  std::vector<std::string> boxes;
  std::vector<std::map<int, std::string>> labels;
  std::vector<GtkWindow*> parents;
};

Shown* g_shown = nullptr;
const FrontEndOps* g_window = nullptr;

// The window's own operations, the pages noted on their way.
const FrontEndOps& recordingOps() {
  static FrontEndOps ops = [] {
    g_window = qrw5_front_end(kFrontEndAbiVersion);
    FrontEndOps copy = *g_window;
    copy.showPage = [](void* self, const PageView& page) {
      g_shown->pages.push_back(page.state);
      g_window->showPage(self, page);
    };
    return copy;
  }();
  return ops;
}

GtkWidget* findButton(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_BUTTON(widget)) {
    const gchar* text = gtk_button_get_label(GTK_BUTTON(widget));
    if (text != nullptr && label == text) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = findButton(GTK_WIDGET(l->data), label);
  }
  g_list_free(children);
  return found;
}

// Takes the next step of `script` when its moment has come: a box's answer
// while that box is open, a button of the wizard on its page.
void drive(CInstallerDlg& dlg, std::vector<Step>& script, GtkWidget*& answered) {
  GtkWidget* box = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
  if (box != nullptr) {
    if (box == answered) return;  // answered, and on its way out
    answered = box;
    gchar* text = nullptr;
    g_object_get(box, "text", &text, nullptr);
    g_shown->boxes.push_back(text != nullptr ? text : "");
    g_free(text);
    std::map<int, std::string> labels;
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(box))));
    for (GList* l = buttons; l != nullptr; l = l->next) {
      const gchar* label = gtk_button_get_label(GTK_BUTTON(l->data));
      labels[gtk_dialog_get_response_for_widget(GTK_DIALOG(box), GTK_WIDGET(l->data))] = label ? label : "";
    }
    g_list_free(buttons);
    g_shown->labels.push_back(labels);
    g_shown->parents.push_back(gtk_window_get_transient_for(GTK_WINDOW(box)));
    const Do what = script.empty() ? Do::kEscapeBox : script.front().what;
    if (!script.empty() && what != Do::kNext && what != Do::kCancel) script.erase(script.begin());
    switch (what) {
      case Do::kReplace:
      case Do::kYes:
        gtk_button_clicked(GTK_BUTTON(gui_test::dialogButton(box, GTK_RESPONSE_YES)));
        break;
      case Do::kKeep:
        gtk_button_clicked(GTK_BUTTON(gui_test::dialogButton(box, GTK_RESPONSE_NO)));
        break;
      default:
        // What the Escape key binding of a dialog does; also the end of a
        // box nobody planned for.
        g_signal_emit_by_name(box, "close");
        break;
    }
    return;
  }
  if (script.empty() || g_shown->pages.empty()) return;
  const Step step = script.front();
  if ((step.what != Do::kNext && step.what != Do::kCancel) || g_shown->pages.back() != step.page) return;
  script.erase(script.begin());
  const char* key = step.what == Do::kCancel       ? "IDS_WIZARD_CANCEL"
                    : step.page == kStateSuccess ? "IDS_WIZARD_FINISH"
                                                   : "IDS_WIZARD_NEXT";
  GtkWidget* button = findButton(dlg.mainWindow(), gtk_text(LoadResString(key)));
  ASSERT_NE(button, nullptr) << key;
  gtk_button_clicked(GTK_BUTTON(button));
}

CommandLine parsed(std::vector<const char*> args) {
  args.insert(args.begin(), "qrw5-setup");
  return parseCommandLine(static_cast<int>(args.size()), args.data(), "C");
}

constexpr long kOldKit = kBaseTime;
constexpr long kNewKit = kBaseTime + 3600;

// The kit: first as installed, then a newer one of every file.
std::vector<KitFile> kitOf(const std::string& version, long time) {
  std::vector<KitFile> files;
  for (const std::string name : {"a", "b", "c", "d", "f", "sub\\e"}) {
    files.push_back({name + ".cfg", name.substr(name.size() - 1) + version + "\n", time});
  }
  return files;
}

class ChangedFilesQuestion : public EngineTest {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    EngineTest::SetUp();
    set_resource_lang(kLangEnglish);
    g_shown = &shown;
  }
  void TearDown() override {
    gui_test::stopDrivers();
    g_shown = nullptr;
    EngineTest::TearDown();
  }

  // The wizard on the kit at `kit`, played by `script`.
  int wizard(const std::string& kit, std::vector<const char*> args, std::vector<Step> script) {
    shown = Shown();
    FrontEndStart start;
    start.title = LoadResString("IDR_MAINFRAME");
    start.interrupted = [] { return false; };
    CInstallerDlg dlg(start);
    GtkWidget* answered = nullptr;
    gui_test::driveDialogs([&] {
      drive(dlg, script, answered);
      return false;
    });
    TerminationSignals signals;
    InstallSession session(W(kit), parsed(args), signals);
    const int status = session.run(recordingOps(), &dlg);
    gui_test::stopDrivers();
    // Only compared with the boxes' owners once the window is gone.
    window = GTK_WINDOW(dlg.mainWindow());
    EXPECT_TRUE(script.empty()) << script.size() << " steps not taken";
    return status;
  }

  Shown shown;
  GtkWindow* window = nullptr;
};

// What stands at a path: a file's bytes, a link's "-> target".
std::string standing(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  if (n >= 0) return "-> " + std::string(target, static_cast<size_t>(n));
  return exists(path) ? read_file(path) : "<none>";
}

TEST_F(ChangedFilesQuestion, AskedOnceOnTheDirectoryPageAndEachAnswerDoesWhatItSays) {
  const std::string oldKit = kits + "/old.efd";
  const std::string newKit = kits + "/new.efd";
  ASSERT_TRUE(make_kit(oldKit, kitOf("1", kOldKit)));
  ASSERT_TRUE(make_kit(newKit, kitOf("2", kNewKit)));
  const std::string question =
      "You have changed these templates since the last installation, and the distribution kit has newer "
      "versions of them:\n\na.cfg\nb.cfg\nsub/e.cfg\n\nReplace them with the kit's versions, or keep yours as "
      "they are?";
  const std::map<int, std::string> answers = {{GTK_RESPONSE_YES, "_Replace them, keeping my versions"},
                                              {GTK_RESPONSE_NO, "_Keep my versions"}};
  const std::string cancel = "Do you really want to cancel installation?";
  // As the person left them; as the new kit has them; and as the second
  // answer leaves them: their changed files and their link stay, what they
  // removed comes back, and the files they left alone are brought up to
  // date. A file of theirs newer than the kit's stays whatever the answer.
  const std::map<std::string, std::string> theirs = {
      {"a.cfg", "mine\n"}, {"b.cfg", "-> d.cfg"}, {"c.cfg", "<none>"}, {"d.cfg", "d1\n"},
      {"f.cfg", "newer than the kit's\n"}, {"sub/e.cfg", "mine too\n"}};
  const std::map<std::string, std::string> fresh = {{"a.cfg", "a2\n"}, {"b.cfg", "b2\n"}, {"c.cfg", "c2\n"},
                                                    {"d.cfg", "d2\n"}, {"f.cfg", "f2\n"}, {"sub/e.cfg", "e2\n"}};
  const std::map<std::string, std::string> replaced = {
      {"a.cfg", "a2\n"}, {"b.cfg", "b2\n"}, {"c.cfg", "c2\n"}, {"d.cfg", "d2\n"},
      {"f.cfg", "newer than the kit's\n"}, {"sub/e.cfg", "e2\n"}};
  const std::map<std::string, std::string> kept = {
      {"a.cfg", "mine\n"}, {"b.cfg", "-> d.cfg"}, {"c.cfg", "c2\n"}, {"d.cfg", "d2\n"},
      {"f.cfg", "newer than the kit's\n"}, {"sub/e.cfg", "mine too\n"}};
  const std::vector<int> wizardPages = {kStateWelcome, kStateSelectPath, kStateInstalling, kStateSuccess};
  const std::vector<Step> toTheQuestion = {{Do::kNext, kStateWelcome}, {Do::kNext, kStateSelectPath}};
  auto then = [&](std::vector<Step> more) {
    std::vector<Step> all = toTheQuestion;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const struct Case {
    const char* name;
    bool touched;  // the person changed files after the first install
    std::vector<const char*> args;
    std::vector<Step> script;
    int status;
    std::vector<std::string> boxes;
    std::vector<int> pages;
    const std::map<std::string, std::string>* after;
  } cases[] = {
      {"replace", true, {}, then({{Do::kReplace}, {Do::kNext, kStateSuccess}}), kExitInstalled, {question},
       wizardPages, &replaced},
      {"keep", true, {}, then({{Do::kKeep}, {Do::kNext, kStateSuccess}}), kExitInstalled, {question},
       wizardPages, &kept},
      // Nothing is copied, and the person is still on the directory page:
      // Cancel there asks as ever.
      {"escape", true, {}, then({{Do::kEscapeBox}, {Do::kCancel, kStateSelectPath}, {Do::kYes}}),
       kExitCancelled, {question, cancel}, {kStateWelcome, kStateSelectPath}, &theirs},
      // Nothing of theirs to lose: nothing to ask.
      {"untouched", false, {}, then({{Do::kNext, kStateSuccess}}), kExitInstalled, {}, wizardPages, &fresh},
      // The command line has answered.
      {"--keep-changed", true, {"--keep-changed"}, then({{Do::kNext, kStateSuccess}}), kExitInstalled, {},
       wizardPages, &kept},
      // A silent run asks nothing and follows the rule.
      {"silent", true, {"-S"}, {}, kExitInstalled, {}, {kStateWelcome, kStateInstalling, kStateSuccess}, &replaced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = target + "/" + c.name;
    const std::string arg = "-D" + dir;
    ConsoleReport console([](const std::string&) {}, false, 0);
    ASSERT_EQ(runUnattended(W(oldKit), parsed({arg.c_str()}), console), kExitInstalled);
    if (c.touched) {
      // Each written long before the new kit was made, but for f.cfg.
      write_file(dir + "/a.cfg", "mine\n");
      set_time(dir + "/a.cfg", kOldKit + 60);
      write_file(dir + "/sub/e.cfg", "mine too\n");
      set_time(dir + "/sub/e.cfg", kOldKit + 60);
      write_file(dir + "/f.cfg", "newer than the kit's\n");
      set_time(dir + "/f.cfg", kNewKit + 60);
      ASSERT_EQ(unlink((dir + "/b.cfg").c_str()), 0);
      ASSERT_EQ(symlink("d.cfg", (dir + "/b.cfg").c_str()), 0);
      ASSERT_EQ(unlink((dir + "/c.cfg").c_str()), 0);
    }
    const std::string before = snapshot(dir);
    std::vector<const char*> args = c.args;
    args.push_back(arg.c_str());
    EXPECT_EQ(wizard(newKit, args, c.script), c.status);
    EXPECT_EQ(shown.boxes, c.boxes);
    EXPECT_EQ(shown.pages, c.pages);
    if (!c.boxes.empty() && c.boxes[0] == question) {
      EXPECT_EQ(shown.labels[0], answers);
      EXPECT_EQ(shown.parents[0], window) << "the box belongs to the wizard";
    }
    for (const auto& file : *c.after) EXPECT_EQ(standing(dir + "/" + file.first), file.second) << file.first;
    if (c.status == kExitCancelled) {
      EXPECT_EQ(snapshot(dir), before);
    }
  }
}

}  // namespace
