// Chooses the front end of a run from the table of those that may run here,
// in order of preference: the window, from its module (kGtkModuleName)
// beside the program or where an installation puts it, then the console,
// which is always there but asks nothing and so only serves a silent run.
//
// Main thread.
#pragma once

#include <string>

#include "app/front_end.h"
#include "platform/shared_module.h"
#include "platform/wide_string.h"

// The graphical front end's file name.
constexpr const char* kGtkModuleName = "qrw5-setup-gtk.so";

// The window's operations, for a program in `programDirectory`, from the
// first directory that holds the module: that directory itself (the build
// tree, or the two files copied together), then the installation's module
// directory, found relative to the program so that an installed tree works
// under any prefix and wherever it is moved. Null when neither holds it
// (`why` names the module and every directory looked in) or when it is there
// but cannot be loaded (`why` has the loader's reason: most often a GTK
// library that is missing).
const FrontEndOps* loadGtkFrontEnd(SharedModule& module, const std::string& programDirectory, WString& why);

class FrontEndChoice {
 public:
  FrontEndChoice() = default;
  // Closes the front end that open chose.
  ~FrontEndChoice();
  FrontEndChoice(const FrontEndChoice&) = delete;
  FrontEndChoice& operator=(const FrontEndChoice&) = delete;

  // Opens the first front end of the table that loads, opens, and suits the
  // run (an interactive one unless start.silent). With `consoleOnly` (an
  // unattended run, which must never wait on a window) the window is not
  // even tried, whatever the display. False when none does; `why` is then
  // the one line that says why the preferred one could not run (no display,
  // or the graphical libraries missing, naming the file).
  bool open(const FrontEndStart& start, WString& why, bool consoleOnly = false);

  // The chosen front end; only after open returned true.
  const FrontEndOps& ops() const { return *ops_; }
  void* self() const { return self_; }

 private:
  SharedModule module_;
  const FrontEndOps* ops_ = nullptr;
  void* self_ = nullptr;
};
