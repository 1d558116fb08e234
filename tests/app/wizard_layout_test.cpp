// The wizard window as a person meets it, with the real controller and
// GTK: every page in every language at the font the environment gives (the
// ctest entries app_layout_font_* run this at 10, 14 and 20 points through
// GTK2_RC_FILES), the keyboard, and what screen readers are told. Each page
// is written as a PNG into $QRW5_LAYOUT_SHOTS when it is set, for a person
// to look at.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/gobject_ptr.h"
#include "app/images.h"
#include "app/installer_dlg.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"
#include "platform/wake_event.h"
#include "tests/app/gui_support.h"
#include "tests/app/gui_test_main.h"

namespace {

using gui_test::Box;
using gui_test::boxIn;

// The GTK font's size in points, as the rc files or the default set it.
int fontPoints() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* font = pango_font_description_from_string(name != nullptr ? name : "");
  const int points = pango_font_description_get_size(font) / PANGO_SCALE;
  pango_font_description_free(font);
  g_free(name);
  return points;
}

std::string utf8(const char* key) { return narrow_utf8(LoadResString(key)); }

// The label without its access-key underscores.
std::string plain(const std::string& label) {
  std::string out;
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && (i + 1 >= label.size() || label[i + 1] != '_')) continue;
    if (label[i] == '_') ++i;
    out += label[i];
  }
  return out;
}

// The visible, mapped widgets in `top`, depth first.
void visibleWidgets(GtkWidget* top, std::vector<GtkWidget*>& out) {
  if (!gtk_widget_get_visible(top) || !gtk_widget_get_mapped(top)) return;
  out.push_back(top);
  if (!GTK_IS_CONTAINER(top)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(top));
  for (GList* l = children; l != nullptr; l = l->next) visibleWidgets(GTK_WIDGET(l->data), out);
  g_list_free(children);
}

std::vector<GtkWidget*> visibleOf(GtkWidget* window, GType type) {
  std::vector<GtkWidget*> all, found;
  visibleWidgets(window, all);
  for (GtkWidget* w : all) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) found.push_back(w);
  }
  return found;
}

GtkWidget* buttonLabelled(GtkWidget* window, const std::string& label) {
  for (GtkWidget* w : visibleOf(window, GTK_TYPE_BUTTON)) {
    const gchar* text = gtk_button_get_label(GTK_BUTTON(w));
    if (text != nullptr && label == text) return w;
  }
  return nullptr;
}

bool insideButton(GtkWidget* w) {
  for (GtkWidget* p = gtk_widget_get_parent(w); p != nullptr; p = gtk_widget_get_parent(p)) {
    if (GTK_IS_BUTTON(p)) return true;
  }
  return false;
}

// What a person reads or operates: texts (also inside buttons), buttons,
// entries, bars, pictures, the separator.
bool isShown(GtkWidget* w) {
  return GTK_IS_LABEL(w) || GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_PROGRESS_BAR(w) ||
         GTK_IS_IMAGE(w) || GTK_IS_SEPARATOR(w);
}

std::string describe(GtkWidget* w) {
  std::string name = G_OBJECT_TYPE_NAME(w);
  if (GTK_IS_LABEL(w)) name += std::string(" \"") + std::string(gtk_label_get_text(GTK_LABEL(w))).substr(0, 80) + "\"";
  if (GTK_IS_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) != nullptr)
    name += std::string(" \"") + gtk_button_get_label(GTK_BUTTON(w)) + "\"";
  return name;
}

bool overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// No text cut, nothing overlapping, nothing outside the window, no label
// shrunk: every shown widget gets at least the room it asks for.
void expectEverythingFits(GtkWidget* window) {
  GtkRequisition wanted;
  gtk_widget_size_request(window, &wanted);
  EXPECT_GE(window->allocation.width, wanted.width);
  EXPECT_GE(window->allocation.height, wanted.height);
  std::vector<GtkWidget*> all;
  visibleWidgets(window, all);
  std::vector<GtkWidget*> shown;
  for (GtkWidget* w : all) {
    if (!isShown(w)) continue;
    SCOPED_TRACE(describe(w));
    GtkRequisition natural;
    gtk_widget_get_child_requisition(w, &natural);
    const Box b = boxIn(window, w);
    EXPECT_GE(b.width, natural.width);
    EXPECT_GE(b.height, natural.height);
    EXPECT_GE(b.x, 0);
    EXPECT_GE(b.y, 0);
    EXPECT_LE(b.x + b.width, window->allocation.width);
    EXPECT_LE(b.y + b.height, window->allocation.height);
    if (GTK_IS_LABEL(w)) {
      // Drawn as large as every other text: no scaled-down button label.
      EXPECT_EQ(gtk_label_get_attributes(GTK_LABEL(w)), nullptr);
      int width = 0, height = 0;
      pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(w)), &width, &height);
      EXPECT_LE(width, b.width);
      EXPECT_LE(height, b.height);
    }
    if (!insideButton(w)) shown.push_back(w);
  }
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      EXPECT_FALSE(overlap(boxIn(window, shown[i]), boxIn(window, shown[j])))
          << describe(shown[i]) << " and " << describe(shown[j]);
    }
  }
}

// Lets GTK lay the window out after a change, until it has the size it asks.
void settle(GtkWidget* window) {
  for (int i = 0; i < 200; ++i) {
    gui_test::pumpEvents();
    GtkRequisition wanted;
    gtk_widget_size_request(window, &wanted);
    // The window has its size, and has handed it down.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (gtk_widget_get_mapped(window) && window->allocation.width == wanted.width &&
        window->allocation.height == wanted.height && child->allocation.width == wanted.width &&
        child->allocation.height == wanted.height)
      break;
    g_usleep(5000);
  }
  gui_test::pumpFor(60);
}

struct PageCase {
  const char* name;
  int state;
  ButtonStates buttons;
};

// The pages in the order a run shows them, with the buttons as the session
// leaves them.
const PageCase kPages[] = {
    {"welcome", kStateWelcome, {true, false, true, true, false, true}},
    {"directory", kStateSelectPath, {true, true, true, true, false, true}},
    {"progress", kStateInstalling, {true, false, true, false, false, true}},
    {"success", kStateSuccess, {false, false, true, true, true, false}},
    {"error", kStateError, {false, false, true, true, true, false}},
};

const WString kTarget = u"/home/user/.qrw5/Qr/qrw5/tmplts/";

PageView viewOf(const PageCase& page) {
  PageView view;
  view.state = page.state;
  view.buttons = page.buttons;
  view.targetDir = kTarget;
  switch (page.state) {
    case kStateWelcome:
      view.text = LoadResString("IDS_WELCOME_TITLE") + u" " + LoadResString("IDS_DEFPRODUCT") + u" (" +
                  LoadResString("IDS_DEFPROVIDER") + u").";
      break;
    case kStateSuccess: {
      WString details = LoadResString("IDS_SUCCESS_COUNTS");
      for (const char16_t* value : {u"/home/user/.qrw5/Qr/qrw5/tmplts", u"1234", u"56"}) {
        const size_t at = details.find(u"%s");
        if (at != WString::npos) details.replace(at, 2, value);
      }
      view.text = LoadResString("IDS_SUCCESS_FINISH") + u"\n\n" + details;
      break;
    }
    case kStateError:
      view.text = LoadResString("IDS_ERROR_FINISH");
      break;
    default:
      view.text = LoadResString("IDS_PROGRESS_START");
      break;
  }
  return view;
}

FrontEndStart startOf(const WString& title) {
  FrontEndStart start;
  start.title = title;
  start.interrupted = [] { return false; };
  return start;
}

class WizardLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_DISPLAY();
    savedLang_ = get_resource_lang();
  }
  void TearDown() override {
    gui_test::stopDrivers();
    set_resource_lang(savedLang_);
  }

 private:
  LangIdType savedLang_ = kLangNone;
};

// Every page of every language: nothing cut, nothing overlapping, the
// window as large as its contents need (on a 1024 x 768 screen); at the
// default font the window and its widgets are where they always were.
TEST_F(WizardLayout, EveryPageOfEveryLanguageFitsAtThisFont) {
  const int points = fontPoints();
  const char* shots = std::getenv("QRW5_LAYOUT_SHOTS");
  if (shots != nullptr) g_mkdir_with_parents(shots, 0755);
  std::printf("GTK font: %d points\n", points);
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    CInstallerDlg dlg(startOf(LoadResString("IDR_MAINFRAME")));
    std::vector<std::pair<const char*, Box>> sizes;
    for (const PageCase& page : kPages) {
      SCOPED_TRACE(page.name);
      dlg.showPage(viewOf(page));
      if (page.state == kStateInstalling) {
        // What the worker publishes before the first file is a status,
        // not a path: whole, never shortened.
        dlg.showProgress(0, LoadResString("IDS_PREPARECOPY"));
        settle(dlg.mainWindow());
        expectEverythingFits(dlg.mainWindow());
        bool statusShown = false;
        for (GtkWidget* label : visibleOf(dlg.mainWindow(), GTK_TYPE_LABEL)) {
          if (std::string(gtk_label_get_text(GTK_LABEL(label))) != utf8("IDS_PREPARECOPY")) continue;
          statusShown = true;
          EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label))))
              << "the status \"" << utf8("IDS_PREPARECOPY") << "\" is cut";
        }
        EXPECT_TRUE(statusShown);
        dlg.showProgress(40, kTarget + u"configurations/very long folder name of the vendor/" +
                                 u"\u0448\u0430\u0431\u043b\u043e\u043d\u044b/report template.tpl");
      }
      GtkWidget* window = dlg.mainWindow();
      ASSERT_NE(window, nullptr);
      settle(window);
      expectEverythingFits(window);
      sizes.emplace_back(page.name, Box{0, 0, window->allocation.width, window->allocation.height});
      // All of it on the screen, also after it grew.
      gint left = -1, top = -1;
      gdk_window_get_origin(window->window, &left, &top);
      EXPECT_GE(left, 0);
      EXPECT_GE(top, 0);
      EXPECT_LE(left + window->allocation.width, gdk_screen_get_width(gdk_screen_get_default()));
      EXPECT_LE(top + window->allocation.height, gdk_screen_get_height(gdk_screen_get_default()));
      if (points <= 10) {
        // The fixed layout's places, kept.
        EXPECT_EQ(window->allocation.width, 500);
        EXPECT_EQ(window->allocation.height, 360);
        const char* buttonKeys[] = {"IDS_WIZARD_BACK", "IDS_WIZARD_NEXT", "IDS_WIZARD_CANCEL"};
        Box placed[3] = {};
        for (int i = 0; i < 3; ++i) {
          std::string label = utf8(buttonKeys[i]);
          if (i == 1 && page.buttons.nextIsFinish) label = utf8("IDS_WIZARD_FINISH");
          GtkWidget* button = buttonLabelled(window, label);
          if (i == 0 && !page.buttons.prevVisible) {
            EXPECT_EQ(button, nullptr);
            continue;
          }
          ASSERT_NE(button, nullptr) << label;
          const Box b = boxIn(window, button);
          // A translation wider than 80 pixels widens its button, and the
          // row grows to the left.
          placed[i] = b;
          EXPECT_EQ(b.y, 320) << label;
          EXPECT_EQ(b.height, 30) << label;
          EXPECT_GE(b.width, 80) << label;
        }
        // Cancel 10 from the right edge, Next 20 before it, Back beside Next:
        // (230, 310, 410) for buttons of 80.
        EXPECT_EQ(placed[2].x + placed[2].width, 490);
        EXPECT_EQ(placed[1].x + placed[1].width + 20, placed[2].x);
        if (page.buttons.prevVisible) {
          EXPECT_EQ(placed[0].x + placed[0].width, placed[1].x);
        }
        const std::vector<GtkWidget*> images = visibleOf(window, GTK_TYPE_IMAGE);
        ASSERT_EQ(images.size(), 1u);
        const Box picture = boxIn(window, images[0]);
        EXPECT_EQ(picture.x, 0);
        EXPECT_EQ(picture.y, 0);
      }
      if (shots != nullptr) {
        const std::string path = std::string(shots) + "/" + std::to_string(points) + "pt-" + page.name + "-" +
                                 entry.second.code + ".png";
        EXPECT_TRUE(gui_test::savePng(window, path)) << path;
      }
    }
    // One size for the whole run: the window neither jumps nor moves from
    // page to page.
    for (const auto& size : sizes) {
      EXPECT_EQ(size.second.width, sizes.front().second.width) << size.first << " and " << sizes.front().first;
      EXPECT_EQ(size.second.height, sizes.front().second.height) << size.first << " and " << sizes.front().first;
    }
  }
}

// A kit's product name may be 32 768 characters, a path 4 096 bytes: the
// text scrolls, and the window with its buttons stays on the screen.
TEST_F(WizardLayout, AHugeTextScrollsInsteadOfGrowingOffTheScreen) {
  set_resource_lang(kLangEnglish);
  CInstallerDlg dlg(startOf(u"Installing configuration"));
  PageView view = viewOf(kPages[0]);
  WString product;
  for (int i = 0; i < 4096; ++i) product += u"Product ";
  view.text = LoadResString("IDS_WELCOME_TITLE") + u" " + product + u"(Vendor).";
  dlg.showPage(view);
  GtkWidget* window = dlg.mainWindow();
  settle(window);
  gint left = -1, top = -1;
  gdk_window_get_origin(window->window, &left, &top);
  EXPECT_LE(top + window->allocation.height, gdk_screen_get_height(gdk_screen_get_default()));
  EXPECT_LE(left + window->allocation.width, gdk_screen_get_width(gdk_screen_get_default()));
  GtkWidget* next = buttonLabelled(window, "_Next >");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(gtk_widget_get_mapped(next));
  const Box button = boxIn(window, next);
  EXPECT_LE(button.y + button.height, window->allocation.height);
  const std::vector<GtkWidget*> areas = visibleOf(window, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_EQ(areas.size(), 1u);
  GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(areas[0]));
  EXPECT_TRUE(gtk_widget_get_mapped(bar)) << "the text scrolls";
  EXPECT_LE(boxIn(window, areas[0]).height, gdk_screen_get_height(gdk_screen_get_default()) / 2);
}

// Compares two pictures pixel by pixel.
bool samePicture(GdkPixbuf* a, GdkPixbuf* b) {
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b) ||
      gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return false;
  const size_t bytes = static_cast<size_t>(gdk_pixbuf_get_rowstride(a)) * static_cast<size_t>(gdk_pixbuf_get_height(a));
  return std::memcmp(gdk_pixbuf_get_pixels(a), gdk_pixbuf_get_pixels(b), bytes) == 0;
}

// The progress page informs: the percentage in the bar and in the title,
// the file being copied; the same picture as the other pages. The error page
// has a picture of its own.
TEST_F(WizardLayout, ProgressPageAndPicturesInform) {
  set_resource_lang(kLangEnglish);
  CInstallerDlg dlg(startOf(u"Installing configuration"));
  GdkPixbuf* back = create_back_image();
  ASSERT_NE(back, nullptr);
  dlg.showPage(viewOf(kPages[2]));
  const WString path = u"/home/user/t/sub/a.cfg";
  dlg.showProgress(40, path);
  GtkWidget* window = dlg.mainWindow();
  settle(window);
  const std::vector<GtkWidget*> bars = visibleOf(window, GTK_TYPE_PROGRESS_BAR);
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_NEAR(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bars[0])), 0.4, 1e-9);
  EXPECT_STREQ(gtk_progress_bar_get_text(GTK_PROGRESS_BAR(bars[0])), "40%");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "40% \u2013 Installing configuration");
  bool pathShown = false;
  for (GtkWidget* label : visibleOf(window, GTK_TYPE_LABEL)) {
    pathShown |= std::string(gtk_label_get_text(GTK_LABEL(label))) == narrow_utf8(path);
  }
  EXPECT_TRUE(pathShown);
  std::vector<GtkWidget*> images = visibleOf(window, GTK_TYPE_IMAGE);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(samePicture(gtk_image_get_pixbuf(GTK_IMAGE(images[0])), back));

  // At the end the label says so, and the title is the title again.
  dlg.showProgress(100, u"Copying complete...");
  dlg.showPage(viewOf(kPages[4]));
  settle(window);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Installing configuration");
  images = visibleOf(window, GTK_TYPE_IMAGE);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_FALSE(samePicture(gtk_image_get_pixbuf(GTK_IMAGE(images[0])), back)) << "the error page";
  g_object_unref(back);
}

GdkEventKey* keyEvent(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(window->window));
  event->key.send_event = TRUE;
  event->key.keyval = keyval;
  event->key.time = GDK_CURRENT_TIME;
  // Key bindings (Return on a button) are looked up by the key's code.
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &count) && count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    event->key.group = static_cast<guint8>(keys[0].group);
  }
  g_free(keys);
  return &event->key;
}

// A button worked from the keyboard shows itself pressed for a moment
// before it is clicked.
void letButtonsRelease() { gui_test::pumpFor(400); }

// Sends `keyval` to the window as a key press, as the keyboard would.
void press(GtkWidget* window, guint keyval) {
  GdkEventKey* key = keyEvent(window, keyval);
  gtk_main_do_event(reinterpret_cast<GdkEvent*>(key));
  gdk_event_free(reinterpret_cast<GdkEvent*>(key));
  letButtonsRelease();
}

// Next has the focus and is the default button on every page, so Return
// moves on (also from the path entry); the access keys work; Escape and
// the window's close reach the session.
TEST_F(WizardLayout, KeyboardReachesEverything) {
  set_resource_lang(kLangEnglish);
  CInstallerDlg dlg(startOf(u"Installing configuration"));
  WakeEvent wake;
  dlg.showPage(viewOf(kPages[0]));
  GtkWidget* window = dlg.mainWindow();
  settle(window);
  GtkWidget* next = buttonLabelled(window, "_Next >");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(gtk_widget_has_focus(next));
  EXPECT_TRUE(gtk_widget_has_default(next));
  press(window, GDK_Return);
  EXPECT_EQ(dlg.wait(wake, 0), kEventNext) << "Return on the welcome page";
  EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(window), GDK_n, GDK_MOD1_MASK));
  letButtonsRelease();
  EXPECT_EQ(dlg.wait(wake, 0), kEventNext) << "Alt+N";
  EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(window), GDK_c, GDK_MOD1_MASK));
  letButtonsRelease();
  EXPECT_EQ(dlg.wait(wake, 0), kEventCancel) << "Alt+C";
  press(window, GDK_Escape);
  EXPECT_EQ(dlg.wait(wake, 0), kEventCancel) << "Escape";
  gui_test::sendDelete(window);
  EXPECT_EQ(dlg.wait(wake, 0), kEventClose) << "the window's close";

  dlg.showPage(viewOf(kPages[1]));
  settle(window);
  EXPECT_TRUE(gtk_widget_has_focus(next)) << "the directory page";
  EXPECT_TRUE(gtk_widget_has_default(next));
  const std::vector<GtkWidget*> entries = visibleOf(window, GTK_TYPE_ENTRY);
  ASSERT_EQ(entries.size(), 1u);
  // Alt+T, the caption's key, goes to the entry; Return there is Next.
  EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(window), GDK_t, GDK_MOD1_MASK));
  letButtonsRelease();
  EXPECT_TRUE(gtk_widget_has_focus(entries[0]));
  press(window, GDK_Return);
  EXPECT_EQ(dlg.wait(wake, 0), kEventNext) << "Return in the path entry";
  EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(window), GDK_b, GDK_MOD1_MASK));
  letButtonsRelease();
  EXPECT_EQ(dlg.wait(wake, 0), kEventBack) << "Alt+B";

  dlg.showPage(viewOf(kPages[3]));
  settle(window);
  GtkWidget* finish = buttonLabelled(window, "_Finish");
  ASSERT_EQ(finish, next) << "Next became Finish";
  EXPECT_TRUE(gtk_widget_has_focus(finish));
  EXPECT_TRUE(gtk_widget_has_default(finish));
  press(window, GDK_Return);
  EXPECT_EQ(dlg.wait(wake, 0), kEventNext) << "Return on the last page";
}

// The question about files a person changed, with its longest list (nine
// long names and the line of how many more) in every language at this
// font: all of it on the screen, nothing cut, each button within reach of
// its access key. Written as a PNG into $QRW5_LAYOUT_SHOTS too.
TEST_F(WizardLayout, ChangedFilesQuestionOfEveryLanguageFitsTheScreen) {
  const int points = fontPoints();
  const char* shots = std::getenv("QRW5_LAYOUT_SHOTS");
  if (shots != nullptr) g_mkdir_with_parents(shots, 0755);
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    WString list;
    for (int i = 1; i <= 9; ++i) {
      list += u"Vorlagen f\u00fcr Berichte/\u0448\u0430\u0431\u043b\u043e\u043d\u044b " +
              widen_utf8(std::to_string(i)) + u"/Jahresabschluss nach Segmenten und Regionen.cfg\n";
    }
    WString more = LoadResString("IDS_CHANGED_MORE");
    more.replace(more.find(u"%s"), 2, u"1234");
    WString text = LoadResString("IDS_CHANGED_QUESTION");
    text.replace(text.find(u"%s"), 2, list + more);
    CInstallerDlg dlg(startOf(LoadResString("IDR_MAINFRAME")));
    dlg.showPage(viewOf(kPages[1]));
    gui_test::pumpEvents();
    bool seen = false;
    gui_test::driveDialogs([&] {
      GtkWidget* box = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
      if (box == nullptr) return false;
      seen = true;
      // Laid out: the box has the size it asks for (its frame's border
      // around its child, so not settle's test).
      for (int i = 0; i < 200; ++i) {
        gui_test::pumpEvents();
        GtkRequisition wanted;
        gtk_widget_size_request(box, &wanted);
        if (box->allocation.width == wanted.width && box->allocation.height == wanted.height) break;
        g_usleep(5000);
      }
      gui_test::pumpFor(60);
      const std::vector<GtkWidget*> scrollers = visibleOf(box, GTK_TYPE_SCROLLED_WINDOW);
      if (scrollers.empty()) {
        expectEverythingFits(box);
      } else {
        // Too tall for the screen at this font: the text scrolls, its lines
        // whole, and the buttons get their room below it.
        EXPECT_EQ(scrollers.size(), 1u);
        EXPECT_TRUE(gtk_widget_get_mapped(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrollers[0]))));
        GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scrollers[0]));
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(viewport));
        int width = 0, height = 0;
        pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &width, &height);
        EXPECT_LE(width, viewport->allocation.width);
        const Box area = boxIn(box, scrollers[0]);
        for (GtkWidget* button : visibleOf(gtk_dialog_get_action_area(GTK_DIALOG(box)), GTK_TYPE_BUTTON)) {
          GtkRequisition natural;
          gtk_widget_get_child_requisition(button, &natural);
          const Box b = boxIn(box, button);
          EXPECT_GE(b.width, natural.width);
          EXPECT_GE(b.height, natural.height);
          EXPECT_GE(b.y, area.y + area.height);
          EXPECT_LE(b.x + b.width, box->allocation.width);
          EXPECT_LE(b.y + b.height, box->allocation.height);
        }
      }
      gint left = -1, top = -1;
      gdk_window_get_origin(box->window, &left, &top);
      EXPECT_GE(left, 0);
      EXPECT_GE(top, 0);
      EXPECT_LE(left + box->allocation.width, gdk_screen_get_width(gdk_screen_get_default()));
      EXPECT_LE(top + box->allocation.height, gdk_screen_get_height(gdk_screen_get_default()));
      if (shots != nullptr) {
        const std::string path =
            std::string(shots) + "/" + std::to_string(points) + "pt-question-" + entry.second.code + ".png";
        EXPECT_TRUE(gui_test::savePng(box, path)) << path;
      }
      // Alt and the second answer's key, as a person would press them.
      const std::string keep = utf8("IDS_CHANGED_KEEP");
      const guint key = gdk_unicode_to_keyval(g_utf8_get_char(keep.c_str() + keep.find('_') + 1));
      EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(box), gdk_keyval_to_lower(key), GDK_MOD1_MASK));
      return true;
    });
    EXPECT_EQ(dlg.ask(text, LoadResString("IDS_CHANGED_REPLACE"), LoadResString("IDS_CHANGED_KEEP")), kMbResultNo);
    gui_test::stopDrivers();
    EXPECT_TRUE(seen);
  }
}

// Screen readers read what is on the screen: every control's accessible
// name is its visible label, and the caption labels the path entry.
TEST_F(WizardLayout, EveryControlHasItsLabelAsAccessibleName) {
  for (LangIdType lang : {kLangEnglish, kLangGerman, kLangRussian}) {
    set_resource_lang(lang);
    SCOPED_TRACE(lang_table().at(lang).code);
    CInstallerDlg dlg(startOf(LoadResString("IDR_MAINFRAME")));
    for (const PageCase& page : kPages) {
      SCOPED_TRACE(page.name);
      dlg.showPage(viewOf(page));
      GtkWidget* window = dlg.mainWindow();
      settle(window);
      for (GtkWidget* w : visibleOf(window, GTK_TYPE_BUTTON)) {
        const gchar* label = gtk_button_get_label(GTK_BUTTON(w));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(w))), plain(label)) << label;
      }
      for (GtkWidget* w : visibleOf(window, GTK_TYPE_ENTRY)) {
        EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(w))),
                  plain(utf8("IDS_TEMPLATE_CATALOG")));
        bool labelled = false;
        for (GtkWidget* label : visibleOf(window, GTK_TYPE_LABEL)) {
          if (gtk_label_get_mnemonic_widget(GTK_LABEL(label)) == w) {
            labelled = true;
            EXPECT_EQ(std::string(gtk_label_get_label(GTK_LABEL(label))), utf8("IDS_TEMPLATE_CATALOG"));
            EXPECT_TRUE(gtk_label_get_use_underline(GTK_LABEL(label)));
          }
        }
        EXPECT_TRUE(labelled) << "the caption labels the entry";
      }
      for (GtkWidget* w : visibleOf(window, GTK_TYPE_PROGRESS_BAR)) {
        EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(w))), utf8("IDS_PROGRESS_START"));
      }
    }
  }
}

// Whether `text` (UTF-8) holds a letter: a word, not "..." or nothing.
bool hasWord(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != '\0'; p = g_utf8_next_char(p)) {
    if (g_unichar_isalpha(g_utf8_get_char(p))) return true;
  }
  return false;
}

// The access key of a button (its label's) or of a caption; GDK_VoidSymbol
// when it has none.
guint accessKeyOf(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(widget)));
  for (GtkWidget* label : visibleOf(widget, GTK_TYPE_LABEL)) {
    const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(label));
    if (key != GDK_VoidSymbol) return gdk_keyval_to_lower(key);
  }
  return GDK_VoidSymbol;
}

// Every control of every page, in every language: Tab stops only where a
// control is, and each one is named with a word for a screen reader; every
// button and check box has an access key, none shared on a page; the
// folder button says what it does.
TEST_F(WizardLayout, EveryFocusStopIsANamedControlWithAnAccessKeyOfItsOwn) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    CInstallerDlg dlg(startOf(LoadResString("IDR_MAINFRAME")));
    for (const PageCase& page : kPages) {
      SCOPED_TRACE(page.name);
      dlg.showPage(viewOf(page));
      GtkWidget* window = dlg.mainWindow();
      settle(window);
      std::vector<std::pair<guint, std::string>> keys;
      for (GtkWidget* w : visibleOf(window, GTK_TYPE_BUTTON)) {
        const std::string what = describe(w);
        const guint key = accessKeyOf(w);
        EXPECT_NE(key, static_cast<guint>(GDK_VoidSymbol)) << what << " has no access key";
        keys.emplace_back(key, what);
      }
      if (page.state == kStateSelectPath) {
        GtkWidget* browse = buttonLabelled(window, utf8("IDS_BROWSE"));
        ASSERT_NE(browse, nullptr) << "the folder button, labelled \"" << utf8("IDS_BROWSE") << "\"";
        const GCharPtr tip(gtk_widget_get_tooltip_text(browse));
        EXPECT_TRUE(tip && hasWord(tip.get())) << "the folder button's tooltip";
      }
      for (GtkWidget* w : visibleOf(window, GTK_TYPE_LABEL)) {
        // A caption's key; a button's label is the button's, counted above.
        if (gtk_label_get_mnemonic_widget(GTK_LABEL(w)) != nullptr && !insideButton(w))
          keys.emplace_back(accessKeyOf(w), describe(w));
      }
      for (size_t i = 0; i < keys.size(); ++i) {
        for (size_t j = i + 1; j < keys.size(); ++j) {
          if (keys[i].first == GDK_VoidSymbol) continue;
          EXPECT_NE(keys[i].first, keys[j].first) << keys[i].second << " and " << keys[j].second;
        }
      }
      // Round the window with Tab, twice over.
      for (int i = 0; i < 16; ++i) {
        gtk_widget_child_focus(window, GTK_DIR_TAB_FORWARD);
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        if (focus == nullptr) continue;
        SCOPED_TRACE(describe(focus));
        EXPECT_TRUE(GTK_IS_BUTTON(focus) || GTK_IS_ENTRY(focus)) << "a focus stop that shows nothing";
        const gchar* name = atk_object_get_name(gtk_widget_get_accessible(focus));
        EXPECT_TRUE(hasWord(name)) << "named \"" << (name != nullptr ? name : "") << "\"";
      }
    }
  }
}

// A box with a short text is still as wide as its title needs: the window
// manager would cut "Installing configuration" to "Install… ration".
TEST_F(WizardLayout, MessageBoxesAreWideEnoughForTheirTitle) {
  for (const auto& entry : lang_table()) {
    SCOPED_TRACE(entry.second.code);
    set_resource_lang(entry.first);
    CInstallerDlg dlg(startOf(LoadResString("IDR_MAINFRAME")));
    dlg.showPage(viewOf(kPages[1]));
    settle(dlg.mainWindow());
    for (const unsigned flags : {kMbError | kMbOk, kMbQuestion | kMbYesNo, kMbOk}) {
      SCOPED_TRACE(flags);
      bool seen = false;
      gui_test::driveDialogs([&] {
        GtkWidget* box = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
        if (box == nullptr) return false;
        seen = true;
        for (int i = 0; i < 200 && !gtk_widget_get_mapped(box); ++i) {
          gui_test::pumpEvents();
          g_usleep(5000);
        }
        gui_test::pumpFor(60);
        const gchar* title = gtk_window_get_title(GTK_WINDOW(box));
        EXPECT_EQ(std::string(title != nullptr ? title : ""), utf8("IDR_MAINFRAME"));
        EXPECT_GE(box->allocation.width, titleBarWidth(box, title != nullptr ? title : ""));
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_NONE);
        return true;
      });
      dlg.message(u"?", flags);
      gui_test::stopDrivers();
      EXPECT_TRUE(seen);
    }
  }
}

}  // namespace
