#include "platform/text_utils.h"

#include <langinfo.h>
#include <unistd.h>
#include <wordexp.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sys_calls.h"

namespace {

// setlocale is not thread-safe, and both threads convert paths: the locale is
// taken from the environment once, on the first conversion, and kept.
void ensureEnvironmentLocale() {
  static std::once_flag once;
  std::call_once(once, [] { std::setlocale(LC_ALL, ""); });
}

size_t unitLength(const WChar* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The C and POSIX locales hold ASCII only: no path with another character
// converts there, and a home directory such as /home/h\u00f6m\u00e9 would be
// lost. Linux file names are UTF-8 by convention, so in such a locale the
// conversions take UTF-8 instead; ASCII is the same in both. Asked on every
// conversion, since the locale may be changed after the first one.
bool localeIsAsciiOnly() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr) return false;
  return std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0 ||
         std::strcmp(codeset, "US-ASCII") == 0;
}

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isSurrogate(uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The character that starts at units[i] (`count` units in all) and the units
// it takes: two for a surrogate pair, else one. False for a surrogate
// without its partner, which names no character and so has no form in any
// encoding; a conversion that dropped or replaced it would name another
// file.
bool nextCharacter(const WChar* units, size_t count, size_t i, uint32_t& c, size_t& taken) {
  const uint32_t u = units[i];
  if (!isSurrogate(u)) {
    c = u;
    taken = 1;
    return true;
  }
  if (!isHighSurrogate(u) || i + 1 >= count || !isLowSurrogate(units[i + 1])) return false;
  c = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint32_t>(units[i + 1]) - 0xDC00);
  taken = 2;
  return true;
}

// Appends character `c` (no surrogate, at most U+10FFFF) as one unit, or as
// a surrogate pair above U+FFFF.
template <typename Units>
void appendUnits(uint32_t c, Units& out) {
  if (c < 0x10000) {
    out.push_back(static_cast<WChar>(c));
    return;
  }
  out.push_back(static_cast<WChar>(0xD800 + ((c - 0x10000) >> 10)));
  out.push_back(static_cast<WChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
}

// The UTF-8 of character `c` (no surrogate, at most U+10FFFF) into `out`
// (room for 4 bytes); the byte count.
size_t encodeCharacter(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// UTF-8 of UTF-16 units. A surrogate without its partner has no form:
// strict, as a UTF-8 locale's wcstombs, it fails the whole; otherwise (texts
// for a person) it becomes U+FFFD.
bool encodeUtf8(const WChar* source, size_t units, std::string& out, bool strict = true) {
  out.clear();
  out.reserve(units);
  for (size_t i = 0; i < units;) {
    uint32_t c;
    size_t taken;
    if (!nextCharacter(source, units, i, c, taken)) {
      if (strict) return false;
      c = 0xFFFD;
      taken = 1;
    }
    char bytes[4];
    out.append(bytes, encodeCharacter(c, bytes));
    i += taken;
  }
  return true;
}

// One UTF-8 sequence at p[i] (size bytes in all): its code point and its
// length in bytes. False for a byte out of place, a sequence cut short, an
// overlong form, a surrogate or a code point above U+10FFFF.
bool decodeSequence(const unsigned char* p, size_t size, size_t i, uint32_t& c, size_t& length) {
  const unsigned char b = p[i];
  size_t extra;
  uint32_t minimum;
  if (b < 0x80) { c = b; extra = 0; minimum = 0; }
  else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; minimum = 0x80; }
  else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; minimum = 0x800; }
  else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; minimum = 0x10000; }
  else return false;
  for (size_t k = 1; k <= extra; ++k) {
    if (i + k >= size || (p[i + k] & 0xC0) != 0x80) return false;
    c = (c << 6) | (p[i + k] & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || isSurrogate(c)) return false;
  length = extra + 1;
  return true;
}

// Strict UTF-8 up to the first 0 byte, as a UTF-8 locale's mbstowcs: any
// invalid sequence fails the whole text. A character above U+FFFF becomes a
// surrogate pair.
bool decodeUtf8(const char* source, std::vector<WChar>& out) {
  out.clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(source);
  const size_t size = std::strlen(source);
  for (size_t i = 0; i < size;) {
    uint32_t c;
    size_t length;
    if (!decodeSequence(p, size, i, c, length)) return false;
    appendUnits(c, out);
    i += length;
  }
  return true;
}

}  // namespace

int WideCharToMultiByte(unsigned /*codePage*/, unsigned /*flags*/, const WChar* source,
                        int /*sourceLength*/, char* dest, int destSize,
                        const char* /*defaultChar*/, int* /*defaultUsed*/) {
  if (source == nullptr) return -1;
  const size_t units = unitLength(source);

  ensureEnvironmentLocale();
  if (localeIsAsciiOnly()) {
    std::string utf8;
    if (!encodeUtf8(source, units, utf8)) return -1;
    if (!utf8.empty() && dest != nullptr && destSize > 0) {
      std::memset(dest, 0, static_cast<size_t>(destSize));
      std::memcpy(dest, utf8.data(), std::min(utf8.size(), static_cast<size_t>(destSize)));
    }
    return static_cast<int>(utf8.size());
  }
  // The C library converts whole characters (wchar_t holds any code point
  // here): a surrogate pair is joined into its character first, and a
  // surrogate alone, which no encoding has, fails the whole.
  std::vector<wchar_t> work;
  work.reserve(units + 1);
  for (size_t i = 0; i < units;) {
    uint32_t c;
    size_t taken;
    if (!nextCharacter(source, units, i, c, taken)) return -1;
    work.push_back(static_cast<wchar_t>(c));
    i += taken;
  }
  work.push_back(0);
  size_t n = std::wcstombs(nullptr, work.data(), 0);
  if (n == static_cast<size_t>(-1)) return -1;
  if (n != 0 && dest != nullptr && destSize > 0) {
    std::memset(dest, 0, static_cast<size_t>(destSize));
    std::wcstombs(dest, work.data(), static_cast<size_t>(destSize));
  }
  return static_cast<int>(n);
}

int MultiByteToWideChar(unsigned /*codePage*/, unsigned /*flags*/, const char* source,
                        int /*sourceLength*/, WChar* dest, int destSize) {
  if (source == nullptr) return -1;
  ensureEnvironmentLocale();
  std::vector<WChar> units;
  if (localeIsAsciiOnly()) {
    if (!decodeUtf8(source, units)) return -1;
  } else {
    const size_t n = std::mbstowcs(nullptr, source, 0);
    if (n == static_cast<size_t>(-1)) return -1;
    std::vector<wchar_t> work(n + 1, 0);
    std::mbstowcs(work.data(), source, n);
    units.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const uint32_t c = static_cast<uint32_t>(work[i]);
      // What no UTF-16 can hold is refused rather than cut to 16 bits.
      if (isSurrogate(c) || c > 0x10FFFF) return -1;
      appendUnits(c, units);
    }
  }
  if (!units.empty() && dest != nullptr && destSize > 0) {
    const size_t count = std::min(units.size(), static_cast<size_t>(destSize));
    std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(count), dest);
  }
  return static_cast<int>(units.size());
}

size_t narrow_char(uint32_t c, char* out) {
  ensureEnvironmentLocale();
  // A surrogate code point is no character: no form in any locale.
  if (isSurrogate(c) || c > 0x10FFFF) return static_cast<size_t>(-1);
  if (!localeIsAsciiOnly()) {
    std::mbstate_t state{};
    return std::wcrtomb(out, static_cast<wchar_t>(c), &state);
  }
  return encodeCharacter(c, out);
}

size_t widen_char(uint32_t& c, const char* bytes, size_t size, std::mbstate_t& state) {
  ensureEnvironmentLocale();
  if (!localeIsAsciiOnly()) {
    wchar_t wc = 0;
    const size_t n = std::mbrtowc(&wc, bytes, size, &state);
    c = static_cast<uint32_t>(wc);
    // The C library of a UTF-8 locale reads code points beyond U+10FFFF,
    // which no UTF-16 holds: no character, as in strict UTF-8.
    if (n != static_cast<size_t>(-1) && n != static_cast<size_t>(-2) && (isSurrogate(c) || c > 0x10FFFF)) {
      return static_cast<size_t>(-1);
    }
    return n;
  }
  if (size == 0) return static_cast<size_t>(-2);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char b = p[0];
  size_t extra;
  uint32_t minimum;
  if (b < 0x80) { c = b; return b == 0 ? 0 : 1; }
  if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; minimum = 0x80; }
  else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; minimum = 0x800; }
  else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; minimum = 0x10000; }
  else return static_cast<size_t>(-1);
  for (size_t k = 1; k <= extra; ++k) {
    if (k >= size) return static_cast<size_t>(-2);
    if ((p[k] & 0xC0) != 0x80) return static_cast<size_t>(-1);
    c = (c << 6) | (p[k] & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return static_cast<size_t>(-1);
  return extra + 1;
}

std::string narrow_lib(const WString& text) {
  if (text.empty()) return std::string();
  // ASCII is the same bytes in every locale's encoding: a path of it (most
  // of a kit's) needs no conversion by the C library, which costs a
  // microsecond a name. (A zero ends the text, as below.)
  ensureEnvironmentLocale();
  bool ascii = true;
  for (const WChar unit : text) {
    if (unit == 0 || unit >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return std::string(text.begin(), text.end());
  std::vector<char> buffer(4 * text.size() + 1, 0);
  int n = WideCharToMultiByte(0, 0, text.c_str(), static_cast<int>(text.size()), buffer.data(),
                              static_cast<int>(buffer.size()), nullptr, nullptr);
  if (n <= 0) return std::string();
  size_t size = static_cast<size_t>(n);
  if (size > buffer.size()) return std::string();
  return std::string(buffer.data(), size);
}

WString widen_lib(const std::string& text) {
  if (text.empty()) return WString();
  std::vector<WChar> buffer(4 * text.size() + 1, 0);
  int n = MultiByteToWideChar(0, 0, text.c_str(), static_cast<int>(text.size()), buffer.data(),
                              static_cast<int>(text.size() + 1));
  if (n <= 0) return WString();
  size_t size = static_cast<size_t>(n);
  if (size > text.size() + 1) size = text.size() + 1;
  return WString(buffer.data(), size);
}

std::string narrow_utf8(const WString& text) {
  std::string out;
  encodeUtf8(text.data(), text.size(), out, false);
  return out;
}

WString widen_utf8(const std::string& text) {
  WString out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    uint32_t c;
    size_t length;
    if (!decodeSequence(p, text.size(), i, c, length)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    appendUnits(c, out);
    i += length;
  }
  return out;
}

WString display_path(const std::string& bytes) {
  const WString wide = widen_lib(bytes);
  return wide.empty() ? widen_utf8(bytes) : wide;
}

std::string narrow_console(const WString& text) {
  if (text.empty()) return std::string();
  std::string narrow = narrow_lib(text);
  return narrow.empty() ? narrow_utf8(text) : narrow;
}

namespace {

WString unsignedToText(uint32_t value, int radix, bool negative) {
  if (radix < 2 || radix > 36) return WString();
  WString digits;
  do {
    uint32_t d = value % static_cast<uint32_t>(radix);
    digits.push_back(static_cast<WChar>(d < 10 ? u'0' + d : u'a' + (d - 10)));
    value /= static_cast<uint32_t>(radix);
  } while (value != 0);
  if (negative) digits.push_back(u'-');
  return WString(digits.rbegin(), digits.rend());
}

}  // namespace

WString string_ito(int value, int radix) {
  bool negative = radix == 10 && value < 0;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (negative) magnitude = 0u - magnitude;
  return unsignedToText(magnitude, radix, negative);
}

WString string_uito(unsigned int value, int radix) { return unsignedToText(value, radix, false); }

WString one_line_text(WString text) {
  for (WChar& c : text) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = u'?';
  }
  return text;
}

uint64_t replace_all(WString& text, const WString& what, const WString& replacement) {
  if (what.empty() || text.empty()) return 0;
  if (what.size() == replacement.size()) {
    uint64_t count = 0;
    for (size_t pos = text.find(what); pos != WString::npos; pos = text.find(what, pos + what.size())) {
      text.replace(pos, what.size(), replacement);
      ++count;
    }
    return count;
  }
  std::vector<size_t> positions;
  for (size_t pos = text.find(what); pos != WString::npos; pos = text.find(what, pos + what.size())) {
    positions.push_back(pos);
  }
  if (positions.empty()) return 0;
  WString result;
  result.reserve(text.size() + positions.size() * replacement.size());
  size_t previous = 0;
  for (size_t pos : positions) {
    result.append(text, previous, pos - previous);
    result.append(replacement);
    previous = pos + what.size();
  }
  result.append(text, previous, WString::npos);
  text.swap(result);
  return positions.size();
}

bool isDiskRoot(const WString& path) { return path == kPathSeparator; }

std::string home_dir_bytes() {
  wordexp_t expansion;
  std::memset(&expansion, 0, sizeof(expansion));
  std::string home;
  int rc = wordexp("~", &expansion, 0);
  if (rc == 0) {
    if (expansion.we_wordc > 0 && expansion.we_wordv[0] != nullptr) home = expansion.we_wordv[0];
    wordfree(&expansion);
  } else if (rc == WRDE_NOSPACE) {
    wordfree(&expansion);
  }
  return home;
}

WString home_dir() {
  // Only a full path is a home: "rel" or "~" (HOME=rel, HOME=~) would put
  // the starter file under the working directory.
  const std::string home = home_dir_bytes();
  if (home.empty() || home[0] != '/') return WString();
  return widen_lib(home);
}

WString app_data_dir(bool /*allUsers*/) {
  // Without a home there is no such directory: "/.qrw5/" would be another
  // one, at the root of the file system.
  const WString home = home_dir();
  if (home.empty()) return WString();
  return home + kPathSeparator + u".qrw5" + kPathSeparator;
}

void Sleep(int milliseconds) {
  const uint32_t micros = static_cast<uint32_t>(milliseconds) * 1000u;
  struct timespec remaining = {static_cast<time_t>(micros / 1000000u),
                               static_cast<long>(micros % 1000000u) * 1000L};
  // A signal cuts the sleep short; the rest is slept after it.
  retry_eintr([&] { return g_sys.nanosleep(&remaining, &remaining); });
}

WString system_error_text(int errnoValue) {
  char buffer[256];
  // The GNU strerror_r: the text may be a static one rather than the buffer.
  const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
  WString wide = text != nullptr ? widen_lib(text) : WString();
  if (wide.empty()) wide = u"errno " + string_ito(errnoValue, 10);
  return wide;
}

void append_hex_word(std::string& out, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  out.resize(at + 1 + 2 * bytes.size());
  char* next = &out[at];
  *next++ = 'x';
  for (unsigned char c : bytes) {
    *next++ = kDigits[c >> 4];
    *next++ = kDigits[c & 15];
  }
}

std::string hex_word(const std::string& bytes) {
  std::string out;
  append_hex_word(out, bytes);
  return out;
}

bool unhex_word(std::string_view word, std::string& bytes) {
  bytes.clear();
  if (word.empty() || word[0] != 'x' || word.size() % 2 != 1) return false;
  bytes.reserve(word.size() / 2);
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 1; i < word.size(); i += 2) {
    const int high = digit(word[i]), low = digit(word[i + 1]);
    if (high < 0 || low < 0) {
      bytes.clear();
      return false;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string errno_name(int errnoValue) {
  const char* name = strerrorname_np(errnoValue);
  return name != nullptr ? std::string(name) : std::to_string(errnoValue);
}
