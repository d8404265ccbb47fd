// After the uploads: the bounded wait for the service's ingest jobs, the
// verdict on failed files (the run's local index state is rolled back and
// the run fails), and the progress events an ingest reports to the caller
// that asked for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-client/ingest/ingest_wait.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct IngestProgressEvent {
  struct HashingProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const HashingProgress&, const HashingProgress&) = default;
  };
  struct ChangeSummary {
    std::uint64_t total_files = 0;
    std::uint64_t changed = 0;
    std::uint64_t skipped = 0;
    friend bool operator==(const ChangeSummary&, const ChangeSummary&) = default;
  };
  // The phases seen in one polling pass, sorted, without duplicates.
  struct JobPhases {
    std::vector<std::string> phases;
    friend bool operator==(const JobPhases&, const JobPhases&) = default;
  };
  // The first two counts are always 0.
  struct Finished {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t total_files = 0;
    std::uint64_t skipped = 0;
    friend bool operator==(const Finished&, const Finished&) = default;
  };

  std::variant<HashingProgress, ChangeSummary, JobPhases, Finished> event;
  friend bool operator==(const IngestProgressEvent&, const IngestProgressEvent&) = default;
};

// Called on the ingest's own thread; must not block. Empty: no observer.
using IngestProgressObserver = std::function<void(IngestProgressEvent)>;

inline void emit_ingest_progress(const IngestProgressObserver& observer,
                                 IngestProgressEvent event) {
  if (observer) observer(std::move(event));
}

// The wait's time: a monotonic clock and a sleep until a tick falls due.
class IngestWaitTimer {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~IngestWaitTimer() = default;
  virtual time_point now() const = 0;
  // False when the process is stopping and the wait must give up.
  virtual bool sleep_until(time_point when) const = 0;
};

// The steady clock; sleeps end early when the runtime stops.
const IngestWaitTimer& steady_ingest_wait_timer();

struct IngestWaitResult {
  std::vector<std::string> failure_messages;
  std::uint64_t files_completed = 0;
  std::uint64_t files_failed = 0;
  std::uint64_t jobs_in_flight = 0;  // left to the service by an early return

  friend bool operator==(const IngestWaitResult&, const IngestWaitResult&) = default;
};

struct IngestWaitOptions {
  const IngestWaitTimer* timer = &steady_ingest_wait_timer();
  // The settings' limits when unset.
  std::optional<IngestWaitLimits> limits;
  IngestProgressObserver observer;
};

// Polls every queued job (GET /projects/{p}/ingest/jobs/{j}) once a pass,
// the first pass at once and then on a 2-second ticker, until none is left
// or the idle, total or soft limit returns early (logged; the jobs go on).
// A 404 in the first 15 seconds leaves the job pending; any other failure
// ends the wait with that error. Without queued jobs nothing is sent and
// the accepted batches' indexed files count as completed.
Result<IngestWaitResult, types::ClientError> wait_for_ingest_jobs(
    const McpClient& client, const types::Uuid& project_id,
    std::span<const FileIngestAcceptance> batches, const IngestWaitOptions& options = {});

// Job ids of the batches in upload order (duplicates kept), and their
// progress URLs.
std::vector<std::string> ingest_job_ids(std::span<const FileIngestAcceptance> batches);
std::vector<std::string> ingest_progress_urls(std::span<const FileIngestAcceptance> batches);

// The verdict after the wait: with any failed file (the jobs' and the
// uploads') `rollback` runs and the run fails with HTTP 500 INTERNAL_ERROR
// "Index update incomplete: {n} file(s) failed after {uploaded} uploaded
// and {completed} fully indexed{ (messages)}".
Result<void, types::ClientError> settle_ingest_wait(const IngestWaitResult& wait,
                                                    std::uint64_t upload_failures,
                                                    std::uint64_t files_uploaded,
                                                    const std::function<void()>& rollback);

}  // namespace qx::client
