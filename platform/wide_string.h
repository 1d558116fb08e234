// Wide strings of the system: UTF-16 code units, as the kit format stores
// names; a character above U+FFFF is a surrogate pair. Paths, starter-file
// keys and every user-visible text are kept in this form and narrowed only at
// the boundary (text_utils.h), where a pair converts as its one character and
// a surrogate without its partner, which names no character, is refused.
#pragma once

#include <string>

using WChar = char16_t;
using WString = std::u16string;

// "/" and the backslash. Paths from the kit and from starter files may use the
// backslash; callers turn it into kPathSeparator with replace_all before use.
extern const WString kPathSeparator;
extern const WString kBadPathSeparator;
