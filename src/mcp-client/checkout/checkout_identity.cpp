/*
 * Opens paths one component at a time so that no symbolic link is followed, and rests the bounded
 * metadata reads on that walk. resolve_git_common_dir gives types::walk_git_metadata its
 * callbacks: one reads a small file, one checks a folder and makes it canonical, one words a fault
 * as a message. The other functions treat identifiers as text, a fixed prefix followed by a UUID.
 * File-system failures come back as values, first as an errno from the path walk and then as a
 * ClientError with a readable message.
 */
#include "mcp-client/checkout/checkout_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-types/digest/digest.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/walk/git_metadata.hpp"

namespace qx::client {

namespace fs = std::filesystem;
using types::ClientError;

namespace {

std::string path_text(const fs::path& path) { return types::utf8_lossy(path.native()); }

ClientError identity_error(std::string message) {
  return ClientError::Validation{std::move(message)};
}

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

// The prefix must match exactly, case included. The result is printed from the parsed UUID rather
// than copied from the text, so two spellings of one UUID come out equal.
std::optional<std::string> prefixed_canonical_uuid(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  auto uuid = types::Uuid::parse(text.substr(prefix.size()));
  if (!uuid) return std::nullopt;
  return std::string(prefix) + uuid->to_string();
}

// fs::canonical follows links and needs the path to exist, so it cannot tell that a link was
// there. The settle step of resolve_git_common_dir therefore tests the folder before it calls
// this.
Result<fs::path, ClientError> canonical_metadata_dir(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return qx::err(identity_error("Cannot canonicalize " + path_text(path) + ": " +
                                  os_error_text(ec.value())));
  }
  return canonical;
}

}  // namespace

// Each name is opened relative to the descriptor of the folder before it, so swapping an already
// passed folder for a link cannot redirect the rest of the walk. When no names remain, as for "/",
// the descriptor of "/" itself is returned, whatever want_directory says.
Result<OwnedFd, int> open_path_without_symlinks(const fs::path& path, bool want_directory) {
  fs::path absolute = path;
  if (!path.native().starts_with("/")) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return qx::err(ec.value());
    absolute = cwd / path;
  }
  std::vector<std::string> names;
  for (const auto& part : absolute.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // ".." is applied to the text: "/a/b/../c" opens a and then c, so b is never touched and need
    // not exist. At the top it is dropped, so "/../x" opens "/x".
    if (name == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  constexpr int kDirFlags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW;
  OwnedFd current(::open("/", kDirFlags));
  if (current.get() < 0) return qx::err(errno);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // Only a final component wanted as a file goes without O_DIRECTORY; any component before it
    // must be a folder.
    const int flags =
        (!last || want_directory) ? kDirFlags : (O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    OwnedFd next(::openat(current.get(), names[i].c_str(), flags));
    // errno is read before the descriptors leave scope, because closing them could change it.
    if (next.get() < 0) return qx::err(errno);
    current = std::move(next);
  }
  return current;
}

// Every failure reads as false, so a caller cannot tell a link from a missing or unreadable
// folder.
bool opens_as_plain_directory(const fs::path& path) {
  auto fd = open_path_without_symlinks(path, true);
  if (!fd) return false;
  struct stat st {};
  return ::fstat(fd->get(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<types::GuardedFile, types::GuardedReadError> open_file_without_symlinks(const fs::path& path,
                                                                               std::size_t limit) {
  // The folders without links from "/" down; the file itself through the
  // guarded reader, never followed as a link either.
  const std::string name = path.filename().native();
  // A path ending in "/" has an empty file name and stops here, before any folder is opened.
  if (name.empty() || name == "." || name == "..") {
    return qx::err(types::GuardedReadError{types::GuardedFailure::Open,
                                           std::make_error_code(std::errc::invalid_argument)});
  }
  // A bare "config" has an empty parent path, which the walk resolves to the current directory.
  auto folder = open_path_without_symlinks(path.parent_path(), true);
  if (!folder) {
    const std::error_code source(folder.error(), std::generic_category());
    // An absent folder and a component that is not a folder both count as Missing. Other errors,
    // such as EACCES, count as Open, and the errno travels along in either case.
    const bool missing = folder.error() == ENOENT || folder.error() == ENOTDIR;
    return qx::err(types::GuardedReadError{
        missing ? types::GuardedFailure::Missing : types::GuardedFailure::Open, source});
  }
  return types::open_guarded_at(folder->get(), name.c_str(),
                                {.limit = limit, .follow_links = false});
}

ClientError bounded_utf8_read_error(const fs::path& path, std::size_t limit) {
  return identity_error("Cannot read " + path_text(path) + " as a regular UTF-8 file bounded to " +
                        std::to_string(limit) + " bytes");
}

// The limit applies twice, on opening and again on reading, since the file may grow in between.
// All causes share one message, so the caller learns the path and the bound but not which check
// failed.
Result<std::string, ClientError> read_bounded_utf8_file(const fs::path& path, std::size_t limit) {
  auto file = open_file_without_symlinks(path, limit);
  if (!file) return qx::err(bounded_utf8_read_error(path, limit));
  auto text = file->read_all(limit);
  if (!text || !types::valid_utf8(*text)) return qx::err(bounded_utf8_read_error(path, limit));
  return std::move(text).value();
}

Result<std::optional<fs::path>, ClientError> resolve_git_common_dir(const fs::path& start) {
  using types::GitMetadataPlace;
  types::GitMetadataWalk<ClientError> walk;
  walk.rules = {.strictness = types::GitMetadataStrictness::Strict,
                .probe = types::GitMetadataProbe::ThroughLinks,
                .syntax = types::GitPointerSyntax::Trimmed,
                .commondir_of_dot_git_folder = true};
  // The size the walk passes is ignored. The fixed limit is used instead, the same one fault_error
  // names in its message.
  walk.read = [](const fs::path& path, std::uintmax_t) {
    return read_bounded_utf8_file(path, kGitMetadataReadLimit);
  };
  walk.settle = [](const fs::path& path, GitMetadataPlace place) -> Result<fs::path, ClientError> {
    // This has to come before canonical_metadata_dir, which would resolve a link silently and
    // return its target.
    if (!opens_as_plain_directory(path)) {
      const char* what = place == GitMetadataPlace::DotGit   ? "Git metadata path contains"
                         : place == GitMetadataPlace::GitDir ? "Git directory path contains"
                                                             : "Git common directory contains";
      return qx::err(identity_error(std::string(what) +
                                    " a symlink or changed during validation: " + path_text(path)));
    }
    return canonical_metadata_dir(path);
  };
  walk.fault_error = [](const types::GitMetadataFault& fault) {
    using Kind = types::GitMetadataFaultKind;
    // Faults in the commondir file are worded first and return here, so the switch below sees only
    // the other places.
    if (fault.place == GitMetadataPlace::CommonDirFile) {
      if (fault.kind == Kind::EmptyPath || fault.kind == Kind::NotOneLine) {
        return identity_error("Invalid empty Git commondir at " + path_text(fault.path));
      }
      return bounded_utf8_read_error(fault.path, kGitMetadataReadLimit);
    }
    switch (fault.kind) {
      case Kind::Unreadable:
        return identity_error("Cannot validate " + path_text(fault.path) + ": " +
                              os_error_text(fault.error_number));
      case Kind::Symlink:
      case Kind::NotFileOrFolder:
      case Kind::NotRegularFile:
        return identity_error("Invalid Git metadata type at " + path_text(fault.path));
      // These kinds leave the switch for the general message after it, which names only the path.
      case Kind::NotOneLine:
      case Kind::MissingDirective:
      case Kind::EmptyPath:
        break;
    }
    return identity_error("Invalid Git metadata at " + path_text(fault.path));
  };
  // There are three outcomes: an error from a callback, an empty optional when the walk finds no
  // repository, or the common directory of the one it found.
  auto found = types::walk_git_metadata(start, walk);
  if (!found) return qx::err(std::move(found).error());
  if (!*found) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move((*found)->common_dir));
}

bool is_repository_fingerprint(std::string_view text) {
  return prefixed_canonical_uuid(text, kRepositoryFingerprintPrefix).has_value();
}

// canonical_root is hashed as given, so the caller must make it canonical first; another spelling
// of the same folder gives another id. Any change to the label, the order or the separators
// changes the ids derived from then on.
std::string derive_checkout_id(const fs::path& canonical_root, std::string_view fingerprint) {
  std::string input = "quorvelantrix-checkout-v1";
  // The NUL bytes mark where each part ends, so text cannot move from the fingerprint to the root
  // and still give the same input.
  input.push_back('\0');
  input.append(types::trim_white_space(fingerprint));
  input.push_back('\0');
  input.append(types::utf8_lossy(canonical_root.native()));
  const std::string hex = types::sha256_hex(input);
  types::Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    // Byte i comes from hex digits 2i and 2i+1, so "3f" at the start makes bytes[0] 63. A UUID's
    // 16 bytes use the first 32 of the 64 digits.
    id.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  // The high four bits become version 5 and the low four stay: 0xa7 turns into 0x57.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x50);
  // The top two bits become binary 10, the standard UUID variant: 0xe4 turns into 0xa4.
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return std::string(kCheckoutIdPrefix) + id.to_string();
}

// Unlike is_repository_fingerprint, this trims first, so a recorded line with a trailing newline
// still matches.
std::optional<std::string> normalize_checkout_id(std::string_view text) {
  return prefixed_canonical_uuid(types::trim_white_space(text), kCheckoutIdPrefix);
}

}  // namespace qx::client
