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
//   made x...                a level of the target's path the run makes
//                            (written before it is made), parents first
//   state running|finished
// Lines of kinds it does not know are skipped.
//
// Threads: any; nothing shared. Errors: 0 or an errno.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

class StateDirectory;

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
  std::vector<std::string> madeLevels;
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

// The entries of the "runs" folder that read as entries (files of this user;
// others are skipped), in folder order. With `tidy`, temporary files of an
// entry that was being written when its writer died are removed, and the
// folder when it holds nothing else (also one that a run killed before its
// first file left empty); without, nothing is changed: a look that must
// leave everything as it is (a dry run).
std::vector<RunRegistration> read_registrations(const StateDirectory& state, bool tidy = true);

// The note of journals found and left alone, so that each is told once:
// whether the folder of that identity was told already, and noting it.
bool journal_told(const StateDirectory& state, dev_t device, ino_t inode);
void note_journal_told(const StateDirectory& state, dev_t device, ino_t inode);
