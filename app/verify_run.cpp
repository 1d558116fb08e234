/*
 * Compares a templates directory with its install record and a kit's entry table, and hands each
 * file's verdict to a sink. runVerify checks, in order, the home folder, the state folder, the
 * target a silent run would choose, that the target is a directory and that no other run holds its
 * lock. Only then does it read the record and the kit head. Each of the two is optional, and the
 * call refuses only when neither can be used. The RunReport is filled along the way, and its
 * status is what the call returns.
 */
#include "app/verify_run.h"

#include <cerrno>

#include "app/installer_start.h"
#include "app/recovery_notes.h"
#include "app/string_resources.h"
#include "install/install_record.h"
#include "install/kit_reader.h"
#include "install/run_lock.h"
#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/signals.h"
#include "platform/text_utils.h"

namespace {

// The word stored in report.record. kMissing leaves the switch and reaches the final return, which
// also catches any value outside the enum.
const char* record_word(RecordRead read) {
  switch (read) {
    case RecordRead::kRead:
      return "read";
    case RecordRead::kDamaged:
      return "damaged";
    case RecordRead::kNewer:
      return "newer";
    case RecordRead::kMissing:
      break;
  }
  return "missing";
}

}  // namespace

int runVerify(const WString& kitPath, const CommandLine& line, ConsoleReport& console, RunReport& report,
              const VerifySink& sink) {
  // Lives for the whole call. Both the kit read and the directory walk poll its caught(), and a
  // nonzero value becomes kExitCancelled.
  TerminationSignals signals;
  report.verify = true;
  // Known from the command line, whatever refuses the look before it.
  if (line.targetGiven) report.target = reported_target(line.targetDir, home_dir());
  // Prints the text, records file, reason, kind and error, and stores and returns
  // kExitCannotStart. The error stays 0 for refusals that have no system error behind them.
  auto refuse = [&](const WString& text, const WString& file, const char* kind, int error = 0) {
    console.line(text);
    report.file = file;
    report.reason = text;
    report.kind = kind;
    report.error = error;
    return report.status = kExitCannotStart;
  };
  // Prints nothing; the caller gets kExitCancelled, with the file it stopped at.
  auto cancelled = [&](const WString& file) {
    report.file = file;
    report.reason = LoadResString("IDS_CANCELLED_FINISH");
    report.kind = refusal_kind("IDS_CANCELLED_FINISH");
    return report.status = kExitCancelled;
  };

  InstallStart start;
  start.kitPath = kitPath;
  if (home_dir().empty()) {
    return refuse(refusalText("IDS_ERROR_BADHOME", start), refusalSubject("IDS_ERROR_BADHOME", start),
                  refusal_kind("IDS_ERROR_BADHOME"));
  }
  // Looked at, never made: a missing state folder holds no record.
  StateDirectory state;
  const StateRefusal stateRefusal = state.open(false);
  // An empty text means the state folder can be used; any other text is the refusal itself.
  const WString stateText = stateRefusalText(stateRefusal, state.failedPath(), state.error());
  if (!stateText.empty()) {
    return refuse(stateText, widen_lib(state.failedPath()), refusal_kind("IDS_ERROR_STATEDIR"), state.error());
  }
  // The directory a run that does not ask would take.
  CommandLine silentLine = line;
  // Marked silent so that proposeTarget and settleTarget choose the directory without asking, as
  // an unattended run would.
  silentLine.silent = true;
  // With -D the starter lists are of no use: a look records nothing.
  if (line.targetGiven) {
    start.targetDir = line.targetDir;
  } else {
    proposeTarget(silentLine, start, true);
  }
  // A non-null result is the resource key of the refusal; the same key gives the text, the subject
  // and the kind.
  if (const char* refusal = settleTarget(silentLine, start)) {
    return refuse(refusalText(refusal, start), refusalSubject(refusal, start), refusal_kind(refusal));
  }
  const Path& target = start.target;
  report.target = target.text();
  const FileStatus directory = followed_file_status(target.native());
  if (directory.type != FileType::kDirectory) {
    // kNone means the status call failed, and its errno is shown. Any other type, such as a plain
    // file, is reported as ENOTDIR.
    const int error = directory.type == FileType::kNone ? directory.error : ENOTDIR;
    return refuse(format_text(LoadResString("IDS_VERIFY_NOTARGET"), {target.text(), system_error_text(error)}),
                  target.text(), "no-target", error);
  }
  // A run installing there now changes what a look would report while it
  // looks: no answer rather than one that is already wrong.
  if (TemplatesLock::heldByAnyone(target.text())) {
    WString text = LoadResString("IDS_ERROR_BUSY");
    replace_all(text, u"%s", target.text());
    return refuse(text, target.text(), refusal_kind("IDS_ERROR_BUSY"));
  }

  InstallRecord record;
  const RecordRead read = read_install_record(state, target.native(), record);
  report.record = record_word(read);
  // Reported, then left out: haveRecord below is true only for kRead.
  if (read == RecordRead::kDamaged || read == RecordRead::kNewer) {
    console.line(format_text(
        LoadResString(read == RecordRead::kDamaged ? "IDS_VERIFY_DAMAGEDRECORD" : "IDS_VERIFY_NEWERRECORD"),
        {target.text()}));
  }

  // The kit's entry table alone: its names and times are all a look needs.
  config::KitHead head;
  bool haveKit = false;
  const std::string kitBytes = narrow_lib(kitPath);
  const FileStatus kitStatus = kitBytes.empty() ? FileStatus() : file_status(kitBytes);
  // A path with no bytes in the file names' encoding, or one that does not exist (ENOENT), means
  // no kit, with no line printed. Any other status failure still goes to readHead, which marks the
  // kit unreadable.
  if (kitBytes.empty() || (kitStatus.type == FileType::kNone && kitStatus.error == ENOENT)) {
    report.kit = "none";
  } else {
    Failure failure;
    const DWORD opened =
        config::KitReader::readHead(kitBytes, head, failure, [&signals] { return signals.caught() != 0; },
                                    line.requireChecksum ? config::KitChecksum::kRequired
                                                         : config::KitChecksum::kIgnore);
    // The signal is checked even when readHead succeeded, so a stop during the read is never taken
    // for a complete head.
    if (opened == kErrorCancelled || signals.caught() != 0) return cancelled(kitPath);
    haveKit = opened == 0;
    report.kit = haveKit ? "read" : "unreadable";
    if (!haveKit) console.line(format_text(LoadResString("IDS_VERIFY_BADKIT"), {kitPath}));
  }
  const bool haveRecord = read == RecordRead::kRead;
  if (!haveRecord && !haveKit) {
    return refuse(format_text(LoadResString("IDS_VERIFY_NOTHING"), {target.text()}), target.text(),
                  "nothing-to-compare");
  }
  // Announced only here: when neither source exists, the refusal above already says so.
  if (read == RecordRead::kMissing) console.line(format_text(LoadResString("IDS_VERIFY_NORECORD"), {target.text()}));

  VerifySources sources;
  sources.record = haveRecord ? &record : nullptr;
  sources.kit = haveKit ? &head.entries : nullptr;
  // Starts as installed and drops to failed at the first file that is not ok; it never rises
  // again.
  report.status = kExitInstalled;
  const VerifyEnd end = verify_target(
      target.native(), sources, [&signals] { return signals.caught() != 0; },
      [&](const VerifiedFile& file) {
        VerifiedEntry entry;
        entry.state = file.state;
        // The kit's own name where it has one, as the dry run prints it.
        entry.file = file.kitEntry != VerifiedFile::kNoEntry ? head.entries[file.kitEntry].name
                                                             : display_path(file.relative);
        entry.recorded = file.recorded;
        entry.inKit = file.kitEntry != VerifiedFile::kNoEntry;
        entry.changed = file.changed;
        entry.outdated = file.outdated;
        entry.error = file.error;
        // Counts are indexed by the state's numeric value.
        ++report.verifyCounts[static_cast<size_t>(file.state)];
        if (file.state != VerifyState::kOk) report.status = kExitFailed;
        sink(entry);
      });
  // A stop is checked before an error. The files already handed to the sink stay counted.
  if (end.stopped) return cancelled(target.text());
  // A walk error gives the same "no-target" refusal as a missing directory and replaces any status
  // reached so far.
  if (end.error != 0) {
    report.status = kExitCannotStart;
    return refuse(format_text(LoadResString("IDS_VERIFY_NOTARGET"), {target.text(), system_error_text(end.error)}),
                  target.text(), "no-target", end.error);
  }
  return report.status;
}
