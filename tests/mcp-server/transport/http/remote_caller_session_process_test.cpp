// A caller on this machine and a remote caller (remote_caller_namespace.hpp)
// that bring the same key and the same session id to the built gateway:
// whatever one of them binds, in whichever order, the other's calls and
// replies never carry it. The fake records every request's target, headers
// and body.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-server/transport/http/raw_http.hpp"
#include "mcp-server/transport/http/remote_caller_namespace.hpp"
#include "mcp-server/transport/http/tool_family_stores.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::server::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qx::testing::RecordedRequest;

// What the service knows of each caller: the checkout here's scope, and
// the one it gives the remote caller (its own ids, its folder's name, or
// nothing named at all).
constexpr const char* kHereWorkspace = "1c7e3a95-2d4f-4b60-8a17-9e3f5b7d1c20";
constexpr const char* kHereProject = "2d8f4ba6-3e5a-4c71-9b28-0f4a6c8e2d31";
constexpr const char* kRemoteWorkspace = "3e9a5cb7-4f6b-4d82-8c39-1a5b7d9f3e42";
constexpr const char* kRemoteProject = "4fab6dc8-5a7c-4e93-9d4a-2b6c8eaf4f53";
constexpr const char* kRemoteFolderName = "remote-shop";

struct Side {
  std::string name;
  std::string from;  // the address its calls come from
  std::string workspace;
  std::string project;
};

struct SideCall {
  std::string tool;
  json arguments;
};

std::string side_call_name(const SideCall& call) { return call.tool + " " + call.arguments.dump(); }

// Where the given texts show in one request: its path and query, its body
// or any header.
std::string texts_in(const RecordedRequest& r, const std::vector<std::string>& texts) {
  std::string found;
  for (const std::string& text : texts) {
    if (r.target.find(text) != std::string::npos) found += " target:" + text;
    if (r.body.find(text) != std::string::npos) found += " body:" + text;
    for (const auto& [name, value] : r.headers) {
      if (value.find(text) != std::string::npos) found += " " + name + ":" + text;
    }
  }
  return found;
}

// The remote caller binds its session through every road that binds one:
// `init` with nothing, with its own ids and with its folder's name,
// `context` with and without that name, the project actions that bind a
// project, a search naming only a workspace, and the workspace tool.
std::vector<SideCall> remote_bindings() {
  return {
      {"init", json::object()},
      {"init", {{"workspace_id", kRemoteWorkspace}, {"project_id", kRemoteProject}}},
      {"init", {{"folder_path", kRemoteFolderName}}},
      {"context",
       {{"user_message", "Where is the cart kept?"}, {"folder_path", kRemoteFolderName}}},
      {"context", {{"user_message", "How is the cart priced?"}}},
      {"project", {{"action", "get"}, {"project_id", kRemoteProject}}},
      {"project", {{"action", "index_status"}, {"folder_path", kRemoteFolderName}}},
      {"project", {{"action", "overview"}}},
      {"search", {{"query", "cart pricing"}, {"workspace_id", kRemoteWorkspace}}},
      {"workspace", {{"action", "get"}, {"workspace_id", kRemoteWorkspace}}},
  };
}

// A later call of every family that reads the session's scope; `init`
// with nothing answers from the session itself.
std::vector<SideCall> family_calls(const std::string& session) {
  const auto action_of = [](std::string tool, std::string action, json more = json::object()) {
    more["action"] = std::move(action);
    return SideCall{std::move(tool), std::move(more)};
  };
  return {
      {"search", {{"query", "checkout handler"}}},
      {"context", {{"user_message", "How does the checkout handler check a cart?"}}},
      action_of("memory", "list_docs"),
      action_of("memory", "create_doc", {{"title", "Cart notes"}, {"content", "Kept a day."}}),
      action_of("memory", "decisions"),
      action_of("memory", "list_todos"),
      action_of("memory", "create_todo", {{"title", "Price the cart"}, {"content", "today"}}),
      action_of("session", "recall", {{"query", "cart"}}),
      action_of("session", "summary"),
      action_of("coordination", "check_in", {{"session_id", session}}),
      action_of("project", "get"),
      {"init", json::object()},
  };
}

class EachSideItsOwnSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!remote_caller_inside_namespace()) return;
    home_ = fs::path(::testing::TempDir()) / ("qx-each-side-" + std::to_string(::getpid()));
    checkout_ = home_ / "shop-here";
    fs::create_directories(checkout_ / ".quorvelantrix");
    std::ofstream(checkout_ / ".quorvelantrix" / "config.json")
        << json({{"workspace_id", kHereWorkspace}, {"workspace_name", "here"}}).dump();
    std::ofstream(checkout_ / "main.py") << "print('checkout')\n";

    stores_ = install_tool_family_stores(fake_);
    stores_.projects->add_workspace("here", kHereWorkspace);
    stores_.projects->add_project("shop-here", kHereWorkspace, std::nullopt, kHereProject);
    stores_.projects->add_workspace("remote", kRemoteWorkspace);
    stores_.projects->add_project(kRemoteFolderName, kRemoteWorkspace, std::nullopt,
                                  kRemoteProject);
    // The checkout's scope for the checkout; the ids a caller names; for
    // anything else the remote caller's account.
    fake_.route("POST", "/api/v1/session/init",
                [folder = checkout_.string()](const RecordedRequest& r) {
                  const json body = json::parse(r.body, nullptr, false);
                  json ids = {{"workspace_id", kRemoteWorkspace}, {"project_id", kRemoteProject}};
                  if (body.is_object() && body.value("folder_path", json()) == json(folder)) {
                    ids = {{"workspace_id", kHereWorkspace}, {"project_id", kHereProject}};
                  } else if (body.is_object() && body.value("workspace_id", json()).is_string()) {
                    ids = {{"workspace_id", body["workspace_id"]},
                           {"project_id", body.value("project_id", json())}};
                  }
                  return qx::testing::replies::json(ids.dump());
                });

    port_ = wire::free_loopback_port();
    types::Command cmd = remote_caller_gateway_command(kRemoteCallerAddress, port_, home_,
                                                       fake_.base_url(), kRemoteSavedKey);
    cmd.env("QUORVELANTRIX_TOOLSET", "full");
    gateway_ = start_remote_caller_gateway(cmd, kRemoteCallerAddress, port_);
    ASSERT_TRUE(gateway_.joinable()) << "the gateway did not answer on port " << port_;
  }
  void TearDown() override {
    gateway_.request_stop();
    if (gateway_.joinable()) gateway_.join();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  Side here() const { return {"the caller here", "127.0.0.1", kHereWorkspace, kHereProject}; }
  Side remote() const {
    return {"the remote caller", kRemoteCallerAddress, kRemoteWorkspace, kRemoteProject};
  }
  // What the other side may never see of `side`: its ids, and for the
  // caller here its checkout.
  std::vector<std::string> own_of(const Side& side) const {
    std::vector<std::string> texts = {side.workspace, side.project};
    if (side.from != kRemoteCallerAddress) texts.push_back(checkout_.string());
    return texts;
  }

  // `side`'s calls in `session`, each with the same key: no reply and no
  // request they cause (what follows the reply from tasks of its own
  // included) carries anything of `other`'s. The requests come back.
  std::vector<RecordedRequest> run_side(const Side& side, const Side& other,
                                        const std::string& session,
                                        const std::vector<SideCall>& calls,
                                        std::vector<RemoteCallerReply>* replies = nullptr) {
    SCOPED_TRACE(side.name + " in " + session);
    // The other side's background requests are rightly its own.
    EXPECT_TRUE(fake_.wait_for_quiet(1s, 20s));
    const std::size_t before = fake_.requests().size();
    const std::vector<std::string> foreign = own_of(other);
    for (const SideCall& call : calls) {
      const RemoteCallerReply reply =
          remote_caller_call(port_, call.tool, call.arguments, session, side.from);
      EXPECT_TRUE(reply.ran) << side_call_name(call);
      for (const std::string& text : foreign) {
        EXPECT_EQ(reply.body.find(text), std::string::npos)
            << side_call_name(call) << " answered with " << text << ": " << reply.body;
      }
      if (replies != nullptr) replies->push_back(reply);
    }
    EXPECT_TRUE(fake_.wait_for_quiet(1s, 20s));
    const std::vector<RecordedRequest> all = fake_.requests();
    std::vector<RecordedRequest> made(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    for (const RecordedRequest& r : made) {
      EXPECT_EQ(texts_in(r, foreign), "") << r.method << " " << r.target << " " << r.body;
    }
    return made;
  }

  // `side`'s later calls of every family carry its own scope: the search
  // asks after its project, the scoped calls name its workspace, and `init`
  // answers from a session bound to its ids.
  void expect_own_scope(const Side& side, const Side& other, const std::string& session) {
    SCOPED_TRACE(side.name + "'s later calls in " + session);
    std::vector<RemoteCallerReply> replies;
    const std::vector<RecordedRequest> made =
        run_side(side, other, session, family_calls(session), &replies);
    bool project_resolved = false;
    bool workspace_header = false;
    std::string sent;  // for the failure messages
    for (const RecordedRequest& r : made) {
      sent += "\n" + r.method + " " + r.target +
              " X-Workspace-Id:" + r.header("X-Workspace-Id").value_or("-");
      if (r.path.starts_with("/api/v1/projects/" + side.project)) {
        project_resolved = true;
      }
      if (r.header("X-Workspace-Id") == std::optional<std::string>(side.workspace)) {
        workspace_header = true;
      }
    }
    EXPECT_TRUE(project_resolved) << "no request to /api/v1/projects/" << side.project << sent;
    EXPECT_TRUE(workspace_header) << "no request named workspace " << side.workspace << sent;
    ASSERT_FALSE(replies.empty());
    const json init = json::parse(replies.back().body, nullptr, false);
    ASSERT_TRUE(init.is_object() && init.contains("structured")) << replies.back().body;
    EXPECT_EQ(init["structured"].value("cached", false), true) << replies.back().body;
    EXPECT_EQ(init["structured"].value("workspace_id", ""), side.workspace) << replies.back().body;
    EXPECT_EQ(init["structured"].value("project_id", ""), side.project) << replies.back().body;
  }

  std::vector<SideCall> here_binding() const {
    return {{"init", {{"folder_path", checkout_.string()}, {"auto_index", false}}}};
  }

  qx::testing::FakeService fake_;
  ToolFamilyStores stores_;
  std::uint16_t port_ = 0;
  std::jthread gateway_;
  fs::path home_;
  fs::path checkout_;
};

TEST_F(EachSideItsOwnSession, WhatTheRemoteCallerBindsAfterTheCallerHereNeverSteersIt) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  const std::string session = "shared-here-first";
  (void)run_side(here(), remote(), session, here_binding());
  (void)run_side(remote(), here(), session, remote_bindings());
  expect_own_scope(here(), remote(), session);
  expect_own_scope(remote(), here(), session);
}

TEST_F(EachSideItsOwnSession, WhatTheCallerHereBindsAfterTheRemoteCallerNeverReachesIt) {
  if (!remote_caller_inside_namespace()) {
    rerun_in_remote_caller_namespace();
    return;
  }
  const std::string session = "shared-remote-first";
  (void)run_side(remote(), here(), session, remote_bindings());
  (void)run_side(here(), remote(), session, here_binding());
  expect_own_scope(remote(), here(), session);
  expect_own_scope(here(), remote(), session);
}

}  // namespace
}  // namespace qx::server::http
