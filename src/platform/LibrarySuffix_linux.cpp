/*
 * Native libraries on this platform end in .so.
 */
#include "LibrarySuffix.h"

namespace platform {

const char kLibraryNameFilter[] = "*.so";

} // namespace platform
