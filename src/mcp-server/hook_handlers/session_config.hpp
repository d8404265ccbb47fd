// What the session-start hook learns locally before it talks to the
// service: the API settings for the agent's folder and how fresh this
// machine's index of that folder's project is. Neither ever fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

// Key (empty: none), base address and the ids as found.
using SessionStartConfig = HookApiConfig;

SessionStartConfig resolve_session_start_config(const std::filesystem::path& folder);

enum class IndexStatus : std::uint8_t {
  Ready,       // completed at most 7 days ago
  Stale,       // completed longer ago
  InProgress,  // no completion, started less than 7 hours ago
  NotFound,
};

// From ~/.quorvelantrix/indexed-projects.json: the deepest entry covering
// the folder that tells anything decides.
IndexStatus local_index_status(std::string_view folder);
// The same against a given registry and clock.
IndexStatus local_index_status(std::string_view folder, const client::IndexedProjects& registry,
                               const types::Timestamp& now);

}  // namespace qx::server::hooks
