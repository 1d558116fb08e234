// The wizard pages with the real GTK: positions and sizes at the default
// font in a 500 x 360 window, texts, the progress bar, the check box, the
// path entry and the folder chooser.
#include "app/wizard_pages.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/images.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"
#include "tests/app/gui_support.h"
#include "tests/app/gui_test_main.h"
#include "tests/support/temp_env.h"

namespace {

using gui_test::Box;
using gui_test::boxIn;
using gui_test::WizardWindow;

class WizardPages : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    savedLang_ = get_resource_lang();
    set_resource_lang(kLangEnglish);
    picture_ = create_back_image();
    ASSERT_NE(picture_, nullptr);
  }
  void TearDown() override {
    gui_test::stopDrivers();
    if (picture_ != nullptr) g_object_unref(picture_);
    set_resource_lang(savedLang_);
  }

  static std::string res(const char* key) { return narrow_utf8(LoadResString(key)); }

  GdkPixbuf* picture_ = nullptr;

 private:
  LangIdType savedLang_ = kLangNone;
};

// A place in the window (x, y) and a size; kAny: not looked at; kNatural:
// at least what the widget asks for.
constexpr int kAny = -1000;
constexpr int kNatural = -1;

struct Expected {
  const char* name;
  int x, y;
  int width, height;
};

void expectLayout(GtkWidget* window, const std::vector<GtkWidget*>& widgets,
                  const std::vector<Expected>& expected) {
  ASSERT_EQ(widgets.size(), expected.size());
  for (size_t i = 0; i < widgets.size(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    GtkWidget* w = widgets[i];
    EXPECT_TRUE(gtk_widget_get_visible(w));
    EXPECT_TRUE(gtk_widget_get_mapped(w));
    const Box b = boxIn(window, w);
    if (e.x != kAny) {
      EXPECT_EQ(b.x, e.x);
    }
    if (e.y != kAny) {
      EXPECT_EQ(b.y, e.y);
    }
    GtkRequisition natural;
    gtk_widget_get_child_requisition(w, &natural);
    if (e.width == kNatural) {
      EXPECT_GE(b.width, natural.width);
    } else if (e.width != kAny) {
      EXPECT_EQ(b.width, e.width);
    }
    if (e.height == kNatural) {
      EXPECT_GE(b.height, natural.height);
    } else if (e.height != kAny) {
      EXPECT_EQ(b.height, e.height);
    }
    // Everything stays inside the window and above the controller's strip.
    EXPECT_LE(b.x + b.width, 500);
    EXPECT_LE(b.y + b.height, 310);
  }
}

TEST_F(WizardPages, MainAreaLabel) {
  WizardWindow win;
  GtkWidget* label = createMainAreaLabel(win.area);
  EXPECT_TRUE(GTK_IS_LABEL(label));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "");
  EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(label)));
  gfloat ax = -1, ay = -1;
  gtk_misc_get_alignment(GTK_MISC(label), &ax, &ay);
  EXPECT_EQ(ax, 0.0f);
  EXPECT_EQ(ay, 0.0f);
  EXPECT_FALSE(gtk_widget_get_visible(label));
  gtk_widget_show_all(mainAreaOf(label));
  win.showAndWait();
  GtkRequisition wanted;
  gtk_widget_get_child_requisition(label, &wanted);
  EXPECT_EQ(wanted.width, 330) << "the width the lines wrap at, at the default font";
  const Box b = boxIn(win.window, label);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 0);
  EXPECT_EQ(b.height, 310) << "the room left over";
}

TEST_F(WizardPages, MessagePageLayoutAndText) {
  WizardWindow win;
  MessagePage page(win.area, picture_, u"Welcome %s 100% <b>x</b>");
  EXPECT_EQ(page.parent, win.area);
  EXPECT_EQ(gtk_widget_get_parent(page.root), win.area);
  ASSERT_EQ(page.widgets.size(), 2u);
  EXPECT_EQ(page.widgets[0], page.image);
  EXPECT_EQ(page.widgets[1], page.label);
  EXPECT_FALSE(gtk_widget_get_visible(page.root));
  for (GtkWidget* w : page.widgets) EXPECT_FALSE(gtk_widget_get_visible(w));
  // Shown literally: no format, no markup.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page.label)), "Welcome %s 100% <b>x</b>");
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(page.image)), picture_);

  page.show();
  page.onShow();
  win.showAndWait();
  expectLayout(win.window, page.widgets,
               {{"image", 0, 0, 158, 286}, {"label", 170, 10, 330, 300}});
  page.hide();
  EXPECT_FALSE(gtk_widget_get_visible(page.root));

  page.setMessage(u"Конфигурация");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(page.label)), "Конфигурация");
}

TEST_F(WizardPages, SuccessPageLayoutAndCheckBoxOnAtFirst) {
  WizardWindow win;
  SuccessFinalPage page(win.area, picture_, LoadResString("IDS_SUCCESS_FINISH"));
  ASSERT_EQ(page.widgets.size(), 3u);
  EXPECT_EQ(page.widgets[0], page.image);
  EXPECT_EQ(page.widgets[1], page.label);
  EXPECT_EQ(page.widgets[2], page.checkBox);
  EXPECT_TRUE(GTK_IS_CHECK_BUTTON(page.checkBox));
  EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(page.checkBox))),
            "_Open description of distribution package");
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.label))),
            "Configuration installed successfully.");
  EXPECT_TRUE(page.isShowReadmeChecked());

  // Shown widget by widget, with the boxes they are packed in.
  WizardWindow::showWidgets(page.widgets);
  page.onShow();
  win.showAndWait();
  EXPECT_TRUE(page.isShowReadmeChecked());
  expectLayout(win.window, page.widgets,
               {{"image", 0, 0, 158, 286},
                {"label", 170, 10, 330, 154},
                {"checkBox", 170, 170, kNatural, kNatural}});

  gtk_button_clicked(GTK_BUTTON(page.checkBox));
  EXPECT_FALSE(page.isShowReadmeChecked());
  gtk_button_clicked(GTK_BUTTON(page.checkBox));
  EXPECT_TRUE(page.isShowReadmeChecked());
}

TEST_F(WizardPages, DirSelectPageLayoutAndTexts) {
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  ASSERT_EQ(page.widgets.size(), 5u);
  EXPECT_EQ(page.widgets[0], page.image);
  EXPECT_EQ(page.widgets[1], page.label);
  EXPECT_EQ(page.widgets[2], page.captionLabel);
  EXPECT_EQ(page.widgets[3], page.entry);
  EXPECT_EQ(page.widgets[4], page.browseButton);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.label))),
            "Specify path to template directory. The installation program will install "
            "templates and configuration files to the specified directory.");
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.captionLabel))), "Template directory:");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(page.browseButton)), "B_rowse…");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page.entry)), "");
  EXPECT_TRUE(page.getPath().empty());

  page.show();
  page.onShow();
  win.showAndWait();
  expectLayout(win.window, page.widgets,
               {{"image", 0, 0, 158, 286},
                {"label", 170, 10, 330, kNatural},
                {"captionLabel", 170, kAny, kNatural, kNatural},
                {"entry", 170, 275, kAny, 30},
                {"browseButton", kAny, 275, kNatural, 30}});
  // The button as wide as its word, at the right edge; the entry takes
  // the rest of the row.
  const Box entry = boxIn(win.window, page.entry);
  const Box browse = boxIn(win.window, page.browseButton);
  EXPECT_EQ(browse.x + browse.width, 490);
  EXPECT_EQ(entry.x + entry.width + 10, browse.x);
  EXPECT_GE(entry.width, 200);
  // The prompt ends above the caption, and the caption above the entry.
  const Box prompt = boxIn(win.window, page.label);
  const Box caption = boxIn(win.window, page.captionLabel);
  EXPECT_LE(prompt.y + prompt.height, caption.y);
  EXPECT_LE(caption.y + caption.height, 275);
  EXPECT_GE(caption.y, 250);
}

TEST_F(WizardPages, ProgressPageLayoutAndProgress) {
  WizardWindow win;
  ProgressPage page(win.area, picture_);
  ASSERT_EQ(page.widgets.size(), 4u);
  EXPECT_EQ(page.widgets[0], page.image);
  EXPECT_EQ(page.widgets[1], page.label);
  EXPECT_EQ(page.widgets[2], page.progressBar);
  EXPECT_EQ(page.widgets[3], page.fileLabel);
  EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(page.image)), picture_) << "the same picture as the other pages";
  EXPECT_EQ(page.startText, "Files being copied...");
  EXPECT_EQ(page.finishText, "Copying complete...");
  // setProgress(0) at construction.
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.label))), "Files being copied...");
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.progressBar)), 0.0);
  EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(page.progressBar)), "0%");

  page.show();
  page.onShow();
  win.showAndWait();
  expectLayout(win.window, page.widgets,
               {{"image", 0, 0, 158, 286},
                {"label", 170, 10, 320, kNatural},
                {"progressBar", 170, kAny, 320, kNatural},
                {"fileLabel", 170, kAny, 320, kNatural}});
  // One below the other, in that order.
  EXPECT_LE(boxIn(win.window, page.label).y + boxIn(win.window, page.label).height,
            boxIn(win.window, page.progressBar).y);
  EXPECT_GE(boxIn(win.window, page.progressBar).height, 20);
  EXPECT_LE(boxIn(win.window, page.progressBar).y + boxIn(win.window, page.progressBar).height,
            boxIn(win.window, page.fileLabel).y);

  struct Case {
    int percent;
    const char* text;
    double fraction;
    const char* barText;
  };
  const Case cases[] = {
      {99, "Files being copied...", 0.99, "99%"}, {100, "Copying complete...", 1.0, "100%"},
      {40, "Files being copied...", 0.40, "40%"}, {0, "Files being copied...", 0.0, "0%"},
      {101, "Files being copied...", 1.0, "100%"},
  };
  for (const Case& c : cases) {
    page.setProgress(c.percent);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.label))), c.text) << c.percent;
    EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(page.progressBar)), c.fraction,
                1e-9)
        << c.percent;
    EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(page.progressBar)), c.barText);
  }
  // No measure (a rollback, a wait for another run): the heading the page
  // was given, on the label and in the bar, and the bar moves; the copy's
  // heading comes back with the next page of a copy.
  page.setHeading(u"Rolling back changes...");
  for (const int percent : {-1, -3}) {
    EXPECT_EQ(page.setProgress(percent), "Rolling back changes...");
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.label))), "Rolling back changes...");
    EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(page.progressBar)), "Rolling back changes...");
  }
  page.setHeading(u"Files being copied...");
  EXPECT_EQ(page.setProgress(7), "7%");
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.label))), "Files being copied...");
}

// The file line shows any path on one line of the page's width: a long one
// loses its middle, a control character shows as "?".
TEST_F(WizardPages, ProgressFileLineFitsAnyPath) {
  WizardWindow win;
  ProgressPage page(win.area, picture_);
  page.show();
  win.showAndWait();
  const std::string longName(600, 'n');
  const struct {
    WString path;
    std::string shown;
  } cases[] = {
      {u"/home/u/.qrw5/t/a.cfg", "/home/u/.qrw5/t/a.cfg"},
      {u"/tmp/line\nend\t\u0448.cfg", "/tmp/line?end?\xD1\x88.cfg"},
      {u"/home/u/" + widen_utf8(longName) + u"/last.cfg", "/home/u/" + longName + "/last.cfg"},
      {WString(), " "},
  };
  for (const auto& c : cases) {
    page.setFile(c.path);
    gui_test::pumpFor(30);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(page.fileLabel))), c.shown);
    EXPECT_EQ(boxIn(win.window, page.fileLabel).width, 320);
    EXPECT_EQ(win.window->allocation.width, 500) << "a long path does not widen the window";
    int width = 0, height = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(page.fileLabel)), &width, &height);
    EXPECT_LE(width, 320);
  }
}

bool utf8Locale() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

TEST_F(WizardPages, PathRoundTripWithNonAscii) {
  if (!utf8Locale()) GTEST_SKIP() << "needs a UTF-8 locale";
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  const WString paths[] = {
      u"/home/пользователь/Шаблоны",
      u"/tmp/Vorlagenverzeichnis äöü ß/",
      u"/srv/\u10E8\u10D0\u10D1\u10DA\u10DD\u10DC\u10D8",
      u"C:\\t\\a",
      u"relative dir with  two blanks",
  };
  for (const WString& path : paths) {
    page.setPath(path);
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(page.entry))), narrow_utf8(path));
    EXPECT_EQ(page.getPath(), path);
  }
  // The narrow form goes in unchanged.
  page.setPath(std::string("/tmp/\xC3\xBC"));
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page.entry)), "/tmp/\xC3\xBC");
  EXPECT_EQ(page.getPath(), u"/tmp/\u00FC");
  page.setPath(std::string());
  EXPECT_TRUE(page.getPath().empty());
}

// The path entry in each kind of locale: GTK is given UTF-8, whatever the
// locale, and the entry gives back exactly the path it shows, whose bytes on
// disk are the locale's (UTF-8 in C and POSIX, Latin-1 in a Latin-1 locale).
struct EntryCase {
  const char* locale;
  const char* source;  // for localedef when the system lacks the locale
  const char* charmap;
  WString path;
  std::string bytes;  // narrow_lib of the path; empty: it names no file here
};

const EntryCase kEntryCases[] = {
    {"C", nullptr, nullptr, u"/tmp/\u00FC", "/tmp/\xC3\xBC"},
    {"POSIX", nullptr, nullptr, u"/home/h\u00f6m\u00e9/.qrw5/Qr/qrw5/tmplts/",
     "/home/h\xC3\xB6m\xC3\xA9/.qrw5/Qr/qrw5/tmplts/"},
    {"C.UTF-8", nullptr, nullptr, u"/srv/\u0448\u0430\u0431\u043b\u043e\u043d\u044b",
     "/srv/\xD1\x88\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xBE\xD0\xBD\xD1\x8B"},
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", u"/tmp/Vorlagen \u00e4\u00f6\u00fc\u00df/",
     "/tmp/Vorlagen \xE4\xF6\xFC\xDF/"},
    // No Latin-1 form: shown as nothing rather than as another path.
    {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", u"/tmp/\u0448", ""},
};

TEST_F(WizardPages, PathEntryShowsAndGivesBackThePathInEachLocale) {
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.locale + (" " + narrow_utf8(c.path)));
    test_support::ScopedLocale locale(c.locale, c.source, c.charmap);
    if (!locale.available()) {
      ADD_FAILURE() << "no locale " << c.locale << " (localedef?)";
      continue;
    }
    page.setPath(c.path);
    const std::string shown = gtk_entry_get_text(GTK_ENTRY(page.entry));
    EXPECT_EQ(shown, c.bytes.empty() ? std::string() : narrow_utf8(c.path));
    EXPECT_EQ(page.getPath(), c.bytes.empty() ? WString() : c.path);
    EXPECT_EQ(narrow_lib(page.getPath()), c.bytes);
    // What a person types is UTF-8 in GTK, and comes back as the same path.
    gtk_entry_set_text(GTK_ENTRY(page.entry), narrow_utf8(c.path).c_str());
    EXPECT_EQ(page.getPath(), c.bytes.empty() ? WString() : c.path);
  }
}

// The folder chooser gives a file name's bytes as they are on disk; the
// entry shows that folder's name and gives back the path of exactly that
// folder, in every kind of locale.
TEST_F(WizardPages, ChooserFolderInEachLocaleIsTheFolderChosen) {
  const struct {
    const char* locale;
    const char* source;
    const char* charmap;
    const char* name;  // bytes on disk
    WString wide;
  } cases[] = {
      {"de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", "Vorlagen \xE4", u"Vorlagen \u00e4"},
      {"C", nullptr, nullptr, "h\xC3\xB6m\xC3\xA9", u"h\u00f6m\u00e9"},
      {"C.UTF-8", nullptr, nullptr, "\xD0\xB4\xD0\xBE\xD0\xBC", u"\u0434\u043e\u043c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    test_support::ScopedLocale locale(c.locale, c.source, c.charmap);
    if (!locale.available()) {
      ADD_FAILURE() << "no locale " << c.locale << " (localedef?)";
      continue;
    }
    const test_support::TempDir made;
    const std::string folder = made / c.name;
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WizardWindow win;
    DirSelectPage page(win.area, picture_);
    page.setPath(WString(u"/old/text"));
    int ticks = 0;
    gui_test::driveDialogs(
        [&ticks, &folder] {
          GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
          if (chooser == nullptr) return false;
          if (ticks == 0) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
          if (++ticks < 10) return false;
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
          return true;
        },
        50);
    gtk_button_clicked(GTK_BUTTON(page.browseButton));
    gui_test::stopDrivers();
    const WString expected = widen_lib(made.path()) + u"/" + c.wide;
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(page.entry))), narrow_utf8(expected));
    EXPECT_EQ(page.getPath(), expected);
    EXPECT_EQ(narrow_lib(page.getPath()), folder);
  }
}

// A folder whose name has no form in the locale (Latin-1 bytes in a UTF-8
// locale) cannot be installed into: the entry keeps its text, and a message
// names the folder as well as it can be shown.
TEST_F(WizardPages, ChooserFolderThatCannotBeNamedKeepsTheEntryAndSaysSo) {
  test_support::ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.available());
  const test_support::TempDir made;
  const std::string folder = made / "h\xF6me";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  page.setPath(WString(u"/old/text"));
  int ticks = 0;
  std::string boxText = "<no box>";
  gui_test::driveDialogs(
      [&] {
        if (GtkWidget* box = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG)) {
          gchar* text = nullptr;
          g_object_get(box, "text", &text, nullptr);
          boxText = text != nullptr ? text : "";
          g_free(text);
          gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
          return true;
        }
        GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
        if (chooser == nullptr) return false;
        if (ticks == 0) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
        if (++ticks == 10) gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return false;
      },
      50);
  gtk_button_clicked(GTK_BUTTON(page.browseButton));
  gui_test::stopDrivers();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page.entry)), "/old/text");
  EXPECT_EQ(page.getPath(), u"/old/text");
  WString expected = LoadResString("IDS_ERROR_BADFOLDER");
  replace_all(expected, u"%s", widen_lib(made.path()) + u"/h\uFFFDme");
  EXPECT_EQ(boxText, narrow_utf8(expected));
}

// Drives the folder chooser opened by the browse button.
struct ChooserRun {
  bool seen = false;
  bool modal = false;
  std::string title = "?";
  int action = -1;
  bool accept = false;
  std::string folder;
  int ticks = 0;
};

TEST_F(WizardPages, BrowseButtonChooserCancelKeepsText) {
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  page.show();
  win.showAndWait();
  page.setPath(std::string("/keep/this"));
  ChooserRun run;
  gui_test::driveDialogs([&run] {
    GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (chooser == nullptr) return false;
    run.seen = true;
    run.modal = gtk_window_get_modal(GTK_WINDOW(chooser));
    const gchar* title = gtk_window_get_title(GTK_WINDOW(chooser));
    run.title = title != nullptr ? title : "";
    run.action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser));
    GtkWidget* cancel = gui_test::dialogButton(chooser, GTK_RESPONSE_CANCEL);
    GtkWidget* open = gui_test::dialogButton(chooser, GTK_RESPONSE_ACCEPT);
    EXPECT_NE(cancel, nullptr);
    EXPECT_NE(open, nullptr);
    if (cancel != nullptr) gtk_button_clicked(GTK_BUTTON(cancel));
    return true;
  });
  gtk_button_clicked(GTK_BUTTON(page.browseButton));
  EXPECT_TRUE(run.seen);
  EXPECT_TRUE(run.modal);
  EXPECT_EQ(run.title, "");
  EXPECT_EQ(run.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page.entry)), "/keep/this");
  EXPECT_EQ(gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

TEST_F(WizardPages, BrowseButtonChooserClosedKeepsText) {
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  page.setPath(std::string("/keep/this"));
  gui_test::driveDialogs([] {
    GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
    if (chooser == nullptr) return false;
    gui_test::sendDelete(chooser);
    return true;
  });
  page.showDirDialog();
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page.entry)), "/keep/this");
}

TEST_F(WizardPages, BrowseButtonChooserOpenPutsTheFolder) {
  const test_support::TempDir made;
  const std::string& folder = made.path();
  WizardWindow win;
  DirSelectPage page(win.area, picture_);
  page.setPath(std::string("/old/text"));
  ChooserRun run;
  gui_test::driveDialogs(
      [&run, &folder] {
        GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
        if (chooser == nullptr) return false;
        if (run.ticks == 0) {
          gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
        }
        // Let the chooser load the folder, then answer Open.
        if (++run.ticks < 10) return false;
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
        return true;
      },
      50);
  gtk_button_clicked(GTK_BUTTON(page.browseButton));
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(page.entry))), folder);
}

// The chooser belongs to the wizard window (transient for it, centred on it,
// under its title) and opens where the entry points: at the folder typed, or
// the nearest of its parents that exists, with hidden folders shown when the
// way there goes through one (the proposed "~/.qrw5/..." could not be
// reached by browsing otherwise). Showing them for one path must not become
// the person's setting for the next chooser.
TEST_F(WizardPages, ChooserBelongsToTheWindowAndOpensWhereTheEntryPoints) {
  test_support::ScopedLocale locale("C.UTF-8");
  ASSERT_TRUE(locale.available());
  const test_support::TempDir made;
  const std::string odd = "a b $x 'q\"\xC3\xA4";
  for (const std::string& dir : {std::string("Vorlagen"), std::string(".qrw5"), std::string(".qrw5/templates"), odd})
    ASSERT_EQ(mkdir((made / dir).c_str(), 0755), 0) << dir;
  const std::string file = made / "file.txt";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  const test_support::ScopedEnv home("HOME", made.path().c_str());
  const std::string base = made.path();
  const struct {
    std::string typed;   // UTF-8, as the entry shows it
    std::string folder;  // where the chooser opens
    bool hidden;
  } cases[] = {
      {base + "/Vorlagen", base + "/Vorlagen", false},
      {base + "/Vorlagen/neu/tiefer", base + "/Vorlagen", false},
      {base + "/Vorlagen/", base + "/Vorlagen", false},
      {base + "/.qrw5/templates", base + "/.qrw5/templates", true},
      {base + "/.qrw5/templates/Firma/neu", base + "/.qrw5/templates", true},
      {base + "/.noch-nicht/da", base, true},
      {"~/.qrw5/templates", base + "/.qrw5/templates", true},
      {"  ~/Vorlagen  ", base + "/Vorlagen", false},
      {base + "/" + odd + "/x", base + "/" + odd, false},
      {base + "/file.txt/sub", base, false},
      {base + "/Vorlagen/../.qrw5", base + "/.qrw5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    WizardWindow win;
    gtk_window_set_title(GTK_WINDOW(win.window), "Konfiguration wird installiert");
    DirSelectPage page(win.area, picture_);
    WizardWindow::showWidgets(page.widgets);
    win.showAndWait();
    gtk_entry_set_text(GTK_ENTRY(page.entry), c.typed.c_str());
    struct Seen {
      GtkWindow* parent = nullptr;
      std::string title = "?";
      int position = -1;
      std::string folder = "?";
      bool hidden = false;
      int ticks = 0;
    } seen;
    gui_test::driveDialogs(
        [&seen] {
          GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
          if (chooser == nullptr) return false;
          // Let it load the folder first.
          if (++seen.ticks < 5) return false;
          seen.parent = gtk_window_get_transient_for(GTK_WINDOW(chooser));
          const gchar* title = gtk_window_get_title(GTK_WINDOW(chooser));
          seen.title = title != nullptr ? title : "";
          GtkWindowPosition position;
          g_object_get(chooser, "window-position", &position, nullptr);
          seen.position = position;
          gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
          seen.folder = folder != nullptr ? folder : "";
          g_free(folder);
          seen.hidden = gtk_file_chooser_get_show_hidden(GTK_FILE_CHOOSER(chooser)) != FALSE;
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
          return true;
        },
        30);
    gtk_button_clicked(GTK_BUTTON(page.browseButton));
    gui_test::stopDrivers();
    EXPECT_EQ(seen.parent, GTK_WINDOW(win.window));
    EXPECT_EQ(seen.title, "Konfiguration wird installiert");
    EXPECT_EQ(seen.position, GTK_WIN_POS_CENTER_ON_PARENT);
    EXPECT_EQ(seen.folder, c.folder);
    EXPECT_EQ(seen.hidden, c.hidden);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page.entry)), c.typed.c_str()) << "cancel keeps it";
  }
}

// The controller owns its pages and destroys them and the window in either
// order; a click after the page is gone must not reach it, and a page that
// outlives its widgets must not touch them.
TEST_F(WizardPages, DirSelectPageAndItsWidgetsEndInEitherOrder) {
  {
    WizardWindow win;
    auto page = std::make_unique<DirSelectPage>(win.area, picture_);
    GtkWidget* button = page->browseButton;
    page.reset();
    bool opened = false;
    gui_test::driveDialogs([&opened] {
      GtkWidget* chooser = gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG);
      if (chooser == nullptr) return false;
      opened = true;
      gui_test::sendDelete(chooser);
      return true;
    });
    gtk_button_clicked(GTK_BUTTON(button));
    gui_test::stopDrivers();
    EXPECT_FALSE(opened);
  }
  std::unique_ptr<WizardDialogPage> outliving;
  {
    WizardWindow win;
    outliving = std::make_unique<DirSelectPage>(win.area, picture_);
  }
  EXPECT_EQ(static_cast<DirSelectPage*>(outliving.get())->browseButton, nullptr);
  outliving.reset();
}

TEST_F(WizardPages, NullPageHandlerDoesNothing) {
  wizard_pages::button_clicked_handler(nullptr, nullptr);
  EXPECT_EQ(gui_test::findToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

// Every language lays out the same widgets at the same places, and no text of
// a page is empty.
TEST_F(WizardPages, EveryLanguageGivesNonEmptyTexts) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    WizardWindow win;
    DirSelectPage dir(win.area, picture_);
    SuccessFinalPage success(win.area, picture_, LoadResString("IDS_SUCCESS_FINISH"));
    ProgressPage progress(win.area, picture_);
    EXPECT_GT(std::strlen(gtk_label_get_text(GTK_LABEL(dir.label))), 0u);
    EXPECT_GT(std::strlen(gtk_label_get_text(GTK_LABEL(dir.captionLabel))), 0u);
    EXPECT_GT(std::strlen(gtk_button_get_label(GTK_BUTTON(success.checkBox))), 0u);
    EXPECT_GT(std::strlen(gtk_label_get_text(GTK_LABEL(progress.label))), 0u);
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(success.label)),
              entry.second.strings.at("IDS_SUCCESS_FINISH"));
    EXPECT_EQ(progress.finishText, entry.second.strings.at("IDS_INSTALL_FINISH"));
  }
}

// Run by the ctest entry with LC_ALL=C: the texts still reach GTK as UTF-8
// (the locale's conversion would empty them), and so does the path, whose
// bytes on disk are UTF-8 in that locale.
TEST_F(WizardPages, CLocaleLabelsNonEmptyInGermanAndRussian) {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype == nullptr || (std::strcmp(ctype, "C") != 0 && std::strcmp(ctype, "POSIX") != 0))
    GTEST_SKIP() << "runs under LC_ALL=C (ctest entry app_tests_c_locale)";
  for (LangIdType id : {kLangGerman, kLangRussian}) {
    set_resource_lang(id);
    const LangInfo& info = lang_table().at(id);
    SCOPED_TRACE(info.code);
    WizardWindow win;
    DirSelectPage dir(win.area, picture_);
    SuccessFinalPage success(win.area, picture_, LoadResString("IDS_SUCCESS_FINISH"));
    ProgressPage progress(win.area, picture_);
    MessagePage error(win.area, picture_, LoadResString("IDS_ERROR_FINISH"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(dir.label)), info.strings.at("IDS_DESTINATION_PROMPT"));
    EXPECT_EQ(gtk_label_get_label(GTK_LABEL(dir.captionLabel)),
              info.strings.at("IDS_TEMPLATE_CATALOG"));
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(success.checkBox)),
              info.strings.at("IDS_SUCCESS_OPENDESCR"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(success.label)), info.strings.at("IDS_SUCCESS_FINISH"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(error.label)), info.strings.at("IDS_ERROR_FINISH"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(progress.label)),
              info.strings.at("IDS_PROGRESS_START"));
    progress.setProgress(100);
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(progress.label)),
              info.strings.at("IDS_INSTALL_FINISH"));
    // Paths: file names are UTF-8 in "C", so a non-ASCII path is shown and
    // given back as it is.
    dir.setPath(WString(u"/tmp/ascii"));
    EXPECT_EQ(dir.getPath(), u"/tmp/ascii");
    dir.setPath(WString(u"/tmp/\u00FC"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(dir.entry)), "/tmp/\xC3\xBC");
    EXPECT_EQ(dir.getPath(), u"/tmp/\u00FC");
  }
}

}  // namespace

namespace {

// Every page of every language stays inside the window, above the strip,
// at the default font: every text gets the room it asks for.
TEST_F(WizardPages, EveryLanguageFitsTheWindow) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    for (int which = 0; which < 4; ++which) {
      WizardWindow win;
      DirSelectPage dir(win.area, picture_);
      SuccessFinalPage success(win.area, picture_, LoadResString("IDS_SUCCESS_FINISH"));
      ProgressPage progress(win.area, picture_);
      MessagePage error(win.area, picture_, LoadResString("IDS_ERROR_FINISH"));
      WizardDialogPage* pages[] = {&dir, &success, &progress, &error};
      pages[which]->show();
      progress.setProgress(100);
      win.showAndWait();
      EXPECT_EQ(win.window->allocation.width, 500);
      EXPECT_EQ(win.window->allocation.height, 360);
      for (GtkWidget* w : pages[which]->widgets) {
        const Box b = boxIn(win.window, w);
        GtkRequisition natural;
        gtk_widget_get_child_requisition(w, &natural);
        EXPECT_GE(b.width, natural.width);
        EXPECT_GE(b.height, natural.height);
        EXPECT_LE(b.x + b.width, 500);
        EXPECT_LE(b.y + b.height, 310);
      }
      if (which == 0) {
        EXPECT_LE(boxIn(win.window, dir.captionLabel).y + boxIn(win.window, dir.captionLabel).height, 275);
      }
      if (which == 1) {
        // The main text of the success page ends above its check box.
        int width = 0, height = 0;
        pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(success.label)), &width, &height);
        EXPECT_LT(10 + height, 170);
      }
    }
  }
}

}  // namespace
