#include "app/dry_run.h"

#include "app/installer_start.h"
#include "app/recovery_notes.h"
#include "app/string_resources.h"
#include "install/install_plan.h"
#include "install/install_process_data.h"
#include "install/recovery.h"
#include "install/state_directory.h"
#include "platform/signals.h"
#include "platform/text_utils.h"

int runDryRun(const WString& kitPath, const CommandLine& line, ConsoleReport& console, RunReport& report,
              const PlanSink& plan) {
  TerminationSignals signals;
  report.dryRun = true;
  // Known from the command line, whatever ends the plan before the kit is read.
  if (line.targetGiven) report.target = reported_target(line.targetDir, home_dir());
  // A run would be refused before anything when the state folder cannot
  // be used; the plan says so too. Nothing is made to find out.
  StateDirectory state;
  const StateRefusal stateRefusal = state.open(false);
  const WString stateText = stateRefusalText(stateRefusal, state.failedPath(), state.error());
  if (!stateText.empty()) {
    console.line(stateText);
    report.file = widen_lib(state.failedPath());
    report.reason = stateText;
    report.kind = refusal_kind("IDS_ERROR_STATEDIR");
    return report.status = kExitCannotStart;
  }
  // The kit's temporary copy may come and go inside the templates
  // directory (TMPDIR there): its times are put back, as if it never had.
  const TemporaryDirectoryTimes tempTimes;
  // The directory a run that does not ask would take, made absolute as
  // such a run makes it.
  CommandLine silentLine = line;
  silentLine.silent = true;
  install::EngineOptions options;
  // A signal ends the kit's inflation.
  options.stopWhen = [&signals] { return signals.caught() != 0; };
  // Nothing is written in the state folder, not even for a moment.
  options.registerKitCopy = false;
  install::Engine engine(options);
  InstallStart start;
  auto finish = [&](int status) {
    engine.close();
    tempTimes.putBackWithin(start.targetDir);
    return report.status = status;
  };
  const char* refusal = prepareInstall(kitPath, silentLine, engine, start);
  // The directory a run would take, once it is known, whatever ends the plan.
  const WString known = reported_target(start.targetDir, home_dir());
  if (!known.empty()) report.target = known;
  if (refusal == kStartInterrupted) {
    report.file = kitPath;
    report.reason = LoadResString("IDS_CANCELLED_FINISH");
    report.kind = refusal_kind("IDS_CANCELLED_FINISH");
    return finish(kExitCancelled);
  }
  // A run undoes every dead run of this user before anything else: the
  // plan (and the room it needs) is made on the directory as that will
  // leave it, and says which runs reach into it (by the directory each
  // installed into).
  RecoveryPreview preview;
  if (refusal == nullptr) {
    report.target = start.target.text();
    preview = preview_recovery(start.target);
    report.recoveryPending = preview.pending;
    for (const std::string& run : preview.runs) {
      const WString directory = run == start.target.native() ? start.targetDir : display_path(run);
      console.line(format_text(LoadResString("IDS_RECOVERY_PENDING"), {directory}));
    }
    refusal = checkTargetSpace(engine, start.target, start, &preview);
  }
  if (refusal != nullptr) {
    const WString text = refusalText(refusal, start);
    console.line(text);
    report.file = refusalSubject(refusal, start);
    report.reason = text;
    report.kind = refusal_kind(refusal);
    return finish(kExitCannotStart);
  }
  // Told, but not noted as told: a dry run writes nothing.
  tellForeignJournals(engine.foreignJournals(start.target), [&console](const WString& text) { console.line(text); });

  const std::string& target = start.target.native();
  // What a person changed since the last recorded run shows in the plan as
  // it will in the run (read only: nothing is written).
  engine.loadRecord(start.target);
  report.status = kExitInstalled;
  const install::Engine::Kit& kit = engine.kit();
  // The same decisions, on the same terms, as the real run's.
  const bool whole = engine.plan(target, &preview, [&](size_t index, const std::string& relative,
                                                           const EntryPlan& decided) {
    // A kit of millions of entries takes a while to plan: a signal ends it.
    if (signals.caught() != 0) return false;
    const auto& entry = kit.entries[index];
    PlannedEntry planned;
    planned.file = entry.name;
    planned.action = decided.action;
    planned.change = user_change_word(decided.userChange);
    if (decided.userChange != UserChange::kNone) {
      report.changed.push_back({relative, planned.change, decided.action});
    }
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
          const Failure failure = plan_failure(decided, relative);
          report.reason = failureWords(failure);
          report.kind = failure_kind_word(failure.kind);
          report.error = failure.error;
        }
        break;
    }
    report.counts.bytes += planned.bytes;
    plan(planned);
    return true;
  });
  if (!whole) {
    report.file = start.target.text();
    report.reason = LoadResString("IDS_CANCELLED_FINISH");
    report.kind = refusal_kind("IDS_CANCELLED_FINISH");
    return finish(kExitCancelled);
  }
  // The run reads the kit's data only once something is to be written, and
  // fails there when it is damaged: a plan that writes meets that too
  // (inflated to nowhere or to memory, never to disk).
  if (report.status == kExitInstalled && report.counts.copied + report.counts.replaced != 0) {
    const DWORD code = engine.checkKitData();
    if (code != 0) {
      report.file = kitPath;
      if (signals.caught() != 0) {
        report.reason = LoadResString("IDS_CANCELLED_FINISH");
        report.kind = refusal_kind("IDS_CANCELLED_FINISH");
        return finish(kExitCancelled);
      }
      const Failure& failure = kit.openFailure();
      report.reason = failureWords(failure);
      if (report.reason.empty()) report.reason = LoadResString("IDS_ERROR_DAMAGEDSOURCE");
      report.kind = failure_kind_word(failure.failed() ? failure.kind : FailureKind::kDamagedKit);
      report.code = code;
      report.error = failure.error;
      console.line(report.reason);
      return finish(kExitFailed);
    }
  }
  return finish(report.status);
}
