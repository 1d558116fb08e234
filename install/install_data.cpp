#include "install/install_data.h"

namespace config {

// The one instantiation of the system, compiled once here.
template class InstallData<::LZCompressor, ::FileSystem>;

}  // namespace config
