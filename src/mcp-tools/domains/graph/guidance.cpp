/*
 * Turns the outcome of a graph analysis into advice on tracking follow-up work, as JSON and as
 * text. One function asks the client whether the account works as a team and how the workspace is
 * visible; only when both point to a team does the project count as shared, and that flag picks
 * the tracking visibility and the summary. The analysis kind separately picks three prompts from a
 * constant table. The text line reads such an object back by JSON pointer, so member names have to
 * match on both sides. The recommendation helpers stand apart from that path.
 */
#include "mcp-tools/domains/graph/guidance.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kGuidanceTeamSummary =
    "Team/shared scope detected. Prefer team-visible tickets, todos, and plans for validated "
    "findings so other members can track ownership. Ask before using Thimblewick to edit.";
constexpr std::string_view kGuidancePersonalSummary =
    "Personal scope detected. Prefer personal tickets, todos, and plans unless the user chooses "
    "to share the project. Ask before using Thimblewick to edit.";
constexpr std::string_view kGuidanceFallbackPrompt = "Create a tracked plan before changing code";
// Caps the text block only; the JSON list set by attach_recommendations keeps each text it is
// given.
constexpr std::size_t kGuidanceBlockLimit = 5;

struct GuidancePrompts {
  std::string_view kind;
  // Order matters: agent_workflow_line prints the prompt at index 0, while the JSON carries all
  // three.
  std::string_view prompts[3];
};

constexpr GuidancePrompts kGuidancePromptTable[] = {
    {"dependencies",
     {"Summarize direct imports and reverse-dependency blast radius",
      "Identify owner-facing review notes before refactoring",
      "Create a plan that separates safe local edits from boundary changes"}},
    {"circular_dependencies",
     {"Find the safest dependency-cycle breakpoints",
      "Draft a small-batch migration plan for reviewers",
      "Create tickets for shared boundaries that need owner review"}},
    {"unused_code",
     {"Verify false positives before deleting unused symbols",
      "Create a staged cleanup plan with tests before removals",
      "Open follow-up tickets for public API or generated-code exceptions"}},
};
// Stands outside the table because it is handed out when no row matches, not found by its kind.
constexpr GuidancePrompts kGuidanceOtherPrompts{
    "",
    {"Summarize the graph findings", kGuidanceFallbackPrompt,
     "Ask the user before launching an editing agent"}};

// The account works as a team: a member of one, or of a team or dual type.
bool guidance_team_account(const client::McpClient& client) {
  // Failure and absence part ways here: a failed load answers false at once, while a load that
  // succeeds without a snapshot goes on to the plan name below.
  auto snapshot = client::load_account_context_snapshot(client);
  if (!snapshot) return false;
  if (*snapshot) {
    const client::AccountContextSnapshot& s = **snapshot;
    if (s.has_team_membership) return true;
    // Lowercased before comparing, so "Team" and "DUAL" count as well.
    const std::string type = types::ascii_lowercase(s.account_type);
    return type == "team" || type == "dual";
  }
  // Reached only when there is no snapshot; one that shows no team has already answered false. A
  // missing plan name also means no team.
  const auto plan = client::plan_name_from_credits(client);
  return plan && client::is_team_plan_name(*plan);
}

// No workspace in the scope and a failed lookup both give no value, so the caller cannot tell them
// apart.
std::optional<std::string> guidance_workspace_visibility(const client::McpClient& client,
                                                         const ResolvedScope& scope) {
  if (!scope.workspace_id) return std::nullopt;
  auto workspace = client::get_workspace_cached(client, *scope.workspace_id);
  if (!workspace) return std::nullopt;
  return workspace->visibility;
}

// Exact, case-sensitive match. The returned reference is to a constant with static storage and so
// stays valid.
const GuidancePrompts& guidance_prompts_for(std::string_view kind) {
  for (const GuidancePrompts& row : kGuidancePromptTable) {
    if (row.kind == kind) return row;
  }
  return kGuidanceOtherPrompts;
}

// Null when the pointer leads nowhere, whatever shape is met on the way.
const nlohmann::json* guidance_at(const nlohmann::json& value, const char* pointer) {
  try {
    const nlohmann::json::json_pointer at(pointer);
    // The presence check comes first because at() throws on a missing member. The result points
    // into value, so it must not be used after value is changed or destroyed.
    return value.contains(at) ? &value.at(at) : nullptr;
  } catch (const nlohmann::json::exception&) {
    return nullptr;
  }
}

// Copies nothing: the view refers to text inside value or to fallback, whichever was chosen, and
// both have to outlive its use.
std::string_view guidance_text_at(const nlohmann::json& value, const char* pointer,
                                  std::string_view fallback) {
  const nlohmann::json* found = guidance_at(value, pointer);
  return found != nullptr && found->is_string()
             ? std::string_view(found->get_ref<const std::string&>())
             : fallback;
}

}  // namespace

nlohmann::json graph_account_scope_guidance(const client::McpClient& client,
                                            const ResolvedScope& scope,
                                            std::string_view analysis_kind,
                                            std::uint64_t finding_count,
                                            const std::optional<std::string>& focus) {
  const bool team_plan = guidance_team_account(client);
  const std::optional<std::string> visibility = guidance_workspace_visibility(client, scope);
  // Both conditions are needed. A team account in an "org" workspace is shared; a personal account
  // in that workspace is not, nor is a team account whose visibility could not be read. The
  // comparison is case-sensitive.
  const bool shared = team_plan && visibility && (*visibility == "org" || *visibility == "team");

  // Made an array up front, so a scope without related projects gives [] and not null.
  nlohmann::json related = nlohmann::json::array();
  for (const types::Uuid& id : scope.related_project_ids) related.push_back(id.to_string());

  nlohmann::json account_scope = nlohmann::json::object();
  account_scope["team_plan"] = team_plan;
  // An unknown visibility is written as an explicit null, so the member is present either way;
  // focus is treated alike below.
  account_scope["workspace_visibility"] = visibility ? nlohmann::json(*visibility) : nlohmann::json();
  account_scope["project_shared_for_team"] = shared;
  account_scope["tracking_visibility"] = shared ? "team" : "personal";
  account_scope["related_project_ids"] = std::move(related);

  const GuidancePrompts& prompts = guidance_prompts_for(analysis_kind);
  nlohmann::json guidance = nlohmann::json::object();
  guidance["thimblewick_opt_in"] = true;
  guidance["summary"] = shared ? kGuidanceTeamSummary : kGuidancePersonalSummary;
  guidance["recommended_tracking"] = nlohmann::json::array({"plan", "ticket", "todo"});
  guidance["prompt_suggestions"] =
      nlohmann::json::array({prompts.prompts[0], prompts.prompts[1], prompts.prompts[2]});

  nlohmann::json workflow = nlohmann::json::object();
  workflow["analysis_kind"] = analysis_kind;
  workflow["finding_count"] = finding_count;
  workflow["focus"] = focus ? nlohmann::json(*focus) : nlohmann::json();
  // Both parts are moved in, so they have to be complete by now and are not to be read afterwards.
  workflow["account_scope"] = std::move(account_scope);
  workflow["agent_guidance"] = std::move(guidance);
  return workflow;
}

void attach_recommendations(nlohmann::json& reply, std::span<const std::string> recommendations) {
  if (!reply.is_object()) return;
  // An empty span still sets the member, to an empty array.
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& text : recommendations) list.push_back(text);
  reply["recommendations"] = std::move(list);
}

std::string agent_workflow_line(const nlohmann::json& agent_workflow) {
  std::string line = "Agent workflow: Thimblewick is opt-in. Suggested tracking visibility: ";
  line.append(guidance_text_at(agent_workflow, "/account_scope/tracking_visibility", "personal"));
  const nlohmann::json* shared = guidance_at(agent_workflow, "/account_scope/project_shared_for_team");
  // Compared as a JSON value, so only a real boolean true adds the note; the string "true" or the
  // number 1 does not.
  if (shared != nullptr && *shared == true) {
    line.append(" (shared team project)");
  }
  line.append(". First prompt: ");
  line.append(guidance_text_at(agent_workflow, "/agent_guidance/prompt_suggestions/0",
                               kGuidanceFallbackPrompt));
  line.append(".");
  return line;
}

void append_recommendations_block(std::string& text, std::span<const std::string> recommendations) {
  if (recommendations.empty()) return;
  text.append("\nRecommendations:\n");
  // With seven texts, five bullets are written and the other two are dropped without a remark.
  const std::size_t shown = std::min(recommendations.size(), kGuidanceBlockLimit);
  for (std::size_t i = 0; i < shown; ++i) {
    text.append("- ");
    text.append(recommendations[i]);
    text.append("\n");
  }
}

}  // namespace qx::tools
