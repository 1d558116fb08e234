#include "app/installer_app.h"

#include <clocale>
#include <cstdio>

#include "app/console_front_end.h"
#include "app/front_end_loader.h"
#include "app/install_session.h"
#include "app/installer_logic.h"
#include "app/installer_start.h"
#include "platform/signals.h"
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

  // Caught from here on: a request to stop while the window opens or the kit
  // is inflated still removes the kit's temporary copy on the way out.
  TerminationSignals signals;
  FrontEndStart start;
  start.argc = &argc;
  start.argv = &argv;
  start.title = title;
  start.silent = line.silent;
  start.interrupted = [&signals] { return signals.caught() != 0; };
  FrontEndChoice frontEnd;
  WString why;
  if (!frontEnd.open(start, why)) {
    // A wizard that cannot show itself says why, and what would do instead.
    ConsoleReport report = ConsoleReport::standardError();
    report.line(why);
    exitStatus_ = kExitCannotStart;
    return;
  }
  InstallSession session(kitPathFor(line.useCwd), line, signals);
  exitStatus_ = session.run(frontEnd.ops(), frontEnd.self());
}
