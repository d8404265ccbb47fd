// The first index setup starts: a project on the service to index into
// (the known one, else a new one named after the folder and carrying the
// checkout's credential-free repository address), then the ingest itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/client.hpp"
#include "mcp-server/setup/indexing/index_status.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The background run already reads the ingest reply this way; `committed`
// is the committed-without-pending-jobs verdict.
using IndexRunOutcome = IngestReplyCounts;

// A workspace id that is no UUID counts as none. Without a project id a
// project is created first (and stays even when the ingest then fails).
// Errors are returned, never printed.
Result<IndexRunOutcome, std::string> bind_project_and_index(
    const std::filesystem::path& folder, const std::optional<std::string>& workspace_id,
    const client::McpClient& client, const std::optional<types::Uuid>& project_id,
    const tools::RefreshIngest& ingest, const client::IngestProgressObserver& observer = {});

}  // namespace qx::server::setup
