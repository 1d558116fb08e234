#include "app/installer_start.h"

#include <cstdint>
#include <cstring>

#include "app/string_resources.h"
#include "platform/file_finder.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_utils.h"
#include "starter/config_file.h"
#include "starter/starter.h"

namespace {

// The kit is inflated into the temporary directory, and the worker's backups
// go there too.
constexpr uint64_t kSpaceReg = 3;

}  // namespace

WString kitPathFor(bool useCwd) {
  std::string source = useCwd ? current_directory() : executable_path();
  if (source.empty()) return WString();
  return kitPathIn(useCwd ? source : directoryOf(source));
}

const char* const kStartInterrupted = "IDS_ERROR_FINISH";

const char* prepareInstall(const WString& kitPath, const CommandLine& line, InstallProcessData::Kit& kit,
                           InstallStart& start, const std::function<bool()>& interrupted) {
  start = InstallStart();
  // Everything of the run hangs on the home directory: the proposal, the
  // starter files and "~". Without one that converts nothing may be built
  // on it, or "/.qrw5/..." at the root and "tmplts/" in the working
  // directory would stand in for it.
  if (home_dir().empty()) return "IDS_ERROR_BADHOME";
  if (!path_exists(kitPath)) return "IDS_ERROR_NOSOURCE";
  start.kitPath = kitPath;
  start.baseConfigExists = path_exists(get_local_config_file_path_base());
  if (path_exists(get_local_config_file_path())) {
    get_tmplts_list(start.tmpltsList, true, false);
  } else if (start.baseConfigExists) {
    get_tmplts_list(start.tmpltsList, true, true);
    start.listFromBase = !start.tmpltsList.empty();
  }
  // Proposed even when -D overrides it: reading the lists is what the
  // recording after success needs, and a wizard started with -D offers the
  // same choice.
  start.targetDir = proposeTargetDir(start.tmpltsList, [](const WString& dir) { return isWritePermitted(dir); },
                                     w5_app_data_dir(false) + u"tmplts" + kPathSeparator);
  if (line.targetGiven) start.targetDir = line.targetDir;

  DWORD size = 0;
  DWORD free = 0;
  if (FileSystem::GetFileSize(kitPath, &size) == 0 && FileSystem::GetFreeSpaceTmpDir(&free) == 0 &&
      kSpaceReg * static_cast<uint64_t>(size) > static_cast<uint64_t>(free)) {
    return "IDS_ERROR_NOSPACE";
  }
  switch (kit.open(kitPath, interrupted)) {
    case 0:
      break;
    case kErrorCancelled:
      return kStartInterrupted;
    case kErrorDiskFull:
      // The kit inflates to more than the temporary directory can hold.
      return "IDS_ERROR_NOSPACE";
    default:
      return "IDS_ERROR_DAMAGEDSOURCE";
  }
  // A run that does not ask takes the directory as a person would have to
  // type it: a relative one would install under whatever the working
  // directory is, and be recorded for other programs that resolve it
  // elsewhere.
  if (line.silent || line.targetGiven) {
    TargetRefusal why = TargetRefusal::kNone;
    const WString target = absoluteTargetDir(start.targetDir, home_dir(), why);
    if (target.empty()) {
      kit.close();
      return targetRefusalKey(why);
    }
    start.targetDir = target;
  }
  return nullptr;
}

WString refusalText(const char* key) {
  WString text = LoadResString(key);
  if (std::strcmp(key, "IDS_ERROR_BADHOME") == 0) replace_all(text, u"%s", display_path(home_dir_bytes()));
  return text;
}

WString welcomeText(const InstallProcessData::Kit& kit, const WString& langCode) {
  WString product;
  WString vendor;
  for (const auto& d : kit.descriptions) {
    if (compare_nocase(d.language, langCode) == 0) {
      product = d.productName;
      vendor = d.vendorName;
      break;
    }
  }
  if (product.empty()) product = LoadResString("IDS_DEFPRODUCT");
  if (vendor.empty()) vendor = LoadResString("IDS_DEFPROVIDER");
  return LoadResString("IDS_WELCOME_TITLE") + u" " + product + u" (" + vendor + u").";
}
