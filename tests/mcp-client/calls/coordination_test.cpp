// The coordination inbox request: its query with the scope defaults, and
// the reply or error handed back unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/coordination.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Checks the query string built for the coordination inbox and what the caller gets back. The
// first test calls the path builder alone with different configs; the second makes the full call
// against the fake server and looks at the recorded query, the reply and an error. The explicit
// and default ids all differ, so each expected path shows which source supplied an id.
constexpr std::string_view kInboxWs = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kInboxProj = "33333333-3333-4333-8333-333333333333";
constexpr std::string_view kInboxDefaultWs = "22222222-2222-4222-8222-222222222222";
constexpr std::string_view kInboxDefaultProj = "44444444-4444-4444-8444-444444444444";

class CoordinationInboxTest : public ClientFixture {};

TEST(CoordinationInboxPath, QueryOrderAndDefaults) {
  types::ClientConfig bare;
  types::ClientConfig defaults;
  defaults.default_workspace_id = std::string(kInboxDefaultWs);
  defaults.default_project_id = std::string(kInboxDefaultProj);
  // A copy of the defaults with just the mode changed, so an empty query shows that the mode, not
  // a missing setting, kept the ids out.
  types::ClientConfig gateway = defaults;
  gateway.gateway_mode = true;
  types::ClientConfig only_project = bare;
  only_project.default_project_id = std::string(kInboxDefaultProj);
  const auto ws = types::Uuid::parse(kInboxWs).value();
  const auto proj = types::Uuid::parse(kInboxProj).value();
  const std::string w(kInboxWs), p(kInboxProj), dw(kInboxDefaultWs), dp(kInboxDefaultProj);

  struct Case {
    const char* name;
    client::CoordinationInboxQuery query;
    // Points at the configs above, which therefore have to outlive the table.
    const types::ClientConfig* config;
    std::string path;
  };
  // Queries are filled by position: workspace, project, session, limit. A configured project is
  // added even to an explicit workspace: ws with only_project gives both ids. Presence decides
  // what is sent, not content, so an empty session still yields "&session_id=" and a limit of -1
  // is passed on.
  const Case cases[] = {
      {"nothing given, nothing configured", {}, &bare, "/coordination/inbox"},
      {"workspace and limit only", {ws, std::nullopt, std::nullopt, 6}, &bare,
       "/coordination/inbox?workspace_id=" + w + "&limit=6"},
      {"configured project joins an explicit workspace", {ws, std::nullopt, std::nullopt, 6},
       &only_project, "/coordination/inbox?workspace_id=" + w + "&project_id=" + dp + "&limit=6"},
      {"both defaults", {}, &defaults,
       "/coordination/inbox?workspace_id=" + dw + "&project_id=" + dp},
      {"the HTTP role never takes the stored ids", {}, &gateway, "/coordination/inbox"},
      {"the HTTP role keeps explicit ids", {ws, std::nullopt, std::nullopt, 2}, &gateway,
       "/coordination/inbox?workspace_id=" + w + "&limit=2"},
      {"explicit ids win over defaults", {ws, proj, std::nullopt, std::nullopt}, &defaults,
       "/coordination/inbox?workspace_id=" + w + "&project_id=" + p},
      {"session encoded as one value", {std::nullopt, std::nullopt, "a b/c?&=", -1}, &bare,
       "/coordination/inbox?session_id=a%20b%2Fc%3F%26%3D&limit=-1"},
      {"empty session is still sent", {ws, std::nullopt, "", std::nullopt}, &bare,
       "/coordination/inbox?workspace_id=" + w + "&session_id="},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(client::coordination_inbox_path(k.query, *k.config), k.path);
  }
}

TEST_F(CoordinationInboxTest, ReplyAndErrorsPassThrough) {
  // The reply is compared whole after parsing, so a member dropped or reshaped on the way would
  // show.
  const std::string reply = R"({"notices":[{"id":"n1"}],"total_pending":1})";
  fake.route("GET", "/api/v1/coordination/inbox", replies::json(reply));
  auto c = make_client();
  client::CoordinationInboxQuery query;
  query.workspace_id = types::Uuid::parse(kInboxWs).value();
  query.session_id = "s 1";
  query.limit = 6;
  auto got = client::coordination_inbox(c, query);
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_EQ(got->get(), json::parse(reply));
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The route is registered without a query, which the fake records separately. The space in "s 1"
  // has to arrive as %20, not as a plus sign.
  EXPECT_EQ(seen[0].query, "workspace_id=" + std::string(kInboxWs) + "&session_id=s%201&limit=6");

  // A 404 is reported as a failure, not as an empty inbox, and the server's own message has to
  // survive in the error text.
  fake.route("GET", "/api/v1/coordination/inbox", replies::error(404, "no inbox"));
  auto failed = client::coordination_inbox(c, query);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(types::to_string(failed.error()).find("no inbox"), std::string::npos)
      << types::to_string(failed.error());
}

}  // namespace
}  // namespace qx::testing
