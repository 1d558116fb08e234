// Text, path and process utilities: conversion between wide strings and the
// locale's multibyte encoding, numbers to text, substring replacement, the
// home and application-data directories, and a sleep.
//
// Locale: the first conversion sets the process locale from the environment
// (setlocale(LC_ALL, "")) once; from then on the process runs in it. Both the
// main thread and the install worker may call every function here.
//
// Encoding of narrow strings (paths, starter files, arguments): the locale's
// multibyte encoding, except in a locale that holds ASCII only (C, POSIX),
// where it is UTF-8, the convention of Linux file names. ASCII is the same in
// both, and without this no non-ASCII path would convert in such a locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <string>
#include <string_view>

#include "wide_string.h"

// Converts the 0-terminated UTF-16 `source` (the length is not used) to the
// locale's multibyte encoding (UTF-8 in an ASCII-only locale); a surrogate
// pair is one character. Returns the byte count of the whole conversion, or
// -1 when a character has no representation or a surrogate has no partner
// (nothing is written then). When the count is not 0, `dest` is zero-filled
// and receives at most `destSize` bytes (no terminator if the result fills it
// exactly). The code page, flags, default character and default-used flag
// are ignored.
int WideCharToMultiByte(unsigned codePage, unsigned flags, const WChar* source,
                        int sourceLength, char* dest, int destSize,
                        const char* defaultChar, int* defaultUsed);

// Converts the 0-terminated `source` (the length does not bound it) from the
// locale's encoding (strict UTF-8 in an ASCII-only locale) to UTF-16, a
// character above U+FFFF as a surrogate pair. Returns the unit count of the
// whole conversion, or -1 for an invalid sequence or a code point that UTF-16
// cannot hold (nothing written). Copies min(count, destSize) units; writes no
// terminator. destSize 0 counts.
int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* source,
                        int sourceLength, WChar* dest, int destSize);

// Wide to narrow and back through the locale (see Encoding above); paths take
// this route both ways, so a path and its bytes on disk always correspond. A
// conversion that fails yields
// the EMPTY string, never a prefix: a prefix of a path names another path.
// Both stop at an embedded 0 character.
std::string narrow_lib(const WString& text);
WString widen_lib(const std::string& text);

// One character of narrow text by the rule of narrow_lib and widen_lib, for
// code that converts character by character (the starter file): the C
// library's wcrtomb and mbrtowc in the locale, strict UTF-8 in an ASCII-only
// locale. `c` is a code point, never a surrogate (the caller joins a pair).
// narrow_char writes at most MB_LEN_MAX bytes to `out` and returns their
// count, or (size_t)-1 when `c` has no form (a surrogate code point or one
// above U+10FFFF has none in any locale). widen_char returns what
// mbrtowc returns: the bytes taken, 0 for a 0 byte, (size_t)-1 for an
// invalid sequence (a surrogate or a code point above U+10FFFF included),
// (size_t)-2 for one cut short by `size`.
size_t narrow_char(uint32_t c, char* out);
size_t widen_char(uint32_t& c, const char* bytes, size_t size, std::mbstate_t& state);

// UTF-8 conversions that do not depend on the locale, for user-visible texts
// (string tables, GTK): a character above U+FFFF and its surrogate pair
// convert both ways, invalid input bytes become U+FFFD, and so does a
// surrogate without its partner, which has no UTF-8.
std::string narrow_utf8(const WString& text);
WString widen_utf8(const std::string& text);

// A file name of any bytes as it may be shown to a person: converted like a
// path when it can be, else as UTF-8 with every byte that is none as U+FFFD
// (what GLib's g_filename_display_name shows). For messages only: the result
// may name no file.
WString display_path(const std::string& bytes);

// Text for a terminal or a log (standard output, standard error): the
// locale's encoding, so that a Latin-1 terminal shows Latin-1 and a UTF-8 one
// UTF-8; UTF-8 when the locale cannot hold the text (the "C" locale and a
// German or Russian message), since an empty line would tell nothing.
std::string narrow_console(const WString& text);

// The system's own text for an errno value (strerror: in the language of
// the locale's messages, widened from its encoding); "errno N" when it has
// none that converts. Any thread.
WString system_error_text(int errnoValue);

// Value to text in `radix` (2..36; other radices give an empty string).
// string_ito writes a "-" only for negative values in radix 10; otherwise a
// negative value is taken as its unsigned 32-bit pattern.
WString string_ito(int value, int radix);
WString string_uito(unsigned int value, int radix);

// The symbolic name of an errno ("ENOTDIR"), or its number when it has none.
std::string errno_name(int errnoValue);

// `text` as one line may show it: every control character (C0, DEL, C1),
// line ends included, becomes "?", so that a name cannot look like more
// lines than it is or move the cursor of a terminal.
WString one_line_text(WString text);

// Replaces every non-overlapping occurrence of `what` in `text`, scanning left
// to right over the original text. Returns the number of replacements; an
// empty `what` or `text` changes nothing and returns 0.
uint64_t replace_all(WString& text, const WString& what, const WString& replacement);

// Any bytes as one word that holds no blank, line end or other control
// character: "x" and two lower-case hexadecimal digits a byte ("x" alone for
// none). For names kept in line-oriented files of our own.
std::string hex_word(const std::string& bytes);
// The same, appended to `out` (no string of its own: a line a file).
void append_hex_word(std::string& out, std::string_view bytes);
// The bytes of a word of hex_word; false (and `bytes` empty) for anything
// else.
bool unhex_word(std::string_view word, std::string& bytes);

// True only for exactly "/".
bool isDiskRoot(const WString& path);

// The user's home directory ("~" expanded), or empty when it cannot be found,
// is no full path, or its name does not convert. Callers must refuse an empty home, never
// build paths on it. home_dir_bytes() is the expansion as it stands, for a
// message that names a home that does not convert (display_path).
WString home_dir();
std::string home_dir_bytes();
// home_dir() + "/.qrw5/"; empty without a home. The argument makes no
// difference.
WString app_data_dir(bool allUsers);

// Suspends the calling thread for `milliseconds`.
void Sleep(int milliseconds);
