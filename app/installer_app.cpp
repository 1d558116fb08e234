#include "app/installer_app.h"

#include <clocale>
#include <cstdio>

#include "app/installer_dlg.h"
#include "app/installer_logic.h"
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

  CInstallerDlg dlg(argc, argv, line.silent, narrow_utf8(title), line.langCode, line.useCwd);
  dlg.DoModal();
  exitStatus_ = dlg.exitStatus();
}
