// Finding the window's module: beside the program (the build tree, a copy
// made by hand) or where an installation puts it, relative to the program;
// and what the one line says when it is not there, or there but unloadable.
// The layout is the installation's own (QRW5_TEST_BINDIR, QRW5_TEST_MODULEDIR
// come from the same install directories as the install rules).
#include "app/front_end_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/string_resources.h"
#include "platform/text_utils.h"
#include "tests/support/temp_env.h"

namespace {

const std::string kModule = kGtkModuleName;
const std::string kBin = QRW5_TEST_BINDIR;
const std::string kModuleDir = QRW5_TEST_MODULEDIR;

// Not a shared object: the file is there, but the loader cannot load it,
// as when a library it needs is missing.
void put_unloadable(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "not a module\n";
}

struct Layout {
  const char* name;
  std::vector<std::string> modules;  // relative to the prefix
  std::string named;                 // the file the line names, "" for none found
};

class FrontEndLoader : public ::testing::Test {
 protected:
  void SetUp() override { set_resource_lang(kLangEnglish); }
};

TEST_F(FrontEndLoader, NamesTheModuleItFoundOrEveryPlaceItLooked) {
  const std::string beside = kBin + "/" + kModule;
  const std::string installed = kModuleDir + "/" + kModule;
  const std::vector<Layout> layouts = {
      {"none", {}, ""},
      {"beside the program", {beside}, beside},
      {"installed", {installed}, installed},
      {"both: beside wins", {beside, installed}, beside},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    test_support::TempDir root;
    std::filesystem::create_directories(root / kBin);
    for (const std::string& module : layout.modules) put_unloadable(root / module);

    SharedModule module;
    WString why;
    EXPECT_EQ(loadGtkFrontEnd(module, root / kBin, why), nullptr);
    const std::string line = narrow_utf8(why);
    if (layout.named.empty()) {
      EXPECT_EQ(line, "The graphical interface cannot be loaded: its module " + kModule + " was not found (looked in: " +
                          (root / kBin) + ", " + (root / kModuleDir) +
                          "). Copy it along with the installation program, or run the installation program "
                          "with -S for an unattended installation.");
    } else {
      // The module is there: the line is about loading it (the libraries
      // it needs), and names the file the loader tried.
      EXPECT_EQ(line.rfind("The graphical interface cannot be loaded (", 0), 0u) << line;
      EXPECT_NE(line.find("Install the GTK 2 libraries"), std::string::npos) << line;
      EXPECT_NE(line.find(root / layout.named), std::string::npos) << line;
      for (const std::string& other : layout.modules) {
        if (other != layout.named) {
          EXPECT_EQ(line.find(root / other), std::string::npos) << line;
        }
      }
    }
  }
}

}  // namespace
