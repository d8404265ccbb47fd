// A search that found nothing may be a question about documentation: the
// project's memory documents matching the query, scope by scope in the code
// search's own order, the first non-empty list kept.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::tools {

struct MemoryDocsRecord {
  std::vector<types::JsonValue> docs;
  std::optional<types::Uuid> project_id;  // none for the workspace-wide entry
};

// 20 without a limit, else the limit clamped to 1..50.
std::int64_t memory_docs_page_size(std::optional<std::int64_t> limit);

// The first of "items", "results", "docs", "data" that is an array.
const nlohmann::json* docs_list_of_value(const nlohmann::json& reply);

// Candidates: project ids in order, none for the workspace-wide entry.
// Repeats are asked once; a failing candidate passes to the next.
std::optional<MemoryDocsRecord> memory_docs_fallback(const std::vector<std::optional<types::Uuid>>& candidates,
                                                     const std::optional<types::Uuid>& workspace_id,
                                                     std::string_view query, std::optional<std::int64_t> limit,
                                                     const client::McpClient& client);

}  // namespace qx::tools
