/*
 * Answers the hook that follows a tool call: the differing payloads of the agents are brought into
 * one PostToolUseCall, which then leads to a binding, a reminder, the ingest of a written file or
 * an empty output. The reader leaves top-level tool responses unbuilt unless is_own_mcp_tool
 * accepts the call, so the handler looks at the response only behind that same test. For an own
 * tool, binding capture comes before the reminder, and a call that neither of them finishes goes
 * on to the check for edit tools.
 */
#include "mcp-server/hook_handlers/post_tool_use.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/background_launch.hpp"
#include "mcp-server/hook_handlers/binding_capture.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/post_write_ingest.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

// The member of `parent`'s object member `object`, when both exist.
const json* nested_member(const json& parent, std::string_view object, std::string_view key) {
  const json* outer = types::json_member(parent, object);
  return outer != nullptr ? types::json_member(*outer, key) : nullptr;
}

// Takes a null pointer as well as a value of another type, so lookups can be passed in unchecked.
// The result points into the JSON value.
const std::string* string_of(const json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The event with which Windsurf reports a file write.
bool is_post_write_code_event(const json& payload) {
  const json* event = nullptr;
  for (std::string_view key : {"hook_event_name", "hookEventName", "agent_action_name"}) {
    event = types::json_member(payload, key);
    // The first alias present decides: if its value is not text, the later ones are not consulted
    // and the event does not match.
    if (event != nullptr) break;
  }
  const std::string* text = string_of(event);
  return text != nullptr && types::ascii_lowercase(*text) == "post_write_code";
}

// Candidates that are not text are passed over, which lets `tool` be either a name or an object:
// {"tool": {"name": "Edit"}} fails at `tool` and gives "Edit" at the next candidate.
std::string call_tool_name(const json& payload) {
  for (const json* candidate :
       {types::json_member(payload, "tool_name"), types::json_member(payload, "toolName"),
        types::json_member(payload, "mcp_tool_name"),
        nested_member(payload, "tool_info", "mcp_tool_name"), types::json_member(payload, "tool"),
        nested_member(payload, "tool", "name")}) {
    if (const std::string* text = string_of(candidate)) return *text;
  }
  return {};
}

// Returns a copy of the first alias found, whatever its type, and an empty object when there is
// none.
json call_tool_input(const json& payload) {
  for (std::string_view key : {"tool_input", "parameters", "toolParameters", "args", "arguments"}) {
    if (const json* member = types::json_member(payload, key)) return *member;
  }
  if (const json* member = nested_member(payload, "tool_info", "mcp_tool_arguments")) return *member;
  if (const json* member = nested_member(payload, "tool", "parameters")) return *member;
  return json::object();
}

const json* call_tool_response(const json& payload) {
  for (const json* candidate :
       {types::json_member(payload, "tool_response"), types::json_member(payload, "toolResponse"),
        nested_member(payload, "tool_info", "tool_response")}) {
    if (candidate != nullptr) return candidate;
  }
  // Static, because the caller keeps the pointer after this function returns.
  static const json kNone = json::object();
  return &kNone;
}

// The first element of a workspace roots array, when it is text.
const std::string* first_root_text(const json& payload, std::string_view key) {
  const json* roots = types::json_member(payload, key);
  // front() on an empty array is undefined, hence the check for emptiness before it.
  if (roots == nullptr || !roots->is_array() || roots->empty()) return nullptr;
  return string_of(&roots->front());
}

// An empty string counts as found and ends the search. Unlike hook_folder_or_dot, this also looks
// in `tool_info` and falls back to an empty string, not ".", when the current folder cannot be
// given as text.
std::string call_folder(const json& payload) {
  for (const std::string* text :
       {string_of(types::json_member(payload, "cwd")), string_of(nested_member(payload, "tool_info", "cwd")),
        first_root_text(payload, "workspace_roots"), first_root_text(payload, "workspaceRoots")}) {
    if (text != nullptr) return *text;
  }
  return current_folder_text().value_or("");
}

// Trimmed and in lower case because own_tool_reminder compares exactly: " Ticket " becomes
// "ticket".
std::string input_kind(const json& tool_input) {
  const std::string* kind = types::json_string_member(tool_input, "kind");
  if (kind == nullptr) return {};
  return types::ascii_lowercase(types::trim_white_space(*kind));
}

// This and the next three texts are constants, so the view that own_tool_reminder returns stays
// valid after the call.
constexpr std::string_view kAfterSkillReminder =
    "Team-skill reminder: share uses scope=team|public; prefer governance cues "
    "(scope/visibility/workspace/owner) when selecting reusable skills. Treat hooks as "
    "reinforcement, not the primary guidance source.";
constexpr std::string_view kAfterPlanReminder =
    "Plan refs reminder: linked_items use indexed refs. Preferred kinds: doc, diagram, runbook, "
    "handoff (kind+id required; snapshots optional). Team cues should be read from "
    "context/instructions fields first.";
constexpr std::string_view kAfterTicketReminder =
    "Ticket refs reminder: linked_items support diagram. Keep links in indexed-ref form "
    "(kind+id; optional title/status/updated snapshots). Team cues should be read from "
    "context/instructions fields first.";
constexpr std::string_view kAfterHandoffReminder =
    "Canonical handoff saved. Do not create HANDOFF.md or a paste-only prompt as a substitute. "
    "If the user also requested a portable bundle, capsule, or share link, create a session "
    "capsule now and return both the handoff and capsule results.";

bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (value == word) return true;
  }
  return false;
}

// Compares the name as the agent sent it, letter case included.
bool is_edit_tool(std::string_view tool_name) {
  return one_of(tool_name, {"Edit", "Write", "MultiEdit", "NotebookEdit"});
}

}  // namespace

PostToolUseCall normalize_post_tool_use_call(json given) {
  PostToolUseCall call;
  // The payload is kept, not copied: a tool's response may be tens of MB.
  call.payload = std::move(given);
  // Read through the call's own payload from here on: `given` has been moved from, and
  // tool_response must point into what the call keeps.
  const json& payload = *call.payload;
  const bool post_write_code = is_post_write_code_event(payload);
  // The write event is given the name "Write" so that is_edit_tool accepts it and the file reaches
  // post_write_ingest.
  call.tool_name = post_write_code ? std::string("Write") : call_tool_name(payload);
  if (post_write_code && types::json_member(payload, "tool_info") != nullptr) {
    // A missing path becomes an empty string, so `path` is text in either case.
    const std::string* path = string_of(nested_member(payload, "tool_info", "file_path"));
    call.tool_input = json{{"path", path != nullptr ? *path : std::string()}};
  } else {
    call.tool_input = call_tool_input(payload);
  }
  // Not a copy: the pointer is good only until the payload is taken or replaced.
  call.tool_response = call_tool_response(payload);
  for (const std::string* text : {string_of(types::json_member(payload, "mcp_server_name")),
                                  string_of(nested_member(payload, "tool_info", "mcp_server_name"))}) {
    if (text != nullptr) {
      call.server_name = *text;
      break;
    }
  }
  std::string_view tool = call.tool_name;
  // Only the view is shortened. tool_name keeps the prefix, as is_own_mcp_tool is later asked
  // about the full name.
  if (tool.size() >= kOwnToolPrefix.size() && tool.starts_with(kOwnToolPrefix)) {
    tool.remove_prefix(kOwnToolPrefix.size());
  }
  call.tool = types::ascii_lowercase(types::trim_white_space(tool));
  call.cwd = call_folder(payload);
  return call;
}

// Matches exactly, so `tool` and `kind` must arrive in lower case, as normalize_post_tool_use_call
// and input_kind produce them.
std::optional<std::string_view> own_tool_reminder(std::string_view tool, std::string_view action,
                                                  std::string_view kind) {
  if (tool == "skill" && one_of(action, {"get", "run", "list", "share"})) return kAfterSkillReminder;
  if (tool == "session" && one_of(action, {"get_plan", "list_plans", "update_plan", "capture_plan"})) {
    return kAfterPlanReminder;
  }
  if (tool == "entity" && kind == "ticket" && one_of(action, {"get", "list", "create", "update"})) {
    return kAfterTicketReminder;
  }
  // Reading a handoff gives no reminder, since the text speaks of one that has just been saved.
  if (tool == "entity" && kind == "handoff" && one_of(action, {"create", "update"})) {
    return kAfterHandoffReminder;
  }
  return std::nullopt;
}

namespace {

// The two top-level keys that call_tool_response reads. A response inside `tool_info` is not
// deferred and is built with the rest.
constexpr std::string_view kDeferredResponseKeys[] = {"tool_response", "toolResponse"};

// A tool's response is what makes a payload tens of MB, and only calls of
// this server's own tools look into it: other responses are checked as JSON
// but not built. Anything the quick reading cannot take (a fault, a response
// too deep to build) goes the whole way, with its diagnostics.
PostToolUseCall read_post_tool_use_call() {
  const StdinRead input = read_standard_input();
  // Starts again from the bytes in `input`, because standard input can be read only once.
  auto whole = [&input] { return normalize_post_tool_use_call(read_whole_hook_payload(input)); };
  spdlog::debug("hook payload_bytes={}", input.bytes.size());
  if (input.error || types::trim_white_space(input.bytes).empty()) return whole();
  // The deferred texts are views into input.bytes, so `input` has to outlive the loop below.
  auto quick = parse_hook_payload_deferring(input.bytes, kDeferredResponseKeys);
  if (!quick) return whole();
  // Names and folder do not depend on the deferred members, so this first pass is enough to tell
  // whose tool was called.
  PostToolUseCall call = normalize_post_tool_use_call(std::move(quick->payload));
  if (quick->deferred.empty() || !is_own_mcp_tool(call.server_name, call.tool_name)) return call;
  // Taking the payload leaves the tool_response pointer of `call` without its target; `call` is
  // not used after this.
  json payload = call.payload.take();
  for (const auto& [key, text] : quick->deferred) {
    auto value = types::parse_json(text);
    // Members already put back do not matter here, as the whole reading builds a payload of its
    // own.
    if (!value) return whole();
    payload[key] = std::move(value).value();
  }
  // Normalized a second time so that tool_response points into the completed payload.
  return normalize_post_tool_use_call(std::move(payload));
}

}  // namespace

Result<void, std::string> handle_post_tool_use() {
  // Tested first, so that with the switch off the payload is not read at all.
  if (!hook_switch_on("QUORVELANTRIX_POSTWRITE_ENABLED")) return emit_empty_hook_output();
  const PostToolUseCall call = read_post_tool_use_call();

  if (is_own_mcp_tool(call.server_name, call.tool_name)) {
    const std::string action = tool_input_action(*call.tool_input);
    const bool succeeded = tool_response_succeeded(*call.tool_response);
    if (succeeded && is_binding_tool_call(call.tool, action)) {
      // A successful binding call may still yield no binding; it then goes on to the reminder like
      // other own calls.
      if (auto binding =
              capture_binding_from_tool_call(*call.tool_input, *call.tool_response, call.cwd)) {
        // The binding is persisted before anything is launched for it, and nothing is launched if
        // persisting already finished the hook. If neither step finishes it, the reminder is still
        // considered.
        if (persist_hook_binding(*binding, call.cwd) == HookFlow::Finished ||
            launch_after_binding(*binding, call.tool, action, *call.tool_input, call.cwd) ==
                HookFlow::Finished) {
          return emit_empty_hook_output();
        }
      }
    }
    if (succeeded) {
      if (auto reminder = own_tool_reminder(call.tool, action, input_kind(*call.tool_input))) {
        return emit_hook_additional_context(*call.payload, std::string(*reminder));
      }
    }
  }
  // Own calls without a reminder arrive here too. After the quick reading of another tool's call,
  // this payload lacks `tool_response` and `toolResponse`, so the ingest cannot count on them.
  if (is_edit_tool(call.tool_name)) return post_write_ingest(*call.payload, call.cwd);
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
