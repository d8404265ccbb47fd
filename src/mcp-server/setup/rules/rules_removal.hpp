// Takes our rules out of an editor's files again (uninstall; the project
// writer clearing a stale AGENTS.md block or a legacy single-file rule).
// The user's own text must come back exactly: a file that is still just
// what we made of the user's earlier file gets that file back from its
// recovery backup; otherwise only the managed block and what we put around
// it is cut out, and a file left empty is deleted.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// True when something was (or, in dry-run mode, would be) removed,
// restored or deleted. `project` none: the user-scope files.
Result<bool, std::string> remove_rules_for_editor(
    Editor editor, const std::optional<std::filesystem::path>& project);

// `project`: the folder a project-scope file must stay inside.
Result<bool, std::string> remove_rules_block_from_file(
    const std::filesystem::path& path,
    const std::optional<std::filesystem::path>& project = std::nullopt);

}  // namespace qx::server::setup
