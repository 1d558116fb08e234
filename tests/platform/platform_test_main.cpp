#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

// Paths in these tests are UTF-8: the platform takes its locale from the
// environment on the first conversion, so the environment names one.
int main(int argc, char** argv) {
  setenv("LC_ALL", "C.UTF-8", 1);
  std::setlocale(LC_ALL, "");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
