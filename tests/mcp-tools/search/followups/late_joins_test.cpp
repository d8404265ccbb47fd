// The late joins: local rows merged into the served results with their
// notes, stages and totals; late or failed tasks change nothing; an empty
// prose search escalated to other modes.
#include "mcp-tools/domains/search/followups/late_joins.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <map>
#include <stdexcept>

#include "mcp-tools/search/local_search/local_tree.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/gate.hpp"

namespace qx::tools {
namespace {

using namespace std::chrono_literals;

// Sets the path alone. A nullopt path gives a row that can never match a served path, which the
// identifier join test relies on.
client::SearchResult row(std::optional<std::string> path) {
  client::SearchResult r;
  r.file_path = std::move(path);
  return r;
}

// Hands back fixed rows through a real runtime task, so a join waits for and collects them just as
// it would the outcome of a disk walk. The task may still be running when this returns. Rows and
// error travel together in one outcome, so a partly failed walk can be staged too.
LocalSearchTask ready(types::Runtime& runtime, std::vector<client::SearchResult> rows,
                      std::optional<LocalSearchError> error = std::nullopt) {
  return runtime.spawn_blocking([rows = std::move(rows), error] {
    return LocalSearchOutcome{rows, error};
  });
}

// The total is given apart from the rows, so a test can stage an absent total or one that
// disagrees with the row count.
SearchReplyState served_with(std::vector<client::SearchResult> rows, std::optional<std::int64_t> total) {
  SearchReplyState reply;
  reply.served.emplace();
  reply.served->response.results = std::move(rows);
  reply.served->response.total = total;
  return reply;
}

class LateJoins : public ::testing::Test {
 protected:
  // Declaration order matters: the reference below is initialised from this scope, and the
  // enrichment state, declared last, is destroyed first, so its task handles go before the runtime
  // does.
  qx::testing::RuntimeScope scope;
  types::Runtime& runtime = scope.runtime();
  SearchEnrichmentState enrichment;
};

TEST_F(LateJoins, EnrichmentRowsAreAppendedAndCounted) {
  SearchReplyState reply = served_with({row("a.rs")}, std::nullopt);
  reply.detail_query = true;
  // The outcome holds rows and an error at once. The rows must still be merged, and the error is
  // kept beside them as the enrichment failure.
  enrichment.enrichment_task =
      ready(runtime, {row("new.rs"), row("other.rs")}, LocalSearchError{"walk", "/r", "first"});
  // With file types given, the total becomes the number of rows held: 1 served plus 2 joined is 3,
  // where adding 2 to an absent total would give 2.
  const std::optional<std::vector<std::string>> types = std::vector<std::string>{"rs"};
  join_local_enrichment(reply, enrichment, types);

  const auto& response = reply.served->response;
  ASSERT_EQ(response.results.size(), 3u);
  EXPECT_EQ(response.results[2].file_path, "other.rs");
  EXPECT_EQ(response.total, 3);  // absent total counts as 0, then the file-type reset
  EXPECT_EQ(enrichment.local_rows_this_scan, 2u);
  EXPECT_EQ(enrichment.local_enrichment_count, 2u);
  ASSERT_TRUE(enrichment.local_enrichment_failure.has_value());
  EXPECT_EQ(enrichment.local_enrichment_failure->message, "first");
  EXPECT_EQ(reply.notes,
            "Enriched with 2 local file(s) not yet in index. Server returned compact rows for a "
            "detail-oriented query; supplemented with local filesystem snippets.");
  // A false from add means the stage was already there, so this proves that the join recorded it.
  // A true would mean it was missing, and the call itself would then insert it.
  EXPECT_FALSE(reply.stages.add("local_enrichment"));
}

// Without file types the total is the absent total taken as 0 plus the rows,
// and only a detail query gets the compact-rows note.
TEST_F(LateJoins, EnrichmentTotalAndNoteWithoutFileTypes) {
  struct Case {
    std::optional<std::int64_t> total;
    bool detail_query;
    std::int64_t expected_total;
    bool compact_note;
  };
  // In the first two cases the total ends at 2 although the reply holds 3 rows, because the served
  // row is not counted when the total is absent. In the third, 7 plus 2 gives 9.
  const Case cases[] = {{std::nullopt, false, 2, false}, {std::nullopt, true, 2, true}, {7, false, 9, false}};
  for (const auto& c : cases) {
    // Counts and failures stay in the state after a join, so each case gets its own instead of the
    // fixture's.
    SearchEnrichmentState fresh;
    SearchReplyState reply = served_with({row("a.rs")}, c.total);
    reply.detail_query = c.detail_query;
    fresh.enrichment_task = ready(runtime, {row("new.rs"), row("other.rs")});
    join_local_enrichment(reply, fresh, std::nullopt);
    EXPECT_EQ(reply.served->response.total, c.expected_total);
    ASSERT_TRUE(reply.notes.has_value());
    EXPECT_EQ(reply.notes->find("compact rows") != std::string::npos, c.compact_note) << *reply.notes;
    EXPECT_FALSE(fresh.local_enrichment_failure.has_value());
  }
}

TEST_F(LateJoins, IdentifierRowsSkipServedPathsOnly) {
  SearchReplyState reply = served_with({row("a.rs"), row("b.rs")}, 2);
  // A failure recorded earlier must survive: the identifier task below brings its own error, and
  // the first one wins.
  enrichment.local_enrichment_failure = LocalSearchError{"walk", "/r", "kept"};
  // Of these four rows only b.rs is dropped, as it is already served. Both c.rs rows and the row
  // without a path are kept, so 3 are merged and the total goes from 2 to 5.
  enrichment.identifier_task = ready(
      runtime, {row("b.rs"), row("c.rs"), row(std::nullopt), row("c.rs")},
      LocalSearchError{"walk", "/r", "later"});
  join_local_enrichment(reply, enrichment, std::nullopt);

  const auto& response = reply.served->response;
  ASSERT_EQ(response.results.size(), 5u);  // the set is not grown while walking
  EXPECT_EQ(response.total, 5);
  EXPECT_EQ(enrichment.local_enrichment_count, 3u);
  // Identifier rows raise the overall count but not this per-scan figure, which only the
  // enrichment task's rows raised in the first test.
  EXPECT_EQ(enrichment.local_rows_this_scan, 0u);
  EXPECT_EQ(enrichment.local_enrichment_failure->message, "kept");
  EXPECT_EQ(reply.notes, "Merged 3 parallel local result(s) for identifier query.");
  EXPECT_TRUE(reply.stages.add("local_enrichment"));  // no stage for this join
}

TEST_F(LateJoins, LateOrFailedTasksChangeNothing) {
  SearchReplyState reply = served_with({row("a.rs")}, 1);
  // Shared with the task, which may start only after this test has ended.
  auto release = std::make_shared<qx::testing::Gate>();
  enrichment.enrichment_task = runtime.spawn_blocking([release] {
    release->wait_for();
    return LocalSearchOutcome{{row("late.rs")}, std::nullopt};
  });
  // The exception is thrown inside the task. The join has to absorb it, since nothing around the
  // call below catches.
  enrichment.identifier_task =
      runtime.spawn_blocking([]() -> LocalSearchOutcome { throw std::runtime_error("boom"); });
  const auto started = std::chrono::steady_clock::now();
  // The short limit is passed explicitly so that the blocked task is given up on quickly. The 2s
  // bound leaves room for a slow machine.
  join_local_enrichment(reply, enrichment, std::nullopt, 100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Opened only after the join has returned, so that late.rs cannot be ready in time. Opening it
  // also lets the blocked task finish.
  release->open();

  EXPECT_EQ(reply.served->response.results.size(), 1u);
  EXPECT_EQ(reply.served->response.total, 1);
  EXPECT_FALSE(reply.notes.has_value());
  // Both handles are used up although nothing was merged, so a second join would find no task to
  // wait for.
  EXPECT_FALSE(enrichment.enrichment_task.valid());
  EXPECT_FALSE(enrichment.identifier_task.valid());
}

TEST_F(LateJoins, LastResortRowsReplaceTheEmptyTotal) {
  SearchReplyState empty = served_with({}, 0);
  enrichment.last_resort_task = ready(runtime, {});
  join_last_resort_search(empty, enrichment);
  EXPECT_TRUE(empty.no_hits);
  // True here means that an empty last-resort search leaves no stage; it only marks the reply as
  // having no hits.
  EXPECT_TRUE(empty.stages.add("last_resort_ripgrep"));

  // A new reply is needed, because the old one has no_hits set and the add above has just put the
  // stage into it.
  SearchReplyState reply = served_with({}, 0);
  enrichment.last_resort_task = ready(runtime, {row("x.rs"), row("y.rs")});
  join_last_resort_search(reply, enrichment);
  EXPECT_FALSE(reply.no_hits);
  EXPECT_EQ(reply.served->response.total, 2);
  // Last-resort rows go into the total, 0 to 2, but are not counted as enrichment.
  EXPECT_EQ(enrichment.local_enrichment_count, 0u);
  EXPECT_EQ(reply.notes,
            "All API searches returned empty; last-resort local ripgrep found 2 result(s).");
  EXPECT_FALSE(reply.stages.add("last_resort_ripgrep"));
}

// One entry for each attempt the runner was asked to make, in call order, so tests can check which
// modes were tried and with what.
struct Attempted {
  SearchMode mode;
  std::optional<types::Uuid> project;
  bool prose;
};

// Builds a reply that meets the conditions for escalation: no rows, a total of 0, no_results, and
// a prose query. Each test then sets the executed mode and changes what it needs.
class Escalation : public ::testing::Test {
 protected:
  Escalation() {
    reply = served_with({}, 0);
    reply.no_results = true;
    reply.prose_query = true;
    reply.base_request.emplace();
    reply.base_request->query = "how are retries bounded";
    // The project is set on the served reply and not on the base request, so the project id seen
    // by the runner has to come from here.
    reply.served->project = types::Uuid::parse_optional(std::string("42222222-2222-4222-8222-222222222222"));
  }

  // Answers each mode from `answers`; a missing mode fails.
  AttemptRunner runner(std::map<SearchMode, client::SearchResponse> answers) {
    // The attempt is recorded before the lookup, so failed modes show up in the list as well. The
    // lambda holds the fixture's pointer and must not outlive the test.
    return [this, answers = std::move(answers)](client::SearchRequest request, SearchMode mode,
                                                bool prose) -> Result<AttemptOutcome, types::ClientError> {
      tried.push_back({mode, request.project_id, prose});
      auto it = answers.find(mode);
      if (it == answers.end()) return err(types::ClientError(types::ClientError::Network{"refused"}));
      AttemptOutcome out;
      out.response = it->second;
      out.executed_mode = mode;
      // Each successful answer carries this id, so whether it reaches the reply is decided by the
      // escalation alone.
      out.learning_request_id = types::Uuid::parse_optional(std::string("43333333-3333-4333-8333-333333333333"));
      return out;
    };
  }

  SearchReplyState reply;
  std::vector<Attempted> tried;
};

TEST_F(Escalation, TotalWithoutRowsIsAcceptedWithoutLearningId) {
  reply.served->executed_mode = SearchMode::semantic;
  client::SearchResponse counted;
  // A total of 3 with no rows counts as a find, so hybrid is accepted, but the learning id is
  // taken over only when rows come back.
  counted.total = 3;
  escalate_empty_search(reply, SearchMode::semantic, runner({{SearchMode::hybrid, counted}}));

  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].mode, SearchMode::hybrid);
  EXPECT_EQ(tried[0].project, reply.served->project);
  // The attempt runs as a non-prose search even though the reply's query is marked as prose.
  EXPECT_FALSE(tried[0].prose);
  EXPECT_EQ(reply.served->executed_mode, SearchMode::hybrid);
  EXPECT_EQ(reply.served->response.total, 3);
  EXPECT_FALSE(reply.served->learning_request_id.has_value());
  EXPECT_FALSE(reply.no_hits);
  EXPECT_EQ(reply.notes,
            "Primary semantic search returned empty; escalated to hybrid which found results.");
  EXPECT_FALSE(reply.stages.add("escalation:hybrid"));
}

TEST_F(Escalation, FailedAndEmptyAttemptsLeaveOnlyAStage) {
  reply.served->executed_mode = SearchMode::pattern;
  // Keyword has no answer in the map and fails with a network error, which leaves no stage. Hybrid
  // succeeds with an empty response, which leaves its stage but is not accepted, so the mode stays
  // pattern.
  escalate_empty_search(reply, SearchMode::pattern,
                        runner({{SearchMode::hybrid, client::SearchResponse{}}}));
  ASSERT_EQ(tried.size(), 2u);
  EXPECT_EQ(tried[0].mode, SearchMode::keyword);
  EXPECT_EQ(tried[1].mode, SearchMode::hybrid);
  EXPECT_TRUE(reply.stages.add("escalation:keyword"));
  EXPECT_FALSE(reply.stages.add("escalation:hybrid"));
  EXPECT_FALSE(reply.notes.has_value());
  EXPECT_TRUE(reply.no_hits);
  EXPECT_EQ(reply.served->executed_mode, SearchMode::pattern);
}

TEST_F(Escalation, RowsCarryTheLearningIdAndStopTheList) {
  reply.served->executed_mode = SearchMode::semantic;
  client::SearchResponse found;
  found.results.push_back(row("src/retry.rs"));
  // Keyword would also find rows, so a single recorded attempt shows that the first success ends
  // the list.
  escalate_empty_search(reply, SearchMode::semantic,
                        runner({{SearchMode::hybrid, found}, {SearchMode::keyword, found}}));
  EXPECT_EQ(tried.size(), 1u);
  EXPECT_TRUE(reply.served->learning_request_id.has_value());
}

TEST_F(Escalation, OnlyEmptyProseSearchesInScopeEscalate) {
  // The state is taken by value, so changes made by one check do not reach the next. The runner
  // fails every mode; what counts is whether it was called at all.
  const auto untouched = [&](SearchReplyState state, SearchMode executed) {
    tried.clear();
    state.served->executed_mode = executed;
    escalate_empty_search(state, executed, runner({}));
    return tried.empty();
  };
  EXPECT_TRUE(untouched(reply, SearchMode::team));
  EXPECT_TRUE(untouched(reply, SearchMode::refactor));
  SearchReplyState not_prose = reply;
  not_prose.prose_query = false;
  EXPECT_TRUE(untouched(not_prose, SearchMode::hybrid));
  SearchReplyState out_of_scope = reply;
  out_of_scope.served->response.scope_valid = false;
  EXPECT_TRUE(untouched(out_of_scope, SearchMode::hybrid));
  SearchReplyState had_results = reply;
  had_results.no_results = false;
  EXPECT_TRUE(untouched(had_results, SearchMode::hybrid));
  // Rows a local join merged into the empty reply stay; nothing replaces them.
  SearchReplyState locally_found = reply;
  locally_found.served->response.results.push_back(row("src/local.rs"));
  EXPECT_TRUE(untouched(locally_found, SearchMode::hybrid));
  // The control case: the unchanged reply does escalate, so each refusal above is due to the one
  // thing that was altered.
  EXPECT_FALSE(untouched(reply, SearchMode::hybrid));
}

}  // namespace
}  // namespace qx::tools
