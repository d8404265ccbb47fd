// The reply object of a local ingest: its six shapes with their exact
// member sets, the status words chosen from the batch results and the wait,
// and the counters taken from the wait.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/ingest_outcome.hpp"

namespace qx::testing {
namespace {

using client::FileIngestAcceptance;
using client::IngestCounters;
using client::IngestWaitResult;
using Json = nlohmann::json;
using types::Uuid;

const Uuid kOutcomeJobA = Uuid::parse("61616161-6161-4161-8161-616161616161").value();
const Uuid kOutcomeJobB = Uuid::parse("62626262-6262-4262-8262-626262626262").value();

// Builds the reply to one upload batch, with or without a job and a progress address.
FileIngestAcceptance accepted(std::uint64_t indexed, std::optional<Uuid> job,
                              std::optional<std::string> progress = std::nullopt) {
  FileIngestAcceptance a;
  a.files_indexed = indexed;
  // A batch handed to a job isn't committed yet, so a job id and the committed flag exclude each
  // other here.
  a.committed = !job;
  a.job_id = job;
  a.progress_url = std::move(progress);
  return a;
}

// The JSON library keeps object members sorted by key, so the lists compared with this result have
// to be in alphabetical order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

// A finished scan in which 7 hashed files and 3 reused by their metadata make up the 10. Uploads,
// failures and the wait are left at their defaults for the tests to fill in.
IngestCounters scanned_counters() {
  IngestCounters c;
  c.files_hashed = 7;
  c.content_bytes_read = 700;
  c.metadata_reused_files = 3;
  c.total_files = 10;
  c.files_skipped = 4;
  c.files_compacted = 1;
  c.files_deferred = 1;
  c.deleted_paths_sent = 2;
  c.scan_complete = true;
  return c;
}

// Takes each case through the real sequence: sum up the uploads, record the wait in the counters,
// choose the processing status, and build the reply from all of it.
TEST(IngestOutcomeTest, FinalRecordFollowsTheJobsOfItsBatches) {
  struct Case {
    const char* name;
    std::vector<FileIngestAcceptance> batches;
    // After the first member come the files indexed, the files failed and the jobs still pending,
    // as the expected values below show.
    IngestWaitResult wait;
    std::int64_t pending;
    bool committed;
    const char* processing;
    std::int64_t indexed;
  };
  const std::vector<Case> cases = {
      {"committed at once: nothing to wait for",
       {accepted(3, std::nullopt), accepted(5, std::nullopt)},
       {{}, 8, 0, 0},
       0,
       true,
       "not_required",
       8},
      {"early return with two jobs in flight",
       {accepted(0, kOutcomeJobA), accepted(0, kOutcomeJobB)},
       {{}, 0, 0, 2},
       2,
       false,
       "in_progress",
       0},
      {"every job finished, more indexed than uploaded",
       {accepted(0, kOutcomeJobA), accepted(2, std::nullopt)},
       {{}, 9, 0, 0},
       0,
       true,
       "completed",
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IngestCounters counters = scanned_counters();
    // Uploads are summed from the batches, while files_indexed is later taken from the wait. In
    // the last case the batches add up to 2 and the reply still says 9.
    for (const auto& b : c.batches) counters.files_uploaded += static_cast<std::int64_t>(b.files_indexed);
    // Has to come before the status is chosen and the reply is built, since both read the pending
    // count that it sets.
    client::record_wait_in_counters(counters, c.batches, c.wait);
    const Json out =
        client::final_ingest_outcome(counters, "queued",
                                     client::server_processing_status(c.batches, counters.pending_jobs))
            .get();
    EXPECT_EQ(out["status"], "success");
    EXPECT_EQ(out["pending_jobs"], c.pending);
    // Follows the jobs still pending, not the flags of the batches: in the last case one batch was
    // not committed when it was accepted, but its job has finished since.
    EXPECT_EQ(out["committed"], c.committed);
    // With nothing pending, "not_required" and "completed" differ in whether any batch had a job.
    // Two jobs in flight give "in_progress".
    EXPECT_EQ(out["server_processing_status"], c.processing);
    EXPECT_EQ(out["files_indexed"], c.indexed);
    EXPECT_EQ(out["files_failed"], 0);
    EXPECT_EQ(out["graph_ingest"], "queued");
    // The member count is the same in each state; the next test spells out the 19 names.
    EXPECT_EQ(out.size(), 19u);
  }
}

TEST(IngestOutcomeTest, FinalRecordTextIsOrderedByKeyAndCarriesTheCounters) {
  IngestCounters counters = scanned_counters();
  counters.files_uploaded = 5;
  // The first and third batch share a job and the third has no address, while the second has an
  // address without a job. This shows that the two lists are filled independently and needn't have
  // matching positions.
  const std::vector<FileIngestAcceptance> batches = {accepted(0, kOutcomeJobA, "https://p/1"),
                                                     accepted(5, std::nullopt, "https://p/2"),
                                                     accepted(0, kOutcomeJobA)};
  client::record_wait_in_counters(counters, batches, {{}, 5, 0, 0});
  const Json out = client::final_ingest_outcome(counters, "unknown", "completed").get();
  EXPECT_EQ(keys_of(out),
            (std::vector<std::string>{"committed", "content_bytes_read", "deleted_paths_sent",
                                      "files_compacted", "files_deferred", "files_failed",
                                      "files_hashed", "files_indexed", "files_skipped",
                                      "files_uploaded", "graph_ingest", "job_ids",
                                      "metadata_reused_files", "pending_jobs", "progress_urls",
                                      "scan_complete", "server_processing_status", "status",
                                      "total_files"}));
  // Checks the serialised text itself, where the order of the members is visible to whoever
  // receives it.
  EXPECT_TRUE(out.dump().starts_with(R"({"committed":true,)"));
  // A job returned twice is listed twice; URLs are collected on their own.
  EXPECT_EQ(out["job_ids"], Json::array({kOutcomeJobA.to_string(), kOutcomeJobA.to_string()}));
  EXPECT_EQ(out["progress_urls"], Json::array({"https://p/1", "https://p/2"}));
  EXPECT_EQ(out["files_hashed"], 7);
  EXPECT_EQ(out["content_bytes_read"], 700);
  EXPECT_EQ(out["metadata_reused_files"], 3);
  EXPECT_EQ(out["deleted_paths_sent"], 2);
  EXPECT_EQ(out["files_skipped"], 4);
  EXPECT_EQ(out["total_files"], 10);
}

TEST(IngestOutcomeTest, FailedFilesCountTheJobsAndTheUploads) {
  IngestCounters counters;
  counters.upload_failures = 20;
  counters.files_uploaded = 5;
  client::record_wait_in_counters(counters, std::vector<FileIngestAcceptance>{accepted(5, std::nullopt)},
                                  {{}, 5, 2, 0});
  // The 20 failed uploads and the 2 files that failed in the wait add up to 22; neither replaces
  // the other.
  EXPECT_EQ(counters.files_failed, 22);
  EXPECT_EQ(counters.files_indexed, 5);
  EXPECT_TRUE(counters.job_ids.empty());
}

TEST(IngestOutcomeTest, EarlyShapesCarryExactlyTheirMembers) {
  // The counters say that the scan is complete and one file is deferred. Some shapes below report
  // otherwise, which shows that they set these members themselves and don't copy them.
  const IngestCounters c = scanned_counters();
  // Given with B before A, so a reply that sorted the ids would be noticed.
  const std::vector<Uuid> jobs = {kOutcomeJobB, kOutcomeJobA};
  struct Case {
    const char* name;
    Json out;
    std::vector<std::string> keys;
    Json status;
    Json scan_complete;
    Json committed;
  };
  const std::vector<Case> cases = {
      {"oversized partial",
       client::oversized_partial_outcome(c).get(),
       {"committed", "content_bytes_read", "files_compacted", "files_deferred", "files_hashed",
        "files_indexed", "files_skipped", "message", "metadata_reused_files", "pending_jobs",
        "scan_complete", "status", "total_files"},
       "partial",
       false,
       true},
      {"unchanged verified",
       client::unchanged_verified_outcome(c, true).get(),
       {"committed", "content_bytes_read", "files_compacted", "files_deferred", "files_hashed",
        "files_indexed", "files_skipped", "message", "metadata_reused_files", "pending_jobs",
        "scan_complete", "server_generation_verified", "status", "total_files"},
       "success",
       true,
       true},
      {"unverified partial: no scan-effort counters",
       client::unverified_partial_outcome(c).get(),
       {"committed", "files_compacted", "files_deferred", "files_indexed", "files_skipped",
        "message", "pending_jobs", "scan_complete", "server_generation_verified", "status",
        "total_files"},
       "partial",
       false,
       true},
      {"reconciled, still indexing",
       client::reconciled_indexing_outcome(jobs).get(),
       {"committed", "files_failed", "files_indexed", "files_skipped", "files_uploaded", "job_ids",
        "pending_jobs", "reconciled_pending_scan", "scan_complete", "server_processing_status",
        "status"},
       "indexing",
       false,
       false},
      {"reconciled, completed",
       client::reconciled_completed_outcome().get(),
       {"committed", "files_failed", "files_indexed", "files_skipped", "files_uploaded", "job_ids",
        "pending_jobs", "reconciled_pending_scan", "scan_complete", "server_processing_status",
        "status"},
       "success",
       true,
       true},
  };
  // Compares the whole key list, so a member added to a shape or missing from it fails the case as
  // surely as a wrong value.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(keys_of(k.out), k.keys);
    EXPECT_EQ(k.out["status"], k.status);
    EXPECT_EQ(k.out["scan_complete"], k.scan_complete);
    EXPECT_EQ(k.out["committed"], k.committed);
    // A member that has no value for a shape is left out of it, not sent as null.
    for (const auto& item : k.out.items()) EXPECT_FALSE(item.value().is_null()) << item.key();
  }
  EXPECT_EQ(cases[0].out["message"],
            "Index update is incomplete because oversized files could not be uploaded");
  EXPECT_EQ(cases[0].out["files_deferred"], 1);
  // The counters passed in hold 1 deferred file, but the verified shape reports 0, while the
  // oversized one above passes the 1 on.
  EXPECT_EQ(cases[1].out["files_deferred"], 0);
  EXPECT_EQ(cases[1].out["message"], "All files unchanged; committed server generation verified");
  EXPECT_EQ(cases[2].out["server_generation_verified"], false);
  EXPECT_EQ(cases[3].out["job_ids"],
            Json::array({kOutcomeJobB.to_string(), kOutcomeJobA.to_string()}));
  // The pending count is the number of job ids handed in; this shape takes no counters.
  EXPECT_EQ(cases[3].out["pending_jobs"], 2);
  EXPECT_EQ(cases[3].out["server_processing_status"], "in_progress");
  EXPECT_EQ(cases[4].out["job_ids"], Json::array());
  EXPECT_EQ(cases[4].out["server_processing_status"], "completed");
}

// Effort spent on a repair is added to what the scan already counted, and the sum stops at the
// largest value instead of wrapping.
TEST(IngestOutcomeTest, RepairEffortAddsSaturating) {
  IngestCounters c;
  c.files_hashed = 2;
  // One below the maximum. Adding 10 with plain unsigned arithmetic would wrap round to 8, a small
  // and believable number.
  c.content_bytes_read = std::numeric_limits<std::uint64_t>::max() - 1;
  client::add_scan_effort(c, 3, 10, 1);
  EXPECT_EQ(c.files_hashed, 5u);
  EXPECT_EQ(c.content_bytes_read, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(c.metadata_reused_files, 1u);
}

}  // namespace
}  // namespace qx::testing
