// The record of what a run left in a templates directory: for each kit file
// its path, size, time and the SHA-256 of its bytes as the run left them,
// and which kit put them there. It lives in the state folder
// (state_directory.h), one file per templates directory, so that a later
// run can tell the files a person changed since from the files the program
// wrote.
//
// The record is a help, never a condition: a run whose record cannot be
// read or written installs all the same. It is written after the install is
// durable, atomically (a new file renamed over the old one, both flushed),
// so a crash leaves the old record or the new one.
//
// Format (text, one item per line, every name written as hex_word so that
// any byte a file name may hold survives; numbers in decimal):
//
//   qrw5-record 1
//   T <templates directory's bytes, hex>
//   P <product name, UTF-8, hex>
//   K <the packed kit's SHA-256, 64 hex digits, or "-" when unknown>
//   D <the run's time, seconds since 1970>
//   F <size> <modified, seconds since 1970> <SHA-256, 64 hex digits> <relative path, hex>
//   ...
//
// One F line per kit file, in the kit's order, a path listed twice in the
// kit once. A reader meets a newer version ("qrw5-record 2"): it says so
// (kNewer) and the record counts as missing, never as wrong.
//
// Error style: 0 or an errno; read_install_record says what it found.
// Threads: any; nothing shared.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/state_directory.h"
#include "platform/file_api.h"
#include "platform/sha256.h"

// The version this program writes.
constexpr int kInstallRecordVersion = 1;

struct RecordedFile {
  std::string path;  // relative to the templates directory, "/" between levels
  uint64_t size = 0;
  int64_t modified = 0;  // whole seconds
  Sha256Digest digest{};
};

struct InstallRecord {
  std::string target;     // the templates directory's bytes
  std::string product;    // the kit's product name, UTF-8
  std::string kitDigest;  // 64 hex digits, or empty when unknown
  int64_t date = 0;       // when the run ended, seconds since 1970
  std::vector<RecordedFile> files;
};

enum class RecordRead {
  kRead,     // `record` holds it
  kMissing,  // there is none for this directory
  kDamaged,  // there is one, but it is no record of this format
  kNewer,    // written by a newer program: not understood, taken as missing
};

// The record's text, and the record of a text (`target` must match the T
// line's; anything else in the text, a line too many included, is damage).
std::string format_install_record(const InstallRecord& record);
// A file's words as the record and the history write them, appended to
// `out`: "<size> <modified> <SHA-256> <path as hex_word>".
void append_file_words(std::string& out, const RecordedFile& file);
// A line "<kind> <file words>" a file, appended to `out`.
void append_file_lines(std::string& out, char kind, const std::vector<RecordedFile>& files);
RecordRead parse_install_record(const std::string& text, InstallRecord& record);

// Whether two records say the same of the kit and of every file (their
// dates aside): a run that would write such a record leaves the old one.
bool same_lines(const InstallRecord& a, const InstallRecord& b);

// The file name of the record of the templates directory `target` (bytes,
// no trailing "/") in the state folder's "records" folder: the SHA-256 of
// the bytes in hex, so any path gives a plain name.
std::string install_record_name(const std::string& target);

// What a record file was when it was read: its identity, size and times,
// so that a later look can tell that it is still the one read (a run
// replaces a record by renaming a new file over it; anything written in
// place moves its change time).
struct RecordStamp {
  bool known = false;   // a read took it; false: nothing to compare with
  bool exists = false;  // a record file stood there
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  struct timespec modified = {0, 0};
  struct timespec changed = {0, 0};
};

// Reads the record of `target` from the state folder `state` (opened).
// kMissing also when the state folder or its records folder does not exist.
// `stamp` (when given): what the file was as it was read.
RecordRead read_install_record(const StateDirectory& state, const std::string& target, InstallRecord& record,
                               RecordStamp* stamp = nullptr);
// Whether the record file of `target` is still what `stamp` says (the same
// file with the same size and times, or still none where there was none).
// False whenever it cannot tell.
bool install_record_unchanged(const StateDirectory& state, const std::string& target, const RecordStamp& stamp);

// Writes `record` for record.target into the state folder (opened with
// create), making its "records" folder (0700) when missing. 0 or the errno
// of the failing step.
int write_install_record(const StateDirectory& state, const InstallRecord& record);

// What a person did to a file of the record since the run that recorded it.
enum class UserChange {
  kNone,
  kChanged,  // its bytes differ from what the run left
  kRemoved,  // nothing stands at its path any more
  kLink,     // a symbolic link stands where the run left a file
};

// The stable word of a change ("changed", "removed", "link"; "" for none).
const char* user_change_word(UserChange change);

// The SHA-256 of the bytes of the open file `fd`, read from its position to
// the end: 0, the errno of a read, ENOMEM when the hash fails, or ECANCELED
// when `stop` (asked before each chunk; may be empty) says so.
int hash_open_file(int fd, Sha256Digest& digest, const std::function<bool()>& stop = nullptr);

// The SHA-256 of the regular file `relative` below the directory open at
// `root` (opened without following a link, never waiting). 0 or the errno
// (EINVAL for anything but a regular file).
int digest_below(int root, const std::string& relative, Sha256Digest& digest);
// The same for the file `name` in the directory open at `folder`.
int digest_at(int folder, const std::string& name, Sha256Digest& digest);

// Describes the files of `relatives` (each relative to the directory open
// at `targetFd`) as they stand: size, time and the SHA-256 of their bytes.
// A path listed twice is described once; a name that is no regular file
// now (a person moved it away meanwhile) is left out. Files are opened
// without following a link and without waiting (a FIFO is never read). 0,
// or the errno of a read that failed.
// `previous` (may be null): a file whose size and time are those of its
// line there keeps that line's digest unread.
int describe_files(int targetFd, const std::vector<std::string>& relatives, const InstallRecord* previous,
                   std::vector<RecordedFile>& files);

// Gathers a run's record lines as it decides each entry, in the kit's
// order, so that what the run knows already is not looked at again: the
// bytes it wrote (their digest taken as they passed), a kept file that the
// last record vouches for by size and time. Only the rest is read, once, at
// the end. A path the kit lists twice has the line of its last entry.
class RecordBuilder {
 public:
  // Room for `files` lines, so that the tables are not built again as they
  // grow.
  void reserve(size_t files);
  // Every path comes once at most (a kit whose names are unique, as every
  // streaming route's are): no table of the paths seen is kept.
  void pathsUnique() { unique_ = true; }

  // The run wrote `relative` with these bytes and this time.
  void wrote(const std::string& relative, uint64_t size, int64_t modified, const Sha256Digest& digest);
  // The run left `relative` as it stood (`there`, as the plan saw it). A
  // file a person changed keeps its last line: the record goes on saying
  // what the program last wrote there, so that it stays known as changed.
  // `before`: the directory's last record's line of `relative` (not owned,
  // null when it has none), as the planner found it (InstallPlanner::recorded).
  void kept(const std::string& relative, const FileStatus& there, bool changedByPerson, const RecordedFile* before);

  // Reads what nothing vouched for (below the directory open at
  // `targetFd`; a file that is gone or no regular file now is left out) and
  // hands over the lines. 0 or the errno of a read that failed.
  int finish(int targetFd, std::vector<RecordedFile>& files);

 private:
  void put(RecordedFile line, bool unread);
  std::vector<RecordedFile> lines_;
  std::vector<bool> unread_;
  std::unordered_map<std::string, size_t> at_;
  bool unique_ = false;
};
