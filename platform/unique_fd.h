// Owners of a POSIX file descriptor and of an open directory stream. Each
// closes what it holds (through the system-call table) when it goes, so an
// early return cannot leak it. Move-only; one thread at a time per object.
#pragma once

#include <dirent.h>

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes ownership of `fd` (a negative value holds nothing).
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes what is held (ignoring the result) and takes `fd`.
  void reset(int fd = -1);
  // Closes what is held and reports it: 0, or -1 with errno set. A failing
  // close can mean that written data was lost, so a writer asks. The object
  // holds nothing afterwards either way.
  int close();

 private:
  int fd_ = -1;
};

// An open directory stream (opendir), closed with closedir.
class UniqueDir {
 public:
  UniqueDir() = default;
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  ~UniqueDir() { reset(); }
  UniqueDir(UniqueDir&& other) noexcept : dir_(other.dir_) { other.dir_ = nullptr; }
  UniqueDir& operator=(UniqueDir&& other) noexcept;
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;

  DIR* get() const { return dir_; }
  explicit operator bool() const { return dir_ != nullptr; }
  void reset(DIR* dir = nullptr);

 private:
  DIR* dir_ = nullptr;
};
