/*
 * Builds the list key by handing a "list_" tail to scoped_warm_cache_key.
 */
#include "mcp-tools/domains/warm_cache/hot_list_key.hpp"

#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

std::string build_hot_list_cache_key(const types::Uuid& workspace,
                                     const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& project,
                                     std::string_view kind, std::string_view filter) {
  // A kind of " Tasks " with a blank filter gives the tail "list_tasks:all"; filters that differ
  // in case or outer spaces share one key.
  return scoped_warm_cache_key(
      workspace, user_scope, project,
      "list_" + types::ascii_lowercase(types::trim_white_space(kind)) + ":" +
          query_hash_or_all(filter));
}

}  // namespace qx::tools
