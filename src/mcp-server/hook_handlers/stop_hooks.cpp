/*
 * Handles three hooks: the return from compaction, the end of a turn, and a turn that ended in
 * failure. The two stop hooks turn the payload into a report record, render it as JSON and post it
 * as a memory event, then answer with empty output whatever became of the post. The post-compact
 * hook asks the service for saved state and answers with either the restored summary or a fixed
 * text. All three need an API key before they send a request.
 */
#include "mcp-server/hook_handlers/stop_hooks.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/session_sections.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {
namespace {

// The restore request has no limit of its own; the other session requests
// of the hooks wait this long.
constexpr std::chrono::seconds kRestoreLimit{5};

// A missing key and a value of another type both give nullopt. A payload that is not an object
// acts like an empty one, because `find` then returns `end()`.
std::optional<std::string> text_member(const nlohmann::json& payload, const char* key) {
  auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The payload's member as found, whatever its form.
std::optional<types::JsonValue> stop_payload_member(const nlohmann::json& payload,
                                                    const char* key) {
  auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  return types::JsonValue(*it);
}

namespace j = types::json;

// What is not known is written as null.
struct StopCheckpointReport {
  std::string session_id;
  std::string reason;
  std::string hook;
  std::string timestamp;
  std::optional<std::string> tool_name;
  std::optional<std::string> model;
  std::optional<bool> stop_hook_active;
  std::optional<std::string> last_assistant_message;
};

// The pointer parameter has no name because only its type matters: it selects the overload for
// this record. Fields and record are static, so the returned reference stays valid. A field added
// to the struct must be listed here too, or it is not written.
const j::Record& describe(const StopCheckpointReport*) {
  using R = StopCheckpointReport;
  static constexpr j::Field fields[] = {
      j::field<&R::session_id>("session_id"),
      j::field<&R::reason>("reason"),
      j::field<&R::hook>("hook"),
      j::field<&R::timestamp>("timestamp"),
      j::field<&R::tool_name>("tool_name"),
      j::field<&R::model>("model"),
      j::field<&R::stop_hook_active>("stop_hook_active"),
      j::field<&R::last_assistant_message>("last_assistant_message"),
  };
  static constexpr j::Record record{
      .name = "StopCheckpointReport", .fields = fields, .absent_written_as_null = true};
  return record;
}

// The error's details and the last message are the payload's own members,
// free JSON passed on as found; null when missing.
struct StopFailureReport {
  std::string error;
  std::optional<types::JsonValue> error_details;
  std::optional<types::JsonValue> last_assistant_message;
  std::string captured_at;
};

const j::Record& describe(const StopFailureReport*) {
  using R = StopFailureReport;
  static constexpr j::Field fields[] = {
      j::field<&R::error>("error"),
      j::field<&R::error_details>("error_details"),
      j::field<&R::last_assistant_message>("last_assistant_message"),
      j::field<&R::captured_at>("captured_at"),
  };
  static constexpr j::Record record{
      .name = "StopFailureReport", .fields = fields, .absent_written_as_null = true};
  return record;
}

template <class T>
nlohmann::json stop_record_value(const T& record) {
  nlohmann::json value;
  j::to_value(record, value);
  return value;
}

// What the checkpoint and failure events are made of: a stop payload may
// carry tens of MB in members none of them reads.
constexpr std::string_view kStopMembers[] = {
    "cwd",   "workspace_roots", "workspaceRoots", "session_id",
    "reason", "stop_reason",    "last_assistant_message", "stop_hook_active",
    "tool_name", "model"};
// The lists must cover each member the report builders read. A builder that starts to read another
// key needs that key added here, otherwise it would treat the member as missing. The assertions
// below check only the keys used to find the working folder.
constexpr std::string_view kStopFailureMembers[] = {
    "cwd", "workspace_roots", "workspaceRoots", "error", "error_details", "last_assistant_message"};
static_assert(keeps_working_folder_keys(kStopMembers));
static_assert(keeps_working_folder_keys(kStopFailureMembers));

std::string stop_time_text() {
  return types::Timestamp::now().to_rfc3339(types::Rfc3339Offset::PlusZero,
                                            types::Rfc3339Fraction::Fewest);
}

// `cwd`, else the current folder, else empty.
std::string compact_folder(const nlohmann::json& payload) {
  // An empty `cwd` string is still returned; only a missing or non-string one leads to the current
  // folder.
  if (auto cwd = text_member(payload, "cwd")) return *cwd;
  return current_folder_text().value_or("");
}

// Reads the record by name from an object or by position from an array of exactly three: `[true,
// "ctx", null]` gives restored = true, summary "ctx" and no source. The first two values are
// required with their exact types.
std::optional<RestorePayload> restore_from_record(const nlohmann::json& record) {
  RestorePayload out;
  const nlohmann::json* restored = nullptr;
  const nlohmann::json* summary = nullptr;
  const nlohmann::json* source = nullptr;
  if (record.is_object()) {
    auto find = [&](const char* key) -> const nlohmann::json* {
      auto it = record.find(key);
      return it == record.end() ? nullptr : &*it;
    };
    restored = find("restored");
    summary = find("summary");
    source = find("source");
  } else if (record.is_array() && record.size() == 3) {
    restored = &record[0];
    summary = &record[1];
    source = &record[2];
  } else {
    return std::nullopt;
  }
  if (restored == nullptr || !restored->is_boolean()) return std::nullopt;
  if (summary == nullptr || !summary->is_string()) return std::nullopt;
  out.restored = restored->get<bool>();
  out.summary = summary->get<std::string>();
  // A source that is missing or null is accepted as unknown, but one of another type rejects the
  // whole record.
  if (source != nullptr && !source->is_null()) {
    if (!source->is_string()) return std::nullopt;
    out.source = source->get<std::string>();
  }
  return out;
}

}  // namespace

std::optional<RestorePayload> decode_restore_payload(const nlohmann::json& reply) {
  if (reply.is_object()) {
    // A `data` member decides the outcome even when it cannot be decoded: `{"data": null,
    // "restored": true, "summary": "x"}` gives nullopt, with no second try on the outer object.
    if (auto data = reply.find("data"); data != reply.end()) return restore_from_record(*data);
  }
  return restore_from_record(reply);
}

std::string post_compact_restored_text(const RestorePayload& payload) {
  return "[POST-COMPACTION - Context Restored]\n\n" + payload.summary +
         "\n\nQuorvelantrix restored the essential recent session state from " +
         payload.source.value_or("saved state") +
         ". Call `mcp__quorvelantrix__context(user_message=\"resuming after compaction\")` only "
         "if you need broader context beyond this compact restore.";
}

std::string post_compact_nothing_restored_text() {
  return "[POST-COMPACTION - Context Restored]\n\nNo saved state found. Starting fresh.\n\n"
         "Call `mcp__quorvelantrix__context(user_message=\"resuming after compaction\")` if you "
         "need a broader context refresh.";
}

namespace {

// Shared by the plain content and the judged text, so both apply the same fallbacks. The time is
// an argument, which makes the report depend on its inputs alone.
StopCheckpointReport stop_checkpoint_report(const nlohmann::json& payload,
                                            std::string_view now_rfc3339) {
  // `reason` wins over `stop_reason`, and "response_complete" stands in when neither is a string.
  // An empty `reason` counts as given.
  auto reason = text_member(payload, "reason");
  if (!reason) reason = text_member(payload, "stop_reason");
  std::optional<std::string> last_message;
  if (auto text = text_member(payload, "last_assistant_message")) {
    // `trimmed` is a view into `text`, so it is copied before `text` goes out of scope. A message
    // of white space only is reported as null, not as an empty string.
    const std::string_view trimmed = types::trim_white_space(*text);
    if (!trimmed.empty()) last_message = std::string(trimmed);
  }
  const auto active = payload.find("stop_hook_active");
  StopCheckpointReport report;
  report.session_id = text_member(payload, "session_id").value_or("unknown");
  report.reason = reason.value_or("response_complete");
  report.hook = "stop";
  report.timestamp = std::string(now_rfc3339);
  report.tool_name = text_member(payload, "tool_name");
  report.model = text_member(payload, "model");
  // A value that is not a boolean, such as the string "true", is left unknown and written as null.
  if (active != payload.end() && active->is_boolean())
    report.stop_hook_active = active->get<bool>();
  report.last_assistant_message = std::move(last_message);
  return report;
}

// Passes nullopt through, so that an unknown member remains null in the report.
std::optional<std::string> keys_marked(std::optional<std::string> text) {
  if (!text) return text;
  return private_keys_marked(std::move(*text));
}

}  // namespace

nlohmann::json stop_checkpoint_content(const nlohmann::json& payload,
                                       std::string_view now_rfc3339) {
  return stop_record_value(stop_checkpoint_report(payload, now_rfc3339));
}

std::string stop_checkpoint_judged_text(const nlohmann::json& payload,
                                        std::string_view now_rfc3339) {
  // Every text of the report is the payload's own string, none of them
  // parts of a list, so each is judged as the text it is: the message,
  // a megabyte at times, is read by the scan once and at its plain cost,
  // not again with its escapes inside the report's text.
  StopCheckpointReport report = stop_checkpoint_report(payload, now_rfc3339);
  // `hook` and `timestamp` are not judged here: the first is a fixed word and the second is the
  // time handed in by the caller. A new field copied from the payload needs its own line in this
  // group, ahead of the dump.
  report.session_id = private_keys_marked(std::move(report.session_id));
  report.reason = private_keys_marked(std::move(report.reason));
  report.tool_name = keys_marked(std::move(report.tool_name));
  report.model = keys_marked(std::move(report.model));
  report.last_assistant_message = keys_marked(std::move(report.last_assistant_message));
  return types::json::dump(stop_record_value(report));
}

nlohmann::json stop_failure_content(const nlohmann::json& payload, std::string_view now_rfc3339) {
  // The values follow the struct's declaration order. The two middle ones have the same type, so
  // swapping them would still compile and put each under the other's name. Unlike in the
  // checkpoint, the last message is neither trimmed nor required to be a string.
  const StopFailureReport report{text_member(payload, "error").value_or("unknown"),
                                 stop_payload_member(payload, "error_details"),
                                 stop_payload_member(payload, "last_assistant_message"),
                                 std::string(now_rfc3339)};
  return stop_record_value(report);
}

Result<void, std::string> handle_post_compact() {
  if (!hook_switch_on("QUORVELANTRIX_POSTCOMPACT_ENABLED")) return emit_empty_hook_output();
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const auto session_id = text_member(payload, "session_id");
  const std::string trigger = text_member(payload, "trigger").value_or("compact");
  const HookApiConfig config = load_post_compact_hook_config(compact_folder(payload));

  // Starts from the nothing-restored text and replaces it only when each step below succeeds. A
  // missing session id or key, a failed request, an unreadable reply or `restored: false`
  // therefore all end in the same answer.
  std::string text = post_compact_nothing_restored_text();
  if (session_id && !session_id->empty() && !config.api_key.empty()) {
    const auto response =
        post_hook_json(config, "/api/v1/session/restore",
                       session_restore_request_body(config, *session_id, trigger), kRestoreLimit);
    if (response && response->status >= 200 && response->status <= 299) {
      // With these arguments the parser returns a discarded value instead of throwing. A 2xx reply
      // with an empty body thus passes the status test and stops at the next one.
      const nlohmann::json reply = nlohmann::json::parse(response->body, nullptr, false);
      if (!reply.is_discarded()) {
        if (auto restored = decode_restore_payload(reply); restored && restored->restored) {
          text = post_compact_restored_text(*restored);
        }
      }
    }
  }
  return serialize_hook_output(hook_output_with_context(std::move(text)));
}

// With the switch off it returns before the payload is read. Otherwise only the members in
// kStopMembers are asked for.
Result<void, std::string> handle_stop() {
  if (!hook_switch_on("QUORVELANTRIX_STOP_ENABLED")) return emit_empty_hook_output();
  const types::JsonValue payload_box = read_hook_payload_members(kStopMembers);
  const nlohmann::json& payload = *payload_box;
  const HookApiConfig config = resolve_hook_context_config(hook_working_folder(payload));
  if (!config.api_key.empty()) {
    // The outcome of the post is not examined, so a failed post does not change the hook's answer.
    post_hook_judged_memory_event(config, "Stop checkpoint",
                                  stop_checkpoint_judged_text(payload, stop_time_text()),
                                  {"hook", "stop", "checkpoint"});
  }
  return emit_empty_hook_output();
}

Result<void, std::string> handle_stop_failure() {
  const types::JsonValue payload_box = read_hook_payload_members(kStopFailureMembers);
  const nlohmann::json& payload = *payload_box;
  const HookApiConfig config = resolve_hook_context_config(hook_working_folder(payload));
  if (!config.api_key.empty()) {
    // Used in the event's title and as a tag. stop_failure_content applies the same "unknown"
    // fallback, so the title, the tag and the content agree.
    const std::string error = text_member(payload, "error").value_or("unknown");
    post_hook_memory_event(config, "Stop failure: " + error,
                           stop_failure_content(payload, stop_time_text()),
                           {"hook", "stop_failure", error});
  }
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
