// The one place that holds the version: the banner prints it and the build
// reads it for the project version.
#pragma once

#define ZPK_VERSION "0.09"

namespace zpk {
inline constexpr const char version[] = ZPK_VERSION;
}
