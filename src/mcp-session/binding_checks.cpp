/*
 * Judges single values taken from binding documents and turns unusable ones into
 * CheckoutIdentityError values. The remote identity check runs in stages: the recorded value is
 * normalised first, and the checkout's own identity is fetched through a callback only once that
 * succeeded. The folder lookup yields positions, so a caller can go back to the entries in the
 * array it passed in.
 */
#include "mcp-session/binding_checks.hpp"

#include <functional>

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

using CheckError = CheckoutIdentityError;

std::optional<types::Uuid> parse_trimmed_uuid(std::string_view text) {
  auto id = types::Uuid::parse(types::trim_white_space(text));
  if (!id) return std::nullopt;
  return *id;
}

CheckoutIdentityError wrap_owned_string_value(std::string_view text) {
  return CheckError{CheckError::MissingRepositoryFingerprint{fs::path(std::string(text))}};
}

CheckoutIdentityError invalid_checkout_id_error(const nlohmann::json& value) {
  return CheckError{CheckError::InvalidCheckoutId{value.dump()}};
}

CheckoutResult<std::optional<std::string>> check_remote_identity_value(
    const nlohmann::json* configured,
    const std::function<CheckoutResult<std::optional<std::string>>()>& current_identity) {
  if (configured == nullptr) return std::optional<std::string>();
  if (!configured->is_string()) {
    return err(CheckError{CheckError::InvalidRepositoryRemoteIdentity{}});
  }
  auto normalized = client::normalize_repository_remote_identity(configured->get_ref<const std::string&>());
  if (!normalized) return err(CheckError{CheckError::InvalidRepositoryRemoteIdentity{}});
  auto current = current_identity();
  if (!current) return err(std::move(current).error());
  // Something was recorded, so a checkout with no identity of its own is an error and not a pass.
  if (!*current) {
    return err(CheckError{CheckError::MissingRepositoryRemoteIdentity{*normalized}});
  }
  // Only the recorded side was normalised here, so the callback has to deliver its identity in
  // that same form.
  if (**current != *normalized) {
    return err(CheckError{CheckError::RepositoryRemoteIdentityMismatch{*normalized, **current}});
  }
  return std::move(current).value();
}

CheckoutResult<std::optional<std::string>> check_repository_remote_identity(
    const fs::path& checkout_root, const nlohmann::json* configured) {
  return check_remote_identity_value(
      configured, [&] { return repository_remote_identity_of_checkout(checkout_root); });
}

std::vector<std::size_t> mapping_indices_for_folder(const nlohmann::json& entries,
                                                    std::string_view folder_key) {
  std::vector<std::size_t> found;
  if (!entries.is_array()) return found;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const nlohmann::json& entry = entries[i];
    if (!entry.is_object()) continue;
    const auto path = entry.find("path");
    if (path == entry.end() || !path->is_string()) continue;
    // folder_key is compared as given, so the caller passes it normalised already. Duplicates are
    // kept: if entries 0 and 2 name the folder, the result is {0, 2}.
    if (normalize_folder_path(path->get_ref<const std::string&>()) == folder_key)
      found.push_back(i);
  }
  return found;
}

}  // namespace qx::session
