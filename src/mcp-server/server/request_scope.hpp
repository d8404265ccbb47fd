// The request-credential scopes of the stdio server: classic requests share
// the process's session; a stateless request gets a fresh anonymous
// credential whose session is removed when the request is done.
#pragma once

#include <memory>
#include <string>

#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-types/client_identity.hpp"

namespace qx::server {

template <class F>
decltype(auto) run_with_local_process_credential(F&& work) {
  return client::with_request_credential(client::RequestAuth::local_process(),
                                         std::forward<F>(work));
}

// The session that the request's work created ends with the request.
template <class F>
auto run_with_anonymous_credential(const std::string& partition_id,
                                   const std::shared_ptr<session::SessionManager>& sessions,
                                   F&& work) {
  types::RequestCredential credential = types::anonymous_http_credential(partition_id);
  auto reply =
      client::with_request_credential(client::RequestAuth::of(credential), std::forward<F>(work));
  if (sessions) sessions->remove_session(session::SessionKey::of(credential));
  return reply;
}

}  // namespace qx::server
