// The /session/init body: which ids fall back to the configured defaults,
// which members are left out, and when a repository URL is sent.
#include <gtest/gtest.h>

#include <functional>

#include "client_fixture.hpp"
#include "mcp-client/calls/session.hpp"

namespace qx::testing {
namespace {

using client::SessionInitRequestBody;
using types::Uuid;

const char* const kWs = "11111111-1111-4111-8111-111111111111";
const char* const kPj = "33333333-3333-4333-8333-333333333333";
// The defaults differ from the request ids above, so the expected text shows which source filled a
// member.
const char* const kDefWs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const char* const kDefPj = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

TEST(SessionInitBody, DefaultsFillOnlyWhatTheRequestLeavesOpen) {
  types::ClientConfig with_defaults;
  with_defaults.default_workspace_id = kDefWs;
  with_defaults.default_project_id = kDefPj;
  // These fragments are joined into the expected bodies, where the exact text matters, including
  // the order of members.
  const std::string ws = std::string("\"workspace_id\":\"") + kWs + "\"";
  const std::string def_ws = std::string("\"workspace_id\":\"") + kDefWs + "\"";
  const std::string pj = std::string("\"project_id\":\"") + kPj + "\"";
  const std::string def_pj = std::string("\"project_id\":\"") + kDefPj + "\"";

  using Fill = std::function<void(SessionInitRequestBody&)>;
  struct Case {
    Fill fill;
    types::ClientConfig config;
    std::string body;
  };
  // A given workspace keeps the default project out: the third row has both defaults configured,
  // yet sends only workspace_id. The reverse does not hold, since a given project is still joined
  // by the default workspace. With neither given, both defaults are used, and with no defaults the
  // body is an empty object.
  const Case cases[] = {
      {[](auto&) {}, {}, "{}"},
      {[](auto&) {}, with_defaults, "{" + def_ws + "," + def_pj + "}"},
      {[](auto& r) { r.workspace_id = uuid(kWs); }, with_defaults, "{" + ws + "}"},
      {[](auto& r) { r.project_id = uuid(kPj); }, with_defaults, "{" + def_ws + "," + pj + "}"},
      {[](auto& r) {
         r.context_hint = "hint";  // assignment order does not matter
         r.session_id = "s";
         r.folder_path = "/f";
         r.project_id = uuid(kPj);
         r.workspace_id = uuid(kWs);
       },
       {},
       "{" + ws + "," + pj + R"(,"folder_path":"/f","session_id":"s","context_hint":"hint"})"},
      {[](auto& r) {
         r.workspace_id = uuid(kWs);
         // A plain https address without user information is the form that gets sent. In the two
         // rows after this one only the URL is dropped, and the rest of the body stays.
         r.repository_url = "https://git.example.com/team/app.git";
       },
       {},
       "{" + ws + R"(,"repository_url":"https://git.example.com/team/app.git"})"},
      // Credentials in the address, or no https: left out.
      {[](auto& r) {
         r.workspace_id = uuid(kWs);
         r.repository_url = "https://user:pw@git.example.com/team/app.git";
       },
       {},
       "{" + ws + "}"},
      {[](auto& r) {
         r.workspace_id = uuid(kWs);
         r.repository_url = "git@git.example.com:team/app.git";
       },
       {},
       "{" + ws + "}"},
  };
  for (const auto& c : cases) {
    SessionInitRequestBody request;
    c.fill(request);
    // The text itself is compared, so the fixed order is part of the check: workspace_id,
    // project_id, folder_path, session_id, context_hint.
    EXPECT_EQ(client::session_init_request_to_value(request, c.config).text, c.body);
  }

  types::ClientConfig broken;
  // A configured default that does not parse as an id is treated as if it were not set; building
  // the body neither fails nor passes the bad text on.
  broken.default_workspace_id = "not-a-uuid";
  EXPECT_EQ(client::session_init_request_to_value({}, broken).text, "{}");
}

class SessionScopeIdsTest : public ClientFixture {};

TEST_F(SessionScopeIdsTest, SetsGivenIdsOnlyOutsideARequestContext) {
  auto c = make_client();
  client::set_client_scope_ids(c, uuid(kWs), uuid(kPj));
  // An empty optional means leave as it is, not clear. After this call both ids from the line
  // before must still be there; removing them is the job of clear_client_scope_ids.
  client::set_client_scope_ids(c, std::nullopt, std::nullopt);
  EXPECT_EQ(c.config().default_workspace_id, kWs);
  EXPECT_EQ(c.config().default_project_id, kPj);

  // Each id is handled by itself: the project is replaced while the workspace stays.
  client::set_client_scope_ids(c, std::nullopt, uuid(kDefPj));
  EXPECT_EQ(c.config().default_workspace_id, kWs);
  EXPECT_EQ(c.config().default_project_id, kDefPj);

  // Inside a request context the call must leave the client's config alone, so the workspace given
  // here does not show up afterwards.
  client::with_request_context(
      {}, [&] { client::set_client_scope_ids(c, uuid(kDefWs), std::nullopt); });
  EXPECT_EQ(c.config().default_workspace_id, kWs);
}

}  // namespace
}  // namespace qx::testing
