/*
 * Locates the starter files and reads and writes the template-location list they hold. Paths are
 * built under the home or application-data directory and come out empty when that base is empty.
 * Each call of getTmpltsList or setTmpltsList first reads the all-users file and then the per-user
 * file into two ConfigFiles, and decides while reading whether the per-user file may be rewritten.
 * Reading merges one key's values from both files, the chosen file first. Writing replaces that
 * key in the per-user config and saves only that file, leaving failure_ with the errno of a
 * refusal or a failed write.
 */
#include "starter/starter.h"

#include <cerrno>
#include <set>
#include <utility>

#include "platform/file_api.h"
#include "platform/file_finder.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"

const WString kStartFileName = u"qrestart.cfg";
const WString kStartrDir = u".Qr/qrestart";
const WString kStartrDirt = u".Qr/qrestartt";

const WString kConfigFileFieldTemplatesLocation = u"ConfigurationTemplatesLocation";
const WString kConfigFileFieldInstallComponents = u"InstallComponents";
const WString kConfigFileFieldCommonCfgLocation = u"CommonCfgLocation";
const WString kConfigFileFieldDistributionFolder = u"DistributiveLocation";
const WString kConfigFileFieldInstalledFolder = u"InstalledLocation";
const WString kConfigFileFieldCommonBase = u"CommonInfoBases";
const WString kConfigFileFieldDefaultVersion = u"DefaultVersion";

namespace {

// Orders by compare_nocase, so a set keyed with it treats strings that differ only in letter case
// as one.
struct NoCaseLess {
  bool operator()(const WString& a, const WString& b) const { return compare_nocase(a, b) < 0; }
};

// Whether a per-user file exists that the reader could not take over whole;
// `why` gets the reason as an errno.
bool mustNotRewrite(const WString& path, ConfigReadStatus status, int readError, int& why) {
  if (status == ConfigReadStatus::kUnreadable) {
    why = readError != 0 ? readError : EIO;
    return true;
  }
  // A missing file has nothing to protect, so a write may create it.
  if (status != ConfigReadStatus::kRead) return false;
  DWORD size = 0;
  // A file of two or more bytes that begins with FF FE is refused.
  if (FileSystem::GetFileSize(path, &size) == 0 && size >= 2 && !is_ansi_encoded(path)) {
    // Written in UTF-16 by another program: a rewrite in the locale's
    // encoding would spoil it for that program.
    why = EILSEQ;
    return true;
  }
  return false;
}

// The text before the last slash or backslash, or empty when there is none:
// "/h/.Qr/qrestart/qrestart.cfg" gives "/h/.Qr/qrestart".
WString directoryOf(const WString& path) {
  size_t separator = path.find_last_of(u"/\\");
  return separator == WString::npos ? WString() : path.substr(0, separator);
}

// `base` + `rest`, or empty without a base: a home that does not convert
// must not turn "/.Qr/qrestart" at the root into the starter file.
WString under(const WString& base, const WString& rest) { return base.empty() ? WString() : base + rest; }

}  // namespace

WString get_local_config_file_dir() { return under(home_dir(), kPathSeparator + kStartrDir); }

WString get_local_config_file_path() {
  return under(get_local_config_file_dir(), kPathSeparator + kStartFileName);
}

WString get_local_config_file_dir_base() { return under(home_dir(), kPathSeparator + kStartrDirt); }

WString get_local_config_file_path_base() {
  return under(get_local_config_file_dir_base(), kPathSeparator + kStartFileName);
}

WString get_allusers_config_file_dir() { return under(app_data_dir(true), kPathSeparator + kStartrDir); }

WString get_allusers_config_file_path() {
  return under(get_allusers_config_file_dir(), kPathSeparator + kStartFileName);
}

WString get_allusers_config_file_path_base() {
  return under(get_local_config_file_dir(), kPathSeparator + kStartFileName);
}

// The configs are not emptied first, so each call adds what the files hold to what the two
// ConfigFiles already hold.
void Starter::loadConfig() {
  try {
    read_config_file(useBase ? get_allusers_config_file_path_base()
                             : get_allusers_config_file_path(),
                     allUsersConfig);
  } catch (...) {
  }
  const WString localPath =
      useBase ? get_local_config_file_path_base() : get_local_config_file_path();
  try {
    int readError = 0;
    const ConfigReadStatus status = read_config_file(localPath, localConfig, &readError);
    // A refusal here makes saveLocalConfigFile return kCannotCreate without touching the file.
    localRefused_ = mustNotRewrite(localPath, status, readError, failure_);
  } catch (...) {
    localRefused_ = true;
    failure_ = ENOMEM;
  }
}

// The first occurrence wins: with local {"A"}, all-users {"a", "b"} and localFirst, `out` gets "A"
// and "b".
void Starter::getConfigFilesValues(bool localFirst, const WString& key, TmpltsList& out) const {
  std::set<WString, NoCaseLess> taken;
  const ConfigFile* sources[2] = {&localConfig, &allUsersConfig};
  if (!localFirst) std::swap(sources[0], sources[1]);
  for (const ConfigFile* source : sources) {
    const std::vector<WString>* values = source->findValues(key);
    if (values == nullptr) continue;
    for (const WString& value : *values) {
      if (taken.insert(value).second) out.push_back(value);
    }
  }
}

// Entries already in `list` are kept and go through the separator and duplicate passes as well.
void Starter::getTmpltsList(TmpltsList& list, bool localFirst) {
  loadConfig();
  getConfigFilesValues(localFirst, kConfigFileFieldTemplatesLocation, list);
  replaceWrongSeparators(list);
  removePathDuplicates(list);
}

// Reloading first keeps the per-user file's other keys in the rewrite; an empty list leaves an
// entry with no values, which writes no line.
ConfigWriteStatus Starter::setTmpltsList(const TmpltsList& list) {
  loadConfig();
  TmpltsList unique = list;
  removePathDuplicates(unique);
  localConfig.setValues(kConfigFileFieldTemplatesLocation, unique);
  return saveLocalConfigFile();
}

ConfigWriteStatus Starter::saveLocalConfigFile() {
  if (localRefused_) return ConfigWriteStatus::kCannotCreate;
  const WString path = useBase ? get_local_config_file_path_base() : get_local_config_file_path();
  if (path.empty()) return ConfigWriteStatus::kCannotCreate;  // no home: nowhere to write
  const WString directory = directoryOf(path);
  // The directory call's result is not checked; a failed write shows the outcome.
  if (!path_exists(path)) FileSystem::CreateDirectory(directory);
  ConfigWriteStatus status = write_config_file(path, localConfig, &failure_);
  if (status != ConfigWriteStatus::kWritten) {
    // One retry, after making sure the file's own directory exists.
    FileSystem::CreateDirectory(directory);
    status = write_config_file(path, localConfig, &failure_);
  }
  // Clears the errno of the first, failed attempt once the retry succeeds.
  if (status == ConfigWriteStatus::kWritten) failure_ = 0;
  return status;
}

void Starter::replaceWrongSeparators(TmpltsList& list) {
  for (WString& path : list) replace_all(path, kBadPathSeparator, kPathSeparator);
}

void Starter::removePathDuplicates(TmpltsList& list) {
  std::set<WString, NoCaseLess> forms;
  for (auto it = list.begin(); it != list.end();) {
    WString form = *it;
    // Comparison form: a trailing backslash is added unless the path ends in a separator, so {"a",
    // "A\", "b"} keeps "a" and "b".
    if (!form.empty() && form.back() != u'/' && form.back() != u'\\') form.push_back(u'\\');
    if (forms.insert(form).second) {
      ++it;
    } else {
      it = list.erase(it);
    }
  }
}

void get_tmplts_list(TmpltsList& list, bool localFirst, bool base) {
  Starter starter(base);
  starter.getTmpltsList(list, localFirst);
}

ConfigWriteStatus set_tmplts_list(const TmpltsList& list, bool base, int* error) {
  Starter starter(base);
  const ConfigWriteStatus status = starter.setTmpltsList(list);
  // Falls back to EIO when no step recorded an errno.
  if (status != ConfigWriteStatus::kWritten && error != nullptr) {
    *error = starter.failure() != 0 ? starter.failure() : EIO;
  }
  return status;
}

bool isWritePermitted(const WString& dir) {
  const std::string path = narrow_lib(dir);
  return !path.empty() && directory_access(path) == 0;
}

// The suffix is appended without a separator, and the result is empty when app_data_dir gives an
// empty path.
WString w5_app_data_dir(bool flag) { return under(app_data_dir(flag), u"Qr/qrw5/"); }
