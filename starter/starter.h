// Starter settings: the list of template directories kept under the key
// "ConfigurationTemplatesLocation" of the starter files "qrestart.cfg", their
// locations, and the write test of a directory.
//
// Two sets of locations exist, the normal one and the base one (`_base`):
//
//   set     per-user file                      all-users file
//   normal  Home/.Qr/qrestart/qrestart.cfg     Home/.qrw5//.Qr/qrestart/qrestart.cfg
//   base    Home/.Qr/qrestartt/qrestart.cfg    Home/.Qr/qrestart/qrestart.cfg
//
// Only the per-user file is ever written, and every key other than the list
// keeps its lines (as the reader of config_file.h normalises them).
//
// Everything here runs on the user-interface thread; there is no locking, and
// every get or set call rereads both files.
#pragma once

#include <vector>

#include "platform/wide_string.h"
#include "starter/config_file.h"

extern const WString kStartFileName;  // "qrestart.cfg"
extern const WString kStartrDir;      // ".Qr/qrestart", relative to Home, normal set
extern const WString kStartrDirt;     // ".Qr/qrestartt", relative to Home, base set

// The key of the template-directory list, and six keys that the system never
// interprets (they survive a rewrite unchanged, like every other key).
extern const WString kConfigFileFieldTemplatesLocation;   // "ConfigurationTemplatesLocation"
extern const WString kConfigFileFieldInstallComponents;   // "InstallComponents"
extern const WString kConfigFileFieldCommonCfgLocation;   // "CommonCfgLocation"
extern const WString kConfigFileFieldDistributionFolder;  // "DistributiveLocation"
extern const WString kConfigFileFieldInstalledFolder;     // "InstalledLocation"
extern const WString kConfigFileFieldCommonBase;          // "CommonInfoBases"
extern const WString kConfigFileFieldDefaultVersion;      // "DefaultVersion"

// A list of template directories, the preferred one first.
using TmpltsList = std::vector<WString>;

// One get or set call's view of the two starter files of one set.
class Starter {
 public:
  explicit Starter(bool base) : useBase(base) {}

  // Reads the all-users file into allUsersConfig, then the per-user file into
  // localConfig. A missing or unreadable file adds nothing; nothing throws
  // (std::bad_alloc aside). Remembers whether the per-user file could be
  // taken over whole, for saveLocalConfigFile.
  void loadConfig();

  // Appends to `out` the values of `key` from localConfig then allUsersConfig
  // (the other way round when `localFirst` is false), each value only once
  // under compare_nocase; values already in `out` are not looked at.
  void getConfigFilesValues(bool localFirst, const WString& key, TmpltsList& out) const;

  // loadConfig, gather the list key into `list` (appended to), backslashes
  // made "/", duplicates removed.
  void getTmpltsList(TmpltsList& list, bool localFirst);

  // loadConfig, then the list key of localConfig becomes `list` without
  // duplicates (its lines stay at the key's place; a new key goes at the end;
  // an empty list takes it out), then saveLocalConfigFile, whose status it
  // returns.
  [[nodiscard]] ConfigWriteStatus setTmpltsList(const TmpltsList& list);

  // Writes localConfig to the per-user file of the set, creating its
  // directory when the file is missing; one failed write is retried after
  // creating that directory again. Returns kWritten when a write succeeded,
  // else the status of the retry (kCannotCreate or kCannotWrite; see
  // write_config_file); returns kCannotCreate without writing anything when
  // there is no home directory, or when loadConfig found a per-user file that
  // it could not take over whole: one it could not read, or a UTF-16 file (it
  // starts with FF FE), which a rewrite in the locale's encoding would
  // corrupt for the program that wrote it. Never throws (std::bad_alloc
  // aside).
  [[nodiscard]] ConfigWriteStatus saveLocalConfigFile();

  // Why the per-user file was not (or may not be) written, as an errno: set
  // by loadConfig for a file it could not take over (EFBIG for one too
  // large, EILSEQ for a UTF-16 file, the read's errno) and by a failing
  // saveLocalConfigFile; 0 while nothing failed.
  int failure() const { return failure_; }

  // Every backslash of every path becomes "/".
  static void replaceWrongSeparators(TmpltsList& list);

  // Removes every path whose comparison form (the path, completed with a
  // backslash when it does not end in "/" or a backslash) equals under
  // compare_nocase that of an earlier path. The paths kept are unchanged and
  // keep their order: "/t/a" and "/t/a\" are duplicates, "/t/a" and "/t/a/"
  // are not.
  static void removePathDuplicates(TmpltsList& list);

  ConfigFile localConfig;
  ConfigFile allUsersConfig;
  bool useBase;

 private:
  bool localRefused_ = false;  // the per-user file must not be rewritten
  int failure_ = 0;
};

// Creates a Starter of the set and appends the gathered list to `list`.
void get_tmplts_list(TmpltsList& list, bool localFirst, bool base);

// Creates a Starter of the set and writes `list` (not changed) to its
// per-user file. Returns the status of Starter::saveLocalConfigFile. On a
// failure `error` (when given) receives the reason as an errno
// (Starter::failure, EIO when that is 0), for the caller to tell the person;
// on success it is left alone. Never throws (std::bad_alloc aside).
[[nodiscard]] ConfigWriteStatus set_tmplts_list(const TmpltsList& list, bool base,
                                                int* error = nullptr);

// The starter file locations (see the table above). Each call asks home_dir
// anew; with no home directory (none, or a name that does not convert) they
// are empty, never a path under the root. Reading an empty path finds no
// file; writing one fails with kCannotCreate.
WString get_local_config_file_dir();
WString get_local_config_file_path();
WString get_local_config_file_dir_base();
WString get_local_config_file_path_base();
WString get_allusers_config_file_dir();
WString get_allusers_config_file_path();
// The all-users file of the base set is the per-user file of the normal set.
WString get_allusers_config_file_path_base();

// Whether a new file could be created in `dir` by this process
// (directory_access): a directory, links followed, that its effective user
// may write and search. Asked, never tried: nothing is created in `dir` and
// none of its times moves. A path that is empty or does not convert to the
// locale's encoding is never writable.
bool isWritePermitted(const WString& dir);

// app_data_dir(flag) + "Qr/qrw5/", that is Home + "/.qrw5/Qr/qrw5/"; empty
// without a home.
WString w5_app_data_dir(bool flag);
