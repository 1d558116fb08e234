// The rollback journal of one installation run: before the worker overwrites a
// file the journal moves the existing one into a backup tree under the
// temporary directory, it creates the directories the run needs and remembers
// each level it created, and it remembers the files the run creates where none
// existed. On failure rollback() puts the templates directory back as it was;
// on success stop() deletes the backup tree.
//
// The backup tree mirrors the templates directory: the backup of
// targetDir + r is backupDir + r. Paths use "/" as separator.
//
// Threads: the journal belongs to the worker's run and takes no locks.
// Errors: results are the file API's codes (0 = success).
#pragma once

#include <vector>

#include "platform/file_system.h"
#include "platform/wide_string.h"

struct RollbackRecord {
  // The templates directory, as given to start (it ends with "/").
  WString targetDir;
  // This run's backup directory, ending with "/"; empty when targetDir is.
  WString backupDir;
  // Directories inside the target that this run created, one entry per level,
  // in the order of creation (a parent before its children).
  std::vector<WString> catalogs;
  // Files this run created where nothing existed, in the order of recording.
  std::vector<WString> files;
};

class Rollback {
 public:
  // Appends a record for `targetDir` and claims a fresh backup directory:
  // temporary directory + "w5stp" + N + "/", made with mode 0700 by one mkdir,
  // with the next N whenever the name exists already, so nothing planted under
  // such a name is ever used. An empty target makes no backup directory.
  // 0, or 2 when the backup directory cannot be made.
  DWORD start(const WString& targetDir);

  // Success: deletes the backup tree of the last record. Created directories
  // and new files stay. Always 0.
  DWORD stop();

  // Failure: moves every backup back to its place (bytes, times and mode come
  // back with the file), deletes the backup tree, the created directories and
  // the new files. Every step is attempted. The backup tree is kept only when a
  // backup could not be moved back, so that no file of the user is destroyed.
  // Returns `code` unchanged.
  DWORD rollback(DWORD code);

  // Moves the file at `path` (inside the target) into the backup tree.
  //  0: backed up (or the original is already in the backup tree, when the
  //     run meets the same path twice);
  //  2: nothing exists at `path` (nothing to back up; *existed = false);
  //  any other result, and 2 with *existed = true: a file exists but could not
  //     be backed up (the code of the failing step). A directory standing at
  //     `path` is never moved: 87.
  // `existed` (optional) tells whether something stood at `path`; the worker
  // decides by it, not by the code, whether the file is new. No process is
  // started for a path where nothing exists.
  DWORD storeRBFile(const WString& path, bool* existed = nullptr);

  void addRBFile(const WString& path);
  // Removes the first entry of `files` equal to `path`; nothing when none is.
  void removeRBFile(const WString& path);
  void addRBCatalog(const WString& path);

  // Makes the directory `path` one level at a time from its deepest existing
  // ancestor, recording in `catalogs` every level that this call created (a
  // directory that existed, or that another process made meanwhile, is never
  // recorded). 0; 2 when a level cannot be made (among others when a file
  // stands where a directory is needed); 3 for an empty path; 87 without a
  // started record.
  DWORD makeDirectoryTree(const WString& path);

  // The same inside the backup tree; records nothing.
  DWORD makeBackupDirectoryTree(const WString& path);

  // Moves every file of the backup tree `backupDir` back to the same relative
  // place under `targetDir` (both end with "/"). Symbolic links in the backup
  // tree are moved back as links, never followed. True when every entry went
  // back.
  bool rollbackFiles(const WString& targetDir, const WString& backupDir);

  // Removes the directory and everything under it without following symbolic
  // links. An empty path does nothing. Always 0.
  DWORD removeDirectoryTree(const WString& path);

  // The last record, or null before start. For inspection.
  const RollbackRecord* lastRecord() const { return records.empty() ? nullptr : &records.back(); }

 private:
  DWORD makeTree(const WString& path, bool record);

  std::vector<RollbackRecord> records;
};
