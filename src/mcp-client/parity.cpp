/*
 * Fetches decisions and their traces and captures lessons through the client, smoothing over
 * differences in what the service answers. The decision list and the lesson capture first resolve
 * a workspace and project from the caller's ids or the configured defaults. A decision list is
 * then reshaped so that callers find items and a degraded list whichever shape arrived, while
 * trace and lesson answers pass through unchanged. A captured lesson also drops cached responses,
 * after the service has accepted it.
 */
#include "mcp-client/parity.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

constexpr std::string_view kLegacyArray =
    "server returned the legacy decision array; status, freshness, and source fields are "
    "unavailable";
constexpr std::string_view kNoSchema =
    "server response carried no decisions.v1 schema_version; typed fields may be missing";
// Ends in a space because the payload's own text is appended to it.
constexpr std::string_view kUnexpected = "unexpected decisions payload shape: ";

nlohmann::json warning(std::string detail) {
  // A braced list of pairs that each start with a string becomes a JSON object in nlohmann::json,
  // not an array.
  return {{"source", "decisions_envelope"}, {"detail", std::move(detail)}};
}

struct Scope {
  std::optional<Uuid> workspace;
  std::optional<Uuid> project;
};

// A configured id that does not parse counts as not configured. With a malformed default workspace
// and no explicit one, the decision list ends in the validation error instead of sending the bad
// id.
std::optional<Uuid> configured(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto parsed = Uuid::parse(*id);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// An explicit workspace never takes the configured default project.
Scope resolve_scope(const McpClient& client, const std::optional<Uuid>& workspace,
                    const std::optional<Uuid>& project) {
  // The configuration is not read on this path: workspace W without a project gives W and no
  // project. Without an explicit workspace, a given project is paired with the default workspace.
  if (workspace) return {workspace, project};
  const auto config = client.effective_config();
  return {configured(config.default_workspace_id),
          project ? project : configured(config.default_project_id)};
}

namespace json = types::json;

struct LessonCaptureBody {
  std::optional<std::string> category;
  std::string impact;
  std::optional<std::vector<std::string>> keywords;
  std::string prevention;
  std::optional<Uuid> project_id;
  std::optional<std::string> severity;
  std::string title;
  std::string trigger;
  std::optional<Uuid> workspace_id;
};

const json::Record& describe(const LessonCaptureBody*) {
  using R = LessonCaptureBody;
  // Both objects are static because the function returns a reference to the record, which must
  // outlive the call.
  static constexpr json::Field fields[] = {
      json::field<&R::category>("category").written_as_null(),
      json::field<&R::impact>("impact"),
      json::field<&R::keywords>("keywords").written_as_null(),
      json::field<&R::prevention>("prevention"),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::severity>("severity").written_as_null(),
      json::field<&R::title>("title"),
      json::field<&R::trigger>("trigger"),
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr json::Record record{"LessonCaptureBody", fields};
  return record;
}

}  // namespace

// Adds nothing for a missing or blank value, so an empty filter never reaches the query string. A
// value such as "  open " is sent as "open".
void push_query_param(std::vector<std::string>& params, std::string_view key,
                      const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.empty()) return;
  push_encoded_param(params, key, std::string(trimmed));
}

nlohmann::json normalize_decisions_payload(nlohmann::json&& answer,
                                           const std::optional<std::string>& sort) {
  if (answer.is_array()) {
    // Counted before the move below, which gives the array away. It is the number of items in this
    // answer: three decisions give a total of 3.
    const auto total = answer.size();
    nlohmann::json out = nlohmann::json::object();
    out["items"] = std::move(answer);
    out["total"] = total;
    out["next_offset"] = nullptr;
    // A bare array does not say how it was ordered, so the requested sort is reported, or
    // "relevance" when none was given.
    out["sort"] = sort.value_or("relevance");
    out["scope"] = nullptr;
    out["degraded"] = nlohmann::json::array({warning(std::string(kLegacyArray))});
    out["legacy_array"] = true;
    return out;
  }
  if (answer.is_object()) {
    if (!answer.contains("items")) {
      nlohmann::json items = nlohmann::json::array();
      // The first name present wins, so "results" goes before "decisions". The list moves to
      // "items" and its old member is erased; with both present, "decisions" stays in the object
      // as it was. With neither, "items" becomes an empty array.
      for (const char* name : {"results", "decisions"}) {
        if (auto it = answer.find(name); it != answer.end()) {
          items = std::move(*it);
          answer.erase(name);
          break;
        }
      }
      answer["items"] = std::move(items);
    }
    // Added before the version check, so versioned and unversioned objects both leave here with
    // the member. An existing value is kept.
    if (!answer.contains("degraded")) answer["degraded"] = nlohmann::json::array();
    if (answer.contains("schema_version")) return std::move(answer);
    answer["legacy_array"] = true;
    // Warnings the service already sent stay ahead of this one. A "degraded" member of another
    // kind is left alone, and then only legacy_array marks the answer.
    if (auto& degraded = answer["degraded"]; degraded.is_array()) {
      degraded.push_back(warning(std::string(kNoSchema)));
    }
    return std::move(answer);
  }
  // Reached by null, strings, numbers and booleans. The caller gets an empty list whose warning
  // quotes the payload, rather than an error.
  nlohmann::json out = nlohmann::json::object();
  out["items"] = nlohmann::json::array();
  out["total"] = 0;
  // The replace handler swaps invalid UTF-8 for a replacement character; the default strict
  // handler would throw while the warning is being built.
  out["degraded"] = nlohmann::json::array(
      {warning(std::string(kUnexpected) +
               answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))});
  out["legacy_array"] = true;
  return out;
}

Result<types::JsonValue, ClientError> fetch_decisions_with_parity(const McpClient& client,
                                                                  const DecisionListQuery& query) {
  const Scope scope = resolve_scope(client, query.workspace_id, query.project_id);
  // Checked before any request is made; a project alone is not enough.
  if (!scope.workspace) {
    return qx::err(ClientError::Validation{"workspace_id is required for decisions"});
  }
  std::vector<std::string> params;
  params.push_back("workspace_id=" + scope.workspace->to_string());
  if (scope.project) params.push_back("project_id=" + scope.project->to_string());
  push_query_param(params, "query", query.query);
  push_query_param(params, "category", query.category);
  push_query_param(params, "sort", query.sort);
  push_query_param(params, "status", query.status);
  push_query_param(params, "since", query.since);
  push_query_param(params, "source", query.source);
  if (query.offset) params.push_back("offset=" + std::to_string(*query.offset));
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  // Always sent, asking for the object form; the normalizing step below still accepts an answer
  // that ignores it.
  params.push_back("format=envelope");
  std::string path = "/memory/decisions?";
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) path += '&';
    path += params[i];
  }
  auto answer = client.get<types::JsonValue>(path);
  // A failed request is returned as it is; only a received payload is normalized.
  if (!answer) return answer;
  return types::JsonValue(normalize_decisions_payload(answer->take(), query.sort));
}

Result<types::JsonValue, ClientError> get_decision_trace(const McpClient& client,
                                                         const Uuid& decision_id) {
  return client.get<types::JsonValue>("/memory/decisions/" + decision_id.to_string() + "/trace");
}

Result<types::JsonValue, ClientError> capture_lesson(const McpClient& client,
                                                     const LessonCaptureRequest& lesson,
                                                     const UserScopeCacheInvalidator& invalidate) {
  // Unlike the decision list, a lesson is still posted when no workspace can be resolved.
  const Scope scope = resolve_scope(client, lesson.workspace_id, lesson.project_id);
  const LessonCaptureBody body{.category = lesson.category,
                               .impact = lesson.impact,
                               .keywords = lesson.keywords,
                               .prevention = lesson.prevention,
                               .project_id = scope.project,
                               .severity = lesson.severity,
                               .title = lesson.title,
                               .trigger = lesson.trigger,
                               .workspace_id = scope.workspace};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  auto answer = client.post<types::JsonValue>("/lessons", out);
  // Cached responses are dropped only after a successful post; a failed one leaves the cache as it
  // was.
  if (answer) {
    for (const ResponseCacheKind& kind : cache_kind::AFTER_MEMORY_WRITE) {
      // A supplied callback takes the place of the built-in invalidation and is called once for
      // each kind's prefix.
      if (invalidate) {
        invalidate(client.cache(), kind.prefix);
      } else {
        invalidate_user_scope_cache(client.cache(), kind.prefix);
      }
    }
  }
  return answer;
}

}  // namespace qx::client
