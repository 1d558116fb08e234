#include "app/front_end_loader.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/console_front_end.h"
#include "app/installer_logic.h"
#include "app/string_resources.h"
#include "platform/process.h"
#include "platform/text_utils.h"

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

const FrontEndOps* gtk_source(SharedModule& module, WString& why) {
  const std::string program = executable_path();
  const std::string path = directoryOf(program) + "/" + kGtkModuleName;
  std::string error;
  if (program.empty() || !module.open(path, error)) {
    why = missing_gui(program.empty() ? std::string(kGtkModuleName) : error);
    return nullptr;
  }
  auto entry = reinterpret_cast<FrontEndEntry>(module.symbol(QRW5_FRONT_END_ENTRY, error));
  const FrontEndOps* ops = entry ? entry(kFrontEndAbiVersion) : nullptr;
  if (ops == nullptr) why = missing_gui(entry ? path : error);
  return ops;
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
