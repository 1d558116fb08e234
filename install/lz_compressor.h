// The compressor policy of the kit reader: inflates a distribution kit (one raw
// deflate stream, RFC 1951, 32 KiB window) into a file. It knows nothing of the
// container inside; see kit_container.h. Stateless; any thread.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "platform/wide_string.h"

class LZCompressor {
 public:
  // Output leaves the inflater in chunks of this size.
  static constexpr uint32_t kBufferSize = 32768;

  // Inflates the raw deflate file `packed` into the file `unpacked` (created,
  // or overwritten and cut to the inflated length). The input is mapped, not
  // read. Returns 0, the code of a failing CreateFile or WriteFile, or 13
  // (kErrorInvalidData) when the kit is empty or cannot be mapped, when zlib
  // rejects the stream, when the stream stops before its end (truncated), or
  // when it inflates to more than 4 294 967 295 bytes (the container limit).
  DWORD unpack(const WString& packed, const WString& unpacked);

  // This system never packs: does nothing and returns 1.
  DWORD pack(const WString& source, const WString& destination);
};
