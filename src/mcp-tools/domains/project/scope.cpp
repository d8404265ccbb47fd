/*
 * Decides which project a call means and whether a local folder may be ingested. For a read, ids
 * are gathered from the call, the folder's binding, the local index and the session, then looked
 * up in that order until one exists and fits the workspace; the session is updated when the
 * outcome differs from the scope it came with. When no id is at hand, the error spells out the
 * next call to make. The ingest guard and the display name work on the path alone and share no
 * state with the resolver.
 */
#include "mcp-tools/domains/project/scope.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/project/scope_support.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// The folder as a JSON string, quotes and escapes included, so that the
// next step the agent is told to take can be pasted as it stands.
std::string scope_folder_json(const std::string& folder) {
  // The replace handler turns invalid UTF-8 into U+FFFD where the default would throw, so building
  // an error message cannot fail on an odd folder name. C:\work comes out as "C:\\work", quotes
  // included.
  return nlohmann::json(folder).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The source is a view, so it must point at text that outlives the list, as the SOURCE_ constants
// do. It ends up in the debug log and has no say in the choice.
struct ScopeCandidate {
  types::Uuid id;
  std::string_view source;
};

// Insertion order is priority. A repeated id keeps its first source and is not looked up twice; an
// absent id adds nothing.
void scope_add_candidate(std::vector<ScopeCandidate>& list, const std::optional<types::Uuid>& id,
                         std::string_view source) {
  if (!id) return;
  for (const ScopeCandidate& c : list) {
    if (c.id == *id) return;
  }
  list.push_back({*id, source});
}

// Errors that are not HTTP replies, such as a failed connection, answer false here, so they are
// not mistaken for a missing project.
bool scope_is_not_found(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

// Folder names compare by their display form: a drive name alone ("C:")
// names no folder.
bool scope_is_bare_drive(std::string_view name) {
  if (name.size() < 2 || name.back() != ':') return false;
  const std::string_view head = name.substr(0, name.size() - 1);
  // One character before the colon, whatever its UTF-8 length.
  std::size_t starts = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
  // characters. "C:" is a bare drive, and so is "é:" with its two-byte letter, but "CD:" is not.
  for (unsigned char c : head) {
    if ((c & 0xC0) != 0x80) ++starts;
  }
  return starts == 1;
}

}  // namespace

types::ClientError project_scope_validation(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

bool project_scope_is_not_found(const types::ClientError& error) {
  return scope_is_not_found(error);
}

// When `resolved` is given, the lookup uses it and `folder` is not read. No entry, no "project_id"
// string and text that is not a UUID all end as absent, so a damaged entry acts like a missing
// one.
std::optional<types::Uuid> project_scope_indexed_project(std::string_view folder,
                                                         const std::filesystem::path* resolved) {
  const auto entry = resolved != nullptr
                         ? client::IndexedProjects::user().entry_of_resolved(*resolved)
                         : client::read_indexed_project_entry(std::filesystem::path(folder));
  if (!entry) return std::nullopt;
  const std::string* text = types::json_string_member(entry->value.get(), "project_id");
  if (text == nullptr) return std::nullopt;
  auto parsed = types::Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Two independent facts pick the wording: whether a workspace is known, and whether a folder is.
// With both, the next step is an init holding the real folder and workspace followed by an index
// call; a missing folder leaves a placeholder to fill in.
types::ClientError project_scope_required_error(std::string_view action,
                                                const std::optional<types::Uuid>& workspace,
                                                const std::optional<std::string>& folder_path) {
  std::string requirement;
  std::string explanation;
  std::string next_step;
  if (workspace) {
    const std::string ws = workspace->to_string();
    requirement = "project_id is required";
    explanation = "No active project scope \u2014 workspace-only fallback may be active.";
    if (folder_path) {
      next_step = "init(folder_path=" + scope_folder_json(*folder_path) + ", workspace_id=\"" + ws +
                  "\"), then project(action=\"index\", workspace_id=\"" + ws + "\")";
    } else {
      next_step = "init(folder_path=\"<project_path>\", workspace_id=\"" + ws +
                  "\") or pass project_id explicitly";
    }
  } else {
    requirement = "workspace_id is required before project_id is required";
    explanation =
        "No active workspace scope is available, so a project cannot be created or resolved "
        "safely.";
    next_step = folder_path ? "init(folder_path=" + scope_folder_json(*folder_path) + ")"
                            : std::string("init(folder_path=\"<your_project_path>\")");
  }
  return project_scope_validation(requirement + " for " + std::string(action) + ". " + explanation +
                                  " Next step: " + next_step);
}

Result<client::Project, types::ClientError> resolve_read_only_project_scope(
    const ProjectToolHandles& handles, std::string_view action,
    const std::optional<std::string>& folder_path,
    const std::optional<types::Uuid>& effective_workspace,
    const std::optional<types::Uuid>& explicit_project,
    const std::optional<types::Uuid>& effective_project) {
  std::optional<types::Uuid> workspace = effective_workspace;
  std::optional<types::Uuid> folder_mapping;
  std::optional<types::Uuid> local_index;
  // A remote caller's folder is a name only: nothing under it is read here
  // and the session does not keep it.
  const std::optional<std::string> local_folder = folder_on_this_disk(folder_path);
  if (local_folder) {
    if (const auto binding = session::auto_init_checkout(*local_folder)) {
      // A workspace already in effect wins over the binding's. The binding's project is taken
      // either way, and the workspace check in the loop below drops it if the two disagree.
      if (!workspace) workspace = binding->workspace_id;
      folder_mapping = binding->project_id;
    }
    local_index = project_scope_indexed_project(*local_folder);
  }

  std::vector<ScopeCandidate> candidates;
  if (explicit_project) {
    // An explicit id never falls back to the session's project: the agent
    // named another one.
    scope_add_candidate(candidates, explicit_project, SOURCE_EXPLICIT_PROJECT_ID);
    scope_add_candidate(candidates, folder_mapping, SOURCE_FOLDER_MAPPING);
    scope_add_candidate(candidates, local_index, SOURCE_LOCAL_INDEX_METADATA);
  } else {
    scope_add_candidate(candidates, folder_mapping, SOURCE_FOLDER_MAPPING);
    scope_add_candidate(candidates, local_index, SOURCE_LOCAL_INDEX_METADATA);
    scope_add_candidate(candidates, effective_project, SOURCE_SESSION_PROJECT_ID);
  }
  // The workspace passed here may come from the folder's binding, so the message can ask for a
  // project id even when the call arrived without a workspace.
  if (candidates.empty()) return err(project_scope_required_error(action, workspace, folder_path));

  std::optional<client::Project> accepted;
  std::string_view accepted_source;
  for (const ScopeCandidate& candidate : candidates) {
    auto project = client::get_project_cached(handles.client, candidate.id);
    if (!project) {
      // Not found moves on to the next candidate. Any other failure ends the search, because it
      // does not show that the project is gone, and going on could answer with a different one.
      if (scope_is_not_found(project.error())) continue;
      return err(std::move(project).error());
    }
    // Rejects only on a known conflict: if either side has no workspace, the project passes. An
    // accepted project then supplies the workspace when none was known.
    if (project->workspace_id && workspace && *project->workspace_id != *workspace) continue;
    if (!workspace) workspace = project->workspace_id;
    accepted = std::move(project).value();
    accepted_source = candidate.source;
    break;
  }
  if (!accepted) {
    return err(project_scope_validation(
        "Project not found for current context. Call init(...) in this folder or pass a valid "
        "project_id explicitly."));
  }

  // Both the project and the workspace must match. If the session had the right project but no
  // workspace and the project names one, the scope counts as changed and is stored.
  const bool unchanged =
      effective_project && *effective_project == accepted->id && workspace == effective_workspace;
  if (!unchanged && handles.sessions) {
    // Receives the local folder, not the caller's text, so a folder that is not on this disk is
    // passed as absent.
    handles.sessions->update_scope(local_folder, workspace, accepted->id);
  }
  spdlog::debug(
      "Resolved project scope for read-only project action project_id={} source={} "
      "action={}",
      accepted->id.to_string(), accepted_source, action);
  return std::move(*accepted);
}

// True means an existing directory; false means the path is missing and the caller accepts that.
// Refusals come back as validation errors.
Result<bool, types::ClientError> guard_local_ingest_folder(std::string_view folder_path,
                                                           bool accept_missing_checkout_paths,
                                                           const std::filesystem::path* canonical) {
  const std::filesystem::path path{std::string(folder_path)};
  const bool allow_broad = client::broad_ingest_allowed();
  const auto verdict = canonical != nullptr
                           ? client::check_broad_ingest_root(path, *canonical, allow_broad)
                           : client::check_broad_ingest_root(path, allow_broad);
  // Checked before the path is looked up, so a root that is too broad is refused even when missing
  // paths are accepted. Past this return the verdict holds the accepted form, which the `std::get`
  // below depends on.
  if (const auto* refusal = std::get_if<client::BroadIngestRefusal>(&verdict)) {
    return err(project_scope_validation(client::describe_broad_ingest_refusal(*refusal)));
  }
  for (const std::string& warning : std::get<client::BroadIngestAccepted>(verdict).warnings) {
    spdlog::warn("ingest root warning: {}", warning);
  }
  struct stat info {};
  // `stat` follows symbolic links, so a link to a directory passes the directory check below.
  if (::stat(path.c_str(), &info) != 0) {
    if (accept_missing_checkout_paths) return false;
    return err(project_scope_validation("Path not found: " + std::string(folder_path) +
                                        ". Provide an existing directory path and try again."));
  }
  if (!S_ISDIR(info.st_mode)) {
    return err(project_scope_validation(
        "Path must be a directory for ingest_local: " + std::string(folder_path) +
        ". Use the parent folder path."));
  }
  return true;
}

// Splits on both slash kinds whatever the platform, since a folder may be a Windows path read on
// another system. "/home/me/app/" gives "app". "C:\" loses its backslash, is then a bare drive and
// gives an empty name, as does "/", so callers must expect an empty result.
std::string folder_display_name(std::string_view folder_path) {
  std::string_view rest = folder_path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const std::size_t cut = rest.find_last_of("/\\");
  if (cut != std::string_view::npos) rest.remove_prefix(cut + 1);
  const std::string_view name = types::trim_white_space(rest);
  if (scope_is_bare_drive(name)) return {};
  return std::string(name);
}

}  // namespace qx::tools
