// The file name a media asset fetched from a URL is stored under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::client {

// The URL's last path segment when it holds a "."; else
// "external-media.{ext}" with the extension of the media kind ("bin" for
// none or an unknown one).
std::string media_file_name(std::string_view url, const std::optional<std::string>& kind);

}  // namespace qx::client
