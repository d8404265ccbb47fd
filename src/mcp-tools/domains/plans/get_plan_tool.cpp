/*
 * Opens one plan, found by explicit id, by query or title, or as the latest actionable plan in
 * scope. Without an id, run_get_plan lists the plans of the resolved scope, adds a workspace-wide
 * list if the caller named no project, and picks a candidate from them. The chosen id is then
 * fetched in full, and that second reply supplies the plan shown. The lists stay alive to the end
 * because they also supply the alternatives and the count of plans considered. When nothing can be
 * picked, the caller gets an ordinary reply with candidates or advice, not an error.
 */
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "mcp-client/calls/entity_relations.hpp"
#include "mcp-client/calls/plans.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/plans/plan_records.hpp"
#include "mcp-tools/domains/plans/plan_selection.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Applies when a lookup is given without a limit. With neither, no limit is sent at all.
constexpr std::int64_t kGetPlanDefaultLimit = 100;

types::ClientError get_plan_refusal(std::string_view text) {
  return types::ClientError(types::ClientError::Validation{std::string(text)});
}

// Makes blank text the same as absent text, so a plan_id of "  " leads to automatic resolution
// instead of a parse failure.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A present `query` hides `title`, even when it trims to nothing.
std::optional<std::string> get_plan_lookup(const GetPlanInput& input) {
  // A query of "  " with the title "Auth" therefore gives no lookup, and without a plan_id the
  // call falls back to the latest actionable plan.
  return input.query ? trimmed_or_none(input.query) : trimmed_or_none(input.title);
}

std::size_t array_size_or_zero(const json& value) { return value.is_array() ? value.size() : 0; }

// Gives 0 for an order that is missing, not an integer, or too large for a signed 64-bit value, so
// "2" and 2.0 both become 0. The unsigned case is separate because nlohmann counts unsigned values
// as integers too, and the range must be checked before the cast.
std::int64_t plan_step_order(const json& step) {
  const json* order = types::json_member(step, "order");
  if (order == nullptr) return 0;
  if (order->is_number_integer() && !order->is_number_unsigned()) return order->get<std::int64_t>();
  if (order->is_number_unsigned() &&
      order->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(order->get<std::uint64_t>());
  }
  return 0;
}

// Keeps the order of the array and does not sort: steps with orders 2 and 1 print as "2." and then
// "1.". A missing or non-array member gives no section, while an empty array still gives the
// heading.
std::string plan_steps_section(const json& plan) {
  const json* steps = types::json_member(plan, "steps");
  if (steps == nullptr || !steps->is_array()) return {};
  std::string out = "Steps:\n";
  for (const json& step : *steps) {
    const std::string* title = types::json_string_member(step, "title");
    out += std::to_string(plan_step_order(step)) + ". " + (title ? *title : "Untitled") + "\n";
  }
  return out + "\n";
}

// Other actionable plans in candidate order, without the resolved one.
json other_actionable_plans(std::span<const json* const> replies, const std::string& resolved_id) {
  json others = json::array();
  std::unordered_set<std::string> seen;
  for (const json* reply : replies) {
    if (!reply->is_array()) continue;
    for (const json& plan : *reply) {
      const std::string* id = types::json_string_member(plan, "id");
      // Plans without an id are left out, since the caller could not switch to them. The id is
      // recorded before the status test, so for a plan found in both lists the first copy decides
      // whether it is offered.
      if (id == nullptr || *id == resolved_id || !seen.insert(*id).second) continue;
      if (is_terminal_plan_status(plan_status_or_default(plan))) continue;
      others.push_back(plan_summary(plan));
    }
  }
  return others;
}

// Judged from the fetched reply alone: no progress above zero and no non-empty tasks array. Steps
// are not considered, so a plan with steps but no tasks and no progress still counts as empty.
bool plan_is_empty(const json& plan) {
  if (plan_progress(plan) > 0) return false;
  const json* tasks = types::json_member(plan, "tasks");
  return !(tasks != nullptr && tasks->is_array() && !tasks->empty());
}

std::string with_scope_note(const std::optional<std::string>& note, std::string text) {
  return note ? *note + "\n" + text : text;
}

// Builds a successful reply rather than an error, so the caller can go on from the listed ids. The
// mode tells whether there are candidates, no plans for a given lookup, or no plans at all.
types::ToolResult unresolved_plan_reply(std::span<const json* const> replies,
                                        const std::optional<std::string>& lookup,
                                        const std::optional<std::string>& note) {
  json summaries = json::array();
  std::unordered_set<std::string> listed;
  for (const json& plan : merge_unique_plans(replies)) {
    if (const std::string* id = types::json_string_member(plan, "id")) {
      // Drops a repeated id. A plan without an id skips this test and is always listed.
      if (!listed.insert(*id).second) continue;
    }
    summaries.push_back(plan_summary(plan));
  }
  std::string text;
  std::string mode;
  if (!summaries.empty()) {
    mode = "no_match_candidates";
    text = "No plan title or description matched '" + lookup.value_or("") + "'. " +
           std::to_string(summaries.size()) + " plan(s) in scope \u2014 open one by id:\n" +
           render_plan_candidate_list(summaries, 15) +
           "Then call session(action=\"get_plan\", plan_id=\"<id>\", include_tasks=true).\n";
  } else if (lookup) {
    mode = "no_match_no_plans";
    text = "No plan matched '" + *lookup +
           "', and no plans exist in this scope yet.\nCapture one with "
           "session(action=\"capture_plan\", title=\"...\", steps=[...]), or pass an explicit "
           "plan_id.\n";
  } else {
    mode = "no_plans";
    text =
        "No plans found in the current workspace/project scope.\nCapture one with "
        "session(action=\"capture_plan\", title=\"...\", steps=[...]).\n";
  }
  // Read before `summaries` is moved into the resolution object, after which its size could no
  // longer be relied on.
  const std::size_t count = summaries.size();
  json resolution = {{"mode", mode},
                     {"query", types::json_or_null(lookup)},
                     {"candidate_count", count},
                     {"candidates", std::move(summaries)}};
  return tool_result_from_text_and_json(with_scope_note(note, std::move(text)),
                                        json{{"plan_resolution", std::move(resolution)}});
}

}  // namespace

// The three ways named in the description match the modes explicit_id, named_query and
// latest_actionable set in run_get_plan.
const ToolDeclaration GET_PLAN_TOOL{
    .name = "get_plan",
    .title = "Get Plan",
    .description = "Retrieve a plan by ID, by query/title, or omit plan_id to open the latest "
                   "actionable plan in scope.",
    .category = ToolCategory::Session,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full}},
    .input = &types::json::record_of<GetPlanInput>,
    .schema_description = "Get a plan",
};

ToolOutcome run_get_plan(const GetPlanInput& input, const PlanToolHandles& handles) {
  const std::optional<std::string> lookup = get_plan_lookup(input);
  const std::optional<std::string> explicit_id = trimmed_or_none(input.plan_id);
  // An explicit id beats a lookup. If both are given, the lookup has no part in choosing the plan
  // and is just echoed in plan_resolution.
  const std::string mode =
      explicit_id ? "explicit_id" : (lookup ? "named_query" : "latest_actionable");
  // Tasks are included by default when the plan is resolved for the caller, and left out by
  // default when a plan_id is given. An explicit include_tasks overrides both.
  const bool include_tasks = input.include_tasks.value_or(!explicit_id.has_value());
  // The condition groups as (limit or lookup). A limit of 20 sends 20, a lookup alone sends 100,
  // and neither sends nothing.
  const std::optional<std::int64_t> sent_limit =
      input.limit || lookup ? std::optional(input.limit.value_or(kGetPlanDefaultLimit))
                            : std::nullopt;

  std::optional<std::string> note;
  // `replies` holds pointers to this object and to the value inside workspace_reply. Both are
  // declared at function level because the pointers are used again after the else branch, and
  // neither may be reassigned once its pointer is stored.
  json project_reply;
  std::optional<json> workspace_reply;
  std::vector<const json*> replies;
  types::Uuid plan_id;
  // With an explicit id no scope is resolved and no list is requested, so `note` and `replies`
  // stay empty. Text that is not a UUID is refused before a request is made.
  if (explicit_id) {
    auto parsed = types::Uuid::parse(*explicit_id);
    if (!parsed) return err(get_plan_refusal("Invalid plan_id"));
    plan_id = *parsed;
  } else {
    auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                    input.workspace_id, input.project_id);
    if (!scope) return err(std::move(scope).error());
    if (!scope->workspace_id) {
      return err(get_plan_refusal(
          "workspace_id is required to resolve plans. Run init(folder_path=\"...\") or pass "
          "workspace_id."));
    }
    note = scope->note;
    const client::PlanListQuery query{scope->workspace_id, scope->project_id, lookup,
                                      input.status, sent_limit};
    auto scoped = client::list_plans_request(handles.client, query);
    if (!scoped) return err(std::move(scoped).error());
    project_reply = scoped->take();
    replies.push_back(&project_reply);
    // Looks across the workspace just when the caller did not name a project. A failure here is
    // ignored and the project list is used alone, whereas a failure of the first list ends the
    // call.
    if (!trimmed_or_none(input.project_id)) {
      auto wide = client::list_workspace_plans_request(handles.client, query);
      if (wide) {
        workspace_reply = wide->take();
        replies.push_back(&*workspace_reply);
      }
    }
    std::optional<json> chosen;
    // A lookup is matched against every list fetched. Without one, the latest actionable plan is
    // taken from both lists together, or from the project list if it is the only one.
    if (lookup) {
      chosen = select_plan_candidate(replies, *lookup);
    } else if (replies.size() == 2) {
      chosen = latest_actionable_in_lists(replies);
    } else {
      chosen = pick_latest_actionable(project_reply);
    }
    if (!chosen) return unresolved_plan_reply(replies, lookup, note);
    const std::string* id = types::json_string_member(*chosen, "id");
    if (id == nullptr) return err(get_plan_refusal("Latest plan is missing an id"));
    // Ids from a list reply are parsed as strictly as one from the caller, because the fetch below
    // takes a Uuid and not text.
    auto parsed = types::Uuid::parse(*id);
    if (!parsed) return err(get_plan_refusal("Latest plan has an invalid id"));
    plan_id = *parsed;
  }

  auto fetched = client::get_plan_request(handles.client, plan_id, include_tasks);
  if (!fetched) return err(std::move(fetched).error());
  json plan = fetched->take();

  const std::string resolved_id = plan_id.to_string();
  // With an explicit id there are no lists to draw on, so the alternatives are an empty array.
  const json others =
      replies.empty() ? json::array() : other_actionable_plans(replies, resolved_id);
  const bool empty = plan_is_empty(plan);

  std::string text;
  if (mode == "latest_actionable") {
    text = "Resolved latest actionable plan automatically.\nNo manual plan_id was required.\n\n";
  } else if (mode == "named_query") {
    text = "Resolved plan matching '" + *lookup + "'.\nNo manual plan_id was required.\n\n";
  }
  text += "Plan: " + plan_title_or_default(plan) + " [" + plan_status_or_default(plan) + "] (" +
          format_plan_progress(plan_progress(plan)) + "% complete)\nID: " +
          plan_id_or_unknown(plan) + "\n\n";
  text += plan_steps_section(plan);
  if (auto tasks = render_plan_tasks(plan, 20)) text += *tasks;
  if (auto linked = client::summarize_linked_items(plan)) text += "\nLinked items: " + *linked + "\n";
  std::string others_text;
  // Alternatives go into the text when the plan was picked automatically or looks empty. A named
  // match with progress leaves them out, though they are still in plan_resolution.
  if (!others.empty() && (mode == "latest_actionable" || empty)) {
    others_text = "\nOther actionable plans in scope (pass plan_id to switch):\n" +
                  render_plan_candidate_list(others, 5);
  }
  // Depends on others_text being built already, because the wording points to "the list below"
  // just when there is one. The list itself is appended after this warning.
  if (empty && mode != "explicit_id") {
    text += others_text.empty()
                ? "\nHeads up: the resolved plan has no recorded progress or tasks yet \u2014 "
                  "pass plan_id or query if you meant a different plan.\n"
                : "\nHeads up: the resolved plan has no recorded progress or tasks yet \u2014 "
                  "if you meant a different plan, pick one from the list below or pass "
                  "plan_id.\n";
  }
  text += others_text;

  if (plan.is_object()) {
    // One for an explicit id, otherwise the sum of the list lengths before duplicates are removed:
    // 3 project plans and 10 workspace plans give 13, even if they overlap.
    std::size_t considered = 1;
    if (!explicit_id) {
      considered = array_size_or_zero(project_reply);
      if (workspace_reply) considered += array_size_or_zero(*workspace_reply);
    }
    plan["plan_resolution"] = json{{"mode", mode},
                                   {"resolved_plan_id", resolved_id},
                                   {"query", types::json_or_null(lookup)},
                                   {"include_tasks", include_tasks},
                                   {"resolved_plan_empty", empty},
                                   {"alternatives", others},
                                   {"plans_considered", considered}};
  }
  return tool_result_from_text_and_json(with_scope_note(note, std::move(text)), std::move(plan));
}

std::shared_ptr<BoundTool> make_get_plan_tool(PlanToolHandles handles) {
  return bind_tool<GetPlanInput>(GET_PLAN_TOOL, GetPlanTool{std::move(handles)});
}

}  // namespace qx::tools
