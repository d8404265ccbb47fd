// The five request values that session background work carries: who the
// caller is for the response cache (user scope, credential) and for every
// store keyed by caller (its caller key, so that the work reaches the
// caller's own session), the request context the request core reads for
// its headers, and the configuration overrides. The model, session id and
// installation id of the call stay behind; the index-status warm-up carries
// its installation id itself.
//
// Unlike spawn_in_request_scope (every value, for its own callers),
// work started through spawn_with_request_scope begins from an empty
// context, so nothing of the spawning call leaks in beyond these five.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "mcp-client/request_context.hpp"
#include "mcp-types/runtime/context.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct CapturedRequestScope {
  std::optional<std::string> user_scope;
  std::optional<RequestAuth> credential;
  std::optional<RequestContext> context;
  std::optional<types::ClientConfigOverrides> config_overrides;
  std::optional<CallerKey> caller_key;
};

// A copy of what the running task has set now; all absent outside a request.
CapturedRequestScope capture_request_scope();

// `base` extended by each captured value that is present.
types::Context request_scope_context(types::Context base, const CapturedRequestScope& scope);

// Runs `work` once with the captured values entered over the current ones;
// the previous values come back when it returns or throws.
template <class F>
decltype(auto) run_in_request_scope(const CapturedRequestScope& scope, F&& work) {
  types::WithContext guard(request_scope_context(types::Context::current(), scope));
  return std::forward<F>(work)();
}

// Starts `work` on the runtime's blocking pool (these tasks wait on the
// network) inside exactly the captured values. The handle may be joined,
// joined with a deadline or dropped; dropping detaches the work.
template <class F>
auto spawn_with_request_scope(types::Runtime& runtime, CapturedRequestScope scope, F&& work) {
  return runtime.spawn_blocking(
      [scope = std::move(scope), work = std::forward<F>(work)]() mutable {
        types::WithContext clean(types::Context::empty());
        return run_in_request_scope(scope, work);
      });
}

}  // namespace qx::client
