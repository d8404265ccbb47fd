// Checkout-relative paths and the reads that stay inside a checkout: a
// path reported by an editor, a hook, the watcher or the walker becomes
// the canonical relative form and is proven to lie inside the root; file
// bytes are read without following links and never past the upload limit.
// An absent result always means: do not use the path, do not upload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qx::client {

inline constexpr std::uint64_t kCheckoutReadLimit = 5'242'880;

// The candidate made absolute (joined to the root unless it starts with
// "/") and its path below the root: plain components joined by "/", "."
// dropped, "\" written as "/", bytes that are not UTF-8 as U+FFFD. Nothing
// on disk is consulted; ".." anywhere, a path outside the root or the root
// itself give none.
std::optional<std::pair<std::filesystem::path, std::string>> normalize_checkout_relative_path(
    const std::filesystem::path& root, std::string_view candidate);

// The relative path when the candidate, links resolved, lies inside the
// canonical root. Unless `must_exist`, a path that is not there is judged
// by its nearest existing ancestor, so a deleted file keeps its path.
std::optional<std::string> resolve_path_within_root(const std::filesystem::path& root,
                                                    std::string_view candidate, bool must_exist);

// The bytes of a regular file of at most 5 MiB, opened component by
// component from the canonical root with no link followed at any level.
std::optional<std::string> read_regular_file_bounded(const std::filesystem::path& root,
                                                     std::string_view relative);

// A modification time as upload entries carry it: UTC, "+00:00", the
// fewest fraction digits. None for nanoseconds out of range or a date
// outside years 0 to 9999.
std::optional<std::string> format_rfc3339_timestamp(std::int64_t seconds, std::int64_t nanos);

}  // namespace qx::client
