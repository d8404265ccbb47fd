// What a request may say about the local checkout it comes from: an opaque
// locator in place of the checkout's path, and a repository address only
// when it can carry no credentials.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/records/checkout_snapshot.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// One spelling per checkout path: white space trimmed, "\" read as "/",
// long-path prefixes removed, "." and empty segments dropped, ".." applied,
// the drive letter lower-cased, no trailing slash. Nothing for a relative,
// device, over-long (more than 32768 bytes) or control-bearing path, a
// network path without a share, or a ".." that would climb above the root.
std::optional<std::string> normalize_checkout_path(std::string_view path);

// "checkout-locator-v1:" and 64 lower-case hex digits, a digest of the
// installation and the normalised path; nothing when the path is refused.
std::optional<std::string> compute_checkout_locator(const types::Uuid& installation_id,
                                                    std::string_view checkout_path);

// The checkout a request is scoped to.
struct RequestCheckoutScope {
  std::string checkout_locator;
  types::Uuid installation_id;
};

// The one place a request's locator is made, with the installation it goes
// with: the locator of `path` under `installation`. None for a remote
// caller (installation_for_caller), without an installation, or for a path
// the locator refuses.
std::optional<RequestCheckoutScope> request_checkout_scope(
    const std::optional<types::Uuid>& installation, std::string_view path);

// The same under this process's installation identity.
std::optional<RequestCheckoutScope> checkout_locator_for_path(std::string_view path);

// Names the checkout on a request record by the scope's pair, taken whole:
// both `installation_id` and `checkout_locator` set from it, or both left
// empty. The service confirms a checkout only against the two together.
template <class Request>
void put_checkout_scope(Request& request, const std::optional<RequestCheckoutScope>& scope) {
  if (scope) {
    request.installation_id = scope->installation_id;
    request.checkout_locator = scope->checkout_locator;
  } else {
    request.installation_id.reset();
    request.checkout_locator.reset();
  }
}

// A checkout a sync bridge may manage: validated by the guard and named by
// a locator.
struct ManagedSyncBridgeCheckout {
  CheckoutGuard guard;
  std::string checkout_locator;
  types::Uuid project_id;
  types::Uuid workspace_id;
};
Result<ManagedSyncBridgeCheckout, types::ClientError> managed_sync_bridge_checkout(
    const std::filesystem::path& checkout, const types::Uuid& project_id,
    const types::Uuid& workspace_id);

// The record the bridge reports for a checkout (activation, heartbeats,
// claims): the guard's provenance under the locator, with the same errors.
Result<CheckoutSnapshot, types::ClientError> build_sync_bridge_checkout(
    const std::filesystem::path& checkout, const types::Uuid& project_id,
    const types::Uuid& workspace_id);

// "/projects/{p}/files" with limit/offset (from page and page size),
// path_pattern, sort_by, sort_order and the checkout scope, each only when
// given, values percent-encoded. Limit and offset stop at the largest signed
// 64-bit value.
std::string project_files_query_path(const types::Uuid& project_id,
                                     std::optional<std::uint64_t> page,
                                     std::optional<std::uint64_t> page_size,
                                     std::optional<std::string_view> path_pattern,
                                     std::optional<std::string_view> sort_by,
                                     std::optional<std::string_view> sort_order,
                                     const std::optional<RequestCheckoutScope>& checkout);

// "https://", a host without "@", a non-empty rest after the first "/", no
// surrounding white space, control characters, "?" or "#", at most 8192
// bytes: an address that can carry no credentials.
bool is_canonical_repository_url(std::string_view url);

// The address unchanged when it may be sent, else nothing.
std::optional<std::string> sanitize_repository_url(std::string_view url);

}  // namespace qx::client
