// What a caller on another machine (remote_caller_namespace.hpp) can make
// the built gateway do with the operator's key, defaults and files. The
// fake service records every request the gateway makes for that caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::server::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kRemoteOperatorWorkspace = "7d0c3a52-41b6-4c3e-9b1f-2f7a1f0e5a11";
constexpr const char* kRemoteBoundWorkspace = "0b7e1f5c-8a2d-4f61-a3c9-5d2e6b7c8d90";
// This machine's installation, and the project its index registry records
// for the operator's checkout.
constexpr const char* kOperatorInstallation = "5e3a9c17-2b4d-4f80-9a6e-1c7d3b5f9e24";
constexpr const char* kOperatorRegistryProject = "9a4c2e6f-7b1d-4e38-8c5a-0f2d4b6e8a13";
// The caller's own workspace and projects, as the service knows them.
constexpr const char* kCallerWorkspace = "2f6b8d0a-4c1e-4a73-b5d9-7e3f1a9c5b62";
constexpr const char* kCallerProject = "6d1f3b5a-9e2c-4b74-8a06-3c5e7f9b1d28";
constexpr const char* kCallerOldProject = "4b8e0c2a-6f3d-4d95-b1a7-9e5c3f7d1b40";
// What a checkout locator of a path on this machine begins with.
constexpr std::string_view kLocatorPrefix = "checkout-locator-v1:";

std::set<std::string> remote_caller_files(const fs::path& root) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.insert(fs::relative(entry.path(), root).string());
  }
  return names;
}

class RemoteCallerOnTheExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!remote_caller_inside_namespace()) return;
    home_ = fs::path(::testing::TempDir()) / ("qx-remote-home-" + std::to_string(::getpid()));
    checkout_ = home_ / "checkout";
    fs::create_directories(checkout_ / ".quorvelantrix");
    std::ofstream(checkout_ / ".quorvelantrix" / "config.json")
        << json({{"workspace_id", kRemoteBoundWorkspace}, {"workspace_name", "bound"}}).dump();
    std::ofstream(checkout_ / "main.py") << "print('the operator\\'s own code')\n";

    fake_.route("GET", "/api/v1/feeds", qx::testing::replies::json(R"({"items":[]})"));
    fake_.route("GET", "/api/v1/skills", qx::testing::replies::json(R"({"items":[]})"));
    fake_.route("POST", "/api/v1/activation/events", qx::testing::replies::json("{}"));
    fake_.route("POST", "/api/v1/session/init", qx::testing::replies::json(R"({"message":"ok"})"));
  }
  void TearDown() override {
    stop_gateway();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // Starts the gateway on `bind`, ending the one started before; callers
  // reach it at `reach`.
  void start_gateway(const std::string& bind, const std::string& reach,
                     const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    stop_gateway();
    port_ = wire::free_loopback_port();
    reach_ = reach;
    types::Command cmd =
        remote_caller_gateway_command(bind, port_, home_, fake_.base_url(), kRemoteSavedKey);
    if (operator_default_workspace_) {
      cmd.env("QUORVELANTRIX_WORKSPACE_ID", kRemoteOperatorWorkspace);
    }
    for (const auto& [name, value] : extra_env) cmd.env(name, value);
    gateway_ = start_remote_caller_gateway(cmd, reach, port_);
    ASSERT_TRUE(gateway_.joinable()) << "the gateway did not answer on " << reach << ":" << port_;
  }
  void stop_gateway() {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
  }

  // Activation events go out from tasks of their own, after the reply.
  bool activation_event_arrived(std::string_view name) const {
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& r : fake_.requests()) {
        if (r.path == "/api/v1/activation/events" && r.body.find(name) != std::string::npos) {
          return true;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // A request to the running gateway from `from`.
  RemoteCallerReply send(const std::string& from, const std::string& path,
                         std::vector<std::string> headers, std::optional<json> body = {}) {
    return remote_caller_send({.from = from,
                               .to = reach_,
                               .port = port_,
                               .path = path,
                               .headers = std::move(headers),
                               .body = std::move(body)});
  }

  // Whether the operator configured a default workspace for the gateway.
  bool operator_default_workspace_ = true;
  qx::testing::FakeService fake_;
  std::uint16_t port_ = 0;
  std::string reach_;
  std::jthread gateway_;
  fs::path home_;
  fs::path checkout_;
};

TEST_F(RemoteCallerOnTheExecutable, GetsNeitherTheSavedKeyNorTheOperatorsDefaultsNorLocalFiles) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(start_gateway(kRemoteCallerAddress, kRemoteCallerAddress));
  const std::set<std::string> files_before = remote_caller_files(checkout_);
  const std::string folder = checkout_.string();
  const std::string file = (checkout_ / "main.py").string();

  // Calls that answer, with no workspace of the caller's own.
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, json>>{
           {"feed", {{"action", "list"}}},
           {"skill", {{"action", "list"}}},
       }) {
    const RemoteCallerReply reply = remote_caller_call(port_, tool, arguments);
    ASSERT_TRUE(reply.ran) << tool;
    EXPECT_FALSE(remote_caller_is_error(reply)) << tool << ": " << reply.body;
  }

  // Calls that are refused before anything is read or sent: the text each
  // answers with holds the action and the reason.
  struct Refused {
    std::string tool;
    json arguments;
    std::string text_holds;
  };
  const std::vector<Refused> refused = {
      {"media", {{"action", "list"}}, "workspace_id is required for media operations"},
      {"project",
       {{"action", "ingest_local"}, {"folder_path", folder}},
       "ingest_local: local files are not read for a remote caller"},
      {"project",
       {{"action", "index"}, {"folder_path", folder}},
       "index: local files are not read for a remote caller"},
      {"project",
       {{"action", "recent_changes"}, {"folder_path", folder}},
       "recent_changes: local files are not read for a remote caller"},
      {"project",
       {{"action", "forget_local"}, {"folder_path", folder}},
       "forget_local: local files are not read for a remote caller"},
      {"skill",
       {{"action", "import"}, {"file_path", file}},
       "local files are not read for a remote caller"},
      {"media",
       {{"action", "index"}, {"file_path", file}, {"workspace_id", kRemoteBoundWorkspace}},
       "local files are not read for a remote caller"},
  };
  for (const Refused& c : refused) {
    const RemoteCallerReply reply = remote_caller_call(port_, c.tool, c.arguments);
    ASSERT_TRUE(reply.ran) << c.tool;
    EXPECT_NE(remote_caller_text(reply).find(c.text_holds), std::string::npos)
        << c.tool << " " << c.arguments.dump() << ": " << reply.body;
  }

  // A call the service fails: the connection-failure event it records goes
  // out afterwards, from a task of its own.
  const RemoteCallerReply failed = remote_caller_call(
      port_, "feed", {{"action", "get"}, {"feed_id", "5b2f8c1e-3d4a-4e6f-8a7b-9c0d1e2f3a4b"}});
  ASSERT_TRUE(failed.ran);

  // init takes the folder as a name: it answers, the service hears the
  // folder's name, and nothing under the folder was read or written.
  const RemoteCallerReply init = remote_caller_call(port_, "init", {{"folder_path", folder}});
  ASSERT_TRUE(init.ran);
  EXPECT_FALSE(remote_caller_is_error(init)) << init.body;

  EXPECT_TRUE(activation_event_arrived("mcp_connection_failed"))
      << "no connection-failure event was delivered";

  const std::vector<qx::testing::RecordedRequest> requests = fake_.requests();
  ASSERT_FALSE(requests.empty());
  bool init_seen = false;
  for (const auto& r : requests) {
    const std::string where = r.method + " " + r.target;
    // Every request made for this caller carries its key and never the
    // operator's: the events sent later from tasks of their own included.
    EXPECT_EQ(r.header("X-API-Key"), std::optional<std::string>(kRemoteCallerKey)) << where;
    EXPECT_EQ(r.header("Authorization"), std::nullopt) << where;
    // The operator's default workspace reaches nothing of this caller's.
    EXPECT_EQ(r.target.find(kRemoteOperatorWorkspace), std::string::npos) << where;
    EXPECT_EQ(r.body.find(kRemoteOperatorWorkspace), std::string::npos) << where;
    EXPECT_NE(r.header("X-Workspace-Id"), std::optional<std::string>(kRemoteOperatorWorkspace))
        << where;
    // Nothing that local files hold went out: neither their bytes nor the
    // binding in the checkout.
    EXPECT_EQ(r.body.find("the operator"), std::string::npos) << where;
    EXPECT_EQ(r.body.find(kRemoteBoundWorkspace), std::string::npos) << where;
    EXPECT_FALSE(r.path.starts_with("/api/v1/ingest")) << where;
    EXPECT_FALSE(r.path.starts_with("/api/v1/workspaces/")) << where;
    if (r.path == "/api/v1/session/init") {
      init_seen = true;
      EXPECT_EQ(json::parse(r.body, nullptr, false).value("folder_path", ""), folder) << r.body;
    }
  }
  EXPECT_TRUE(init_seen);
  EXPECT_EQ(remote_caller_files(checkout_), files_before);
}

// A proxy on this machine connects from the loopback address for every
// caller it relays, so only what it writes about the caller tells who that
// is: behind the default bind, and behind the proxy recipe (every address,
// require-auth), such a caller is a remote one whatever its socket.
TEST_F(RemoteCallerOnTheExecutable, ARelayedRequestIsARemoteCallersWhateverItsSocket) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  const std::string loopback = "127.0.0.1";
  const std::string folder = checkout_.string();
  const std::string caller_key = std::string("x-api-key: ") + kRemoteCallerKey;
  struct Setup {
    std::string name;
    std::string bind;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Setup> setups = {
      {"the default bind", loopback, {}},
      {"every address with require-auth", "0.0.0.0", {{"MCP_HTTP_REQUIRE_AUTH", "1"}}},
  };
  const std::vector<std::string> relayed_by = {
      "Forwarded: for=203.0.113.9;proto=https",
      "X-Forwarded-For: 203.0.113.9",
      "X-Real-IP: 203.0.113.9",
      // Present is enough, whatever it holds.
      "X-Forwarded-For;",
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    ASSERT_NO_FATAL_FAILURE(start_gateway(setup.bind, loopback, setup.env));
    const std::string host = "Host: localhost:" + std::to_string(port_);
    for (const std::string& header : relayed_by) {
      SCOPED_TRACE(header);
      fake_.clear_requests();
      // Without a credential of its own it is refused: the saved key is
      // not lent to it.
      const RemoteCallerReply anonymous =
          send(loopback, "/api/v1/tools/feed", {host, header}, json{{"action", "list"}});
      ASSERT_TRUE(anonymous.ran);
      EXPECT_EQ(anonymous.status, 401) << anonymous.body;

      // With its own key it is served, but no local folder is read for it.
      const RemoteCallerReply listed = send(loopback, "/api/v1/tools/feed",
                                            {host, header, caller_key}, json{{"action", "list"}});
      ASSERT_TRUE(listed.ran);
      EXPECT_FALSE(remote_caller_is_error(listed)) << listed.body;
      const RemoteCallerReply ingest =
          send(loopback, "/api/v1/tools/project", {host, header, caller_key},
               json{{"action", "ingest_local"}, {"folder_path", folder}});
      ASSERT_TRUE(ingest.ran);
      EXPECT_NE(remote_caller_text(ingest).find(
                    "ingest_local: local files are not read for a remote caller"),
                std::string::npos)
          << ingest.body;

      ASSERT_FALSE(fake_.requests().empty());
      for (const auto& r : fake_.requests()) {
        const std::string where = r.method + " " + r.target;
        EXPECT_EQ(r.header("X-API-Key"), std::optional<std::string>(kRemoteCallerKey)) << where;
        EXPECT_NE(r.header("X-Workspace-Id"), std::optional<std::string>(kRemoteOperatorWorkspace))
            << where;
        EXPECT_FALSE(r.path.starts_with("/api/v1/ingest")) << where;
        EXPECT_EQ(r.body.find("the operator"), std::string::npos) << where;
      }
    }
  }

  // The same request without a relay's header is this machine's own user,
  // who is lent the saved key as before.
  ASSERT_NO_FATAL_FAILURE(start_gateway(loopback, loopback));
  fake_.clear_requests();
  const RemoteCallerReply own =
      send(loopback, "/api/v1/tools/feed", {"Host: localhost:" + std::to_string(port_)},
           json{{"action", "list"}});
  ASSERT_TRUE(own.ran);
  EXPECT_EQ(own.status, 200) << own.body;
  bool listed = false;
  for (const auto& r : fake_.requests()) {
    if (r.path != "/api/v1/feeds") continue;
    listed = true;
    EXPECT_EQ(r.header("X-API-Key"), std::optional<std::string>(kRemoteSavedKey));
  }
  EXPECT_TRUE(listed);
}

// A 401 points the caller at the same resource document the discovery
// route publishes, built from the listener's address: a Host or a
// forwarded host the caller wrote never becomes part of it.
TEST_F(RemoteCallerOnTheExecutable, UnauthorizedPointsAtTheServedResourceNeverAWrittenHost) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  struct Setup {
    std::string name;
    std::string address;
    std::string host;  // the Host the caller writes; a loopback bind takes only local names
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::vector<Setup> setups = {
      {"a caller across the network", kRemoteCallerAddress, "evil.example", {}},
      {"a loopback listener with require-auth",
       "127.0.0.1",
       "attacker.localhost",
       {{"MCP_HTTP_REQUIRE_AUTH", "1"}}},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.name);
    ASSERT_NO_FATAL_FAILURE(start_gateway(setup.address, setup.address, setup.env));
    const std::vector<std::string> written = {"Host: " + setup.host + ":" + std::to_string(port_),
                                              "X-Forwarded-Host: evil.example",
                                              "X-Forwarded-Proto: https"};
    const RemoteCallerReply document =
        send(setup.address, "/.well-known/oauth-protected-resource", written);
    ASSERT_TRUE(document.ran);
    const std::string resource =
        json::parse(document.body, nullptr, false).value("resource", std::string());
    EXPECT_EQ(resource, "http://" + setup.address + ":" + std::to_string(port_));

    const RemoteCallerReply refused =
        send(setup.address, "/api/v1/tools/feed", written, json{{"action", "list"}});
    ASSERT_TRUE(refused.ran);
    EXPECT_EQ(refused.status, 401) << refused.body;
    EXPECT_EQ(refused.www_authenticate,
              "Bearer resource_metadata=\"" + resource + "/.well-known/oauth-protected-resource\"");
  }
}

// A loopback caller that brings its own key: every request made because of
// it carries that key, the activation event sent later from a task of its
// own included.
TEST_F(RemoteCallerOnTheExecutable, ALoopbackCallersOwnKeyCarriesItsActivationEvent) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  const std::string loopback = "127.0.0.1";
  ASSERT_NO_FATAL_FAILURE(start_gateway(loopback, loopback));
  const RemoteCallerReply listed =
      send(loopback, "/api/v1/tools/feed", {std::string("x-api-key: ") + kRemoteCallerKey},
           json{{"action", "list"}});
  ASSERT_TRUE(listed.ran);
  EXPECT_FALSE(remote_caller_is_error(listed)) << listed.body;

  ASSERT_TRUE(activation_event_arrived("first_mcp_action_succeeded"))
      << "no first-action event was delivered";
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(r.header("X-API-Key"), std::optional<std::string>(kRemoteCallerKey))
        << r.method << " " << r.target;
  }
}

// The caller's own projects on the fake, and the operator's index registry
// naming a project of its own for the checkout: a registry read on the
// caller's behalf would show that project.
void serve_caller_projects(qx::testing::FakeService& fake, const fs::path& home,
                           const fs::path& checkout) {
  auto store = qx::testing::ProjectStore::install(fake);
  store->add_workspace("caller", kCallerWorkspace);
  store->add_project("caller-app", kCallerWorkspace, std::nullopt, kCallerProject);
  store->add_project("caller-old", kCallerWorkspace, std::nullopt, kCallerOldProject);
  store->set_indexed_files(kCallerProject, {"src/app.py"});
  (void)qx::testing::SearchService::install(fake);
  fs::create_directories(home / ".quorvelantrix");
  std::ofstream(home / ".quorvelantrix" / "indexed-projects.json")
      << json({{"projects",
                {{fs::canonical(checkout).string(), {{"project_id", kOperatorRegistryProject}}}}}})
             .dump();
}

// What a remote caller's requests may never carry: a locator or this
// installation's id (the checkout named on this machine), the registry's
// project or the checkout's binding (files of this machine read).
void expect_nothing_of_this_disk(const qx::testing::RecordedRequest& r) {
  const std::string where = r.method + " " + r.target;
  for (const std::string_view text :
       {kLocatorPrefix, std::string_view(kOperatorInstallation),
        std::string_view(kOperatorRegistryProject), std::string_view(kRemoteBoundWorkspace)}) {
    EXPECT_EQ(r.target.find(text), std::string::npos) << where << " holds " << text;
    EXPECT_EQ(r.body.find(text), std::string::npos) << where << " holds " << text;
  }
}

bool remote_caller_answered(const RemoteCallerReply& reply) {
  return reply.ran && !remote_caller_is_error(reply);
}

// The folder `init` says its session is bound to, from the structured copy
// of its answer for an initialised session: null for none; otherwise the
// folder, or a text naming what the answer lacked.
json remote_caller_bound_folder(const RemoteCallerReply& reply) {
  const json value = json::parse(reply.body, nullptr, false);
  if (!value.is_object() || !value.contains("structured")) return "no structured answer";
  const json& answer = value["structured"];
  if (answer.value("cached", false) != true) return "not an initialised session";
  return answer.contains("folder_path") ? answer["folder_path"] : json("absent");
}

// Without a default workspace a project named alone binds its own
// workspace to the session, and with it the folder the call named, for a
// caller on this machine as for a remote one.
class RemoteCallerWithoutOperatorDefaults : public RemoteCallerOnTheExecutable {
 protected:
  RemoteCallerWithoutOperatorDefaults() { operator_default_workspace_ = false; }

  // The caller's projects on the fake, and the gateway on 192.0.2.2 with
  // this machine's installation id.
  void serve_caller_projects_from_the_gateway() {
    serve_caller_projects(fake_, home_, checkout_);
    start_gateway(kRemoteCallerAddress, kRemoteCallerAddress,
                  {{"QUORVELANTRIX_INSTALLATION_ID", kOperatorInstallation}});
  }
};

TEST_F(RemoteCallerWithoutOperatorDefaults, ItsFolderStaysANameAndItsSessionHoldsNoLocalFolder) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(serve_caller_projects_from_the_gateway());
  const std::string folder = checkout_.string();

  // Each project view names the caller's project and the operator's
  // checkout as its folder, in a session of its own. `init` of a caller on
  // this machine with the same key and session id finds a session of its
  // own that none of that bound; the remote caller's own `init` shows its
  // session bound to no folder.
  const json scope = {{"project_id", kCallerProject}};
  for (const auto& [action, extra] : std::vector<std::pair<std::string, json>>{
           {"get", json::object()},
           {"overview", json::object()},
           {"statistics", json::object()},
           {"files", json::object()},
           {"index_history", json::object()},
           {"merge",
            {{"source_project_id", kCallerOldProject}, {"workspace_id", kCallerWorkspace}}},
       }) {
    json arguments = scope;
    arguments.update(extra);
    arguments["action"] = action;
    arguments["folder_path"] = folder;
    const std::string session = "remote-" + action;
    const RemoteCallerReply reply = remote_caller_call(port_, "project", arguments, session);
    ASSERT_TRUE(remote_caller_answered(reply)) << action << ": " << reply.body;
    const RemoteCallerReply here =
        remote_caller_call(port_, "init", json::object(), session, "127.0.0.1");
    ASSERT_TRUE(here.ran) << action;
    EXPECT_EQ(remote_caller_bound_folder(here), json("not an initialised session"))
        << action << ": " << here.body;
    const RemoteCallerReply own = remote_caller_call(port_, "init", json::object(), session);
    ASSERT_TRUE(own.ran) << action;
    EXPECT_EQ(remote_caller_bound_folder(own), json()) << action << ": " << own.body;
  }

  // Later calls of one session read whatever folder it holds.
  const std::string later = "remote-later";
  json bind = scope;
  bind["action"] = "get";
  bind["folder_path"] = folder;
  ASSERT_TRUE(remote_caller_answered(remote_caller_call(port_, "project", bind, later)));
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, json>>{
           {"project", {{"action", "files"}}},
           {"search", {{"query", "the operator's own code"}, {"workspace_id", kCallerWorkspace}}},
       }) {
    const RemoteCallerReply reply = remote_caller_call(port_, tool, arguments, later);
    EXPECT_TRUE(remote_caller_answered(reply)) << tool << ": " << reply.body;
  }

  // A capsule's folder goes to the service as the name the caller gave,
  // and the answer holds no project this machine's registry names.
  const RemoteCallerReply created = remote_caller_call(
      port_, "capsule",
      {{"action", "create"}, {"workspace_id", kCallerWorkspace}, {"folder_path", folder}});
  ASSERT_TRUE(remote_caller_answered(created)) << created.body;
  EXPECT_EQ(created.body.find(kOperatorRegistryProject), std::string::npos) << created.body;
  const RemoteCallerReply opened = remote_caller_call(
      port_, "capsule", {{"action", "open"}, {"capsule_id", "cap_new"}, {"folder_path", folder}});
  EXPECT_TRUE(remote_caller_answered(opened)) << opened.body;

  bool files_seen = false;
  bool search_seen = false;
  bool capsule_seen = false;
  for (const auto& r : fake_.requests()) {
    expect_nothing_of_this_disk(r);
    if (r.path == "/api/v1/projects/" + std::string(kCallerProject) + "/files") files_seen = true;
    if (r.path.starts_with("/api/v1/search/")) search_seen = true;
    if (r.method == "POST" && r.path == "/api/v1/capsules") {
      capsule_seen = true;
      EXPECT_EQ(json::parse(r.body, nullptr, false).value("folder_path", ""), folder) << r.body;
    }
  }
  EXPECT_TRUE(files_seen);
  EXPECT_TRUE(search_seen);
  EXPECT_TRUE(capsule_seen);
}

// A caller on this machine binds its session through each tool that binds
// one, with the checkout or a project it names, with the operator's default
// workspace and without; a remote caller then brings the same key and
// session id. Whatever told the caller here its ids (the checkout's binding
// file, this machine's index registry, the default, the caller's own
// naming), the remote caller finds a session of its own, unbound until it
// binds an id itself.
TEST_F(RemoteCallerWithoutOperatorDefaults,
       SeesNothingThatACallerOnThisMachineBoundWithTheSameKeyAndSessionId) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  serve_caller_projects(fake_, home_, checkout_);
  const std::string folder = checkout_.string();
  static constexpr std::string_view kCheckoutGrounding = "grounding-of-the-checkout";
  static constexpr const char* kRemoteOwnWorkspace = "3e9a5c71-0d2b-4f84-96c3-8b1d7f2e4a05";
  // The service finds the caller's project for the checkout it is told of.
  fake_.route("POST", "/api/v1/session/init", [folder](const qx::testing::RecordedRequest& r) {
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object() || body.value("folder_path", json()) != json(folder)) {
      return qx::testing::replies::json(R"({"message":"ok"})");
    }
    return qx::testing::replies::json(
        json({{"workspace_id", kCallerWorkspace},
              {"project_id", kCallerProject},
              {"grounding_handle", kCheckoutGrounding}})
            .dump());
  });
  const std::vector<std::pair<std::string, json>> bindings = {
      {"project",
       {{"action", "get"}, {"project_id", kCallerProject}, {"folder_path", folder}}},
      {"init", {{"folder_path", folder}}},
      {"context", {{"user_message", "Where is the entry point?"}, {"folder_path", folder}}},
      {"project", {{"action", "index_status"}, {"folder_path", folder}}},
  };
  // Every id any of those roads can bind, and the service's handle for it.
  const std::vector<std::string_view> bound_here = {
      kCallerProject,           kCallerWorkspace,         kOperatorRegistryProject,
      kRemoteBoundWorkspace,    kRemoteOperatorWorkspace, kCheckoutGrounding};
  for (const bool operator_default : {false, true}) {
    SCOPED_TRACE(operator_default ? "with the operator's default workspace"
                                  : "without the operator's default workspace");
    operator_default_workspace_ = operator_default;
    ASSERT_NO_FATAL_FAILURE(
        start_gateway(kRemoteCallerAddress, kRemoteCallerAddress,
                      {{"QUORVELANTRIX_INSTALLATION_ID", kOperatorInstallation}}));
    for (std::size_t road = 0; road < bindings.size(); ++road) {
      const auto& [tool, arguments] = bindings[road];
      SCOPED_TRACE(tool + " " + arguments.dump());
      const std::string session = "same-id-" + std::to_string(road);
      const RemoteCallerReply bound =
          remote_caller_call(port_, tool, arguments, session, "127.0.0.1");
      ASSERT_TRUE(bound.ran);
      // What the caller here's background tasks send after its reply (its
      // check-in, the agent map's warm-up) rightly carries its ids; only
      // what follows is the remote caller's.
      ASSERT_TRUE(fake_.wait_for_quiet(std::chrono::seconds(1), std::chrono::seconds(20)));
      const std::size_t before = fake_.requests().size();

      const RemoteCallerReply init = remote_caller_call(port_, "init", json::object(), session);
      ASSERT_TRUE(init.ran);
      EXPECT_EQ(remote_caller_bound_folder(init), json("not an initialised session"))
          << init.body;
      const RemoteCallerReply files =
          remote_caller_call(port_, "project", {{"action", "files"}}, session);
      EXPECT_NE(files.body.find("workspace_id is required"), std::string::npos) << files.body;
      for (const auto& [later, later_arguments] : std::vector<std::pair<std::string, json>>{
               {"search", {{"query", "the operator's own code"}}},
               {"feed", {{"action", "list"}}},
               // With a workspace of its own named, nothing else of the
               // session's goes with it.
               {"search",
                {{"query", "the operator's own code"}, {"workspace_id", kRemoteOwnWorkspace}}},
               {"context",
                {{"user_message", "Where is the entry point?"},
                 {"workspace_id", kRemoteOwnWorkspace}}},
           }) {
        EXPECT_TRUE(remote_caller_call(port_, later, later_arguments, session).ran) << later;
      }
      for (const RemoteCallerReply* reply : {&init, &files}) {
        for (const std::string_view id : bound_here) {
          EXPECT_EQ(reply->body.find(id), std::string::npos) << id << " in " << reply->body;
        }
      }
      // The remote caller's own background requests are judged too.
      ASSERT_TRUE(fake_.wait_for_quiet(std::chrono::seconds(1), std::chrono::seconds(20)));
      const std::vector<qx::testing::RecordedRequest> requests = fake_.requests();
      ASSERT_GT(requests.size(), before);
      for (std::size_t i = before; i < requests.size(); ++i) {
        const auto& r = requests[i];
        expect_nothing_of_this_disk(r);
        for (const std::string_view id : bound_here) {
          EXPECT_EQ(r.target.find(id), std::string::npos) << r.method << " " << r.target;
          EXPECT_EQ(r.body.find(id), std::string::npos) << r.method << " " << r.target;
          EXPECT_NE(r.header("X-Workspace-Id"), std::optional<std::string>(std::string(id)))
              << r.method << " " << r.target;
        }
      }

      // Once the remote caller names the scope itself, its own session holds
      // it.
      const RemoteCallerReply named_init = remote_caller_call(
          port_, "init", {{"workspace_id", kCallerWorkspace}, {"project_id", kCallerProject}},
          session);
      ASSERT_TRUE(remote_caller_answered(named_init)) << named_init.body;
      const RemoteCallerReply named =
          remote_caller_call(port_, "project", {{"action", "files"}}, session);
      EXPECT_TRUE(remote_caller_answered(named)) << named.body;
    }
  }
}

}  // namespace
}  // namespace qx::server::http
