// The request-credential scopes of the stdio server: classic requests share
// the process's session; a stateless request gets a fresh anonymous
// credential whose session is removed when the request is done.
#pragma once

#include <string>

#include "mcp-client/request_context.hpp"
#include "mcp-types/client_identity.hpp"

namespace qx::server {

template <class F>
decltype(auto) run_with_local_process_credential(F&& work) {
  return client::with_request_credential(client::RequestAuth::local_process(),
                                         std::forward<F>(work));
}

template <class F>
std::string run_with_anonymous_credential(const std::string& partition_id, F&& work) {
  // Sessions live in the session manager; until it exists a stateless
  // request leaves no session behind to remove.
  return client::with_request_credential(
      client::RequestAuth::of(types::anonymous_http_credential(partition_id)),
      std::forward<F>(work));
}

}  // namespace qx::server
