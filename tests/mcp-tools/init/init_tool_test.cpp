// The init tool's call against the fake service: what it sends, how the
// reply binds the session, and when it answers without a request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/init/init.hpp"

namespace qx::testing {
namespace {

using Json = nlohmann::json;

// Ids are well-formed UUID text, so uuid() can turn them into the typed values the session holds,
// while the request bodies and client config are compared with the raw text.
constexpr const char* kToolWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kToolPj = "33333333-3333-4333-8333-333333333333";

// The tool is built from the fixture's own api and sessions, so what a call changes can be read
// back through sessions->snapshot_state() and api.config(), and what it sends through the fake's
// recorded requests.
class InitToolTest : public SessionFixture {
 protected:
  // Base class members are constructed first, so api and sessions exist by the time the tool is
  // made from them.
  InitToolTest() : tool(tools::make_init_tool(api, sessions)) {}

  // Filtering by path keeps the workspace and project lookups out of the count, so the size of the
  // result is the number of init requests alone. A body that is not JSON makes parse throw, which
  // fails the test.
  std::vector<Json> init_bodies() {
    std::vector<Json> bodies;
    for (const auto& r : fake.requests()) {
      if (r.path == "/api/v1/session/init") bodies.push_back(Json::parse(r.body));
    }
    return bodies;
  }
  // Both at(0) and std::get throw when the content is empty or its first item is not text, so a
  // wrong result shape fails the test instead of being read blindly.
  static std::string text_of(const types::ToolResult& result) {
    return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
  }

  tools::ToolHandle tool;
};

TEST_F(InitToolTest, TheServiceAnswerBindsTheSession) {
  // The handle is padded with spaces on purpose: the snapshot below must hold "gh", not " gh ".
  fake.route(
      "POST", "/api/v1/session/init",
      replies::json(
          std::string(R"({"workspace_id":")") + kToolWs + R"(","project":{"id":")" + kToolPj +
          R"(","name":"api"},"workspace":{"name":"Acme","default_search_mode":"hybrid"},"grounding_handle":" gh "})"));
  // No ids are passed here, only a folder, so the request has to report its scope as "unresolved"
  // and leave the choice of workspace to the reply.
  auto result = tool->call(
      Json{{"folder_path", "/work/api"}, {"client_name", "cursor"}, {"auto_index", false}});
  ASSERT_TRUE(result) << types::to_string(result.error());
  // The heading and ids come first; the index and account blocks follow.
  EXPECT_TRUE(text_of(*result).starts_with(
      std::string("Session ready for workspace: Acme, project: api\n"
                  "Resolved workspace_id: ") +
      kToolWs + "\nResolved project_id: " + kToolPj + "\n\n"))
      << text_of(*result);

  const auto bodies = init_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["folder_path"], "/work/api");
  EXPECT_EQ(bodies[0]["client_name"], "cursor");
  EXPECT_EQ(bodies[0]["auto_index"], false);
  EXPECT_EQ(bodies[0]["scope_provenance"], "unresolved");
  // An unknown workspace is sent as an explicit null, whereas force, when the caller does not give
  // it, is left out of the body.
  EXPECT_TRUE(bodies[0]["workspace_id"].is_null());
  EXPECT_FALSE(bodies[0].contains("force"));

  const auto snapshot = sessions->snapshot_state();
  EXPECT_TRUE(snapshot.initialized);
  EXPECT_EQ(snapshot.workspace_id, uuid(kToolWs));
  EXPECT_EQ(snapshot.project_id, uuid(kToolPj));
  EXPECT_EQ(snapshot.folder_path, "/work/api");
  EXPECT_EQ(snapshot.default_search_mode, "hybrid");
  EXPECT_EQ(snapshot.grounding_handle, "gh");
  ASSERT_TRUE(snapshot.session_id);
  EXPECT_EQ(snapshot.session_id->size(), 36u);  // a fresh UUID
  // Binding also writes the ids into the client's config as defaults, so the session and the
  // config must agree after one call.
  EXPECT_EQ(api.config().default_workspace_id, kToolWs);
  EXPECT_EQ(api.config().default_project_id, kToolPj);

  // Bound, no folder, nothing forced: answered from the session.
  auto again = tool->call(Json::object());
  ASSERT_TRUE(again);
  EXPECT_EQ(text_of(*again), "Session already initialized.");
  // The count still being 1 is what proves the short answer came without a request.
  EXPECT_EQ(init_bodies().size(), 1u);
  // Another project, a folder or force each run the full flow.
  ASSERT_TRUE(tool->call(Json{{"force", true}}));
  // The folder is the one already bound, and naming it is still enough to run the flow again.
  ASSERT_TRUE(tool->call(Json{{"folder_path", "/work/api"}}));
  ASSERT_TRUE(tool->call(Json{{"project_id", "44444444-4444-4444-8444-444444444444"}}));
  // One request from the first call plus one for each of the three calls above.
  EXPECT_EQ(init_bodies().size(), 4u);
}

// Covers the fallback: with a reply that carries no ids, the session must be bound to the ids the
// caller gave.
TEST_F(InitToolTest, ExplicitIdsStandWhenTheReplyNamesNone) {
  // A JSON null is a successful reply with nothing in it, so neither ids nor names can be taken
  // from it.
  fake.route("POST", "/api/v1/session/init", replies::json("null"));
  // The explicit ids are checked with the service before the request.
  fake.route("GET", std::string("/api/v1/workspaces/") + kToolWs,
             replies::json(std::string(R"({"id":")") + kToolWs +
                           R"(","name":"Acme","created_at":"","updated_at":""})"));
  fake.route("GET", std::string("/api/v1/projects/") + kToolPj,
             replies::json(std::string(R"({"id":")") + kToolPj + R"(","name":"app","workspace_id":")" +
                           kToolWs + R"("})"));
  auto result = tool->call(Json{{"workspace_id", kToolWs},
                                {"project_id", kToolPj},
                                {"session_id", " s1 "},
                                {"repository_url", "git@git.example.com:team/app.git"}});
  ASSERT_TRUE(result) << types::to_string(result.error());
  const auto bodies = init_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // Ids given by the caller change the provenance from the "unresolved" of the folder-only call.
  EXPECT_EQ(bodies[0]["scope_provenance"], "explicit");
  // The surrounding spaces of " s1 " are trimmed before the id is sent, and the snapshot below
  // holds the same trimmed text instead of a fresh UUID.
  EXPECT_EQ(bodies[0]["session_id"], "s1");
  // Credentials and transport are gone: only host and namespace travel.
  EXPECT_EQ(bodies[0]["repository_url"], "https://git.example.com/team/app.git");
  const auto snapshot = sessions->snapshot_state();
  EXPECT_EQ(snapshot.workspace_id, uuid(kToolWs));
  EXPECT_EQ(snapshot.project_id, uuid(kToolPj));
  EXPECT_EQ(snapshot.session_id, "s1");
}

// Three failures in a row, one from the service and two from input checks, share one session, so a
// partial binding left by any of them would show in the final check.
TEST_F(InitToolTest, RefusalsLeaveTheSessionUnbound) {
  fake.route("POST", "/api/v1/session/init", replies::error(500, "boom"));
  auto failed = tool->call(Json{{"folder_path", "/work/api"}});
  ASSERT_FALSE(failed);
  // A 500 keeps its Http kind, which lets a caller tell a service failure from the Validation
  // errors below.
  EXPECT_EQ(failed.error().kind(), types::ClientErrorKind::Http);

  // This remote starts with a space and is refused with a validation error rather than being sent
  // on.
  auto bad_url = tool->call(Json{{"repository_url", " git@host:team/app.git"}});
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(types::to_string(bad_url.error()),
            "Validation error: repository_url must identify a valid Git repository remote");
  // force has to be a JSON boolean; the string "yes" is not converted.
  auto bad_input = tool->call(Json{{"force", "yes"}});
  ASSERT_FALSE(bad_input);
  EXPECT_EQ(bad_input.error().kind(), types::ClientErrorKind::Validation);

  EXPECT_FALSE(sessions->is_initialized());
  EXPECT_EQ(init_bodies().size(), 1u);  // only the first reached the service
}

}  // namespace
}  // namespace qx::testing
