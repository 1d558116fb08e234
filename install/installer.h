// One installation run: walks the kit's entries in table order, copies each
// file that is missing or older in the templates directory (with the entry's
// time), backs up what it replaces and records what it creates in its rollback
// journal, and publishes progress in InstallProcessData. Any failure is
// published first and then rolled back, so the templates directory ends as it
// was.
//
// Threads: lives on the worker thread for one run (constructed, run once,
// destroyed). It talks to the main thread only through InstallProcessData.
#pragma once

#include <functional>
#include <string>

#include "install/install_plan.h"
#include "install/install_process_data.h"
#include "install/rollback.h"
#include "platform/file_api.h"
#include "platform/file_system.h"
#include "platform/wide_string.h"

class Installer {
 public:
  // The whole installation into the kit and target directory of `data`.
  // Published: the phase, and before entry i its relative name and the
  // bytes done and in all (setEntry), with the state (0, percent, full path
  // of entry i); at the end (0, 100, no text). On failure the failure value
  // first (what failed, relative to the target, and why), then (code,
  // percent of the failing entry, no text), where code is the failing step's
  // own: 13 for a damaged kit or an entry name that would leave the target
  // (no file is touched then), 87 for a directory, FIFO, socket or device at
  // an entry's path, 2 for a file or link where one of its folders must be,
  // 170 when another run holds the directory, else the errno table's; on
  // cancellation (1223, percent) and the cancelled failure, published before
  // the rollback. A streamed kit damaged behind the last file copied fails
  // after the last entry (a run that copied nothing inflates nothing behind
  // the head). Returns 0, the failing code, or 1223. A null `data` returns
  // 87 at once. Only whoever shows the run chooses words.
  DWORD run(InstallProcessData* data);

  // Tests only: called on the worker with each entry's full path (narrow)
  // after its state is published and before anything is looked at. Set it
  // while no run is under way.
  static std::function<void(const std::string&)> s_beforeEntry;

  // Publishes what failed and the failed state (the code, no text,
  // `progress`), then rolls back; returns the rollback's result, which is
  // the code: `code`, or (0) the failure's own (failure_code).
  DWORD stopOnError(const Failure& failure, unsigned long progress, DWORD code = 0);
  // The same for a bare code.
  DWORD stopOnError(DWORD code, unsigned long progress);

 private:
  DWORD cancelRun(unsigned long progress);
  // Writes the kit's entry `index` into the run's generation instead of the
  // directory (a person's change kept), and notes it there.
  DWORD keepAside(InstallProcessData::Kit& kit, size_t index, const WString& fullPath,
                  const InstallProcessData::Kit::CopyOptions& runOptions, RunHistory& history,
                  const std::string& relative);

  Rollback rollback;
  InstallProcessData* processData = nullptr;
};
