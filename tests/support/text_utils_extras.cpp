/*
 * Test-only helpers: a shell command via std::system, and a wide fopen that narrows path and mode
 * and opens through g_sys, giving null when either is null or narrows to empty.
 */
#include "tests/support/text_utils_extras.h"

#include <cstdlib>
#include <string>

#include "platform/sys_calls.h"
#include "platform/text_utils.h"

int run_linux_command(const char* command) { return std::system(command); }

FILE* _wfopen(const WChar* path, const WChar* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  std::string narrowPath = narrow_lib(WString(path));
  std::string narrowMode = narrow_lib(WString(mode));
  if (narrowPath.empty() || narrowMode.empty()) return nullptr;
  return g_sys.fopen(narrowPath.c_str(), narrowMode.c_str());
}
