#include "mcp-server/transport/http/discovery.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/transport/http/auth_helpers.hpp"
#include "mcp-server/transport/http/routes.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server::http {

using nlohmann::json;

std::string public_api_url(std::string_view service_url) {
  // The service this gateway calls is where its callers' tokens come from:
  // naming another one (the built-in host for a local or private service)
  // sends a client to sign in where this deployment never looks.
  const std::string service = url_origin(service_url).value_or(std::string(types::kDefaultApiUrl));
  const types::Settings& settings = types::current_settings();
  if (settings.public_api_url) return normalize_public_origin(*settings.public_api_url, service);
  return service;
}

std::string public_web_origin() {
  const types::Settings& settings = types::current_settings();
  std::string origin = settings.public_web_origin ? *settings.public_web_origin
                                                  : std::string(types::kDefaultWebAppUrl);
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

HttpResponse protected_resource_metadata(const HttpAppState& state, HttpRequest& request) {
  // nlohmann's objects keep their keys in byte order, the gateway's rule.
  const json document = {
      {"authorization_servers", json::array({public_api_url(state.config.base_url)})},
      // What a caller writes in Host is not ours to publish: a document
      // that a proxy or a browser cache keeps would hand it to others.
      {"resource", served_mcp_origin(request)},
  };
  return json_response(document);
}

HttpResponse authorization_server_metadata(const HttpAppState& state, HttpRequest&) {
  const std::string api = public_api_url(state.config.base_url);
  const json document = {
      {"authorization_endpoint", public_web_origin() + "/oauth/authorize"},
      {"code_challenge_methods_supported", json::array({"S256", "plain"})},
      {"grant_types_supported", json::array({"authorization_code", "refresh_token"})},
      {"issuer", api},
      {"registration_endpoint", api + "/api/v1/oauth/register"},
      {"response_types_supported", json::array({"code"})},
      {"revocation_endpoint", api + "/api/v1/oauth/revoke"},
      {"scopes_supported", json::array({"read:workspaces", "read:projects", "read:search",
                                        "read:memory", "write:memory"})},
      {"token_endpoint", api + "/api/v1/oauth/token"},
      {"token_endpoint_auth_methods_supported",
       json::array({"client_secret_basic", "client_secret_post", "none"})},
  };
  return json_response(document);
}

}  // namespace qx::server::http
