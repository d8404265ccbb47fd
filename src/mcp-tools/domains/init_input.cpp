#include "mcp-tools/domains/init_input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-session/checkout_identity.hpp"
#include "mcp-session/remote_identity.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/client_config.hpp"
#include "mcp-types/settings.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {

const types::json::Record& describe(const InitInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&InitInput::workspace_id>("workspace_id"),
      j::field<&InitInput::project_id>("project_id"),
      j::field<&InitInput::folder_path>("folder_path"),
      j::field<&InitInput::repository_url>("repository_url"),
      j::field<&InitInput::session_id>("session_id"),
      j::field<&InitInput::context_hint>("context_hint"),
      j::field<&InitInput::include_recent_memory>("include_recent_memory"),
      j::field<&InitInput::include_decisions>("include_decisions"),
      j::field<&InitInput::allow_no_workspace>("allow_no_workspace"),
      j::field<&InitInput::skip_project_creation>("skip_project_creation"),
      j::field<&InitInput::client_name>("client_name"),
      j::field<&InitInput::auto_index>("auto_index"),
      j::field<&InitInput::auto_update>("auto_update"),
      j::field<&InitInput::is_post_compact>("is_post_compact"),
      j::field<&InitInput::force>("force"),
      j::field<&InitInput::account_mode>("account_mode"),
  };
  static constexpr j::Record record{"InitInput", fields};
  return record;
}

const ToolDefinition& init_tool_definition() {
  static const ToolDefinition definition{
      .name = "init",
      .title = "Initialize Session",
      .description =
          "Initialize a Quorvelantrix session. Call this FIRST in every conversation to "
          "load workspace context, lessons, and rules.",
      .read_only = false,
      .destructive = false,
      .requires_confirmation = true,
      .idempotent = true,
      .long_running = false,
      .open_world = true,
      .category = ToolCategory::Session,
  };
  return definition;
}

nlohmann::json init_input_schema() {
  SchemaBuilder b;
  b.description = "Initialize a Quorvelantrix session";
  schema_add_uuid(b, "workspace_id",
                  "Workspace ID (UUID). Auto-detected from folder if omitted. The response echoes "
                  "the resolved workspace_id for later tool calls.",
                  false);
  schema_add_uuid(b, "project_id",
                  "Project ID (UUID). Auto-detected from folder if omitted. Reuse the resolved "
                  "project_id from init/context for project-scoped memory/session/skill writes and "
                  "lookups.",
                  false);
  schema_add_string(b, "folder_path", "Absolute path to the project folder for auto-detection.",
                    false);
  schema_add_string(b, "repository_url",
                    "Optional Git remote for hosted gateways that cannot inspect folder_path. "
                    "SSH/HTTPS credentials are stripped before the canonical repository identity "
                    "is sent.",
                    false);
  schema_add_string(b, "session_id", "Session identifier used for post-compaction restore lookup.",
                    false);
  schema_add_string(b, "context_hint",
                    "RECOMMENDED: Pass the user's first message here for semantic search.", false);
  schema_add_boolean(b, "include_recent_memory", "Include recent memory events (default: true)");
  schema_add_boolean(b, "include_decisions", "Include recent decisions (default: true)");
  schema_add_boolean(b, "allow_no_workspace", "Allow init even if no workspace is resolved");
  schema_add_boolean(b, "skip_project_creation", "Skip automatic project creation/matching");
  schema_add_string(b, "client_name", "Client name (e.g. 'claude', 'cursor')", false);
  schema_add_boolean(b, "auto_index",
                     "Automatically index project files. Defaults to true on first init, false on "
                     "subsequent inits.");
  schema_add_boolean(
      b, "auto_update",
      "Automatically update MCP binary when init detects a newer version (default: true)");
  schema_add_boolean(b, "is_post_compact",
                     "Set true immediately after context compaction to restore "
                     "snapshots/transcripts when hooks are unavailable.");
  schema_add_boolean(
      b, "force", "Force a full API call even if session is already initialized (default: false)");
  schema_add_string_enum(b, "account_mode", "Execution mode override: team, personal, or auto",
                         {"team", "personal", "auto"}, false);
  return build_object_schema(std::move(b));
}

bool concise_tool_text_from(const std::optional<std::string>& value) {
  if (!value || !types::valid_utf8(*value)) return true;
  const std::string word = types::ascii_lowercase(*value);
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

bool concise_tool_text_enabled() {
  return concise_tool_text_from(types::current_settings().concise_tool_text);
}

bool repository_url_shape_ok(std::string_view url) {
  return !url.empty() && url.size() <= 8192 && types::trim_white_space(url) == url &&
         types::valid_utf8(url) && !types::has_control_character(url);
}

Result<std::optional<std::string>, types::ClientError> canonical_repository_url(
    const std::optional<std::string>& repository_url,
    const std::optional<std::string>& folder_path) {
  std::optional<std::string> identity;
  if (repository_url) {
    const std::string_view url = *repository_url;
    if (repository_url_shape_ok(url)) {
      identity = url.starts_with(session::kRemoteIdentityPrefix)
                     ? session::normalize_repository_remote_identity(url)
                     : session::normalize_git_remote_url(url);
    }
    if (!identity) {
      return err(
          types::ClientError(types::ClientError::Validation{std::string(INVALID_REPOSITORY_URL)}));
    }
  } else if (folder_path) {
    auto found = session::repository_remote_identity_of_checkout(*folder_path);
    if (found && *found) identity = std::move(**found);
  }
  if (!identity) return std::optional<std::string>();
  return std::optional<std::string>(session::repository_identity_https_url(*identity));
}

InitDerived derive_init_values(const InitInput& input,
                               const std::optional<std::string>& request_session_id,
                               const std::optional<types::Uuid>& request_workspace,
                               const std::optional<types::Uuid>& request_project) {
  InitDerived d;
  if (input.session_id) {
    const auto trimmed = types::trim_white_space(*input.session_id);
    if (!trimmed.empty()) d.session_id = std::string(trimmed);
  }
  if (!d.session_id) d.session_id = request_session_id;
  d.post_compact = input.is_post_compact.value_or(false);
  d.full_init = input.force.value_or(false) || d.post_compact;

  const auto named_workspace = types::Uuid::parse_optional(input.workspace_id);
  const auto named_project = types::Uuid::parse_optional(input.project_id);
  d.workspace = named_workspace ? named_workspace : request_workspace;
  d.project = named_project ? named_project : request_project;
  d.pinned_workspace = d.workspace;
  d.pinned_project = d.project;
  // With a folder, scope that only the request pinned is set aside so the
  // folder decides; the pinned copy keeps it.
  if (input.folder_path) {
    if (!named_workspace) d.workspace.reset();
    if (!named_project) d.project.reset();
  }
  d.windsurf = input.client_name && *input.client_name == "windsurf";
  return d;
}

Result<InitInput, types::ClientError> decode_init_input(nlohmann::json arguments) {
  auto input = types::json::from_value<InitInput>(std::move(arguments));
  if (!input) {
    return err(
        types::ClientError(types::ClientError::Validation{std::move(input).error().message}));
  }
  return std::move(*input);
}

}  // namespace qx::tools
