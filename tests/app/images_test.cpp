// The two built-in XPM images: their text form and the pixbufs made of them.
#include "app/images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "app/gobject_ptr.h"

namespace {

// One row per built-in image: the function that returns its XPM text, the one that builds its
// pixbuf, the size both must have, and whether the pixbuf has an alpha channel.
struct ImageCase {
  const char* name;
  const char* const* (*xpm)();
  GdkPixbuf* (*create)();
  int width, height;
  bool transparentCorners;
};

const ImageCase kImages[] = {
    {"side picture", back_image_xpm, create_back_image, 158, 286, false},
    {"icon", icon_image_xpm, create_icon_image, 256, 256, true},
};

TEST(Images, XpmTextIs256ColoursTwoCharsPerPixel) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    const char* const* xpm = c.xpm();
    std::istringstream header(xpm[0]);
    int width = 0, height = 0, colours = 0, chars = 0;
    // The first XPM string holds the four header numbers in order: width, height, colour count,
    // characters per pixel.
    header >> width >> height >> colours >> chars;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(colours, 256);
    EXPECT_EQ(chars, 2);
    std::set<std::string> codes;
    // Strings 1 to 256 are the colour lines, each a two-character code followed by " c ".
    for (int i = 1; i <= 256; ++i) {
      const std::string line = xpm[i];
      ASSERT_GE(line.size(), 5u);
      EXPECT_EQ(line.substr(2, 3), " c ") << line;
      codes.insert(line.substr(0, 2));
    }
    EXPECT_EQ(codes.size(), 256u);  // exactly 256 distinct colour lines
    for (int row = 0; row < c.height; ++row) {
      // Pixel rows follow the colour lines, so row 0 is xpm[257]; for the side picture each row is
      // 2 * 158 = 316 characters.
      const char* line = xpm[1 + 256 + row];
      ASSERT_EQ(std::strlen(line), static_cast<size_t>(2 * c.width)) << row;
      for (int x = 0; x < c.width; ++x)
        ASSERT_TRUE(codes.count(std::string(line + 2 * x, 2))) << row << " " << x;
    }
  }
}

TEST(Images, PixbufsHaveTheirSizes) {
  for (const ImageCase& c : kImages) {
    SCOPED_TRACE(c.name);
    const GObjectPtr<GdkPixbuf> owned(c.create());
    GdkPixbuf* pixbuf = owned.get();
    ASSERT_NE(pixbuf, nullptr);
    // The caller's is the only reference: nothing keeps the image behind.
    EXPECT_EQ(G_OBJECT(pixbuf)->ref_count, 1u);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), c.height);
    EXPECT_EQ(gdk_pixbuf_get_has_alpha(pixbuf) != FALSE, c.transparentCorners);
    if (c.transparentCorners) {
      const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
      const int stride = gdk_pixbuf_get_rowstride(pixbuf);
      EXPECT_EQ(p[3], 0) << "top-left corner transparent";
      // With four bytes per pixel, the icon's centre alpha lies at 128 * stride + 128 * 4 + 3.
      EXPECT_EQ(p[(c.height / 2) * stride + (c.width / 2) * 4 + 3], 255) << "centre opaque";
    }
  }
}

}  // namespace
