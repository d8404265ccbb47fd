// The memory search call against the fake service: the body it builds from
// the type filters and the configured scope, its ten-second cache per user,
// the degraded replies it does not keep and its time limit; and the query
// classification that narrows a search.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cache_clock.hpp"
#include "mcp-client/calls/memory_search.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/gate.hpp"

namespace qx::testing::calls_memory_search {
namespace {

using namespace std::chrono_literals;
using client::MemorySearchRequest;
using nlohmann::json;
using types::ClientErrorKind;
using types::Uuid;

// The given ids and the configured ids all differ, so an id found in a body shows whether it came
// from the request or from the configuration.
constexpr std::string_view kWs = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProject = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
constexpr std::string_view kDefaultWs = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view kDefaultProject = "66666666-7777-4888-9999-aaaaaaaaaaaa";

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

using Names = std::vector<std::string>;

class MemorySearchCallTest : public CachedCallsTest {
 protected:
  void SetUp() override {
    fake.route("POST", "/api/v1/memory/search", replies::json(R"({"results":[]})"));
  }
  // Adds the comparison result, 0 or 1, for each recorded request, so a call answered from the
  // cache leaves the count unchanged. The count runs from the start of the test or the last
  // clear_requests.
  std::size_t searches() {
    std::size_t n = 0;
    for (const auto& r : fake.requests())
      n += r.method == "POST" && r.path == "/api/v1/memory/search";
    return n;
  }
  // Needs at least one recorded request, since back() on an empty list is undefined; callers first
  // assert that a search succeeded.
  json last_body() { return json::parse(fake.requests().back().body); }
};

// Names are trimmed, lowercased and joined with underscores; blanks and repeats are dropped, and
// node_type goes after node_types. Without event types, those node types that are also event types
// fill them in: "lesson" does, "habit" and "fact" do not. Given event types are normalised but not
// filtered, so "made up" goes out as made_up.
TEST_F(MemorySearchCallTest, TypeFiltersShapeNodeAndEventTypes) {
  struct Case {
    const char* name;
    std::optional<std::string> node_type;
    std::optional<Names> node_types;
    // Plain braces in a case leave this unset, while Names{} sets it to an empty list. Both lead
    // to derived events: the last case passes Names{} and still expects "decision".
    std::optional<Names> event_types;
    // Braces around a single string build a one-element array in nlohmann::json, and json() is
    // null, the value sent when no type remains.
    json want_nodes;
    json want_events;
  };
  const Case cases[] = {
      {"spaced capitals",
       "Command Execution",
       {},
       {},
       json{"command_execution"},
       json{"command_execution"}},
      {"repeat kept once",
       {},
       Names{"lesson", "  LESSON ", "habit"},
       {},
       json{"lesson", "habit"},
       json{"lesson"}},
      {"no event type among nodes", {}, Names{"habit", "fact"}, {}, json{"habit", "fact"}, json()},
      {"explicit events unfiltered",
       "lesson",
       {},
       Names{"status-update", "made up"},
       json{"lesson"},
       json{"status_update", "made_up"}},
      {"nothing", {}, {}, {}, json(), json()},
      {"run-together forms",
       {},
       Names{"fileoperation", "CommandExecution", " ", ""},
       {},
       json{"file_operation", "command_execution"},
       json{"file_operation", "command_execution"}},
      {"node type appended last", "decision", Names{"fact"}, Names{}, json{"fact", "decision"},
       json{"decision"}},
  };
  auto c = make_client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MemorySearchRequest request{.query = "q",
                                .workspace_id = uuid(kWs),
                                .node_type = k.node_type,
                                .node_types = k.node_types,
                                .event_types = k.event_types};
    // Called outside a user scope, so it reaches the fake and last_body reads this case's request,
    // not an earlier one.
    ASSERT_TRUE(client::memory_search_cached(c, request).ok());
    const json body = last_body();
    // body is const, and operator[] on a const json needs the key to exist, so both members must
    // be in the body even when their value is null.
    EXPECT_EQ(body["node_types"], k.want_nodes);
    EXPECT_EQ(body["event_types"], k.want_events);
  }
}

TEST_F(MemorySearchCallTest, BodyTextScopeAndLimit) {
  // The this-> is required: the new local already hides the member function of the same name
  // inside its own initializer.
  auto config = this->config();
  config.default_workspace_id = std::string(kDefaultWs);
  config.default_project_id = std::string(kDefaultProject);
  auto c = make_client(config);
  struct Case {
    const char* name;
    std::optional<Uuid> workspace;
    std::optional<Uuid> project;
    // Sent as given, with no clamping: -5 and 0 arrive unchanged, and an unset limit arrives as
    // null.
    std::optional<std::int64_t> limit;
    std::string want;
  };
  const std::string q = R"("query":"a&b=c/ ..d \u00e9\u6f22")";
  const Case cases[] = {
      {"explicit workspace drops the default project",
       uuid(kWs),
       {},
       -5,
       R"({"event_types":null,"limit":-5,"node_types":null,"project_id":null,)" + q +
           R"(,"workspace_id":")" + std::string(kWs) + "\"}"},
      {"both defaults",
       {},
       {},
       {},
       R"({"event_types":null,"limit":null,"node_types":null,"project_id":")" +
           std::string(kDefaultProject) + "\"," + q + R"(,"workspace_id":")" +
           std::string(kDefaultWs) + "\"}"},
      {"given project, default workspace",
       {},
       uuid(kProject),
       0,
       R"({"event_types":null,"limit":0,"node_types":null,"project_id":")" + std::string(kProject) +
           "\"," + q + R"(,"workspace_id":")" + std::string(kDefaultWs) + "\"}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MemorySearchRequest request{.query = "a&b=c/ ..d \u00e9\u6f22",
                                .workspace_id = k.workspace,
                                .project_id = k.project,
                                .limit = k.limit};
    ASSERT_TRUE(client::memory_search_cached(c, request).ok());
    const auto seen = fake.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/v1/memory/search");
    EXPECT_EQ(json::parse(seen.body), json::parse(k.want));
    // Members go out in byte order of their names.
    EXPECT_EQ(seen.body, json::parse(k.want).dump());
  }
}

// With neither a given nor a configured workspace the search is still sent, not refused.
TEST_F(MemorySearchCallTest, NoWorkspaceAnywhereSendsNull) {
  auto c = make_client();
  ASSERT_TRUE(client::memory_search_cached(c, MemorySearchRequest{.query = "x"}).ok());
  EXPECT_TRUE(last_body()["workspace_id"].is_null());
  EXPECT_TRUE(last_body()["project_id"].is_null());
}

// One entry belongs to one user and one body. The counts run 1 for user-a, 2 for user-b, 3 and 4
// for the two calls without a user, 5 for the changed limit and 6 after expiry.
TEST_F(MemorySearchCallTest, RepeatsOfOneUserComeFromTheCacheForTenSeconds) {
  auto c = cached_client();
  const MemorySearchRequest request{.query = "auth", .workspace_id = uuid(kWs)};
  // An ASSERT inside the lambda returns from the lambda alone, so the request counts after it are
  // still checked.
  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(client::memory_search_cached(c, request).ok());
    clock.advance(3s);
    auto again = client::memory_search_cached(c, request);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, json::parse(R"({"results":[]})"));
  });
  EXPECT_EQ(searches(), 1u);
  // Another user, and a caller without a scope key, each ask the service.
  client::with_request_user_scope(
      "user-b", [&] { ASSERT_TRUE(client::memory_search_cached(c, request).ok()); });
  ASSERT_TRUE(client::memory_search_cached(c, request).ok());
  ASSERT_TRUE(client::memory_search_cached(c, request).ok());
  EXPECT_EQ(searches(), 4u);
  // A different body is a different entry.
  client::with_request_user_scope("user-a", [&] {
    auto other = request;
    other.limit = 3;
    ASSERT_TRUE(client::memory_search_cached(c, other).ok());
  });
  EXPECT_EQ(searches(), 5u);
  // The hit at 3 s did not renew the entry: counted from that hit only 8 s have passed, and a
  // renewed entry would still have answered.
  clock.advance(8s);  // 11 s after the first store
  client::with_request_user_scope(
      "user-a", [&] { ASSERT_TRUE(client::memory_search_cached(c, request).ok()); });
  EXPECT_EQ(searches(), 6u);
}

// Only the boolean true marks a reply as degraded; the string "true" does not. The flag is found
// below up to three nested data objects, while a fourth level or an array under data hides it, and
// such a reply is kept.
TEST_F(MemorySearchCallTest, DegradedRepliesAreReturnedButNotKept) {
  struct Case {
    const char* reply;
    bool kept;
  };
  const Case cases[] = {
      {R"({"degraded":true,"results":[]})", false},
      {R"({"data":{"degraded":true,"results":[]}})", false},  // the envelope is unwrapped first
      {R"({"data":{"data":{"data":{"degraded":true}}}})", false},
      {R"({"data":{"data":{"data":{"data":{"degraded":true}}}}})", true},
      {R"({"degraded":"true","results":[]})", true},
      {R"({"degraded":false})", true},
      {R"({"data":[{"degraded":true}]})", true},
  };
  auto c = cached_client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    // Each case sends the same body for the same user, so a reply kept from the case before would
    // answer this one if the cache were not cleared.
    c.cache().clear();
    fake.route("POST", "/api/v1/memory/search", replies::json(k.reply));
    fake.clear_requests();
    client::with_request_user_scope("user-a", [&] {
      const MemorySearchRequest request{.query = "q", .workspace_id = uuid(kWs)};
      auto first = client::memory_search_cached(c, request);
      ASSERT_TRUE(first.ok());
      ASSERT_TRUE(client::memory_search_cached(c, request).ok());
    });
    EXPECT_EQ(searches(), k.kept ? 1u : 2u);
  }
}

TEST_F(MemorySearchCallTest, RepliesReadFromOverAMebibyteAreReturnedButNotKept) {
  // Bodies of exactly the limit and one byte past it, read under a bound
  // that cuts nothing.
  const auto body_of = [](std::size_t size) {
    const std::string head = R"({"results":[{"title":")";
    const std::string tail = R"("}]})";
    // The sizes are unsigned, so size must be at least the length of head and tail together, or
    // the subtraction wraps to a huge count.
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  auto c = cached_client();
  for (const auto& [size, kept] : {std::pair{client::RESPONSE_CACHE_REPLY_LIMIT, true},
                                   std::pair{client::RESPONSE_CACHE_REPLY_LIMIT + 1, false}}) {
    SCOPED_TRACE(size);
    c.cache().clear();
    const std::string body = body_of(size);
    fake.route("POST", "/api/v1/memory/search", replies::json(body));
    fake.clear_requests();
    client::with_request_user_scope("user-a", [&] {
      const MemorySearchRequest request{.query = "q", .workspace_id = uuid(kWs)};
      for (int i = 0; i < 2; ++i) {
        // Each call gets its own bound, so nothing noted in one read carries over to the next. The
        // bound follows the deadline in the parameter list, which is why the deadline is spelled
        // out.
        auto bound = std::make_shared<types::ListBound>();
        bound->keep = client::REPLY_LIST_KEEP;
        auto reply = client::memory_search_cached(
            c, request, types::Deadline::after(client::MEMORY_SEARCH_TIME_LIMIT), bound);
        ASSERT_TRUE(reply.ok());
        // The body is compact JSON with one key per object, so parsing and dumping gives the same
        // bytes. This holds for the fetched reply and, at the exact limit, for the cached one.
        EXPECT_EQ(reply->dump(), body);
      }
    });
    EXPECT_EQ(searches(), kept ? 1u : 2u);
  }
}

TEST_F(MemorySearchCallTest, ServiceErrorsPassThroughAndAreNotKept) {
  fake.route("POST", "/api/v1/memory/search", replies::error(400, "bad filter"));
  auto c = cached_client();
  client::with_request_user_scope("user-a", [&] {
    const MemorySearchRequest request{.query = "q"};
    // The clock stands still and the user is the same, so a stored error would answer the second
    // round and the count below would stay at 1.
    for (int i = 0; i < 2; ++i) {
      auto reply = client::memory_search_cached(c, request);
      ASSERT_FALSE(reply.ok());
      const auto* http = reply.error().get<types::ClientError::Http>();
      ASSERT_NE(http, nullptr);
      EXPECT_EQ(http->status, 400);
      EXPECT_EQ(http->message, "bad filter");
    }
  });
  EXPECT_EQ(searches(), 2u);
}

TEST_F(MemorySearchCallTest, ASlowServiceTimesOutAtTheDeadline) {
  types::Runtime runtime{2};
  types::Runtime* previous = types::Runtime::current();
  types::Runtime::set_current(&runtime);
  auto held = std::make_shared<Gate>();
  fake.route("POST", "/api/v1/memory/search", [held](const RecordedRequest&) {
    // The wait is far longer than the 100 ms deadline, so the client gives up first. The handler
    // shares ownership of the gate, which therefore outlives an answer nobody waits for.
    held->wait_for(10s);
    return replies::json(R"({"results":[]})");
  });
  auto c = cached_client();
  // A failed ASSERT leaves just this lambda, so the gate is still opened and the runtime still
  // restored below.
  client::with_request_user_scope("user-a", [&] {
    auto reply = client::memory_search_cached(c, MemorySearchRequest{.query = "q"},
                                              types::Deadline::after(100ms));
    ASSERT_FALSE(reply.ok());
    ASSERT_EQ(reply.error().kind(), ClientErrorKind::Timeout);
    // The text says 6 seconds although the deadline was 100 ms, so it does not follow the deadline
    // passed in.
    EXPECT_EQ(types::to_string(reply.error()), "Request timeout after 6 seconds");
    // A deadline already gone sends nothing more.
    const auto sent = searches();
    auto late = client::memory_search_cached(c, MemorySearchRequest{.query = "q"},
                                             types::Deadline::after(-1s));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind(), ClientErrorKind::Timeout);
    EXPECT_EQ(searches(), sent);
  });
  // The gate opens before the shutdown so that the held handler can return instead of using up its
  // 10 s. The cache is checked last, when the late answer has had its chance to arrive.
  held->open();
  runtime.shutdown(types::Deadline::after(5s));
  // Must happen before the local runtime is destroyed, or the current pointer would dangle.
  types::Runtime::set_current(previous);
  // The abandoned answer was not stored.
  EXPECT_EQ(c.cache().size(), 0u);
}

// Cues match inside words, so "asterisk" counts as "risk", and case, hyphens, underscores and tabs
// make no difference. Two kinds cancel out: "decisions about coding style" holds a decision cue
// and a preference cue and yields nothing.
TEST(ClassifyMemoryQuery, CueWordsOfExactlyOneKind) {
  struct Case {
    const char* query;
    // Unset covers both a query without a cue and one with cues of several kinds.
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"?!  ...", std::nullopt},
      {"\u00e9\u00e8\u6f22", std::nullopt},
      {"What did we decide about the trade-off?", "decision"},
      {"Why did we decide on Postgres?", std::nullopt},
      {"TRADEOFFS", "decision"},
      {"Our coding_style conventions", "preference"},
      {"Q3 OKRs and key-results", "goal"},
      {"asterisk handling in the parser", "risk"},
      {"What's the term for a cold start?", "term"},
      {"What\u2019s the term for a cold start?", "term"},
      {"What does RAG mean?", "term"},
      {"decisions about coding style", std::nullopt},
      {"Security threats to our goals", std::nullopt},
      {"d\u00e9finition", std::nullopt},
      {"the GLOSSARY", "term"},
      {"key\tresult", "goal"},
      {"whatdoes", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.query);
    EXPECT_EQ(client::classify_memory_query(k.query), k.want);
  }
}

}  // namespace
}  // namespace qx::testing::calls_memory_search
