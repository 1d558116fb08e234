// The LZCompressor member that the program never calls (see lz_compressor.h).
#include "install/lz_compressor.h"

DWORD LZCompressor::pack(const WString& /*source*/, const WString& /*destination*/) { return 1; }
