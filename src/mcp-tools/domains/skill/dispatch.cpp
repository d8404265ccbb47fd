#include "mcp-tools/domains/skill/dispatch.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/skills.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/skill/payloads.hpp"
#include "mcp-tools/domains/skill/run.hpp"
#include "mcp-tools/domains/skill/text.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::size_t kSkillLookupPage = 25;
constexpr std::int32_t kSkillLookupMatchLimit = 5;
constexpr std::size_t kSkillAmbiguityListed = 5;

std::string skill_ambiguity(std::string_view header, const std::vector<SkillNameCandidate>& listed) {
  std::string out(header);
  for (const SkillNameCandidate& c : listed) out += "\n" + skill_candidate_line(c);
  return out;
}

// The listing of a lookup by name: the name as the query, 25 per page, no
// other filter.
SkillChecked<std::vector<SkillNameCandidate>> skill_lookup_listing(
    const SkillCall& call, const std::string& name, const std::optional<types::Uuid>& workspace,
    const std::optional<types::Uuid>& project) {
  client::SkillListQuery query;
  query.workspace_id = workspace;
  query.project_id = project;
  query.query = name;
  query.limit = kSkillLookupPage;
  auto reply = client::list_skills(call.handles.client, query);
  if (!reply) return err(std::move(reply).error());
  return collect_skill_name_matches(name, reply->get());
}

}  // namespace

types::ToolResult skill_text_result(std::string text) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  return result;
}

types::ClientError skill_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

std::optional<types::Uuid> resolve_skill_workspace(const SkillCall& call,
                                                   const std::optional<std::string>& workspace_id) {
  if (workspace_id) {
    if (auto id = types::Uuid::parse(*workspace_id)) return *id;
  }
  return call.handles.sessions->snapshot_state().workspace_id;
}

SkillChecked<types::Uuid> resolve_skill_id(const SkillCall& call, const SkillInput& input,
                                           std::string_view action) {
  if (input.skill_id && !input.skill_id->empty()) {
    auto id = types::Uuid::parse(*input.skill_id);
    if (!id) return err(skill_refusal("Invalid skill_id UUID: " + *input.skill_id));
    return *id;
  }
  const std::string name(input.name ? types::trim_white_space(*input.name) : std::string_view());
  if (name.empty()) {
    return err(skill_refusal("Either skill_id or name is required for '" + std::string(action) + "'"));
  }
  const std::optional<types::Uuid> workspace = resolve_skill_workspace(call, input.workspace_id);
  auto project = resolve_skill_target_project(call, input);
  if (!project) return err(std::move(project).error());

  auto candidates = skill_lookup_listing(call, name, workspace, *project);
  if (!candidates) return err(std::move(candidates).error());
  if (candidates->empty() && *project && !input.target_project) {
    candidates = skill_lookup_listing(call, name, workspace, std::nullopt);
    if (!candidates) return err(std::move(candidates).error());
  }
  if (!candidates->empty()) {
    const auto best = candidates->front().rank;
    std::vector<SkillNameCandidate> tied;
    for (const SkillNameCandidate& c : *candidates) {
      if (c.rank == best) tied.push_back(c);
    }
    if (tied.size() == 1) return tied.front().id;
    if (tied.size() > kSkillAmbiguityListed) tied.resize(kSkillAmbiguityListed);
    return err(skill_refusal(skill_ambiguity(
        "Skill name '" + name +
            "' is ambiguous. Provide skill_id or use a more specific name. Candidates:",
        tied)));
  }
  if (workspace) {
    // The match is a last resort: its failure reads as no match.
    std::vector<SkillNameCandidate> matched;
    if (auto reply = client::match_skills(call.handles.client, name, workspace,
                                          kSkillLookupMatchLimit)) {
      const nlohmann::json& value = reply->get();
      if (value.is_array()) {
        matched = skill_candidates_from_items(value);
      } else if (value.is_object() && value.contains("items")) {
        matched = skill_candidates_from_items(value["items"]);
      }
    }
    if (matched.size() == 1) return matched.front().id;
    if (matched.size() > 1) {
      if (matched.size() > kSkillAmbiguityListed) matched.resize(kSkillAmbiguityListed);
      return err(skill_refusal(skill_ambiguity(
          "Skill name '" + name +
              "' is ambiguous. Provide skill_id or a more specific name. Matching skills:",
          matched)));
    }
  }
  return err(skill_refusal("Skill '" + name + "' not found. Provide a different name or skill_id."));
}

ToolOutcome skill_get_action(const SkillCall& call, const SkillInput& input) {
  auto id = resolve_skill_id(call, input, "get");
  if (!id) return err(std::move(id).error());
  auto reply = client::get_skill(call.handles.client, *id);
  if (!reply) return err(std::move(reply).error());
  nlohmann::json value = reply->take();
  std::string text = render_skill_detail(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome skill_delete_action(const SkillCall& call, const SkillInput& input) {
  auto id = resolve_skill_id(call, input, "delete");
  if (!id) return err(std::move(id).error());
  auto reply = client::delete_skill(call.handles.client, *id);
  if (!reply) return err(std::move(reply).error());
  return skill_text_result("Skill " + id->to_string() + " deleted.");
}

types::ClientError skill_invalid_action(std::string_view lowered) {
  std::string valid;
  for (std::string_view name : SKILL_ACTIONS) {
    if (!valid.empty()) valid += ", ";
    valid += name;
  }
  return skill_refusal("Invalid action: '" + std::string(lowered) + "'. Valid actions: " + valid);
}

ToolOutcome dispatch_skill_action(const SkillCall& call, const SkillInput& input) {
  const std::string action = types::unicode_lowercase(input.action);
  if (action == "list") return skill_list_action(call, input);
  if (action == "get") return skill_get_action(call, input);
  if (action == "create") return skill_create_action(call, input);
  if (action == "update") return skill_update_action(call, input);
  if (action == "supersede") return skill_supersede_action(call, input);
  if (action == "run") return run_skill_action(call, input);
  if (action == "delete") return skill_delete_action(call, input);
  if (action == "import") return skill_import_action(call, input);
  if (action == "export") return skill_export_action(call, input);
  if (action == "share") return skill_share_action(call, input);
  return err(skill_invalid_action(action));
}

}  // namespace qx::tools
