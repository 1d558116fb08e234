#include "app/dry_run.h"

#include "app/installer_start.h"
#include "app/string_resources.h"
#include "install/entry_decision.h"
#include "install/install_process_data.h"
#include "platform/signals.h"
#include "platform/text_utils.h"

int runDryRun(const WString& kitPath, const CommandLine& line, ConsoleReport& console, RunReport& report,
              const PlanSink& plan) {
  TerminationSignals signals;
  report.dryRun = true;
  // The directory a run that does not ask would take, made absolute as
  // such a run makes it.
  CommandLine silentLine = line;
  silentLine.silent = true;
  InstallProcessData::Kit kit;
  InstallStart start;
  const char* refusal = prepareInstall(kitPath, silentLine, kit, start, [&signals] { return signals.caught() != 0; });
  if (refusal == kStartInterrupted) {
    report.file = kitPath;
    report.reason = LoadResString("IDS_CANCELLED_FINISH");
    return report.status = kExitCancelled;
  }
  if (refusal == nullptr) {
    report.target = start.targetDir;
    refusal = checkTargetSpace(kit, start.targetDir, start);
  }
  if (refusal != nullptr) {
    kit.close();
    const WString text = refusalText(refusal, start);
    console.line(text);
    report.file = refusalSubject(refusal, start);
    report.reason = text;
    return report.status = kExitCannotStart;
  }
  WString base = start.targetDir;
  if (base.back() != u'/') base += u'/';
  report.status = kExitInstalled;
  for (const auto& entry : kit.entries) {
    // A kit of millions of entries takes a while to plan: a signal ends it.
    if (signals.caught() != 0) {
      kit.close();
      report.file = start.targetDir;
      report.reason = LoadResString("IDS_CANCELLED_FINISH");
      return report.status = kExitCancelled;
    }
    PlannedEntry planned;
    planned.file = entry.name;
    replace_all(planned.file, kBadPathSeparator, kPathSeparator);
    planned.action = decide_entry_at(base + planned.file, entry.lastWriteTime);
    switch (planned.action) {
      case EntryAction::kCopy:
        ++report.counts.copied;
        planned.bytes = entry.size;
        break;
      case EntryAction::kReplace:
        ++report.counts.replaced;
        planned.bytes = entry.size;
        break;
      case EntryAction::kKeep:
        ++report.counts.kept;
        break;
      case EntryAction::kRefuse:
        // The real run fails here and puts everything back; the plan goes on,
        // so that every obstacle shows at once.
        if (report.status == kExitInstalled) {
          report.status = kExitFailed;
          report.file = planned.file;
          report.reason = widen_utf8(worker_error_reason(kErrorInvalidData));
        }
        break;
    }
    report.counts.bytes += planned.bytes;
    plan(planned);
  }
  kit.close();
  return report.status;
}
