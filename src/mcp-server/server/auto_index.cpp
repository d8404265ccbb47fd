#include "mcp-server/server/auto_index.hpp"

#include <variant>

#include "mcp-client/broad_ingest_guard.hpp"

namespace qx::server {

bool is_auto_index_root(const std::optional<std::string>& folder, bool asked,
                        const types::Environment& env) {
  if (!asked || !folder) return false;
  const auto verdict = client::check_broad_ingest_root(*folder, client::broad_ingest_allowed(env));
  return std::holds_alternative<client::BroadIngestAccepted>(verdict);
}

}  // namespace qx::server
