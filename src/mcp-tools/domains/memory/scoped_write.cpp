/*
 * Supplies the default resolver operations for the scoped write wrapper and the scope look-up of
 * read-style actions, both by forwarding to the shared scope functions.
 */
#include "mcp-tools/domains/memory/scoped_write.hpp"

namespace qx::tools {

const ScopeRecoveryOps& default_scope_recovery_ops() {
  // Built once on first use and kept for the whole run, so the reference stays valid as a default
  // argument. The failure is moved along because `recover` takes it by value.
  static const ScopeRecoveryOps ops{
      [](const ScopeServices& services, const std::optional<std::string>& workspace_text,
         const std::optional<std::string>& project_text) {
        return resolve_validated_scope(services, workspace_text, project_text);
      },
      [](types::ClientError failure, const ScopeServices& services,
         const std::optional<std::string>& workspace_text,
         const std::optional<std::string>& project_text) {
        return recover_stale_scope(std::move(failure), services, workspace_text, project_text);
      }};
  return ops;
}

Result<ResolvedScope, types::ClientError> resolve_memory_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text) {
  return resolve_tool_scope(services, workspace_text, project_text);
}

}  // namespace qx::tools
