// A session manager over a client pointed at the in-process fake service,
// with a wall clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"

namespace qx::session {

// The registry by key, which only the manager's own reads and writes reach
// otherwise.
struct SessionManagerProbe {
  static std::shared_ptr<SessionHandle> session_of(const SessionManager& manager,
                                                   const SessionKey& key) {
    return manager.session_of(key);
  }
  // Whether the key's session is still kept; asking keeps none.
  static bool holds(const SessionManager& manager, const SessionKey& key) {
    return manager.existing_session_of(key) != nullptr;
  }
};

}  // namespace qx::session

namespace qx::testing {

class SessionFixture : public ClientFixture {
 protected:
  using Seconds = std::chrono::seconds;

  SessionFixture() : api(make_client()), sessions(make_manager(api)) {}

  std::shared_ptr<session::SessionManager> make_manager(const client::McpClient& c) {
    return std::make_shared<session::SessionManager>(c, c.config(), [this] {
      return session::WallTime(std::chrono::nanoseconds(clock_ns.load()));
    });
  }

  void advance(std::chrono::nanoseconds by) { clock_ns += by.count(); }

  static types::Uuid uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

  // Runs `work` as an HTTP request under the credential.
  template <class F>
  static decltype(auto) as_caller(types::CredentialKind kind, std::string text, F&& work) {
    return client::with_request_credential(
        client::RequestAuth::of(types::RequestCredential{kind, std::move(text)}),
        std::forward<F>(work));
  }

  // 2026-01-01T00:00:00Z, so that "before 1970" never happens by accident.
  std::atomic<std::int64_t> clock_ns{std::int64_t{1'767'225'600} * 1'000'000'000};
  client::McpClient api;
  std::shared_ptr<session::SessionManager> sessions;
};

}  // namespace qx::testing
