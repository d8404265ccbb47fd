/*
 * Gives fixed outcomes without reading the session, the client or the agent's texts: both
 * resolvers fail with one Validation message, recover_stale_scope moves the failure it was given
 * back to the caller, and annotate_result_with_scope_recovery leaves the result as it is.
 */
#include "mcp-tools/domains/scope_resolution.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

Result<ResolvedScope, types::ClientError> resolve_tool_scope(
    const ScopeServices&, const std::optional<std::string>&, const std::optional<std::string>&) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}

Result<ValidatedScope, types::ClientError> resolve_validated_scope(
    const ScopeServices&, const std::optional<std::string>&, const std::optional<std::string>&,
    bool, bool) {
  return qx::err(types::ClientError(types::ClientError::Validation{"not built yet"}));
}

Result<ValidatedScope, types::ClientError> recover_stale_scope(
    types::ClientError failure, const ScopeServices&, const std::optional<std::string>&,
    const std::optional<std::string>&) {
  return qx::err(std::move(failure));
}

void annotate_result_with_scope_recovery(nlohmann::json&, const ValidatedScope&) {}

}  // namespace qx::tools
