/*
 * Works out which harness is connecting and, when this process has a managed installation identity
 * for it, records that and starts the delivery. Each step depends on the one before, so a missing
 * harness or identity ends the work silently, while an I/O failure ends it with a warning.
 */
#include "mcp-server/server/connection_evidence.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-client/readiness/harness_remote.hpp"
#include "mcp-server/telemetry_context.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server {

using nlohmann::json;

std::optional<types::ClientKind> environment_client_kind() {
  const auto& text = types::current_settings().client;
  if (!text) return std::nullopt;
  return types::client_kind_from_name(*text);
}

void record_connection_evidence(const json& params, const McpServer& server) {
  const auto harness = client_kind_from_params(params, environment_client_kind());
  if (!harness) return;
  const auto warn = [](const client::IoError& error) {
    spdlog::warn(
        "MCP initialize succeeded, but local connection evidence could not be recorded "
        "error={}",
        error.message);
  };
  auto identity = client::resolve_managed_installation_identity(*harness);
  // The result has two layers: an error is worth a warning, while a success holding nothing means
  // there is no installation to record for.
  if (!identity) return warn(identity.error());
  if (!*identity) return;
  const types::Settings& settings = types::current_settings();
  auto evidence = client::connection_evidence(*harness, settings.teaching_version,
                                              settings.managed_config_version);
  auto recorded = client::record_harness_readiness_evidence(
      client::harness_readiness_path(), (*identity)->installation_id, std::move(evidence),
      types::Timestamp::now());
  if (!recorded) return warn(recorded.error());
  // Delivery starts only after the record succeeded, and is left out for a server built without a
  // client.
  if (server.client) client::spawn_harness_readiness_delivery(*server.client);
}

}  // namespace qx::server
