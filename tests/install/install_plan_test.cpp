// The planner's looks at the tree: what it asks of it is what a run costs in
// lookups, file by file.
#include "install/install_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "install/kit_container.h"
#include "platform/file_system.h"
#include "platform/text_utils.h"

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

// Told the kit's entries and that their names are unique, the plan keeps
// only the paths a later entry can meet: it must decide every entry exactly
// as a plan that keeps them all, and ask the tree about exactly the same
// paths. Each kit meets itself where it can: a file at a level that another
// entry made or will make, a file where a directory stands, a path twice.
TEST(InstallPlanTest, APlanThatKeepsOnlyLevelsDecidesAsOneThatKeepsAll) {
  const struct {
    const char* what;
    std::vector<const char*> entries;
    bool unique;
  } kits[] = {
      {"a file at a level made before", {"a/b/c.cfg", "a/b", "a/b/d.cfg", "a/e.cfg", "a"}, true},
      {"a level at a file written before", {"x", "x/y.cfg", "z.cfg", "w", "w/v/u.cfg"}, true},
      {"a file that a later entry takes for a level", {"top.cfg", "d/e.cfg", "d/f.cfg", "d/e.cfg/g", "d/e.cfg"}, false},
      {"a file where a directory stands", {"old", "old/new/z.cfg", "old/y.cfg", "new/old", "new/old/q"}, true},
      {"a file that a later entry takes for a level, once each", {"top.cfg", "d/e.cfg", "d/f.cfg", "d/e.cfg/g"}, true},
      {"a path twice", {"p.cfg", "q/r.cfg", "p.cfg", "q/r.cfg"}, false},
      {"folders again after others", {"m/1.cfg", "n/2.cfg", "m/3.cfg", "m/1.cfg/4"}, true},
      {"names beyond ASCII", {"\xC3\xA9t\xC3\xA9/a.cfg", "\xC3\xA9t\xC3\xA9", "b/\xC3\xA9t\xC3\xA9"}, true},
  };
  const std::set<std::string> trees[] = {{"", "old", "old/new"}, {}};
  for (const auto& kit : kits) {
    SCOPED_TRACE(kit.what);
    std::vector<config::KitFileEntry> entries;
    for (const char* name : kit.entries) entries.push_back({widen_utf8(name), EpochToFileTime(1500000000), 0, 1});
    for (const auto& directories : trees) {
      SCOPED_TRACE(directories.empty() ? "templates directory not there yet" : "templates directory there");
      CountingTree allTree(directories), levelsTree(directories);
      InstallPlanner all(allTree), levels(levelsTree);
      levels.expect(entries, kit.unique);
      levels.reserve(entries.size());
      for (const char* name : kit.entries) {
        SCOPED_TRACE(name);
        const EntryPlan a = all.decide(name, EpochToFileTime(1500000000));
        const EntryPlan b = levels.decide(name, EpochToFileTime(1500000000));
        EXPECT_EQ(a.action, b.action);
        EXPECT_EQ(a.error, b.error);
        EXPECT_EQ(a.blocking, b.blocking);
        EXPECT_EQ(a.notAFile, b.notAFile);
        EXPECT_EQ(a.existing.type, b.existing.type);
        EXPECT_EQ(a.existingFromTree, b.existingFromTree);
        EXPECT_EQ(a.newFolder, b.newFolder);
      }
      EXPECT_EQ(allTree.asked, levelsTree.asked);
    }
  }
}

}  // namespace
