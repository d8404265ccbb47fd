// The search result cache: the keys that capture everything that can change
// a reply, the lookup with its "[SEARCH_CACHED]" replies, and the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/local_result_cache.hpp"

namespace qx::tools {

// "search-caller:v2:" + SHA-256 hex over the framed parts "base_key" and
// "caller_identity" (absent and empty differ).
std::string search_caller_cache_key(std::string_view base_key,
                                    std::optional<std::string_view> caller_identity);

// Stores the reply under the caller key in the process-wide search result
// cache, partitioned by the request's user scope key (or the process
// default); nothing when the request has no user scope or the key is empty.
void search_cache_put(std::string_view caller_key, CachedReply reply);

}  // namespace qx::tools
