/*
 * Finds the Git directory and common directory of the checkout around a folder and reduces its
 * configured remotes to a single identity. A folder is first made canonical, then
 * types::walk_git_metadata searches from it, calling back into this code to read pointer files,
 * settle paths and word faults. The resulting GitCheckout tells the config step which files to
 * read: the shared config in the common directory and, when that turns it on, config.worktree in
 * the Git directory. Failures travel up as CheckoutIdentityError values, which to_string turns
 * into text; no state is kept between calls.
 */
#include "mcp-session/checkout_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-session/git_config.hpp"
#include "mcp-session/guarded_file.hpp"
#include "mcp-types/overloaded.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/walk/git_metadata.hpp"

namespace qx::session {

namespace {

using E = CheckoutIdentityError;

// Paths may hold bytes that are not UTF-8, so they are converted lossily. The text is for messages
// and may not name the same file again.
std::string shown(const fs::path& path) { return types::utf8_lossy(path.string()); }

// A value in the quoted form of every decode text, made well-formed first.
std::string checkout_quoted_value(std::string_view value) {
  return types::quoted_text(types::utf8_lossy(value));
}

// Keeps an absent id visible in mismatch messages: an empty optional reads "None", a set one
// "Some(" plus the id and ")".
std::string optional_uuid(const std::optional<types::Uuid>& id) {
  return id ? "Some(" + id->to_string() + ")" : "None";
}

CheckoutIdentityError invalid_metadata(const fs::path& path, std::string reason) {
  return E{E::InvalidGitMetadata{path, std::move(reason)}};
}

// Why the one path line of a `.git` or `commondir` file is refused.
std::string pointer_fault_reason(types::GitMetadataFaultKind kind) {
  // MissingDirective and EmptyPath have a text of their own; the other kinds leave the switch and
  // get the general reason after it.
  switch (kind) {
    case types::GitMetadataFaultKind::MissingDirective:
      return "missing gitdir directive";
    case types::GitMetadataFaultKind::EmptyPath:
      return "path is empty";
    // The first four kinds concern the file itself rather than its text, and
    // resolve_git_checkout_from_root words them before it would come here. NotOneLine is the kind
    // the general reason fits literally.
    case types::GitMetadataFaultKind::Unreadable:
    case types::GitMetadataFaultKind::Symlink:
    case types::GitMetadataFaultKind::NotFileOrFolder:
    case types::GitMetadataFaultKind::NotRegularFile:
    case types::GitMetadataFaultKind::NotOneLine:
      break;
  }
  return "expected one non-empty path line";
}

}  // namespace

// The visitor has one handler per alternative of the error's variant. A new alternative without a
// handler does not compile, so a new error kind has to get its text here.
std::string to_string(const CheckoutIdentityError& error) {
  // The limits in the messages come from the constants themselves, so a message reads "exceeds the
  // 4096 byte safety limit" and follows a later change of the constant.
  const std::string limit = std::to_string(kGitMetadataLimit);
  const std::string budget = std::to_string(kGitConfigBudget);
  return std::visit(
      types::Overloaded{
          [](const E::InvalidCheckoutRoot& e) {
            return "checkout root is not a readable directory: " + shown(e.path);
          },
          [](const E::NotGitCheckout& e) {
            return "no Git metadata found for checkout: " + shown(e.path);
          },
          [&](const E::GitMetadataTooLarge& e) {
            return "Git metadata exceeds the " + limit + " byte safety limit: " + shown(e.path);
          },
          [](const E::InvalidGitMetadata& e) {
            return "invalid Git metadata at " + shown(e.path) + ": " + e.reason;
          },
          [](const E::MissingRepositoryFingerprint& e) {
            return "repository fingerprint is missing: " + shown(e.path);
          },
          [](const E::InvalidRepositoryFingerprint& e) {
            return "invalid repository fingerprint: " + checkout_quoted_value(e.value);
          },
          [](const E::InvalidRepositoryIdentityKind&) {
            return std::string("invalid checkout identity kind");
          },
          [](const E::InvalidCheckoutId& e) {
            return "invalid checkout identity: " + checkout_quoted_value(e.value);
          },
          [](const E::ConflictingCheckoutIds& e) {
            return "checkout identity mismatch between local config (" + e.local +
                   ") and global mapping (" + e.global + ")";
          },
          [](const E::RepositoryFingerprintMismatch& e) {
            return "repository fingerprint mismatch (configured " + e.configured + ", current " +
                   e.current + ")";
          },
          [](const E::InvalidRepositoryRemoteIdentity&) {
            return std::string("invalid repository remote identity");
          },
          [](const E::MissingRepositoryRemoteIdentity& e) {
            return "repository remote identity disappeared (configured " + e.configured + ")";
          },
          [](const E::RepositoryRemoteIdentityMismatch& e) {
            return "repository remote identity mismatch (configured " + e.configured +
                   ", current " + e.current + ")";
          },
          [&](const E::GitConfigTooLarge& e) {
            return "Git config exceeds the " + budget + " byte safety limit: " + shown(e.path);
          },
          [](const E::InvalidGitConfig& e) {
            return "invalid Git config at " + shown(e.path) + ": " + e.reason;
          },
          [](const E::MissingLocalConfig& e) {
            return "checkout-local config is missing: " + shown(e.path);
          },
          [](const E::InvalidLocalConfig& e) {
            return "checkout-local config is invalid: " + shown(e.path);
          },
          [](const E::InvalidGlobalMappings& e) {
            return "global mappings file is invalid: " + shown(e.path);
          },
          [](const E::CheckoutRootMismatch& e) {
            return "checkout root mismatch (configured " + shown(e.configured) + ", current " +
                   shown(e.current) + ")";
          },
          [](const E::WorkspaceMismatch& e) {
            return "workspace binding mismatch (configured " + optional_uuid(e.configured) +
                   ", expected " + e.expected.to_string() + ")";
          },
          [](const E::ProjectMismatch& e) {
            return "project binding mismatch (configured " + optional_uuid(e.configured) +
                   ", expected " + optional_uuid(e.expected) + ")";
          },
          [](const E::Io& e) {
            return "failed to " + e.operation + " " + shown(e.path) + ": " + e.source.message();
          },
      },
      error.value);
}

// Resolves links and ".." and requires an existing directory. A missing path, an unreadable one
// and a plain file all become InvalidCheckoutRoot; the system error is dropped and the path is
// reported as the caller gave it, not in canonical form.
CheckoutResult<fs::path> canonical_checkout_root(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec || !fs::is_directory(canonical, ec) || ec) return err(E{E::InvalidCheckoutRoot{path}});
  return canonical;
}

CheckoutResult<std::string> read_git_metadata_file(const fs::path& path) {
  struct stat st {};
  // lstat looks at a final symbolic link itself instead of its target, so a link fails the
  // regular-file test below rather than being followed.
  if (::lstat(path.c_str(), &st) != 0)
    return err(checkout_io_error("inspect Git metadata file", path, last_errno()));
  if (!S_ISREG(st.st_mode)) return err(invalid_metadata(path, "expected a regular metadata file"));
  return read_git_metadata_file(path, static_cast<std::uintmax_t>(st.st_size));
}

// Does no lstat of its own: the caller must have inspected the file just before and pass the size
// it saw then. The UTF-8 test comes after the read, so later parsing and messages work on
// well-formed text.
CheckoutResult<std::string> read_git_metadata_file(const fs::path& path,
                                                   std::uintmax_t inspected_size) {
  auto read = read_git_file(path, inspected_size, kGitMetadataLimit, GitFileKind::Metadata);
  if (!read) return err(std::move(read).error());
  if (!types::valid_utf8(*read)) return err(invalid_metadata(path, "metadata is not UTF-8"));
  return std::move(read).value();
}

// With a directive the line must carry it, without one the line is the path itself. The returned
// path is still raw text, neither resolved nor checked for existence; `file` serves the error
// message alone.
CheckoutResult<std::string> parse_metadata_path_line(std::string_view text,
                                                     std::optional<std::string_view> directive,
                                                     const fs::path& file) {
  auto line = types::parse_git_pointer(text, types::GitPointerSyntax::OneLine, directive);
  if (!line) return err(invalid_metadata(file, pointer_fault_reason(line.error())));
  return std::move(line).value();
}

// A path that cannot be resolved is an Io error with the system's reason, while one that resolves
// to something other than a directory is InvalidGitMetadata. With the label "Git directory" the
// latter reads "invalid Git metadata at /x: Git directory".
CheckoutResult<fs::path> canonicalize_git_metadata_dir(const fs::path& path,
                                                       std::string_view label) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return err(checkout_io_error("canonicalize Git metadata path", path, ec));
  if (!fs::is_directory(canonical, ec)) return err(invalid_metadata(path, std::string(label)));
  return canonical;
}

CheckoutResult<GitCheckout> resolve_git_checkout(const fs::path& path) {
  auto start = canonical_checkout_root(path);
  if (!start) return err(std::move(start).error());
  return resolve_git_checkout_from_root(*start);
}

// The walk is generic; what makes it strict is set up here as rules and three callbacks. `start`
// must already be canonical, because the settle callback returns a `.git` folder below it without
// resolving it again.
CheckoutResult<GitCheckout> resolve_git_checkout_from_root(const fs::path& start) {
  using types::GitMetadataPlace;
  types::GitMetadataWalk<CheckoutIdentityError> walk;
  walk.rules = {.strictness = types::GitMetadataStrictness::Strict,
                .probe = types::GitMetadataProbe::WithoutLinks,
                .syntax = types::GitPointerSyntax::OneLine,
                .commondir_of_dot_git_folder = true};
  // The walk hands over the size it has inspected, so the two-argument form is used and the file
  // is not inspected a second time here.
  walk.read = [](const fs::path& path, std::uintmax_t size) {
    return read_git_metadata_file(path, size);
  };
  // The return type is spelled out because one branch returns a plain path and the other a
  // CheckoutResult, which a lambda cannot deduce to one type.
  walk.settle = [](const fs::path& path, GitMetadataPlace place) -> CheckoutResult<fs::path> {
    // A real directory (not a link) in a canonical folder is canonical as
    // it stands.
    if (place == GitMetadataPlace::DotGit) return path;
    return canonicalize_git_metadata_dir(
        path, place == GitMetadataPlace::GitDir ? "Git directory" : "Git common directory");
  };
  // Turns a fault of the walk into this module's error. The place matters for Unreadable alone,
  // where it chooses the verb phrase; the remaining kinds are worded by kind.
  walk.fault_error = [](const types::GitMetadataFault& fault) {
    using Kind = types::GitMetadataFaultKind;
    const bool common = fault.place == GitMetadataPlace::CommonDirFile;
    switch (fault.kind) {
      case Kind::Unreadable:
        // The fault carries a bare errno number; pairing it with the generic category gives the
        // message its system text, such as "Permission denied".
        return checkout_io_error(
            common ? "inspect Git common directory metadata" : "inspect Git metadata", fault.path,
            {fault.error_number, std::generic_category()});
      case Kind::Symlink:
        return invalid_metadata(fault.path, ".git symlinks are not accepted");
      case Kind::NotFileOrFolder:
        return invalid_metadata(fault.path, ".git is neither a directory nor a regular file");
      case Kind::NotRegularFile:
        return invalid_metadata(fault.path, "commondir is not a regular file");
      // Faults in the pointer text share their wording with parse_metadata_path_line, so the same
      // bad line is described alike on both routes.
      case Kind::NotOneLine:
      case Kind::MissingDirective:
      case Kind::EmptyPath:
        break;
    }
    return invalid_metadata(fault.path, pointer_fault_reason(fault.kind));
  };
  auto found = types::walk_git_metadata(start, walk);
  if (!found) return err(std::move(found).error());
  // A walk that ends without finding metadata is no failure of the walk itself, so the empty
  // result is turned into an error here. It names the canonical start folder, which can differ
  // from the path the user typed.
  if (!*found) return err(E{E::NotGitCheckout{start}});
  return GitCheckout{.git_dir = std::move((*found)->git_dir),
                     .common_dir = std::move((*found)->common_dir)};
}

CheckoutResult<std::optional<std::string>> repository_remote_identity_from_git_config(
    const GitCheckout& checkout, const types::Settings& settings) {
  GitConfigReadContext context;
  context.home = settings.home;
  GitConfigRemotes remotes;
  const fs::path main_config = checkout.common_dir / "config";
  auto found = read_git_config_file(context, main_config, 0, remotes, true);
  if (!found) return err(std::move(found).error());
  // When the reader reports no main config, the checkout has no remote identity; that is a normal
  // answer, not an error, and config.worktree is not consulted.
  if (!*found) return std::optional<std::string>();

  // The flag is filled in by reading the main config, so that read has to come first. A
  // config.worktree reported as not found is accepted, since just the failure of the read is
  // tested.
  if (remotes.worktree_config) {
    GitConfigRemotes worktree;
    auto read =
        read_git_config_file(context, checkout.git_dir / "config.worktree", 0, worktree, true);
    if (!read) return err(std::move(read).error());
    // The worktree file was read into a map of its own so that it replaces URLs per remote name
    // instead of adding to them. If origin is A in the main config and B here, just B remains;
    // remotes this file does not name keep their URLs.
    for (auto& [name, urls] : worktree.remote_urls) remotes.remote_urls[name] = std::move(urls);
  }

  std::vector<std::string> chosen;
  // An exact "origin" settles the choice even beside an "Origin". If its URL list is empty, the
  // result is no identity; the other remotes are not tried.
  if (auto origin = remotes.remote_urls.find("origin"); origin != remotes.remote_urls.end()) {
    chosen = origin->second;
  } else {
    // Points into remotes.remote_urls, which is not changed again below, so the pointer stays
    // valid until the URLs are copied.
    const std::vector<std::string>* variant = nullptr;
    std::size_t variants = 0;
    for (const auto& [name, urls] : remotes.remote_urls) {
      if (types::ascii_lowercase(name) == "origin") {
        variant = &urls;
        ++variants;
      }
    }
    // "Origin" together with "ORIGIN" gives a count of 2 and no ground to prefer either, so the
    // lookup fails rather than depend on map order.
    if (variants > 1) {
      return err(E{
          E::InvalidGitConfig{main_config, "multiple case-variant origin remotes are ambiguous"}});
    }
    if (variant != nullptr) {
      chosen = *variant;
    } else {
      // Without an origin in any case, the URLs of the remaining remotes are pooled. That gives an
      // answer just when they all lead to the same repository.
      for (const auto& [name, urls] : remotes.remote_urls) {
        chosen.insert(chosen.end(), urls.begin(), urls.end());
      }
    }
  }

  // A set, so that several URLs with the same normalised identity, for instance a fetch and a push
  // mirror spelled differently, count as one repository.
  std::set<std::string> identities;
  for (const auto& url : chosen) {
    auto identity = client::normalize_git_remote_url(url);
    if (!identity) {
      // One URL that cannot be normalised fails the whole lookup, even if the others agree;
      // skipping it could hide a remote that names a different repository.
      return err(E{
          E::InvalidGitConfig{main_config, "remote URL has no safe host and namespace identity"}});
    }
    identities.insert(std::move(*identity));
  }
  // Each chosen URL has either added an identity or ended the call, so an empty set means that no
  // URL was chosen.
  if (identities.empty()) return std::optional<std::string>();
  if (identities.size() > 1) {
    return err(
        E{E::InvalidGitConfig{main_config, "multiple remote repository identities are ambiguous"}});
  }
  return std::optional<std::string>(*identities.begin());
}

CheckoutResult<std::optional<std::string>> repository_remote_identity_of_checkout(
    const fs::path& folder, const types::Settings& settings) {
  auto checkout = resolve_git_checkout(folder);
  if (!checkout) return err(std::move(checkout).error());
  return repository_remote_identity_from_git_config(*checkout, settings);
}

// `operation` has to read well after "failed to": "inspect Git metadata file" on /r/.git with
// EACCES becomes "failed to inspect Git metadata file /r/.git: Permission denied".
CheckoutIdentityError checkout_io_error(std::string operation, const fs::path& path,
                                        std::error_code source) {
  return CheckoutIdentityError{CheckoutIdentityError::Io{std::move(operation), path, source}};
}

}  // namespace qx::session
