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

#include "install/install_process_data.h"
#include "install/rollback.h"
#include "platform/file_system.h"
#include "platform/wide_string.h"

class Installer {
 public:
  // The whole installation into the kit and target directory of `data`.
  // Published states: (0, i * 100 / n, full path of entry i) before entry i;
  // then (0, 100, "IDS_INSTALL_FINISH") on success; on failure (code, percent
  // of the failing entry, "IDS_INSTALL_ERROR"), where code is the failing
  // step's own: 13 for an entry name that would leave the target (no file is
  // touched then), the journal's codes (start, backup, directory), the kit
  // reader's copy codes; on cancellation (1223, percent, "IDS_ERROR_FINISH"),
  // published before the rollback. Returns 0, the failing code, or 1223.
  // A null `data` returns 87 at once.
  DWORD run(InstallProcessData* data);

  // True when the file at `path` must be (re)written for an entry of time
  // `time`: it is missing, unreadable, its time cannot be read, it is older,
  // or a directory stands there. An existing file as new as the entry or newer
  // is left alone.
  bool compareFiles(const WString& path, const _FILETIME& time);

  // Publishes (code, progress, "IDS_INSTALL_ERROR") and rolls back; returns
  // the rollback's result, which is `code`.
  DWORD stopOnError(DWORD code, unsigned long progress);

 private:
  DWORD cancelRun(unsigned long progress);

  Rollback rollback;
  InstallProcessData* processData = nullptr;
};
