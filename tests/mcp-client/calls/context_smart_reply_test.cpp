// What a smart-context call gives back: the reply decoded as a
// ContextResponse whatever road it arrives by, the grounding handle beside
// the typed members, and which failures count as timed out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/context_smart.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/records/context_response.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Covers how smart-context replies are decoded and how their failures are classified. The plain
// tests feed is_timeout_error and reply_grounding_handle directly, while the fixture tests send
// the same small request through the fake server and vary just the reply. The two meet there: a
// decoded reply's extra members go to the handle reader, and a failed call's error goes to the
// time-out check.
client::ContextSmartRequestBody smart_reply_msg() {
  client::ContextSmartRequestBody body;
  body.user_message = "what changed";
  return body;
}

types::ClientError http_status(std::uint16_t status) {
  types::ClientError::Http http;
  http.status = status;
  http.message = "failed";
  return http;
}

TEST(ContextSmartReply, TimeoutErrors) {
  using E = types::ClientError;
  // The kind of error is looked at as well as its words. Statuses 408 and 504 count, 500 and 503
  // do not; network text matches in either letter case; a Validation error saying "timed out"
  // still gives false.
  const std::pair<E, bool> cases[] = {
      {E::Timeout{15}, true},
      {http_status(504), true},
      {http_status(408), true},
      {http_status(500), false},
      {http_status(503), false},
      {E::Network{"Operation TIMED OUT after 15000 ms"}, true},
      {E::Network{"connect Timeout"}, true},
      {E::Network{"connection refused"}, false},
      {E::Validation{"timed out"}, false},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(client::is_timeout_error(error), expected) << types::to_string(error);
  }
}

TEST(ContextSmartReply, GroundingHandleBesideTheTypedMembers) {
  // Handles are trimmed, and one that is blank or not a string counts as absent. The length limit
  // is inclusive: 1024 characters are kept, while 1025 give no handle at all instead of a
  // shortened one.
  const std::pair<json, std::optional<std::string>> cases[] = {
      {json("  h1 "), "h1"},
      {json(7), std::nullopt},
      {json(""), std::nullopt},
      {json(" \n "), std::nullopt},
      {json(std::string(1024, 'h')), std::string(1024, 'h')},
      {json(std::string(1025, 'h')), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    types::JsonMap extra;
    extra.emplace("grounding_handle", types::JsonValue(value));
    EXPECT_EQ(client::reply_grounding_handle(extra), expected) << value.dump().substr(0, 20);
  }
  EXPECT_EQ(client::reply_grounding_handle({}), std::nullopt);
}

class ContextSmartReplyRoads : public ClientFixture {};

TEST_F(ContextSmartReplyRoads, EveryBodyShapeDecodes) {
  auto c = make_client();
  struct Case {
    Reply reply;
    std::optional<std::string> context;
  };
  // Plain, data-wrapped and text replies decode to the same record. An empty body is a success
  // with no context, so callers can't take success as proof that context is there.
  const Case cases[] = {
      {replies::json(R"({"context":"plain","grounding_handle":"g"})"), "plain"},
      {replies::data_wrapped(R"({"context":"wrapped"})"), "wrapped"},
      {replies::text(R"({"context":"as text"})"), "as text"},
      {replies::json(""), std::nullopt},
      {replies::no_content(), std::nullopt},
  };
  for (const auto& c_ : cases) {
    fake.route("POST", "/api/v1/context/smart", c_.reply);
    auto reply = client::context_smart<client::ContextResponse>(c, smart_reply_msg());
    ASSERT_TRUE(reply) << types::to_string(reply.error());
    EXPECT_EQ(reply->context, c_.context);
  }
  // The handle is found among the reply's extra members, and reading it trims " g1 " to "g1".
  fake.route("POST", "/api/v1/context/smart", replies::json(R"({"context":"g","grounding_handle":" g1 "})"));
  auto with_handle = client::context_smart<client::ContextResponse>(c, smart_reply_msg());
  ASSERT_TRUE(with_handle);
  EXPECT_EQ(client::reply_grounding_handle(with_handle->extra), "g1");

  // Cut-off JSON is a Serialization error, unlike the empty body above, which succeeds.
  fake.route("POST", "/api/v1/context/smart", replies::json(R"({"context":)"));
  auto malformed = client::context_smart<client::ContextResponse>(c, smart_reply_msg());
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), types::ClientErrorKind::Serialization);
}

TEST_F(ContextSmartReplyRoads, FailingStatusesComeBackAtOnceButA403IsRepeated) {
  auto c = make_client();
  for (const int status : {500, 503, 504}) {
    // Clearing first makes the count below belong to this status alone.
    fake.clear_requests();
    fake.route("POST", "/api/v1/context/smart", replies::error(status, "no"));
    auto failed = client::context_smart<client::ContextResponse>(c, smart_reply_msg());
    ASSERT_FALSE(failed);
    EXPECT_EQ(fake.request_count(), 1u) << status;
    EXPECT_EQ(client::is_timeout_error(failed.error()), status == 504);
  }
  // The hook counts its runs and reports success, after which the call is sent once more.
  int refreshes = 0;
  c.set_session_refresh_hook([&refreshes] {
    ++refreshes;
    return true;
  });
  fake.clear_requests();
  // Replies in the list are used up in order: the first request gets the 403, the repeated one the
  // context.
  fake.route("POST", "/api/v1/context/smart",
             std::vector<Reply>{replies::error(403, "expired"), replies::json(R"({"context":"ok"})")});
  auto repeated = client::context_smart<client::ContextResponse>(c, smart_reply_msg());
  ASSERT_TRUE(repeated) << types::to_string(repeated.error());
  EXPECT_EQ(repeated->context, "ok");
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(fake.request_count(), 2u);
  // No delay was recorded, so the second request came from the session refresh and not from
  // back-off.
  EXPECT_TRUE(recorded_delays().empty());
}

}  // namespace
}  // namespace qx::testing
