// SHA-256 of a byte stream (FIPS 180-4), computed here rather than by a
// crypto library: loading and configuring one cost every run of the program
// more than two milliseconds before its first byte was hashed, a sixth of a
// whole one-file install. The compression runs on the processor's SHA
// instructions where it has them, else in portable code; both are checked
// against the standard's known answers and against each other.
//
// Sha256 holds its state inline and allocates nothing. Failures are codes,
// never exceptions: 87 (kErrorInvalidParameter) for a step after finish;
// once a step has failed every later one returns the same code. One thread
// at a time per object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"

using Sha256Digest = std::array<uint8_t, 32>;

// Which compression an object uses: the best the processor offers, or the
// portable one whatever it offers (for tests that hold one against the
// other).
enum class Sha256Engine { kBest, kPortable };

class Sha256 {
 public:
  explicit Sha256(Sha256Engine engine = Sha256Engine::kBest);
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // 0 while every step so far has worked.
  DWORD status() const { return status_; }
  // Adds `size` bytes.
  DWORD update(const void* data, size_t size);
  // The digest of everything added. The object is spent afterwards: a
  // further update or finish returns 87.
  DWORD finish(Sha256Digest& digest);
  // Starts over, for the next run of bytes. The status of that start (0).
  DWORD restart();

  // Whether kBest runs on the processor's SHA instructions here.
  static bool accelerated();

 private:
  using Compress = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

  Compress compress_;
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t length_ = 0;
  DWORD status_ = 0;
  bool finished_ = false;
};

// The digest as 64 lower-case hex digits.
std::string sha256_hex(const Sha256Digest& digest);
// The same, appended to `out`.
void append_sha256_hex(std::string& out, const Sha256Digest& digest);

// Reads exactly 64 hex digits (either case). False for anything else.
bool parse_sha256_hex(std::string_view text, Sha256Digest& digest);
