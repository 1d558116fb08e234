// Renders every page of the wizard, with the controller's window and
// buttons, and a message box, and writes each as a PNG:
//
//   xvfb-run -a -s "-screen 0 1024x768x24" ./screenshot_pages OUTDIR [CODE...]
//
// CODE: language codes (default: en de ka). Files: OUTDIR/page-NAME-CODE.png
// with NAME welcome, dirselect, progress, success, error, messagebox. Set
// GTK2_RC_FILES to a gtkrc with another gtk-font-name to see another font.
// A tool for looking at the layout, not a test (the test is
// wizard_layout_test.cpp).
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/installer_dlg.h"
#include "app/message_box.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"
#include "tests/app/gui_support.h"

namespace {

bool save(GtkWidget* window, const std::string& path) {
  const bool ok = gui_test::savePng(window, path);
  if (ok) std::printf("%s (%dx%d)\n", path.c_str(), window->allocation.width, window->allocation.height);
  return ok;
}

bool shootLanguage(const std::string& dir, const std::string& code) {
  const LangIdType id = get_lang_id_by_lang_code(code);
  if (id == kLangNone) {
    std::fprintf(stderr, "unknown language %s\n", code.c_str());
    return false;
  }
  set_resource_lang(id);
  bool ok = true;
  const std::string suffix = "-" + code + ".png";
  FrontEndStart start;
  start.title = LoadResString("IDR_MAINFRAME");
  start.interrupted = [] { return false; };

  struct Shot {
    const char* name;
    int state;
    ButtonStates buttons;
    WString text;
  };
  const Shot shots[] = {
      {"welcome", kStateWelcome, {true, false, true, true, false, true},
       LoadResString("IDS_WELCOME_TITLE") + u" " + LoadResString("IDS_DEFPRODUCT") + u" (" +
           LoadResString("IDS_DEFPROVIDER") + u")."},
      {"dirselect", kStateSelectPath, {true, true, true, true, false, true}, WString()},
      {"progress", kStateInstalling, {true, false, true, false, false, true}, WString()},
      {"success", kStateSuccess, {false, false, true, true, true, false}, LoadResString("IDS_SUCCESS_FINISH")},
      {"error", kStateError, {false, false, true, true, true, false}, LoadResString("IDS_ERROR_FINISH")},
  };
  CInstallerDlg dlg(start);
  for (const Shot& shot : shots) {
    PageView view;
    view.state = shot.state;
    view.buttons = shot.buttons;
    view.text = shot.text;
    view.targetDir = u"/home/user/.qrw5/Qr/qrw5/tmplts/";
    dlg.showPage(view);
    if (shot.state == kStateInstalling) dlg.showProgress(40, u"/home/user/.qrw5/Qr/qrw5/tmplts/sub/a.cfg");
    ok &= save(dlg.mainWindow(), dir + "/page-" + shot.name + suffix);
  }
  {
    const std::string path = dir + "/page-messagebox" + suffix;
    bool saved = false;
    gui_test::driveDialogs([&saved, &path] {
      GtkWidget* dialog = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
      if (dialog == nullptr) return false;
      saved = save(dialog, path);
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
      return true;
    });
    messageBox(&dlg, LoadResString("IDS_ACCEPT_CANCEL"), 0x02000002u);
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
  bool ok = true;
  for (const std::string& code : codes) ok &= shootLanguage(dir, code);
  return ok ? 0 : 1;
}
