// SHA-256 of a byte stream, computed by OpenSSL's libcrypto (EVP), which
// carries no display library and is kept by people who do nothing else: a
// digest that guards a kit is not something to write by hand.
//
// Sha256 owns its digest context and frees it when it goes. Failures are
// codes, never exceptions: 8 (kErrorNotEnoughMemory) when the context cannot
// be made, 87 (kErrorInvalidParameter) when the library refuses a step; once
// a step has failed every later one returns the same code. One thread at a
// time per object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // 0 while every step so far has worked.
  DWORD status() const { return status_; }
  // Adds `size` bytes.
  DWORD update(const void* data, size_t size);
  // The digest of everything added. The object is spent afterwards: a
  // further update or finish returns 87.
  DWORD finish(Sha256Digest& digest);
  // Starts over on the same context, for the next run of bytes, without a
  // new allocation. The status of that start.
  DWORD restart();

 private:
  struct evp_md_ctx_st* context_;
  DWORD status_;
  bool finished_ = false;
};

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const Sha256Digest& digest);

// Reads exactly 64 hex digits (either case). False for anything else.
bool parse_sha256_hex(std::string_view text, Sha256Digest& digest);
