/*
 * Passes the request's tokenizer through unchanged: normalizing accepts every value and never
 * reports an error, and resolving returns the requested value, even when empty, without reading
 * its second argument.
 */
#include "mcp-tools/domains/search/caller_scope.hpp"

namespace qx::tools {
Result<std::optional<std::string>, types::ClientError> normalize_requested_tokenizer(
    const std::optional<std::string>& tokenizer) {
  return tokenizer;
}
std::optional<std::string> resolve_search_tokenizer(const std::optional<std::string>& requested,
                                                    const std::optional<std::string>&) {
  return requested;
}
std::array<unsigned char, 32> sha256_bytes(std::string_view) { return {}; }
}  // namespace qx::tools
