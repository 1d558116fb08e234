// The one builder of fault tables for the platform's system-call seam: a
// table whose entries consult one process-wide plan (g_faults) and otherwise
// make the real call. The seam holds plain function pointers, not closures,
// hence the global plan.
//
// With a default plan the table behaves exactly like kRealSysCalls, so a
// test sets only the faults it is about. One test at a time (the table is
// process-wide): reset the plan in SetUp and TearDown, and install the table
// with ScopedSysCalls seam(faulty_calls()).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/sys_calls.h"

namespace test_support {

struct Faults {
  // Path rules.
  std::string readOnlyDir;      // EACCES for anything that changes it or what is below it
  // These two also reach a temporary file written beside the path to
  // replace it (temporary_name_beside).
  std::string enospcPath;       // writes to this file fail with ENOSPC
  std::string failWritePath;    // opening this path write-only fails with EACCES
  std::string failReadPath;     // opening or reading this path fails
  bool failOnRead = false;      //   false: its open fails with EACCES; true: its 2nd read EIO
  std::set<std::string> failRenameFrom;  // renames from these paths fail with EACCES
  int renameFromErrno = 0;      //   or with this errno when it is not 0

  // Counted rules (1-based; 0 never).
  int failWriteAt = 0;          // the Nth and every later write fails with ENOSPC
  size_t maxWrite = 0;          // writes accept at most this many bytes (0 = all)
  int failOpenCreateAt = 0;     // the Nth open with O_CREAT fails with EACCES

  // Whole-call rules.
  bool failFstat = false;       // every fstat fails with EIO
  bool noFreeSpace = false;     // statvfs reports no free block
  // statvfs of a path starting with limitedPath (when not empty) reports
  // limitedBytes available to users.
  std::string limitedPath;
  uint64_t limitedBytes = 0;
  int fsyncErrno = 0;           // every fsync fails with it (0 = no fault)
  int renameErrno = 0;          // every rename fails with it (0 = no fault)
  int fchmodErrno = 0;          // every fchmod fails with it (0 = no fault)

  // The entry the install worker is at (its full path), for rules on a file
  // that the worker writes under a temporary name; set from the worker's
  // hook (Installer::s_beforeEntry) by the test.
  std::string currentEntry;

  // Observation points.
  std::string targetPrefix;     // opens for reading under it are "compare" opens
  std::function<void(const std::string&)> onCompareOpen;
  std::function<void(const std::string&)> onRmdir;
  // Before every syncfs.
  std::function<void()> beforeSyncfs;
  int syncfsErrno = 0;          // every syncfs fails with it (0 = no fault)
  // Before every rename that no rule refused (from, to).
  std::function<void(const std::string&, const std::string&)> beforeRename;
  // After every rename that succeeded (from, to).
  std::function<void(const std::string&, const std::string&)> afterRename;

  // What the table counted and remembers.
  int writes = 0;
  int openCreates = 0;
  int renames = 0;
  int mkdirs = 0;
  std::vector<std::string> made;  // paths of mkdirs and of opens with O_CREAT, in order
  int syncs = 0;                // syncfs calls
  int reads = 0;                // reads of failReadPath's descriptor since its open
  int enospcFd = -1;
  int failReadFd = -1;

  void reset() { *this = Faults(); }
};

// The plan that the table of faulty_calls() consults.
extern Faults g_faults;

// kRealSysCalls with open, read, write, close, fstat, fsync, syncfs, fchmod,
// mkdir, rmdir, unlink, rename, rename_noreplace, statvfs and the calls on
// names in an open directory (openat, mkdirat, unlinkat, renameat,
// renameat2, faccessat) replaced by entries that apply g_faults.
SysCalls faulty_calls();

}  // namespace test_support
