// Checks of single values found in the binding files (a folder's own
// config, the entries of the global mappings). Their results decide whether
// a binding is trusted, rewritten or reported broken, so each has one exact
// meaning and every reader and writer of those files uses these.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::session {

// The trimmed text as a UUID in any of its standard forms, else none.
std::optional<types::Uuid> parse_trimmed_uuid(std::string_view text);

// MissingRepositoryFingerprint naming the path or value that lacked one.
CheckoutIdentityError wrap_owned_string_value(std::string_view text);

// InvalidCheckoutId holding the value's compact JSON: a number 7 holds 7, a
// string "x" holds "x" with its quotes. The message quotes that text as it
// quotes every InvalidCheckoutId.
CheckoutIdentityError invalid_checkout_id_error(const nlohmann::json& value);

// The check below with the checkout's current identity asked for only when
// the recorded one is usable, for callers that resolved the checkout already.
CheckoutResult<std::optional<std::string>> check_remote_identity_value(
    const nlohmann::json* configured,
    const std::function<CheckoutResult<std::optional<std::string>>()>& current_identity);

// A recorded `repository_remote_identity` (null pointer: absent, which
// passes with none) against the checkout's Git configuration: the current
// identity when they agree, else the error saying how they differ.
CheckoutResult<std::optional<std::string>> check_repository_remote_identity(
    const fs::path& checkout_root, const nlohmann::json* configured);

// Positions of the entries whose `path`, normalised as folder paths are,
// is `folder_key`, in order; entries of other shapes never count.
std::vector<std::size_t> mapping_indices_for_folder(const nlohmann::json& entries,
                                                    std::string_view folder_key);

}  // namespace qx::session
