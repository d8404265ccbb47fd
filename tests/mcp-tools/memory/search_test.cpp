// The memory search: the memory side against the fake service, the document
// side through a scripted stand-in, both under their own time limits; the
// outcome table of the two sources, the merged ranking, the named document,
// and the 30-second cache on a clock the test moves.
#include "mcp-tools/domains/memory/search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/local_result_cache.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/gate.hpp"

namespace qx::tools::memory_search_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::qx::testing::Gate;
using ::qx::testing::Reply;
using types::ClientError;
using types::ClientErrorKind;
using types::Uuid;
namespace replies = ::qx::testing::replies;

// The fixture binds requests to kWs and kProject by default; kOtherWs is what a test passes to
// leave that binding.
constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
constexpr std::string_view kOtherWs = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kDocId = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// Compared as the start of the answer's text, so each must match the search's wording exactly,
// punctuation included.
constexpr std::string_view kMemoryNote =
    "[MEMORY_DEGRADED] Some memory retrieval stages were unavailable; returning scoped fallback "
    "evidence without replaying failed requests.";
constexpr std::string_view kDocsNote =
    "[DOCS_DEGRADED] Document lookup was unavailable; returning scoped memory matches.";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

client::RequestContext bound_to(std::optional<Uuid> workspace, std::optional<Uuid> project) {
  client::RequestContext context;
  context.workspace_id = workspace;
  context.project_id = project;
  return context;
}

std::string text_of(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}
// Needs a result made while services_.structured is on; the optional is dereferenced without a
// check.
json structured_of(const types::ToolResult& result) { return result.structured_content->get(); }

// The document side, scripted per test.
struct ScriptedDocs {
  // Guards the three last_ values, which the search hook writes possibly on another thread. The
  // scripted fields are read without it, so set them before the search starts.
  std::mutex mu;
  std::vector<json> list;
  std::optional<ClientError> search_error;
  std::shared_ptr<Gate> search_hold;  // the search waits for it when set
  std::optional<json> doc;            // the read's reply
  std::optional<ClientError> get_error;
  std::shared_ptr<Gate> get_hold;
  // Atomic because a test reads the counts while a hook that overran its limit may still be
  // running.
  std::atomic<int> searches{0};
  std::atomic<int> picks{0};
  std::atomic<int> gets{0};
  std::optional<std::int64_t> last_limit;
  std::optional<Uuid> last_workspace;
  std::optional<Uuid> last_project;

  // The hooks hold a shared pointer to the script, so a search still waiting after its time limit
  // keeps valid state even when the test has moved on to a new script.
  MemorySearchDocs hooks(const std::shared_ptr<ScriptedDocs>& self) {
    MemorySearchDocs docs;
    docs.search = [self](
                      const client::McpClient&, const std::optional<Uuid>& workspace,
                      const std::optional<Uuid>& project, const std::string&,
                      std::optional<std::int64_t> limit) -> Result<std::vector<json>, ClientError> {
      // Counted before the wait, so a search that later runs out of time is counted too.
      ++self->searches;
      {
        // The lock covers just these writes and is released before the wait below, so a held
        // search does not block a test that takes mu.
        std::lock_guard lock(self->mu);
        self->last_limit = limit;
        self->last_workspace = workspace;
        self->last_project = project;
      }
      // The hold comes before the error check, so a script can be both slow and failing. The 20 s
      // bound is far above the limits the slow cases set.
      if (self->search_hold) self->search_hold->wait_for(20s);
      if (self->search_error) return qx::err(*self->search_error);
      return self->list;
    };
    // The first document flagged exact, as the scoring marks a named one.
    docs.pick = [self](const std::vector<json>& ranked, std::string_view) -> std::optional<json> {
      ++self->picks;
      for (const json& doc : ranked) {
        if (doc.value("exact_match", false)) return doc;
      }
      return std::nullopt;
    };
    docs.get = [self](const client::McpClient&, const Uuid&) -> Result<json, ClientError> {
      ++self->gets;
      if (self->get_hold) self->get_hold->wait_for(20s);
      if (self->get_error) return qx::err(*self->get_error);
      return self->doc.value_or(json::object());
    };
    // The "DOC " prefix makes the rendered document easy to find in the answer's text.
    docs.render = [](const json& reply) { return "DOC " + reply.value("title", std::string()); };
    return docs;
  }
  // Lets held hooks finish. Call it before dropping a script or shutting the runtime down, since
  // otherwise the hook sits on its gate until the wait ends.
  void release() {
    if (search_hold) search_hold->open();
    if (get_hold) get_hold->open();
  }
};

// The exact flag is what the scripted pick looks at; the score only affects the ranking.
json doc(std::string_view id, std::string_view title, std::int64_t score, bool exact = false) {
  return json{{"id", id},
              {"title", title},
              {"content", "Body of " + std::string(title)},
              {"doc_type", "runbook"},
              {"match_score", score},
              {"match_source", "term_overlap"},
              {"exact_match", exact}};
}

// Memory scores are fractions, unlike the integer match_score of documents; the search brings both
// to one scale, for example 0.5 to 150.
json memory_hit(std::string_view id, double score, std::string_view content = "a fact") {
  return json{{"id", id}, {"score", score}, {"content", content}, {"node_type", "fact"}};
}

// Wires a real client to the fake service, a runtime of its own, a scripted document side and a
// local cache on a hand-moved clock. Tests change services_, docs_ or the memory route and then
// call search or search_ok.
class MemorySearchTest : public ::testing::Test {
 public:
  MemorySearchTest() {
    types::ClientConfig config;
    config.base_url = fake->base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client::McpClientOptions options;
    // Waits the client makes through its sleeper return at once, so they cost the tests no real
    // time.
    options.sleeper = [](std::chrono::milliseconds) {};
    client_.emplace(client::new_mcp_client(std::move(config), std::move(options)).value());
    // The current runtime is set through a static call, so the earlier one is remembered and put
    // back; otherwise the pointer would outlive this fixture's runtime.
    previous_runtime_ = types::Runtime::current();
    types::Runtime::set_current(&runtime_);
    fresh_cache();
    services_.docs = docs_->hooks(docs_);
    services_.structured = true;
    route_memory(replies::json(R"({"results":[]})"));
  }
  // The order matters: opening the gates and ending the fake service frees tasks stuck on either
  // side, so that the shutdown can finish within its 10 s. With a gate still closed, a hook could
  // wait up to 20 s.
  ~MemorySearchTest() override {
    docs_->release();
    fake.reset();  // a request still waiting for its answer fails now
    runtime_.shutdown(types::Deadline::after(10s));
    types::Runtime::set_current(previous_runtime_);
  }

  void route_memory(Reply reply) { fake->route("POST", "/api/v1/memory/search", std::move(reply)); }
  // The memory search answers long after every limit of the test.
  void hold_memory() { route_memory(replies::slow(replies::json(R"({"results":[]})"), 60s)); }
  // services_.cache is a plain pointer, so it must be set again each time cache_ is replaced. The
  // clock callback reads now_ through this, which is how moving now_ ages the entries.
  void fresh_cache() {
    cache_ = std::make_unique<LocalResultCache>(64, [this] { return now_; });
    services_.cache = cache_.get();
  }
  std::size_t memory_requests() const { return fake->request_count(); }
  // Needs at least one request. The document side is scripted and does not reach the fake service,
  // so the last request is the last memory search.
  json last_memory_body() const { return json::parse(fake->requests().back().body); }

  // Runs the search as `scope` inside a request bound to kWs/kProject.
  Result<types::ToolResult, ClientError> search(
      json input, std::optional<std::string> scope = std::string("caller-1"),
      std::optional<client::RequestContext> context = bound_to(uuid(kWs), uuid(kProject))) {
    // An empty optional leaves its layer out altogether: no caller scope, or no request context.
    // That differs from a context whose ids are empty.
    auto run = [&] { return memory_search_poll(*client_, input, services_); };
    auto in_context = [&] {
      if (!context) return run();
      return client::with_request_context(*context, run);
    };
    if (!scope) return in_context();
    return client::with_request_user_scope(*scope, in_context);
  }
  // A failed search is recorded as a test failure and gives an empty ToolResult, so the test goes
  // on from there.
  types::ToolResult search_ok(json input,
                              std::optional<std::string> scope = std::string("caller-1")) {
    auto result = search(std::move(input), std::move(scope));
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : types::to_string(result.error()));
    return result.ok() ? std::move(result).value() : types::ToolResult{};
  }

  // Held in an optional so that the destructor can end the service early, before the runtime is
  // shut down.
  std::optional<::qx::testing::FakeService> fake{std::in_place};
  std::optional<client::McpClient> client_;
  types::Runtime runtime_{4};
  types::Runtime* previous_runtime_ = nullptr;
  LocalResultCache::Clock::time_point now_ = LocalResultCache::Clock::time_point{} + 1000h;
  std::unique_ptr<LocalResultCache> cache_;
  std::shared_ptr<ScriptedDocs> docs_ = std::make_shared<ScriptedDocs>();
  MemorySearchServices services_;
};

TEST_F(MemorySearchTest, RefusalsSendNothing) {
  struct Case {
    json input;
    std::string message;
  };
  // A missing query and a blank one get different messages. The ideographic space U+3000 counts as
  // blank, and an array is read by position, with the query first.
  const Case cases[] = {
      {json::object(), "missing field `query`"},
      {json{{"workspace_id", kWs}}, "missing field `query`"},
      {json{{"query", "  "}}, "query is required"},
      {json{{"query", "\u3000\t\n"}}, "query is required"},
      {json::array({"  ", nullptr, nullptr, nullptr, nullptr}), "query is required"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input.dump());
    auto result = search(k.input);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(types::to_string(result.error()), "Validation error: " + k.message);
  }
  // Wrong shapes are refused with the decoder's own text.
  for (const json& bad : {json(5), json{{"query", 7}}, json::array({"q", nullptr}),
                          json{{"query", "q"}, {"limit", "ten"}}}) {
    // The two-element array is refused for its shape, while the five-element one above gets as far
    // as the blank-query check.
    SCOPED_TRACE(bad.dump());
    auto result = search(bad);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ClientErrorKind::Validation);
  }
  // Validation comes before either source is asked, so both counts stay at zero.
  EXPECT_EQ(memory_requests(), 0u);
  EXPECT_EQ(docs_->searches.load(), 0);
}

// A failing document side only degrades the answer. On the memory side a timeout, a dropped
// connection and the statuses 408, 500, 502, 503 and 504 degrade it too, but 400, 404 and 501 are
// returned as errors even when documents were found. When both sides fail, the memory error is the
// one returned.
TEST_F(MemorySearchTest, OutcomeOfTheTwoSources) {
  // Small limits keep the slow cases short, and each source runs against its own.
  services_.limits.memory = 400ms;
  services_.limits.docs = 150ms;
  enum class Docs { list, error, slow };
  struct Case {
    const char* name;
    std::function<void(MemorySearchTest&)> memory;
    Docs docs;
    // Success: the degraded sources; failure: the error's display text.
    std::optional<json> sources;
    std::string error = {};
  };
  // Wraps a reply in a function so that the route is installed inside the loop, once the state of
  // the previous case is gone.
  const auto answers = [](Reply r) { return [r](MemorySearchTest& t) { t.route_memory(r); }; };
  const json hits = json{{"results", json::array({memory_hit("n-1", 0.9)})}};
  // json{"docs"} in braces is a one-element array, not a string, and so compares directly with
  // degraded_sources. An empty optional in that place means the search must fail with the text
  // that follows. The "6 seconds" of the timeout text does not follow the 400 ms set here.
  const Case cases[] = {
      {"both answer", answers(replies::json(hits.dump())), Docs::list, json::array()},
      {"docs fail", answers(replies::json(hits.dump())), Docs::error, json{"docs"}},
      {"docs too slow", answers(replies::json(hits.dump())), Docs::slow, json{"docs"}},
      {"memory 503", answers(replies::error(503, "busy")), Docs::list, json{"memory"}},
      {"memory 500", answers(replies::error(500, "boom")), Docs::list, json{"memory"}},
      {"memory 502", answers(replies::error(502, "gw")), Docs::list, json{"memory"}},
      {"memory 504", answers(replies::error(504, "gw")), Docs::list, json{"memory"}},
      {"memory 408", answers(replies::error(408, "slow")), Docs::list, json{"memory"}},
      {"memory unreachable", answers(replies::dropped()), Docs::list, json{"memory"}},
      {"memory too slow", [](MemorySearchTest& t) { t.hold_memory(); }, Docs::list, json{"memory"}},
      {"memory 501", answers(replies::error(501, "nope")), Docs::list, std::nullopt,
       "HTTP error (501): nope"},
      {"memory 400", answers(replies::error(400, "bad")), Docs::list, std::nullopt,
       "HTTP error (400): bad"},
      {"memory 404", answers(replies::error(404, "gone")), Docs::list, std::nullopt,
       "HTTP error (404): gone"},
      {"memory 503, docs fail", answers(replies::error(503, "busy")), Docs::error, std::nullopt,
       "HTTP error (503): busy"},
      {"memory too slow, docs too slow", [](MemorySearchTest& t) { t.hold_memory(); }, Docs::slow,
       std::nullopt, "Request timeout after 6 seconds"},
      {"memory 400, docs fail", answers(replies::error(400, "bad")), Docs::error, std::nullopt,
       "HTTP error (400): bad"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cases all send the same query, so both the client's cache and the local one must be
    // emptied, or an earlier case could supply the answer.
    client_->cache().clear();
    fresh_cache();
    // Must come before docs_ is replaced: release() works on the current script, and the old gate
    // could not be reached through it afterwards.
    docs_->release();
    docs_ = std::make_shared<ScriptedDocs>();
    docs_->list = {doc(kDocId, "Deploy runbook", 200)};
    if (k.docs == Docs::error)
      docs_->search_error =
          ClientError::Http{500, "docs down", types::ApiErrorCode::UnknownError, std::nullopt};
    if (k.docs == Docs::slow) docs_->search_hold = std::make_shared<Gate>();
    // The hooks are tied to one script, so they have to be rebuilt for the new one.
    services_.docs = docs_->hooks(docs_);
    k.memory(*this);

    auto result = search(json{{"query", "deploy"}});
    if (!k.sources) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(types::to_string(result.error()), k.error);
      continue;
    }
    ASSERT_TRUE(result.ok()) << types::to_string(result.error());
    const json s = structured_of(*result);
    const std::string text = text_of(*result);
    EXPECT_EQ(s["degraded_sources"], *k.sources);
    EXPECT_EQ(s["degraded"], !k.sources->empty());
    // Each degraded source has a note of its own at the start of the text, and neither may appear
    // for the other or for a full answer.
    const bool memory_down = k.sources->size() == 1 && (*k.sources)[0] == "memory";
    const bool docs_down = k.sources->size() == 1 && (*k.sources)[0] == "docs";
    EXPECT_EQ(text.starts_with(kMemoryNote), memory_down);
    EXPECT_EQ(text.starts_with(kDocsNote), docs_down);
    if (memory_down) {
      EXPECT_EQ(s["memory_degraded_reason"], "memory_search_unavailable");
      // With no reply to pass on, the raw part is a made-up empty result that carries the reason,
      // so readers of raw_memory_search still find an object of the usual form.
      EXPECT_EQ(s["raw_memory_search"],
                json::parse(R"({"degraded":true,)"
                            R"("degraded_reason":"memory_search_unavailable",)"
                            R"("results":[],"total":0})"));
      ASSERT_EQ(s["results"].size(), 1u);
      EXPECT_EQ(s["results"][0]["entity_type"], "doc");
    }
    if (docs_down) {
      // A failed document search shows as an empty list, not as null.
      EXPECT_EQ(s["doc_matches"], json::array());
      ASSERT_EQ(s["results"].size(), 1u);
      EXPECT_EQ(s["results"][0]["entity_type"], "memory");
      EXPECT_TRUE(s["memory_degraded_reason"].is_null());
    }
    if (k.sources->empty()) {
      EXPECT_EQ(s["results"].size(), 2u);
    }
  }
}

// Here the service answers normally but declares itself degraded. Three known reasons pass through
// unchanged; other text, a non-string or no reason becomes "memory_search_degraded". The flag must
// be the boolean true: with false or the string "true" the reason is ignored.
TEST_F(MemorySearchTest, ServiceDegradationReason) {
  struct Case {
    json reply;
    json reason;
  };
  const Case cases[] = {
      {json{{"degraded", true}, {"degraded_reason", "vector_timeout"}, {"results", json::array()}},
       "vector_timeout"},
      {json{{"degraded", true}, {"degraded_reason", "vector_unavailable"}}, "vector_unavailable"},
      {json{{"degraded", true}, {"degraded_reason", "memory_search_unavailable"}},
       "memory_search_unavailable"},
      {json{{"degraded", true}, {"degraded_reason", "disk on fire"}}, "memory_search_degraded"},
      {json{{"degraded", true}, {"degraded_reason", 5}}, "memory_search_degraded"},
      {json{{"degraded", true}}, "memory_search_degraded"},
      {json{{"degraded", false}, {"degraded_reason", "vector_timeout"}}, nullptr},
      {json{{"degraded", "true"}, {"degraded_reason", "vector_timeout"}}, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.dump());
    client_->cache().clear();
    route_memory(replies::json(k.reply.dump()));
    // The reply's text is part of the query, which gives each case its own local cache key; that
    // cache is not emptied between cases.
    const auto result = search_ok(json{{"query", "q " + k.reply.dump()}});
    const json s = structured_of(result);
    EXPECT_EQ(s["memory_degraded_reason"], k.reason);
    EXPECT_EQ(s["degraded"], !k.reason.is_null());
    EXPECT_EQ(text_of(result).starts_with(kMemoryNote), !k.reason.is_null());
    // The reply itself is passed on as received, unknown reasons included; the mapping touches
    // only memory_degraded_reason.
    EXPECT_EQ(s["raw_memory_search"], k.reply);
  }
}

TEST_F(MemorySearchTest, MergedRankingAndLimits) {
  // Memory scores are multiplied by 300 and rounded: 0.99 gives 297, 0.5 gives 150, 0.00167 gives
  // 0.501 and so 1, and 0.0016 gives 0.48 and so 0. Document scores are used as they are.
  route_memory(replies::json(
      json{{"results", json::array({memory_hit("m-half", 0.5), memory_hit("m-tiny", 0.0016),
                                    memory_hit("m-small", 0.00167), memory_hit(kDocId, 0.99)})}}
          .dump()));
  docs_->list = {doc("d-low", "Low", 1), doc("d-tie", "Tie", 150), doc(kDocId, "Both", 400)};
  const auto result = search_ok(json{{"query", "anything"}});
  const json s = structured_of(result);
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const json& m : s["results"]) order.emplace_back(m["id"], m["score"]);
  // On equal scores the document goes first, as at 150 and at 1. An id found by both sources is
  // not merged: kDocId appears once as a document with 400 and once as a memory with 297.
  const std::vector<std::pair<std::string, std::int64_t>> want = {{std::string(kDocId), 400},
                                                                  {std::string(kDocId), 297},
                                                                  {"d-tie", 150},
                                                                  {"m-half", 150},
                                                                  {"d-low", 1},
                                                                  {"m-small", 1},
                                                                  {"m-tiny", 0}};
  EXPECT_EQ(order, want);
  EXPECT_EQ(s["memory_results"].size(), 4u);
  EXPECT_EQ(s["doc_matches"], json(docs_->list));

  struct LimitCase {
    json limit;
    std::size_t kept;
  };
  std::vector<json> many_hits;
  for (int i = 0; i < 40; ++i) many_hits.push_back(memory_hit("m" + std::to_string(i), 0.1));
  route_memory(replies::json(json{{"results", many_hits}}.dump()));
  // The merged list is clamped to 1 through 25 entries, and a null limit means 10: -5 keeps 1 and
  // 100 keeps 25. The memory_results list is not cut and holds all 40.
  const LimitCase limits[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {25, 25}, {100, 25}, {nullptr, 10}};
  for (const LimitCase& k : limits) {
    SCOPED_TRACE(k.limit.dump());
    const auto out = search_ok(json{{"query", "many"}, {"limit", k.limit}});
    EXPECT_EQ(structured_of(out)["results"].size(), k.kept);
    EXPECT_EQ(structured_of(out)["memory_results"].size(), 40u);
    // Both sources get the limit as given.
    EXPECT_EQ(last_memory_body()["limit"], k.limit);
    // The hook may have written last_limit on another thread, so it is read under the lock.
    std::lock_guard lock(docs_->mu);
    EXPECT_EQ(docs_->last_limit ? json(*docs_->last_limit) : json(), k.limit);
  }
}

// Twice as many hits as a reply holds: it keeps the first
// REPLY_LIST_KEEP, yet every hit is ranked, so the best count wherever they
// stand; a reply read so is not kept for a repeat, which asks again.
TEST_F(MemorySearchTest, AVeryLongReplyStillGivesTheBestHits) {
  // One more than twice the kept count, so the middle index kHits / 2 equals REPLY_LIST_KEEP, the
  // first position past the kept part.
  constexpr std::size_t kHits = 2 * client::REPLY_LIST_KEEP + 1;
  // One standout lies within the kept part, one just past it and one at the very end, so two of
  // the three best are found only if dropped hits are ranked as well. The scores are strings
  // because the reply is assembled as text.
  const std::map<std::size_t, std::string> standouts = {
      {7, "0.9"}, {kHits / 2, "0.95"}, {kHits - 1, "0.8"}};
  route_memory(replies::long_list("results", kHits, [&](std::size_t i) {
    const auto it = standouts.find(i);
    return R"({"content":"a fact","id":"m)" + std::to_string(i) +
           R"(","node_type":"fact","score":)" +
           (it != standouts.end() ? it->second : std::string("0.1")) + "}";
  }));
  services_.limits.memory = 60s;  // the sanitized build reads slowly
  const json input{{"query", "long"}, {"limit", 4}};
  const auto result = search_ok(input);
  const json s = structured_of(result);
  std::vector<std::string> ids;
  for (const json& m : s["results"]) ids.push_back(m["id"]);
  // The scores 0.95, 0.9 and 0.8 come first whatever their position. The fourth place is a tie
  // among the 0.1 hits, which goes to the earliest, m0.
  EXPECT_EQ(ids, (std::vector<std::string>{"m" + std::to_string(kHits / 2), "m7",
                                            "m" + std::to_string(kHits - 1), "m0"}));
  EXPECT_TRUE(text_of(result).starts_with("Found 4 memory/doc matches for \"long\""));
  EXPECT_EQ(s["memory_results"].size(), client::REPLY_LIST_KEEP);
  EXPECT_EQ(s["raw_memory_search"]["results"].size(), client::REPLY_LIST_KEEP);
  // The total still reports the full number of hits, although the list beside it holds fewer.
  EXPECT_EQ(s["raw_memory_search"]["total"], kHits);

  const std::size_t asked = memory_requests();
  EXPECT_EQ(structured_of(search_ok(input))["results"], s["results"]);
  EXPECT_EQ(memory_requests(), asked + 1);
}

TEST_F(MemorySearchTest, MatchesOfUnusualHitsAndDocs) {
  // Each hit lacks or spoils the usual fields in its own way, so that the fallbacks for id,
  // preview, type and score are used. The bare string is not dropped; it becomes a match made of
  // defaults.
  const json hits = json::array({
      json{{"node_id", "from-node-id"},
           {"score", "high"},
           {"type", "  lesson  "},
           {"details", "  line one\nline two  "}},
      json{{"id", 5},
           {"node_id", "ignored"},
           {"metadata",
            {{"node_id", "meta-id"}, {"summary", "meta summary"}, {"original_type", "insight"}}}},
      json{{"id", "h-3"},
           {"content", "   "},
           {"highlights", json::array({"first highlight"})},
           {"result_type", "event"},
           {"node_type", " "}},
      json("not an object"),
  });
  route_memory(replies::json(json{{"results", hits}}.dump()));
  // Neither score is usable as a signed 64-bit integer: 12.5 is a fraction, and the second value
  // is the largest unsigned 64-bit number. Both count as 0.
  docs_->list = {json{{"match_score", 12.5}},
                 json{{"id", "d-2"}, {"content", ""}, {"match_score", 18446744073709551615ULL}}};
  const json s = structured_of(search_ok(json{{"query", "odd"}}));
  std::map<std::string, json> by_id;
  // The entity type is part of the key because a memory and a document both end up with the id
  // "unknown" and would overwrite each other.
  for (const json& m : s["results"])
    by_id[m["id"].get<std::string>() + m["entity_type"].get<std::string>()] = m;
  const json& a = by_id.at("from-node-idmemory");
  // Text is trimmed and its line break becomes a space; the type is trimmed likewise. The score
  // "high" is not a number and counts as 0.
  EXPECT_EQ(a["preview"], "line one line two");
  EXPECT_EQ(a["node_type"], "lesson");
  EXPECT_EQ(a["score"], 0);
  // The id 5 is not a string, so the id is taken from the metadata, ahead of the top-level
  // node_id. Preview and type come from the metadata as well.
  const json& b = by_id.at("meta-idmemory");
  EXPECT_EQ(b["preview"], "meta summary");
  EXPECT_EQ(b["node_type"], "insight");
  // Blank values count as missing: the content of spaces gives way to the first highlight, and the
  // blank node_type to result_type.
  const json& c = by_id.at("h-3memory");
  EXPECT_EQ(c["preview"], "first highlight");
  EXPECT_EQ(c["node_type"], "event");
  const json& d = by_id.at("unknownmemory");
  EXPECT_TRUE(d["preview"].is_null());
  EXPECT_EQ(d["node_type"], "unknown");
  EXPECT_EQ(d["match_source"], "memory_search");
  const json& e = by_id.at("unknowndoc");
  EXPECT_EQ(e["title"], "Untitled");
  EXPECT_EQ(e["score"], 0);
  EXPECT_TRUE(e["preview"].is_null());
  EXPECT_EQ(e["doc_type"], "unknown");
  EXPECT_EQ(e["match_source"], "unknown");
  const json& f = by_id.at("d-2doc");
  // Content that is present but empty gives an empty preview, while the document above, with no
  // content at all, gives null.
  EXPECT_EQ(f["preview"], "");
  EXPECT_EQ(f["score"], 0);
}

TEST_F(MemorySearchTest, EffectiveScopeOfTheSources) {
  struct Case {
    const char* name;
    json input;
    std::optional<client::RequestContext> context;
    std::optional<std::string_view> workspace;
    std::optional<std::string_view> project;
  };
  const client::RequestContext bound = bound_to(uuid(kWs), uuid(kProject));
  // A valid UUID in the input wins over the context, and one that does not parse is treated as not
  // given. The context's project is used only while the effective workspace is the context's own:
  // asking for kOtherWs drops kProject unless the input names a project itself.
  const Case cases[] = {
      {"the request's scope", json::object(), bound, kWs, kProject},
      {"a workspace that is no UUID is ignored", json{{"workspace_id", "my-ws"}}, bound, kWs,
       kProject},
      {"another workspace searches all of it", json{{"workspace_id", kOtherWs}}, bound, kOtherWs,
       std::nullopt},
      {"the same workspace keeps the project", json{{"workspace_id", kWs}}, bound, kWs, kProject},
      {"an explicit project", json{{"workspace_id", kOtherWs}, {"project_id", kProject}}, bound,
       kOtherWs, kProject},
      {"a project that is no UUID", json{{"project_id", "proj"}}, bound, kWs, kProject},
      {"no request context", json{{"workspace_id", kOtherWs}}, std::nullopt, kOtherWs,
       std::nullopt},
      {"workspace given, context without one", json{{"workspace_id", kOtherWs}},
       bound_to(std::nullopt, uuid(kProject)), kOtherWs, std::nullopt},
      {"nothing at all", json::object(), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    client_->cache().clear();
    // Several cases end in the same scope and so in the same cache key; without a fresh cache the
    // later ones would send no request to look at.
    fresh_cache();
    json input = k.input;
    input["query"] = "scope";
    ASSERT_TRUE(search(input, "caller-1", k.context).ok());
    const json body = last_memory_body();
    // The body is const, so indexing cannot add a key: both ids must be in the request, as null
    // when there is no scope.
    EXPECT_EQ(body["workspace_id"], k.workspace ? json(*k.workspace) : json());
    EXPECT_EQ(body["project_id"], k.project ? json(*k.project) : json());
    std::lock_guard lock(docs_->mu);
    EXPECT_EQ(docs_->last_workspace,
              k.workspace ? std::optional(uuid(*k.workspace)) : std::nullopt);
    EXPECT_EQ(docs_->last_project, k.project ? std::optional(uuid(*k.project)) : std::nullopt);
  }
}

TEST_F(MemorySearchTest, NodeTypeGivenOrGuessedFromTheQuery) {
  struct Case {
    json input;
    json node_types;
  };
  // "decisions" in the query leads to the node type "decision". A given type replaces the guess,
  // and an empty one turns the guess off and sends null.
  const Case cases[] = {
      {json{{"query", "what decisions did we make"}}, json{"decision"}},
      {json{{"query", "what decisions did we make"}, {"node_type", "habit"}}, json{"habit"}},
      {json{{"query", "what decisions did we make"}, {"node_type", ""}}, nullptr},
      {json{{"query", "deploy steps"}}, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.input.dump());
    // The local cache can stay, because the cases differ in query or node_type and both are part
    // of its key.
    client_->cache().clear();
    search_ok(k.input);
    EXPECT_EQ(last_memory_body()["node_types"], k.node_types);
  }
}

TEST_F(MemorySearchTest, NamedDocumentIsReadAndShownFirst) {
  route_memory(replies::json(json{{"results", json::array({memory_hit("n-1", 0.2)})}}.dump()));
  enum class Read { ok, error, slow, skipped };
  struct Case {
    const char* name;
    std::string picked_id;
    Read read;
    bool resolved;
    bool detail_failed;
  };
  // A read that fails or runs out of time adds "doc_detail" to the degraded sources, and the plain
  // match list is shown. An id that is no UUID is not read at all, and this does not count as
  // degraded.
  const Case cases[] = {
      {"read", std::string(kDocId), Read::ok, true, false},
      {"read fails", std::string(kDocId), Read::error, false, true},
      {"read too slow", std::string(kDocId), Read::slow, false, true},
      {"id no UUID", "runbook-7", Read::skipped, false, false},
  };
  services_.limits.doc_detail = 100ms;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    client_->cache().clear();
    fresh_cache();
    docs_->release();
    docs_ = std::make_shared<ScriptedDocs>();
    // The exact flag makes the scripted pick choose the first document. Together with the one
    // memory hit there are 3 matches, the count in the texts below.
    docs_->list = {doc(k.picked_id, "Deploy Runbook", 2200, true), doc("d-2", "Other", 90)};
    docs_->doc = json{{"id", kDocId}, {"title", "Deploy Runbook"}, {"content", "full text"}};
    if (k.read == Read::error)
      docs_->get_error =
          ClientError::Http{404, "gone", types::ApiErrorCode::UnknownError, std::nullopt};
    if (k.read == Read::slow) docs_->get_hold = std::make_shared<Gate>();
    services_.docs = docs_->hooks(docs_);

    const auto result = search_ok(json{{"query", "Deploy Runbook"}});
    const json s = structured_of(result);
    const std::string text = text_of(result);
    // The failed and the slow read count as well, since the hook counts before it waits or fails;
    // only the unparsable id leaves the count at 0.
    EXPECT_EQ(docs_->gets.load(), k.read == Read::skipped ? 0 : 1);
    EXPECT_EQ(s["resolved_doc"], k.resolved ? *docs_->doc : json());
    EXPECT_EQ(s["degraded_sources"], k.detail_failed ? json{"doc_detail"} : json::array());
    if (k.resolved) {
      // The rendered document comes first and the match list follows as related matches. The
      // document that was read stays in that list, hence 3 and not 2.
      EXPECT_TRUE(text.starts_with(
          "Resolved doc query \"Deploy Runbook\".\n\nDOC Deploy Runbook\n\nRelated matches:\n\n"
          "Found 3 memory/doc matches for \"Deploy Runbook\":\n\n"))
          << text;
    } else if (k.detail_failed) {
      // A failed read has no note of its own and uses the one for the document side.
      EXPECT_TRUE(text.starts_with(std::string(kDocsNote) +
                                   "\n\nFound 3 memory/doc matches for \"Deploy Runbook\""))
          << text;
    } else {
      EXPECT_TRUE(text.starts_with("Found 3 memory/doc matches")) << text;
    }
  }
}

// With a zero memory limit no memory request goes out. The document search has its own limit and
// still finds the named document, but its read is skipped and reported as "doc_detail", just like
// a read that failed.
TEST_F(MemorySearchTest, NoDocumentReadOnceTheMemoryLimitHasPassed) {
  services_.limits.memory = 0ms;
  docs_->list = {doc(kDocId, "Deploy Runbook", 2200, true)};
  const json s = structured_of(search_ok(json{{"query", "Deploy Runbook"}}));
  EXPECT_EQ(s["degraded_sources"], (json{"memory", "doc_detail"}));
  EXPECT_EQ(docs_->gets.load(), 0);
  EXPECT_EQ(memory_requests(), 0u);
}

// Without a list of documents there is nothing to pick from, so no read may follow; the empty
// memory answer still makes the search succeed.
TEST_F(MemorySearchTest, NoPickWhenTheDocsSearchFailed) {
  docs_->search_error = ClientError::Network{"down"};
  search_ok(json{{"query", "Deploy Runbook"}});
  EXPECT_EQ(docs_->gets.load(), 0);
}

TEST_F(MemorySearchTest, RepeatsWithinThirtySecondsComeFromTheCache) {
  route_memory(replies::json(json{{"results", json::array({memory_hit("n-1", 0.5)})}}.dump()));
  docs_->list = {doc("d-1", "Doc", 10)};
  const json input = json{{"query", "cache me"}, {"limit", 3}};
  const auto first = search_ok(input);
  client_->cache().clear();  // only the local cache may answer from here on

  now_ += 1s;
  const auto second = search_ok(input);
  // The notice is put before the stored text only; the structured content comes back unchanged.
  EXPECT_EQ(text_of(second),
            "[MEMORY_CACHED] Same memory search as the previous identical call (<30s ago); "
            "returning cached result. Change query/node_type/limit to refresh.\n\n" +
                text_of(first));
  EXPECT_EQ(structured_of(second), structured_of(first));
  now_ += 29s;  // 30 s after the store: still fresh
  EXPECT_TRUE(text_of(search_ok(input)).starts_with("[MEMORY_CACHED]"));
  EXPECT_EQ(memory_requests(), 1u);
  EXPECT_EQ(docs_->searches.load(), 1);

  // The age is counted from the store, and the hits at 1 s and 30 s did not renew it. The entry is
  // still used at exactly 30 s and no longer at 31 s, so a second request goes out.
  now_ += 1s;  // 31 s
  EXPECT_FALSE(text_of(search_ok(input)).starts_with("[MEMORY_CACHED]"));
  EXPECT_EQ(memory_requests(), 2u);

  // What shapes the answer is in the key; another caller has entries of its own.
  client_->cache().clear();
  // The second variant differs by one trailing space: the key takes the query as typed, not
  // trimmed.
  for (const json& other :
       {json{{"query", "cache me"}, {"limit", 4}}, json{{"query", "cache me "}, {"limit", 3}},
        json{{"query", "cache me"}, {"limit", 3}, {"node_type", "fact"}},
        json{{"query", "cache me"}, {"limit", 3}, {"workspace_id", kOtherWs}}}) {
    SCOPED_TRACE(other.dump());
    EXPECT_FALSE(text_of(search_ok(other)).starts_with("[MEMORY_CACHED]"));
  }
  EXPECT_FALSE(text_of(search_ok(input, "caller-2")).starts_with("[MEMORY_CACHED]"));
  EXPECT_TRUE(text_of(search_ok(input, "caller-2")).starts_with("[MEMORY_CACHED]"));
}

TEST_F(MemorySearchTest, DegradedOrUnkeyedAnswersAreNotKept) {
  route_memory(replies::json(R"({"results":[]})"));
  docs_->search_error =
      ClientError::Http{503, "docs busy", types::ApiErrorCode::UnknownError, std::nullopt};
  const json input = json{{"query", "flaky"}};
  // Asked twice, searched twice: an answer degraded by the document side is not stored, so a
  // passing failure is not repeated from the cache.
  search_ok(input);
  search_ok(input);
  EXPECT_EQ(docs_->searches.load(), 2);
  EXPECT_EQ(cache_->size(), 0u);

  docs_->search_error.reset();
  // Without a caller identity, or without any workspace, there is no key.
  ASSERT_TRUE(search(input, std::nullopt).ok());
  ASSERT_TRUE(search(input, std::nullopt).ok());
  ASSERT_TRUE(search(input, "caller-1", std::nullopt).ok());
  ASSERT_TRUE(search(input, "caller-1", std::nullopt).ok());
  // The two degraded searches plus the four without a key make 6; none of them was answered from
  // the cache.
  EXPECT_EQ(docs_->searches.load(), 6);
  EXPECT_EQ(cache_->size(), 0u);
}

TEST_F(MemorySearchTest, EachCallerKeepsEightAndTheCacheSixtyFour) {
  const auto query = [](int caller, int n) {
    return json{{"query", "q" + std::to_string(caller) + "-" + std::to_string(n)}};
  };
  const auto caller = [](int c) { return "caller-" + std::to_string(c); };
  // Nine stores against a limit of eight per caller push out the first, q0-0. The 1 ms steps give
  // every entry its own store time, so the oldest is well defined, and together they stay far
  // below the 30 s lifetime.
  for (int n = 0; n < 9; ++n) {
    search_ok(query(0, n), caller(0));
    now_ += 1ms;
  }
  EXPECT_EQ(cache_->size(), 8u);
  EXPECT_TRUE(text_of(search_ok(query(0, 1), caller(0))).starts_with("[MEMORY_CACHED]"));
  client_->cache().clear();
  EXPECT_FALSE(text_of(search_ok(query(0, 0), caller(0))).starts_with("[MEMORY_CACHED]"));
  now_ += 1ms;  // caller 0 holds 2..8 and 0 again: 2 is now the oldest entry of all

  // Seven more callers with eight entries each make 56, which with the 8 of caller 0 fills the
  // cache to 64 before caller 8 arrives.
  for (int c = 1; c < 8; ++c) {
    for (int n = 0; n < 8; ++n) {
      search_ok(query(c, n), caller(c));
      now_ += 1ms;
    }
  }
  EXPECT_EQ(cache_->size(), 64u);
  search_ok(query(8, 0), caller(8));  // the oldest of all goes, whoever stored it
  EXPECT_EQ(cache_->size(), 64u);
  client_->cache().clear();
  // This miss stores q0-2 again and pushes out the next oldest, q0-3, so q1-0 is still there for
  // the check below.
  EXPECT_FALSE(text_of(search_ok(query(0, 2), caller(0))).starts_with("[MEMORY_CACHED]"));
  EXPECT_TRUE(text_of(search_ok(query(1, 0), caller(1))).starts_with("[MEMORY_CACHED]"));
}

TEST_F(MemorySearchTest, AnswersAboveTheEntryBudgetAreNotKept) {
  // The answer's size grows with a member of the raw reply only, so its
  // text stays the same while the structured JSON grows byte by byte.
  const json input = json{{"query", "budget"}};
  // Clearing the client's cache makes it fetch the newly padded reply; the query is the same for
  // every size.
  const auto answer_with_pad = [&](std::size_t pad) {
    client_->cache().clear();
    route_memory(
        replies::json(json{{"pad", std::string(pad, 'x')}, {"results", json::array()}}.dump()));
    return search_ok(input);
  };
  // The empty pad member is already in this reply, so each later "x" adds exactly one byte to the
  // structured JSON.
  const auto base = answer_with_pad(0);
  const std::size_t base_size = text_of(base).size() + structured_of(base).dump().size();
  ASSERT_LT(base_size, LOCAL_CACHE_ENTRY_BUDGET);
  const std::size_t exact_pad = LOCAL_CACHE_ENTRY_BUDGET - base_size;
  struct Case {
    std::size_t pad;
    bool kept;
  };
  // The budget covers the text plus the dumped structured content and is inclusive: a sum equal to
  // it is kept, one byte more is not.
  for (const Case& k : {Case{exact_pad, true}, Case{exact_pad + 1, false}}) {
    SCOPED_TRACE(k.pad);
    // The measuring call above already stored an answer to the same query; left in place, it would
    // be returned instead of the padded one.
    fresh_cache();
    const auto first = answer_with_pad(k.pad);
    EXPECT_EQ(text_of(first).size() + structured_of(first).dump().size(), base_size + k.pad);
    EXPECT_EQ(cache_->size(), k.kept ? 1u : 0u);
  }
}

// The structured setting is not among the parts of the cache key, so one entry has to serve both
// settings. It must therefore hold the structured content even when the call that stored it
// returned none.
TEST_F(MemorySearchTest, WithoutStructuredContentTheCacheStillKeepsIt) {
  services_.structured = false;
  route_memory(replies::json(json{{"results", json::array({memory_hit("n-1", 0.5)})}}.dump()));
  const json input = json{{"query", "plain"}};
  const auto first = search_ok(input);
  EXPECT_FALSE(first.structured_content.has_value());
  services_.structured = true;
  const auto second = search_ok(input);
  ASSERT_TRUE(second.structured_content.has_value());
  EXPECT_EQ(structured_of(second)["results"][0]["id"], "n-1");
}

TEST(MemorySearchText, MatchPreview) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string e_acute = "\u00e9";
  // 151 two-byte characters, 302 bytes in all: the cut must count characters, since counting bytes
  // would keep only 75 of them.
  std::string many_e;
  for (int i = 0; i < 151; ++i) many_e += e_acute;
  std::string first_150_e;
  for (int i = 0; i < 150; ++i) first_150_e += e_acute;
  // Exactly 150 characters stay whole, and from 151 on the first 150 are followed by "...". Only
  // the newline turns into a space; a carriage return or tab inside the text stays. Trimming at
  // the ends includes U+3000.
  const Case cases[] = {
      {"  one\ntwo  ", "one two"},
      {std::string(150, 'a'), std::string(150, 'a')},
      {std::string(151, 'a'), std::string(150, 'a') + "..."},
      {many_e, first_150_e + "..."},
      {"a\r\nb\tc", "a\r b\tc"},
      {"   ", ""},
      {"", ""},
      {"\u3000wide\u3000", "wide"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(make_match_preview(k.text), k.want);
  }
}

TEST(MemorySearchText, MatchList) {
  const std::vector<json> none;
  EXPECT_EQ(render_memory_search_matches("  auth flow \n", none),
            "No memory or doc matches found for \"auth flow\".");
  // The type "Doc" is not "doc", so the third match shows its node_type and ignores doc_type. An
  // empty node_type is printed as empty brackets, while a missing one reads "unknown". A blank or
  // null preview gets no line, and the non-object is still listed and counted.
  const std::vector<json> matches = {
      json{{"entity_type", "doc"},
           {"doc_type", "runbook"},
           {"id", "d1"},
           {"title", "Deploy"},
           {"preview", "step one"}},
      json{{"entity_type", "doc"}, {"id", "d2"}, {"title", "Bare"}, {"preview", "   "}},
      json{{"entity_type", "Doc"}, {"doc_type", "adr"}, {"node_type", "fact"}, {"title", "Up"}},
      json{{"entity_type", "memory"}, {"node_type", ""}, {"id", "m1"}, {"preview", nullptr}},
      json("not an object"),
  };
  EXPECT_EQ(render_memory_search_matches(" auth ", matches),
            "Found 5 memory/doc matches for \"auth\":\n\n"
            "1. [doc/runbook] **Deploy** (id: d1)\n   step one\n\n"
            "2. [doc/unknown] **Bare** (id: d2)\n\n"
            "3. [fact] **Up** (id: unknown)\n\n"
            "4. [] **Untitled** (id: m1)\n\n"
            "5. [unknown] **Untitled** (id: unknown)\n\n");
}

// Higher scores come first, then documents before memories, then the order of arrival. The string
// "9" is not a number and counts as 0, which puts x below the fives but above -1.
TEST(MemorySearchText, SortIsStableByScoreThenDocsFirst) {
  std::vector<json> matches = {
      json{{"id", "m1"}, {"entity_type", "memory"}, {"score", 5}},
      json{{"id", "d1"}, {"entity_type", "doc"}, {"score", 5}},
      json{{"id", "m2"}, {"entity_type", "memory"}, {"score", 5}},
      json{{"id", "x"}, {"entity_type", "memory"}, {"score", "9"}},
      json{{"id", "d2"}, {"entity_type", "doc"}, {"score", 7}},
      json{{"id", "m3"}, {"entity_type", "memory"}, {"score", -1}},
  };
  sort_search_matches(matches);
  std::vector<std::string> ids;
  for (const json& m : matches) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"d2", "d1", "m1", "m2", "x", "m3"}));
}

TEST(MemorySearchText, CacheKeyParts) {
  const auto key = [](std::optional<std::string> caller, std::optional<Uuid> ws,
                      std::optional<Uuid> project, std::string query,
                      std::optional<std::string> node_type, std::optional<std::int64_t> limit) {
    return memory_search_cache_key(caller, ws, project, query, node_type, limit);
  };
  const auto base = key("c", uuid(kWs), uuid(kProject), "q", "fact", 5);
  ASSERT_TRUE(base);
  EXPECT_TRUE(base->starts_with("memory-search-local:v2:"));
  // The part after the prefix has a fixed length of 64 characters, whatever the length of the
  // query.
  EXPECT_EQ(base->size(), std::string("memory-search-local:v2:").size() + 64);
  EXPECT_EQ(base, key("c", uuid(kWs), uuid(kProject), "q", "fact", 5));
  // Each key differs from the base in one part. A missing node_type and an empty one are told
  // apart from "fact", and a missing project still gives a key.
  const std::optional<std::string> others[] = {
      key("d", uuid(kWs), uuid(kProject), "q", "fact", 5),
      key("c", uuid(kOtherWs), uuid(kProject), "q", "fact", 5),
      key("c", uuid(kWs), std::nullopt, "q", "fact", 5),
      key("c", uuid(kWs), uuid(kProject), "q ", "fact", 5),
      key("c", uuid(kWs), uuid(kProject), "q", std::nullopt, 5),
      key("c", uuid(kWs), uuid(kProject), "q", "", 5),
      key("c", uuid(kWs), uuid(kProject), "q", "fact", std::nullopt),
      key("c", uuid(kWs), uuid(kProject), "q", "fact", 50),
  };
  for (const auto& other : others) {
    ASSERT_TRUE(other);
    EXPECT_NE(*other, *base);
  }
  // The caller and the workspace are required: without either there is no key and so no caching,
  // which keeps answers from being shared between callers that cannot be told apart.
  EXPECT_FALSE(key(std::nullopt, uuid(kWs), uuid(kProject), "q", "fact", 5));
  EXPECT_FALSE(key("c", std::nullopt, uuid(kProject), "q", "fact", 5));
}

}  // namespace
}  // namespace qx::tools::memory_search_test
