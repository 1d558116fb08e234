// Main of the GUI tests: GTK needs an X server (ctest runs this program
// under an Xvfb of its own, tests/support/with_xvfb.py). Without a display
// every GUI test is skipped, unless QRW5_REQUIRE_DISPLAY is set, as the
// ctest entry does: there it fails.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/app/gui_test_main.h"
#include "tests/support/temp_env.h"

namespace {
bool g_haveDisplay = false;
}  // namespace

bool gui_test::haveDisplay() { return g_haveDisplay; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The folder chooser records recently used folders under the user's data
  // directory: give it one of its own, not the real home.
  const test_support::TempDir dataHome;
  const test_support::ScopedEnv dataHomeVar("XDG_DATA_HOME", dataHome.path().c_str());
  // It keeps its settings (hidden files shown or not) under the configuration
  // directory: one of its own too, so that no run starts from another's.
  const test_support::TempDir configHome;
  const test_support::ScopedEnv configHomeVar("XDG_CONFIG_HOME", configHome.path().c_str());
  // A modal dialog that nobody answers would hang the run: end it instead.
  alarm(240);
  g_haveDisplay = gtk_init_check(&argc, &argv) != FALSE;
  if (!g_haveDisplay && std::getenv("QRW5_REQUIRE_DISPLAY") != nullptr) {
    std::fprintf(stderr, "no X display, but QRW5_REQUIRE_DISPLAY is set\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
