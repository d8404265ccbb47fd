// The identity and settings of the request being served, carried as seven
// task-local values so that the shared cloud API client can put them on
// every call that the request causes, also from work that it spawns.
//
// Each value is set for the duration of one call by its scope
// operation and is read through a copying reader; outside any scope it is
// absent. The runtime's spawn copies the caller's values into the new task;
// spawn_in_request_scope re-enters exactly the seven captured values and
// the caller key (caller_key.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "mcp-client/caller_key.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/context.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

// Per-request API credentials, workspace, project and traffic class.
struct RequestContext {
  std::optional<std::string> api_key_override;
  std::optional<std::string> bearer_token_override;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  // Synthetic probe traffic rather than user traffic.
  bool synthetic_probe = false;
  // The caller's calls carry its own key or token alone, never the
  // process's saved ones (a remote gateway caller whose token was not
  // checked).
  bool own_credential_only = false;
  // The gateway found the caller off this machine (its peer is not on the
  // loopback address, or a proxy relayed it), whatever its credential.
  bool remote_caller = false;
};

// The two questions asked about every caller, answered from its request
// context; without one (stdio, a command, work outside any request) the
// caller is this machine's own user.
//
// A remote caller reads no local file through this process and gets none
// of the operator's defaults (workspace, project).
bool caller_is_remote(const std::optional<RequestContext>& context);
// Loopback callers and callers whose token the gateway validated act with
// the process's saved credential; every other caller with its own alone.
bool saved_key_may_be_lent(const std::optional<RequestContext>& context);
bool current_caller_is_remote();
bool current_saved_key_may_be_lent();

// This machine's installation as a request made for the caller with
// `context` may name it: none for a remote caller. Its folder names no
// checkout of this machine (on this disk the same text is one of the
// operator's folders), and since a locator is a digest of the installation
// and a path alone, the installation would give the service the locator of
// the operator's checkout at any path the caller names.
std::optional<types::Uuid> installation_for_caller(const std::optional<types::Uuid>& installation,
                                                   const std::optional<RequestContext>& context);
// The same for the running request's caller.
std::optional<types::Uuid> installation_for_caller(const std::optional<types::Uuid>& installation);

// What a request made for the current caller outside its own task (a
// delivery started for it) runs with, so that it carries the credential
// the caller's own requests carry: the key or token it brought, else the
// process's saved credential when that may be lent to it. A remote caller's
// stays marked remote, so that it carries none of the operator's defaults
// either (caller_client_config). A caller that may not be lent the saved
// key and brought no credential of its own gets no such request at all.
struct CallerDelivery {
  bool send = true;
  std::optional<RequestContext> context;
};
CallerDelivery caller_delivery();

// Who is calling: a credential that the HTTP gateway resolved, or the
// process's own configured credential (the stdio server's single caller),
// which carries no text.
struct RequestAuth {
  std::optional<types::RequestCredential> credential;  // none: the local process

  static RequestAuth local_process() { return {}; }
  static RequestAuth of(types::RequestCredential c) { return {std::move(c)}; }
  bool is_local_process() const { return !credential.has_value(); }
};

// The seven slots. Keys are compared by identity; never copy them.
extern const types::Key<std::string> REQUEST_MODEL;
extern const types::Key<RequestAuth> REQUEST_CREDENTIAL;
extern const types::Key<RequestContext> REQUEST_CONTEXT;
extern const types::Key<std::string> REQUEST_SESSION_ID;
extern const types::Key<types::ClientConfigOverrides> REQUEST_CONFIG_OVERRIDES;
extern const types::Key<types::Uuid> REQUEST_INSTALLATION_ID;
extern const types::Key<std::string> REQUEST_USER_SCOPE;

namespace detail {
// Runs `work` with `key` set to `value` on this thread; the previous value
// comes back when `work` returns or throws.
template <class T, class F>
decltype(auto) with_slot(const types::Key<T>& key, T value, F&& work) {
  types::WithContextValue<T> scope(key, std::move(value));
  return std::forward<F>(work)();
}
}  // namespace detail

// Scope operations: each runs `work` to its end with one slot set and yields
// its result unchanged.
template <class F>
decltype(auto) with_request_model(std::string model, F&& work) {
  return detail::with_slot(REQUEST_MODEL, std::move(model), std::forward<F>(work));
}
template <class F>
decltype(auto) with_request_session_id(std::string session_id, F&& work) {
  return detail::with_slot(REQUEST_SESSION_ID, std::move(session_id), std::forward<F>(work));
}
template <class F>
decltype(auto) with_request_installation_id(types::Uuid id, F&& work) {
  return detail::with_slot(REQUEST_INSTALLATION_ID, id, std::forward<F>(work));
}
template <class F>
decltype(auto) with_request_context(RequestContext context, F&& work) {
  return detail::with_slot(REQUEST_CONTEXT, std::move(context), std::forward<F>(work));
}
template <class F>
decltype(auto) with_request_config_overrides(types::ClientConfigOverrides overrides, F&& work) {
  return detail::with_slot(REQUEST_CONFIG_OVERRIDES, std::move(overrides), std::forward<F>(work));
}
template <class F>
decltype(auto) with_request_credential(RequestAuth auth, F&& work) {
  return detail::with_slot(REQUEST_CREDENTIAL, std::move(auth), std::forward<F>(work));
}
template <class F>
decltype(auto) with_request_user_scope(std::string scope, F&& work) {
  return detail::with_slot(REQUEST_USER_SCOPE, std::move(scope), std::forward<F>(work));
}

// Copying readers; absent when the slot is unset.
std::optional<std::string> current_request_model();
std::optional<RequestAuth> current_request_auth();
std::optional<RequestContext> current_request_context();
std::optional<std::string> current_request_session_id();
std::optional<types::ClientConfigOverrides> current_request_config_overrides();
std::optional<types::Uuid> current_request_installation_id();
std::optional<std::string> current_request_user_scope();

// The configuration as a caller with `context` may read it: a remote
// caller's holds no default workspace or project, so that nothing read from
// it (a tool's scope, a query, a body, a header, a session's binding)
// carries the operator's scope. Every copy the client hands out passes here.
types::ClientConfig caller_client_config(types::ClientConfig configured,
                                         const std::optional<RequestContext>& context);

// A copy of the configuration with the request's overrides applied (the
// configuration itself when the request has none), as the current caller
// may read it (caller_client_config). The client reads its shared
// configuration under its lock, copies it and passes the copy here.
types::ClientConfig effective_client_config(const types::ClientConfig& configured);

// The request's installation id: the slot when set, else
// QUORVELANTRIX_INSTALLATION_ID when it is a UUID other than the nil one,
// else what `saved_identity` finds.
std::optional<types::Uuid> effective_installation_id(
    const types::Environment& env,
    const std::function<std::optional<types::Uuid>()>& saved_identity);

// The per-user cache partition key: the explicit scope when set; else, by
// the credential, a key of a bearer token or API key, the process's own key
// ("l:stdio:" and a random UUID made once) for the local process, and none
// for an anonymous caller or when no credential is set.
std::optional<std::string> request_user_scope_key();

// "l:stdio:" and a version-4 UUID drawn once per process: the scope key of
// a request that carries no credential at all.
const std::string& process_local_scope_key();

// What the request core takes from the request for the headers of one API
// call. `passed` is a context handed to the request core with the call; it
// wins over the slot.
struct RequestScopeHeaders {
  std::optional<std::string> model;         // "X-Quorvelantrix-Model"
  std::optional<std::string> api_key;       // replaces the configured key in "X-API-Key"
  std::optional<std::string> bearer_token;  // replaces the configured token in "Authorization"
  std::optional<types::Uuid> workspace_id;  // "X-Workspace-Id"
  bool synthetic_probe = false;             // "X-Quorvelantrix-Traffic-Class: synthetic-probe"
};
RequestScopeHeaders request_scope_headers(const std::optional<RequestContext>& passed = {});

// A copy of each slot of the running task, taken at one moment.
struct CapturedRequestLocals {
  std::optional<std::string> model;
  std::optional<RequestAuth> credential;
  std::optional<RequestContext> context;
  std::optional<std::string> session_id;
  std::optional<types::ClientConfigOverrides> config_overrides;
  std::optional<types::Uuid> installation_id;
  std::optional<std::string> user_scope;
  std::optional<CallerKey> caller_key;  // the gateway's, beside the seven
};

CapturedRequestLocals capture_request_task_locals();

// `base` with each captured value that is present set; absent values are
// left as `base` has them.
types::Context context_with_request_locals(types::Context base,
                                           const CapturedRequestLocals& locals);

// Starts `work` as a detached task on the current runtime's blocking pool
// inside the values captured now; later changes in the caller do not reach
// it. Its failures stay inside it. Must be called while a runtime is
// installed.
void spawn_in_request_scope(std::function<void()> work);

// Starts the remote readiness delivery through spawn_in_request_scope when
// remote delivery is enabled; does nothing otherwise.
void spawn_readiness_delivery_in_request_scope(bool remote_enabled, std::function<void()> delivery);

}  // namespace qx::client
