/*
 * Allows automatic indexing only for a folder that is present and was asked for, and leaves the
 * final word to the broad-ingest guard.
 */
#include "mcp-server/server/auto_index.hpp"

#include <variant>

#include "mcp-client/ingest/broad_ingest_guard.hpp"

namespace qx::server {

bool is_auto_index_root(const std::optional<std::string>& folder, bool asked, bool allow_broad) {
  if (!asked || !folder) return false;
  const auto verdict = client::check_broad_ingest_root(*folder, allow_broad);
  return std::holds_alternative<client::BroadIngestAccepted>(verdict);
}

}  // namespace qx::server
