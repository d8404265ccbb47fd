#include "mcp-session/hook_binding.hpp"

#include "mcp-session/auto_init.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

std::string display_workspace_name(const std::optional<std::string>& workspace_name) {
  if (workspace_name && !types::trim_white_space(*workspace_name).empty()) return *workspace_name;
  return "Quorvelantrix";
}

void record_hook_binding(const ToolCallBinding& binding) {
  // The association writer refreshes exactly these members of records that
  // still describe the checkout, and takes the mappings lock itself.
  persist_folder_association(binding.folder, binding.workspace_id,
                             display_workspace_name(binding.workspace_name), binding.project_id,
                             binding.project_name);
}

}  // namespace qx::session
