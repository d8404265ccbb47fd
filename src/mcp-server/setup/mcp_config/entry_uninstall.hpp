// Uninstall's MCP step for one editor and scope: the user's own file comes
// back whole when nothing but our entry (and what installation adds around
// it) changed it since its recovery backup; a file that holds nothing but
// our content goes; otherwise only our members are edited out, and a
// `quorvelantrix` entry of the user's that installation replaced is put
// back from the backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

enum class McpScope : std::uint8_t { User, Project };

// True when the file was restored, written or deleted (in dry-run mode:
// planned so); false when there was nothing of ours in it. `project_dir`
// is the checkout at project scope, whose files must stay inside it.
Result<bool, std::string> remove_editor_mcp_entry(
    Editor editor, McpScope scope, const std::optional<std::filesystem::path>& project_dir);

// The same for the file earlier versions wrote the editor's user-scope
// entry to (former_user_mcp_config_path): false for an editor without one,
// or when that file holds nothing of ours.
Result<bool, std::string> remove_former_user_mcp_entry(Editor editor);

}  // namespace qx::server::setup
