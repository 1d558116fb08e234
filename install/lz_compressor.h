// The compressor policy of the kit reader: inflates a distribution kit (one raw
// deflate stream, RFC 1951, 32 KiB window) into a file. It knows nothing of the
// container inside; see kit_container.h. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/file_system.h"
#include "platform/wide_string.h"

class Sha256;

// What an inflation may use up, and when it must stop early.
struct UnpackLimits {
  // The margin that stays free on the file system of `spaceDirectory` after
  // every write, beyond as much again as the packed kit: the run still needs
  // room there, for the worker's backups as the start check (three times the
  // kit) counts on. A kit that would leave less is refused, before the
  // directory is full, with kErrorDiskFull.
  static constexpr uint64_t kDefaultReserve = 64u << 10;

  // Where the output goes, for the space check; empty: no check.
  WString spaceDirectory;
  uint64_t reserve = kDefaultReserve;
  // Asked between chunks of output; true ends the inflation with
  // kErrorCancelled (a termination signal, say).
  std::function<bool()> cancelled;
  // When set, is given every byte of the packed kit, front to back, while
  // they are inflated: the very bytes the inflater reads (each piece copied
  // out of the mapping once, and both read the copy, so a file changed
  // meanwhile cannot show the hash one thing and the inflater another), then
  // any bytes after the end of the stream. The hash runs on a thread of its
  // own beside the inflater (on the caller's when none can be started) and is
  // no longer touched when unpack returns. A failing hash step ends the
  // inflation with its code.
  Sha256* hash = nullptr;
};

class LZCompressor {
 public:
  // Output leaves the inflater in chunks of this size.
  static constexpr uint32_t kBufferSize = 32768;

  // Inflates the raw deflate file `packed` into the file `unpacked` (created,
  // or overwritten and cut to the inflated length), without limits. Returns
  // what the handle form returns.
  DWORD unpack(const WString& packed, const WString& unpacked);

  // Inflates the raw deflate file `packed` into the open file `unpacked`,
  // from its current position on, and cuts the file there at the end. The
  // input must be a regular file: it is opened without ever waiting (a FIFO
  // or device there is refused at once) and mapped, not read. Returns 0;
  // 2 (or the errno translation) when it cannot be opened; the code of a
  // failing write; 112 (kErrorDiskFull) when the output would leave less than
  // `limits.reserve` and the packed kit's size free (also when a write fails
  // for want of space);
  // 1223 (kErrorCancelled) when `limits.cancelled` said so; the code of a
  // failing step of `limits.hash`; or 13
  // (kErrorInvalidData) when the kit is no regular file, is empty or cannot
  // be mapped, when zlib rejects the stream, when the stream stops before its
  // end (truncated), or when it inflates to more than 4 294 967 295 bytes
  // (the container limit). The output may hold a part of the stream after a
  // failure; the caller removes it.
  DWORD unpack(const WString& packed, HANDLE unpacked, const UnpackLimits& limits);

  // This system never packs: does nothing and returns 1.
  DWORD pack(const WString& source, const WString& destination);
};
