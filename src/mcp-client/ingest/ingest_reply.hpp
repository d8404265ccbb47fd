// What the service answers to a file upload and to a job poll, judged
// before any local index state may advance: the upload reply validated
// (committed now, or left to one queued job, and free of failures), job
// status objects classified and read for progress, and the test that an
// ingest summary left the index committed with nothing pending.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct FileIngestAcceptance {
  std::vector<std::string> submitted_paths;  // the batch's paths, as given
  bool committed = false;
  std::optional<types::Uuid> job_id;  // exactly when not committed
  // The reply's own, else the job's default one when a job is queued.
  std::optional<std::string> progress_url;
  std::uint64_t files_indexed = 0;

  friend bool operator==(const FileIngestAcceptance&, const FileIngestAcceptance&) = default;
};

// A reported failure, a missing boolean "committed", a bad or contradicting
// "job_id" or a bad "files_indexed" is a Validation error with its fixed
// text; the submitted paths go with it.
Result<FileIngestAcceptance, types::ClientError> validate_file_ingest_response(
    const nlohmann::json& reply, const types::Uuid& project_id,
    std::vector<std::string> submitted_paths);

enum class IngestJobOutcome : std::uint8_t { Pending, Succeeded, Failed };

// Failure counts and lists are looked at before the status word.
IngestJobOutcome classify_ingest_job_outcome(const nlohmann::json& job);

// "committed" is true and "pending_jobs" is no non-zero count.
bool ingest_committed_without_pending_jobs(const nlohmann::json& summary);

struct IngestJobProgress {
  std::string status;  // as the service wrote it, else "unknown"
  std::optional<std::string> error;
  std::uint64_t files_total = 0;
  std::uint64_t files_processed = 0;

  friend bool operator==(const IngestJobProgress&, const IngestJobProgress&) = default;
};

IngestJobProgress parse_ingest_job_progress(const types::Uuid& job_id, const nlohmann::json& job,
                                            std::uint64_t default_total);

}  // namespace qx::client
