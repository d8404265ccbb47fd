/*
 * Table-driven checks of how telemetry derives its session key, its request fields and the client
 * kind from scoped request state and from JSON. The key cases open nested client scopes through a
 * helper and call the function under test inside them, because that state is read from the
 * surrounding scope and not passed as an argument. The field and client kind cases need no scope:
 * they parse a JSON text and compare the outcome. Refused input shows up as an empty optional or
 * an unset field, not as an error.
 */
#include "mcp-server/telemetry_context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using types::ClientKind;

using client::CallerKey;

// Runs `work` inside the scopes a case asks for.
struct Scope {
  // Unset members open no scope at all, so a case can tell a missing value from an empty one.
  std::optional<client::RequestAuth> auth;
  std::optional<CallerKey> caller;  // what the gateway puts in the scope
  std::optional<std::string> session_id;
};

// Nests the scopes from the outside in: credential, caller key, session id, then `work`. The
// return type is deduced, so each scope function must hand back exactly the type `work` returns.
template <class F>
auto in_scope(const Scope& s, F work) {
  auto with_session = [&] {
    if (s.session_id) return client::with_request_session_id(*s.session_id, work);
    return work();
  };
  auto with_caller = [&] {
    if (s.caller) return client::with_request_caller_key(*s.caller, with_session);
    return with_session();
  };
  if (s.auth) return client::with_request_credential(*s.auth, with_caller);
  return with_caller();
}

// The key text is fixed, so two keys from here differ only in side and session. A null `session`
// gives a key that names no session.
CallerKey gateway_key(CallerKey::Side side, std::optional<std::string> session) {
  return CallerKey{CallerKey::Kind::ApiKey, "qxhttp:v2:api_key:k", std::move(session), side};
}

// Pins which source wins. An explicit id replaces the session in the caller key ("s-1" becomes
// "mine"), and the caller key's own session beats the request's ("s-1" over "other"). The caller
// key also wins over the credential, which counts only when no caller key is in scope.
TEST(TelemetrySessionKey, TheCallerKeyInTheNamedSession) {
  const auto anonymous = client::RequestAuth::of(types::anonymous_http_credential("caller"));
  const CallerKey anonymous_key = CallerKey::of(anonymous.credential);
  const CallerKey here = gateway_key(CallerKey::Side::ThisMachine, "s-1");
  const CallerKey remote = gateway_key(CallerKey::Side::Remote, "s-1");
  // One byte over the longest id accepted; the case using it still expects a key, only without a
  // session.
  const std::string long_id(129, 's');

  struct Case {
    const char* label;
    Scope scope;
    std::optional<std::string> explicit_id;
    CallerKey expected;
  };
  const Case cases[] = {
      {"the gateway's key as it stands", {anonymous, here, "other"}, std::nullopt, here},
      {"the remote side's own", {anonymous, remote, "other"}, std::nullopt, remote},
      {"an explicit id names the session, the side stays",
       {std::nullopt, remote, std::nullopt},
       " mine ",
       remote.in_session("mine")},
      {"a gateway key without a session takes the request's",
       {std::nullopt, gateway_key(CallerKey::Side::Remote, std::nullopt), "s-2"},
       std::nullopt,
       remote.in_session("s-2")},
      {"outside the gateway: the credential in the trimmed session",
       {anonymous, std::nullopt, "  abc  "},
       std::nullopt,
       anonymous_key.in_session("abc")},
      {"a 129-byte session id names none",
       {anonymous, std::nullopt, long_id},
       std::nullopt,
       anonymous_key},
      {"local process with its own id",
       {client::RequestAuth::local_process(), std::nullopt, std::nullopt},
       "stdio-1",
       CallerKey::local().in_session("stdio-1")},
  };
  for (const auto& c : cases) {
    const auto key = in_scope(c.scope, [&] {
      // The view borrows from the `cases` entry, which outlives the call.
      return telemetry_session_key(c.explicit_id ? std::optional<std::string_view>(*c.explicit_id)
                                                 : std::nullopt);
    });
    // Stops the test here, since the next line dereferences the key.
    ASSERT_TRUE(key.has_value()) << c.label;
    EXPECT_EQ(*key, c.expected) << c.label;
  }
}

// A local process alone yields no key, though with the id "stdio-1" it does. A blank explicit id
// trims to nothing and counts as absent.
TEST(TelemetrySessionKey, NoKeyWithoutCredentialOrSession) {
  EXPECT_FALSE(telemetry_session_key(std::nullopt).has_value());
  EXPECT_FALSE(client::with_request_credential(client::RequestAuth::local_process(), [] {
                 return telemetry_session_key(std::nullopt);
               }).has_value());
  EXPECT_FALSE(telemetry_session_key(std::string_view("   ")).has_value());
}

// No scope is open here, so an explicit id alone is enough for a key.
TEST(TelemetrySessionKey, EqualKeysHashEqually) {
  const auto a = telemetry_session_key(std::string_view("s-1"));
  const auto b = telemetry_session_key(std::string_view(" s-1 "));
  const auto other = telemetry_session_key(std::string_view("s-2"));
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(*a, *b);
  // Hashed containers need equal keys to hash equally. The hash of `other` is not compared, as
  // unequal keys may collide.
  EXPECT_EQ(TelemetrySessionKeyHash{}(*a), TelemetrySessionKeyHash{}(*b));
  EXPECT_NE(*a, *other);
}

// Ids are trimmed at the ends, but an inner space or slash drops the field. Numbers must be JSON
// integers within the field's range: 4294967295 fits `retry_count`, 4294967296 leaves it unset,
// and 2.0 is refused for `selected_rank` despite its whole value.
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
  // Compares member by member, so a field added to the context goes unchecked until it is listed
  // here too.
  auto same = [](const TelemetryRequestContext& a, const TelemetryRequestContext& b) {
    return a.selected_rank == b.selected_rank && a.turn_id == b.turn_id &&
           a.request_id == b.request_id && a.case_id == b.case_id &&
           a.expected_tool == b.expected_tool && a.retry_count == b.retry_count;
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(telemetry_request_context(json::parse(c.args)), c.expected)) << c.args;
  }
  // The length limit is inclusive: 128 bytes pass, 129 do not.
  EXPECT_EQ(telemetry_request_context(json{{"turn_id", max_id}}).turn_id, max_id);
  EXPECT_FALSE(telemetry_request_context(json{{"turn_id", long_id}}).turn_id.has_value());
  // A value built in code is a signed integer even when positive.
  EXPECT_EQ(telemetry_request_context(json{{"retry_count", 7}}).retry_count, 7u);
}

// Names agree by the kind they resolve to, not by spelling: "cursor" and "Cursor 0.5" both give
// Cursor. An absent name is ignored, while a blank or non-string one voids the result even beside
// a valid name.
TEST(ClientKindFromParams, NamesMustAgree) {
  struct Case {
    const char* params;
    // An input to the call, not the outcome: a kind the names must match, or null for no such
    // demand.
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
