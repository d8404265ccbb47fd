// What hosted deployments plug into the `async_job` tool: the acceleration
// layer's job provider and the product layer's async job provider. Both
// take a job, report its status and page a finished job's records. This
// program ships neither; the layers hand out null. Calls block their caller
// until the provider answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/provider_errors.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

enum class JobKind : std::uint8_t { Export, Aggregate };
// "memory_export", "memory_aggregate".
std::string_view job_kind_word(JobKind kind);

enum class JobState : std::uint8_t { Pending, Running, Completed, Failed };
// "pending", "running", "completed", "failed".
std::string_view job_state_word(JobState state);
inline bool job_state_is_terminal(JobState state) {
  return state == JobState::Completed || state == JobState::Failed;
}

// The jobs' source collections are the search collections, same words and
// order.
using JobCollection = SearchCollection;

// ---- acceleration layer ----

struct AccelerationJobSpec {
  std::string collection;  // the collection's word
  types::JsonValue filter;
  types::JsonValue options;
  types::Uuid workspace_id;
  JobKind kind = JobKind::Export;
  std::optional<types::Uuid> project_id;
};

struct AccelerationJobReceipt {
  std::string job_id;
  JobKind kind = JobKind::Export;
  types::Timestamp submitted_at;
  std::optional<std::uint64_t> estimated_total;
};

struct AccelerationJobStatus {
  std::string job_id;
  JobKind kind = JobKind::Export;
  JobState status = JobState::Pending;
  std::optional<double> progress;  // a fraction, 0 to 1
  std::optional<std::uint64_t> record_count;
  types::Timestamp submitted_at;
  std::optional<types::Timestamp> started_at;
  std::optional<types::Timestamp> completed_at;
  std::optional<types::JsonValue> error;
};

// One page of a finished job; the next page starts at `seq_start` plus the
// number of records.
struct JobResultPage {
  std::string job_id;
  std::vector<types::JsonValue> records;
  std::uint64_t seq_start = 0;
  bool has_more = false;
};

class AccelerationJobProvider {
 public:
  virtual ~AccelerationJobProvider() = default;
  virtual Result<AccelerationJobReceipt, types::JobProviderError> submit_job(
      const AccelerationJobSpec& spec) = 0;
  virtual Result<AccelerationJobStatus, types::JobProviderError> job_status(
      std::string_view job_id) = 0;
  virtual Result<JobResultPage, types::JobProviderError> fetch_page(
      std::string_view job_id, std::optional<std::uint64_t> cursor, std::uint64_t limit) = 0;
};

// ---- product layer ----

struct AsyncJobSpec {
  types::JsonValue filter;
  types::JsonValue options;
  types::Uuid workspace_id;
  JobCollection collection = JobCollection::Transcripts;
  std::optional<types::Uuid> project_id;
  JobKind kind = JobKind::Export;
};

struct AsyncJobReceipt {
  std::string job_id;
  JobKind kind = JobKind::Export;
  types::Timestamp submitted_at;
};

struct AsyncJobStatus {
  std::string job_id;
  JobKind kind = JobKind::Export;
  JobState status = JobState::Pending;
  std::optional<double> progress;
  std::optional<std::uint64_t> record_count;
  types::Timestamp submitted_at;
  std::optional<types::Timestamp> started_at;
  std::optional<types::Timestamp> completed_at;
  std::optional<std::string> error;
};

class AsyncJobProvider {
 public:
  virtual ~AsyncJobProvider() = default;
  virtual Result<AsyncJobReceipt, types::AsyncJobError> submit_job(const AsyncJobSpec& spec) = 0;
  virtual Result<AsyncJobStatus, types::AsyncJobError> job_status(std::string_view job_id) = 0;
  virtual Result<JobResultPage, types::AsyncJobError> fetch_page(
      std::string_view job_id, std::optional<std::uint64_t> cursor, std::uint64_t limit) = 0;
};

}  // namespace qx::tools
