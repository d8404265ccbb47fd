// The operator's default workspace and project (QUORVELANTRIX_WORKSPACE_ID,
// QUORVELANTRIX_PROJECT_ID) as the built gateway uses them: every call made
// by its own user on this machine carries them, and nothing made for a
// caller on another machine (remote_caller_namespace.hpp) does: no header,
// query or body, no reply, not even after a `context` call has bound that
// caller's session. The fake answers each tool family from its stores and
// records every request, so a tool gets as far as its later requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/telemetry_routes.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/token_forge.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::server::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kScopeOperatorWorkspace = "5a1d7c3e-2b4f-4e6a-8c9d-0e1f2a3b4c5d";
constexpr const char* kScopeOperatorProject = "6b2e8d4f-3c5a-4f7b-9d0e-1f2a3b4c5d6e";
// What the service answers a caller's session start with: the caller's own.
constexpr const char* kScopeCallerWorkspace = "7c3f9e5a-4d6b-4a8c-8e1f-2a3b4c5d6e7f";
constexpr const char* kScopeCallerProject = "8d4a0f6b-5e7c-4b9d-9f2a-3b4c5d6e7f80";

constexpr const char* kScopeTokenSecret = "a secret of the gateway's own, 32+ bytes";

// A token the gateway validates: its caller is lent the saved key, but
// from another machine it is a remote caller all the same.
std::string scope_validated_token() {
  const std::int64_t exp = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           3600;
  return forge::sign(R"({"alg":"HS256","typ":"JWT"})",
                     R"({"sub":"remote-user","exp":)" + std::to_string(exp) + "}",
                     kScopeTokenSecret);
}

struct ScopeCall {
  std::string tool;
  json arguments;
};

// One or more calls of every tool family that falls back on the configured
// defaults; `context` comes early, so the later calls also show what a
// session bound by it carries.
std::vector<ScopeCall> scope_calls() {
  const auto memory = [](std::string action, json more = json::object()) {
    more["action"] = std::move(action);
    return ScopeCall{"memory", std::move(more)};
  };
  const auto action_of = [](std::string tool, std::string action, json more = json::object()) {
    more["action"] = std::move(action);
    return ScopeCall{std::move(tool), std::move(more)};
  };
  return {
      // A call the service fails: the connection-failure event it records
      // goes out afterwards, from a task of its own, before any session
      // scope could name a workspace for it.
      action_of("feed", "get", {{"feed_id", "9e5b1a7c-6f8d-4c0e-a1b2-c3d4e5f60718"}}),
      {"context",
       {{"user_message", "How does the login handler check a session?"},
        {"folder_path", "/srv/checkouts/shop"}}},
      {"search", {{"query", "login handler"}}},
      memory("list_todos"),
      memory("create_todo", {{"title", "Rotate the signing key"}, {"content", "before June"}}),
      memory("list_docs"),
      memory("create_doc", {{"title", "Release notes"}, {"content", "What changed."}}),
      memory("list_events"),
      memory(
          "create_event",
          {{"title", "Chose the queue"}, {"content", "It keeps order."}, {"event_type", "note"}}),
      memory("list_diagrams"),
      memory("create_diagram", {{"title", "Login flow"}, {"content", "graph TD; a-->b"}}),
      memory("decisions"),
      action_of("capsule", "create", {{"name", "Handover"}}),
      action_of("entity", "create", {{"kind", "ticket"}, {"body", {{"title", "Broken login"}}}}),
      action_of("session", "summary"),
      action_of("project", "list"),
      action_of("project", "get"),
      action_of("project", "overview"),
      action_of("project", "statistics"),
      action_of("project", "index_status"),
      action_of("help", "team_status"),
      action_of("session", "recall", {{"query", "login"}}),
      action_of("session", "remember", {{"content", "Logins expire after a day."}}),
      action_of("session", "capture", {{"title", "Login"}, {"content", "Expiry."}}),
      action_of("session", "list_plans"),
      action_of("session", "smart_search", {{"query", "login"}}),
      memory("search", {{"query", "login"}}),
      memory("summary"),
      action_of("qa", "search", {{"query", "login"}}),
      action_of("reminder", "list"),
      action_of("coordination", "inbox"),
      action_of("answer", "query", {{"question", "How do logins expire?"}}),
      action_of("feed", "list"),
      action_of("skill", "list"),
      action_of("media", "list"),
      // Last: the service's answer binds the session to the scope it names.
      {"init", {{"folder_path", "/srv/checkouts/shop"}}},
  };
}

std::string scope_call_name(const ScopeCall& call) {
  return call.tool + " " + call.arguments.value("action", "");
}

// Where in one request the operator's ids show: its path and query, its
// body or any header.
std::string scope_operator_ids_in(const qx::testing::RecordedRequest& r) {
  std::string found;
  for (const char* id : {kScopeOperatorWorkspace, kScopeOperatorProject}) {
    if (r.target.find(id) != std::string::npos) found += std::string(" target:") + id;
    if (r.body.find(id) != std::string::npos) found += std::string(" body:") + id;
    for (const auto& [name, value] : r.headers) {
      if (value.find(id) != std::string::npos) found += " " + name + ":" + id;
    }
  }
  return found;
}

// One JSON-RPC message to the gateway's MCP endpoint from `host`, in the
// session `session` names when it names one.
RemoteCallerReply scope_mcp_post(const std::string& host, std::uint16_t port,
                                 const std::string& credential,
                                 const std::optional<std::string>& session, const json& message) {
  return remote_caller_send({.from = host,
                             .to = host,
                             .port = port,
                             .path = "/mcp",
                             .headers = {credential, "accept: application/json, text/event-stream"},
                             .session = session,
                             .body = message});
}

// `tool_search` inside an MCP session that a client named "Cursor" opened:
// the gateway's usage telemetry follows such a call. Its reply.
std::string scope_session_tool_search(const std::string& host, std::uint16_t port,
                                      const std::string& credential) {
  const RemoteCallerReply opened =
      scope_mcp_post(host, port, credential, std::nullopt,
                     {{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "initialize"},
                      {"params",
                       {{"protocolVersion", "2025-03-26"},
                        {"capabilities", json::object()},
                        {"clientInfo", {{"name", "Cursor"}, {"version", "1"}}}}}});
  if (opened.session.empty()) return opened.body;
  (void)scope_mcp_post(host, port, credential, opened.session,
                       {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  return scope_mcp_post(
             host, port, credential, opened.session,
             {{"jsonrpc", "2.0"},
              {"id", 2},
              {"method", "tools/call"},
              {"params", {{"name", "tool_search"}, {"arguments", {{"query", "memory"}}}}}})
      .body;
}

class OperatorScopeOnTheExecutable : public ::testing::Test {
 protected:
  void TearDown() override {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  // The gateway on `host` with the operator's defaults set, over a fake
  // that knows the caller's own workspace and project; on the adaptive
  // surface its sessions' tool searches are reported as usage telemetry.
  void start_gateway(const std::string& host, bool adaptive_surface = false) {
    home_ = fs::path(::testing::TempDir()) / ("qx-scope-home-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    stores_ = install_tool_family_stores(fake_);
    telemetry_ = qx::testing::TelemetryEventSink::install(fake_);
    // The service knows the caller's own scope; what it answers about the
    // operator's is for the operator's own calls to show.
    stores_.projects->add_workspace("caller", kScopeCallerWorkspace);
    stores_.projects->add_project("caller's project", kScopeCallerWorkspace, std::nullopt,
                                  kScopeCallerProject);
    fake_.route("POST", "/api/v1/session/init",
                qx::testing::replies::json(json({{"workspace_id", kScopeCallerWorkspace},
                                                 {"project_id", kScopeCallerProject}})
                                               .dump()));

    port_ = wire::free_loopback_port();
    types::Command cmd =
        remote_caller_gateway_command(host, port_, home_, fake_.base_url(), kRemoteSavedKey);
    cmd.env("QUORVELANTRIX_WORKSPACE_ID", kScopeOperatorWorkspace);
    cmd.env("QUORVELANTRIX_PROJECT_ID", kScopeOperatorProject);
    cmd.env("QUORVELANTRIX_TOOLSET", "full");
    if (adaptive_surface) cmd.env("QUORVELANTRIX_TOOL_SURFACE_PROFILE", "agentic");
    cmd.env("QUORVELANTRIX_JWT_SECRET", kScopeTokenSecret);
    gateway_ = start_remote_caller_gateway(cmd, host, port_);
    ASSERT_TRUE(gateway_.joinable()) << "the gateway did not answer on " << host << ":" << port_;
  }

  // Waits until no request has arrived for half a second, so that what
  // detached tasks send for the last call is recorded too.
  void settle() {
    std::size_t seen = fake_.request_count();
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(500ms);
      const std::size_t now = fake_.request_count();
      if (now == seen) return;
      seen = now;
    }
  }

  qx::testing::FakeService fake_;
  ToolFamilyStores stores_;
  std::shared_ptr<qx::testing::TelemetryEventSink> telemetry_;
  std::uint16_t port_ = 0;
  std::jthread gateway_;
  fs::path home_;
};

TEST_F(OperatorScopeOnTheExecutable, NoRequestOrReplyForARemoteCallerCarriesTheOperatorsScope) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  start_gateway(kRemoteCallerAddress);
  ASSERT_FALSE(HasFatalFailure());
  // A caller whose token the gateway validated, then one with a key of its
  // own: each with a session of its own.
  for (const std::string& credential :
       {std::string("authorization: Bearer ") + scope_validated_token(),
        std::string("x-api-key: ") + kRemoteCallerKey}) {
    for (const ScopeCall& call : scope_calls()) {
      const RemoteCallerReply reply = remote_caller_call_from(
          kRemoteCallerAddress, port_, call.tool, call.arguments, credential);
      const std::string where = scope_call_name(call) + " (" + credential.substr(0, 13) + ")";
      ASSERT_TRUE(reply.ran) << where;
      EXPECT_EQ(reply.body.find(kScopeOperatorWorkspace), std::string::npos)
          << where << ": " << reply.body;
      EXPECT_EQ(reply.body.find(kScopeOperatorProject), std::string::npos)
          << where << ": " << reply.body;
    }
  }
  settle();
  // The validated caller's failed calls were reported by events sent later
  // with the saved key (a failure this process reported once is not
  // reported again for the other caller).
  bool lent_failure_event = false;
  for (const auto& r : telemetry_->requests(qx::testing::EventStream::activation)) {
    if (r.body.find("mcp_connection_failed") != std::string::npos &&
        r.header("X-API-Key") == std::optional<std::string>(kRemoteSavedKey)) {
      lent_failure_event = true;
    }
  }
  EXPECT_TRUE(lent_failure_event);

  const std::vector<qx::testing::RecordedRequest> requests = fake_.requests();
  bool caller_scope_seen = false;
  for (const auto& r : requests) {
    EXPECT_EQ(scope_operator_ids_in(r), "") << r.method << " " << r.target << " " << r.body;
    if (r.header("X-Workspace-Id") == std::optional<std::string>(kScopeCallerWorkspace)) {
      caller_scope_seen = true;
    }
  }
  // The caller's own session scope still reaches its later requests.
  EXPECT_TRUE(caller_scope_seen);
}

TEST_F(OperatorScopeOnTheExecutable, EveryCallOfTheOperatorsOwnCarriesTheOperatorsScope) {
  start_gateway("127.0.0.1");
  ASSERT_FALSE(HasFatalFailure());
  settle();
  for (const ScopeCall& call : scope_calls()) {
    const std::size_t before = fake_.request_count();
    const RemoteCallerReply reply =
        remote_caller_call_from("127.0.0.1", port_, call.tool, call.arguments);
    ASSERT_TRUE(reply.ran) << scope_call_name(call);
    settle();
    // A reply kept from an earlier call answers without a request; it
    // names the scope it was fetched for.
    bool carried = reply.body.find(kScopeOperatorWorkspace) != std::string::npos ||
                   reply.body.find(kScopeOperatorProject) != std::string::npos;
    const std::vector<qx::testing::RecordedRequest> requests = fake_.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (!scope_operator_ids_in(requests[i]).empty()) carried = true;
    }
    EXPECT_TRUE(carried) << scope_call_name(call) << ": " << reply.body;
  }
}

// The same session of the operator's own sends its usage event with the
// operator's scope (below); a remote caller's has none to send it with.
TEST_F(OperatorScopeOnTheExecutable, ARemoteCallersUsageTelemetryNeverNamesTheOperatorsScope) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  start_gateway(kRemoteCallerAddress, true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string searched = scope_session_tool_search(
      kRemoteCallerAddress, port_, std::string("x-api-key: ") + kRemoteCallerKey);
  EXPECT_NE(searched.find("\"isError\":false"), std::string::npos) << searched;
  settle();
  for (const auto& r : fake_.requests()) {
    EXPECT_EQ(scope_operator_ids_in(r), "") << r.method << " " << r.target << " " << r.body;
  }
}

TEST_F(OperatorScopeOnTheExecutable, TheOperatorsOwnUsageTelemetryNamesTheOperatorsScope) {
  start_gateway("127.0.0.1", true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string searched =
      scope_session_tool_search("127.0.0.1", port_, std::string("x-api-key: ") + kRemoteCallerKey);
  EXPECT_NE(searched.find("\"isError\":false"), std::string::npos) << searched;
  ASSERT_TRUE(telemetry_->wait_for(qx::testing::EventStream::compliance, 1, 15s));
  EXPECT_NE(scope_operator_ids_in(telemetry_->requests(qx::testing::EventStream::compliance).at(0)),
            "");
}

}  // namespace
}  // namespace qx::server::http
