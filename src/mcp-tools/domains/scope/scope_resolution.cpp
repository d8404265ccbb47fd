/*
 * Decides which workspace and project a tool call runs in, from the call's own texts, the session,
 * the request context, the configuration, the current folder and the local index. Both resolvers
 * take the same path: read every source once, parse the texts, hold the folder's binding against
 * the workspace, try the requested project, then try the remembered candidates in order until one
 * fits. The read-style resolver only reports stale ids in a note, while the validated one can also
 * adopt a project's workspace and write a reconnected scope back to the session. After a call has
 * failed, the recovery step runs the validated resolver again with the suspect parts left out.
 * Refusals by the service count as answers here and move the resolution on; other failures end it
 * and go to the caller.
 */
#include "mcp-tools/domains/scope/scope_resolution.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/calls/session.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using ScopeOptionalUuid = std::optional<types::Uuid>;

types::ClientError scope_validation_error(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

bool scope_is_blank(const std::optional<std::string>& text) {
  return !text || types::trim_white_space(*text).empty();
}

// False for an error that is not an HTTP reply, whatever its cause. Such failures are therefore
// never taken for a refusal or a missing project.
bool scope_http_code_is(const types::ClientError& error,
                        std::initializer_list<types::ApiErrorCode> codes) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && std::find(codes.begin(), codes.end(), http->code) != codes.end();
}

// These three codes are read as "this id is not usable by the caller". Any other error leaves the
// question open and has to be passed on.
bool scope_is_access_refusal(const types::ClientError& error) {
  return scope_http_code_is(error, {types::ApiErrorCode::Unauthorized,
                                    types::ApiErrorCode::Forbidden, types::ApiErrorCode::NotFound});
}

// Trimmed, lower-cased (ASCII only), without spaces, hyphens and
// underscores: "My Project" and "my-project" meet as "myproject".
std::string scope_normalized_name(std::string_view name) {
  std::string out;
  for (char c : types::ascii_lowercase(types::trim_white_space(name))) {
    if (c != ' ' && c != '-' && c != '_') out += c;
  }
  return out;
}

// Names at most five projects for an error message: with seven, the first five are followed by "+2
// more". An empty list gives an empty text.
std::string scope_known_projects(const std::vector<client::Project>& projects) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(projects.size(), 5);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += projects[i].name;
  }
  if (projects.size() > 5) out += fmt::format(", \u2026+{} more", projects.size() - 5);
  return out;
}

// Everything a resolution reads before it asks the service, each read once
// and in the same order for both resolvers.
struct ScopeReadings {
  ScopeOptionalUuid session_workspace;
  ScopeOptionalUuid session_project;
  std::optional<std::string> folder;
  ScopeOptionalUuid request_workspace;
  ScopeOptionalUuid request_project;
  ScopeOptionalUuid configured_workspace;
  ScopeOptionalUuid configured_project;

  // The session comes first, then the request context, then the configuration. Workspace and
  // project are picked separately and may come from different sources, so a fallback project is
  // still checked against the workspace before it is used.
  ScopeOptionalUuid fallback_workspace() const {
    if (session_workspace) return session_workspace;
    if (request_workspace) return request_workspace;
    return configured_workspace;
  }
  ScopeOptionalUuid fallback_project() const {
    if (session_project) return session_project;
    if (request_project) return request_project;
    return configured_project;
  }
};

ScopeReadings scope_read_sources(const ScopeServices& services) {
  ScopeReadings readings;
  // Without a session manager the session ids and the folder stay empty, and with no folder there
  // is neither a binding nor an index entry to consult.
  if (services.sessions) {
    // One snapshot supplies both ids and the folder, so the three belong to the same moment even
    // if the session changes later.
    session::SessionSnapshot snapshot = services.sessions->snapshot_state();
    readings.session_workspace = snapshot.workspace_id;
    readings.session_project = snapshot.project_id;
    readings.folder = folder_on_this_disk(snapshot.folder_path);
  }
  const types::ClientConfig config = services.client.effective_config();
  readings.configured_workspace = types::Uuid::parse_optional(config.default_workspace_id);
  readings.configured_project = types::Uuid::parse_optional(config.default_project_id);
  if (const auto context = client::current_request_context()) {
    readings.request_workspace = context->workspace_id;
    readings.request_project = context->project_id;
  }
  return readings;
}

// Absent or blank: none; otherwise the trimmed text must be a UUID.
Result<ScopeOptionalUuid, types::ClientError> scope_parse_workspace_text(
    const std::optional<std::string>& text) {
  if (scope_is_blank(text)) return ScopeOptionalUuid();
  const std::string_view trimmed = types::trim_white_space(*text);
  auto parsed = types::Uuid::parse(trimmed);
  // A text that was given but cannot be read is an error. Falling back to the session here would
  // silently run the call in a workspace the caller did not name.
  if (!parsed) {
    return qx::err(
        scope_validation_error(fmt::format("Invalid {} UUID: {}", "workspace_id", trimmed)));
  }
  return ScopeOptionalUuid(parsed.value());
}

// The project the local index registry records for the folder (or its
// nearest registered ancestor).
ScopeOptionalUuid scope_indexed_project(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  const auto entry = client::read_indexed_project_entry(std::filesystem::path(*folder));
  if (!entry) return std::nullopt;
  const std::string* text = types::json_string_member(*entry->value, "project_id");
  return text != nullptr ? types::Uuid::parse_optional(*text) : std::nullopt;
}

std::optional<session::FolderBinding> scope_folder_binding(
    const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  return session::auto_init_checkout(*folder);
}

// Skips an empty id and one already listed. The first mention keeps its place, which matters
// because the candidate list is tried in order.
void scope_push_unique(std::vector<types::Uuid>& list, const ScopeOptionalUuid& id) {
  if (id && std::find(list.begin(), list.end(), *id) == list.end()) list.push_back(*id);
}

// Collects the projects of the session's entries, without repeats and without the one in use.
// Entries whose id is not a UUID are skipped, and when no project is in use none is held back.
std::vector<types::Uuid> scope_related_projects(const ScopeServices& services,
                                                const ScopeOptionalUuid& project) {
  std::vector<types::Uuid> related;
  if (!services.sessions) return related;
  for (const auto& [name, entry] : services.sessions->clone_session_entries()) {
    auto id = types::Uuid::parse(entry.project_id);
    if (!id || (project && id.value() == *project)) continue;
    scope_push_unique(related, id.value());
  }
  return related;
}

// ---- notes of the read-style resolver ----

std::string tool_note_folder_replaced(const types::Uuid& before, const types::Uuid& binding) {
  return fmt::format(
      "workspace_id {} was stale for the current folder and was ignored; using workspace_id {} "
      "from folder mapping.",
      before.to_string(), binding.to_string());
}

std::string validated_note_folder_replaced(const types::Uuid& before, const types::Uuid& binding) {
  return fmt::format(
      "Ignored stale workspace_id {} because the current folder resolves to workspace_id {}.",
      before.to_string(), binding.to_string());
}

std::string scope_note_folder_unreachable(const types::Uuid& binding) {
  return fmt::format(
      "Ignored stale folder workspace_id {} because it is not accessible. Run "
      "init(folder_path=\"...\") or pass workspace_id explicitly after checking workspace access.",
      binding.to_string());
}

std::string tool_note_project_gone(const types::Uuid& project) {
  return fmt::format(
      "project_id {} no longer exists and was ignored. Do NOT pass this project_id again \u2014 "
      "omit it and let the session resolve the correct project scope automatically.",
      project.to_string());
}

std::string tool_note_project_elsewhere(const types::Uuid& project) {
  return fmt::format(
      "project_id {} belongs to a different workspace and was ignored. Do NOT pass this "
      "project_id again \u2014 omit it and let the session resolve the correct project scope "
      "automatically.",
      project.to_string());
}

// ---- notes and candidates of the validated resolver ----

enum class ScopeCandidateSource : unsigned char {
  LocalIndexMetadata,
  CurrentFolderMapping,
  SessionDefaultScope
};

std::string_view scope_candidate_label(ScopeCandidateSource source) {
  switch (source) {
    case ScopeCandidateSource::LocalIndexMetadata:
      return "local index metadata";
    case ScopeCandidateSource::CurrentFolderMapping:
      return "current folder mapping";
    case ScopeCandidateSource::SessionDefaultScope:
      return "session/default scope";
  }
  // Reached only by a value outside the enumerators; without it the function could end without
  // returning.
  return "session/default scope";
}

struct ScopeProjectCandidate {
  types::Uuid id;
  ScopeCandidateSource source;
};

// When several sources name the same project only the first is kept, so the note names the source
// that was tried first and the project is not checked twice in one pass.
void scope_candidate_push(std::vector<ScopeProjectCandidate>& list, const ScopeOptionalUuid& id,
                          ScopeCandidateSource source) {
  if (!id) return;
  const bool listed = std::any_of(list.begin(), list.end(),
                                  [&](const ScopeProjectCandidate& c) { return c.id == *id; });
  if (!listed) list.push_back({*id, source});
}

// A note added to an earlier one keeps it and follows after one space.
void validated_note_add(std::optional<std::string>& note, const std::string& alone,
                        const std::string& short_form) {
  if (note) {
    *note += ' ';
    *note += short_form;
  } else {
    note = alone;
  }
}

}  // namespace

// ---- shared checks ----

Result<std::optional<types::Uuid>, types::ClientError> resolve_project_reference(
    const std::optional<std::string>& project_text, const client::McpClient& client,
    const std::optional<types::Uuid>& workspace) {
  // Blank is not an error: it means that no project was asked for.
  if (scope_is_blank(project_text)) return ScopeOptionalUuid();
  const std::string_view trimmed = types::trim_white_space(*project_text);
  // A UUID is accepted on its form alone, without asking the service. Whether the project exists
  // and where it belongs is for the caller to check.
  if (auto parsed = types::Uuid::parse(trimmed)) return ScopeOptionalUuid(parsed.value());
  // Names are looked up inside one workspace, so without one the text cannot be resolved.
  if (!workspace) {
    return qx::err(scope_validation_error(fmt::format(
        "Invalid project_id UUID: {}. workspace_id must be resolved before a project name can be "
        "looked up.",
        trimmed)));
  }
  auto page = client::list_projects_page(client, workspace, 1, 200);
  // The cause of the listing failure is replaced by a validation error, since the caller can get
  // past it by passing a UUID.
  if (!page) {
    return qx::err(scope_validation_error(fmt::format(
        "Invalid project_id UUID: {}. Could not list workspace projects to try a name match. "
        "Pass a UUID instead.",
        trimmed)));
  }
  const std::vector<client::Project>& projects = page.value().items;
  const std::string wanted_lower = types::ascii_lowercase(trimmed);
  const std::string wanted_normalized = scope_normalized_name(trimmed);
  // The first project in page order that matches in either form wins. The lower-case form ignores
  // only case and outer white space; the normalised one also lets "data_hub" meet "Data Hub".
  for (const client::Project& project : projects) {
    if (types::ascii_lowercase(types::trim_white_space(project.name)) == wanted_lower) {
      return ScopeOptionalUuid(project.id);
    }
    // An empty normalised form would pair a text of dashes with any project
    // whose name is blank or punctuation only: no match rather than a guess.
    if (!wanted_normalized.empty() && scope_normalized_name(project.name) == wanted_normalized) {
      return ScopeOptionalUuid(project.id);
    }
  }
  return qx::err(scope_validation_error(fmt::format(
      "Invalid project_id UUID: {}. No project in this workspace matches that name either. "
      "Known projects: {}.",
      trimmed, scope_known_projects(projects))));
}

// Yields true when the workspace loads, false when the service refuses it, and an error for
// anything else. The folder binding step clears stored scope on false, so a passing failure must
// not be reported as a refusal.
Result<bool, types::ClientError> check_workspace_access(const client::McpClient& client,
                                                        const types::Uuid& workspace_id) {
  auto loaded = client::get_workspace_cached(client, workspace_id);
  if (loaded) return true;
  if (scope_is_access_refusal(loaded.error())) return false;
  return qx::err(std::move(loaded).error());
}

void clear_stale_folder_scope(const ScopeServices& services,
                              const std::optional<std::string>& folder_path) {
  // The folder is handed on while both ids are emptied, so a later resolution can still start from
  // the folder.
  if (services.sessions) services.sessions->replace_scope(folder_path, std::nullopt, std::nullopt);
  // The client holds scope ids of its own; clearing only the session would leave the stale pair in
  // use there.
  client::clear_client_scope_ids(services.client, true, true);
}

// Judges by status and message together. A 404 "Project not found" counts, a 404 "Workspace not
// found" does not, as it never mentions a project. A 400 needs "project" and one of the listed
// words, and a 500 counts only when it tells of a broken foreign key.
bool is_stale_project_error(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  if (http == nullptr) return false;
  const std::string text = types::ascii_lowercase(http->message);
  // The message was lower-cased above, so the words passed in must be lower case too.
  const auto has = [&text](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&text](std::string_view word) {
      return text.find(word) != std::string::npos;
    });
  };
  const bool names_project = has({"project"});
  if (names_project && http->status == 404) return true;
  if (names_project && http->status == 400) {
    return has({"workspace", "not found", "does not belong", "scope", "invalid"});
  }
  if (http->status == 500) {
    return has({"docs_project_id_fkey", "project_id_fkey", "violates foreign key constraint"});
  }
  return false;
}

// Tells whether the project can be used with the workspace in hand. `workspace` is also an output:
// when it is empty it takes the project's own workspace, so a true result may have changed it.
Result<bool, types::ClientError> validate_project_for_workspace(
    const client::McpClient& client, std::optional<types::Uuid>& workspace,
    const types::Uuid& project_id) {
  auto loaded = client::get_project_cached(client, project_id);
  if (!loaded) {
    // A refused project is merely unsuitable, and the caller goes on to its next candidate. Other
    // failures stop the resolution, as skipping on them could pick the wrong project.
    if (scope_is_access_refusal(loaded.error())) return false;
    return qx::err(std::move(loaded).error());
  }
  const ScopeOptionalUuid& own = loaded.value().workspace_id;
  // A project that reports no workspace cannot contradict the one in hand, so it is accepted and
  // `workspace` stays as it is.
  if (!own) return true;
  if (!workspace) {
    workspace = own;
    return true;
  }
  return *workspace == *own;
}

namespace {

// What the folder's own binding gave a resolution: its project, when its
// workspace is the one the resolution goes on with.
struct ScopeFolderBinding {
  ScopeOptionalUuid project;
  // Set when the workspace in hand is the folder's own. The validated resolver then treats that
  // workspace as settled and does not let a project change it.
  bool applied = false;
};

// The binding of the session's folder held against the workspace in hand.
// An explicit workspace stays, and takes the folder's project only when the
// two agree. Otherwise the folder's workspace replaces it when the service
// still grants it (`replaced_note` says so when they differ); when it does
// not, the scope that points at it is cleared and the note says why.
Result<ScopeFolderBinding, types::ClientError> scope_apply_folder_binding(
    const ScopeServices& services, const ScopeReadings& readings, bool workspace_explicit,
    ScopeOptionalUuid& workspace, std::optional<std::string>& note,
    std::string (*replaced_note)(const types::Uuid& before, const types::Uuid& binding)) {
  ScopeFolderBinding folder;
  const auto binding = scope_folder_binding(readings.folder);
  if (!binding) return folder;
  if (workspace_explicit) {
    // No access check is made in this branch, and a disagreement leaves no note: the explicit
    // workspace simply goes on without the folder's project. An empty workspace equals no binding.
    if (workspace == binding->workspace_id) folder = {binding->project_id, true};
    return folder;
  }
  auto reachable = check_workspace_access(services.client, binding->workspace_id);
  // Access could not be determined, so neither the workspace nor the stored scope is touched.
  if (!reachable) return qx::err(std::move(reachable).error());
  if (reachable.value()) {
    // Filling an empty workspace is silent; only a real replacement is reported.
    if (workspace && *workspace != binding->workspace_id) {
      note = replaced_note(*workspace, binding->workspace_id);
    }
    workspace = binding->workspace_id;
    return ScopeFolderBinding{binding->project_id, true};
  }
  // Stored scope is cleared only when it led to the very workspace that was refused. With W1 in
  // hand and the folder bound to a refused W2, W1 stays and only the note tells of W2.
  if (workspace == binding->workspace_id) {
    workspace.reset();
    clear_stale_folder_scope(services, readings.folder);
  }
  note = scope_note_folder_unreachable(binding->workspace_id);
  return folder;
}

}  // namespace

// ---- the read-style resolver ----

Result<ResolvedScope, types::ClientError> resolve_tool_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text) {
  const ScopeReadings readings = scope_read_sources(services);
  auto parsed_workspace = scope_parse_workspace_text(workspace_text);
  if (!parsed_workspace) return qx::err(std::move(parsed_workspace).error());
  // Taken from the parsed value, so a blank text counts as not given.
  const bool workspace_from_text = parsed_workspace.value().has_value();

  ResolvedScope scope;
  scope.workspace_id =
      workspace_from_text ? parsed_workspace.value() : readings.fallback_workspace();

  // The workspace has to be chosen first, because a project name can only be looked up inside one.
  // This runs before the folder binding, so the name is searched in the workspace given or
  // remembered.
  auto explicit_project =
      resolve_project_reference(project_text, services.client, scope.workspace_id);
  if (!explicit_project) return qx::err(std::move(explicit_project).error());
  ScopeOptionalUuid requested = explicit_project.value();
  const ScopeOptionalUuid fallback_project = readings.fallback_project();

  // A workspace from the request context pins the workspace in hand just as a text does, so the
  // folder does not replace it.
  auto folder = scope_apply_folder_binding(
      services, readings, workspace_from_text || readings.request_workspace, scope.workspace_id,
      scope.note, tool_note_folder_replaced);
  if (!folder) return qx::err(std::move(folder).error());
  const ScopeOptionalUuid folder_project = folder.value().project;
  const ScopeOptionalUuid indexed_project = scope_indexed_project(readings.folder);

  if (requested) {
    auto loaded = client::get_project_cached(services.client, *requested);
    if (!loaded) {
      const types::ClientError& failure = loaded.error();
      // Only a project that is gone or stale lets the resolution go on to the candidates. Being
      // refused access to a requested project is returned as an error, not covered up by another
      // project.
      if (!scope_http_code_is(failure, {types::ApiErrorCode::NotFound}) &&
          !is_stale_project_error(failure)) {
        return qx::err(std::move(loaded).error());
      }
      // Takes the place of any note the folder binding left: the id the caller should stop passing
      // matters more.
      scope.note = tool_note_project_gone(*requested);
    } else {
      const ScopeOptionalUuid& own = loaded.value().workspace_id;
      // A mismatch can only be told when both workspaces are known. The requested project is then
      // ignored, and the workspace stays.
      if (own && scope.workspace_id && *own != *scope.workspace_id) {
        scope.note = tool_note_project_elsewhere(*requested);
      } else {
        if (own && !scope.workspace_id) scope.workspace_id = own;
        scope.project_id = requested;
        // A requested project that fits ends the search. The related projects are left empty here;
        // they are filled only when the scope had to be worked out.
        return scope;
      }
    }
  }

  // Tried from the most local source to the most general: the index entry of the folder, the
  // folder's binding, then the remembered project.
  std::vector<types::Uuid> candidates;
  scope_push_unique(candidates, indexed_project);
  scope_push_unique(candidates, folder_project);
  scope_push_unique(candidates, fallback_project);
  for (const types::Uuid& candidate : candidates) {
    // May fill an empty workspace from the project it accepts. The loop stops at that project, so
    // at most one candidate can do so.
    auto valid = validate_project_for_workspace(services.client, scope.workspace_id, candidate);
    if (!valid) return qx::err(std::move(valid).error());
    if (valid.value()) {
      scope.project_id = candidate;
      break;
    }
  }
  // Having no valid candidate is not an error: the scope goes back without a project, and all
  // projects of the session's entries are then listed as related.
  scope.related_project_ids = scope_related_projects(services, scope.project_id);
  return scope;
}

// ---- the validated resolver ----

Result<ValidatedScope, types::ClientError> resolve_validated_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text, bool requested_project_is_stale,
    bool skip_fallback_workspace) {
  const ScopeReadings readings = scope_read_sources(services);
  // Decided by the call or its request context, not by the session or the configuration. It keeps
  // the folder from replacing the workspace and, further down, a project from changing it.
  const bool workspace_explicit = !scope_is_blank(workspace_text) || readings.request_workspace;
  // Skipping leaves the workspace empty unless the text names one, so that the folder's binding or
  // a project's own workspace can supply it. The recovery step needs this after the remembered
  // workspace was refused.
  const ScopeOptionalUuid fallback_workspace =
      skip_fallback_workspace ? std::nullopt : readings.fallback_workspace();

  auto parsed_workspace = scope_parse_workspace_text(workspace_text);
  if (!parsed_workspace) return qx::err(std::move(parsed_workspace).error());

  ValidatedScope scope;
  scope.workspace_id = parsed_workspace.value() ? parsed_workspace.value() : fallback_workspace;

  auto requested = resolve_project_reference(project_text, services.client, scope.workspace_id);
  if (!requested) return qx::err(std::move(requested).error());
  scope.requested_project_id = requested.value();
  ScopeOptionalUuid checked_project;
  // The caller already knows that this id fails. It is recorded for the report but not looked up
  // again, and the search goes straight to the candidates.
  if (requested_project_is_stale) {
    scope.stale_project_id = scope.requested_project_id;
  } else {
    checked_project = scope.requested_project_id;
  }
  const ScopeOptionalUuid fallback_project = readings.fallback_project();

  auto folder =
      scope_apply_folder_binding(services, readings, workspace_explicit, scope.workspace_id,
                                 scope.note, validated_note_folder_replaced);
  if (!folder) return qx::err(std::move(folder).error());
  const ScopeOptionalUuid folder_project = folder.value().project;
  const bool binding_applied = folder.value().applied;
  const ScopeOptionalUuid indexed_project = scope_indexed_project(readings.folder);
  // A soft workspace is one that neither the call nor the folder vouches for, including none at
  // all. Only then may a project bring in its own workspace instead.
  const bool workspace_soft = !workspace_explicit && !binding_applied;

  if (checked_project) {
    const types::Uuid project = *checked_project;
    auto loaded = client::get_project_cached(services.client, project);
    bool stays = false;
    if (!loaded) {
      const types::ClientError& failure = loaded.error();
      // A missing or stale project is noted and replaced below. Any other failure, a refusal
      // included, ends the resolution.
      if (!scope_http_code_is(failure, {types::ApiErrorCode::NotFound}) &&
          !is_stale_project_error(failure)) {
        return qx::err(std::move(loaded).error());
      }
      scope.stale_project_id = project;
      scope.note = fmt::format(
          "Ignored stale project_id {} because it is no longer valid; reconnecting to the current "
          "folder project.",
          project.to_string());
    } else {
      const ScopeOptionalUuid& own = loaded.value().workspace_id;
      // The project fits when either side has no workspace or both agree. An empty workspace is
      // then filled from the project without a note.
      if (!own || !scope.workspace_id || *own == *scope.workspace_id) {
        if (own && !scope.workspace_id) scope.workspace_id = own;
        // Example: a session remembers W1 and the call asks for a project of W2. If W1 is soft the
        // scope moves to W2 and keeps the project; if W1 is explicit or the folder's, the next
        // branch marks the project stale and keeps W1.
        stays = true;
      } else if (workspace_soft) {
        scope.note = fmt::format(
            "Adopted workspace_id {} from explicitly requested project_id {} because the active "
            "workspace was soft/drifted.",
            own->to_string(), project.to_string());
        scope.workspace_id = own;
        stays = true;
      } else {
        scope.stale_project_id = project;
        scope.note = fmt::format(
            "Ignored stale project_id {} because it belongs to a different workspace; "
            "reconnecting to the current folder project.",
            project.to_string());
      }
    }
    if (stays) {
      scope.project_id = project;
      // An accepted request returns before the reconnection step, so the session is not rewritten
      // for it.
      return scope;
    }
  }

  std::vector<ScopeProjectCandidate> candidates;
  scope_candidate_push(candidates, indexed_project, ScopeCandidateSource::LocalIndexMetadata);
  if (binding_applied) {
    scope_candidate_push(candidates, folder_project, ScopeCandidateSource::CurrentFolderMapping);
  }
  scope_candidate_push(candidates, fallback_project, ScopeCandidateSource::SessionDefaultScope);

  // Points into `candidates`, which must not grow or change from here on.
  const ScopeProjectCandidate* chosen = nullptr;
  // First pass: only a project that fits the workspace in hand is taken. An empty workspace fits
  // any reachable project and is filled from it.
  for (const ScopeProjectCandidate& candidate : candidates) {
    auto valid = validate_project_for_workspace(services.client, scope.workspace_id, candidate.id);
    if (!valid) return qx::err(std::move(valid).error());
    if (valid.value()) {
      chosen = &candidate;
      break;
    }
  }
  bool workspace_adopted = false;
  // Second pass, for a soft workspace only: none of the candidates fits it, so the first one the
  // service still returns decides and brings its workspace along. With W1 in hand and a single
  // candidate from W2, the scope becomes W2 with that project.
  if (chosen == nullptr && workspace_soft) {
    for (const ScopeProjectCandidate& candidate : candidates) {
      auto loaded = client::get_project_cached(services.client, candidate.id);
      if (!loaded) {
        // A refused candidate is passed over as in the first pass; any other failure is returned.
        if (scope_is_access_refusal(loaded.error())) continue;
        return qx::err(std::move(loaded).error());
      }
      const ScopeOptionalUuid& own = loaded.value().workspace_id;
      if (own && (!scope.workspace_id || *scope.workspace_id != *own)) {
        const std::string adopted = fmt::format(
            "Adopted workspace_id {} from project {} because the active workspace had no "
            "reachable project.",
            own->to_string(), candidate.id.to_string());
        validated_note_add(scope.note, adopted, adopted);
        scope.workspace_id = own;
        workspace_adopted = true;
      }
      chosen = &candidate;
      break;
    }
  }

  if (chosen == nullptr) {
    // Without a project this is an error only if one was asked for and found stale, since running
    // without it would widen the call beyond what the caller meant. If none was asked for, a scope
    // with just a workspace, or with nothing, is a valid answer.
    if (scope.stale_project_id) {
      return qx::err(scope_validation_error(fmt::format(
          "Project scope recovery failed: project_id {} is invalid and no current folder/session "
          "project could be validated. Re-run init(folder_path=\"...\") to reconnect this "
          "workspace.",
          scope.stale_project_id->to_string())));
    }
    return scope;
  }

  scope.project_id = chosen->id;
  // Three things make it a reconnection: a requested project was stale, the session remembers
  // another project, or the workspace was adopted. A session holding P1 while P2 is chosen is one;
  // a session with no project, and nothing else amiss, is not, and it is then left unwritten.
  const bool reconnect = scope.stale_project_id ||
                         (readings.session_project && *readings.session_project != chosen->id) ||
                         workspace_adopted;
  if (reconnect) {
    const std::string id = chosen->id.to_string();
    const std::string_view label = scope_candidate_label(chosen->source);
    // The folder and adoption notes from above are kept, with the short sentence added after them;
    // the long one is used when it stands alone.
    validated_note_add(
        scope.note,
        fmt::format("Reconnected to project_id {} from {} because the prior project scope was "
                    "stale.",
                    id, label),
        fmt::format("Reconnected to project_id {} from {}.", id, label));
    scope.reconnected = true;
    // Written last, so a failure above never leaves half a reconnection.
    if (services.sessions) {
      services.sessions->update_scope(std::nullopt, scope.workspace_id, scope.project_id);
    }
  }
  return scope;
}

// ---- recovery ----

Result<ValidatedScope, types::ClientError> recover_stale_scope(
    types::ClientError failure, const ScopeServices& services,
    const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text) {
  if (is_stale_project_error(failure)) {
    // The project text is still passed so that its id can be reported as stale, while the fallback
    // workspace stays in use, since only the project was at fault.
    auto again = resolve_validated_scope(services, workspace_text, project_text, true, false);
    if (!again) return qx::err(std::move(again).error());
    ValidatedScope scope = std::move(again).value();
    // The resolver accepts a scope without a project when no project text was given. Here the
    // failure was about a project, so going on without one would not repair it.
    if (!scope.project_id) {
      return qx::err(scope_validation_error(fmt::format(
          "Project scope recovery failed after {}. Re-run init(folder_path=\"...\") to reconnect "
          "this workspace.",
          to_string(failure))));
    }
    // A note from the resolver says more about what changed, so the general one only fills a gap.
    if (!scope.note) {
      scope.note = fmt::format("Recovered from stale project scope after {}.", to_string(failure));
    }
    // Set even when the resolver saw nothing to reconnect, so that the result is marked as
    // recovered.
    scope.reconnected = true;
    return scope;
  }
  const bool refused = scope_http_code_is(
      failure, {types::ApiErrorCode::Unauthorized, types::ApiErrorCode::Forbidden});
  // Only remembered scope may be swapped after a refusal. If the caller named a workspace or a
  // project, the refusal is the answer and is returned below.
  if (refused && scope_is_blank(workspace_text) && scope_is_blank(project_text)) {
    // The refused fallback workspace is left out this time. Unlike the branch above, a scope
    // without a project is accepted here.
    auto again = resolve_validated_scope(services, workspace_text, project_text, true, true);
    if (!again) return qx::err(std::move(again).error());
    ValidatedScope scope = std::move(again).value();
    if (!scope.note) {
      scope.note = fmt::format(
          "Recovered from stale workspace scope after {}; retried without the forbidden fallback "
          "workspace.",
          to_string(failure));
    }
    scope.reconnected = true;
    return scope;
  }
  return qx::err(std::move(failure));
}

void annotate_result_with_scope_recovery(nlohmann::json& result, const ValidatedScope& scope) {
  // An ordinary resolution leaves the result exactly as the tool built it. A note alone is enough
  // to add the fields, in which case "scope_recovered" can be false.
  if (!scope.note && !scope.stale_project_id && !scope.reconnected) return;
  // Assigning by key would throw on an array or a plain value and would turn a null into an
  // object.
  if (!result.is_object()) return;
  result["scope_recovered"] = scope.reconnected;
  // Absent ids are written as null, so a reader finds the same six fields in each annotated
  // result.
  result["stale_project_id"] = types::json_or_null(scope.stale_project_id);
  result["requested_project_id"] = types::json_or_null(scope.requested_project_id);
  result["resolved_workspace_id"] = types::json_or_null(scope.workspace_id);
  result["resolved_project_id"] = types::json_or_null(scope.project_id);
  result["scope_recovery_note"] =
      scope.note ? nlohmann::json(*scope.note) : nlohmann::json(nullptr);
}

}  // namespace qx::tools
