// Which workspace and project a folder is bound to, and the writers that
// record it. A binding is trusted only while it still describes the
// checkout on disk: its recorded root, repository fingerprint and remote
// identity must match what the folder has now, so a config that was copied,
// moved or left behind in a re-cloned folder binds nothing.
//
// Readers fail quietly (no binding); the writers and the hook-side check
// return a CheckoutIdentityError. Everything here is synchronous and does
// blocking file I/O; run it where that is allowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-session/binding_checks.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-session/folder_binding.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::session {

// ---- shared checks ----

// The fingerprint the checkout has now: the `folder-id` of a plain folder
// (found only beside its config), the `repository-id` of a repository.
CheckoutResult<std::string> current_repository_fingerprint(const fs::path& checkout_root,
                                                           CheckoutIdentityKind kind);

CheckoutIdentityError invalid_local_config_error(const fs::path& path);

// ---- checkout binding checks ----

// The workspace the folder's own config binds it to, when that config
// still describes this checkout and names `expected_project`; else none.
std::optional<types::Uuid> verify_checkout_local_binding(std::string_view folder,
                                                         const types::Uuid& expected_project);

struct VerifiedLocalBinding {
  types::Uuid workspace_id;
  std::optional<std::string> checkout_id;  // canonical, when the config names one
};
// The same check, also giving the checkout id the config names.
std::optional<VerifiedLocalBinding> verified_checkout_local_binding(
    std::string_view folder, const types::Uuid& expected_project);

// A folder's binding as the hook-side check confirms it.
struct CheckoutBinding {
  fs::path checkout_root;  // canonical
  std::string checkout_id;  // the configured one, else the derived one
  std::string repository_fingerprint;
  std::optional<std::string> repository_remote_identity;  // git kind only
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
  CheckoutIdentityKind kind = CheckoutIdentityKind::Git;
};

// The folder's config checked member by member, reporting exactly what
// does not hold. Without an expected workspace any workspace is accepted;
// the project must match exactly (both absent, or equal).
CheckoutResult<CheckoutBinding> read_checkout_binding_for_hook(
    const fs::path& folder, const std::optional<types::Uuid>& expected_workspace,
    const std::optional<types::Uuid>& expected_project);

// ---- the global mappings ----

// Backslashes to "/", a leading "~/" expanded with HOME, one trailing "/"
// dropped (a lone "/" stays).
std::string normalize_folder_path(std::string_view path);

// The one entry of a `mappings` array that applies to the folder: `path`
// (else `pattern`, with "/*" and "*" suffixes as wildcards) equal to the
// folder or, unless `exact_only`, a whole-component ancestor of it; the
// deepest wins and a tie selects none.
const nlohmann::json* select_folder_mapping(const nlohmann::json& entries, std::string_view folder,
                                            bool exact_only);

// The binding an entry gives for the folder, when its recorded identity
// still matches the checkout at the folder.
std::optional<FolderBinding> folder_binding_from_mapping(const nlohmann::json& entry,
                                                         std::string_view folder);

// `mappings.json`, else the older file, for the folder.
std::optional<FolderBinding> lookup_global_mapping(std::string_view folder, bool exact_only);

// What a checkout's binding records of its identity.
struct CheckoutIdentityFacts {
  std::string repository_fingerprint;
  std::string checkout_id;
  std::optional<std::string> repository_remote_identity;
  CheckoutIdentityKind kind = CheckoutIdentityKind::Git;
};

// Whether a mappings entry (or a config, with `check_root`) records this
// checkout bound to this workspace and project.
bool mapping_matches_checkout(const nlohmann::json& entry, std::string_view folder,
                              const types::Uuid& workspace_id,
                              const std::optional<types::Uuid>& project_id,
                              const CheckoutIdentityFacts& identity, bool check_root);

// ---- automatic initialisation ----

struct LocalBindingFound {
  FolderBinding binding;
};
struct LocalBindingNotConfigured {};
struct LocalBindingBoundaryFailed {
  fs::path directory;
};
using LocalBindingProbe =
    std::variant<LocalBindingFound, LocalBindingNotConfigured, LocalBindingBoundaryFailed>;

// What a binding check resolved of the checkout at a folder on its way:
// the canonical root and, when the check needed them, the Git checkout and
// its remote identity. Empty when the check bound nothing.
struct CheckoutSeen {
  std::optional<fs::path> root;
  std::optional<GitCheckout> git;
  std::optional<std::optional<std::string>> remote_identity;
};

// One directory's own config, checked against the checkout there; `seen`
// (when given) receives what was resolved of that checkout when it binds.
LocalBindingProbe read_checkout_local_binding(const fs::path& directory,
                                              CheckoutSeen* seen = nullptr);

// The binding of a folder from local files only: the nearest config in the
// folder or its ancestors (up to HOME, never "/"), else the global
// mappings. A config that fails its identity check ends the lookup with
// none: a stale binding is never papered over by a mapping.
std::optional<FolderBinding> auto_init_checkout(std::string_view folder);
// The same; when the folder's own config binds it, `seen` receives what
// was resolved of the folder's checkout, for read_folder_checkout.
std::optional<FolderBinding> auto_init_checkout(std::string_view folder, CheckoutSeen* seen);

// ---- checkout identifier reuse ----

struct CheckoutIdCandidate {
  enum class Strength : unsigned char { Explicit, Derived };
  std::string id;
  Strength strength = Strength::Explicit;
};

// The identifier one binding object records for this checkout; none when
// the object is about another folder, fingerprint or kind. `folder_member`
// is "checkout_root" for a config, "path" for a mappings entry.
CheckoutResult<std::optional<CheckoutIdCandidate>> checkout_id_from_binding_object(
    const nlohmann::json& object, std::string_view folder_member, const fs::path& folder,
    std::string_view fingerprint, CheckoutIdentityKind kind);

// The identifier already on record in the config and the mappings file;
// ConflictingCheckoutIds when two explicit records disagree.
CheckoutResult<std::optional<std::string>> existing_checkout_id(
    const fs::path& folder, std::string_view fingerprint, CheckoutIdentityKind kind,
    const std::optional<fs::path>& mappings_path);
// The same for a plain folder, under its own `folder-id` (none when it has
// none yet).
CheckoutResult<std::optional<std::string>> existing_folder_checkout_id(
    const fs::path& folder, const std::optional<fs::path>& mappings_path);
// The identifier on record, else a new one.
CheckoutResult<std::string> checkout_id_for_binding(const fs::path& folder,
                                                    std::string_view fingerprint,
                                                    CheckoutIdentityKind kind,
                                                    const std::optional<fs::path>& mappings_path);

// ---- writers ----

// Binds the folder: its fingerprint (created once, shared by every worktree
// of a repository), the mappings entry and the folder's own config. Returns
// the fingerprint, the folder's trusted identity.
CheckoutResult<std::string> auto_init_folder(std::string_view folder,
                                             const types::Uuid& workspace_id,
                                             std::string_view workspace_name,
                                             const std::optional<types::Uuid>& project_id,
                                             const std::optional<std::string>& project_name);

// The checkout at a folder as far as the binding needs it: the canonical
// root and, for a Git checkout, the checkout and its one remote identity.
struct FolderCheckout {
  fs::path root;
  std::optional<GitCheckout> git;  // none: not inside a Git checkout
  std::optional<std::string> remote_identity;
};

// The folder's repository as checkout_repository_identity reads it (the
// same failures), keeping what was found on the way.
// `seen`: what auto_init_checkout has just resolved of the same folder,
// which is then not resolved again.
CheckoutResult<FolderCheckout> read_folder_checkout(std::string_view folder,
                                                    const CheckoutSeen* seen = nullptr);

// A binding read before its write, outside the writers' lock. It writes
// and creates nothing. When the folder's files already hold exactly what
// auto_init_folder would write for these values, it keeps how the files
// looked, so that the commit below can tell in a few system calls, under
// the lock, that they still do.
class FolderBindingReadAhead {
 public:
  FolderBindingReadAhead(std::string folder, const types::Uuid& workspace_id,
                         std::string workspace_name, const std::optional<types::Uuid>& project_id,
                         std::optional<std::string> project_name);

  // The files already bound as asked (else a commit does the whole binding).
  bool settled() const { return settled_.has_value(); }

  // How a file looked when it was read (stat's identity, size and times);
  // a missing file looks missing.
  struct FileLook {
    fs::path path;
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    friend bool operator==(const FileLook&, const FileLook&) = default;
  };

 private:
  friend FolderBindingReadAhead read_ahead_folder_binding(
      std::string_view folder, const types::Uuid& workspace_id, std::string_view workspace_name,
      const std::optional<types::Uuid>& project_id, const std::optional<std::string>& project_name,
      const FolderCheckout* known);
  friend CheckoutResult<std::string> commit_folder_binding(const FolderBindingReadAhead& ahead);

  struct Settled {
    std::string fingerprint;
    std::vector<FileLook> files;
  };
  std::string folder_;
  types::Uuid workspace_id_;
  std::string workspace_name_;
  std::optional<types::Uuid> project_id_;
  std::optional<std::string> project_name_;
  std::optional<Settled> settled_;
};

// `known`: the folder's checkout as the caller has just read it, which is
// then not read again.
FolderBindingReadAhead read_ahead_folder_binding(std::string_view folder,
                                                 const types::Uuid& workspace_id,
                                                 std::string_view workspace_name,
                                                 const std::optional<types::Uuid>& project_id,
                                                 const std::optional<std::string>& project_name,
                                                 const FolderCheckout* known = nullptr);

// auto_init_folder with the read-ahead's values, now: nothing but a look at
// the files when the read-ahead found them bound as asked and none of them
// has changed since; else the whole binding, reads and writes included.
CheckoutResult<std::string> commit_folder_binding(const FolderBindingReadAhead& ahead);

// auto_init_folder with the same outcome, for a caller that binds in turn:
// when the folder's files look exactly as they did when this binding was
// last found in place, a few looks under the writers' lock settle it; else
// the read-ahead and its commit, one after the other. `known` as for the
// read-ahead.
CheckoutResult<std::string> settle_folder_binding(std::string_view folder,
                                                  const types::Uuid& workspace_id,
                                                  std::string_view workspace_name,
                                                  const std::optional<types::Uuid>& project_id,
                                                  const std::optional<std::string>& project_name,
                                                  const FolderCheckout* known = nullptr);

// Refreshes the names, checkout identifier and time of an existing binding
// that still describes this checkout, workspace and project; one that holds
// them already is left as it is, time and all. Never creates one and never
// reports anything.
void persist_folder_association(std::string_view folder, const types::Uuid& workspace_id,
                                std::string_view workspace_name,
                                const std::optional<types::Uuid>& project_id,
                                const std::optional<std::string>& project_name);

}  // namespace qx::session
