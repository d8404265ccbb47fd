// The managed rules block written into each agent's rules files: how to
// ground every turn through our tools, search the indexed knowledge before
// local tools, keep plans, tasks, lessons and handoffs in the service, and
// react to the bracketed notices. Only the header carries the user's
// workspace and project; every other byte is fixed per editor, which is
// what lets the rules-bundle fingerprint cover the whole bundle. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/setup/editors/editors.hpp"

namespace qx::server::setup {

enum class RulesVariant : unsigned char { Hooked = 0, Standard = 1, Extended = 2 };

// The same in user and project scope.
RulesVariant editor_rules_variant(Editor editor);

// Put in front of every Windsurf rules text.
inline constexpr std::string_view kWindsurfFrontMatter = "---\ntrigger: always_on\n---\n\n";

// The shared project rules file (Aider and Antigravity point at it) and its
// user-scope sibling, which Aider's read list names.
inline constexpr std::string_view kSharedProjectRulesPath = ".quorvelantrix/rules.md";
inline constexpr std::string_view kSharedUserRulesReadPath = "~/.quorvelantrix/rules.md";

std::string compose_rules_text(Editor editor, const std::optional<std::string>& workspace_id,
                               const std::optional<std::string>& workspace_name,
                               RulesVariant variant);

std::string compose_project_rules_text(Editor editor,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& workspace_name,
                                       const std::optional<std::string>& project_name);

// What the shared rules files hold: the Codex text in the Extended variant,
// its project line naming `project_name` when given.
std::string compose_shared_rules_text(const std::optional<std::string>& workspace_id,
                                      const std::optional<std::string>& workspace_name,
                                      const std::optional<std::string>& project_name);

// Five YAML lines for Aider's configuration, every marker line a comment,
// no line break after the last.
std::string aider_read_list_fragment(std::string_view path);

// The handoff section every variant carries; the Copilot skill repeats it.
std::string_view canonical_handoffs_section();

}  // namespace qx::server::setup
