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
  // Published states: (0, i * 100 / n, full path of entry i) before entry i;
  // then (0, 100, "IDS_INSTALL_FINISH") on success; on failure (code, percent
  // of the failing entry, "IDS_INSTALL_ERROR"), where code is the failing
  // step's own: 13 for an entry name that would leave the target (no file is
  // touched then), 87 for a directory, FIFO, socket or device at an entry's
  // path, the journal's codes (start - 170 when another run holds the
  // directory -, backup, directory), the kit reader's copy codes (and its
  // finish code after the last entry, at that entry's percent: a streamed
  // kit damaged behind the last file copied, when the run copied any; a run
  // that copied nothing inflates nothing behind the head); on cancellation (1223, percent, "IDS_ERROR_FINISH"),
  // published before the rollback. Returns 0, the failing code, or 1223.
  // A null `data` returns 87 at once.
  DWORD run(InstallProcessData* data);

  // True when the file at `path` must be (re)written for an entry of time
  // `time` (decide_entry_at: anything but a regular file as new as the entry
  // to the second). Decided by lstat alone: nothing is opened.
  bool compareFiles(const WString& path, const _FILETIME& time);

  // Tests only: called on the worker with each entry's full path (narrow)
  // after its state is published and before anything is looked at. Set it
  // while no run is under way.
  static std::function<void(const std::string&)> s_beforeEntry;

  // Publishes what failed (`path`, and why: `errnoValue`, or when that is -1
  // the errno behind `code` if the platform still has it, or `reasonKey`),
  // then (code, progress, "IDS_INSTALL_ERROR"), and rolls back; returns the
  // rollback's result, which is `code`.
  DWORD stopOnError(DWORD code, unsigned long progress, const WString& path = WString(), int errnoValue = -1,
                    const char* reasonKey = nullptr);

 private:
  DWORD cancelRun(unsigned long progress);
  // Fails the run on an entry its plan refuses, naming what is in the way.
  DWORD refuse(const EntryPlan& plan, const WString& targetDir, const WString& fullPath, unsigned long percent);

  Rollback rollback;
  InstallProcessData* processData = nullptr;
};
