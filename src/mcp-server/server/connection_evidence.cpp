#include "mcp-server/server/connection_evidence.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/activation.hpp"
#include "mcp-client/harness_identity.hpp"
#include "mcp-client/harness_remote.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server {

using nlohmann::json;

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !types::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

const json* string_member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

EnvironmentClient environment_client() {
  const auto text = env_text("QUORVELANTRIX_CLIENT");
  if (!text) return {};
  return {true, types::client_kind_from_name(*text)};
}

std::optional<types::ClientKind> detect_initialize_harness(const json& params,
                                                           const EnvironmentClient& env) {
  std::optional<std::optional<types::ClientKind>> agreed;
  if (env.set) agreed = env.kind;
  bool named = false;
  const auto take = [&](const json* name) {
    if (name == nullptr) return true;
    named = true;
    const auto kind = types::detect_client_kind(name->get_ref<const std::string&>());
    if (!agreed) agreed = kind;
    return kind && *agreed == kind;
  };
  const json* info = params.is_object() && params.contains("clientInfo")    ? &params["clientInfo"]
                     : params.is_object() && params.contains("client_info") ? &params["client_info"]
                                                                            : nullptr;
  if (!take(string_member(params, "client_name"))) return std::nullopt;
  if (info != nullptr && !take(string_member(*info, "name"))) return std::nullopt;
  if (!named || !agreed) return std::nullopt;
  return *agreed;
}

void record_connection_evidence(const json& params, const McpServer& server) {
  const auto harness = detect_initialize_harness(params, environment_client());
  if (!harness) return;
  const auto warn = [](const client::IoError& error) {
    spdlog::warn(
        "MCP initialize succeeded, but local connection evidence could not be recorded "
        "error={}",
        error.message);
  };
  auto identity = client::resolve_managed_installation_identity(*harness);
  if (!identity) return warn(identity.error());
  if (!*identity) return;
  auto evidence = client::connection_evidence(*harness, env_text("QUORVELANTRIX_TEACHING_VERSION"),
                                              env_text("QUORVELANTRIX_MANAGED_CONFIG_VERSION"));
  auto recorded = client::record_harness_readiness_evidence(client::harness_readiness_path(),
                                                            (*identity)->installation_id,
                                                            std::move(evidence), client::utc_now());
  if (!recorded) return warn(recorded.error());
  if (server.client) client::spawn_harness_readiness_delivery(*server.client);
}

}  // namespace qx::server
