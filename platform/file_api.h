// The file API of install/ and starter/: what stands at a path, making
// directories, replacing a file atomically, listing a directory, reading a
// small file and mapping a file. Callers outside platform/ use this instead of
// system calls; every call here goes through the system-call table, so a test
// that injects a fault there reaches these functions as well.
//
// Paths given as std::string are already in the locale's encoding (narrow_lib);
// an empty one names nothing. Interrupted calls (EINTR) are retried. Nothing
// keeps state between calls: any thread may call any function.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/wide_string.h"

// What stands at a path.
enum class FileType {
  kNone,          // nothing could be read: FileStatus::error says why
  kRegular,
  kDirectory,
  kSymbolicLink,  // only from file_status, which does not follow links
  kOther,         // a FIFO, socket or device
};

struct FileStatus {
  FileType type = FileType::kNone;
  int error = 0;  // the errno of the status read when type is kNone, else 0
  uint64_t size = 0;
  time_t modified = 0;  // seconds since 1970
  mode_t mode = 0;      // permission bits only (07777)
  uid_t owner = 0;
  gid_t group = 0;
  // The file's identity: two names with the same device and inode are one
  // file (hard links, or one name spelt twice on a case-insensitive file
  // system).
  dev_t device = 0;
  ino_t inode = 0;
  // The times to the nanosecond, for putting them back exactly.
  struct timespec accessedTime = {0, 0};
  struct timespec modifiedTime = {0, 0};
  // When the file's content or status last changed (st_ctim). No call sets
  // it: a write, chmod, chown, rename or utimensat moves it to now, so it
  // tells a file rewritten in place with its modification time put back.
  struct timespec changedTime = {0, 0};

  // Nothing stands there: the name, or a level above it, is missing or not a
  // directory.
  bool missing() const { return type == FileType::kNone && (error == ENOENT || error == ENOTDIR); }
};

// What a stat call that returned `result` (0, or -1 with errno) put into
// `st`, as a FileStatus. For the calls of platform/ itself.
FileStatus status_from(int result, const struct stat& st);

// Whether two times are the same to the nanosecond.
bool same_time(const struct timespec& a, const struct timespec& b);
// Whether `a` and `b` are the same regular file with nothing changed
// between them: identity, size, modification and change time (a write
// moves the change time, and no call sets it back).
bool unchanged_regular_file(const FileStatus& a, const FileStatus& b);

// The status of `path` itself (lstat): a symbolic link is reported as a link.
FileStatus file_status(const std::string& path);

// The status of what `path` finally names (stat): links are followed.
FileStatus followed_file_status(const std::string& path);

// Whether `path`, links followed, is a directory. False for a path that does
// not convert to the locale's encoding.
bool is_directory(const std::string& path);
bool is_directory(const WString& path);

// Makes one directory level with `mode` (less the umask). 0, or the errno of
// mkdir (EEXIST when anything, even a dangling link, has the name).
int make_directory(const std::string& path, mode_t mode);

// mkdir -p: walks up `path` (no trailing "/") to the deepest level that is a
// directory (links followed), then makes each missing level below it with
// `mode`, parents first. A level that someone else makes meanwhile is used but
// not reported. Every level made here is appended to `made` (when given) as
// soon as it is made, so a caller can remove them even after a failure. True
// when `path` is a directory at the end; false when a level is something else,
// cannot be read, cannot be made, or does not convert.
bool make_directories(const WString& path, mode_t mode, std::vector<WString>* made = nullptr);

// `length` random letters and digits for a name nobody guesses in advance.
std::string random_name_part(size_t length);

// A new file in `directory` (with or without a final "/") named by the first
// five characters of `prefix` and six random letters or digits, created
// exclusively (read-write, 0600, never through a link); its full name in
// `name`. An invalid descriptor, errno set, when no name could be claimed
// (the directory refuses, or 100 names in a row were taken).
UniqueFd create_temp_name_file(std::string directory, const std::string& prefix, std::string& name);

// A fresh name in the directory of `target` for a temporary file that is to
// replace it: "." + its base name + ".w5mv" + six random characters. Hidden,
// and telling where it came from should it ever be left behind; a base name
// of more than 200 bytes is left out, so that the name stays within 255.
std::string temporary_name_beside(const std::string& target);

// Follows `path` through symbolic links (40 at most) to the name that finally
// stands for the file. On success `target` is that name and `status` its
// file_status; `status.type` is kNone (error ENOENT) when nothing is there
// yet. False when a status other than "missing" cannot be read, a link cannot
// be read, or the links loop.
bool resolve_link_target(const std::string& path, std::string& target, FileStatus& status);

// Whether `path` could be opened for writing now. Opened without blocking
// (a FIFO without a reader does not hang) and closed again at once.
bool can_open_for_writing(const std::string& path);

// Whether this process (its effective user and groups) could create a new
// file in the directory `path` now, asked without creating anything: no time
// of the directory moves, and a kill at any point leaves nothing behind.
// Links are followed. 0; else why not as an errno: that of the status read
// (ENOENT when nothing is there), ENOTDIR for anything but a directory,
// EACCES when it is not writable and searchable for us, EROFS for a
// read-only mount, EPERM for an immutable directory (chattr +i). For root
// nearly every directory passes: what only an attempt would tell (a full
// disk or inode table, a quota, a FUSE or network file system whose server
// decides for itself, a security module's rule for creating) is not known.
int directory_access(const std::string& path);

// What the file written by replace_file takes over from the file it replaces
// (or, for a move, from its source). Owner and group are tried and a refusal
// is ignored: an ordinary user may not give files away, and a run under sudo
// must not hand the user's file to root where it can avoid it.
// The process's umask, read without changing it (umask(2) would, for every
// thread at once); -1 where the system does not tell it.
int process_umask();
// Whether a file created with `mode` gets exactly that mode under the umask
// `umask` (-1 unknown: no): no bit beyond the permission bits, none that the
// umask takes.
bool create_gives_mode(mode_t mode, int umask);

struct ReplaceAttributes {
  // An open directory: `target` and the temporary name are names in it (one
  // level each), and nothing is reached through a path. -1: paths.
  int directoryFd = -1;
  // The name of the temporary file; empty: a fresh one from
  // temporary_name_beside. A caller that must be able to find the file after
  // a crash names it (and notes the name) before the call.
  std::string temporaryName;
  // Called with the status of the finished temporary file (its identity,
  // above all) just before the rename; false stops the replacement there
  // (step kRename with error ECANCELED, the temporary file removed).
  std::function<bool(const FileStatus&)> beforeRename;
  // fsync the file before the rename. A caller that makes a whole tree
  // durable at once (sync_file_system) turns it off.
  bool flush = true;
  bool keepMode = false;
  mode_t mode = 0;
  // The process's umask (process_umask), -1 unknown: a kept mode that it
  // leaves whole is given by the create itself, with no chmod after it.
  int umask = -1;
  // Without keepMode: the permission bits a new file is created with, less
  // the umask (0666, as fopen gives them, unless the caller says otherwise).
  mode_t createMode = 0666;
  bool keepOwner = false;  // fchown only when they differ from ours
  uid_t owner = 0;
  gid_t group = 0;
  bool keepTimes = false;
  struct timespec accessed = {0, 0};
  struct timespec modified = {0, 0};
  // After the rename, flush the directory too, so the rename itself survives
  // a crash.
  bool syncDirectory = false;
  // For a target that was found missing: a file that appeared there since is
  // never replaced (step kRename, EEXIST). Where the file system cannot
  // promise that (renameat2 refused with EINVAL, or missing: ENOSYS, or
  // filtered out: EPERM), a plain rename.
  bool noReplace = false;
  // With noReplace, asked with the status of what appeared at the target;
  // true replaces it after all (a name the caller knows as its own file).
  std::function<bool(const FileStatus&)> replaceAnyway;
};

// The step at which replace_file stopped.
enum class ReplaceStep {
  kDone,        // the target now holds the new content
  kCreate,      // no temporary file could be created
  kAttributes,  // the mode could not be given to it
  kWrite,       // writing the content (or setting its times) failed
  kFlush,       // fsync failed
  kClose,       // close failed
  kRename,      // the rename over the target failed (or beforeRename said no)
};

struct ReplaceResult {
  ReplaceStep step = ReplaceStep::kDone;
  int error = 0;  // errno of the failing step
  // The identity of the file now at the target (when ok()).
  dev_t device = 0;
  ino_t inode = 0;
  bool ok() const { return step == ReplaceStep::kDone; }
};

// Writes the content into a new file beside `target` (temporary_name_beside;
// created with O_CREAT | O_EXCL | O_NOFOLLOW, so never an existing file and
// never through a link; mode 0600 when the mode is to be kept, else 0666 less
// the umask), gives it the attributes, flushes it and renames it over
// `target`. `target` itself is never opened: it is replaced as a name (a link
// there is replaced by the file; see resolve_link_target). On any failure the
// temporary file is removed and `target` is untouched.
ReplaceResult replace_file(const std::string& target, const std::string& content,
                           const ReplaceAttributes& attributes);

// The same with the content written by `writeContent`, which gets the new
// file's descriptor and returns false (errno set) when it could not write it.
// For platform/ itself, which writes through the system-call table.
ReplaceResult replace_file_with(const std::string& target,
                                const std::function<bool(int fd)>& writeContent,
                                const ReplaceAttributes& attributes);

// Whether the regular file at `path` (not through a link) holds exactly
// `content`, flushed to disk with its directory: then writing it again would
// change nothing but its identity and times. False when it differs, is not
// there, is no regular file or anything failed.
bool file_holds(const std::string& path, const std::string& content);

// Renames `from` to `to` (replacing what stands at `to`, never following a
// link there). Never copies: across file systems this fails with EXDEV. 0 or
// the errno.
int rename_path(const std::string& from, const std::string& to);

// unlink and rmdir (an empty directory only). 0 or the errno.
int remove_file(const std::string& path);
int remove_empty_directory(const std::string& path);

// Sets the access and modification times of `path` itself (a link is not
// followed). 0 or the errno.
int set_path_times(const std::string& path, const struct timespec& accessed,
                   const struct timespec& modified);

// Creates a new file exclusively (never an existing name, never through a
// link) for appending, into `file`. 0 or the errno.
int create_append_file(const std::string& path, mode_t mode, UniqueFd& file);

// Opens the regular file at `path` for appending, creating it with `mode`
// when missing; never through a link at its name (ELOOP), never waiting on
// a FIFO, and anything but a regular file is refused (EINVAL). 0 or the
// errno.
int open_append_file(const std::string& path, mode_t mode, UniqueFd& file);

// Appends all of `bytes` with one write where the system allows it. 0 or the
// errno.
int append_bytes(int fd, const std::string& bytes);

// Writes all of `size` bytes at the descriptor's position (again after EINTR
// and short writes). 0 or the errno (ENOSPC when a write makes no progress).
int write_bytes(int fd, const void* data, size_t size);

// Moves the descriptor's position to `offset` from the start. 0 or the errno.
int seek_to(int fd, uint64_t offset);

// Asks the kernel to start writing `length` bytes from `offset` of the file
// to disk now, without waiting for it. Only a hint: a refusal is ignored.
void start_writeback(int fd, uint64_t offset, uint64_t length);

// fsync of an open file. 0 or the errno.
int flush_file(int fd);

// Takes an exclusive advisory lock (flock) on the directory `path` without
// waiting, held as long as `lock` keeps the descriptor. 0; EWOULDBLOCK when
// another open of it holds the lock (another process, or another lock of this
// one); else the errno of open or flock. Opened O_RDONLY | O_DIRECTORY, so a
// link to a directory is followed but nothing else is opened.
int try_lock_directory(const std::string& path, UniqueFd& lock);

// Flushes the whole file system holding `path` (syncfs). 0 or the errno.
int sync_file_system(const std::string& path);

// The per-user state directory: $XDG_STATE_HOME when it is an absolute path,
// else $HOME/.local/state (the home directory as "~" finds it when HOME is
// not set); no trailing "/". Empty when none is known.
std::string user_state_directory();

// One entry of a directory: its name and the d_type the listing gave
// (DT_UNKNOWN when the file system does not tell).
struct DirectoryEntry {
  std::string name;
  unsigned char type;
  ino_t inode = 0;  // d_ino
};

// The entries of `path`, without "." and "..", in directory order. False when
// the directory cannot be opened; `entries` then stays empty.
bool list_directory(const std::string& path, std::vector<DirectoryEntry>& entries);

// Reads the whole file into `bytes` (replacing its content). Only a regular
// file is read (links are followed): the file is opened without blocking and
// looked at before any read, so a FIFO, socket or device in its place never
// hangs the caller and is never read. 0; the errno of open, fstat or read;
// EISDIR for a directory, ENOTSUP for anything else that is no regular file;
// EFBIG when it holds more than `limit` bytes. On failure `bytes` is empty.
// Its access time is left alone where the system lets this process ask for
// that (O_NOATIME: the file's owner, or a privileged process).
int read_small_file(const std::string& path, size_t limit, std::string& bytes);

// Reads up to `size` bytes from the start of the file, opened without
// blocking; only a regular file is read. The count read (short only at the
// end of the file or on a read error), or -1 when the file cannot be opened
// or is no regular file. Its access time is left alone as read_small_file
// leaves it.
long read_file_head(const std::string& path, void* buffer, size_t size);

// The status of the open file `handle` (fstat), as file_status gives it.
// Touches no last-error state: any thread.
FileStatus handle_status(HANDLE handle);

// Reads up to `size` bytes from the current position of the open file
// `handle`, again after EINTR, and nothing else: no last-error state is
// touched, so a thread of its own may read while another uses FileSystem.
// The count read (short only at the end of the file), or -errno.
long read_next(HANDLE handle, void* buffer, size_t size);
// The same from `offset`, leaving the handle's position alone (pread): a
// thread may read the file this way while another reads it from the
// position.
long read_at(HANDLE handle, void* buffer, size_t size, uint64_t offset);

// Writes all of `size` bytes at the handle's position (write_bytes). 0 or the
// errno; no last-error state is touched.
int write_to(HANDLE handle, const void* data, size_t size);

// Moves the handle's position to `offset` from the start. 0 or the errno.
int seek_handle(HANDLE handle, uint64_t offset);

// Cuts the handle's file at its current position. 0 or the errno.
int cut_at_position(HANDLE handle);

// Opens an existing regular file for reading, following links, without
// ever waiting: the open is non-blocking (a FIFO without a writer, a
// device) and the file is looked at before it is handed out. 0 and the
// handle in `handle`; else the errno of open or fstat, EISDIR for a
// directory or ENOTSUP for anything else that is no regular file, and
// `handle` holds nothing.
int open_regular_file(const WString& path, UniqueHandle& handle);
// The same on the path's bytes, as the system takes them.
int open_regular_file(const std::string& path, UniqueHandle& handle);
// The same, asking the system to leave the file's access time alone
// (O_NOATIME) where it lets this process ask (its owner, or a privileged
// one); elsewhere opened the plain way. For a look that changes nothing.
int open_regular_file_unnoticed(const std::string& path, UniqueHandle& handle);

// Who a temporary file is: its device and inode, and the inode's generation
// where the file system keeps one (FS_IOC_GETVERSION): ext4 gives an inode
// number that a removal freed to the next new file at once, so a file that
// took a removed copy's name may well have its device and inode, but not
// its generation. (tmpfs keeps none, and counts its inode numbers up.)
struct TempFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool haveGeneration = false;
  uint32_t generation = 0;
};

// The identity of the open file `fd`. 0 or the errno of fstat; a
// generation that cannot be read is only left out.
int temp_file_identity(int fd, TempFileIdentity& identity);

// Creates a new, empty, private file (mode 0600) in `directory` for a
// temporary copy: named `prefix` (at most 5 characters) and six random
// letters or digits, opened for reading and writing, and held under an
// exclusive advisory lock (flock) for as long as the handle stays open.
// Where the file system can make a file without a name (O_TMPFILE), the
// file is made and locked first and only then given its name (linkat, never
// over an existing one), and `naming` (when given) is called with the full
// name and the file's identity before the name exists: whoever must find
// the file after a crash notes both there, and a kill at any moment leaves
// no file that is not noted. Where it cannot, the file is created under its
// name exclusively (never through a link), locked, and `naming` is called
// right after. `naming` may be called again with another name when one is
// taken meanwhile; the last call's name is the file's. 0 with the full name
// and the handle, or 1013 (nothing made).
DWORD create_locked_temp_file(const WString& directory, const WString& prefix, WString& name, UniqueHandle& handle,
                              const std::function<void(const std::string& name, const TempFileIdentity& identity)>&
                                  naming = nullptr);

// Removes the file at `path` when it is the temporary copy of a run that
// has ended: a regular file of the effective user with the identity
// `identity` (its generation too, when one was noted), that nobody holds
// locked (create_locked_temp_file). It
// is opened without following a link, locked here without waiting and its
// name looked at once more before it goes, so that a live run's copy, or a
// file that took the name since, is never taken. 0 when it went; ENOENT when
// nothing stands at the name; EEXIST when something else does (another file,
// a link, a FIFO, another user's: left alone, never opened); EBUSY while it
// is locked; else the errno of the step that failed. Any thread.
int remove_stale_temp_file(const std::string& path, const TempFileIdentity& identity);

// Takes an exclusive advisory lock (flock) on the open file `fd` without
// waiting. 0; EWOULDBLOCK while another open of it holds the lock; else the
// errno.
int lock_file_now(int fd);

// The bytes that an ordinary user may still write on the file system of
// `directory` (statvfs: available blocks times fragment size). False when
// it cannot be read.
bool available_space(const WString& directory, uint64_t& bytes);
bool available_space(const std::string& directory, uint64_t& bytes);

