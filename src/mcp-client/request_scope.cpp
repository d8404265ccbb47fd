/*
 * Copies five of the running task's request values and layers them onto a context for background
 * work to enter.
 */
#include "mcp-client/request_scope.hpp"

namespace qx::client {

CapturedRequestScope capture_request_scope() {
  return CapturedRequestScope{
      .user_scope = current_request_user_scope(),
      .credential = current_request_auth(),
      .context = current_request_context(),
      .config_overrides = current_request_config_overrides(),
      .caller_key = current_request_caller_key(),
  };
}

// An absent value is skipped, not cleared, so whatever base holds shows through; over the empty
// context that spawn_with_request_scope enters, it stays absent.
types::Context request_scope_context(types::Context base, const CapturedRequestScope& scope) {
  if (scope.user_scope) base = base.derive(REQUEST_USER_SCOPE, *scope.user_scope);
  if (scope.credential) base = base.derive(REQUEST_CREDENTIAL, *scope.credential);
  if (scope.context) base = base.derive(REQUEST_CONTEXT, *scope.context);
  if (scope.config_overrides) {
    base = base.derive(REQUEST_CONFIG_OVERRIDES, *scope.config_overrides);
  }
  if (scope.caller_key) base = base.derive(REQUEST_CALLER_KEY, *scope.caller_key);
  return base;
}

}  // namespace qx::client
