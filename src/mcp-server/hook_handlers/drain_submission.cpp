/*
 * Turns queued paths into one upload and keeps the shared dirty-files document in step with it.
 * Data runs from a loaded state through selection, a version snapshot and per-file preparation
 * into two lists, entries to upload and paths to delete. Versions are read before file contents,
 * and the reservation is recorded before the upload; both orders matter to other processes working
 * on the same document. The binding is read again before the reservation and once more before
 * sending, and a mismatch ends the batch. An early return with an empty result means nothing was
 * charged to the budget.
 */
#include "mcp-server/hook_handlers/drain_submission.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/changed_file_preparation.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "mcp-types/walk/ignore_matcher.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so a sibling sharing a name prefix is not taken for a child.
// With root /w/a, the path /w/ab/x gives ../ab/x and is refused, while /w/a/x gives x and passes.
// The root itself gives "." and is refused too. Both arguments must already be canonical, since
// the comparison is purely textual.
bool inside_root(const fs::path& canonical_root, const fs::path& canonical) {
  const fs::path relative = canonical.lexically_relative(canonical_root);
  if (relative.empty() || relative == ".") return false;
  return *relative.begin() != "..";
}

// An entry is either a bare version string or an object with a string "version"; any other shape
// has no version.
std::optional<std::string> entry_version_text(const nlohmann::json& entry) {
  if (entry.is_string()) return entry.get<std::string>();
  if (entry.is_object()) {
    auto it = entry.find("version");
    if (it != entry.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// Looks up with find at each level, so nothing is inserted on the way. The pointer leads into the
// document and holds only while that document lives and is not altered.
const nlohmann::json* record_files_of(const session::DirtyFilesState& document, std::string_view key) {
  auto workspaces = document.find("workspaces");
  if (workspaces == document.end() || !workspaces->is_object()) return nullptr;
  auto record = workspaces->find(std::string(key));
  if (record == workspaces->end() || !record->is_object()) return nullptr;
  auto files = record->find("files");
  if (files == record->end() || !files->is_object()) return nullptr;
  return &*files;
}

// The versions of `paths` read under the lock; nothing is saved.
std::map<std::string, std::string> version_snapshot(std::string_view key,
                                                    const std::vector<std::string>& paths) {
  std::map<std::string, std::string> versions;
  (void)session::update_dirty_files_state([&](session::DirtyFilesState& document) {
    const nlohmann::json* files = record_files_of(document, key);
    if (files == nullptr) return false;
    for (const auto& path : paths) {
      auto it = files->find(path);
      if (it == files->end()) continue;
      // An entry without a readable version is left out of the map, and the caller drops each path
      // it does not find there.
      if (auto version = entry_version_text(*it)) versions.emplace(path, std::move(*version));
    }
    return false;
  });
  return versions;
}

// Paths refused for good leave the queue unless recorded again since.
void forget_refused_paths(std::string_view key, const std::map<std::string, std::string>& refused) {
  if (refused.empty()) return;
  (void)session::update_dirty_files_state([&](session::DirtyFilesState& document) {
    // The subscripts may insert a missing record in the document held in memory; the false
    // returned just below keeps that from being saved.
    auto& record = document["workspaces"][std::string(key)];
    if (!record.is_object()) return false;
    auto files = record.find("files");
    if (files == record.end() || !files->is_object()) return false;
    bool changed = false;
    for (const auto& [path, version] : refused) {
      auto it = files->find(path);
      // A version that differs from the snapshot means the file was recorded again after it was
      // judged, so the entry stays for another try. An entry with no version compares unequal as
      // well.
      if (it != files->end() && entry_version_text(*it) == version) {
        files->erase(it);
        changed = true;
      }
    }
    // Runs after the loop because erasing the last path can leave the workspace record with
    // nothing in it.
    if (changed) session::prune_workspace_if_empty(document, key);
    return changed;
  });
}

// A configuration that could not be read counts as a different binding.
bool batch_same_binding(const std::optional<HookConfig>& config, const HookConfig& expected) {
  return config && config->project_id == expected.project_id &&
         config->workspace_id == expected.workspace_id &&
         config->checkout_root == expected.checkout_root;
}

}  // namespace

bool refused_for_good(ChangedFileSkip reason) { return reason != ChangedFileSkip::Unreadable; }

// With the final link followed, the whole path must exist. Without it, only the parent is resolved
// and the last name is appended as it stands, which lets a deleted file, or a link itself, be
// named.
std::optional<std::string> resolve_path_within_root(const std::string& root,
                                                    const std::string& path,
                                                    bool follow_final_link) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  fs::path absolute = path;
  if (!absolute.is_absolute()) absolute = fs::path(root) / absolute;
  fs::path resolved;
  if (follow_final_link) {
    resolved = fs::canonical(absolute, ec);
  } else {
    const fs::path name = absolute.lexically_normal().filename();
    // A path ending in a slash has an empty file name after normalising, and dot names point at a
    // directory, so none of these can name an entry below the parent.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Tolerates a parent that is gone as well, as when a whole directory was deleted. Its error
    // code is checked after the branch, together with the one from the other case.
    resolved = fs::weakly_canonical(absolute.lexically_normal().parent_path(), ec) / name;
  }
  if (ec || !inside_root(canonical_root, resolved)) return std::nullopt;
  return types::utf8_lossy(resolved.lexically_relative(canonical_root).generic_string());
}

ChangedFile prepare_changed_file_for_ingest(const std::string& root, const std::string& path) {
  fs::path absolute = path;
  if (!absolute.is_absolute()) absolute = fs::path(root) / absolute;

  struct stat link_info {};
  if (::lstat(absolute.c_str(), &link_info) != 0) {
    // ENOTDIR counts as gone: a former parent directory is now a file, so nothing can exist under
    // the old path. Other errors say nothing about whether the file exists.
    if (errno != ENOENT && errno != ENOTDIR) return ChangedFileSkip::Unreadable;
    auto gone = resolve_path_within_root(root, path, false);
    if (!gone) return ChangedFileSkip::OutsideRoot;
    return ChangedFileMissing{std::move(*gone)};
  }
  auto prepared = session::prepare_changed_file_for_ingest(root, path);
  if (auto* entry = std::get_if<session::ChangedFileEntry>(&prepared)) {
    return ChangedFileUpload{std::move(entry->entry)};
  }
  if (std::holds_alternative<session::ChangedFileSkipped>(prepared)) {
    return ChangedFileSkip::Excluded;
  }
  // Not applicable: tell the lasting reasons from a passing one.
  if (!client::resolve_path_within_root(root, path, true)) return ChangedFileSkip::OutsideRoot;
  struct stat info {};
  // stat follows links, so a link to a directory is refused here as not regular. A regular file
  // that gets this far falls through to Unreadable and may be tried again.
  if (::stat(absolute.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return ChangedFileSkip::NotRegular;
  }
  return ChangedFileSkip::Unreadable;
}

FolderBatch drain_folder_batch(std::string_view key, const std::string& root,
                               const HookConfig& bound_config, const client::McpClient& client,
                               std::size_t budget, bool wait_for_commit,
                               const DrainContext& context) {
  const auto& project_id = bound_config.project_id;
  const auto& workspace_id = bound_config.workspace_id;
  // This copy serves only to choose candidates; the versions are read afresh further down, since
  // the document may change in between.
  const auto state = session::load_dirty_files_state();
  if (!state) return {};
  std::vector<session::DirtyFile> files;
  for (auto& workspace : session::list_dirty_workspaces(*state)) {
    if (workspace.key == key) files = std::move(workspace.files);
  }

  // Paths of a submission another process reserved in between.
  std::unordered_set<std::string> in_flight;
  for (const auto& submission : session::list_pending_submissions(*state, key)) {
    // A submission made under another project or workspace does not hold back paths for this
    // binding.
    if (submission.project_id != project_id || submission.workspace_id != workspace_id) continue;
    for (const auto& [path, version] : submission.path_versions) in_flight.insert(path);
  }

  std::vector<std::string> selected;
  for (const auto& file : files) {
    // Only chosen paths use up the budget. With a budget of 2 and files a (in flight), b, c and d,
    // the batch is b and c. A budget of 0 selects nothing.
    if (selected.size() >= budget) break;
    if (in_flight.contains(file.path) || !session::is_indexable_path(file.path) ||
        !file.recorded_at) {
      continue;
    }
    selected.push_back(file.path);
  }
  if (selected.empty()) return {};

  // Must come before any file is read. If a file is recorded as v2 after this snapshot, the batch
  // still carries v1, so the later cleanup sees a different version and keeps the entry. Reading
  // contents first could pair old text with a newer version and lose the change.
  const auto versions = version_snapshot(key, selected);
  std::erase_if(selected, [&](const std::string& path) { return !versions.contains(path); });
  if (selected.empty()) return {};

  auto guard =
      context.index_state->resolve_ingest_checkout_guard(root, project_id, workspace_id);
  // Two levels are told apart: no answer ends the batch, while an answer holding no guard goes on
  // with guard_text unset.
  if (!guard) return {};
  std::optional<std::string> guard_text;
  if (*guard) guard_text = (*guard)->checkout_guard;

  std::vector<types::JsonValue> uploads;
  std::vector<std::string> deletions;
  std::vector<std::string> attempted;
  std::map<std::string, std::string> refused;
  for (const auto& path : selected) {
    auto prepared = prepare_changed_file_for_ingest(root, path);
    if (auto* upload = std::get_if<ChangedFileUpload>(&prepared)) {
      uploads.push_back(std::move(upload->entry));
      attempted.push_back(path);
    } else if (auto* missing = std::get_if<ChangedFileMissing>(&prepared)) {
      deletions.push_back(std::move(missing->path));
      attempted.push_back(path);
    } else {
      fs::path absolute = path;
      if (!absolute.is_absolute()) absolute = fs::path(root) / absolute;
      struct stat info {};
      // A link whose target is gone passes lstat but fails stat. It is sent as a deletion under
      // its own name, as is a file that vanished during preparation.
      if (::stat(absolute.c_str(), &info) != 0) {
        if (auto gone = resolve_path_within_root(root, path, false)) {
          deletions.push_back(std::move(*gone));
          attempted.push_back(path);
          continue;
        }
      }
      // An unreadable file goes into neither list, so its dirty entry remains queued.
      if (refused_for_good(std::get<ChangedFileSkip>(prepared))) {
        refused.emplace(path, versions.at(path));
      }
    }
  }
  // Done before the check for an empty batch, so refused paths leave the queue even when there is
  // nothing to send.
  forget_refused_paths(key, refused);
  if (attempted.empty()) return {};

  // Reading the files takes time, in which the folder may have been bound elsewhere; stopping here
  // leaves no reservation behind.
  const auto config = drain_hook_config(root, std::string(key), context);
  if (!batch_same_binding(config, bound_config) || config->checkout_root != root) return {};

  // With the limit at 9, a batch of 8 waits for the commit and one of 9 does not, unless the
  // caller asks for it.
  const bool wait = attempted.size() < kCommitWaitBatchLimit || wait_for_commit;
  session::SubmissionRequest reservation{.project_id = project_id,
                                         .workspace_id = workspace_id,
                                         .path_versions = {},
                                         .origin = "dirty_drain",
                                         .force_full = false,
                                         .root_version = std::nullopt,
                                         .checkout_guard = guard_text,
                                         .scan_complete = true};
  // Keyed by the path as the dirty queue spells it, not by the resolved name put in the deletions,
  // because these keys are matched against queue paths. The lookup cannot fail: paths without a
  // version were dropped earlier.
  for (const auto& path : attempted) reservation.path_versions.emplace(path, versions.at(path));
  // Recorded before the upload so that another drain loading the state finds these paths in flight
  // and skips them.
  const auto submission_id = session::record_pending_submission(key, reservation);
  if (!submission_id) return {};

  // From the upload to its attestation one run of work: a forget made in
  // between covers the attestation too.
  const client::IndexWorkHold work(project_id);
  // The upload's own gates: the root may not be too broad, and the binding
  // must still be the one the batch was read under.
  bool sent = false;
  client::TargetedIngestOutcome outcome;
  const auto verdict = client::check_broad_ingest_root(config->checkout_root,
                                                       client::broad_ingest_allowed());
  const auto again = drain_hook_config(config->checkout_root, config->checkout_root, context);
  if (std::holds_alternative<client::BroadIngestAccepted>(verdict) &&
      batch_same_binding(again, *config)) {
    // The upload uses a client built from the configuration just read, with the drain's cut; the
    // client passed in serves the attestation refresh.
    if (auto upload_client = client_from_hook_config(*again, context.cut)) {
      client::TargetedIngestRequest request{.project_id = project_id,
                                            .workspace_id = workspace_id,
                                            .files = std::move(uploads),
                                            .deleted_paths = std::move(deletions),
                                            .origin = "dirty_drain",
                                            .checkout_root = fs::path(again->checkout_root),
                                            .background = true,
                                            .reroot = false,
                                            .wait_for_commit = wait};
      client::TargetedIngestParts parts{.uploader = context.uploader,
                                        .state = context.index_state,
                                        .allow_broad = std::nullopt};
      auto result = client::run_targeted_ingest(*upload_client, std::move(request), parts);
      // Cut inside the upload: the reservation stays until it goes stale.
      if (context.cut_off()) return {0, true};
      // An answer that is neither committed nor names a job leaves nothing to follow, so it is
      // treated as not sent.
      if (result && (result->committed || !result->job_ids.empty())) {
        sent = true;
        outcome = std::move(result).value();
      }
    }
  }

  // A root that is too broad, a changed binding, a missing client and a failed upload all end
  // here. Dropping the reservation frees the paths, and their dirty entries are still queued.
  if (!sent) {
    session::discard_pending_submission(key, *submission_id);
    return {};
  }
  // Counts uploads and deletions alike; refused and unreadable files cost nothing.
  const std::size_t charged = attempted.size();
  // The service still has work to do, so the job ids go to the pending submission and no
  // attestation is attempted in this call.
  if (!outcome.committed) {
    (void)session::settle_pending_submission(key, *submission_id, outcome.job_ids, false, true);
    return {charged, false};
  }
  // Already committed, so there are no jobs to follow and the attestation is refreshed at once. A
  // cut during that refresh is reported, but the files stay charged because the service has
  // accepted them.
  if (session::settle_pending_submission(key, *submission_id, {}, true, true)) {
    const auto refreshed =
        refresh_index_attestation(project_id, workspace_id, key, root, client, work, context);
    return {charged, refreshed.cut_off};
  }
  return {charged, false};
}

}  // namespace qx::server::hooks
