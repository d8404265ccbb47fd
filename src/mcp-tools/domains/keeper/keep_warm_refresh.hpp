// The keep-warm refresh of one folder: confirm with the service that the
// project still belongs to the bound workspace, run the local ingest of the
// checkout, and report the outcome in one log event. Also the shared steps
// every background refresh ends with: the ownership check, the ingest
// request and the reading of its reply.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/calls/ingest_local.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

using LocalIngestRequest = client::LocalIngestRequest;

// Runs a local ingest of a checkout and gives the ingest reply object.
class RefreshIngest {
 public:
  virtual ~RefreshIngest() = default;
  virtual Result<types::JsonValue, types::ClientError> run_ingest_local(
      const LocalIngestRequest& request, const client::McpClient& client) const = 0;
  // The same run, reporting its progress to `observer` as it goes; an
  // ingest that reports nothing runs as without one.
  virtual Result<types::JsonValue, types::ClientError> run_ingest_local_observed(
      const LocalIngestRequest& request, const client::McpClient& client,
      const client::IngestProgressObserver& observer) const {
    (void)observer;
    return run_ingest_local(request, client);
  }
};

// `client::run_ingest_local`.
class LocalRefreshIngest final : public RefreshIngest {
 public:
  Result<types::JsonValue, types::ClientError> run_ingest_local(
      const LocalIngestRequest& request, const client::McpClient& client) const override;
  Result<types::JsonValue, types::ClientError> run_ingest_local_observed(
      const LocalIngestRequest& request, const client::McpClient& client,
      const client::IngestProgressObserver& observer) const override;
};

inline constexpr std::string_view kIngestUnavailable = "ingest is not available in this build";

// An ingest that always fails with a Tool error, for tests that need one.
class UnavailableIngest final : public RefreshIngest {
 public:
  Result<types::JsonValue, types::ClientError> run_ingest_local(
      const LocalIngestRequest&, const client::McpClient&) const override {
    return qx::err(types::ClientError(types::ClientError::Tool{std::string(kIngestUnavailable)}));
  }
};

// True only when GET /projects/{id} names `expected_workspace` as the
// project's workspace; a failed fetch or another (or no) workspace logs a
// WARN with the operation and gives false.
bool server_project_matches_workspace(const client::McpClient& client, std::string_view folder,
                                      std::string_view operation,
                                      const types::Uuid& expected_workspace,
                                      const types::Uuid& project_id);

// A member of an ingest reply object when it is an integer in the signed
// 64-bit range.
std::optional<std::int64_t> ingest_reply_integer(const nlohmann::json& reply,
                                                 std::string_view key);
// "files_indexed" of an ingest reply when it is such an integer, else 0.
std::int64_t ingest_files_indexed(const nlohmann::json& reply);

// A counting semaphore whose permits are owned by the task that holds them.
class PassSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)) {}
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }
    void release();

   private:
    friend class PassSemaphore;
    explicit Permit(std::shared_ptr<PassSemaphore> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<PassSemaphore> owner_;
  };

  explicit PassSemaphore(std::size_t permits) : free_(permits) {}
  // Waits for a free permit.
  static Permit acquire(const std::shared_ptr<PassSemaphore>& semaphore);
  std::size_t available() const;

 private:
  void give_back();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t free_;
};

// Why the daemon picked a folder; travels into the refresh's events.
enum class KeepWarmReason { Seed, Stranded, Aging, Stale };
std::string_view keep_warm_reason_text(KeepWarmReason reason);

struct KeepWarmCandidate {
  std::string folder;
  types::Uuid project_id;
  std::optional<types::Uuid> workspace_id;  // the workspace the checkout is bound to
  KeepWarmReason reason = KeepWarmReason::Seed;
  // Whole seconds since the folder's last recorded index, when one is recorded.
  std::optional<std::int64_t> age;

  friend bool operator==(const KeepWarmCandidate&, const KeepWarmCandidate&) = default;
};

// The request a keep-warm refresh sends: 20000 files per page, origin
// "keep_warm_daemon", background on.
LocalIngestRequest keep_warm_ingest_request(const KeepWarmCandidate& candidate);

// "7200s", or "none" without an age.
std::string keep_warm_age_text(const std::optional<std::int64_t>& age);

// Holds `permit` until its last step so the daemon's concurrency limit covers
// the whole refresh; the permit goes back whatever the outcome.
void keep_warm_refresh_task(const KeepWarmCandidate& candidate, const client::McpClient& client,
                            const RefreshIngest& ingest, PassSemaphore::Permit permit);

}  // namespace qx::tools
