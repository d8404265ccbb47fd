// A local ingest that keeps what it was asked, replays scripted progress and
// answers with a scripted reply, for the commands and setup steps that index.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"

namespace qx::server::testing {

class RecordingIngest final : public tools::RefreshIngest {
 public:
  Result<types::JsonValue, types::ClientError> run_ingest_local(
      const tools::LocalIngestRequest& request, const client::McpClient&) const override {
    std::lock_guard lock(mu_);
    requests.push_back(request);
    return reply;
  }
  Result<types::JsonValue, types::ClientError> run_ingest_local_observed(
      const tools::LocalIngestRequest& request, const client::McpClient& client,
      const client::IngestProgressObserver& observer) const override {
    for (const auto& e : progress) observer(e);
    return run_ingest_local(request, client);
  }

  mutable std::mutex mu_;
  mutable std::vector<tools::LocalIngestRequest> requests;
  Result<types::JsonValue, types::ClientError> reply = types::JsonValue(nlohmann::json::object());
  std::vector<client::IngestProgressEvent> progress;
};

}  // namespace qx::server::testing
