/*
 * Turns the `project_routing` block of a reply into one line of `key=value` parts, or into
 * nothing. A chain of gates first decides whether the block needs attention: a settled status ends
 * it at once, then a listed status, a switch signal or unplaced candidates must be present. Only
 * after that is the line assembled, with optional parts left out when their field is absent, and
 * free text squeezed to a fixed length on the way in.
 */
#include "mcp-server/hook_handlers/routing_line.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

// Compared with a trimmed, lowercased status, so entries must be lowercase. The array size has to
// match the list: a surplus slot would be an empty view and would match a block without a status.
constexpr std::array<std::string_view, 9> kAttentionStatuses{
    "ambiguous",           "uncertain",
    "unresolved",          "missing_project",
    "project_missing",     "switch_suggested",
    "needs_project_setup", "needs_project_selection",
    "needs_workspace_selection",
};

constexpr std::string_view kDefaultAction =
    "Resolve project scope before project-scoped search, memory, session, skill, indexing, or "
    "capture calls.";

constexpr std::size_t kShownCandidates = 3;

// Words joined by single blanks, cut to `limit` characters, so one odd value
// cannot stretch the line.
std::string compact(std::string_view text, std::size_t limit) {
  return types::collapse_whitespace_prefix(text, limit);
}

bool is_attention_status(std::string_view key) {
  for (std::string_view status : kAttentionStatuses) {
    if (key == status) return true;
  }
  return false;
}

// Name "Docs", id "p1" and score 0.876 give "Docs id=p1 score=0.88". The id is copied whole, since
// a shortened one could not be used in a call.
std::string candidate_text(const nlohmann::json& candidate) {
  const std::string* name = types::json_string_member(candidate, "project_name");
  std::string text = compact(name != nullptr ? std::string_view(*name) : "Unnamed project", 80);
  if (const std::string* id = types::json_string_member(candidate, "project_id")) {
    text += " id=" + *id;
  }
  const nlohmann::json* score = types::json_member(candidate, "score");
  if (score != nullptr && score->is_number()) {
    text += fmt::format(" score={:.2f}", score->get<double>());
  }
  return text;
}

}  // namespace

std::optional<std::string> render_project_routing(const nlohmann::json& data) {
  const nlohmann::json* block = types::json_member(data, "project_routing");
  if (block == nullptr) return std::nullopt;
  const std::string* status = types::json_string_member(*block, "status");
  const std::string status_key =
      status != nullptr ? types::ascii_lowercase(types::trim_white_space(*status)) : std::string();
  // A settled status wins over a switch signal or candidates in the same block, so this test must
  // stay ahead of them.
  if (status_key == "confirmed" || status_key == "resolved_by_folder") return std::nullopt;

  const nlohmann::json* switch_signal = types::json_member(*block, "project_switch_signal");
  const nlohmann::json* candidates = types::json_member(*block, "candidates");
  const std::string* current_id = types::json_string_member(*block, "current_project_id");
  // Candidates count only while no current project is set; an id of blanks is treated as no id.
  const bool unplaced_candidates =
      candidates != nullptr && candidates->is_array() && !candidates->empty() &&
      (current_id == nullptr || types::trim_white_space(*current_id).empty());
  // The type is checked before `get<bool>()`, which throws on a value that is not a boolean.
  if (!is_attention_status(status_key) &&
      !(switch_signal != nullptr && switch_signal->is_boolean() && switch_signal->get<bool>()) &&
      !unplaced_candidates) {
    return std::nullopt;
  }

  // Shows the status as received, not the lowercased key. A block that got here without one reads
  // "unresolved".
  std::string line = "[PROJECT_ROUTING] status=" + (status != nullptr ? *status : "unresolved");
  const std::string* reason = types::json_string_member(*block, "reason");
  if (reason != nullptr && !types::trim_white_space(*reason).empty()) {
    line += " reason=" + compact(*reason, 180);
  }
  if (const std::string* name = types::json_string_member(*block, "current_project_name")) {
    line += " current_project=" + compact(*name, 80);
  }
  if (current_id != nullptr) line += " current_project_id=" + *current_id;
  if (const std::string* folder = types::json_string_member(*block, "folder_path")) {
    line += " folder=" + compact(*folder, 120);
  }
  const std::string* action = types::json_string_member(*block, "suggested_action");
  line += " action=" + compact(action != nullptr ? std::string_view(*action) : kDefaultAction, 220);
  if (candidates != nullptr && candidates->is_array()) {
    std::string shown;
    for (std::size_t i = 0; i < candidates->size() && i < kShownCandidates; ++i) {
      if (i > 0) shown += " | ";
      shown += candidate_text((*candidates)[i]);
    }
    if (!shown.empty()) line += " candidates=" + shown;
  }
  return line;
}

}  // namespace qx::server::hooks
