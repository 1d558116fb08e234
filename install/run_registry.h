// The registry of installation runs under way: one small file per run in the
// "runs" folder of the program's state folder (state_directory.h), written
// atomically. A run registers itself before its first change, with a random
// secret that its journal carries too, and the name of its journal's folder
// in the templates directory; recovery acts only on a journal that a
// registration of this user names and whose secret matches (recovery.h).
//
// An entry ("<random>.reg") holds, one item a line, paths in hexadecimal
// bytes ("x" + two digits a byte):
//   qrw5-run 2
//   target x...              the templates directory, absolute
//   identity DEV INO         the templates directory's, once it exists
//   times AS ANS MS MNS      its access and modification times before the run
//   journal x...             the journal folder's name in it, once chosen
//   secret x...
//   staging x...             the hidden name, beside the target, of the
//                            directory the run writes the target in while
//                            it does not exist (named before it is made;
//                            the identity is then the staging directory's,
//                            which it keeps when it takes the target's name)
//   made x... [DEV INO]      a level of the target's path the run makes
//                            (written before it is made, its identity
//                            added once it is), parents first
//   state running|finished
// Lines of kinds it does not know are skipped.
//
// Threads: any; nothing shared. Errors: 0 or an errno.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/unique_fd.h"

class StateDirectory;

// A level of the templates directory's path that a run makes. Its identity
// is known once it is made; a registration written before that (or by the
// version before) has none.
struct MadeLevel {
  std::string path;  // absolute
  bool haveIdentity = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const MadeLevel& other) const {
    return path == other.path && haveIdentity == other.haveIdentity &&
           (!haveIdentity || (device == other.device && inode == other.inode));
  }
  bool operator!=(const MadeLevel& other) const { return !(*this == other); }
};

struct RunRegistration {
  enum class State {
    kRunning,   // the run may have changed the directory: undo it
    kFinished,  // its install stands: only its backups are left to drop
  };
  std::string entry;  // the file's name in the "runs" folder
  std::string target;
  bool haveIdentity = false;
  dev_t device = 0;
  ino_t inode = 0;
  bool haveTimes = false;
  struct timespec accessed = {0, 0};
  struct timespec modified = {0, 0};
  std::string journal;
  std::string secret;
  // One level, in the folder of `target`; "" when the run writes into the
  // target itself.
  std::string staging;
  std::vector<MadeLevel> madeLevels;
  State state = State::kRunning;
};

// The text of an entry, and back. parse_registration is false for anything
// that is no entry of this version (its target must be absolute, its journal
// name one level).
std::string format_registration(const RunRegistration& registration);
bool parse_registration(const std::string& text, RunRegistration& registration);

// Writes the entry (a new name in registration.entry when it has none),
// replacing its earlier text at once, and makes the "runs" folder for it
// when it is missing; a folder that another run removes before the file is
// made there is made again. `flush`: the file and the folder reach the disk
// before it returns. 0 or the errno.
int write_registration(StateDirectory& state, RunRegistration& registration, bool flush = false);

// Flushes an entry written before (its file, the "runs" folder and the
// state folder that holds it). 0 or the errno.
int flush_registration(const StateDirectory& state, const RunRegistration& registration);

// Removes the entry, and the "runs" folder with the last one.
void remove_registration(const StateDirectory& state, const std::string& entry);

// Removes the levels a run made, deepest first, each only while it is empty
// and still the directory the run made: a level with an identity goes only
// while its inode is that one (and its device, with `sameDevice`; a device
// number may change when the machine starts again, so recovery compares
// the inode alone); one without (a kill came between its mkdir and the
// registration that names it, or the version before wrote it) goes while
// empty. A level is reached through its parent's path, never followed
// itself.
void remove_made_levels(const std::vector<MadeLevel>& levels, bool sameDevice);

// The entries of the "runs" folder that read as entries (files of this user;
// others are skipped), in folder order. With `tidy`, temporary files of an
// entry that was being written when its writer died are removed, and the
// folder when it holds nothing else (also one that a run killed before its
// first file left empty); without, nothing is changed: a look that must
// leave everything as it is (a dry run).
std::vector<RunRegistration> read_registrations(const StateDirectory& state, bool tidy = true);

// The registration of a temporary copy of the kit (kit_reader.h), in the
// same "runs" folder: a file "<random>.copy" of its own, made before the
// copy takes its name and removed once the copy is gone, holding
//   qrw5-copy 1
//   path x...                the copy's full name
//   identity DEV INO         the copy's
//   generation N             its inode's, where the file system keeps one
// Its maker holds it under an advisory lock (flock) for as long as the copy
// lives, so a registration that can be locked is a dead run's, whether its
// copy has a name yet or not. It is written once, by its own descriptor,
// and never rewritten: a copy that must take another name gets a new one.
struct CopyRegistration {
  std::string path;
  TempFileIdentity identity;
};

std::string format_copy_registration(const CopyRegistration& copy);
bool parse_copy_registration(const std::string& text, CopyRegistration& copy);

// Makes a new copy registration and keeps it locked in `held`; its name in
// `entry`. What `entry` and `held` named before is removed first. 0 or the
// errno (nothing is left then).
int write_copy_registration(StateDirectory& state, const CopyRegistration& copy, std::string& entry,
                            UniqueFd& held);

// Removes the copy registration `entry` (while still locked, when it is the
// file that `held` holds) and lets it go.
void remove_copy_registration(const StateDirectory& state, std::string& entry, UniqueFd& held);

// Removes the kit copies that runs which are gone registered, and their
// registrations: each only when nobody holds its registration and the file
// at its name is still that copy, unlocked (remove_stale_temp_file). A
// registration whose copy is gone, or whose name something else has taken,
// goes; one whose copy could not be removed now stays for a later start.
// Returns how many copies went.
size_t remove_dead_copies(const StateDirectory& state);

// The note of journals found and left alone, so that each is told once:
// whether the folder of that identity was told already, and noting it.
bool journal_told(const StateDirectory& state, dev_t device, ino_t inode);
void note_journal_told(const StateDirectory& state, dev_t device, ino_t inode);
