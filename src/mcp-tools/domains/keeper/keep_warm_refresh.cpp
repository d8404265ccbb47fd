/*
 * Refreshes the index of one checkout folder in the background, under a limit on how many such
 * tasks run at once. The caller hands the task a permit, and the task checks project ownership
 * with the service, runs the ingest and logs the result. The permit shares ownership of its
 * semaphore and goes back on every way out. The ownership check and the reply readers stand apart
 * from the task, so other refreshes can use them.
 */
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/domains/keeper/refresh_tasks.hpp"

namespace qx::tools {

bool server_project_matches_workspace(const client::McpClient& client, std::string_view folder,
                                      std::string_view operation,
                                      const types::Uuid& expected_workspace,
                                      const types::Uuid& project_id) {
  auto project = client::get_project(client, project_id);
  if (!project) {
    keeper_log(KeeperLevel::Warn,
               "index maintenance skipped because server project validation failed",
               {{"operation", std::string(operation)},
                {"path", std::string(folder)},
                {"project_id", project_id.to_string()},
                {"error", types::client_error_user_message(project.error())}});
    return false;
  }
  const auto& actual = project->workspace_id;
  // A project that names no workspace fails just like one that names another. The warning below
  // then carries no actual id, which tells the two cases apart.
  if (actual && *actual == expected_workspace) return true;
  keeper_log(KeeperLevel::Warn,
             "index maintenance skipped because server project ownership is missing or mismatched",
             {{"operation", std::string(operation)},
              {"path", std::string(folder)},
              {"project_id", project_id.to_string()},
              {"expected_workspace_id", expected_workspace.to_string()},
              {"actual_workspace_id",
               actual ? std::optional<std::string>(actual->to_string()) : std::nullopt}});
  return false;
}

std::optional<std::int64_t> ingest_reply_integer(const nlohmann::json& reply,
                                                 std::string_view key) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  // Unsigned must be tested first, because is_number_integer() is also true for unsigned values.
  // Otherwise a number above the signed range would be converted and come out wrong.
  if (it->is_number_unsigned()) {
    const auto n = it->get<std::uint64_t>();
    // 9223372036854775807 is returned; 9223372036854775808 gives nothing.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // Fractions, strings, booleans and null end here; even 3.0 is not taken as an integer.
  return std::nullopt;
}

std::int64_t ingest_files_indexed(const nlohmann::json& reply) {
  return ingest_reply_integer(reply, "files_indexed").value_or(0);
}

// The permit already held goes back first, since overwriting the pointer alone would lose it from
// the count. The self check keeps a self-move from giving the permit away.
PassSemaphore::Permit& PassSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void PassSemaphore::Permit::release() {
  if (owner_) {
    // The count is raised while this permit still keeps the semaphore alive, as it may be the last
    // owner. The reset makes a second release, or the destructor after one, do nothing.
    owner_->give_back();
    owner_.reset();
  }
}

PassSemaphore::Permit PassSemaphore::acquire(const std::shared_ptr<PassSemaphore>& semaphore) {
  std::unique_lock lock(semaphore->mu_);
  // Blocks without a time limit. The condition is tested again after each wake-up, so a spurious
  // one, or a permit taken by another thread first, just waits on.
  semaphore->cv_.wait(lock, [&] { return semaphore->free_ > 0; });
  --semaphore->free_;
  return Permit(semaphore);
}

// The number can be out of date as soon as the lock is dropped, so it does not promise that
// acquire() will not wait.
std::size_t PassSemaphore::available() const {
  std::lock_guard lock(mu_);
  return free_;
}

void PassSemaphore::give_back() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  // Notifies after the lock is dropped, so the woken thread need not wait for this one to leave
  // the mutex. One returned permit can serve one waiter.
  cv_.notify_one();
}

std::string_view keep_warm_reason_text(KeepWarmReason reason) {
  // There is no default label, so compiler switch warnings can point out a reason without a text.
  // The return after the switch covers values outside the enumeration.
  switch (reason) {
    case KeepWarmReason::Seed:
      return "seed";
    case KeepWarmReason::Stranded:
      return "stranded";
    case KeepWarmReason::Aging:
      return "aging";
    case KeepWarmReason::Stale:
      return "stale";
  }
  return "seed";
}

Result<types::JsonValue, types::ClientError> LocalRefreshIngest::run_ingest_local(
    const LocalIngestRequest& request, const client::McpClient& client) const {
  // The qualified name picks the client's free function, not this method, and it takes the client
  // first.
  return client::run_ingest_local(client, request);
}

Result<types::JsonValue, types::ClientError> LocalRefreshIngest::run_ingest_local_observed(
    const LocalIngestRequest& request, const client::McpClient& client,
    const client::IngestProgressObserver& observer) const {
  return client::run_ingest_local(client, request, observer);
}

LocalIngestRequest keep_warm_ingest_request(const KeepWarmCandidate& candidate) {
  return refresh_ingest_request(RefreshKind::KeepWarm, candidate.folder, candidate.workspace_id,
                                candidate.project_id);
}

std::string keep_warm_age_text(const std::optional<std::int64_t>& age) {
  // Tests whether an age exists, not its value, so an age of zero reads "0s" and not "none".
  return age ? std::to_string(*age) + "s" : std::string("none");
}

// The permit is taken by value, so the early returns below give it back through its destructor.
void keep_warm_refresh_task(const KeepWarmCandidate& candidate, const client::McpClient& client,
                            const RefreshIngest& ingest, PassSemaphore::Permit permit) {
  // Without a bound workspace there is nothing to compare the project with, so the task ends with
  // no request and no log event.
  if (!candidate.workspace_id) return;
  // Comes before the ingest, so a project that moved to another workspace gets no files from this
  // checkout.
  if (!server_project_matches_workspace(client, candidate.folder, "keep_warm_daemon",
                                        *candidate.workspace_id, candidate.project_id)) {
    return;
  }
  const std::string age = keep_warm_age_text(candidate.age);
  const std::string_view reason = keep_warm_reason_text(candidate.reason);
  auto reply = ingest.run_ingest_local(keep_warm_ingest_request(candidate), client);
  if (reply) {
    // With 12 files, reason Stale and an age of 7200 this reads "keep-warm stale refresh: 12 files
    // indexed from <folder> (age 7200s)". A reply without a usable count shows 0.
    keeper_log(KeeperLevel::Info,
               "keep-warm " + std::string(reason) +
                   " refresh: " + std::to_string(ingest_files_indexed(reply->get())) +
                   " files indexed from " + candidate.folder + " (age " + age + ")");
  } else {
    keeper_log(KeeperLevel::Debug, "keep-warm " + std::string(reason) + " refresh failed for " +
                                       candidate.folder + ": " +
                                       types::client_error_user_message(reply.error()));
  }
  // Released after the outcome is logged, so a waiting refresh cannot take this slot before then.
  permit.release();
}

}  // namespace qx::tools
