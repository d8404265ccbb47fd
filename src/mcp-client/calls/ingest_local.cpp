/*
 * Indexes a local folder: checks the request, scans the files, uploads what changed and records
 * the result in local state. run_ingest_local resolves the ids, claims the project, judges the
 * path and fills a LocalRun, whose run method settles a page left by an earlier run, scans while
 * the manifest loads, and then uploads, stops with a partial answer or asks the service whether
 * its committed generation still holds. Uploads from the first scan and from the repair scan share
 * upload_and_commit, where the receipt, the wait, the verdict and the commit must follow in that
 * order. A forget of the folder is noticed between these steps through forget_watch.
 */
#include "mcp-client/calls/ingest_local.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "mcp-client/call_bounds.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/calls/ingest_finalize.hpp"
#include "mcp-client/calls/ingest_outcome.hpp"
#include "mcp-client/calls/ingest_reconcile.hpp"
#include "mcp-client/calls/ingest_scan.hpp"
#include "mcp-client/calls/ingest_upload.hpp"
#include "mcp-client/calls/ingest_verify.hpp"
#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_commit.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"
#include "mcp-types/runtime/background_free.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

using LocalResult = Result<JsonValue, ClientError>;

ClientError local_refusal(std::string message) {
  return ClientError(ClientError::Validation{std::move(message)});
}

std::string join_error_text(std::exception_ptr failure) {
  // An exception_ptr can be read only by throwing it again. It must not be null, which holds here
  // because join calls this from inside a catch block.
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "task ended by an unknown exception";
  }
}

using ScanResult = Result<ScanPage, ClientError>;

// Walks and reads stay off the workers: on the blocking pool when a runtime
// runs, else on the caller's own thread when joined. A thrown exception is
// the join error, reported with the prefix.
class ScanTask {
 public:
  ScanTask(const char* prefix, std::function<ScanResult()> scan) : prefix_(prefix) {
    // A failure to start is kept for join, so callers meet it in the same place and with the same
    // prefix as a scan that threw.
    try {
      if (types::Runtime* runtime = types::Runtime::current()) {
        task_ = runtime->spawn_blocking(std::move(scan));
        return;
      }
      // Without a runtime nothing runs yet; the scan starts when join is called, on that thread.
      scan_ = std::move(scan);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  ScanResult join() {
    try {
      // The stored failure comes first: after a failed spawn scan_ is empty, and calling it would
      // throw std::bad_function_call in place of the real cause.
      if (failure_) std::rethrow_exception(failure_);
      if (task_.valid()) return task_.join();
      // An error that the scan returns passes through as it is; the prefix marks thrown
      // exceptions.
      return scan_();
    } catch (...) {
      return qx::err(local_refusal(prefix_ + join_error_text(std::current_exception())));
    }
  }

 private:
  // Held as a bare pointer, so the text must outlive the task; the callers here pass string
  // literals.
  const char* prefix_;
  types::Task<ScanResult> task_;
  std::function<ScanResult()> scan_;
  std::exception_ptr failure_;
};

ClientError spill_read_failure(const std::string& text) {
  // Just the text of the failure is at hand, so it travels under the general I/O error code.
  return ClientError(ClientError::Io(std::make_error_code(std::errc::io_error), text));
}

bool path_is_directory(const fs::path& path, bool& exists) {
  struct stat st {};
  // stat follows symbolic links, so a link to a directory counts as a directory. Any failure of
  // stat, a denied permission included, reads as "does not exist".
  exists = ::stat(path.c_str(), &st) == 0;
  return exists && S_ISDIR(st.st_mode);
}

LocalResult delegate_ingest(const McpClient& client, const LocalIngestRequest& request,
                            const Uuid& project_id, const Uuid& workspace_id) {
  // Sends the path instead of file contents, so the folder has to be readable where the service
  // runs. Flags left unset go out as false, while an unset max_files stays unset.
  const IngestFromPathBody body{.path = request.path,
                                .force = request.force.value_or(false),
                                .include_media = request.include_media.value_or(false),
                                .max_files = request.max_files,
                                .expected_scope = {.workspace_id = workspace_id}};
  return ingest_from_path(client, project_id, body, request.ingest_origin);
}

// The run's state from the claim to its end.
struct LocalRun {
  // These references point into the frame of run_ingest_local or to its arguments, so a LocalRun
  // must not outlive that call.
  const McpClient& client;
  const LocalIngestRequest& request;
  const IngestProgressObserver& observer;
  const LocalIngestOptions& options;
  FolderIndexRun& forget_watch;
  Uuid project_id;
  Uuid workspace_id;
  fs::path folder;         // as the caller gave it
  fs::path checkout_root;  // canonical when it can be
  std::optional<CheckoutGuard> guard;
  // Where the guard's Git answers are still to be taken from, until an
  // upload takes them.
  std::optional<fs::path> provenance_root;
  // The checkout's identity at the start, empty without a guard. It is compared with a fresh
  // reading after the scan and goes into the scan cursor key, the receipt and the commit, so it
  // must not change during the run.
  std::optional<std::string> identity;
  HashManifestScope scope;
  // Starts as the request's flag; run also sets it when a pending page demands a fresh scan.
  bool force = false;
  bool include_media = false;
  bool background = false;
  bool reroot = false;
  // Filled stage by stage. After a repair the scan effort covers both scans, while the change
  // counts are those of the repair alone.
  IngestCounters counters;

  LocalResult run();
  LocalResult upload_and_commit(const ScanPage& page, IngestChangeSet& changes,
                                LoadedHashManifest& loaded);
  ScanTask start_scan(const char* failure_prefix, ScanManifestSource manifest,
                      bool force_rehash) const;
  Result<ScanPage, ClientError> scan(const char* failure_prefix,
                                     std::shared_ptr<const HashManifestMaps> manifest,
                                     bool force_rehash) const;
  void take_change_counts(const IngestChangeSet& changes);
};

ScanTask LocalRun::start_scan(const char* failure_prefix, ScanManifestSource manifest,
                              bool force_rehash) const {
  // The page size is the caller's file limit, so a limited run covers one page and leaves the rest
  // to the scan cursor.
  const std::size_t page_size =
      request.max_files ? static_cast<std::size_t>(*request.max_files) : kScanWithoutPaging;
  const std::string key = scan_cursor_key(project_id, workspace_id, identity);
  // Captures copies and never this: the task may still be running when the LocalRun is gone.
  return ScanTask(failure_prefix, [root = folder, page_size, media = include_media, key,
                                   manifest = std::move(manifest), force_rehash,
                                   probe = options.volume_probe,
                                   spill_threshold = options.spill_threshold]() {
    ScanEnvironment environment;
    environment.volume_probe = probe;
    environment.spill_threshold = spill_threshold;
    return scan_checkout_page(root, page_size, media, key, manifest, force_rehash, environment);
  });
}

Result<ScanPage, ClientError> LocalRun::scan(const char* failure_prefix,
                                             std::shared_ptr<const HashManifestMaps> manifest,
                                             bool force_rehash) const {
  // The source keeps the shared manifest alive for as long as the task holds it. A null manifest
  // makes it return null, which the repair scan uses to start from nothing.
  return start_scan(failure_prefix, [manifest = std::move(manifest)] { return manifest.get(); },
                    force_rehash)
      .join();
}

void LocalRun::take_change_counts(const IngestChangeSet& changes) {
  // Assigns instead of adding, so a second call for the repair replaces the first scan's counts.
  counters.total_files = changes.total_files;
  counters.files_skipped = changes.unchanged;
  counters.files_compacted = changes.compacted;
  counters.files_deferred = changes.deferred_paths.size();
}

LocalResult LocalRun::run() {
  // A forget may have come between the request and this point; nothing has been scanned or sent
  // yet.
  if (forget_watch.stopped()) return qx::err(ClientError::Cancelled{});
  // A page whose jobs an earlier run left open is settled before the new scan, which would
  // otherwise compare the files with a manifest that lacks that page's outcome.
  auto reconciled = reconcile_pending_scan_page(
      client, PendingScanCheckout{.folder = folder,
                                  .project_id = project_id,
                                  .workspace_id = workspace_id,
                                  .checkout_root = checkout_root.string(),
                                  .checkout_identity = identity,
                                  .manifest_scope = scope});
  if (!reconciled) return qx::err(std::move(reconciled).error());
  // The earlier jobs are still at work: the answer names them and this run uploads nothing.
  if (const auto* still = std::get_if<StillIndexing>(&*reconciled)) {
    mark_project_indexing_started(folder, project_id);
    return reconciled_indexing_outcome(still->job_ids);
  }
  // A finalized page ends the run when it completed the scan. Otherwise control falls through and
  // the scan below goes on.
  if (const auto* done = std::get_if<Finalized>(&*reconciled); done && done->scan_complete) {
    emit_ingest_progress(observer, {IngestProgressEvent::Finished{}});
    return reconciled_completed_outcome();
  }
  // Has to come before start_scan, which takes force by value, and before the manifest is loaded.
  if (std::holds_alternative<RestartScanEpoch>(*reconciled)) {
    forget_project_index_state(folder);
    force = true;
  }

  // Shared read-only with the scan task, which may outlive a dropped run;
  // once the scan has joined, the run alone reads it and its commit may
  // change it in place. The walk lists the folders while the manifest
  // loads: the scan waits for it only before it judges the first file.
  auto loaded = std::make_shared<LoadedHashManifest>();
  // Hands the manifest over to the scan thread. If loading throws, the promise is destroyed unset
  // and the waiting get() throws instead of blocking for good.
  std::promise<void> manifest_loaded;
  ScanTask scan_task = start_scan(
      "Local index scan task failed: ",
      [loaded, ready = manifest_loaded.get_future().share()]() -> const HashManifestMaps* {
        // Nothing may touch loaded->maps before this returns, as the run is still writing it. The
        // shared future lets the source be copied and called more than once.
        ready.get();
        return &loaded->maps;
      },
      force);
  *loaded = load_stamped_hash_manifest_locked(scope);
  // Publishes the finished manifest. It must also precede the join below: without a runtime the
  // scan runs inside join, on this very thread, and would wait for itself.
  manifest_loaded.set_value();
  PrimaryAttestationTask attestation;
  // Needs the loaded manifest to decide, hence its place after the load. The request then overlaps
  // the rest of the scan instead of following it.
  if (primary_attestation_wanted(force, reroot, loaded->maps, folder)) {
    attestation = PrimaryAttestationTask::start(client, project_id, workspace_id);
  }

  auto scanned = scan_task.join();
  if (!scanned) return qx::err(std::move(scanned).error());
  ScanPage page = std::move(scanned).value();
  // Once per run: the repair scan below walks the same files.
  if (page.shared_key_files > 0) {
    spdlog::warn(
        "Not uploading {} file(s) of {}: their paths cannot be told apart from another file's "
        "(a backslash, or a name that is not UTF-8)",
        page.shared_key_files, folder.string());
  }

  // Only a run that may end without uploading checks its unread files: it
  // starts here, beside the change set's making.
  std::optional<FingerprintRecheck> recheck;
  if (attestation.started()) {
    recheck.emplace(checkout_root, page_entry_paths(page), page.fingerprint_observations,
                    std::chrono::system_clock::now(), options.volume_probe);
  }

  counters.files_hashed = page.files_hashed;
  counters.content_bytes_read = page.content_bytes_read;
  counters.metadata_reused_files = page.metadata_reused_files;
  // Hashing progress has two steps, 0 of found and found of found, since the reading is already
  // over. With no files the second would repeat 0 of 0 and is left out.
  const std::uint64_t found = page.fingerprint_observations.size();
  emit_ingest_progress(observer, {IngestProgressEvent::HashingProgress{0, found}});
  IngestChangeSet changes = build_ingest_change_set(page, loaded->maps, {}, force,
                                                    sensitive_cleanup_completed(project_id));
  // A spilled file that cannot be read back ends the run here, before anything is uploaded.
  if (changes.spill_failure) return qx::err(spill_read_failure(*changes.spill_failure));
  if (found > 0) emit_ingest_progress(observer, {IngestProgressEvent::HashingProgress{found, found}});
  emit_ingest_progress(observer, {IngestProgressEvent::ChangeSummary{
                                     changes.total_files, changes.kept_entries.size(),
                                     changes.unchanged}});
  take_change_counts(changes);

  // The identity is read again because a checkout that switched during the walk would give a page
  // mixed from two states. An identity that has appeared since the start also counts as a change.
  auto again = checkout_guard_for_ingest(folder, project_id, workspace_id);
  if (!again) return qx::err(std::move(again).error());
  if (*again != identity) {
    // Both side tasks serve the generation check alone, so the roads that never reach it drop them
    // first.
    attestation.cancel();
    recheck.reset();
    return qx::err(local_refusal(
        "ingest_local refused because checkout identity changed during the filesystem scan"));
  }

  // Decided from counts: files to send, deletions, files put off, and whether the run reroots.
  // Only GenerationCheck goes on below the switch.
  switch (choose_first_page_road(changes.kept_entries.size(), changes.deleted_paths.size(),
                                 changes.deferred_paths.size(), reroot)) {
    case FirstPageRoad::Upload:
      attestation.cancel();
      recheck.reset();
      // Only the unchanged road reads them again; the upload holds the
      // page's contents, so they go first.
      page.fingerprint_observations = {};
      changes.entry_paths = {};
      return upload_and_commit(page, changes, *loaded);
    case FirstPageRoad::DeferredPartial:
      attestation.cancel();
      recheck.reset();
      // This road skips the commit that carries the cursor update for an upload, so the update is
      // applied here.
      apply_scan_cursor_update(page.cursor_update);
      emit_ingest_progress(observer, {IngestProgressEvent::Finished{
                                         0, 0, counters.total_files, counters.files_skipped}});
      return oversized_partial_outcome(counters);
    case FirstPageRoad::GenerationCheck:
      break;
  }

  // Holds pointers into page, changes and loaded, so none of them may be moved from or freed until
  // the check has returned. A null recheck means that no attestation was started.
  GenerationCheckInput check{
      .folder = folder,
      .project_id = project_id,
      .workspace_id = workspace_id,
      .checkout_root = checkout_root,
      .entry_paths = &changes.entry_paths,
      .fingerprints = &page.fingerprint_observations,
      .finish = LocalIndexFinish{.scope = &scope,
                                 .loaded = loaded.get(),
                                 .changes = &changes.manifest_changes,
                                 .cursor_update = &page.cursor_update,
                                 .scan_complete = page.scan_complete},
      .total_files = counters.total_files,
      .files_skipped = counters.files_skipped,
      .observer = observer,
      .recheck = recheck ? &*recheck : nullptr,
      .now = std::nullopt,
      .volume_probe = options.volume_probe};
  auto verdict = check_committed_generation(client, attestation, check);
  if (!verdict) return qx::err(std::move(verdict).error());
  // Any verdict other than Verified falls through to the repair: local state alone does not prove
  // that the service still has the files.
  if (*verdict == GenerationCheck::Verified) {
    LocalResult outcome = unchanged_verified_outcome(counters, page.scan_complete);
    // A checkout's worth of map nodes: the answer does not wait for them.
    recheck.reset();
    // recheck was built from these observations, so it is dropped before they are moved away.
    types::free_in_background(std::move(page.fingerprint_observations),
                              std::move(loaded->maps));
    return outcome;
  }

  // Every current file of the page goes again, against an empty manifest.
  auto repaired = scan("Local repair scan task failed: ", nullptr, true);
  if (!repaired) return qx::err(std::move(repaired).error());
  ScanPage repair = std::move(repaired).value();
  // Added to the first scan's effort: 10 files hashed there and 40 here are reported as 50.
  add_scan_effort(counters, repair.files_hashed, repair.content_bytes_read,
                  repair.metadata_reused_files);
  // A scan against an empty manifest cannot tell what was deleted, so the first scan's deletions
  // are handed over.
  IngestChangeSet repair_changes = build_repair_change_set(repair, changes.deleted_paths);
  if (repair_changes.spill_failure) {
    return qx::err(spill_read_failure(*repair_changes.spill_failure));
  }
  // The repair set is built without the cleanup state, so the flag is carried over from the first
  // change set.
  repair_changes.sensitive_cleanup_pending = changes.sensitive_cleanup_pending;
  // A repaired run therefore reports a second ChangeSummary, which observers should take as
  // replacing the first.
  emit_ingest_progress(observer, {IngestProgressEvent::ChangeSummary{
                                     repair_changes.total_files,
                                     repair_changes.kept_entries.size(),
                                     repair_changes.unchanged}});
  take_change_counts(repair_changes);
  // With no file to send, the run applies the cursor update and answers that the state is
  // unverified, not that it is up to date.
  if (repair_changes.kept_entries.empty()) {
    apply_scan_cursor_update(repair.cursor_update);
    return unverified_partial_outcome(counters);
  }
  // The commit builds on an empty manifest, because the check did not confirm the entries of the
  // loaded one.
  LoadedHashManifest nothing_loaded;
  return upload_and_commit(repair, repair_changes, nothing_loaded);
}

LocalResult LocalRun::upload_and_commit(const ScanPage& page, IngestChangeSet& changes,
                                        LoadedHashManifest& loaded) {
  // The guard was resolved without Git, so runs that upload nothing are spared that work. Clearing
  // the root makes sure the answers are taken once.
  if (guard && provenance_root) {
    capture_git_provenance(guard->provenance, *provenance_root);
    provenance_root.reset();
  }
  counters.scan_complete = changes.upload_scan_complete;
  counters.deleted_paths_sent = changes.deleted_paths.size();
  // Holds pointers to the guard, the spilled entries and forget_watch, all of which must stay in
  // place during the upload.
  IngestChangeUpload upload{.settings = {.project_id = project_id,
                                         .workspace_id = workspace_id,
                                         .files = {},
                                         .deleted_paths = std::nullopt,
                                         .origin = request.ingest_origin,
                                         .guard = guard ? &*guard : nullptr,
                                         .background = background,
                                         .reroot = reroot,
                                         .wait_committed = false},
                            .entries = changes.kept_entries,
                            .spilled = &changes.kept_spilled,
                            .run = &forget_watch};
  // Without deletions the field stays unset instead of becoming an empty list.
  if (!changes.deleted_paths.empty()) upload.settings.deleted_paths = changes.deleted_paths;
  // Failed uploads come back as counts in the tally, not as an error; the verdict on them waits
  // until the jobs have been polled.
  IngestUploadTally tally = upload_change_set(client, upload);
  // The wait and the commit need none of the contents.
  changes.kept_entries = {};
  changes.kept_spilled = {};
  // Forgotten meanwhile: no job of it is polled, and what went up counts
  // as nothing here, as after a failed run; the forget cleared the rest.
  if (forget_watch.stopped()) {
    retract_manifest_entries(scope, loaded.maps);
    return qx::err(ClientError::Cancelled{});
  }
  counters.files_uploaded = static_cast<std::int64_t>(tally.files_uploaded);
  counters.upload_failures = static_cast<std::int64_t>(tally.upload_failures);

  // Written before the first poll, so a run that ends during the wait leaves a record that the
  // next run's reconcile step can take up. Uploads that queued no job need none.
  std::optional<PendingScanPageReceipt> receipt;
  std::optional<fs::path> receipt_path;
  if (auto jobs = tally.receipt_job_ids(); !jobs.empty()) {
    receipt_path = pending_scan_page_path(checkout_root, project_id, workspace_id);
    if (!receipt_path) {
      return qx::err(local_refusal(
          "Async scan page could not be made durable because local state storage is "
          "unavailable"));
    }
    // Carries the manifest patch and the cursor update, so the page can be finished later without
    // scanning the folder again.
    receipt = PendingScanPageReceipt{
        .version = 1,
        .fingerprint_semantics = std::string(kFingerprintSemantics),
        .receipt_id = Uuid::new_v4(),
        .project_id = project_id,
        .workspace_id = workspace_id,
        .checkout_root = checkout_root.string(),
        .checkout_guard = identity,
        .manifest_scope = scope,
        .manifest_patch = hash_manifest_patch(loaded.maps, changes.manifest_changes),
        .cursor_update = page.cursor_update,
        .job_ids = std::move(jobs),
        .scan_complete = changes.upload_scan_complete,
        .sensitive_cleanup_pending = changes.sensitive_cleanup_pending,
        .created_at = types::Timestamp::now_for_state_files()};
    // Without a stored receipt the jobs are not waited for and nothing is committed.
    if (auto written = persist_pending_scan_receipt(*receipt_path, *receipt); !written) {
      return qx::err(std::move(written).error());
    }
  }

  // The options are shared and const, so the run's observer goes into a copy.
  IngestWaitOptions wait_options = options.wait;
  wait_options.observer = observer;
  auto waited = wait_for_ingest_jobs(client, project_id, tally.batch_results, wait_options);
  // An error of the wait itself, such as Cancelled when the process stops, returns before the
  // rollback below and leaves the receipt on disk.
  if (!waited) return qx::err(std::move(waited).error());
  const IngestWaitResult& wait = *waited;
  record_wait_in_counters(counters, tally.batch_results, wait);
  // The lambda captures by reference, which holds because settle_ingest_wait calls it before
  // returning, and just when a file has failed.
  auto settled = settle_ingest_wait(
      wait, tally.upload_failures, tally.files_uploaded, [&]() {
        // Nothing of this run may count as indexed. A run stopped with the
        // process keeps the folder's started-indexing mark, which the tool
        // wrote when it answered.
        if (receipt) discard_pending_scan_receipt(*receipt_path, *receipt, true);
        if (!tally.cancelled) forget_project_index_state(folder);
        retract_manifest_entries(scope, loaded.maps);
      });
  if (!settled) {
    // The order matters: a cancelled upload that left 2 failures must answer Cancelled, not "2
    // file(s) failed". An unreadable reply likewise says more than the general message.
    if (tally.cancelled) return qx::err(ClientError::Cancelled{});
    if (tally.unreadable_reply) return qx::err(std::move(*tally.unreadable_reply));
    return qx::err(std::move(settled).error());
  }

  // Stays empty when no receipt was written; otherwise it tells the commit which receipt on disk
  // belongs to this page.
  std::optional<PendingPageRef> pending_page;
  if (receipt) {
    pending_page = PendingPageRef{.receipt_path = *receipt_path,
                                  .receipt_id = receipt->receipt_id,
                                  .scan_complete = receipt->scan_complete};
  }
  // Reached when no file failed, though jobs may remain if the wait ended early; jobs_in_flight
  // tells the commit so. The scan's own completeness and the one reported with the upload are
  // passed separately, as they can differ.
  auto committed = commit_local_index_state(
      client, LocalIndexCommit{.folder = folder,
                               .project_id = project_id,
                               .workspace_id = workspace_id,
                               .start_identity = identity,
                               .pending_page = std::move(pending_page),
                               .jobs_in_flight = wait.jobs_in_flight,
                               .scan_complete_reported = changes.upload_scan_complete,
                               .finish = LocalIndexFinish{.scope = &scope,
                                                          .loaded = &loaded,
                                                          .changes = &changes.manifest_changes,
                                                          .cursor_update = &page.cursor_update,
                                                          .scan_complete = page.scan_complete}});
  if (!committed) return qx::err(std::move(committed).error());
  // A forget may arrive during the commit; the graph is then not triggered for a folder that is no
  // longer wanted.
  if (forget_watch.stopped()) return qx::err(ClientError::Cancelled{});

  // Follows the commit, so a failed run starts no graph work. What comes back is text for the
  // answer, not an error that could fail the run.
  const std::string graph = trigger_post_ingest_graph(client, project_id, workspace_id);
  return final_ingest_outcome(counters, graph,
                              server_processing_status(tally.batch_results, counters.pending_jobs));
}

}  // namespace

LocalResult run_ingest_local(const McpClient& client, const LocalIngestRequest& request,
                             const IngestProgressObserver& observer,
                             const LocalIngestOptions& options) {
  const types::ClientConfig config = client.effective_config();
  // An id in the request wins over the configured default. A default that yields no id ends in the
  // refusal below.
  const auto project_id = request.project_id ? request.project_id
                                             : Uuid::parse_optional(config.default_project_id);
  if (!project_id) return qx::err(local_refusal("project_id is required for ingest_local"));
  const auto workspace_id = request.workspace_id
                                ? request.workspace_id
                                : Uuid::parse_optional(config.default_workspace_id);
  if (!workspace_id) {
    return qx::err(local_refusal("workspace_id is required to authorize ingest_local"));
  }

  // Kept in a local until the function returns, so it spans the whole run, a delegated one
  // included.
  auto claim = claim_project_ingest(*project_id);
  if (!claim) return qx::err(std::move(claim).error());

  const fs::path folder(request.path);
  // An epoch given in the request takes precedence over the claim's, so a forget that came after
  // the request recorded it is not missed while the run waited to start.
  FolderIndexRun forget_watch(indexed_projects_key(folder),
                              request.began_at_forget_epoch.value_or(claim->began_at()));
  // Every call of the run, the spawned ones too, ends once it is stopped.
  const CallBoundsScope bounds(
      CallBounds{.deadline = types::Deadline::never(), .stop = forget_watch.stop_token()});
  bool exists = false;
  const bool directory = path_is_directory(folder, exists);
  // Checked before the directory test, since directory is false for a missing path too and the two
  // need different answers.
  if (!exists) {
    if (!config.gateway_mode) {
      return qx::err(local_refusal("Path not found: " + request.path +
                                   ". Provide an existing directory path and try again."));
    }
    // The service may be handed the path only if the base URL and the setting allow it; otherwise
    // the caller is told how else to upload.
    if (!parse_local_flag(config.base_url, types::current_settings().allow_api_path_ingest)) {
      return qx::err(local_refusal(
          "Path '" + request.path +
          "' is not readable from this hosted MCP process, so no direct filesystem ingest was "
          "performed. Keep the editor on hosted MCP and use the installed Quorvelantrix sync "
          "bridge, editor hooks, or Quorvelantrix Desktop to upload this checkout; then verify "
          "with project(action=\"index_status\")."));
    }
    spdlog::info(
        "HTTP mode without local path access — delegating ingest to co-located API server for "
        "path: {}",
        request.path);
    // The service's answer is returned as it stands: no scan, manifest or receipt of this process
    // takes part.
    return delegate_ingest(client, request, *project_id, *workspace_id);
  }
  if (!directory) {
    return qx::err(local_refusal("Path must be a directory for ingest_local: " + request.path +
                                 ". Use the parent folder path."));
  }

  const bool allow_broad = options.allow_broad.value_or(broad_ingest_allowed());
  // Comes before the guard and the walk, so a root that is too broad is refused without listing
  // it.
  auto verdict = check_broad_ingest_root(folder, allow_broad);
  if (const auto* refusal = std::get_if<BroadIngestRefusal>(&verdict)) {
    return qx::err(local_refusal(describe_broad_ingest_refusal(*refusal)));
  }

  std::error_code ec;
  // Resolves links and dots: a folder /work/link that points to /data/repo keeps its name in
  // folder, while checkout_root becomes /data/repo. On failure the path is used as given.
  fs::path checkout_root = fs::canonical(folder, ec);
  if (ec) checkout_root = folder;

  fs::path guard_root;
  auto guard =
      resolve_ingest_checkout_guard_without_git(folder, *project_id, *workspace_id, guard_root);
  if (!guard) return qx::err(std::move(guard).error());
  std::optional<std::string> identity;
  // Copied out before the guard is moved into the run. A checkout without a guard is no error and
  // leaves the identity empty.
  if (*guard) identity = (*guard)->checkout_guard;
  auto scope = hash_manifest_scope_for_checkout(checkout_root, *project_id, *workspace_id, identity);
  if (!scope) return qx::err(std::move(scope).error());
  // Recorded under the folder as the caller gave it, whereas the scope itself is derived from the
  // canonical root.
  record_index_manifest_scope(folder, *scope);

  // The locals moved from here must not be used afterwards; claim, forget_watch and bounds stay in
  // this frame and outlive the run.
  LocalRun run{.client = client,
               .request = request,
               .observer = observer,
               .options = options,
               .forget_watch = forget_watch,
               .project_id = *project_id,
               .workspace_id = *workspace_id,
               .folder = folder,
               .checkout_root = std::move(checkout_root),
               .guard = std::move(guard).value(),
               .provenance_root = std::move(guard_root),
               .identity = std::move(identity),
               .scope = std::move(scope).value(),
               .force = request.force.value_or(false),
               .include_media = request.include_media.value_or(false),
               .background = request.background.value_or(false),
               .reroot = request.reroot.value_or(false),
               .counters = {}};
  return run.run();
}

}  // namespace qx::client
