// The hosted refresh task on a real bound git checkout against the fake
// service: what is claimed, how each claim is acknowledged, and how a
// missing endpoint switches hosted work off; and the acknowledgement read
// from an ingest reply.
#include "mcp-server/watch/hosted_refresh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "watch_checkout.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using ::qx::testing::replies::error;

// Runs the hosted refresh task against a bound checkout and reads the outcome from the claims,
// uploads and acknowledgements the fake ingest service keeps. A test sets the claim reply with
// offer(), then calls run(), which raises the busy flag, runs the task to its end and checks that
// the flag was cleared. Renewals started by the task go to threads that the fixture counts and
// joins. The last test needs no checkout: it passes ingest replies straight to the function that
// turns them into a status, a detail code and a summary.
const types::Uuid kRefreshOwner = *types::Uuid::parse("63636363-6363-4363-8363-636363636363");
const types::Uuid kElsewhere = *types::Uuid::parse("64646464-6464-4464-8464-646464646464");
constexpr const char* kJob = "65656565-6565-4565-8565-656565656565";

class HostedRefreshTest : public ::qx::testing::WatchCheckoutHome {
 protected:
  HostedRefreshTest() : target(bound_checkout("app")) {
    // Gives the ingest something to upload, which the completed case counts on.
    write_file(std::filesystem::path(target.path) / "main.py", "print(1)\n");
    // The id comes from the same builder that run() hands to the task, so a claim carrying it
    // matches the checkout as the task sees it.
    auto record = sync_bridge_checkout_builder()(target);
    EXPECT_TRUE(record);
    // EXPECT_TRUE records a failure but goes on, so the record is still tested before it is read.
    if (record) checkout_id = record->checkout_id;
  }
  ~HostedRefreshTest() override {
    std::lock_guard lock(mutex_);
    // Destroying a std::thread that is still joinable ends the process. Joining here also lets the
    // renewals finish before the base fixture, with its service, is torn down.
    for (auto& thread : renewals_) thread.join();
  }

  TaskSpawner spawner() {
    // Starts each task on its own thread instead of calling it, so a renewal that waits for its
    // stop does not hold up the ingest. The lambda keeps `this`, so it must not outlive the
    // fixture.
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      renewals_.emplace_back(std::move(task));
    };
  }
  std::size_t renewals_started() {
    std::lock_guard lock(mutex_);
    return renewals_.size();
  }

  // The checkout id and project are the fixture's in every claim; a test makes a claim unfit
  // through the workspace, the lease or the targets it passes to run().
  json claim(const std::string& request_id, const types::Uuid& workspace,
             const std::string& lease = "lease-1") const {
    return {{"request_id", request_id},
            {"checkout_id", checkout_id},
            {"project_id", kProject.to_string()},
            {"workspace_id", workspace.to_string()},
            {"lease_token", lease},
            {"force", true},
            {"reason", "dashboard"}};
  }
  void offer(const json& claims) {
    ingest->set_claim_reply(::qx::testing::replies::json(json{{"requests", claims}}.dump()));
  }

  // Runs the task once with busy set as the watcher sets it.
  void run(const std::vector<WatchTarget>& projects) {
    busy = true;
    run_hosted_refresh_task(client(), projects, kRefreshOwner, available, busy,
                            sync_bridge_checkout_builder(), spawner());
    // Checked after every run, so rejected, dropped and failed claims also have to release the
    // flag.
    EXPECT_FALSE(busy.load());
  }

  WatchTarget target;
  std::string checkout_id;
  std::atomic<bool> available{true};
  std::atomic<bool> busy{false};

 private:
  std::mutex mutex_;
  std::vector<std::thread> renewals_;
};

TEST_F(HostedRefreshTest, AnEmptyClaimNamesTheServedCheckoutsAndAcknowledgesNothing) {
  WatchTarget without_checkout = target;
  // Same path and project as `target`, but with no checkout id it must be left out of the claim's
  // list, which therefore holds one entry below.
  without_checkout.checkout_id.reset();
  run({target, without_checkout});

  const auto claims = ingest->claims();
  ASSERT_EQ(claims.size(), 1u);
  const json body = json::parse(claims[0].body);
  EXPECT_EQ(body["role"], "hosted_sync_bridge");
  EXPECT_EQ(body["bridge_instance_id"], kRefreshOwner.to_string());
  EXPECT_EQ(body["max_claims"], 1);
  EXPECT_EQ(body["lease_seconds"], 180);
  ASSERT_EQ(body["checkouts"].size(), 1u);
  EXPECT_EQ(body["checkouts"][0]["checkout_id"], checkout_id);
  EXPECT_EQ(body["checkouts"][0]["workspace_id"], kWorkspace.to_string());
  EXPECT_TRUE(ingest->acks().empty());
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_TRUE(available.load());
}

TEST_F(HostedRefreshTest, AFittingClaimIsIngestedUnderALeaseAndAcknowledgedCompleted) {
  // The slash in the request id checks the encoding: the acknowledgement path below has to carry
  // `req%2F1`.
  offer(json::array({claim("req/1", kWorkspace)}));
  run({target});

  EXPECT_EQ(renewals_started(), 1u);
  ASSERT_FALSE(ingest->uploads().empty());
  for (const auto& upload : ingest->uploads()) {
    ::qx::testing::RecordedRequest seen;
    // An upload keeps only its headers here, so they are put into a request to use its header()
    // lookup.
    seen.headers = upload.headers;
    EXPECT_EQ(seen.header("x-quorvelantrix-ingest-origin"), "hosted_refresh");
    EXPECT_EQ(seen.header("x-quorvelantrix-background"), "true");
  }
  const auto acks = ingest->acks();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].path, "/api/v1/sync-bridge/refresh-requests/req%2F1/ack");
  const json body = json::parse(acks[0].body);
  EXPECT_EQ(body["status"], "completed");
  // A completed refresh still sends the detail code, as null, and echoes the lease token it was
  // claimed with.
  EXPECT_TRUE(body["detail_code"].is_null());
  EXPECT_EQ(body["checkout_id"], checkout_id);
  EXPECT_EQ(body["lease_token"], "lease-1");
  const json& result = body["result"];
  EXPECT_EQ(result["committed"], true);
  EXPECT_EQ(result["scan_complete"], true);
  EXPECT_GE(result["files_uploaded"].get<int>(), 1);
  EXPECT_EQ(result["server_processing_status"], "not_required");
}

TEST_F(HostedRefreshTest, ClaimsThatNoLongerFitAreRejectedOrDropped) {
  WatchTarget stale = target;  // its binding now names another checkout
  // Only the recorded id differs from `target`; the claim still names the real one, so the two
  // disagree.
  stale.checkout_id = "checkout-v1:stale";
  struct Case {
    const char* name;
    std::vector<WatchTarget> projects;
    json claim;
    std::optional<std::string> detail;  // none: dropped without an answer
    std::string request_path;
    std::string lease;
  };
  // The first case pads the request id and the lease with blanks, and both must come back trimmed:
  // " req-2 " as "req-2" and " lease " as "lease". In the last case a lease of two blanks trims to
  // nothing, so there is no token to answer with and the claim gets no acknowledgement.
  const std::vector<Case> cases = {
      {"workspace differs, fields trimmed",
       {target},
       claim(" req-2 ", kElsewhere, " lease "),
       "scope_mismatch",
       "req-2",
       "lease"},
      {"binding changed",
       {stale},
       claim("req-3", kWorkspace),
       "checkout_binding_changed",
       "req-3",
       "lease-1"},
      {"blank lease", {target}, claim("req-4", kWorkspace, "  "), std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Acknowledgements pile up over the cases, so each case is measured against the count before
    // it.
    const std::size_t before = ingest->acks().size();
    offer(json::array({c.claim}));
    run(c.projects);
    const auto acks = ingest->acks();
    if (!c.detail) {
      EXPECT_EQ(acks.size(), before);
      continue;
    }
    ASSERT_EQ(acks.size(), before + 1);
    EXPECT_EQ(acks.back().path, "/api/v1/sync-bridge/refresh-requests/" + c.request_path + "/ack");
    const json body = json::parse(acks.back().body);
    EXPECT_EQ(body["status"], "rejected");
    EXPECT_EQ(body["detail_code"], *c.detail);
    EXPECT_TRUE(body["result"].is_null());
    EXPECT_EQ(body["lease_token"], c.lease);
  }
  // Checked once for all the cases: a claim turned away must neither upload nor start a renewal.
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_EQ(renewals_started(), 0u);
}

TEST_F(HostedRefreshTest, AFailedIngestIsAcknowledgedFailedAndTheNextClaimStillRuns) {
  // Replaces the ingest reply set up by the fixture, so the upload itself is what fails.
  fake.route("POST", "/api/v1/projects/:p/files/ingest", error(409, "conflict"));
  // The first claim fits and fails in its ingest; the second names another workspace. Two
  // acknowledgements, in the order of the claims, show that the failure did not end the loop.
  offer(json::array({claim("req-5", kWorkspace), claim("req-6", kElsewhere)}));
  run({target});
  const auto acks = ingest->acks();
  ASSERT_EQ(acks.size(), 2u);
  const json failed = json::parse(acks[0].body);
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["detail_code"], "ingest_failed");
  EXPECT_TRUE(failed["result"].is_null());
  EXPECT_EQ(json::parse(acks[1].body)["detail_code"], "scope_mismatch");
}

TEST_F(HostedRefreshTest, AMissingClaimEndpointEndsHostedWorkOtherFailuresDoNot) {
  for (const int status : {409, 404, 405, 501}) {
    SCOPED_TRACE(status);
    // Raised again on each pass, because a 404, 405 or 501 leaves it false and would hide what the
    // next status does.
    available = true;
    ingest->set_claim_reply(error(status, "no"));
    run({target});
    EXPECT_EQ(available.load(), status == 409);
  }
  EXPECT_TRUE(ingest->acks().empty());
}

TEST(HostedRefreshVerdictTest, TheAcknowledgementFollowsCommitScanAndJobs) {
  struct Case {
    const char* name;
    json reply;
    std::string status;
    std::optional<std::string> detail;
  };
  // The cases also fix which reason wins. A reply that is not an object shows neither a scan nor a
  // commit and is reported as `scan_incomplete`, so the scan is judged before the commit. An
  // uncommitted reply with a job id is reported as `server_jobs_pending`, so waiting jobs also
  // come before `commit_unconfirmed`.
  const std::vector<Case> cases = {
      {"committed, scan complete",
       {{"committed", true}, {"pending_jobs", 0}, {"scan_complete", true}},
       "completed",
       std::nullopt},
      {"scan incomplete",
       {{"committed", true}, {"scan_complete", false}},
       "pending",
       "scan_incomplete"},
      {"scan_complete not a bool",
       {{"committed", true}, {"scan_complete", 1}},
       "pending",
       "scan_incomplete"},
      {"a queued job",
       {{"committed", false}, {"pending_jobs", 0}, {"scan_complete", true}, {"job_ids", {kJob}}},
       "pending",
       "server_jobs_pending"},
      {"pending jobs counted",
       {{"committed", true}, {"pending_jobs", 2}, {"scan_complete", true}},
       "pending",
       "server_jobs_pending"},
      {"nothing to show for it",
       {{"committed", false},
        {"pending_jobs", 0},
        {"scan_complete", true},
        {"job_ids", json::array()}},
       "pending",
       "commit_unconfirmed"},
      {"not an object", json::array(), "pending", "scan_incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = judge_hosted_refresh_reply(c.reply);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.detail_code, c.detail);
  }

  // Covers what the summary does with odd values. The counts -3 and 1.5 become 0, as do the absent
  // `files_failed` and `pending_jobs`. Of the three job ids only the well-formed UUID stays, the
  // status "queued" turns into "unknown", and the extra key is gone.
  const auto summary = judge_hosted_refresh_reply(json{{"committed", true},
                                                       {"scan_complete", true},
                                                       {"files_uploaded", 4},
                                                       {"files_indexed", -3},
                                                       {"files_skipped", 1.5},
                                                       {"job_ids", {kJob, "not-a-job", 7}},
                                                       {"server_processing_status", "queued"},
                                                       {"extra", "dropped"}})
                           .summary;
  EXPECT_EQ(summary.get(), (json{{"schema_version", 1},
                                 {"committed", true},
                                 {"scan_complete", true},
                                 {"files_uploaded", 4},
                                 {"files_indexed", 0},
                                 {"files_skipped", 0},
                                 {"files_failed", 0},
                                 {"pending_jobs", 0},
                                 {"job_ids", {kJob}},
                                 {"server_processing_status", "unknown"}}));
}

}  // namespace
}  // namespace qx::server
