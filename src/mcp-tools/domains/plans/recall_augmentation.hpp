// When a recall finds little, the indexed checkout itself is searched: its
// documentation first, then its code. Only results of the caller's own
// active checkout count, binary and encoded files are dropped, and at most
// five matches are kept.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::size_t RECALL_PROJECT_MATCH_LIMIT = 5;

// Where the recall looks: its scope and, when known, its checkout.
struct RecallSearchScope {
  std::string_view query;  // trimmed before sending
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<client::RequestCheckoutScope> checkout;
};

// The documentation search, then (while fewer than five results were taken)
// the code search. A failing search gives no matches at all. Never fails.
std::vector<nlohmann::json> augment_with_project_matches(const RecallSearchScope& scope,
                                                         const client::McpClient& client);

// Without a checkout every reply counts; with one, only a reply whose
// `checkout_scope` matched this very installation and locator.
bool search_reply_confirms_checkout(const client::SearchResponse& reply,
                                    const std::optional<client::RequestCheckoutScope>& checkout);

// Up to five match objects (`kind`, `title`, `file_path`, `location`,
// `content`, `score`) from results in order: binary file types and
// encoded-looking content skipped, a repeated path, line and title once.
std::vector<nlohmann::json> project_matches_from_results(
    std::span<const client::SearchResult> results);

}  // namespace qx::tools
