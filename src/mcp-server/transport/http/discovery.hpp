// The two discovery documents that let an MCP client which met a 401 find
// where to authorise. The gateway issues no tokens: every endpoint named in
// them belongs to the service. Settings are read on every request.
#pragma once

#include <string>
#include <string_view>

namespace qx::server::http {

// The authorization server the documents name: QUORVELANTRIX_PUBLIC_API_URL
// when it is a usable public origin, else the origin of `service_url`, the
// service address the gateway calls (the built-in origin when that is not
// a URL); always scheme, host and a non-default port.
std::string public_api_url(std::string_view service_url);

// QUORVELANTRIX_PUBLIC_WEB_ORIGIN or the service's web app, without
// trailing "/"; otherwise taken as given.
std::string public_web_origin();

}  // namespace qx::server::http
