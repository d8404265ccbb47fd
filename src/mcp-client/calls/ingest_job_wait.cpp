/*
 * Polls the service's queued ingest jobs until they have ended or a limit stops the wait, then
 * turns failed files into an error. wait_for_ingest_jobs holds the unfinished jobs in a map, asks
 * after them pass by pass, adds what has ended to one result and lets an IngestWaitClock say when
 * to stop. settle_ingest_wait belongs after it: it joins that result with the upload failures and
 * runs the rollback before it returns the error.
 */
#include "mcp-client/calls/ingest_job_wait.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stop_token>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

constexpr std::chrono::seconds kJobPollPeriod{2};
// A job the service has not registered yet answers 404 for a short while.
constexpr std::chrono::seconds kJobNotFoundGrace{15};

class SteadyWaitTimer final : public IngestWaitTimer {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_until(time_point when) const override {
    std::stop_token stop;
    if (auto* rt = types::Runtime::current()) stop = rt->stop_token();
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is always false, so a spurious wake-up goes back to waiting. The call returns
    // false for a timeout and a stop alike, hence the separate look at the token below.
    cv.wait_until(lock, stop, when, [] { return false; });
    return !stop.stop_requested();
  }
};

bool job_not_found(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && http->status == 404;
}

}  // namespace

const IngestWaitTimer& steady_ingest_wait_timer() {
  static const SteadyWaitTimer timer;
  return timer;
}

std::vector<std::string> ingest_job_ids(std::span<const FileIngestAcceptance> batches) {
  std::vector<std::string> ids;
  for (const auto& batch : batches) {
    if (batch.job_id) ids.push_back(batch.job_id->to_string());
  }
  return ids;
}

std::vector<std::string> ingest_progress_urls(std::span<const FileIngestAcceptance> batches) {
  std::vector<std::string> urls;
  for (const auto& batch : batches) {
    if (batch.progress_url) urls.push_back(*batch.progress_url);
  }
  return urls;
}

Result<IngestWaitResult, ClientError> wait_for_ingest_jobs(
    const McpClient& client, const Uuid& project_id,
    std::span<const FileIngestAcceptance> batches, const IngestWaitOptions& options) {
  IngestWaitResult result;
  std::map<Uuid, const FileIngestAcceptance*> pending;
  std::uint64_t jobs_total = 0;
  for (const auto& batch : batches) {
    if (!batch.job_id) continue;
    // Points into the caller's span, which must outlive the wait. A repeated job id is polled
    // once, with the later batch's paths.
    pending.insert_or_assign(*batch.job_id, &batch);
    ++jobs_total;
  }
  if (pending.empty()) {
    for (const auto& batch : batches) result.files_completed += batch.files_indexed;
    return result;
  }

  const IngestWaitTimer& timer = *options.timer;
  const auto started = timer.now();
  const auto ticker_origin = started;
  std::uint64_t ticks = 0;
  IngestWaitClock clock(options.limits.value_or(ingest_wait_limits()), started);

  for (;;) {
    // Ended jobs are collected here and erased after the loop, because erasing inside it would
    // invalidate the iterator in use.
    std::vector<Uuid> finished;
    bool any_reply = false;
    std::uint64_t sum_total = 0;
    std::uint64_t sum_processed = 0;
    std::set<std::string> phases;
    for (const auto& [job_id, batch] : pending) {
      auto reply = get_ingest_job(client, project_id, job_id);
      if (!reply) {
        // The grace runs from the start of the wait, not from a job's first 404. A job skipped
        // here adds nothing to the sums or phases of the pass.
        if (job_not_found(reply.error()) && timer.now() - started < kJobNotFoundGrace) continue;
        return qx::err(std::move(reply).error());
      }
      any_reply = true;
      const auto& job = reply->get();
      const auto progress = parse_ingest_job_progress(job_id, job, batch->submitted_paths.size());
      sum_total += std::max(progress.files_total, progress.files_processed);
      sum_processed += progress.files_processed;
      const nlohmann::json* phase = nullptr;
      if (job.is_object()) {
        if (auto it = job.find("phase"); it != job.end() && it->is_string()) phase = &*it;
      }
      phases.insert(phase != nullptr ? phase->get<std::string>() : progress.status);
      switch (classify_ingest_job_outcome(job)) {
        case IngestJobOutcome::Failed:
          // A failed job fails as a whole, whatever it had processed: 5 submitted paths against a
          // reported total of 3 count as 5.
          result.files_failed +=
              std::max<std::uint64_t>(batch->submitted_paths.size(), progress.files_total);
          result.failure_messages.push_back("job " + job_id.to_string() + " failed" +
                                            (progress.error ? ": " + *progress.error : ""));
          finished.push_back(job_id);
          break;
        case IngestJobOutcome::Succeeded:
          result.files_completed += std::max(progress.files_total, progress.files_processed);
          finished.push_back(job_id);
          break;
        case IngestJobOutcome::Pending:
          break;
      }
    }

    emit_ingest_progress(options.observer,
                         {IngestProgressEvent::JobPhases{{phases.begin(), phases.end()}}});
    // Taken before the erase below: 5 jobs with 3 pending and 1 just ended give 5 - 3 + 1 = 3.
    // After the erase the ended one would count twice.
    const std::uint64_t completed = jobs_total - pending.size() + finished.size();
    const auto signature = ingest_progress_signature(
        static_cast<std::int64_t>(sum_processed), static_cast<std::int64_t>(sum_total),
        static_cast<std::int64_t>(completed), static_cast<std::int64_t>(jobs_total), phases);
    for (const auto& job_id : finished) pending.erase(job_id);

    // An empty answer means another pass. Ends other than Done still return a success, and
    // jobs_in_flight tells the caller what was left.
    const auto end = clock.after_poll(signature, pending.size(), any_reply, timer.now());
    if (end == IngestWaitEnd::Done) return result;
    if (end) {
      result.jobs_in_flight = pending.size();
      log_early_ingest_wait_end(*end, pending.size());
      return result;
    }
    ++ticks;
    // Due times are multiples of the period from the start, so a slow pass does not shift them:
    // after a first pass of 3 seconds the tick at 2 is already past, and the next is due at 4.
    if (!timer.sleep_until(ticker_origin + kJobPollPeriod * static_cast<long>(ticks))) {
      return qx::err(ClientError::Cancelled{});
    }
  }
}

Result<void, ClientError> settle_ingest_wait(const IngestWaitResult& wait,
                                             std::uint64_t upload_failures,
                                             std::uint64_t files_uploaded,
                                             const std::function<void()>& rollback) {
  const std::uint64_t failed = wait.files_failed + upload_failures;
  if (failed == 0) return {};
  if (rollback) rollback();
  std::string messages;
  for (const auto& message : wait.failure_messages) {
    // Messages a and b become " (a; b)"; upload failures alone bring no messages and so no
    // brackets.
    messages += messages.empty() ? " (" : "; ";
    messages += message;
  }
  if (!messages.empty()) messages += ')';
  return qx::err(ClientError::Http{
      .status = 500,
      .message = "Index update incomplete: " + std::to_string(failed) + " file(s) failed after " +
                 std::to_string(files_uploaded) + " uploaded and " +
                 std::to_string(wait.files_completed) + " fully indexed" + messages,
      .code = types::ApiErrorCode::InternalError,
      .source = std::nullopt});
}

}  // namespace qx::client
