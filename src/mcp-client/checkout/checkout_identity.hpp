// How a checkout is identified before an ingest may touch the service or
// its local state: the Git common directory found from Git's own metadata
// files, the repository fingerprint and checkout id forms, and the reads
// they rest on, which never follow a symbolic link anywhere along a path
// and never read past a small bound.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

inline constexpr std::string_view kRepositoryFingerprintPrefix = "git-common-dir-v1:";
inline constexpr std::string_view kCheckoutIdPrefix = "checkout-v1:";
inline constexpr std::size_t kGitMetadataReadLimit = 4096;

using types::OwnedFd;

// The path made absolute and normalised lexically, then opened from "/"
// one component at a time with O_NOFOLLOW: a link at any level fails. A
// wanted file is opened non-blocking, so a FIFO never stalls. The failure
// is the errno of the step that failed.
Result<OwnedFd, int> open_path_without_symlinks(const std::filesystem::path& path,
                                                bool want_directory);
bool opens_as_plain_directory(const std::filesystem::path& path);

// A regular file of at most `limit` bytes, reached without a link at any
// level, open and checked but not yet read.
Result<types::GuardedFile, types::GuardedReadError> open_file_without_symlinks(
    const std::filesystem::path& path, std::size_t limit);

// A regular UTF-8 file of at most `limit` bytes, reached without links,
// unchanged (not trimmed). Every failure: bounded_utf8_read_error.
Result<std::string, types::ClientError> read_bounded_utf8_file(const std::filesystem::path& path,
                                                               std::size_t limit);
// "Cannot read {path} as a regular UTF-8 file bounded to {limit} bytes".
types::ClientError bounded_utf8_read_error(const std::filesystem::path& path, std::size_t limit);

// The canonical Git common directory of the nearest ancestor (the start
// included) that has a `.git`; none outside any repository.
Result<std::optional<std::filesystem::path>, types::ClientError> resolve_git_common_dir(
    const std::filesystem::path& start);

// "git-common-dir-v1:" and a UUID in any usual text form; tested as given.
bool is_repository_fingerprint(std::string_view text);

// "checkout-v1:" and a version 5 style UUID from SHA-256 over
// "quorvelantrix-checkout-v1", the trimmed fingerprint and the root,
// NUL-separated: the same root and fingerprint always give the same id.
std::string derive_checkout_id(const std::filesystem::path& canonical_root,
                               std::string_view fingerprint);

// A recorded id, trimmed, with its UUID in lower-case hyphenated form.
std::optional<std::string> normalize_checkout_id(std::string_view text);

}  // namespace qx::client
