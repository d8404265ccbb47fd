// The search result cache: the keys that capture everything that can change
// a reply, the lookup with its "[SEARCH_CACHED]" replies, and the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-tools/domains/search/request/input.hpp"
#include "mcp-tools/domains/search/request/request_options.hpp"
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

// SHA-256 hex over the framed folder, repository, branch and commit; none
// without a folder.
std::optional<std::string> search_checkout_identity(std::optional<std::string_view> folder,
                                                    std::optional<std::string_view> repository,
                                                    std::optional<std::string_view> branch,
                                                    std::optional<std::string_view> commit_sha);

// What the key reads beyond the input, the mode and the options.
struct SearchKeyFacts {
  std::optional<std::string> workspace_id;  // UUID text
  std::optional<std::string> project_id;    // the chosen project, UUID text
  std::string tokenizer_cache_namespace;
  std::optional<std::string> guided_grounding_handle;  // mode guided only
  std::optional<std::string> index_freshness_ms;       // decimal
  // The checkout locator's text when there is one, else the checkout identity.
  std::optional<std::string> checkout_identity;
};

// "search:v5:" + SHA-256 hex over every part that can change the reply.
std::string search_result_key(const SearchInput& input, SearchMode mode,
                              const SearchRequestOptions& options, const SearchKeyFacts& facts);

// A fresh cached reply under the caller key; none for an empty key.
std::optional<CachedReply> search_cache_get(std::string_view caller_key);

// The texts of a hit: the notice before the cached text (every mode but
// guided), the cached text then the notice (guided).
std::string cached_search_reply_text(SearchMode mode, std::string_view cached_text);
std::string cached_guided_reply_text(std::string_view cached_text);

}  // namespace qx::tools
