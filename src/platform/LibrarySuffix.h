#pragma once

namespace platform {

// Name filter of the platform's native libraries. The preloader lists plugin libraries with it and
// the plugin fingerprint is taken from one of them, so both must agree on one value.
extern const char kLibraryNameFilter[];

} // namespace platform
