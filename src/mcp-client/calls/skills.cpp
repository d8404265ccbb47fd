/*
 * Turns each skill operation into one client request, with the skill's id in the path, listing
 * filters in the query string and everything else in a JSON body. The describe overloads hold the
 * member names and order that OutgoingBody::from_record writes for each body struct. Only the
 * listing falls back to the configured workspace; matching, creation and export send just the ids
 * they are given. Import takes a finished body and moves it on, and a run sets its own time-out
 * and retry budget. Replies and errors go back to the caller as the client returned them.
 */
#include "mcp-client/calls/skills.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {
// Upper bound for per_page. A larger limit is lowered to it without an error, so a caller wanting
// more skills cannot get them by raising the limit.
constexpr std::int64_t kSkillPageSizeMax = 100;

struct SkillMatchBody {
  std::optional<std::int32_t> limit;
  std::string message;
  std::optional<types::Uuid> workspace_id;
};

// The pointer is never read; its type alone picks the overload. The record and the field array it
// refers to are static, so the returned reference stays valid after the call.
const types::json::Record& describe(const SkillMatchBody*) {
  namespace json = types::json;
  // The two optional members differ when unset: limit is written as null, workspace_id is left
  // out. Message "deploy" with neither gives {"limit":null,"message":"deploy"}.
  static constexpr json::Field fields[] = {
      json::field<&SkillMatchBody::limit>("limit").written_as_null(),
      json::field<&SkillMatchBody::message>("message"),
      json::field<&SkillMatchBody::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{"SkillMatchBody", fields};
  return record;
}

struct SkillShareBody {
  std::string scope;
};

const types::json::Record& describe(const SkillShareBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&SkillShareBody::scope>("scope"),
  };
  static constexpr types::json::Record record{"SkillShareBody", fields};
  return record;
}

// A UUID's text is hex digits and hyphens, so it needs no percent-encoding in a path. update_skill
// builds the same path by itself, so a change of prefix has to be made there too.
std::string skills_path_of(const types::Uuid& skill_id) { return "/skills/" + skill_id.to_string(); }
}  // namespace

std::string list_skills_path(const SkillListQuery& query, const types::ClientConfig& config) {
  // The default applies whenever the workspace is missing, even if a project is named; that
  // project then goes out beside the default workspace.
  const auto workspace = query.workspace_id
                             ? query.workspace_id
                             : types::Uuid::parse_optional(config.default_workspace_id);
  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (query.project_id) params.push_back("project_id=" + query.project_id->to_string());
  // These three are handed on as given, with no trimming here, unlike the query text below.
  push_encoded_param(params, "scope", query.scope);
  push_encoded_param(params, "status", query.status);
  push_encoded_param(params, "category", query.category);
  // "  deploy  " is sent as "deploy", and a text of nothing but white space adds no parameter at
  // all. The trimmed view points into the caller's string, so it is copied before it is handed on.
  if (query.query) {
    const std::string_view trimmed = types::trim_white_space(*query.query);
    if (!trimmed.empty()) push_encoded_param(params, "query", std::string(trimmed));
  }
  // An explicit false is sent as "false", which is a different request from leaving the filter
  // unset.
  if (query.is_personal) params.push_back(std::string("is_personal=") + (*query.is_personal ? "true" : "false"));
  if (query.limit) {
    // Held to the range at both ends: 0 and -5 become 1, 250 becomes 100, and 25 stays 25. An
    // unset limit sends no per_page.
    params.push_back("per_page=" + std::to_string(std::clamp<std::int64_t>(*query.limit, 1, kSkillPageSizeMax)));
  }
  return path_with_query("/skills", params);
}

Result<types::JsonValue, types::ClientError> list_skills(const McpClient& client, const SkillListQuery& query) {
  return client.get<types::JsonValue>(list_skills_path(query, client.config()));
}

// Takes no configuration, so a caller that wants the default workspace must resolve it first and
// pass it in.
OutgoingBody match_skills_body(std::string_view message,
                               const std::optional<types::Uuid>& workspace_id,
                               std::optional<std::int32_t> limit) {
  const SkillMatchBody body{
      .limit = limit, .message = std::string(message), .workspace_id = workspace_id};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> match_skills(const McpClient& client, std::string_view message,
                                                          const std::optional<types::Uuid>& workspace_id,
                                                          std::optional<std::int32_t> limit) {
  const auto body = match_skills_body(message, workspace_id, limit);
  return client.request<types::JsonValue>("POST", "/skills/match", &body);
}

// update_skill writes this record without BodyText::by_name, so the order of this list is the
// order in the text sent, and moving an entry changes that text. A change of priority to 5 alone
// gives {"priority":5}.
const types::json::Record& describe(const SkillUpdateRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&SkillUpdateRequest::title>("title"),
      json::field<&SkillUpdateRequest::description>("description"),
      json::field<&SkillUpdateRequest::instruction_body>("instruction_body"),
      json::field<&SkillUpdateRequest::trigger_patterns>("trigger_patterns"),
      json::field<&SkillUpdateRequest::trigger_regex>("trigger_regex"),
      json::field<&SkillUpdateRequest::categories>("categories"),
      json::field<&SkillUpdateRequest::actions>("actions"),
      json::field<&SkillUpdateRequest::capability_manifest>("capability_manifest"),
      json::field<&SkillUpdateRequest::scope>("scope"),
      json::field<&SkillUpdateRequest::status>("status"),
      json::field<&SkillUpdateRequest::is_personal>("is_personal"),
      json::field<&SkillUpdateRequest::priority>("priority"),
      json::field<&SkillUpdateRequest::change_summary>("change_summary"),
  };
  static constexpr json::Record record{"SkillUpdateRequest", fields};
  return record;
}

// An update with nothing set is not stopped here: the PATCH is still sent, with "{}" as its body.
Result<types::JsonValue, types::ClientError> update_skill(const McpClient& client, const types::Uuid& skill_id,
                                                          const SkillUpdateRequest& update) {
  const auto body = OutgoingBody::from_record(update);
  return client.request<types::JsonValue>("PATCH", "/skills/" + skill_id.to_string(), &body);
}

Result<types::JsonValue, types::ClientError> get_skill(const McpClient& client,
                                                       const types::Uuid& skill_id) {
  return client.request<types::JsonValue>("GET", skills_path_of(skill_id));
}

Result<types::JsonValue, types::ClientError> delete_skill(const McpClient& client,
                                                          const types::Uuid& skill_id) {
  return client.request<types::JsonValue>("DELETE", skills_path_of(skill_id));
}

// Name, title, instruction_body, trigger_patterns and status are not optional and so have no unset
// state. Nothing here checks them for being empty; that is left to the caller.
const types::json::Record& describe(const SkillCreateBody*) {
  namespace json = types::json;
  using R = SkillCreateBody;
  static constexpr json::Field fields[] = {
      json::field<&R::name>("name"),
      json::field<&R::title>("title"),
      json::field<&R::instruction_body>("instruction_body"),
      json::field<&R::description>("description"),
      json::field<&R::trigger_patterns>("trigger_patterns"),
      json::field<&R::trigger_regex>("trigger_regex"),
      json::field<&R::categories>("categories"),
      json::field<&R::actions>("actions"),
      json::field<&R::capability_manifest>("capability_manifest"),
      json::field<&R::scope>("scope"),
      json::field<&R::is_personal>("is_personal"),
      json::field<&R::priority>("priority"),
      json::field<&R::status>("status"),
      json::field<&R::source_tool>("source_tool"),
      json::field<&R::source_file>("source_file"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
  };
  static constexpr json::Record record{"SkillCreateBody", fields};
  return record;
}

// The skill ids are plain strings here, not Uuid values as elsewhere, so their form is not checked
// before they are sent.
const types::json::Record& describe(const SkillExportBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&SkillExportBody::skill_ids>("skill_ids"),
      json::field<&SkillExportBody::format>("format"),
      json::field<&SkillExportBody::scope>("scope"),
      json::field<&SkillExportBody::workspace_id>("workspace_id"),
  };
  static constexpr json::Record record{"SkillExportBody", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> create_skill(const McpClient& client,
                                                          const SkillCreateBody& body) {
  const auto outgoing = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/skills", &outgoing);
}

// The body is consumed: once it has been moved into the request, the caller must not use it again.
Result<types::JsonValue, types::ClientError> import_skills(const McpClient& client,
                                                           OutgoingBody&& body, bool from_file) {
  RequestOptions options;
  options.body_holds_read_files = from_file;
  // Set for every import, whatever from_file says. A caller therefore has to pass a body whose
  // texts were already judged, because this function does not look at them.
  options.body_judged = true;
  return client.request<types::JsonValue>("POST", "/skills/import", std::move(body), options);
}

Result<types::JsonValue, types::ClientError> export_skills(const McpClient& client,
                                                           const SkillExportBody& body) {
  const auto outgoing = OutgoingBody::from_record(body, BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/skills/export", &outgoing);
}

// The scope word is sent as given; an unknown or empty one is not caught here.
Result<types::JsonValue, types::ClientError> share_skill(const McpClient& client,
                                                         const types::Uuid& skill_id,
                                                         std::string_view scope) {
  const auto outgoing =
      OutgoingBody::from_record(SkillShareBody{.scope = std::string(scope)}, BodyText::by_name);
  return client.request<types::JsonValue>("POST", skills_path_of(skill_id) + "/share", &outgoing);
}

// harness_capabilities is the one member that is not optional, so a caller has to decide its value
// for each run.
const types::json::Record& describe(const SkillRunRequest*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&SkillRunRequest::params>("params"),
      json::field<&SkillRunRequest::session_id>("session_id"),
      json::field<&SkillRunRequest::dry_run>("dry_run"),
      json::field<&SkillRunRequest::harness_capabilities>("harness_capabilities"),
      json::field<&SkillRunRequest::repair_policy>("repair_policy"),
  };
  static constexpr json::Record record{"SkillRunRequest", fields};
  return record;
}

Result<types::JsonValue, types::ClientError> run_skill(const McpClient& client,
                                                       const types::Uuid& skill_id,
                                                       const SkillRunRequest& request,
                                                       std::chrono::milliseconds timeout) {
  const auto body = OutgoingBody::from_record(request);
  RequestOptions options;
  // The limit holds for each attempt, not for the whole call. With one retry allowed, 30000 ms can
  // mean about 60 seconds before the caller hears of a failure.
  options.timeout = timeout;
  // The core sends a POST again after a time-out only when the service
  // cannot have seen it, so a budget of one retry never runs a skill twice.
  options.max_retries = 1;
  return client.request<types::JsonValue>("POST", skills_path_of(skill_id) + "/run",
                                          &body, options);
}

}  // namespace qx::client
