// A caller on this machine and a remote caller (remote_caller_namespace.hpp)
// of the built gateway that bring the same key: what one's initialize
// chooses (the tool surface, the client its connection is recorded with)
// stays its own, in whichever order they come.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/telemetry_routes.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::server::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kHere = "127.0.0.1";
constexpr const char* kOperatorWorkspace = "5a1c7e93-2b4d-4f60-8e17-3c9a5b7d1e24";

json initialize_message(const std::string& client) {
  return {{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-03-26"},
            {"capabilities", json::object()},
            {"clientInfo", {{"name", client}, {"version", "1"}}}}}};
}

class CallerKeyOnTheExecutable : public ::testing::Test {
 protected:
  void TearDown() override {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  void start_gateway(bool adaptive_default = false,
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    home_ = fs::path(::testing::TempDir()) / ("qx-caller-key-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    stores_ = install_tool_family_stores(fake_);
    telemetry_ = qx::testing::TelemetryEventSink::install(fake_);
    port_ = wire::free_loopback_port();
    types::Command cmd = remote_caller_gateway_command(kRemoteCallerAddress, port_, home_,
                                                       fake_.base_url(), kRemoteSavedKey);
    // Usage events go out for the operator's default workspace.
    if (adaptive_default) {
      cmd.env("QUORVELANTRIX_TOOL_SURFACE_PROFILE", "agentic");
      cmd.env("QUORVELANTRIX_WORKSPACE_ID", kOperatorWorkspace);
    }
    for (const auto& [name, value] : extra) cmd.env(name, value);
    gateway_ = start_remote_caller_gateway(cmd, kRemoteCallerAddress, port_);
    ASSERT_TRUE(gateway_.joinable()) << "the gateway did not answer on port " << port_;
  }

  RemoteCallerReply post(const std::string& from, const std::optional<std::string>& session,
                         const json& message, const std::string& path = "/mcp",
                         std::vector<std::string> headers = {},
                         const std::string& key = kRemoteCallerKey) {
    RemoteCallerRequest request{.from = from,
                                .port = port_,
                                .path = path,
                                .headers = std::move(headers),
                                .session = session,
                                .body = message};
    request.headers.push_back("x-api-key: " + key);
    request.headers.emplace_back("accept: application/json, text/event-stream");
    return remote_caller_send(request);
  }

  // The session an initialize naming `client` opened from `from`.
  std::string open_session(const std::string& from, const std::string& client,
                           std::vector<std::string> headers = {},
                           const std::string& key = kRemoteCallerKey) {
    const RemoteCallerReply opened =
        post(from, std::nullopt, initialize_message(client), "/mcp", std::move(headers), key);
    EXPECT_EQ(opened.status, 200) << opened.body;
    EXPECT_FALSE(opened.session.empty()) << opened.body;
    (void)post(from, opened.session, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
               "/mcp", {}, key);
    return opened.session;
  }

  // How many tools the caller's tools/list on `path` names in `session`
  // (none: -1).
  int listed_tools(const std::string& from, const std::optional<std::string>& session,
                   const std::string& path = "/mcp", const std::string& key = kRemoteCallerKey,
                   std::vector<std::string> headers = {}) {
    const RemoteCallerReply listed =
        post(from, session, {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}, path,
             std::move(headers), key);
    const json body = json::parse(listed.body, nullptr, false);
    if (!body.is_object() || !body.contains("result")) {
      ADD_FAILURE() << "tools/list from " << from << ": " << listed.body;
      return -1;
    }
    return static_cast<int>(body["result"].value("tools", json::array()).size());
  }

  // The fake's session init answers with the ids it was sent.
  void answer_session_init_with_its_ids() {
    fake_.route("POST", "/api/v1/session/init", [](const qx::testing::RecordedRequest& r) {
      const json body = json::parse(r.body, nullptr, false);
      json ids = json::object();
      if (body.is_object()) {
        ids = {{"workspace_id", body.value("workspace_id", json())},
               {"project_id", body.value("project_id", json())}};
      }
      return qx::testing::replies::json(ids.dump());
    });
  }

  // `init` with `ids`, from `from` with `key` in `session`.
  RemoteCallerReply call_init(const std::string& from, const std::string& key,
                              const std::string& session, const json& ids) {
    return remote_caller_send({.from = from,
                               .port = port_,
                               .path = "/api/v1/tools/init",
                               .headers = {"x-api-key: " + key},
                               .session = session,
                               .body = ids});
  }

  // Whether `init` with nothing, from `from` with `key` in `session`, answers
  // from a session bound to the two ids.
  bool bound_to(const std::string& from, const std::string& key, const std::string& session,
                const std::string& workspace, const std::string& project) {
    const RemoteCallerReply again = call_init(from, key, session, json::object());
    const json init = json::parse(again.body, nullptr, false);
    if (!init.is_object() || !init.contains("structured")) return false;
    return init["structured"].value("cached", false) &&
           init["structured"].value("workspace_id", "") == workspace &&
           init["structured"].value("project_id", "") == project;
  }

  qx::testing::FakeService fake_;
  ToolFamilyStores stores_;
  std::shared_ptr<qx::testing::TelemetryEventSink> telemetry_;
  std::uint16_t port_ = 0;
  std::jthread gateway_;
  fs::path home_;
};

// Either side's ChatGPT initialize chooses the adaptive surface for its own
// session; the other side, initialised after it without a preference,
// lists every tool.
TEST_F(CallerKeyOnTheExecutable, AnInitializeChoosesTheSurfaceOfItsOwnSessionOnly) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  start_gateway();
  ASSERT_FALSE(HasFatalFailure());
  const int full = listed_tools(kHere, std::nullopt);
  ASSERT_GT(full, 0);

  struct Order {
    const char* name;
    std::string chooser;
    std::string other;
  };
  const Order orders[] = {{"remote ChatGPT, then the caller here", kRemoteCallerAddress, kHere},
                          {"ChatGPT here, then the remote caller", kHere, kRemoteCallerAddress}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    const std::string adaptive = open_session(order.chooser, "ChatGPT");
    const int chosen = listed_tools(order.chooser, adaptive);
    EXPECT_LT(chosen, full);
    EXPECT_GT(chosen, 0);

    const std::string plain = open_session(order.other, "claude-code");
    EXPECT_EQ(listed_tools(order.other, plain), full);
    // A caller with no session of its own, and the chooser's choice, kept.
    EXPECT_EQ(listed_tools(order.other, std::nullopt), full);
    EXPECT_EQ(listed_tools(order.chooser, adaptive), chosen);
  }
  // The same session id named from the other side is another caller's.
  const std::string remote_adaptive = open_session(kRemoteCallerAddress, "ChatGPT");
  EXPECT_EQ(listed_tools(kHere, remote_adaptive), full);
}

// Every request on /claude, /chatgpt and /client wrote the caller's tool
// surface into its session, so a read with a fresh session id made a
// session, and under the session bound a remote caller's reads evicted the
// session the caller here had bound by `init`; a named initialize wrote on
// the caller's key from before its session and counted the configured
// adaptive surface's tools. The named endpoints take the full surface from
// the request and write nothing.
TEST_F(CallerKeyOnTheExecutable, AReadOnANamedEndpointMakesNoSession) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  constexpr const char* kBoundWorkspace = "6b2d8fa4-3c5e-4a71-9f28-4d0a6b8c2e35";
  constexpr const char* kBoundProject = "7c3e9ab5-4d6f-4b82-8a39-5e1b7c9d3f46";
  start_gateway(false, {{"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "agentic"},
                        {"QUORVELANTRIX_HTTP_MAX_SESSIONS", "4"}});
  ASSERT_FALSE(HasFatalFailure());
  stores_.projects->add_workspace("bound", kBoundWorkspace);
  stores_.projects->add_project("bound", kBoundWorkspace, std::nullopt, kBoundProject);
  answer_session_init_with_its_ids();
  const int adaptive = listed_tools(kHere, std::nullopt);

  // Bound through a named endpoint: its calls still run in the caller's
  // session.
  const std::string session = open_session(kHere, "claude-code");
  const json bind = {
      {"name", "init"},
      {"arguments", {{"workspace_id", kBoundWorkspace}, {"project_id", kBoundProject}}}};
  const RemoteCallerReply bound =
      post(kHere, session,
           {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", bind}}, "/claude");
  ASSERT_NE(bound.body.find("\"isError\":false"), std::string::npos) << bound.body;
  // `init` with nothing answers from the session it finds bound.
  const auto expect_bound = [&] {
    const RemoteCallerReply again =
        remote_caller_call(port_, "init", json::object(), session, kHere);
    const json init = json::parse(again.body, nullptr, false);
    ASSERT_TRUE(init.is_object() && init.contains("structured")) << again.body;
    EXPECT_EQ(init["structured"].value("cached", false), true) << again.body;
    EXPECT_EQ(init["structured"].value("workspace_id", ""), kBoundWorkspace) << again.body;
    EXPECT_EQ(init["structured"].value("project_id", ""), kBoundProject) << again.body;
  };
  expect_bound();

  const char* const paths[] = {"/claude", "/chatgpt", "/client"};
  for (int i = 0; i < 12; ++i) {
    const std::string path = paths[i % 3];
    const std::string fresh = "named-read-" + std::to_string(i);
    SCOPED_TRACE(path + " in " + fresh);
    const int full = listed_tools(kRemoteCallerAddress, fresh, path);
    EXPECT_GT(full, adaptive);
    const json ping = {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}};
    const RemoteCallerReply pinged = post(kRemoteCallerAddress, fresh, ping, path);
    EXPECT_EQ(pinged.status, 200) << pinged.body;
    const RemoteCallerReply opened =
        post(kRemoteCallerAddress, std::nullopt, initialize_message("ChatGPT"), path);
    const json result = json::parse(opened.body, nullptr, false);
    ASSERT_TRUE(result.is_object() && result.contains("result")) << opened.body;
    EXPECT_EQ(result["result"].value("toolCount", -1), full) << opened.body;
  }
  expect_bound();
  EXPECT_EQ(listed_tools(kHere, session), adaptive);
}

// A remote caller's tools/call opened a session for every Mcp-Session-Id
// it made up, and past the session bound the least recently used of either
// side went: the caller here lost the binding its `init` made and the tool
// surface its initialize chose, and was not told. Each side keeps sessions
// of its own, and one remote key a share of its side's (2 of 8 here).
TEST_F(CallerKeyOnTheExecutable, ARemoteCallersMadeUpSessionsLeaveThisMachinesSessions) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  constexpr const char* kHereWorkspace = "8d4fa0c6-5e70-4c93-9b4a-6f2c8d0e4a57";
  constexpr const char* kHereProject = "9e5ab1d7-6f81-4da4-8c5b-7a3d9e1f5b68";
  constexpr const char* kRemoteWorkspace = "a1f6c2e8-7a92-4eb5-9d6c-8b4eaf2a6c79";
  constexpr const char* kRemoteProject = "b2a7d3f9-8ba3-4fc6-8e7d-9c5fb03b7d8a";
  const std::string made_up_key = "made-up-remote-key";
  start_gateway(false, {{"QUORVELANTRIX_HTTP_MAX_SESSIONS", "8"}});
  ASSERT_FALSE(HasFatalFailure());
  stores_.projects->add_workspace("here", kHereWorkspace);
  stores_.projects->add_project("here", kHereWorkspace, std::nullopt, kHereProject);
  stores_.projects->add_workspace("remote", kRemoteWorkspace);
  stores_.projects->add_project("remote", kRemoteWorkspace, std::nullopt, kRemoteProject);
  answer_session_init_with_its_ids();
  const json here_ids = {{"workspace_id", kHereWorkspace}, {"project_id", kHereProject}};
  const json remote_ids = {{"workspace_id", kRemoteWorkspace}, {"project_id", kRemoteProject}};
  // The caller here initializes as ChatGPT, so its session lists the
  // adaptive surface, and binds by `init`.
  const int full = listed_tools(kHere, std::nullopt);
  const std::string here = open_session(kHere, "ChatGPT");
  const int chosen = listed_tools(kHere, here);
  ASSERT_LT(chosen, full);
  const RemoteCallerReply bound = call_init(kHere, kRemoteCallerKey, here, here_ids);
  ASSERT_FALSE(remote_caller_is_error(bound)) << bound.body;
  ASSERT_TRUE(bound_to(kHere, kRemoteCallerKey, here, kHereWorkspace, kHereProject));
  // Another remote key's session, bound too.
  const std::string other = "other-remote-session";
  ASSERT_FALSE(
      remote_caller_is_error(call_init(kRemoteCallerAddress, kRemoteCallerKey, other, remote_ids)));

  // The made-up key calls with a fresh session id each time, a dozen times
  // as many as the whole bound, each call binding its session.
  std::vector<std::string> made_up;
  for (int i = 0; i < 96; ++i) {
    made_up.push_back("made-up-" + std::to_string(i));
    const RemoteCallerReply called =
        call_init(kRemoteCallerAddress, made_up_key, made_up.back(), remote_ids);
    ASSERT_TRUE(called.ran) << i;
    ASSERT_FALSE(remote_caller_is_error(called)) << i << ": " << called.body;
  }

  // The caller here keeps its binding and its surface; so does the other
  // remote key.
  EXPECT_TRUE(bound_to(kHere, kRemoteCallerKey, here, kHereWorkspace, kHereProject));
  EXPECT_EQ(listed_tools(kHere, here), chosen);
  EXPECT_TRUE(
      bound_to(kRemoteCallerAddress, kRemoteCallerKey, other, kRemoteWorkspace, kRemoteProject));
  // Of the made-up key's own, its newest stays and its oldest went first.
  EXPECT_TRUE(bound_to(kRemoteCallerAddress, made_up_key, made_up.back(), kRemoteWorkspace,
                       kRemoteProject));
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(
        bound_to(kRemoteCallerAddress, made_up_key, made_up[i], kRemoteWorkspace, kRemoteProject))
        << made_up[i];
  }
}

// Past a side's bound the least recently used of the side in the inserting
// caller's shard went, so a caller lost its session once one of enough
// made-up keys hashed to its shard (some 1 - (15/16)^40 for 40 keys): a
// remote caller initialized as ChatGPT then listed every tool. The caller
// holding the most sessions gives the room now, and a key the service
// refuses keeps no session: the remote caller and the caller here, each
// with a call the service accepted as it accepts the keys of the first two
// floods, keep their sessions and surfaces through floods over 40 made-up
// keys from another remote address, from this machine, and with the
// service refusing every made-up key; each flooding key keeps its own
// newest.
TEST_F(CallerKeyOnTheExecutable, MadeUpKeysLeaveACallerHoldingFewerSessionsItsOwn) {
  constexpr const char* kFloodAddress = "192.0.2.3";
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kFloodAddress});
    return;
  }
  constexpr int kKeys = 40;
  constexpr int kRounds = 3;
  // Each side keeps 64: past it the flood's keys always hold more than one.
  start_gateway(false, {{"QUORVELANTRIX_HTTP_MAX_SESSIONS", "64"}});
  ASSERT_FALSE(HasFatalFailure());
  const std::string workspace = stores_.projects->add_workspace("flood");
  const std::string project = stores_.projects->add_project("flood", workspace, std::nullopt);
  answer_session_init_with_its_ids();
  fake_.gate([](const qx::testing::RecordedRequest& r) -> std::optional<qx::testing::Reply> {
    for (const char* name : {"x-api-key", "authorization"}) {
      const auto value = r.header(name);
      if (value && value->find("refused-") != std::string::npos) {
        return qx::testing::replies::error(401, "Invalid API key");
      }
    }
    return std::nullopt;
  });
  const json ids = {{"workspace_id", workspace}, {"project_id", project}};

  // A named endpoint lists every tool and opens no session.
  const int full = listed_tools(kHere, std::nullopt, "/claude");
  struct Kept {
    std::string from;
    std::string session;
    int tools = 0;
  };
  std::vector<Kept> kept;
  for (const char* from : {kRemoteCallerAddress, kHere}) {
    Kept caller{from, open_session(from, "ChatGPT")};
    caller.tools = listed_tools(from, caller.session);
    ASSERT_LT(caller.tools, full) << from;
    ASSERT_GT(caller.tools, 0) << from;
    ASSERT_FALSE(remote_caller_is_error(call_init(from, kRemoteCallerKey, caller.session, ids)));
    kept.push_back(std::move(caller));
  }

  // What a refused key's session chose goes with the session: a remote
  // initialize asks the service whom its key names, so its choice is gone
  // as soon as the initialize is answered, and stays gone after a refused
  // call.
  const std::string refused_key = "refused-remote-chooser";
  const std::string chooser = open_session(kFloodAddress, "ChatGPT", {}, refused_key);
  EXPECT_EQ(listed_tools(kFloodAddress, chooser, "/mcp", refused_key), full);
  ASSERT_TRUE(remote_caller_is_error(call_init(kFloodAddress, refused_key, chooser, ids)));
  EXPECT_EQ(listed_tools(kFloodAddress, chooser, "/mcp", refused_key), full);

  struct Flood {
    const char* name;
    std::string from;
    std::string keys;
    bool refused;
  };
  const Flood floods[] = {
      {"made-up remote keys from another address", kFloodAddress, "made-up-remote-", false},
      {"made-up keys from this machine", kHere, "made-up-here-", false},
      {"made-up remote keys the service refuses", kFloodAddress, "refused-remote-", true},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    const auto key_of = [&](int k) { return flood.keys + std::to_string(k); };
    for (int round = 0; round < kRounds; ++round) {
      for (int k = 0; k < kKeys; ++k) {
        const RemoteCallerReply called =
            call_init(flood.from, key_of(k), "fresh-" + std::to_string(round), ids);
        ASSERT_TRUE(called.ran) << k;
        ASSERT_EQ(remote_caller_is_error(called), flood.refused) << k << ": " << called.body;
      }
    }
    for (const Kept& caller : kept) {
      EXPECT_EQ(listed_tools(caller.from, caller.session), caller.tools) << caller.from;
    }
    if (flood.refused) continue;
    const std::string newest = "fresh-" + std::to_string(kRounds - 1);
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_TRUE(bound_to(flood.from, key_of(k), newest, workspace, project)) << key_of(k);
    }
  }
}

// A remote caller lost its session to one tools/call per made-up key, each
// in a session of its own, whose calls the gateway answers itself (`help`,
// `memory` with an unknown action) while the service refused every made-up
// key: such a session is neither accepted nor refused, so it was kept, and
// with every key at one session the caller tied with the flood and was the
// least recently used of the first few to reach that count. A session the
// service never accepted a call in gives first now, and of callers holding
// as many the one that came last: remote callers initialized as ChatGPT
// before the flood keep their surface, one idle and one listing its tools
// throughout, and so does one that came once the flood had filled the side
// and made a call the service accepted, through made-up keys from another
// address and through X-Forwarded-For from this machine. A made-up key's
// initialize is refused when the gateway asks the service whom it names,
// so what it chose goes at once; its call then opens a session the service
// never sees, which is all the pressure it can bring.
TEST_F(CallerKeyOnTheExecutable, MadeUpKeysWhoseCallsTheGatewayAnswersLeaveACallersSurface) {
  constexpr const char* kFloodAddress = "192.0.2.3";
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kFloodAddress});
    return;
  }
  constexpr int kBound = 8;
  constexpr int kKeys = 48;
  start_gateway(false, {{"QUORVELANTRIX_HTTP_MAX_SESSIONS", std::to_string(kBound)}});
  ASSERT_FALSE(HasFatalFailure());
  const std::string workspace = stores_.projects->add_workspace("victim");
  const std::string project = stores_.projects->add_project("victim", workspace, std::nullopt);
  answer_session_init_with_its_ids();
  fake_.gate([](const qx::testing::RecordedRequest& r) -> std::optional<qx::testing::Reply> {
    const auto key = r.header("x-api-key");
    if (key && key->starts_with("made-up-")) return qx::testing::replies::error(401, "Invalid API key");
    return std::nullopt;
  });
  const int full = listed_tools(kHere, std::nullopt, "/claude");

  struct Victim {
    std::string key;
    std::string session;
    int tools = 0;
  };
  const auto open_victim = [&](const std::string& key) {
    Victim victim{key, open_session(kRemoteCallerAddress, "ChatGPT", {}, key)};
    victim.tools = listed_tools(kRemoteCallerAddress, victim.session, "/mcp", key);
    EXPECT_LT(victim.tools, full) << key;
    EXPECT_GT(victim.tools, 0) << key;
    return victim;
  };
  const auto surface = [&](const Victim& victim) {
    return listed_tools(kRemoteCallerAddress, victim.session, "/mcp", victim.key);
  };
  const Victim idle = open_victim("idle-victim-key");
  const Victim reading = open_victim("reading-victim-key");

  // Each made-up key initializes as ChatGPT, so that whether its session
  // is kept shows in its listing, then makes one call the gateway answers.
  struct MadeUp {
    std::string key;
    std::string from;
    std::vector<std::string> headers;
    std::string session;
  };
  std::vector<MadeUp> made_up;
  const auto flood = [&](int keys) {
    for (int k = 0; k < keys; ++k) {
      const bool forwarded = made_up.size() % 2 == 1;
      MadeUp key{"made-up-" + std::to_string(made_up.size()), forwarded ? kHere : kFloodAddress,
                 forwarded ? std::vector<std::string>{"x-forwarded-for: 198.51.100.7"}
                           : std::vector<std::string>{},
                 ""};
      key.session = open_session(key.from, "ChatGPT", key.headers, key.key);
      const json call = made_up.size() % 4 < 2
                            ? json{{"name", "help"}, {"arguments", {{"action", "tools"}}}}
                            : json{{"name", "memory"}, {"arguments", {{"action", "no-such-action"}}}};
      const RemoteCallerReply called =
          post(key.from, key.session,
               {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", call}}, "/mcp",
               key.headers, key.key);
      ASSERT_EQ(called.status, 200) << key.key << ": " << called.body;
      made_up.push_back(std::move(key));
      if (k % 3 == 0) {
        EXPECT_EQ(surface(reading), reading.tools) << made_up.back().key;
      }
    }
  };
  flood(kKeys / 2);
  ASSERT_FALSE(HasFatalFailure());
  // Came once the side was full: its session has room until the service
  // accepts its call, and is an accepted caller's after.
  const Victim late = open_victim("late-victim-key");
  ASSERT_FALSE(remote_caller_is_error(call_init(kRemoteCallerAddress, late.key, late.session,
                                                {{"workspace_id", workspace},
                                                 {"project_id", project}})));
  flood(kKeys - kKeys / 2);
  ASSERT_FALSE(HasFatalFailure());

  for (const Victim* victim : {&idle, &reading, &late}) {
    EXPECT_EQ(surface(*victim), victim->tools) << victim->key;
  }
  int kept = 0;
  for (const MadeUp& key : made_up) {
    kept += listed_tools(key.from, key.session, "/mcp", key.key, key.headers) < full ? 1 : 0;
  }
  EXPECT_EQ(kept, 0);
}

// A remote caller whose own key the service accepts lost its session when
// it came while the side was full of made-up keys' sessions, or before a
// flood of keys the service accepts: its initialize and tools/list reach no
// service, so it stayed a session never accepted, and the newest of them.
// The gateway asks the service whom a remote caller's key names as its
// session opens, so the session counts as accepted from its first request:
// made-up keys take none of it, and among keys the service accepts the one
// holding the most gives.
class AcceptedCallerArrives : public CallerKeyOnTheExecutable {
 protected:
  static constexpr const char* kFloodAddress = "192.0.2.3";

  // One request to the gateway on a keep-alive connection from `from`:
  // REST `tool` with
  // `arguments`, `key` and `session`; its status (0: no reply).
  static int rest_call(std::unique_ptr<wire::RawConnection>& c, const std::string& from,
                       std::uint16_t port, const std::string& tool, const json& arguments,
                       const std::string& key, const std::string& session) {
    if (!c) c = std::make_unique<wire::RawConnection>(kRemoteCallerAddress, port, 0, from);
    const std::string body = arguments.dump();
    const std::string request = "POST /api/v1/tools/" + tool + " HTTP/1.1\r\nHost: " +
                                std::string(kRemoteCallerAddress) +
                                "\r\nContent-Type: application/json\r\nx-api-key: " + key +
                                "\r\nmcp-session-id: " + session +
                                "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    std::optional<wire::RawResponse> r;
    if (c->send(request)) r = c->read_response(false, 10000ms);
    if (!r) {
      c.reset();
      return 0;
    }
    return r->status;
  }

  void refuse_made_up_keys() {
    fake_.gate([](const qx::testing::RecordedRequest& r) -> std::optional<qx::testing::Reply> {
      const auto key = r.header("x-api-key");
      if (key && key->starts_with("made-up-")) {
        return qx::testing::replies::error(401, "Invalid API key");
      }
      return std::nullopt;
    });
  }

  // The caller's ChatGPT session and the tools it lists there: some, and
  // fewer than every tool.
  std::pair<std::string, int> open_chooser() {
    const int full = listed_tools(kHere, std::nullopt, "/claude");
    std::string session = open_session(kRemoteCallerAddress, "ChatGPT");
    const int tools = listed_tools(kRemoteCallerAddress, session);
    EXPECT_GT(tools, 0);
    EXPECT_LT(tools, full);
    return {std::move(session), tools};
  }

  // `count` made-up keys from the flood's address, each one `help` call the
  // gateway answers itself in a session of its own; the first from `first`.
  void made_up_sessions(int first, int count) {
    std::unique_ptr<wire::RawConnection> c;
    for (int k = first; k < first + count; ++k) {
      const std::string key = "made-up-" + std::to_string(k);
      EXPECT_EQ(rest_call(c, kFloodAddress, port_, "help", {{"action", "tools"}}, key,
                          "made-up-session-" + std::to_string(k)),
                200)
          << key;
    }
  }
};

TEST_F(AcceptedCallerArrives, DuringAFloodOfMadeUpKeysItKeepsItsSession) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kFloodAddress});
    return;
  }
  start_gateway(false, {{"QUORVELANTRIX_HTTP_MAX_SESSIONS", "40"}});
  ASSERT_FALSE(HasFatalFailure());
  refuse_made_up_keys();
  made_up_sessions(0, 60);

  const auto [session, tools] = open_chooser();
  ASSERT_FALSE(HasFailure());
  for (int more = 0; more < 40; ++more) {
    made_up_sessions(60 + more, 1);
    ASSERT_EQ(listed_tools(kRemoteCallerAddress, session), tools)
        << "after " << more + 1 << " more made-up keys";
  }
}

TEST_F(AcceptedCallerArrives, BeforeAFloodOfAcceptedKeysItKeepsItsSession) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace({kFloodAddress});
    return;
  }
  start_gateway(false, {{"QUORVELANTRIX_HTTP_MAX_SESSIONS", "200"}});
  ASSERT_FALSE(HasFatalFailure());
  const auto [session, tools] = open_chooser();
  ASSERT_FALSE(HasFailure());

  // 1,000 list_todos over 40 keys the service accepts, each in a fresh
  // session, on three connections: one address's share of the permits.
  std::vector<std::jthread> flood;
  std::atomic<int> answered{0};
  for (int t = 0; t < 3; ++t) {
    flood.emplace_back([&, t] {
      std::unique_ptr<wire::RawConnection> c;
      for (int i = t; i < 1000; i += 3) {
        const int status = rest_call(c, kFloodAddress, port_, "memory", {{"action", "list_todos"}},
                                     "accepted-flood-" + std::to_string(i % 40),
                                     "flood-session-" + std::to_string(i));
        if (status == 200) ++answered;
      }
    });
  }
  flood.clear();
  EXPECT_EQ(answered.load(), 1000);
  EXPECT_EQ(listed_tools(kRemoteCallerAddress, session), tools);
}

// A remote initialize with the same key and the local caller's session id
// leaves the client the local caller's connection is recorded with: the
// local caller's usage events still name its own harness.
TEST_F(CallerKeyOnTheExecutable, ARemoteInitializeLeavesTheLocalCallersTelemetryIdentity) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  // On the adaptive surface a tool search is reported with the session's
  // harness.
  start_gateway(true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string session = open_session(kHere, "Cursor");
  for (const std::string& path : {std::string("/api/v1/rpc"), std::string("/mcp")}) {
    const RemoteCallerReply taken =
        post(kRemoteCallerAddress, session, initialize_message("Claude Code"), path);
    EXPECT_EQ(taken.status, 200) << path << ": " << taken.body;
  }
  const RemoteCallerReply searched =
      post(kHere, session,
           {{"jsonrpc", "2.0"},
            {"id", 3},
            {"method", "tools/call"},
            {"params", {{"name", "tool_search"}, {"arguments", {{"query", "memory"}}}}}});
  EXPECT_NE(searched.body.find("\"isError\":false"), std::string::npos) << searched.body;

  // The event follows the reply from a task of its own.
  std::vector<std::string> harnesses;
  for (const auto end = std::chrono::steady_clock::now() + 15s;
       harnesses.empty() && std::chrono::steady_clock::now() < end;) {
    (void)telemetry_->wait_for(qx::testing::EventStream::compliance, 1, 1s);
    for (const json& event : telemetry_->bodies(qx::testing::EventStream::compliance)) {
      if (event.value("rule_key", "") == "agentic_tool_search_used") {
        harnesses.push_back(event.value("harness_id", ""));
      }
    }
    if (harnesses.empty()) std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(harnesses, std::vector<std::string>{"cursor"});
}

// A reply the process keeps for one caller is that side's own: the caller
// here asks once and is answered from memory after; the remote caller with
// the same key is not answered from what was kept for the caller here.
TEST_F(CallerKeyOnTheExecutable, ACachedReplyIsEachSidesOwn) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  start_gateway();
  ASSERT_FALSE(HasFatalFailure());
  const std::string workspace = stores_.projects->add_workspace("shop");
  const std::string project = stores_.projects->add_project("shop", workspace, std::nullopt);
  const auto project_reads = [&] {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) {
      if (r.method == "GET" && r.target.find("/projects/" + project) != std::string::npos) ++n;
    }
    return n;
  };
  const json get = {{"action", "get"}, {"project_id", project}};
  const std::string here = open_session(kHere, "claude-code");
  const std::string remote = open_session(kRemoteCallerAddress, "claude-code");
  struct Step {
    const char* who;
    std::string from;
    std::string session;
    std::size_t reads_after;
  };
  const Step steps[] = {{"the caller here", kHere, here, 1},
                        {"the caller here again", kHere, here, 1},
                        {"the remote caller", kRemoteCallerAddress, remote, 2},
                        {"the remote caller again", kRemoteCallerAddress, remote, 2}};
  for (const Step& step : steps) {
    const RemoteCallerReply reply = post(step.from, step.session,
                                         {{"jsonrpc", "2.0"},
                                          {"id", 4},
                                          {"method", "tools/call"},
                                          {"params", {{"name", "project"}, {"arguments", get}}}});
    EXPECT_NE(reply.body.find("\"isError\":false"), std::string::npos) << step.who << reply.body;
    EXPECT_EQ(project_reads(), step.reads_after) << step.who;
  }
}

}  // namespace
}  // namespace qx::server::http
