// A full path, made once where it enters the program (the command line, the
// path box, the program's own location) and then carried to the system call
// as it is: the bytes the system takes and the text a person reads, side by
// side, so that neither is made from the other again on the way.
//
// A Path is absolute and has no trailing "/" (the root is "/"); an empty
// Path names nothing. Its two forms are made to match when it is made: from
// one of them by the locale's conversion (narrow_lib / widen_lib), or from
// both when the caller has both already. Backslashes are ordinary characters
// here: whoever reads a path from a person decides what they mean.
//
// A value type; any thread.
#pragma once

#include <string>

#include "platform/wide_string.h"

class Path {
 public:
  Path() = default;

  // From the system's bytes; its text is made by widen_lib. Empty when
  // `bytes` is not absolute or does not convert.
  static Path fromNative(const std::string& bytes);
  // From text a person gave or a file held; its bytes are made by
  // narrow_lib. Empty when `text` is not absolute or does not convert.
  static Path fromText(const WString& text);
  // From both forms, which the caller has already and which name the same
  // path: nothing is converted. Empty when either is empty or not absolute.
  static Path fromBoth(const std::string& bytes, const WString& text);

  bool empty() const { return native_.empty(); }
  // The bytes for the system: no trailing "/" (the root is "/").
  const std::string& native() const { return native_; }
  // The same path as a person reads it.
  const WString& text() const { return text_; }
  // The text with one trailing "/", as the pages show a directory.
  WString textWithSlash() const;

  // The directory that holds this path (both forms cut at their last "/":
  // nothing is converted); the root's parent is empty.
  Path parent() const;

  // The path of `relative` (one or more levels, "/" between them) below
  // this one, in either form.
  std::string nativeChild(const std::string& relative) const;
  WString textChild(const WString& relative) const;

  bool operator==(const Path& other) const { return native_ == other.native_; }
  bool operator!=(const Path& other) const { return !(*this == other); }

 private:
  std::string native_;
  WString text_;
};
