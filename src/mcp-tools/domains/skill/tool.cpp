/*
 * Declares the skill tool as compile-time data and binds that data to a handler. SKILL_TOOL
 * gathers the titles, search card, texts and input record; the definition, the schema and the
 * bound tool are derived from it, so they have to agree with one another through it. At run time a
 * call enters through SkillTool, which pairs its stored handles with the caller's context and
 * leaves the choice of action to dispatch_skill_action.
 */
#include "mcp-tools/domains/skill/tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/skill/dispatch.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

constexpr ActionTitle kSkillToolActions[] = {
    {"create", "Saving skill to Quorvelantrix"},
    {"update", "Updating skill in Quorvelantrix"},
    {"delete", "Deleting skill in Quorvelantrix"},
    {"list", "Listing Quorvelantrix skills"},
    {"get", "Loading Quorvelantrix skill"},
    {"run", "Running Quorvelantrix skill"},
    {"import", "Importing skills into Quorvelantrix"},
};
constexpr DisplayTitles kSkillToolTitles{"Running Quorvelantrix skill",
                                         "Quorvelantrix skill complete", kSkillToolActions};

constexpr std::string_view kSkillToolAliases[] = {"skills", "skill locker",
                                                  "reusable instructions", "run skill"};
constexpr std::string_view kSkillToolTags[] = {"skill", "instructions", "actions", "portable",
                                               "import"};
constexpr std::string_view kSkillToolExamples[] = {
    "list available skills", "run the deploy-checker skill", "import skills from CLAUDE.md"};
// Filled by position, not by name. The three lists at the end are plain string_view arrays, so
// only their order here tells aliases, tags and examples apart.
constexpr SearchCard kSkillToolCard{
    "fast",
    true,
    true,
    "Manage and execute reusable skills (instruction + action bundles). Import skills from "
    "other tools, create custom skills, execute skill actions.",
    "Do not use for one-off instructions or session-scoped memory \u2014 use session capture "
    "or flash for those.",
    kSkillToolAliases,
    kSkillToolTags,
    kSkillToolExamples};

constexpr std::string_view kSkillToolDescription =
    "Manage and execute reusable skills (instruction + action bundles). Skills are portable "
    "across projects, sessions, and tools. Reuse the current project_id from init/context for "
    "project-scoped skills instead of guessing. Use 'list' to browse, 'create' to define, 'run' "
    "to execute, 'import' to bring skills from other tools, 'supersede' to retire a stale skill "
    "(archives it so it stops surfacing).";

}  // namespace

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// constexpr would otherwise be local to this file. It holds the addresses of the titles and the
// card, so those need static storage.
constexpr ToolDeclaration SKILL_TOOL{
    .name = "skill",
    .title = "Skill",
    .description = kSkillToolDescription,
    .category = ToolCategory::Memory,
    .annotations = DESTRUCTIVE,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kSkillToolTitles,
              .card = &kSkillToolCard},
    .input = &types::json::record_of<SkillInput>,
    .schema_description = "Manage reusable skills (instruction + action bundles)",
};

const ToolDefinition& skill_tool_definition() {
  static const ToolDefinition definition = definition_of(SKILL_TOOL);
  return definition;
}

nlohmann::json skill_tool_input_schema() {
  return input_schema_of(types::json::record_of<SkillInput>(), SKILL_TOOL.schema_description);
}

ToolOutcome SkillTool::operator()(const SkillInput& input, ToolContext& context) const {
  return dispatch_skill_action(SkillCall{handles, context}, input);
}

// The handles are moved into the handler, so the bound tool holds them itself and does not depend
// on the caller's object.
std::shared_ptr<BoundTool> make_skill_tool(SkillToolHandles handles) {
  return bind_tool<SkillInput>(SKILL_TOOL, SkillTool{std::move(handles)});
}

}  // namespace qx::tools
