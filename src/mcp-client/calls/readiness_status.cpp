/*
 * Asks the service how ready one harness is on one installation, and hands on only a reply that
 * describes that same pair. Two local checks run first, so a refused call costs no traffic. The
 * pair then goes out in both the headers and the query of a single GET, and is compared again with
 * what comes back.
 */
#include "mcp-client/calls/readiness_status.hpp"

#include <chrono>
#include <string>

namespace qx::client {

Result<HarnessReadinessStatusResponse, types::ClientError> fetch_harness_readiness_status(
    const McpClient& client, const types::Uuid& installation_id, ClientKind harness) {
  if (client.effective_config().omit_runtime_metadata) {
    return qx::err(types::ClientError::Validation{
        "Harness readiness status is available only to a managed local runtime"});
  }
  if (installation_id.is_nil()) {
    return qx::err(types::ClientError::Validation{
        "Harness readiness status requires an existing installation identity"});
  }
  const std::string installation = installation_id.to_string();
  const std::string harness_id(types::client_kind_id(harness));
  RequestOptions options;
  options.extra_headers = HttpHeaders{{"X-Quorvelantrix-MCP-Runtime", "1"},
                                      {"X-Quorvelantrix-Installation-Id", installation},
                                      {"X-Quorvelantrix-Client", harness_id}};
  options.timeout = std::chrono::seconds(3);
  options.max_retries = 1;
  const std::string path =
      "/harness-readiness/status?installation_id=" + installation + "&harness_id=" + harness_id;
  auto reply = client.request<HarnessReadinessStatusResponse>("GET", path, nullptr, options);
  // A failed request leaves here with its own error, before the checks below dereference the
  // reply.
  if (!reply) return reply;
  bool matches = reply->event_schema_version == 1 && reply->installation_id == installation_id &&
                 reply->harness_id == harness;
  // A single entry about another installation or harness rejects the whole reply, because matches
  // can only turn from true to false. An empty evidence list leaves the verdict to the three
  // checks above.
  for (const auto& evidence : reply->evidence) {
    matches = matches && evidence.installation_id == installation_id &&
              evidence.harness_id == harness;
  }
  if (!matches) {
    return qx::err(types::ClientError::Validation{
        "Harness readiness status response identity or schema did not match the request"});
  }
  return reply;
}

}  // namespace qx::client
