// The service's view of one harness's readiness on this installation, for
// `doctor`. Accepted only when it is about the installation and harness
// that were asked for, in the known schema.
#pragma once

#include "mcp-client/client.hpp"
#include "mcp-client/records/readiness.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// GET /harness-readiness/status?installation_id=…&harness_id=…, 3 s, one
// retry. Refuses, sending nothing, outside a managed local runtime and
// without an installation identity (the nil UUID).
Result<HarnessReadinessStatusResponse, types::ClientError> fetch_harness_readiness_status(
    const McpClient& client, const types::Uuid& installation_id, ClientKind harness);

}  // namespace qx::client
