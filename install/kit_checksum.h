// The checksum file of a kit: "<kit>.sha256" beside it, in the format of
// sha256sum (one line: 64 hex digits, two blanks, the kit's file name without
// its directory), so that `sha256sum -c` checks it as well. What it proves is
// the kit's bytes: the name in the line is the one the kit had when the line
// was made, and the kit may have been renamed since. The kit format
// itself carries no checksum; this file is what tells a kit damaged in
// transport from a good one before anything of it is installed.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file_system.h"
#include "platform/sha256.h"
#include "platform/wide_string.h"

namespace config {

// A checksum file is one short line; anything larger is not one.
constexpr size_t kMaxChecksumFileSize = 4096;

// "<kitPath>.sha256".
WString checksum_path_for(const WString& kitPath);

// The file name part of `kitPath` (after its last '/'), in the locale's
// encoding, as the checksum line names it.
std::string kit_file_name(const WString& kitPath);
// The same cut from the kit path's bytes (nothing converted).
std::string kit_file_name(const std::string& kitBytes);

// The line of the checksum file for `digest` and the kit file name `name`
// (newline included). Empty when `name` cannot be written in the format: an
// empty name, or one holding a newline, a carriage return or a backslash
// (sha256sum would escape it, and this reader does not take escapes).
std::string checksum_line(const Sha256Digest& digest, const std::string& name);

// Reads the checksum file of the kit at `kitPath` into `digest`. 0; 2
// (kErrorFileNotFound) when there is nothing at its name (a link that leads
// nowhere is something, and damaged); 13 (kErrorInvalidData) when it is no
// regular file (a FIFO is never waited for), larger than
// kMaxChecksumFileSize, or not exactly one line of 64 hex digits, two blanks
// (or a blank and "*", as sha256sum -b writes it) and a file name, any name
// (a final newline optional, nothing after it); otherwise the errno
// translation of the failing open or read.
DWORD read_kit_checksum(const WString& kitPath, Sha256Digest& digest);
// The same for the kit at the bytes `kitBytes`: its checksum file is
// "<kitBytes>.sha256", nothing converted on the way.
DWORD read_kit_checksum(const std::string& kitBytes, Sha256Digest& digest);

// The SHA-256 of a whole file, read from front to back (opened as the kit
// is: regular files only, never waiting). 0, 13 for no regular file, or the
// errno translation of the failing open or read; the code of the hash.
DWORD sha256_of_file(const WString& path, Sha256Digest& digest);

}  // namespace config
