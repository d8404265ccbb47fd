/*
 * Turns one update_plan call into a single plan update request, after working out which plan is
 * meant. A plan_id that parses as a UUID is used directly; other text, or a query, goes through
 * scope resolution, a plan listing and candidate selection to reach an id. Linked items are
 * normalized before the request goes out, so bad input there stops the call with the plan
 * unchanged. The reply is then turned into text plus JSON, led by a note when the plan was found
 * by lookup. Failures at any step return early as a ClientError.
 */
#include <nlohmann/json.hpp>

#include "mcp-client/calls/plans.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/plans/plan_linked_items.hpp"
#include "mcp-tools/domains/plans/plan_selection.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Applies only when the input has no limit; a limit that is given goes into the query unchanged.
constexpr std::int64_t kUpdatePlanLookupLimit = 100;

types::ClientError update_plan_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// `note` is set only when the id came from a lookup; run_update_plan then puts it on the first
// line of the reply text, so the caller sees which words were matched.
struct UpdateTarget {
  types::Uuid plan_id;
  std::optional<std::string> note;
};

// A plan_id that is a UUID returns before any scope or request work, so it needs no workspace and
// its existence is first tested by the update itself.
Result<UpdateTarget, types::ClientError> update_plan_target(const UpdatePlanInput& input,
                                                            const PlanToolHandles& handles) {
  const std::string_view plan_id =
      input.plan_id ? types::trim_white_space(*input.plan_id) : std::string_view();
  // A present `query` hides `title_query`, even when blank.
  const std::optional<std::string>& lookup_source = input.query ? input.query : input.title_query;
  std::string lookup =
      lookup_source ? std::string(types::trim_white_space(*lookup_source)) : std::string();
  // Text in plan_id that is no UUID replaces the query as lookup text: plan_id "roadmap" with
  // query "beta" searches for "roadmap".
  if (!plan_id.empty()) {
    if (auto parsed = types::Uuid::parse(plan_id)) return UpdateTarget{*parsed, std::nullopt};
    lookup = std::string(plan_id);
  }
  if (lookup.empty()) {
    return err(update_plan_refusal("plan_id, query, or title is required for update_plan"));
  }
  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return err(std::move(scope).error());
  // Only the workspace is mandatory for a lookup; a missing project is passed on as absent.
  if (!scope->workspace_id) {
    return err(update_plan_refusal(
        "workspace_id is required to resolve plans. Run init(folder_path=\"...\") or pass "
        "workspace_id."));
  }
  auto listed = client::list_plans_request(
      handles.client,
      client::PlanListQuery{scope->workspace_id, scope->project_id, lookup, std::nullopt,
                            input.limit.value_or(kUpdatePlanLookupLimit)});
  if (!listed) return err(std::move(listed).error());
  // `replies` holds a pointer to this value, so it has to stay alive through the selection.
  const json reply = listed->take();
  const json* replies[] = {&reply};
  const std::optional<json> chosen = select_plan_candidate(replies, lookup);
  if (!chosen) {
    return err(update_plan_refusal("No plan found matching '" + lookup +
                                   "'. Try session(action=\"list_plans\", query=\"" + lookup +
                                   "\") to inspect candidates."));
  }
  // The id comes from service data, so a missing or malformed one ends in a refusal instead of an
  // update.
  const std::string* id = types::json_string_member(*chosen, "id");
  if (id == nullptr) return err(update_plan_refusal("Resolved plan is missing an id"));
  auto parsed = types::Uuid::parse(*id);
  if (!parsed) return err(update_plan_refusal("Resolved plan has an invalid id"));
  return UpdateTarget{*parsed,
                      "Resolved plan matching '" + lookup + "'. No manual plan_id was required."};
}

}  // namespace

const ToolDeclaration UPDATE_PLAN_TOOL{
    .name = "update_plan",
    .title = "Update Plan",
    .description = "Update a plan's title, description, status, goals, steps, or linked items.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<UpdatePlanInput>,
    .schema_description = "Update a plan",
};

// The target is resolved first, so with both a bad target and bad linked items the caller hears
// about the target.
ToolOutcome run_update_plan(const UpdatePlanInput& input, const PlanToolHandles& handles) {
  auto target = update_plan_target(input, handles);
  if (!target) return err(std::move(target).error());
  auto linked = normalize_plan_linked_items(input.linked_items.items);
  if (!linked) return err(std::move(linked).error());

  client::PlanUpdate update{.title = input.title,
                            .description = input.description,
                            .status = input.status,
                            .goals = input.goals,
                            .steps = std::nullopt,
                            .linked_items = std::nullopt};
  if (input.steps) update.steps = types::JsonValue(plan_steps_json(*input.steps));
  // Two layers: the outer result was checked for failure above, the inner one says whether there
  // are linked items to send. Without them the field stays nullopt.
  if (*linked) update.linked_items = types::JsonValue(**linked);

  auto updated = client::client_update_plan(handles.client, target->plan_id, update);
  if (!updated) return err(std::move(updated).error());
  json reply = updated->take();
  restore_reply_linked_items(*linked, reply);

  // `title` points into `reply`, so the text has to be finished before `reply` is moved into the
  // result.
  const std::string* title = types::json_string_member(reply, "title");
  std::string text = target->note ? *target->note + "\n" : std::string();
  text += "Plan updated: " + (title ? *title : std::string("Untitled")) +
          "\nLinked refs: linked_items supports doc|diagram|runbook|handoff.";
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

std::shared_ptr<BoundTool> make_update_plan_tool(PlanToolHandles handles) {
  return bind_tool<UpdatePlanInput>(UPDATE_PLAN_TOOL, UpdatePlanTool{std::move(handles)});
}

}  // namespace qx::tools
