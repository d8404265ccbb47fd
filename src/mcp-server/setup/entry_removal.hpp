// Taking our MCP entry and what installation added around it back out of
// an editor's configuration: judging whether a file holds nothing but our
// content, removing the extras installation added, and putting the user's
// own file back from its recovery backup when the only change since then
// is ours. When in doubt the user's file stays and the caller reports.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-server/setup/config_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The backup over the file it was read as, while the file still holds the
// record's text and still resolves where it did; true when restored.
Result<bool, std::string> restore_config_from_backup_guarded(const std::filesystem::path& path,
                                                             const ConfigEditRecord& current,
                                                             std::string_view backup_text);

}  // namespace qx::server::setup
