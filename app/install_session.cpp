#include "app/install_session.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/installer_start.h"
#include "app/recovery_notes.h"
#include "app/string_resources.h"
#include "install/engine.h"
#include "install/kit_container.h"
#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/file_finder.h"
#include "platform/process.h"
#include "platform/text_utils.h"
#include "starter/starter.h"

namespace {

// Whether a failure was the templates directory's: another folder may take
// the run (the kit, memory or the state folder would fail it again). What
// lies outside the directory is named by a full path.
bool failedAtTarget(const Failure& failure) {
  if (!failure.path.empty() && failure.path[0] == '/') return false;
  switch (failure.kind) {
    case FailureKind::kInTheWay:
    case FailureKind::kNotADirectory:
    case FailureKind::kLinkInPath:
    case FailureKind::kNameTooLong:
    case FailureKind::kNotPermitted:
    case FailureKind::kReadOnly:
    case FailureKind::kNoSpace:
    case FailureKind::kOtherFileSystem:
    case FailureKind::kAppeared:
    case FailureKind::kBusy:
      return true;
    default:
      return false;
  }
}

// One run's moving parts, so that every step below sees the same state.
class Run {
 public:
  // `ifThrown` is kept up to date with the status that the run must end
  // with should an exception (memory exhausted) leave go() from here on.
  Run(const FrontEndOps& ops, void* self, const CommandLine& line, const SessionOptions& options,
      const TerminationSignals& signals, int& ifThrown, RunReport& report)
      : ops_(ops),
        self_(self),
        line_(line),
        signals_(signals),
        ifThrown_(ifThrown),
        report_(report),
        lockWaitMilliseconds_(options.lockWaitMilliseconds),
        engine_(engineOptions(options, signals, line)) {}

  int go(const WString& kitPath);

 private:
  static install::EngineOptions engineOptions(const SessionOptions& options, const TerminationSignals& signals,
                                              const CommandLine& line) {
    install::EngineOptions engine;
    engine.extraLogPath = line.logFile;
    engine.keepChanged = line.keepChanged;
    if (line.modeGiven) engine.newFileMode = static_cast<int>(line.newFileMode);
    if (line.keepHistoryGiven) engine.keepGenerations = line.keepHistory;
    engine.lockWaitMilliseconds = options.lockWaitMilliseconds;
    // A signal ends the kit's inflation and the lock's wait, and the worker
    // sees it at once; safe from the worker's thread.
    engine.stopWhen = [&signals] { return signals.caught() != 0; };
    return engine;
  }
  bool interrupted() const { return signals_.caught() != 0; }
  void show(int state, const WString& text = WString());
  void show(int state, const WString& text, const ButtonStates& buttons, const WString& targetDir);
  // A bar that moves without a measure (FrontEndOps::showProgress).
  static constexpr int kPulse = -1;
  // The progress page while the worker puts the directory back: Cancel has
  // nothing left to stop.
  void showRollingBack();
  // Takes the lock of the chosen directory on the path page, waiting for
  // another run that holds it with the window answering (the bar moves,
  // Cancel asks as elsewhere).
  enum class TargetWait { kTaken, kBusy, kCancelled, kInterrupted };
  TargetWait waitForTarget(const Path& target, const WString& text);
  FrontEndEvent wait() { return wait(idle_); }
  FrontEndEvent wait(WakeEvent& wake) { return ops_.wait(self_, wake, InstallSession::kTickMilliseconds); }
  // From the path page (or the silent start) to the finished page: the exit
  // status, or -1 for Back from a failure at the target.
  int installChosen();
  // The welcome and path pages; false when the run ends before installing.
  bool choose();
  bool confirmCancel();
  // Asks what becomes of the files in `target` that the person changed and
  // the kit would replace, when there are any and the command line has not
  // said; false when the box was closed unanswered (nothing is copied then).
  bool askAboutChangedFiles(const Path& target);
  // False when the start is refused (the state folder cannot be used).
  bool announceRecoveries();
  // Takes the templates directory's lock for the run; a refusal is shown and
  // returns the exit status, 0 means go on.
  int lockTarget();
  // Why the worker failed, as it published it (the errno's text, or a
  // reason of ours), and the path it names; empty when it said nothing.
  WString failureReason(const install::RunResult& run, WString& path);
  WString workerFailure(const install::RunResult& run);
  // The progress page's text for the worker's state.
  WString progressText(const InstallStatus& status, int percent) const;
  class Follower;
  void install();
  // The finished page until the person ends it; true for Back from a
  // failure at the target (backOffered_): another run from the path page.
  bool finish();
  // How long Finish waits to hear whether the document could be opened.
  static constexpr int kViewerPatienceMilliseconds = 2000;
  void openDescription();
  // The success page's text: the outcome, where the templates are, and how
  // many files were written and how many were up to date already (in a
  // window; a console says the outcome and then its summary line).
  WString successText() const;
  WString historyText() const;
  // The failure page's text: the directory as it was, or where the files
  // of the person's that did not go back are kept.
  WString finishText() const;
  // Records why the run ends without installing, for the report.
  void because(const WString& file, const WString& reason, const char* kind, uint32_t code = 0, int error = 0) {
    report_.file = file;
    report_.reason = reason;
    report_.kind = kind;
    report_.code = code;
    report_.error = error;
  }
  void cancelledBeforeCopy() { because(report_.target, LoadResString("IDS_CANCELLED_FINISH"), "cancelled"); }
  // The answer names the templates directory as soon as one is known (the
  // one given, proposed or chosen), as a full path without a final "/";
  // what names no place leaves the one known before.
  void noteTarget() {
    const WString known = start_.target.empty() ? reported_target(start_.targetDir, home_dir()) : start_.target.text();
    if (!known.empty()) report_.target = known;
  }
  // A refusal of the start, with what it concerns.
  void refused(const char* key);
  void summarize();

  const FrontEndOps& ops_;
  void* self_;
  CommandLine line_;
  const TerminationSignals& signals_;
  int& ifThrown_;
  RunReport& report_;
  // The files a person changed that the run replaced (their versions kept
  // in the history), and those it kept (the kit's put aside there).
  size_t changedReplaced_ = 0;
  size_t changedKept_ = 0;
  int lockWaitMilliseconds_;
  install::Engine engine_;
  // Whether the error page offers Back: the run failed at the target, and
  // another folder may do.
  bool backOffered_ = false;
  // What the pages wait on while no worker runs: only the person wakes them.
  WakeEvent idle_;
  InstallStart start_;
  int state_ = kStateNone;
  bool cancelRequested_ = false;
  // The templates directory recorded in the starter file, once the install
  // stands (while the engine writes its own record): done, and where and
  // why not.
  void recordStarter();
  bool starterDone_ = false;
  bool starterRecorded_ = false;
  WString starterFile_;
  int starterError_ = 0;
};

void Run::show(int state, const WString& text) { show(state, text, buttonsFor(state, line_.silent), start_.targetDir); }

void Run::show(int state, const WString& text, const ButtonStates& buttons, const WString& targetDir) {
  state_ = state;
  PageView page;
  page.state = state;
  page.text = text;
  page.targetDir = targetDir;
  page.buttons = buttons;
  ops_.showPage(self_, page);
}

void Run::showRollingBack() {
  ButtonStates buttons = buttonsFor(kStateInstalling, line_.silent);
  buttons.cancelSensitive = false;
  show(kStateInstalling, LoadResString("IDS_ROLLING_BACK"), buttons, start_.targetDir);
}

Run::TargetWait Run::waitForTarget(const Path& target, const WString& text) {
  // In steps of one look each, so that the window is drawn and answers in
  // between instead of freezing for the whole wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockWaitMilliseconds_);
  bool shown = false;
  for (;;) {
    if (engine_.lock(target, 0) != kErrorBusy) return TargetWait::kTaken;
    if (interrupted()) return TargetWait::kInterrupted;
    if (std::chrono::steady_clock::now() >= deadline) return TargetWait::kBusy;
    if (!shown) {
      shown = true;
      show(kStateInstalling, format_text(LoadResString("IDS_TARGET_WAITING"), {text}),
           buttonsFor(kStateInstalling, line_.silent), text);
    }
    ops_.showProgress(self_, kPulse, WString());
    const FrontEndEvent event = ops_.wait(self_, idle_, TemplatesLock::kPollMilliseconds);
    if ((event == kEventCancel || event == kEventClose) && confirmCancel()) return TargetWait::kCancelled;
  }
}

bool Run::announceRecoveries() {
  // Runs that died half-way (killed, power cut) are undone before anything
  // else, whichever directory this run is going to install into; what is
  // left alone is said once.
  const install::StartRecovery recovery = engine_.recover();
  const WString refusal = tellRecovery(recovery, [this](const WString& text) { ops_.message(self_, text, kMbOk); });
  engine_.noteTold(recovery.untold);
  if (refusal.empty()) return true;
  because(widen_lib(state_directory_path()), refusal, refusal_kind("IDS_ERROR_STATEDIR"));
  ops_.message(self_, refusal, kMbError | kMbOk);
  return false;
}

int Run::lockTarget() {
  // The path page took it already.
  if (engine_.locked()) return 0;
  if (engine_.lock(start_.target) == 0) return 0;
  if (interrupted()) {
    // Stopped while it waited for the other run: nothing was touched.
    because(start_.target.text(), LoadResString("IDS_CANCELLED_FINISH"), "cancelled");
    show(kStateError, LoadResString("IDS_CANCELLED_FINISH"));
    return kExitCancelled;
  }
  const WString& directory = start_.target.text();
  WString text = LoadResString("IDS_ERROR_BUSY");
  replace_all(text, u"%s", directory);
  because(directory, text, refusal_kind("IDS_ERROR_BUSY"));
  ops_.message(self_, text, kMbError | kMbOk);
  return kExitCannotStart;
}

int Run::go(const WString& kitPath) {
  // Known from the command line, whatever ends the run before the kit is read.
  if (line_.targetGiven) report_.target = reported_target(line_.targetDir, home_dir());
  // Without a home directory that can be named the start is refused below,
  // before anything: nor is its state folder of any use then.
  if (!home_dir().empty() && !announceRecoveries()) return kExitCannotStart;
  // The kit's temporary copy comes and goes in TMPDIR, which may lie inside
  // the templates directory: a run that ends without installing puts its
  // times back once the copy is gone.
  struct PutBack {
    const Run& run;
    const TemporaryDirectoryTimes times;
    ~PutBack() {
      if (run.state_ != kStateSuccess) times.putBackWithin(run.start_.targetDir);
    }
  } putBack{*this, TemporaryDirectoryTimes()};
  // A kit that cannot be opened ends the session: stopped while it was
  // inflated (nobody is there to answer a box), or refused with a box.
  auto notStarted = [&](const char* refusal) {
    if (refusal == kStartInterrupted) {
      because(kitPath, LoadResString("IDS_CANCELLED_FINISH"), "cancelled");
      return kExitCancelled;
    }
    refused(refusal);
    ops_.message(self_, refusalText(refusal, start_), kMbError | kMbOk);
    return kExitCannotStart;
  };
  // A silent run reads the templates directory's record (for the plan of
  // its space check) while the kit is still being hashed.
  std::function<void()> whileProven;
  if (line_.silent) whileProven = [this] { engine_.loadRecord(start_.target); };
  const char* const refusal = prepareInstall(kitPath, line_, engine_, start_, whileProven);
  noteTarget();
  if (refusal != nullptr) return notStarted(refusal);
  show(kStateWelcome, welcomeText(engine_.kit(), line_.langCode));
  for (;;) {
    const int status = installChosen();
    if (status >= 0) return status;
    // Back from a failure at the target: the kit is opened anew, and the
    // path page shows the directory that failed.
    const WString chosenText = start_.targetDir;
    const Path chosen = start_.target;
    const char* const again = prepareInstall(kitPath, line_, engine_, start_);
    start_.targetDir = chosenText;
    start_.target = chosen;
    if (again != nullptr) return notStarted(again);
    cancelRequested_ = false;
    backOffered_ = false;
    report_.counts = InstallCounts();
    report_.changed.clear();
    because(WString(), WString(), "", 0, 0);
    show(kStateSelectPath);
  }
}

int Run::installChosen() {
  if (!line_.silent && !choose()) {
    engine_.close();
    cancelledBeforeCopy();
    return exitStatusFor(state_, false);
  }
  noteTarget();
  if (line_.silent) {
    // The plan of the space check knows what the person changed (with
    // --keep-changed, such a file needs no room).
    engine_.loadRecord(start_.target);
    if (const char* noRoom = checkTargetSpace(engine_, start_.target, start_)) {
      engine_.close();
      refused(noRoom);
      ops_.message(self_, refusalText(noRoom, start_), kMbError | kMbOk);
      return kExitCannotStart;
    }
  }
  if (interrupted()) {
    // Nothing was touched: the kit's copy goes, and the run ends cancelled.
    engine_.close();
    cancelledBeforeCopy();
    show(kStateError, LoadResString("IDS_CANCELLED_FINISH"));
    return kExitCancelled;
  }
  // One run per templates directory, held until the worker has finished
  // (its rollback included); a second one refuses before touching anything.
  if (const int refused = lockTarget()) {
    engine_.close();
    return refused;
  }
  // Journals there that are not this user's runs' stay as they are; the
  // person hears of each once.
  const std::vector<IgnoredJournal> foreign = engine_.foreignJournals(start_.target);
  tellForeignJournals(foreign, [this](const WString& text) { ops_.message(self_, text, kMbOk); });
  engine_.noteTold(foreign);
  install();
  engine_.close();
  if (!line_.silent && !interrupted() && finish()) return -1;
  return exitStatusFor(state_, cancelRequested_);
}

// What failed and why, as the worker published it: the path (whole, for a
// console; a window's box shortens it) and the reason in words.
WString Run::failureReason(const install::RunResult& run, WString& path) {
  const Failure& failure = run.failure;
  const DWORD code = run.code;
  path = failurePath(start_.targetDir, failure);
  // An entry whose name the locale cannot write has no path the system
  // could take: its name as the kit gives it.
  if (path.empty() && failure.error == EILSEQ) path = start_.target.textChild(run.entry);
  const WString reason = failureWords(failure);
  if (!reason.empty()) return reason;
  if (code == kErrorInvalidData) return LoadResString("IDS_ERROR_DAMAGEDSOURCE");
  if (code == kErrorNotEnoughMemory) return system_error_text(ENOMEM);
  if (code == kErrorDiskFull) return system_error_text(ENOSPC);
  return WString();
}

WString Run::workerFailure(const install::RunResult& run) {
  constexpr size_t kBoxPathChars = 60;
  WString path;
  const WString reason = failureReason(run, path);
  if (ops_.interactive) path = shortenPath(path, kBoxPathChars);
  // A log is read a line at a time: there it is one line.
  return failureText(LoadResString("IDS_INSTALL_ERROR"), path, reason, !ops_.interactive);
}

bool Run::confirmCancel() {
  return ops_.message(self_, LoadResString("IDS_ACCEPT_CANCEL"), kMbQuestion | kMbYesNo) == kMbResultYes;
}

bool Run::choose() {
  while (!interrupted()) {
    switch (wait()) {
      case kEventNext:
        if (state_ == kStateWelcome) {
          show(kStateSelectPath);
        } else if (state_ == kStateSelectPath) {
          WString path = ops_.targetPath(self_);
          replace_all(path, kBadPathSeparator, kPathSeparator);
          TargetRefusal why = TargetRefusal::kNone;
          const WString text = absoluteTargetDir(path, home_dir(), why);
          // The typed directory becomes the system's bytes here, once.
          const Path target = Path::fromText(text);
          if (target.empty()) {
            ops_.message(self_, LoadResString(targetRefusalKey(text.empty() ? why : TargetRefusal::kEmpty)),
                         kMbError | kMbOk);
            break;
          }
          // Room for what will be written, before anything is: a full disk
          // found half-way means a rollback, and the person can still pick
          // another directory here. The plan knows what the person changed
          // there; the room is judged for replacing those files, the most a
          // run may write, so that whatever they answer below fits.
          const bool recorded = engine_.loadRecord(target) == RecordRead::kRead;
          if (const char* refusal = checkTargetSpace(engine_, target, start_)) {
            ops_.message(self_, refusalText(refusal, start_), kMbError | kMbOk);
            break;
          }
          // A folder the run cannot use fails it half-way; found here, the
          // person can pick another one.
          if (const char* unusable = checkTargetUsable(engine_, target, start_)) {
            ops_.message(self_, refusalText(unusable, start_), kMbError | kMbOk);
            break;
          }
          // Without a record nobody's changes are known: nothing to ask.
          if (recorded && !askAboutChangedFiles(target)) break;
          const TargetWait waited = waitForTarget(target, text);
          if (waited == TargetWait::kCancelled) return false;
          if (waited == TargetWait::kBusy) {
            // Another run keeps it: another folder, or later.
            ButtonStates buttons = buttonsFor(kStateSelectPath, line_.silent);
            show(kStateSelectPath, WString(), buttons, text);
            ops_.message(self_, format_text(LoadResString("IDS_TARGET_INUSE"), {text}), kMbError | kMbOk);
            break;
          }
          // Taken, or a signal, which the caller handles before any change.
          start_.targetDir = text;
          start_.target = target;
          return true;
        }
        break;
      case kEventBack:
        // The path page shows the directory as it was when it comes again:
        // an edit that Next did not take is dropped.
        if (state_ == kStateSelectPath) show(kStateWelcome, welcomeText(engine_.kit(), line_.langCode));
        break;
      case kEventCancel:
      case kEventClose:
        // Closing the window is a cancellation like any other: one slip of
        // the hand must not end the run unasked.
        if (confirmCancel()) return false;
        break;
      case kEventNone:
        break;
    }
  }
  return true;  // the signal is handled by the caller, before any change
}

bool Run::askAboutChangedFiles(const Path& target) {
  // --keep-changed has answered already.
  if (line_.keepChanged) return true;
  const std::vector<WString> changed = changedFilesToReplace(engine_, target, [this] { return interrupted(); });
  // A signal is the caller's to handle, before any change.
  if (changed.empty() || interrupted()) return true;
  const unsigned answer = ops_.ask(self_, changedFilesQuestion(changed), LoadResString("IDS_CHANGED_REPLACE"),
                                   LoadResString("IDS_CHANGED_KEEP"));
  if (answer == kMbResultNone) return false;
  // The first answer is the run's own rule; the other leaves the files as
  // they are, as --keep-changed does.
  engine_.setKeepChanged(answer == kMbResultNo);
  return true;
}

// Follows the worker for the engine: the progress page, and Cancel (or
// closing the window) asked as on the other pages while the worker goes on.
class Run::Follower : public install::RunObserver {
 public:
  explicit Follower(Run& run) : run_(run) {}
  void progress(const InstallStatus& status, int percent) override {
    if (status.phase == InstallPhase::kRollingBack && run_.ops_.interactive) {
      // The directory is being put back: the page says so, the bar moves
      // without a measure, and Cancel has nothing left to stop.
      if (!rollingBack_) {
        rollingBack_ = true;
        run_.showRollingBack();
      }
      run_.ops_.showProgress(run_.self_, kPulse, WString());
      return;
    }
    run_.ops_.showProgress(run_.self_, percent, run_.progressText(status, percent));
  }
  bool wait(WakeEvent& wake) override {
    const FrontEndEvent event = run_.wait(wake);
    // Nothing is left to stop once the rollback runs: Escape and the
    // window's close ask nothing then, as the greyed Cancel does.
    if (rollingBack_) {
      run_.ops_.showProgress(run_.self_, kPulse, WString());
      return false;
    }
    if (stopAsked_ || (event != kEventCancel && event != kEventClose)) return false;
    // The copy waits at its next chunk while the question is open: Yes
    // finds it where it was and takes it all back (the stop ends the hold),
    // No lets it go on.
    run_.engine_.control().pause(true);
    stopAsked_ = run_.confirmCancel();
    if (!stopAsked_) run_.engine_.control().pause(false);
    return stopAsked_;
  }
  void installed() override { run_.recordStarter(); }

 private:
  Run& run_;
  bool stopAsked_ = false;
  bool rollingBack_ = false;
};

void Run::recordStarter() {
  if (starterDone_) return;
  starterDone_ = true;
  starterRecorded_ = recordTemplatesDirectory(
      start_.tmpltsList, start_.target.text(), start_.listFromBase, start_.baseConfigExists,
      [this](const std::vector<WString>& list, bool base) {
        starterFile_ = base ? get_local_config_file_path_base() : get_local_config_file_path();
        return set_tmplts_list(list, base, &starterError_) == ConfigWriteStatus::kWritten;
      });
}

WString Run::progressText(const InstallStatus& status, int percent) const {
  // The worker's last state says only that it finished.
  if (percent >= 100) return LoadResString("IDS_INSTALL_FINISH");
  if (status.entry.empty()) return LoadResString("IDS_PREPARECOPY");
  // Where the run is in the kit, and the file below the templates
  // directory: the part that changes stays in view however narrow the
  // line, and the directory is known from the page before.
  return format_text(LoadResString("IDS_PROGRESS_FILE"),
                     {widen_utf8(std::to_string(status.entryNumber)), widen_utf8(std::to_string(status.entryCount)),
                      status.entry});
}

void Run::install() {
  starterDone_ = starterRecorded_ = false;
  starterError_ = 0;
  // A console names the directory here, once, whatever comes of the run:
  // nothing else it shows says where the templates went.
  show(kStateInstalling, ops_.interactive
                             ? LoadResString("IDS_PROGRESS_START")
                             : format_text(LoadResString("IDS_PROGRESS_TARGET"), {start_.target.text()}));
  Follower follower(*this);
  install::RunResult run;
  try {
    run = engine_.run(start_.target, follower);
  } catch (...) {
    // Memory ran out on this side: the engine has stopped the worker and
    // waited for it; the run ends as what the worker did.
    ifThrown_ = engine_.workerResult() == 0 ? kExitInstalled : kExitFailed;
    throw;
  }
  cancelRequested_ = run.stopped;
  const DWORD code = run.code;

  const InstallOutcome outcome = installOutcome(code, cancelRequested_);
  ifThrown_ = exitStatusFor(outcome.state, cancelRequested_);
  report_.counts = run.counts;
  for (const auto& one : run.changed) report_.changed.push_back({one.relative, user_change_word(one.change), one.action});
  if (outcome.state == kStateSuccess) {
    const bool rebuilt = run.previousRecord == RecordRead::kDamaged || run.previousRecord == RecordRead::kNewer;
    report_.record = !run.recordWritten ? "not-written" : rebuilt ? "rebuilt" : "written";
    report_.recordError = run.recordError;
    report_.generation = run.generation;
    report_.generationsDropped = run.generationsDropped;
    for (const auto& one : run.changed) {
      if (one.action == EntryAction::kReplace) ++changedReplaced_;
      if (one.keptChange) ++changedKept_;
    }
  }
  if (outcome.state != kStateSuccess) {
    // The rollback took back whatever was written: only what was found up to
    // date stays as the run saw it.
    report_.counts.copied = report_.counts.replaced = report_.counts.bytes = 0;
    WString where = run.entry;
    if (where.empty()) where = start_.target.text();
    const Failure& failure = run.failure;
    if (!run.keptIn.empty()) report_.keptIn = display_path(run.keptIn);
    if (cancelRequested_) {
      because(where, finishText(), failure_kind_word(FailureKind::kCancelled), code);
    } else {
      // The reason the message gives; the code's own words where the worker
      // named none.
      WString failedPath;
      WString reason = failureReason(run, failedPath);
      if (reason.empty()) reason = widen_utf8(worker_error_reason(code));
      because(where, reason, failure.failed() ? failure_kind_word(failure.kind) : "system", code, failure.error);
    }
  }
  if (outcome.state == kStateSuccess) {
    recordStarter();
    show(kStateSuccess, successText());
    // The files are installed and stay; the person must know that the
    // directory is not in the list where other programs look for it.
    if (!starterRecorded_ && !interrupted()) {
      const WString message = format_text(LoadResString("IDS_ERROR_NOTRECORDED"),
                                          {starterFile_, system_error_text(starterError_ != 0 ? starterError_ : EIO)});
      ops_.message(self_, message, kMbError | kMbOk);
    }
  } else {
    // Nobody is there to answer a box when a signal asked the run to end.
    if (outcome.showWorkerMessage && !interrupted()) ops_.message(self_, workerFailure(run), kMbError | kMbOk);
    // A cancellation is no error: the page says that the directory is back
    // as it was, and the exit status (3) says the same.
    ButtonStates buttons = buttonsFor(kStateError, line_.silent);
    backOffered_ = !cancelRequested_ && !line_.silent && failedAtTarget(run.failure);
    if (backOffered_) buttons.prevVisible = buttons.prevSensitive = true;
    show(kStateError, finishText(), buttons, start_.targetDir);
  }
  // The log is a help, never the run's outcome; that it has gaps is said
  // once.
  if (run.logError != 0) {
    report_.logFailed = widen_lib(run.logFailedPath);
    report_.logError = run.logError;
    if (!interrupted()) {
      ops_.message(self_,
                   format_text(LoadResString("IDS_ERROR_NOLOG"), {report_.logFailed, system_error_text(run.logError)}),
                   kMbOk);
    }
  }
  summarize();
}

WString Run::finishText() const {
  // Not "as it was before" when a file of the person's could not go back:
  // where it is kept instead.
  if (!report_.keptIn.empty()) {
    return format_text(LoadResString(cancelRequested_ ? "IDS_CANCELLED_FINISH_PARTLY" : "IDS_ERROR_FINISH_PARTLY"),
                       {report_.keptIn});
  }
  return LoadResString(cancelRequested_ ? "IDS_CANCELLED_FINISH" : "IDS_ERROR_FINISH");
}

WString Run::historyText() const {
  // What became of the person's own changes, and of old history: said on
  // the success page and after the summary line.
  WString text;
  auto add = [&text](const WString& line) { text += (text.empty() ? u"" : u"\n") + line; };
  if (changedReplaced_ != 0 && report_.generation != 0) {
    add(format_text(LoadResString("IDS_CHANGED_REPLACED"), {widen_utf8(std::to_string(changedReplaced_))}));
  }
  if (changedKept_ != 0 && report_.generation != 0) {
    add(format_text(LoadResString("IDS_CHANGED_KEPT"), {widen_utf8(std::to_string(changedKept_))}));
  }
  if (report_.generationsDropped != 0) {
    add(format_text(LoadResString("IDS_HISTORY_DROPPED"), {widen_utf8(std::to_string(report_.generationsDropped))}));
  }
  return text;
}

WString Run::successText() const {
  const InstallCounts& counts = report_.counts;
  const WString written = widen_utf8(std::to_string(counts.copied + counts.replaced));
  const WString kept = widen_utf8(std::to_string(counts.kept));
  // A run that found everything up to date says so: nothing was written.
  const bool upToDate = counts.copied + counts.replaced == 0;
  const WString upToDateText = format_text(LoadResString("IDS_SUCCESS_UPTODATE"), {start_.target.text(), kept});
  // A console has its summary line with the counts (summarize), and one
  // line per text.
  if (!ops_.interactive) return upToDate ? upToDateText : LoadResString("IDS_SUCCESS_FINISH");
  const WString details =
      upToDate ? upToDateText : format_text(LoadResString("IDS_SUCCESS_COUNTS"), {start_.target.text(), written, kept});
  const WString history = historyText();
  return LoadResString("IDS_SUCCESS_FINISH") + u"\n\n" + details + (history.empty() ? u"" : u"\n\n" + history);
}

void Run::refused(const char* key) {
  because(refusalSubject(key, start_), refusalText(key, start_), refusal_kind(key));
}

void Run::summarize() {
  // A log of an unattended run says in one line what changed, also after a
  // signal; the window shows its pages instead.
  if (ops_.interactive) return;
  const InstallCounts& counts = report_.counts;
  ops_.message(self_,
               format_text(LoadResString("IDS_SUMMARY"),
                           {widen_utf8(std::to_string(counts.copied)), widen_utf8(std::to_string(counts.replaced)),
                            widen_utf8(std::to_string(counts.kept))}),
               kMbOk);
  const WString history = historyText();
  if (!history.empty()) ops_.message(self_, history, kMbOk);
}

bool Run::finish() {
  while (!interrupted()) {
    switch (wait()) {
      // Escape and the window's close end a finished run as Finish does:
      // nothing is left to cancel.
      case kEventNext:
      case kEventCancel:
      case kEventClose:
        if (state_ == kStateSuccess && ops_.descriptionWanted(self_)) openDescription();
        return false;
      case kEventBack:
        // Offered only after a failure at the target: another folder may do.
        if (state_ == kStateError && backOffered_) return true;
        break;
      case kEventNone:
        break;
    }
  }
  return false;
}

void Run::openDescription() {
  std::vector<DescriptionChoice> choices;
  for (const auto& d : engine_.kit().descriptions) choices.push_back({d.language, d.descriptionFile});
  const WString name = chooseDescriptionFile(choices, line_.langCode);
  const WString path = descriptionPath(start_.targetDir, name);
  // The document must be one of the installed files, never a path that leads
  // out of the templates directory.
  if (!config::is_safe_entry_name(name) || !path_exists(path)) return;
  const std::string narrow = narrow_lib(path);
  if (narrow.empty()) return;
  // Started without a shell. The person asked for the document: a viewer
  // that cannot open it is worth a word, not silence; but the installation
  // has succeeded, so the word is no error, and the exit status stays.
  const int viewer = start_program({"xdg-open", narrow}, RunOptions{true, false});
  if (viewer < 0) {
    ops_.message(self_, format_text(LoadResString("IDS_ERROR_NOVIEWER"), {path}), kMbInformation | kMbOk);
    return;
  }
  // xdg-open hands the document to the desktop's viewer and ends, or fails
  // at once (3: no program for the type, 2: no such file). Where it runs the
  // viewer itself it stays as long as the viewer does: after a while it is
  // left to run, and the wizard ends.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kViewerPatienceMilliseconds);
  int status = 0;
  while (!program_ended(viewer, status)) {
    if (Clock::now() >= giveUp || interrupted()) return;
    wait();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  // A signal as a shell says it.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ops_.message(self_, format_text(LoadResString("IDS_ERROR_VIEWERFAILED"), {path, widen_utf8(std::to_string(code))}),
               kMbInformation | kMbOk);
}

}  // namespace

InstallSession::InstallSession(WString kitPath, const CommandLine& line, const TerminationSignals& signals,
                               SessionOptions options)
    : kitPath_(std::move(kitPath)), line_(line), signals_(signals), options_(options) {}

int InstallSession::run(const FrontEndOps& ops, void* self, RunReport* report) {
  int ifThrown = kExitCannotStart;
  RunReport unused;
  RunReport& out = report != nullptr ? *report : unused;
  WString why;
  try {
    Run run(ops, self, line_, options_, signals_, ifThrown, out);
    out.status = run.go(kitPath_);
    return out.status;
  } catch (const std::bad_alloc&) {
    why = system_error_text(ENOMEM);
    out.kind = failure_kind_word(FailureKind::kNoMemory);
  } catch (const std::exception& e) {
    why = widen_utf8(e.what());
    out.kind = failure_kind_word(FailureKind::kSystem);
  }
  // The run is gone by now: its kit copy removed, its worker ended (and
  // rolled back). Saying why may fail for want of memory as well; the
  // status counts more.
  try {
    if (signals_.caught() == 0) ops.message(self, why, kMbError | kMbOk);
    out.reason = why;
  } catch (...) {
  }
  out.status = ifThrown;
  return ifThrown;
}
