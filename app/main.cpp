#include <cerrno>
#include <exception>

#include "app/console_front_end.h"
#include "app/installer_app.h"
#include "app/installer_logic.h"
#include "platform/text_utils.h"

int main(int argc, char** argv) {
  try {
    CInstallerApp app(argc, argv);
    app.InitInstance();
    return app.exitStatus();
  } catch (const std::exception&) {
    // The session handles its own; this is before it began (or after it
    // ended), when nothing was touched. Never an abort.
    try {
      ConsoleReport::standardError().line(system_error_text(ENOMEM));
    } catch (...) {
    }
    return kExitCannotStart;
  }
}
