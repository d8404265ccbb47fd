// `session_recall` on the fake service: its schema and input forms, the
// three requests gathered at once and how their failures end the call, the
// project and code searches with the checkout check, the 30-second cache
// of replies and the client's 10-second recall cache beneath it, and the
// `session` tool's `recall` action.
#include "mcp-tools/domains/plans/session_recall_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/recall_evidence_routes.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/plans/recall_augmentation.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "plan_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace replies = qx::testing::replies;

// Includes the blank line that ends the note, so a `starts_with` check also covers the separation
// from the text after it.
constexpr std::string_view kGroundingUnavailable =
    "[GROUNDING_UNAVAILABLE] Supplemental source validation was unavailable; do not interpret "
    "this as no prior documents or decisions.\n\n";
// Fixed so that tests can set it as this machine's installation id and compare it with what the
// searches send.
constexpr const char* kRecallInstallation = "77777777-7777-4777-8777-777777777777";

// A monotonic clock the test moves.
struct ManualClock {
  // The count is shared, because the function handed to a cache keeps a copy of the pointer and
  // must still see later calls of `advance`.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(
      LocalResultCache::Clock::now().time_since_epoch().count());
  std::function<LocalResultCache::Clock::time_point()> fn() const {
    // Capturing the pointer by value keeps the count alive even if the clock object goes away
    // before the function does.
    return [t = ns] { return LocalResultCache::Clock::time_point(LocalResultCache::Clock::duration(*t)); };
  }
  void advance(std::chrono::nanoseconds d) { *ns += d.count(); }
};

// The id joins path and line, as in `a.md:1`, so hits of different files differ in their ids too.
json search_hit(std::string path, std::string title, int line = 1) {
  return json{{"id", path + ":" + std::to_string(line)}, {"file_path", path},
              {"title", std::move(title)}, {"start_line", line}, {"content", "text"}};
}

std::string search_reply(const std::vector<json>& hits, json checkout_scope = nullptr) {
  json reply{{"results", hits}};
  // A null scope leaves the key out altogether, which is how a service that confirms no checkout
  // replies in these tests.
  if (!checkout_scope.is_null()) reply["checkout_scope"] = std::move(checkout_scope);
  return reply.dump();
}

class RecallToolTest : public PlanToolTest {
 protected:
  // The default routes answer with empty lists, so a test overrides only the request it studies.
  // Members are built in declaration order, so `clock` exists by the time `cache` asks it for its
  // function.
  RecallToolTest() : cache(64, clock.fn()) {
    // Done before and after every test, since several tests set an installation id of their own
    // that must not carry over into the next.
    client::reset_local_identities_for_tests();
    fake.route("POST", "/api/v1/session/recall", replies::json(R"({"results": []})"));
    fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results": []})"));
    fake.route("GET", "/api/v1/docs", replies::json(R"({"items": []})"));
    fake.route("POST", "/api/v1/search/explore", replies::json(search_reply({})));
  }
  ~RecallToolTest() override { client::reset_local_identities_for_tests(); }

  // Hands the fixture's cache to a tool built for this one call. Only the client and that cache
  // carry anything from one recall to the next.
  ToolOutcome recall(json arguments, SessionHandle sessions = nullptr) {
    return make_session_recall_tool({client, std::move(sessions), nullptr, &cache})
        ->call(std::move(arguments));
  }
  std::shared_ptr<session::SessionManager> bound_sessions(const std::string& folder) {
    auto sessions = std::make_shared<session::SessionManager>(
        client, qx::testing::fake_client_config(fake.base_url()));
    // Binds the folder alone; the workspace still comes from the arguments or the client's
    // configuration.
    sessions->update_scope(folder, std::nullopt, std::nullopt);
    return sessions;
  }
  // The same, with the folder's grounding reminder unread.
  std::shared_ptr<session::SessionManager> reminded_sessions(const std::string& folder) {
    auto sessions = bound_sessions(folder);
    session::GroundingSummary summary;
    summary.hit_count = 2;
    // Recorded under the folder's path, which is also the key that tests use to look whether the
    // reminder is still unread.
    session::record_grounding_summary(folder, summary);
    return sessions;
  }
  // Keeps the order in which the fake recorded the requests, so index 0 is the first one sent to
  // that path. The path must match in full.
  std::vector<qx::testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<qx::testing::RecordedRequest> out;
    for (const auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  TempTree tree;
  // Declared after `tree`, whose root it reads. The grounding state goes into this test's own
  // directory, so no reminder is shared with other tests.
  qx::testing::ScopedSettings settings{
      {{"QUORVELANTRIX_GROUNDING_STATE_FILE", (tree.root() / "grounding.json").string()}}};
  ManualClock clock;
  // Must stay below `clock`: the constructor's initialiser calls `clock.fn()`, which needs the
  // shared count to exist.
  LocalResultCache cache;
};

TEST_F(RecallToolTest, SchemaAndInputForms) {
  // The whole schema is compared, so adding or rewording an argument has to be repeated here.
  const json schema = make_session_recall_tool({client, nullptr, nullptr, &cache})->input_schema();
  EXPECT_EQ(schema, json::parse(R"({"type": "object", "description": "Recall session state",
    "properties": {
      "query": {"type": "string", "description": "Recall query"},
      "include_related": {"type": "boolean", "description": "Include related context"},
      "include_decisions": {"type": "boolean", "description": "Include related decisions"},
      "workspace_id": {"type": "string", "format": "uuid", "description": "Workspace ID"},
      "project_id": {"type": "string", "format": "uuid", "description": "Project ID"}},
    "required": ["query"]})"));

  EXPECT_EQ(refusal_text(recall(json{{"workspace_id", kPlanWorkspace}})),
            "missing field `query`");
  EXPECT_EQ(refusal_text(recall(json{{"query", 3}})).find("invalid type"), 0u);
  // Both refusals come from decoding the arguments, before any of the requests goes out.
  EXPECT_EQ(fake.request_count(), 0u);

  // The array form, and null flags, reach the service as the object form does.
  ASSERT_TRUE(recall(json::array({"q", nullptr, nullptr, false, nullptr})).ok());
  ASSERT_TRUE(recall(json{{"query", "q"}, {"include_related", nullptr}}).ok());
  const auto recalls = requests_to("/api/v1/session/recall");
  ASSERT_EQ(recalls.size(), 2u);
  // In the array form the fourth place is `include_related`. The null ids fall back to the
  // configured workspace, while the missing project is sent as an explicit null.
  EXPECT_EQ(json::parse(recalls[0].body),
            json::parse(std::string(R"({"query": "q", "workspace_id": ")") + kPlanWorkspace +
                        R"(", "project_id": null, "include_related": false,
                            "include_decisions": null})"));
  // Null is passed on as null and not turned into a default, yet the tool itself treats it as
  // switched on when it decides about the searches.
  EXPECT_EQ(json::parse(recalls[1].body).at("include_related"), nullptr);
  // include_related false searched nothing; absent did.
  EXPECT_EQ(requests_to("/api/v1/search/explore").size(), 2u);
}

// The runtime of the server for one test: the gathered requests run at once.
class InstalledRuntime {
 public:
  // The member initialisers run first, so `previous_` holds the old runtime before the new one
  // takes its place.
  InstalledRuntime() : previous_(types::Runtime::current()) { types::Runtime::set_current(&runtime_); }
  ~InstalledRuntime() {
    // The old runtime is put back before the shutdown, so nothing can pick up a runtime that is
    // already stopping.
    types::Runtime::set_current(previous_);
    runtime_.shutdown(types::Deadline::after(10s));
  }

 private:
  types::Runtime runtime_{4};
  types::Runtime* previous_;
};

// Maps success to 0 and an error without an HTTP status to -1, so a failed comparison also tells
// which of the two happened.
int http_status(const ToolOutcome& outcome) {
  if (outcome.ok()) return 0;
  const auto* http = outcome.error().get<types::ClientError::Http>();
  return http != nullptr ? http->status : -1;
}

TEST_F(RecallToolTest, ReplyThroughTheServiceByteForByte) {
  fake.route("POST", "/api/v1/session/recall", replies::json(R"({"results": [
    {"id": "e1", "result_type": "Event", "event_type": "decision", "title": "Chose JWT",
     "created_at": "2026-01-02T00:00:00Z", "content": "We chose JWT"}]})"));
  // Both searches use the same route. The handler tells them apart by the five file types of the
  // documentation search; the code search sends 32.
  fake.route("POST", "/api/v1/search/explore", [](const qx::testing::RecordedRequest& r) {
    const json body = json::parse(r.body);
    const bool docs = body.at("filters").at("file_types").size() == 5;
    return replies::json(search_reply({docs ? search_hit("README.md", "README")
                                            : search_hit("src/auth.rs", "auth")}));
  });
  const ToolOutcome outcome = recall(json{{"query", "auth"}});
  // No decision or document to ask evidence for: the supplements are
  // available (and empty), so nothing warns about them.
  EXPECT_EQ(plan_outcome_text(outcome),
            "Recalled 1 items for query: auth"
                "\n\nEvent entries are historical records; current decisions, when available, "
                "are listed separately.\n\n"
                "1. [event/decision \u00b7 historical record] **Chose JWT**\n"
                "   When: 2026-01-02T00:00:00Z\n   We chose JWT\n\n"
                "\n\nFound 2 related project/code matches:\n\n"
                "1. [doc] **README**\n   README.md\n   text\n\n"
                "2. [code] **auth**\n   src/auth.rs\n   text\n\n");
  const json value = outcome_structured(outcome);
  // The service sent no `event_id`: the item was normalised on the way and its id copied, so the
  // structured value is not the raw reply.
  EXPECT_EQ(value.at("results")[0].at("event_id"), "e1");
  EXPECT_EQ(value.at("supplemental_status"), "available");
  EXPECT_TRUE(requests_to("/api/v1/session/recall/evidence").empty());
  // The decision and document lists came back empty, so their strategies are not named.
  EXPECT_EQ(value.at("recall_augmentation").at("strategies"), json::array({"project_search"}));
  // The hit has a start line but no location, and the match leaves the location null; the text
  // above therefore shows the file path.
  EXPECT_EQ(value.at("project_matches")[0],
            json::parse(R"({"kind": "project_doc", "title": "README", "file_path": "README.md",
                            "location": null, "content": "text", "score": null})"));

  const auto decisions = requests_to("/api/v1/memory/decisions");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0].query, std::string("workspace_id=") + kPlanWorkspace + "&query=auth&limit=5");
  ASSERT_EQ(requests_to("/api/v1/docs").size(), 1u);
  // The documentation search is sent first and the code search second; the checks on index 0 and 1
  // below depend on that order.
  const auto searches = requests_to("/api/v1/search/explore");
  ASSERT_EQ(searches.size(), 2u);
  const json doc_body = json::parse(searches[0].body);
  EXPECT_EQ(doc_body.at("auto_mode"), true);
  EXPECT_EQ(doc_body.at("search_type"), "hybrid");
  EXPECT_EQ(doc_body.at("limit"), 5);
  EXPECT_EQ(doc_body.at("content_max_chars"), 240);
  EXPECT_EQ(doc_body.at("include_content"), true);
  EXPECT_EQ(doc_body.at("include_memory"), false);
  EXPECT_EQ(doc_body.at("filters").at("file_types"),
            json::array({"md", "mdx", "txt", "rst", "adoc"}));
  // No session is given here, hence no folder and no checkout to name in the search.
  EXPECT_FALSE(doc_body.contains("checkout_locator"));
  EXPECT_FALSE(doc_body.contains("installation_id"));
  EXPECT_EQ(json::parse(searches[1].body).at("filters").at("file_types").size(), 32u);
}

TEST_F(RecallToolTest, SupportingMatchesOrTogglesSkipTheSearches) {
  // include_decisions false: no decisions request, the documents still asked.
  ASSERT_TRUE(recall(json{{"query", "q"}, {"include_decisions", false},
                          {"include_related", false}}).ok());
  // The default client has a workspace, so without the flag this request would have gone out.
  EXPECT_TRUE(requests_to("/api/v1/memory/decisions").empty());
  EXPECT_EQ(requests_to("/api/v1/docs").size(), 1u);
  // Project and code searches hang on `include_related` alone; the flag for decisions does not
  // affect them.
  EXPECT_TRUE(requests_to("/api/v1/search/explore").empty());
}

TEST_F(RecallToolTest, HowTheGatheredFailuresEndTheCall) {
  // Has to be in place before the first call: the timings below only hold when the requests
  // overlap.
  InstalledRuntime runtime;
  // Both fail: the recall's error, although the decisions answer first.
  fake.route("GET", "/api/v1/memory/decisions", replies::error(409, "decisions"));
  // The 200 ms delay makes sure the decisions have already failed with 409 when the recall's 400
  // arrives, so the expected 400 cannot come from arrival order.
  qx::testing::Reply slow_failure = replies::error(400, "recall");
  slow_failure.delay = 200ms;
  fake.route("POST", "/api/v1/session/recall", slow_failure);
  EXPECT_EQ(http_status(recall(json{{"query", "q"}})), 400);

  // The decisions fail while the recall is still running: the call waits
  // for the recall and then reports the decisions.
  qx::testing::Reply slow_recall = replies::json(R"({"results": []})");
  slow_recall.delay = 300ms;
  fake.route("POST", "/api/v1/session/recall", slow_recall);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_status(recall(json{{"query", "q"}})), 409);
  // The bound lies 50 ms under the 300 ms delay to leave room for timer differences; a call that
  // gave up at the first failure would return almost at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);

  // A failing recall ends the call without waiting for slow neighbours.
  qx::testing::Reply slow_decisions = replies::json(R"({"results": []})");
  // Far longer than the 2 s allowed below, so a call that waited for the decisions would fail the
  // check clearly.
  slow_decisions.delay = 3s;
  fake.route("GET", "/api/v1/memory/decisions", slow_decisions);
  fake.route("POST", "/api/v1/session/recall", replies::error(400, "recall"));
  started = std::chrono::steady_clock::now();
  EXPECT_EQ(http_status(recall(json{{"query", "q"}})), 400);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  // A failing documents request only degrades the reply.
  fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results": []})"));
  fake.route("POST", "/api/v1/session/recall", replies::json(R"({"results": []})"));
  // In contrast to decisions and recall, this failure must not end the call: the reply comes with
  // a warning in front, and the cause goes only to the log.
  fake.route("GET", "/api/v1/docs", replies::error(409, "docs"));
  // Opened before the call so that the line it writes is captured.
  qx::testing::CapturedLog log;
  const ToolOutcome degraded = recall(json{{"query", "q"}});
  ASSERT_TRUE(degraded.ok()) << plan_outcome_text(degraded);
  EXPECT_TRUE(plan_outcome_text(degraded).starts_with(kGroundingUnavailable));
  EXPECT_EQ(outcome_structured(degraded).at("supplemental_status"), "unavailable");
  bool logged = false;
  for (const std::string& line : log.lines()) {
    // Only the start of the line is compared, and any position in the log will do, because the
    // rest depends on the error.
    logged = logged || line.starts_with("session recall doc augmentation failed: ");
  }
  EXPECT_TRUE(logged);
}

// Decisions and documents found beside the recall are shown only with the
// service's primary evidence for them; refused evidence says so up front.
TEST_F(RecallToolTest, PrimaryEvidenceBacksTheRelatedDecisionsAndDocs) {
  // The handle is kept because the second half of the test changes how these routes answer.
  const auto evidence = qx::testing::RecallEvidenceRoutes::install(fake);
  fake.route("GET", "/api/v1/memory/decisions", replies::json(R"({"results": [
    {"id": "eeeeeeee-0000-4000-8000-000000000002", "source": "Event", "summary": "Chose JWT"}]})"));
  fake.route("GET", "/api/v1/docs", replies::json(R"({"items": [
    {"id": "dddddddd-0000-4000-8000-000000000001", "title": "Auth runbook"}]})"));
  // Without project searches, what the reply shows can only come from the decision and the
  // document.
  const json arguments{{"query", "auth"}, {"include_related", false}};
  const ToolOutcome outcome = recall(arguments);
  ASSERT_TRUE(outcome.ok()) << plan_outcome_text(outcome);
  const std::string text = plan_outcome_text(outcome);
  EXPECT_FALSE(text.starts_with("[GROUNDING_UNAVAILABLE]")) << text;
  // The event's text in the reply comes from the evidence, not from the summary `Chose JWT` that
  // the decisions request returned.
  EXPECT_NE(text.find("Evidence for event eeeeeeee-0000-4000-8000-000000000002"), std::string::npos) << text;
  EXPECT_EQ(outcome_structured(outcome).at("supplemental_status"), "available");
  const auto asked = requests_to("/api/v1/session/recall/evidence");
  ASSERT_EQ(asked.size(), 1u);
  // One request covers both sources, documents before events, and the decision's source `Event` is
  // sent as the lower-case kind `event`.
  EXPECT_EQ(json::parse(asked[0].body).at("sources"),
            json::parse(R"([{"id": "dddddddd-0000-4000-8000-000000000001", "kind": "doc"},
                            {"id": "eeeeeeee-0000-4000-8000-000000000002", "kind": "event"}])"));

  // One broken requirement is enough to refuse the evidence. The recall still answers, marked as
  // unavailable, instead of failing the call.
  evidence->break_requirement(qx::testing::RecallEvidenceBreak::version_as_float);
  const ToolOutcome refused = recall(json{{"query", "auth again"}, {"include_related", false}});
  EXPECT_TRUE(plan_outcome_text(refused).starts_with(kGroundingUnavailable)) << plan_outcome_text(refused);
  EXPECT_EQ(outcome_structured(refused).at("supplemental_status"), "unavailable");
}

class RecallAugmentationTest : public RecallToolTest {
 protected:
  // Calls the search step directly, without the tool, its cache or the recall request. The query
  // has blanks on both sides to show that they are trimmed before sending.
  std::vector<json> augment(std::optional<client::RequestCheckoutScope> checkout = {}) {
    return augment_with_project_matches(
        RecallSearchScope{"  auth  ", id_of(kPlanWorkspace), std::nullopt, std::move(checkout)},
        client);
  }
  client::RequestCheckoutScope checkout{"checkout-locator-v1:abc", id_of(kRecallInstallation)};
  // The scope a service must return to confirm `checkout`; tests change one field at a time to see
  // it refused.
  json confirmed{{"matched", true}, {"installation_id", kRecallInstallation},
                 {"checkout_locator", "checkout-locator-v1:abc"}};
};

TEST_F(RecallAugmentationTest, WithoutTheExploreRouteTheHybridSearchAnswers) {
  fake.route("POST", "/api/v1/search/explore", replies::error(404, "no route"));
  // The hybrid route gives both searches the same hit, which also tests that a match is not listed
  // twice.
  fake.route("POST", "/api/v1/search/hybrid",
             replies::json(search_reply({search_hit("a.md", "A")})));
  EXPECT_EQ(augment().size(), 1u);  // the same hit from both searches: one match
  const auto explored = requests_to("/api/v1/search/explore");
  const auto hybrid = requests_to("/api/v1/search/hybrid");
  // The missing route is not remembered between the two searches: each tries `explore` first and
  // then falls back, giving two requests on each side.
  ASSERT_EQ(explored.size(), 2u);
  ASSERT_EQ(hybrid.size(), 2u);
  json sent = json::parse(explored[0].body);
  // `auto_mode` is the one field that the fallback leaves out; the rest of the body must be
  // identical.
  sent.erase("auto_mode");
  EXPECT_EQ(json::parse(hybrid[0].body), sent);
  EXPECT_EQ(sent.at("query"), "auth");

  // 405 and 501 are treated like 404, as signs that the route is not offered.
  for (int status : {405, 501}) {
    fake.clear_requests();
    fake.route("POST", "/api/v1/search/explore", replies::error(status, "no route"));
    EXPECT_EQ(augment().size(), 1u) << status;
    EXPECT_EQ(requests_to("/api/v1/search/hybrid").size(), 2u) << status;
  }

  // Any other failure is not retried elsewhere, and ends with no matches.
  fake.clear_requests();
  // A 400 says that the request itself was rejected, so the same body is not sent to the other
  // route.
  fake.route("POST", "/api/v1/search/explore", replies::error(400, "bad"));
  EXPECT_TRUE(augment().empty());
  EXPECT_TRUE(requests_to("/api/v1/search/hybrid").empty());
}

TEST_F(RecallAugmentationTest, FiveDocumentsSkipTheCodeSearch) {
  std::vector<json> hits;
  // Each hit needs its own path, or duplicates would collapse to fewer than five and the code
  // search would run after all.
  for (int i = 0; i < 5; ++i) hits.push_back(search_hit("doc" + std::to_string(i) + ".md", "D"));
  fake.route("POST", "/api/v1/search/explore", replies::json(search_reply(hits)));
  EXPECT_EQ(augment().size(), 5u);
  EXPECT_EQ(requests_to("/api/v1/search/explore").size(), 1u);
}

TEST_F(RecallAugmentationTest, OnlyRepliesThatConfirmTheCheckoutCount) {
  // Pairs one hit with a given scope, so what decides whether the hit counts is the scope alone.
  auto reply_with = [](json scope, std::string path) {
    return replies::json(search_reply({search_hit(std::move(path), "T")}, std::move(scope)));
  };
  json other_locator = confirmed;
  other_locator["checkout_locator"] = "checkout-locator-v1:other";
  json other_installation = confirmed;
  other_installation["installation_id"] = "88888888-8888-4888-8888-888888888888";
  json unmatched = confirmed;
  unmatched["matched"] = false;
  // Null means no scope in the reply at all; the others each differ from the confirmed one in a
  // single field, and one mismatch is enough to discard the hits.
  for (const json& refused : {json(nullptr), other_locator, other_installation, unmatched}) {
    fake.route("POST", "/api/v1/search/explore", reply_with(refused, "a.md"));
    EXPECT_TRUE(augment(checkout).empty()) << refused.dump();
  }
  // A refused documentation search still lets the code search count.
  fake.route("POST", "/api/v1/search/explore",
             std::vector<qx::testing::Reply>{reply_with(unmatched, "a.md"),
                                             reply_with(confirmed, "b.rs")});
  // The listed replies are used in turn: the documentation search gets the unmatched scope and the
  // code search the confirmed one.
  const std::vector<json> matches = augment(checkout);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].at("file_path"), "b.rs");
  // The last request is the code search; it has to name the checkout just as the documentation
  // search does.
  const json sent = json::parse(fake.requests().back().body);
  EXPECT_EQ(sent.at("checkout_locator"), "checkout-locator-v1:abc");
  EXPECT_EQ(sent.at("installation_id"), kRecallInstallation);

  // A failing code search after a good documentation search: nothing.
  fake.route("POST", "/api/v1/search/explore",
             std::vector<qx::testing::Reply>{reply_with(confirmed, "a.md"),
                                             replies::error(400, "bad")});
  // The confirmed match already gathered is given up as well, so a half-finished search never
  // shows up as a result.
  EXPECT_TRUE(augment(checkout).empty());
}

TEST(RecallProjectMatches, WhichResultsBecomeMatches) {
  // Builds a result with only the named fields set; the score and language are added by index
  // further down.
  auto result = [](std::optional<std::string> path, std::optional<std::string> title,
                   std::optional<std::string> content = std::nullopt) {
    client::SearchResult r;
    r.file_path = std::move(path);
    r.title = std::move(title);
    r.content = std::move(content);
    return r;
  };
  const std::string encoded(200, 'A');
  // Repeats letters of both cases, a digit and the three signs `+/=`, so the check has to accept
  // the whole range and not just one repeated letter.
  std::string encoded_mixed;
  for (int i = 0; i < 200; ++i) encoded_mixed += "aZ9+/="[i % 6];
  // Three of the eight drop out: the image despite its upper-case extension, the 200-byte encoded
  // text, and the repeat of the first path, line and title even though its content differs.
  // Entries 0, 3, 4, 6 and 7 remain.
  std::vector<client::SearchResult> results = {
      result("docs/GUIDE.MD", "Guide"),
      result("img/logo.PNG", "Logo"),
      result("blob.txt", "Blob", encoded_mixed),
      result("blob2.txt", "Blob", encoded_mixed.substr(0, 100) + " " + encoded_mixed.substr(100)),
      result(".bashrc", std::nullopt),
      result("docs/GUIDE.MD", "Guide", "same path, line and title"),
      result(std::nullopt, std::nullopt, encoded.substr(0, 160)),
      result("extra.rs", "Sixth"),
  };
  // JSON has no form for a value that is not a number, so the match must carry null instead.
  results[4].score = std::nan("");
  results[7].language = "markdown";
  const std::vector<json> matches = project_matches_from_results(results);
  ASSERT_EQ(matches.size(), 5u);
  EXPECT_EQ(matches[0].at("kind"), "project_doc");
  // A single blank inside the same 200 characters is enough for the content to count as text and
  // be kept.
  EXPECT_EQ(matches[1].at("file_path"), "blob2.txt");
  // Without a title, the file name is used; the next match has neither, and becomes `Untitled`.
  EXPECT_EQ(matches[2],
            json::parse(R"({"kind": "code_context", "title": ".bashrc", "file_path": ".bashrc",
                            "location": null, "content": null, "score": null})"));
  EXPECT_EQ(matches[3].at("title"), "Untitled");  // 160 bytes: short of an encoded blob
  EXPECT_EQ(matches[4].at("kind"), "project_doc");  // by its language
}

TEST_F(RecallToolTest, CacheKeys) {
  RecallContext context;
  // The outer blanks matter: the key is built from the query as given, so the trimmed variant
  // below gets a different one.
  context.input.query = " auth flow ";
  context.input.include_decisions = false;
  context.scope.workspace_id = id_of(kPlanWorkspace);
  // Computed independently with python3 over the framed parts.
  EXPECT_EQ(recall_cache_key(context, "user-a"),
            "recall-local:v3:c681498be7bb09c1c0bf4deb0de28027fb7ad67bf9e3db41a93835c67d0173e7");

  const std::string base = recall_cache_key(context, "user-a");
  // From here each variant changes exactly one input of the key: a flag, the query's blanks, the
  // checkout or the caller. If two shared a key, one would be answered with the other's reply.
  RecallContext related = context;
  related.input.include_related = true;
  RecallContext trimmed = context;
  trimmed.input.query = "auth flow";
  RecallContext located = context;
  located.checkout = client::RequestCheckoutScope{"checkout-locator-v1:abc", id_of(kRecallInstallation)};
  for (const std::string& other :
       {recall_cache_key(related, "user-a"), recall_cache_key(trimmed, "user-a"),
        recall_cache_key(located, "user-a"), recall_cache_key(context, "user-b")}) {
    EXPECT_NE(other, base);
  }

  // A key needs a caller and a confirmed checkout.
  derive_recall_cache_key(context);
  EXPECT_EQ(context.caller_identity, std::nullopt);
  EXPECT_EQ(context.cache_key, std::nullopt);
  // Inside the scope the same context yields `base`, so the derived identity goes into the key
  // just like the name passed by hand above.
  client::with_request_user_scope("user-a", [&] {
    derive_recall_cache_key(context);
    EXPECT_EQ(context.cache_key, base);
    // The context still holds the key from the line above, so this also shows that deriving again
    // clears a stale key while the caller stays known.
    context.checkout_scope_unconfirmed = true;
    derive_recall_cache_key(context);
    EXPECT_EQ(context.caller_identity, "user-a");
    EXPECT_EQ(context.cache_key, std::nullopt);
  });
}

TEST_F(RecallToolTest, CacheStoresOnlyPlainRepliesForThirtySeconds) {
  RecallContext context;
  context.caller_identity = "user-a";
  // Stores under the key just set, as the caller then named in `context`; the text repeats the key
  // so that a hit can be traced to its entry.
  auto store_as = [&](std::string key, json structured) {
    context.cache_key = std::move(key);
    store_recall_cache(cache, context, "text of " + *context.cache_key, structured);
  };
  store_as("plain", json{{"results", json::array()}});
  store_as("supplemented", json{{"supplemental_results", nullptr}});
  store_as("with docs", json{{"doc_matches", json::array()}});
  store_as("array", json::array());
  // The text alone uses up the budget for one entry, so with the JSON around it the entry must be
  // over the limit.
  store_as("huge", json{{"blob", std::string(LOCAL_CACHE_ENTRY_BUDGET, 'x')}});
  // `plain`, `with docs` and `array` are stored. The last two are rejected only on lookup, so
  // writing and reading apply different rules.
  EXPECT_EQ(cache.size(), 3u);  // not the supplemented or the huge one
  EXPECT_FALSE(lookup_recall_cache(cache, "with docs").has_value());
  EXPECT_FALSE(lookup_recall_cache(cache, "array").has_value());
  EXPECT_EQ(cache.size(), 3u) << "an unusable entry stays";

  clock.advance(29s);
  const auto hit = lookup_recall_cache(cache, "plain");
  ASSERT_TRUE(hit.has_value());
  const types::ToolResult reply = build_cached_recall_reply(*hit);
  EXPECT_EQ(plan_outcome_text(reply),
            "[RECALL_CACHED] Same recall query as the previous identical call (<30s ago); "
            "returning cached result. Change the query/toggles to refresh.\n\ntext of plain");
  const json plain{{"results", json::array()}};
  // The stored value comes back unchanged; the notice of the cached reply goes into the text only.
  EXPECT_EQ(reply.structured_content->get(), plain);
  // 31 seconds have now passed since storing, against 29 at the hit above.
  clock.advance(2s);
  EXPECT_FALSE(lookup_recall_cache(cache, "plain").has_value());

  // The ninth entry of one caller pushes out that caller's oldest.
  for (int i = 0; i < 9; ++i) {
    // One millisecond apart, the entries have distinct ages, so which one is the oldest is not
    // left to chance.
    clock.advance(1ms);
    store_as("q" + std::to_string(i), json::object());
  }
  context.caller_identity = "user-b";
  // Belongs to another caller, so it must not push out `q1`: the limit of eight is kept for each
  // caller separately.
  store_as("b0", json::object());
  EXPECT_FALSE(lookup_recall_cache(cache, "q0").has_value());
  EXPECT_TRUE(lookup_recall_cache(cache, "q1").has_value());
  EXPECT_TRUE(lookup_recall_cache(cache, "b0").has_value());
}

TEST_F(RecallToolTest, AHitAnswersWithoutRequestsAndClearsTheReminder) {
  // Set before the locator is derived, because the installation id becomes part of the checkout
  // and so of the cache key.
  settings.set("QUORVELANTRIX_INSTALLATION_ID", kRecallInstallation);
  const std::string folder = tree.dir("repo").string();
  auto sessions = reminded_sessions(folder);

  // Rebuilt by hand to match what the tool derives from the same query, workspace, folder and
  // caller. If one of them differed, the lookup would miss and the request count below would not
  // be zero.
  RecallContext context;
  context.input.query = "auth";
  context.scope.workspace_id = id_of(kPlanWorkspace);
  // Depends on the directory made above and comes back empty when no locator can be derived, hence
  // the check on the next line.
  context.checkout = client::checkout_locator_for_path(folder);
  ASSERT_TRUE(context.checkout.has_value());
  context.caller_identity = "user-a";
  context.cache_key = recall_cache_key(context, "user-a");
  store_recall_cache(cache, context, "Recalled 0 items for query: auth", json::object());

  client::with_request_user_scope("user-a", [&] {
    const ToolOutcome outcome = recall(json{{"query", "auth"}}, sessions);
    EXPECT_TRUE(plan_outcome_text(outcome).starts_with("[RECALL_CACHED] "));
    EXPECT_TRUE(plan_outcome_text(outcome).ends_with("\n\nRecalled 0 items for query: auth"));
  });
  // The reply was placed in the cache by hand, so not even the first call needed the service.
  EXPECT_EQ(fake.request_count(), 0u);
  // Answering from the cache counts as a recall too, so the reminder is taken as read.
  EXPECT_FALSE(session::peek_grounding_summary(folder));

  // Another caller, or the same query with a flag, goes to the service.
  client::with_request_user_scope("user-b", [&] {
    EXPECT_FALSE(plan_outcome_text(recall(json{{"query", "auth"}}, sessions))
                     .starts_with("[RECALL_CACHED]"));
  });
  // Only the other caller's request is counted, which also confirms that the first call sent none.
  EXPECT_EQ(requests_to("/api/v1/session/recall").size(), 1u);
  // The searches carried this checkout; the reply did not confirm it.
  const auto searches = requests_to("/api/v1/search/explore");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(json::parse(searches[0].body).at("checkout_locator"), context.checkout->checkout_locator);
}

// A caller on another machine whose own session is bound to the path of a
// checkout here: the path is only a name it gave, so no locator of the
// checkout goes out and the folder's grounding reminder stays unread.
TEST_F(RecallToolTest, ARemoteCallerSendsNoLocatorOfTheFolderInItsSession) {
  settings.set("QUORVELANTRIX_INSTALLATION_ID", kRecallInstallation);
  const std::string folder = tree.dir("repo").string();

  client::RequestContext remote;
  // The caller brings its own key and is marked as remote; the settings above still describe this
  // machine, so a locator could be derived if the path were taken at its word.
  remote.api_key_override = "remote-key";
  remote.own_credential_only = true;
  remote.remote_caller = true;
  const ToolOutcome outcome = client::with_request_context(remote, [&] {
    // Created inside the context, so the session and its folder belong to the remote caller.
    auto sessions = reminded_sessions(folder);
    // Guards the premise: if the folder were not bound, the missing locator below would prove
    // nothing.
    EXPECT_EQ(sessions->snapshot_state().folder_path, folder);
    return recall(json{{"query", "auth"}, {"workspace_id", kPlanWorkspace}}, sessions);
  });
  // No note about the checkout scope appears, unlike for the relative path in the next test: this
  // caller simply has no checkout here.
  EXPECT_EQ(plan_outcome_text(outcome), "Recalled 0 items for query: auth");
  const auto searches = requests_to("/api/v1/search/explore");
  // Without at least one search, the loop below would pass without checking anything.
  ASSERT_FALSE(searches.empty());
  for (const auto& search : searches) {
    EXPECT_FALSE(json::parse(search.body).contains("checkout_locator")) << search.body;
    EXPECT_FALSE(json::parse(search.body).contains("installation_id")) << search.body;
  }
  EXPECT_TRUE(session::peek_grounding_summary(folder));
}

TEST_F(RecallToolTest, UnconfirmedCheckoutSkipsCacheAndSearches) {
  settings.set("QUORVELANTRIX_INSTALLATION_ID", kRecallInstallation);
  auto sessions = bound_sessions("relative/app");  // no locator for a relative path
  client::with_request_user_scope("user-a", [&] {
    // The second round repeats the call of a known caller. A cached reply would start with its own
    // notice, so the identical text shows that nothing was kept.
    for (int i = 0; i < 2; ++i) {
      const ToolOutcome outcome = recall(json{{"query", "auth"}}, sessions);
      EXPECT_EQ(plan_outcome_text(outcome),
                "[CHECKOUT_SCOPE] Recall used durable project memory, but skipped source-code "
                "augmentation because the MCP could not derive an exact active-checkout "
                "locator.\n\nRecalled 0 items for query: auth");
      EXPECT_EQ(outcome_structured(outcome).at("checkout_scope_unconfirmed"), true);
    }
  });
  EXPECT_EQ(cache.size(), 0u);
  // The searches are skipped and not sent without a locator, since their hits could belong to a
  // different checkout.
  EXPECT_TRUE(requests_to("/api/v1/search/explore").empty());
}

TEST_F(RecallToolTest, TheClientKeepsOneCallersRecallForTenSeconds) {
  fake.route("POST", "/api/v1/lessons", replies::json(R"({"id": "l1"})"));
  // Separate from the fixture's `clock`: moving it ages the client's cache only, while time stands
  // still for the cache of replies.
  ManualClock client_clock;
  types::ClientConfig config = qx::testing::fake_client_config(fake.base_url());
  config.default_workspace_id = kPlanWorkspace;
  client::McpClientOptions options;
  // Waits between attempts take no real time.
  options.sleeper = [](std::chrono::milliseconds) {};
  // Captures the shared count and not the clock object, so the client reads each later `advance`.
  options.cache_clock = [t = client_clock.ns] {
    return client::ResponseCache::Clock::time_point(client::ResponseCache::Clock::duration(*t));
  };
  // Replaces the fixture's client; `recall` uses the new one because it reads the member at each
  // call.
  client = client::new_mcp_client(std::move(config), std::move(options)).value();
  // Counts what reached the service, which is the only outward sign of whether the client answered
  // from its own cache.
  const auto posts = [&] { return requests_to("/api/v1/session/recall").size(); };
  const json arguments{{"query", "auth"}};

  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(recall(arguments).ok());
    client_clock.advance(9s);
    ASSERT_TRUE(recall(arguments).ok());
    EXPECT_EQ(posts(), 1u);
    // 9 + 2 makes 11 seconds since the first recall, past the limit of 10, so a second request is
    // sent.
    client_clock.advance(2s);
    ASSERT_TRUE(recall(arguments).ok());
    EXPECT_EQ(posts(), 2u);
    client::LessonCaptureRequest lesson;
    lesson.workspace_id = id_of(kPlanWorkspace);
    lesson.title = "t";
    // No time passes around this write, so the third request can only come from the capture
    // dropping the kept recall, which may now be out of date.
    ASSERT_TRUE(client::capture_lesson(client, lesson).ok());
    ASSERT_TRUE(recall(arguments).ok());
    EXPECT_EQ(posts(), 3u);
  });
  // A caller without a scope key is never kept.
  ASSERT_TRUE(recall(arguments).ok());
  ASSERT_TRUE(recall(arguments).ok());
  // Two more requests for two calls at the same moment: 3 + 2 = 5.
  EXPECT_EQ(posts(), 5u);
  // The reply carried (empty) supplements: the 30-second cache kept nothing.
  EXPECT_EQ(cache.size(), 0u);
}

// A recall twice as long as a reply holds: it keeps the first
// REPLY_LIST_KEEP, lists five, and still counts them all and notices the one
// event far past them; a recall read so is not kept for the caller's repeat.
TEST_F(RecallToolTest, AVeryLongRecallIsCountedWhole) {
  // More than twice the kept length, so most items lie beyond what the reply holds and the total
  // has to be counted while reading.
  constexpr std::size_t kItems = 2 * client::REPLY_LIST_KEEP + 1;
  // The one event sits at index `kItems - 2`, equal to `2 * REPLY_LIST_KEEP - 1`, outside the kept
  // part. The historical note can only appear if the dropped items were looked at as well.
  fake.route("POST", "/api/v1/session/recall",
             replies::long_list("results", kItems, [](std::size_t i) {
               return R"({"id":"r)" + std::to_string(i) + R"(","title":"Item )" +
                      std::to_string(i) + R"(","result_type":")" +
                      (i == kItems - 2 ? "Event" : "memory") + "\"}";
             }));
  const json arguments{{"query", "long"}, {"include_related", false}};
  client::with_request_user_scope("user-a", [&] {
    const ToolOutcome outcome = recall(arguments);
    const std::string text = plan_outcome_text(outcome);
    // Compares everything before the first listed item, which is where the full count and the note
    // stand.
    EXPECT_EQ(text.substr(0, text.find("1. [")),
              "Recalled " + std::to_string(kItems) +
                  " items for query: long"
                  "\n\nEvent entries are historical records; current decisions, when available, "
                  "are listed separately.\n\n");
    // Titles count from 0 and the list from 1, so number 5 is `Item 4`.
    EXPECT_NE(text.find("5. [memory] **Item 4**"), std::string::npos);
    EXPECT_EQ(text.find("6. ["), std::string::npos);
    // The structured value is shortened to the kept part, so its size must not be read as the
    // number of items found.
    EXPECT_EQ(outcome_structured(outcome).at("results").size(), client::REPLY_LIST_KEEP);
    ASSERT_TRUE(recall(arguments).ok());
  });
  // Caller and arguments are the same and no clock was moved, so an ordinary recall would have
  // been answered from the client's cache.
  EXPECT_EQ(requests_to("/api/v1/session/recall").size(), 2u);
}

TEST_F(RecallToolTest, TheSessionActionGivesTheDirectReply) {
  fake.route("POST", "/api/v1/session/recall",
             replies::json(R"({"results": [{"id": "e1", "title": "T", "kind": "note"}]})"));
  // Shared by the direct and the forwarded call, so both start from the same session state.
  auto sessions = std::make_shared<session::SessionManager>(
      client, qx::testing::fake_client_config(fake.base_url()));
  const auto session_tool =
      make_session_tool(SessionToolHandles{client, sessions, std::make_shared<NoopProductLayer>()});
  const json arguments{{"query", "auth"}, {"include_decisions", false}};
  const ToolOutcome direct = recall(arguments, sessions);
  json forwarded_arguments = arguments;
  // The action is the only difference between the two calls; it must not reach the service, as the
  // comparison of the bodies shows.
  forwarded_arguments["action"] = "recall";
  const ToolOutcome forwarded = session_tool->call(forwarded_arguments);
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(plan_outcome_text(forwarded), plan_outcome_text(direct));
  EXPECT_EQ(outcome_structured(forwarded), outcome_structured(direct));
  const auto recalls = requests_to("/api/v1/session/recall");
  ASSERT_EQ(recalls.size(), 2u);
  // Equal replies alone would not prove that both calls asked the same thing, since the fake
  // answers any body alike.
  EXPECT_EQ(recalls[1].body, recalls[0].body);

  // Through `session`, a refused workspace gives a readable reply with 0 hits.
  fake.route("POST", "/api/v1/session/recall", replies::error(403, "forbidden"));
  EXPECT_TRUE(plan_outcome_text(session_tool->call(forwarded_arguments))
                  .starts_with("Loaded 0 recall hits (workspace access drift)."));
}

}  // namespace
}  // namespace qx::tools::testing
