#include "mcp-client/calls/capsule_create.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

using types::Uuid;

void put_text(nlohmann::json& body, const char* name, const std::optional<std::string>& value) {
  if (value) body[name] = *value;
}

void put_id(nlohmann::json& body, const char* name, const std::optional<Uuid>& value) {
  if (value) body[name] = value->to_string();
}

// Session capsules fall back to `fallback`; others leave the member out.
template <class T, class D>
void put_session_default(nlohmann::json& body, const char* name, const std::optional<T>& value,
                         bool session, const D& fallback) {
  if (value) {
    body[name] = *value;
  } else if (session) {
    body[name] = fallback;
  }
}

void put_value_list(nlohmann::json& body, const char* name,
                    std::optional<std::vector<types::JsonValue>>& items) {
  if (!items || items->empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (types::JsonValue& item : *items) list.push_back(item.take());
  body[name] = std::move(list);
}

}  // namespace

bool is_session_capsule_request(const CapsuleCreateRequest& request) {
  return request.scope && *request.scope == "session";
}

CapsuleScopeResolution resolve_capsule_scope(CapsuleCreateRequest& request,
                                             const types::ClientConfig& config,
                                             const IndexedProjects& registry) {
  CapsuleScopeResolution out;
  out.workspace_id = request.workspace_id;
  if (!out.workspace_id) out.workspace_id = Uuid::parse_optional(config.default_workspace_id);
  if (is_session_capsule_request(request)) {
    if (request.transcript_id) {
      out.resolution_method = "transcript_id";
      out.confidence = 1.0F;
      out.resolved_from = request.transcript_id->to_string();
    } else {
      out.resolution_method = "session_id";
      out.confidence = 0.9F;
      out.resolved_from = request.session_id;
    }
    return out;
  }
  std::optional<Uuid> project = request.project_id;
  if (!project) project = Uuid::parse_optional(config.default_project_id);
  if (project) {
    out.resolution_method = "explicit";
    out.confidence = 1.0F;
    out.project_id = project;
    return out;
  }
  if (request.folder_path) {
    if (auto found = registry.fresh_project_id(*request.folder_path)) {
      // The body built next carries the project and so defaults to it.
      request.project_id = found;
      out.resolution_method = "folder_path";
      out.confidence = 0.95F;
      out.resolved_from = request.folder_path;
      out.project_id = found;
      return out;
    }
  }
  if (request.project_name) {
    out.resolution_method = "project_name";
    out.resolved_from = request.project_name;
    return out;
  }
  out.resolution_method = "workspace";
  return out;
}

nlohmann::json build_capsule_create_body(CapsuleCreateRequest request,
                                         const types::ClientConfig& config) {
  const std::optional<Uuid> workspace =
      request.workspace_id ? request.workspace_id : Uuid::parse_optional(config.default_workspace_id);
  const std::optional<Uuid> project =
      request.project_id ? request.project_id : Uuid::parse_optional(config.default_project_id);
  // A defaulted scope is never "session".
  const bool session = is_session_capsule_request(request);
  nlohmann::json body = nlohmann::json::object();
  body["scope"] = request.scope ? *request.scope : (project ? "project" : "workspace");
  put_id(body, "workspace_id", workspace);
  put_id(body, "project_id", project);
  put_text(body, "session_id", request.session_id);
  put_id(body, "transcript_id", request.transcript_id);
  put_text(body, "folder_path", request.folder_path);
  put_text(body, "project_name", request.project_name);
  put_value_list(body, "pin_items", request.pin_items);
  if (request.notes && !types::trim_white_space(*request.notes).empty()) {
    body["notes"] = *request.notes;
  }
  put_value_list(body, "external_refs", request.external_refs);
  put_text(body, "name", request.name);
  put_session_default(body, "purpose", request.purpose, session, "handoff");
  put_session_default(body, "mode", request.mode, session, "snapshot");
  if (request.sections) body["sections"] = *request.sections;
  put_text(body, "audience", request.audience);
  put_session_default(body, "include_personal", request.include_personal, session, true);
  put_session_default(body, "include_code", request.include_code, session, "lazy");
  put_session_default(body, "redaction_level", request.redaction_level, session, "standard");
  put_text(body, "permissions", request.permissions);
  if (request.max_inline_tokens) body["max_inline_tokens"] = *request.max_inline_tokens;
  if (request.refresh_if_stale) body["refresh_if_stale"] = *request.refresh_if_stale;
  return body;
}

}  // namespace qx::client
