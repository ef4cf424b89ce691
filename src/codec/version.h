// The versions, each held here alone. The release version names the
// releases (0.09, then 0.09.1, 0.09.2, ...): the build reads it for the
// project version, and through that the library's file name, the CMake
// package, the pkg-config files and the man page's header; the release
// script reads it for every package and archive, and the Python package for
// its own version. zpk_version() returns it. The banner's version is the
// text of the banner, which scripts and transcripts read, so it stays as it
// is from release to release.
#pragma once

#define ZPK_VERSION "0.09.1"
#define ZPK_BANNER_VERSION "0.09"

namespace zpk {
inline constexpr const char version[] = ZPK_VERSION;
inline constexpr const char banner_version[] = ZPK_BANNER_VERSION;
}
