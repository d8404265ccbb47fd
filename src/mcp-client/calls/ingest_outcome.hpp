// What a local ingest run reports when it ends without an error: the
// counters the run keeps on its way, and the six shapes of the reply object
// its callers read by key ("files_indexed", "scan_complete", "pending_jobs",
// "job_ids", "committed", "server_processing_status", ...). Building a
// reply reads only the counters: no I/O, no failure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

struct IngestCounters {
  std::uint64_t files_hashed = 0;
  std::uint64_t content_bytes_read = 0;
  std::uint64_t metadata_reused_files = 0;
  std::uint64_t total_files = 0;  // paths the scan fingerprinted
  std::uint64_t files_skipped = 0;  // unchanged, reused or deferred
  std::uint64_t files_compacted = 0;
  std::uint64_t files_deferred = 0;
  std::uint64_t deleted_paths_sent = 0;
  bool scan_complete = false;  // as fixed when the uploads start
  std::int64_t files_uploaded = 0;
  std::int64_t upload_failures = 0;
  std::int64_t files_failed = 0;
  std::int64_t files_indexed = 0;
  std::vector<std::string> job_ids;
  std::vector<std::string> progress_urls;
  std::int64_t pending_jobs = 0;

  friend bool operator==(const IngestCounters&, const IngestCounters&) = default;
};

// Adds the three scan-effort counts of a second (repair) page, saturating.
void add_scan_effort(IngestCounters& counters, std::uint64_t files_hashed,
                     std::uint64_t content_bytes_read, std::uint64_t metadata_reused_files);

// After the wait: job ids and progress URLs in result order, the failed
// files of the jobs and the uploads, and the jobs left in flight.
void record_wait_in_counters(IngestCounters& counters,
                             std::span<const FileIngestAcceptance> batches,
                             const IngestWaitResult& wait);

// "not_required" without any job, else "in_progress" while jobs run, else
// "completed".
std::string server_processing_status(std::span<const FileIngestAcceptance> batches,
                                     std::int64_t pending_jobs);

// The run uploaded and nothing failed; "committed" is true exactly when no
// job is left in flight.
types::JsonValue final_ingest_outcome(const IngestCounters& counters,
                                      std::string_view graph_ingest,
                                      std::string_view server_processing);

// Only oversized files changed and none could be sent.
types::JsonValue oversized_partial_outcome(const IngestCounters& counters);

// Nothing changed and the service's committed generation matched.
types::JsonValue unchanged_verified_outcome(const IngestCounters& counters, bool scan_complete);

// The generation did not match and no current file fit an upload.
types::JsonValue unverified_partial_outcome(const IngestCounters& counters);

// An earlier run's page is still being indexed by these jobs.
types::JsonValue reconciled_indexing_outcome(std::span<const types::Uuid> job_ids);

// An earlier run's page was committed and it completed the scan.
types::JsonValue reconciled_completed_outcome();

}  // namespace qx::client
