// The installation engine as one piece: what a session (the window, the
// console, a dry run) drives, and all it needs of install/. It owns the
// opened kit, the shared state, the worker thread and the templates
// directory's lock, and answers four questions in this order:
//   recover  - undo this user's runs that died half-way, before anything;
//   prepare  - open the kit: its checksum, its head, its route, and the one
//              rule for room in the temporary directory (the reader's); its
//              data waits for the run;
//   plan     - what each entry would do in a templates directory, decided as
//              the worker decides it (the dry run, the target's space check);
//   run      - lock the directory (once: the worker's journal takes the held
//              lock over), run the worker to its end, rollback included, and
//              say what it did.
// It never writes a word for a person: refusals and failures are values
// (codes, Failure, StateRefusal, reports) that the session puts into words.
//
// Threads: one thread (the session's) calls every member; the worker thread
// is the engine's own and has ended whenever run() returns or throws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/failure.h"
#include "install/install_plan.h"
#include "install/install_process_data.h"
#include "install/install_record.h"
#include "install/run_log.h"
#include "install/install_thread.h"
#include "install/kit_reader.h"
#include "install/recovery.h"
#include "install/rollback.h"
#include "install/run_lock.h"
#include "install/state_directory.h"
#include "platform/path.h"
#include "platform/wake_event.h"
#include "platform/wide_string.h"

namespace install {

struct EngineOptions {
  // How long a run waits for another run that holds the templates directory
  // before it refuses (kErrorBusy).
  int lockWaitMilliseconds = TemplatesLock::kDefaultWaitMilliseconds;
  // A request to stop from outside the run (a termination signal): it ends
  // the kit's inflation and the wait for the lock, and the worker sees it at
  // once. Called from the session's thread and the worker's.
  std::function<bool()> stopWhen;
  // Whether a run that succeeds leaves the directory's install record
  // (install_record.h) in the state folder.
  bool record = true;
  // Whether a run writes its decisions to the state folder's log
  // (run_log.h), and a file of the person's own that gets the same lines
  // ("" none).
  bool log = true;
  std::string extraLogPath;
  // A file a person changed since the last recorded run (or replaced by a
  // link) that the kit would replace is kept instead.
  bool keepChanged = false;
  // How many generations of the directory's history (history.h) a run that
  // succeeds keeps, its own included, and how many bytes of them at most (the
  // newest always stays). 0 keeps none: replaced files go as they did before
  // there was a history. Only with `record`.
  size_t keepGenerations = kDefaultKeepGenerations;
  uint64_t keepHistoryBytes = kDefaultKeepHistoryBytes;
  // The permission bits of the files a run makes new, exactly (0 to 0777);
  // -1: 0660 less the umask. A file it replaces keeps its own.
  int newFileMode = -1;
  // Whether the kit's temporary copy is registered in the state folder
  // (KitReader::setRegisterCopy): a dry run's is not.
  bool registerKitCopy = true;
};

// What recovery did at the start, for the session to tell.
struct StartRecovery {
  // Why the state folder cannot be used (nothing was done then).
  StateRefusal refusal = StateRefusal::kNone;
  std::string failedPath;
  int error = 0;
  // The dead runs undone.
  std::vector<RecoveryReport> undone;
  // The journals left alone that were never told before (noteTold, once
  // they are).
  std::vector<IgnoredJournal> untold;
};

// Follows one run on the session's thread.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The run's state as the worker published it, and the percentage done
  // (100 only once the run has succeeded). After a failure or a stop, once
  // more in the phase kRollingBack, whether the rollback is still under way
  // or over already.
  virtual void progress(const InstallStatus& status, int percent) = 0;
  // Waits at most one tick for `wake` (or the person); true when the person
  // asks to stop the run. Asked again after a stop until the worker has
  // ended (its rollback included), and the answer is then ignored. While it
  // asks the person whether to stop, the observer holds the worker
  // (RunControl::pause), so that the answer finds the run where it was.
  virtual bool wait(WakeEvent& wake) = 0;
  // The install stands (the worker succeeded, its rollback is no longer
  // possible): called once, on the session's thread, while the engine
  // writes the directory's record on a thread of its own, so that what the
  // session records elsewhere (the starter file) is flushed alongside it
  // rather than after it. An exception leaves after the record is written.
  virtual void installed() {}
};

// What an observer may do to the run it follows, from the session's thread
// while the run is under way.
class RunControl {
 public:
  virtual ~RunControl() = default;
  // Holds the worker at its next chunk or entry (true) or lets it go on. A
  // stop (RunObserver::wait's true, stopWhen) ends the hold.
  virtual void pause(bool paused) = 0;
};

// What a run did.
struct RunResult {
  // 0 installed; 1223 stopped and rolled back; else the failing step's code
  // (rolled back).
  DWORD code = 0;
  // Whether a stop was asked (the person, or stopWhen) and taken.
  bool stopped = false;
  Failure failure;       // what failed (a stop: kCancelled)
  InstallCounts counts;  // as the worker counted them
  WString entry;         // the entry it stopped at (relative), or empty
  // A run rolled back that could not put back every file of the person's:
  // the folder that keeps them (full path, as the system takes it); empty
  // when everything went back.
  std::string keptIn;
  // The directory's install record: what stood in the state folder before
  // the run, and whether the run (when it succeeded) wrote the new one, or
  // the errno that kept it from doing so. A record is a help only: neither
  // changes the run's outcome.
  RecordRead previousRecord = RecordRead::kMissing;
  bool recordWritten = false;
  int recordError = 0;
  // The first errno met writing the log, and the file it concerned (0 and
  // "" when every line was written). Never changes the run's outcome.
  int logError = 0;
  std::string logFailedPath;
  // The files a person changed since the last record, and what the run did
  // to each (InstallProcessData::ChangedEntry), in the kit's order.
  std::vector<InstallProcessData::ChangedEntry> changed;
  // The generation the run left in the directory's history (0: none, the
  // run changed nothing or keeps no history), and how many old ones went.
  unsigned generation = 0;
  size_t generationsDropped = 0;
};

// Called with each entry's index, its name relative to the templates
// directory (narrow, "/" between levels; empty when it does not convert) and
// what a run would do with it; false stops the plan.
using PlanVisitor = std::function<bool(size_t index, const std::string& relative, const EntryPlan& plan)>;

class Engine {
 public:
  using Kit = InstallProcessData::Kit;

  explicit Engine(EngineOptions options = EngineOptions());
  // Waits for the worker (should a run have been left by an exception) and
  // closes the kit; the lock goes.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Undoes this user's registered runs that died (recover_interrupted_runs)
  // after making the state folder when missing (every run registers there),
  // and removes the kit copies that killed runs registered there (only
  // those: KitReader::removeStaleCopies). Nothing is done when the state
  // folder cannot be used.
  StartRecovery recover();

  // The journals in the templates directory `target` that no registration
  // of this user names and that were never told (foreign_journals).
  std::vector<IgnoredJournal> foreignJournals(const Path& target) const;

  // Notes journals left alone as told, once the person has been told:
  // they are not told again. A look that writes nothing (a dry run) does
  // not call it.
  void noteTold(const std::vector<IgnoredJournal>& told);

  // Opens the kit at `kitPath` (KitReader::open with `checksum`, stopped by
  // options.stopWhen): 0, or its code; kit().openFailure() and
  // kit().tempSpaceNeeded say more. The temporary directory's room is
  // judged by the reader alone, once the entry table tells what the copy
  // needs (a kit in table order needs none). Only the head is read: the
  // data waits for the run, which checks it before its first change
  // (Kit::loadData) and never needs it when every file is up to date; a
  // look or a plan reads none of it.
  // With `proveLater`, a kit that its checksum file proves is still being
  // hashed when prepare returns (KitReader::setProveLater): what needs no
  // word of the kit may go on meanwhile, and proveKit() must return 0
  // before anything of it is believed or shown.
  DWORD prepare(const WString& kitPath, config::KitChecksum checksum = config::KitChecksum::kIfPresent,
                bool proveLater = false);
  // Waits for the proof that prepare left running: 0 at once when none is;
  // else 0, or the code prepare would have returned (kit().openFailure()
  // says what failed, and the kit is closed).
  DWORD proveKit() { return kit_.prove(options_.stopWhen); }

  // The opened kit: its descriptions and entries.
  const Kit& kit() const { return kit_; }

  // Checks the kit's data as the run does before its first change
  // (Kit::loadData), for a look that must meet what the run would meet:
  // 0 at once when prepare left nothing for later; else 0, or the code
  // the run would fail with (kit().openFailure() says what failed).
  DWORD checkKitData() { return kit_.dataReady() ? 0 : kit_.loadData(options_.stopWhen); }

  // Decides every entry of the kit, in table order, for the templates
  // directory `target` (its bytes, no trailing "/") as it stands, and, with
  // `preview`, as recovery would leave it: the same planner and the same
  // terms as the worker's. False when `visit` stopped it. After
  // loadRecord, each plan also says what a person changed since the last
  // recorded run (and options.keepChanged applies).
  bool plan(const std::string& target, const RecoveryPreview* preview, const PlanVisitor& visit) const;

  // Reads the last record of the templates directory `target` for plan(),
  // writing nothing: what was found (kRead, kMissing, kDamaged, kNewer).
  RecordRead loadRecord(const Path& target);

  // Whether a file a person changed (or replaced by a link) that the kit
  // would replace is kept instead (EngineOptions::keepChanged), for the
  // plans and the run from now on: a person may answer it only once the
  // plan has shown which files it concerns.
  void setKeepChanged(bool keep) { options_.keepChanged = keep; }

  // The same with a wait of `waitMilliseconds` instead of the options' (0:
  // one look), so that a session can wait in steps and answer the person
  // in between.
  DWORD lock(const Path& target, int waitMilliseconds);
  // Whether the lock is held already (a session took it while asking).
  bool locked() const { return lock_.held(); }

  // Takes the lock of the templates directory `target` for the run (waiting
  // up to options.lockWaitMilliseconds, ended early by stopWhen). 0 also
  // when the directory does not exist yet (the worker makes and locks it) or
  // this process cannot write into it (the run fails on its first change);
  // kErrorBusy while another run keeps it; another code of
  // TemplatesLock::acquire, which the worker meets again and reports.
  // lockFailure() says what failed.
  DWORD lock(const Path& target);
  const Failure& lockFailure() const { return lock_.failure(); }

  // Runs the worker over the opened kit into `target` until it has ended,
  // its rollback included, following it through `observer`; the held lock
  // (lock()) goes to the worker's journal, and the kit is closed by the
  // worker once its files are written. An exception that leaves the observer
  // (memory exhausted) stops the worker and waits for it before it goes on;
  // workerResult() then says how the worker ended.
  RunResult run(const Path& target, RunObserver& observer);

  // Holds the running worker (RunControl), for an observer during run().
  RunControl& control() { return control_; }

  // The worker's own result (Installer::run) after run(), also after an
  // exception left it: 0 installed.
  uint32_t workerResult() const { return worker_.result(); }

  // Closes the kit (its temporary copy goes) and gives the lock up.
  void close();

 private:
  EngineOptions options_;
  Kit kit_;
  TemplatesLock lock_;
  InstallProcessData shared_;
  InstallThread worker_;
  class Control : public RunControl {
   public:
    explicit Control(InstallProcessData& data) : data_(data) {}
    void pause(bool paused) override { data_.setPaused(paused); }

   private:
    InstallProcessData& data_;
  };
  Control control_{shared_};
  // The directory's record as the run found it (read before the worker
  // starts; the worker reads it).
  // Ends the run's log with its outcome, and says in `result` whether the
  // log could be written.
  void endLog(RunResult& result);
  // loadRecord from the state folder `state` as its open answered.
  RecordRead loadRecord(StateRefusal opened, const StateDirectory& state, const Path& target);

  InstallRecord previousRecord_;
  RunHistory history_;
  bool recordLoaded_ = false;
  // The last read of a record: whose, what it found, and what the file was.
  std::string recordTarget_;
  RecordRead recordRead_ = RecordRead::kMissing;
  RecordStamp recordStamp_;
  RunLog log_;
};

}  // namespace install
