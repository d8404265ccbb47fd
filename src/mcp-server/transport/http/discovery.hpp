// The two discovery documents that let an MCP client which met a 401 find
// where to authorise. The gateway issues no tokens: every endpoint named in
// them belongs to the service. Settings are read on every request.
#pragma once

#include <string>

namespace qx::server::http {

// The public API origin: QUORVELANTRIX_PUBLIC_API_URL, else
// QUORVELANTRIX_API_URL, else the built-in one; always scheme, host and a
// non-default port, never a local or private host.
std::string public_api_url();

// QUORVELANTRIX_PUBLIC_WEB_ORIGIN or the service's web app, without
// trailing "/"; otherwise taken as given.
std::string public_web_origin();

}  // namespace qx::server::http
