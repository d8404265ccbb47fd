// The mode ladder against the fake's search paths: substitutions, the strict
// symbol pass, the hybrid fast fallback, the low-confidence and empty-result
// retries, the path-aware retry and the invalid-scope sentence.
#include "mcp-tools/domains/search/ladder/ladder.hpp"

#include <stop_token>
#include <thread>

#include "mcp-client/call_bounds.hpp"
#include "mcp-tools/domains/search/ladder/path_retry.hpp"
#include "mcp-tools/search/request/ladder_fixture.hpp"

namespace qx::tools {
namespace {

using namespace ladder_testing;
using nlohmann::json;
namespace replies = qx::testing::replies;

// Thin fixture over the shared one: it supplies the fake service behind search and api(), while
// run() gives every test the same route into the ladder.
class ModeLadderTest : public LadderServiceTest {
 protected:
  // Auto fallback defaults to off, so a test that leaves it out shows what the ladder does
  // unprompted. The retries that depend on it need an explicit true.
  Result<SearchLadderOutcome, types::ClientError> run(std::string query, SearchMode mode,
                                                      bool auto_fallback = false,
                                                      SearchLadderOptions options = {}) {
    // The query goes in twice, once inside the request and once as the text the ladder judges. A
    // test needing other request fields, such as a cursor, has to call the ladder directly, as the
    // continuation-page case does.
    return run_search_mode_ladder(request_for(query), api(), query, mode, auto_fallback, options);
  }
};

// Prose that skips the strict symbol pass, so a hybrid run with it goes to the hybrid endpoint
// first. Several expected scores and call counts below depend on that classification; rewording it
// can change them.
constexpr std::string_view kProse = "how does the retry budget work";
// The scoped, underscored name makes a hybrid query count as symbol-heavy, which sends it to
// keyword before hybrid.
constexpr std::string_view kSymbol = "ParserState::reset_all";

TEST_F(ModeLadderTest, SubstitutedModesAndTheirNotes) {
  // served_by is the endpoint that must receive the request, and executed is the mode the outcome
  // must report. For a substituted mode both differ from requested, and note carries the
  // explanation; std::nullopt means the mode ran as asked.
  struct Case {
    SearchMode requested;
    std::string query;
    SearchEndpoint served_by;
    SearchMode executed;
    std::optional<std::string> note;
  };
  // The two semantic rows differ only in the query: "where is the retry handler defined?" is
  // diverted to hybrid, while "why retries exist" stays semantic and gets no note.
  const Case cases[] = {
      {SearchMode::fuzzy, "retry", endpoint::KEYWORD, SearchMode::keyword,
       "fuzzy mode is only available on hosted/remote deployments; fell back to keyword search."},
      {SearchMode::vector, "retry", endpoint::SEMANTIC, SearchMode::semantic,
       "vector mode is only available on hosted/remote deployments; fell back to semantic search."},
      {SearchMode::guided, "retry", endpoint::HYBRID, SearchMode::hybrid,
       "Guided Search was unavailable; served hybrid raw evidence instead."},
      {SearchMode::semantic, "where is the retry handler defined?", endpoint::HYBRID,
       SearchMode::hybrid,
       "Semantic mode query looked like a code-location/bugfix question; used hybrid for faster "
       "and more precise code retrieval."},
      {SearchMode::semantic, "why retries exist", endpoint::SEMANTIC, SearchMode::semantic,
       std::nullopt},
      {SearchMode::pattern, "fn\\s+retry", endpoint::PATTERN, SearchMode::pattern, std::nullopt},
      {SearchMode::crawl, "retry", endpoint::CRAWL, SearchMode::crawl, std::nullopt},
      {SearchMode::team, "retry", endpoint::TEAM, SearchMode::team, std::nullopt},
  };
  for (const Case& c : cases) {
    search->clear_calls();
    // Only the expected endpoint is given a row, so a request sent elsewhere would not bring back
    // served.rs. The high score keeps the rows that end in hybrid from looking low-confidence and
    // adding a semantic call.
    search->set_reply(c.served_by, hits_reply({"served.rs"}, 0.9));
    auto outcome = run(c.query, c.requested);
    // Replies outlive clear_calls(), so the endpoint is reset here; otherwise a later case could
    // be answered by this case's row.
    search->reset(c.served_by);
    ASSERT_TRUE(outcome.ok()) << c.query;
    EXPECT_EQ(outcome->executed_mode, c.executed) << c.query;
    EXPECT_EQ(outcome->note, c.note) << c.query;
    EXPECT_EQ(outcome->response.results.at(0).file_path, "served.rs");
    // A single call means the substitution is decided before anything is sent: fuzzy, for example,
    // goes straight to keyword without a failed fuzzy request first.
    EXPECT_EQ(search->search_call_count(), 1u) << c.query;
  }
}

TEST_F(ModeLadderTest, PrimaryFailuresEndTheLadder) {
  // Fuzzy: the keyword error is the ladder's, nothing else is tried.
  search->set_reply(endpoint::KEYWORD, replies::error(400, "bad keyword"));
  // Auto fallback is on to show that it does not rescue a failed primary request: the 400 comes
  // back unchanged after one call.
  auto outcome = run("retry", SearchMode::fuzzy, true);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(types::to_string(outcome.error()), "HTTP error (400): bad keyword");
  EXPECT_EQ(search->search_call_count(), 1u);

  // Team: 403 ends it; 404 falls back to hybrid with a note; a failing
  // hybrid then ends it with the hybrid error.
  search->clear_calls();
  search->set_reply(endpoint::TEAM, replies::error(403, "forbidden"));
  outcome = run("retry", SearchMode::team);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(count(endpoint::HYBRID), 0u);

  // Only the status separates this from the 403 above: 404 is read as the mode being unavailable
  // here, so hybrid takes over.
  search->set_reply(endpoint::TEAM, replies::error(404, "no team"));
  search->set_reply(endpoint::HYBRID, hits_reply({"h.rs"}, 0.9));
  outcome = run("retry", SearchMode::team);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->executed_mode, SearchMode::hybrid);
  EXPECT_EQ(outcome->note, "Team mode is unavailable for this workspace; fell back to hybrid search.");

  // The team reply is still the 404 set earlier, so this run reaches hybrid again. The caller then
  // sees the 409 from hybrid, not the 404 that led there.
  search->set_reply(endpoint::HYBRID, replies::error(409, "hybrid conflict"));
  outcome = run("retry", SearchMode::team);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(types::to_string(outcome.error()), "HTTP error (409): hybrid conflict");
}

TEST_F(ModeLadderTest, StrictFirstPassForSymbolHeavyHybridQueries) {
  // Keyword hits naming a query term are kept as they are.
  search->set_reply(endpoint::KEYWORD, hits_reply({"src/parser_state.rs", "src/reset_all.rs"}));
  auto outcome = run(std::string(kSymbol), SearchMode::hybrid);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->executed_mode, SearchMode::keyword);
  EXPECT_EQ(outcome->response.results.size(), 2u);
  EXPECT_EQ(outcome->note,
            "Hybrid query looked symbol-heavy; used strict keyword first-pass and kept "
            "anchor-aligned matches.");
  // Refactor is the second step of the strict pass and runs only when the keyword rows fail to
  // name a query term. Here both file names match, so the pass stops after keyword.
  EXPECT_EQ(count(endpoint::REFACTOR), 0u);

  // A positive total without rows cannot match the terms: refactor follows.
  struct Case {
    Reply keyword;
    Reply refactor;
    Reply hybrid;
    SearchMode executed;
    std::string note;
    std::size_t hybrid_calls;
  };
  // The rows walk down the pass. Twelve reported matches with no rows lead to refactor, whose x.rs
  // is accepted although it names no term. An unrelated keyword row plus an empty refactor leads
  // to hybrid. A refactor error and a keyword error also end in hybrid, each with its own note, so
  // the wording tells which step gave way.
  const Case cases[] = {
      {hits_reply({}, {}, 12), hits_reply({"x.rs"}), empty_reply(), SearchMode::refactor,
       "Hybrid query looked symbol-heavy; keyword first-pass was weak, so refactor search was used "
       "for symbol coverage.",
       0},
      {hits_reply({"unrelated.rs"}), empty_reply(), hits_reply({"h.rs"}), SearchMode::hybrid,
       "Hybrid query looked symbol-heavy; strict keyword/refactor pass had no anchor hits, so "
       "hybrid fallback was used.",
       1},
      {empty_reply(), replies::error(400, "down"), hits_reply({"h.rs"}), SearchMode::hybrid,
       "Hybrid query looked symbol-heavy; strict first-pass fell back to hybrid.", 1},
      {replies::error(422, "bad"), empty_reply(), hits_reply({"h.rs"}), SearchMode::hybrid,
       "Hybrid query looked symbol-heavy; strict keyword first-pass failed and fell back to "
       "hybrid.",
       1},
  };
  for (const Case& c : cases) {
    search->clear_calls();
    search->set_reply(endpoint::KEYWORD, c.keyword);
    search->set_reply(endpoint::REFACTOR, c.refactor);
    search->set_reply(endpoint::HYBRID, c.hybrid);
    outcome = run(std::string(kSymbol), SearchMode::hybrid);
    ASSERT_TRUE(outcome.ok()) << c.note;
    EXPECT_EQ(outcome->executed_mode, c.executed) << c.note;
    EXPECT_EQ(outcome->note, c.note);
    // Zero in the first case shows that hybrid is not queried once refactor has supplied rows; the
    // others reach it exactly once.
    EXPECT_EQ(count(endpoint::HYBRID), c.hybrid_calls) << c.note;
  }
  // The hybrid error of the last step is the ladder's error.
  search->set_reply(endpoint::KEYWORD, empty_reply());
  search->set_reply(endpoint::REFACTOR, empty_reply());
  search->set_reply(endpoint::HYBRID, replies::error(404, "gone"));
  outcome = run(std::string(kSymbol), SearchMode::hybrid);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(types::to_string(outcome.error()), "HTTP error (404): gone");
}

// Auto fallback is off in both runs, so going from a failed hybrid to semantic is part of the
// hybrid mode itself and not one of the optional retries.
TEST_F(ModeLadderTest, HybridErrorFallsBackToSemantic) {
  search->set_reply(endpoint::HYBRID, replies::error(400, "hybrid refused"));
  search->set_reply(endpoint::SEMANTIC, hits_reply({"s.rs"}, 0.9));
  auto outcome = run(std::string(kProse), SearchMode::hybrid);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->executed_mode, SearchMode::semantic);
  EXPECT_EQ(outcome->note, "Hybrid search returned an error; semantic results shown instead.");

  // Hybrid still answers 400 from the setup above. When both fail, the error of the last attempt
  // is the one reported, so "hybrid refused" is lost.
  search->set_reply(endpoint::SEMANTIC, replies::error(400, "semantic refused"));
  outcome = run(std::string(kProse), SearchMode::hybrid);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(types::to_string(outcome.error()), "HTTP error (400): semantic refused");
}

TEST_F(ModeLadderTest, SlowHybridIsAbandonedAtTheFastFallbackLimit) {
  search->set_reply(endpoint::HYBRID,
                    replies::slow(hits_reply({"late.rs"}, 0.9), std::chrono::seconds(8)));
  search->set_reply(endpoint::SEMANTIC, hits_reply({"s.rs"}, 0.9));
  const auto start = std::chrono::steady_clock::now();
  // The first option is the time hybrid may take before semantic replaces it. The 1000 ms given
  // here also appears in the note as "1s", so changing one means changing the other. The reply
  // would need 8 seconds, far past both this limit and the 6-second bound checked below.
  auto outcome = run(std::string(kProse), SearchMode::hybrid, false,
                     SearchLadderOptions{std::chrono::milliseconds(1000)});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->executed_mode, SearchMode::semantic);
  EXPECT_EQ(outcome->note, "Hybrid search exceeded 1s; semantic results shown instead.");
  // The hybrid transfer was dropped at the limit, not waited out.
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_EQ(count(endpoint::HYBRID), 1u);
}

// A service that drips bytes: the hybrid attempt and its semantic fallback
// share the caller's one deadline, and the time-out names it.
TEST_F(ModeLadderTest, TheCallersDeadlineEndsTheHybridAndItsFallbackTogether) {
  using Clock = std::chrono::steady_clock;
  // fast_fallback limits only the hybrid attempt, whereas deadline covers the whole run. Whichever
  // is shorter decides whether semantic gets a turn.
  struct Case {
    const char* name;
    std::chrono::milliseconds fast_fallback;
    std::chrono::milliseconds deadline;
    std::size_t semantic_calls;
    std::string text;
  };
  // In the first case hybrid is cut at 1000 ms, which leaves semantic about 1500 ms of the 2500.
  // In the second the deadline falls at 1500 ms, before the 3000 ms hybrid limit. The texts give
  // whole seconds rounded down: 2500 ms reads as 2 and 1500 ms as 1.
  const Case cases[] = {
      // The hybrid attempt runs out its own limit, the fallback the rest.
      {"fallback runs to the deadline", std::chrono::milliseconds(1000),
       std::chrono::milliseconds(2500), 1u, "Request timeout after 2 seconds"},
      // The deadline comes first: no fallback is started.
      {"deadline within the hybrid attempt", std::chrono::milliseconds(3000),
       std::chrono::milliseconds(1500), 0u, "Request timeout after 1 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    search->clear_calls();
    // Both endpoints drip, so neither attempt can finish by itself and the time limits alone end
    // the run.
    for (const auto& endpoint : {endpoint::HYBRID, endpoint::SEMANTIC}) {
      search->set_reply(
          endpoint, replies::streamed(std::uint64_t{1} << 20, " ", std::chrono::milliseconds(50)));
    }
    const auto start = Clock::now();
    // The deadline is not a ladder option. It is set around the call, and the requests made inside
    // the lambda pick it up from there, which is how two attempts come to share one budget.
    auto outcome =
        client::with_call_bounds(client::CallBounds{types::Deadline::after(c.deadline), {}}, [&] {
          return run(std::string(kProse), SearchMode::hybrid, true,
                     SearchLadderOptions{c.fast_fallback});
        });
    const auto took = Clock::now() - start;
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(types::to_string(outcome.error()), c.text);
    // The lower bound proves that the run used its time instead of failing early; 50 ms of slack
    // allows for timer granularity. The upper bound is loose so that a busy machine does not break
    // the test.
    EXPECT_GE(took, c.deadline - std::chrono::milliseconds(50));
    EXPECT_LT(took, c.deadline + std::chrono::milliseconds(1500));
    EXPECT_EQ(count(endpoint::HYBRID), 1u);
    EXPECT_EQ(count(endpoint::SEMANTIC), c.semantic_calls);
    // Nothing is tried once the deadline is gone.
    EXPECT_EQ(search->search_call_count(), 1u + c.semantic_calls);
  }
}

TEST_F(ModeLadderTest, StopAbortsTheAttemptInFlightAndEndsTheRun) {
  search->set_reply(endpoint::HYBRID,
                    replies::slow(hits_reply({"late.rs"}, 0.9), std::chrono::seconds(8)));
  search->set_reply(endpoint::SEMANTIC, hits_reply({"s.rs"}, 0.9));
  // Declared before the thread that refers to it, so it is destroyed after the thread has been
  // joined. The jthread joins in its destructor, which also covers an early return from a failed
  // ASSERT.
  std::stop_source stop;
  std::jthread stopper([&stop] {
    // The 200 ms pause gives the hybrid request time to get under way, so the stop hits a transfer
    // in flight and not the check made before the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // Auto fallback on, so a run that went on would also try the retries.
  auto outcome = run("src/retry/budget.rs", SearchMode::hybrid, true,
                     SearchLadderOptions{.stop = stop.get_token()});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome.ok());
  // A stop has its own error kind, so callers can tell it from a time-out. It is also what sets
  // this apart from the slow-hybrid case, where giving up on hybrid leads to semantic.
  EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Cancelled);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(count(endpoint::HYBRID), 1u);
  EXPECT_EQ(search->search_call_count(), 1u);  // no semantic fallback, no retry

  // Stopped before it starts: nothing is sent, no retry is tried.
  search->clear_calls();
  // The token is already stopped when the ladder receives it, so it must be checked before the
  // first request goes out.
  std::stop_source already;
  already.request_stop();
  outcome = run("src/retry/budget.rs", SearchMode::keyword, true,
                SearchLadderOptions{.stop = already.get_token()});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(search->search_call_count(), 0u);
}

TEST_F(ModeLadderTest, LowConfidenceSemanticRetry) {
  // The retry needs a best hybrid score below 0.6, so exactly 0.6 sends nothing. To be adopted,
  // semantic must beat the best score plus 0.02: against 0.5, a score of 0.52 only ties and loses,
  // while 0.53 wins. Unscored hybrid rows count as 0, so 0.1 is enough there.
  struct Case {
    const char* name;
    Reply hybrid;
    Reply semantic;
    SearchMode executed;
    std::size_t semantic_calls;
  };
  // The question's threshold is 0.6 and its margin 0.02.
  const Case cases[] = {
      {"best score at the threshold: no retry", hits_reply({"h.rs"}, 0.6), hits_reply({"s.rs"}, 0.99),
       SearchMode::hybrid, 0},
      {"semantic equal to best plus margin: hybrid stays", hits_reply({"h.rs"}, 0.5),
       hits_reply({"s.rs"}, 0.52), SearchMode::hybrid, 1},
      {"semantic above best plus margin: adopted", hits_reply({"h.rs"}, 0.5),
       hits_reply({"s.rs"}, 0.53), SearchMode::semantic, 1},
      {"unscored hybrid rows count as 0", hits_reply({"h.rs"}), hits_reply({"s.rs"}, 0.1),
       SearchMode::semantic, 1},
      {"empty hybrid adopts any semantic rows", empty_reply(), hits_reply({"s.rs"}),
       SearchMode::semantic, 1},
      {"semantic without rows is dropped", hits_reply({"h.rs"}, 0.1), hits_reply({}, {}, 7),
       SearchMode::hybrid, 1},
      {"semantic error is dropped", hits_reply({"h.rs"}, 0.1), replies::error(400, "x"),
       SearchMode::hybrid, 1},
      {"hybrid with only a positive total: no retry", hits_reply({}, {}, 3),
       hits_reply({"s.rs"}, 0.9), SearchMode::hybrid, 0},
  };
  for (const Case& c : cases) {
    search->clear_calls();
    search->set_reply(endpoint::HYBRID, c.hybrid);
    search->set_reply(endpoint::SEMANTIC, c.semantic);
    auto outcome = run(std::string(kProse), SearchMode::hybrid);
    ASSERT_TRUE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome->executed_mode, c.executed) << c.name;
    // The count separates two ways of staying with hybrid: 0 means the retry was not tried, 1
    // means it was tried and its rows were rejected.
    EXPECT_EQ(count(endpoint::SEMANTIC), c.semantic_calls) << c.name;
    if (c.executed == SearchMode::semantic) {
      EXPECT_EQ(outcome->note,
                "Hybrid results looked low-confidence for this natural-language query; retried "
                "with semantic and used semantic results.")
          << c.name;
    } else {
      // A rejected retry leaves no trace in the outcome, so the note appears only when the
      // semantic rows are the ones returned.
      EXPECT_FALSE(outcome->note.has_value()) << c.name;
    }
  }
  // Queries whose intent is pattern-like never take the retry.
  search->clear_calls();
  // A score of 0.1 would trigger the retry for the prose question above, so only the wording of
  // the query can be holding it back here.
  search->set_reply(endpoint::HYBRID, hits_reply({"h.rs"}, 0.1));
  auto outcome = run("find all retry budget usages", SearchMode::hybrid);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(count(endpoint::SEMANTIC), 0u);
}

TEST_F(ModeLadderTest, QuotedKeywordSearchTakesTheExactRetriesInOrder) {
  // No reply is set, so each endpoint answers with its default empty result and the run passes
  // through its whole chain of retries.
  auto outcome = run("\"ParserState\"", SearchMode::keyword);
  ASSERT_TRUE(outcome.ok());
  // The quotes are removed before the first request, and the exhaustive retry uses the same bare
  // text.
  EXPECT_EQ(queries(endpoint::KEYWORD), std::vector<std::string>{"ParserState"});
  EXPECT_EQ(queries(endpoint::EXHAUSTIVE), std::vector<std::string>{"ParserState"});
  EXPECT_EQ(count(endpoint::REFACTOR), 1u);  // the identifier exhaustive retry is skipped
  EXPECT_EQ(count(endpoint::SEMANTIC) + count(endpoint::HYBRID), 0u);
  // When no retry finds anything, the outcome stays with the mode that was asked for, and its note
  // mentions only the quote handling, not the failed retries.
  EXPECT_EQ(outcome->executed_mode, SearchMode::keyword);
  EXPECT_EQ(outcome->note, "Normalized surrounding quotes before exact keyword search.");

  // The exact retry finds it: adopted, with both sentences in order.
  search->clear_calls();
  // Single quotes are stripped just like double ones. Exhaustive comes before refactor in this
  // chain, so a hit here ends it and the refactor count below stays 0.
  search->set_reply(endpoint::EXHAUSTIVE, hits_reply({"parser.rs"}));
  outcome = run("'ParserState'", SearchMode::keyword);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->executed_mode, SearchMode::exhaustive);
  EXPECT_EQ(outcome->note,
            "Normalized surrounding quotes before exact keyword search. Exact keyword search "
            "returned no results; retried exhaustive search for complete literal coverage.");
  EXPECT_EQ(count(endpoint::REFACTOR), 0u);
}

TEST_F(ModeLadderTest, KeywordLadderAndBoundedIdentifierLookup) {
  // A quote pair with nothing inside is no exact text: the query goes as given.
  auto outcome = run("\"\"", SearchMode::keyword);
  ASSERT_TRUE(outcome.ok());
  // Stripping would leave an empty query, so the two quote characters are sent as typed, and the
  // exact-text exhaustive retry does not apply.
  EXPECT_EQ(queries(endpoint::KEYWORD).at(0), "\"\"");
  EXPECT_EQ(count(endpoint::EXHAUSTIVE), 0u);

  // A bare identifier is a bounded lookup: no retries without auto fallback.
  search->clear_calls();
  outcome = run("ParserState", SearchMode::keyword);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->note, "Bounded identifier lookup; use exhaustive for complete coverage.");
  EXPECT_EQ(search->search_call_count(), 1u);

  // Not bounded (a continuation page): refactor, then the identifier
  // exhaustive retry.
  search->clear_calls();
  search->set_reply(endpoint::EXHAUSTIVE, hits_reply({"parser.rs"}));
  // run() cannot set a cursor, so the request is built by hand. The cursor is the only difference
  // from the bounded lookup above, and it alone turns the retries on while auto fallback stays
  // off.
  client::SearchRequest paged = request_for("ParserState");
  paged.cursor = "page-2";
  outcome = run_search_mode_ladder(paged, api(), "ParserState", SearchMode::keyword, false);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(count(endpoint::REFACTOR), 1u);
  EXPECT_EQ(outcome->executed_mode, SearchMode::exhaustive);
  EXPECT_EQ(outcome->note,
            "Keyword search returned no results; retried exhaustive search for complete "
            "identifier coverage.");

  // Prose with auto fallback: semantic, then hybrid as the broad fallback.
  search->clear_calls();
  // clear_calls() forgets the recorded calls but keeps the replies, so the parser.rs row from the
  // previous step has to be removed explicitly.
  search->reset(endpoint::EXHAUSTIVE);
  search->set_reply(endpoint::HYBRID, hits_reply({"h.rs"}));
  outcome = run("why do retries give up", SearchMode::keyword, true);
  ASSERT_TRUE(outcome.ok());
  // The refactor retry is for identifiers, so prose skips it. Semantic is asked first, returns
  // nothing, and hybrid then supplies h.rs.
  EXPECT_EQ(count(endpoint::REFACTOR), 0u);
  EXPECT_EQ(count(endpoint::SEMANTIC), 1u);
  EXPECT_EQ(outcome->executed_mode, SearchMode::hybrid);
  EXPECT_EQ(outcome->note,
            "Keyword search returned no results; retried hybrid search as a broad fallback.");
}

TEST_F(ModeLadderTest, ExhaustiveAndRefactorRetryKeywordOnlyWithAutoFallback) {
  // Only keyword has a row; exhaustive and refactor return their default empty result, which is
  // what makes a retry possible. The reply is set once because it survives the clear_calls() in
  // the loop.
  search->set_reply(endpoint::KEYWORD, hits_reply({"k.rs"}));
  for (SearchMode mode : {SearchMode::exhaustive, SearchMode::refactor}) {
    search->clear_calls();
    auto outcome = run("retry budget", mode, false);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(count(endpoint::KEYWORD), 0u);
    search->clear_calls();
    outcome = run("retry budget", mode, true);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->executed_mode, SearchMode::keyword);
    EXPECT_EQ(outcome->note,
              "Requested mode returned no results; retried keyword search and found matches.");
  }
}

TEST_F(ModeLadderTest, InvalidScopeSentence) {
  struct Case {
    json reply;
    std::string sentence;
  };
  // Without a remediation object the reason is scope_reason, or `invalid_scope` if that is absent.
  // With one, the reason comes from the object, or is `unknown_scope`, and scope_reason moves to
  // the resolved slot: "r" in the third row. A missing requested scope reads `none`. The explicit
  // json::object() matters, since an empty brace pair would produce null.
  const Case cases[] = {
      {{{"results", json::array()}, {"scope_valid", false}},
       "Requested scope was invalid (reason: `invalid_scope`)."},
      {{{"results", json::array()}, {"scope_valid", false}, {"scope_reason", "project_gone"}},
       "Requested scope was invalid (reason: `project_gone`)."},
      {{{"results", json::array()},
        {"scope_valid", false},
        {"scope_reason", "r"},
        {"scope_remediation", json::object()}},
       "Requested scope was invalid (reason: `unknown_scope`). Requested `none`, resolved `r`."},
      {{{"results", json::array()},
        {"scope_valid", false},
        {"scope_remediation",
         {{"reason", "moved"}, {"requested_scope", "p1"}, {"resolved_scope", "p2"}}}},
       "Requested scope was invalid (reason: `moved`). Requested `p1`, resolved `p2`."},
      {{{"results", json::array()}, {"scope_valid", false}, {"scope_remediation", json::object()}},
       "Requested scope was invalid (reason: `unknown_scope`). Requested `none`, resolved "
       "`invalid_scope`."},
  };
  for (const Case& c : cases) {
    // Pattern mode runs as asked and adds no note of its own, so whatever note appears is the
    // scope sentence alone.
    search->set_response(endpoint::PATTERN, c.reply.dump());
    auto outcome = run("fn\\s+x", SearchMode::pattern);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome->note, c.sentence);
  }
  // An absent scope_valid is treated like true: only an explicit false produces the sentence.
  for (const char* valid : {R"({"results":[],"scope_valid":true})", R"({"results":[]})"}) {
    search->set_response(endpoint::PATTERN, valid);
    auto outcome = run("fn\\s+x", SearchMode::pattern);
    EXPECT_FALSE(outcome->note.has_value()) << valid;
  }
}

TEST_F(ModeLadderTest, PathAwareRetryAcceptsTheCandidateThatNamesTheFile) {
  // The quoted candidate answers with another file; the normalized path
  // candidate with the file written with backslashes, a line suffix and
  // capitals.
  search->set_handler(endpoint::KEYWORD, [](const SearchCall& call) {
    // The handler answers by the query text it receives, because the candidates share one endpoint
    // and a fixed reply could not tell them apart. Hybrid keeps its default empty result, which is
    // what starts the path-aware retry.
    const std::string q = call.body().value("query", "");
    if (q == "\"src/retry/budget.rs\"") return hits_reply({"src/retry/other.rs"});
    if (q == "src/retry/budget.rs") return hits_reply({"SRC\\Retry\\Budget.rs:12"});
    return empty_reply();
  });
  auto outcome = run("src/retry/budget.rs", SearchMode::hybrid, true);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->executed_mode, SearchMode::keyword);
  // Case, separators and the line suffix are evened out only for the comparison; the row comes
  // back exactly as the service wrote it.
  EXPECT_EQ(outcome->response.results.at(0).file_path, "SRC\\Retry\\Budget.rs:12");
  EXPECT_EQ(outcome->note,
            "Path-aware fallback: retried keyword search using normalized file path.");
  EXPECT_EQ(queries(endpoint::KEYWORD),
            (std::vector<std::string>{"\"src/retry/budget.rs\"", "src/retry/budget.rs"}));
  EXPECT_EQ(count(endpoint::PATTERN), 0u);

  // Without auto fallback nothing path-shaped is tried.
  search->clear_calls();
  outcome = run("src/retry/budget.rs", SearchMode::hybrid, false);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(count(endpoint::KEYWORD), 0u);
}

// Calls the path-aware retry directly, without a ladder around it, so the recorded requests are
// the candidates and nothing else.
class PathRetryTest : public LadderServiceTest {};

TEST_F(PathRetryTest, CandidatesInOrderAndTheBasenameOnlyWhenItDiffers) {
  // Nothing matches: every candidate is tried once, in order.
  auto accepted = run_path_aware_retry(request_for("x"), api(), "src/retry/budget.rs");
  EXPECT_FALSE(accepted.has_value());
  EXPECT_EQ(queries(endpoint::KEYWORD),
            (std::vector<std::string>{"\"src/retry/budget.rs\"", "src/retry/budget.rs",
                                      "budget.rs"}));
  // This candidate goes to the pattern endpoint, so the dot is escaped to match literally. In the
  // C++ literal the double backslash is a single one on the wire.
  EXPECT_EQ(queries(endpoint::PATTERN), std::vector<std::string>{"src/retry/budget\\.rs"});

  search->clear_calls();
  accepted = run_path_aware_retry(request_for("x"), api(), "budget.rs");
  EXPECT_FALSE(accepted.has_value());
  EXPECT_EQ(queries(endpoint::KEYWORD),
            (std::vector<std::string>{"\"budget.rs\"", "budget.rs"}));
  // For a bare file name the normalized path and the basename are the same text, so the basename
  // candidate is left out: two keyword requests instead of three, plus the pattern.
  EXPECT_EQ(count(endpoint::PATTERN), 1u);

  // Not path-like: nothing is sent.
  search->clear_calls();
  EXPECT_FALSE(run_path_aware_retry(request_for("x"), api(), "retry budget").has_value());
  EXPECT_EQ(search->search_call_count(), 0u);
}

TEST_F(PathRetryTest, WeakKeywordRepliesFallThroughToThePattern) {
  search->set_reply(endpoint::KEYWORD, hits_reply({"src/unrelated.rs"}, {}, 9));
  search->set_reply(endpoint::PATTERN, hits_reply({"lib/src/retry/budget.rs"}));
  // The leading "./" and the ":40" suffix are dropped before comparing, leaving
  // src/retry/budget.rs, which the returned lib/src/retry/budget.rs contains.
  auto accepted = run_path_aware_retry(request_for("x"), api(), "./src/retry/budget.rs:40");
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->mode, SearchMode::pattern);
  EXPECT_EQ(accepted->note,
            "Path-aware fallback: retried literal pattern search on normalized file path.");
  // Two, not three: the pattern search is tried before the basename keyword search, so accepting
  // the pattern row ends the retry first. In the next step the pattern brings no rows, and the
  // third keyword request goes out.
  EXPECT_EQ(count(endpoint::KEYWORD), 2u);

  // A positive total alone is not a match; errors are dropped.
  search->clear_calls();
  search->set_reply(endpoint::KEYWORD, replies::error(400, "down"));
  search->set_reply(endpoint::PATTERN, hits_reply({}, {}, 4));
  EXPECT_FALSE(run_path_aware_retry(request_for("x"), api(), "src/retry/budget.rs").has_value());
  EXPECT_EQ(count(endpoint::KEYWORD), 3u);
}

TEST(PathRetryMatching, ComparedTextsAndEscapes) {
  // Each row fills one of the texts a result may carry; matches tells whether that text names
  // src/retry/budget.rs. A basename must stand alone or follow a slash, so other/budget.rs counts
  // and other/my_budget.rs does not. Text after the name, as in docs/budget.rs.md, also rules it
  // out.
  struct Case {
    std::optional<std::string> file_path;
    std::optional<std::string> location;
    std::optional<std::string> breadcrumb;
    bool matches;
  };
  const Case cases[] = {
      {"src\\retry\\budget.rs:12:4", {}, {}, true},
      {"  SRC/RETRY/BUDGET.RS  ", {}, {}, true},
      {"repo/src/retry/budget.rs", {}, {}, true},  // contains the path
      {"budget.rs", {}, {}, true},                 // the basename alone
      {"other/budget.rs", {}, {}, true},           // ends with "/" and the basename
      {"other/my_budget.rs", {}, {}, false},
      {{}, "docs/budget.rs.md", {}, false},
      {{}, {}, "x/budget.rs", true},  // the breadcrumb counts too
      {{}, {}, {}, false},
  };
  for (const Case& c : cases) {
    client::SearchResult r;
    r.file_path = c.file_path;
    r.location = c.location;
    r.breadcrumb = c.breadcrumb;
    // The requested path and its basename are passed already normalized, in lower case with
    // forward slashes, so the variations in spelling are all on the side of the result.
    EXPECT_EQ(result_names_requested_file(r, "src/retry/budget.rs", "budget.rs"), c.matches)
        << c.file_path.value_or(c.location.value_or(c.breadcrumb.value_or("<none>")));
  }
  // Each regex metacharacter gains one backslash, including the backslash itself, while "-" and
  // "/" pass through unchanged because they have no special meaning outside a bracket class.
  EXPECT_EQ(escape_path_for_pattern("a.b$(c)*+?[d]\\^{e}|f-g/h"),
            "a\\.b\\$\\(c\\)\\*\\+\\?\\[d\\]\\\\\\^\\{e\\}\\|f-g/h");
}

}  // namespace
}  // namespace qx::tools
