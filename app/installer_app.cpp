#include "app/installer_app.h"

#include <chrono>
#include <clocale>
#include <functional>
#include <optional>
#include <string>

#include "app/console_front_end.h"
#include "app/dry_run.h"
#include "app/front_end_loader.h"
#include "app/history_run.h"
#include "app/install_session.h"
#include "app/installer_logic.h"
#include "app/installer_start.h"
#include "app/string_resources.h"
#include "app/verify_run.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/text_utils.h"

namespace {

// An argument as the person typed it, for a message: in the locale's
// encoding, else as UTF-8, else with every byte outside ASCII as "?".
WString shown_argument(const std::string& arg) {
  WString shown = widen_lib(arg);
  if (shown.empty()) shown = widen_utf8(arg);
  if (shown.empty()) {
    for (unsigned char c : arg) shown += c < 0x80 ? static_cast<char16_t>(c) : u'?';
  }
  return shown;
}

// Refuses the run for the argument it does not know, before anything is
// touched: says so through `say` (a line or a box) and fills the report.
int refuseArgument(const CommandLine& line, RunReport& report, const std::function<void(const WString&)>& say) {
  WString text = LoadResString("IDS_ERROR_BADARG");
  replace_all(text, u"%s", shown_argument(line.unknownArgument));
  say(text);
  report.file = shown_argument(line.unknownArgument);
  report.reason = text;
  report.kind = refusal_kind("IDS_ERROR_BADARG");
  return kExitCannotStart;
}

}  // namespace

CInstallerApp::CInstallerApp(int argcIn, char** argvIn) : argc(argcIn), argv(argvIn), langId(kLangNone) {}

void CInstallerApp::InitInstance() {
  const auto started = std::chrono::steady_clock::now();
  // The locale is consulted only when the command line names no language,
  // but it is set from the environment in any case (paths use its encoding).
  const char* localeName = std::setlocale(LC_ALL, "");
  CommandLine line = parseCommandLine(argc, argv, localeName);
  langId = line.langId;
  set_resource_lang(langId);
  if (line.help || line.version) {
    // Help is the answer asked for, whatever else the line holds; with
    // --json it is one object too, so that a script reads every answer
    // alike.
    const std::string text = line.help ? usageText() : versionText();
    if (line.json) {
      write_text(1, (line.help ? help_json(text) : version_json()) + "\n");
    } else {
      write_text(1, narrow_console(widen_utf8(text)));
    }
    exitStatus_ = 0;
    return;
  }
  RunReport report;
  // Named in every answer once given, also when the line itself is refused.
  if (line.targetGiven) report.target = reported_target(line.targetDir, home_dir());
  report.dryRun = line.dryRun && !line.verify;
  report.verify = line.verify && !line.dryRun;
  // A dry run's plan goes out while it is made, lines or the head of the
  // JSON answer, so that a kit of millions of entries is planned in the
  // memory of one.
  OutputBlocks out([](const std::string& text) { return write_text(1, text); });
  std::optional<PlanJson> planJson;
  PlanSink plan;
  std::optional<VerifyJson> verifyJson;
  VerifySink verified;
  if (report.dryRun && line.json) {
    planJson.emplace(out);
    plan = [&planJson](const PlannedEntry& entry) { planJson->add(entry); };
  } else if (report.dryRun) {
    plan = [&out](const PlannedEntry& entry) { out.append(narrow_console(widen_utf8(plan_line(entry)))); };
  } else if (report.verify && line.json) {
    verifyJson.emplace(out);
    verified = [&verifyJson](const VerifiedEntry& entry) { verifyJson->add(entry); };
  } else if (report.verify) {
    verified = [&out](const VerifiedEntry& entry) { out.append(narrow_console(widen_utf8(verify_line(entry)))); };
  }
  exitStatus_ = run(line, report, plan, verified, out);
  report.status = exitStatus_;
  if (line.json && !report.answer.empty()) {
    write_text(1, report.answer);
  } else if (line.json) {
    // The one thing on standard output: scripts parse it whole.
    report.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (planJson) {
      planJson->finish(report);
    } else if (verifyJson) {
      verifyJson->finish(report);
    } else {
      write_text(1, run_report_json(report) + "\n");
    }
  }
  out.flush();
}

int CInstallerApp::run(const CommandLine& line, RunReport& report, const PlanSink& plan,
                       const VerifySink& verified, OutputBlocks& out) {
  title = LoadResString("IDR_MAINFRAME");
  // Two different answers asked for at once: neither, rather than one that
  // a script would take for the other.
  std::vector<const char*> modes;
  if (line.dryRun) modes.push_back("--dry-run");
  if (line.verify) modes.push_back("--verify");
  if (line.history) modes.push_back("--history");
  if (line.undo) modes.push_back("--undo");
  if (line.restore) modes.push_back("--restore");
  if (modes.size() > 1) {
    ConsoleReport console = ConsoleReport::standardError();
    const WString text = line.verify && line.dryRun && modes.size() == 2
                             ? LoadResString("IDS_ERROR_VERIFYDRYRUN")
                             : format_text(LoadResString("IDS_ERROR_TWOMODES"), {widen_utf8(modes[0]), widen_utf8(modes[1])});
    console.line(text);
    report.reason = text;
    report.kind = refusal_kind("IDS_ERROR_BADARG");
    return kExitCannotStart;
  }
  if (line.history || line.undo || line.restore || line.verify || line.dryRun) {
    // The history, a look or a plan, for scripts and people at a console:
    // never a window.
    ConsoleReport console = ConsoleReport::standardError();
    if (line.unknownGiven) return refuseArgument(line, report, [&console](const WString& text) { console.line(text); });
    if (line.history || line.undo || line.restore) {
      TerminationSignals signals;
      return runHistoryMode(
          line, console, report, [&out](const std::string& text) { out.append(narrow_console(widen_utf8(text))); },
          signals);
    }
    if (line.verify) return runVerify(kitPathFor(line), line, console, report, verified);
    return runDryRun(kitPathFor(line), line, console, report, plan);
  }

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
  if (!frontEnd.open(start, why, line.unattended)) {
    ConsoleReport console = ConsoleReport::standardError();
    // An argument the program does not know is the caller's mistake
    // whatever the display: said first, so that a script learns what to
    // mend rather than that it lacks a display it never meant to use.
    if (line.unknownGiven) return refuseArgument(line, report, [&console](const WString& text) { console.line(text); });
    // A wizard that cannot show itself says why, and what would do instead.
    console.line(why);
    report.reason = why;
    report.kind = "no-display";
    return kExitCannotStart;
  }
  if (line.unknownGiven) {
    // A caller who passed something the program does not know asked for
    // something else than what would happen: nothing is touched.
    return refuseArgument(line, report, [&frontEnd](const WString& text) {
      frontEnd.ops().message(frontEnd.self(), text, kMbError | kMbOk);
    });
  }
  InstallSession session(kitPathFor(line), line, signals);
  return session.run(frontEnd.ops(), frontEnd.self(), &report);
}
