/*
 * Claims refresh requests for the local checkouts and answers them by running an ingest. A run
 * turns the targets into checkout records, claims with them, and takes the claims one after
 * another: match to a local checkout, verify the binding, ingest under a renewed lease, judge the
 * reply, acknowledge. Rejections and failed ingests are acknowledged as well, with a code telling
 * the reason. Two atomic flags owned by the caller carry state between runs: one says a run is
 * active, the other whether the endpoint exists.
 */
#include "mcp-server/watch/hosted_refresh.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/ingest_local.hpp"
#include "mcp-client/calls/sync_bridge.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-server/watch/bridge_heartbeat.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;
using tools::keeper_log;
using tools::KeeperLevel;

namespace {

// Clears the flag however the run ends, so the next tick can start one.
class BusyRelease {
 public:
  // Holds a reference, so the flag must outlive the guard. Copying is deleted because a copy's
  // destructor would clear the flag while the run is still going.
  explicit BusyRelease(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyRelease() { busy_.store(false); }
  BusyRelease(const BusyRelease&) = delete;
  BusyRelease& operator=(const BusyRelease&) = delete;

 private:
  std::atomic<bool>& busy_;
};

// Absent members, non-integers and negative numbers all count as 0: 7 gives 7, while -3, 2.5 and
// "7" give 0. The unsigned case is read first so that values beyond the signed 64-bit range
// survive.
std::uint64_t refresh_count(const json& reply, const char* name) {
  auto it = reply.find(name);
  if (it == reply.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto value = it->get<std::int64_t>();
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

bool refresh_field_blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// A failed acknowledgement is logged and not retried here; the caller is not told.
void send_refresh_ack(const client::McpClient& client, std::string_view request_id,
                      std::string_view checkout_id, std::string_view lease_token,
                      std::string_view status, const std::optional<std::string>& detail_code,
                      const std::optional<types::JsonValue>& result) {
  auto sent = client::acknowledge_refresh_request(client, request_id, checkout_id, lease_token,
                                                  status, detail_code, result);
  if (!sent) {
    keeper_log(KeeperLevel::Debug,
               "watch: could not acknowledge hosted refresh: " + types::to_string(sent.error()));
  }
}

// Carries one claim to its acknowledgement. The checks run before the lease renewal and the ingest
// start, so a rejected claim causes neither.
void carry_out_refresh(const client::McpClient& client, const client::SyncBridgeRefreshClaim& claim,
                       const std::vector<HostedCheckout>& checkouts, const TaskSpawner& spawn) {
  // Without all three fields the claim cannot be acknowledged, so it is dropped without a reply.
  if (refresh_field_blank(claim.request_id) || refresh_field_blank(claim.checkout_id) ||
      refresh_field_blank(claim.lease_token)) {
    return;
  }
  const HostedCheckout* match = nullptr;
  for (const HostedCheckout& hosted : checkouts) {
    // All three ids must agree, and they are compared untrimmed. A known checkout claimed under
    // another project or workspace is therefore refused as a scope mismatch instead of being
    // ingested into the wrong place.
    if (hosted.checkout.checkout_id == claim.checkout_id &&
        hosted.checkout.project_id == claim.project_id &&
        hosted.checkout.workspace_id == claim.workspace_id) {
      match = &hosted;
      break;
    }
  }
  if (match == nullptr) {
    send_refresh_ack(client, types::trim_white_space(claim.request_id),
                     types::trim_white_space(claim.checkout_id),
                     types::trim_white_space(claim.lease_token), "rejected", "scope_mismatch",
                     std::nullopt);
    return;
  }
  const WatchTarget& project = match->target;
  // The mapping may have changed since the targets were gathered, so the binding is checked again
  // right before the work.
  if (!watch_target_still_bound(project)) {
    send_refresh_ack(client, claim.request_id, claim.checkout_id, claim.lease_token, "rejected",
                     "checkout_binding_changed", std::nullopt);
    return;
  }

  // The renewal holds its own copies: it may outlive this request.
  LeaseRenewalStop stop;
  // The ingest below occupies this call until it has a reply, so the renewal has to run as a
  // separate task. It gets a token by which it can be told to stop.
  spawn([client, request_id = claim.request_id, checkout_id = claim.checkout_id,
         lease_token = claim.lease_token, token = stop.token()] {
    run_refresh_lease_renewal(client, request_id, checkout_id, lease_token, token);
  });
  client::LocalIngestRequest request;
  request.path = project.path;
  request.project_id = project.project_id;
  request.workspace_id = claim.workspace_id;
  request.ingest_origin = std::string(kHostedRefreshOrigin);
  request.force = claim.force;
  request.background = true;
  auto reply = client::run_ingest_local(client, request);
  // Stopped ahead of the branches below, so that the success and failure paths both end the
  // renewal before they acknowledge.
  stop.stop();

  if (!reply) {
    keeper_log(
        KeeperLevel::Warn,
        "watch: hosted refresh ingest failed: " + types::to_string(reply.error()),
        {{"project_id", project.project_id.to_string()}, {"checkout_id", claim.checkout_id}});
    send_refresh_ack(client, claim.request_id, claim.checkout_id, claim.lease_token, "failed",
                     "ingest_failed", std::nullopt);
    return;
  }
  // An ingest that replied is not yet a completed refresh; the reply decides between "completed"
  // and "pending".
  HostedRefreshVerdict verdict = judge_hosted_refresh_reply(*reply);
  send_refresh_ack(client, claim.request_id, claim.checkout_id, claim.lease_token, verdict.status,
                   verdict.detail_code, std::move(verdict.summary));
}

}  // namespace

// Builds the summary first and the verdict from the same values. A reply that is not an object is
// read as an empty one: the counts are 0, the scan counts as incomplete, and the verdict is
// "pending" with "scan_incomplete".
HostedRefreshVerdict judge_hosted_refresh_reply(const types::JsonValue& reply) {
  const json empty = json::object();
  const json& object = reply.get().is_object() ? reply.get() : empty;

  json summary = json::object();
  const bool committed = client::ingest_committed_without_pending_jobs(object);
  auto scan = object.find("scan_complete");
  // Only a real boolean true counts; the string "true" or the number 1 leaves the scan incomplete.
  const bool scan_complete = scan != object.end() && scan->is_boolean() && scan->get<bool>();
  summary["schema_version"] = 1;
  summary["committed"] = committed;
  summary["scan_complete"] = scan_complete;
  for (const char* name :
       {"files_uploaded", "files_indexed", "files_skipped", "files_failed", "pending_jobs"}) {
    summary[name] = refresh_count(object, name);
  }
  json job_ids = json::array();
  auto ids = object.find("job_ids");
  std::size_t cursor = 0;
  // The cursor carries the position in the array from one call to the next, and the loop ends at
  // the first empty answer. A missing member is passed as a null pointer.
  while (auto id = first_uuid_text_in_array(ids == object.end() ? nullptr : &*ids, cursor)) {
    job_ids.push_back(std::move(*id));
  }
  summary["job_ids"] = std::move(job_ids);
  std::string processing = "unknown";
  if (auto it = object.find("server_processing_status"); it != object.end() && it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    // Only these three values are passed on; other text is reported as "unknown", so the summary
    // keeps a fixed vocabulary.
    if (text == "completed" || text == "in_progress" || text == "not_required") processing = text;
  }
  summary["server_processing_status"] = processing;

  HostedRefreshVerdict verdict;
  // Completion needs both the commit and the full scan. An incomplete scan takes precedence in the
  // detail code, even when jobs are also pending.
  verdict.status = committed && scan_complete ? "completed" : "pending";
  if (!scan_complete) {
    verdict.detail_code = "scan_incomplete";
  } else if (verdict.status == "pending") {
    // With a complete scan but no commit, pending_jobs of 2 gives "server_jobs_pending"; 0
    // together with an empty job_ids gives "commit_unconfirmed". A non-empty job_ids array is
    // enough by itself, whatever its elements are.
    const bool jobs_pending = refresh_count(object, "pending_jobs") > 0 ||
                              (ids != object.end() && ids->is_array() && !ids->empty());
    verdict.detail_code = jobs_pending ? "server_jobs_pending" : "commit_unconfirmed";
  }
  verdict.summary = std::move(summary);
  return verdict;
}

void run_hosted_refresh_task(const client::McpClient& client,
                             const std::vector<WatchTarget>& projects, const types::Uuid& owner_id,
                             std::atomic<bool>& hosted_available, std::atomic<bool>& refresh_busy,
                             const CheckoutRecordBuilder& build_record, const TaskSpawner& spawn) {
  // Declared first so that it is destroyed last and the flag stays set until the whole run is
  // over. The flag is not set here; that is up to the caller.
  const BusyRelease release(refresh_busy);
  // Targets without a checkout id cannot be matched to a claim, so they are left out before the
  // records are built.
  std::vector<WatchTarget> with_checkout;
  for (const WatchTarget& project : projects) {
    if (project.checkout_id) with_checkout.push_back(project);
  }
  const std::vector<HostedCheckout> checkouts =
      hosted_checkouts_for_targets(with_checkout, build_record);
  std::vector<client::SyncBridgeCheckout> records;
  records.reserve(checkouts.size());
  for (const HostedCheckout& hosted : checkouts) records.push_back(hosted.checkout);

  auto claimed = client::claim_sync_bridge_refresh(client, records, owner_id, kHostedRefreshClaims,
                                                   kHostedRefreshLeaseSeconds);
  if (!claimed) {
    const auto* http = claimed.error().get<types::ClientError::Http>();
    // These statuses mean the endpoint or method does not exist, so the flag is cleared; nothing
    // here sets it again. Other errors, such as a 503 or a lost connection, leave it alone.
    if (http != nullptr && (http->status == 404 || http->status == 405 || http->status == 501)) {
      hosted_available.store(false);
      keeper_log(KeeperLevel::Debug,
                 "watch: hosted refresh control endpoint is not available on this deployment");
    } else {
      keeper_log(KeeperLevel::Debug, "watch: could not claim hosted refresh requests: " +
                                         types::to_string(claimed.error()));
    }
    return;
  }
  for (const client::SyncBridgeRefreshClaim& claim : *claimed) {
    carry_out_refresh(client, claim, checkouts, spawn);
  }
}

}  // namespace qx::server
