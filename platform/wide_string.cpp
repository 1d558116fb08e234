/*
 * Defines the forward-slash and backslash separators that wide_string.h declares.
 */
#include "platform/wide_string.h"

const WString kPathSeparator = u"/";
const WString kBadPathSeparator = u"\\";
