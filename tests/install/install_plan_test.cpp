// The planner's looks at the tree: what it asks of it is what a run costs in
// lookups, file by file.
#include "install/install_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace {

// A tree of directories only, that counts each path it is asked about.
class CountingTree : public TreeView {
 public:
  explicit CountingTree(std::set<std::string> directories) : directories_(std::move(directories)) {}
  FileStatus status(const std::string& relative) override {
    ++asked[relative];
    FileStatus status;
    if (directories_.count(relative) != 0) {
      status.type = FileType::kDirectory;
      status.mode = 0755;
    } else {
      status.error = ENOENT;
    }
    return status;
  }
  int writable(const std::string&) override { return 0; }
  std::map<std::string, int> asked;

 private:
  std::set<std::string> directories_;
};

TEST(InstallPlanTest, AFolderThePlanMakesIsNeverLookedInto) {
  // A fresh folder holds only what the plan put there: a failed lookup per
  // file and per level below it would be most of what a fresh install
  // costs the file system.
  const struct {
    const char* what;
    std::set<std::string> directories;  // what stands
    std::set<std::string> looked;       // what may be asked about
  } cases[] = {
      {"a missing folder in the templates directory", {"", "old"},
       {"", "new", "old", "old/x.cfg"}},
      {"a templates directory not there yet", {}, {""}},
  };
  const char* const entries[] = {"new/a.cfg", "new/b.cfg", "new/sub/c.cfg", "new/sub/deep/d.cfg", "old/x.cfg"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CountingTree tree(c.directories);
    InstallPlanner planner(tree);
    for (const char* entry : entries) {
      const EntryPlan plan = planner.decide(entry, EpochToFileTime(1500000000));
      EXPECT_EQ(EntryAction::kCopy, plan.action) << entry;
      EXPECT_TRUE(plan.existing.missing()) << entry;
    }
    for (const auto& [path, times] : tree.asked) {
      EXPECT_EQ(1u, c.looked.count(path)) << "asked about " << path;
      EXPECT_EQ(1, times) << path;
    }
  }
}

}  // namespace
