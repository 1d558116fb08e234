// The one conversion of user-visible texts for GTK.
#pragma once

#include <string>

#include "platform/text_utils.h"
#include "platform/wide_string.h"

// `text` as UTF-8, whatever the locale: GTK takes UTF-8 in every label, title
// and message, and the locale's conversion would empty every non-ASCII text
// in the "C" locale. Not for paths, which take the locale's route
// (narrow_lib) like the file API. Any thread; needs no GTK.
inline std::string gtk_text(const WString& text) { return narrow_utf8(text); }
