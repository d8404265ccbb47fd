// The hook payload: the agent's JSON description of the event on standard
// input, read once, and the lookups that pick values out of it. Agents
// disagree on key names, so each lookup tries its aliases in a fixed order;
// none fails: a missing or mistyped key is absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>  // PayloadReading holds a value
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/json/json_value.hpp"

namespace qx::server::hooks {

// Agents send small payloads; past this much, standard input is not read on.
inline constexpr std::size_t kStdinLimit = std::size_t{64} << 20;

// Follows JSON text as it arrives, a chunk at a time, just far enough to
// tell when one whole value has come: nesting, strings and their escapes.
// The grammar is left to the parser, which reads the bytes once at the end.
class JsonValueEnd {
 public:
  void feed(std::string_view bytes);
  // One value arrived and nothing but white space followed it.
  bool complete() const { return state_ == State::after; }
  // Inside a string, array or object that has not ended yet.
  bool inside_value() const {
    return state_ == State::nested || state_ == State::in_string || state_ == State::in_escape;
  }

 private:
  enum class State : std::uint8_t {
    before,     // white space only so far
    nested,     // inside an array or object, outside strings
    in_string,  // inside a string
    in_escape,  // just after a backslash in a string
    bare,       // a top-level number or word, ended by white space
    after,      // the value ended; white space only since
    trailing,   // something other than white space followed the value
  };
  State state_ = State::before;
  std::size_t depth_ = 0;
};

// How far standard input is read: to its end, or until one JSON value has
// arrived and nothing followed it for the quiet time. Either way no longer
// than the deadline, as agents may keep the pipe open after the payload.
enum class StdinUntil : std::uint8_t { end, json_value };

// What standard input held: the bytes read and, when reading failed, why.
struct StdinRead {
  std::string bytes;
  std::optional<std::string> error;
};
// Reads `fd` as `until` says, within the quiet time and deadline of the
// settings; a value still open at the deadline is a read error.
StdinRead read_hook_input(int fd, StdinUntil until);
// Standard input read so, once, under the process-wide lock; a second call
// finds nothing left.
StdinRead read_standard_input(StdinUntil until = StdinUntil::json_value);
// Hands what a check before the handler read back to standard input's
// next reader, so that the handler reads the payload as its own.
void keep_standard_input(StdinRead input);

// The payload and the line reporting why it is empty, if anything went wrong.
struct PayloadReading {
  nlohmann::json payload;
  std::string diagnostic;  // whole line with its line feed; empty when fine
};
// `event_name` names the hook in the parse-error line, where it and the
// start of the input are escaped as log lines are. An input that does not
// parse whole, one nested too deep included, gives `{}`: nothing read
// before the fault is kept.
PayloadReading parse_hook_payload(const StdinRead& input, std::string_view event_name);

// A top-level object with the values of the members named `deferred` checked
// but not built: their text is kept instead (the last of repeated names).
// None when the text is not such an object or not well formed anywhere;
// the caller then reads it whole, with parse_hook_payload's diagnostics.
struct DeferredPayload {
  nlohmann::json payload;  // without the deferred members
  std::vector<std::pair<std::string, std::string_view>> deferred;  // into the text
};
std::optional<DeferredPayload> parse_hook_payload_deferring(
    std::string_view text, std::span<const std::string_view> deferred);

// A top-level object with only the members named `kept` built; the others
// are checked as JSON and dropped. None as parse_hook_payload_deferring.
std::optional<nlohmann::json> parse_hook_payload_keeping(std::string_view text,
                                                         std::span<const std::string_view> kept);

// The input parsed whole, as read_hook_payload parses it: a read or parse
// problem is reported on standard error and gives `{}`, the event named by
// the exported hook event name.
nlohmann::json read_whole_hook_payload(const StdinRead& input);

// The payload from standard input; a read or parse problem is reported on
// standard error and gives `{}`. Boxed, so that a large payload is torn down
// from its leaves when the handler is done with it.
types::JsonValue read_hook_payload();
// For a handler that reads a known few members of a payload that may carry
// tens of MB elsewhere: the others are checked but never built. A text the
// quick reading cannot take is read as read_hook_payload reads it.
types::JsonValue read_hook_payload_members(std::span<const std::string_view> kept);
// The same without any report, as the prompt, save-intent and subagent-start
// handlers read theirs.
types::JsonValue read_hook_payload_quietly();

// The event name the payload itself carries is one of Claude Code's own.
bool names_claude_code_event(const nlohmann::json& payload);

// An object with `hook_event_name` and none of `tool_name`, `hookName` and
// `toolName`, whose event is not one of Claude Code's (whose prompt and
// session payloads have the same shape): the Cursor answer form.
bool is_cursor_payload(const nlohmann::json& payload);

// `agent`, `agent_type`, `subagent_type`: the first string; empty is absent.
std::optional<std::string> payload_agent_type(const nlohmann::json& payload);
// `command` inside `tool_input`, `parameters`, `toolParameters`, `args`.
std::string tool_input_command(const nlohmann::json& payload);
// `session_id`, else `sessionId`: the first string, untrimmed; empty is absent.
std::optional<std::string> payload_session_id(const nlohmann::json& payload);
// The same keys, trimmed; blank is absent.
std::optional<std::string> trimmed_payload_session_id(const nlohmann::json& payload);
// `cwd`, first of `workspace_roots`, first of `workspaceRoots`, the current
// folder, else ".".
std::string hook_folder_or_dot(const nlohmann::json& payload);
// Mentions an error, failure, retry, recovery, fix or incident (substrings,
// any letter case).
bool mentions_failure_words(std::string_view text);

// The process's current folder when it is UTF-8.
std::optional<std::string> current_folder_text();

}  // namespace qx::server::hooks
