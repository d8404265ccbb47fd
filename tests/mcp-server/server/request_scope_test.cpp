// A stateless request's session ends with the request; the process's own
// session stays.
#include "mcp-server/server/request_scope.hpp"

#include <gtest/gtest.h>

#include "mcp-client/client.hpp"

namespace qx::server {
namespace {

TEST(RequestScope, StatelessRequestLeavesNoSessionBehind) {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never contacted
  auto api = client::new_mcp_client(config).value();
  auto sessions = std::make_shared<session::SessionManager>(api, config);

  // Creates the process's own session, so the count is one before the stateless request starts.
  run_with_local_process_credential([&] { sessions->count_context_call(); });
  ASSERT_EQ(sessions->session_count(), 1u);

  const std::string reply =
      run_with_anonymous_credential("stdio-stateless-request:1", sessions, [&] {
        // Touching the scope under the anonymous credential opens a second session, which exists
        // until the callback returns.
        sessions->update_scope("/stateless", std::nullopt, std::nullopt);
        EXPECT_EQ(sessions->session_count(), 2u);
        return std::string("reply");
      });
  EXPECT_EQ(reply, "reply");
  EXPECT_EQ(sessions->session_count(), 1u);
  // Back under the local credential: its counter is kept, and the folder "/stateless" did not leak
  // into it.
  run_with_local_process_credential([&] {
    const auto local = sessions->snapshot_state();
    EXPECT_EQ(local.context_calls, 1u);
    EXPECT_FALSE(local.folder_path);
  });
}

}  // namespace
}  // namespace qx::server
