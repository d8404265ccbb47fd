/*
 * Saves what the agent was doing just before its context is compacted. The handler reads the
 * payload, loads the configuration for the folder, gathers the activity from the transcript, and
 * then sends two independent requests: a snapshot event and the archived transcript. The structs
 * give the shape of the JSON; the `describe` overload beside each one names its members, and
 * `j::to_value` writes them. Both requests report a `SaveOutcome`, which ends up in a debug log
 * line, so a failed save does not change the empty answer.
 */
#include "mcp-server/hook_handlers/pre_compact.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

// The two requests run one after the other, so their limits add up: 5000 ms and 10000 ms let a
// compaction wait up to about 15 seconds.
constexpr std::chrono::milliseconds kSnapshotLimit{5000};
constexpr std::chrono::milliseconds kArchiveLimit{10000};
constexpr std::size_t kAssistantSummaryChars = 400;

namespace j = types::json;

// The state the agent had before its context was compacted, sent as the
// event's content text.
struct PreCompactSnapshot {
  // The struct is filled by position in `pre_compact_snapshot_event`, so the order of the members
  // must match the list there. Two swapped strings would still compile and end up under each
  // other's names.
  std::string version;
  std::string session_id;
  std::string trigger;
  // The same stamp goes into the event's metadata, so the two can be matched.
  std::string captured_at;
  std::string summary;
  std::vector<std::string> active_files;
  std::vector<std::string> recent_user_requests;
  std::string last_assistant_summary;
  std::uint64_t tool_call_count = 0;
  std::uint64_t message_count = 0;
  std::vector<std::string> last_tools;
  std::string started_at;
  bool auto_captured = true;
};

// The pointer only selects the overload for the type; it is unnamed and never read. A member added
// to the struct is not sent until it is listed here too.
const j::Record& describe(const PreCompactSnapshot*) {
  using R = PreCompactSnapshot;
  static constexpr j::Field fields[] = {
      j::field<&R::version>("version"),
      j::field<&R::session_id>("session_id"),
      j::field<&R::trigger>("trigger"),
      j::field<&R::captured_at>("captured_at"),
      j::field<&R::summary>("summary"),
      j::field<&R::active_files>("active_files"),
      j::field<&R::recent_user_requests>("recent_user_requests"),
      j::field<&R::last_assistant_summary>("last_assistant_summary"),
      j::field<&R::tool_call_count>("tool_call_count"),
      j::field<&R::message_count>("message_count"),
      j::field<&R::last_tools>("last_tools"),
      j::field<&R::started_at>("started_at"),
      j::field<&R::auto_captured>("auto_captured"),
  };
  // Static, so the returned reference stays valid after the call.
  static constexpr j::Record record{"PreCompactSnapshot", fields};
  return record;
}

// The metadata names the project even when none is configured (as null).
struct PreCompactSnapshotMetadata {
  // Filled by position as well, from the nested list in the event, in this order.
  std::string session_id;
  std::string trigger;
  std::string captured_at;
  bool auto_captured = true;
  std::string source_hook;
  std::string summary;
  std::optional<std::string> project_id;
  std::vector<std::string> active_files;
  std::vector<std::string> last_tools;
  std::uint64_t tool_call_count = 0;
  std::uint64_t message_count = 0;
};

const j::Record& describe(const PreCompactSnapshotMetadata*) {
  using R = PreCompactSnapshotMetadata;
  // `project_id` is the one member marked to be written as null; in the event itself the same
  // member has no such mark.
  static constexpr j::Field fields[] = {
      j::field<&R::session_id>("session_id"),
      j::field<&R::trigger>("trigger"),
      j::field<&R::captured_at>("captured_at"),
      j::field<&R::auto_captured>("auto_captured"),
      j::field<&R::source_hook>("source_hook"),
      j::field<&R::summary>("summary"),
      j::field<&R::project_id>("project_id").written_as_null(),
      j::field<&R::active_files>("active_files"),
      j::field<&R::last_tools>("last_tools"),
      j::field<&R::tool_call_count>("tool_call_count"),
      j::field<&R::message_count>("message_count"),
  };
  static constexpr j::Record record{"PreCompactSnapshotMetadata", fields};
  return record;
}

// The scope is the configuration's, each id left out when not configured.
struct PreCompactSnapshotEvent {
  // Also filled by position; the nested braces in the initialiser are the metadata.
  std::string event_type;
  std::string title;
  std::string content;
  PreCompactSnapshotMetadata metadata;
  std::string importance;
  std::vector<std::string> tags;
  std::string source_type;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
};

const j::Record& describe(const PreCompactSnapshotEvent*) {
  using R = PreCompactSnapshotEvent;
  static constexpr j::Field fields[] = {
      j::field<&R::event_type>("event_type"),   j::field<&R::title>("title"),
      j::field<&R::content>("content"),         j::field<&R::metadata>("metadata"),
      j::field<&R::importance>("importance"),   j::field<&R::tags>("tags"),
      j::field<&R::source_type>("source_type"), j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"PreCompactSnapshotEvent", fields};
  return record;
}

// The archive carries the messages themselves, so its metadata holds just the trigger, the files
// and the tool count.
struct PreCompactArchiveMetadata {
  std::string trigger;
  std::vector<std::string> active_files;
  std::uint64_t tool_call_count = 0;
};

const j::Record& describe(const PreCompactArchiveMetadata*) {
  using R = PreCompactArchiveMetadata;
  static constexpr j::Field fields[] = {
      j::field<&R::trigger>("trigger"),
      j::field<&R::active_files>("active_files"),
      j::field<&R::tool_call_count>("tool_call_count"),
  };
  static constexpr j::Record record{"PreCompactArchiveMetadata", fields};
  return record;
}

// Walks back from the newest message and takes the first assistant text that is not a tool note.
// For the assistant's "Fixed the parser", then "[Tool: Edit]", then a user's "thanks", the result
// is "Fixed the parser".
std::string compact_last_assistant_summary(const std::vector<json>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const std::string* role = types::json_string_member(*it, "role");
    const std::string* content = types::json_string_member(*it, "content");
    if (role == nullptr || *role != "assistant") continue;
    // An assistant message without string content counts as empty text. It is no tool note, so it
    // ends the search instead of letting an older message through.
    const std::string_view text = content != nullptr ? std::string_view(*content) : "";
    if (text.starts_with("[Tool:")) continue;
    return truncate_with_ellipsis(text, kAssistantSummaryChars);
  }
  return {};
}

// The request's outcome as a status phrase, or the transport's own text.
SaveOutcome send_compact_json(const HookApiConfig& config, std::string_view path, const json& body,
                              std::chrono::milliseconds limit, const HookRequestCut& cut,
                              const std::string& success) {
  // No response at all and a response outside 200 to 299 are told apart: the first passes on the
  // transport's text, the second names the status. A redirect such as 302 therefore counts as a
  // failure.
  auto response = hook_request(config, "POST", path, &body, limit, cut);
  if (!response) return {std::move(response).error(), false};
  if (response->status < 200 || response->status > 299) {
    return {"API error: " + client::status_line(response->status), false};
  }
  return {success, true};
}

std::string compact_payload_text(const json& payload, std::string_view key,
                                 std::string_view fallback) {
  // The fallback replaces a missing member but not an empty string, which is returned as it is.
  const std::string* text = types::json_string_member(payload, key);
  return text != nullptr ? *text : std::string(fallback);
}

// Three answers: true, false, or none for a member that is missing or no boolean. The handler
// needs the none to move on to the next source, so the text "false" does not switch saving off.
std::optional<bool> compact_payload_flag(const json& payload, std::string_view key) {
  const json* value = types::json_member(payload, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

// Takes the time as an argument and sends nothing itself, so the event depends on its arguments
// alone.
json pre_compact_snapshot_event(const HookApiConfig& config, std::string_view session_id,
                                std::string_view trigger, const TranscriptActivity& activity,
                                const std::string& captured_at) {
  const std::vector<std::string> recent = recent_user_requests(activity.messages);
  // Without user requests and with the trigger "auto" this reads "Recent session snapshot captured
  // (auto)"; otherwise it quotes the last entry of the list.
  const std::string summary =
      recent.empty() ? "Recent session snapshot captured (" + std::string(trigger) + ")"
                     : "Working on: " + recent.back();
  const PreCompactSnapshot snapshot{"v1",
                                    std::string(session_id),
                                    std::string(trigger),
                                    captured_at,
                                    summary,
                                    activity.active_files,
                                    recent,
                                    compact_last_assistant_summary(activity.messages),
                                    activity.tool_call_count,
                                    activity.message_count,
                                    activity.last_tools,
                                    activity.started_at,
                                    true};
  json snapshot_value;
  // Must run before the event is built, because the event's content is the text made from this
  // value.
  j::to_value(snapshot, snapshot_value);
  // Trigger, files, tools and counts appear twice: inside the content text, and in the metadata as
  // separate JSON members.
  const PreCompactSnapshotEvent event{
      "session_snapshot",
      "Auto Pre-compaction Snapshot (" + std::string(trigger) + ")",
      json_text_keys_marked(snapshot_value),
      {std::string(session_id), std::string(trigger), captured_at, true, "pre_compact", summary,
       config.project_id, activity.active_files, activity.last_tools, activity.tool_call_count,
       activity.message_count},
      "high",
      {"session_snapshot", "pre_compaction", "auto_captured"},
      "hook",
      config.workspace_id,
      config.project_id};
  json value;
  j::to_value(event, value);
  return value;
}

SaveOutcome save_pre_compact_snapshot(const HookApiConfig& config, std::string_view session_id,
                                      std::string_view trigger, const TranscriptActivity& activity,
                                      const HookRequestCut& cut) {
  // Checked here as well as in the handler, so a direct call without a key gets an outcome instead
  // of a request.
  if (config.api_key.empty()) return {"No API key configured", false};
  const std::string captured_at = types::Timestamp::now_for_state_files();
  const json event = pre_compact_snapshot_event(config, session_id, trigger, activity, captured_at);
  // Computed again only for its number, which goes into the success message.
  const std::size_t recent = recent_user_requests(activity.messages).size();
  return send_compact_json(config, "/api/v1/memory/events", event, kSnapshotLimit, cut,
                           "Snapshot saved (" + std::to_string(activity.active_files.size()) +
                               " files, " + std::to_string(recent) + " recent requests)");
}

SaveOutcome archive_pre_compact_transcript(const HookApiConfig& config, std::string_view session_id,
                                           std::string_view trigger,
                                           const TranscriptActivity& activity,
                                           const HookRequestCut& cut) {
  // An empty transcript sends no request. The API key is not checked here; the handler calls this
  // only when there is one.
  if (activity.messages.empty()) return {"No messages to save", false};
  json metadata;
  j::to_value(PreCompactArchiveMetadata{std::string(trigger), activity.active_files,
                                        activity.tool_call_count},
              metadata);
  // Filled by position. `metadata` is moved into it and must not be used afterwards. The trigger
  // is also a tag: "manual" gives the tags "pre_compaction" and "manual".
  const HookTranscriptBody upload{std::string(session_id),
                                  json(activity.messages),
                                  activity.started_at,
                                  "pre_compact",
                                  "Pre-compaction save (" + std::string(trigger) + ")",
                                  std::move(metadata),
                                  {"pre_compaction", std::string(trigger)},
                                  config.workspace_id,
                                  config.project_id};
  json body;
  j::to_value(upload, body);
  return send_compact_json(
      config, "/api/v1/transcripts", body, kArchiveLimit, cut,
      "Transcript saved (" + std::to_string(activity.messages.size()) + " messages)");
}

// One phrase for each of the four combinations. A snapshot saved with 3 files and 2 requests,
// beside an empty transcript, reads "Snapshot saved (3 files, 2 recent requests) | Transcript
// archival failed: No messages to save" after the opening name.
std::string pre_compact_status_line(const SaveOutcome& snapshot, const SaveOutcome& archive) {
  if (snapshot.ok && archive.ok) {
    return "\n[Quorvelantrix: " + snapshot.message + " | " + archive.message + "]";
  }
  if (snapshot.ok) {
    return "\n[Quorvelantrix: " + snapshot.message +
           " | Transcript archival failed: " + archive.message + "]";
  }
  if (archive.ok) {
    return "\n[Quorvelantrix: Transcript archived but snapshot save failed: " + snapshot.message +
           "]";
  }
  return "\n[Quorvelantrix: Auto-save failed - snapshot: " + snapshot.message +
         "; transcript: " + archive.message + "]";
}

Result<void, std::string> handle_pre_compact() {
  // Tested before the payload is read, so a hook that is switched off does no work beyond the
  // empty answer.
  if (!hook_switch_on("QUORVELANTRIX_PRECOMPACT_ENABLED")) return emit_empty_hook_output();

  const types::JsonValue payload_box = read_hook_payload();

  const nlohmann::json& payload = *payload_box;
  const std::string session_id = compact_payload_text(payload, "session_id", "unknown");
  const std::string trigger = compact_payload_text(payload, "trigger", "unknown");
  const std::string transcript = compact_payload_text(payload, "transcript_path", "");
  // A `cwd` that is present as a string decides, even an empty one; the process's own folder is
  // used only without it.
  const std::string folder = types::json_string_member(payload, "cwd") != nullptr
                                 ? compact_payload_text(payload, "cwd", "")
                                 : current_folder_text().value_or("");

  const PreCompactHookConfig config = load_pre_compact_hook_config(folder);
  // A missing or unreadable transcript still allows the snapshot.
  const TranscriptActivity activity =
      transcript.empty() ? TranscriptActivity{} : collect_transcript_activity(transcript);

  // The payload outranks the configuration, and `transcripts_enabled` outranks `auto_save`. With
  // the first false and the second true nothing is saved; with neither, `config.auto_save`
  // decides.
  const bool save =
      compact_payload_flag(payload, "transcripts_enabled")
          .value_or(compact_payload_flag(payload, "auto_save").value_or(config.auto_save));
  if (save && !config.api_key.empty()) {
    // The archive is tried whatever became of the snapshot, so one failure does not cost the other
    // save.
    const SaveOutcome snapshot = save_pre_compact_snapshot(config, session_id, trigger, activity);
    const SaveOutcome archive =
        archive_pre_compact_transcript(config, session_id, trigger, activity);
    // Shown nowhere but a debug log: the answer stays empty.
    spdlog::debug("pre-compact:{}", pre_compact_status_line(snapshot, archive));
  }
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
