#include "platform/sha256.h"

#include <openssl/evp.h>

namespace {

// The algorithm, looked up once for the process: given by name at each
// start, the library would look it up again for every file hashed.
const EVP_MD* sha256_method() {
  static const EVP_MD* const fetched = [] {
    const EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return method != nullptr ? method : EVP_sha256();
  }();
  return fetched;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()), status_(0) {
  if (context_ == nullptr) {
    status_ = kErrorNotEnoughMemory;
  } else if (EVP_DigestInit_ex(context_, sha256_method(), nullptr) != 1) {
    status_ = kErrorInvalidParameter;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

DWORD Sha256::update(const void* data, size_t size) {
  if (status_ != 0) return status_;
  if (finished_) return kErrorInvalidParameter;
  if (size != 0 && EVP_DigestUpdate(context_, data, size) != 1) status_ = kErrorInvalidParameter;
  return status_;
}

DWORD Sha256::finish(Sha256Digest& digest) {
  if (status_ != 0) return status_;
  if (finished_) return kErrorInvalidParameter;
  finished_ = true;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size()) {
    status_ = kErrorInvalidParameter;
  }
  return status_;
}

DWORD Sha256::restart() {
  if (context_ == nullptr) return status_;
  finished_ = false;
  status_ = EVP_DigestInit_ex(context_, sha256_method(), nullptr) == 1 ? 0 : kErrorInvalidParameter;
  return status_;
}

std::string sha256_hex(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

namespace {

// Each character's value as a hex digit (either case), or -1: a record
// holds a digest per file, read at every run.
struct HexValues {
  signed char value[256];
  HexValues() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9' ? static_cast<signed char>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                        : static_cast<signed char>(-1);
    }
  }
};
const HexValues kHexValues;

int hex_value(char c) { return kHexValues.value[static_cast<unsigned char>(c)]; }

}  // namespace

bool parse_sha256_hex(std::string_view text, Sha256Digest& digest) {
  if (text.size() != digest.size() * 2) return false;
  Sha256Digest parsed{};
  for (size_t i = 0; i < parsed.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    parsed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  digest = parsed;
  return true;
}
