// The files that bind a folder to a workspace and project: the identity
// markers (`repository-id` in a repository's common directory, `folder-id`
// in a plain folder's `.quorvelantrix`), the checkout-local `config.json`
// and the global `mappings.json`, and the compare-and-replace edit that
// every writer of them goes through, so that a change another process made
// in between is refused rather than lost. Readers that only look at a
// checkout-local config go through client::read_checkout_binding_file.
#pragma once

#include <filesystem>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::session {

inline constexpr std::string_view kFingerprintPrefix = client::kRepositoryFingerprintPrefix;
using client::kCheckoutIdPrefix;

// Where a checkout's fingerprint lives: the Git common directory, or the
// plain folder's own `.quorvelantrix`.
enum class CheckoutIdentityKind : unsigned char { Git, Folder };
// "git" or "folder".
std::string_view kind_text(CheckoutIdentityKind kind);
// The `checkout_identity_kind` member of a binding object (null pointer:
// absent, which means git). Exactly "git" or "folder", else
// InvalidRepositoryIdentityKind.
CheckoutResult<CheckoutIdentityKind> parse_checkout_identity_kind(const nlohmann::json* member);

// ---- identity values and their files ----

// `quorvelantrix/repository-id` in the canonical marker directory of a
// common directory; the marker must be a real directory inside it.
CheckoutResult<fs::path> repository_fingerprint_path(const fs::path& common_dir);
// The same for a resolved checkout, whose common directory is canonical.
CheckoutResult<fs::path> repository_fingerprint_path(const GitCheckout& checkout);
// `.quorvelantrix/config.json` of the folder (as given). With
// `missing_allowed` a missing directory or file gives the path it belongs at.
CheckoutResult<fs::path> checkout_local_config_path(const fs::path& folder, bool missing_allowed);
// `.quorvelantrix/folder-id`; without `missing_allowed` it is only found
// when the config file exists too.
CheckoutResult<fs::path> folder_fingerprint_path(const fs::path& folder, bool missing_allowed);

// The trimmed text with its UUID in canonical form, else
// InvalidRepositoryFingerprint / InvalidCheckoutId with the trimmed text.
CheckoutResult<std::string> parse_repository_fingerprint(std::string_view text);
CheckoutResult<std::string> parse_checkout_id(std::string_view text);

// A fingerprint file of either kind, without waiting.
CheckoutResult<std::string> read_repository_fingerprint(const fs::path& path);
// The same, read again every 2 ms for up to 2 s while the file holds no
// valid fingerprint yet (a writer in another process is finishing it).
CheckoutResult<std::string> read_repository_fingerprint_with_retry(const fs::path& path);

// Fresh random identities.
std::string new_repository_fingerprint();
std::string new_checkout_id();
// The identity a checkout has when none is recorded.
using client::derive_checkout_id;

// ---- compare-and-replace ----

// Errors of the state-file edit that the system makes itself (the rest are
// the operating system's).
enum class StateFileErrc {
  NonRegular = 1,         // "refusing a symlink or non-regular state file"
  NoParent,               // "state path has no parent"
  ChangedAfterRead,       // "state file changed after it was read; refusing to overwrite it"
  ChangedWhilePreparing,  // "state file changed while the replacement was being prepared"
};
std::error_code make_error_code(StateFileErrc errc);

// The bytes an edit starts from; none when the file does not exist. Links
// and other non-regular entries are refused.
CheckoutResult<std::optional<std::string>> read_state_file_snapshot(const fs::path& path);

enum class StateFileMode : unsigned char {
  Private,       // 0600, a missing parent made 0700 (the user's own files)
  KeepExisting,  // the replaced file's bits (a checkout's own binding files)
};

// Replaces the file with `content` only while it still holds `expected`
// (checked before and again once the new bytes are on disk). False when
// the content is already there and nothing was written.
CheckoutResult<bool> write_state_file_atomic(const fs::path& path,
                                             const std::optional<std::string>& expected,
                                             std::string_view content,
                                             StateFileMode mode = StateFileMode::KeepExisting);

// ---- the binding documents ----

// HOME of the settings snapshot; none when unset or empty.
std::optional<fs::path> home_dir_from_env(const types::Settings& settings = types::current_settings());
// `.quorvelantrix/mappings.json` under HOME, none without HOME.
std::optional<fs::path> global_mappings_path(
    const types::Settings& settings = types::current_settings());
// `.quorvelantrix-mappings.json` under HOME: read, never written.
std::optional<fs::path> legacy_mappings_path(
    const types::Settings& settings = types::current_settings());

// Held by every in-process edit of `mappings.json` from its snapshot to its
// write.
std::mutex& mappings_lock();

// A stored time that is still usable.
bool is_rfc3339_time(std::string_view text);

// Two-space pretty JSON, members in name order, no final newline; none
// when the value cannot be written (text that is not UTF-8).
std::optional<std::string> binding_json_text(const nlohmann::json& document);

}  // namespace qx::session

template <>
struct std::is_error_code_enum<qx::session::StateFileErrc> : std::true_type {};
