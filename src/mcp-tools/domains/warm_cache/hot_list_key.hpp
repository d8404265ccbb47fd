// The warm-cache key of one list result: workspace, caller, project, list
// kind and a digest of the list's filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// "{workspace}:{scope or shared}:{project or no_project}:list_{kind}:{digest}"
// with the kind trimmed and ASCII lower-cased and the digest of
// `query_hash_or_all` over the filter.
std::string build_hot_list_cache_key(const types::Uuid& workspace,
                                     const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& project,
                                     std::string_view kind, std::string_view filter);

}  // namespace qx::tools
