// Guarded edits of files that other programs (or the user) may change at
// any moment: a file is replaced only while it still holds what we read,
// atomically, and deleted only while it still holds exactly what we wrote.
// In dry-run mode the decided change is recorded in the plan instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-session/managed_file.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// What the caller expects the target to hold right now.
struct PreImage {
  bool checked = false;
  std::optional<std::string> text;  // none: the target must not exist

  static PreImage unchecked() { return {}; }
  static PreImage expected(std::optional<std::string> text) { return {true, std::move(text)}; }
};

struct SafeWriteOptions {
  bool owner_only = false;                // 0600 whatever else applies
  std::optional<std::uint16_t> mode;      // else the target's bits, else 0600
};

// Whether the file was (or, in dry-run mode, would be) changed. Errors are
// display texts; the system error, when there is one, follows ": ".
Result<bool, std::string> write_file_safely(const std::filesystem::path& path,
                                            std::string_view new_text, const PreImage& pre_image,
                                            const SafeWriteOptions& options = {});

using session::refuse_symlinked_delete;

// The session's remover (only while it holds exactly `expected`, never
// through a link): true when it was (or, in dry-run mode, would be)
// deleted, false when there was nothing to delete.
Result<bool, std::string> remove_managed_file(const std::filesystem::path& path,
                                              std::string_view expected);

// The file's text, none when it does not exist.
Result<std::optional<std::string>, std::string> read_file_if_exists(
    const std::filesystem::path& path);

// The managed helper executable in the state folder's `bin`.
std::filesystem::path managed_binary_path();

}  // namespace qx::server::setup
