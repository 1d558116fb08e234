/*
 * Builds Path values from one or both of their forms and derives related paths by cutting or
 * joining both forms side by side. All three factories end in fromBoth. Only fromBoth checks that
 * both forms are absolute and trims trailing slashes, so every non-empty Path keeps the
 * no-trailing-slash rule. A conversion that yields empty text or bytes gives an empty Path through
 * that same check.
 */
#include "platform/path.h"

#include "platform/text_utils.h"

namespace {

// Drops the trailing slashes a path may come with; the root stays "/".
template <class String>
void trim_trailing_slashes(String& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

}  // namespace

Path Path::fromNative(const std::string& bytes) {
  if (bytes.empty() || bytes.front() != '/') return Path();
  return fromBoth(bytes, widen_lib(bytes));
}

Path Path::fromText(const WString& text) {
  if (text.empty() || text.front() != u'/') return Path();
  return fromBoth(narrow_lib(text), text);
}

Path Path::fromBoth(const std::string& bytes, const WString& text) {
  Path path;
  if (bytes.empty() || text.empty() || bytes.front() != '/' || text.front() != u'/') return path;
  path.native_ = bytes;
  path.text_ = text;
  trim_trailing_slashes(path.native_);
  trim_trailing_slashes(path.text_);
  return path;
}

WString Path::textWithSlash() const {
  if (text_.empty() || text_ == u"/") return text_;
  return text_ + u'/';
}

// Each form is cut at its own last slash, so the two stay matched without converting: "/a/b" gives
// "/a", and "/a" gives "/" because a slash at index 0 keeps the root. "/" itself gives an empty
// Path.
Path Path::parent() const {
  Path up;
  if (native_.size() <= 1) return up;
  const size_t nativeSlash = native_.rfind('/');
  const size_t textSlash = text_.rfind(u'/');
  up.native_ = native_.substr(0, nativeSlash == 0 ? 1 : nativeSlash);
  up.text_ = text_.substr(0, textSlash == 0 ? 1 : textSlash);
  return up;
}

std::string Path::nativeChild(const std::string& relative) const {
  if (relative.empty()) return native_;
  return native_ == "/" ? "/" + relative : native_ + "/" + relative;
}

WString Path::textChild(const WString& relative) const {
  if (relative.empty()) return text_;
  return text_ == u"/" ? u"/" + relative : text_ + u"/" + relative;
}
