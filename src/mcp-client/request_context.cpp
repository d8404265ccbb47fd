/*
 * Holds the request's identity and settings in context slots and works out from them what a call
 * made for that request may carry. Readers copy a slot's value out, or give nothing when it is
 * unset; caller checks, configuration, installation id, cache scope key and header values are
 * computed from those reads at the moment of the call. Work that outlives the request takes a
 * snapshot of the slots first and enters it again on a pool thread, so the snapshot has to be
 * taken before the hand-over.
 */
#include "mcp-client/request_context.hpp"

#include <spdlog/spdlog.h>

#include <random>

#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

// The header's extern declarations give these constants external linkage; a const object at
// namespace scope would otherwise be private to this file.
const types::Key<std::string> REQUEST_MODEL{};
const types::Key<RequestAuth> REQUEST_CREDENTIAL{};
const types::Key<RequestContext> REQUEST_CONTEXT{};
const types::Key<std::string> REQUEST_SESSION_ID{};
const types::Key<types::ClientConfigOverrides> REQUEST_CONFIG_OVERRIDES{};
const types::Key<types::Uuid> REQUEST_INSTALLATION_ID{};
const types::Key<std::string> REQUEST_USER_SCOPE{};

namespace {

template <class T>
std::optional<T> read_slot(const types::Key<T>& key) {
  // Copied out while the context still holds it, so the result stays valid after the scope that
  // set the slot has ended.
  if (const T* value = types::Context::current().get(key)) return *value;
  return std::nullopt;
}

}  // namespace

// Keeps the cached replies of this process apart from every other process
// and never outlives it.
const std::string& process_local_scope_key() {
  // Built on the first call and, being a function-local static, by one thread even when several
  // arrive at once.
  static const std::string key = "l:stdio:" + types::Uuid::new_v4().to_string();
  return key;
}

std::optional<std::string> current_request_model() { return read_slot(REQUEST_MODEL); }
std::optional<RequestAuth> current_request_auth() { return read_slot(REQUEST_CREDENTIAL); }
std::optional<RequestContext> current_request_context() { return read_slot(REQUEST_CONTEXT); }
std::optional<std::string> current_request_session_id() { return read_slot(REQUEST_SESSION_ID); }
std::optional<types::ClientConfigOverrides> current_request_config_overrides() {
  return read_slot(REQUEST_CONFIG_OVERRIDES);
}
std::optional<types::Uuid> current_request_installation_id() {
  return read_slot(REQUEST_INSTALLATION_ID);
}
std::optional<std::string> current_request_user_scope() { return read_slot(REQUEST_USER_SCOPE); }

bool caller_is_remote(const std::optional<RequestContext>& context) {
  return context && context->remote_caller;
}

bool saved_key_may_be_lent(const std::optional<RequestContext>& context) {
  // An absent context gives true here and false in caller_is_remote: both restrict a caller on an
  // explicit flag alone.
  return !(context && context->own_credential_only);
}

bool current_caller_is_remote() { return caller_is_remote(current_request_context()); }

bool current_saved_key_may_be_lent() { return saved_key_may_be_lent(current_request_context()); }

std::optional<types::Uuid> installation_for_caller(const std::optional<types::Uuid>& installation,
                                                   const std::optional<RequestContext>& context) {
  if (caller_is_remote(context)) return std::nullopt;
  return installation;
}

std::optional<types::Uuid> installation_for_caller(const std::optional<types::Uuid>& installation) {
  return installation_for_caller(installation, current_request_context());
}

CallerDelivery caller_delivery() {
  const std::optional<RequestContext> caller = current_request_context();
  if (!caller) return {};
  const bool lent = saved_key_may_be_lent(caller);
  // Either credential is enough to go on. With own_credential_only set, a caller that brought just
  // a bearer token passes and one that brought neither stops here; a caller that may be lent the
  // saved key passes with both empty.
  if (!lent && !caller->api_key_override && !caller->bearer_token_override)
    return {.send = false, .context = std::nullopt};
  // The credentials exactly as the caller's own requests carry them: a key
  // it brought goes in place of the saved one for a loopback caller too.
  RequestContext own;
  // Four fields are copied by hand; workspace, project and the probe flag keep their defaults. A
  // field added to RequestContext does not reach deliveries until it is copied here too.
  own.api_key_override = caller->api_key_override;
  own.bearer_token_override = caller->bearer_token_override;
  own.own_credential_only = !lent;
  own.remote_caller = caller->remote_caller;
  return {.send = true, .context = std::move(own)};
}

types::ClientConfig caller_client_config(types::ClientConfig configured,
                                         const std::optional<RequestContext>& context) {
  if (caller_is_remote(context)) {
    configured.default_workspace_id.reset();
    configured.default_project_id.reset();
  }
  return configured;
}

types::ClientConfig effective_client_config(const types::ClientConfig& configured) {
  types::ClientConfig config = configured;
  if (const auto* overrides = types::Context::current().get(REQUEST_CONFIG_OVERRIDES)) {
    config = types::apply_client_config_overrides(configured, *overrides);
  }
  // The caller filter runs last: applied before the overrides, it would let a default workspace or
  // project that came from them through to a remote caller.
  return caller_client_config(std::move(config), current_request_context());
}

std::optional<types::Uuid> effective_installation_id(
    const types::Environment& env,
    const std::function<std::optional<types::Uuid>()>& saved_identity) {
  // The slot's id is returned as it stands, even a nil one; the nil test below covers the
  // environment text alone.
  if (auto id = current_request_installation_id()) return id;
  if (const auto text = env("QUORVELANTRIX_INSTALLATION_ID")) {
    // Text that does not parse, or that parses to the nil UUID, is not an error: control falls
    // through to saved_identity.
    if (auto parsed = types::Uuid::parse(types::trim_white_space(*text));
        parsed.ok() && !parsed.value().is_nil()) {
      return parsed.value();
    }
  }
  // Reached when both earlier sources gave nothing. The function may be empty, and calling an
  // empty std::function throws.
  return saved_identity ? saved_identity() : std::nullopt;
}

std::optional<std::string> request_user_scope_key() {
  if (auto scope = current_request_user_scope()) return scope;
  const RequestAuth* auth = types::Context::current().get(REQUEST_CREDENTIAL);
  // An unset slot is not the local process: it gives no key, and so no cache key from
  // scoped_response_cache_key, while a local-process credential gives the key shared by the whole
  // process.
  if (auth == nullptr) return std::nullopt;
  if (auth->is_local_process()) return process_local_scope_key();
  return types::user_scope_cache_key(auth->credential);
}

RequestScopeHeaders request_scope_headers(const std::optional<RequestContext>& passed) {
  RequestScopeHeaders headers;
  headers.model = current_request_model();
  // A passed context replaces the slot's as a whole, not field by field: if it has no workspace
  // id, the headers have none even when the slot's context names one. The model still comes from
  // its own slot.
  const RequestContext* context =
      passed ? &*passed : types::Context::current().get(REQUEST_CONTEXT);
  if (context != nullptr) {
    headers.api_key = context->api_key_override;
    headers.bearer_token = context->bearer_token_override;
    headers.workspace_id = context->workspace_id;
    headers.synthetic_probe = context->synthetic_probe;
  }
  return headers;
}

CapturedRequestLocals capture_request_task_locals() {
  return CapturedRequestLocals{
      .model = current_request_model(),
      .credential = current_request_auth(),
      .context = current_request_context(),
      .session_id = current_request_session_id(),
      .config_overrides = current_request_config_overrides(),
      .installation_id = current_request_installation_id(),
      .user_scope = current_request_user_scope(),
      .caller_key = current_request_caller_key(),
  };
}

// A new slot needs a line both here and in capture_request_task_locals; left out of either, it is
// silently lost to spawned work.
types::Context context_with_request_locals(types::Context base,
                                           const CapturedRequestLocals& locals) {
  // Innermost first, as the request's own scopes nest.
  if (locals.model) base = base.derive(REQUEST_MODEL, *locals.model);
  if (locals.installation_id) base = base.derive(REQUEST_INSTALLATION_ID, *locals.installation_id);
  if (locals.session_id) base = base.derive(REQUEST_SESSION_ID, *locals.session_id);
  if (locals.config_overrides) {
    base = base.derive(REQUEST_CONFIG_OVERRIDES, *locals.config_overrides);
  }
  if (locals.context) base = base.derive(REQUEST_CONTEXT, *locals.context);
  if (locals.credential) base = base.derive(REQUEST_CREDENTIAL, *locals.credential);
  if (locals.user_scope) base = base.derive(REQUEST_USER_SCOPE, *locals.user_scope);
  if (locals.caller_key) base = base.derive(REQUEST_CALLER_KEY, *locals.caller_key);
  return base;
}

void spawn_in_request_scope(std::function<void()> work) {
  types::Runtime* runtime = types::Runtime::current();
  // Without a runtime the work is not run inline either, and the caller gets no sign beyond the
  // log line.
  if (runtime == nullptr) {
    spdlog::warn("request-scoped background work dropped: no runtime is installed");
    return;
  }
  // Background work here talks to the network: it goes to the blocking pool
  // so that it never waits behind, or holds up, a fixed worker.
  auto task =
      runtime->spawn_blocking([locals = capture_request_task_locals(), work = std::move(work)] {
        // Lives across the whole try block, so the request's values are in force until work has
        // returned or thrown.
        types::WithContext scope(context_with_request_locals(types::Context::current(), locals));
        // The task is detached, so nobody waits to receive an exception; the second handler takes
        // thrown values that do not derive from std::exception.
        try {
          work();
        } catch (const std::exception& e) {
          spdlog::debug("request-scoped background work failed: {}", e.what());
        } catch (...) {
          spdlog::debug("request-scoped background work failed");
        }
      });
  task.detach();
}

void spawn_readiness_delivery_in_request_scope(bool remote_enabled,
                                               std::function<void()> delivery) {
  if (!remote_enabled) return;
  spawn_in_request_scope(std::move(delivery));
}

}  // namespace qx::client
