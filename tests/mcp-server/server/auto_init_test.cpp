/*
 * Tests how a session is bound to a folder before a tool runs, first through the pure function
 * that derives init arguments from a tool's arguments, then through whole requests. In the second
 * part a tools/call message goes into `handle_request`, any init it causes travels through the
 * session manager and client to the fake service, and the tests count the init bodies recorded
 * there. A route must be set before the call that is to meet it.
 */
#include "mcp-server/server/auto_init.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/server/handler.hpp"
#include "mcp-session/manager.hpp"

namespace qx::server {
namespace {

using Json = nlohmann::json;

// Read at run time, because the fallback folder depends on where the test binary was started.
std::string current_dir() { return std::filesystem::current_path().string(); }

TEST(AutoInit, FolderChoiceAndIndexFlag) {
  const auto project = std::filesystem::temp_directory_path() / "qx-auto-init-project";
  std::filesystem::create_directories(project / ".git");
  struct Case {
    Json arguments;
    Json folder;
    bool auto_index;
  };
  const Case cases[] = {
      // A named checkout may be indexed.
      {Json{{"folder_path", project.string()}, {"path", "/elsewhere"}}, project.string(), true},
      {Json{{"path", project.string()}}, project.string(), true},
      // A non-string folder_path does not fall back to path.
      {Json{{"folder_path", 5}, {"path", project.string()}}, current_dir(), false},
      {Json::object(), current_dir(), false},
      {Json::array(), current_dir(), false},
      // A broad root still initialises, without indexing.
      {Json{{"folder_path", "/"}}, "/", false},
  };
  // Whole objects are compared, so a leftover `path` key would fail as surely as a wrong folder.
  // In the first case `folder_path` wins over "/elsewhere".
  for (const auto& c : cases) {
    const Json got = auto_init_arguments(c.arguments);
    EXPECT_EQ(got, (Json{{"folder_path", c.folder}, {"auto_index", c.auto_index}}))
        << c.arguments.dump();
  }
  std::filesystem::remove_all(project);
}

// A stdio server with its client on the fake service and a real session
// manager: the first call of any tool but init and context binds the
// session through init; a failed init is tried again on the next call.
class AutoInitServer : public ::testing::Test {
 protected:
  AutoInitServer() {
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client::McpClientOptions options;
    // With no retries and a sleeper that returns at once, one failed init is one recorded request,
    // which lets the tests read request counts as attempts.
    options.sleeper = [](std::chrono::milliseconds) {};
    options.retry_policy.max_retries = 0;
    api = std::make_shared<client::McpClient>(
        client::new_mcp_client(config, std::move(options)).value());
    sessions = std::make_shared<session::SessionManager>(*api, config);
    server = build_mcp_server(config, api, sessions);
  }

  Json call(const std::string& name, Json arguments) {
    const Json message = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "tools/call"},
                          {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
    // An absent reply becomes JSON null instead of an exception from reading an empty optional.
    return Json::parse(handle_request(message, server, false).value_or("null"));
  }
  std::vector<Json> init_bodies() {
    std::vector<Json> bodies;
    for (const auto& r : fake.requests()) {
      if (r.method == "POST" && r.path == "/api/v1/session/init") {
        bodies.push_back(Json::parse(r.body));
      }
    }
    return bodies;
  }

  // Declared first and so destroyed last: the server, the session manager and the client are gone
  // before the service they talk to.
  qx::testing::FakeService fake;
  std::shared_ptr<client::McpClient> api;
  std::shared_ptr<session::SessionManager> sessions;
  McpServer server;
};

TEST_F(AutoInitServer, FirstToolCallBindsTheSessionOnce) {
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(R"({"workspace_id":"11111111-1111-4111-8111-111111111111"})"));
  const Json reply = call("search", {{"query", "x"}});
  EXPECT_TRUE(reply["result"]["isError"].get<bool>());  // the tool itself is not built
  auto bodies = init_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["folder_path"], current_dir());
  EXPECT_EQ(bodies[0]["auto_index"], false);
  EXPECT_TRUE(sessions->is_initialized());

  // The session is bound by now, so the count stays at one although this is a different tool.
  call("memory", Json::object());
  EXPECT_EQ(init_bodies().size(), 1u);
}

TEST_F(AutoInitServer, InitAndContextAreNotPreceded) {
  // The failing route leaves the session unbound, so an init sent ahead of either call would show
  // up as an extra body.
  fake.route("POST", "/api/v1/session/init", qx::testing::replies::error(500, "down"));
  call("context", Json::object());
  EXPECT_TRUE(init_bodies().empty());
  call("init", Json{{"folder_path", "/work/x"}});
  EXPECT_EQ(init_bodies().size(), 1u);  // the call itself, not an auto-init
}

TEST_F(AutoInitServer, AFailedInitIsTriedAgainAndTheCallGoesOn) {
  fake.route("POST", "/api/v1/session/init", qx::testing::replies::error(500, "down"));
  const Json reply = call("help", {{"action", "workflow"}});
  EXPECT_FALSE(reply["result"]["isError"].get<bool>()) << reply.dump();
  // The help call succeeded while the session stayed unbound, and that is why the next call sends
  // a second init.
  EXPECT_FALSE(sessions->is_initialized());
  call("help", {{"action", "workflow"}});
  EXPECT_EQ(init_bodies().size(), 2u);
}

}  // namespace
}  // namespace qx::server
