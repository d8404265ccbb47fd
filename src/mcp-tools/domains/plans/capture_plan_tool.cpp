/*
 * Saves an implementation plan and, unless told not to, creates tasks linked to it.
 * run_capture_plan refuses bad input and collects quality warnings before it contacts the client,
 * then settles the scope, ownership and linked items. It creates the plan, with one more try if
 * the scope can be recovered, and uses the id from the reply to create the tasks. The reply JSON
 * is extended with status, warnings and task results, and the text summary reads its counts back
 * from that JSON, so the two agree. Validation must run first, because later steps dereference the
 * step list unchecked.
 */
#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/plans.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/plans/plan_linked_items.hpp"
#include "mcp-tools/domains/plans/plan_linked_tasks.hpp"
#include "mcp-tools/domains/plans/plan_tools.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_alphanumeric.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Counted in characters, not bytes, on the trimmed title: 200 pass and 201 are refused.
constexpr std::size_t kPlanItemTitleChars = 200;

constexpr DisplayTitles kCapturePlanTitles{"Saving plan to Quorvelantrix",
                                           "Plan saved to Quorvelantrix"};
constexpr std::string_view kCapturePlanAliases[] = {"save plan", "capture plan", "store plan",
                                                    "persist plan"};
constexpr std::string_view kCapturePlanTags[] = {"session", "plan", "write", "save", "tasks"};
constexpr std::string_view kCapturePlanExamples[] = {"save this implementation plan",
                                                     "capture plan and create linked tasks",
                                                     "persist the plan to Quorvelantrix"};
constexpr SearchCard kCapturePlanCard{
    "medium",
    false,
    false,
    "Save the canonical implementation plan to Quorvelantrix and create linked tasks by "
    "default.",
    "Do not use for generic notes, docs, or tickets.",
    kCapturePlanAliases,
    kCapturePlanTags,
    kCapturePlanExamples};

types::ClientError capture_plan_refusal(std::string text) {
  return types::ClientError(types::ClientError::Validation{std::move(text)});
}

// Decodes the text one UTF-8 character at a time, so letters and digits of other scripts count as
// well as ASCII ones.
bool has_alphanumeric(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const types::Utf8Char c = types::decode_utf8_at(text, i);
    if (types::is_unicode_alphanumeric(c.code_point)) return true;
    // A decode that reports length 0 still moves on by one byte; without that the loop would never
    // end.
    i += c.length == 0 ? 1 : c.length;
  }
  return false;
}

// Fewer than `chars` characters or fewer than `words` words, blank included.
bool text_is_thin(const std::optional<std::string>& text, std::size_t chars, std::size_t words) {
  if (!text) return true;
  const std::string_view trimmed = types::trim_white_space(*text);
  // Both minimums must be met. With limits of 50 characters and 8 words, one unbroken 60-character
  // word is still thin, and so are eight words that come to 30 characters.
  return trimmed.empty() || types::count_scalar_values(trimmed) < chars ||
         types::split_white_space(trimmed).size() < words;
}

// Stops at the first problem, so a caller sees one refusal at a time. Success guarantees that
// steps.items holds at least one step and that each step has a non-blank id, a usable title and a
// non-blank description.
Result<void, types::ClientError> validate_capture_plan(const CapturePlanInput& input) {
  if (types::trim_white_space(input.title).empty()) return err(capture_plan_refusal("title is required"));
  if (!input.steps.items || input.steps.items->empty()) {
    return err(capture_plan_refusal(
        "capture_plan requires at least one structured step with id, title, order, and "
        "description. Do not save plans as generic memory events."));
  }
  for (const PlanStep& step : *input.steps.items) {
    if (types::trim_white_space(step.id).empty()) {
      return err(capture_plan_refusal("each plan step requires a non-empty id"));
    }
    if (auto problem = plan_item_title_problem(step.title)) {
      return err(capture_plan_refusal("plan step '" + step.id + "' has an unusable title: " +
                                      *problem));
    }
    if (!step.description || types::trim_white_space(*step.description).empty()) {
      return err(capture_plan_refusal("plan step '" + step.id +
                                      "' requires a description that captures scope, concrete "
                                      "work, and verification"));
    }
  }
  // Task titles are checked whenever tasks are given, even with create_tasks=false. A missing task
  // description is not refused; it leads to a warning instead.
  if (input.tasks.items) {
    for (const CapturePlanTaskInput& task : *input.tasks.items) {
      if (auto problem = plan_item_title_problem(task.title)) {
        return err(capture_plan_refusal("linked plan task has an unusable title: " + *problem));
      }
    }
  }
  return {};
}

// Gathers advice that never blocks the save. Call it after validate_capture_plan, since the loop
// over the steps dereferences steps.items without a check.
std::vector<std::string> plan_quality_warnings(const CapturePlanInput& input) {
  std::vector<std::string> warnings;
  if (text_is_thin(input.description, 80, 10)) {
    warnings.emplace_back(
        "Plan description is thin; include scope, constraints, affected areas, and "
        "verification.");
  }
  if (!input.goals.items || input.goals.items->empty()) {
    warnings.emplace_back("Plan goals are missing; include success criteria as goals.");
  }
  for (const PlanStep& step : *input.steps.items) {
    if (text_is_thin(step.description, 50, 8)) {
      warnings.push_back("Step '" + step.id +
                         "' description is thin; include files/modules, acceptance criteria, "
                         "and test expectations.");
    }
  }
  if (input.tasks.items) {
    for (const CapturePlanTaskInput& task : *input.tasks.items) {
      if (text_is_thin(task.description, 50, 8)) {
        warnings.push_back("Task '" + task.title +
                           "' description is thin; include concrete work, acceptance criteria, "
                           "and verification.");
      }
    }
  }
  // An unset create_tasks does not compare equal to false, so the warning appears when the caller
  // explicitly turned tasks off and not when the field was left out.
  if (input.create_tasks == false) {
    warnings.emplace_back(
        "create_tasks=false leaves the plan without linked tasks; create tasks with plan_id and "
        "plan_step_id before starting work.");
  }
  return warnings;
}

// Looks two levels down, into the linked_task_creation object that run_capture_plan puts in the
// reply, and gives null when that object is absent.
const json* linked_task_member(const json& reply, std::string_view key) {
  const json* creation = types::json_member(reply, "linked_task_creation");
  return creation != nullptr ? types::json_member(*creation, key) : nullptr;
}

// Reads a count without throwing on an odd type: null, -1, 2.5 and "3" all give 0. The unsigned
// case comes first because nlohmann also reports unsigned values as integers, and reading a very
// large one as signed would go wrong.
std::size_t count_or_zero(const json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::size_t>(value->get<std::int64_t>());
  return 0;
}

std::size_t length_or_zero(const json* value) {
  return value != nullptr && value->is_array() ? value->size() : 0;
}

}  // namespace

// Returns the reason a title is unusable, or nullopt if it is fine. The checks run on the trimmed
// title from cheap to subtle: empty, multi-line, too long, no letter or digit, and last a bare
// file path. A trailing newline is trimmed away first, so it does not count as a second line.
std::optional<std::string> plan_item_title_problem(std::string_view raw_title) {
  const std::string_view title = types::trim_white_space(raw_title);
  if (title.empty()) return "title is empty";
  if (title.find('\n') != std::string_view::npos) {
    return "title spans multiple lines \u2014 use a short single-line title and put detail in "
           "the description";
  }
  const std::size_t chars = types::count_scalar_values(title);
  if (chars > kPlanItemTitleChars) {
    return "title is " + std::to_string(chars) +
           " chars \u2014 that's a description, not a title; use a short title and move the "
           "detail into the description";
  }
  if (!has_alphanumeric(title)) {
    return "title has no letters or digits (e.g. \"--\") \u2014 use a descriptive title";
  }
  // Inner white space means the title is more than a path, so "Fix src/app.cpp" is accepted here.
  if (types::has_white_space(title)) return std::nullopt;
  std::size_t chunks = 0;
  std::size_t start = 0;
  // Counts the non-empty pieces between slashes of either kind, so "/etc//hosts" has two. The loop
  // runs one past the last character to close the final piece, and the end test comes first so
  // that title[i] is never read out of range.
  for (std::size_t i = 0; i <= title.size(); ++i) {
    if (i == title.size() || title[i] == '/' || title[i] == '\\') {
      if (i > start) ++chunks;
      start = i + 1;
    }
  }
  if (chunks < 2) return std::nullopt;
  const bool anchored = title.starts_with("/") || title.starts_with("./") ||
                        title.starts_with("../") || title.starts_with("~/");
  // Two or more pieces imply at least one separator, so the search cannot fail here. For a title
  // ending in a slash, `last` is empty and has no extension.
  const std::size_t cut = title.find_last_of("/\\");
  const std::string_view last = title.substr(cut + 1);
  const std::size_t dot = last.rfind('.');
  // The dot must have text on both sides: "app.cpp" has an extension, ".env" and "notes." do not.
  const bool extension = dot != std::string_view::npos && dot != 0 && dot + 1 != last.size();
  // Lets through pairs such as "CI/CD" or "auth/login", which read as words. "src/app.cpp" is
  // refused for its extension, "/etc/hosts" for its leading slash, and "a/b/c" for having three
  // pieces.
  if (chunks == 2 && !anchored && !extension) return std::nullopt;
  return "title \"" + std::string(title) + "\" is a bare file path \u2014 describe the work (e.g. " +
         "\"Update " + std::string(last) + "\") and reference the path in the description";
}

// Holds the addresses of kCapturePlanTitles and kCapturePlanCard, so those must keep static
// storage. The input schema comes from CapturePlanInput, the same type that make_capture_plan_tool
// binds.
const ToolDeclaration CAPTURE_PLAN_TOOL{
    .name = "capture_plan",
    .title = "Capture Plan",
    .description =
        "Save the canonical Quorvelantrix implementation plan. Use this instead of "
        "session(action=\"capture\", event_type=\"plan\") or memory events. Provide a detailed "
        "description, goals, structured steps, and linked task details; by default the tool "
        "creates one linked task per step with plan_id and plan_step_id.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Standard, .consolidated = true},
              .titles = &kCapturePlanTitles,
              .card = &kCapturePlanCard},
    .input = &types::json::record_of<CapturePlanInput>,
    .schema_description =
        "Capture a comprehensive implementation plan and create linked tasks by default",
};

ToolOutcome run_capture_plan(const CapturePlanInput& input, const PlanToolHandles& handles) {
  if (auto valid = validate_capture_plan(input); !valid) return err(std::move(valid).error());
  const std::vector<std::string> warnings = plan_quality_warnings(input);
  const bool create_tasks = input.create_tasks.value_or(true);
  // Prepared from the input alone, before the plan exists; the plan id is supplied later, when
  // create_linked_tasks runs.
  const std::vector<PreparedLinkedTask> prepared =
      create_tasks ? prepare_linked_tasks(input) : std::vector<PreparedLinkedTask>{};

  const ScopeServices services{handles.client, handles.sessions};
  auto resolved = resolve_validated_scope(services, input.workspace_id, input.project_id);
  if (!resolved) return err(std::move(resolved).error());
  ValidatedScope scope = std::move(resolved).value();

  // An explicit is_personal wins. Otherwise the plan is personal if the session is in personal
  // scope or has team context disabled, with both flags read from one snapshot. Without a session
  // manager it stays false.
  bool personal = false;
  if (input.is_personal) {
    personal = *input.is_personal;
  } else if (handles.sessions) {
    const session::SessionSnapshot snapshot = handles.sessions->snapshot_state();
    personal = snapshot.personal_scope || snapshot.team_context_disabled;
  }
  // Done before the create request, so a linked item that cannot be normalised refuses the call
  // while nothing has been saved yet.
  auto linked = normalize_plan_linked_items(input.linked_items.items);
  if (!linked) return err(std::move(linked).error());

  // The reported duration starts here, so it covers plan creation, a possible retry and the linked
  // tasks, but not validation or the first scope lookup.
  const auto started = std::chrono::steady_clock::now();
  // Builds the request afresh for a given scope, so the retry differs from the first attempt in
  // workspace and project alone. `*linked` is an optional inside the result; when it is empty,
  // JSON null is sent.
  auto request_for = [&](const ValidatedScope& s) {
    return client::CreatePlanRequest{
        .title = input.title,
        .description = input.description,
        .goals = types::json_or_null(input.goals.items),
        .steps = plan_steps_json(*input.steps.items),
        .tags = types::json_or_null(input.tags.items),
        .linked_items = *linked ? **linked : json(nullptr),
        .workspace_id = s.workspace_id,
        .project_id = s.project_id,
        .is_personal = personal,
    };
  };
  auto created = client::client_create_plan(handles.client, request_for(scope));
  if (!created) {
    // One retry at most. The recovered scope replaces `scope`, so the tasks, the scope annotation
    // and the note below all use the workspace and project the plan was really saved in. A second
    // failure is returned as it is.
    auto recovered = recover_stale_scope(std::move(created).error(), services,
                                         input.workspace_id, input.project_id);
    if (!recovered) return err(std::move(recovered).error());
    scope = std::move(recovered).value();
    created = client::client_create_plan(handles.client, request_for(scope));
    if (!created) return err(std::move(created).error());
  }
  json reply = created->take();

  const std::string* id = types::json_string_member(reply, "id");
  const std::string plan_id = id != nullptr ? *id : std::string("unknown");
  // Task failures do not fail the call, since the plan is already saved by now. They are carried
  // in the outcome and appear in the text as a number of task errors.
  const LinkedTaskOutcome outcome =
      create_linked_tasks(handles.client, plan_id, prepared, scope.workspace_id,
                          scope.project_id, input.is_personal);
  restore_reply_linked_items(*linked, reply);
  // Keyed writes throw on arrays and scalars, so these members are added to an object reply alone.
  // They must be set before the text is built, which looks them up again.
  if (reply.is_object()) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    reply["operation_status"] = json{{"operation", "capture_plan"},
                                     {"state", "completed"},
                                     {"duration_ms", ms < 0 ? 0 : ms}};
    reply["user_visibility_hint"] =
        json{{"announce_now", "Plan saved successfully."},
             {"note", "For slower plan saves, provide an in-progress update before running "
                      "capture_plan."}};
    reply["plan_quality_warnings"] = warnings;
    // Passes the raw optional rather than the defaulted create_tasks, which keeps an omitted flag
    // distinct from an explicit true.
    reply["linked_task_creation"] = render_linked_task_creation(input.create_tasks, outcome);
  }
  annotate_result_with_scope_recovery(reply, scope);

  std::string text =
      "Plan created: " + input.title + " (ID: " + plan_id + ")\nLinked tasks created: " +
      std::to_string(count_or_zero(linked_task_member(reply, "created_count"))) +
      ". Task errors: " + std::to_string(length_or_zero(linked_task_member(reply, "errors"))) +
      ". Plan quality warnings: " +
      std::to_string(length_or_zero(types::json_member(reply, "plan_quality_warnings"))) +
      ".\nLinked refs: use linked_items with kinds doc|diagram|runbook|handoff (indexed kind+id "
      "refs).\nProgress: completed.";
  if (scope.note) text = *scope.note + "\n" + text;
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

std::shared_ptr<BoundTool> make_capture_plan_tool(PlanToolHandles handles) {
  return bind_tool<CapturePlanInput>(CAPTURE_PLAN_TOOL, CapturePlanTool{std::move(handles)});
}

}  // namespace qx::tools
