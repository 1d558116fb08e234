// Renders every page of the wizard, and a message box, in a 500 x 360 window
// with the controller's bottom strip, and writes each as a PNG:
//
//   xvfb-run -a -s "-screen 0 1024x768x24" ./screenshot_pages OUTDIR [CODE...]
//
// CODE: language codes (default: en de ka). Files: OUTDIR/page-NAME-CODE.png
// with NAME welcome, dirselect, progress, success, error, messagebox.
// A tool for looking at the layout, not a test.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/images.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "app/wizard_pages.h"
#include "platform/text_utils.h"
#include "tests/app/gui_support.h"

namespace {

using gui_test::WizardWindow;

std::string res(const char* key) { return narrow_utf8(LoadResString(key)); }

bool savePng(GtkWidget* window, const std::string& path) {
  gui_test::pumpFor(150);
  gdk_window_process_all_updates();
  gdk_flush();
  gint width = 0, height = 0;
  gdk_drawable_get_size(window->window, &width, &height);
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, window->window, nullptr, 0, 0, 0, 0,
                                                 width, height);
  if (shot == nullptr) return false;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr) != FALSE;
  if (!ok) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error->message);
    g_error_free(error);
  }
  g_object_unref(shot);
  if (ok) std::printf("%s (%dx%d)\n", path.c_str(), width, height);
  return ok;
}

// The window as the controller leaves it in a state.
enum class Strip { kWelcome, kSelectPath, kInstalling, kFinal };

void setStrip(WizardWindow& win, Strip strip) {
  win.addButtonStrip(res("IDS_WIZARD_BACK"), res("IDS_WIZARD_NEXT"), res("IDS_WIZARD_CANCEL"));
  GtkWidget* back = win.buttons[0];
  GtkWidget* next = win.buttons[1];
  GtkWidget* cancel = win.buttons[2];
  switch (strip) {
    case Strip::kWelcome: gtk_widget_set_sensitive(back, FALSE); break;
    case Strip::kSelectPath: break;
    case Strip::kInstalling:
      gtk_widget_set_sensitive(back, FALSE);
      gtk_widget_set_sensitive(next, FALSE);
      break;
    case Strip::kFinal:
      gtk_widget_hide(back);
      gtk_button_set_label(GTK_BUTTON(next), res("IDS_WIZARD_FINISH").c_str());
      fit_button_label(next);
      gtk_widget_set_sensitive(cancel, FALSE);
      break;
  }
  if (strip != Strip::kInstalling) {
    GTK_WIDGET_SET_FLAGS(next, GTK_CAN_DEFAULT);
    gtk_widget_grab_default(next);
    gtk_widget_grab_focus(next);
  }
}

void titleWindow(WizardWindow& win) {
  gtk_window_set_title(GTK_WINDOW(win.window), res("IDR_MAINFRAME").c_str());
}

bool shootLanguage(const std::string& dir, const std::string& code, GdkPixbuf* picture) {
  const LangIdType id = get_lang_id_by_lang_code(code);
  if (id == kLangNone) {
    std::fprintf(stderr, "unknown language %s\n", code.c_str());
    return false;
  }
  set_resource_lang(id);
  bool ok = true;
  const std::string suffix = "-" + code + ".png";

  {
    WizardWindow win;
    titleWindow(win);
    setStrip(win, Strip::kWelcome);
    const WString message = LoadResString("IDS_WELCOME_TITLE") + u" " +
                            LoadResString("IDS_DEFPRODUCT") + u" (" +
                            LoadResString("IDS_DEFPROVIDER") + u").";
    MessagePage page(win.fixed, picture, message);
    WizardWindow::showWidgets(page.widgets);
    win.showAndWait();
    ok &= savePng(win.window, dir + "/page-welcome" + suffix);
  }
  {
    WizardWindow win;
    titleWindow(win);
    setStrip(win, Strip::kSelectPath);
    DirSelectPage page(win.fixed, picture);
    page.setPath(WString(u"/home/user/.qrw5/tmplts/"));
    WizardWindow::showWidgets(page.widgets);
    win.showAndWait();
    ok &= savePng(win.window, dir + "/page-dirselect" + suffix);
  }
  {
    WizardWindow win;
    titleWindow(win);
    setStrip(win, Strip::kInstalling);
    ProgressPage page(win.fixed, 480);
    page.setProgress(40);
    WizardWindow::showWidgets(page.widgets);
    win.showAndWait();
    ok &= savePng(win.window, dir + "/page-progress" + suffix);
  }
  {
    WizardWindow win;
    titleWindow(win);
    setStrip(win, Strip::kFinal);
    SuccessFinalPage page(win.fixed, picture, LoadResString("IDS_SUCCESS_FINISH"));
    WizardWindow::showWidgets(page.widgets);
    win.showAndWait();
    ok &= savePng(win.window, dir + "/page-success" + suffix);
  }
  {
    WizardWindow win;
    titleWindow(win);
    setStrip(win, Strip::kFinal);
    MessagePage page(win.fixed, picture, LoadResString("IDS_ERROR_FINISH"));
    WizardWindow::showWidgets(page.widgets);
    win.showAndWait();
    ok &= savePng(win.window, dir + "/page-error" + suffix);
  }
  {
    struct TitleOwner : CWnd {
      WString getTitle() override { return LoadResString("IDR_MAINFRAME"); }
    } owner;
    const std::string path = dir + "/page-messagebox" + suffix;
    bool saved = false;
    gui_test::driveDialogs([&saved, &path] {
      GtkWidget* dialog = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
      if (dialog == nullptr) return false;
      saved = savePng(dialog, path);
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
      return true;
    });
    messageBox(&owner, LoadResString("IDS_ACCEPT_CANCEL"), 0x02000002u);
    ok &= saved;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "screenshot_pages: no display (run it under xvfb-run)\n");
    return 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [CODE...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> codes;
  for (int i = 2; i < argc; ++i) codes.push_back(argv[i]);
  if (codes.empty()) codes = {"en", "de", "ka"};
  // Keep the pointer off the pages, so that nothing is shown hovered.
  gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), 0, 0);
  GdkPixbuf* picture = create_back_image();
  bool ok = true;
  for (const std::string& code : codes) ok &= shootLanguage(dir, code, picture);
  g_object_unref(picture);
  return ok ? 0 : 1;
}
