/*
 * Resolves the checkout around a folder, then reads the remote identity from its configuration.
 */
#include "mcp-session/repository_identity.hpp"

namespace qx::session {

CheckoutResult<std::optional<std::string>> checkout_repository_identity(
    const std::filesystem::path& folder, const types::Settings& settings) {
  auto checkout = resolve_git_checkout(folder);
  if (!checkout) {
    // This one error becomes a successful empty result; others pass on unchanged.
    if (checkout.error().get<CheckoutIdentityError::NotGitCheckout>()) {
      return std::optional<std::string>();
    }
    return err(std::move(checkout).error());
  }
  return repository_remote_identity_from_git_config(*checkout, settings);
}

}  // namespace qx::session
