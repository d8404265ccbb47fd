/*
 * Turns one decoded input into a MediaCall and runs the action it names. Workspace and project are
 * settled first, each from the explicit argument or else from a session snapshot that is taken at
 * most once per call. The content-type filters are normalised next, and the route table is
 * consulted last. The first step that fails ends the call with its own error, so an action runs
 * only with a settled scope and canonical filters.
 */
#include "mcp-tools/domains/media/dispatch.hpp"

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/media/index.hpp"
#include "mcp-tools/domains/media/normalize.hpp"
#include "mcp-tools/domains/scope/target_project.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// Blank text counts as absent throughout the scope rules, so a workspace_id of "  " falls back to
// the session instead of being refused as a bad id.
bool media_non_blank(const std::optional<std::string>& text) {
  return text && !types::trim_white_space(*text).empty();
}

// One copy of the session's state serves both the workspace and the project
// fallback of a call; it is taken only when one of them needs it.
const session::SessionSnapshot& media_session_snapshot(
    const MediaToolHandles& handles, std::optional<session::SessionSnapshot>& taken) {
  if (!taken) {
    taken = handles.sessions ? handles.sessions->snapshot_state() : session::SessionSnapshot{};
  }
  return *taken;
}

Result<std::optional<types::Uuid>, types::ClientError> resolve_media_workspace(
    const MediaToolHandles& handles, const MediaInput& input,
    std::optional<session::SessionSnapshot>& snapshot) {
  if (media_non_blank(input.workspace_id)) {
    auto id = types::Uuid::parse(types::trim_white_space(*input.workspace_id));
    if (!id) return err(media_refusal("Invalid workspace_id"));
    return std::optional<types::Uuid>(*id);
  }
  return media_session_snapshot(handles, snapshot).workspace_id;
}

// project_id comes before target_project, and the session comes last. With a non-blank project_id
// the target is not looked at, even if it names no child.
Result<std::optional<types::Uuid>, types::ClientError> resolve_media_project(
    const MediaToolHandles& handles, const MediaInput& input,
    std::optional<session::SessionSnapshot>& snapshot) {
  if (media_non_blank(input.project_id)) {
    auto id = types::Uuid::parse(types::trim_white_space(*input.project_id));
    if (!id) return err(media_refusal("Invalid project_id"));
    return std::optional<types::Uuid>(*id);
  }
  if (media_non_blank(input.target_project)) {
    const std::string target(types::trim_white_space(*input.target_project));
    // A child can only be looked up through the session, so without one a named target is refused
    // rather than dropped in favour of no project.
    if (!handles.sessions) {
      return err(media_refusal("target_project '" + target +
                               "' requires init from a multi-project parent folder first"));
    }
    auto child = resolve_target_project(*handles.sessions, input.target_project);
    if (!child) return err(std::move(child).error());
    // A lookup that succeeds without naming a project becomes empty text here and goes through the
    // same parse as a malformed id.
    auto id = types::Uuid::parse(child->value_or(""));
    if (!id) {
      return err(media_refusal("Resolved child project '" + target + "' has an invalid project_id"));
    }
    return std::optional<types::Uuid>(*id);
  }
  return media_session_snapshot(handles, snapshot).project_id;
}

// Entries whose project_id does not parse are skipped without failing the call. Repeated ids are
// kept, in the order the entries come.
std::vector<types::Uuid> media_related_project_ids(const MediaToolHandles& handles) {
  std::vector<types::Uuid> ids;
  if (!handles.sessions) return ids;
  for (const auto& [key, entry] : handles.sessions->clone_session_entries()) {
    if (auto id = types::Uuid::parse(entry.project_id)) ids.push_back(*id);
  }
  return ids;
}

// The names come from MEDIA_ACTIONS, not from the route table in media_action_of. A new action has
// to be added to both, or it is offered without a route or routed without being offered.
std::string unknown_media_action_message(std::string_view action) {
  std::string names;
  for (std::string_view name : MEDIA_ACTIONS) {
    if (!names.empty()) names += ", ";
    names += name;
  }
  return "Unknown action: " + std::string(action) + ". Available actions: " + names;
}

}  // namespace

// The comparison is exact, so "list" routes while "List" or " list" does not; run_media_call
// lower-cases the word beforehand but does not trim it.
std::optional<MediaAction> media_action_of(std::string_view action) {
  struct Route {
    std::string_view action;
    MediaAction run;
  };
  static constexpr Route kMediaRoutes[] = {
      {"index", &index_media_action},   {"status", &run_media_status},
      {"search", &run_media_search},    {"get_clip", &run_media_get_clip},
      {"list", &run_media_list},        {"delete", &run_media_delete},
  };
  for (const Route& route : kMediaRoutes) {
    if (route.action == action) return route.run;
  }
  return std::nullopt;
}

Result<MediaScope, types::ClientError> resolve_media_scope(const MediaToolHandles& handles,
                                                           const MediaInput& input) {
  // Shared by both resolvers, so a workspace and a project that both fall back come from the same
  // moment of the session, even if it changes in between.
  std::optional<session::SessionSnapshot> snapshot;
  auto workspace = resolve_media_workspace(handles, input, snapshot);
  if (!workspace) return err(std::move(workspace).error());
  auto project = resolve_media_project(handles, input, snapshot);
  if (!project) return err(std::move(project).error());
  return MediaScope{*workspace, *project};
}

ToolOutcome run_media_call(const MediaToolHandles& handles, const MediaInput& input) {
  std::string action = types::unicode_lowercase(input.action);
  const bool has_explicit_project =
      media_non_blank(input.project_id) || media_non_blank(input.target_project);
  auto scope = resolve_media_scope(handles, input);
  if (!scope) return err(std::move(scope).error());
  std::optional<std::string> content_type;
  // Only an absent content_type skips this. Blank text still goes to the normaliser, whose refusal
  // ends the call.
  if (input.content_type) {
    auto canonical = normalize_media_content_type(*input.content_type);
    if (!canonical) return err(std::move(canonical).error());
    content_type = std::move(canonical).value();
  }
  auto content_types = normalize_media_content_types(input.content_types);
  if (!content_types) return err(std::move(content_types).error());

  // Scope and filters are checked for every call, an unknown action too, so
  // a bad argument is named before the action is. Only list and search widen
  // to the related projects, so only they copy the session's entries.
  const bool widens = action == "list" || action == "search";
  // The call holds references to `handles` and `input`, so it must not outlive this function; an
  // action that needs their data later has to copy it.
  const MediaCall call{.handles = handles,
                       .input = input,
                       .action = action,
                       .scope = *scope,
                       .content_type = std::move(content_type),
                       .content_types = std::move(content_types).value(),
                       .has_explicit_project = has_explicit_project,
                       .related_project_ids = widens ? media_related_project_ids(handles)
                                                     : std::vector<types::Uuid>{}};
  const auto run = media_action_of(call.action);
  if (!run) return err(media_refusal(unknown_media_action_message(call.action)));
  return (*run)(call);
}

}  // namespace qx::tools
