#include "platform/path.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

struct PathCase {
  const char* bytes;
  const char16_t* text;
  const char* native;        // expected; "" when the path is refused
  const char16_t* shown;     // expected text
  const char* parent;        // expected parent's bytes
};

// A path keeps its two forms side by side: trailing slashes go once, the
// root stays "/", a relative or empty path is refused, and the parent is cut
// from both forms without converting either.
TEST(PathTest, MadeOnceAbsoluteWithoutTrailingSlash) {
  const PathCase cases[] = {
      {"/home/ann/templates/", u"/home/ann/templates/", "/home/ann/templates", u"/home/ann/templates",
       "/home/ann"},
      {"/home/ann//", u"/home/ann//", "/home/ann", u"/home/ann", "/home"},
      {"/", u"/", "/", u"/", ""},
      {"/top", u"/top", "/top", u"/top", "/"},
      {"/with blank/$x/'q'", u"/with blank/$x/'q'", "/with blank/$x/'q'", u"/with blank/$x/'q'",
       "/with blank/$x"},
      // Bytes in a legacy encoding and their text: neither is made from the other.
      {"/t/\xa7\x41", u"/t/\u5475", "/t/\xa7\x41", u"/t/\u5475", "/t"},
      {"relative/dir", u"relative/dir", "", u"", ""},
      {"", u"", "", u"", ""},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Path path = Path::fromBoth(c.bytes, c.text);
    EXPECT_EQ(path.native(), c.native);
    EXPECT_EQ(path.text(), WString(c.shown));
    EXPECT_EQ(path.empty(), *c.native == '\0');
    EXPECT_EQ(path.parent().native(), c.parent);
  }
}

TEST(PathTest, ChildrenAndTheShownSlash) {
  const Path root = Path::fromBoth("/", u"/");
  const Path dir = Path::fromBoth("/a b/", u"/a b/");
  EXPECT_EQ(root.nativeChild("x/y"), "/x/y");
  EXPECT_EQ(dir.nativeChild("x/y"), "/a b/x/y");
  EXPECT_EQ(dir.nativeChild(""), "/a b");
  EXPECT_EQ(dir.textChild(u"\u00e9"), WString(u"/a b/\u00e9"));
  EXPECT_EQ(dir.textWithSlash(), WString(u"/a b/"));
  EXPECT_EQ(root.textWithSlash(), WString(u"/"));
}

TEST(PathTest, OneFormIsConvertedToTheOtherInTheLocale) {
  const char* old = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  const Path fromText = Path::fromText(u"/t/caf\u00e9/");
  EXPECT_EQ(fromText.native(), "/t/caf\xc3\xa9");
  const Path fromBytes = Path::fromNative("/t/caf\xc3\xa9/");
  EXPECT_EQ(fromBytes.text(), WString(u"/t/caf\u00e9"));
  EXPECT_TRUE(Path::fromText(u"t/relative").empty());
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
