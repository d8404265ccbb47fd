/*
 * Turns the counters of an ingest run into the JSON reply for the way the run ended. After a wait,
 * record_wait_in_counters folds the batches and the wait's result into the counters, and
 * final_ingest_outcome copies them out. The early replies share the fixed values of
 * put_scan_summary, and the two for a reconciled page are built without counters.
 */
#include "mcp-client/calls/ingest_outcome.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace qx::client {

namespace {

using OutcomeJson = nlohmann::json;

// The test subtracts from the maximum, which cannot wrap, where a + b could. With a two below the
// maximum and b = 5, 5 > 2 yields the maximum instead of a wrapped 2.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A plain cast of 2^63 would come out negative; the clamp gives 2^63 - 1.
std::int64_t as_signed_count(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(n);
}

// The counters every early shape shares.
void put_scan_summary(OutcomeJson& out, const IngestCounters& c) {
  // The constants here are not read from the counters: an early reply has no upload and no job to
  // report. "committed" is therefore true even beside a "partial" status and does not show that
  // the scan is finished.
  out["files_indexed"] = 0;
  out["files_skipped"] = c.files_skipped;
  out["files_compacted"] = c.files_compacted;
  out["total_files"] = c.total_files;
  out["committed"] = true;
  out["pending_jobs"] = 0;
}

void put_scan_effort(OutcomeJson& out, const IngestCounters& c) {
  out["files_hashed"] = c.files_hashed;
  out["content_bytes_read"] = c.content_bytes_read;
  out["metadata_reused_files"] = c.metadata_reused_files;
}

OutcomeJson reconciled_outcome(std::string_view status, bool scan_complete,
                               OutcomeJson job_ids, std::size_t pending, bool committed,
                               std::string_view processing) {
  OutcomeJson out = OutcomeJson::object();
  out["status"] = status;
  out["files_uploaded"] = 0;
  out["files_indexed"] = 0;
  out["files_skipped"] = 0;
  out["files_failed"] = 0;
  out["scan_complete"] = scan_complete;
  out["job_ids"] = std::move(job_ids);
  out["pending_jobs"] = pending;
  out["committed"] = committed;
  out["server_processing_status"] = processing;
  out["reconciled_pending_scan"] = true;
  return out;
}

}  // namespace

void add_scan_effort(IngestCounters& counters, std::uint64_t files_hashed,
                     std::uint64_t content_bytes_read, std::uint64_t metadata_reused_files) {
  counters.files_hashed = saturating_add(counters.files_hashed, files_hashed);
  counters.content_bytes_read = saturating_add(counters.content_bytes_read, content_bytes_read);
  counters.metadata_reused_files =
      saturating_add(counters.metadata_reused_files, metadata_reused_files);
}

void record_wait_in_counters(IngestCounters& counters,
                             std::span<const FileIngestAcceptance> batches,
                             const IngestWaitResult& wait) {
  // The fields are assigned, not added to, so a repeated call with the same input gives the same
  // counters. files_uploaded and upload_failures are only read here and must hold their final
  // values by now.
  counters.job_ids = ingest_job_ids(batches);
  counters.progress_urls = ingest_progress_urls(batches);
  counters.files_failed = as_signed_count(wait.files_failed) + counters.upload_failures;
  counters.pending_jobs = as_signed_count(wait.jobs_in_flight);
  // The larger figure wins: 3 files completed by the jobs and 5 uploaded give 5, while 8 completed
  // and 5 uploaded give 8.
  counters.files_indexed = std::max(as_signed_count(wait.files_completed), counters.files_uploaded);
}

std::string server_processing_status(std::span<const FileIngestAcceptance> batches,
                                     std::int64_t pending_jobs) {
  const bool any_job = std::any_of(batches.begin(), batches.end(),
                                   [](const FileIngestAcceptance& b) { return b.job_id.has_value(); });
  // Decided before the count is looked at: batches without a job id, or no batches at all, give
  // this whatever pending_jobs holds.
  if (!any_job) return "not_required";
  return pending_jobs > 0 ? "in_progress" : "completed";
}

types::JsonValue final_ingest_outcome(const IngestCounters& c, std::string_view graph_ingest,
                                      std::string_view server_processing) {
  OutcomeJson out = OutcomeJson::object();
  out["status"] = "success";
  out["files_uploaded"] = c.files_uploaded;
  out["files_indexed"] = c.files_indexed;
  out["files_skipped"] = c.files_skipped;
  out["files_compacted"] = c.files_compacted;
  out["files_deferred"] = c.files_deferred;
  out["files_failed"] = c.files_failed;
  out["total_files"] = c.total_files;
  put_scan_effort(out, c);
  out["scan_complete"] = c.scan_complete;
  out["deleted_paths_sent"] = c.deleted_paths_sent;
  out["job_ids"] = c.job_ids;
  out["progress_urls"] = c.progress_urls;
  out["graph_ingest"] = graph_ingest;
  out["pending_jobs"] = c.pending_jobs;
  out["committed"] = c.pending_jobs == 0;
  out["server_processing_status"] = server_processing;
  return out;
}

types::JsonValue oversized_partial_outcome(const IngestCounters& c) {
  OutcomeJson out = OutcomeJson::object();
  out["status"] = "partial";
  put_scan_summary(out, c);
  out["files_deferred"] = c.files_deferred;
  put_scan_effort(out, c);
  // Not taken from the counters: a deferred file is left out of the manifest so that the next run
  // tries it again, so the scan cannot count as finished.
  out["scan_complete"] = false;
  out["message"] = "Index update is incomplete because oversized files could not be uploaded";
  return out;
}

types::JsonValue unchanged_verified_outcome(const IngestCounters& c, bool scan_complete) {
  OutcomeJson out = OutcomeJson::object();
  out["status"] = "success";
  put_scan_summary(out, c);
  out["files_deferred"] = 0;
  put_scan_effort(out, c);
  out["scan_complete"] = scan_complete;
  out["server_generation_verified"] = true;
  out["message"] = "All files unchanged; committed server generation verified";
  return out;
}

types::JsonValue unverified_partial_outcome(const IngestCounters& c) {
  OutcomeJson out = OutcomeJson::object();
  out["status"] = "partial";
  put_scan_summary(out, c);
  out["files_deferred"] = c.files_deferred;
  out["scan_complete"] = false;
  out["server_generation_verified"] = false;
  out["message"] =
      "Server generation could not be verified and no current file fit the ingest payload budget";
  return out;
}

types::JsonValue reconciled_indexing_outcome(std::span<const types::Uuid> job_ids) {
  // The pending count is the length of the list. reconcile_pending_scan_page hands back all jobs
  // of a receipt, so three jobs of which one is done are reported as 3.
  return reconciled_outcome("indexing", false, types::uuid_slice_to_json_value(job_ids),
                            job_ids.size(), false, "in_progress");
}

types::JsonValue reconciled_completed_outcome() {
  // The explicit array makes "job_ids" an empty list, where a default JSON value would be null.
  return reconciled_outcome("success", true, OutcomeJson::array(), 0, true, "completed");
}

}  // namespace qx::client
