#include "app/installer_app.h"

#include <clocale>
#include <cstdio>

#include "app/installer_dlg.h"
#include "app/installer_logic.h"
#include "app/installer_start.h"
#include "app/unattended.h"
#include "platform/text_utils.h"

CInstallerApp::CInstallerApp(int argcIn, char** argvIn) : argc(argcIn), argv(argvIn), langId(kLangNone) {}

void CInstallerApp::InitInstance() {
  // The locale is consulted only when the command line names no language,
  // but it is set from the environment in any case (paths use its encoding).
  const char* localeName = std::setlocale(LC_ALL, "");
  CommandLine line = parseCommandLine(argc, argv, localeName);
  if (line.help) {
    std::fputs(usageText().c_str(), stdout);
    exitStatus_ = 0;
    return;
  }
  langId = line.langId;
  set_resource_lang(langId);
  title = LoadResString("IDR_MAINFRAME");

  if (!CInstallerDlg::initDisplay(&argc, &argv)) {
    ConsoleReport report = ConsoleReport::standardError();
    if (line.silent) {
      exitStatus_ = runUnattended(kitPathFor(line.useCwd), line, report);
    } else {
      // A wizard that cannot show itself says so and what would do instead.
      report.line(LoadResString("IDS_ERROR_NODISPLAY"));
      exitStatus_ = kExitCannotStart;
    }
    return;
  }
  CInstallerDlg dlg(argc, argv, line, narrow_utf8(title));
  dlg.DoModal();
  exitStatus_ = dlg.exitStatus();
}
