#include "mcp-tools/domains/init/init_input.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {
constexpr std::string_view kAccountModes[] = {"team", "personal", "auto"};
constexpr std::string_view kInitCoreBundle[] = {"core"};
constexpr DisplayTitles kInitTitles{"Initializing Quorvelantrix session",
                                    "Quorvelantrix session ready"};
constexpr std::string_view kInitAliases[] = {"bootstrap", "setup session",
                                             "initialize quorvelantrix"};
constexpr std::string_view kInitTags[] = {"startup", "session", "workspace", "indexing"};
constexpr std::string_view kInitExamples[] = {"initialize context for this repo",
                                              "start a new Quorvelantrix session for this folder"};
constexpr SearchCard kInitCard{
    "medium",
    false,
    false,
    "First call in a new session to resolve workspace/project state and bootstrap indexing "
    "context.",
    "Do not use for ordinary turn-by-turn retrieval after the session is already initialized.",
    kInitAliases,
    kInitTags,
    kInitExamples};

}  // namespace

const types::json::Record& describe(const InitInput*) {
  namespace j = types::json;
  static constexpr j::Field fields[] = {
      j::field<&InitInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (UUID). Auto-detected from folder if omitted. The "
                                 "response echoes the resolved workspace_id for later tool calls.",
                  .format = "uuid"}),
      j::field<&InitInput::project_id>("project_id")
          .facts({.description =
                      "Project ID (UUID). Auto-detected from folder if omitted. Reuse the "
                      "resolved project_id from init/context for project-scoped "
                      "memory/session/skill writes and lookups.",
                  .format = "uuid"}),
      j::field<&InitInput::folder_path>("folder_path")
          .facts({.description = "Absolute path to the project folder for auto-detection."}),
      j::field<&InitInput::repository_url>("repository_url")
          .facts({.description = "Optional Git remote for hosted gateways that cannot inspect "
                                 "folder_path. SSH/HTTPS credentials are stripped before the "
                                 "canonical repository identity is sent."}),
      j::field<&InitInput::session_id>("session_id")
          .facts({.description = "Session identifier used for post-compaction restore lookup."}),
      j::field<&InitInput::context_hint>("context_hint")
          .facts({.description =
                      "RECOMMENDED: Pass the user's first message here for semantic search."}),
      j::field<&InitInput::include_recent_memory>("include_recent_memory")
          .facts({.description = "Include recent memory events (default: true)"}),
      j::field<&InitInput::include_decisions>("include_decisions")
          .facts({.description = "Include recent decisions (default: true)"}),
      j::field<&InitInput::allow_no_workspace>("allow_no_workspace")
          .facts({.description = "Allow init even if no workspace is resolved"}),
      j::field<&InitInput::skip_project_creation>("skip_project_creation")
          .facts({.description = "Skip automatic project creation/matching"}),
      j::field<&InitInput::client_name>("client_name")
          .facts({.description = "Client name (e.g. 'claude', 'cursor')"}),
      j::field<&InitInput::auto_index>("auto_index")
          .facts({.description = "Automatically index project files. Defaults to true on first "
                                 "init, false on subsequent inits."}),
      j::field<&InitInput::auto_update>("auto_update")
          .facts({.description = "Automatically update MCP binary when init detects a newer "
                                 "version (default: true)"}),
      j::field<&InitInput::is_post_compact>("is_post_compact")
          .facts({.description = "Set true immediately after context compaction to restore "
                                 "snapshots/transcripts when hooks are unavailable."}),
      j::field<&InitInput::force>("force").facts(
          {.description =
               "Force a full API call even if session is already initialized (default: false)"}),
      j::field<&InitInput::account_mode>("account_mode")
          .facts({.description = "Execution mode override: team, personal, or auto",
                  .words = kAccountModes}),
  };
  static constexpr j::Record record{"InitInput", fields};
  return record;
}

constexpr ToolDeclaration INIT_TOOL{
    .name = "init",
    .title = "Initialize Session",
    .description =
        "Initialize a Quorvelantrix session. Call this FIRST in every conversation to "
        "load workspace context, lessons, and rules.",
    .category = ToolCategory::Session,
    .annotations = {.requires_confirmation = true, .idempotent = true, .open_world = true},
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .core = true,
                           .consolidated = true,
                           .always_on = true,
                           .bundles = kInitCoreBundle},
              .titles = &kInitTitles,
              .card = &kInitCard},
    .input = &types::json::record_of<InitInput>,
    .schema_description = "Initialize a Quorvelantrix session",
};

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
      identity = url.starts_with(client::kRemoteIdentityPrefix)
                     ? client::normalize_repository_remote_identity(url)
                     : client::normalize_git_remote_url(url);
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
  return std::optional<std::string>(client::repository_identity_https_url(*identity));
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

}  // namespace qx::tools
