#include <gdk/gdk.h>
#include <glib.h>

#include "app/installer_app.h"

int main(int argc, char** argv) {
  // The worker thread comes later; GLib and GDK must know about threads
  // before any other call of theirs.
#if !GLIB_CHECK_VERSION(2, 32, 0)
  g_thread_init(nullptr);
#endif
  gdk_threads_init();
  CInstallerApp app(argc, argv);
  app.InitInstance();
  return app.exitStatus();
}
