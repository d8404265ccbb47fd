// Uninstall takes our content back out of the Codex config.toml: the
// managed server table and the trust entries that carry our marker. When a
// recovery backup exists (the file before we first changed it), what we
// replaced comes back from it: the user's own server table of that name and
// the user's own trust_level of a project. A text-to-text edit; reading,
// writing and deleting the files is the uninstall's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/text_edit/toml_edit.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct CodexRemoval {
  std::string text;  // the input unchanged when nothing was ours
  bool changed = false;
};

Result<CodexRemoval, std::string> remove_codex_entries(std::string_view current,
                                                       const std::filesystem::path& path,
                                                       const TomlDocument* backup);
// The projects whose trust entry we added, in key order.
std::vector<std::string> list_managed_codex_projects(const TomlDocument& document);

}  // namespace qx::server::setup
