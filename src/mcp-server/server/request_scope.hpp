// The request-credential scopes of the stdio server: classic requests share
// the process's session; a stateless request gets a fresh anonymous
// credential whose session is removed when the request is done.
#pragma once

#include <memory>
#include <string>

#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/agents/client_identity.hpp"

namespace qx::server {

template <class F>
decltype(auto) run_with_local_process_credential(F&& work) {
  return client::with_request_credential(client::RequestAuth::local_process(),
                                         std::forward<F>(work));
}

// Removes the session keyed by a one-off credential when it goes out of
// scope, whether the request's work returned or threw: nobody can name
// that session again, so it would only sit in the manager.
class RequestOnlySession {
 public:
  // `key`: the request's caller key, the one its work reached its session
  // by.
  RequestOnlySession(std::shared_ptr<session::SessionManager> sessions, session::SessionKey key)
      : sessions_(std::move(sessions)), key_(std::move(key)) {}
  ~RequestOnlySession() {
    if (sessions_) sessions_->remove_session(key_);
  }
  RequestOnlySession(const RequestOnlySession&) = delete;
  RequestOnlySession& operator=(const RequestOnlySession&) = delete;

 private:
  std::shared_ptr<session::SessionManager> sessions_;
  session::SessionKey key_;
};

// The session that the request's work created ends with the request.
template <class F>
auto run_with_anonymous_credential(const std::string& partition_id,
                                   const std::shared_ptr<session::SessionManager>& sessions,
                                   F&& work) {
  types::RequestCredential credential = types::anonymous_http_credential(partition_id);
  RequestOnlySession ends_with_request(sessions, session::SessionKey::of(credential));
  return client::with_request_credential(client::RequestAuth::of(credential),
                                         std::forward<F>(work));
}

}  // namespace qx::server
