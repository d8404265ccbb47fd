#include "mcp-session/changed_file_preparation.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "mcp-client/checkout/checkout_paths.hpp"
#include "mcp-client/ingest/file_classification.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/walk/ignore_matcher.hpp"
#include "mcp-types/walk/scan_walker.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;

// A rule source that could not be read spoils the whole decision.
struct PreparationUnreadable {};

// An ignore file's text when it exists as a regular file (links followed);
// none when it is not there, or is too large for Git to read it.
std::optional<std::string> read_prepare_ignore_file(const fs::path& path) {
  auto text = types::read_guarded(path, {.limit = types::kIgnoreFileLimit});
  if (text) return std::move(text).value();
  switch (text.error().failure) {
    case types::GuardedFailure::Missing:
    case types::GuardedFailure::NotRegular:
    case types::GuardedFailure::TooLarge:
      return std::nullopt;
    case types::GuardedFailure::Open:
    case types::GuardedFailure::Stat:
    case types::GuardedFailure::Swapped:
    case types::GuardedFailure::Read:
    case types::GuardedFailure::PseudoFile:  // not asked for here
    case types::GuardedFailure::SecretName:
    case types::GuardedFailure::HardLinked:
    case types::GuardedFailure::PrivateKey:
    case types::GuardedFailure::KeyStore:
    case types::GuardedFailure::CompressedUnjudged:
    case types::GuardedFailure::Unjudged:
    case types::GuardedFailure::MemoryImage:
    case types::GuardedFailure::DiskImage:
    case types::GuardedFailure::EditorState:
    case types::GuardedFailure::SensitiveFolder:
    case types::GuardedFailure::OutsideRoot:
    case types::GuardedFailure::OutsideRootAndEditorRules:
    case types::GuardedFailure::BroadRoot:
    case types::GuardedFailure::BroadRootAndEditorRules:
      break;
  }
  throw PreparationUnreadable{};
}

void add_prepare_ignore_file(std::vector<types::IgnoreFile>& files, const fs::path& path,
                             const std::string& base) {
  if (auto text = read_prepare_ignore_file(path)) {
    files.push_back(types::IgnoreFile::parse(*text, base, path.string()));
  }
}

// The path, then each folder holding it, nearest first: the first that some
// line matches is decided by the last such line. True when that ignores.
bool prepare_path_ignored(const std::vector<types::IgnoreFile>& files, std::string path) {
  bool is_dir = false;
  for (;;) {
    const types::IgnoreRule* deciding = nullptr;
    for (const auto& file : files) {
      if (const auto* rule = file.last_match(path, is_dir)) deciding = rule;
    }
    if (deciding != nullptr) return !deciding->negated;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    path.resize(slash);
    is_dir = true;
  }
}

std::string prepare_join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The checkout's own files: the root's, the repository's exclude file, then
// each folder's down to the file's own.
bool ignored_in_checkout(const fs::path& root, const std::string& relative) {
  std::vector<types::IgnoreFile> files;
  add_prepare_ignore_file(files, root / ".gitignore", "");
  add_prepare_ignore_file(files, root / types::kContextIgnoreName, "");
  auto checkout = resolve_git_checkout(root);
  if (checkout) {
    add_prepare_ignore_file(files, checkout->common_dir / "info" / "exclude", "");
  } else if (!checkout.error().get<CheckoutIdentityError::NotGitCheckout>()) {
    throw PreparationUnreadable{};
  }
  std::string folder;
  std::size_t start = 0;
  for (std::size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', start)) {
    folder = relative.substr(0, slash);
    add_prepare_ignore_file(files, root / folder / ".gitignore", folder);
    add_prepare_ignore_file(files, root / folder / types::kContextIgnoreName, folder);
    start = slash + 1;
  }
  return prepare_path_ignored(files, relative);
}

// Each folder above the root, as the root was given, decides for itself.
bool ignored_above_checkout(const fs::path& root, const std::string& relative) {
  const fs::path given = root.lexically_normal();
  std::string below = relative;
  fs::path folder = given;
  while (folder.has_relative_path()) {
    std::string name = folder.filename().string();
    folder = folder.parent_path();
    if (name.empty()) continue;  // a trailing separator
    below = prepare_join(types::utf8_lossy(name), below);
    std::vector<types::IgnoreFile> files;
    add_prepare_ignore_file(files, folder / ".gitignore", "");
    add_prepare_ignore_file(files, folder / types::kContextIgnoreName, "");
    if (!files.empty() && prepare_path_ignored(files, below)) return true;
  }
  return false;
}

// The user's global excludes, matched relative to the current folder; a
// file outside it is matched by its checkout-relative path.
bool ignored_globally(const fs::path& absolute, const std::string& relative) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) throw PreparationUnreadable{};
  const auto path = types::global_excludes_path();
  if (!path) return false;
  std::vector<types::IgnoreFile> files;
  add_prepare_ignore_file(files, *path, "");
  if (files.empty()) return false;
  const fs::path normal = absolute.lexically_normal();
  const fs::path from_cwd = normal.lexically_relative(cwd);
  const bool below_cwd = !from_cwd.empty() && *from_cwd.begin() != ".." && from_cwd != ".";
  return prepare_path_ignored(
      files, below_cwd ? types::utf8_lossy(from_cwd.generic_string()) : relative);
}

bool prepare_inside(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

std::optional<fs::path> prepare_canonical(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

}  // namespace

ChangedFilePreparation prepare_changed_file_for_ingest(const fs::path& root,
                                                       std::string_view candidate) {
  auto resolved = client::resolve_path_within_root(root, candidate, true);
  if (!resolved) return ChangedFileNotApplicable{};
  const std::string relative = std::move(*resolved);
  const fs::path absolute =
      candidate.starts_with('/') ? fs::path(candidate) : root / fs::path(candidate);
  const std::string name = absolute.filename().string();

  bool ignored = false;
  try {
    ignored = client::is_left_out_below(root, relative) || ignored_in_checkout(root, relative) ||
              ignored_above_checkout(root, relative) || ignored_globally(absolute, relative);
  } catch (const PreparationUnreadable&) {
    return ChangedFileNotApplicable{};
  }
  if (ignored) {
    if (types::valid_utf8(name)) return ChangedFileSkipped{relative};
    return ChangedFileNotApplicable{};
  }

  if (name.empty() || !types::valid_utf8(name)) return ChangedFileNotApplicable{};
  if (client::is_excluded_file_path(relative, false) || client::has_media_extension(name)) {
    return ChangedFileSkipped{relative};
  }

  struct stat st {};
  if (::stat(absolute.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return ChangedFileNotApplicable{};
  }
  if (static_cast<std::uint64_t>(st.st_size) > client::kCheckoutReadLimit) {
    return ChangedFileSkipped{relative};
  }

  const auto canonical = prepare_canonical(absolute);
  const auto canonical_root = prepare_canonical(root);
  if (!canonical || !canonical_root || !prepare_inside(*canonical_root, *canonical)) {
    return ChangedFileNotApplicable{};
  }
  bool refused = false;
  auto bytes = client::read_regular_file_bounded(*canonical_root, relative, &refused);
  // A file the upload rules refuse (a key by its bytes, a second hard link)
  // is left out for good, as a secret's name is.
  if (!bytes) return refused ? ChangedFilePreparation{ChangedFileSkipped{relative}}
                             : ChangedFilePreparation{ChangedFileNotApplicable{}};
  if (!types::valid_utf8(*bytes)) return ChangedFileSkipped{relative};
  // A path redirected while it was read is not the file that was judged.
  if (prepare_canonical(absolute) != canonical) return ChangedFileNotApplicable{};

  nlohmann::json entry = {{"path", relative}, {"content", std::move(*bytes)}};
  const auto language = client::language_for_path(name);
  entry["language"] = language ? nlohmann::json(*language) : nlohmann::json(nullptr);
  if (auto modified = client::format_rfc3339_timestamp(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)) {
    entry["source_modified_at"] = std::move(*modified);
  }
  return ChangedFileEntry{types::JsonValue(std::move(entry))};
}

}  // namespace qx::session
