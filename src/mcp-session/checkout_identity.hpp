// Which repository a folder belongs to: the Git directory and common
// directory of the checkout that encloses it, found by reading Git's own
// small metadata files (never by running Git), and the single remote
// identity its configuration names. Every metadata file is inspected
// without following links, size-limited and checked again after opening,
// because the answer decides where identity files are read and written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::session {

namespace fs = std::filesystem;

inline constexpr std::size_t kGitMetadataLimit = 4096;
inline constexpr std::size_t kGitConfigBudget = 262'144;

// The error of every checkout identity and binding operation.
struct CheckoutIdentityError {
  struct InvalidCheckoutRoot {
    fs::path path;
  };
  struct NotGitCheckout {
    fs::path path;  // where the search began
  };
  struct GitMetadataTooLarge {
    fs::path path;
  };
  struct InvalidGitMetadata {
    fs::path path;
    std::string reason;
  };
  struct MissingRepositoryFingerprint {
    fs::path path;
  };
  struct InvalidRepositoryFingerprint {
    std::string value;
  };
  struct InvalidRepositoryIdentityKind {};
  struct InvalidCheckoutId {
    std::string value;
  };
  struct ConflictingCheckoutIds {
    std::string local;
    std::string global;
  };
  struct RepositoryFingerprintMismatch {
    std::string configured;
    std::string current;
  };
  struct InvalidRepositoryRemoteIdentity {};
  struct MissingRepositoryRemoteIdentity {
    std::string configured;
  };
  struct RepositoryRemoteIdentityMismatch {
    std::string configured;
    std::string current;
  };
  struct GitConfigTooLarge {
    fs::path path;
  };
  struct InvalidGitConfig {
    fs::path path;
    std::string reason;
  };
  struct MissingLocalConfig {
    fs::path path;
  };
  struct InvalidLocalConfig {
    fs::path path;
  };
  struct InvalidGlobalMappings {
    fs::path path;
  };
  struct CheckoutRootMismatch {
    fs::path configured;
    fs::path current;
  };
  struct WorkspaceMismatch {
    std::optional<types::Uuid> configured;
    types::Uuid expected;
  };
  struct ProjectMismatch {
    std::optional<types::Uuid> configured;
    std::optional<types::Uuid> expected;
  };
  struct Io {
    std::string operation;  // a fixed verb phrase
    fs::path path;
    std::error_code source;
  };

  using Variant =
      std::variant<InvalidCheckoutRoot, NotGitCheckout, GitMetadataTooLarge, InvalidGitMetadata,
                   MissingRepositoryFingerprint, InvalidRepositoryFingerprint,
                   InvalidRepositoryIdentityKind, InvalidCheckoutId, ConflictingCheckoutIds,
                   RepositoryFingerprintMismatch, InvalidRepositoryRemoteIdentity,
                   MissingRepositoryRemoteIdentity, RepositoryRemoteIdentityMismatch,
                   GitConfigTooLarge, InvalidGitConfig, MissingLocalConfig, InvalidLocalConfig,
                   InvalidGlobalMappings, CheckoutRootMismatch, WorkspaceMismatch, ProjectMismatch,
                   Io>;
  Variant value;

  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
};

// "no Git metadata found for checkout: /x", "failed to open Git config
// /r/.git/config: Permission denied" and the like.
std::string to_string(const CheckoutIdentityError& error);

// The Io error of a failed file operation on `path`.
CheckoutIdentityError checkout_io_error(std::string operation, const std::filesystem::path& path,
                                        std::error_code source);

template <class T>
using CheckoutResult = Result<T, CheckoutIdentityError>;

// Two canonical paths; the top folder of the checkout is the caller's.
struct GitCheckout {
  fs::path git_dir;     // a linked worktree's private directory
  fs::path common_dir;  // git_dir unless a commondir file points elsewhere

  friend bool operator==(const GitCheckout&, const GitCheckout&) = default;
};

// The canonical form of an existing directory.
CheckoutResult<fs::path> canonical_checkout_root(const fs::path& path);
// The checkout of the folder itself or of its nearest ancestor that has
// any `.git` entry.
CheckoutResult<GitCheckout> resolve_git_checkout(const fs::path& path);
// The same from a folder canonical_checkout_root has already returned.
CheckoutResult<GitCheckout> resolve_git_checkout_from_root(const fs::path& canonical_root);
// The UTF-8 text of a metadata file of at most 4096 bytes.
CheckoutResult<std::string> read_git_metadata_file(const fs::path& path);
// The same for a file the caller has just found regular with lstat, at
// that size.
CheckoutResult<std::string> read_git_metadata_file(const fs::path& path,
                                                   std::uintmax_t inspected_size);
// The single path line of a `.git` file ("gitdir:" directive) or a
// `commondir` file (no directive).
CheckoutResult<std::string> parse_metadata_path_line(std::string_view text,
                                                     std::optional<std::string_view> directive,
                                                     const fs::path& file);
// `label` is the reason when the path is not a directory.
CheckoutResult<fs::path> canonicalize_git_metadata_dir(const fs::path& path,
                                                       std::string_view label);

// The one remote identity the checkout's configuration names: "origin"
// (exactly, else its only case variant), else every remote; none when no
// URL is configured; an error when they name several repositories.
// HOME comes from `settings` for includes of "~/..." files.
CheckoutResult<std::optional<std::string>> repository_remote_identity_from_git_config(
    const GitCheckout& checkout, const types::Settings& settings = types::current_settings());

// resolve_git_checkout, then the above.
CheckoutResult<std::optional<std::string>> repository_remote_identity_of_checkout(
    const fs::path& folder, const types::Settings& settings = types::current_settings());

}  // namespace qx::session
