// The `project` tool's merge, purge, remove_paths, team_projects and
// forget_local actions. The first three change the service and empty the
// client's project caches before they send, so a failed request still
// leaves no stale copy behind; forget_local never calls the service.
#include "mcp-tools/domains/project/cleanup_actions.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Local refusals in these actions are Validation errors, raised before caches are emptied or a
// request is sent; errors from the client are passed on as they came.
types::ClientError cleanup_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// `tail` brings its own leading slash: "/merge" gives "/projects/<id>/merge". The id is printed
// from a parsed Uuid, so it needs no encoding.
std::string cleanup_project_path(const types::Uuid& project, std::string_view tail) {
  return "/projects/" + project.to_string() + std::string(tail);
}

namespace j = types::json;

// Body of the merge request. It names only the source, since the target project is already in the
// path.
struct ProjectMergeBody {
  types::Uuid source_project_id;
};

// The pointer parameter is unnamed and never read; its type alone picks the overload that
// describes this body. A new member is sent by name only if it is also listed in `fields`.
const j::Record& describe(const ProjectMergeBody*) {
  static constexpr j::Field fields[] = {
      j::field<&ProjectMergeBody::source_project_id>("source_project_id"),
  };
  // Static because the function returns a reference to it, and because it is built on `fields`,
  // which has to last as long.
  static constexpr j::Record record{"ProjectMergeBody", fields};
  return record;
}

struct ProjectRemovePathsBody {
  std::vector<std::string> paths;
};

// Same pattern as the merge body: the argument type selects the overload, and both tables are
// static so the returned reference stays valid.
const j::Record& describe(const ProjectRemovePathsBody*) {
  static constexpr j::Field fields[] = {
      j::field<&ProjectRemovePathsBody::paths>("paths"),
  };
  static constexpr j::Record record{"ProjectRemovePathsBody", fields};
  return record;
}

// Shared by the actions that change the service. `outgoing` is passed on by address, so it must
// live until the call returns; a temporary in the caller's argument list does.
Result<types::JsonValue, types::ClientError> cleanup_post(const ProjectCall& call,
                                                          const std::string& path,
                                                          const client::OutgoingBody& outgoing) {
  return call.handles.client.request<types::JsonValue>("POST", path, &outgoing);
}

// A reply member that is an integer of the signed 64-bit range; else 0.
std::int64_t cleanup_count_member(const json& reply, std::string_view key) {
  const json* member = types::json_member(reply, key);
  if (member == nullptr) return 0;
  // In nlohmann::json is_number_integer is also true for unsigned values, so these are excluded
  // here and range-checked below. Parsed text such as 12 is stored unsigned, while -3 is stored
  // signed.
  if (member->is_number_integer() && !member->is_number_unsigned()) {
    return member->get<std::int64_t>();
  }
  // The bound is checked before the cast: 9223372036854775807 passes, 9223372036854775808 falls
  // through to 0.
  if (member->is_number_unsigned() &&
      member->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(member->get<std::uint64_t>());
  }
  // Fractions, strings, booleans and null end here too; even 3.0 counts as 0, because it is stored
  // as a float.
  return 0;
}

constexpr std::string_view kForgetLocalNeedsFolder =
    "forget_local needs a folder. Pass folder_path=\"<dir>\", or run init(folder_path=\"...\") "
    "first.";

// Under the mappings lock from the snapshot to the write, as every other
// in-process writer of the file.
bool forget_global_mapping(std::string_view folder) {
  const auto mappings_file = session::global_mappings_path();
  if (!mappings_file) return false;
  const std::lock_guard hold(session::mappings_lock());
  auto snapshot = session::read_state_file_snapshot(*mappings_file);
  // The outer test covers a failed read, the inner one a read that brought no text. Either way
  // there is nothing to edit, and no file is created.
  if (!snapshot || !*snapshot) return false;
  return remove_folder_mappings(*mappings_file, *snapshot, folder);
}

// True only when a config was found, held a project field and was written back. The other outcomes
// return false, and the reply text then leaves this step out.
bool forget_checkout_config(const std::string& disk_folder) {
  auto config_file = session::checkout_local_config_path(fs::path(disk_folder), false);
  if (!config_file) return false;
  auto snapshot = session::read_state_file_snapshot(*config_file);
  if (!snapshot || !*snapshot) return false;
  return clear_checkout_config_project(*config_file, *snapshot);
}

// Identical text, else the same canonical path; what cannot be made
// canonical matches nothing.
bool forget_same_folder(const std::string& bound, const std::string& folder) {
  // The text comparison comes first so that a folder no longer on disk can still match itself;
  // fs::canonical fails for a path that does not exist.
  if (bound == folder) return true;
  std::error_code ec;
  // Canonical paths resolve symbolic links, so a link and the directory it leads to count as one
  // folder. The error_code form reports a failure without throwing.
  const fs::path a = fs::canonical(fs::path(session::normalize_folder_path(bound)), ec);
  if (ec) return false;
  const fs::path b = fs::canonical(fs::path(session::normalize_folder_path(folder)), ec);
  if (ec) return false;
  return a == b;
}

json forget_local_value(const std::string& folder, const ForgetLocalOutcome& outcome) {
  json value = json::object();
  value["folder_path"] = folder;
  value["mapping_removed"] = outcome.mapping_removed;
  value["index_status_cleared"] = outcome.index_status_cleared;
  value["local_config_cleared"] = outcome.local_config_cleared;
  value["session_scope_cleared"] = outcome.session_scope_cleared;
  return value;
}

}  // namespace

// Returns true only if at least one entry was dropped and the new text was written. The caller
// must hold the mappings lock and pass the snapshot it read under it, which is handed on to the
// write.
bool remove_folder_mappings(const fs::path& mappings_file,
                            const std::optional<std::string>& snapshot, std::string_view folder) {
  if (!snapshot) return false;
  // Parsing runs with exceptions off, so malformed text yields a discarded value and the file is
  // left as it is.
  json document = json::parse(*snapshot, nullptr, false);
  if (document.is_discarded()) return false;
  // A bare array is accepted as well: [{"path":"/a"}] becomes {"mappings":[{"path":"/a"}]} and is
  // written back in that shape if something is removed. A bare number or string is wrapped too,
  // but then fails the array test below.
  if (!document.is_object()) {
    json wrapped = json::object();
    wrapped["mappings"] = std::move(document);
    document = std::move(wrapped);
  }
  auto entries = document.find("mappings");
  if (entries == document.end() || !entries->is_array()) return false;
  // Both sides are normalized before comparing, so different spellings that normalize alike match.
  const std::string target = session::normalize_folder_path(folder);
  json kept = json::array();
  bool removed = false;
  // The scan doesn't stop at the first match, so duplicates go too: forgetting /a in [/a, /b, /a]
  // keeps [/b]. Entries without a string `path` are kept, as they can't be matched.
  for (json& entry : *entries) {
    const std::string* path = types::json_string_member(entry, "path");
    if (path != nullptr && session::normalize_folder_path(*path) == target) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(entry));
  }
  // With no match the function ends before the write. The entries were moved only within the
  // parsed copy, so the file itself is untouched.
  if (!removed) return false;
  *entries = std::move(kept);
  const auto text = session::binding_json_text(document);
  if (!text) return false;
  return session::write_state_file_atomic(mappings_file, snapshot, *text,
                                          session::StateFileMode::Private)
      .ok();
}

// Drops the project from a checkout's config and keeps its other members, such as any workspace
// fields. One of the two project keys is enough to go ahead, since erasing an absent key does
// nothing.
bool clear_checkout_config_project(const fs::path& config_file,
                                   const std::optional<std::string>& snapshot) {
  if (!snapshot) return false;
  // A failed parse gives a discarded value, which is no object, so the test below covers malformed
  // text as well.
  json config = json::parse(*snapshot, nullptr, false);
  if (!config.is_object() || (!config.contains("project_id") && !config.contains("project_name"))) {
    return false;
  }
  config.erase("project_id");
  config.erase("project_name");
  // Renewed only when a project field was really there; a config without one returns earlier and
  // keeps its old time.
  config["associated_at"] = types::Timestamp::now_for_state_files();
  const auto text = session::binding_json_text(config);
  if (!text) return false;
  return session::write_state_file_atomic(config_file, snapshot, *text,
                                          session::StateFileMode::KeepExisting)
      .ok();
}

// Answers whether the registry can be taken as free of the folder, not whether something was
// removed. A registry with no file path, or whose file does not exist, therefore counts as
// cleared.
bool forget_local_index_registry(const client::IndexedProjects& registry, std::string_view folder) {
  if (registry.forget_folder_for_user(fs::path(folder))) return true;
  // Nothing was written: that is a clean state only when there is no
  // registry to hold the folder.
  if (!registry.file()) return true;
  std::error_code ec;
  // symlink_status looks at the path itself, so a dangling link still counts as an existing
  // registry and gives false. The type is tested, not `ec`: an error other than "not found" also
  // yields false.
  return fs::symlink_status(*registry.file(), ec).type() == fs::file_type::not_found;
}

// The mapping and registry results are stated either way, while the config and session parts
// appear only when true. The closing sentence is fixed, because this action leaves the service's
// data alone.
std::string forget_local_text(std::string_view folder, const ForgetLocalOutcome& outcome) {
  std::string text = "Forgot local indexing state for " + std::string(folder) + ": global mapping ";
  text += outcome.mapping_removed ? "removed" : "not found";
  text += outcome.index_status_cleared ? ", local index registry cleared"
                                       : ", local index registry could not be cleared";
  if (outcome.local_config_cleared) text += ", per-folder config project scope cleared";
  if (outcome.session_scope_cleared) {
    text += ", and cleared the active session's project scope (re-init to use this folder again)";
  }
  text +=
      ". Server-side index/content is unchanged \u2014 run project(action=\"purge\") to remove "
      "the indexed content too.";
  return text;
}

// Merges source_project_id into the project in scope. All input checks come before the caches are
// emptied, so a refused call has no effect.
ToolOutcome run_project_merge(const ProjectCall& call) {
  const auto& target = call.scope.effective_project;
  if (!target) {
    return err(project_scope_required_error("merge", call.scope.effective_workspace,
                                            call.scope.effective_folder_path));
  }
  if (!call.input.source_project_id) {
    return err(cleanup_refusal("source_project_id is required for project merge/combine."));
  }
  auto source = types::Uuid::parse(*call.input.source_project_id);
  if (!source)
    return err(cleanup_refusal("Invalid source_project_id format. Provide a valid UUID."));
  // The parsed ids are compared, not the text, so surrounding differences in how an id was written
  // don't decide the outcome.
  if (*source == *target) {
    return err(cleanup_refusal("source_project_id must be different from project_id."));
  }
  client::invalidate_project_caches(call.handles.client.cache());
  const auto body =
      client::OutgoingBody::from_record(ProjectMergeBody{*source}, client::BodyText::by_name);
  auto reply = cleanup_post(call, cleanup_project_path(*target, "/merge"), body);
  if (!reply) return err(std::move(reply).error());
  // Runs only after the service accepted the merge, moving the session to the target project; on
  // failure the session keeps its scope.
  call.handles.sessions->update_scope(folder_on_this_disk(call.scope.effective_folder_path),
                                      call.scope.effective_workspace, *target);
  json value = reply->take();
  // The name is copied out of `value`, since `value` is moved into the result at the end. Without
  // a name in the reply this default stays in the sentence.
  std::string target_name = "target project";
  if (const json* project = types::json_member(value, "target_project")) {
    if (const std::string* name = types::json_string_member(*project, "name")) target_name = *name;
  }
  // Only a JSON true adds the re-index advice; a missing member, 1 or "true" does not.
  const json* reindex = types::json_member(value, "reindex_recommended");
  const bool reindex_recommended =
      reindex != nullptr && reindex->is_boolean() && reindex->get<bool>();
  std::string text = "Projects combined: source project " + source->to_string() + " merged into " +
                     target_name + " (" + target->to_string() + ").";
  if (reindex_recommended) text += " Re-index the target project to refresh search vectors.";
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Leaves the session scope and the local mapping files alone, so the folder stays bound to the
// project after a purge. The request carries an empty object as its body.
ToolOutcome run_project_purge(const ProjectCall& call) {
  const auto& project = call.scope.effective_project;
  if (!project) {
    return err(project_scope_required_error("purge", call.scope.effective_workspace,
                                            call.scope.effective_folder_path));
  }
  client::invalidate_project_caches(call.handles.client.cache());
  auto reply = cleanup_post(call, cleanup_project_path(*project, "/index/purge"),
                            client::OutgoingBody::empty_object());
  if (!reply) return err(std::move(reply).error());
  std::string text =
      "Project index purged: " + project->to_string() +
      " \u2014 file_indices, code chunks, search vectors, and stored file objects removed. The "
      "project record itself is preserved (use action=\"delete\" to remove the project too, or "
      "action=\"forget_local\" to stop this machine from re-indexing the folder).";
  return tool_result_from_text_and_json(std::move(text), reply->take());
}

ToolOutcome run_project_remove_paths(const ProjectCall& call) {
  const auto& project = call.scope.effective_project;
  if (!project) {
    return err(project_scope_required_error("remove_paths", call.scope.effective_workspace,
                                            call.scope.effective_folder_path));
  }
  // An absent list and an empty one are refused alike, before the caches are emptied. The entries
  // themselves are sent as given.
  if (!call.input.paths || call.input.paths->empty()) {
    return err(cleanup_refusal(
        "remove_paths requires a non-empty \"paths\" array of indexed file paths (relative to "
        "the project root) to de-index."));
  }
  client::invalidate_project_caches(call.handles.client.cache());
  const auto body = client::OutgoingBody::from_record(ProjectRemovePathsBody{*call.input.paths},
                                                      client::BodyText::by_name);
  auto reply = cleanup_post(call, cleanup_project_path(*project, "/files/remove"), body);
  if (!reply) return err(std::move(reply).error());
  json value = reply->take();
  // Both counts are taken while `value` still owns the reply: `not_found` points into it, and it
  // is moved away in the return. With removed_count 3 and two entries in not_found, the text
  // reports 3 removed and 2 not found.
  const std::int64_t removed = cleanup_count_member(value, "removed_count");
  const json* not_found = types::json_member(value, "not_found");
  const std::size_t missing = not_found != nullptr && not_found->is_array() ? not_found->size() : 0;
  std::string text =
      "Removed " + std::to_string(removed) + " file(s) from project " + project->to_string() +
      "'s index \u2014 vectors, indexed rows, and stored files deleted (" +
      std::to_string(missing) + " path(s) not found). The project record is preserved.";
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

// Only reads from the service, so the caches are left as they are. The configured default
// workspace is a fallback for a call without one; if that gives none either, the request goes out
// without a workspace filter.
ToolOutcome run_project_team_projects(const ProjectCall& call) {
  std::optional<types::Uuid> workspace = call.scope.effective_workspace;
  if (!workspace) {
    workspace = types::Uuid::parse_optional(call.handles.client.config().default_workspace_id);
  }
  // Ids and numbers only: nothing here needs encoding.
  std::vector<std::string> pairs;
  if (workspace) pairs.push_back("workspace_id=" + workspace->to_string());
  if (call.input.page) pairs.push_back("page=" + std::to_string(*call.input.page));
  if (call.input.page_size) pairs.push_back("page_size=" + std::to_string(*call.input.page_size));
  std::string path = "/projects/team";
  // The first pair takes "?" and later ones "&", whichever are present: page 2 with page_size 50
  // and no workspace gives "/projects/team?page=2&page_size=50". With no pairs the path stays
  // bare.
  for (std::size_t i = 0; i < pairs.size(); ++i) path += (i == 0 ? "?" : "&") + pairs[i];
  auto reply = call.handles.client.request<types::JsonValue>("GET", path);
  if (!reply) return err(std::move(reply).error());
  json value = reply->take();
  // Counts the entries of this reply, so with paging it is the size of the page. A reply that is
  // not an array is passed on unchanged with a count of 0.
  const std::size_t count = value.is_array() ? value.size() : 0;
  return tool_result_from_text_and_json("Found " + std::to_string(count) + " team projects.",
                                        std::move(value));
}

// Past the two refusals the action always answers with a result. The steps are independent: one
// that changes nothing only leaves its flag false, and the next still runs.
ToolOutcome run_project_forget_local(const ProjectCall& call) {
  if (!call.scope.effective_folder_path)
    return err(cleanup_refusal(std::string(kForgetLocalNeedsFolder)));
  // Has to come before the first file access below, so that a refused caller changes nothing on
  // this machine.
  if (auto refused = refuse_local_files_for_remote_caller("forget_local"))
    return err(std::move(*refused));
  const std::string& folder = *call.scope.effective_folder_path;
  // The files below are found from the folder with a leading "~/" taken
  // from HOME, as the mappings compare it; the reply keeps the folder as
  // given.
  const std::string disk_folder = session::normalize_folder_path(folder);

  ForgetLocalOutcome outcome;
  // Gets the folder as given, because remove_folder_mappings normalizes it itself. The registry
  // and config steps build a path straight from the text and so need `disk_folder`.
  outcome.mapping_removed = forget_global_mapping(folder);

  outcome.index_status_cleared =
      forget_local_index_registry(client::IndexedProjects::user(), disk_folder);

  outcome.local_config_cleared = forget_checkout_config(disk_folder);

  const session::SessionSnapshot& session = call.session;
  // The session is touched only if it has a project and is bound to this same folder; forgetting
  // another folder leaves the current work in place.
  if (session.folder_path && session.project_id &&
      forget_same_folder(*session.folder_path, folder)) {
    // The workspace is kept and only the project is dropped, so later calls no longer pick up the
    // forgotten project from the session.
    call.handles.sessions->replace_scope(folder, session.workspace_id, std::nullopt);
    outcome.session_scope_cleared = true;
  }
  return tool_result_from_text_and_json(forget_local_text(folder, outcome),
                                        forget_local_value(folder, outcome));
}

}  // namespace qx::tools
