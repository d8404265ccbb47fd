// The service's upload and job replies as the ingest judges them: the six
// shapes an upload reply can take (committed, queued, and the refusals of a
// failure, a missing boolean, a bad job id and a bad count), job status
// classification, the committed-summary test and job progress.
#include "mcp-client/ingest/ingest_reply.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-types/client_error.hpp"

namespace qx::client {
namespace {

using nlohmann::json;
using types::Uuid;

// Both ids are dereferenced straight from the parse, so the literals must stay well-formed. This
// one goes into the expected job URL and is also passed to the validator, and the two uses must
// agree.
const Uuid kReplyProject = *Uuid::parse("11111111-2222-4333-8444-555555555555");
const Uuid kReplyJob = *Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

// The rows pin the order of the checks as well as their texts: a reported failure comes first,
// then the boolean, then the job id, then the count. For example `{"status":"INCOMPLETE"}` has no
// `committed` either, yet it must give the partial-failure text.
TEST(IngestReply, UploadReplies) {
  const std::string job = kReplyJob.to_string();
  // Expected whenever a queued reply brings no usable `progress_url`: it is absent in one row and
  // the number 7 in another. A committed reply without a URL gets none at all, and a string such
  // as "/p" is kept as sent.
  const std::string default_url =
      "/api/v1/projects/" + kReplyProject.to_string() + "/ingest/jobs/" + job;
  const std::string partial =
      "Validation error: File ingest response reported a partial or per-file failure; refusing "
      "to advance any local file hashes";
  const std::string no_committed =
      "Validation error: File ingest response omitted required boolean `committed`; refusing to "
      "advance local index state";
  // The two paths are fixed here and must match the list passed to the validator below, so
  // comparing the whole value also proves that the submitted paths are carried over into the
  // acceptance.
  const auto accepted = [](bool committed, std::optional<Uuid> id, std::uint64_t indexed,
                           std::optional<std::string> url) {
    return FileIngestAcceptance{{"a.rs", "b.rs"}, committed, id, std::move(url), indexed};
  };
  struct Case {
    std::string reply;
    // Decides which half of the row counts: with a value the reply must be accepted and equal it,
    // and without one `error` must match the full error text exactly.
    std::optional<FileIngestAcceptance> ok;
    std::string error;
  };
  // Failure fields are judged by type and content. An empty list or object, a blank string, the
  // string "3" and the number -4 report nothing, while a filled list or object, `true`, 1.5 and 2
  // do. `files_indexed` must be a whole-number value: 2.0 reads as 0 for a queued job but as
  // omitted for a committed reply. A job id in braces is still accepted.
  const Case cases[] = {
      // committed at once
      {R"({"committed":true,"files_indexed":3})", accepted(true, {}, 3, {}), ""},
      {R"({"committed":true,"files_indexed":1,"errors":[],"failed_paths":"  ","files_failed":"3","file_errors":{}})",
       accepted(true, {}, 1, {}), ""},
      {R"({"committed":true,"files_indexed":1,"errors":-4,"status":"ok"})",
       accepted(true, {}, 1, {}), ""},
      {R"({"committed":true,"files_indexed":2,"progress_url":"/p"})",
       accepted(true, {}, 2, "/p"), ""},
      // left to a queued job
      {R"({"committed":false,"job_id":")" + job + R"("})", accepted(false, kReplyJob, 0, default_url),
       ""},
      {R"({"committed":false,"job_id":"{)" + job + R"(}","files_indexed":2.0,"progress_url":7})",
       accepted(false, kReplyJob, 0, default_url), ""},
      // a reported failure, before anything else
      {R"({"committed":true,"files_indexed":1,"status":"Partial"})", std::nullopt, partial},
      {R"({"status":"INCOMPLETE"})", std::nullopt, partial},
      {R"({"files_indexed":1,"errors":["x"]})", std::nullopt, partial},
      {R"({"committed":true,"files_indexed":1,"errors":1.5})", std::nullopt, partial},
      {R"({"committed":true,"files_indexed":1,"errors":true})", std::nullopt, partial},
      {R"({"committed":true,"files_indexed":1,"errors":18446744073709551615})", std::nullopt,
       partial},
      {R"({"committed":true,"files_indexed":1,"file_errors":{"a":1}})", std::nullopt, partial},
      {R"({"committed":true,"files_indexed":1,"files_failed":2})", std::nullopt, partial},
      // no boolean "committed"
      {R"([1])", std::nullopt, no_committed},
      {R"({"committed":"true","files_indexed":1})", std::nullopt, no_committed},
      {R"({"files_indexed":1})", std::nullopt, no_committed},
      // a bad or contradicting job id
      {R"({"committed":false,"job_id":7})", std::nullopt,
       "Validation error: File ingest response contained a non-string job_id"},
      {R"({"committed":false,"job_id":"42"})", std::nullopt,
       "Validation error: File ingest response contained an invalid job_id"},
      {R"({"committed":true,"files_indexed":1,"job_id":")" + job + R"("})", std::nullopt,
       "Validation error: File ingest response claimed committed=true while also returning a "
       "queued job_id"},
      {R"({"committed":false,"job_id":null})", std::nullopt,
       "Validation error: File ingest response claimed committed=false without a valid queued "
       "job_id"},
      // a bad count
      {R"({"committed":false,"job_id":")" + job + R"(","files_indexed":-1})", std::nullopt,
       "Validation error: File ingest response contained a negative files_indexed count"},
      {R"({"committed":true})", std::nullopt,
       "Validation error: Committed file ingest response omitted files_indexed"},
      {R"({"committed":true,"files_indexed":2.0})", std::nullopt,
       "Validation error: Committed file ingest response omitted files_indexed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply);
    auto r = validate_file_ingest_response(json::parse(k.reply), kReplyProject, {"a.rs", "b.rs"});
    // The ASSERT lines leave the test at once, because the result may be dereferenced only on
    // success and its error read only on failure. Rows after such a failure are not run.
    if (k.ok) {
      ASSERT_TRUE(r.ok()) << types::to_string(r.error());
      EXPECT_EQ(*r, *k.ok);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(types::to_string(r.error()), k.error);
    }
  }
}

// Failure counts outrank the status: "running" with `failure_count` 1 is already Failed, and so is
// "COMPLETED" with `failed_files` 2. Only then does the status decide, and whatever it does not
// recognise stays Pending, so the caller would go on waiting.
TEST(IngestReply, JobOutcomes) {
  struct Case {
    const char* job;
    IngestJobOutcome outcome;
  };
  // Status words match in either letter case but are not trimmed, so " completed" is Pending. A
  // count of 1.0 is not a whole-number value and is ignored. A plain string in `errors` is no
  // failure here, and a reply that is not an object is Pending.
  const Case cases[] = {
      {R"({"status":"COMPLETED","failed_files":2})", IngestJobOutcome::Failed},
      {R"({"status":"COMPLETED","failed_files":0})", IngestJobOutcome::Succeeded},
      {R"({"failed_files":0})", IngestJobOutcome::Pending},
      {R"({"status":"running","failure_count":1})", IngestJobOutcome::Failed},
      {R"({"status":"running","files_failed":1.0})", IngestJobOutcome::Pending},
      {R"({"status":"completed","errors":["x"]})", IngestJobOutcome::Failed},
      {R"({"status":"completed","errors":"boom","failures":{}})", IngestJobOutcome::Succeeded},
      {R"({"status":"completed","failed_paths":[]})", IngestJobOutcome::Succeeded},
      {R"({"status":"Cancelled"})", IngestJobOutcome::Failed},
      {R"({"status":"rejected"})", IngestJobOutcome::Failed},
      {R"({"status":"failure"})", IngestJobOutcome::Failed},
      {R"({"status":"success"})", IngestJobOutcome::Succeeded},
      {R"({"status":"complete"})", IngestJobOutcome::Succeeded},
      {R"({"status":"succeeded"})", IngestJobOutcome::Succeeded},
      {R"({"status":"queued"})", IngestJobOutcome::Pending},
      {R"({"status":""})", IngestJobOutcome::Pending},
      {R"({"status":" completed"})", IngestJobOutcome::Pending},
      {R"("completed")", IngestJobOutcome::Pending},
      {R"(null)", IngestJobOutcome::Pending},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_ingest_job_outcome(json::parse(c.job)), c.outcome) << c.job;
  }
}

// `committed` must be the boolean true; the string "true" is refused. `pending_jobs` blocks only
// as a nonzero whole number, which includes -1. Absent, null, "2" and 2.5 all count as no pending
// jobs.
TEST(IngestReply, CommittedWithoutPendingJobs) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"committed":true,"pending_jobs":0})", true},
      {R"({"committed":true,"pending_jobs":2})", false},
      {R"({"committed":true,"pending_jobs":-1})", false},
      {R"({"committed":true,"pending_jobs":"2"})", true},
      {R"({"committed":true,"pending_jobs":2.5})", true},
      {R"({"committed":true,"pending_jobs":null})", true},
      {R"({"committed":true})", true},
      {R"({"committed":"true"})", false},
      {R"({"committed":false,"pending_jobs":0})", false},
      {R"({})", false},
      {R"([true])", false},
  };
  for (const auto& [summary, expected] : cases) {
    EXPECT_EQ(ingest_committed_without_pending_jobs(json::parse(summary)), expected) << summary;
  }
}

// Unlike the outcome classification, the terminal status words here are case-sensitive: "failed"
// gets a built message and a full processed count, while "Failed" gets no message and 0.
TEST(IngestReply, JobProgress) {
  const std::string id = kReplyJob.to_string();
  struct Case {
    const char* job;
    // In order: the status, the error message if there is one, the total and the processed count.
    IngestJobProgress expected;
  };
  // A total that is absent or negative falls back to the 7 passed in below. Without a usable
  // processed count, a finished job counts as fully processed and a running one as 0, so
  // "completed" with total -2 gives 7 of 7. An explicit count wins: the canceled job stays at 3. A
  // given `error_message` replaces the built one, and without a `phase` the status takes its place
  // in the text.
  const Case cases[] = {
      {R"({"status":"failed","files_total":10})",
       {"failed", "ingest job " + id + " terminated with status failed during failed", 10, 10}},
      {R"({"status":"Failed","files_total":10})", {"Failed", std::nullopt, 10, 0}},
      {R"({"status":"canceled","phase":"embedding","files_processed":3})",
       {"canceled", "ingest job " + id + " terminated with status canceled during embedding", 7,
        3}},
      {R"({"status":"completed","files_total":-2})", {"completed", std::nullopt, 7, 7}},
      {R"({"status":"running","files_total":5,"files_processed":2.0})",
       {"running", std::nullopt, 5, 0}},
      {R"({"status":"cancelled","error_message":"quota"})", {"cancelled", "quota", 7, 7}},
      {R"({"status":"running","error_message":"slow"})", {"running", "slow", 7, 0}},
      {R"({"status":5})", {"unknown", std::nullopt, 7, 0}},
      {R"([])", {"unknown", std::nullopt, 7, 0}},
  };
  for (const auto& c : cases) {
    // The 7 differs from the totals in the table (10, 5 and -2), so a row shows whether the
    // fallback or the job's own total was used.
    EXPECT_EQ(parse_ingest_job_progress(kReplyJob, json::parse(c.job), 7), c.expected) << c.job;
  }
}

}  // namespace
}  // namespace qx::client
