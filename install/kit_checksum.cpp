#include "install/kit_checksum.h"

#include <cerrno>
#include <memory>

#include "platform/file_api.h"
#include "platform/text_utils.h"

namespace config {

namespace {

constexpr size_t kDigitCount = 64;
// What checksum_line writes between the digest and the name.
constexpr char kSeparator[] = "  ";

}  // namespace

WString checksum_path_for(const WString& kitPath) { return kitPath + u".sha256"; }

std::string kit_file_name(const WString& kitPath) {
  const size_t slash = kitPath.rfind(u'/');
  return narrow_lib(slash == WString::npos ? kitPath : kitPath.substr(slash + 1));
}

std::string checksum_line(const Sha256Digest& digest, const std::string& name) {
  if (name.empty() || name.find_first_of("\n\r\\") != std::string::npos) return std::string();
  return sha256_hex(digest) + kSeparator + name + "\n";
}

std::string kit_file_name(const std::string& kitBytes) {
  const size_t slash = kitBytes.rfind('/');
  return slash == std::string::npos ? kitBytes : kitBytes.substr(slash + 1);
}

DWORD read_kit_checksum(const WString& kitPath, Sha256Digest& digest) {
  return read_kit_checksum(narrow_lib(kitPath), digest);
}

DWORD read_kit_checksum(const std::string& kitBytes, Sha256Digest& digest) {
  if (kitBytes.empty()) return kErrorFileNotFound;
  const std::string path = kitBytes + ".sha256";
  std::string bytes;
  const int error = read_small_file(path, kMaxChecksumFileSize, bytes);
  if (error == ENOENT) {
    // A link that leads nowhere was put there; it is no absent file.
    return file_status(path).type == FileType::kNone ? kErrorFileNotFound : kErrorInvalidData;
  }
  if (error == EISDIR || error == ENOTSUP || error == EFBIG) return kErrorInvalidData;
  if (error != 0) return errnoToCode(error);

  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  const size_t nameStart = kDigitCount + 2;
  // One line: no second one, and no carriage return from another system's
  // editor hiding in the name.
  if (bytes.size() <= nameStart || bytes.find_first_of("\n\r") != std::string::npos) return kErrorInvalidData;
  // No file name holds a NUL: such a line was not written by sha256sum.
  if (bytes.find('\0') != std::string::npos) return kErrorInvalidData;
  // sha256sum's text mode ("  ") or binary mode (" *"), which mean the same
  // bytes on Linux. The name that follows is whatever the kit was called
  // when its checksum was made: the digest proves the bytes, and a kit is
  // renamed on its way (made as x.efd, shipped as qrw5.efd) as a matter of
  // course.
  if (bytes.compare(kDigitCount, 2, "  ") != 0 && bytes.compare(kDigitCount, 2, " *") != 0) return kErrorInvalidData;
  return parse_sha256_hex(bytes.substr(0, kDigitCount), digest) ? 0 : kErrorInvalidData;
}

DWORD sha256_of_file(const WString& path, Sha256Digest& digest) {
  UniqueHandle in;
  const int error = open_regular_file(path, in);
  if (error == EISDIR || error == ENOTSUP) return kErrorInvalidData;
  if (error != 0) return errnoToCode(error);
  Sha256 hash;
  constexpr DWORD kChunk = 1 << 20;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
  for (;;) {
    const long got = read_next(in.get(), chunk.get(), kChunk);
    if (got < 0) return errnoToCode(static_cast<int>(-got));
    if (got == 0) break;
    if (const DWORD failed = hash.update(chunk.get(), static_cast<size_t>(got))) return failed;
  }
  return hash.finish(digest);
}

}  // namespace config
