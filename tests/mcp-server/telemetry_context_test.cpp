#include "mcp-server/telemetry_context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using types::ClientKind;
using types::CredentialKind;

// The partition text built from its definition rather than through the
// helper the code uses.
std::string partition(std::string_view kind, std::string_view text) {
  const std::array<std::string_view, 3> parts = {kind, text, "session:none"};
  return "qxhttp:v2:" + std::string(kind) + ":" +
         types::framed_sha256("quorvelantrix-http-session-partition-v2", parts);
}

// Runs `work` inside the scopes a case asks for.
struct Scope {
  std::optional<client::RequestAuth> auth;
  std::optional<client::RequestContext> context;
  std::optional<std::string> session_id;
};

template <class F>
auto in_scope(const Scope& s, F work) {
  auto with_session = [&] {
    if (s.session_id) return client::with_request_session_id(*s.session_id, work);
    return work();
  };
  auto with_context = [&] {
    if (s.context) return client::with_request_context(*s.context, with_session);
    return with_session();
  };
  if (s.auth) return client::with_request_credential(*s.auth, with_context);
  return with_context();
}

TEST(TelemetrySessionKey, CredentialAndSessionParts) {
  client::RequestContext bearer;
  bearer.bearer_token_override = "tok";
  client::RequestContext empty_bearer_with_key;
  empty_bearer_with_key.bearer_token_override = "";
  empty_bearer_with_key.api_key_override = "k";
  const auto anonymous = client::RequestAuth::of(types::anonymous_http_credential("caller"));
  const std::string long_id(129, 's');

  struct Case {
    const char* label;
    Scope scope;
    std::optional<std::string> explicit_id;
    std::optional<TelemetryPartition> credential;
    std::optional<std::string> session;
  };
  const Case cases[] = {
      {"bearer token and session",
       {std::nullopt, bearer, "s-1"},
       std::nullopt,
       TelemetryPartition{CredentialKind::Jwt, partition("jwt", "tok")},
       partition("anonymous_http", "s-1")},
      {"bearer token alone",
       {std::nullopt, bearer, std::nullopt},
       std::nullopt,
       TelemetryPartition{CredentialKind::Jwt, partition("jwt", "tok")},
       std::nullopt},
      {"empty bearer falls to the API key",
       {std::nullopt, empty_bearer_with_key, std::nullopt},
       std::nullopt,
       TelemetryPartition{CredentialKind::ApiKey, partition("api_key", "k")},
       std::nullopt},
      {"anonymous caller: the trimmed session replaces it",
       {anonymous, std::nullopt, "  abc  "},
       std::nullopt,
       std::nullopt,
       partition("anonymous_http", "abc")},
      {"anonymous caller with a 129-byte session id",
       {anonymous, std::nullopt, long_id},
       std::nullopt,
       TelemetryPartition{anonymous.credential->kind, anonymous.credential->text},
       std::nullopt},
      {"explicit id wins over the request's",
       {anonymous, std::nullopt, "request-side"},
       "mine",
       std::nullopt,
       partition("anonymous_http", "mine")},
      {"local process with its own id",
       {client::RequestAuth::local_process(), {}, {}},
       "stdio-1",
       std::nullopt,
       partition("anonymous_http", "stdio-1")},
  };
  for (const auto& c : cases) {
    const auto key = in_scope(c.scope, [&] {
      return telemetry_session_key(c.explicit_id ? std::optional<std::string_view>(*c.explicit_id)
                                                 : std::nullopt);
    });
    ASSERT_TRUE(key.has_value()) << c.label;
    EXPECT_EQ(key->credential_partition, c.credential) << c.label;
    EXPECT_EQ(key->session_partition, c.session) << c.label;
  }
}

TEST(TelemetrySessionKey, NoKeyWithoutCredentialOrSession) {
  EXPECT_FALSE(telemetry_session_key(std::nullopt).has_value());
  EXPECT_FALSE(client::with_request_credential(client::RequestAuth::local_process(), [] {
                 return telemetry_session_key(std::nullopt);
               }).has_value());
  EXPECT_FALSE(telemetry_session_key(std::string_view("   ")).has_value());
}

TEST(TelemetrySessionKey, EqualKeysHashEqually) {
  const auto a = telemetry_session_key(std::string_view("s-1"));
  const auto b = telemetry_session_key(std::string_view(" s-1 "));
  const auto other = telemetry_session_key(std::string_view("s-2"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(TelemetrySessionKeyHash{}(*a), TelemetrySessionKeyHash{}(*b));
  EXPECT_NE(*a, *other);
}

TEST(TelemetryRequestContext, FieldRules) {
  struct Case {
    const char* args;
    TelemetryRequestContext expected;
  };
  const std::string long_id(129, 't');
  const std::string max_id(128, 't');
  const Case cases[] = {
      {R"({"turn_id":" t-1 "})", {.turn_id = "t-1"}},
      {R"({"turn_id":"t 1"})", {}},
      {R"({"turn_id":"t/1"})", {}},
      {R"({"turn_id":""})", {}},
      {R"({"turn_id":5})", {}},
      {R"({"case_id":"c.1:a_b-2","expected_tool":"search","request_id":"abc"})",
       {.request_id = "abc", .case_id = "c.1:a_b-2", .expected_tool = "search"}},
      {R"({"selected_rank":-3})", {.selected_rank = -3}},
      {R"({"selected_rank":9223372036854775807})",
       {.selected_rank = std::numeric_limits<std::int64_t>::max()}},
      {R"({"selected_rank":9223372036854775808})", {}},
      {R"({"selected_rank":2.0})", {}},
      {R"({"retry_count":4294967295})", {.retry_count = 4294967295u}},
      {R"({"retry_count":4294967296})", {}},
      {R"({"retry_count":-1})", {}},
      {R"({"retry_count":"2"})", {}},
      {R"({"retry_count":1.5})", {}},
      {R"({"TURN_ID":"t"})", {}},
      {"[1,2]", {}},
      {"null", {}},
  };
  auto same = [](const TelemetryRequestContext& a, const TelemetryRequestContext& b) {
    return a.selected_rank == b.selected_rank && a.turn_id == b.turn_id &&
           a.request_id == b.request_id && a.case_id == b.case_id &&
           a.expected_tool == b.expected_tool && a.retry_count == b.retry_count;
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(telemetry_request_context(json::parse(c.args)), c.expected)) << c.args;
  }
  EXPECT_EQ(telemetry_request_context(json{{"turn_id", max_id}}).turn_id, max_id);
  EXPECT_FALSE(telemetry_request_context(json{{"turn_id", long_id}}).turn_id.has_value());
  // A value built in code is a signed integer even when positive.
  EXPECT_EQ(telemetry_request_context(json{{"retry_count", 7}}).retry_count, 7u);
}

TEST(ClientKindFromParams, NamesMustAgree) {
  struct Case {
    const char* params;
    std::optional<ClientKind> expected_kind;
    std::optional<ClientKind> result;
  };
  const Case cases[] = {
      {R"({"clientInfo":{"name":"Cursor"}})", std::nullopt, ClientKind::Cursor},
      {R"({"clientInfo":{"name":"Cursor"}})", ClientKind::Claude, std::nullopt},
      {R"({"clientInfo":{"name":"Cursor"}})", ClientKind::Cursor, ClientKind::Cursor},
      {R"({"client_name":"cursor","clientInfo":{"name":"windsurf"}})", std::nullopt, std::nullopt},
      {R"({"client_name":"cursor","clientInfo":{}})", std::nullopt, ClientKind::Cursor},
      {R"({"client_name":"cursor","clientInfo":{"name":"Cursor 0.5"}})", std::nullopt,
       ClientKind::Cursor},
      {R"({"client_name":"cursor","clientInfo":{"name":7}})", std::nullopt, std::nullopt},
      {R"({"client_name":7,"clientInfo":{"name":"cursor"}})", std::nullopt, std::nullopt},
      {R"({"client_name":"  ","clientInfo":{"name":"cursor"}})", std::nullopt, std::nullopt},
      {R"({"client_info":{"name":"claude-code/1.2"}})", std::nullopt, ClientKind::Claude},
      {R"({"clientInfo":"cursor","client_info":{"name":"cursor"}})", std::nullopt, std::nullopt},
      {R"({"clientInfo":{"name":"no-such-agent"}})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"(["cursor"])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_kind_from_params(json::parse(c.params), c.expected_kind), c.result)
        << c.params;
  }
}

}  // namespace
}  // namespace qx::server
