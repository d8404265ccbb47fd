// What a recall is supplemented with: the decisions and the documents that
// match the query, searched side by side, each outcome kept apart so that
// one failure leaves the other list usable; the mark a recall reply gets
// when its supplements are missing; and the finder of a reply's item array.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

using SupplementList = Result<std::vector<nlohmann::json>, types::ClientError>;

struct SupplementResults {
  SupplementList decisions;
  SupplementList docs;
};

// Both searches ask for the limit clamped to 1..10, with the query trimmed.
SupplementList search_decision_supplements(std::string_view query, std::uint64_t limit,
                                           const client::McpClient& client,
                                           const std::optional<types::Uuid>& workspace_id,
                                           const std::optional<types::Uuid>& project_id);
SupplementList search_doc_supplements(std::string_view query, std::uint64_t limit,
                                      const client::McpClient& client,
                                      const std::optional<types::Uuid>& workspace_id,
                                      const std::optional<types::Uuid>& project_id);

// Both searches at once (the documents on the runtime's blocking pool when
// one is installed); a search switched off is an empty list, sent nothing.
SupplementResults fetch_recall_supplements(std::string_view query, std::uint64_t decision_limit,
                                           std::uint64_t doc_limit, const client::McpClient& client,
                                           const std::optional<types::Uuid>& workspace_id,
                                           const std::optional<types::Uuid>& project_id,
                                           bool search_decisions, bool search_docs);

// The value itself when an array; else the first array among "items",
// "results", "docs", "data"; else the same search inside a non-array
// "data". None otherwise.
const nlohmann::json* find_item_array(const nlohmann::json& value);

// Empty supplements, status "unavailable", degraded, and
// "supplemental_recall_unavailable" appended to "errors" (added when
// absent, left alone when no array). Values that are no object stay as
// they are.
void mark_supplements_unavailable(nlohmann::json& recall);

}  // namespace qx::tools
