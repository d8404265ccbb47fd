// What a run makes of the scan page an earlier run left pending, on real
// receipts, cursors, manifests and registry below a temporary HOME, with the
// receipt's jobs answered by the fake's ingest simulator.
#include "mcp-client/calls/ingest_reconcile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "ingest_run_fixture.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::Uuid;
using namespace client;

// Fixture for runs that meet an earlier run's receipt. Each test starts with a manifest that
// records old.txt and a cursor standing at it, so a restarted epoch shows as both disappearing,
// while a wait or a failed request leaves them in place. A test then persists a receipt, scripts
// its jobs on the simulator and calls reconcile().
class ReconcileTest : public IngestRunFixture {
 protected:
  ReconcileTest() {
    // The string form of root matters: page_receipt writes folder.string() into the receipt, and a
    // receipt that spells the same folder with a trailing slash is rejected below.
    checkout = {root, kRunProject, kRunWorkspace, root.string(), std::nullopt, scope_of(root)};
    // Partial scan state of the earlier run's epoch.
    HashManifestMaps maps;
    maps.hashes = {{"old.txt", "h-old"}};
    store_manifest(root, maps);
    write_file(cursor_of(root), R"({"cursor":"old.txt","valid":true})");
  }

  Result<PendingScanReconciliation, types::ClientError> reconcile() {
    return reconcile_pending_scan_page(c, checkout);
  }
  // A restart has to clear all three together. A manifest kept without its cursor would make the
  // next pass skip files as already uploaded, although the page that recorded them was given up.
  void expect_epoch_restarted() {
    EXPECT_FALSE(fs::exists(receipt_path(root)));
    EXPECT_TRUE(stored_manifest(root).hashes.empty());
    EXPECT_FALSE(fs::exists(cursor_of(root)));
    expect_state_parses();
  }
  json job_reply(const char* status) { return {{"status", status}}; }

  PendingScanCheckout checkout;
};

TEST_F(ReconcileTest, NoReceiptAsksNothing) {
  auto r = reconcile();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, PendingScanReconciliation{NothingPending{}});
  EXPECT_TRUE(fake.requests().empty());
  // The seeded old.txt is still recorded: having no receipt is not a reason to restart.
  EXPECT_EQ(stored_manifest(root).hashes.size(), 1u);
}

// Unparseable text yields no job ids, so there is nothing to ask the service, and the epoch
// restarts without a request.
TEST_F(ReconcileTest, UnreadableReceiptRestartsTheEpoch) {
  write_file(receipt_path(root), "{not json");
  auto r = reconcile();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, PendingScanReconciliation{RestartScanEpoch{}});
  EXPECT_TRUE(fake.requests().empty());
  expect_epoch_restarted();
}

// Each case spoils one field of a receipt that is otherwise good. Any one mismatch must be enough
// to restart the epoch, before the receipt's job is polled.
TEST_F(ReconcileTest, ReceiptsOfAnotherRunAreDroppedUnasked) {
  const fs::path foreign_cursor = home / "elsewhere" / "cursor.txt";
  struct Case {
    const char* name;
    std::function<void(PendingScanPageReceipt&)> change;
  };
  const Case cases[] = {
      {"other workspace", [](auto& r) { r.workspace_id = kRunProject; }},
      {"version 2", [](auto& r) { r.version = 2; }},
      {"no jobs", [](auto& r) { r.job_ids.clear(); }},
      {"other guard", [](auto& r) { r.checkout_guard = "feed"; }},
      {"root spelled otherwise", [this](auto& r) { r.checkout_root = root.string() + "/"; }},
      {"cursor of another checkout",
       [&](auto& r) {
         // This update points at a cursor file outside the checkout. The file must still read
         // "keep" afterwards, which shows that dropping a receipt does not carry out the cursor
         // update it holds.
         r.cursor_update = ScanCursorClear{foreign_cursor.string(),
                                           seen_list_path(foreign_cursor).string()};
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    write_file(foreign_cursor, "keep");
    // The restart in the previous case removed the cursor and emptied the manifest, so both are
    // put back; otherwise expect_epoch_restarted() would pass without anything having been
    // cleared.
    write_file(cursor_of(root), R"({"cursor":"old.txt","valid":true})");
    HashManifestMaps maps;
    maps.hashes = {{"old.txt", "h-old"}};
    store_manifest(root, maps);
    auto receipt = page_receipt(root, {ingest->add_job(1)}, false);
    k.change(receipt);
    persist(root, receipt);

    auto r = reconcile();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, PendingScanReconciliation{RestartScanEpoch{}});
    expect_epoch_restarted();
    EXPECT_EQ(read_file(foreign_cursor), "keep");
  }
  // Checked once after the loop, so it covers the receipts of all the cases.
  EXPECT_TRUE(ingest->job_polls().empty());
}

// Jobs are polled in receipt order. A failed, partly failed or vanished job settles the matter at
// once and restarts the epoch; a running one does not stop the polling, since a later job may
// still turn out to have failed.
TEST_F(ReconcileTest, JobAnswersDecideBetweenWaitingAndRestarting) {
  struct Case {
    const char* name;
    std::vector<std::function<void(const std::string&)>> jobs;  // scripts each job
    // Polls made by this case's reconcile() alone, not the simulator's running total.
    std::size_t polls;
    bool restart;
  };
  auto script = [this](const char* status) {
    // The status pointer is captured by value because the inner function runs after script() has
    // returned.
    return [this, status](const std::string& id) {
      ingest->set_job_script_for(id, {json{{"status", status}}});
    };
  };
  // The status says completed, but two failed files make the job count as failed.
  auto failed_files = [this](const std::string& id) {
    ingest->set_job_script_for(id, {json{{"status", "completed"}, {"files_failed", 2}}});
  };
  // In the first case job 1 is running and job 2 failed, so polling ends after 2 of 3 jobs. In the
  // second nothing failed, so all 3 are asked before the answer is to wait.
  const Case cases[] = {
      {"running then failed: the third is not asked",
       {script("running"), script("failed"), script("completed")}, 2, true},
      {"one still running", {script("running"), script("completed"), script("completed")}, 3,
       false},
      {"completed with failed files", {script("completed"), failed_files}, 2, true},
      {"vanished on the service", {[this](const std::string& id) { ingest->set_job_error(id, 404); }},
       1, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> ids;
    for (const auto& arrange : k.jobs) {
      ids.push_back(ingest->add_job(1));
      arrange(ids.back());
    }
    const auto receipt = page_receipt(root, ids, true);
    persist(root, receipt);
    // The simulator keeps its polls across cases, so the count is taken as a difference.
    const std::size_t polls_before = ingest->job_polls().size();

    auto r = reconcile();
    ASSERT_TRUE(r.ok()) << types::to_string(r.error());
    EXPECT_EQ(ingest->job_polls().size() - polls_before, k.polls);
    if (k.restart) {
      EXPECT_EQ(*r, PendingScanReconciliation{RestartScanEpoch{}});
      EXPECT_FALSE(fs::exists(receipt_path(root)));
      EXPECT_TRUE(stored_manifest(root).hashes.empty());
    } else {
      EXPECT_EQ(*r, PendingScanReconciliation{StillIndexing{receipt.job_ids}});
      // Waiting leaves the receipt exactly as written, so that a later run can ask about the same
      // jobs again.
      EXPECT_EQ(load_pending_scan_receipt(receipt_path(root)).value(), receipt);
      fs::remove(receipt_path(root));
    }
    // The attestation matters once every job has finished well, and none of these cases gets that
    // far.
    EXPECT_EQ(ingest->attestation_requests(), 0u);
    expect_state_parses();
  }
}

// Unlike a 404, which says the job is gone, a 500 says nothing about its fate. The error goes to
// the caller, and receipt and manifest stay for another attempt.
TEST_F(ReconcileTest, FailedJobRequestEndsTheRunAndKeepsTheReceipt) {
  const std::string job = ingest->add_job(1);
  ingest->set_job_error(job, 500);
  const auto receipt = page_receipt(root, {job}, true);
  persist(root, receipt);
  auto r = reconcile();
  ASSERT_FALSE(r.ok());
  const auto* http = r.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(r.error());
  EXPECT_EQ(http->status, 500);
  EXPECT_EQ(load_pending_scan_receipt(receipt_path(root)).value(), receipt);
  EXPECT_EQ(stored_manifest(root).hashes.size(), 1u);
}

TEST_F(ReconcileTest, DoneJobsWithoutACommittedIndexKeepWaiting) {
  const std::string job = ingest->add_job(1);
  // Scope and activity are right in this answer, so committed being false is what holds the page
  // back.
  ingest->set_attestation_override(replies::json(
      json{{"consistency", "primary"}, {"view", "attestation"}, {"attestation_version", 1},
           {"project_id", kRunProject.to_string()}, {"workspace_id", kRunWorkspace.to_string()},
           {"project_active", true}, {"workspace_active", true}, {"committed", false}}
          .dump()));
  const auto receipt = page_receipt(root, {job}, true);
  persist(root, receipt);
  auto r = reconcile();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, PendingScanReconciliation{StillIndexing{receipt.job_ids}});
  EXPECT_TRUE(fs::exists(receipt_path(root)));
  EXPECT_TRUE(entry(root).is_null());
}

TEST_F(ReconcileTest, CommittedPageIsFinalisedWithItsAttestation) {
  // The mid-epoch page goes first: once the complete page has written indexed_at to the registry
  // entry, its absence could no longer be checked.
  for (bool complete : {false, true}) {
    SCOPED_TRACE(complete ? "page ends the epoch" : "page in mid-epoch");
    const auto receipt = page_receipt(root, {ingest->add_job(1)}, complete);
    persist(root, receipt);
    auto r = reconcile();
    ASSERT_TRUE(r.ok()) << types::to_string(r.error());
    EXPECT_EQ(*r, PendingScanReconciliation{Finalized{complete}});
    EXPECT_FALSE(fs::exists(receipt_path(root)));
    // The receipt's patch is merged into the manifest: a.txt is added and old.txt from the earlier
    // pages survives. The second round applies the same patch and ends with the same two hashes.
    EXPECT_EQ(stored_manifest(root).hashes,
              (ContentHashMap{{"a.txt", "h-a"}, {"old.txt", "h-old"}}));
    // Each receipt gets a fresh id, so the second round cannot pass on the cursor left by the
    // first.
    EXPECT_EQ(read_scan_cursor(cursor_of(root))->applied_receipt_id, receipt.receipt_id);
    EXPECT_TRUE(sensitive_cleanup_completed(kRunProject));
    const json e = entry(root);
    EXPECT_EQ(e["server_index_attestation"], current_attestation());
    // Only a page that ends the scan marks the folder indexed.
    EXPECT_EQ(e.contains("indexed_at"), complete) << e;
    expect_state_parses();
  }
}

TEST_F(ReconcileTest, ChangedCheckoutIdentityKeepsTheReceipt) {
  // The run, and the one that wrote the receipt, saw an identity that the
  // folder no longer has by the time the page could be finalised.
  checkout.checkout_identity = "0123abcd";
  auto receipt = page_receipt(root, {ingest->add_job(1)}, true);
  // The guard equals the identity the run holds, so the receipt is not dropped as foreign. The
  // mismatch with the actual folder comes up at finalisation, where it is an error and not a
  // restart.
  receipt.checkout_guard = "0123abcd";
  // This update names no cursor path, so the receipt cannot be turned away for its cursor.
  receipt.cursor_update = ScanCursorKeep{};
  persist(root, receipt);
  auto r = reconcile();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()),
            "Validation error: Pending scan page could not finalize because checkout identity "
            "changed");
  EXPECT_EQ(load_pending_scan_receipt(receipt_path(root)).value(), receipt);
  EXPECT_TRUE(entry(root).is_null());
}

// Without fingerprint_semantics a receipt is not finalised even though its job raises no
// objection; the epoch restarts and neither the registry nor the cleanup marker is written.
TEST_F(ReconcileTest, LegacyReceiptIsRetiredNotFinalised) {
  auto receipt = page_receipt(root, {ingest->add_job(1)}, true);
  receipt.fingerprint_semantics.reset();
  persist(root, receipt);
  auto r = reconcile();
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(*r, PendingScanReconciliation{RestartScanEpoch{}});
  expect_epoch_restarted();
  EXPECT_TRUE(entry(root).is_null());  // no attestation stored
  EXPECT_FALSE(sensitive_cleanup_completed(kRunProject));
}

}  // namespace
}  // namespace qx::testing
