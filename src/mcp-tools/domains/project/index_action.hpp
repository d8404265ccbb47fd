// The `index` action and its three roads: a directory here is bound and
// indexed in the background; a checkout this process cannot see is
// refreshed through the service's sync bridge; with no folder the service
// is asked for an index job, and a job it declines becomes a hosted
// refresh. The index job request itself serves `projects_index` too.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/index_services.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// POST /projects/{id}/index with the body {}, always.
Result<types::JsonValue, types::ClientError> request_project_index(const client::McpClient& client,
                                                                   const types::Uuid& project_id);

// `status` is "skipped", any case.
bool index_job_skipped(const nlohmann::json& reply);
// HTTP 400 whose message names the ingest endpoint, any case.
bool ingest_endpoint_required(const types::ClientError& error);
// The four standard forms; Validation "Invalid project_id format. Provide a
// valid UUID." otherwise.
Result<types::Uuid, types::ClientError> parse_index_project_id(std::string_view text);
// "Index job {status, else started} for project {project}."
std::string index_job_text(const nlohmann::json& reply, std::string_view project);

ToolOutcome run_project_index(const ProjectCall& call, const ProjectIndexServices& services);

}  // namespace qx::tools
