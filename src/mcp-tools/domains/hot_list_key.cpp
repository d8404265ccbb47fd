/*
 * Gives an empty key for every call; none of the five arguments is read.
 */
#include "mcp-tools/domains/hot_list_key.hpp"

namespace qx::tools {

std::string build_hot_list_cache_key(const types::Uuid&, const std::optional<std::string>&,
                                     const std::optional<types::Uuid>&, std::string_view,
                                     std::string_view) {
  return {};
}

}  // namespace qx::tools
