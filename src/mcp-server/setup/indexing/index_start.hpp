// The first index of a folder that a setup road has just bound, run in the
// background: the status file says it is running, the console says where
// to look, and the run rewrites the file, notifies and rings the bell when
// it ends. The command's process waits for it before it exits.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::server::setup {

// In a dry run: what starting the background index of `folder` writes and
// starts. `project` names where it goes: "project {id}", or "the new
// project {name}" for the one a run creates.
void plan_background_index(const std::filesystem::path& folder, std::string_view project);

// In a dry run only its plan. Never fails and never waits for the index.
// The local ingest runs it unless tests give their own.
void start_index_status_notification(const client::McpClient& client,
                                     const std::filesystem::path& folder,
                                     const std::optional<std::string>& workspace_id,
                                     const types::Uuid& project_id,
                                     std::shared_ptr<const tools::RefreshIngest> ingest = nullptr);

}  // namespace qx::server::setup
