// The request core against the fake service: address, headers, workspace
// precedence, retries and back-off, the one session refresh on 403.
#include "mcp-client/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "client_fixture.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "support/captured_log.hpp"
#include "support/keys_in_texts.hpp"

namespace qx::testing {
namespace {

using namespace std::chrono_literals;
using client::CallContext;
using client::OutgoingBody;
using client::RequestOptions;
using types::ClientError;
using types::JsonValue;
using types::Uuid;

Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

constexpr std::string_view kW1 = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kW2 = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kW3 = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kW4 = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kW5 = "55555555-5555-4555-8555-555555555555";

std::vector<std::string> names_of(const RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers) out.push_back(name);
  return out;
}

class RequestCoreTest : public ClientFixture {};

// A body's text keeps the bytes nlohmann's dump gave it, whichever writer
// makes it: escapes, names in byte order, fractions in that dump's forms
// and broken UTF-8 replaced, at the top or deep inside.
TEST(OutgoingBodyText, KeepsTheBytesOfTheParsedValuesDump) {
  using nlohmann::json;
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  controls += "\"\\/\x7f";
  const std::string long_text = std::string(100000, 'a') + "\\\"\n" + std::string(70, 'b');
  const json cases[] = {
      json::object(),
      json::array(),
      json(nullptr),
      json{{"b", 1}, {"a", -2}, {"c", std::uint64_t{18446744073709551615U}}, {"d", true}},
      json{{"content", controls},
           {"names", {{"\n\u00e9", "caf\u00e9 \xe2\x82\xac \xf0\x9f\x98\x80"}}}},
      json{{"content", long_text}, {"metadata", json::array({1, "x", nullptr, false})}},
      json{{"score", 0.7}, {"small", 1e-05}, {"big", 1e300}, {"whole", 12.0}},
      json{{"outer", {{"deep", json::array({json{{"f", -0.0}}})}}}},
      json{{"broken",
            "a\xff"
            "b"}},
      json{{"surrogate", "\xed\xa0\x80"}, {"overlong", "\xc0\xaf"}},
      json{{"past", json::array({"\xf4\x90\x80\x80"})}},
      json{{"na\xffme", 1}},
      json(std::string("top \x80")),
  };
  for (const json& value : cases) {
    const std::string want = value.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(OutgoingBody::from_json(value).text, want) << want.substr(0, 200);
  }
}

TEST_F(RequestCoreTest, HeadersGoInTheirFixedOrder) {
  fake.route("GET", "/api/v1/things", replies::json("{}"));
  client::RequestScopeReader reader;
  reader.model = [] { return std::optional<std::string>("model-a"); };
  reader.runtime_metadata_headers = [](const std::optional<CallContext>&) {
    return client::HttpHeaders{{"X-Quorvelantrix-MCP-Runtime", "native"},
                               {"X-Quorvelantrix-MCP-Version", "1.0.5"}};
  };
  client::set_request_scope_reader(reader);
  auto c = make_client();
  RequestOptions options;
  options.context = CallContext{{}, {}, uuid(kW1), {}, true};
  options.extra_headers = client::HttpHeaders{{"x-quorvelantrix-mcp-version", "9"},
                                              {"x-quorvelantrix-traffic-class", "user"},
                                              {"X-Extra", "e"}};
  ASSERT_TRUE(c.request<JsonValue>("GET", "/things", nullptr, options).ok());

  const auto r = fake.requests().at(0);
  std::vector<std::string> ours;
  for (auto& n : names_of(r)) {
    if (n != "Host" && n != "Accept" && n != "Accept-Encoding") ours.push_back(n);
  }
  EXPECT_THAT(ours, ::testing::ElementsAre("Content-Type", "User-Agent", "X-API-Key",
                                           "X-Workspace-Id", "X-Quorvelantrix-Traffic-Class",
                                           "X-Quorvelantrix-Model", "X-Quorvelantrix-MCP-Runtime",
                                           "x-quorvelantrix-mcp-version", "X-Extra"));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("User-Agent"), "qx-test/1");
  EXPECT_EQ(r.header("X-API-Key"), "test-key");
  EXPECT_EQ(r.header("X-Workspace-Id"), std::string(kW1));
  EXPECT_EQ(r.header("X-Quorvelantrix-Traffic-Class"), "synthetic-probe");
  EXPECT_EQ(r.header_count("X-Quorvelantrix-Traffic-Class"), 1u);
  EXPECT_EQ(r.header("X-Quorvelantrix-Model"), "model-a");
  EXPECT_EQ(r.header("X-Quorvelantrix-MCP-Version"), "9");
  EXPECT_EQ(r.header_count("X-Quorvelantrix-MCP-Version"), 1u);
  EXPECT_EQ(r.body, "");
}

TEST_F(RequestCoreTest, CredentialPrecedence) {
  fake.route("GET", "/api/v1/me", replies::json("{}"));
  struct Case {
    const char* name;
    std::optional<std::string> config_key, config_jwt, context_key, context_jwt;
    std::optional<std::string> want_key, want_auth;
  };
  const Case cases[] = {
      {"config key beats context token", "ck", {}, {}, "ctok", "ck", {}},
      {"context key beats config key", "ck", {}, "xk", {}, "xk", {}},
      {"context token beats config token", {}, "cjwt", {}, "xjwt", {}, "Bearer xjwt"},
      {"config token alone", {}, "cjwt", {}, {}, {}, "Bearer cjwt"},
      {"nothing at all", {}, {}, {}, {}, {}, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto cfg = config();
    cfg.api_key = k.config_key;
    cfg.jwt = k.config_jwt;
    auto c = make_client(cfg);
    RequestOptions options;
    if (k.context_key || k.context_jwt)
      options.context = CallContext{k.context_key, k.context_jwt, {}, {}, false};
    ASSERT_TRUE(c.request<JsonValue>("GET", "/me", nullptr, options).ok());
    const auto r = fake.requests().at(0);
    EXPECT_EQ(r.header("X-API-Key"), k.want_key);
    EXPECT_EQ(r.header("Authorization"), k.want_auth);
  }
}

TEST_F(RequestCoreTest, WorkspacePrecedence) {
  fake.route("*", "/api/v1/*", replies::json("{}"));
  const std::string path_ws = "/workspaces/" + std::string(kW4) + "/items";
  struct Case {
    const char* name;
    std::optional<std::string_view> context, option, body;
    std::string path;
    std::optional<std::string> configured;
    std::optional<std::string_view> want;
    bool remote = false;
  };
  const std::string w5(kW5);
  const Case cases[] = {
      {"context first", kW1, kW2, kW3, path_ws, w5, kW1},
      {"then options", {}, kW2, kW3, path_ws, w5, kW2},
      {"then body", {}, {}, kW3, path_ws, w5, kW3},
      {"then path", {}, {}, {}, path_ws, w5, kW4},
      {"body id that is no UUID is ignored", {}, {}, "nope", path_ws, w5, kW4},
      {"then configuration", {}, {}, {}, "/items", w5, kW5},
      {"none", {}, {}, {}, "/items", {}, {}},
      {"never the configuration's for a remote caller", {}, {}, {}, "/items", w5, {}, true},
      {"a remote caller's own path still counts", {}, {}, {}, path_ws, w5, kW4, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto cfg = config();
    cfg.default_workspace_id = k.configured;
    auto c = make_client(cfg);
    RequestOptions options;
    if (k.context || k.remote) {
      CallContext context;
      if (k.context) context.workspace_id = uuid(*k.context);
      context.remote_caller = k.remote;
      options.context = context;
    }
    if (k.option) options.workspace = uuid(*k.option);
    nlohmann::json body = {{"name", "x"}};
    if (k.body) body["workspace_id"] = std::string(*k.body);
    const auto out = OutgoingBody::from_json(body);
    ASSERT_TRUE(c.request<JsonValue>("POST", k.path, &out, options).ok());
    const auto r = fake.requests().at(0);
    EXPECT_EQ(r.header("X-Workspace-Id"),
              k.want ? std::optional<std::string>(std::string(*k.want)) : std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(r.body), body);
  }
}

TEST_F(RequestCoreTest, ContextFromTheRunningRequestUnlessTheCallPassesOne) {
  fake.route("GET", "/api/v1/me", replies::json("{}"));
  client::RequestScopeReader reader;
  reader.context = [] {
    return std::optional(CallContext{"scoped-key", {}, uuid(kW2), {}, false});
  };
  client::set_request_scope_reader(reader);
  auto c = make_client();
  ASSERT_TRUE(c.get<JsonValue>("/me").ok());
  RequestOptions options;
  options.context = CallContext{{}, {}, uuid(kW3), {}, false};
  ASSERT_TRUE(c.request<JsonValue>("GET", "/me", nullptr, options).ok());
  const auto seen = fake.requests();
  EXPECT_EQ(seen.at(0).header("X-API-Key"), "scoped-key");
  EXPECT_EQ(seen.at(0).header("X-Workspace-Id"), std::string(kW2));
  EXPECT_EQ(seen.at(1).header("X-API-Key"), "test-key");
  EXPECT_EQ(seen.at(1).header("X-Workspace-Id"), std::string(kW3));
}

TEST_F(RequestCoreTest, ConfigurationOverridesOfTheRequestApply) {
  client::RequestScopeReader reader;
  reader.config_overrides = [] {
    types::ClientConfigOverrides o;
    o.search_limit = 25;
    return std::optional(o);
  };
  client::set_request_scope_reader(reader);
  auto c = make_client();
  const auto effective = c.effective_config();
  EXPECT_EQ(effective.search_limit, 25u);
  auto expected = config();
  expected.search_limit = 25;
  EXPECT_EQ(effective, expected);
  EXPECT_EQ(c.config().search_limit, 10u);
}

TEST_F(RequestCoreTest, AddressAndPathPrefix) {
  EXPECT_EQ(client::api_path("/session/init"), "/api/v1/session/init");
  EXPECT_EQ(client::api_path("/api/v2/x"), "/api/v2/x");
  EXPECT_EQ(client::api_path("/api"), "/api/v1/api");
  EXPECT_EQ(client::api_url("https://h.example///", "/api/v1/a"), "https://h.example/api/v1/a");

  fake.route("POST", "/api/v1/session/init", replies::json("{}"));
  fake.route("GET", "/api/v2/raw", replies::json("{}"));
  auto cfg = config();
  cfg.base_url += "//";
  auto c = make_client(cfg);
  const auto body = OutgoingBody::from_json({{"a", 1}});
  ASSERT_TRUE(c.post<JsonValue>("/session/init", body).ok());
  ASSERT_TRUE(c.get<JsonValue>("/api/v2/raw?x=1").ok());
  const auto seen = fake.requests();
  EXPECT_EQ(seen.at(0).target, "/api/v1/session/init");
  EXPECT_EQ(seen.at(1).target, "/api/v2/raw?x=1");
}

TEST_F(RequestCoreTest, InvalidMethodSendsNothing) {
  auto c = make_client();
  auto r = c.request<JsonValue>("get", "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "Validation error: Invalid HTTP method: get");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(RequestCoreTest, RetriesWithBackOffThenSucceeds) {
  fake.route("GET", "/api/v1/flaky", replies::failing_then(500, 3, replies::json(R"({"ok":1})")));
  auto c = make_client();
  auto r = c.get<JsonValue>("/flaky");
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ((*r)->at("ok"), 1);
  EXPECT_EQ(fake.request_count(), 4u);
  const auto d = recorded_delays();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_THAT(d[0].count(), ::testing::AllOf(::testing::Ge(900), ::testing::Le(1100)));
  EXPECT_THAT(d[1].count(), ::testing::AllOf(::testing::Ge(1800), ::testing::Le(2200)));
  EXPECT_THAT(d[2].count(), ::testing::AllOf(::testing::Ge(3600), ::testing::Le(4400)));
}

TEST_F(RequestCoreTest, ExhaustedRetriesReturnTheLastError) {
  fake.route("GET", "/api/v1/down", replies::failing_then(500, 9, replies::json("{}")));
  auto c = make_client();
  auto r = c.get<JsonValue>("/down");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "HTTP error (500): HTTP 500 from fake");
  EXPECT_EQ(fake.request_count(), 4u);

  fake.clear_requests();
  RequestOptions options;
  options.max_retries = 1;
  EXPECT_FALSE(c.request<JsonValue>("GET", "/down", nullptr, options).ok());
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(RequestCoreTest, WhichStatusesAreRetriedPerMethod) {
  struct Case {
    std::string method;
    int status;
    std::size_t sends;
  };
  // POST and PATCH may have acted already: sent again only on 429 and 503.
  const Case cases[] = {
      {"GET", 501, 1},  {"GET", 404, 1},  {"GET", 401, 1},   {"GET", 408, 4},
      {"GET", 502, 4},  {"GET", 504, 4},  {"PUT", 500, 4},   {"DELETE", 503, 4},
      {"POST", 500, 1}, {"POST", 502, 1}, {"POST", 504, 1},  {"POST", 408, 1},
      {"POST", 503, 4}, {"POST", 429, 4}, {"PATCH", 500, 1}, {"PATCH", 429, 4},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + std::to_string(k.status));
    fake.clear_requests();
    fake.route("*", "/api/v1/s", replies::error(k.status, "no"));
    const auto body = OutgoingBody::from_json({{"a", 1}});
    const bool has_body = k.method == "POST" || k.method == "PATCH" || k.method == "PUT";
    auto r = c.request<JsonValue>(k.method, "/s", has_body ? &body : nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fake.request_count(), k.sends);
  }
}

// A body whose text is moved into the request goes out as a lent one does,
// whole at every attempt: each one after the first as well, and a body of
// many blocks as well as a small one.
TEST_F(RequestCoreTest, AMovedBodyIsSentWholeAtEveryAttempt) {
  auto c = make_client();
  const std::string large = "{\"content\":\"" + std::string(300000, 'x') + "\"}";
  for (const std::string& text : {std::string(R"({"a":1})"), large}) {
    for (const bool moved : {false, true}) {
      SCOPED_TRACE(std::to_string(text.size()) + (moved ? " moved" : " lent"));
      fake.clear_requests();
      fake.route("POST", "/api/v1/up", replies::failing_then(503, 2, replies::json("{}")));
      RequestOptions options;
      options.body_judged = true;
      OutgoingBody body = OutgoingBody::with_text(text);
      auto r = moved ? c.request<JsonValue>("POST", "/up", std::move(body), options)
                     : c.request<JsonValue>("POST", "/up", &body, options);
      ASSERT_TRUE(r.ok()) << types::to_string(r.error());
      const auto seen = fake.requests();
      ASSERT_EQ(seen.size(), 3u);
      const RecordedRequest whole = [&] {
        RecordedRequest sent;
        sent.body_bytes = text.size();
        for (const unsigned char b : text)
          sent.body_digest = (sent.body_digest ^ b) * 1099511628211ULL;
        return sent;
      }();
      for (const RecordedRequest& attempt : seen) {
        EXPECT_EQ(attempt.body_bytes, whole.body_bytes);
        EXPECT_EQ(attempt.body_digest, whole.body_digest);
      }
    }
  }
}

TEST_F(RequestCoreTest, RetryAfterIsHonouredUpToThePolicyMaximum) {
  fake.route("GET", "/api/v1/limited",
             std::vector<Reply>{replies::rate_limited("slow down", 7),
                                replies::rate_limited("slow down", 3600),
                                replies::rate_limited("slow down", 2, false), replies::json("{}")});
  auto c = make_client();
  ASSERT_TRUE(c.get<JsonValue>("/limited").ok());
  const auto d = recorded_delays();
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], 7s);
  EXPECT_EQ(d[1], 30s);  // capped: a long wait would freeze the stdio server
  // No X-RateLimit-Limit: the Retry-After is not taken; plain back-off.
  EXPECT_THAT(d[2].count(), ::testing::AllOf(::testing::Ge(3600), ::testing::Le(4400)));
}

TEST_F(RequestCoreTest, RateLimitedErrorCarriesItsData) {
  fake.route("GET", "/api/v1/limited", replies::rate_limited("Too many requests", 30));
  auto c = make_client();
  RequestOptions options;
  options.max_retries = 0;
  auto r = c.request<JsonValue>("GET", "/limited", nullptr, options);
  ASSERT_FALSE(r.ok());
  const auto* e = r.error().get<ClientError::RateLimited>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->retry_after, 30u);
  EXPECT_EQ(types::to_string(r.error()), "Rate limited: Too many requests");
}

class RefreshTest : public RequestCoreTest {
 protected:
  std::atomic<int> hook_runs{0};
  client::SessionRefreshHook hook(bool result) {
    return [this, result] {
      ++hook_runs;
      return result;
    };
  }
};

TEST_F(RefreshTest, ForbiddenRunsTheHookOnceAndRetries) {
  fake.route("GET", "/api/v1/p",
             std::vector<Reply>{replies::error(403, "expired"), replies::json(R"({"v":2})")});
  auto c = make_client();
  auto clone = c;
  clone.set_session_refresh_hook(hook(true));  // seen through every clone
  auto r = c.get<JsonValue>("/p");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)->at("v"), 2);
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(recorded_delays().empty());
}

TEST_F(RefreshTest, SecondForbiddenIsReturnedWithoutAnotherRefresh) {
  fake.route("GET", "/api/v1/p", replies::error(403, "still forbidden"));
  auto c = make_client();
  c.set_session_refresh_hook(hook(true));
  auto r = c.get<JsonValue>("/p");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "HTTP error (403): still forbidden");
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(hook_runs, 1);
}

TEST_F(RefreshTest, NoHookFailingHookOrRefreshNotAllowed) {
  fake.route("GET", "/api/v1/p", replies::error(403, "forbidden"));
  auto c = make_client();
  EXPECT_FALSE(c.get<JsonValue>("/p").ok());
  EXPECT_EQ(fake.request_count(), 1u);

  fake.clear_requests();
  c.set_session_refresh_hook(hook(false));
  EXPECT_FALSE(c.get<JsonValue>("/p").ok());
  EXPECT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(hook_runs, 1);

  fake.clear_requests();
  c.set_session_refresh_hook(hook(true));
  RequestOptions options;
  options.allow_refresh = false;
  EXPECT_FALSE(c.request<JsonValue>("GET", "/p", nullptr, options).ok());
  EXPECT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(hook_runs, 1);
}

TEST_F(RequestCoreTest, TimeLimitEndsEachAttemptWithTimeout) {
  fake.route("GET", "/api/v1/slow", replies::slow(replies::json("{}"), 3s));
  auto c = make_client();
  RequestOptions options;
  options.timeout = 1s;
  options.max_retries = 1;
  auto r = c.request<JsonValue>("GET", "/slow", nullptr, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "Request timeout after 1 seconds");
  EXPECT_TRUE(fake.wait_for_requests(2, 2s));
}

TEST_F(RequestCoreTest, SlowlyDrippingBodyEndsWithTheTimeout) {
  // A byte every 20 ms: headers came at once, the body would take half an hour.
  fake.route("GET", "/api/v1/drip", replies::streamed(100'000, " ", 20ms));
  auto c = make_client();
  RequestOptions options;
  options.timeout = 1s;
  options.max_retries = 0;
  const auto start = std::chrono::steady_clock::now();
  auto r = c.request<JsonValue>("GET", "/drip", nullptr, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "Request timeout after 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_GT(fake.streamed_bytes(), 0u);
}

TEST_F(RequestCoreTest, OversizedRepliesAreANetworkErrorSentOnce) {
  Reply endless_error = replies::streamed(std::nullopt, std::string(64 * 1024, ' '));
  endless_error.status = 502;
  fake.route("GET", "/api/v1/bomb", replies::gzip_bomb(1024));
  fake.route("GET", "/api/v1/gateway", endless_error);
  fake.route("POST", "/api/v1/huge", replies::streamed(10'000'000'000, " ", 60s));
  client::McpClientOptions options;
  options.http.max_response_body_bytes = 1 << 20;
  auto c = make_client(config(), std::move(options));

  const OutgoingBody body = OutgoingBody::with_text("{}");
  struct Case {
    std::string method;
    std::string path;
  };
  for (const Case& k : {Case{"GET", "/bomb"}, Case{"GET", "/gateway"}, Case{"POST", "/huge"}}) {
    SCOPED_TRACE(k.method + " " + k.path);
    fake.clear_requests();
    auto r = c.request<JsonValue>(k.method, k.path, k.method == "POST" ? &body : nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(types::to_string(r.error()),
              "Network error: response body exceeds the limit of 1048576 bytes");
    // The service would only send the same again.
    EXPECT_EQ(fake.request_count(), 1u);
  }
  EXPECT_TRUE(recorded_delays().empty());
}

TEST_F(RequestCoreTest, RefusedConnectionIsANetworkErrorRetriedEvenForPost) {
  std::string dead_url;
  {
    FakeService gone;
    dead_url = gone.base_url();
  }
  auto cfg = config();
  cfg.base_url = dead_url;
  auto c = make_client(cfg);
  const auto body = OutgoingBody::from_json({{"a", 1}});
  auto r = c.post<JsonValue>("/x", body);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(types::to_string(r.error()),
              ::testing::StartsWith("Network error: Connection failed: "));
  EXPECT_EQ(recorded_delays().size(), 3u);  // nothing reached the service
}

TEST_F(RequestCoreTest, DebugLinesNeverShowCredentials) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::debug);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);

  fake.route("POST", "/api/v1/keys",
             std::vector<Reply>{replies::error(403, "x"), replies::json("{}")});
  auto cfg = config();
  cfg.api_key = "sk-very-secret";
  auto c = make_client(cfg);
  c.set_session_refresh_hook([] { return true; });
  const auto body = OutgoingBody::from_json(
      {{"name", "cli"}, {"nested", {{"access_token", "tok-very-secret"}}}, {"note", "visible"}});
  ASSERT_TRUE(c.post<JsonValue>("/keys", body).ok());
  spdlog::set_default_logger(previous);

  const auto lines = sink->last_formatted();
  ASSERT_FALSE(lines.empty());
  bool saw_body = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("very-secret"), std::string::npos) << line;
    saw_body = saw_body || line.find("visible") != std::string::npos;
  }
  EXPECT_TRUE(saw_body);
}

// A key across the point a logged body is cut at would leave its start
// there without the end that makes it a key: it is marked before the cut,
// and in the address too.
TEST_F(RequestCoreTest, DebugLinesShowAKeysMarkNotTheKey) {
  fake.route("*", "/api/v1/notes", replies::json("{}"));
  const auto form = qx::testing::keys_in_texts()[1];
  const std::string text = qx::testing::text_repeating(form);
  const std::string mark = types::private_key_mark(form.what);
  auto c = make_client();
  std::vector<std::string> lines;
  {
    qx::testing::CapturedLog log;
    const auto body = OutgoingBody::from_json({{"content", std::string(1900, 'x') + text}});
    ASSERT_TRUE(c.send("POST", "/notes", &body).ok());
    ASSERT_TRUE(c.send("GET", "/notes?query=" + client::percent_encode_component(text)).ok());
    lines = log.lines();
  }
  const std::string encoded_body_line = client::percent_encode_component(form.telltale);
  std::size_t marks = 0;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(form.telltale), std::string::npos) << line;
    EXPECT_EQ(line.find(encoded_body_line), std::string::npos) << line;
    if (line.find(mark) != std::string::npos ||
        line.find(client::percent_encode_component(mark)) != std::string::npos) {
      ++marks;
    }
  }
  EXPECT_EQ(marks, 2u);
}

TEST_F(RequestCoreTest, StepsAreLoggedWithAttemptNumbers) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  sink->set_pattern("%l %v");
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_level(spdlog::level::debug);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(logger);
  fake.route("GET", "/api/v1/once", replies::failing_then(500, 1, replies::json("{}")));
  auto c = make_client();
  const bool ok = c.get<JsonValue>("/once").ok();
  spdlog::set_default_logger(previous);
  ASSERT_TRUE(ok);

  const auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "debug GET " + fake.base_url() + "/api/v1/once (no body)\n");
  EXPECT_EQ(lines[1], "debug Response: 500 Internal Server Error (attempt 1)\n");
  EXPECT_EQ(lines[2],
            "debug Error response: Http { status: 500, message: \"HTTP 500 from fake\", code: "
            "InternalError, source: None }\n");
  EXPECT_THAT(lines[3], ::testing::StartsWith("debug Retrying request (attempt 2/4), waiting "));
  EXPECT_EQ(lines[4], "debug Response: 200 OK (attempt 2)\n");
}

TEST_F(RequestCoreTest, RedirectsToAnotherOriginAreNotFollowed) {
  FakeService elsewhere;
  elsewhere.route("*", "/*", replies::json("{}"));
  fake.route("GET", "/api/v1/moved",
             replies::redirect(302, elsewhere.base_url() + "/api/v1/stolen"));
  auto c = make_client();
  auto r = c.get<JsonValue>("/moved");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(types::to_string(r.error()), "HTTP error (302): HTTP 302 error");
  EXPECT_EQ(elsewhere.request_count(), 0u);  // the key never left for another host
}

TEST(RequestCoreText, LoggedBodiesAreCut) {
  const std::string big(10'000, 'x');
  const auto shown = client::loggable_body(nlohmann::json{{"text", big}});
  EXPECT_LT(shown.size(), 2100u);
  EXPECT_THAT(shown, ::testing::EndsWith("... (10011 bytes)"));
}

TEST(RequestCoreText, StatusLinesAndDelays) {
  EXPECT_EQ(client::status_line(200), "200 OK");
  EXPECT_EQ(client::status_line(429), "429 Too Many Requests");
  EXPECT_EQ(client::status_line(299), "299 <unknown status code>");
  EXPECT_EQ(client::format_delay(2000ms), "2s");
  EXPECT_EQ(client::format_delay(1800ms), "1.8s");
  EXPECT_EQ(client::format_delay(950ms), "950ms");
  EXPECT_EQ(client::format_delay(1005ms), "1.005s");
}

TEST(WorkspaceFromPath, Cases) {
  const std::string u = std::string(kW1);
  const std::string v = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  struct Case {
    std::string path;
    std::optional<std::string> want;
  };
  std::string upper = v;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"/api/v1/workspaces/" + u + "/projects", u},
      {"/api/v1/workspace/" + u, u},
      {"/api/v1/projects?limit=5&workspace_id=" + u, u},
      {"/api/v1/workspaces/" + u + "/x?workspace_id=" + v, v},
      {"/api/v1/x?workspace_id=abc&workspace_id=" + v, v},
      {"/api/v1/x?workspace_id=" + upper, v},
      {"/api/v1/workspaces/" + upper + "/x", {}},
      {"/api/v1/myworkspaces/" + u, {}},
      {"/api/v1/x?workspace_id=11111111%2D1111-4111-8111-111111111111", {}},
      {"/api/v1/x?workspace_id=", {}},
      {"/api/v1/projects", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.path);
    auto got = client::workspace_id_from_path(k.path);
    EXPECT_EQ(got ? std::optional(got->to_string()) : std::nullopt, k.want);
  }
}

}  // namespace
}  // namespace qx::testing
