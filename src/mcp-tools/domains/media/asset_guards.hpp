// What keeps a media asset from reaching the service when it should not:
// an external address that points back into the machine or its network
// (a best-effort filter; the service checks again when it fetches), and a
// local file that lies outside the project folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The largest asset one index call uploads; this size itself is accepted.
inline constexpr std::uint64_t MEDIA_ASSET_BYTE_LIMIT = 536870912;

// Parsed by libcurl's URL parser, so the host is judged as a fetch would
// read it (decimal, octal or hex IPv4 forms become dotted decimal); no name
// is resolved. Validation on a refusal.
Result<void, types::ClientError> validate_media_external_url(std::string_view url);

// Whether the file's canonical form (links followed) lies under the
// root's, compared by whole components; false when the file has none, the
// root taken as given when it has none.
bool path_is_within_root(const std::filesystem::path& file, const std::filesystem::path& root);
// The same of a file whose canonical form the caller found (none: it has
// none).
bool canonical_path_is_within_root(const std::optional<std::filesystem::path>& canonical_file,
                                   const std::filesystem::path& root);

}  // namespace qx::tools
