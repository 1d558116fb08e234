// What the wizard and the unattended run do before their first page or line,
// shared so that both start the same way: where the kit is, the checks that
// refuse a start, the starter lists read and the templates directory
// proposed, and the welcome text. No GTK here: the unattended run uses it
// without a display, and tests drive it with a private HOME and TMPDIR.
//
// Main thread, before the install worker exists.
#pragma once

#include <functional>
#include <vector>

#include "app/installer_logic.h"
#include "install/engine.h"
#include "install/install_process_data.h"
#include "platform/file_api.h"
#include "platform/path.h"
#include "platform/wide_string.h"

// The kit's path: the one of --kit (from the working directory when
// relative), else qrw5.efd next to the running program, or in the working
// directory with usecwd. Empty when that directory cannot be found or does
// not convert: no kit, rather than a guess.
WString kitPathFor(const CommandLine& line);

// What a run starts with.
struct InstallStart {
  WString kitPath;
  std::vector<WString> tmpltsList;  // from the starter files, preferred first
  bool listFromBase = false;        // the list came from the base set's files
  bool baseConfigExists = false;    // the base set's per-user file exists
  WString targetDir;                // the proposed one, or the one of "-D"
  // The templates directory as the run uses it, once it is decided: made
  // absolute (a silent run or -D, by prepareInstall; the wizard's path page
  // when Next takes it). Empty until then.
  Path target;
  // What the refusal's text names: for "IDS_ERROR_NOSPACE" the directory
  // checked, the bytes needed and the bytes free, as a person reads them.
  std::vector<WString> refusalValues;
};

// What prepareInstall returns when `interrupted` stopped the inflation of
// the kit: no message is due (nobody is there to read it), the run ends
// cancelled. The key of the error page's text, for a caller that shows it.
extern const char* const kStartInterrupted;

// Checks the kit at `kitPath` and prepares a run, in the wizard's order:
//   "IDS_ERROR_BADHOME"        no home directory, or one whose name does not
//                              convert (home_dir() empty);
//   "IDS_ERROR_NOSOURCE"       no file at kitPath (or kitPath empty);
//   "IDS_ERROR_NOSPACE"        the temporary directory has less free than
//                              the kit's copy needs by its entry table
//                              (start.refusalValues names that size), or the
//                              inflated kit would leave it with too little
//                              free (a kit streamed by its checksum needs no
//                              room there);
//   "IDS_ERROR_NOCHECKSUM"     no checksum file beside the kit, with
//                              line.requireChecksum;
//   "IDS_ERROR_CHECKSUMMISMATCH" the checksum file beside the kit does not
//                              prove its bytes (another digest, or a file
//                              that holds none or cannot be read);
//   "IDS_ERROR_DAMAGEDSOURCE"  the kit does not open (no regular file, a
//                              damaged stream or container);
//   kStartInterrupted          the engine's stopWhen said so while the kit
//                              was being inflated;
//   "IDS_SETUP_EMPTYTARGET"    the target is empty or blank for a silent run
//                              (the proposal was scrubbed away) or as given
//                              by -D;
//   "IDS_ERROR_RELATIVETARGET" it is not a full path once "~" is expanded
//                              (absoluteTargetDir).
// With -D nothing is proposed, in any mode: the starter lists are read (for
// the recording after success) but no listed directory is probed.
// Returns nullptr when the run may start: the engine's kit is open
// (Engine::prepare) and `start` filled
// (the target is line.targetDir when line.targetGiven, else the proposed
// directory; for a silent run or -D made absolute as absoluteTargetDir does).
// Otherwise the string key of the message that refuses the start; the kit is
// closed then, so no temporary copy of it stays behind.
// std::bad_alloc (a kit that asks for more memory than there is) is let
// through, with the kit closed.
// `whileProven` (may be empty) is work that needs no word of the kit: it is
// done once the target is settled, while the kit that its checksum file
// proves is still being hashed, and only when nothing refuses the start.
const char* prepareInstall(const WString& kitPath, const CommandLine& line, install::Engine& engine,
                           InstallStart& start, const std::function<void()>& whileProven = nullptr);

// The steps of prepareInstall that choose the templates directory, for a
// look that needs no kit (--verify). proposeTarget reads the starter lists
// into `start` and sets start.targetDir: line.targetDir with -D, else the
// proposed directory. settleTarget makes it absolute as a run that does not
// ask takes it (absoluteTargetDir) and fills start.target: nullptr, or
// "IDS_SETUP_EMPTYTARGET" / "IDS_ERROR_RELATIVETARGET". Neither changes
// anything on disk; with `unnoticed` proposeTarget moves no time either (it
// lists no folder to find the starter files).
void proposeTarget(const CommandLine& line, InstallStart& start, bool unnoticed = false);
const char* settleTarget(const CommandLine& line, InstallStart& start);

// The text of the refusal `key` that prepareInstall or checkTargetSpace
// returned, saying what was checked: the home directory as display_path
// shows it, the kit's full path where it was looked for, the kit and its
// checksum file, the directory without space with the sizes needed and free.
WString refusalText(const char* key, const InstallStart& start);

// What the refusal `key` concerns, for a report: the kit's path for a kit
// missing, damaged or not proven by its checksum file, the checksum file's
// path for one that is missing, the directory without room for too little space, the
// home directory for one that cannot be used, else the templates directory.
WString refusalSubject(const char* key, const InstallStart& start);

// Whether the file system of `target` (its nearest existing ancestor) has
// room for the entries of the engine's kit that a run would write there: those that the
// run's plan (install/install_plan.h) copies or replaces, each taken at whole
// 4 KiB blocks. Backups are
// renames and take no room. nullptr when there is room, or when the free
// space cannot be read (the run then finds out itself); otherwise
// "IDS_ERROR_NOSPACE" with start.refusalValues filled. Touches nothing.
// `preview`: plans the directory as the recovery of dead runs will leave it
// (a dry run's, made before that recovery).
const char* checkTargetSpace(const install::Engine& engine, const Path& target, InstallStart& start,
                             const RecoveryPreview* preview = nullptr);

// The files of the templates directory `target` that a person changed since
// the last recorded run (or replaced by a symbolic link) and that the run,
// as the engine plans it now, would replace: their names as the kit gives
// them (relative, "/" between levels), in the kit's order. Only with a
// record loaded (Engine::loadRecord); empty without one. A file the person
// removed is not among them: the run copies it again whatever the answer,
// and no version of theirs is there to keep. `stop` (may be empty) ends the
// look early, with the files found so far. Touches nothing.
// Whether the templates directory `target` can take the run, checked as the
// run would find out, before anything is written: the nearest folder of it
// that exists must be one (not a file, nor a link to something else) that
// this process can write into (ENOTDIR, EACCES, EROFS, EPERM), and the
// engine's plan must refuse no entry (a file where a folder of an entry
// must be, a folder where a file goes, a link on the way). Null, or
// "IDS_ERROR_TARGETUNUSABLE" with start.refusalValues = {the directory, the
// reason in words} for refusalText.
const char* checkTargetUsable(const install::Engine& engine, const Path& target, InstallStart& start);

std::vector<WString> changedFilesToReplace(const install::Engine& engine, const Path& target,
                                           const std::function<bool()>& stop = nullptr);

// The times of the temporary directory when this object is made, put back by
// putBackWithin when the directory lies inside (or is) the templates
// directory: the kit's temporary copy came and went there, which is no
// change of the person's, and a run that did not install leaves that
// directory as it was.
class TemporaryDirectoryTimes {
 public:
  TemporaryDirectoryTimes();
  // Puts the times back when they moved and the temporary directory is
  // `targetDir` or below it (links followed). Touches nothing else.
  void putBackWithin(const WString& targetDir) const;

 private:
  std::string path_;
  FileStatus before_;
};

// The welcome page's text: IDS_WELCOME_TITLE, then the product and vendor of
// the kit's description of `langCode` (compared ignoring case) as
// "Product (Vendor).", each name it lacks taken from the English description,
// and IDS_DEFPRODUCT / IDS_DEFPROVIDER for what neither has.
WString welcomeText(const InstallProcessData::Kit& kit, const WString& langCode);
