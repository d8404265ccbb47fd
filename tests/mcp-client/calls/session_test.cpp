// The /session/init body: which ids fall back to the configured defaults,
// which members always go out, and when a repository URL is sent.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/session.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

using client::SessionInitRequestBody;
using types::Uuid;
using Json = nlohmann::json;

const char* const kSessionWs = "11111111-1111-4111-8111-111111111111";
const char* const kPj = "33333333-3333-4333-8333-333333333333";
const char* const kDefWs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const char* const kDefPj = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

TEST(SessionInitBody, ScopeMembersAlwaysGoOutAndFallBackToTheDefaults) {
  types::ClientConfig with_defaults;
  with_defaults.default_workspace_id = kDefWs;
  with_defaults.default_project_id = kDefPj;
  using Fill = std::function<void(SessionInitRequestBody&)>;
  struct Case {
    Fill fill;
    types::ClientConfig config;
    Json ws;
    Json pj;
  };
  const Case cases[] = {
      {[](auto&) {}, {}, nullptr, nullptr},
      {[](auto&) {}, with_defaults, kDefWs, kDefPj},
      // A named workspace keeps the default project out: it may belong to
      // another workspace.
      {[](auto& r) { r.workspace_id = uuid(kSessionWs); }, with_defaults, kSessionWs, nullptr},
      {[](auto& r) { r.project_id = uuid(kPj); }, with_defaults, kDefWs, kPj},
  };
  for (const auto& c : cases) {
    SessionInitRequestBody request;
    c.fill(request);
    const Json body = client::session_init_body(request, c.config, nullptr).value.get();
    EXPECT_EQ(body, (Json{{"workspace_id", c.ws},
                          {"project_id", c.pj},
                          {"folder_path", nullptr},
                          {"session_id", nullptr},
                          {"context_hint", nullptr},
                          {"tool_surface_profile", "default"}}));
  }

  types::ClientConfig broken;
  broken.default_workspace_id = "not-a-uuid";
  EXPECT_TRUE(client::session_init_body({}, broken, nullptr).value.get()["workspace_id"].is_null());
}

TEST(SessionInitBody, OptionalMembersAndTheRepositoryCheck) {
  types::ClientConfig adaptive;
  adaptive.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
  SessionInitRequestBody request;
  request.folder_path = "/f";
  request.session_id = "s";
  request.context_hint = "hint";
  request.client_name = "cursor";
  request.scope_provenance = "explicit";
  request.auto_index = false;
  request.include_decisions = true;
  request.repository_url = "https://git.example.com/team/app.git";
  Json body = client::session_init_body(request, adaptive, nullptr).value.get();
  EXPECT_EQ(body["folder_path"], "/f");
  EXPECT_EQ(body["session_id"], "s");
  EXPECT_EQ(body["context_hint"], "hint");
  EXPECT_EQ(body["client_name"], "cursor");
  EXPECT_EQ(body["scope_provenance"], "explicit");
  EXPECT_EQ(body["auto_index"], false);
  EXPECT_EQ(body["include_decisions"], true);
  EXPECT_FALSE(body.contains("include_recent_memory"));
  EXPECT_EQ(body["tool_surface_profile"], "openai_agentic");
  EXPECT_EQ(body["repository_url"], "https://git.example.com/team/app.git");

  // Credentials in the address, or no https: left out.
  for (const char* url :
       {"https://user:pw@git.example.com/team/app.git", "git@git.example.com:team/app.git"}) {
    request.repository_url = url;
    EXPECT_FALSE(
        client::session_init_body(request, {}, nullptr).value.get().contains("repository_url"))
        << url;
  }
}

TEST(SessionInitBody, RuntimeMembers) {
  client::RuntimeMetadata runtime;
  runtime.installation_id = uuid(kDefWs);
  runtime.mcp_version = "1.0.5";
  runtime.os_family = "linux";
  runtime.os_version = "12";
  runtime.arch = "x86_64";
  runtime.onboarding_version = "starter_mcp_v1";
  Json body = client::session_init_body({}, {}, &runtime).value.get();
  EXPECT_EQ(body["runtime"], "quorvelantrix_mcp");
  EXPECT_EQ(body["installation_id"], kDefWs);
  EXPECT_EQ(body["client_version"], "1.0.5");
  EXPECT_EQ(body["os_family"], "linux");
  EXPECT_EQ(body["os_version"], "12");
  EXPECT_EQ(body["architecture"], "x86_64");
  EXPECT_EQ(body["onboarding_version"], "starter_mcp_v1");
  EXPECT_EQ(body["connection_transport"], "stdio");
  EXPECT_FALSE(body.contains("configured_clients"));  // none recorded
  runtime.configured_clients = {"cursor", "codex"};
  body = client::session_init_body({}, {}, &runtime).value.get();
  EXPECT_EQ(body["configured_clients"], Json({"cursor", "codex"}));
}

TEST(SessionInitBody, AFolderIsNamedByItsLocatorWithTheInstallationBesideIt) {
  constexpr const char* kInstallation = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  testing::ScopedSettings settings(
      std::map<std::string, std::string>{{"QUORVELANTRIX_INSTALLATION_ID", kInstallation}});
  client::reset_local_identities_for_tests();
  client::RuntimeMetadata runtime;
  runtime.installation_id = uuid(kDefWs);

  client::SessionInitRequestBody request;
  request.folder_path = "/work/app";
  Json body = client::session_init_body(request, {}, &runtime).value.get();
  const auto locator = client::compute_checkout_locator(uuid(kInstallation), "/work/app");
  ASSERT_TRUE(locator.has_value());
  EXPECT_EQ(body["checkout_locator"], *locator);
  // The identity that named the checkout wins over the runtime's.
  EXPECT_EQ(body["installation_id"], kInstallation);

  // Without a folder: the runtime's identity and no locator.
  body = client::session_init_body({}, {}, &runtime).value.get();
  EXPECT_FALSE(body.contains("checkout_locator"));
  EXPECT_EQ(body["installation_id"], kDefWs);
  client::reset_local_identities_for_tests();
}

// The same folder, named by a caller on another machine, is only the name
// it sent: the body holds neither its locator nor this installation, not
// even the runtime's, with or without a folder. The request context of a
// caller on this machine still names both.
TEST(SessionInitBody, ARemoteCallersBodyNamesNoCheckoutAndNoInstallation) {
  constexpr const char* kInstallation = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  testing::ScopedSettings settings(
      std::map<std::string, std::string>{{"QUORVELANTRIX_INSTALLATION_ID", kInstallation}});
  client::reset_local_identities_for_tests();
  client::RuntimeMetadata runtime;
  runtime.installation_id = uuid(kInstallation);
  client::SessionInitRequestBody named;
  named.folder_path = "/work/app";

  const auto body_for = [&](bool remote, const client::SessionInitRequestBody& request) {
    client::RequestContext context;
    context.remote_caller = remote;
    return client::with_request_context(context, [&] {
      return Json(client::session_init_body(request, {}, &runtime).value.get());
    });
  };
  for (const auto& request : {named, client::SessionInitRequestBody{}}) {
    SCOPED_TRACE(request.folder_path.value_or("no folder"));
    const Json remote = body_for(true, request);
    EXPECT_EQ(remote["folder_path"], request.folder_path ? Json(*request.folder_path) : Json());
    EXPECT_FALSE(remote.contains("checkout_locator")) << remote;
    EXPECT_FALSE(remote.contains("installation_id")) << remote;
    EXPECT_EQ(remote["runtime"], "quorvelantrix_mcp");
    const Json local = body_for(false, request);
    EXPECT_EQ(local["installation_id"], kInstallation);
    EXPECT_EQ(local.contains("checkout_locator"), request.folder_path.has_value()) << local;
  }
  client::reset_local_identities_for_tests();
}

class SessionScopeIdsTest : public ClientFixture {};

TEST_F(SessionScopeIdsTest, SetsGivenIdsOnlyOutsideARequestContext) {
  auto c = make_client();
  client::set_client_scope_ids(c, uuid(kSessionWs), uuid(kPj));
  client::set_client_scope_ids(c, std::nullopt, std::nullopt);
  EXPECT_EQ(c.config().default_workspace_id, kSessionWs);
  EXPECT_EQ(c.config().default_project_id, kPj);

  client::set_client_scope_ids(c, std::nullopt, uuid(kDefPj));
  EXPECT_EQ(c.config().default_workspace_id, kSessionWs);
  EXPECT_EQ(c.config().default_project_id, kDefPj);

  client::with_request_context(
      {}, [&] { client::set_client_scope_ids(c, uuid(kDefWs), std::nullopt); });
  EXPECT_EQ(c.config().default_workspace_id, kSessionWs);
}

}  // namespace
}  // namespace qx::testing
