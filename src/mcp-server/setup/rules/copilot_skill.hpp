// The Copilot workflow skill, .github/skills/quorvelantrix-workflow/SKILL.md
// in a project: the detailed workflow that the short Copilot instructions
// point to. The file carries a SHA-256 of itself (taken with the digest
// replaced by zeros), so a later run can tell a skill we wrote, of any
// version, from a user's own skill of the same name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kCopilotSkillRelativePath =
    ".github/skills/quorvelantrix-workflow/SKILL.md";

std::filesystem::path copilot_skill_path(const std::filesystem::path& project);

// Deterministic; computed once.
const std::string& render_copilot_skill();

bool is_managed_copilot_skill(std::string_view text);

// Whether the file was (or, in dry-run mode, would be) written.
Result<bool, std::string> install_copilot_skill(const std::filesystem::path& project);
Result<bool, std::string> remove_copilot_skill(const std::filesystem::path& project);

}  // namespace qx::server::setup
