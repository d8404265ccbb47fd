// The system and processor this build was compiled for, as the service
// records them and as the about card shows them.
#pragma once

#include <string_view>

namespace qx::types {

// `kOsFamily` is the service's word for the system; `kSystemName` the
// platform layer's own ("darwin" on macOS), so that the about card never
// names a system it is not running on.
#if defined(__APPLE__)
inline constexpr std::string_view kOsFamily = "macos";
inline constexpr std::string_view kSystemName = "darwin";
#else
inline constexpr std::string_view kOsFamily = "linux";
inline constexpr std::string_view kSystemName = "linux";
#endif

#if defined(__aarch64__) || defined(__arm64__)
inline constexpr std::string_view kArch = "aarch64";
#else
inline constexpr std::string_view kArch = "x86_64";
#endif

}  // namespace qx::types
