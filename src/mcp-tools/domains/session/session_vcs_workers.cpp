#include "mcp-tools/domains/session/session_vcs_workers.hpp"

#include "mcp-client/records/context_nested.hpp"

namespace qx::tools {

std::optional<client::VcsContext> collect_vcs_context(const client::McpClient& /*client*/,
                                                      const types::Uuid& /*workspace_id*/) {
  return std::nullopt;
}

std::optional<std::string> git_recent_changes_summary(const std::string& /*folder*/) {
  return std::nullopt;
}

}  // namespace qx::tools
