/*
 * Decodes the built-in XPM images into new pixbufs on each call; the error picture is the side
 * picture, greyed in place.
 */
#include "app/images.h"

namespace {
#include "app/back_image.xpm"
#include "app/icon_image.xpm"
}  // namespace

GdkPixbuf* create_back_image() { return gdk_pixbuf_new_from_xpm_data(kBackImageXpm); }

GdkPixbuf* create_error_image() {
  GdkPixbuf* picture = create_back_image();
  // Saturation 0 removes all colour; source and destination are the same pixbuf.
  if (picture != nullptr) gdk_pixbuf_saturate_and_pixelate(picture, picture, 0.0f, FALSE);
  return picture;
}

GdkPixbuf* create_icon_image() { return gdk_pixbuf_new_from_xpm_data(kIconXpm); }

const char* const* back_image_xpm() { return kBackImageXpm; }

const char* const* icon_image_xpm() { return kIconXpm; }
