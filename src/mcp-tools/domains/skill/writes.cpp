/*
 * Creates, updates and supersedes skills through the client. Create checks its required fields
 * locally, then resolves project and workspace before it builds the body; update and supersede
 * both resolve an id and send a partial change through update_skill. Superseding is therefore an
 * update that archives the skill and records a note, not a deletion. Each action stops at its
 * first error and otherwise reports success as a short text.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/skills.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/skill/call.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::size_t kSkillCreateBodyMinChars = 40;

// Needs name and instruction_body to be set, since both are dereferenced; skill_create_action
// checks them first. The title falls back to the name and the status to "active". Missing trigger
// patterns become an empty list, while missing categories stay unset. The configured default
// workspace and project are used only where the passed id is empty.
client::SkillCreateBody skill_create_body(const SkillInput& input,
                                          const std::optional<types::Uuid>& workspace,
                                          const std::optional<types::Uuid>& project,
                                          const types::ClientConfig& config) {
  return {.name = *input.name,
          .title = input.title.value_or(*input.name),
          .instruction_body = *input.instruction_body,
          .description = input.description,
          .trigger_patterns = input.trigger_patterns.items.value_or(std::vector<std::string>{}),
          .trigger_regex = input.trigger_regex,
          .categories = input.categories.items,
          .actions = input.actions,
          .capability_manifest = input.capability_manifest,
          .scope = input.scope,
          .is_personal = input.is_personal,
          .priority = input.priority,
          .status = input.status.value_or("active"),
          .source_tool = input.source_tool,
          .source_file = input.source_file,
          .workspace_id =
              workspace ? workspace : types::Uuid::parse_optional(config.default_workspace_id),
          .project_id = project ? project : types::Uuid::parse_optional(config.default_project_id)};
}

// A signed 64-bit reading of the reply's `version`; anything else is 0.
std::int64_t skill_write_version(const json& reply) {
  if (!reply.is_object()) return 0;
  const auto it = reply.find("version");
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // The bound is tested before the cast because the result is signed: 9223372036854775807 is
    // kept, and one more gives 0.
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(u)
               : 0;
  }
  return it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

// A blank superseded_by counts as absent, and the note then falls to change_summary, used as given
// even when empty. A superseded_by of " v2 " gives "Superseded by v2" and wins over a
// change_summary.
std::string skill_supersede_note(const SkillInput& input) {
  if (input.superseded_by) {
    const std::string_view by = types::trim_white_space(*input.superseded_by);
    if (!by.empty()) return "Superseded by " + std::string(by);
  }
  if (input.change_summary) return *input.change_summary;
  return "Superseded";
}

}  // namespace

ToolOutcome skill_create_action(const SkillCall& call, const SkillInput& input) {
  if (!input.name) return err(skill_refusal("'name' is required for create"));
  if (!input.instruction_body) return err(skill_refusal("'instruction_body' is required for create"));
  const bool has_patterns = input.trigger_patterns.items && !input.trigger_patterns.items->empty();
  // The emptiness test stays in the same expression as value_or, whose temporary string is gone
  // once the expression ends. A regex of white space alone counts as none.
  if (!has_patterns &&
      types::trim_white_space(input.trigger_regex.value_or("")).empty()) {
    return err(skill_refusal("Create skill requires at least one trigger pattern or trigger_regex."));
  }
  // Counts characters, not bytes: twenty two-byte letters fill 40 bytes but count as 20 and are
  // refused, while exactly 40 characters pass. Trimming serves this check only; the body is sent
  // with its outer white space.
  if (types::count_scalar_values(types::trim_white_space(*input.instruction_body)) <
      kSkillCreateBodyMinChars) {
    return err(skill_refusal("Create skill requires instruction_body with at least 40 characters."));
  }
  // Resolved after the local checks, so an incomplete call ends before this step. An empty project
  // is no error and leaves the configured default to apply.
  auto project = resolve_skill_target_project(call, input);
  if (!project) return err(std::move(project).error());
  // Only a team skill falls back to the session's workspace; compared as
  // given, so "Team" does not.
  std::optional<types::Uuid> workspace;
  if (input.scope && *input.scope == "team") {
    workspace = resolve_skill_workspace(call, input.workspace_id);
  } else {
    workspace = types::Uuid::parse_optional(input.workspace_id);
  }
  const client::SkillCreateBody body =
      skill_create_body(input, workspace, *project, call.handles.client.effective_config());
  auto reply = client::create_skill(call.handles.client, body);
  if (!reply) return err(std::move(reply).error());
  const json& value = reply->get();
  // The service has accepted the create by now, so a reply without a string id still counts as
  // success and shows "?" instead.
  std::string id = "?";
  if (value.is_object()) {
    if (const auto it = value.find("id"); it != value.end() && it->is_string()) id = it->get<std::string>();
  }
  return skill_text_result("Skill '" + *input.name + "' created (id=" + id + ").");
}

ToolOutcome skill_update_action(const SkillCall& call, const SkillInput& input) {
  auto id = resolve_skill_id(call, input, "update");
  if (!id) return err(std::move(id).error());
  // Optional fields are copied as they are: one the caller left out stays unset, with no default
  // filled in as create does. The input's name is not among them.
  client::SkillUpdateRequest update;
  update.title = input.title;
  update.description = input.description;
  update.instruction_body = input.instruction_body;
  update.trigger_patterns = input.trigger_patterns.items;
  update.trigger_regex = input.trigger_regex;
  update.categories = input.categories.items;
  update.actions = input.actions;
  update.capability_manifest = input.capability_manifest;
  update.scope = input.scope;
  update.status = input.status;
  update.is_personal = input.is_personal;
  update.priority = input.priority;
  update.change_summary = input.change_summary;
  auto reply = client::update_skill(call.handles.client, *id, update);
  if (!reply) return err(std::move(reply).error());
  return skill_text_result("Skill " + id->to_string() + " updated (version=" +
                          std::to_string(skill_write_version(reply->get())) + ").");
}

ToolOutcome skill_supersede_action(const SkillCall& call, const SkillInput& input) {
  auto id = resolve_skill_id(call, input, "supersede");
  if (!id) return err(std::move(id).error());
  const std::string note = skill_supersede_note(input);
  // Only the status and the note are sent; a title, body or scope given in the same input has no
  // effect here.
  client::SkillUpdateRequest update;
  update.status = "archived";
  update.change_summary = note;
  auto reply = client::update_skill(call.handles.client, *id, update);
  if (!reply) return err(std::move(reply).error());
  return skill_text_result("Skill " + id->to_string() + " superseded (status=archived; " + note +
                          "). It will no longer surface in matched skills or skill search.");
}

}  // namespace qx::tools
