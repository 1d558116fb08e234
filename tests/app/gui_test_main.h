#pragma once

namespace gui_test {
// Whether gtk_init_check found a display.
bool haveDisplay();
}  // namespace gui_test

// Skips the current test when there is no display.
#define REQUIRE_DISPLAY()                                       \
  do {                                                          \
    if (!gui_test::haveDisplay()) GTEST_SKIP() << "no display"; \
  } while (0)
