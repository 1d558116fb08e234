// The one conversion of user-visible texts for GTK.
#pragma once

#include <string>

#include "platform/text_utils.h"
#include "platform/wide_string.h"

// `text` as UTF-8, whatever the locale: GTK takes UTF-8 in every label, title,
// entry and message, and the locale's conversion would empty every non-ASCII
// text in the "C" locale and hand GTK invalid bytes in a Latin-1 one. A wide
// path is shown this way too (the path entry); only a path's bytes on disk
// take the file API's route (narrow_lib/widen_lib). Bytes that name a file
// and do not convert are shown through display_path, never handed to GTK as
// they are. Any thread; needs no GTK.
inline std::string gtk_text(const WString& text) { return narrow_utf8(text); }
