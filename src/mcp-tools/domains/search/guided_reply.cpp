/*
 * Supplies fixed results: both limit functions give the default output limit, whatever value is
 * passed, and both render overloads ignore their arguments.
 */
#include "mcp-tools/domains/search/guided_reply.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {
std::uint64_t search_max_output_chars() { return kOutputCharsDefault; }
std::uint64_t parse_search_max_output_chars(const std::optional<std::string_view>&) {
  return kOutputCharsDefault;
}
GuidedReply render_guided_search_reply(const client::GuidedSearchApiResponse&,
                                       const std::optional<std::string>&,
                                       const std::optional<std::string>&,
                                       const std::optional<std::string>&) {
  // Value-initialised: the text is empty and the structured part is whatever its type's default
  // constructor gives.
  return {};
}
GuidedReply render_guided_search_reply(const client::GuidedSearchApiResponse&,
                                       const std::optional<std::string>&,
                                       const std::optional<std::string>&,
                                       const std::optional<std::string>&, std::uint64_t) {
  return {};
}
}  // namespace qx::tools
