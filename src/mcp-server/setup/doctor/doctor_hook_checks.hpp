// Doctor's checks of the hooks setup installs: every hook of the current
// schema present exactly once in its current form, no stale hook of ours
// left over, and the program of every one there for the shell to start.
// Claude Code's settings, Cursor's and Windsurf's hooks files, and the
// wrapper scripts of Cline and Roo Code.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-server/setup/doctor/doctor_records.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// For Claude Code, Cursor and Windsurf; surface "hooks". A hook's program
// is judged as the shell the agent runs it with finds it, from any folder
// the agent may be started in: a relative one fails. A program only that
// shell can tell (another variable, a command substitution) is a warning.
DoctorCheck doctor_check_hooks(Editor editor, const std::filesystem::path& path,
                               std::string_view fix);

// Why a hooks file's entries fail, and, where no run of update-hooks
// mends it (lines of the user's that run ours), what the user changes.
struct HookEntriesFault {
  std::string detail;
  std::optional<std::string> by_hand = std::nullopt;
};
// The number of owned entries, or the failure. Where the entries pass,
// `warning` (when given) is set to the first that only warns: a line of
// the user's running an old form of a hook beside its current entry, so
// that the agent runs that hook twice where the old program still stands.
Result<std::size_t, HookEntriesFault> check_flat_hook_entries(
    const nlohmann::json& hooks, std::span<const FlatHookRow> rows, bool windsurf,
    std::optional<HookEntriesFault>* warning = nullptr);
Result<std::size_t, HookEntriesFault> check_claude_hook_groups(
    const nlohmann::json& hooks, std::optional<HookEntriesFault>* warning = nullptr);

// No entry of ours carries a member Windsurf does not document.
bool windsurf_entries_use_known_fields(const nlohmann::json& hooks);

// Cline's or Roo Code's three wrappers in `folder`, in their fixed order;
// the first problem decides; their programs judged as doctor_check_hooks
// judges a hook's.
DoctorCheck doctor_check_hook_wrappers(const std::filesystem::path& folder, std::string_view fix);

// The four managed git hooks of the checkout whose top folder is
// `checkout`: each there, executable, with its block, and the program the
// block starts there for the shell git runs it with, from that folder;
// surface "git_hooks".
DoctorCheck doctor_check_git_hooks(const std::filesystem::path& checkout, std::string_view fix);

}  // namespace qx::server::setup
