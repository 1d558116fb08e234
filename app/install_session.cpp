#include "app/install_session.h"

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/installer_start.h"
#include "app/recovery_notes.h"
#include "app/string_resources.h"
#include "install/install_data.h"
#include "install/install_process_data.h"
#include "install/install_thread.h"
#include "install/kit_container.h"
#include "install/recovery.h"
#include "install/state_directory.h"
#include "install/run_lock.h"
#include "platform/file_api.h"
#include "platform/file_finder.h"
#include "platform/process.h"
#include "platform/text_utils.h"
#include "starter/starter.h"

namespace {

// One run's moving parts, so that every step below sees the same state.
class Run {
 public:
  // `ifThrown` is kept up to date with the status that the run must end
  // with should an exception (memory exhausted) leave go() from here on.
  Run(const FrontEndOps& ops, void* self, const CommandLine& line, const TerminationSignals& signals,
      int& ifThrown, RunReport& report)
      : ops_(ops), self_(self), line_(line), signals_(signals), ifThrown_(ifThrown), report_(report) {}

  int go(const WString& kitPath);

 private:
  bool interrupted() const { return signals_.caught() != 0; }
  void show(int state, const WString& text = WString());
  FrontEndEvent wait() { return ops_.wait(self_, processData_.wakeEvent(), InstallSession::kTickMilliseconds); }
  // The welcome and path pages; false when the run ends before installing.
  bool choose();
  bool confirmCancel();
  // False when the start is refused (the state folder cannot be used).
  bool announceRecoveries();
  // Takes the templates directory's lock into `lock`; a refusal is shown and
  // returns the exit status, 0 means go on.
  int lockTarget(TemplatesLock& lock);
  // Why the worker failed, as it published it (the errno's text, or a
  // reason of ours), and the path it names; empty when it said nothing.
  WString failureReason(DWORD code, WString& path);
  WString workerFailure(DWORD code);
  void install();
  void finish();
  void openDescription();
  // The success page's text: the outcome, where the templates are, and how
  // many files were written and how many were up to date already (in a
  // window; a console says the outcome and then its summary line).
  WString successText() const;
  // Records why the run ends without installing, for the report.
  void because(const WString& file, const WString& reason, const char* kind, uint32_t code = 0, int error = 0) {
    report_.file = file;
    report_.reason = reason;
    report_.kind = kind;
    report_.code = code;
    report_.error = error;
  }
  void cancelledBeforeCopy() { because(start_.targetDir, LoadResString("IDS_CANCELLED_FINISH"), "cancelled"); }
  // A refusal of the start, with what it concerns.
  void refused(const char* key);
  void summarize();

  const FrontEndOps& ops_;
  void* self_;
  CommandLine line_;
  const TerminationSignals& signals_;
  int& ifThrown_;
  RunReport& report_;
  InstallProcessData::Kit kit_;
  InstallProcessData processData_;
  InstallStart start_;
  int state_ = kStateNone;
  bool cancelRequested_ = false;
};

void Run::show(int state, const WString& text) {
  state_ = state;
  PageView page;
  page.state = state;
  page.text = text;
  page.targetDir = start_.targetDir;
  page.buttons = buttonsFor(state, line_.silent);
  ops_.showPage(self_, page);
}

bool Run::announceRecoveries() {
  // Runs that died half-way (killed, power cut) are undone before anything
  // else, whichever directory this run is going to install into; what is
  // left alone is said once.
  const WString refusal = recoverAndTell([this](const WString& text) { ops_.message(self_, text, kMbOk); });
  if (refusal.empty()) return true;
  because(widen_lib(state_directory_path()), refusal, refusal_kind("IDS_ERROR_STATEDIR"));
  ops_.message(self_, refusal, kMbError | kMbOk);
  return false;
}

int Run::lockTarget(TemplatesLock& lock) {
  WString directory = start_.targetDir;
  while (directory.size() > 1 && directory.back() == u'/') directory.pop_back();
  // A directory that does not exist yet is made and locked by the worker's
  // journal; until then there is nothing in it to protect.
  if (!is_directory(directory)) return 0;
  const DWORD result =
      lock.acquire(directory, TemplatesLock::kDefaultWaitMilliseconds, [this] { return interrupted(); }, false);
  if (result == 0) return 0;
  if (interrupted()) {
    show(kStateError, LoadResString("IDS_CANCELLED_FINISH"));
    return kExitCancelled;
  }
  if (result != kErrorBusy) return 0;  // the worker meets the same fault and reports it
  WString text = LoadResString("IDS_ERROR_BUSY");
  replace_all(text, u"%s", directory);
  because(directory, text, refusal_kind("IDS_ERROR_BUSY"));
  ops_.message(self_, text, kMbError | kMbOk);
  return kExitCannotStart;
}

int Run::go(const WString& kitPath) {
  // Without a home directory that can be named the start is refused below,
  // before anything: nor is its state folder of any use then.
  if (!home_dir().empty() && !announceRecoveries()) return kExitCannotStart;
  InstallProcessData::Kit::removeStaleCopies();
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
  if (const char* refusal = prepareInstall(kitPath, line_, kit_, start_, [this] { return interrupted(); })) {
    // Stopped while the kit was inflated: no page was shown yet, and nobody
    // is there to answer a box.
    if (refusal == kStartInterrupted) {
      because(kitPath, LoadResString("IDS_CANCELLED_FINISH"), "cancelled");
      return kExitCancelled;
    }
    refused(refusal);
    ops_.message(self_, refusalText(refusal, start_), kMbError | kMbOk);
    return kExitCannotStart;
  }
  report_.target = start_.targetDir;
  show(kStateWelcome, welcomeText(kit_, line_.langCode));
  if (!line_.silent && !choose()) {
    kit_.close();
    cancelledBeforeCopy();
    return exitStatusFor(state_, false);
  }
  report_.target = start_.targetDir;
  if (line_.silent) {
    if (const char* refusal = checkTargetSpace(kit_, start_.targetDir, start_)) {
      kit_.close();
      refused(refusal);
      ops_.message(self_, refusalText(refusal, start_), kMbError | kMbOk);
      return kExitCannotStart;
    }
  }
  if (interrupted()) {
    // Nothing was touched: the kit's copy goes, and the run ends cancelled.
    kit_.close();
    cancelledBeforeCopy();
    show(kStateError, LoadResString("IDS_CANCELLED_FINISH"));
    return kExitCancelled;
  }
  // One run per templates directory, held until the worker has finished
  // (its rollback included); a second one refuses before touching anything.
  TemplatesLock lock;
  if (const int refused = lockTarget(lock)) {
    kit_.close();
    return refused;
  }
  // Journals there that are not this user's runs' stay as they are; the
  // person hears of each once.
  tellForeignJournals(start_.targetDir, true, [this](const WString& text) { ops_.message(self_, text, kMbOk); });
  install();
  lock.release();
  kit_.close();
  if (!line_.silent && !interrupted()) finish();
  return exitStatusFor(state_, cancelRequested_);
}

// What failed and why, as the worker published it: the path (whole, for a
// console; a window's box shortens it) and the reason in words.
WString Run::failureReason(DWORD code, WString& path) {
  const Failure failure = processData_.failure();
  path = failurePath(start_.targetDir, failure);
  // An entry whose name the locale cannot write has no path the system
  // could take: its name as the kit gives it.
  if (path.empty() && failure.error == EILSEQ) path = start_.targetDir + processData_.currentEntry();
  const WString reason = failureWords(failure);
  if (!reason.empty()) return reason;
  if (code == kErrorInvalidData) return LoadResString("IDS_ERROR_DAMAGEDSOURCE");
  if (code == kErrorNotEnoughMemory) return system_error_text(ENOMEM);
  if (code == kErrorDiskFull) return system_error_text(ENOSPC);
  return WString();
}

WString Run::workerFailure(DWORD code) {
  constexpr size_t kBoxPathChars = 60;
  WString path;
  const WString reason = failureReason(code, path);
  if (ops_.interactive) path = shortenPath(path, kBoxPathChars);
  return failureText(LoadResString("IDS_INSTALL_ERROR"), path, reason);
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
          const WString target = absoluteTargetDir(path, home_dir(), why);
          if (target.empty()) {
            ops_.message(self_, LoadResString(targetRefusalKey(why)), kMbOk);
            break;
          }
          // Room for what will be written, before anything is: a full disk
          // found half-way means a rollback, and the person can still pick
          // another directory here.
          if (const char* refusal = checkTargetSpace(kit_, target, start_)) {
            ops_.message(self_, refusalText(refusal, start_), kMbError | kMbOk);
            break;
          }
          start_.targetDir = target;
          return true;
        }
        break;
      case kEventBack:
        // The path page shows the directory as it was when it comes again:
        // an edit that Next did not take is dropped.
        if (state_ == kStateSelectPath) show(kStateWelcome, welcomeText(kit_, line_.langCode));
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

void Run::install() {
  processData_.setInstallState(0, LoadResString("IDS_PREPARECOPY"), 0);
  // The kit is closed right after this run in any case.
  processData_.init(&kit_, start_.targetDir, true);
  // A termination signal stops the worker at once, not a tick later when
  // this loop would pass it on: until the install is made to stand, the run
  // is taken back.
  processData_.setStopWhen([this] { return interrupted(); });
  show(kStateInstalling, LoadResString("IDS_PROGRESS_START"));

  InstallThread worker;
  DWORD code = 0;
  WString text;
  bool terminated = false;
  const int started = worker.start(&processData_);
  if (started != 0) {
    code = static_cast<DWORD>(started);
    text = LoadResString("IDS_INSTALL_ERROR");
  } else {
    int percent = 0;
    auto cancel = [this] {
      if (cancelRequested_) return;
      // The worker looks at the flag after each file and rolls back.
      cancelRequested_ = true;
      processData_.setCancel(true);
    };
    try {
      for (;;) {
        if (!terminated && interrupted()) {
          terminated = true;
          cancel();
        }
        processData_.getInstallState(code, text, percent);
        if (code != 0) break;
        // The worker's last state says only that it finished.
        if (percent >= 100) text = LoadResString("IDS_INSTALL_FINISH");
        ops_.showProgress(self_, percent, text);
        if (percent >= 100) break;
        const FrontEndEvent event = wait();
        // Asked as on the other pages; the worker goes on copying while the
        // question is open. A run that ended meanwhile is what it is: Yes
        // cannot take back an installation that has completed.
        if ((event == kEventCancel || event == kEventClose) && !cancelRequested_ && confirmCancel()) {
          processData_.getInstallState(code, text, percent);
          if (code == 0 && percent < 100) cancel();
        }
      }
      // The worker saw a signal before this loop did: a cancellation all the
      // same.
      if (code == kErrorCancelled && interrupted()) cancelRequested_ = true;
      // After a failure or a cancellation the worker is still restoring the
      // templates directory; the process must not end under it, so signals
      // stay caught and the front end keeps turning until it has finished.
      while (!worker.finished()) wait();
    } catch (...) {
      // Memory ran out on this side: the worker must not go on unwatched.
      // It stops at the next file and restores the directory; the run ends
      // as what the worker did.
      cancel();
      worker.join();
      ifThrown_ = worker.result() == 0 ? kExitInstalled : kExitFailed;
      throw;
    }
    worker.join();
  }

  const InstallOutcome outcome = installOutcome(code, cancelRequested_);
  ifThrown_ = exitStatusFor(outcome.state, cancelRequested_);
  report_.counts = processData_.counts();
  if (outcome.state != kStateSuccess) {
    // The rollback took back whatever was written: only what was found up to
    // date stays as the run saw it.
    report_.counts.copied = report_.counts.replaced = report_.counts.bytes = 0;
    WString where = processData_.currentEntry();
    if (where.empty()) where = start_.targetDir;
    const Failure failure = processData_.failure();
    if (cancelRequested_) {
      because(where, LoadResString("IDS_CANCELLED_FINISH"), failure_kind_word(FailureKind::kCancelled), code);
    } else {
      // The reason the message gives; the code's own words where the worker
      // named none.
      WString failedPath;
      WString reason = failureReason(code, failedPath);
      if (reason.empty()) reason = widen_utf8(worker_error_reason(code));
      because(where, reason, failure.failed() ? failure_kind_word(failure.kind) : "system", code, failure.error);
    }
  }
  if (outcome.state == kStateSuccess) {
    WString starterFile;
    int why = 0;
    const bool recorded = recordTemplatesDirectory(
        start_.tmpltsList, recordedDirectory(start_.targetDir), start_.listFromBase, start_.baseConfigExists,
        [&starterFile, &why](const std::vector<WString>& list, bool base) {
          starterFile = base ? get_local_config_file_path_base() : get_local_config_file_path();
          return set_tmplts_list(list, base, &why) == ConfigWriteStatus::kWritten;
        });
    show(kStateSuccess, successText());
    // The files are installed and stay; the person must know that the
    // directory is not in the list where other programs look for it.
    if (!recorded && !interrupted()) {
      const WString message = format_text(LoadResString("IDS_ERROR_NOTRECORDED"),
                                          {starterFile, system_error_text(why != 0 ? why : EIO)});
      ops_.message(self_, message, kMbError | kMbOk);
    }
  } else {
    // Nobody is there to answer a box when a signal asked the run to end.
    if (outcome.showWorkerMessage && !interrupted()) ops_.message(self_, workerFailure(code), kMbError | kMbOk);
    // A cancellation is no error: the page says that the directory is back
    // as it was, and the exit status (3) says the same.
    show(kStateError, LoadResString(cancelRequested_ ? "IDS_CANCELLED_FINISH" : "IDS_ERROR_FINISH"));
  }
  summarize();
}

WString Run::successText() const {
  // A console has its summary line with the counts (summarize), and one
  // line per text.
  if (!ops_.interactive) return LoadResString("IDS_SUCCESS_FINISH");
  const InstallCounts& counts = report_.counts;
  const WString written = widen_utf8(std::to_string(counts.copied + counts.replaced));
  const WString kept = widen_utf8(std::to_string(counts.kept));
  // A run that found everything up to date says so: nothing was written.
  const WString details =
      counts.copied + counts.replaced == 0
          ? format_text(LoadResString("IDS_SUCCESS_UPTODATE"), {recordedDirectory(start_.targetDir), kept})
          : format_text(LoadResString("IDS_SUCCESS_COUNTS"), {recordedDirectory(start_.targetDir), written, kept});
  return LoadResString("IDS_SUCCESS_FINISH") + u"\n\n" + details;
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
}

void Run::finish() {
  while (!interrupted()) {
    switch (wait()) {
      case kEventNext:
        if (state_ == kStateSuccess && ops_.descriptionWanted(self_)) openDescription();
        return;
      case kEventCancel:
        if (confirmCancel()) return;
        break;
      case kEventClose:
        return;
      case kEventBack:
      case kEventNone:
        break;
    }
  }
}

void Run::openDescription() {
  std::vector<DescriptionChoice> choices;
  for (const auto& d : kit_.descriptions) choices.push_back({d.language, d.descriptionFile});
  const WString name = chooseDescriptionFile(choices, line_.langCode);
  const WString path = descriptionPath(start_.targetDir, name);
  // The document must be one of the installed files, never a path that leads
  // out of the templates directory.
  if (!config::is_safe_entry_name(name) || !path_exists(path)) return;
  const std::string narrow = narrow_lib(path);
  // Started without a shell and not waited for: the viewer may stay open
  // while the wizard ends.
  if (narrow.empty()) return;
  if (run_program({"xdg-open", narrow}, RunOptions{true, false}) < 0) {
    // The person asked for the document: no program to open it is worth a
    // word, not silence.
    ops_.message(self_, format_text(LoadResString("IDS_ERROR_NOVIEWER"), {path}), kMbError | kMbOk);
  }
}

}  // namespace

InstallSession::InstallSession(WString kitPath, const CommandLine& line, const TerminationSignals& signals)
    : kitPath_(std::move(kitPath)), line_(line), signals_(signals) {}

int InstallSession::run(const FrontEndOps& ops, void* self, RunReport* report) {
  int ifThrown = kExitCannotStart;
  RunReport unused;
  RunReport& out = report != nullptr ? *report : unused;
  WString why;
  try {
    Run run(ops, self, line_, signals_, ifThrown, out);
    out.status = run.go(kitPath_);
    return out.status;
  } catch (const std::bad_alloc&) {
    why = system_error_text(ENOMEM);
  } catch (const std::exception& e) {
    why = widen_utf8(e.what());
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
