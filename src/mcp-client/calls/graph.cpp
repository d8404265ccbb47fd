/*
 * Builds the paths and JSON bodies of the /graph requests and sends them through the client. Most
 * calls follow one route: a missing workspace or project is taken from the client's configured
 * defaults, the values are copied into a body struct, its describe table turns that into an
 * OutgoingBody, and the client posts it. Where a project is indispensable, the call returns a
 * Validation error before anything is sent. The Code Health calls share graph_call_code_health,
 * which puts the project into the path and the filters into the query string.
 */
#include "mcp-client/calls/graph.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
// Folds a caller's type name into one of four kinds, ignoring case: "Path" becomes "path" and then
// "module", "CONST" becomes "variable". The returned view points at a string literal, so it stays
// valid after the lowercased copy is gone.
std::string_view graph_target_kind(std::string_view target_type) {
  const std::string lower = types::unicode_lowercase(target_type);
  if (lower == "file" || lower == "path" || lower == "module") return "module";
  if (lower == "type") return "type";
  if (lower == "var" || lower == "const" || lower == "variable") return "variable";
  // The fallback takes in every name not listed above, so "class" is a function here too. Callers
  // therefore get a usable kind and have no error to handle.
  return "function";
}

namespace {

// `path` goes with a module, `id` with the other kinds: the one that goes is
// there even when unknown, as null, so each is a JSON value that may hold
// null, and the other is left out.
struct GraphDependencyTarget {
  // Holds the kind from graph_target_kind, not the word the caller used.
  std::string type;
  std::optional<types::JsonValue> path;
  std::optional<types::JsonValue> id;
};

// Neither optional is marked written_as_null, which keeps two sorts of absence apart: an empty
// optional leaves the member out, an optional holding a JSON null writes null.
const types::json::Record& describe(const GraphDependencyTarget*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphDependencyTarget::type>("type"),
      json::field<&GraphDependencyTarget::path>("path"),
      json::field<&GraphDependencyTarget::id>("id"),
  };
  static constexpr json::Record record{"GraphDependencyTarget", fields};
  return record;
}

struct GraphDependenciesBody {
  GraphDependencyTarget target;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::int64_t> max_depth;
  std::optional<bool> include_transitive;
};

const types::json::Record& describe(const GraphDependenciesBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphDependenciesBody::target>("target"),
      json::field<&GraphDependenciesBody::workspace_id>("workspace_id"),
      json::field<&GraphDependenciesBody::project_id>("project_id"),
      json::field<&GraphDependenciesBody::max_depth>("max_depth"),
      json::field<&GraphDependenciesBody::include_transitive>("include_transitive"),
  };
  // The flag does for the whole record what written_as_null does for one field, so a query without
  // a depth sends "max_depth":null. The nested target follows its own table instead.
  static constexpr json::Record record{
      .name = "GraphDependenciesBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Gives a value in both cases, so assigning the result to path or id always fills that optional
// and the member is written. A default-built nlohmann::json is null. The parentheses around *text
// matter, since braces could be read as a one-element array.
types::JsonValue graph_text_or_null_value(const std::optional<std::string>& text) {
  return text ? types::JsonValue(nlohmann::json(*text)) : types::JsonValue(nlohmann::json());
}

// The project is a plain Uuid, not an optional: it must be resolved before this struct can be
// built.
struct GraphUsagesBody {
  types::Uuid project_id;
  std::string target_id;
  std::string target_type;
};

const types::json::Record& describe(const GraphUsagesBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphUsagesBody::project_id>("project_id"),
      json::field<&GraphUsagesBody::target_id>("target_id"),
      json::field<&GraphUsagesBody::target_type>("target_type"),
  };
  static constexpr json::Record record{"GraphUsagesBody", fields};
  return record;
}

struct GraphImpactTarget {
  std::string id;
  std::optional<std::string> type;
};

// Only the type may be missing, and it is then written as null; the id is a plain string.
const types::json::Record& describe(const GraphImpactTarget*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphImpactTarget::id>("id"),
      json::field<&GraphImpactTarget::type>("type").written_as_null(),
  };
  static constexpr json::Record record{"GraphImpactTarget", fields};
  return record;
}

struct GraphImpactBody {
  std::string change_type;
  std::string element_name;
  std::optional<types::Uuid> project_id;
  GraphImpactTarget target;
  // Repeats target.id. Both are filled from the same query member and have to stay equal.
  std::string target_id;
  std::optional<types::Uuid> workspace_id;
};

const types::json::Record& describe(const GraphImpactBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphImpactBody::change_type>("change_type"),
      json::field<&GraphImpactBody::element_name>("element_name"),
      json::field<&GraphImpactBody::project_id>("project_id"),
      json::field<&GraphImpactBody::target>("target"),
      json::field<&GraphImpactBody::target_id>("target_id"),
      json::field<&GraphImpactBody::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{
      .name = "GraphImpactBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Only what is set goes out.
struct GraphCodeDriftBody {
  std::optional<types::Uuid> node_id;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  // Holds true or nothing; graph_code_drift_body never stores false in it.
  std::optional<bool> refresh;
  std::optional<std::int64_t> limit;
};

const types::json::Record& describe(const GraphCodeDriftBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphCodeDriftBody::node_id>("node_id"),
      json::field<&GraphCodeDriftBody::workspace_id>("workspace_id"),
      json::field<&GraphCodeDriftBody::project_id>("project_id"),
      json::field<&GraphCodeDriftBody::refresh>("refresh"),
      json::field<&GraphCodeDriftBody::limit>("limit"),
  };
  static constexpr json::Record record{"GraphCodeDriftBody", fields};
  return record;
}

struct GraphOutboxCanaryBody {
  std::optional<std::string> requested_tier;
  std::optional<std::string> idempotency_scope;
};

const types::json::Record& describe(const GraphOutboxCanaryBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&GraphOutboxCanaryBody::requested_tier>("requested_tier"),
      json::field<&GraphOutboxCanaryBody::idempotency_scope>("idempotency_scope"),
  };
  // With neither member given the body still has both names:
  // {"requested_tier":null,"idempotency_scope":null}, in whichever order the text is written.
  static constexpr json::Record record{
      .name = "GraphOutboxCanaryBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

}  // namespace

// The query struct is itself the body here, with no separate struct to copy into. A member added
// to the query is not sent until it is listed in this table.
const types::json::Record& describe(const KnowledgeRelatedQuery*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&KnowledgeRelatedQuery::node_id>("node_id"),
      json::field<&KnowledgeRelatedQuery::workspace_id>("workspace_id"),
      json::field<&KnowledgeRelatedQuery::project_id>("project_id"),
      json::field<&KnowledgeRelatedQuery::relation_types>("relation_types"),
      json::field<&KnowledgeRelatedQuery::max_depth>("max_depth"),
  };
  static constexpr json::Record record{
      .name = "KnowledgeRelatedQuery", .fields = fields, .absent_written_as_null = true};
  return record;
}

// As with the related query, this table works on the query struct directly. The workspace and
// project go out as null if neither the query nor the defaults supplied them.
const types::json::Record& describe(const KnowledgePathQuery*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&KnowledgePathQuery::from>("from"),
      json::field<&KnowledgePathQuery::to>("to"),
      json::field<&KnowledgePathQuery::workspace_id>("workspace_id"),
      json::field<&KnowledgePathQuery::project_id>("project_id"),
      json::field<&KnowledgePathQuery::max_depth>("max_depth"),
  };
  static constexpr json::Record record{
      .name = "KnowledgePathQuery", .fields = fields, .absent_written_as_null = true};
  return record;
}

// Takes the configuration rather than a client, so a body can be built without making a request.
OutgoingBody graph_dependencies_body(const GraphDependenciesQuery& query,
                                     const types::ClientConfig& config) {
  const std::string_view kind = graph_target_kind(query.target_type);
  // Both members start out empty, and the branches below fill exactly one, which is what keeps the
  // other out of the JSON.
  GraphDependencyTarget target{.type = std::string(kind), .path = std::nullopt, .id = std::nullopt};
  if (kind == "module") {
    // A module given without a path falls back to its id. Type "file" with only target_id
    // "src/a.ts" yields {"type":"module","path":"src/a.ts"}; with neither given, path is null. The
    // other kinds have no such fallback and ignore target_path.
    target.path = graph_text_or_null_value(query.target_path ? query.target_path : query.target_id);
  } else {
    target.id = graph_text_or_null_value(query.target_id);
  }
  // The two defaults apply independently: a query that names its project but no workspace keeps
  // that project and takes the default workspace. If the default gives no Uuid either, the member
  // stays empty and goes out as null.
  const GraphDependenciesBody body{
      .target = std::move(target),
      .workspace_id = query.workspace_id ? query.workspace_id
                                         : types::Uuid::parse_optional(config.default_workspace_id),
      .project_id = query.project_id ? query.project_id
                                     : types::Uuid::parse_optional(config.default_project_id),
      .max_depth = query.max_depth,
      .include_transitive = query.include_transitive};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

// Sends through graph_dependencies_response and then decodes, with options.list_bound passed on to
// the decoder.
Result<types::JsonValue, types::ClientError> graph_dependencies(const McpClient& client,
                                                                const GraphDependenciesQuery& query,
                                                                const RequestOptions& options) {
  auto response = graph_dependencies_response(client, query, options);
  // A failed send is returned unchanged. This must come before the value is taken, because a
  // failed result has none.
  if (!response) return qx::err(std::move(response).error());
  return decode_json_value_response(std::move(response).value(), options.list_bound);
}

// Stops at the undecoded HttpResponse, for a caller that wants to handle the reply itself. The
// request is the same one graph_dependencies makes.
Result<HttpResponse, types::ClientError> graph_dependencies_response(
    const McpClient& client, const GraphDependenciesQuery& query, const RequestOptions& options) {
  // Kept in a named local because send is given its address and the body has to live until send
  // returns.
  const auto body = graph_dependencies_body(query, client.effective_config());
  return client.send("POST", "/graph/dependencies", &body, options);
}

Result<types::JsonValue, types::ClientError> graph_usages(const McpClient& client, std::string_view target_id,
                                                          std::string_view target_type,
                                                          const std::optional<types::Uuid>& project_id,
                                                          std::optional<std::int64_t> /*count*/,
                                                          const RequestOptions& options) {
  auto project = project_id ? project_id : types::Uuid::parse_optional(client.effective_config().default_project_id);
  // Must precede the body, which dereferences project; doing that on an empty optional is
  // undefined behaviour. No request is made in this case.
  if (!project) return qx::err(types::ClientError(types::ClientError::Validation{"project_id is required for usages query"}));
  // The target type goes out as the caller wrote it, without passing through graph_target_kind:
  // "file" stays "file" here but becomes "module" in a dependencies request.
  const GraphUsagesBody body{.project_id = *project,
                             .target_id = std::string(target_id),
                             .target_type = std::string(target_type)};
  const auto outgoing = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/graph/usages", &outgoing, options);
}

// The query is taken by value so that the defaults can be filled in place without touching the
// caller's object. An id that is already set is never overwritten.
OutgoingBody graph_knowledge_related_body(KnowledgeRelatedQuery query,
                                          const types::ClientConfig& config) {
  if (!query.workspace_id)
    query.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
  if (!query.project_id) query.project_id = types::Uuid::parse_optional(config.default_project_id);
  return OutgoingBody::from_record(query, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> graph_knowledge_related(const McpClient& client,
                                                                     const KnowledgeRelatedQuery& query) {
  const auto body = graph_knowledge_related_body(query, client.config());
  return client.request<types::JsonValue>("POST", "/graph/knowledge/related", &body);
}

OutgoingBody graph_impact_analysis_body(const ImpactAnalysisQuery& query,
                                        const types::ClientConfig& config) {
  // The target id is written twice, inside target and beside it. For target_id "fn1" with no type,
  // the body holds "target":{"id":"fn1","type":null} and "target_id":"fn1".
  const GraphImpactBody body{
      .change_type = query.change_type,
      .element_name = query.element_name,
      .project_id = query.project_id ? query.project_id
                                     : types::Uuid::parse_optional(config.default_project_id),
      .target = {.id = query.target_id, .type = query.target_type},
      .target_id = query.target_id,
      .workspace_id = query.workspace_id
                          ? query.workspace_id
                          : types::Uuid::parse_optional(config.default_workspace_id)};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> graph_impact_analysis(const McpClient& client,
                                                                   const ImpactAnalysisQuery& query,
                                                                   const RequestOptions& options) {
  const auto body = graph_impact_analysis_body(query, client.effective_config());
  return client.request<types::JsonValue>("POST", "/graph/impact-analysis", &body, options);
}

// ---- structural queries, Code Health, outbox ----

namespace {

using GraphCallResult = Result<types::JsonValue, types::ClientError>;

// Gives a refusal decided here the same Validation kind that graph_usages returns, so a caller can
// treat them alike.
types::ClientError graph_call_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

// An id from the caller wins over the configured default. The result can still be empty, so
// callers test it before dereferencing.
std::optional<types::Uuid> graph_call_project_or_default(
    const McpClient& client, const std::optional<types::Uuid>& project_id) {
  return project_id ? project_id
                    : types::Uuid::parse_optional(client.effective_config().default_project_id);
}

// The body comes in by reference and its address goes on to the client. Callers may pass a
// temporary, since it lives until the full call expression ends, which is after request has
// returned.
GraphCallResult graph_call_post(const McpClient& client, const std::string& path,
                                const OutgoingBody& body, const RequestOptions& options = {}) {
  return client.request<types::JsonValue>("POST", path, &body, options);
}

// The dashboard reads are slow on the service's side: a minute each, under
// the call's workspace.
RequestOptions graph_call_dashboard_options(const std::optional<types::Uuid>& workspace) {
  RequestOptions options;
  options.timeout = std::chrono::seconds(60);
  options.workspace = workspace;
  return options;
}

// GET or POST /graph/{segment}/{project}{query}, the project resolved first.
GraphCallResult graph_call_code_health(const McpClient& client, std::string_view method,
                                       std::string_view segment, std::string_view label,
                                       const std::optional<types::Uuid>& project_id,
                                       const CodeHealthQuery& query,
                                       const RequestOptions& options) {
  // The project is a segment of the path, so there is no URL to build without it.
  const auto project = graph_call_project_or_default(client, project_id);
  // The label appears in this message and nowhere else, for example "project_id is required for
  // unused code"; the segment is what goes into the URL.
  if (!project)
    return qx::err(graph_call_refusal("project_id is required for " + std::string(label)));
  const std::string path = "/graph/" + std::string(segment) + "/" + project->to_string() +
                           code_health_query_string(query);
  // The POST form carries an empty JSON object, as its filters are already in the path. Any method
  // other than "POST" is sent as a GET without a body.
  if (method == "POST") return graph_call_post(client, path, OutgoingBody::empty_object(), options);
  return client.request<types::JsonValue>("GET", path, nullptr, options);
}

}  // namespace

GraphCallResult graph_call_path(const McpClient& client, const CallPathRequestBody& query) {
  return graph_call_post(client, "/graph/call-paths",
                         call_path_request_body(query, client.effective_config()));
}

// Fills the defaults into its own copy of the query, in the same way as
// graph_knowledge_related_body.
OutgoingBody graph_knowledge_path_body(KnowledgePathQuery query,
                                       const types::ClientConfig& config) {
  if (!query.workspace_id)
    query.workspace_id = types::Uuid::parse_optional(config.default_workspace_id);
  if (!query.project_id) query.project_id = types::Uuid::parse_optional(config.default_project_id);
  return OutgoingBody::from_record(query, BodyText::by_name);
}

GraphCallResult graph_knowledge_path(const McpClient& client, const KnowledgePathQuery& query) {
  return graph_call_post(client, "/graph/knowledge/path",
                         graph_knowledge_path_body(query, client.effective_config()));
}

// The node id alone identifies the request, so no project is resolved and no default applies. A
// Uuid's text is hex digits and hyphens, which need no encoding in a path.
GraphCallResult graph_contradictions(const McpClient& client, const types::Uuid& node_id) {
  return client.request<types::JsonValue>("GET",
                                          "/graph/knowledge/contradictions/" + node_id.to_string());
}

// Takes no configuration: a missing workspace or project is left out of the body instead of being
// filled from the defaults.
OutgoingBody graph_code_drift_body(const CodeDriftQuery& query) {
  // refresh goes out as true or not at all. A query that sets only a limit of 5 is written as
  // {"limit":5}.
  const GraphCodeDriftBody body{.node_id = query.node_id,
                                .workspace_id = query.workspace_id,
                                .project_id = query.project_id,
                                .refresh = query.refresh ? std::optional(true) : std::nullopt,
                                .limit = query.limit};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

GraphCallResult graph_code_drift(const McpClient& client, const CodeDriftQuery& query) {
  return graph_call_post(client, "/graph/code-drift", graph_code_drift_body(query));
}

GraphCallResult graph_outbox_status(const McpClient& client,
                                    const std::optional<types::Uuid>& project_id) {
  // The id sits in the middle of the path, before "/status", so an empty one has to be refused
  // first.
  const auto project = graph_call_project_or_default(client, project_id);
  if (!project)
    return qx::err(graph_call_refusal("project_id is required for graph outbox status"));
  return client.request<types::JsonValue>("GET",
                                          "/graph/outbox/" + project->to_string() + "/status");
}

GraphCallResult graph_outbox_canary(const McpClient& client,
                                    const std::optional<types::Uuid>& project_id,
                                    const std::optional<std::string>& requested_tier,
                                    const std::optional<std::string>& idempotency_scope) {
  const auto project = graph_call_project_or_default(client, project_id);
  if (!project)
    return qx::err(graph_call_refusal("project_id is required for graph outbox canary"));
  // The project travels in the path only; the body carries just the two optional texts.
  const GraphOutboxCanaryBody body{.requested_tier = requested_tier,
                                   .idempotency_scope = idempotency_scope};
  return graph_call_post(client, "/graph/outbox/" + project->to_string() + "/canary",
                         OutgoingBody::from_record(body, BodyText::by_name));
}

// Builds the filter part of a Code Health URL. The order of the parameters is fixed by the order
// of the pushes below, whatever the caller set first.
std::string code_health_query_string(const CodeHealthQuery& query) {
  std::vector<std::string> params;
  // Tests for presence, not for a nonzero number: a limit of 0 still adds "limit=0". Limit 20 with
  // offset 40 gives "limit=20" and then "offset=40". Digits need no encoding.
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  if (query.offset) params.push_back("offset=" + std::to_string(*query.offset));
  // The text filters go through push_encoded_param because a character such as & would otherwise
  // end the value early and start another parameter.
  push_encoded_param(params, "element_type", query.element_type);
  push_encoded_param(params, "start_date", query.start_date);
  push_encoded_param(params, "end_date", query.end_date);
  // The base is empty because the caller appends this result to a path of its own.
  return path_with_query("", params);
}

GraphCallResult graph_circular_dependencies(const McpClient& client,
                                            const std::optional<types::Uuid>& project_id,
                                            std::optional<std::int64_t> limit,
                                            std::optional<std::int64_t> offset) {
  // Sent with default options, without the longer timeout that the dashboard reads use.
  return graph_call_code_health(client, "GET", "circular-dependencies", "circular dependencies",
                                project_id, {.limit = limit, .offset = offset}, {});
}

GraphCallResult graph_unused_code(const McpClient& client,
                                  const std::optional<types::Uuid>& project_id,
                                  std::optional<std::int64_t> limit,
                                  std::optional<std::int64_t> offset,
                                  const std::optional<std::string>& element_type) {
  // The one call in this family that passes an element_type filter.
  return graph_call_code_health(client, "GET", "unused-code", "unused code", project_id,
                                {.limit = limit, .offset = offset, .element_type = element_type},
                                {});
}

GraphCallResult graph_complexity_metrics(const McpClient& client,
                                         const std::optional<types::Uuid>& project_id,
                                         std::optional<std::int64_t> limit,
                                         std::optional<std::int64_t> offset,
                                         const std::optional<types::Uuid>& workspace) {
  // The workspace travels in the request options, not in the query string.
  return graph_call_code_health(client, "GET", "complexity-metrics", "complexity metrics",
                                project_id, {.limit = limit, .offset = offset},
                                graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_trends(const McpClient& client,
                                     const std::optional<types::Uuid>& project_id,
                                     std::optional<std::int64_t> limit,
                                     const std::optional<std::string>& start_date,
                                     const std::optional<std::string>& end_date,
                                     const std::optional<types::Uuid>& workspace) {
  // There is no offset here. The dates are passed on as the text the caller gave, with no check of
  // their form or order.
  return graph_call_code_health(client, "GET", "quality-trends", "quality trends", project_id,
                                {.limit = limit, .start_date = start_date, .end_date = end_date},
                                graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_history(const McpClient& client,
                                      const std::optional<types::Uuid>& project_id,
                                      std::optional<std::int64_t> limit,
                                      const std::optional<types::Uuid>& workspace) {
  return graph_call_code_health(client, "GET", "quality-history", "quality history", project_id,
                                {.limit = limit}, graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_freshness(const McpClient& client,
                                        const std::optional<types::Uuid>& project_id,
                                        const std::optional<types::Uuid>& workspace) {
  // The empty query adds no filters, so the project alone selects what is read.
  return graph_call_code_health(client, "GET", "freshness", "quality freshness", project_id, {},
                                graph_call_dashboard_options(workspace));
}

GraphCallResult graph_quality_snapshot(const McpClient& client,
                                       const std::optional<types::Uuid>& project_id,
                                       const std::optional<types::Uuid>& workspace) {
  // The one Code Health call that uses POST. It has no filters, and graph_call_code_health
  // supplies the empty object as its body; the timeout is the same minute as for the dashboard
  // reads.
  return graph_call_code_health(client, "POST", "quality-snapshot", "quality snapshot", project_id,
                                {}, graph_call_dashboard_options(workspace));
}

}  // namespace qx::client
