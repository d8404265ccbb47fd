#include "mcp-client/checkout/checkout_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-types/digest.hpp"
#include "mcp-types/guarded_read.hpp"
#include "mcp-types/unicode_text.hpp"
#include "mcp-types/uuid.hpp"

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

std::optional<std::string> prefixed_canonical_uuid(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  auto uuid = types::Uuid::parse(text.substr(prefix.size()));
  if (!uuid) return std::nullopt;
  return std::string(prefix) + uuid->to_string();
}

Result<fs::path, ClientError> canonical_metadata_dir(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) {
    return qx::err(identity_error("Cannot canonicalize " + path_text(path) + ": " +
                                  os_error_text(ec.value())));
  }
  return canonical;
}

fs::path joined_metadata_path(const fs::path& base, std::string_view line) {
  return line.starts_with("/") ? fs::path(std::string(line)) : base / std::string(line);
}

}  // namespace

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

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
    const int flags =
        (!last || want_directory) ? kDirFlags : (O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    OwnedFd next(::openat(current.get(), names[i].c_str(), flags));
    if (next.get() < 0) return qx::err(errno);
    current = std::move(next);
  }
  return current;
}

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
  if (name.empty() || name == "." || name == "..") {
    return qx::err(types::GuardedReadError{types::GuardedFailure::Open,
                                           std::make_error_code(std::errc::invalid_argument)});
  }
  auto folder = open_path_without_symlinks(path.parent_path(), true);
  if (!folder) {
    const std::error_code source(folder.error(), std::generic_category());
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

Result<std::string, ClientError> read_bounded_utf8_file(const fs::path& path, std::size_t limit) {
  auto file = open_file_without_symlinks(path, limit);
  if (!file) return qx::err(bounded_utf8_read_error(path, limit));
  auto text = file->read_all(limit);
  if (!text || !types::valid_utf8(*text)) return qx::err(bounded_utf8_read_error(path, limit));
  return std::move(text).value();
}

Result<std::optional<fs::path>, ClientError> resolve_git_common_dir(const fs::path& start) {
  fs::path holder = start;
  fs::path dot_git;
  for (;;) {
    dot_git = holder / ".git";
    std::error_code ec;
    if (fs::exists(dot_git, ec)) break;
    if (!holder.has_relative_path()) return std::optional<fs::path>();
    holder = holder.parent_path();
  }

  struct stat st {};
  if (::lstat(dot_git.c_str(), &st) != 0) {
    return qx::err(identity_error("Cannot validate " + path_text(dot_git) + ": " +
                                  os_error_text(errno)));
  }
  fs::path git_dir;
  if (S_ISDIR(st.st_mode)) {
    if (!opens_as_plain_directory(dot_git)) {
      return qx::err(identity_error(
          "Git metadata path contains a symlink or changed during validation: " +
          path_text(dot_git)));
    }
    auto canonical = canonical_metadata_dir(dot_git);
    if (!canonical) return qx::err(std::move(canonical).error());
    git_dir = std::move(canonical).value();
  } else if (S_ISREG(st.st_mode)) {
    auto text = read_bounded_utf8_file(dot_git, kGitMetadataReadLimit);
    if (!text) return qx::err(std::move(text).error());
    const std::string_view trimmed = types::trim_white_space(*text);
    constexpr std::string_view kDirective = "gitdir:";
    if (trimmed.size() <= 6 || !trimmed.starts_with(kDirective)) {
      return qx::err(identity_error("Invalid Git metadata at " + path_text(dot_git)));
    }
    const std::string_view rest = types::trim_white_space(trimmed.substr(kDirective.size()));
    if (rest.empty()) return qx::err(identity_error("Invalid Git metadata at " + path_text(dot_git)));
    const fs::path target = joined_metadata_path(holder, rest);
    if (!opens_as_plain_directory(target)) {
      return qx::err(identity_error(
          "Git directory path contains a symlink or changed during validation: " +
          path_text(target)));
    }
    auto canonical = canonical_metadata_dir(target);
    if (!canonical) return qx::err(std::move(canonical).error());
    git_dir = std::move(canonical).value();
  } else {
    return qx::err(identity_error("Invalid Git metadata type at " + path_text(dot_git)));
  }

  const fs::path commondir = git_dir / "commondir";
  if (::stat(commondir.c_str(), &st) != 0) return std::optional<fs::path>(git_dir);
  auto text = read_bounded_utf8_file(commondir, kGitMetadataReadLimit);
  if (!text) return qx::err(std::move(text).error());
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) {
    return qx::err(identity_error("Invalid empty Git commondir at " + path_text(commondir)));
  }
  const fs::path common = joined_metadata_path(git_dir, trimmed);
  if (!opens_as_plain_directory(common)) {
    return qx::err(identity_error(
        "Git common directory contains a symlink or changed during validation: " +
        path_text(common)));
  }
  auto canonical = canonical_metadata_dir(common);
  if (!canonical) return qx::err(std::move(canonical).error());
  return std::optional<fs::path>(std::move(canonical).value());
}

bool is_repository_fingerprint(std::string_view text) {
  return prefixed_canonical_uuid(text, kRepositoryFingerprintPrefix).has_value();
}

std::string derive_checkout_id(const fs::path& canonical_root, std::string_view fingerprint) {
  std::string input = "quorvelantrix-checkout-v1";
  input.push_back('\0');
  input.append(types::trim_white_space(fingerprint));
  input.push_back('\0');
  input.append(types::utf8_lossy(canonical_root.native()));
  const std::string hex = types::sha256_hex(input);
  types::Uuid id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    id.bytes[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x50);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
  return std::string(kCheckoutIdPrefix) + id.to_string();
}

std::optional<std::string> normalize_checkout_id(std::string_view text) {
  return prefixed_canonical_uuid(types::trim_white_space(text), kCheckoutIdPrefix);
}

}  // namespace qx::client
