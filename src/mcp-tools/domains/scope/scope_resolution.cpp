#include "mcp-tools/domains/scope/scope_resolution.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

// One place a scope can come from besides the agent's texts.
struct ScopeSource {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// The session binding, the request context and the configured defaults,
// read in that order and each copied once.
struct ScopeFallbacks {
  ScopeSource session;
  ScopeSource request;
  ScopeSource configured;

  std::optional<types::Uuid> workspace() const {
    if (session.workspace_id) return session.workspace_id;
    if (request.workspace_id) return request.workspace_id;
    return configured.workspace_id;
  }
  const ScopeSource* project_source() const {
    for (const ScopeSource* source : {&session, &request, &configured}) {
      if (source->project_id) return source;
    }
    return nullptr;
  }
};

ScopeFallbacks read_fallbacks(const ScopeServices& services) {
  ScopeFallbacks fallbacks;
  if (services.sessions) {
    const session::SessionSnapshot snapshot = services.sessions->snapshot_state();
    fallbacks.session = {snapshot.workspace_id, snapshot.project_id};
  }
  const types::ClientConfig config = services.client.effective_config();
  fallbacks.configured = {types::Uuid::parse_optional(config.default_workspace_id),
                          types::Uuid::parse_optional(config.default_project_id)};
  if (const auto context = client::current_request_context()) {
    fallbacks.request = {context->workspace_id, context->project_id};
  }
  return fallbacks;
}

// Absent or blank: none; otherwise the trimmed text must be a UUID.
Result<std::optional<types::Uuid>, types::ClientError> parse_scope_text(
    const std::optional<std::string>& text, std::string_view field) {
  if (!text) return std::optional<types::Uuid>();
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::optional<types::Uuid>();
  auto parsed = types::Uuid::parse(trimmed);
  if (!parsed) {
    return qx::err(types::ClientError(
        types::ClientError::Validation{fmt::format("Invalid {} UUID: {}", field, trimmed)}));
  }
  return std::optional<types::Uuid>(parsed.value());
}

// The fallback project, kept only beside the workspace it was bound with:
// nothing here asks the service whether a project belongs to a workspace,
// so a project bound under another workspace is left out.
std::optional<types::Uuid> fallback_project(const ScopeFallbacks& fallbacks,
                                            const std::optional<types::Uuid>& workspace) {
  const ScopeSource* source = fallbacks.project_source();
  if (source == nullptr) return std::nullopt;
  if (workspace && source->workspace_id && *source->workspace_id != *workspace) {
    return std::nullopt;
  }
  return source->project_id;
}

std::vector<types::Uuid> related_projects(const ScopeServices& services,
                                          const std::optional<types::Uuid>& project) {
  std::vector<types::Uuid> related;
  if (!services.sessions) return related;
  for (const auto& [name, entry] : services.sessions->clone_session_entries()) {
    auto id = types::Uuid::parse(entry.project_id);
    if (!id || (project && id.value() == *project)) continue;
    if (std::find(related.begin(), related.end(), id.value()) != related.end()) continue;
    related.push_back(id.value());
  }
  return related;
}

}  // namespace

Result<ResolvedScope, types::ClientError> resolve_tool_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text) {
  const ScopeFallbacks fallbacks = read_fallbacks(services);
  auto explicit_workspace = parse_scope_text(workspace_text, "workspace_id");
  if (!explicit_workspace) return qx::err(std::move(explicit_workspace).error());
  auto explicit_project = parse_scope_text(project_text, "project_id");
  if (!explicit_project) return qx::err(std::move(explicit_project).error());

  ResolvedScope scope;
  scope.workspace_id = explicit_workspace.value() ? explicit_workspace.value()
                                                  : fallbacks.workspace();
  if (explicit_project.value()) {
    scope.project_id = explicit_project.value();
    return scope;
  }
  scope.project_id = fallback_project(fallbacks, scope.workspace_id);
  scope.related_project_ids = related_projects(services, scope.project_id);
  return scope;
}

Result<ValidatedScope, types::ClientError> resolve_validated_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text, bool requested_project_is_stale,
    bool skip_fallback_workspace) {
  const ScopeFallbacks fallbacks = read_fallbacks(services);
  auto explicit_workspace = parse_scope_text(workspace_text, "workspace_id");
  if (!explicit_workspace) return qx::err(std::move(explicit_workspace).error());
  auto requested = parse_scope_text(project_text, "project_id");
  if (!requested) return qx::err(std::move(requested).error());

  ValidatedScope scope;
  scope.workspace_id = explicit_workspace.value();
  if (!scope.workspace_id && !skip_fallback_workspace) scope.workspace_id = fallbacks.workspace();
  scope.requested_project_id = requested.value();
  if (requested_project_is_stale) {
    scope.stale_project_id = requested.value();
  } else if (requested.value()) {
    scope.project_id = requested.value();
    return scope;
  }

  std::optional<types::Uuid> candidate = fallback_project(fallbacks, scope.workspace_id);
  if (candidate && candidate == scope.stale_project_id) candidate.reset();
  if (!candidate && scope.stale_project_id) {
    return qx::err(types::ClientError(types::ClientError::Validation{fmt::format(
        "Project scope recovery failed: project_id {} is invalid and no current folder/session "
        "project could be validated. Re-run init(folder_path=\"...\") to reconnect this "
        "workspace.",
        scope.stale_project_id->to_string())}));
  }
  scope.project_id = candidate;
  return scope;
}

Result<ValidatedScope, types::ClientError> recover_stale_scope(
    types::ClientError failure, const ScopeServices&, const std::optional<std::string>&,
    const std::optional<std::string>&) {
  return qx::err(std::move(failure));
}

void annotate_result_with_scope_recovery(nlohmann::json& result, const ValidatedScope& scope) {
  if (!scope.note && !scope.stale_project_id && !scope.reconnected) return;
  if (!result.is_object()) return;
  result["scope_recovered"] = scope.reconnected;
  result["stale_project_id"] = types::uuid_or_null(scope.stale_project_id);
  result["requested_project_id"] = types::uuid_or_null(scope.requested_project_id);
  result["resolved_workspace_id"] = types::uuid_or_null(scope.workspace_id);
  result["resolved_project_id"] = types::uuid_or_null(scope.project_id);
  result["scope_recovery_note"] =
      scope.note ? nlohmann::json(*scope.note) : nlohmann::json(nullptr);
}

}  // namespace qx::tools
