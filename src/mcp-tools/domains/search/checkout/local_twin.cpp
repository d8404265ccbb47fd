/*
 * Finds the one local checkout that is a clone of the same repository as a project indexed
 * elsewhere, and asks for a repair when two projects cover one folder. Candidates come from two
 * files under the home folder, the folder mappings and the index registry, and then pass a chain
 * of checks that ends with the git remote. Home, bindings and remote lookup arrive through
 * `TwinLookupSources`, so the lookups keep no state of their own. The repair request works on an
 * `IndexKeeperHandle` instead and returns nothing, so a refused request looks the same to the
 * caller as an accepted one.
 */
#include "mcp-tools/domains/search/checkout/local_twin.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/search/checkout/git_cache.hpp"
#include "mcp-tools/domains/search/checkout/repo_probes.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> twin_home() { return client::user_home_folder(); }

// A missing member, a member that is not a string and a malformed id all come back as none, so
// callers cannot tell them apart.
std::optional<types::Uuid> twin_uuid_member(const nlohmann::json& object, std::string_view key) {
  const std::string* text = types::json_string_member(object, key);
  if (text == nullptr) return std::nullopt;
  auto parsed = types::Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

std::optional<std::string> twin_string_member(const nlohmann::json& object, std::string_view key) {
  const std::string* text = types::json_string_member(object, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::optional<fs::path> twin_home_of(const TwinLookupSources& sources) {
  // Calling an empty `std::function` throws, so an unset source counts as an unknown home.
  if (!sources.home) return std::nullopt;
  return sources.home();
}

}  // namespace

TwinLookupSources TwinLookupSources::for_process() {
  // The returned sources hold only a raw pointer to the bindings, so the object has to be static
  // to outlive every copy of them.
  static const LocalCheckoutBindings bindings;
  return {twin_home, &bindings, git_remote_origin_url};
}

std::optional<IndexedFolderEntry> indexed_project_for_folder(std::string_view folder,
                                                             const TwinLookupSources& sources) {
  const auto found = client::IndexedProjects(twin_home_of(sources)).entry(std::string(folder));
  if (!found) return std::nullopt;
  IndexedFolderEntry out;
  const nlohmann::json& entry = found->value.get();
  // A registered folder whose entry is not an object still gives a result, with all four fields
  // empty; none is kept for a folder without an entry.
  if (entry.is_object()) {
    out.project_id = twin_uuid_member(entry, "project_id");
    out.indexed_at = client::indexed_entry_time(entry, "indexed_at");
    out.indexed_commit = twin_string_member(entry, "indexed_commit");
    out.indexing_started_at = client::indexed_entry_time(entry, "indexing_started_at");
  }
  return out;
}

// Gathers candidates first and judges them afterwards. Without a repository URL, or with one that
// yields no identity, there is nothing to compare and neither file is read.
std::optional<LocalTwinCandidate> find_local_twin_checkout(
    const std::optional<std::string>& repository_url, const std::optional<std::string>& indexed_root,
    const std::optional<types::Uuid>& workspace_id, const TwinLookupSources& sources) {
  if (!repository_url) return std::nullopt;
  const auto wanted = repository_identity_from_remote(*repository_url);
  if (!wanted) return std::nullopt;

  CheckoutCandidates candidates;
  const auto home = twin_home_of(sources);
  if (auto mappings = home ? read_json_file(folder_mappings_path(*home)) : std::nullopt) {
    const nlohmann::json& value = mappings->get();
    // The mappings file may be a bare array or an object holding the array under "mappings";
    // another shape adds no candidates.
    const nlohmann::json* list = value.is_array() ? &value : types::json_member(value, "mappings");
    if (list != nullptr && list->is_array()) {
      for (const auto& mapping : *list) {
        if (!mapping.is_object()) continue;
        const std::string* path = types::json_string_member(mapping, "path");
        if (path == nullptr) continue;
        add_checkout_candidate(candidates, *path, twin_uuid_member(mapping, "project_id"),
                               twin_string_member(mapping, "project_name"),
                               twin_uuid_member(mapping, "workspace_id"));
      }
    }
  }
  if (const auto projects = client::IndexedProjects(home).projects()) {
    for (const auto& [key, entry] : projects->get().items()) {
      if (!entry.is_object()) continue;
      // The registry gives neither a project name nor a workspace here, and the loop below skips a
      // candidate that has no workspace.
      add_checkout_candidate(candidates, key, twin_uuid_member(entry, "project_id"), std::nullopt,
                             std::nullopt);
    }
  }

  std::optional<LocalTwinCandidate> accepted;
  std::size_t count = 0;
  for (const auto& [key, candidate] : candidates) {
    if (sources.bindings == nullptr || !candidate.workspace_id) continue;
    const auto bound = sources.bindings->bound_workspace(candidate.folder, candidate.project_id);
    // The workspace stated by the candidate must agree with the one its folder is bound to, so a
    // stale mapping cannot win.
    if (!bound || *bound != *candidate.workspace_id) continue;
    if (workspace_id && *bound != *workspace_id) continue;
    // A folder equal to, inside or around the indexed root is no separate twin. An empty root
    // counts as related to every folder and so rules out all candidates, while an absent root
    // skips this check.
    if (indexed_root && paths_related(*indexed_root, candidate.folder)) continue;
    if (!sources.remote_url) continue;
    // The remote comes last because it may have to run git; folders refused above never cost a
    // query.
    const auto remote = sources.remote_url(candidate.folder);
    if (!remote || repository_identity_from_remote(*remote) != wanted) continue;
    ++count;
    accepted = LocalTwinCandidate{candidate.folder, candidate.project_id, candidate.project_name,
                                  candidate.workspace_id};
  }
  // The answer must be unambiguous: with two matching clones `count` is 2 and the result is none,
  // whichever was stored last.
  if (count != 1) return std::nullopt;
  return accepted;
}

void request_duplicate_merge_repair(IndexKeeperHandle& keeper,
                                    const std::optional<types::Uuid>& workspace_hint,
                                    const types::Uuid& target_project_id,
                                    const types::Uuid& source_project_id, std::string_view folder) {
  if (target_project_id == source_project_id) return;
  const std::string trimmed(types::trim_white_space(folder));
  if (trimmed.empty()) return;
  std::error_code ec;
  // With the error code a folder that cannot be examined ends the request quietly instead of
  // throwing.
  if (!fs::is_directory(trimmed, ec) || ec) return;
  if (!reindex_root_allowed(keeper, trimmed)) return;
  auto workspace =
      resolve_reindex_workspace(keeper, trimmed, workspace_hint, target_project_id,
                                "duplicate_merge");
  if (!workspace) return;
  // The throttle is taken after all other checks, so a request refused earlier does not use up a
  // turn that a valid one needs.
  if (!keeper.throttles.try_acquire(MaintenanceRun::DuplicateRefresh)) return;
  spawn_duplicate_checkout_refresh(
      keeper, duplicate_checkout_job(keeper.client, trimmed, *workspace, target_project_id,
                                     source_project_id, keeper.ingest, keeper.index_state));
}

}  // namespace qx::tools
