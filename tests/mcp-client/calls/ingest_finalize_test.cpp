// The local commit after the job wait, on real state files below a
// temporary HOME and against the fake's ingest simulator: a page left to
// queued jobs finalised only against a committed attestation and an
// unchanged checkout, jobs still in flight, and the attestation refresh
// and local finish of a run without a page.
#include "mcp-client/calls/ingest_finalize.hpp"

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

using FinalizeTest = IngestRunFixture;

// Commits a page that leaves the scan in mid-epoch. The run carries a pending page and no finish,
// so the manifest and the cursor both have to come out of the stored receipt, and the attestation
// out of a request to the service.
TEST_F(FinalizeTest, PageCommitAppliesTheReceiptAndStoresTheAttestation) {
  // The last argument says whether the page ends the scan. With false the cursor stays at "a.txt";
  // the next test passes true and gets the folder recorded as indexed.
  const auto page = persist_page(root, committed_job(), false);
  auto run = run_for(root);
  run.pending_page = page;
  ASSERT_TRUE(commit_local_index_state(c, run).ok());

  // The receipt file goes once its content is applied. The cursor keeps the receipt's id in
  // applied_receipt_id, so the state still tells which page it came from.
  EXPECT_FALSE(fs::exists(page.receipt_path));
  EXPECT_EQ(stored_manifest(root).hashes, (ContentHashMap{{"a.txt", "h-a"}}));
  const auto cursor = read_scan_cursor(cursor_of(root));
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->cursor, "a.txt");
  EXPECT_EQ(cursor->applied_receipt_id, page.receipt_id);
  EXPECT_TRUE(sensitive_cleanup_completed(kRunProject));
  const json e = entry(root);
  EXPECT_EQ(e["project_id"], kRunProject.to_string());
  EXPECT_EQ(e["server_index_attestation"], current_attestation());
  // A page in mid-epoch does not mark the folder indexed.
  EXPECT_FALSE(e.contains("indexed_at")) << e;
  expect_state_parses();
}

TEST_F(FinalizeTest, PageEndingTheScanRecordsTheFolderAsIndexed) {
  // A start marker is planted first. Without it the later check that indexing_started_at is gone
  // would pass even if the commit removed nothing.
  update_indexed_project_entry(root, [](json& e) { e["indexing_started_at"] = "2025-01-01T00:00:00Z"; });
  const auto page = persist_page(root, committed_job(), true);
  auto run = run_for(root);
  run.pending_page = page;
  ASSERT_TRUE(commit_local_index_state(c, run).ok());
  const json e = entry(root);
  EXPECT_EQ(e["server_index_attestation"], current_attestation());
  EXPECT_TRUE(e.contains("indexed_at")) << e;
  EXPECT_FALSE(e.contains("indexing_started_at")) << e;
  // So the folder counts as recently indexed rather than as a stale start.
  EXPECT_TRUE(indexed_recently(root));
}

// Each case stores a page, breaks one precondition and commits. The refusal has to leave the
// receipt, manifest, cursor, project entry and cleanup marker as they were, so the page is still
// there to be finalised.
TEST_F(FinalizeTest, PageCommitRefusalsKeepTheReceiptAndWriteNothing) {
  // A folder of its own for the case that binds a checkout, because a config.json written below
  // root would give the other cases an identity too.
  const fs::path bound = home / "bound";
  fs::create_directories(bound);
  struct Case {
    const char* name;
    // Runs after the page is stored and before the commit, so it stands for what changed while the
    // jobs were being waited for.
    std::function<void()> arrange;
    fs::path folder;
    // The identity seen when the run started. A value against the unbound root reads as vanished,
    // and nullopt against the bound folder reads as appeared.
    std::optional<std::string> start_identity;
    // An empty text means that the service's own HTTP error is expected, here the 404, in place of
    // a validation error.
    std::string error;
  };
  const std::string project = kRunProject.to_string();
  const std::string workspace = kRunWorkspace.to_string();
  // The order matters: the loop resets just the attestation override between cases, so the case
  // with nothing committed has to run before those that call committed_job().
  const Case cases[] = {
      {"nothing committed yet", [] {}, root, std::nullopt,
       "Validation error: Async scan jobs completed without a committed primary index "
       "attestation"},
      {"status request fails",
       [&] { ingest->set_attestation_override(replies::error(404, "no index")); }, root,
       std::nullopt, ""},
      {"attestation of another workspace",
       [&] {
         // Everything here describes a committed primary attestation except workspace_id, which
         // holds the project's id. The scope check is therefore the one thing left to refuse it.
         ingest->set_attestation_override(replies::json(
             json{{"consistency", "primary"}, {"view", "attestation"}, {"attestation_version", 1},
                  {"project_id", project}, {"workspace_id", kRunProject.to_string()},
                  {"project_active", true}, {"workspace_active", true}, {"committed", true}}
                 .dump()));
       },
       root, std::nullopt,
       "Validation error: Primary index attestation scope mismatch for project " + project +
           " and workspace " + workspace},
      {"identity vanished", [&] { committed_job(); }, root, std::string("0123abcd"),
       "Validation error: Async scan page could not finalize because checkout identity changed"},
      {"identity appeared",
       [&] {
         // The index is committed first, so that the refusal comes from the identity comparison
         // and not from a missing attestation.
         committed_job();
         // Bound after the run started: the fresh guard has an identity.
         write_file(bound / ".quorvelantrix" / "config.json",
                    json{{"checkout_root", bound.string()}, {"project_id", project},
                         {"workspace_id", workspace},
                         {"repository_fingerprint", "git-common-dir-v1:11111111-2222-4333-8444-555555555555"},
                         {"checkout_identity_kind", "folder"}}
                        .dump());
         write_file(bound / ".quorvelantrix" / "folder-id", "git-common-dir-v1:11111111-2222-4333-8444-555555555555\n");
       },
       bound, std::nullopt,
       "Validation error: Async scan page could not finalize because checkout identity changed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the override of the previous case; the 404 or the foreign workspace would otherwise
    // answer the later cases too.
    ingest->set_attestation_override(std::nullopt);
    const auto page = persist_page(k.folder, ingest->add_job(1), true);
    // Read before arrange() and the commit, to compare the receipt byte for byte afterwards.
    const std::string receipt = read_file(page.receipt_path);
    k.arrange();
    auto run = run_for(k.folder);
    run.start_identity = k.start_identity;
    run.pending_page = page;
    auto done = commit_local_index_state(c, run);
    ASSERT_FALSE(done.ok());
    if (!k.error.empty()) {
      EXPECT_EQ(types::to_string(done.error()), k.error);
    } else {
      // get() yields a null pointer when the error is of another kind, so it is asserted before
      // the status is read.
      const auto* http = done.error().get<types::ClientError::Http>();
      ASSERT_NE(http, nullptr) << types::to_string(done.error());
      EXPECT_EQ(http->status, 404);
    }
    EXPECT_EQ(read_file(page.receipt_path), receipt);
    EXPECT_TRUE(stored_manifest(k.folder).hashes.empty());
    EXPECT_FALSE(read_scan_cursor(cursor_of(k.folder)));
    EXPECT_TRUE(entry(k.folder).is_null()) << entry(k.folder);
    EXPECT_FALSE(sensitive_cleanup_completed(kRunProject));
    // Most cases share root, so the receipt that a refusal keeps is removed by hand before the
    // next case stores its own.
    fs::remove(page.receipt_path);
  }
}

// With a job still in flight the commit succeeds but writes just the start marker. The page ends
// the scan and the run reports it complete, which shows that the in-flight count decides before
// either of them.
TEST_F(FinalizeTest, JobsInFlightOnlyMarkTheStart) {
  seed_entry(root);
  const auto page = persist_page(root, ingest->add_job(1), true);
  const std::string receipt = read_file(page.receipt_path);
  auto run = run_for(root);
  run.pending_page = page;
  run.jobs_in_flight = 1;
  run.scan_complete_reported = true;
  ASSERT_TRUE(commit_local_index_state(c, run).ok());

  const json e = entry(root);
  EXPECT_TRUE(e.contains("indexing_started_at")) << e;
  // The seeded values survive next to the new start marker: the entry is updated in place, and the
  // earlier index stays on record until the new one is committed.
  EXPECT_EQ(e["indexed_at"], "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(e["server_index_attestation"], "old");
  EXPECT_EQ(read_file(page.receipt_path), receipt);
  EXPECT_TRUE(stored_manifest(root).hashes.empty());
  EXPECT_EQ(ingest->attestation_requests(), 0u);
}

// Runs that have no pending page and finish from what they hold in memory. The fixture prepares a
// manifest change of two files and a cursor to clear; tests alter single flags before they commit.
class LocalFinishTest : public FinalizeTest {
 protected:
  LocalFinishTest() {
    // The loaded manifest stays empty, so both files count as changes made by this run when they
    // are merged into the manifest on disk.
    changed.written.hashes = ended;
    cursor = ScanCursorUpdate(ScanCursorClear{cursor_of(root).string(),
                                              seen_list_path(cursor_of(root)).string()});
    // The finish holds addresses of fixture members, so these must outlive the commit, and a copy
    // of it in a run still refers to the same objects.
    finish = {&scope, &loaded, &changed, &cursor, true};
    // A cursor has to exist on disk beforehand, or its absence after the finish would prove
    // nothing.
    write_file(cursor_of(root), R"({"cursor":"zzz","valid":true})");
  }

  // The reported flag is separate from finish.scan_complete: the first governs the attestation
  // refresh and the indexed mark, the second belongs to the local finish. A test can set them
  // apart.
  LocalIndexCommit finishing_run(bool reported) const {
    auto run = run_for(root);
    run.scan_complete_reported = reported;
    run.finish = finish;
    return run;
  }
  // Fits runs whose finish has scan_complete set, since it also expects the cleanup marker.
  void expect_finished() const {
    EXPECT_EQ(stored_manifest(root).hashes, ended);
    EXPECT_FALSE(fs::exists(cursor_of(root)));
    EXPECT_TRUE(sensitive_cleanup_completed(kRunProject));
  }

  HashManifestScope scope = scope_of(root);
  const ContentHashMap ended{{"a.txt", "h-a"}, {"b.txt", "h-b"}};
  LoadedHashManifest loaded;
  HashManifestChanges changed;
  ScanCursorUpdate cursor;
  LocalIndexFinish finish;
};

TEST_F(LocalFinishTest, CompleteScanRefreshesTheAttestationThenFinishes) {
  committed_job();
  seed_entry(root);
  ASSERT_TRUE(commit_local_index_state(c, finishing_run(true)).ok());
  const json e = entry(root);
  EXPECT_EQ(e["server_index_attestation"], current_attestation());
  // The new time isn't known to the test, so it is enough that it differs from the seeded one.
  EXPECT_NE(e["indexed_at"], "2025-01-01T00:00:00+00:00");
  EXPECT_FALSE(e.contains("indexed_commit"));  // not a git checkout
  expect_finished();
}

// The same 404 that refuses a page commit is tolerated here. The folder gets a new indexed_at, and
// the old attestation stays in place because there is nothing to replace it with.
TEST_F(LocalFinishTest, UnreachableServiceStillRecordsTheFolderAsIndexed) {
  seed_entry(root);
  ingest->set_attestation_override(replies::error(404, "gone"));
  ASSERT_TRUE(commit_local_index_state(c, finishing_run(true)).ok());
  const json e = entry(root);
  EXPECT_NE(e["indexed_at"], "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(e["server_index_attestation"], "old");
  expect_finished();
}

// The run reports an incomplete scan, so no attestation is requested and indexed_at stays. The
// finish itself still has scan_complete set, and so the manifest, cursor and cleanup marker are
// written.
TEST_F(LocalFinishTest, DeferredFileSkipsTheRefreshButWritesTheMarker) {
  seed_entry(root);
  ASSERT_TRUE(commit_local_index_state(c, finishing_run(false)).ok());
  EXPECT_EQ(ingest->attestation_requests(), 0u);
  EXPECT_EQ(entry(root)["indexed_at"], "2025-01-01T00:00:00+00:00");
  expect_finished();
}

TEST_F(LocalFinishTest, ChangesMadeMeanwhileByAnotherRunSurvive) {
  // Another process recorded "a.txt" differently after this run loaded.
  HashManifestMaps other;
  other.hashes = {{"a.txt", "h-other"}};
  store_manifest(root, other);
  // An incomplete pass may not record the sensitive cleanup, which is why expect_finished() isn't
  // used here.
  finish.scan_complete = false;
  ASSERT_TRUE(commit_local_index_state(c, finishing_run(false)).ok());
  EXPECT_EQ(stored_manifest(root).hashes,
            (ContentHashMap{{"a.txt", "h-other"}, {"b.txt", "h-b"}}));
  EXPECT_FALSE(sensitive_cleanup_completed(kRunProject));
}

}  // namespace
}  // namespace qx::testing
