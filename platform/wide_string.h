// Wide strings of the system: 16-bit code units, each handled as one
// character (no surrogate-pair handling). Paths, starter-file keys and every
// user-visible text are kept in this form and narrowed only at the boundary.
#pragma once

#include <string>

using WChar = char16_t;
using WString = std::u16string;

// "/" and the backslash. Paths from the kit and from starter files may use the
// backslash; callers turn it into kPathSeparator with replace_all before use.
extern const WString kPathSeparator;
extern const WString kBadPathSeparator;
