// Settles a folder's pending submissions after a drain: follows their
// ingest jobs, and once a batch's jobs are all finished takes the project's
// index attestation, checks that the checkout did not change meanwhile and
// only then forgets the delivered dirty entries (those still at the version
// the batch carried). Failed, stale or foreign submissions are abandoned;
// running ones stay open and their paths are reported in flight.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {
class CheckoutBindings;
}

namespace qx::server::hooks {

struct HookConfig;

// The checkout's local index state as the drain sees it: the client's own,
// whose attestation is the fingerprint of a verified reply.
const client::CheckoutIndexState& drain_checkout_index_state();

// What one drain works with besides the dirty-file state.
struct DrainContext {
  // Requests end here; once it has passed, the drain stops at the request
  // it was in and leaves everything as it is.
  HookRequestCut cut;
  const client::CheckoutIndexState* index_state = &drain_checkout_index_state();
  const client::IngestBatchUploader* uploader = &client::default_ingest_uploader();
  // Confirms a folder's binding file; the checkout's own check when null.
  const tools::CheckoutBindings* bindings = nullptr;

  bool cut_off() const { return cut.deadline.expired() || cut.stop.stop_requested(); }
};

// `load_hook_config` with the context's binding check.
std::optional<HookConfig> drain_hook_config(const std::filesystem::path& start,
                                            const std::filesystem::path& mcp_folder,
                                            const DrainContext& context);

struct RequeuedSubmission {
  std::vector<std::string> paths;  // ascending
  bool full = false;

  friend bool operator==(const RequeuedSubmission&, const RequeuedSubmission&) = default;
};

struct AttestationRefresh {
  // Abandoned submissions, and full ones that did not end clean.
  std::vector<RequeuedSubmission> requeue;
  // Paths of the submissions that stay open.
  std::unordered_set<std::string> in_flight;
  // The cut passed during a request; what was not reached stays as it was.
  bool cut_off = false;
};

// How a job answer reads: "completed" finished; queued, pending, claimed,
// running, processing or committing still running; anything else, a
// failure member that says something, or an answer that is no object,
// failed.
enum class IngestJobState : unsigned char { Finished, Running, Failed };
IngestJobState classify_ingest_job(const nlohmann::json& answer);

// `work` is the caller's hold on the project, taken before the work whose
// batches are settled here began (the upload, when one comes first): the
// attestation it stores for a folder forgotten since then is dropped, as
// the rest of that work's records are.
AttestationRefresh refresh_index_attestation(const types::Uuid& project_id,
                                             const types::Uuid& workspace_id,
                                             std::string_view key, const std::string& root,
                                             const client::McpClient& client,
                                             const client::IndexWorkHold& work,
                                             const DrainContext& context = {});

// The refresh of one folder keyed by itself; the submissions to redo.
std::vector<RequeuedSubmission> refresh_folder_attestation(const client::McpClient& client,
                                                           const std::string& folder,
                                                           const types::Uuid& project_id,
                                                           const types::Uuid& workspace_id,
                                                           const DrainContext& context = {});

}  // namespace qx::server::hooks
