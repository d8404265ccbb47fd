/*
 * Checks how the async job tool answers the poll and result actions, from the arguments it is
 * given to the text and structured reply. Each test sets the status, page or error a fake provider
 * will return, runs the tool through the fixture, then compares the reply and what the fake
 * recorded being asked. In these tests a UUID job id reaches the acceleration fake and a plain id
 * the product fake. A result call reads the job's status first and fetches a page once that status
 * is completed, so tests about pages must set the status before calling.
 */
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "async_job_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Starts every test with one unfinished job in each provider. GoogleTest builds a fresh fixture
// per test, so changes a test makes to the statuses don't reach the next one.
class AsyncJobPolling : public AsyncJobFixture {
 protected:
  AsyncJobPolling() {
    // Values are given by position, so they depend on the field order of the status record. The
    // last two, completion time and error, are empty. The job id differs from the UUID used for
    // routing, which lets tests tell the provider's id from the one asked for.
    fast->status = {"job-acc",         JobKind::Aggregate, JobState::Running, 0.5, 40,
                    job_time("2026-01-02T03:04:05Z"), job_time("2026-01-02T03:04:06.5Z"),
                    std::nullopt,      std::nullopt};
    // Progress, record count and start time are left empty here, so the product replies also cover
    // null fields.
    legacy->status = {"job-legacy", JobKind::Export, JobState::Pending, std::nullopt, std::nullopt,
                      job_time("2026-01-02T03:04:05Z"), std::nullopt, std::nullopt, std::nullopt};
  }
  ToolOutcome poll(const char* job_id) { return call({{"action", "poll"}, {"job_id", job_id}}); }
  // The action is written last, so it replaces any action already in the arguments. The caller
  // supplies `job_id` and, if wanted, `cursor` and `limit`.
  ToolOutcome result(json arguments) {
    arguments["action"] = "result";
    return call(std::move(arguments));
  }
};

TEST_F(AsyncJobPolling, PollNeedsAJobIdAndAsksWithItTrimmed) {
  // Null, empty and blank ids must all count as missing. The blank one holds a space and a tab, so
  // it becomes empty only after trimming.
  for (const json& id : {json(nullptr), json(""), json(" \t")}) {
    EXPECT_EQ(refusal_of(call({{"action", "poll"}, {"job_id", id}})),
              "async_job(action=\"poll\") requires `job_id`");
    EXPECT_EQ(refusal_of(call({{"action", "result"}, {"job_id", id}})),
              "async_job(action=\"result\") requires `job_id`");
  }
  // The refusal has to come before any provider is asked; both logs cover all six calls above.
  EXPECT_TRUE(fast->status_asked.empty());
  EXPECT_TRUE(legacy->status_asked.empty());

  // Trimmed before routing too: a UUID with spaces still goes to the
  // acceleration provider. The reply shows the provider's job id.
  const ToolOutcome outcome = poll("  44444444-4444-4444-8444-444444444444 ");
  EXPECT_EQ(fast->status_asked, std::vector<std::string>{kJobUuid});
  EXPECT_EQ(timeless_text_of(outcome), "[ACCELERATION_JOB] job `job-acc` is running 50.0% (Nms)");
  // This compares the whole object, so an added or dropped key fails the test. The half second in
  // the start time is printed as .500, while the whole second in the submit time gets no fraction.
  EXPECT_EQ(timeless_content_of(outcome),
            json({{"available", true},
                  {"completed_at", nullptr},
                  {"error", nullptr},
                  {"is_terminal", false},
                  {"job_id", "job-acc"},
                  {"kind", "memory_aggregate"},
                  {"marker", "[ACCELERATION_JOB]"},
                  {"origin", "acceleration_jobs"},
                  {"progress", 0.5},
                  {"record_count", 40},
                  {"started_at", "2026-01-02T03:04:06.500+00:00"},
                  {"stages_used", json::array({"acceleration_jobs"})},
                  {"status", "running"},
                  {"submitted_at", "2026-01-02T03:04:05+00:00"}}));
}

// The text and the structured value treat progress differently: 1.3 reads as 100.0% in the text
// but stays 1.3 in `progress`, and -0.2 reads as 0.0% but stays -0.2. Rounding is to one decimal,
// so 0.4567 gives 45.7%.
TEST_F(AsyncJobPolling, ProgressShowsAsAPercentageHeldToItsRange) {
  struct Case {
    std::optional<double> progress;
    const char* text;
    json structured;
  };
  // JSON numbers can't express NaN or infinity, so both are expected as null with no percentage,
  // just like missing progress. Negative infinity is therefore not held to 0.0% the way -0.2 is.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.4567, "[ACCELERATION_JOB] job `job-acc` is running 45.7% (Nms)", 0.4567},
      {1.3, "[ACCELERATION_JOB] job `job-acc` is running 100.0% (Nms)", 1.3},
      {-0.2, "[ACCELERATION_JOB] job `job-acc` is running 0.0% (Nms)", -0.2},
      {0.0, "[ACCELERATION_JOB] job `job-acc` is running 0.0% (Nms)", 0.0},
      {std::nullopt, "[ACCELERATION_JOB] job `job-acc` is running (Nms)", nullptr},
      {nan, "[ACCELERATION_JOB] job `job-acc` is running (Nms)", nullptr},
      {-inf, "[ACCELERATION_JOB] job `job-acc` is running (Nms)", nullptr},
  };
  for (const Case& c : cases) {
    fast->status.progress = c.progress;
    const ToolOutcome outcome = poll(kJobUuid);
    EXPECT_EQ(timeless_text_of(outcome), c.text);
    EXPECT_EQ(content_of(outcome)["progress"], c.structured) << c.text;
  }
}

TEST_F(AsyncJobPolling, PollOfTheProductProviderAndOfFinishedJobs) {
  legacy->status.status = JobState::Completed;
  // One microsecond past the hour checks that the reply keeps six fractional digits.
  legacy->status.completed_at = job_time("2026-01-02T04:00:00.000001Z");
  // An error on a completed job still appears in the structured reply, but the text line leaves it
  // out.
  legacy->status.error = "late";
  const ToolOutcome outcome = poll("job-legacy");
  EXPECT_EQ(legacy->status_asked, std::vector<std::string>{"job-legacy"});
  EXPECT_EQ(timeless_text_of(outcome), "[JOB] job `job-legacy` is completed (Nms)");
  // Unlike the acceleration reply, the product one has no `marker` key.
  EXPECT_EQ(timeless_content_of(outcome),
            json({{"available", true},
                  {"completed_at", "2026-01-02T04:00:00.000001+00:00"},
                  {"error", "late"},
                  {"is_terminal", true},
                  {"job_id", "job-legacy"},
                  {"kind", "memory_export"},
                  {"origin", "async_jobs"},
                  {"progress", nullptr},
                  {"record_count", nullptr},
                  {"started_at", nullptr},
                  {"stages_used", json::array({"async_jobs"})},
                  {"status", "completed"},
                  {"submitted_at", "2026-01-02T03:04:05+00:00"}}));
  // A completed poll carries no records: those come from result.
  EXPECT_TRUE(legacy->pages_asked.empty());

  fast->status.status = JobState::Failed;
  // The acceleration error is a JSON value, so an object must come through with its structure
  // intact rather than as a string.
  fast->status.error = json{{"code", "disk_full"}};
  const json failed = content_of(poll(kJobUuid));
  EXPECT_EQ(failed["is_terminal"], true);
  EXPECT_EQ(failed["error"], json({{"code", "disk_full"}}));
}

TEST_F(AsyncJobPolling, PollFailuresAreReplies) {
  // The fake returns a set error in place of its status, so the pending job from the constructor
  // plays no part here.
  legacy->status_error = types::AsyncJobError{types::AsyncJobError::Kind::NotFound, "job-9"};
  ToolOutcome outcome = poll("job-9");
  // A provider failure must still yield a reply, not a refusal; the checks below read its text and
  // content.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(text_of(outcome),
            "[JOB] poll failed: async job: `job-9` not found (may have been GC'd or never existed)");
  // The content is compared without removing a time first, so this also shows that a failed poll
  // reports no `elapsed_ms`.
  EXPECT_EQ(content_of(outcome),
            json({{"available", true},
                  {"error", "async job: `job-9` not found (may have been GC'd or never existed)"},
                  {"stages_used", json::array({"async_jobs"})}}));
  fast->status_error = types::JobProviderError{types::JobProviderError::Kind::NotFound, kJobUuid};
  outcome = poll(kJobUuid);
  EXPECT_EQ(text_of(outcome),
            std::string("[ACCELERATION_JOB] poll failed: job not found: ") + kJobUuid);
  EXPECT_EQ(content_of(outcome)["stages_used"], json::array({"acceleration_jobs"}));
}

TEST_F(AsyncJobPolling, ResultPagesAFinishedJobWithTheNextCursor) {
  // Without this the job would still be running and no page would be requested.
  fast->status.status = JobState::Completed;
  struct Case {
    const char* name;
    json arguments;
    JobResultPage page;
    std::optional<std::uint64_t> cursor_asked;
    std::uint64_t limit_asked;
    const char* text;
    json next_cursor;
  };
  // Numbering restarts at 0 for every page, whatever its start, so the ranges expected below come
  // from the page's `seq_start` and record count, not from the records.
  const auto records = [](std::size_t n) {
    std::vector<types::JsonValue> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(json{{"seq", i}});
    return out;
  };
  // The range end is exclusive: start 100 plus 50 records gives 100-150, and that end is the next
  // cursor when more pages follow. Without more pages the cursor is null. With no arguments the
  // provider is asked for 50 records and no cursor; limits of 0 and 500 reach it unchanged.
  const Case cases[] = {
      {"defaults", json::object(), {"job-acc", records(50), 0, true}, std::nullopt, 50,
       "[ACCELERATION_JOB] page seq 0-50 (50 records, more pages, next cursor=50, Nms)", 50},
      {"middle page", {{"cursor", 100}, {"limit", 50}}, {"job-acc", records(50), 100, true}, 100,
       50, "[ACCELERATION_JOB] page seq 100-150 (50 records, more pages, next cursor=150, Nms)",
       150},
      {"last page", {{"cursor", 150}, {"limit", 500}}, {"job-acc", records(7), 150, false}, 150,
       500, "[ACCELERATION_JOB] page seq 150-157 (7 records, Nms)", nullptr},
      {"empty last page", {{"cursor", 200}, {"limit", 0}}, {"job-acc", {}, 200, false}, 200, 0,
       "[ACCELERATION_JOB] page seq 200-200 (0 records, Nms)", nullptr},
  };
  for (const Case& c : cases) {
    fast->page = c.page;
    // The fake's log grows across calls, so it is emptied to let each case expect exactly one
    // request.
    fast->pages_asked.clear();
    json arguments = c.arguments;
    arguments["job_id"] = kJobUuid;
    const ToolOutcome outcome = result(arguments);
    // Stops the test here on a mismatch, because the next lines index the first entry.
    ASSERT_EQ(fast->pages_asked.size(), 1u) << c.name;
    // The page is requested with the id the caller gave, not with `job-acc` from the status.
    EXPECT_EQ(fast->pages_asked[0].job_id, kJobUuid) << c.name;
    EXPECT_EQ(fast->pages_asked[0].cursor, c.cursor_asked) << c.name;
    EXPECT_EQ(fast->pages_asked[0].limit, c.limit_asked) << c.name;
    EXPECT_EQ(timeless_text_of(outcome), c.text) << c.name;
    const json content = timeless_content_of(outcome);
    EXPECT_EQ(content["next_cursor"], c.next_cursor) << c.name;
    EXPECT_EQ(content["records"].size(), c.page.records.size()) << c.name;
    EXPECT_EQ(content["seq_start"], c.page.seq_start) << c.name;
    EXPECT_EQ(content["has_more"], c.page.has_more) << c.name;
    EXPECT_EQ(content["status"], "completed") << c.name;
    EXPECT_EQ(content["is_terminal"], true) << c.name;
    EXPECT_EQ(content["marker"], "[ACCELERATION_JOB]") << c.name;
    EXPECT_EQ(content["origin"], "acceleration_jobs") << c.name;
  }

  // The product provider's page: same shape, its own words, no marker.
  legacy->status.status = JobState::Completed;
  // One record starting at 3 gives the range 3-4, although the record itself says 0.
  legacy->page = {"job-legacy", records(1), 3, false};
  const ToolOutcome outcome = result({{"job_id", "job-legacy"}});
  EXPECT_EQ(timeless_text_of(outcome), "[JOB] page seq 3-4 (1 records, Nms)");
  EXPECT_EQ(timeless_content_of(outcome), json({{"available", true},
                                                {"has_more", false},
                                                {"is_terminal", true},
                                                {"job_id", "job-legacy"},
                                                {"next_cursor", nullptr},
                                                {"origin", "async_jobs"},
                                                {"records", {{{"seq", 0}}}},
                                                {"seq_start", 3},
                                                {"stages_used", json::array({"async_jobs"})},
                                                {"status", "completed"}}));
}

TEST_F(AsyncJobPolling, UnfinishedAndFailedJobsAreNotPaged) {
  // Running: no page call and no measured time.
  ToolOutcome outcome = result({{"job_id", kJobUuid}});
  EXPECT_EQ(text_of(outcome),
            "[ACCELERATION_JOB] job `job-acc` not yet complete (status: running). Poll again in a "
            "few seconds.");
  // The empty list is called `records` here but `results` in the product reply below, while a
  // completed product page uses `records`. Clients see these keys, so the full comparison pins
  // them.
  EXPECT_EQ(content_of(outcome), json({{"available", true},
                                       {"is_terminal", false},
                                       {"job_id", "job-acc"},
                                       {"marker", "[ACCELERATION_JOB]"},
                                       {"progress", 0.5},
                                       {"records", json::array()},
                                       {"stages_used", json::array({"acceleration_jobs"})},
                                       {"status", "running"}}));
  // Pending is handled like running: the text names the state and asks the caller to poll again.
  outcome = result({{"job_id", "job-legacy"}});
  EXPECT_EQ(text_of(outcome),
            "[JOB] job `job-legacy` not yet complete (status: pending). Poll again in a few "
            "seconds.");
  EXPECT_EQ(content_of(outcome), json({{"available", true},
                                       {"is_terminal", false},
                                       {"job_id", "job-legacy"},
                                       {"progress", nullptr},
                                       {"results", json::array()},
                                       {"stages_used", json::array({"async_jobs"})},
                                       {"status", "pending"}}));

  // Failed: the acceleration error as compact JSON, the product one as text.
  fast->status.status = JobState::Failed;
  // Being printed as JSON, a string error keeps its quotes in the text, while the structured field
  // holds the plain string.
  fast->status.error = json("disk full");
  outcome = result({{"job_id", kJobUuid}});
  EXPECT_EQ(text_of(outcome), "[ACCELERATION_JOB] job `job-acc` failed: \"disk full\"");
  EXPECT_EQ(content_of(outcome), json({{"available", true},
                                       {"error", "disk full"},
                                       {"is_terminal", true},
                                       {"job_id", "job-acc"},
                                       {"marker", "[ACCELERATION_JOB]"},
                                       {"records", json::array()},
                                       {"stages_used", json::array({"acceleration_jobs"})},
                                       {"status", "failed"}}));
  fast->status.error.reset();
  EXPECT_EQ(text_of(result({{"job_id", kJobUuid}})),
            "[ACCELERATION_JOB] job `job-acc` failed: (no error message)");
  // The product status has had no error since the constructor, so this reaches the fallback
  // wording before a message is set below.
  legacy->status.status = JobState::Failed;
  EXPECT_EQ(text_of(result({{"job_id", "job-legacy"}})),
            "[JOB] job `job-legacy` failed: (no error message)");
  legacy->status.error = "quota";
  outcome = result({{"job_id", "job-legacy"}});
  EXPECT_EQ(text_of(outcome), "[JOB] job `job-legacy` failed: quota");
  EXPECT_EQ(content_of(outcome)["results"], json::array());
  EXPECT_EQ(content_of(outcome)["error"], "quota");
  // Checked at the end so that it covers every result call above, for both providers.
  EXPECT_TRUE(fast->pages_asked.empty());
  EXPECT_TRUE(legacy->pages_asked.empty());
}

TEST_F(AsyncJobPolling, ResultFailuresSayWhichCallFailed) {
  // The status lookup fails first, giving "result failed"; a failing page request further down
  // gives "result fetch failed", so the text tells the two steps apart.
  fast->status_error = types::JobProviderError{types::JobProviderError::Kind::Unavailable, "down"};
  EXPECT_EQ(text_of(result({{"job_id", kJobUuid}})),
            "[ACCELERATION_JOB] result failed: job provider is unavailable: down");
  EXPECT_TRUE(fast->pages_asked.empty());

  // The status has to succeed and be completed, or the page error set next would never be reached.
  legacy->status.status = JobState::Completed;
  legacy->page_error = types::AsyncJobError{types::AsyncJobError::Kind::TimedOut, "30s"};
  const ToolOutcome outcome = result({{"job_id", "job-legacy"}});
  EXPECT_EQ(text_of(outcome), "[JOB] result fetch failed: async job: timed out: 30s");
  // The structured error holds the provider's message without the "[JOB] result fetch failed"
  // prefix of the text.
  EXPECT_EQ(content_of(outcome), json({{"available", true},
                                       {"error", "async job: timed out: 30s"},
                                       {"stages_used", json::array({"async_jobs"})}}));
}

}  // namespace
}  // namespace qx::tools::testing
