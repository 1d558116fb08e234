#include "platform/file_finder.h"

#include <fcntl.h>
#include <fnmatch.h>

#include <cstring>

#include "platform/file_at.h"
#include "platform/file_system.h"
#include "platform/sys_calls.h"
#include "platform/text_utils.h"

FileFinder::FileFinder() { std::memset(&status_, 0, sizeof(status_)); }

FileFinder::~FileFinder() { close(); }

bool FileFinder::reset(const WString& searchPath) {
  close();
  searchPath_ = narrow_lib(searchPath);
  currentName_.clear();
  size_t slash = searchPath_.find_last_of('/');
  if (slash == std::string::npos) {
    // Without any "/" the whole text is the pattern, looked up in the working
    // directory.
    directory_ = ".";
    pattern_ = searchPath_;
  } else {
    directory_ = searchPath_.substr(0, slash);
    pattern_ = searchPath_.substr(slash + 1);
    if (directory_.empty()) directory_ = "/";
  }
  if (searchPath_.empty() || pattern_.empty()) return false;
  // Looked into without moving the folder's access time, where that can be
  // asked: a look for the kit or a starter file changes nothing.
  dir_.reset(open_directory_stream(AT_FDCWD, directory_));
  if (!dir_) return false;
  return next();
}

bool FileFinder::next() {
  if (!dir_) return false;
  for (;;) {
    const dirent* entry = g_sys.readdir(dir_.get());
    if (entry == nullptr) {
      close();
      return false;
    }
    int match = fnmatch(pattern_.c_str(), entry->d_name, FNM_NOESCAPE);
    if (match == FNM_NOMATCH) continue;
    if (match != 0) return false;
    currentName_ = entry->d_name;
    std::string full = directory_ == "/" ? "/" + currentName_ : directory_ + "/" + currentName_;
    return g_sys.stat(full.c_str(), &status_) == 0;
  }
}

WString FileFinder::name() const {
  if (!dir_) return WString();
  return widen_lib(currentName_);
}

uint32_t FileFinder::attributes() const {
  if (!dir_) return 0;
  return S_ISDIR(status_.st_mode) ? kFileAttributeDirectory : 0u;
}

void FileFinder::close() { dir_.reset(); }

bool path_exists(const WString& path) {
  if (path.empty()) return false;
  FileFinder finder;
  return finder.reset(path);
}
