// The state that the dialog controller (main thread) and the install worker
// share: what to install and where, the install state, a message, the progress
// and a cancel flag. Every field is read and written only under one POSIX
// semaphore (initial value 1, used as a mutex), and strings are copied in and
// out under it, so neither thread keeps a reference into the other's data.
// Every operation may be called from any thread.
//
// It also carries the pause after a successful run: the worker stays a moment
// after publishing success so that a poller sees the final state, but the
// pause ends as soon as the final state has been read or someone waits for
// the worker (releasePause).
#pragma once

#include <semaphore.h>

#include "install/install_data.h"
#include "install/lz_compressor.h"
#include "platform/file_system.h"
#include "platform/wide_string.h"

class InstallProcessData {
 public:
  using Kit = config::InstallData<LZCompressor, FileSystem>;

  InstallProcessData();
  ~InstallProcessData();
  InstallProcessData(const InstallProcessData&) = delete;
  InstallProcessData& operator=(const InstallProcessData&) = delete;

  // Prepares a run: the kit (not owned; it must outlive the run), the target
  // directory (given a trailing "/" unless it is empty or ends in "/" or "\"),
  // state 0, progress 0, not cancelled, pause not released. Call before the
  // worker starts.
  void init(Kit* data, const WString& targetDir);
  void get(Kit*& data, WString& targetDir);

  void setInstallState(DWORD state, const WString& message, int progress);
  // Copies the state out. Reading a final state (a code other than 0, or
  // progress 100) releases the pause after success: it has served its purpose.
  void getInstallState(DWORD& state, WString& message, int& progress);

  void setCancel(bool cancel);
  bool isCancelled();

  // Worker, after publishing success: waits up to `milliseconds` unless the
  // pause is released first (or was already). True when it was released,
  // false when the whole time passed.
  bool pauseAfterFinish(int milliseconds);
  // Ends the pause at once, or keeps it from starting. Any thread, any number
  // of times.
  void releasePause();

 private:
  sem_t lock;
  Kit* installData;
  WString targetDir;
  bool cancelled;
  DWORD installState;
  WString installMessage;
  int progress;

  // Posted once by releasePause; pauseReleased (under lock) remembers it.
  sem_t pauseSignal;
  bool pauseReleased;
};
