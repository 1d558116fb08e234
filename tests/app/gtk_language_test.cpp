// The language of GTK's own texts: with -Lde, -Lru, -Lka or -Lvi the folder
// chooser, GTK's stock labels and the message boxes speak the wizard's
// language whatever the locale (C, C.UTF-8, a German one), English where the
// system has no GTK catalogue for it, and a run without a display keeps its
// environment and locale.
//
// GTK reads its catalogue as it starts and can start once a process, so each
// case runs in a child process of its own: it sets up the environment as the
// program would find it, starts GTK through the controller's initDisplay,
// shows the path page's folder chooser and a question, and reports what they
// said; the parent checks. Screenshots of both go to QRW5_TEST_SHOTS, when
// set, for a person to look at.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/gtk_language.h"
#include "app/gtk_text.h"
#include "app/images.h"
#include "app/installer_dlg.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "app/wizard_pages.h"
#include "platform/text_utils.h"
#include "tests/app/gui_support.h"
#include "tests/support/temp_env.h"

namespace {

using Report = std::map<std::string, std::string>;

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;  // value null: unset
  const char* lang;       // -L code
  const char* forceCode;  // not null: GtkMessagesLanguage of this code instead
};

void collectLabels(GtkWidget* widget, gpointer data) {
  auto* texts = static_cast<std::string*>(data);
  if (GTK_IS_LABEL(widget)) *texts += std::string(gtk_label_get_label(GTK_LABEL(widget))) + "|";
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collectLabels, data);
}

// A screenshot for a person to look at, when QRW5_TEST_SHOTS names a folder.
void saveShot(GtkWidget* window, const std::string& name) {
  const char* dir = std::getenv("QRW5_TEST_SHOTS");
  if (dir == nullptr || *dir == 0) return;
  gui_test::savePng(window, std::string(dir) + "/" + name + ".png");
}

// The child: everything here runs in a process that ends with _exit.
Report runChild(const Case& c) {
  Report report;
  for (const auto& var : c.env) {
    if (var.second != nullptr)
      setenv(var.first, var.second, 1);
    else
      unsetenv(var.first);
  }
  // As the program starts: the locale from the environment, then the language.
  std::setlocale(LC_ALL, "");
  set_resource_lang(get_lang_id_by_lang_code(c.lang));
  const std::string ctypeBefore = std::setlocale(LC_CTYPE, nullptr);
  const std::string numericBefore = std::setlocale(LC_NUMERIC, nullptr);
  const std::string messagesBefore = std::setlocale(LC_MESSAGES, nullptr);
  const char* languageBefore = std::getenv("LANGUAGE");
  report["LANGUAGE before"] = languageBefore != nullptr ? languageBefore : "<unset>";
  report["LC_MESSAGES before"] = messagesBefore;

  int argc = 1;
  char name[] = "gtk_language_tests";
  char* args[] = {name, nullptr};
  char** argv = args;
  bool started;
  if (c.forceCode != nullptr) {
    GtkMessagesLanguage language(c.forceCode);
    gtk_disable_setlocale();
    started = gtk_init_check(&argc, &argv) != FALSE;
  } else {
    started = CInstallerDlg::initDisplay(&argc, &argv);
  }
  report["started"] = started ? "yes" : "no";
  const std::string ctype = std::setlocale(LC_CTYPE, nullptr);
  report["ctype kept"] = ctypeBefore == ctype ? "yes" : "no";
  report["numeric kept"] = numericBefore == std::setlocale(LC_NUMERIC, nullptr) ? "yes" : "no";
  report["LC_MESSAGES"] = std::setlocale(LC_MESSAGES, nullptr);
  report["LC_CTYPE"] = ctype;
  const char* language = std::getenv("LANGUAGE");
  report["LANGUAGE"] = language != nullptr ? language : "<unset>";
  const char* charset = std::getenv("CHARSET");
  report["CHARSET"] = charset != nullptr ? charset : "<unset>";
  report["strerror"] = narrow_utf8(system_error_text(ENOSPC));
  if (!started) return report;

  // The chooser's dates: a translated format through strftime, which takes
  // it in the locale's encoding; one that does not convert shows "Unknown".
  const gchar* yesterdayFormat = g_dgettext("gtk20", "Yesterday at %H:%M");
  GDate* today = g_date_new();
  g_date_set_time_t(today, std::time(nullptr));
  gchar day[256] = "";
  report["yesterday"] = g_date_strftime(day, sizeof day, yesterdayFormat, today) > 0 ? day : "<none>";
  g_date_free(today);

  GtkStockItem item;
  report["stock cancel"] = gtk_stock_lookup(GTK_STOCK_CANCEL, &item) ? item.label : "<none>";

  // The path page in a window of the wizard's size, and its chooser.
  gui_test::WizardWindow win;
  gtk_window_set_title(GTK_WINDOW(win.window), gtk_text(LoadResString("IDR_MAINFRAME")).c_str());
  GdkPixbuf* picture = create_back_image();
  DirSelectPage page(win.area, picture);
  gui_test::WizardWindow::showWidgets(page.widgets);
  win.showAndWait();
  // A folder with a subfolder changed yesterday: the chooser shows its date
  // as "Yesterday at ..." in the language chosen, a format that GLib must
  // be able to pass to strftime in the locale's encoding.
  const test_support::TempDir folder;
  const std::string sub = folder / "Vorlagen";
  mkdir(sub.c_str(), 0700);
  struct timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 24 * 60 * 60;
  times[1] = times[0];
  utimensat(AT_FDCWD, sub.c_str(), times, 0);
  gtk_entry_set_text(GTK_ENTRY(page.entry), folder.path().c_str());
  const std::string shot = std::string(c.name);
  int ticks = 0;
  gui_test::driveDialogs([&report, &shot, &ticks] {
    GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (chooser == nullptr) return false;
    // Let it list the folder and draw its rows.
    if (++ticks < 15) return false;
    std::string texts;
    gtk_container_forall(GTK_CONTAINER(chooser), collectLabels, &texts);
    report["chooser"] = texts;
    std::string buttons = "|";
    gtk_container_forall(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(chooser))), collectLabels, &buttons);
    report["chooser buttons"] = buttons;
    saveShot(chooser, shot + "-chooser");
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return true;
  });
  gtk_button_clicked(GTK_BUTTON(page.browseButton));
  gui_test::stopDrivers();

  // The path entry's menu (the Menu key), as it is about to be shown.
  struct PoppedUp {
    std::string texts;
    GtkWidget* menu = nullptr;
  } popped;
  g_signal_connect_after(page.entry, "populate-popup", G_CALLBACK(+[](GtkEntry*, GtkMenu* menu, gpointer data) {
                           auto* seen = static_cast<PoppedUp*>(data);
                           seen->menu = GTK_WIDGET(menu);
                           seen->texts = "|";
                           GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
                           for (GList* l = items; l != nullptr; l = l->next) {
                             if (GTK_IS_SEPARATOR_MENU_ITEM(l->data)) continue;
                             GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
                             if (child != nullptr && GTK_IS_LABEL(child))
                               seen->texts += std::string(gtk_label_get_label(GTK_LABEL(child))) + "|";
                           }
                           g_list_free(items);
                         }),
                         &popped);
  gtk_widget_grab_focus(page.entry);
  gboolean handled = FALSE;
  g_signal_emit_by_name(page.entry, "popup-menu", &handled);
  for (int i = 0; i < 400 && popped.menu == nullptr; ++i) gui_test::pumpFor(5);
  report["entry menu"] = popped.texts;
  if (popped.menu != nullptr) gtk_menu_popdown(GTK_MENU(popped.menu));
  g_signal_handlers_disconnect_by_data(page.entry, &popped);
  gui_test::pumpEvents();

  gui_test::driveDialogs([&report, &shot] {
    GtkWidget* box = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
    if (box == nullptr) return false;
    std::string texts = "|";
    gtk_container_forall(GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(box))), collectLabels, &texts);
    report["box buttons"] = texts;
    saveShot(box, shot + "-question");
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NO);
    return true;
  });
  messageBoxFor(GTK_WINDOW(win.window), LoadResString("IDS_ACCEPT_CANCEL"), kMbQuestion | kMbYesNo);
  gui_test::stopDrivers();
  g_object_unref(picture);
  return report;
}

// Runs `c` in a child and gives back its report ("child" says how it ended).
Report runCase(const Case& c) {
  int fds[2];
  if (pipe(fds) != 0) return Report{{"child", "no pipe"}};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return Report{{"child", "no fork"}};
  if (pid == 0) {
    close(fds[0]);
    alarm(60);
    // What GTK and GLib print goes to a file of the child's own, reported.
    char errName[] = "/tmp/gtk_language_stderr.XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd >= 0) {
      unlink(errName);
      dup2(errFd, 2);
    }
    std::string out;
    Report report = runChild(c);
    if (errFd >= 0) {
      std::string printed;
      char chunk[1024];
      for (off_t at = 0;;) {
        const ssize_t n = pread(errFd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        printed.append(chunk, static_cast<size_t>(n));
        at += n;
      }
      for (char& ch : printed) {
        if (ch == '\n' || ch == '\t') ch = ' ';
      }
      report["stderr"] = printed;
    }
    for (const auto& entry : report) out += entry.first + "\t" + entry.second + "\n";
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Report report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) report[line.substr(0, tab)] = line.substr(tab + 1);
  }
  report["child"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "died";
  return report;
}

bool has(const Report& r, const std::string& key, const std::string& part) {
  const auto it = r.find(key);
  return it != r.end() && it->second.find(part) != std::string::npos;
}

std::string at(const Report& r, const std::string& key) {
  const auto it = r.find(key);
  return it != r.end() ? it->second : "<missing>";
}

// What every case starts from: no locale or language variable of the
// driver's own. A case's German LANG without its LOCPATH names a locale the
// system may lack: the C library then falls back to "C", as it does on such
// a desktop.
const std::pair<const char*, const char*> kClean[] = {
    {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANGUAGE", nullptr}, {"LANG", nullptr},
    {"LOCPATH", nullptr}};

std::vector<std::pair<const char*, const char*>> env(
    std::initializer_list<std::pair<const char*, const char*>> set) {
  std::vector<std::pair<const char*, const char*>> all(std::begin(kClean), std::end(kClean));
  all.insert(all.end(), set);
  return all;
}

struct Expected {
  const char* stockCancel;
  const char* chooserPart;  // a text of the chooser (its "Create Folder" button)
  const char* yes;
  const char* no;
  const char* strerror;
  const char* yesterday;  // the start of the chooser's date of yesterday
};

class GtkLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) {
      if (std::getenv("QRW5_REQUIRE_DISPLAY") != nullptr) FAIL() << "no X display";
      GTEST_SKIP() << "no X display";
    }
  }
};

TEST_F(GtkLanguage, GtksTextsFollowTheChosenLanguageWhateverTheLocale) {
  // Generated for the children where the system lacks them; only the cases
  // that name them see their LOCPATH, since C.UTF-8 is not found through it.
  // One at a time: the C library remembers a locale it did not find under
  // one LOCPATH.
  std::string locPath;
  for (const char* charmap : {"UTF-8", "ISO-8859-1"}) {
    const std::string name = std::string("de_DE.") + charmap;
    const test_support::ScopedLocale locale(name.c_str(), "de_DE", charmap);
    ASSERT_TRUE(locale.available()) << name << ": localedef (package locales)?";
    if (const char* generated = std::getenv("LOCPATH")) locPath = generated;
  }
  const char* const locPathOrNone = locPath.empty() ? nullptr : locPath.c_str();
  const Expected de = {"_Abbrechen", "Ordner anle_gen", "_Ja", "_Nein",
                       "Auf dem Gerät ist kein Speicherplatz mehr verfügbar", "Gestern um "};
  const Expected ru = {"О_тменить", "Создать п_апку", "_Да", "_Нет",
                       "На устройстве не осталось свободного места", "Вчера в "};
  // GTK's Georgian catalogue has the chooser but not the stock labels.
  const Expected ka = {"_Cancel", "საქაღალდეს _შექმნა", "_დიახ", "_არა", "No space left on device",
                       nullptr};
  const Expected vi = {"_Thôi", "Tạo thư _mục", "_Có", "_Không", nullptr, nullptr};
  const Expected en = {"_Cancel", "Create Fo_lder", "_Yes", "_No", "No space left on device",
                       "Yesterday at "};
  const struct {
    Case run;
    const Expected* expected;
  } cases[] = {
      {{"de-C.UTF-8", env({{"LANG", "C.UTF-8"}}), "de", nullptr}, &de},
      {{"de-C", env({{"LC_ALL", "C"}}), "de", nullptr}, &de},
      {{"ru-C.UTF-8", env({{"LANG", "C.UTF-8"}}), "ru", nullptr}, &ru},
      {{"ru-C", env({{"LANG", "C"}}), "ru", nullptr}, &ru},
      {{"ru-POSIX", env({{"LC_ALL", "POSIX"}}), "ru", nullptr}, &ru},
      {{"ru-German", env({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de:en"}}), "ru", nullptr}, &ru},
      {{"ru-German-messages", env({{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANGUAGE", "de"}}),
        "ru", nullptr},
       &ru},
      {{"ka-C.UTF-8", env({{"LANG", "C.UTF-8"}}), "ka", nullptr}, &ka},
      {{"ka-C", env({{"LANG", "C"}}), "ka", nullptr}, &ka},
      {{"vi-C.UTF-8", env({{"LANG", "C.UTF-8"}}), "vi", nullptr}, &vi},
      {{"vi-German", env({{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de"}}), "vi", nullptr}, &vi},
      {{"en-German-language", env({{"LANG", "C.UTF-8"}, {"LANGUAGE", "de:ru"}}), "en", nullptr}, &en},
      // A German desktop for real (the locale generated): its messages
      // would be German without the chosen language.
      {{"ru-de_DE.UTF-8", env({{"LANG", "de_DE.UTF-8"}, {"LOCPATH", locPathOrNone}}), "ru", nullptr}, &ru},
      // A Latin-1 locale: German texts, dates and reasons all fit it.
      {{"de-de_DE.ISO-8859-1", env({{"LANG", "de_DE.ISO-8859-1"}, {"LOCPATH", locPathOrNone}}), "de",
        nullptr},
       &de},
      // A language the system has no GTK catalogue for: English, not the
      // environment's German.
      {{"no-catalogue", env({{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}), "en", "xx"}, &en},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.name);
    // Each child is the X server's only client while it runs. An Xvfb that
    // resets when its last client leaves refuses a connection made during
    // the reset now and then; the ctest entry's server (with_xvfb.py) does
    // not reset, so every child finds it ready at the first try.
    const Report r = runCase(c.run);
    ASSERT_EQ(at(r, "child"), "ok");
    ASSERT_EQ(at(r, "started"), "yes") << at(r, "stderr");
    EXPECT_EQ(at(r, "stderr"), "");
    EXPECT_EQ(at(r, "stock cancel"), c.expected->stockCancel);
    EXPECT_TRUE(has(r, "chooser", c.expected->chooserPart)) << at(r, "chooser");
    // GTK's own buttons and menu items take the wizard's texts: GTK has no
    // catalogue, or an incomplete one, for some of its languages.
    set_resource_lang(get_lang_id_by_lang_code(c.run.lang));
    auto table = [](std::initializer_list<const char*> keys) {
      std::string texts = "|";
      for (const char* key : keys) texts += narrow_utf8(LoadResString(key)) + "|";
      return texts;
    };
    for (const char* key : {"IDS_WIZARD_CANCEL", "IDS_BUTTON_OPEN"}) {
      EXPECT_TRUE(has(r, "chooser buttons", table({key}))) << at(r, "chooser buttons");
    }
    EXPECT_EQ(at(r, "chooser buttons").size(), table({"IDS_WIZARD_CANCEL", "IDS_BUTTON_OPEN"}).size());
    EXPECT_EQ(at(r, "entry menu"),
              table({"IDS_MENU_CUT", "IDS_MENU_COPY", "IDS_MENU_PASTE", "IDS_MENU_DELETE", "IDS_MENU_SELECTALL",
                     "IDS_MENU_INPUTMETHODS", "IDS_MENU_UNICODE"}));
    EXPECT_TRUE(has(r, "box buttons", std::string("|") + c.expected->yes + "|")) << at(r, "box buttons");
    EXPECT_TRUE(has(r, "box buttons", std::string("|") + c.expected->no + "|")) << at(r, "box buttons");
    // Only the messages' locale may change, and only from "C" to "C.UTF-8":
    // the program's conversions depend on the character type.
    EXPECT_EQ(at(r, "ctype kept"), "yes");
    EXPECT_EQ(at(r, "numeric kept"), "yes");
    EXPECT_EQ(at(r, "LANGUAGE"), c.run.forceCode != nullptr ? c.run.forceCode : c.run.lang);
    // The system's reasons in the window follow too, whole even where the
    // characters are ASCII only.
    if (c.expected->strerror != nullptr) {
      EXPECT_EQ(at(r, "strerror"), c.expected->strerror);
    }
    EXPECT_EQ(at(r, "strerror").find('?'), std::string::npos) << at(r, "strerror");
    EXPECT_NE(at(r, "yesterday"), "<none>") << "the chooser would show dates as unknown";
    if (c.expected->yesterday != nullptr) {
      EXPECT_EQ(at(r, "yesterday").rfind(c.expected->yesterday, 0), 0u) << at(r, "yesterday");
    }
  }
}

// Without a display the run goes on on the console exactly as before: the
// environment, the messages' locale and the system's texts as they were.
TEST_F(GtkLanguage, NoDisplayLeavesEnvironmentAndLocaleAsTheyWere) {
  const struct {
    Case run;
    const char* language;
    const char* messages;
  } cases[] = {
      {{"nodisplay-C", env({{"LC_ALL", "C"}, {"DISPLAY", nullptr}, {"LANGUAGE", "de:en"}}), "ru", nullptr},
       "de:en",
       "C"},
      {{"nodisplay-C.UTF-8", env({{"LANG", "C.UTF-8"}, {"DISPLAY", nullptr}}), "de", nullptr},
       "<unset>",
       "C.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run.name);
    const Report r = runCase(c.run);
    ASSERT_EQ(at(r, "child"), "ok");
    EXPECT_EQ(at(r, "started"), "no");
    EXPECT_EQ(at(r, "LANGUAGE"), c.language);
    EXPECT_EQ(at(r, "LC_MESSAGES"), c.messages);
    EXPECT_EQ(at(r, "LC_CTYPE"), c.messages);
    EXPECT_EQ(at(r, "CHARSET"), "<unset>");
  }
  // Under C the system's reasons stay in English.
  const Report r = runCase(cases[0].run);
  EXPECT_EQ(at(r, "strerror"), "No space left on device");
}

}  // namespace
