/*
 * Finds the workspace and project a folder belongs to, from the config kept inside a checkout or
 * else from the global mappings files. A checkout config counts only when its recorded root,
 * fingerprint and remote identity agree with what is on disk now. Three readers apply these checks
 * and differ in their answer: nothing, a typed error, or a probe that tells "not configured" from
 * "failed". The upward walk in auto_init_checkout depends on that last distinction, because
 * absence lets it climb while failure ends it. CheckoutAtRoot carries resolved facts from one
 * check of a binding to the next.
 */
#include "mcp-session/auto_init.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-types/files/folder_cover.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

namespace {

using json = nlohmann::json;
using ReaderError = CheckoutIdentityError;

// A recorded root against the canonical one: separators and "." do not
// matter, links are not resolved.
bool same_path(std::string_view recorded, const fs::path& canonical) {
  const std::string text = canonical.string();
  return types::folder_components(recorded) == types::folder_components(text);
}

using client::BindingMember;

// A checkout's own config, whose path checkout_local_config_path checked:
// the file itself is no link either.
Result<client::CheckoutBindingFile, client::BindingFileError> read_local_config(
    const fs::path& path) {
  return client::read_checkout_binding_file(path, {.links = client::BindingLinks::NotTheFile});
}

// The `checkout_root` member as the readers require it: text that is not
// empty once trimmed.
std::optional<std::string_view> recorded_root(const client::CheckoutBindingFile& config) {
  const std::string* root = config.string_member(BindingMember::CheckoutRoot);
  if (root == nullptr) return std::nullopt;
  // The result is a view and not a copy, so `config` must outlive it.
  const std::string_view trimmed = types::trim_white_space(*root);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The checkout at a binding's root, resolved at most once: the fingerprint
// and the remote check of one binding both need it, and every resolution
// canonicalises and walks the path again.
class CheckoutAtRoot {
 public:
  // `canonical`: `root` is what canonical_checkout_root already returned.
  CheckoutAtRoot(fs::path root, bool canonical) {
    // A root known to be canonical fills the cache at once, so root() does not resolve it again;
    // `given_` then stays empty and unused.
    if (canonical) {
      root_.emplace(std::move(root));
    } else {
      given_ = std::move(root);
    }
  }

  const CheckoutResult<fs::path>& root() {
    // The cache holds the whole result, errors included. A failed resolution is therefore not
    // retried, and each later check on this object sees the same error. The returned reference
    // lives as long as the object.
    if (!root_) root_.emplace(canonical_checkout_root(given_));
    return *root_;
  }

  const CheckoutResult<GitCheckout>& git() {
    if (!git_) {
      const CheckoutResult<fs::path>& canonical = root();
      if (canonical) {
        git_.emplace(resolve_git_checkout_from_root(*canonical));
      } else {
        // An error at the root is passed on as the Git error, and remote() passes that on in turn,
        // so a caller that asks only for the remote still learns the first cause.
        git_.emplace(err(canonical.error()));
      }
    }
    return *git_;
  }

  // The Git configuration's one remote identity.
  const CheckoutResult<std::optional<std::string>>& remote() {
    if (!remote_) {
      const CheckoutResult<GitCheckout>& checkout = git();
      if (checkout) {
        remote_.emplace(repository_remote_identity_from_git_config(*checkout));
      } else {
        remote_.emplace(err(checkout.error()));
      }
    }
    return *remote_;
  }

  // What was resolved and held, for a caller about to resolve the same.
  void keep(CheckoutSeen& seen) const {
    // Clears the output first, then copies only what earlier checks resolved with success. Nothing
    // is resolved here: for a plain folder, whose checks do not ask for Git, `git` and
    // `remote_identity` stay empty.
    seen = CheckoutSeen{};
    if (!root_ || !*root_) return;
    seen.root = **root_;
    if (git_ && *git_) seen.git = **git_;
    if (remote_ && *remote_) seen.remote_identity = **remote_;
  }

 private:
  fs::path given_;
  std::optional<CheckoutResult<fs::path>> root_;
  std::optional<CheckoutResult<GitCheckout>> git_;
  std::optional<CheckoutResult<std::optional<std::string>>> remote_;
};

CheckoutResult<std::string> fingerprint_now(CheckoutAtRoot& checkout, CheckoutIdentityKind kind) {
  // A plain folder takes its fingerprint file from the root alone and never touches Git. A
  // repository must first resolve as a Git checkout, so an error there means there is no
  // fingerprint.
  if (kind == CheckoutIdentityKind::Folder) {
    const auto& root = checkout.root();
    if (!root) return err(root.error());
    auto file = folder_fingerprint_path(*root, false);
    if (!file) return err(std::move(file).error());
    return read_repository_fingerprint(*file);
  }
  const auto& git = checkout.git();
  if (!git) return err(git.error());
  auto file = repository_fingerprint_path(*git);
  if (!file) return err(std::move(file).error());
  return read_repository_fingerprint(*file);
}

CheckoutResult<std::optional<std::string>> remote_identity_against(CheckoutAtRoot& checkout,
                                                                   const json* configured) {
  // The lookup is handed over as a callable, so the Git configuration is read only if
  // check_remote_identity_value asks for it.
  return check_remote_identity_value(
      configured,
      [&]() -> CheckoutResult<std::optional<std::string>> { return checkout.remote(); });
}

// The recorded fingerprint (null pointer: none), valid and equal to the
// checkout's current one.
bool fingerprint_is_current(const std::string* recorded, CheckoutAtRoot& checkout,
                            CheckoutIdentityKind kind) {
  if (recorded == nullptr) return false;
  // Parsed before anything is resolved: a missing or malformed fingerprint is refused without a
  // look at the disk.
  auto parsed = parse_repository_fingerprint(*recorded);
  if (!parsed) return false;
  auto current = fingerprint_now(checkout, kind);
  return current && *current == *parsed;
}

// The remote member by kind: absent for a plain folder, confirmed by the
// Git configuration for a repository.
bool remote_identity_holds(const json* remote, CheckoutAtRoot& checkout,
                           CheckoutIdentityKind kind) {
  if (kind == CheckoutIdentityKind::Folder) return remote == nullptr;
  return remote_identity_against(checkout, remote).ok();
}

std::string lossy_text(const fs::path& path) { return types::utf8_lossy(path.string()); }

// "a/b" of "a/b/c", none past the top.
std::optional<std::string> parent_folder(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // A slash at index 0 means the parent is the root: "/a" gives "/", and so does "/" itself. A
  // caller that climbs must therefore stop at "/", as auto_init_checkout does.
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

// Entries of a mappings document: the `mappings` array of an object, or
// the document when it is an array.
const json* mapping_entries(const json& document) {
  if (document.is_array()) return &document;
  const json* list = types::json_member(document, "mappings");
  return list != nullptr && list->is_array() ? list : nullptr;
}

// Not found: none. Found but unreadable or not JSON: a discarded value, so
// that the caller stops there.
std::optional<json> read_mappings_document(const fs::path& path) {
  struct stat st {};
  // Any stat failure counts as not found. As stat follows links, that includes a link whose target
  // is gone.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto bytes =
      client::read_bounded_state_file(path, {"", "", ""}, client::Links::Follow);
  if (!bytes || !*bytes) return json(json::value_t::discarded);
  // With exceptions turned off, bad JSON comes back as a discarded value, the same marker the line
  // above gives for a failed read. The caller needs one test for both.
  return json::parse(**bytes, nullptr, false);
}

}  // namespace

CheckoutResult<std::string> current_repository_fingerprint(const fs::path& checkout_root,
                                                           CheckoutIdentityKind kind) {
  CheckoutAtRoot checkout(checkout_root, false);
  return fingerprint_now(checkout, kind);
}

CheckoutIdentityError invalid_local_config_error(const fs::path& path) {
  return ReaderError{ReaderError::InvalidLocalConfig{path}};
}

std::optional<types::Uuid> verify_checkout_local_binding(std::string_view folder,
                                                         const types::Uuid& expected_project) {
  auto verified = verified_checkout_local_binding(folder, expected_project);
  if (!verified) return std::nullopt;
  return verified->workspace_id;
}

std::optional<VerifiedLocalBinding> verified_checkout_local_binding(
    std::string_view folder, const types::Uuid& expected_project) {
  auto root = canonical_checkout_root(fs::path(folder));
  if (!root) return std::nullopt;
  auto path = checkout_local_config_path(*root, false);
  if (!path) return std::nullopt;
  const auto config = read_local_config(*path);
  if (!config) return std::nullopt;

  const auto recorded = recorded_root(*config);
  // A config copied along with its folder is refused here: one that records "/work/a" does not
  // bind "/work/b", although its ids may be well formed.
  if (!recorded || !same_path(*recorded, *root)) return std::nullopt;
  const std::string* workspace_text = config->string_member(BindingMember::WorkspaceId);
  const auto workspace = workspace_text ? parse_trimmed_uuid(*workspace_text) : std::nullopt;
  if (!workspace) return std::nullopt;
  const std::string* project_text = config->string_member(BindingMember::ProjectId);
  const auto project = project_text ? parse_trimmed_uuid(*project_text) : std::nullopt;
  if (!project || *project != expected_project) return std::nullopt;

  auto kind = parse_checkout_identity_kind(config->member(BindingMember::CheckoutIdentityKind));
  if (!kind) return std::nullopt;
  // Made only after the ids have been compared, so a config for another project is turned down
  // before the fingerprint or Git is read. The two checks below share this object and with it one
  // resolution of the Git checkout.
  CheckoutAtRoot checkout(*root, true);
  if (!fingerprint_is_current(config->string_member(BindingMember::RepositoryFingerprint), checkout,
                              *kind) ||
      !remote_identity_holds(config->member(BindingMember::RepositoryRemoteIdentity), checkout,
                             *kind)) {
    return std::nullopt;
  }
  VerifiedLocalBinding verified{*workspace, std::nullopt};
  // The id is optional, and its absence leaves `checkout_id` empty with the binding still
  // verified. One that is present must be text and parse, otherwise the whole binding is refused.
  // Nothing is derived in its place, unlike in read_checkout_binding_for_hook.
  if (const json* id = config->member(BindingMember::CheckoutId); id != nullptr) {
    if (!id->is_string()) return std::nullopt;
    auto checkout_id = parse_checkout_id(id->get_ref<const std::string&>());
    if (!checkout_id) return std::nullopt;
    verified.checkout_id = std::move(*checkout_id);
  }
  return verified;
}

CheckoutResult<CheckoutBinding> read_checkout_binding_for_hook(
    const fs::path& folder, const std::optional<types::Uuid>& expected_workspace,
    const std::optional<types::Uuid>& expected_project) {
  // The steps are much the same as in verified_checkout_local_binding, but each failure has its
  // own error and the first one met is returned. A config with both a wrong workspace and a wrong
  // project is thus reported as a workspace mismatch.
  auto root = canonical_checkout_root(folder);
  if (!root) return err(std::move(root).error());
  auto path = checkout_local_config_path(*root, false);
  if (!path) return err(std::move(path).error());

  auto read = read_local_config(*path);
  if (!read) {
    using client::BindingFileFailure;
    const client::BindingFileError& failure = read.error();
    switch (failure.failure) {
      case BindingFileFailure::Missing:
        // Only a plain "no such file" becomes MissingLocalConfig. Another cause under the same
        // failure kind leaves the switch and is reported as an I/O error with its own code.
        if (failure.source == std::errc::no_such_file_or_directory) {
          return err(ReaderError{ReaderError::MissingLocalConfig{*path}});
        }
        break;
      case BindingFileFailure::TooLarge:
        return err(checkout_io_error("read checkout-local config", *path,
                                     std::make_error_code(std::errc::file_too_large)));
      case BindingFileFailure::Unreadable:
        break;
      case BindingFileFailure::NotRegular:
      case BindingFileFailure::Swapped:
      case BindingFileFailure::ForeignOwner:
      case BindingFileFailure::NotUtf8:
      case BindingFileFailure::NotJson:
      case BindingFileFailure::NotObject:
        // These kinds share one answer: something was there, but it could not be accepted as a
        // config.
        return err(invalid_local_config_error(*path));
    }
    // Reached only by the cases that break out of the switch, where `source` holds the system
    // error worth reporting.
    return err(checkout_io_error("read checkout-local config", *path, failure.source));
  }
  const client::CheckoutBindingFile& config = *read;

  const auto recorded = recorded_root(config);
  if (!recorded) return err(invalid_local_config_error(*path));
  if (!same_path(*recorded, *root)) {
    return err(ReaderError{ReaderError::CheckoutRootMismatch{fs::path(*recorded), *root}});
  }

  CheckoutBinding binding;
  binding.checkout_root = *root;
  const std::string* workspace_text = config.string_member(BindingMember::WorkspaceId);
  const auto workspace = workspace_text ? parse_trimmed_uuid(*workspace_text) : std::nullopt;
  if (!workspace) return err(invalid_local_config_error(*path));
  // Without an expected workspace any valid one is accepted. The project comparison further down
  // is stricter.
  if (expected_workspace && *expected_workspace != *workspace) {
    return err(ReaderError{ReaderError::WorkspaceMismatch{*workspace, *expected_workspace}});
  }
  binding.workspace_id = *workspace;

  if (const json* project = config.member(BindingMember::ProjectId)) {
    if (!project->is_string()) return err(invalid_local_config_error(*path));
    binding.project_id = parse_trimmed_uuid(project->get_ref<const std::string&>());
    if (!binding.project_id) return err(invalid_local_config_error(*path));
  }
  // Compares two optionals, so "none expected" matches only a config without a project. A config
  // that names project P fails when the caller passes no project, and so does a config without one
  // when the caller expects P.
  if (binding.project_id != expected_project) {
    return err(ReaderError{ReaderError::ProjectMismatch{binding.project_id, expected_project}});
  }

  auto kind = parse_checkout_identity_kind(config.member(BindingMember::CheckoutIdentityKind));
  if (!kind) return err(std::move(kind).error());
  binding.kind = *kind;

  const std::string* fingerprint = config.string_member(BindingMember::RepositoryFingerprint);
  if (fingerprint == nullptr) {
    return err(ReaderError{ReaderError::MissingRepositoryFingerprint{*path}});
  }
  auto configured = parse_repository_fingerprint(*fingerprint);
  if (!configured) return err(std::move(configured).error());
  CheckoutAtRoot checkout(*root, true);
  auto current = fingerprint_now(checkout, *kind);
  if (!current) return err(std::move(current).error());
  // Both sides have been parsed by now, so this compares two well-formed fingerprints; the error
  // carries both for the message.
  if (*current != *configured) {
    return err(ReaderError{ReaderError::RepositoryFingerprintMismatch{*configured, *current}});
  }
  binding.repository_fingerprint = std::move(*configured);

  const json* remote = config.member(BindingMember::RepositoryRemoteIdentity);
  if (*kind == CheckoutIdentityKind::Folder) {
    // A plain folder has no Git configuration to confirm a remote against, so recording one makes
    // the config invalid.
    if (remote != nullptr) return err(invalid_local_config_error(*path));
  } else {
    auto identity = remote_identity_against(checkout, remote);
    if (!identity) return err(std::move(identity).error());
    binding.repository_remote_identity = std::move(*identity);
  }

  const json* id = config.member(BindingMember::CheckoutId);
  if (id == nullptr) {
    // Needs the fingerprint stored in `binding` above, as `configured` has been moved from. The
    // derived id depends on the canonical root too, so it is made from facts that were just
    // checked.
    binding.checkout_id = derive_checkout_id(*root, binding.repository_fingerprint);
  } else if (id->is_string()) {
    auto parsed = parse_checkout_id(id->get_ref<const std::string&>());
    if (!parsed) return err(std::move(parsed).error());
    binding.checkout_id = std::move(*parsed);
  } else {
    return err(invalid_checkout_id_error(*id));
  }
  return binding;
}

std::string normalize_folder_path(std::string_view path) {
  std::string text(path);
  // Separators are changed first so that a home prefix written with a backslash is expanded as
  // well. With home "/home/u", "~/work/" becomes "/home/u/work/" and then "/home/u/work". A lone
  // "~" is left as it is, and without a home the prefix stays.
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.starts_with("~/")) {
    if (auto home = home_dir_from_env()) text = lossy_text(*home) + text.substr(1);
  }
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

const json* select_folder_mapping(const json& entries, std::string_view folder, bool exact_only) {
  if (!entries.is_array()) return nullptr;
  // Target and entries go through the same normalisation, so they can be compared whatever
  // separators or home prefix each was written with.
  const std::string target = normalize_folder_path(folder);
  std::vector<std::string> bases;
  // Runs parallel to `bases`: both grow together, after the last `continue`, so an index into one
  // is valid for the other. The pointers lead into `entries`, which must outlive the result.
  std::vector<const json*> spelled_by;
  for (const json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string* spelled = types::json_string_member(entry, "path");
    if (spelled == nullptr) spelled = types::json_string_member(entry, "pattern");
    if (spelled == nullptr) continue;
    std::string base = normalize_folder_path(*spelled);
    if (base.size() >= 2 && base.ends_with("/*")) {
      while (base.ends_with("/*")) base.resize(base.size() - 2);
    } else {
      while (base.ends_with('*')) base.pop_back();
      while (base.ends_with('/')) base.pop_back();
    }
    if (base.empty()) continue;
    bases.push_back(std::move(base));
    spelled_by.push_back(&entry);
  }
  // The longest base wins; two of the same length name no entry at all.
  const types::CoveringWalk walk(target);
  // These views point into `bases`, which must not change from here on.
  const std::vector<std::string_view> texts(bases.begin(), bases.end());
  std::vector<types::FolderCover> covers = walk.covers(texts);
  // Filtering comes before the choice of the longest, so in exact mode a cover that is not exact
  // cannot compete for the place.
  if (exact_only) std::erase_if(covers, [&](const auto& cover) { return !walk.exact(cover); });
  const auto best = types::longest_cover(covers, texts, types::EqualLongest::None);
  return best ? spelled_by[best->index] : nullptr;
}

std::optional<FolderBinding> folder_binding_from_mapping(const json& entry,
                                                         std::string_view folder) {
  if (!entry.is_object()) return std::nullopt;
  const std::string* workspace_text = types::json_string_member(entry, "workspace_id");
  if (workspace_text == nullptr) return std::nullopt;
  auto workspace = types::Uuid::parse(*workspace_text);
  if (!workspace) return std::nullopt;

  FolderBinding binding;
  binding.workspace_id = *workspace;
  if (const std::string* name = types::json_string_member(entry, "workspace_name")) {
    binding.workspace_name = *name;
  }
  // An absent project is allowed, but one that is present and unusable rejects the entry, so it is
  // not mistaken for a binding to the workspace alone.
  if (const json* project = types::json_member(entry, "project_id")) {
    if (!project->is_string()) return std::nullopt;
    binding.project_id = parse_trimmed_uuid(project->get_ref<const std::string&>());
    if (!binding.project_id) return std::nullopt;
  }
  if (const std::string* name = types::json_string_member(entry, "project_name")) binding.project_name = *name;

  auto kind = parse_checkout_identity_kind(types::json_member(entry, "checkout_identity_kind"));
  if (!kind) return std::nullopt;
  CheckoutAtRoot checkout(fs::path(folder), false);
  // A recorded fingerprint must match the folder now. An entry without one is accepted only when
  // it names no project: a workspace-only mapping can do without proof, a project mapping cannot.
  if (const std::string* fingerprint = types::json_string_member(entry, "repository_fingerprint")) {
    if (!fingerprint_is_current(fingerprint, checkout, *kind)) return std::nullopt;
  } else if (binding.project_id) {
    return std::nullopt;
  }
  if (!remote_identity_holds(types::json_member(entry, "repository_remote_identity"), checkout,
                             *kind)) {
    return std::nullopt;
  }
  return binding;
}

std::optional<FolderBinding> lookup_global_mapping(std::string_view folder, bool exact_only) {
  const auto current = global_mappings_path();
  const auto legacy = legacy_mappings_path();
  if (!current || !legacy) return std::nullopt;
  // The order gives the current file precedence. The legacy file is consulted only when the
  // current one is absent, has no entry list, or selects nothing for this folder.
  for (const fs::path& path : {*current, *legacy}) {
    const auto document = read_mappings_document(path);
    if (!document) continue;
    // An unreadable or malformed file ends the search, so a broken current file does not let older
    // entries take over unnoticed.
    if (document->is_discarded()) return std::nullopt;
    const json* entries = mapping_entries(*document);
    if (entries == nullptr) continue;
    if (const json* selected = select_folder_mapping(*entries, folder, exact_only)) {
      // The selected entry is final. If its fingerprint or remote does not hold, the answer is
      // none, and the legacy file is not tried.
      return folder_binding_from_mapping(*selected, folder);
    }
  }
  return std::nullopt;
}

bool mapping_matches_checkout(const json& entry, std::string_view folder,
                              const types::Uuid& workspace_id,
                              const std::optional<types::Uuid>& project_id,
                              const CheckoutIdentityFacts& identity, bool check_root) {
  if (!entry.is_object()) return false;
  // `folder` is used only in this block; without `check_root` the entry is compared with the given
  // identity alone. The comparison is of exact text, so a recorded root with a trailing slash does
  // not match.
  if (check_root) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(folder), ec);
    const std::string* root = types::json_string_member(entry, "checkout_root");
    if (ec || root == nullptr || *root != lossy_text(canonical)) return false;
  }
  const std::string* workspace = types::json_string_member(entry, "workspace_id");
  // Text that does not parse gives an empty optional, which never equals the id, so malformed and
  // different ids are refused alike.
  if (workspace == nullptr || parse_trimmed_uuid(*workspace) != workspace_id) return false;
  if (project_id) {
    const std::string* project = types::json_string_member(entry, "project_id");
    if (project == nullptr || parse_trimmed_uuid(*project) != project_id) return false;
  } else if (types::json_member(entry, "project_id") != nullptr) {
    // A checkout without a project matches only an entry without one; an entry for a project is
    // not taken as a wider match.
    return false;
  }
  const std::string* fingerprint = types::json_string_member(entry, "repository_fingerprint");
  if (fingerprint == nullptr) return false;
  auto parsed = parse_repository_fingerprint(*fingerprint);
  if (!parsed || *parsed != identity.repository_fingerprint) return false;
  auto kind = parse_checkout_identity_kind(types::json_member(entry, "checkout_identity_kind"));
  if (!kind || *kind != identity.kind) return false;
  // An entry may leave out the checkout id and still match; when it is there it must parse and be
  // equal.
  if (const json* id = types::json_member(entry, "checkout_id")) {
    if (!id->is_string()) return false;
    auto parsed_id = parse_checkout_id(id->get_ref<const std::string&>());
    if (!parsed_id || *parsed_id != identity.checkout_id) return false;
  }
  const json* remote = types::json_member(entry, "repository_remote_identity");
  // With either side missing, the match holds only if both are: an entry with a remote does not
  // fit a checkout without one, nor the reverse.
  if (remote == nullptr || !identity.repository_remote_identity) {
    return remote == nullptr && !identity.repository_remote_identity;
  }
  if (!remote->is_string()) return false;
  // Only the entry's text is normalised here. The identity's value is compared as it stands, so it
  // must already be in normalised form.
  const auto normalized =
      client::normalize_repository_remote_identity(remote->get_ref<const std::string&>());
  return normalized && *normalized == *identity.repository_remote_identity;
}

LocalBindingProbe read_checkout_local_binding(const fs::path& directory, CheckoutSeen* seen) {
  const LocalBindingProbe failed = LocalBindingBoundaryFailed{directory};
  auto path = checkout_local_config_path(directory, false);
  if (!path) {
    // Only a missing config counts as "not configured" and lets the caller look further up. Every
    // other error is a failure, which stops the search.
    if (path.error().get<ReaderError::MissingLocalConfig>()) return LocalBindingNotConfigured{};
    return failed;
  }
  // The config file lies one folder below the root, so two steps up lead to it: "/r/x/y" gives
  // "/r". A path too short for that leaves an empty root, refused next.
  const fs::path root = path->parent_path().parent_path();
  if (root.empty()) return failed;
  // Looks the config up again from the root just derived. Unless this arrives at the same file,
  // that root is not the one the config belongs to.
  auto again = checkout_local_config_path(root, false);
  if (!again || !same_path(again->string(), *path)) return failed;

  const auto config = read_local_config(*path);
  if (!config) return failed;
  // A root that is no canonical directory fails the fingerprint check below
  // anyway; resolving it here once serves every check.
  auto canonical = canonical_checkout_root(root);
  if (!canonical) return failed;
  const auto recorded = recorded_root(*config);
  // The recorded root is JSON text, so the canonical path is first put into the same lossy UTF-8
  // form. Otherwise a path with other bytes could not match its own record.
  if (!recorded || !same_path(*recorded, fs::path(lossy_text(*canonical)))) return failed;

  const std::string* workspace_text = config->string_member(BindingMember::WorkspaceId);
  if (workspace_text == nullptr) return failed;
  auto workspace = types::Uuid::parse(*workspace_text);
  if (!workspace) return failed;
  FolderBinding binding;
  binding.workspace_id = *workspace;
  if (const std::string* name = config->string_member(BindingMember::WorkspaceName)) {
    binding.workspace_name = *name;
  }
  if (const json* project = config->member(BindingMember::ProjectId)) {
    if (!project->is_string()) return failed;
    binding.project_id = parse_trimmed_uuid(project->get_ref<const std::string&>());
    if (!binding.project_id) return failed;
  }
  if (const std::string* name = config->string_member(BindingMember::ProjectName)) {
    binding.project_name = *name;
  }
  auto kind = parse_checkout_identity_kind(config->member(BindingMember::CheckoutIdentityKind));
  if (!kind) return failed;
  // Takes the canonical root by move, so `canonical` must not be used after this line.
  CheckoutAtRoot checkout(std::move(canonical).value(), true);
  if (!fingerprint_is_current(config->string_member(BindingMember::RepositoryFingerprint), checkout,
                              *kind) ||
      !remote_identity_holds(config->member(BindingMember::RepositoryRemoteIdentity), checkout,
                             *kind)) {
    return failed;
  }
  // Filled only once every check has passed; on a failure `seen` keeps what it held, which is why
  // auto_init_checkout clears it beforehand.
  if (seen != nullptr) checkout.keep(*seen);
  return LocalBindingFound{std::move(binding)};
}

std::optional<FolderBinding> auto_init_checkout(std::string_view folder) {
  return auto_init_checkout(folder, nullptr);
}

std::optional<FolderBinding> auto_init_checkout(std::string_view folder, CheckoutSeen* seen) {
  if (seen != nullptr) *seen = CheckoutSeen{};
  const auto home = home_dir_from_env();
  std::string current(folder);
  // Only the folder's own config describes the folder's own checkout.
  CheckoutSeen* own = seen;
  // Probes the folder, then each parent. From "/home/u/w/app" with home "/home/u" it reads "app",
  // "w" and last the home folder. From "/srv/app" it reads "/srv/app" and "/srv", and stops before
  // "/".
  for (;;) {
    const LocalBindingProbe probe = read_checkout_local_binding(fs::path(current), own);
    own = nullptr;
    if (const auto* found = std::get_if<LocalBindingFound>(&probe)) return found->binding;
    if (const auto* failed = std::get_if<LocalBindingBoundaryFailed>(&probe)) {
      spdlog::debug(
          "[mcp_session::auto_init] checkout-local config boundary failed repository identity "
          "validation checkout_root={}",
          lossy_text(failed->directory));
      // A config that is there but fails its checks ends the search with none. Going on would let
      // a parent's config or a global mapping bind a checkout whose own record is in doubt.
      return std::nullopt;
    }
    auto parent = parent_folder(current);
    if (!parent || parent->empty() || *parent == "/") break;
    if (home && same_path(*parent, *home)) {
      // Home gets its own probe and is the last folder read on this path, whatever the result.
      // `seen` is not passed, as home is not the folder that was asked about.
      const LocalBindingProbe at_home = read_checkout_local_binding(*home);
      if (const auto* found = std::get_if<LocalBindingFound>(&at_home)) return found->binding;
      if (const auto* failed = std::get_if<LocalBindingBoundaryFailed>(&at_home)) {
        spdlog::debug(
            "[mcp_session::auto_init] checkout-local config boundary failed repository identity "
            "validation checkout_root={}",
            lossy_text(failed->directory));
        return std::nullopt;
      }
      break;
    }
    current = std::move(*parent);
  }
  // Looks up the original `folder` and not the parent the walk ended on. With `exact_only` false,
  // a mapping for a folder above it may apply too.
  return lookup_global_mapping(folder, false);
}

}  // namespace qx::session
