// The session binding that tool telemetry reads comes from the caller's own
// session.
#include "mcp-tools/session_telemetry.hpp"

#include <gtest/gtest.h>

#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"

namespace qx::tools {
namespace {

// Telemetry must not tag one caller's work with another caller's session, so the test reads the
// same manager twice, first outside and then inside another caller's credential.
TEST(SessionTelemetry, BindingIsTheCallersSessionScope) {
  // A null manager is accepted and gives a binding without a session id.
  EXPECT_FALSE(snapshot_session_binding(nullptr).session_id);

  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never contacted
  auto api = client::new_mcp_client(config).value();
  auto sessions = std::make_shared<session::SessionManager>(api, config);
  const auto ws = types::Uuid::parse("11111111-1111-4111-8111-111111111111").value();
  const auto pj = types::Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  sessions->apply_init_scope("/repo", std::nullopt, "sid-7", ws, pj);

  const SessionBinding local = snapshot_session_binding(sessions);
  EXPECT_EQ(local.session_id, "sid-7");
  EXPECT_EQ(local.workspace_id, ws);
  EXPECT_EQ(local.project_id, pj);

  // While the lambda runs, the current credential is a different API key. The manager still holds
  // "sid-7", yet all three ids must come back unset, not just the session id.
  client::with_request_credential(
      client::RequestAuth::of({types::CredentialKind::ApiKey, "other-caller"}), [&] {
        const SessionBinding other = snapshot_session_binding(sessions);
        EXPECT_FALSE(other.session_id || other.workspace_id || other.project_id);
      });
}

}  // namespace
}  // namespace qx::tools
