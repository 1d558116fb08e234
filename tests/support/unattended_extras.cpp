#include "tests/support/unattended_extras.h"

#include "app/install_session.h"
#include "platform/signals.h"

int runUnattended(const WString& kitPath, const CommandLine& line, ConsoleReport& report, RunReport* runReport,
                  SessionOptions options) {
  // Caught from before the kit is inflated: a request to stop then still
  // removes the temporary copy on the way out.
  TerminationSignals signals;
  CommandLine silentLine = line;
  silentLine.silent = true;
  ConsoleFrontEnd frontEnd(report);
  InstallSession session(kitPath, silentLine, signals, options);
  return session.run(console_front_end(), &frontEnd, runReport);
}
