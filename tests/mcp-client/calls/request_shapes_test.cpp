// The shared request shapes: graph call-path, skill import and capsule
// primer bodies, share tokens, feed error wording and the local-endpoint
// check.
#include "mcp-client/calls/request_shapes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::testing::calls_request_shapes {
namespace {

using client::CallPathRequestBody;
using types::ClientError;
using types::Uuid;

// Separate ids for workspace and project, so that swapped members in a body would be noticed.
constexpr std::string_view kRsWs = "5e4a0000-0000-4000-8000-000000000001";
constexpr std::string_view kRsProject = "5e4a0000-0000-4000-8000-000000000002";

TEST(RequestShapes, CallPathBody) {
  types::ClientConfig config;
  config.default_project_id = std::string(kRsProject);
  // No target is named and the project is left to the configuration, while the workspace comes
  // from the request itself.
  CallPathRequestBody request{.source_type = "function", .source_id = "f", .max_depth = 4};
  request.workspace_id = Uuid::parse(kRsWs).value();
  // The text is compared byte for byte, so the alphabetical key order matters: max_depth,
  // project_id, source, target, workspace_id. A target that was never named is written as null as
  // a whole, not as an object with empty members.
  EXPECT_EQ(client::call_path_request_body(request, config).text,
            R"({"max_depth":4,"project_id":")" + std::string(kRsProject) +
                R"(","source":{"id":"f","type":"function"},"target":null,"workspace_id":")" +
                std::string(kRsWs) + R"("})");
  // Once an id is given the target becomes an object, with null for the type that is still unset.
  request.target_id = "g";
  EXPECT_EQ(client::call_path_request_body(request, {}).value.get()["target"].dump(),
            R"({"id":"g","type":null})");
  // The configuration passed here is empty, so no default can fill the project and it reads as
  // null.
  EXPECT_EQ(client::call_path_request_body(request, {}).value.get()["project_id"], nullptr);
  request.max_depth.reset();
  EXPECT_EQ(client::call_path_request_body(request, {}).value.get()["max_depth"], nullptr);
}

TEST(RequestShapes, SkillImportAndPrimerBodies) {
  types::ClientConfig config;
  // With no default workspace these bodies leave the member out, unlike the call-path body, which
  // writes null.
  EXPECT_EQ(client::skill_import_body({.content = "c"}, config).text, R"({"content":"c"})");
  EXPECT_EQ(client::capsule_primer_body({}, config).text, "{}");
  config.default_workspace_id = std::string(kRsWs);
  config.default_project_id = std::string(kRsProject);
  // An empty title that was set is still sent. Only an unset one is omitted, as in the empty body
  // above.
  EXPECT_EQ(client::capsule_primer_body({.title = ""}, config).text,
            R"({"project_id":")" + std::string(kRsProject) + R"(","title":"","workspace_id":")" +
                std::string(kRsWs) + R"("})");
  // The configuration has a default project too, but the import body takes only the workspace from
  // it.
  EXPECT_EQ(client::skill_import_body({.content = "c", .scope = "team"}, config).text,
            R"({"content":"c","scope":"team","workspace_id":")" + std::string(kRsWs) + R"("})");
}

TEST(RequestShapes, ShareTokens) {
  // Surrounding spaces are trimmed from a bare token, as they would come with pasted text.
  auto bare = client::resolve_share_token("  capsule_abc  ");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, "capsule_abc");
  // From a share link only the part after /c/ is kept.
  auto url = client::resolve_share_token("https://x.test/c/capsule_xyz");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, "capsule_xyz");
  // The text holds none of the recognised markers, so it is refused instead of being passed on as
  // a token.
  auto none = client::resolve_share_token("nothing here");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(types::to_string(none.error()),
            "Validation error: Could not resolve a capsule share token; pass share_token or a "
            "URL containing /c/, zelth_, capsule_, or /api/v1/capsules/shares/");
}

TEST(RequestShapes, FeedErrors) {
  // Every member is filled in, so the checks below can show that the mapping rewrites the message
  // and keeps status, code and source.
  const ClientError not_found = ClientError::Http{
      .status = 404, .message = "no such", .code = types::ApiErrorCode::NotFound, .source = "x"};
  const auto mapped = client::map_feeds_api_error(not_found, "Feed item");
  const auto* http = mapped.get<ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->code, types::ApiErrorCode::NotFound);
  EXPECT_EQ(http->source, "x");
  // The label opens the new message and the service's own words close it, so the original reason
  // is not lost.
  EXPECT_EQ(http->message,
            "Feed item not found. Context Feeds may not be enabled on this deployment "
            "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: no such");

  // The label goes in parentheses here, and the waiting time must come through unchanged for
  // callers that act on it.
  const auto limited = client::map_feeds_api_error(
      ClientError::RateLimited{.message = "slow down", .retry_after = 7}, "Feed");
  ASSERT_NE(limited.get<ClientError::RateLimited>(), nullptr);
  EXPECT_EQ(limited.get<ClientError::RateLimited>()->message,
            "Context Feeds rate limited (Feed): slow down");
  EXPECT_EQ(limited.get<ClientError::RateLimited>()->retry_after, 7u);

  // A status other than 404 passes through as it is: the label "Feed" does not appear in the text.
  // Network errors are treated the same way.
  const auto other = client::map_feeds_api_error(
      ClientError::Http{.status = 500, .message = "boom", .code = types::ApiErrorCode::InternalError, .source = std::nullopt}, "Feed");
  EXPECT_EQ(types::to_string(other), "HTTP error (500): boom");
  EXPECT_EQ(types::to_string(client::map_feeds_api_error(ClientError::Network{"down"}, "Feed")),
            "Network error: down");
}

TEST(RequestShapes, LocalFlag) {
  const struct {
    std::string_view address;
    std::optional<std::string> flag;
    bool local;
  } cases[] = {
      {"http://LOCALHOST:8080/api", std::nullopt, true},
      {"https://127.8.0.1", std::nullopt, true},
      {"http://[::1]:3000/", std::nullopt, true},
      {"http://user:pw@127.0.0.1:9/x", std::nullopt, true},
      {"localhost", std::nullopt, true},
      {"http://[::ffff:127.0.0.1]/", std::nullopt, false},
      {"https://api.example.test", std::string("0"), false},
      {"https://api.example.test", std::string("Yes"), false},
      {"https://api.example.test", std::string(" yes "), true},
      {"https://api.example.test", std::string("TRUE"), true},
      {"https://api.example.test", std::string("1"), true},
      {"https://127.0.0.1.example.test", std::nullopt, false},
      {"https://128.0.0.1", std::nullopt, false},
      {"https://localhost.example.test?x=@localhost", std::nullopt, false},
  };
  // For a host that is not local the flag decides. It is trimmed, and "yes", "TRUE" and "1" turn
  // it on, while "Yes" does not, so the accepted spellings are not simply compared without regard
  // to case.
  for (const auto& c : cases) {
    EXPECT_EQ(client::parse_local_flag(c.address, c.flag), c.local)
        << c.address << " " << c.flag.value_or("-");
  }
}

}  // namespace
}  // namespace qx::testing::calls_request_shapes
