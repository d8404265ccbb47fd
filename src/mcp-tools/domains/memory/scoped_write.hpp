// Memory writes run inside one scope wrapper: the scope is settled first,
// the write runs on a fresh copy of its inputs, and after a failure that
// the resolver recognises as a stale scope it runs exactly once more with
// the repaired scope. Read-style actions settle their scope with
// `resolve_memory_scope`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// The resolver operations the wrapper calls; tests put their own in.
struct ScopeRecoveryOps {
  std::function<Result<ValidatedScope, types::ClientError>(
      const ScopeServices&, const std::optional<std::string>&, const std::optional<std::string>&)>
      resolve;
  std::function<Result<ValidatedScope, types::ClientError>(
      types::ClientError, const ScopeServices&, const std::optional<std::string>&,
      const std::optional<std::string>&)>
      recover;
};

// `resolve_validated_scope` and `recover_stale_scope`.
const ScopeRecoveryOps& default_scope_recovery_ops();

// The write's result and the scope it ran with (the repaired one after a
// retry).
template <class T>
struct ScopedWrite {
  T value;
  ValidatedScope scope;
};

// `action(client, scope)` is the write: it copies its own inputs on every
// call and returns Result<T, ClientError>. A failed resolution ends the
// call before any write; a failed retry is final.
template <class Action>
auto run_with_validated_scope(const ScopeServices& services,
                              const std::optional<std::string>& workspace_text,
                              const std::optional<std::string>& project_text, Action&& action,
                              const ScopeRecoveryOps& ops = default_scope_recovery_ops())
    -> Result<ScopedWrite<typename std::invoke_result_t<Action&, const client::McpClient&,
                                                        const ValidatedScope&>::value_type>,
              types::ClientError> {
  using T = typename std::invoke_result_t<Action&, const client::McpClient&,
                                          const ValidatedScope&>::value_type;
  using Outcome = ScopedWrite<T>;
  auto resolved = ops.resolve(services, workspace_text, project_text);
  if (!resolved) return qx::err(std::move(resolved).error());
  ValidatedScope scope = std::move(resolved).value();

  auto first = action(services.client, std::as_const(scope));
  if (first) return Outcome{std::move(first).value(), std::move(scope)};

  auto recovered = ops.recover(std::move(first).error(), services, workspace_text, project_text);
  if (!recovered) return qx::err(std::move(recovered).error());
  ValidatedScope retry_scope = std::move(recovered).value();
  auto second = action(services.client, std::as_const(retry_scope));
  if (!second) return qx::err(std::move(second).error());
  return Outcome{std::move(second).value(), std::move(retry_scope)};
}

// For a request record with `workspace_id` and `project_id` members: each
// attempt gets a copy of `request` with the two set from the scope, and
// `action(client, request_copy)`.
template <class Request, class Action>
requires requires(Request r, const ValidatedScope& s) {
  r.workspace_id = s.workspace_id;
  r.project_id = s.project_id;
}
auto run_with_validated_scope(const Request& request, const ScopeServices& services,
                              const std::optional<std::string>& workspace_text,
                              const std::optional<std::string>& project_text, Action&& action,
                              const ScopeRecoveryOps& ops = default_scope_recovery_ops()) {
  return run_with_validated_scope(
      services, workspace_text, project_text,
      [&request, &action](const client::McpClient& client, const ValidatedScope& scope) {
        Request attempt = request;
        attempt.workspace_id = scope.workspace_id;
        attempt.project_id = scope.project_id;
        return action(client, std::move(attempt));
      },
      ops);
}

// The read-style scope of the memory actions: `resolve_tool_scope` with the
// input's two texts untouched.
Result<ResolvedScope, types::ClientError> resolve_memory_scope(
    const ScopeServices& services, const std::optional<std::string>& workspace_text,
    const std::optional<std::string>& project_text);

}  // namespace qx::tools
