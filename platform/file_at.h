// Names inside an open directory, and paths below one, without ever following
// a symbolic link and without ever leaving that directory: how the run and
// recovery reach into a templates directory that other people may write into
// as well. A link that someone puts where a level of a path was is an error
// (ELOOP), never a way out.
//
// A relative path here is clean when it is not empty, neither begins nor ends
// with "/", and has no empty, "." or ".." level; anything else is refused
// with EINVAL before a call is made. A name is one level (no "/").
//
// Every call goes through the system-call table (sys_calls.h). Results are 0
// or an errno; EINTR is retried. Nothing keeps state between calls: any
// thread.
#pragma once

#include <dirent.h>

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/unique_fd.h"

// Whether `path` is a clean relative path (see above).
bool is_clean_relative_path(const std::string& path);

// The directory part of a relative path ("" when it has one level) and its
// last level.
std::string relative_parent(const std::string& relative);
std::string relative_leaf(const std::string& relative);

// Opens the directory at `path` (links followed: a path a person gave or a
// program of ours keeps) for use as the base of the calls below. 0 or the
// errno of open (ENOTDIR when it is no directory).
int open_directory(const std::string& path, UniqueFd& directory);

// The full path of the open directory `directory` as the system names it
// now, every link, "." and ".." on the way it was opened by resolved (from
// /proc/self/fd): two paths that reach one directory, or one below the
// other, are told apart by it. 0, or the errno: ENOENT where that name no
// longer leads back to the same directory (removed, moved since, another
// mount namespace) or /proc is missing.
int directory_real_path(int directory, std::string& path);

// Opens the directory `relative` below `root` (an open directory), each level
// a real directory: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where
// the kernel has it, else one level at a time with O_NOFOLLOW. An empty
// `relative` opens `root` itself again. 0; ELOOP when a level is a link;
// ENOTDIR when one is something else; ENOENT; EINVAL for an unclean path.
int open_directory_below(int root, const std::string& relative, UniqueFd& directory);

// The directory that holds `relative` (opened as open_directory_below does)
// and the name of `relative` in it.
int open_parent_below(int root, const std::string& relative, UniqueFd& parent, std::string& name);

// The status of the name `name` in `directory` itself (a link is reported as
// a link); an empty name: the directory.
FileStatus status_at(int directory, const std::string& name);

// The status of what the name `name` in `directory` leads to, a link
// followed (a relative link resolved from `directory`).
FileStatus followed_status_at(int directory, const std::string& name);

// The status of `relative` below `root` (its last level not followed).
// FileStatus::error is ELOOP when a level above it is a link.
FileStatus status_below(int root, const std::string& relative);

int make_directory_at(int directory, const std::string& name, mode_t mode);
int remove_file_at(int directory, const std::string& name);
int remove_directory_at(int directory, const std::string& name);
// rename within or between open directories; `noReplace`: renameat2 with
// RENAME_NOREPLACE, EEXIST when anything stands at `to` (EINVAL, ENOSYS or
// EPERM where that cannot be promised: the caller decides).
int rename_at(int fromDirectory, const std::string& from, int toDirectory, const std::string& to,
              bool noReplace = false);
// Sets the times of `name` in `directory` itself (a link is not followed); an
// empty name: the directory.
int set_times_at(int directory, const std::string& name, const struct timespec& accessed,
                 const struct timespec& modified);

// The entries of an open directory, without "." and "..": read from a
// descriptor of its own, so `directory` stays as it is, and without moving
// its access time where that can be asked (open_directory_stream). False
// when it cannot be read.
bool list_directory_at(int directory, std::vector<DirectoryEntry>& entries);

// The directory `path` (below the open `directory`, or AT_FDCWD; "" is
// `directory` itself, links followed) opened as a stream of its entries.
// Reading a directory moves its access time (with relatime, the first read
// after each change), and a look must not change any time: it is opened
// with O_NOATIME where the system allows it (a directory of the effective
// user's own; any for root), else as usual. Null, with errno, when it
// cannot be opened.
DIR* open_directory_stream(int directory, const std::string& path);

// Opens `name` in `directory` with `flags` | O_NOFOLLOW | O_CLOEXEC (and
// `mode` when it creates). 0 or the errno.
int open_at(int directory, const std::string& name, int flags, mode_t mode, UniqueFd& file);

// Opens `name` in `directory` for reading as open_at does (O_RDONLY, never
// waiting: O_NONBLOCK | O_NOCTTY), asking the system to leave its access
// time alone (O_NOATIME): a look that must change nothing, not even the
// time a backup or a cleaner reads. Only the file's owner (or a privileged
// process) may ask that; refused (EPERM), the file is opened the plain way,
// whose reads may move the access time but never the modification or change
// time. 0 or the errno.
int open_unnoticed_at(int directory, const std::string& name, UniqueFd& file);

// Whether this process (its effective user and groups) may make and remove
// names in the open directory `directory` now, asked without making
// anything: 0, or EACCES, EROFS (a read-only mount) or EPERM (an immutable
// directory). For root nearly every directory passes: what only an attempt
// would tell (a full disk, a quota, a file system whose server decides) is
// not known.
int directory_write_access(int directory);

// Reads up to `size` bytes from the open file `fd` at its position, again
// after EINTR: the count read (0 at the end), or minus the errno.
long read_from(int fd, void* buffer, size_t size);

// fdatasync of an open file, and fsync of an open directory. 0 or the errno.
int flush_data(int fd);
int flush_directory(int fd);
