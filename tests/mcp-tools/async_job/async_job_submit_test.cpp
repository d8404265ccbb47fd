/*
 * Submits export and aggregate jobs through the fixture's call helper against two fake providers,
 * an acceleration one (`fast`) and a product one (`legacy`). The fakes keep each spec they are
 * handed, so a test can check both the reply and what reached the provider. A submission needs a
 * workspace, named in the arguments or bound to the session, so one is bound before a job is
 * expected to go through. Elapsed time differs from run to run, so whole replies are compared
 * through the timeless helpers, which show it as `N`.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "async_job_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

class AsyncJobSubmitting : public AsyncJobFixture {
 protected:
  // The two receipts differ in id, kind and time, so a reply shows which provider answered. Only
  // the fast one carries an estimate, 120.
  AsyncJobSubmitting() {
    fast->receipt = {"job-acc", JobKind::Export, job_time("2026-01-02T03:04:05.250Z"), 120};
    legacy->receipt = {"job-legacy", JobKind::Aggregate, job_time("2026-01-02T03:04:05Z")};
  }
};

TEST_F(AsyncJobSubmitting, TheCollectionIsTrimmedAndLowerCased) {
  bind_session_workspace(kJobSessionWs);
  struct Case {
    const char* collection;
    const char* sent;
  };
  // Trimming and lower-casing both happen before the lookup: " Decisions " loses its blanks, then
  // its capital, and is sent as "decisions".
  for (const Case c : {Case{" Decisions ", "decisions"}, Case{"QA_KB_ITEMS", "qa_kb_items"},
                       Case{"transcripts", "transcripts"}, Case{"qa_answers", "qa_answers"}}) {
    ASSERT_TRUE(call({{"action", "submit_export"}, {"collection", c.collection}})) << c.collection;
    EXPECT_EQ(fast->specs.back().collection, c.sent);
  }
  // The refusal quotes the normalized name, and matching is on the whole word: " Transcript "
  // becomes `transcript`, which is not `transcripts`.
  EXPECT_EQ(refusal_of(call({{"action", "submit_export"}, {"collection", " Transcript "}})),
            "async_job: unknown collection `transcript`. Valid: transcripts, decisions, lessons, "
            "docs, qa_questions, qa_answers, qa_kb_items");
  // A collection of blanks trims to nothing and counts as missing, not as unknown, so it gets the
  // same kind of text as an absent one.
  EXPECT_EQ(refusal_of(call({{"action", "submit_aggregate"}, {"collection", "  "}})),
            "async_job(submit_aggregate) requires `collection` (one of: transcripts, decisions, "
            "lessons, docs)");
  EXPECT_EQ(refusal_of(call({{"action", "submit_export"}})),
            "async_job(submit_export) requires `collection` (one of: transcripts, decisions, "
            "lessons, docs)");
}

// Several of these calls break more than one rule at once; the text that comes back shows which
// check ran first.
TEST_F(AsyncJobSubmitting, ChecksRunWorkspaceThenCollectionThenProject) {
  const std::string no_workspace = "async_job: submit requires a resolved workspace_id";
  EXPECT_EQ(refusal_of(call({{"action", "submit_export"}, {"project_id", "bad"}})), no_workspace);
  // A malformed workspace_id is not refused by name. It counts as none, and with no session
  // workspace to fall back on the result is the same refusal as above.
  EXPECT_EQ(refusal_of(call({{"action", "submit_export"},
                             {"collection", "docs"},
                             {"workspace_id", "not-a-uuid"}})),
            no_workspace);
  // Binding the session satisfies the first check, so the same arguments as in the first call now
  // stop at the collection, still ahead of the bad project_id.
  bind_session_workspace(kJobSessionWs);
  EXPECT_EQ(refusal_of(call({{"action", "submit_export"}, {"project_id", "bad"}})),
            "async_job(submit_export) requires `collection` (one of: transcripts, decisions, "
            "lessons, docs)");
  // The project id is trimmed before it is parsed and quoted. Unlike a bad workspace_id it is
  // refused, not ignored.
  EXPECT_EQ(refusal_of(call({{"action", "submit_export"},
                             {"collection", "docs"},
                             {"project_id", " not-a-uuid "}})),
            "async_job: invalid project_id `not-a-uuid`");
  EXPECT_TRUE(fast->specs.empty());

  // A workspace that is no UUID gives way to the session's; an empty
  // project is none.
  ASSERT_TRUE(call({{"action", "submit_export"},
                    {"collection", "docs"},
                    {"workspace_id", "not-a-uuid"},
                    {"project_id", ""}}));
  EXPECT_EQ(fast->specs.back().workspace_id.to_string(), kJobSessionWs);
  EXPECT_EQ(fast->specs.back().project_id, std::nullopt);
  // The workspace given here has a leading space; once trimmed it is valid and wins over the
  // session's.
  ASSERT_TRUE(call({{"action", "submit_aggregate"},
                    {"collection", "docs"},
                    {"workspace_id", std::string(" ") + kJobWs},
                    {"project_id", kJobPj}}));
  // This refers to an element of the vector the fake appends to, so another submission while it is
  // in use could leave it dangling.
  const AccelerationJobSpec& spec = fast->specs.back();
  EXPECT_EQ(spec.workspace_id.to_string(), kJobWs);
  EXPECT_EQ(spec.project_id, types::Uuid::parse(kJobPj).value());
  EXPECT_EQ(spec.kind, JobKind::Aggregate);
  // An absent filter or options value reaches the provider as JSON null, not as an empty object.
  EXPECT_EQ(spec.filter.get(), nullptr);
  EXPECT_EQ(spec.options.get(), nullptr);
}

TEST_F(AsyncJobSubmitting, TheAccelerationProviderTakesTheJobWhenThereIsOne) {
  bind_session_workspace(kJobSessionWs);
  const ToolOutcome outcome = call({{"action", "submit_aggregate"},
                                    {"collection", "lessons"},
                                    {"filter", {{"updated_at", {{"$gte", "2026-01-01"}}}}},
                                    {"options", {{"bucket", "week"}}}});
  // Both providers are present here, and only the acceleration one may see the job.
  EXPECT_TRUE(legacy->specs.empty());
  ASSERT_EQ(fast->specs.size(), 1u);
  EXPECT_EQ(fast->specs[0].filter.get(), json({{"updated_at", {{"$gte", "2026-01-01"}}}}));
  EXPECT_EQ(fast->specs[0].options.get(), json({{"bucket", "week"}}));
  // The kind shown is the receipt's.
  EXPECT_EQ(timeless_text_of(outcome),
            "[ACCELERATION_JOB] submitted memory_export job `job-acc` (Nms). Poll with "
            "async_job(action=\"poll\", job_id=\"job-acc\").");
  // The submission time is written in UTC with a `+00:00` offset and keeps its milliseconds. The
  // whole object is compared, so an added or dropped key fails too.
  EXPECT_EQ(timeless_content_of(outcome), json({{"available", true},
                                                {"estimated_total", 120},
                                                {"job_id", "job-acc"},
                                                {"kind", "memory_export"},
                                                {"marker", "[ACCELERATION_JOB]"},
                                                {"origin", "acceleration_jobs"},
                                                {"stages_used", json::array({"acceleration_jobs"})},
                                                {"submitted_at", "2026-01-02T03:04:05.250+00:00"}}));
  // With no estimate in the receipt the value reads as null; no number such as 0 stands in for it.
  fast->receipt.estimated_total.reset();
  EXPECT_EQ(content_of(call({{"action", "submit_export"}, {"collection", "docs"}}))["estimated_total"],
            nullptr);
}

TEST_F(AsyncJobSubmitting, TheProductProviderServesWithoutAnAccelerationOne) {
  // This clears only the layer's pointer, which leaves the product provider as the one to serve.
  acceleration->jobs.reset();
  bind_session_workspace(kJobSessionWs);
  const ToolOutcome outcome =
      call({{"action", "submit_aggregate"}, {"collection", "QA_questions"}, {"project_id", kJobPj}});
  ASSERT_EQ(legacy->specs.size(), 1u);
  // The product spec holds the collection as an enumerator where the acceleration spec holds text,
  // so "QA_questions" has to be normalized before it is mapped.
  EXPECT_EQ(legacy->specs[0].collection, JobCollection::QaQuestions);
  EXPECT_EQ(legacy->specs[0].kind, JobKind::Aggregate);
  EXPECT_EQ(legacy->specs[0].project_id, types::Uuid::parse(kJobPj).value());
  EXPECT_EQ(timeless_text_of(outcome),
            "[JOB] submitted memory_aggregate job `job-legacy` (Nms). Poll with "
            "async_job(action=\"poll\", job_id=\"job-legacy\").");
  // A product reply has neither `marker` nor `estimated_total`, and a time on a whole second is
  // written without a fraction.
  EXPECT_EQ(timeless_content_of(outcome), json({{"available", true},
                                                {"job_id", "job-legacy"},
                                                {"kind", "memory_aggregate"},
                                                {"origin", "async_jobs"},
                                                {"stages_used", json::array({"async_jobs"})},
                                                {"submitted_at", "2026-01-02T03:04:05+00:00"}}));
}

TEST_F(AsyncJobSubmitting, ProviderFailuresAreRepliesWithAWarningAndNoSecondTry) {
  bind_session_workspace(kJobSessionWs);
  fast->submit_error = types::JobProviderError{types::JobProviderError::Kind::RequestFailed, "503"};
  // The pattern keeps level and message and leaves out the time, so lines can be compared exactly.
  // The capture must exist before the calls whose warnings it collects.
  qx::testing::CapturedLog log("%l %v");
  ToolOutcome outcome = call({{"action", "submit_export"}, {"collection", "docs"}});
  // A provider failure is still a successful tool outcome: the error travels in the text and the
  // content, and `available` stays true.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(text_of(outcome), "[ACCELERATION_JOB] submit failed: job request failed: 503");
  EXPECT_EQ(content_of(outcome), json({{"available", true},
                                       {"error", "job request failed: 503"},
                                       {"stages_used", json::array({"acceleration_jobs"})}}));
  // The fake records a spec even when it fails the submission, so a count of one shows there was
  // no retry.
  EXPECT_EQ(fast->specs.size(), 1u);
  EXPECT_TRUE(legacy->specs.empty());  // the other provider is not a fallback

  acceleration->jobs.reset();
  legacy->submit_error = types::AsyncJobError{types::AsyncJobError::Kind::InvalidSpec, "bucket"};
  outcome = call({{"action", "submit_export"}, {"collection", "docs"}});
  EXPECT_EQ(text_of(outcome), "[JOB] submit failed: async job: invalid job spec: bucket");
  EXPECT_EQ(content_of(outcome), json({{"available", true},
                                       {"error", "async job: invalid job spec: bucket"},
                                       {"stages_used", json::array({"async_jobs"})}}));
  // One warning per failure, in call order, with a prefix that depends on the provider.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "warning acceleration-jobs: submit_job failed error=job request failed: 503",
                "warning vexal-functions: submit_job failed error=async job: invalid job spec: "
                "bucket"}));
}

// A slow provider is waited for; the reply says how long it took.
TEST_F(AsyncJobSubmitting, ElapsedTimeCoversTheProviderCall) {
  bind_session_workspace(kJobSessionWs);
  fast->delay = std::chrono::milliseconds(60);
  const ToolOutcome outcome = call({{"action", "submit_export"}, {"collection", "docs"}});
  const std::uint64_t elapsed = content_of(outcome)["elapsed_ms"].get<std::uint64_t>();
  // Only a lower bound is checked, because a busy machine may take longer than the 60 ms delay.
  EXPECT_GE(elapsed, 60u);
  // The text must show the very number in the content, so both have to come from a single
  // measurement.
  EXPECT_NE(text_of(outcome).find("(" + std::to_string(elapsed) + "ms)"), std::string::npos);
}

}  // namespace
}  // namespace qx::tools::testing
