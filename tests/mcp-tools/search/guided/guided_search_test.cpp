// The guided pipeline against the fake: the guided call under the single
// deadline, the bounded hybrid fallback and its outcomes, the reply marks,
// metrics and cache store, and the abort of transfers at the deadline.
#include "mcp-tools/domains/search/guided/guided_search.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "mcp-session/manager.hpp"
#include "mcp-tools/search/request/ladder_fixture.hpp"
#include "mcp-types/metrics/metrics.hpp"

namespace qx::tools {
namespace {

using namespace ladder_testing;
using nlohmann::json;
namespace replies = qx::testing::replies;

// The installation that the checkout test puts in its request; the mismatching row there uses a
// different id.
constexpr std::string_view kInstallation = "dddddddd-0000-4000-8000-0000000000a1";

// Runs the whole pipeline against the fake search service, with a runtime for its workers and a
// private metrics registry, so counter values start from nothing in each test. The hooks count
// cache stores and fits, which lets a test check side effects as well as the reply.
class GuidedSearchTest : public LadderServiceTest {
 protected:
  GuidedSearchTest()
      : runtime_(2), metrics_(std::make_shared<types::MetricsRegistry>()), scope_(metrics_) {
    types::Runtime::set_current(&runtime_);
  }
  ~GuidedSearchTest() override {
    // The runtime pointer is cleared before the runtime goes away, and shutdown runs while the
    // counters captured by the hooks still exist.
    types::Runtime::set_current(nullptr);
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  }

  // The deadline starts to run when the plan is built, not when the search starts, so a plan with
  // little time left should be used at once. Changing time_left leaves the budget at 5000 ms. The
  // guided request and the fallback base name the same query, workspace and project, so both
  // routes search one scope.
  GuidedSearchPlan plan(std::chrono::milliseconds time_left = std::chrono::seconds(30)) const {
    GuidedSearchPlan p;
    p.request.query = "where is the retry budget enforced";
    p.request.limit = 12;
    p.request.workspace_id = ladder_uuid(kLadderWs);
    p.request.project_id = ladder_uuid(kLadderProject);
    p.fallback_base = request_for("where is the retry budget enforced");
    p.fallback_base.workspace_id = ladder_uuid(kLadderWs);
    p.fallback_base.project_id = ladder_uuid(kLadderProject);
    p.output_level = "full";
    p.deadline = types::Deadline::after(time_left);
    p.budget = std::chrono::milliseconds(5000);
    return p;
  }

  // The hooks capture the fixture, and the fitter returns the reply unchanged so that tests see
  // the pipeline's own text. update_session stays unset; tests that need it add it themselves.
  GuidedSearchHooks hooks() {
    GuidedSearchHooks h;
    h.store_reply = [this](const std::string& text, const json&) {
      ++stores;
      stored_text = text;
    };
    h.fit = [this](types::ToolResult r) {
      ++fits;
      return r;
    };
    return h;
  }

  // A series that was never written reads as 0, so an expected 0 means that nothing was counted
  // under exactly these labels.
  double counter(std::string_view name, types::MetricLabels labels) const {
    auto snap = metrics_->snapshot(name, labels);
    return snap ? snap->value : 0;
  }

  static std::string text_of(const types::ToolResult& r) {
    return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
  }
  // Dereferences structured_content without a check, so the reply has to carry it.
  static json structured(const types::ToolResult& r) { return r.structured_content->get(); }

  types::Runtime runtime_;
  std::shared_ptr<types::MetricsRegistry> metrics_;
  // Declared after metrics_ because it is constructed from it, and members are initialised in
  // declaration order.
  types::ScopedMetricsRegistry scope_;
  int stores = 0;
  std::string stored_text;
  std::atomic<int> fits{0};
};

// The four fallback lines are written out here instead of being taken from the code under test, so
// a change of wording fails the tests.
constexpr std::string_view kDeadlineExhausted =
    "Guided Search exhausted the single MCP deadline before hybrid fallback could run; retry the "
    "same guided search.";
constexpr std::string_view kHybridEvidence =
    "Guided Search was unavailable; served hybrid raw evidence instead.";
constexpr std::string_view kHybridError =
    "Guided Search and its bounded hybrid fallback were unavailable; retry the same guided search.";
constexpr std::string_view kHybridTimeout =
    "Guided Search and its bounded hybrid fallback exhausted the single MCP deadline; retry the "
    "same guided search.";

// The limit defaults to 12 and is clamped to 1 through 30, so 0 and -3 both become 1 and 500
// becomes 30.
TEST(GuidedInputs, LimitIntentAndFallbackLines) {
  EXPECT_EQ(guided_limit(std::nullopt), 12u);
  EXPECT_EQ(guided_limit(0), 1u);
  EXPECT_EQ(guided_limit(-3), 1u);
  EXPECT_EQ(guided_limit(30), 30u);
  EXPECT_EQ(guided_limit(500), 30u);

  std::string at_limit;
  for (int i = 0; i < 2000; ++i) at_limit += "é";  // counted in characters, not bytes
  // Trimming comes before counting: with two spaces and a newline the input has 2003 characters,
  // yet the 2000 that remain are accepted and returned trimmed. In UTF-8 they take 4000 bytes, so
  // a byte count would refuse them.
  EXPECT_EQ(check_guided_intent("  " + at_limit + "\n").value(), at_limit);
  auto refused = check_guided_intent(at_limit + "x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: intent must be at most 2000 characters for guided search");
  // Blank text is treated as no intent at all, not as an empty one.
  EXPECT_EQ(check_guided_intent(" \t ").value(), std::nullopt);
  EXPECT_EQ(check_guided_intent(std::nullopt).value(), std::nullopt);

  EXPECT_EQ(guided_fallback_line(GUIDED_DEADLINE_EXHAUSTED), kDeadlineExhausted);
  EXPECT_EQ(guided_fallback_line(GUIDED_HYBRID_EVIDENCE), kHybridEvidence);
  EXPECT_EQ(guided_fallback_line(GUIDED_HYBRID_ERROR), kHybridError);
  EXPECT_EQ(guided_fallback_line(GUIDED_HYBRID_TIMEOUT), kHybridTimeout);
}

// An invalid intent is returned as an error, unlike the transport failures in the tests below,
// which still give an ok reply with a fallback notice. The zero call count shows that the check
// runs before the guided request.
TEST_F(GuidedSearchTest, OverlongIntentFailsBeforeAnythingIsSent) {
  GuidedSearchPlan p = plan();
  p.intent = std::string(2001, 'x');
  auto reply = run_guided_search(api(), p, hooks());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind(), types::ClientErrorKind::Validation);
  EXPECT_EQ(search->search_call_count(), 0u);
}

// An expired deadline gives an ok reply that asks for a retry. It counts as a transport fallback
// and not as a guided hit, is not stored, and still passes through the fitter once.
TEST_F(GuidedSearchTest, DeadlinePassedOnEntrySendsNothing) {
  GuidedSearchPlan p = plan();
  p.deadline = types::Deadline::at(types::Deadline::Clock::now() - std::chrono::milliseconds(1));
  auto reply = run_guided_search(api(), p, hooks());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(search->search_call_count(), 0u);
  EXPECT_NE(text_of(*reply).find(kDeadlineExhausted), std::string::npos) << text_of(*reply);
  EXPECT_EQ(structured(*reply)["fallback_used"], true);
  EXPECT_EQ(structured(*reply)["fallback_reason"], "deadline_exhausted");
  EXPECT_EQ(counter("mcp_guided_search_transport_fallback_total", {{"outcome", "deadline_exhausted"}}),
            1);
  EXPECT_EQ(counter("mcp_search_calls_total",
                    {{"requested_mode", "guided"}, {"executed_mode", "guided"}, {"outcome", "hits"}}),
            0);
  EXPECT_EQ(stores, 0);
  EXPECT_EQ(fits.load(), 1);
}

TEST_F(GuidedSearchTest, FailedGuidedCallServesHybridEvidence) {
  search->set_reply(endpoint::GUIDED, replies::error(503, "navigator busy"));
  search->set_reply(endpoint::HYBRID,
                    hits_reply({"a.rs", "b.rs", "c.rs", "d.rs", "e.rs"}, 0.8));
  // The requested 20 characters are below the minimum for fallback content, so the hybrid request
  // carries 50.
  GuidedSearchPlan p = plan();
  p.content_max_chars = 20;
  auto reply = run_guided_search(api(), p, hooks());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(count(endpoint::GUIDED), 1u);  // a single attempt, no retries
  ASSERT_EQ(count(endpoint::HYBRID), 1u);
  const json hybrid_body = search->bodies(endpoint::HYBRID).at(0);
  EXPECT_EQ(hybrid_body["output_format"], "full");
  EXPECT_EQ(hybrid_body["include_content"], true);
  EXPECT_EQ(hybrid_body["content_max_chars"], 50);
  EXPECT_EQ(hybrid_body["project_id"], kLadderProject);

  const std::string text = text_of(*reply);
  EXPECT_NE(text.find(kHybridEvidence), std::string::npos) << text;
  EXPECT_NE(text.find("e.rs"), std::string::npos) << text;
  EXPECT_EQ(structured(*reply)["fallback_reason"], "hybrid_evidence");
  EXPECT_EQ(structured(*reply)["result_count"], 5);
  EXPECT_EQ(counter("mcp_guided_search_transport_fallback_total", {{"outcome", "hybrid_evidence"}}),
            1);
  EXPECT_EQ(stores, 0);  // the fallback is never cached
}

TEST_F(GuidedSearchTest, FallbackContentLimitsAndHybridErrors) {
  search->set_reply(endpoint::GUIDED, replies::error(400, "no guided"));
  search->set_reply(endpoint::HYBRID, replies::error(400, "no hybrid"));
  struct Case {
    std::optional<std::int64_t> input;
    std::uint64_t sent;
  };
  // An absent value becomes 700, 20000 is cut to 10000, and 3000 lies within the range and passes
  // unchanged.
  for (const Case& c : {Case{std::nullopt, 700}, Case{20000, 10000}, Case{3000, 3000}}) {
    // Recorded calls are cleared for each row so that body 0 below belongs to the current request
    // and not to the first one.
    search->clear_calls();
    GuidedSearchPlan p = plan();
    p.content_max_chars = c.input;
    auto reply = run_guided_search(api(), p, hooks());
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(search->bodies(endpoint::HYBRID).at(0)["content_max_chars"], c.sent);
    EXPECT_NE(text_of(*reply).find(kHybridError), std::string::npos);
    EXPECT_EQ(structured(*reply)["fallback_reason"], "hybrid_error");
  }
  // The registry lives for the whole test, so the three rows add up to 3.
  EXPECT_EQ(counter("mcp_guided_search_transport_fallback_total", {{"outcome", "hybrid_error"}}), 3);
}

// Builds a guided reply with one result and an answer. The query is empty on purpose, so that a
// test can see the request's query take its place. The two reasons are left out of the body when
// not given, not sent as null.
json guided_body(bool degraded, std::optional<std::string> reason,
                 std::optional<std::string> recovery = {}) {
  json body = {{"query", ""},
               {"degraded", degraded},
               {"results",
                {{{"file_path", "src/retry.rs"},
                  {"start_line", 3},
                  {"end_line", 9},
                  {"language", "rust"},
                  {"snippet", "fn budget()"},
                  {"source_type", "code"}}}},
               {"guidance",
                {{"answer", "Budget lives in retry.rs"}, {"targets", json::array()}, {"confidence", 0.9}}}};
  if (reason) body["degradation_reason"] = *reason;
  if (recovery) body["guidance_recovery_reason"] = *recovery;
  return body;
}

// The good path has each side effect once: one request, one session update, one store and one fit.
// A recovered reply still counts as hits and is cached; its recovery reason only adds a second
// counter, under the trimmed label.
TEST_F(GuidedSearchTest, SuccessfulGuidedReplyIsCachedAndCounted) {
  search->set_response(endpoint::GUIDED, guided_body(false, {}, " provider_error ").dump());
  std::atomic<int> session_updates{0};
  GuidedSearchHooks h = hooks();
  h.update_session = [&](const GuidedSessionFacts&) { ++session_updates; };
  auto reply = run_guided_search(api(), plan(), h);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(search->search_call_count(), 1u);
  EXPECT_EQ(session_updates.load(), 1);
  EXPECT_EQ(stores, 1);
  EXPECT_NE(text_of(*reply).find("src/retry.rs"), std::string::npos) << text_of(*reply);
  // An empty query in the reply is the request's.
  EXPECT_NE(text_of(*reply).find("where is the retry budget enforced"), std::string::npos);
  EXPECT_EQ(counter("mcp_search_calls_total",
                    {{"requested_mode", "guided"}, {"executed_mode", "guided"}, {"outcome", "hits"}}),
            1);
  EXPECT_EQ(counter("mcp_guided_search_recovered_total", {{"reason", "provider_error"}}), 1);
  EXPECT_EQ(fits.load(), 1);
  const json body = search->bodies(endpoint::GUIDED).at(0);
  EXPECT_EQ(body["limit"], 12);
}

// Degraded replies are counted under their own outcome and kept out of the cache, so a later
// search is not answered with a reduced result.
TEST_F(GuidedSearchTest, DegradedGuidedReplyIsCountedByReasonAndNotCached) {
  // The leading space matters: the degraded label function does not trim and would turn this text
  // into api_unknown, so the reason has to be cleaned before it gets there. The structured reply
  // shows the cleaned form too.
  search->set_response(endpoint::GUIDED, guided_body(true, " navigator_timeout").dump());
  auto reply = run_guided_search(api(), plan(), hooks());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(stores, 0);
  EXPECT_EQ(counter("mcp_search_calls_total", {{"requested_mode", "guided"},
                                               {"executed_mode", "guided"},
                                               {"outcome", "degraded"}}),
            1);
  // The reason is made canonical (trimmed) before it labels the counter.
  EXPECT_EQ(counter("mcp_guided_search_degraded_total", {{"reason", "navigator_timeout"}}), 1);
  EXPECT_EQ(structured(*reply)["degradation_reason"], "navigator_timeout");

  // A reason outside the known list is counted as api_unknown, so new texts from the service do
  // not create new series.
  search->set_response(endpoint::GUIDED, guided_body(true, "brand_new_reason").dump());
  reply = run_guided_search(api(), plan(), hooks());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(counter("mcp_guided_search_degraded_total", {{"reason", "api_unknown"}}), 1);
}

// The overlay counts as confirmed only if matched is true and both the installation and the
// locator equal those in the request. Each unconfirmed row breaks one of these conditions or omits
// the status altogether.
TEST_F(GuidedSearchTest, UnconfirmedCheckoutOverlayIsMarked) {
  constexpr std::string_view kOverlayLine =
      "[CHECKOUT_SCOPE] Guided search served canonical project evidence, but the hosted service "
      "did not confirm the active checkout overlay.";
  struct Case {
    const char* name;
    json scope;  // null: no checkout_scope in the reply
    bool marked;
  };
  const Case cases[] = {
      {"no status", json(nullptr), true},
      {"not matched", {{"matched", false}, {"installation_id", kInstallation}, {"checkout_locator", "loc"}}, true},
      {"another installation",
       {{"matched", true}, {"installation_id", "dddddddd-0000-4000-8000-0000000000b2"}, {"checkout_locator", "loc"}},
       true},
      {"another locator", {{"matched", true}, {"installation_id", kInstallation}, {"checkout_locator", "loc2"}}, true},
      {"confirmed", {{"matched", true}, {"installation_id", kInstallation}, {"checkout_locator", "loc"}}, false},
  };
  for (const Case& c : cases) {
    json body = guided_body(false, {});
    if (!c.scope.is_null()) body["checkout_scope"] = c.scope;
    search->set_response(endpoint::GUIDED, body.dump());
    GuidedSearchPlan p = plan();
    p.request.installation_id = ladder_uuid(kInstallation);
    p.request.checkout_locator = "loc";
    auto reply = run_guided_search(api(), p, hooks());
    ASSERT_TRUE(reply.ok()) << c.name;
    EXPECT_EQ(text_of(*reply).find(kOverlayLine) != std::string::npos, c.marked) << c.name;
    // The key may be absent from a confirmed reply, and the default of false covers that.
    EXPECT_EQ(structured(*reply).value("checkout_scope_unconfirmed", false), c.marked) << c.name;
  }
  // A request without a locator is never marked this way; a folder without
  // an exact locator gets the caveat instead.
  search->set_response(endpoint::GUIDED, guided_body(false, {}).dump());
  // This plan names no locator, and the reply has no scope status either. The overlay line still
  // stays away, because there was no overlay for the service to confirm.
  GuidedSearchPlan p = plan();
  p.checkout_locator_missing = true;
  auto reply = run_guided_search(api(), p, hooks());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(text_of(*reply).find(kOverlayLine), std::string::npos);
  EXPECT_NE(text_of(*reply).find("[CHECKOUT_SCOPE] Search used canonical project evidence, but "
                                 "the MCP could not derive an exact active-checkout locator."),
            std::string::npos);
  EXPECT_EQ(structured(*reply)["checkout_scope_reason"], "checkout_routing_scope_unavailable");
}

// The reply would take 8 seconds while the plan allows 700 ms. The 5 second bound leaves room for
// a slow machine and still fails if the call waits for the whole transfer.
TEST_F(GuidedSearchTest, SlowGuidedCallIsAbortedAtTheDeadline) {
  search->set_reply(endpoint::GUIDED,
                    replies::slow(replies::json(guided_body(false, {}).dump()), std::chrono::seconds(8)));
  const auto start = std::chrono::steady_clock::now();
  auto reply = run_guided_search(api(), plan(std::chrono::milliseconds(700)), hooks());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.ok());
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(count(endpoint::HYBRID), 0u);  // no time was left for the fallback
  EXPECT_EQ(structured(*reply)["fallback_reason"], "deadline_exhausted");
  EXPECT_EQ(stores, 0);
}

// The guided call fails at once, which leaves most of the 700 ms for the hybrid request. That
// request is sent and then cut off, hence hybrid_timeout; deadline_exhausted is the outcome when
// no hybrid request could be sent.
TEST_F(GuidedSearchTest, SlowHybridFallbackTimesOutAtTheDeadline) {
  search->set_reply(endpoint::GUIDED, replies::error(400, "no guided"));
  search->set_reply(endpoint::HYBRID, replies::slow(hits_reply({"late.rs"}), std::chrono::seconds(8)));
  const auto start = std::chrono::steady_clock::now();
  auto reply = run_guided_search(api(), plan(std::chrono::milliseconds(700)), hooks());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.ok());
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(count(endpoint::HYBRID), 1u);
  EXPECT_NE(text_of(*reply).find(kHybridTimeout), std::string::npos) << text_of(*reply);
  EXPECT_EQ(structured(*reply)["fallback_reason"], "hybrid_timeout");
  EXPECT_EQ(counter("mcp_guided_search_transport_fallback_total", {{"outcome", "hybrid_timeout"}}),
            1);
}

TEST_F(GuidedSearchTest, StopAbortsTheGuidedCallLongBeforeTheDeadline) {
  search->set_reply(endpoint::GUIDED,
                    replies::slow(replies::json(guided_body(false, {}).dump()), std::chrono::seconds(8)));
  // The hybrid endpoint is given a usable answer, so a missing fallback below comes from the stop
  // and not from a failed request.
  search->set_response(endpoint::HYBRID, R"({"results":[{"id":"a","file_path":"a.rs"}],"total":1})");
  std::stop_source stop;
  // With 30 seconds on the deadline and 8 on the reply, only the stop at 200 ms can end the call
  // within the 3 seconds checked below.
  GuidedSearchPlan p = plan(std::chrono::seconds(30));
  p.stop = stop.get_token();
  // Declared after the stop source it refers to, so the thread is joined before that source is
  // destroyed.
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  auto reply = run_guided_search(api(), std::move(p), hooks());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply.ok());
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(count(endpoint::GUIDED), 1u);
  // The stopped pipeline sends no fallback either; nobody waits for it.
  EXPECT_EQ(count(endpoint::HYBRID), 0u);
  EXPECT_EQ(structured(*reply)["fallback_used"], true);
  // The exact reason is left open; the test only requires that no hybrid evidence is claimed.
  EXPECT_NE(structured(*reply)["fallback_reason"], "hybrid_evidence");
  EXPECT_EQ(stores, 0);
}

TEST_F(GuidedSearchTest, SessionKeepsTheGroundingHandleOnlyForTheScopeItSearched) {
  types::ClientConfig config;
  config.base_url = fake.base_url();
  auto sessions = std::make_shared<session::SessionManager>(api(), config);
  const types::Uuid ws = ladder_uuid(kLadderWs);
  const types::Uuid project = ladder_uuid(kLadderProject);
  // Gives the session the same workspace and project that plan() searches, so the update through
  // the pipeline further down is accepted.
  sessions->replace_scope(std::nullopt, ws, project);
  const auto update = guided_session_update(ScopeServices{api(), sessions}, std::nullopt, std::nullopt);
  ASSERT_TRUE(update);

  // The facts are the searched workspace, the searched project and the handle from the reply. The
  // handle is kept here because both ids equal the session's scope.
  update({ws, project, std::string("gh-1")});
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "gh-1");
  // Another project searched, or no handle in the reply: the kept one stays.
  update({ws, ladder_uuid("dddddddd-0000-4000-8000-0000000000ff"), std::string("gh-2")});
  update({ws, project, std::nullopt});
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "gh-1");

  // Through the pipeline: the reply's handle reaches the session.
  search->set_response(endpoint::GUIDED, R"({"query":"q","grounding_handle":"gh-3"})");
  GuidedSearchHooks h = hooks();
  h.update_session = update;
  ASSERT_TRUE(run_guided_search(api(), plan(), h).ok());
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "gh-3");

  // Without a session manager the function returns an empty hook, which callers can test like a
  // bool.
  EXPECT_FALSE(guided_session_update(ScopeServices{api(), nullptr}, std::nullopt, std::nullopt));
}

// The session update blocks until the gate opens, which happens only after the search has
// returned. The reply must therefore be finished without it, and it is still the real guided
// result, cached as usual, not a fallback.
TEST_F(GuidedSearchTest, SlowSessionUpdateIsLeftBehindAtTheDeadline) {
  search->set_response(endpoint::GUIDED, guided_body(false, {}).dump());
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared ownership is needed because the abandoned update may still be waiting on the gate after
  // the search, or even the test body, has ended.
  auto gate = std::make_shared<Gate>();
  GuidedSearchHooks h = hooks();
  h.update_session = [gate](const GuidedSessionFacts&) {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  auto reply = run_guided_search(api(), plan(std::chrono::milliseconds(600)), h);
  {
    // The gate is opened before the first assertion: a failed ASSERT leaves the test at once, and
    // the blocked update would then hold up the runtime's shutdown.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(reply.ok());
  EXPECT_NE(text_of(*reply).find("src/retry.rs"), std::string::npos);
  EXPECT_EQ(stores, 1);
}

}  // namespace
}  // namespace qx::tools
