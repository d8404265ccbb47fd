/*
 * Composes the workflow guidance for one client and one delivery form, as text and as JSON.
 * workflow_teaching_text picks a delivery row and a capability row, expands the step table into
 * steps with ready call strings, renders them and measures the result; teaching_to_json then turns
 * that value into an object without recomputing anything. The tables are constant and there is no
 * shared mutable state. Most lookups use an enum's numeric value as the index, so the order of
 * rows must follow the order of the enumerators.
 */
#include "mcp-types/teaching/teaching.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {
namespace {

// The limits are reported, not enforced: measure compares the finished text with them and nothing
// is shortened to fit.
struct DeliveryRow {
  std::string_view name;
  std::string_view heading;  // empty for the compact form
  std::uint64_t max_chars;
  std::uint64_t max_lines;
  std::uint64_t max_estimated_tokens;
};

// Indexed by the numeric value of TeachingDelivery, so a new enumerator needs a row at the same
// position; swapped rows would compile and hand out another form's name, heading and limits. The
// token limits are a quarter of the character limits (3000 / 4 = 750, 1600 / 4 = 400) and should
// move together with them, or the tighter of the two decides alone.
constexpr std::array<DeliveryRow, 5> kDeliveries = {{
    {"static_rules", "Core Quorvelantrix Workflow", 3000, 16, 750},
    {"lifecycle_instructions", "Quorvelantrix MCP Workflow", 3000, 12, 750},
    {"help_workflow", "Quorvelantrix Workflow", 3000, 16, 750},
    {"hook_reminder", "", 1600, 10, 400},
    {"stateless_discovery", "Quorvelantrix Stateless MCP Workflow", 3000, 12, 750},
}};

// Tool and arguments are kept apart so that build_steps can put a client's prefix before the tool
// name and the parentheses around the arguments. Steps refer to these rows by position, so a row
// inserted in the middle of kCalls renumbers those after it and the steps' lists must follow.
struct CallRow {
  std::string_view tool;
  std::string_view args;
};

// clang-format off
constexpr std::array<CallRow, 12> kCalls = {{
    {"init", R"x(folder_path="<project_path>", workspace_id="<id>", project_id="<id>")x"},
    {"context", R"x(user_message="...", session_id="<id>", workspace_id="<current_workspace_id>")x"},
    {"session", R"x(action="ground", user_message="...", session_id="<id>", workspace_id="<current_workspace_id>")x"},
    {"search", R"x(mode="auto", query="...")x"},
    {"memory", R"x(action="search", query="...")x"},
    {"memory", R"x(action="decisions", query="...")x"},
    {"session", R"x(action="get_lessons", query="...")x"},
    {"session", R"x(action="capture_plan", title="...", steps=[...], create_tasks=true)x"},
    {"session", R"x(action="capture_lesson", title="...", trigger="...", impact="...", prevention="...")x"},
    {"session", R"x(action="capture", event_type="decision", title="...", content="...")x"},
    {"entity", R"x(kind="handoff", action="create", body={"title":"...","summary":"...","scope":"...","next_steps":[...]})x"},
    {"capsule", R"x(action="create", scope="session", session_id="<current session id>", purpose="handoff")x"},
}};
// clang-format on

struct StepRow {
  // Must equal the row's own position in kSteps, because to_string finds the name by using the id
  // as an index.
  TeachingStepId id;
  std::string_view name;
  std::string_view title;
  std::string_view requirement;
  // Nonzero numbers must stay within 1 to 12, the rows of kCalls. {11, 12, 0} quotes the entity
  // and capsule calls; {5, 6, 7} fills the array and needs no ending 0.
  std::array<int, 3> calls;  // 1-based call numbers, 0 ends the list
};

// Table order is also the printed order, since both renderers number steps by position. Each step
// costs one line in either form: with a one-line notice, six steps make 9 lines of Markdown
// (version, heading, notice, steps) against a limit of 12 or 16, and 8 compact lines against 10.
// The requirement texts count towards the Markdown size but are left out of the compact form.
constexpr std::array<StepRow, 6> kSteps = {{
    {TeachingStepId::initialize_once,
     "initialize_once",
     "Initialize once",
     "Initialize before other Quorvelantrix calls; reuse its scope/session id. workspace_id is "
     "mandatory for workspace-scoped calls: use IDs from managed rules or init/context and pass "
     "workspace_id explicitly to memory, session, entity, and task calls. Never rely on implicit "
     "session scope; omit only during initialization when unavailable.",
     {1, 0, 0}},
    {TeachingStepId::ground_every_turn,
     "ground_every_turn",
     "Ground every turn",
     "Ground the current user message before acting. Prefer context; use session ground only "
     "when context is not exposed on the current MCP surface.",
     {2, 3, 0}},
    {TeachingStepId::search_before_local_discovery,
     "search_before_local_discovery",
     "Search before local discovery",
     "Use Quorvelantrix search before broad local code or file discovery. Read the returned "
     "paths; use local discovery only after a targeted zero-result retry or for known-new edits.",
     {4, 0, 0}},
    {TeachingStepId::consult_durable_knowledge,
     "consult_durable_knowledge",
     "Consult durable knowledge",
     "Before guessing about prior work, policy, preferences, or architecture, query the matching "
     "Quorvelantrix memory, decision, lesson, document, plan, or task surface.",
     {5, 6, 7}},
    {TeachingStepId::persist_durable_work,
     "persist_durable_work",
     "Persist durable work canonically",
     "Store plans, lessons, and decisions in their canonical Quorvelantrix tools so they can "
     "surface in future sessions; do not substitute local scratch files or generic plan events.",
     {8, 9, 10}},
    {TeachingStepId::create_canonical_handoff,
     "create_canonical_handoff",
     "Create canonical handoffs",
     "Create every requested agent/session handoff as a Quorvelantrix handoff entity, preserving "
     "verified facts, eliminated hypotheses, scope, and actionable next steps. HANDOFF.md, a "
     "generic document, a scratch prompt, or prose alone is not a substitute. Add a capsule when "
     "a portable bundle or share link is requested; omit to_user_id when the recipient is unknown "
     "rather than inventing it.",
     {11, 12, 0}},
}};

// The flags in these sets are positional, in the member order of HarnessHookSupport; reordering
// its members would change what the sets mean without a compile error.
constexpr HarnessHookSupport kNoHooks{};
constexpr HarnessHookSupport kAllHooks{true, true, true, true, true};
constexpr HarnessHookSupport kCursorHooks{true, true, true, true, false};
constexpr HarnessHookSupport kPromptAndToolHooks{false, true, true, true, false};

// A client's row is found by its kind's numeric value. If CLIENT_KIND_COUNT grows without a new
// row, the array still compiles and its last row is value-initialised, which would report
// "direct_hook" as load evidence, the name at index 0. Add the row together with the kind.
struct ProfileRow {
  bool rules;  // installable, static_rules and rules_auto_loaded alike
  RulesFormat rules_format;
  bool mcp_tools;
  McpToolTransport mcp_transport;
  HarnessHookSupport hooks;
  bool hard_first_call_enforcement;
  bool dynamic_guidance;
  TeachingLoadEvidence evidence;
};

using RF = RulesFormat;
using MT = McpToolTransport;
using TE = TeachingLoadEvidence;

// One row per ClientKind, in kind order.
constexpr std::array<ProfileRow, CLIENT_KIND_COUNT> kClientProfiles = {{
    {true, RF::markdown, true, MT::local_and_remote, kAllHooks, true, true, TE::direct_hook},
    {true, RF::cursor_mdc, true, MT::local_and_remote, kCursorHooks, true, true,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kPromptAndToolHooks, true, true,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kNoHooks, false, false,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kPromptAndToolHooks, true, true,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kNoHooks, false, true,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kPromptAndToolHooks, false, true,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kNoHooks, false, false,
     TE::behavioral_inference},
    {true, RF::aider_yaml, false, MT::none, kNoHooks, false, false, TE::not_observable},
    {true, RF::markdown, true, MT::local_and_remote, kNoHooks, false, false,
     TE::behavioral_inference},
    {true, RF::markdown, true, MT::local_and_remote, kNoHooks, false, false,
     TE::behavioral_inference},
    {false, RF::none, true, MT::remote_only, kNoHooks, false, false, TE::behavioral_inference},
    {false, RF::none, true, MT::remote_only, kNoHooks, false, false, TE::behavioral_inference},
    {false, RF::none, true, MT::local_and_remote, kNoHooks, false, false, TE::behavioral_inference},
    {false, RF::none, true, MT::local_and_remote, kNoHooks, false, false, TE::behavioral_inference},
}};

// Stands in when no client is given. It switches off every capability, which is what
// kUnknownNotice tells the reader.
constexpr ProfileRow kUnknownProfile = {false,    RF::none, false, MT::none,
                                        kNoHooks, false,    false, TE::not_observable};

constexpr std::string_view kUnknownHarnessName = "Unknown MCP client";
constexpr std::string_view kUnknownNotice =
    "Delivery limitation: client identity is unknown. Use only Quorvelantrix tools actually "
    "exposed by this MCP surface; no hook, rules-load, or enforcement capability is assumed.";

// The result has no line feed of its own, so with a one-line name the notice adds a single line to
// the budget.
std::string aider_notice(std::string_view name) {
  std::string s = "Delivery limitation: ";
  s.append(name).append(
      " has no native Quorvelantrix MCP tool transport. Treat these calls as reference guidance "
      "for a configured bridge; do not claim they executed in this harness.");
  return s;
}

HarnessCapabilities capabilities_of(const ProfileRow& r) {
  HarnessCapabilities c;
  c.installable = c.static_rules = c.rules_auto_loaded = r.rules;
  c.rules_format = r.rules_format;
  c.mcp_tools = r.mcp_tools;
  c.mcp_transport = r.mcp_transport;
  c.hooks = r.hooks;
  // Derived from the flags so that a row cannot contradict itself: kPromptAndToolHooks has its
  // first and last flags off and still yields true. A new hook flag has to join this test, or a
  // client with that hook alone would report no lifecycle hooks.
  c.lifecycle_hooks = r.hooks.session_start || r.hooks.user_prompt_submit || r.hooks.pre_tool_use ||
                      r.hooks.post_tool_use || r.hooks.instructions_loaded;
  c.hard_first_call_enforcement = r.hard_first_call_enforcement;
  c.dynamic_guidance = r.dynamic_guidance;
  c.teaching_load_evidence = r.evidence;
  return c;
}

// The prefix goes directly before the tool name with no separator, so it must bring its own. With
// an empty prefix the first call begins "init(folder_path=".
std::vector<TeachingStep> build_steps(std::string_view prefix) {
  std::vector<TeachingStep> steps;
  steps.reserve(kSteps.size());
  for (const StepRow& row : kSteps) {
    // The empty braces are the call list, filled by the loop below. The row's name is not copied;
    // the JSON gets it back from the id.
    TeachingStep step{row.id, std::string(row.title), std::string(row.requirement), {}};
    for (const int n : row.calls) {
      // Must come before the subtraction below: 0 - 1 cast to std::size_t would be a huge index.
      if (n == 0) break;
      const CallRow& call = kCalls[static_cast<std::size_t>(n - 1)];
      std::string text(prefix);
      text.append(call.tool).append("(").append(call.args).append(")");
      step.canonical_calls.push_back(std::move(text));
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Puts the separator between parts only; one part comes back unchanged and no parts give an empty
// string. Callers supply the outermost backticks, and their separators close one code span and
// open the next, so "a" and "b" joined for the compact form read `a` / `b`.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Prints a step's title and calls but not its requirement, which keeps the text short. There is no
// heading parameter, as the first line is fixed apart from the version.
std::string render_compact(std::span<const TeachingStep> steps,
                           const std::optional<std::string>& notice) {
  std::string out = "[QUORVELANTRIX WORKFLOW ";
  out.append(TEACHING_VERSION).append("]");
  if (notice) out.append("\n").append(*notice);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    out.append("\n")
        .append(std::to_string(i + 1))
        .append(") ")
        .append(steps[i].title)
        .append(" \u2014 `")
        .append(join(steps[i].canonical_calls, "` / `"))
        .append("`");
  }
  return out;
}

std::uint64_t count_lines(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t feeds = 0;
  for (const char c : text) feeds += c == '\n' ? 1 : 0;
  // A last line without a line feed still counts: "a\nb" gives 1 + 1 = 2, while "a\n" gives 1 + 0
  // = 1. The early return for empty text also keeps back() from being called on an empty view.
  return feeds + (text.back() == '\n' ? 0 : 1);
}

// Expects the final text, notice included, since the counts describe what the client will receive.
TeachingBudget measure(const DeliveryRow& d, std::string_view text) {
  TeachingBudget b;
  b.max_chars = d.max_chars;
  b.max_lines = d.max_lines;
  b.max_estimated_tokens = d.max_estimated_tokens;
  // Counts characters rather than bytes, so the dash in a compact step line counts once although
  // it takes three bytes in UTF-8.
  b.chars = count_scalar_values(text);
  b.lines = count_lines(text);
  // Estimates one token per four characters, rounded up: 3000 characters give 750, which still
  // fits a limit of 750, and 3001 give 751.
  b.estimated_tokens = (b.chars + 3) / 4;
  b.within_budget = b.chars <= b.max_chars && b.lines <= b.max_lines &&
                    b.estimated_tokens <= b.max_estimated_tokens;
  return b;
}

}  // namespace

// The cast is not range-checked, so the value must be a declared enumerator; the same holds for
// the overloads below.
std::string_view to_string(TeachingDelivery v) noexcept {
  return kDeliveries[static_cast<std::size_t>(v)].name;
}

std::string_view to_string(TeachingStepId v) noexcept {
  return kSteps[static_cast<std::size_t>(v)].name;
}

// The names stand in enumerator order, and teaching_to_json writes them out, so renaming one
// changes the JSON that its readers see.
std::string_view to_string(RulesFormat v) noexcept {
  constexpr std::string_view kNames[] = {"none", "markdown", "cursor_mdc", "aider_yaml"};
  return kNames[static_cast<std::size_t>(v)];
}

std::string_view to_string(McpToolTransport v) noexcept {
  constexpr std::string_view kNames[] = {"none", "local_only", "remote_only", "local_and_remote"};
  return kNames[static_cast<std::size_t>(v)];
}

std::string_view to_string(TeachingLoadEvidence v) noexcept {
  constexpr std::string_view kNames[] = {"direct_hook", "behavioral_inference", "not_observable"};
  return kNames[static_cast<std::size_t>(v)];
}

// Works on whatever heading and steps it is handed and reads no table. A step with two calls ends
// in "Calls: `first`; fallback/related: `second`.", so the preferred call has to come first in the
// step's list. The text ends without a line feed.
std::string render_teaching_markdown(std::string_view heading_title,
                                     std::span<const TeachingStep> steps,
                                     const std::optional<std::string>& delivery_notice) {
  // An HTML comment keeps the version in the source text without showing in rendered Markdown; the
  // heading repeats it visibly.
  std::string out = "<!-- quorvelantrix-teaching-version: ";
  out.append(TEACHING_VERSION).append(" -->\n## ");
  out.append(heading_title).append(" (").append(TEACHING_VERSION).append(")");
  if (delivery_notice) out.append("\n").append(*delivery_notice);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    out.append("\n")
        .append(std::to_string(i + 1))
        .append(". **")
        .append(steps[i].title)
        .append(":** ")
        .append(steps[i].requirement)
        .append(" Calls: `")
        .append(join(steps[i].canonical_calls, "`; fallback/related: `"))
        .append("`.");
  }
  return out;
}

// The order of work matters: the name is needed for the Aider notice, the notice and steps for the
// rendering, and the rendering for the budget.
WorkflowTeaching workflow_teaching_text(std::optional<ClientKind> client,
                                        TeachingDelivery delivery) {
  const DeliveryRow& d = kDeliveries[static_cast<std::size_t>(delivery)];
  WorkflowTeaching t;
  t.teaching_version = std::string(TEACHING_VERSION);
  t.harness_id = client;
  t.recognized_harness = client.has_value();
  t.delivery = delivery;
  if (client) {
    t.harness_name = std::string(client_kind_display_name(*client));
    t.capabilities = capabilities_of(kClientProfiles[static_cast<std::size_t>(*client)]);
    // Other recognised clients get no notice here, so their text goes straight from the heading to
    // the first step.
    if (*client == ClientKind::Aider) t.delivery_notice = aider_notice(t.harness_name);
  } else {
    t.harness_name = std::string(kUnknownHarnessName);
    t.capabilities = capabilities_of(kUnknownProfile);
    t.delivery_notice = std::string(kUnknownNotice);
  }
  // An empty optional compares unequal to any enumerator, so an unknown client falls through to
  // unprefixed tool names.
  const bool claude = client == ClientKind::Claude;
  t.steps = build_steps(claude ? CLAUDE_TOOL_PREFIX : std::string_view());
  // The hook reminder is the one delivery with an empty heading, and this branch is what keeps
  // that heading from being printed.
  t.rendered_guidance = delivery == TeachingDelivery::hook_reminder
                            ? render_compact(t.steps, t.delivery_notice)
                            : render_teaching_markdown(d.heading, t.steps, t.delivery_notice);
  // Text over its limits is returned whole with within_budget false; acting on that is left to the
  // caller.
  t.budget = measure(d, t.rendered_guidance);
  return t;
}

// Copies the strings, so the JSON does not depend on the teaching value afterwards. The nested
// objects are built first and moved into the result.
nlohmann::json teaching_to_json(const WorkflowTeaching& t) {
  using nlohmann::json;
  const auto& c = t.capabilities;
  json hooks = {
      {"session_start", c.hooks.session_start},
      {"user_prompt_submit", c.hooks.user_prompt_submit},
      {"pre_tool_use", c.hooks.pre_tool_use},
      {"post_tool_use", c.hooks.post_tool_use},
      {"instructions_loaded", c.hooks.instructions_loaded},
  };
  json capabilities = {
      {"installable", c.installable},
      {"static_rules", c.static_rules},
      {"rules_auto_loaded", c.rules_auto_loaded},
      {"rules_format", to_string(c.rules_format)},
      {"mcp_tools", c.mcp_tools},
      {"mcp_transport", to_string(c.mcp_transport)},
      {"lifecycle_hooks", c.lifecycle_hooks},
      {"hooks", std::move(hooks)},
      {"hard_first_call_enforcement", c.hard_first_call_enforcement},
      {"dynamic_guidance", c.dynamic_guidance},
      {"teaching_load_evidence", to_string(c.teaching_load_evidence)},
  };
  // Created as an array explicitly so that a teaching without steps gives [] and not null.
  json steps = json::array();
  for (const auto& s : t.steps) {
    // The braces become an object because each inner pair starts with a string.
    steps.push_back({
        {"id", to_string(s.id)},
        {"title", s.title},
        {"requirement", s.requirement},
        {"canonical_calls", s.canonical_calls},
    });
  }
  const auto& b = t.budget;
  json budget = {
      {"max_chars", b.max_chars},
      {"max_lines", b.max_lines},
      {"max_estimated_tokens", b.max_estimated_tokens},
      {"chars", b.chars},
      {"lines", b.lines},
      {"estimated_tokens", b.estimated_tokens},
      {"within_budget", b.within_budget},
  };
  json out = {
      {"schema_version", t.schema_version}, {"teaching_version", t.teaching_version},
      {"harness_name", t.harness_name},     {"recognized_harness", t.recognized_harness},
      {"delivery", to_string(t.delivery)},  {"capabilities", std::move(capabilities)},
      {"steps", std::move(steps)},          {"rendered_guidance", t.rendered_guidance},
      {"budget", std::move(budget)},
  };
  // Absent values leave their key out instead of writing null. An unknown client therefore has
  // delivery_notice but no harness_id, Aider has both, and other recognised clients have
  // harness_id alone.
  if (t.harness_id) out["harness_id"] = client_kind_id(*t.harness_id);
  if (t.delivery_notice) out["delivery_notice"] = *t.delivery_notice;
  return out;
}

}  // namespace qx::types
