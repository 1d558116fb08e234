#include "app/installer_start.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>

#include "app/string_resources.h"
#include "install/entry_decision.h"
#include "install/install_plan.h"
#include "install/kit_checksum.h"
#include "platform/file_api.h"
#include "platform/file_at.h"
#include "platform/file_finder.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/text_utils.h"
#include "starter/config_file.h"
#include "starter/starter.h"

namespace {

WString formatBytes(uint64_t bytes) {
  const char* point = std::localeconv()->decimal_point;
  return ::formatBytes(bytes, point != nullptr && *point != 0 ? point : ".");
}

}  // namespace

WString kitPathFor(const CommandLine& line) {
  if (line.kitGiven) return givenKitPath(line.kitFile, line.kitFile[0] == '/' ? std::string() : current_directory());
  std::string source = line.useCwd ? current_directory() : executable_path();
  if (source.empty()) return WString();
  return kitPathIn(line.useCwd ? source : directoryOf(source));
}

const char* const kStartInterrupted = "IDS_ERROR_FINISH";

const char* prepareInstall(const WString& kitPath, const CommandLine& line, install::Engine& engine,
                           InstallStart& start, const std::function<void()>& whileProven) {
  start = InstallStart();
  // Everything of the run hangs on the home directory: the proposal, the
  // starter files and "~". Without one that converts nothing may be built
  // on it, or "/.qrw5/..." at the root and "tmplts/" in the working
  // directory would stand in for it.
  if (home_dir().empty()) return "IDS_ERROR_BADHOME";
  start.kitPath = kitPath;
  if (!path_exists(kitPath)) return "IDS_ERROR_NOSOURCE";
  proposeTarget(line, start);

  // The checksum file is read and the kit's bytes hashed before anything of
  // it is believed, so a kit that does not match is refused here, before
  // anything in the templates directory is touched. (A kit taken from its
  // stream can still turn out damaged behind its head: the run fails then
  // and puts the directory back.) The room in the temporary directory is
  // judged once, by the kit's entry table: a streamed kit needs none.
  WString tempDir;
  FileSystem::GetTempPath(tempDir);
  uint64_t free = 0;
  const install::Engine::Kit& kit = engine.kit();
  auto kitRefusal = [&](DWORD opened) -> const char* {
    switch (opened) {
      case 0:
        return nullptr;
      case kErrorCancelled:
        return kStartInterrupted;
      case kErrorDiskFull:
        // The kit inflates to more than the temporary directory can hold: by
        // its entry table, or, for a container longer than its furthest
        // entry, found while it was inflated, when how much more nobody
        // knows.
        available_space(tempDir, free);
        start.refusalValues = {tempDir,
                               kit.tempSpaceNeeded != 0 ? formatBytes(kit.tempSpaceNeeded) : u"> " + formatBytes(free),
                               formatBytes(free)};
        return "IDS_ERROR_NOSPACE";
      default:
        // A kit that its checksum file does not prove may be whole, and one
        // without that file certainly is not damaged: each is said as it is,
        // so that the person mends the right thing.
        switch (kit.openFailure().kind) {
          case FailureKind::kChecksumMissing:
            return "IDS_ERROR_NOCHECKSUM";
          case FailureKind::kChecksumMismatch:
            return "IDS_ERROR_CHECKSUMMISMATCH";
          default:
            return "IDS_ERROR_DAMAGEDSOURCE";
        }
    }
  };
  // With work to do beside it, the kit's hash goes on while the target is
  // settled and that work is done; whatever refuses the start waits for the
  // hash first, so that a kit that does not match is refused as such.
  const bool beside = static_cast<bool>(whileProven);
  if (const char* refusal = kitRefusal(engine.prepare(
          kitPath, line.requireChecksum ? config::KitChecksum::kRequired : config::KitChecksum::kIfPresent, beside))) {
    return refusal;
  }
  // A run that does not ask takes the directory as a person would have to
  // type it: a relative one would install under whatever the working
  // directory is, and be recorded for other programs that resolve it
  // elsewhere.
  if (line.silent || line.targetGiven) {
    if (const char* refusal = settleTarget(line, start)) {
      const char* const kitFirst = kitRefusal(engine.proveKit());
      engine.close();
      return kitFirst != nullptr ? kitFirst : refusal;
    }
  }
  if (beside) {
    try {
      whileProven();
    } catch (...) {
      engine.close();
      throw;
    }
  }
  return kitRefusal(engine.proveKit());
}

void proposeTarget(const CommandLine& line, InstallStart& start, bool unnoticed) {
  // path_exists lists the folder (it takes patterns), which moves the
  // folder's access time; a look that changes nothing asks for a status.
  auto exists = [unnoticed](const WString& path) {
    if (!unnoticed) return path_exists(path);
    const std::string bytes = narrow_lib(path);
    return !bytes.empty() && followed_file_status(bytes).type != FileType::kNone;
  };
  start.baseConfigExists = exists(get_local_config_file_path_base());
  if (exists(get_local_config_file_path())) {
    get_tmplts_list(start.tmpltsList, true, false);
  } else if (start.baseConfigExists) {
    get_tmplts_list(start.tmpltsList, true, true);
    start.listFromBase = !start.tmpltsList.empty();
  }
  // The lists are read even when -D decides the target: the recording after
  // success puts the directory ahead of them. But with -D nothing is
  // proposed, in any mode (the wizard's path page shows the -D directory),
  // so no listed directory is asked whether it is writable: only the
  // directory the run will use is the run's business.
  if (line.targetGiven) {
    start.targetDir = line.targetDir;
  } else {
    start.targetDir = proposeTargetDir(start.tmpltsList, [](const WString& dir) { return isWritePermitted(dir); },
                                       w5_app_data_dir(false) + u"tmplts" + kPathSeparator);
  }
}

const char* settleTarget(const CommandLine& line, InstallStart& start) {
  TargetRefusal why = TargetRefusal::kNone;
  const WString target = absoluteTargetDir(start.targetDir, home_dir(), why);
  if (target.empty()) return targetRefusalKey(why);
  start.targetDir = target;
  // The directory as the system takes it: from the bytes it was given as
  // (-D), or made once from the text (a proposal, read from a file).
  start.target = line.targetGiven && !line.targetBytes.empty()
                     ? Path::fromBoth(absoluteTargetBytes(line.targetBytes, home_dir_bytes(), why), target)
                     : Path::fromText(target);
  if (start.target.empty()) return targetRefusalKey(TargetRefusal::kEmpty);
  return nullptr;
}

WString refusalText(const char* key, const InstallStart& start) {
  WString text = LoadResString(key);
  if (std::strcmp(key, "IDS_ERROR_BADHOME") == 0) {
    replace_all(text, u"%s", display_path(home_dir_bytes()));
  } else if (std::strcmp(key, "IDS_ERROR_NOSOURCE") == 0 && !start.kitPath.empty()) {
    // Every language names the kit as "qrw5.efd": the full path takes its
    // place, so the text says where the program looked.
    replace_all(text, u"qrw5.efd", start.kitPath);
  } else if (std::strcmp(key, "IDS_ERROR_NOCHECKSUM") == 0) {
    text = format_text(text, {config::checksum_path_for(start.kitPath)});
  } else if (std::strcmp(key, "IDS_ERROR_CHECKSUMMISMATCH") == 0) {
    text = format_text(text, {start.kitPath, config::checksum_path_for(start.kitPath)});
  } else if (std::strcmp(key, "IDS_ERROR_TARGETUNUSABLE") == 0 && start.refusalValues.size() == 2) {
    text = format_text(text, start.refusalValues);
  } else if (std::strcmp(key, "IDS_ERROR_NOSPACE") == 0 && start.refusalValues.size() == 3) {
    // Every language names the temporary directory as "Temp".
    WString directory = start.refusalValues[0];
    if (directory.size() > 1 && directory.back() == u'/') directory.pop_back();
    replace_all(text, u"Temp", directory);
    text += u" " + format_text(LoadResString("IDS_SPACE_SIZES"), {start.refusalValues[1], start.refusalValues[2]});
  }
  return text;
}

WString refusalSubject(const char* key, const InstallStart& start) {
  if (std::strcmp(key, "IDS_ERROR_NOSOURCE") == 0 || std::strcmp(key, "IDS_ERROR_DAMAGEDSOURCE") == 0 ||
      std::strcmp(key, "IDS_ERROR_CHECKSUMMISMATCH") == 0) {
    return start.kitPath;
  }
  if (std::strcmp(key, "IDS_ERROR_NOCHECKSUM") == 0) return config::checksum_path_for(start.kitPath);
  if (std::strcmp(key, "IDS_ERROR_NOSPACE") == 0 && !start.refusalValues.empty()) return start.refusalValues[0];
  if (std::strcmp(key, "IDS_ERROR_BADHOME") == 0) return display_path(home_dir_bytes());
  return start.targetDir;
}

const char* checkTargetSpace(const install::Engine& engine, const Path& target, InstallStart& start,
                             const RecoveryPreview* preview) {
  const install::Engine::Kit& kit = engine.kit();
  constexpr uint64_t kBlock = 4096;
  auto blocks = [](uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; };
  // The directory may not exist yet: its nearest existing ancestor holds it.
  Path existing = target;
  while (!existing.empty() && !is_directory(existing.native())) existing = existing.parent();
  uint64_t free = 0;
  if (existing.empty() || !available_space(existing.native(), free)) return nullptr;
  // Room for every entry: no need to ask what stands at each path (a status
  // read per file, as many again as the run itself makes).
  uint64_t whole = 0;
  for (const auto& entry : kit.entries) whole += blocks(entry.size);
  if (whole <= free) return nullptr;
  // What the run will write, entry by entry, as its own plan decides it.
  uint64_t needed = 0;
  engine.plan(target.native(), preview, [&](size_t index, const std::string&, const EntryPlan& plan) {
    if (plan.action == EntryAction::kCopy || plan.action == EntryAction::kReplace) {
      needed += blocks(kit.entries[index].size);
    }
    return true;
  });
  if (needed == 0 || needed <= free) return nullptr;
  start.refusalValues = {target.text(), formatBytes(needed), formatBytes(free)};
  return "IDS_ERROR_NOSPACE";
}

const char* checkTargetUsable(const install::Engine& engine, const Path& target, InstallStart& start) {
  auto refuse = [&](const WString& reason) {
    start.refusalValues = {target.text(), reason};
    return "IDS_ERROR_TARGETUNUSABLE";
  };
  // The run makes the missing levels in the nearest one that exists: that
  // one must be a folder it may write into.
  Path existing = target;
  while (!existing.empty() && file_status(existing.native()).type == FileType::kNone) existing = existing.parent();
  if (existing.empty()) return nullptr;
  if (followed_file_status(existing.native()).type != FileType::kDirectory) return refuse(system_error_text(ENOTDIR));
  if (const int error = directory_access(existing.native())) return refuse(system_error_text(error));
  // What stands at each entry's path, decided as the worker decides it: the
  // first entry it would refuse is the reason.
  WString reason;
  engine.plan(target.native(), nullptr, [&](size_t, const std::string& relative, const EntryPlan& plan) {
    if (plan.action != EntryAction::kRefuse) return true;
    reason = failureWords(plan_failure(plan, relative));
    if (reason.empty()) reason = system_error_text(EINVAL);
    return false;
  });
  return reason.empty() ? nullptr : refuse(reason);
}

std::vector<WString> changedFilesToReplace(const install::Engine& engine, const Path& target,
                                           const std::function<bool()>& stop) {
  std::vector<WString> changed;
  const install::Engine::Kit& kit = engine.kit();
  engine.plan(target.native(), nullptr, [&](size_t index, const std::string&, const EntryPlan& plan) {
    if (stop && stop()) return false;
    if (plan.action == EntryAction::kReplace &&
        (plan.userChange == UserChange::kChanged || plan.userChange == UserChange::kLink)) {
      changed.push_back(kit.entries[index].name);
    }
    return true;
  });
  return changed;
}

TemporaryDirectoryTimes::TemporaryDirectoryTimes() {
  WString tempDir;
  if (FileSystem::GetTempPath(tempDir) != 0) return;
  path_ = narrow_lib(tempDir);
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  if (!path_.empty()) before_ = followed_file_status(path_);
}

void TemporaryDirectoryTimes::putBackWithin(const WString& targetDir) const {
  if (path_.empty() || before_.type != FileType::kDirectory) return;
  std::string target = narrow_lib(targetDir);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  const FileStatus targetStatus = target.empty() ? FileStatus() : followed_file_status(target);
  if (targetStatus.type != FileType::kDirectory) return;
  UniqueFd temp;
  if (open_directory(path_, temp) != 0) return;
  const FileStatus now = status_at(temp.get(), std::string());
  if (now.device != before_.device || now.inode != before_.inode) return;
  if (now.modifiedTime.tv_sec == before_.modifiedTime.tv_sec &&
      now.modifiedTime.tv_nsec == before_.modifiedTime.tv_nsec) {
    return;
  }
  // Inside the target: the target itself is the directory or one above it.
  for (std::string level = path_;;) {
    const FileStatus status = followed_file_status(level);
    if (status.device == targetStatus.device && status.inode == targetStatus.inode) {
      set_times_at(temp.get(), std::string(), before_.accessedTime, before_.modifiedTime);
      return;
    }
    const size_t slash = level.rfind('/');
    if (slash == std::string::npos || level == "/") return;
    level = slash == 0 ? std::string("/") : level.substr(0, slash);
  }
}

WString welcomeText(const InstallProcessData::Kit& kit, const WString& langCode) {
  WString product;
  WString vendor;
  // The language's own names first; what it lacks is taken from the English
  // description, as the description document is: a product has a name even
  // where the kit was not translated.
  for (const WString& code : {langCode, WString(u"en")}) {
    for (const auto& d : kit.descriptions) {
      if (compare_nocase(d.language, code) != 0) continue;
      if (product.empty()) product = d.productName;
      if (vendor.empty()) vendor = d.vendorName;
      break;
    }
  }
  if (product.empty()) product = LoadResString("IDS_DEFPRODUCT");
  if (vendor.empty()) vendor = LoadResString("IDS_DEFPROVIDER");
  return LoadResString("IDS_WELCOME_TITLE") + u" " + product + u" (" + vendor + u").";
}
