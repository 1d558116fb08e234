// The two built-in images of the wizard, kept as XPM data in the
// source (app/back_image.xpm, app/icon_image.xpm, drawn by
// tools/make_images.py): 256 colours, 2 characters per pixel.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

constexpr int kBackImageWidth = 158;
constexpr int kBackImageHeight = 286;
constexpr int kIconSize = 256;

// Each call decodes the XPM into a new pixbuf and keeps nothing: there is no
// cache, so nothing of these images lives longer than its owner wants.

// The side picture, 158 x 286, shown at the left edge of every page. The caller owns the one returned reference and must drop it
// (g_object_unref, or hold it in a GObjectPtr); widgets that show the picture
// take references of their own. Null only when the pixbuf cannot be
// allocated. Main thread.
GdkPixbuf* create_back_image();

// The side picture of the error page: the side picture without its colours,
// so that a failure never looks like the success. Ownership, result and
// thread as for create_back_image.
GdkPixbuf* create_error_image();

// The window icon, 256 x 256, with transparent corners. Ownership, result and
// thread as for create_back_image.
GdkPixbuf* create_icon_image();

// The XPM text itself, for tests: the header line, the 256 colour lines, one
// line per pixel row.
const char* const* back_image_xpm();
const char* const* icon_image_xpm();
