/*
 * Checks FileFinder, which lists the entries of one directory that match the last component of a
 * pattern. reset starts a search and reports whether there is a first match, next moves on, and
 * name and attributes describe the current match until close clears them. One finder is reused
 * across searches, so each reset must restart from scratch.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include "platform/file_finder.h"
#include "platform/text_utils.h"
#include "tests/platform/test_support.h"

namespace {

WString W(const std::string& utf8) { return widen_utf8(utf8); }

// Puts every match into a set so the checks ignore the order of entries; an empty set means reset
// found nothing.
std::set<WString> listAll(FileFinder& finder, const std::string& pattern) {
  std::set<WString> names;
  for (bool found = finder.reset(W(pattern)); found; found = finder.next()) names.insert(finder.name());
  return names;
}

TEST(FileFinder, EnumeratesWithDotsAndPatterns) {
  TempDir dir;
  FileFinder finder;
  EXPECT_EQ(listAll(finder, dir / "*"), (std::set<WString>{u".", u".."}));

  writeFile(dir / ".hidden", "");
  writeFile(dir / "a.cfg", "");
  writeFile(dir / "b.txt", "");
  writeFile(dir / "\xC3\xA4 $x.cfg", "");
  mkdir((dir / "sub").c_str(), 0700);
  EXPECT_EQ(listAll(finder, dir / "*"),
            (std::set<WString>{u".", u"..", u".hidden", u"a.cfg", u"b.txt", W("\xC3\xA4 $x.cfg"), u"sub"}));
  EXPECT_EQ(listAll(finder, dir / "*.cfg"), (std::set<WString>{u"a.cfg", W("\xC3\xA4 $x.cfg")}));
  // Matching is case-sensitive: the upper-case pattern finds neither lower-case name.
  EXPECT_EQ(listAll(finder, dir / "A.CFG"), std::set<WString>{});

  // A path without wildcards yields just that entry, so a later next has nothing more to return.
  ASSERT_TRUE(finder.reset(W(dir / "sub")));
  EXPECT_EQ(finder.name(), u"sub");
  EXPECT_EQ(finder.attributes(), 16u);
  ASSERT_TRUE(finder.reset(W(dir / "a.cfg")));
  EXPECT_EQ(finder.attributes(), 0u);
  EXPECT_FALSE(finder.next());
}

TEST(FileFinder, ExistenceTestAndClosedState) {
  TempDir dir;
  FileFinder finder;
  EXPECT_EQ(finder.name(), WString());
  EXPECT_EQ(finder.attributes(), 0u);
  EXPECT_FALSE(finder.reset(W(dir / "missing/*")));
  EXPECT_FALSE(finder.reset(W(dir / "missing")));
  EXPECT_FALSE(finder.reset(W(dir.path() + "/")));  // empty pattern matches nothing
  EXPECT_TRUE(finder.reset(W(dir.path())));
  finder.close();
  EXPECT_EQ(finder.name(), WString());
  EXPECT_FALSE(finder.next());
  // A bracket or backslash in a name is matched literally only as the
  // pattern says; a name with a literal "*" matches itself.
  writeFile(dir / "star*", "");
  EXPECT_TRUE(finder.reset(W(dir / "star*")));
}

}  // namespace
