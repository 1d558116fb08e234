#include "app/front_end_loader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/console_front_end.h"
#include "app/installer_logic.h"
#include "app/string_resources.h"
#include "platform/file_api.h"
#include "platform/process.h"
#include "platform/text_utils.h"

// The installation's module directory relative to its program directory
// ("../libexec/qrw5-setup"), from the install directories of the build.
#ifndef QRW5_MODULEDIR_FROM_BINDIR
#error "QRW5_MODULEDIR_FROM_BINDIR must name the module directory relative to the program's"
#endif

namespace {

// One row of the table: how to get a front end's operations. Null with
// `why` filled when they cannot be had here.
using FrontEndSource = const FrontEndOps* (*)(SharedModule& module, WString& why);

WString missing_gui(const std::string& reason) {
  WString text = LoadResString("IDS_ERROR_NOGUI");
  // The loader's message names the module's path, in the file names' bytes.
  const WString detail = display_path(reason);
  replace_all(text, u"%s", detail);
  return text;
}

// `directory` followed by the relative path `relative`, its ".." taken
// off the directory's end, so that a message shows the plain path.
std::string joined(const std::string& directory, const std::string& relative) {
  std::string out = directory;
  size_t from = 0;
  while (from < relative.size()) {
    size_t end = relative.find('/', from);
    if (end == std::string::npos) end = relative.size();
    const std::string part(relative, from, end - from);
    if (part == "..") {
      // Up one level, never above the root (the directory is a full path).
      const size_t slash = out.find_last_of('/');
      if (slash != std::string::npos) out.erase(slash == 0 ? 1 : slash);
    } else if (!part.empty() && part != ".") {
      if (out.empty() || out.back() != '/') out.push_back('/');
      out.append(part);
    }
    from = end + 1;
  }
  return out;
}

// Nothing there to load: a name the loader would find missing too.
bool absent(const std::string& path) {
  const FileStatus status = followed_file_status(path);
  return status.type == FileType::kNone && (status.error == ENOENT || status.error == ENOTDIR);
}

WString missing_module(const std::vector<std::string>& directories) {
  WString places;
  for (const std::string& directory : directories) {
    if (!places.empty()) places += u", ";
    places += display_path(directory);
  }
  return format_text(LoadResString("IDS_ERROR_NOMODULE"), {widen_utf8(kGtkModuleName), places});
}

// Where the module is looked for, in order (see loadGtkFrontEnd).
std::vector<std::string> module_directories(const std::string& programDirectory) {
  std::vector<std::string> directories = {programDirectory};
  const std::string installed = joined(programDirectory, QRW5_MODULEDIR_FROM_BINDIR);
  if (installed != programDirectory) directories.push_back(installed);
  return directories;
}

const FrontEndOps* gtk_source(SharedModule& module, WString& why) {
  const std::string program = executable_path();
  if (program.empty()) {
    // No directory to look in (no /proc): the loader has nothing better to
    // say than the module's name.
    why = missing_gui(kGtkModuleName);
    return nullptr;
  }
  return loadGtkFrontEnd(module, directoryOf(program), why);
}

const FrontEndOps* console_source(SharedModule&, WString&) { return &console_front_end(); }

constexpr FrontEndSource kFrontEnds[] = {gtk_source, console_source};

// Whether a display is named at all: in $DISPLAY or by GTK's own --display
// option. A silent run without one would load the window module and the GTK
// libraries (most of its start-up time) only to learn that no display opens.
bool display_named(const FrontEndStart& start) {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && display[0] != '\0') return true;
  if (start.argc == nullptr || start.argv == nullptr || *start.argv == nullptr) return true;
  for (int i = 1; i < *start.argc; ++i) {
    const char* argument = (*start.argv)[i];
    if (argument != nullptr && std::strncmp(argument, "--display", 9) == 0) return true;
  }
  return false;
}

}  // namespace

const FrontEndOps* loadGtkFrontEnd(SharedModule& module, const std::string& programDirectory, WString& why) {
  const std::vector<std::string> directories = module_directories(programDirectory);
  for (const std::string& directory : directories) {
    const std::string path = directory + "/" + kGtkModuleName;
    if (absent(path)) continue;
    // The first module there is the one: a broken one is reported, never
    // passed over for another of a different build.
    std::string error;
    if (!module.open(path, error)) {
      why = missing_gui(error);
      return nullptr;
    }
    auto entry = reinterpret_cast<FrontEndEntry>(module.symbol(QRW5_FRONT_END_ENTRY, error));
    const FrontEndOps* ops = entry ? entry(kFrontEndAbiVersion) : nullptr;
    if (ops == nullptr) why = missing_gui(entry ? path : error);
    return ops;
  }
  why = missing_module(directories);
  return nullptr;
}

FrontEndChoice::~FrontEndChoice() {
  if (ops_ != nullptr && self_ != nullptr) ops_->close(self_);
}

bool FrontEndChoice::open(const FrontEndStart& start, WString& why, bool consoleOnly) {
  why.clear();
  for (FrontEndSource source : kFrontEnds) {
    if (source == gtk_source && (consoleOnly || (start.silent && !display_named(start)))) continue;
    WString reason;
    const FrontEndOps* ops = source(module_, reason);
    if (ops != nullptr && (ops->interactive || start.silent)) {
      void* self = ops->open(start, reason);
      if (self != nullptr) {
        ops_ = ops;
        self_ = self;
        return true;
      }
    }
    // The first reason is the one worth saying: it is why the preferred
    // front end could not run.
    if (why.empty()) why = reason;
  }
  return false;
}
