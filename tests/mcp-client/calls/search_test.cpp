// The hosted search calls against the fake: the search body, the client
// search cache (who shares an entry, what is never kept, expiry, an
// unreadable stored reply), the uncached paths, the guided call's single
// attempt and time limit, and the checkout refresh request's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "cache_clock.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/calls/search.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"

namespace qx::testing::search_calls {
namespace {

using namespace std::chrono_literals;
using client::SearchRequest;
using nlohmann::json;
using types::Uuid;

// Plain strings, since they are pasted into expected JSON as well as parsed. Every one must be a
// well-formed UUID, because uuid() takes the parsed value without a check.
const std::string kWs = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";
const std::string kProject = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kInstall = "5b2c0f7e-8d9a-4e3b-b1c2-d3e4f5a6b7c8";

Uuid uuid(const std::string& text) { return Uuid::parse(text).value(); }

// A body of the test's own making, sent as its value writes it.
client::OutgoingBody search_test_body(const json& body) {
  return client::OutgoingBody::from_json(body);
}

TEST(SearchBody, BuiltFromTheRequestAndTheConfiguration) {
  // One configuration supplies all three defaults and the other none, so each row can show where a
  // value came from.
  types::ClientConfig defaults;
  defaults.search_limit = 7;
  defaults.default_workspace_id = kWs;
  defaults.default_project_id = kProject;
  const types::ClientConfig bare;

  SearchRequest full;
  full.query = "auth flow";
  full.limit = 3;
  full.file_types = std::vector<std::string>{"rs"};
  full.cursor = "c1";
  full.installation_id = uuid(kInstall);
  full.checkout_locator = "checkout-locator-v1:ab";
  full.output_format = "paths";
  // False is a value, not an absence: this member and the declined opt-in below must both appear
  // in the expected body.
  full.include_content = false;
  full.context_lines = 2;
  full.content_max_chars = 400;
  full.exact_match_boost = 2.5;
  full.offset = 20;
  full.include_memory = true;
  full.code_rerank_learning_opt_in = false;
  full.code_rerank_learning_request_id = uuid(kProject);
  // The nested braces hold a list of entries, each with path, score and source, followed by
  // confidence, generation time and profile version.
  full.hot_paths_hint = client::SearchHotPathsHint{{{"src/a.rs", 0.9, "active"}}, 0.5, "2026-01-01T00:00:00Z", 2};
  full.session_id = "s1";

  // An installation without a locator does not identify a checkout, so the expected body drops the
  // installation too.
  SearchRequest half_identity;
  half_identity.query = "q";
  half_identity.installation_id = uuid(kInstall);

  // The two ids are swapped against the defaults. If a default won over the request, the expected
  // values would change places.
  SearchRequest own_scope;
  own_scope.query = "q";
  own_scope.workspace_id = uuid(kProject);
  own_scope.project_id = uuid(kWs);

  SearchRequest no_default_project{.query = "q"};
  // Turning this off keeps the configured project out of the body, which is how a caller asks for
  // the whole workspace. The copy below turns off the default workspace as well.
  no_default_project.default_project = false;
  SearchRequest no_defaults = no_default_project;
  no_defaults.default_workspace = false;

  struct Row {
    const char* label;
    SearchRequest request;
    const types::ClientConfig* config;
    const char* type;
    json expected;
  };
  // The limit is the request's own (3), else the configured one (7), else 10. Filters stay an
  // empty object until one is set; then all six lists are written, the unused ones empty, and
  // file_types is repeated at the top level.
  const Row rows[] = {
      {"query only, default limit", SearchRequest{.query = "q"}, &bare, "hybrid",
       {{"query", "q"}, {"limit", 10}, {"search_type", "hybrid"}, {"filters", json::object()}}},
      {"configured defaults fill limit, workspace and project", SearchRequest{.query = "q"},
       &defaults, "keyword",
       {{"query", "q"},
        {"limit", 7},
        {"search_type", "keyword"},
        {"filters", json::object()},
        {"workspace_id", kWs},
        {"project_id", kProject}}},
      {"a workspace-wide request takes no default project", no_default_project, &defaults,
       "hybrid",
       {{"query", "q"},
        {"limit", 7},
        {"search_type", "hybrid"},
        {"filters", json::object()},
        {"workspace_id", kWs}}},
      {"nor a dropped workspace", no_defaults, &defaults, "hybrid",
       {{"query", "q"}, {"limit", 7}, {"search_type", "hybrid"}, {"filters", json::object()}}},
      {"the request's scope wins", own_scope, &defaults, "semantic",
       {{"query", "q"},
        {"limit", 7},
        {"search_type", "semantic"},
        {"filters", json::object()},
        {"workspace_id", kProject},
        {"project_id", kWs}}},
      {"half a checkout identity sends neither", half_identity, &bare, "hybrid",
       {{"query", "q"}, {"limit", 10}, {"search_type", "hybrid"}, {"filters", json::object()}}},
      {"every member", full, &bare, "pattern",
       {{"query", "auth flow"},
        {"limit", 3},
        {"search_type", "pattern"},
        {"filters",
         {{"file_types", {"rs"}},
          {"languages", json::array()},
          {"file_paths", json::array()},
          {"exclude_paths", json::array()},
          {"content_types", json::array()},
          {"tags", json::array()}}},
        {"file_types", {"rs"}},
        {"cursor", "c1"},
        {"installation_id", kInstall},
        {"checkout_locator", "checkout-locator-v1:ab"},
        {"output_format", "paths"},
        {"include_content", false},
        {"context_lines", 2},
        {"content_max_chars", 400},
        {"exact_match_boost", 2.5},
        {"offset", 20},
        {"include_memory", true},
        {"code_rerank_learning_opt_in", false},
        {"code_rerank_learning_request_id", kProject},
        {"hot_paths_hint",
         {{"entries", {{{"path", "src/a.rs"}, {"score", 0.9}, {"source", "active"}}}},
          {"confidence", 0.5},
          {"generated_at", "2026-01-01T00:00:00Z"},
          {"profile_version", 2}}},
        {"session_id", "s1"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Compared as JSON values, so the order of keys plays no part here. The exact text sent is
    // checked further down.
    EXPECT_EQ(client::search_request_body(row.request, *row.config, row.type).value.get(),
              row.expected);
  }
}

TEST(SearchBody, DirectPathsOfTheModeWords) {
  const std::pair<const char*, const char*> rows[] = {
      {"hybrid", "/search/hybrid"},         {"semantic", "/search/semantic"},
      {"keyword", "/search/keyword"},       {"pattern", "/search/pattern"},
      {"exhaustive", "/search/exhaustive"}, {"refactor", "/search/refactor"},
      {"crawl", "/search/crawl"},           {"team", "/search/team"},
  };
  for (const auto& [word, path] : rows) {
    const auto found = client::direct_search_path(word);
    ASSERT_TRUE(found) << word;
    EXPECT_EQ(found->path, path);
    // The word doubles as the search type, so path and body cannot name different modes.
    EXPECT_EQ(found->search_type, word);
  }
  // These words have no path of their own. "Hybrid" shows that the match depends on case, and the
  // empty word gets no fallback.
  for (const char* word : {"guided", "fuzzy", "vector", "explore", "Hybrid", ""}) {
    EXPECT_FALSE(client::direct_search_path(word)) << word;
  }
}

class SearchCallTest : public CachedCallsTest {
 protected:
  // Puts a new service on the fake for each test, so replies and counts set by one test do not
  // reach the next.
  void SetUp() override { search = SearchService::install(fake); }

  // Counts the requests that reached the service. A search answered from the cache leaves the
  // number unchanged, which is how the tests tell a hit from a miss.
  std::size_t hybrid_calls() const { return search->call_count(search_endpoint::HYBRID); }

  std::shared_ptr<SearchService> search;
};

TEST_F(SearchCallTest, OneUserRepeatingASearchIsAnsweredFromMemoryForSixtySeconds) {
  search->set_response(search_endpoint::HYBRID, R"({"results":[{"id":"a","score":1}],"total":1})");
  auto c = cached_client();
  const SearchRequest request{.query = "router"};
  // The user scope holds while the callback runs, so calls inside it belong to user-a and calls
  // after it to nobody.
  client::with_request_user_scope("user-a", [&] {
    auto first = client::client_search(c, request);
    ASSERT_TRUE(first) << to_string(first.error());
    // The cache reads the fixture's clock, so time passes without waiting. At 59 s the entry is
    // one second short of its end.
    clock.advance(59s);
    auto again = client::client_search(c, request);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
  });
  EXPECT_EQ(hybrid_calls(), 1u);

  // Another user and an anonymous caller each go to the service.
  client::with_request_user_scope("user-b",
                                  [&] { ASSERT_TRUE(client::client_search(c, request)); });
  ASSERT_TRUE(client::client_search(c, request));
  // The anonymous search is repeated to show that it is not kept even for itself. The total is 1
  // for user-a, 1 for user-b and 2 without a user, which makes 4.
  ASSERT_TRUE(client::client_search(c, request));
  EXPECT_EQ(hybrid_calls(), 4u);

  // The hit at 59 s must not have extended the entry's life. If it had, this search would still be
  // answered from memory and the count would stay at 4.
  clock.advance(2s);  // 61 s after the store
  client::with_request_user_scope("user-a",
                                  [&] { ASSERT_TRUE(client::client_search(c, request)); });
  EXPECT_EQ(hybrid_calls(), 5u);
  // The body went out as built, with the search type of the path.
  EXPECT_EQ(search->bodies(search_endpoint::HYBRID).front(),
            json({{"query", "router"}, {"limit", 10}, {"search_type", "hybrid"},
                  {"filters", json::object()}}));
}

TEST_F(SearchCallTest, WhichBodiesTheCacheKeeps) {
  struct Row {
    const char* label;
    json extra;  // merged into a plain body
    bool kept;
  };
  // A body stays out of the cache when it names a project or opts in to learning. A project of
  // spaces and tabs, or one that is not text, counts as not named.
  const Row rows[] = {
      {"no project", json::object(), true},
      {"blank project", {{"project_id", " \t "}}, true},
      {"project not a text", {{"project_id", 7}}, true},
      {"project named", {{"project_id", kProject}}, false},
      {"learning opt-in", {{"code_rerank_learning_opt_in", true}}, false},
      {"learning declined", {{"code_rerank_learning_opt_in", false}}, true},
  };
  auto c = cached_client();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The count starts from zero for each row. The label serves as the query, so no row can be
    // answered from an entry stored by an earlier one.
    search->clear_calls();
    json body = {{"query", row.label}, {"limit", 10}, {"search_type", "keyword"}};
    body.update(row.extra);
    // The predicate and the behaviour are checked side by side: a body it accepts reaches the
    // service once in two calls, one it rejects reaches it twice.
    EXPECT_EQ(client::search_body_cacheable(body), row.kept);
    client::with_request_user_scope("user-a", [&] {
      ASSERT_TRUE(client::client_search_cached(c, "/search/keyword", search_test_body(body)));
      ASSERT_TRUE(client::client_search_cached(c, "/search/keyword", search_test_body(body)));
    });
    EXPECT_EQ(search->call_count(search_endpoint::KEYWORD), row.kept ? 1u : 2u);
  }
}

TEST_F(SearchCallTest, ADefaultProjectMakesEverySearchGoOut) {
  // The local variable hides the fixture's function of the same name, so the call needs this-> to
  // reach the function.
  auto config = this->config();
  config.default_project_id = kProject;
  client::McpClientOptions options;
  options.cache_clock = clock.fn();
  auto c = make_client(config, std::move(options));
  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(client::client_search(c, SearchRequest{.query = "q"}));
    ASSERT_TRUE(client::client_search(c, SearchRequest{.query = "q"}));
  });
  // The request names no project, but the default is written into its body, and a body with a
  // project is not cached. Both calls therefore go out.
  EXPECT_EQ(hybrid_calls(), 2u);
}

TEST_F(SearchCallTest, ANewLearningRequestIdSharesTheEntry) {
  auto c = cached_client();
  // Three bodies for one question: a learning id, another learning id, and no learning members.
  // They must share an entry, so neither the id nor a declined opt-in may be part of the cache
  // key.
  const json first = {{"query", "q"},
                      {"code_rerank_learning_opt_in", false},
                      {"code_rerank_learning_request_id", kProject}};
  json second = first;
  second["code_rerank_learning_request_id"] = kWs;
  json third = first;
  third.erase("code_rerank_learning_opt_in");
  third.erase("code_rerank_learning_request_id");
  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(client::client_search_cached(c, "/search/semantic", search_test_body(first)));
    ASSERT_TRUE(client::client_search_cached(c, "/search/semantic", search_test_body(second)));
    ASSERT_TRUE(client::client_search_cached(c, "/search/semantic", search_test_body(third)));
    // The same body on another path is another entry.
    ASSERT_TRUE(client::client_search_cached(c, "/search/keyword", search_test_body(third)));
  });
  EXPECT_EQ(search->call_count(search_endpoint::SEMANTIC), 1u);
  EXPECT_EQ(search->call_count(search_endpoint::KEYWORD), 1u);
  // The learning keys still travel to the service.
  EXPECT_EQ(search->bodies(search_endpoint::SEMANTIC).front(), first);
}

TEST_F(SearchCallTest, FailuresAreNotKept) {
  // The first call must return the 400 instead of retrying it; a retry would have met the good
  // reply and hidden the failure.
  search->set_replies(search_endpoint::PATTERN,
                      {replies::error(400, "bad pattern"), replies::json(R"({"results":[]})")});
  auto c = cached_client();
  const json body = {{"query", "fo("}};
  client::with_request_user_scope("user-a", [&] {
    auto failed = client::client_search_cached(c, "/search/pattern", search_test_body(body));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), types::ClientErrorKind::Http);
    // The same body again has to reach the service, because a stored failure would be returned
    // here.
    ASSERT_TRUE(client::client_search_cached(c, "/search/pattern", search_test_body(body)));
  });
  EXPECT_EQ(search->call_count(search_endpoint::PATTERN), 2u);
}

TEST_F(SearchCallTest, AStoredReplyThatNoLongerReadsIsAskedForAgain) {
  search->set_response(search_endpoint::CRAWL, R"({"results":[{"id":"fresh"}]})");
  auto c = cached_client();
  const json body = {{"query", "q"}};
  client::with_request_user_scope("user-a", [&] {
    // The key depends on the current user, so it is computed inside the scope. Outside it, the
    // planted entry would not be the one that the search looks up.
    const auto key = client::client_search_cache_key(client::request_user_scope_key(),
                                                     "/search/crawl", body);
    ASSERT_TRUE(key);
    // The planted value is valid JSON and not yet expired, but a null list of results does not
    // decode. That sends the call down the path for an unreadable entry.
    c.cache().insert(*key, json{{"results", nullptr}}, 60s);
    auto reply = client::client_search_cached(c, "/search/crawl", search_test_body(body));
    ASSERT_TRUE(reply) << to_string(reply.error());
    ASSERT_EQ(reply->results.size(), 1u);
    EXPECT_EQ(reply->results[0].id, "fresh");
    // The good reply replaced the broken one.
    ASSERT_TRUE(client::client_search_cached(c, "/search/crawl", search_test_body(body)));
  });
  // One request for two searches: the first found the broken entry and asked the service, the
  // second used what the first had stored.
  EXPECT_EQ(search->call_count(search_endpoint::CRAWL), 1u);
}

TEST_F(SearchCallTest, TeamAndExploreAreNeverCached) {
  auto c = cached_client();
  const SearchRequest request{.query = "who owns billing"};
  client::with_request_user_scope("user-a", [&] {
    // Built once and sent twice, so the two team requests are identical and a cache would have had
    // its chance to answer the second.
    const client::OutgoingBody team = client::build_search_body(c, request, "team");
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(client::send_search_request(c, "/search/team", team));
      ASSERT_TRUE(client::client_search_explore(c, request));
    }
  });
  EXPECT_EQ(search->call_count(search_endpoint::TEAM), 2u);
  ASSERT_EQ(search->call_count(search_endpoint::EXPLORE), 2u);
  // Explore uses the hybrid search type and differs by the added auto_mode, which the caller did
  // not set.
  const json explore = search->bodies(search_endpoint::EXPLORE).front();
  EXPECT_EQ(explore["search_type"], "hybrid");
  EXPECT_EQ(explore["auto_mode"], true);
}

TEST_F(SearchCallTest, TheBodyGoesOutByNameInTheValuesNumberForms) {
  auto c = make_client();
  SearchRequest request{.query = "caf\u00e9", .limit = 2};
  request.exact_match_boost = 0.1;
  // The small score tests the number format, since 1e-05 must keep its exponent form and not
  // become 0.00001.
  request.hot_paths_hint =
      client::SearchHotPathsHint{{{"src/a.rs", 1e-05, "active"}}, 0.5, "2026-01-01T00:00:00Z", 2};
  request.workspace_id = uuid(kWs);
  ASSERT_TRUE(client::client_search_explore(c, request));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Keys are in alphabetical order, in the nested object too. The accented letter sits in an
  // ordinary literal of its own because a raw string would keep the escape as six plain
  // characters.
  EXPECT_EQ(sent[0].body,
            R"({"auto_mode":true,"exact_match_boost":0.1,"filters":{},"hot_paths_hint":)"
            R"({"confidence":0.5,"entries":[{"path":"src/a.rs","score":1e-05,"source":"active"}],)"
            R"("generated_at":"2026-01-01T00:00:00Z","profile_version":2},"limit":2,)"
            R"("query":"caf)"
            "\u00e9"
            R"(","search_type":"hybrid","workspace_id":")" +
                kWs + R"("})");
}

TEST_F(SearchCallTest, RepliesDecodeFromTheEnvelopeOrFailAsSerialization) {
  auto c = make_client();
  // The result lies inside a data envelope here, and the call unwraps it, so callers see the same
  // shape with or without one.
  search->set_reply(search_endpoint::HYBRID,
                    replies::data_wrapped(R"({"results":[{"id":"in"}],"total":1})"));
  auto wrapped =
      client::send_search_request(c, "/search/hybrid", search_test_body(json{{"query", "q"}}));
  ASSERT_TRUE(wrapped) << to_string(wrapped.error());
  EXPECT_EQ(wrapped->results.at(0).id, "in");

  // A null list is an error, not an empty list; the decoder does not paper over it.
  search->set_response(search_endpoint::HYBRID, R"({"results":null})");
  auto broken =
      client::send_search_request(c, "/search/hybrid", search_test_body(json{{"query", "q"}}));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), types::ClientErrorKind::Serialization);

  // A reply with no content is a success with no results, unlike the null list just above.
  search->set_reply(search_endpoint::HYBRID, replies::no_content());
  auto empty =
      client::send_search_request(c, "/search/hybrid", search_test_body(json{{"query", "q"}}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->results.empty());
}

TEST_F(SearchCallTest, EveryFakeRouteReachesItsOwnEndpoint) {
  auto c = make_client();
  for (const SearchEndpoint& endpoint : all_search_endpoints()) {
    // The patterns include the /api/v1 prefix, while the client takes paths without it and adds it
    // itself, so it is cut off first.
    std::string path(endpoint.pattern.substr(std::string_view("/api/v1").size()));
    const bool capsule = path.find("/capsules") != std::string::npos;
    // Fills the placeholders so that the path matches its route. For example, a path starting with
    // /capsules gets cap_1 for :id, while one under /projects or /workspaces gets the project id
    // even when it mentions capsules.
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{":id", capsule && !path.starts_with("/projects") &&
                                                             !path.starts_with("/workspaces")
                                                         ? "cap_1"
                                                         : kProject},
          {":ws", kWs},
          {":chunk", "k1"}}) {
      // Replaces the first occurrence only and skips a placeholder that the path does not have.
      if (const auto at = path.find(name); at != std::string::npos) path.replace(at, name.size(), value);
    }
    SCOPED_TRACE(std::string(endpoint.method) + " " + path);
    const auto body = client::OutgoingBody::from_json(json::object());
    // Only POST requests carry a body; for the others a null pointer says that there is none.
    const bool with_body = endpoint.method == "POST";
    auto reply = c.send(endpoint.method, path, with_body ? &body : nullptr);
    if (endpoint == search_endpoint::AGENT_MAP) {
      EXPECT_FALSE(reply);  // no map until a test gives one
    } else {
      EXPECT_TRUE(reply) << to_string(reply.error());
    }
    // Exactly one call, also for the endpoint that fails. A route that caught another endpoint's
    // path, or a retry, would upset this number.
    EXPECT_EQ(search->call_count(endpoint), 1u);
  }
  // Only ten of the endpoints count as searches. The request total below equals the number of
  // endpoints, so nothing was sent twice.
  EXPECT_EQ(search->search_call_count(), 10u);
  EXPECT_EQ(fake.request_count(), all_search_endpoints().size());
}

TEST_F(SearchCallTest, FakeRepliesInSequenceThenByHandlerThenDefault) {
  auto c = make_client();
  // Both replies are used up by one client call: the 503 is retried inside it, which is why the
  // count is already 2.
  search->set_replies(search_endpoint::KEYWORD,
                      {replies::error(503, "down"), replies::json(R"({"results":[{"id":"1"}]})")});
  const json body = {{"query", "q"}};
  // The request core retries the 503 and meets the second reply.
  auto retried = client::send_search_request(c, "/search/keyword", search_test_body(body));
  ASSERT_TRUE(retried) << to_string(retried.error());
  EXPECT_EQ(retried->results.at(0).id, "1");
  EXPECT_EQ(search->call_count(search_endpoint::KEYWORD), 2u);
  // The handler builds its reply from the request, so the echoed query proves that it ran and not
  // a leftover canned reply.
  search->set_handler(search_endpoint::KEYWORD, [](const SearchCall& call) {
    return replies::json(json{{"results", json::array()}, {"query", call.body()["query"]}}.dump());
  });
  auto echoed =
      client::send_search_request(c, "/search/keyword", search_test_body(json{{"query", "echo"}}));
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->query, "echo");
  // Drops the handler, after which the endpoint answers with its default again, a reply whose
  // total is 0.
  search->reset(search_endpoint::KEYWORD);
  auto fallback = client::send_search_request(c, "/search/keyword", search_test_body(body));
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->total, 0);
}

// ---- guided ----

TEST_F(SearchCallTest, GuidedSendsOnlyWhatIsPresentWithTheWorkspaceHeader) {
  search->set_response(search_endpoint::GUIDED,
                       R"({"query":"q","degraded":true,"degradation_reason":"navigator_timeout"})");
  auto c = make_client();
  // Only query and limit are set. The body checked below holds just these, in that order and not
  // sorted by name as the other search bodies are.
  const client::GuidedSearchRequest request{.query = "q", .limit = 12};
  auto reply = client::client_guided_search(
      c, request, client::guided_search_request_options(5s, uuid(kWs)));
  ASSERT_TRUE(reply) << to_string(reply.error());
  EXPECT_TRUE(reply->degraded);
  const auto calls = search->calls(search_endpoint::GUIDED);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.body, R"({"query":"q","limit":12})");
  // The workspace comes from the request options and travels only as a header; the body has no
  // member for it.
  EXPECT_EQ(calls[0].request.header("X-Workspace-Id"), kWs);
}

TEST_F(SearchCallTest, GuidedMakesASingleAttempt) {
  // The same status is retried for a direct search. Here one request and no recorded delay show
  // that the guided call neither repeats nor waits.
  search->set_reply(search_endpoint::GUIDED, replies::error(503, "busy"));
  auto c = make_client();
  auto reply = client::client_guided_search(c, {.query = "q", .limit = 1},
                                            client::guided_search_request_options(5s, {}));
  ASSERT_FALSE(reply);
  ASSERT_NE(reply.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(reply.error().get<types::ClientError::Http>()->status, 503);
  EXPECT_EQ(search->call_count(search_endpoint::GUIDED), 1u);
  EXPECT_TRUE(recorded_delays().empty());
}

TEST_F(SearchCallTest, GuidedRefreshesTheSessionOnceOn403) {
  // The repeat after a 403 is separate from the retries that the guided call does without: the
  // session is refreshed once and the request sent a second time.
  search->set_replies(search_endpoint::GUIDED,
                      {replies::error(403, "expired"), replies::json(R"({"query":"again"})")});
  auto c = make_client();
  int refreshes = 0;
  c.set_session_refresh_hook(client::SessionRefreshHook([&] {
    ++refreshes;
    return true;
  }));
  auto reply = client::client_guided_search(c, {.query = "q", .limit = 1},
                                            client::guided_search_request_options(5s, {}));
  ASSERT_TRUE(reply) << to_string(reply.error());
  EXPECT_EQ(reply->query, "again");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(search->call_count(search_endpoint::GUIDED), 2u);
}

TEST_F(SearchCallTest, GuidedTimeLeftBelowASecondTimesOutWithZero) {
  // The reply takes 3 s against a limit of 700 ms, so the limit ends the call.
  search->set_reply(search_endpoint::GUIDED, replies::slow(replies::json("{}"), 3s));
  auto c = make_client();
  auto reply = client::client_guided_search(c, {.query = "q", .limit = 1},
                                            client::guided_search_request_options(700ms, {}));
  ASSERT_FALSE(reply);
  ASSERT_NE(reply.error().get<types::ClientError::Timeout>(), nullptr);
  // The error counts whole seconds, and 700 ms holds none, so it reports 0. The limit itself is
  // still honoured as 700 ms and does not mean an immediate timeout or no limit.
  EXPECT_EQ(reply.error().get<types::ClientError::Timeout>()->seconds, 0u);
  EXPECT_EQ(to_string(reply.error()), "Request timeout after 0 seconds");
}

// ---- refresh requests ----

TEST_F(SearchCallTest, RefreshRefusesWhatCannotNameOneCheckout) {
  auto c = make_client();
  struct Row {
    const char* label;
    std::optional<Uuid> installation;
    std::optional<std::string> path;
    const char* message;
  };
  // Two refusals with different wording: the first for a missing path, the second for a path that
  // is relative or comes without an installation.
  const char* no_path =
      "Validation error: Hosted checkout refresh requires an active checkout path; refusing an "
      "ambiguous project-wide refresh";
  const char* no_identity =
      "Validation error: Hosted checkout refresh requires an absolute checkout path and a managed "
      "installation identity; refusing an ambiguous project-wide refresh";
  // The row lacking both path and identity expects the path message, which fixes the order of the
  // checks. The relative path fails although its identity is present, because the second message
  // covers both conditions.
  const Row rows[] = {
      {"no path", uuid(kInstall), std::nullopt, no_path},
      {"no path, no identity", std::nullopt, std::nullopt, no_path},
      {"no identity", std::nullopt, "/work/repo", no_identity},
      {"relative path", uuid(kInstall), "work/repo", no_identity},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto reply = client::client_request_project_refresh_as(
        c, row.installation, uuid(kProject), uuid(kWs), row.path, "search.checkout_scope_refresh",
        false);
    ASSERT_FALSE(reply);
    EXPECT_EQ(to_string(reply.error()), row.message);
  }
  // This variant takes no installation from the caller. With no path it ends in the same refusal,
  // even though force is true.
  auto without_path = client::client_request_project_refresh(c, uuid(kProject), uuid(kWs),
                                                             std::nullopt, "project.refresh", true);
  ASSERT_FALSE(without_path);
  EXPECT_EQ(to_string(without_path.error()), no_path);
  // No refusal may reach the service, since a request without an exact checkout could refresh the
  // whole project.
  EXPECT_EQ(search->call_count(search_endpoint::REFRESH_REQUESTS), 0u);
}

TEST_F(SearchCallTest, RefreshNamesTheExactCheckout) {
  // The reply is wrapped in data, and the comparison below expects only the inner object.
  search->set_response(search_endpoint::REFRESH_REQUESTS,
                       R"({"data":{"refresh_state":"queued","id":"r1"}})");
  auto c = make_client();
  auto reply = client::client_request_project_refresh_as(
      c, uuid(kInstall), uuid(kProject), uuid(kWs), std::string("/work/repo"),
      "search.checkout_scope_refresh", false);
  ASSERT_TRUE(reply) << to_string(reply.error());
  EXPECT_EQ(reply->get(), json({{"refresh_state", "queued"}, {"id", "r1"}}));

  const auto calls = search->calls(search_endpoint::REFRESH_REQUESTS);
  ASSERT_EQ(calls.size(), 1u);
  // The project is named in the path alone; the body compared below has no member for it.
  EXPECT_EQ(calls[0].request.path, "/api/v1/projects/" + kProject + "/refresh-requests");
  // The body identifies the checkout by its locator and does not contain the path itself. The
  // expected locator is computed from the same installation and path, so this checks that the
  // right pair was used, not how a locator is formed.
  const json expected = {
      {"expected_scope",
       {{"workspace_id", kWs},
        {"checkout_locator", *client::compute_checkout_locator(uuid(kInstall), "/work/repo")}}},
      {"force", false},
      {"reason", "search.checkout_scope_refresh"},
      {"source", "hosted_mcp"},
      {"installation_id", kInstall}};
  EXPECT_EQ(calls[0].body(), expected);
}

}  // namespace
}  // namespace qx::testing::search_calls
