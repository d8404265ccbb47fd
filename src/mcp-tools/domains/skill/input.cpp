#include "mcp-tools/domains/skill/input.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

constexpr std::string_view kSkillInputRepairPolicies[] = {"none", "suggest", "auto"};
constexpr std::string_view kSkillInputScopes[] = {"personal", "team", "public", "all"};
constexpr std::string_view kSkillInputStatuses[] = {"active", "draft", "archived"};
constexpr std::string_view kSkillInputFormats[] = {"auto",        "json",      "markdown",
                                                   "skills_md",   "cursorrules", "claude_md",
                                                   "aider",       "zip"};

}  // namespace

const j::Record& describe(const SkillInput*) {
  using S = SkillInput;
  using T = j::SchemaType;
  static constexpr j::Field fields[] = {
      j::field<&S::action>("action").facts(
          {.description = "The action to perform", .words = SKILL_ACTIONS}),
      j::field<&S::skill_id>("skill_id").facts({.description = "Skill ID (UUID)"}),
      j::field<&S::name>("name").facts({.description = "Skill name (slug, e.g. 'deploy-checker')"}),
      j::field<&S::title>("title").facts({.description = "Skill display title"}),
      j::field<&S::description>("description").facts({.description = "Skill description"}),
      j::field<&S::instruction_body>("instruction_body")
          .facts({.description = "Markdown instruction text (the prompt)"}),
      j::field<&S::trigger_patterns>("trigger_patterns")
          .facts({.description = "Keywords/phrases for auto-activation"}),
      j::field<&S::trigger_regex>("trigger_regex")
          .facts({.description = "Optional regex for advanced trigger matching"}),
      j::field<&S::categories>("categories").facts({.description = "Tags for discovery/filtering"}),
      j::field<&S::actions>("actions").facts(
          {.description = "Action steps array [{type, tool, params, ...}]",
           .type = T::object,
           .open = true}),
      j::field<&S::capability_manifest>("capability_manifest")
          .facts({.description = "Structured capability manifest describing runtime, tools, "
                                 "filesystem, network, UI, and repair requirements",
                  .type = T::object,
                  .open = true}),
      j::field<&S::params>("params").facts(
          {.description = "Parameters passed to skill execution", .type = T::object, .open = true}),
      j::field<&S::dry_run>("dry_run").facts({.description = "Preview execution without running"}),
      j::field<&S::repair_policy>("repair_policy")
          .facts({.description = "Override repair behavior for this run",
                  .words = kSkillInputRepairPolicies}),
      j::field<&S::scope>("scope").facts(
          {.description = "Visibility scope. For action='share', only team or public are allowed.",
           .words = kSkillInputScopes}),
      j::field<&S::status>("status").facts(
          {.description = "Skill status. Defaults to 'active' on create when omitted; pass "
                          "'draft' to save as a draft.",
           .words = kSkillInputStatuses}),
      j::field<&S::is_personal>("is_personal").facts({.description = "Whether skill is personal"}),
      j::field<&S::priority>("priority").facts(
          {.description = "Skill priority 0-100 (higher = matched first)"}),
      j::field<&S::content>("content").facts({.description = "Content string for import"}),
      j::field<&S::file_path>("file_path").facts({.description = "Local file path for import"}),
      j::field<&S::format>("format").facts(
          {.description = "Import/export format", .words = kSkillInputFormats}),
      j::field<&S::source_tool>("source_tool")
          .facts({.description = "Source tool name (for import provenance)"}),
      j::field<&S::source_file>("source_file")
          .facts({.description = "Source filename (for import provenance)"}),
      j::field<&S::skill_ids>("skill_ids").facts({.description = "Skill IDs for export"}),
      j::field<&S::change_summary>("change_summary")
          .facts({.description = "Summary of changes (for version history)"}),
      j::field<&S::superseded_by>("superseded_by")
          .facts({.description = "Replacement skill (name or id), recorded when action='supersede'"}),
      j::field<&S::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID (UUID). Reuse the current workspace_id returned by "
                                 "init/context when overriding session scope."}),
      j::field<&S::project_id>("project_id")
          .facts({.description = "Project ID (UUID). For project-scoped skills, pass the current "
                                 "project_id returned by init/context instead of guessing."}),
      j::field<&S::target_project>("target_project")
          .facts({.description = "Target child project by folder name or project name (e.g. "
                                 "'quorvelantrix', 'mcp-server'). Use this only after init from "
                                 "a multi-project parent folder."}),
      j::field<&S::query>("query").facts({.description = "Search query"}),
      j::field<&S::category>("category").facts({.description = "Filter by category tag"}),
      j::field<&S::limit>("limit").facts({.description = "Max results to return"}),
      j::field<&S::folder_path>("folder_path").facts({.unpublished = true}),
  };
  static constexpr j::Record record{"SkillInput", fields};
  return record;
}

}  // namespace qx::tools
