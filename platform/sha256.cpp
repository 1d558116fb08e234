/*
 * Computes SHA-256 by feeding whole 64-byte blocks to a compression function chosen once per
 * object. It is either the portable one, or one on the processor's SHA instructions when the build
 * targets x86 and the processor reports them. update keeps a partial block in buffer_ and passes
 * aligned runs straight through, and finish pads the tail and writes the state out big-endian.
 * Both compressions keep state_ as a..h in memory order between calls.
 */
#include "platform/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Compiles the instruction path only on x86; elsewhere sha_instructions_here is false and every
// object uses compress_portable.
#define QRW5_SHA_INSTRUCTIONS 1
#endif

namespace {

// Sixty-four words, one per round t, read singly by compress_portable and four at a time by
// compress_instructions.
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotate_right(uint32_t value, int count) { return value >> count | value << (32 - count); }

inline uint32_t load_big_endian(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
}

// Processes `count` consecutive 64-byte blocks. A block's sixteen big-endian words grow into a
// 64-word schedule, 64 rounds mix it into eight working words, and those are added back into
// state.
void compress_portable(uint32_t* state, const uint8_t* blocks, size_t count) {
  for (; count != 0; --count, blocks += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) w[t] = load_big_endian(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = rotate_right(w[t - 15], 7) ^ rotate_right(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = rotate_right(w[t - 2], 17) ^ rotate_right(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
      const uint32_t choice = (e & f) ^ (~e & g);
      const uint32_t t1 = h + s1 + choice + kRoundConstants[t] + w[t];
      const uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
      const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = s0 + majority;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The rounds' result is added to the state the block started from, not stored in its place.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef QRW5_SHA_INSTRUCTIONS

// The SHA extensions work on the state as two halves, ABEF and CDGH, and do
// two rounds an instruction; the message schedule comes four words at a
// time from sha256msg1/sha256msg2.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_instructions(uint32_t* state, const uint8_t* blocks,
                                                                       size_t count) {
  // Rearranges a..h from memory. After these four steps the lanes of abef hold, high to low, a, b,
  // e, f, and those of cdgh hold c, d, g, h, the layout sha256rnds2 works on.
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i swapped = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(swapped, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, swapped, 0xF0);
  for (; count != 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    // The whole schedule first, then the rounds: measured here, this runs
    // faster than working out each group between the rounds of the last.
    __m128i words[16];
    for (int group = 0; group < 4; ++group) {
      words[group] =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)), byteOrder);
    }
    // Each group of four schedule words comes from the four groups before it. The alignr supplies
    // words t-7, which straddle groups group-2 and group-1.
    for (int group = 4; group < 16; ++group) {
      // W[t-16] + s0(W[t-15]) + W[t-7], then + s1(W[t-2]).
      const __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words[group - 4], words[group - 3]),
                                            _mm_alignr_epi8(words[group - 1], words[group - 2], 4));
      words[group] = _mm_sha256msg2_epu32(partial, words[group - 1]);
    }
    for (int group = 0; group < 16; ++group) {
      __m128i message = _mm_add_epi32(
          words[group], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group)));
      // Each sha256rnds2 does two rounds with the low two words of message. Two rounds move a,b to
      // c,d and e,f to g,h, so the old ABEF becomes the new CDGH. The first call therefore leaves
      // the new ABEF in cdgh, and the second swaps the roles back.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      // Moves the group's upper two words into the low half for the next two rounds.
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Back to a..h in order.
  swapped = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(swapped, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, swapped, 8));
}

bool has_sha_instructions() {
#if defined(__GNUC__) && !defined(__clang__)
  // What the compiler's runtime found at start-up: each CPUID costs a trap
  // to the hypervisor in a virtual machine.
  return __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
#else
  // Leaf 1 reports SSSE3 and SSE4.1 in ecx, and leaf 7 subleaf 0 reports SHA in ebx. A leaf the
  // processor lacks makes the helper return 0, and the answer is then false.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
#endif
}

#endif

bool sha_instructions_here() {
#ifdef QRW5_SHA_INSTRUCTIONS
  // Asked once per process; a function-local static is initialised only once even when threads
  // race to it.
  static const bool here = has_sha_instructions();
  return here;
#else
  return false;
#endif
}

}  // namespace

// Starts portable. Only kBest on a processor with the instructions switches to
// compress_instructions, so kPortable always stays on the portable path.
Sha256::Sha256(Sha256Engine engine) : compress_(compress_portable) {
#ifdef QRW5_SHA_INSTRUCTIONS
  if (engine == Sha256Engine::kBest && sha_instructions_here()) compress_ = compress_instructions;
#else
  (void)engine;
#endif
  restart();
}

bool Sha256::accelerated() { return sha_instructions_here(); }

DWORD Sha256::restart() {
  std::memcpy(state_, kInitialState, sizeof(state_));
  buffered_ = 0;
  length_ = 0;
  finished_ = false;
  status_ = 0;
  return status_;
}

// Keeps blocks in stream order: a partial block in buffer_ is filled first, whole blocks then go
// from `data` directly, and the rest is buffered. With 40 bytes buffered and 100 given, 24
// complete the buffer, one block is compressed straight from data, and 12 remain.
DWORD Sha256::update(const void* data, size_t size) {
  if (status_ != 0) return status_;
  if (finished_) return kErrorInvalidParameter;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Counted before any split, so length_ includes bytes still sitting in buffer_, which finish
  // needs for the total.
  length_ += size;
  if (buffered_ != 0) {
    const size_t taken = std::min(size, sizeof(buffer_) - buffered_);
    std::memcpy(buffer_ + buffered_, bytes, taken);
    buffered_ += taken;
    bytes += taken;
    size -= taken;
    if (buffered_ < sizeof(buffer_)) return 0;
    compress_(state_, buffer_, 1);
    buffered_ = 0;
  }
  if (size >= 64) {
    compress_(state_, bytes, size / 64);
    bytes += size / 64 * 64;
    size %= 64;
  }
  if (size != 0) {
    std::memcpy(buffer_, bytes, size);
    buffered_ = size;
  }
  return 0;
}

DWORD Sha256::finish(Sha256Digest& digest) {
  if (status_ != 0) return status_;
  if (finished_) return kErrorInvalidParameter;
  finished_ = true;
  // A one bit, zeros, and the length in bits as a big-endian 64-bit number
  // at the end of the last block.
  const uint64_t bits = length_ * 8;
  uint8_t tail[128] = {};
  std::memcpy(tail, buffer_, buffered_);
  tail[buffered_] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes after the data. With 55 bytes buffered,
  // 55+1+8 = 64 fits one block; with 56, a second block holds the length, hence the 128-byte tail.
  const size_t blocks = buffered_ + 1 + 8 <= 64 ? 1 : 2;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  compress_(state_, tail, blocks);
  // Each state word goes out most significant byte first.
  for (int i = 0; i < 8; ++i) {
    digest[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
  return 0;
}

// Grows `out` once and writes two digits per byte in place, high nibble first, so 32 bytes add 64
// characters.
void append_sha256_hex(std::string& out, const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  out.resize(at + digest.size() * 2);
  char* next = &out[at];
  for (uint8_t byte : digest) {
    *next++ = kDigits[byte >> 4];
    *next++ = kDigits[byte & 0x0F];
  }
}

std::string sha256_hex(const Sha256Digest& digest) {
  std::string text;
  append_sha256_hex(text, digest);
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
  // Decodes into a local copy so `digest` is left unchanged when any digit is bad.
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
