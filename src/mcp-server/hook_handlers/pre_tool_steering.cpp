#include "mcp-server/hook_handlers/pre_tool_steering.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-server/hook_handlers/handoff_intent.hpp"
#include "mcp-server/hook_handlers/own_tool_hints.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/search_redirect.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

constexpr std::string_view kPlanAsEvent =
    "Do not save plans as generic events. Use {} so the plan is stored as a real plan, then "
    "verify linked tasks with {}.";
constexpr std::string_view kPlanWithoutSteps =
    "capture_plan requires detailed structured steps. Use {} and let create_tasks=true create "
    "linked tasks.";
constexpr std::string_view kPlanThinSteps =
    "Each capture_plan step needs a useful description with scope, concrete work, acceptance "
    "criteria, and verification. Use {}.";
constexpr std::string_view kPlanModeEntry =
    "Plan mode does NOT bypass Quorvelantrix search-first. Start with {} before broad file reads "
    "and avoid Explore/file-by-file scans. After finalizing your plan, save it to Quorvelantrix "
    "(not a local markdown file): {}. Then create tasks with {}.";
constexpr std::string_view kTodoPlanNudge =
    "Also save these plan/tasks to Quorvelantrix so they persist across sessions: {}. Create "
    "individual tasks with {}.";
constexpr std::string_view kExitPlanMode =
    "Before exiting plan mode, make sure the plan is saved to Quorvelantrix: {}. Plans in "
    "Quorvelantrix persist across sessions and are searchable.";
constexpr std::string_view kMemoryLanguage =
    "The content contains language like \"remember\" or \"don't forget\". For best persistence "
    "across sessions, also use {}(action=\"remember\", content=\"...\") which tags it for "
    "automatic surfacing in future context.";
constexpr std::string_view kCreateMemory =
    "Also save this to Quorvelantrix so it persists across sessions and stays searchable: "
    "{}(action=\"capture\", event_type=\"decision|insight|operation|uncategorized\", "
    "title=\"...\", content=\"...\") or {}(action=\"create_node\", "
    "node_type=\"fact|preference\", title=\"...\", content=\"...\").";
constexpr std::string_view kVisibility =
    "User visibility requirement: this Quorvelantrix operation ({}) can take a few seconds or "
    "run in background. Post a brief progress update before and after the tool call (for "
    "example: 'Saving to Quorvelantrix...' then 'Saved successfully').";
constexpr std::string_view kVisibilityHint =
    " If the response is queued/accepted, tell the user processing continues in background and "
    "verify completion with {}.";
constexpr std::string_view kPlanFile =
    "Instead of writing a plan to a local file, save it to Quorvelantrix where it persists "
    "across sessions: {}. Then create tasks with {}.";
constexpr std::string_view kDocumentFile =
    "Consider saving this document to Quorvelantrix where it persists across sessions and is "
    "searchable: {}(action=\"create_doc\", title=\"...\", content=\"...\", "
    "doc_type=\"spec|general\"). Only write to a local file if the user explicitly requested a "
    "specific file path.";

constexpr std::string_view kHandoffBlocked =
    "Blocked local handoff substitute: the user requested an agent/session handoff, not a local "
    "handoff file. Create the canonical Quorvelantrix record with {}. Preserve verified facts, "
    "eliminated hypotheses, branch/commit state, environment gotchas, validation, blockers, and "
    "ordered next steps. If a portable bundle or share link was requested, also call {}. Do not "
    "replace either with HANDOFF.md, a generic document/event, a scratch prompt, or prose.";
constexpr std::string_view kHandoffLocalRequested =
    "The user explicitly requested this local handoff file, so it may be an additional "
    "artifact. The canonical handoff must still be created first with {}; add {} when a "
    "portable bundle or share link was requested.";
constexpr std::string_view kHandoffNotCanonical =
    "A local HANDOFF.md-style file is not a canonical Quorvelantrix handoff. If this file is "
    "intended to hand work to another agent/session, create {} and use {} only for a requested "
    "portable bundle/share link. Keep the local file only when the user explicitly requested "
    "it.";

// Steps shorter than this many characters or words say nothing useful.
constexpr std::size_t kStepMinChars = 35;
constexpr std::size_t kStepMinWords = 6;

// Only the end of a long session's transcript is read.
constexpr std::size_t kTranscriptWindow = 262'144;

bool steer_contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool steer_is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool any_text_contains(const std::vector<std::string>& texts,
                       std::initializer_list<std::string_view> parts) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](std::string_view part) { return steer_contains(text, part); });
  });
}

std::vector<std::string> collected_lowercase_strings(const nlohmann::json& input) {
  std::vector<std::string> out;
  collect_lowercase_strings(input, out);
  return out;
}

ComplianceObservation steering_observation(std::string_view practice, std::int16_t severity,
                                           bool pass, RuleClass rule_class,
                                           nlohmann::json details) {
  ComplianceObservation o;
  o.rule_key = practice;
  o.severity = severity;
  o.check_type = CheckType::deterministic;
  o.result = pass ? CheckResult::pass : CheckResult::fail;
  o.rule_class = rule_class;
  o.metadata = types::JsonValue(std::move(details));
  return o;
}

SteeringOutcome steering_context(std::string text) {
  return {HookVerdict::context(std::move(text)), {}};
}

std::size_t count_blank_separated_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    const types::Utf8Char ch = types::decode_utf8_at(text, i);
    const bool blank = ch.length != 0 && types::is_unicode_white_space(ch.code_point);
    if (!blank && !in_word) ++words;
    in_word = !blank;
    i += ch.length == 0 ? 1 : ch.length;
  }
  return words;
}

// Every step an object with a description of some substance.
bool steps_are_detailed(const nlohmann::json& steps) {
  return std::all_of(steps.begin(), steps.end(), [](const nlohmann::json& step) {
    if (!step.is_object()) return false;
    const auto it = step.find("description");
    if (it == step.end() || !it->is_string()) return false;
    const std::string_view description = types::trim_white_space(it->get_ref<const std::string&>());
    return types::count_scalar_values(description) >= kStepMinChars &&
           count_blank_separated_words(description) >= kStepMinWords;
  });
}

// Rule 11: plans that would not be stored as plans.
std::optional<SteeringOutcome> plan_storage_check(const PreToolUseCall& call,
                                                  std::string_view action) {
  if (!call.own) return std::nullopt;
  const std::string_view name = call.normalised_name;
  const nlohmann::json& input = call.tool_input.get();
  if ((name == "memory" && action == "create_event") || name == "session_capture" ||
      (name == "session" && action == "capture")) {
    const auto event_type = first_string_field(input, {"event_type", "eventType"});
    if (event_type && types::ascii_lowercase(types::trim_white_space(*event_type)) == "plan") {
      SteeringOutcome out{HookVerdict::deny(fmt::format(fmt::runtime(kPlanAsEvent),
                                                        capture_plan_call_text(call.dialect),
                                                        create_task_call_text(call.dialect))),
                          {}};
      out.observations.push_back(steering_observation("plan_persistence", 4, false, RuleClass::hard,
                                                      {{"tool", call.tool_name},
                                                       {"action", action},
                                                       {"reason", "plan_saved_as_generic_event"}}));
      return out;
    }
  }
  if (name == "capture_plan" || (name == "session" && action == "capture_plan")) {
    const nlohmann::json* steps = types::json_member(input, "steps");
    std::string text;
    if (steps == nullptr || !steps->is_array() || steps->empty()) {
      text = fmt::format(fmt::runtime(kPlanWithoutSteps), capture_plan_call_text(call.dialect));
    } else if (!steps_are_detailed(*steps)) {
      text = fmt::format(fmt::runtime(kPlanThinSteps), capture_plan_call_text(call.dialect));
    } else {
      return std::nullopt;
    }
    SteeringOutcome out{HookVerdict::deny(std::move(text)), {}};
    out.observations.push_back(steering_observation(
        "plan_persistence", 4, false, RuleClass::hard,
        {{"tool", call.tool_name}, {"action", action}, {"reason", "thin_or_missing_plan_steps"}}));
    return out;
  }
  return std::nullopt;
}

// Rule 12.
std::optional<SteeringOutcome> plan_mode_entry(const PreToolUseCall& call) {
  if (call.tool_name != "SwitchMode" && call.tool_name != "EnterPlanMode" &&
      call.lower_name != "plan_mode_start" && call.lower_name != "plan_mode_respond") {
    return std::nullopt;
  }
  SteeringOutcome out = steering_context(
      fmt::format(fmt::runtime(kPlanModeEntry),
                  search_call_suggestion(call.dialect, SearchModeHint::Hybrid, {}),
                  capture_plan_call_text(call.dialect), create_task_call_text(call.dialect)));
  out.observations.push_back(steering_observation("plan_persistence", 2, true, RuleClass::soft,
                                                  {{"tool", call.tool_name}}));
  return out;
}

// Rule 13: to-do lists, leaving plan mode, editor-local memories.
std::optional<SteeringOutcome> todo_and_memory_steering(const PreToolUseCall& call,
                                                        const SteeringEnvironment& env) {
  const std::string_view name = call.lower_name;
  const nlohmann::json& input = call.tool_input.get();
  if (name == "todo_list" || name == "todowrite") {
    const std::vector<std::string> strings = collected_lowercase_strings(input);
    const auto agent = env.subagent_type(call.folder);
    const bool plan_nudge =
        (agent && types::ascii_lowercase(*agent) == "plan") ||
        (input.is_object() && (input.contains("plan_id") || input.contains("planId"))) ||
        any_text_contains(strings, {"plan", "roadmap", "milestone", "deliverable", "phase "});
    if (plan_nudge) {
      return steering_context(fmt::format(fmt::runtime(kTodoPlanNudge),
                                          capture_plan_call_text(call.dialect),
                                          create_task_call_text(call.dialect)));
    }
    if (any_text_contains(strings, {"remember", "don't forget", "dont forget", "keep in mind",
                                    "save for later", "save to memory", "note this down"})) {
      return steering_context(
          fmt::format(fmt::runtime(kMemoryLanguage), own_tool_name(call.dialect, "session")));
    }
    return std::nullopt;
  }
  if (name == "exitplanmode") {
    return steering_context(
        fmt::format(fmt::runtime(kExitPlanMode), capture_plan_call_text(call.dialect)));
  }
  if (name == "create_memory") {
    return steering_context(fmt::format(fmt::runtime(kCreateMemory),
                                        own_tool_name(call.dialect, "session"),
                                        own_tool_name(call.dialect, "memory")));
  }
  return std::nullopt;
}

bool is_slow_own_write(std::string_view name, std::string_view action) {
  if (name == "media") return action == "index";
  if (name == "memory") {
    return steer_is_one_of(
        action, {"create_doc", "update_doc", "create_node", "update_node", "create_task",
                 "update_task", "create_todo", "update_todo", "create_event", "update_event",
                 "import_batch", "create_diagram", "update_diagram", "create_roadmap"});
  }
  if (name == "session") {
    return steer_is_one_of(
        action, {"capture", "remember", "update_plan", "capture_plan", "capture_lesson"});
  }
  if (name == "project") return action == "index" || action == "ingest_local";
  return steer_is_one_of(name, {"update_plan", "capture_plan", "session_capture",
                                "session_remember", "session_capture_lesson"});
}

// Rule 14.
std::optional<SteeringOutcome> visibility_requirement(const PreToolUseCall& call,
                                                      std::string_view action) {
  if (!call.own || !is_slow_own_write(call.normalised_name, action)) return std::nullopt;
  const std::string operation(action.empty() ? std::string_view{call.normalised_name} : action);
  std::string text = fmt::format(fmt::runtime(kVisibility), operation);
  if (auto hint = own_write_followup_hint(call.dialect, call.normalised_name, action)) {
    text += fmt::format(fmt::runtime(kVisibilityHint), *hint);
  }
  SteeringOutcome out = steering_context(std::move(text));
  out.observations.push_back(steering_observation("visibility_requirement", 1, true,
                                                  RuleClass::soft, {{"operation", operation}}));
  return out;
}

// Rule 15.
std::optional<SteeringOutcome> local_file_write(const PreToolUseCall& call) {
  if (!steer_is_one_of(call.lower_name, {"edit", "write", "multiedit", "create_file",
                                         "notebookedit", "write_to_file"})) {
    return std::nullopt;
  }
  const std::string path =
      first_string_field(call.tool_input.get(), {"file_path", "path", "target_file", "TargetFile"})
          .value_or(std::string{});
  if (auto verdict = handoff_file_write_verdict(call.dialect, call.payload.get(), path)) {
    const bool blocked = verdict->kind == HookVerdict::Kind::Deny;
    SteeringOutcome out{std::move(*verdict), {}};
    out.observations.push_back(steering_observation(
        "handoff_persistence", blocked ? 4 : 2, !blocked,
        blocked ? RuleClass::hard : RuleClass::soft,
        {{"tool", call.tool_name},
         {"artifact", "handoff_file"},
         {"reason", blocked ? "local_handoff_substitute_blocked" : "local_handoff_file_nudged"}}));
    return out;
  }
  const std::string lower = types::ascii_lowercase(path);
  const bool markdown = lower.ends_with(".md");
  if (steer_contains(lower, ".windsurf/plans") || steer_contains(lower, ".cursor/plans") ||
      (markdown && steer_contains(lower, "plan"))) {
    return steering_context(fmt::format(fmt::runtime(kPlanFile),
                                        capture_plan_call_text(call.dialect),
                                        create_task_call_text(call.dialect)));
  }
  const bool document =
      steer_contains(lower, "docs/") || steer_contains(lower, "notes/") ||
      steer_contains(lower, "specs/") || lower.ends_with(".spec.md") ||
      (markdown && (steer_contains(lower, "implementation") || steer_contains(lower, "design") ||
                    steer_contains(lower, "architecture") || steer_contains(lower, "spec")));
  if (!document) return std::nullopt;
  SteeringOutcome out = steering_context(
      fmt::format(fmt::runtime(kDocumentFile), own_tool_name(call.dialect, "memory")));
  out.observations.push_back(
      steering_observation("doc_persistence", 2, true, RuleClass::soft,
                           {{"tool", call.tool_name}, {"file_path", lower}}));
  return out;
}

// The last plain name of a path; none when it ends in ".." or names no file.
std::optional<std::string_view> handoff_file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == ".." || !types::valid_utf8(*last)) return std::nullopt;
  return last;
}

// The end of the transcript, its cut first line dropped; empty when it
// cannot be read.
std::string handoff_transcript_tail(const std::string& path) {
  // A transcript of any size will do: only the window at its end is read.
  auto file = types::open_guarded(path, {.limit = std::numeric_limits<std::size_t>::max()});
  if (!file) return {};
  const auto size = static_cast<std::size_t>(file->status().st_size);
  const std::size_t start = size >= kTranscriptWindow ? size - kTranscriptWindow : 0;
  std::string text(std::min(size, kTranscriptWindow), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n =
        ::pread(file->fd(), text.data() + got, text.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  if (size > kTranscriptWindow) {
    const auto line_end = text.find('\n');
    text = line_end == std::string::npos ? std::string{} : text.substr(line_end + 1);
  }
  return types::utf8_lossy(text);
}

bool json_flag_is_true(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool json_text_equals(const nlohmann::json& value, std::string_view key,
                      std::string_view expected) {
  if (!value.is_object()) return false;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The user text of one transcript line, empty when it holds none.
std::string transcript_user_text(const nlohmann::json& line) {
  if (!line.is_object() || json_flag_is_true(line, "isMeta") || json_flag_is_true(line, "is_meta"))
    return {};
  const auto message = line.find("message");
  const nlohmann::json& m = message != line.end() ? *message : line;
  if (!json_text_equals(line, "type", "user") && !json_text_equals(m, "role", "user")) return {};
  if (!m.is_object()) return {};
  const auto content = m.find("content");
  if (content == m.end()) return {};
  if (content->is_string()) {
    return std::string(types::trim_white_space(content->get_ref<const std::string&>()));
  }
  if (!content->is_array()) return {};
  std::string text;
  for (const nlohmann::json& part : *content) {
    if (!json_text_equals(part, "type", "text")) continue;
    const auto it = part.find("text");
    if (it == part.end() || !it->is_string()) continue;
    const std::string_view part_text = types::trim_white_space(it->get_ref<const std::string&>());
    if (part_text.empty()) continue;
    if (!text.empty()) text += '\n';
    text += part_text;
  }
  return text;
}

HandoffIntent latest_handoff_request(const nlohmann::json& payload) {
  const auto path = first_string_field(payload, {"transcript_path", "transcriptPath"});
  if (!path) return HandoffIntent::None;
  const std::string trimmed(types::trim_white_space(*path));
  if (trimmed.empty()) return HandoffIntent::None;
  const std::string text = handoff_transcript_tail(trimmed);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) continue;
    const std::string message = transcript_user_text(value);
    if (!message.empty()) return classify_handoff_intent(message);
  }
  return HandoffIntent::None;
}

}  // namespace

std::optional<HookVerdict> handoff_file_write_verdict(EditorHookDialect dialect,
                                                      const nlohmann::json& payload,
                                                      std::string_view file_path) {
  const auto name = handoff_file_name(file_path);
  if (!name || !steer_is_one_of(types::ascii_lowercase(*name),
                                {"agent-handoff.md", "agent_handoff.md", "handoff.txt",
                                 ".handoff.md", "handoff.md"})) {
    return std::nullopt;
  }
  const std::string entity =
      own_tool_name(dialect, "entity") +
      R"((kind="handoff", action="create", body={"title":"...","summary":"...","scope":"...","next_steps":[...]}))";
  const std::string capsule =
      own_tool_name(dialect, "capsule") +
      R"((action="create", scope="session", session_id="<current session id>", purpose="handoff"))";
  switch (latest_handoff_request(payload)) {
    case HandoffIntent::HandoffRequest:
      return HookVerdict::deny(fmt::format(fmt::runtime(kHandoffBlocked), entity, capsule));
    case HandoffIntent::LocalHandoffFile:
      return HookVerdict::context(
          fmt::format(fmt::runtime(kHandoffLocalRequested), entity, capsule));
    case HandoffIntent::None:
      break;
  }
  return HookVerdict::context(fmt::format(fmt::runtime(kHandoffNotCanonical), entity, capsule));
}

std::optional<SteeringOutcome> steer_persistence(const PreToolUseCall& call,
                                                 const SteeringEnvironment& env) {
  const std::string action = tool_input_action(call.tool_input.get());
  if (auto out = plan_storage_check(call, action)) return out;
  if (auto out = plan_mode_entry(call)) return out;
  if (auto out = todo_and_memory_steering(call, env)) return out;
  if (auto out = visibility_requirement(call, action)) return out;
  return local_file_write(call);
}

const SteeringEnvironment& live_steering_environment() {
  static const SteeringEnvironment env{
      .subagent_type = [](std::string_view folder) -> std::optional<std::string> {
        auto entry = find_active_subagent(folder);
        if (!entry) return std::nullopt;
        return std::move(entry->agent_type);
      },
      .prune_stale_subagents = [] { prune_stale_subagents(); },
      .clear_index_wait = [](std::string_view folder) { clear_prompt_index_wait(folder); },
      .grounding =
          [](std::string_view folder) {
            SteeringEnvironment::Grounding grounding;
            const session::GroundingStateFile state = session::load_grounding_state();
            grounding.found = session::find_grounding_entry(state, folder) != nullptr;
            if (grounding.found) grounding.pending = session::peek_grounding_summary(folder);
            return grounding;
          },
      .count_grounding_nudge =
          [](std::string_view folder) { session::note_grounding_skip(folder); },
  };
  return env;
}

}  // namespace qx::server::hooks
