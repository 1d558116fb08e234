// Directory enumeration with a shell pattern, and the system's existence test.
//
// Enumerate a directory with reset(dir + "*") and, while the result is true,
// use name()/attributes() and call next(). "." and ".." come like any other
// entry, in directory order, and "*" matches names with a leading dot.
// reset(path) with a path without wildcards answers whether it exists.
// One thread per FileFinder.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "unique_fd.h"
#include "wide_string.h"

class FileFinder {
 public:
  FileFinder();
  ~FileFinder();
  FileFinder(const FileFinder&) = delete;
  FileFinder& operator=(const FileFinder&) = delete;

  // Starts a new search (closing any open one) on the directory before the
  // last "/" of `searchPath` with the pattern after it, and positions on the
  // first matching entry. False when the directory cannot be opened or
  // nothing matches. A path that ends in "/" has an empty pattern: false.
  bool reset(const WString& searchPath);

  // Advances to the next matching entry whose status can be read. False at the
  // end of the directory (the search is then closed) or when the status of the
  // matching entry cannot be read (the search stays open).
  bool next();

  // The current entry's name, widened; empty with no open search.
  WString name() const;

  // 16 for a directory, 0 otherwise (and with no open search).
  uint32_t attributes() const;

  void close();

 private:
  UniqueDir dir_;
  std::string pattern_;
  std::string directory_;
  std::string searchPath_;
  std::string currentName_;
  struct stat status_;
};

// Whether `path` (no wildcards) exists, as the system's existence test sees
// it: FileFinder::reset on it. False for an empty path.
bool path_exists(const WString& path);
