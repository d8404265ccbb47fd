// The hosted index state of a project, optionally scoped to one local
// checkout (installation and checkout locator in the query), annotated with
// whether the service recognised that checkout, and kept 15 s per caller,
// project and checkout.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {

using CheckoutStatusScope = RequestCheckoutScope;

// What naming a checkout needs from elsewhere in the client: the
// installation identity, the checkout locator of a folder and the encoder
// of one query value. Any member left empty means the checkout cannot be
// named, and the status is asked for without it.
struct CheckoutScopeSources {
  std::function<std::optional<types::Uuid>()> installation_id;
  std::function<std::optional<std::string>(const types::Uuid& installation,
                                           std::string_view checkout_path)>
      checkout_locator;
  std::function<std::string(std::string_view)> encode_query_value;

  // This process's own: its installation identity, the checkout locator
  // and percent-encoding.
  static CheckoutScopeSources for_process();
};

// "/projects/{p}/index/status", with "?installation_id=…&checkout_locator=…"
// when scoped.
std::string project_index_status_path(const types::Uuid& project_id,
                                      const std::optional<CheckoutStatusScope>& scope,
                                      const CheckoutScopeSources& sources);

// The scope of a checkout path, or none when it cannot be named: never for
// a remote caller (installation_for_caller).
std::optional<CheckoutStatusScope> checkout_status_scope(const CheckoutScopeSources& sources,
                                                         std::string_view checkout_path);

// The `mcp_checkout_scope` member of a reply asked about the checkout:
// {requested, recognized, matched, checkout_locator}, from the reply's own
// `checkout_scope` (`seen`, none when it has none).
nlohmann::json checkout_scope_annotation(const nlohmann::json* seen,
                                         const CheckoutStatusScope& scope);
// The same member for a checkout that could not be named.
nlohmann::json unavailable_checkout_scope_annotation();

// The reply with checkout_scope_annotation added as `mcp_checkout_scope`
// when it is an object; other replies unchanged.
types::JsonValue checkout_scope_from_response(types::JsonValue reply,
                                              const CheckoutStatusScope& scope);
// The reply with the "checkout_routing_scope_unavailable" annotation; a
// reply that is not an object is wrapped as {data, mcp_checkout_scope}.
types::JsonValue with_unavailable_checkout_scope(types::JsonValue reply);

std::optional<std::string> project_index_status_cache_key(
    const std::optional<std::string>& scope_key, const types::Uuid& project_id,
    const std::optional<CheckoutStatusScope>& scope);

using IndexStatusResult = Result<types::JsonValue, types::ClientError>;

IndexStatusResult get_project_index_status(const McpClient& client, const types::Uuid& project_id,
                                           const std::optional<CheckoutStatusScope>& scope,
                                           const CheckoutScopeSources& sources);

// Never cached.
IndexStatusResult project_index_status_for_checkout(
    const McpClient& client, const types::Uuid& project_id,
    const std::optional<std::string>& checkout_path, const CheckoutScopeSources& sources);

// Cached 15 s; a checkout that cannot be named bypasses the cache.
IndexStatusResult project_index_status_cached(const McpClient& client,
                                              const types::Uuid& project_id,
                                              const std::optional<std::string>& checkout_path,
                                              const CheckoutScopeSources& sources);

// The stored status of the running caller, without a request.
std::optional<types::JsonValue> lookup_project_index_status_cache(
    const McpClient& client, const types::Uuid& project_id,
    const std::optional<CheckoutStatusScope>& scope);

// The attestation read of a local ingest as a task on `runtime`'s blocking
// pool, inside the caller's request context. The task holds its own client
// handle until it ends; its output is the read's result, success or error.
types::Task<IndexStatusResult> index_attestation_status_task(types::Runtime& runtime,
                                                             McpClient client,
                                                             types::Uuid project_id,
                                                             types::Uuid workspace_id);

}  // namespace qx::client
