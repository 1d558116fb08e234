// The state that the dialog controller (main thread) and the install worker
// share: what to install and where, the install state, a message, the progress
// and a cancel flag. Every field is read and written only under one POSIX
// semaphore (initial value 1, used as a mutex), and strings are copied in and
// out under it, so neither thread keeps a reference into the other's data.
// Every operation may be called from any thread.
//
// A final state (a code other than 0, or progress 100) and wake() signal the
// wake event, so that whoever follows the run sleeps until something worth
// showing happened instead of polling on a clock.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/entry_decision.h"
#include "install/failure.h"
#include "install/install_data.h"
#include "install/install_record.h"
#include "install/run_log.h"
#include "install/lz_compressor.h"
#include "install/run_lock.h"
#include "platform/file_system.h"
#include "platform/path.h"
#include "platform/wake_event.h"
#include "platform/wide_string.h"

struct RunHistory;

// What the worker is doing.
enum class InstallPhase {
  kPreparing,    // before the first entry (the journal, the lock, recovery)
  kCopying,      // entry by entry
  kFinishing,    // the rest of the kit's stream, the flush, the backups dropped
  kRollingBack,  // after a failure or a cancellation: putting the directory back
  kDone,         // the run has ended (see the install state for how)
};

// The state the worker publishes, as the front end reads it.
struct InstallStatus {
  InstallPhase phase = InstallPhase::kPreparing;
  WString entry;            // relative to the templates directory
  uint64_t entryNumber = 0; // which of the kit's entries it is, from 1 (0: none)
  uint64_t entryCount = 0;  // of how many
  uint64_t bytesDone = 0;   // of the kit's bytes (an empty entry counts one)
  uint64_t bytesTotal = 0;
  Failure failure;
  // After a rollback that could not put every file of the person's back:
  // the folder that keeps them (full path); empty otherwise.
  std::string keptIn;
};

// What a run did with the kit's entries, as the worker counts them.
struct InstallCounts {
  uint64_t copied = 0;    // entries written where nothing stood
  uint64_t replaced = 0;  // older files backed up and written over
  uint64_t kept = 0;      // files as new as the entry or newer, left alone
  uint64_t bytes = 0;     // bytes written by the copied and replaced entries
};

class InstallProcessData {
 public:
  using Kit = config::InstallData<LZCompressor, FileSystem>;

  InstallProcessData();
  ~InstallProcessData();
  InstallProcessData(const InstallProcessData&) = delete;
  InstallProcessData& operator=(const InstallProcessData&) = delete;

  // Prepares a run: the kit (not owned; it must outlive the run), the target
  // directory (given a trailing "/" unless it is empty or ends in "/" or "\"),
  // state 0, progress 0, not cancelled. Call before the worker starts.
  //
  // `kitDoneAfterRun`: the caller has no use for the kit after the run, so the
  // worker closes it (InstallData::close, which deletes the temporary copy)
  // once the last file is written and before it makes the install durable:
  // flushing the target's file system then does not write out that copy too
  // (it often lives on the same file system), and the copy's space is free
  // again at once.
  void init(Kit* data, const WString& targetDir, bool kitDoneAfterRun = false);
  // The same for the directory as a Path: the target directory is its text
  // with a trailing "/", and the worker takes the Path itself, unconverted.
  void init(Kit* data, const Path& target, bool kitDoneAfterRun = false);
  void get(Kit*& data, WString& targetDir);
  // The directory as init was given it as a Path; empty after the wide
  // init.
  Path targetPath();
  bool kitDoneAfterRun();

  // Publishes a state; a final one signals the wake event.
  void setInstallState(DWORD state, const WString& message, int progress);
  // Copies the state out.
  void getInstallState(DWORD& state, WString& message, int& progress);

  // What failed, published by the worker before its final failure state, as
  // the value the failing step made (failure.h: its path is relative to the
  // templates directory). init clears it.
  void setFailure(const Failure& failure);
  Failure failure();
  // Where the rollback of a failed run kept the files of the person's that
  // it could not put back (InstallStatus::keptIn), published by the worker
  // before its final state. init clears it.
  void setKeptIn(const std::string& folder);
  std::string keptIn();

  // Where the run is: its phase, the entry it works on (relative to the
  // templates directory, "/" between levels), and the bytes of the kit done
  // and in all. The worker publishes them; whoever shows the run chooses the
  // words. init resets them.
  void setPhase(InstallPhase phase);
  void setEntry(const WString& relative, uint64_t bytesDone, uint64_t bytesTotal, uint64_t number = 0,
                uint64_t count = 0);
  InstallStatus status();

  // How long the worker waits for another run that holds the templates
  // directory (TemplatesLock::kDefaultWaitMilliseconds unless set), and the
  // directory's lock when whoever drives the run took it already (not
  // owned; the worker's journal takes it over). Set before the worker
  // starts; init keeps them.
  void setLockWait(int milliseconds);
  int lockWait();
  void setHeldLock(TemplatesLock* lock);
  TemplatesLock* heldLock();

  // The install record (install_record.h): whether the worker describes the
  // files the run leaves, for the record of the directory, once every file
  // is in place and before the install is made to stand; `previous` (not
  // owned; it must outlive the run; may be null) is the directory's last
  // record, whose digests stand for files whose size and time have not
  // changed since. Set before the worker starts; init keeps it.
  void setRecording(bool recording, const InstallRecord* previous);
  // With a previous record: keep a file a person changed that the kit would
  // replace (the plan's keepChanged). Set before the worker starts; init
  // keeps it.
  void setKeepChanged(bool keepChanged);
  bool keepChanged();
  // The permission bits of the files the run makes new (EngineOptions::
  // newFileMode; -1 the create rule). Set before the worker starts; init
  // keeps it.
  void setNewFileMode(int mode);
  int newFileMode();
  // The history the run keeps (rollback.h; not owned, it must outlive the
  // run; null: none). It needs recording: the files written are described
  // by their digests. Set before the worker starts; init keeps it.
  void setHistory(RunHistory* history);
  RunHistory* history();
  // The entries that a person changed since the last record, with what the
  // run did to each, in the kit's order; init clears them.
  struct ChangedEntry {
    std::string relative;
    UserChange change = UserChange::kNone;
    EntryAction action = EntryAction::kKeep;
    // Kept because the person's change was to be kept; the kit's file went
    // into the history instead.
    bool keptChange = false;
  };
  void noteChangedEntry(ChangedEntry entry);
  std::vector<ChangedEntry> changedEntries();
  // The log the worker writes each decision to (not owned; it must outlive
  // the run; null: none). Set before the worker starts; init keeps it.
  void setDecisionLog(RunLog* log);
  RunLog* decisionLog();
  bool recording();
  const InstallRecord* previousRecord();
  // What the worker described, and the errno of a read that failed (no
  // files then). init clears them.
  void setRecordedFiles(std::vector<RecordedFile> files, int error);
  std::vector<RecordedFile> takeRecordedFiles(int& error);

  void setCancel(bool cancel);
  // Whether the run is to stop: the cancel flag, or `stopWhen` (setStopWhen)
  // says so.
  bool isCancelled();
  // A request to stop from outside the run that the worker is to see at
  // once, not only when the front end passes it on: a termination signal
  // (TerminationSignals::caught). Set before the worker starts; it must be
  // safe to call from the worker's thread. init keeps it.
  void setStopWhen(std::function<bool()> stopWhen);
  // Holds the worker at its next look at the flag (stopRequested) while a
  // person is being asked whether to stop: an answer must find the run where
  // it was when the question came, not ended behind the box. init clears it.
  void setPaused(bool paused);
  // The worker's look at the flag: waits while the run is paused, then says
  // whether it is to stop. A stop (the flag or `stopWhen`) ends the wait at
  // once; `stopWhen` is asked every kPausePollMilliseconds, so that a
  // termination signal ends a paused run however long nobody answers.
  bool stopRequested();
  static constexpr int kPausePollMilliseconds = 20;

  // The worker calls this once per entry, after the entry is handled (the
  // copy written, or the file kept): `action` as decide_entry gave it,
  // `bytes` the entry's size (counted for copy and replace only). kRefuse
  // counts nothing: the run fails there.
  void countEntry(EntryAction action, uint64_t bytes);
  // The counts so far; init resets them.
  InstallCounts counts();
  // The entry that the worker last published (relative to the templates
  // directory); empty before the first entry. After a failure it names the
  // entry at which the run failed.
  WString currentEntry();

  // Wakes whoever waits on wakeEvent(); any thread (the worker calls it when
  // its pass has ended, the rollback included).
  void wake() { wakeEvent_.signal(); }
  // The event that a final state or wake() signals. Owned by this object.
  WakeEvent& wakeEvent() { return wakeEvent_; }

 private:
  sem_t lock;
  Kit* installData;
  WString targetDir;
  Path target_;
  bool cancelled;
  bool paused_ = false;
  // Signalled by setPaused(false) and setCancel(true): ends a paused wait.
  WakeEvent resumed_;
  std::function<bool()> stopWhen_;
  DWORD installState;
  WString installMessage;
  int progress;
  InstallStatus status_;
  InstallCounts counts_;
  bool kitDoneAfterRun_ = false;
  int lockWait_ = TemplatesLock::kDefaultWaitMilliseconds;
  TemplatesLock* heldLock_ = nullptr;
  bool recording_ = false;
  const InstallRecord* previousRecord_ = nullptr;
  RunLog* decisionLog_ = nullptr;
  bool keepChanged_ = false;
  int newFileMode_ = -1;
  RunHistory* history_ = nullptr;
  std::vector<ChangedEntry> changedEntries_;
  std::vector<RecordedFile> recordedFiles_;
  int recordError_ = 0;

  WakeEvent wakeEvent_;
};
