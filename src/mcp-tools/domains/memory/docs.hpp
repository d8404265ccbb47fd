// Documents and roadmaps of the project memory on the tool side: the
// document card and the candidate list, the document search behind
// list_docs, get_doc by title and the memory search, the title resolution of
// update_doc and delete_doc, the create bodies and the warm-cache key of a
// document read.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/memory_docs.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// "**{title}**\nID: {id}\nType: {type}", the dates when present, a blank
// line and the trimmed body.
std::string render_doc(const nlohmann::json& reply);
// "Found {n} docs matching \"{query}\":\n\n", one numbered line per
// candidate and the closing hint (no final line break).
std::string render_doc_candidates(std::string_view query,
                                  const std::vector<nlohmann::json>& candidates);

struct DocSearchRequest {
  std::optional<std::int64_t> limit{};
  std::string query;
  std::optional<std::string> doc_type{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<bool> is_personal{};
};

// The listing's page size and the result's size a limit asks for.
struct DocSearchSizes {
  std::int64_t page_size;
  std::size_t result_size;
};
DocSearchSizes doc_search_sizes(std::optional<std::int64_t> limit);

// Lists with the query and ranks; without a strong first match (650) lists
// once more without the query, merges without repeats and ranks again.
Result<std::vector<nlohmann::json>, types::ClientError> search_memory_docs(
    const client::McpClient& client, const DocSearchRequest& request);

struct ResolvedDoc {
  types::Uuid id;
  std::optional<std::string> note;  // for the agent, in front of the reply
};

// A UUID as is (no request); else the document search over `text` with the
// other filters of `filters` (its query is not read) and a confident pick,
// else the title candidates' outcome for "docs".
Result<ResolvedDoc, types::ClientError> resolve_doc_by_title(const client::McpClient& client,
                                                             std::string_view text,
                                                             const DocSearchRequest& filters);

// "{workspace}:{scope or shared}:{project or no_project}:doc:{trimmed id}".
std::string doc_warm_cache_key(const types::Uuid& workspace_id,
                               const std::optional<std::string>& scope_key,
                               const std::optional<types::Uuid>& project_id,
                               std::string_view doc_id);

struct CreateDocRequest {
  std::string title;
  std::string content;
  std::optional<std::string> doc_type{};
  std::optional<types::JsonValue> metadata{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<bool> is_personal{};
};

// The POST /docs body: all seven members, absent ones as null; workspace and
// project completed from the configuration as every create body is.
client::OutgoingBody create_doc_body(const client::McpClient& client,
                                     const CreateDocRequest& request);
// POST /docs; on success the document caches are cleared.
Result<types::JsonValue, types::ClientError> memory_create_doc_action(
    const client::McpClient& client, const CreateDocRequest& request);
// The primary load behind the document warm cache.
Result<types::JsonValue, types::ClientError> memory_get_doc_action(const client::McpClient& client,
                                                                   const types::Uuid& doc_id);
// One workspace's documents for the team listing: no query, no project, no
// personal filter. Runs on the calling task.
Result<types::JsonValue, types::ClientError> list_workspace_docs_task(
    const client::McpClient& client, std::optional<std::int64_t> page_size,
    std::optional<std::string> doc_type, const types::Uuid& workspace_id);

struct RoadmapMilestone {
  std::string title;
  std::optional<std::string> description{};
  std::optional<std::string> target_date{};
  std::optional<std::string> status{};
};

// As sent in a roadmap body: the set fields only.
const types::json::Record& describe(const RoadmapMilestone*);

// None stays none; elements that are no milestone (object with a text
// title, or an array of exactly four) are dropped without a word.
std::optional<std::vector<RoadmapMilestone>> milestones_from_values(
    const std::optional<std::vector<types::JsonValue>>& values);

struct CreateRoadmapRequest {
  std::string title;
  std::optional<std::vector<RoadmapMilestone>> milestones{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<bool> is_personal{};
};

// The POST /docs/roadmap body: the five members, milestones null when none
// were given, each milestone with its set fields only.
client::OutgoingBody create_roadmap_body(const client::McpClient& client,
                                         const CreateRoadmapRequest& request);
// POST /docs/roadmap; on success the document caches are cleared.
Result<types::JsonValue, types::ClientError> memory_create_roadmap_action(
    const client::McpClient& client, const CreateRoadmapRequest& request);

}  // namespace qx::tools
