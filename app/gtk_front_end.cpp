// The graphical front end, built as a module of its own (qrw5-setup-gtk.so)
// that the program loads at start: only this module links GTK, so the
// program runs without a display, and without the GTK libraries, wherever
// the console can serve. The module uses the program's own string tables
// and memory manager, which the program exports to it.
#include <gdk/gdk.h>
#include <glib.h>

#include "app/front_end.h"
#include "app/installer_dlg.h"
#include "app/string_resources.h"

namespace {

CInstallerDlg& dlg(void* self) { return *static_cast<CInstallerDlg*>(self); }

void* gtk_open(const FrontEndStart& start, WString& why) {
  // GLib and GDK must know about threads before any other call of theirs:
  // the install worker runs beside the main loop.
#if !GLIB_CHECK_VERSION(2, 32, 0)
  g_thread_init(nullptr);
#endif
  gdk_threads_init();
  if (!CInstallerDlg::initDisplay(start.argc, start.argv)) {
    why = LoadResString("IDS_ERROR_NODISPLAY");
    return nullptr;
  }
  return new CInstallerDlg(start);
}

void gtk_close(void* self) { delete static_cast<CInstallerDlg*>(self); }

void gtk_show_page(void* self, const PageView& page) { dlg(self).showPage(page); }

void gtk_show_progress(void* self, int percent, const WString& text) { dlg(self).showProgress(percent, text); }

unsigned gtk_message(void* self, const WString& text, unsigned flags) { return dlg(self).message(text, flags); }

unsigned gtk_ask(void* self, const WString& text, const WString& yes, const WString& no) {
  return dlg(self).ask(text, yes, no);
}

FrontEndEvent gtk_wait(void* self, WakeEvent& wake, int timeoutMs) { return dlg(self).wait(wake, timeoutMs); }

WString gtk_target_path(void* self) { return dlg(self).targetPath(); }

bool gtk_description_wanted(void* self) { return dlg(self).descriptionWanted(); }

const FrontEndOps kGtkFrontEnd = {
    "gtk",         true,           gtk_open,       gtk_close,       gtk_show_page, gtk_show_progress,
    gtk_message,   gtk_ask,        gtk_wait,       gtk_target_path, gtk_description_wanted,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const FrontEndOps* qrw5_front_end(int abiVersion) {
  return abiVersion == kFrontEndAbiVersion ? &kGtkFrontEnd : nullptr;
}
