// The memory search: one query answered with the memory nodes of the
// service's search and the matching docs of the same scope, asked side by
// side (each under its own time limit), merged on one score scale and cut,
// with the document the query names shown first. Identical searches of one
// caller within 30 seconds come from the memory search cache; answers with
// a failed source are never kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

class LocalResultCache;

// The search's input; declaration order is the order of the array form.
struct MemorySearchInput {
  std::string query;
  std::optional<std::string> workspace_id;  // not a UUID counts as absent
  std::optional<std::string> project_id;
  std::optional<std::string> node_type;
  std::optional<std::int64_t> limit;
};
const types::json::Record& describe(const MemorySearchInput*);

// All five members, absent ones as null.
nlohmann::json memory_search_input_to_json(const MemorySearchInput& input);

inline constexpr std::string_view QUERY_REQUIRED = "query is required";

// The wait of each source, from the instant both are asked.
struct MemorySearchLimits {
  std::chrono::milliseconds memory{6000};
  std::chrono::milliseconds docs{1500};
  // Also never past the memory limit.
  std::chrono::milliseconds doc_detail{750};
};

// The document side: the scope's docs scored against the query (best
// first), the pick of the one document a query names, its read and its
// rendering.
struct MemorySearchDocs {
  std::function<Result<std::vector<nlohmann::json>, types::ClientError>(
      const client::McpClient& client, const std::optional<types::Uuid>& workspace_id,
      const std::optional<types::Uuid>& project_id, const std::string& query,
      std::optional<std::int64_t> limit)>
      search;
  std::function<std::optional<nlohmann::json>(const std::vector<nlohmann::json>& ranked,
                                              std::string_view query)>
      pick;
  std::function<Result<nlohmann::json, types::ClientError>(const client::McpClient& client,
                                                           const types::Uuid& doc_id)>
      get;
  std::function<std::string(const nlohmann::json& reply)> render;
};

// search_memory_docs, pick_confident_doc, client_get_doc and render_doc.
MemorySearchDocs memory_search_docs_of_client();

// What a search runs with; empty members take the process's own. The
// sources run side by side on the installed runtime; without one they are
// asked one after the other, without time limits.
struct MemorySearchServices {
  LocalResultCache* cache = nullptr;  // memory_search_cache()
  MemorySearchLimits limits{};
  std::optional<MemorySearchDocs> docs;
  std::optional<bool> structured;  // the structured-content switch
};

// Decodes `input` (Validation with the decoder's text), refuses a blank
// query ("query is required") and answers the search; nothing is sent
// after a refusal.
Result<types::ToolResult, types::ClientError> memory_search_poll(
    const client::McpClient& client, nlohmann::json input,
    const MemorySearchServices& services = {});

// Trimmed, line feeds as spaces, cut to 150 characters and "..." beyond.
std::string make_match_preview(std::string_view text);

// The numbered list of matches for the agent.
std::string render_memory_search_matches(std::string_view query,
                                         std::span<const nlohmann::json> matches);

// Stable: higher `score` first, then "doc" before other kinds.
void sort_search_matches(std::vector<nlohmann::json>& matches);

// "memory-search-local:v2:" and the digest of the seven framed parts; none
// without a caller identity or a workspace.
std::optional<std::string> memory_search_cache_key(
    const std::optional<std::string>& caller_identity,
    const std::optional<types::Uuid>& workspace_id, const std::optional<types::Uuid>& project_id,
    std::string_view query, const std::optional<std::string>& node_type,
    std::optional<std::int64_t> limit);

}  // namespace qx::tools
