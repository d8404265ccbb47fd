// The ingest flow's calls: file uploads, folder ingest on the service side,
// ingest job polling, the graph ingest trigger, and the index attestation
// that proves the service indexed the expected project and workspace.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

using JsonResult = Result<types::JsonValue, types::ClientError>;

JsonResult upload_ingest_files(const McpClient& client, const types::Uuid& project_id,
                               const nlohmann::json& body);
// `origin`, when given, goes in "x-quorvelantrix-ingest-origin".
JsonResult ingest_from_path(const McpClient& client, const types::Uuid& project_id,
                            const nlohmann::json& body,
                            std::optional<std::string> origin = std::nullopt);
JsonResult get_ingest_job(const McpClient& client, const types::Uuid& project_id,
                          const types::Uuid& job_id);
JsonResult trigger_graph_ingest(const McpClient& client, const types::Uuid& project_id,
                                const nlohmann::json& body);

// "/projects/{project_id}/index/status?consistency=primary&view=attestation".
std::string index_attestation_path(const types::Uuid& project_id);

// Passes only a primary-consistency attestation (version 1) of the expected,
// active project and workspace; otherwise a Validation error "Primary index
// attestation scope mismatch for project {p} and workspace {w}".
Result<void, types::ClientError> verify_server_index_attestation(const nlohmann::json& answer,
                                                                 const types::Uuid& project_id,
                                                                 const types::Uuid& workspace_id);

// The attestation answer, refused unless it attests the expected scope.
JsonResult get_index_attestation_status(const McpClient& client, const types::Uuid& project_id,
                                        const types::Uuid& workspace_id);

// Warnings of the flow's scan-receipt handling.
void warn_discarded_scan_receipt(std::string_view path, std::string_view error);
void warn_retired_legacy_scan_receipt(std::string_view receipt_id);

}  // namespace qx::client
