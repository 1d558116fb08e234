#include "install/lz_compressor.h"

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "install/kit_container.h"
#include "platform/file_api.h"

namespace {

// Inflates `size` bytes of raw deflate data into `out`. Returns 0 only when the
// stream reached its end; 13 for a rejected, truncated or oversized stream; the
// code of a failed write otherwise.
DWORD inflate_to(const uint8_t* input, size_t size, HANDLE out) {
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = static_cast<uInt>(size);
  if (inflateInit2(&stream, -15) != Z_OK) return kErrorInvalidData;

  std::unique_ptr<uint8_t[]> chunk(new uint8_t[LZCompressor::kBufferSize]);
  int result = Z_OK;
  DWORD writeError = 0;
  for (;;) {
    stream.next_out = chunk.get();
    stream.avail_out = LZCompressor::kBufferSize;
    const uLong before = stream.total_out;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) result = Z_OK;
    const uLong produced = stream.total_out - before;
    if (stream.total_out > config::kMaxContainerSize) {
      result = Z_DATA_ERROR;
      break;
    }
    if (produced > 0) {
      DWORD written = 0;
      writeError = FileSystem::WriteFile(out, chunk.get(), static_cast<DWORD>(produced), &written,
                                         nullptr);
      if (writeError != 0) break;
    }
    if (result != Z_OK) break;
    // Space left over with no end of stream: the input ran out (truncated).
    if (stream.avail_out != 0) break;
  }
  inflateEnd(&stream);
  if (writeError != 0) return writeError;
  // Only a stream that reached its end is whole; Z_OK here means it was cut.
  return result == Z_STREAM_END ? 0 : kErrorInvalidData;
}

}  // namespace

DWORD LZCompressor::unpack(const WString& packed, const WString& unpacked) {
  UniqueHandle in;
  DWORD result = FileSystem::CreateFile(packed, kGenericRead, 0, kOpenExisting, in.receive());
  if (!in.valid()) return result != 0 ? result : kErrorInvalidHandle;

  // Declared after `in`, so closed before it, as the order of opening asks.
  UniqueHandle out;
  result = FileSystem::CreateFile(unpacked, kGenericWrite, 0, kCreateAlways, out.receive());
  if (!out.valid()) return result != 0 ? result : kErrorInvalidHandle;

  long high = 0;
  const DWORD low = FileSystem::SetFilePointer(in.get(), 0, &high, kFileEnd);
  const bool seekFailed = low == 0xFFFFFFFFu && FileSystem::GetLastError() != 0;
  const uint64_t size = (static_cast<uint64_t>(high) << 32) | low;
  if (seekFailed || high < 0 || size == 0 || size > config::kMaxContainerSize) {
    result = kErrorInvalidData;
  } else {
    // The stream is read once from front to back.
    const ReadOnlyMapping mapping(in.get(), static_cast<size_t>(size));
    result = mapping.valid() ? inflate_to(mapping.data(), mapping.size(), out.get()) : kErrorInvalidData;
  }
  // The unpacked file may have existed and been longer.
  if (result == 0) FileSystem::SetEndOfFile(out.get());
  return result;
}

DWORD LZCompressor::pack(const WString& /*source*/, const WString& /*destination*/) { return 1; }
