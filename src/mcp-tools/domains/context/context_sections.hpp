// The sections of a context pack between its opening and its closing, in
// the full layout (emoji headers, numbered lists, context text first) or
// the compact one (one-line bracketed markers, context text last).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/protocol/tool.hpp"
#include "mcp-types/teaching/rules_hash.hpp"

namespace qx::client {
struct ContextResponse;
}

namespace qx::tools {

struct ContextSectionsInput {
  const client::ContextResponse& response;
  std::string_view user_message;
  bool project_confirmed = false;
  // The turn's scope and the folder of the request key the routing notice,
  // which is shown once per scope until it changes.
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> request_folder;
  // The input's folder, where the rules files are checked for drift.
  std::optional<std::string> folder_path;
  bool concise_text = true;
  bool codex_like_client = false;     // the client name is "codex" or "opencode"
  bool agentic_tool_surface = false;  // the configuration's adaptive agentic profile
  // Process settings, read when the input is made.
  bool include_structured_content = types::include_structured_content();
  std::optional<std::string> current_rules_hash = types::current_rules_hash();
  // Rendered by their own steps before the sections.
  std::string_view grounding_text;
  std::string_view team_block;
};

void append_context_sections(std::string& pack, const ContextSectionsInput& input, bool compact);

}  // namespace qx::tools
