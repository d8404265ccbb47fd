/*
 * Keeps the notifier's watched set in step with the mapped roots and turns one root's gathered
 * paths into a recorded upload. An attempt runs in a fixed order: check the root and its binding,
 * read the durable dirty state, choose a delta or a full scan, record a pending submission, send,
 * then settle or discard that record. The record's id and path versions travel in one struct that
 * both senders, the full scan and the delta, take. A returned batch is work to try again, while an
 * empty optional hands nothing back to the caller.
 */
#include "mcp-server/watch/watch_ingest.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <variant>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/calls/ingest_local.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-server/watch/watch_events.hpp"
#include "mcp-session/changed_file_preparation.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

namespace fs = std::filesystem;
using tools::keeper_log;
using tools::KeeperLevel;

namespace {

// One recorded attempt: where its durable record lives and what it carries.
struct WatchSubmission {
  // A reference, like the two members below it, so a submission must not outlive the
  // ingest_changed_paths call that builds it; the key, id and versions are its own copies.
  const client::McpClient& client;
  const WatchTarget& project;
  const types::Uuid& workspace_id;
  std::string key;  // the durable state's key: the canonical root
  std::string id;
  // Path text to the version read from the durable state for this attempt. A delta that does not
  // account for each of these paths is not sent.
  std::map<std::string, std::string> path_versions;
};

// Gives back the recorded paths rather than the caller's list, because a full attempt records the
// whole dirty snapshot. Versions are left out since the next attempt reads them afresh.
DirtyBatch recorded_paths_back(const WatchSubmission& submission) {
  DirtyBatch batch;
  batch.full_rescan = true;
  for (const auto& [path, version] : submission.path_versions) batch.paths.push_back(path);
  return batch;
}

// Committed with nothing left to jobs, or left to jobs without a commit:
// anything else is not an answer the follow-up can settle.
bool settle_watch_submission(const WatchSubmission& submission, bool committed,
                             const std::vector<types::Uuid>& job_ids, bool scan_complete) {
  if (committed && job_ids.empty()) {
    return session::settle_pending_submission(submission.key, submission.id, {}, true,
                                              scan_complete);
  }
  if (!committed && !job_ids.empty()) {
    return session::settle_pending_submission(submission.key, submission.id, job_ids, false,
                                              scan_complete);
  }
  // Both together (a commit plus two job ids) or neither (no commit, no jobs) end here, and the
  // callers then discard the record and hand the work back.
  return false;
}

// Reads a flag strictly: a missing name, or a value such as the number 1 or a quoted word, counts
// as false, so an unclear reply cannot pass for a commit or a complete scan.
bool watch_reply_flag(const nlohmann::json& reply, const char* name) {
  auto it = reply.find(name);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

// Runs the full scan and settles its record from the reply. A failed call, or a reply that cannot
// be settled, returns the recorded paths flagged for another full scan.
std::optional<DirtyBatch> full_rescan_root(const WatchSubmission& submission) {
  const WatchTarget& project = submission.project;
  client::LocalIngestRequest request;
  request.path = project.path;
  request.project_id = project.project_id;
  request.workspace_id = submission.workspace_id;
  request.ingest_origin = std::string(kWatchIngestOrigin);
  request.max_files = kWatchFullScanBound;
  request.background = true;
  auto reply = client::run_ingest_local(submission.client, request);
  if (!reply) {
    keeper_log(KeeperLevel::Debug, "watch: full ingest failed for " + project.path + ": " +
                                       types::to_string(reply.error()));
    // ingest_changed_paths turns a batch away while a pending submission exists, so a record left
    // behind here would hold back the retry.
    session::discard_pending_submission(submission.key, submission.id);
    return recorded_paths_back(submission);
  }
  const nlohmann::json& value = reply->get();
  // Used when the reply is not a JSON object: the lookups below then find no jobs and no commit,
  // so nothing is settled. It is a named local because `object` is a reference that may bind to it
  // until the function ends.
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& object = value.is_object() ? value : empty;
  keeper_log(KeeperLevel::Info, "watch: re-ingested " + project.path + " via full scan (" +
                                    std::to_string(tools::ingest_files_indexed(object)) +
                                    " file(s) changed)");
  std::vector<types::Uuid> job_ids;
  auto ids = object.find("job_ids");
  // Carries the position in the array from one call to the next; the loop ends when no further id
  // is found. A reply without job_ids passes a null pointer instead of an array.
  std::size_t cursor = 0;
  while (auto id = first_uuid_in_array(ids == object.end() ? nullptr : &*ids, cursor)) {
    job_ids.push_back(*id);
  }
  if (settle_watch_submission(submission, watch_reply_flag(object, "committed"), job_ids,
                              watch_reply_flag(object, "scan_complete"))) {
    return std::nullopt;
  }
  session::discard_pending_submission(submission.key, submission.id);
  return recorded_paths_back(submission);
}

// True just when the file system reports "not found". The last link is not followed, so a dangling
// symlink still exists, and an error such as denied access gives another type, so a file that
// cannot be examined is not taken for a deletion.
bool watch_path_gone(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Splits the paths into changed and deleted files and sends them as one delta, or sends nothing if
// a single path fits neither group. Each return discards the pending record unless it was settled.
std::optional<DirtyBatch> push_targeted_delta(const WatchSubmission& submission,
                                              const std::vector<std::string>& paths) {
  const WatchTarget& project = submission.project;
  const std::string& root = project.path;
  if (!is_allowed_watch_root(root)) {
    session::discard_pending_submission(submission.key, submission.id);
    return std::nullopt;
  }

  std::vector<types::JsonValue> files;
  std::vector<std::string> deleted;
  std::vector<std::string> touched;
  std::size_t rejected = 0;
  for (const std::string& raw : paths) {
    const std::string path = types::utf8_lossy(raw);
    if (!session::is_indexable_path(path)) {
      ++rejected;
      continue;
    }
    auto prepared = session::prepare_changed_file_for_ingest(root, path);
    if (auto* entry = std::get_if<session::ChangedFileEntry>(&prepared)) {
      files.push_back(std::move(entry->entry));
      touched.push_back(path);
      continue;
    }
    // Paths may arrive absolute or relative to the root: with root /w, both src/a.cpp and
    // /w/src/a.cpp give /w/src/a.cpp.
    const fs::path absolute = path.starts_with('/') ? fs::path(path) : fs::path(root) / path;
    // The file could not be prepared. It counts as deleted only if it is gone and its path
    // resolves within the root; a file that still exists is rejected.
    if (watch_path_gone(absolute)) {
      if (auto relative = client::resolve_path_within_root(root, path, false)) {
        // The request takes the path relative to the root, while `touched` keeps the text as it
        // arrived, because the recorded versions are looked up by that text.
        deleted.push_back(std::move(*relative));
        touched.push_back(path);
        continue;
      }
    }
    ++rejected;
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  std::sort(deleted.begin(), deleted.end());
  deleted.erase(std::unique(deleted.begin(), deleted.end()), deleted.end());
  // The recorded versions this delta accounts for. With three recorded and two found here, the
  // check below gives up the delta, since 2 < 3. Duplicates were removed first so that one path
  // reported twice cannot make up for a missing one.
  const auto found = lookup_paths_in_map(touched, submission.path_versions);

  // A path the delta cannot carry would be settled unsent; the durable
  // flag makes the root's next attempt a full rescan instead.
  if (rejected != 0 || (files.empty() && deleted.empty()) ||
      found.size() < submission.path_versions.size()) {
    session::discard_pending_submission(submission.key, submission.id);
    (void)session::mark_workspace_for_full_rescan(submission.key);
    // Hands back the original list, not `touched`, so that rejected paths return as well.
    return collect_dirty_batch(paths, false);
  }
  // Preparing the files takes time, in which the root or its binding may have changed, so both are
  // checked again just before the upload.
  if (!is_allowed_watch_root(root) || !watch_target_still_bound(project)) {
    keeper_log(KeeperLevel::Warn, "watch: discarded prepared delta for " + root +
                                      " because scope changed during payload construction");
    session::discard_pending_submission(submission.key, submission.id);
    return std::nullopt;
  }

  // Counted now because the request below moves both vectors away, and the log line after the call
  // still needs the numbers.
  const std::size_t changed_count = files.size();
  const std::size_t deleted_count = deleted.size();
  // With wait_for_commit off, the answer may name jobs instead of a commit;
  // settle_watch_submission accepts either form.
  client::TargetedIngestRequest request{.project_id = project.project_id,
                                        .workspace_id = submission.workspace_id,
                                        .files = std::move(files),
                                        .deleted_paths = std::move(deleted),
                                        .origin = std::string(kWatchIngestOrigin),
                                        .checkout_root = fs::path(root),
                                        .background = false,
                                        .reroot = false,
                                        .wait_for_commit = false};
  auto outcome = client::run_targeted_ingest(submission.client, std::move(request));
  if (!outcome) {
    keeper_log(KeeperLevel::Debug, "watch: targeted ingest failed for " + root + ": " +
                                       types::to_string(outcome.error()));
    session::discard_pending_submission(submission.key, submission.id);
    return DirtyBatch{touched, false};
  }
  keeper_log(KeeperLevel::Info, "watch: pushed " + std::to_string(changed_count) + " changed + " +
                                    std::to_string(deleted_count) + " deleted file(s) for " + root +
                                    " (" + std::to_string(rejected) + " rejected, committed=" +
                                    (outcome->committed ? "true" : "false") + ")");
  if (settle_watch_submission(submission, outcome->committed, outcome->job_ids, true)) {
    return std::nullopt;
  }
  session::discard_pending_submission(submission.key, submission.id);
  return DirtyBatch{touched, false};
}

}  // namespace

void reconcile_watched_roots(FsWatcher& watcher, std::set<std::string>& watched,
                             const std::vector<WatchTarget>& projects) {
  // Two projects with the same path share one entry, and emplace keeps the first. The pointers
  // refer to elements of `projects`, which must stay unchanged during the call.
  std::map<std::string, const WatchTarget*> desired;
  for (const WatchTarget& project : projects) desired.emplace(project.path, &project);
  for (const auto& [root, project] : desired) {
    if (watched.contains(root)) continue;
    auto added = watcher.watch(root);
    if (added) {
      watched.insert(root);
      keeper_log(KeeperLevel::Debug, "watch: now watching " + root);
      continue;
    }
    (void)session::mark_workspace_for_full_rescan(watch_target_key(*project).path);
    keeper_log(KeeperLevel::Debug, "watch: failed to watch " + root + ": " + added.error());
  }
  // Collected first and erased afterwards, because erasing from `watched` inside a loop over it
  // would invalidate the loop's iterator.
  std::vector<std::string> stale;
  for (const std::string& root : watched) {
    if (!desired.contains(root)) stale.push_back(root);
  }
  for (const std::string& root : stale) {
    watcher.unwatch(root);
    watched.erase(root);
    keeper_log(KeeperLevel::Debug, "watch: stopped watching " + root);
  }
}

// Duplicates stay in, so the batch is as long as the list given.
DirtyBatch collect_dirty_batch(const std::vector<std::string>& paths, bool full_rescan) {
  DirtyBatch batch;
  batch.full_rescan = full_rescan;
  batch.paths.reserve(paths.size());
  for (const std::string& path : paths) batch.paths.push_back(types::utf8_lossy(path));
  return batch;
}

std::optional<DirtyBatch> ingest_changed_paths(const client::McpClient& client,
                                               const WatchTarget& project,
                                               const std::vector<std::string>& paths,
                                               bool full_rescan) {
  if (!is_allowed_watch_root(project.path) || !watch_target_still_bound(project)) {
    keeper_log(KeeperLevel::Warn, "watch: skipped " + project.path +
                                      " because its root, checkout binding, or API ownership is "
                                      "not current");
    return std::nullopt;
  }
  // The durable state keys submissions by project and workspace; every
  // collected target carries the binding's workspace.
  if (!project.checkout_id || !project.workspace_id) return std::nullopt;
  const types::Uuid& workspace_id = *project.workspace_id;
  const std::string key = watch_target_key(project).path;

  const session::DirtyWorkspaceSnapshot snapshot = session::take_dirty_workspace_snapshot(key);
  // Exactly kFullRescanThreshold paths still go as a delta; one more makes it a full scan.
  const bool full =
      full_rescan || snapshot.force_full || paths.empty() || paths.size() > kFullRescanThreshold;
  // An earlier submission for the same root, project and workspace is still open. The batch goes
  // back with the chosen mode, before a new scan epoch is begun or anything is sent.
  if (session::pending_submission_exists(key, project.project_id, workspace_id)) {
    return collect_dirty_batch(paths, full);
  }
  // A delta works from the snapshot just read; a full scan replaces it with the epoch begun here,
  // whose files and generation then go into the record.
  session::DirtyWorkspaceSnapshot epoch = snapshot;
  if (full) epoch = session::begin_full_scan_epoch(key).value_or(session::DirtyWorkspaceSnapshot{});

  std::map<std::string, std::string> path_versions;
  if (full) {
    path_versions = epoch.files;
  } else {
    // The durable state is keyed by path text, so the raw bytes are converted before the lookup.
    const DirtyBatch texts = collect_dirty_batch(paths, false);
    for (auto& [path, version] : lookup_paths_in_map(texts.paths, epoch.files)) {
      path_versions.emplace(std::move(path), std::move(version));
    }
    // Stops only when no path has a version. With three paths and two versions, the attempt goes
    // on and records those two.
    if (path_versions.empty()) {
      keeper_log(KeeperLevel::Warn,
                 "watch: durable path-version snapshot unavailable; deferring submission",
                 {{"project_id", project.project_id.to_string()}});
      return collect_dirty_batch(paths, full);
    }
  }

  auto guard = client::checkout_guard_for_ingest(project.path, project.project_id, workspace_id);
  if (!guard) {
    keeper_log(KeeperLevel::Warn,
               "watch: could not bind submission to the current checkout; deferring",
               {{"project_id", project.project_id.to_string()},
                {"error", types::to_string(guard.error())}});
    return collect_dirty_batch(paths, full);
  }
  session::SubmissionRequest request{.project_id = project.project_id,
                                     .workspace_id = workspace_id,
                                     .path_versions = path_versions,
                                     .origin = std::string(kWatchIngestOrigin),
                                     .force_full = full,
                                     .root_version = epoch.generation,
                                     .checkout_guard = *guard,
                                     .scan_complete = true};
  // The record has to exist before either sender runs, as both settle or discard it by this id. If
  // it cannot be saved, nothing is sent and the batch goes back.
  auto id = session::record_pending_submission(key, request);
  if (!id) return collect_dirty_batch(paths, full);

  // The versions can be moved here because the request above took its own copy.
  const WatchSubmission submission{client, project,        workspace_id,
                                   key,    std::move(*id), std::move(path_versions)};
  if (full) return full_rescan_root(submission);
  return push_targeted_delta(submission, paths);
}

ChangedPathsIngest changed_paths_ingest_for(client::McpClient client) {
  // The closure owns the client, so the returned function can outlive this call.
  return [client = std::move(client)](const WatchTarget& project,
                                      const std::vector<std::string>& paths, bool full_rescan) {
    return ingest_changed_paths(client, project, paths, full_rescan);
  };
}

}  // namespace qx::server
