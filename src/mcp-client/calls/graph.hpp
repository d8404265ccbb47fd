// The code graph: what an element depends on (POST /graph/dependencies),
// where it is used (POST /graph/usages), the knowledge nodes related to a
// node (POST /graph/knowledge/related) and what a change would affect
// (POST /graph/impact-analysis). Replies come back as plain JSON
// values; nothing is cached.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct GraphDependenciesQuery {
  std::optional<std::int64_t> max_depth;
  // Any spelling: "file", "path" and "module" mean a module, "type" a type,
  // "var", "const" and "variable" a variable, anything else a function.
  std::string target_type;
  std::optional<std::string> target_id;
  std::optional<std::string> target_path;  // module targets only
  std::optional<types::Uuid> workspace_id;  // else the configured default
  std::optional<types::Uuid> project_id;    // else the configured default
  std::optional<bool> include_transitive;
};

// "module", "type", "variable" or "function".
std::string_view graph_target_kind(std::string_view target_type);

// The body as sent, with the configuration's defaults resolved; absent
// values are written as null.
OutgoingBody graph_dependencies_body(const GraphDependenciesQuery& query,
                                     const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> graph_dependencies(const McpClient& client,
                                                                const GraphDependenciesQuery& query,
                                                                const RequestOptions& options = {});
// The same request's success response as it came, for a reader that looks
// at the bytes before deciding whether to decode them; decoding it with
// decode_json_value_response gives what graph_dependencies gives.
Result<HttpResponse, types::ClientError> graph_dependencies_response(
    const McpClient& client, const GraphDependenciesQuery& query,
    const RequestOptions& options = {});

// The project is the given one, else the configured default; without
// either the call fails before sending ("project_id is required for usages
// query"). `count` is accepted for the callers' sake and not sent.
Result<types::JsonValue, types::ClientError> graph_usages(const McpClient& client, std::string_view target_id,
                                                          std::string_view target_type,
                                                          const std::optional<types::Uuid>& project_id,
                                                          std::optional<std::int64_t> count = std::nullopt,
                                                          const RequestOptions& options = {});

struct KnowledgeRelatedQuery {
  types::Uuid node_id;
  std::optional<types::Uuid> workspace_id;  // else the configured default, else null
  std::optional<types::Uuid> project_id;    // else the configured default, else null
  std::optional<std::vector<std::string>> relation_types;  // null when none
  std::optional<std::int64_t> max_depth;                   // null when none
};
const types::json::Record& describe(const KnowledgeRelatedQuery*);

// Every member is written; whatever is missing goes out as null.
OutgoingBody graph_knowledge_related_body(KnowledgeRelatedQuery query,
                                          const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> graph_knowledge_related(const McpClient& client,
                                                                     const KnowledgeRelatedQuery& query);

// What a planned change to one element would affect (POST
// /graph/impact-analysis). Texts go out as given.
struct ImpactAnalysisQuery {
  std::string target_id;
  std::string element_name;
  std::optional<std::string> target_type;  // the folded kind; null when none
  std::string change_type;
  std::optional<types::Uuid> workspace_id;  // else the configured default, else null
  std::optional<types::Uuid> project_id;    // else the configured default, else null
};

OutgoingBody graph_impact_analysis_body(const ImpactAnalysisQuery& query,
                                        const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> graph_impact_analysis(const McpClient& client,
                                                                   const ImpactAnalysisQuery& query,
                                                                   const RequestOptions& options = {});

// ---- structural queries, Code Health, outbox ----

// POST /graph/call-paths with the call-path body (configured defaults for
// the workspace and project).
Result<types::JsonValue, types::ClientError> graph_call_path(const McpClient& client,
                                                             const CallPathRequestBody& query);

struct KnowledgePathQuery {
  types::Uuid from{};
  types::Uuid to{};
  std::optional<types::Uuid> workspace_id{};  // else the configured default, else null
  std::optional<types::Uuid> project_id{};    // else the configured default, else null
  std::optional<std::int64_t> max_depth{};    // null when none
};
const types::json::Record& describe(const KnowledgePathQuery*);

OutgoingBody graph_knowledge_path_body(KnowledgePathQuery query, const types::ClientConfig& config);
Result<types::JsonValue, types::ClientError> graph_knowledge_path(const McpClient& client,
                                                                  const KnowledgePathQuery& query);

// GET /graph/knowledge/contradictions/{node_id}.
Result<types::JsonValue, types::ClientError> graph_contradictions(const McpClient& client,
                                                                  const types::Uuid& node_id);

// Only what is set goes out: no configured defaults, no "refresh": false.
struct CodeDriftQuery {
  std::optional<types::Uuid> node_id{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  bool refresh = false;
  std::optional<std::int64_t> limit{};
};

OutgoingBody graph_code_drift_body(const CodeDriftQuery& query);
Result<types::JsonValue, types::ClientError> graph_code_drift(const McpClient& client,
                                                              const CodeDriftQuery& query);

// The outbox calls take the given project, else the configured default;
// without either they fail before sending ("project_id is required for
// graph outbox status" / "... canary").
Result<types::JsonValue, types::ClientError> graph_outbox_status(
    const McpClient& client, const std::optional<types::Uuid>& project_id);
// The body always carries both members, null when unset.
Result<types::JsonValue, types::ClientError> graph_outbox_canary(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    const std::optional<std::string>& requested_tier,
    const std::optional<std::string>& idempotency_scope);

// The paging and filters of the Code Health reads; each analysis sends only
// the members it takes.
struct CodeHealthQuery {
  std::optional<std::int64_t> limit{};
  std::optional<std::int64_t> offset{};
  std::optional<std::string> element_type{};
  std::optional<std::string> start_date{};
  std::optional<std::string> end_date{};
};

// "?limit=…&offset=…&element_type=…&start_date=…&end_date=…", each pair only
// when set, texts percent-encoded; empty when nothing is set.
std::string code_health_query_string(const CodeHealthQuery& query);

// GET /graph/{analysis}/{project}: the given project, else the configured
// default, else Validation "project_id is required for {label}". The
// dashboard reads (complexity, trends, history, freshness, snapshot) wait
// up to 60 s and carry `workspace` as the request's workspace.
Result<types::JsonValue, types::ClientError> graph_circular_dependencies(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
Result<types::JsonValue, types::ClientError> graph_unused_code(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
    const std::optional<std::string>& element_type);
Result<types::JsonValue, types::ClientError> graph_complexity_metrics(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    std::optional<std::int64_t> limit, std::optional<std::int64_t> offset,
    const std::optional<types::Uuid>& workspace);
Result<types::JsonValue, types::ClientError> graph_quality_trends(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    std::optional<std::int64_t> limit, const std::optional<std::string>& start_date,
    const std::optional<std::string>& end_date, const std::optional<types::Uuid>& workspace);
Result<types::JsonValue, types::ClientError> graph_quality_history(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    std::optional<std::int64_t> limit, const std::optional<types::Uuid>& workspace);
Result<types::JsonValue, types::ClientError> graph_quality_freshness(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    const std::optional<types::Uuid>& workspace);
// POST with the body {}.
Result<types::JsonValue, types::ClientError> graph_quality_snapshot(
    const McpClient& client, const std::optional<types::Uuid>& project_id,
    const std::optional<types::Uuid>& workspace);

}  // namespace qx::client
