/*
 * Turns the outcome of a hook into the bytes an agent expects, then writes them. The `*_answer`
 * functions print nothing: each builds a `HookAnswer`, and its JSON passes through
 * `hook_output_line` or `json_line`, which refuse text that is not UTF-8 and add the line feed.
 * `emit` alone touches the streams and may end the process, so the wrappers around it build first
 * and write nothing when building fails. The two detect functions choose the dialect from the
 * payload's members, and ask the environment only when those settle nothing.
 */
#include "mcp-server/hook_handlers/dialects.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

// The pointer parameter only selects the overload and is never read. The tables are static, so the
// returned reference stays valid after the call. The strings are the names on the wire: changing
// one changes the protocol, while renaming a C++ member does not.
const types::json::Record& describe(const HookSpecificOutput*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&HookSpecificOutput::hook_event_name>("hookEventName"),
      types::json::field<&HookSpecificOutput::additional_context>("additionalContext"),
      types::json::field<&HookSpecificOutput::permission_decision>("permissionDecision"),
      types::json::field<&HookSpecificOutput::permission_decision_reason>(
          "permissionDecisionReason"),
  };
  static constexpr types::json::Record record{"HookSpecificOutput", fields};
  return record;
}

const types::json::Record& describe(const HookOutput*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&HookOutput::hook_specific_output>("hookSpecificOutput"),
      types::json::field<&HookOutput::additional_context>("additionalContext"),
      types::json::field<&HookOutput::decision>("decision"),
      types::json::field<&HookOutput::reason>("reason"),
      types::json::field<&HookOutput::continue_>("continue"),
      types::json::field<&HookOutput::stop_reason>("stopReason"),
      types::json::field<&HookOutput::system_message>("systemMessage"),
      types::json::field<&HookOutput::suppress_output>("suppressOutput"),
  };
  static constexpr types::json::Record record{"HookOutput", fields};
  return record;
}

// The `extern` declaration in the header gives this constant external linkage; a namespace-scope
// `const` without it would be private to this translation unit.
const std::string_view kMediaGuidance =
    "[QUORVELANTRIX MEDIA] Media assets are first-class Quorvelantrix context. Photos/images, "
    "videos, audio, and documents/PDFs should be inspected with the media tool, not code search "
    "or local text reads. Use media(action=\"list\") to list indexed assets, "
    "media(action=\"search\", query=\"...\", content_types=[\"image\"]) to search indexed "
    "assets/transcripts/OCR using image/video/audio/document as needed, "
    "media(action=\"index\", file_path=\"...\", content_type=\"image\") or external_url to make "
    "a local/URL asset readable, media(action=\"status\", content_id=\"...\") for processing, "
    "and media(action=\"get_clip\", content_id=\"...\", start=\"...\", end=\"...\", "
    "output_format=\"raw\") for clips (also supports ffmpeg/remotion). Friendly labels map as "
    "photos/images -> image and docs/PDFs/slides -> document.";

namespace {

// Ends in a space because it is put directly before the text. It marks the context of a verdict
// for cline_like and windsurf; `errorMessage` and a windsurf denial go without it.
constexpr std::string_view kTag = "[QUORVELANTRIX] ";

// A compact JSON line of an ordered-map answer; the texts in it come from
// payloads and replies, and only UTF-8 can be written.
Result<std::string, std::string> json_line(const nlohmann::json& value) {
  std::string line = types::json::dump(value);
  // Tested on the finished line, so one check covers every key and nested text. A bad line is
  // refused whole rather than repaired.
  if (!types::valid_utf8(line)) return err(std::string("hook answer is not valid UTF-8"));
  line.push_back('\n');
  return line;
}

// Leaves `err` empty and the status unset, so `emit` writes the line and returns to its caller.
Result<HookAnswer, std::string> stdout_answer(const nlohmann::json& value) {
  auto line = json_line(value);
  if (!line) return err(std::move(line).error());
  return HookAnswer{std::move(line).value(), {}, std::nullopt};
}

Result<HookAnswer, std::string> hook_output_answer(const HookOutput& output) {
  auto line = hook_output_line(output);
  if (!line) return err(std::move(line).error());
  return HookAnswer{std::move(line).value(), {}, std::nullopt};
}

// Only `text` is lowered, so `word` must already be lowercase. Null counts as no match, which lets
// a member lookup be passed in directly.
bool equals_ascii_nocase(const std::string* text, std::string_view word) {
  return text != nullptr && types::ascii_lowercase(*text) == word;
}

// Only the presence of a value counts; what it says is not looked at.
bool windsurf_terminal() {
  return hook_text_variable("WINDSURF_CASCADE_TERMINAL_KIND").has_value();
}

}  // namespace

std::string_view editor_word(EditorHookDialect dialect) {
  switch (dialect) {
    case EditorHookDialect::claude:
      return "claude";
    case EditorHookDialect::cline_like:
      return "cline_like";
    case EditorHookDialect::cursor:
      return "cursor";
    case EditorHookDialect::windsurf:
      return "windsurf";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "claude";
}

// The order is standard output, standard error, then the exit. `_exit` runs no exit handlers and
// flushes no stdio buffers, so both texts have to be on their descriptors before it.
Result<void, std::string> emit(const HookAnswer& answer) {
  // A failure here returns before the exit status is looked at. The one answer built here with a
  // status, the windsurf denial, leaves `out` empty and so skips this step.
  if (!answer.out.empty() && !types::write_fully(1, answer.out)) {
    return err("failed to write the hook answer: " + std::string(std::strerror(errno)));
  }
  // With an exit status set, a failed write is not reported: the status itself carries the block,
  // so control must still reach the exit below.
  if (!answer.err.empty() && !types::write_fully(2, answer.err) && !answer.exit_status) {
    return err("failed to write the hook answer: " + std::string(std::strerror(errno)));
  }
  // A block ends the process at once, before anything else can print.
  if (answer.exit_status) ::_exit(*answer.exit_status);
  return {};
}

Result<std::string, std::string> hook_output_line(const HookOutput& output) {
  std::string line = types::json::to_text(output);
  if (!types::valid_utf8(line)) return err(std::string("hook answer is not valid UTF-8"));
  line.push_back('\n');
  return line;
}

Result<void, std::string> serialize_hook_output(const HookOutput& output) {
  auto answer = hook_output_answer(output);
  if (!answer) return err(std::move(answer).error());
  return emit(*answer);
}

Result<void, std::string> emit_empty_hook_output() { return serialize_hook_output(HookOutput{}); }

HookOutput hook_output_with_context(std::string text) {
  HookOutput out;
  const auto event = current_hook_event_name();
  // The event is the process's current one, not an argument, so it has to be known before the
  // answer is built. Without one the text goes to the top level.
  if (event && is_nesting_event(*event)) {
    out.hook_specific_output = HookSpecificOutput{*event, std::move(text), {}, {}};
  } else {
    out.additional_context = std::move(text);
  }
  return out;
}

// Takes the verdict by value so that the claude branch can move its text out; the other branches
// copy it, some of them into two members.
Result<HookAnswer, std::string> pre_tool_use_verdict_answer(EditorHookDialect dialect,
                                                            HookVerdict verdict) {
  using Kind = HookVerdict::Kind;
  switch (dialect) {
    case EditorHookDialect::claude: {
      // An allow is the empty record, not a `permissionDecision` of "allow".
      if (verdict.kind == Kind::Allow) return hook_output_answer(HookOutput{});
      if (verdict.kind == Kind::Context) {
        return hook_output_answer(hook_output_with_context(std::move(verdict.text)));
      }
      HookOutput out;
      // Built nested without asking `is_nesting_event`, because the permission members exist only
      // in the nested record. The fallback name keeps a denial complete when the current event is
      // unknown.
      out.hook_specific_output = HookSpecificOutput{
          current_hook_event_name().value_or("PreToolUse"), {}, "deny", std::move(verdict.text)};
      return hook_output_answer(out);
    }
    case EditorHookDialect::cline_like: {
      nlohmann::json out = nlohmann::json::object();
      // `cancel` is written for every kind. A denial "x" gives `cancel` true,
      // `contextModification` "[QUORVELANTRIX] x" and `errorMessage` "x"; a context gives `cancel`
      // false and only the tagged text; an allow gives just `{"cancel":false}`.
      out["cancel"] = verdict.kind == Kind::Deny;
      if (verdict.kind != Kind::Allow) out["contextModification"] = std::string(kTag) + verdict.text;
      if (verdict.kind == Kind::Deny) out["errorMessage"] = verdict.text;
      return stdout_answer(out);
    }
    case EditorHookDialect::cursor: {
      nlohmann::json out = nlohmann::json::object();
      // A context verdict takes the else branch: it is answered as a plain allow and its text is
      // not sent.
      if (verdict.kind == Kind::Deny) {
        out["agent_message"] = verdict.text;
        out["permission"] = "deny";
        out["user_message"] = verdict.text;
      } else {
        out["permission"] = "allow";
      }
      return stdout_answer(out);
    }
    case EditorHookDialect::windsurf:
      // An empty answer: `emit` writes nothing and returns.
      if (verdict.kind == Kind::Allow) return HookAnswer{};
      if (verdict.kind == Kind::Context) {
        return HookAnswer{{}, std::string(kTag) + verdict.text + "\n", std::nullopt};
      }
      // The reason goes to standard error, and status 2 is what makes it a block.
      return HookAnswer{{}, verdict.text + "\n", 2};
  }
  return HookAnswer{};
}

Result<void, std::string> emit_pre_tool_use_verdict(EditorHookDialect dialect, HookVerdict verdict) {
  auto answer = pre_tool_use_verdict_answer(dialect, std::move(verdict));
  if (!answer) return err(std::move(answer).error());
  return emit(*answer);
}

Result<void, std::string> handle_media_aware() {
  return serialize_hook_output(hook_output_with_context(std::string(kMediaGuidance)));
}

Result<HookAnswer, std::string> additional_context_answer(const nlohmann::json& payload,
                                                          std::string text) {
  // The payload decides this form, whereas the form below depends on the current event name.
  if (is_cursor_payload(payload)) {
    nlohmann::json out = nlohmann::json::object();
    out["additional_context"] = std::move(text);
    return stdout_answer(out);
  }
  return hook_output_answer(hook_output_with_context(std::move(text)));
}

Result<void, std::string> emit_hook_additional_context(const nlohmann::json& payload,
                                                       std::string text) {
  auto answer = additional_context_answer(payload, std::move(text));
  if (!answer) return err(std::move(answer).error());
  return emit(*answer);
}

Result<HookAnswer, std::string> lifecycle_context_answer(EditorHookDialect dialect,
                                                         std::optional<std::string> text) {
  switch (dialect) {
    case EditorHookDialect::claude:
      // Only an absent text means nothing to add; an empty string that is present is still sent as
      // context.
      if (!text) return hook_output_answer(HookOutput{});
      return hook_output_answer(hook_output_with_context(std::move(*text)));
    case EditorHookDialect::cline_like: {
      nlohmann::json out = nlohmann::json::object();
      out["cancel"] = false;
      // Sent as given, without the tag that a verdict's context gets.
      if (text) out["contextModification"] = std::move(*text);
      return stdout_answer(out);
    }
    case EditorHookDialect::cursor:
      return stdout_answer(nlohmann::json::object({{"continue", true}}));
    case EditorHookDialect::windsurf:
      return HookAnswer{};
  }
  return HookAnswer{};
}

EditorHookDialect detect_tool_use_dialect(const nlohmann::json& payload) {
  const bool object = payload.is_object();
  // An empty object has no markers to test and falls through to the environment, as does a payload
  // that is not an object.
  if (object && !payload.empty()) {
    if (equals_ascii_nocase(types::json_string_member(payload, "hook_event_name"),
                            "pre_mcp_tool_use") ||
        equals_ascii_nocase(types::json_string_member(payload, "hookEventName"),
                            "pre_mcp_tool_use") ||
        payload.contains("tool_info") || payload.contains("mcp_tool_name")) {
      return EditorHookDialect::windsurf;
    }
    // Tested before `tool_name`, so a payload with both `toolName` and `tool_name` is cline_like.
    if (payload.contains("hookName") || payload.contains("toolName")) {
      return EditorHookDialect::cline_like;
    }
  }
  const bool has_event = object && payload.contains("hook_event_name");
  const bool has_tool = object && payload.contains("tool_name");
  // `tool_name` settles on claude with or without an event name. With neither, as for `{}`, only
  // the terminal variable is left to decide.
  if (!has_event || has_tool) {
    if (has_tool) return EditorHookDialect::claude;
    return windsurf_terminal() ? EditorHookDialect::windsurf : EditorHookDialect::claude;
  }
  // Here there is an event name but no tool name, so the name itself decides and the terminal
  // variable is not asked.
  return names_claude_code_event(payload) ? EditorHookDialect::claude : EditorHookDialect::cursor;
}

// Markers are tried in a fixed order and the first match wins: a payload with both
// `workspaceRoots` and `hook_event_name` is cline_like, because the event name is looked at later.
EditorHookDialect detect_prompt_dialect(const nlohmann::json& payload) {
  if (payload.is_object()) {
    if (equals_ascii_nocase(types::json_string_member(payload, "hook_event_name"),
                            "pre_user_prompt") ||
        equals_ascii_nocase(types::json_string_member(payload, "hookEventName"),
                            "pre_user_prompt")) {
      return EditorHookDialect::windsurf;
    }
    if (payload.contains("hookName") || payload.contains("toolName") ||
        payload.contains("workspaceRoots")) {
      return EditorHookDialect::cline_like;
    }
    if (payload.contains("hook_event_name")) {
      if (payload.contains("tool_name") || names_claude_code_event(payload)) {
        return EditorHookDialect::claude;
      }
      return EditorHookDialect::cursor;
    }
    if (payload.contains("tool_name")) return EditorHookDialect::claude;
  }
  return windsurf_terminal() ? EditorHookDialect::windsurf : EditorHookDialect::claude;
}

}  // namespace qx::server::hooks
