/*
 * Asks the service for a project's index status and, when a checkout path was given, adds an
 * `mcp_checkout_scope` member saying what the service made of that checkout. A path first becomes
 * a scope through the sources' callbacks; the scope then feeds the query string, the annotation
 * and the cache key, so all three speak of the same checkout. A path that yields no scope is still
 * answered, with an unscoped request and an "unavailable" annotation, and that answer is not
 * stored. The cached reader and the bare lookup build their key with the same function, so the
 * lookup finds what the reader stored.
 */
#include "mcp-client/calls/project_index_status.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::client {
namespace {

// Looks at the top level first, then inside an object `data`. A top-level member wins whatever its
// type, so a null there is returned and `data` is not searched. The pointer aims into `reply` and
// is good only while that value stays in place.
const nlohmann::json* find_checkout_scope(const nlohmann::json& reply) {
  if (auto it = reply.find("checkout_scope"); it != reply.end()) return &*it;
  if (auto data = reply.find("data"); data != reply.end() && data->is_object()) {
    if (auto it = data->find("checkout_scope"); it != data->end()) return &*it;
  }
  return nullptr;
}

}  // namespace

// Nothing is resolved here: each callback does its work when called, so identity and locator are
// worked out anew for each scope.
CheckoutScopeSources CheckoutScopeSources::for_process() {
  CheckoutScopeSources sources;
  sources.installation_id = [] { return resolve_installation_id(); };
  sources.checkout_locator = [](const types::Uuid& installation, std::string_view path) {
    return compute_checkout_locator(installation, path);
  };
  sources.encode_query_value = [](std::string_view text) { return percent_encode_component(text); };
  return sources;
}

std::string project_index_status_path(const types::Uuid& project_id,
                                      const std::optional<CheckoutStatusScope>& scope,
                                      const CheckoutScopeSources& sources) {
  std::string path = "/projects/" + project_id.to_string() + "/index/status";
  // Without an encoder the path stays unscoped, because a raw locator holding "&" or "=" would
  // split into extra parameters. With percent-encoding, "a&b" goes out as "a%26b".
  if (scope && sources.encode_query_value) {
    path += "?installation_id=" + scope->installation_id.to_string();
    path += "&checkout_locator=" + sources.encode_query_value(scope->checkout_locator);
  }
  return path;
}

std::optional<CheckoutStatusScope> checkout_status_scope(const CheckoutScopeSources& sources,
                                                         std::string_view checkout_path) {
  // Calling an empty std::function throws, so all three are checked up front. The encoder is not
  // called here, but requiring it means that a scope made from these sources can also be written
  // into the path by project_index_status_path.
  if (!sources.installation_id || !sources.checkout_locator || !sources.encode_query_value)
    return std::nullopt;
  auto installation = installation_for_caller(sources.installation_id());
  if (!installation) return std::nullopt;
  // The locator is computed from the installation, so the identity has to be settled first.
  auto locator = sources.checkout_locator(*installation, checkout_path);
  if (!locator) return std::nullopt;
  return CheckoutStatusScope{std::move(*locator), *installation};
}

// `requested` is true in each annotation; `recognized` says that the service echoed this very
// checkout, and `matched` repeats its verdict on it. A null `seen`, or one that is not an object,
// gives recognized false and matched false.
nlohmann::json checkout_scope_annotation(const nlohmann::json* seen,
                                         const CheckoutStatusScope& scope) {
  bool recognized = false;
  bool matched = false;
  if (seen != nullptr && seen->is_object()) {
    auto locator = seen->find("checkout_locator");
    auto installation = seen->find("installation_id");
    // Both halves of the scope must come back. The locator is compared as exact text, the
    // installation as a parsed id. The order of the tests matters: get_ref needs the is_string
    // check before it, and value() needs the ok() check. A right locator with a numeric
    // installation_id gives false.
    recognized = locator != seen->end() && locator->is_string() &&
                 locator->get_ref<const std::string&>() == scope.checkout_locator &&
                 installation != seen->end() && installation->is_string() &&
                 types::Uuid::parse(installation->get_ref<const std::string&>()).ok() &&
                 types::Uuid::parse(installation->get_ref<const std::string&>()).value() ==
                     scope.installation_id;
    // `matched` is read only for a recognised checkout, so a verdict about some other checkout is
    // not passed on and matched true implies recognized true. Only a boolean counts: the string
    // "true" reads as false.
    if (recognized) {
      auto flag = seen->find("matched");
      matched = flag != seen->end() && flag->is_boolean() && flag->get<bool>();
    }
  }
  return {{"requested", true},
          {"recognized", recognized},
          {"matched", matched},
          {"checkout_locator", scope.checkout_locator}};
}

nlohmann::json unavailable_checkout_scope_annotation() {
  return {{"requested", true},
          {"recognized", false},
          {"matched", false},
          {"reason", "checkout_routing_scope_unavailable"}};
}

types::JsonValue checkout_scope_from_response(types::JsonValue reply,
                                              const CheckoutStatusScope& scope) {
  nlohmann::json& value = reply.get();
  if (!value.is_object()) return reply;
  // The annotation is finished before the new member is inserted, so the pointer into `value` is
  // not used after the object changes. The service's own `checkout_scope` stays where it was; an
  // `mcp_checkout_scope` already there is overwritten.
  value["mcp_checkout_scope"] = checkout_scope_annotation(find_checkout_scope(value), scope);
  return reply;
}

types::JsonValue with_unavailable_checkout_scope(types::JsonValue reply) {
  nlohmann::json annotation = unavailable_checkout_scope_annotation();
  nlohmann::json& value = reply.get();
  if (!value.is_object()) {
    // A member can only be added to an object, so other values move under `data` first: [1,2]
    // becomes {"data":[1,2],"mcp_checkout_scope":{...}}. The separate `wrapped` is needed because
    // `value` is both the source and the target.
    nlohmann::json wrapped = nlohmann::json::object();
    wrapped["data"] = std::move(value);
    value = std::move(wrapped);
  }
  value["mcp_checkout_scope"] = std::move(annotation);
  return reply;
}

std::optional<std::string> project_index_status_cache_key(
    const std::optional<std::string>& scope_key, const types::Uuid& project_id,
    const std::optional<CheckoutStatusScope>& scope) {
  const std::string project = project_id.to_string();
  // Kept in a named local because the key parts hold only views; a view of a temporary string
  // would dangle before the key is built.
  const std::string installation = scope ? scope->installation_id.to_string() : std::string();
  std::optional<std::string_view> installation_part;
  std::optional<std::string_view> locator_part;
  // Without a scope both parts stay unset rather than becoming empty text.
  if (scope) {
    installation_part = installation;
    locator_part = scope->checkout_locator;
  }
  const CacheKeyPart parts[] = {{"project_id", project},
                                {"installation_id", installation_part},
                                {"checkout_locator", locator_part}};
  return scoped_response_cache_key(cache_kind::PROJECT_INDEX_STATUS, scope_key, parts);
}

IndexStatusResult get_project_index_status(const McpClient& client, const types::Uuid& project_id,
                                           const std::optional<CheckoutStatusScope>& scope,
                                           const CheckoutScopeSources& sources) {
  auto reply = client.get<types::JsonValue>(project_index_status_path(project_id, scope, sources));
  // Errors and unscoped replies go back as they came, so a reply without `mcp_checkout_scope`
  // means that no checkout was asked about.
  if (!reply || !scope) return reply;
  return checkout_scope_from_response(std::move(reply).value(), *scope);
}

// There are three outcomes: no path gives the bare status, a path with a scope gives the scoped
// and annotated status, and a path without one gives the unscoped status marked as unavailable.
IndexStatusResult project_index_status_for_checkout(const McpClient& client,
                                                    const types::Uuid& project_id,
                                                    const std::optional<std::string>& checkout_path,
                                                    const CheckoutScopeSources& sources) {
  if (!checkout_path) return get_project_index_status(client, project_id, std::nullopt, sources);
  if (auto scope = checkout_status_scope(sources, *checkout_path)) {
    return get_project_index_status(client, project_id, scope, sources);
  }
  auto reply = get_project_index_status(client, project_id, std::nullopt, sources);
  if (!reply) return reply;
  return with_unavailable_checkout_scope(std::move(reply).value());
}

std::optional<types::JsonValue> lookup_project_index_status_cache(
    const McpClient& client, const types::Uuid& project_id,
    const std::optional<CheckoutStatusScope>& scope) {
  // The caller passes a scope, not a path, and must use the one the status was stored under;
  // another scope makes another key and misses.
  const auto key = project_index_status_cache_key(request_user_scope_key(), project_id, scope);
  if (!key) return std::nullopt;
  auto hit = client.cache().get(*key);
  if (!hit) return std::nullopt;
  return types::JsonValue(*hit);
}

IndexStatusResult project_index_status_cached(const McpClient& client,
                                              const types::Uuid& project_id,
                                              const std::optional<std::string>& checkout_path,
                                              const CheckoutScopeSources& sources) {
  std::optional<CheckoutStatusScope> scope;
  if (checkout_path) {
    scope = checkout_status_scope(sources, *checkout_path);
    // With no scope the key would be that of the plain project status. Storing this reply there
    // would hand its "unavailable" annotation to callers who named no checkout, and reading from
    // there would lose the annotation for this one.
    if (!scope)
      return project_index_status_for_checkout(client, project_id, checkout_path, sources);
  }
  auto key = project_index_status_cache_key(request_user_scope_key(), project_id, scope);
  if (key) {
    if (auto hit = client.cache().get(*key)) return types::JsonValue(std::move(*hit));
  }
  auto reply = get_project_index_status(client, project_id, scope, sources);
  // Only successes are stored, already annotated, so a hit needs no further work. Without a key
  // the request is still made and its reply is simply not kept.
  if (reply && key)
    client.cache().insert(std::move(*key), reply->get(), cache_kind::PROJECT_INDEX_STATUS.lifetime);
  return reply;
}

types::Task<IndexStatusResult> index_attestation_status_task(types::Runtime& runtime,
                                                             McpClient client,
                                                             types::Uuid project_id,
                                                             types::Uuid workspace_id) {
  // The client handle and both ids are captured by value, since the work may run after this
  // function has returned.
  return runtime.spawn_blocking([client = std::move(client), project_id, workspace_id] {
    return get_index_attestation_status(client, project_id, workspace_id);
  });
}

}  // namespace qx::client
