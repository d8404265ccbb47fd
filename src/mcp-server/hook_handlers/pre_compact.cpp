#include "mcp-server/hook_handlers/pre_compact.hpp"

#include <spdlog/spdlog.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kSnapshotLimit{5000};
constexpr std::chrono::milliseconds kArchiveLimit{10000};
constexpr std::size_t kAssistantSummaryChars = 400;

std::string compact_last_assistant_summary(const std::vector<json>& messages) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const std::string* role = types::json_string_member(*it, "role");
    const std::string* content = types::json_string_member(*it, "content");
    if (role == nullptr || *role != "assistant") continue;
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
  auto response = hook_request(config, "POST", path, &body, limit, cut);
  if (!response) return {std::move(response).error(), false};
  if (response->status < 200 || response->status > 299) {
    return {"API error: " + client::status_line(response->status), false};
  }
  return {success, true};
}

std::string compact_payload_text(const json& payload, std::string_view key,
                                 std::string_view fallback) {
  const std::string* text = types::json_string_member(payload, key);
  return text != nullptr ? *text : std::string(fallback);
}

std::optional<bool> compact_payload_flag(const json& payload, std::string_view key) {
  const json* value = types::json_member(payload, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

json pre_compact_snapshot_event(const HookApiConfig& config, std::string_view session_id,
                                std::string_view trigger, const TranscriptActivity& activity,
                                const std::string& captured_at) {
  const std::vector<std::string> recent = recent_user_requests(activity.messages);
  const std::string summary =
      recent.empty() ? "Recent session snapshot captured (" + std::string(trigger) + ")"
                     : "Working on: " + recent.back();
  const json snapshot = {
      {"version", "v1"},
      {"session_id", session_id},
      {"trigger", trigger},
      {"captured_at", captured_at},
      {"summary", summary},
      {"active_files", activity.active_files},
      {"recent_user_requests", recent},
      {"last_assistant_summary", compact_last_assistant_summary(activity.messages)},
      {"tool_call_count", activity.tool_call_count},
      {"message_count", activity.message_count},
      {"last_tools", activity.last_tools},
      {"started_at", activity.started_at},
      {"auto_captured", true}};
  json event = json::object();
  event["event_type"] = "session_snapshot";
  event["title"] = "Auto Pre-compaction Snapshot (" + std::string(trigger) + ")";
  event["content"] = types::json::dump(snapshot);
  event["metadata"] = {{"session_id", session_id},
                       {"trigger", trigger},
                       {"captured_at", captured_at},
                       {"auto_captured", true},
                       {"source_hook", "pre_compact"},
                       {"summary", summary},
                       {"project_id", config.project_id ? json(*config.project_id) : json()},
                       {"active_files", activity.active_files},
                       {"last_tools", activity.last_tools},
                       {"tool_call_count", activity.tool_call_count},
                       {"message_count", activity.message_count}};
  event["importance"] = "high";
  event["tags"] = json::array({"session_snapshot", "pre_compaction", "auto_captured"});
  event["source_type"] = "hook";
  insert_scope_ids(event, config);
  return event;
}

SaveOutcome save_pre_compact_snapshot(const HookApiConfig& config, std::string_view session_id,
                                      std::string_view trigger, const TranscriptActivity& activity,
                                      const HookRequestCut& cut) {
  if (config.api_key.empty()) return {"No API key configured", false};
  const std::string captured_at = types::Timestamp::now_for_state_files();
  const json event = pre_compact_snapshot_event(config, session_id, trigger, activity, captured_at);
  const std::size_t recent = recent_user_requests(activity.messages).size();
  return send_compact_json(config, "/api/v1/memory/events", event, kSnapshotLimit, cut,
                           "Snapshot saved (" + std::to_string(activity.active_files.size()) +
                               " files, " + std::to_string(recent) + " recent requests)");
}

SaveOutcome archive_pre_compact_transcript(const HookApiConfig& config, std::string_view session_id,
                                           std::string_view trigger,
                                           const TranscriptActivity& activity,
                                           const HookRequestCut& cut) {
  if (activity.messages.empty()) return {"No messages to save", false};
  json body = json::object();
  body["session_id"] = session_id;
  body["messages"] = activity.messages;
  body["started_at"] = activity.started_at;
  body["source_type"] = "pre_compact";
  body["title"] = "Pre-compaction save (" + std::string(trigger) + ")";
  body["metadata"] = {{"trigger", trigger},
                      {"active_files", activity.active_files},
                      {"tool_call_count", activity.tool_call_count}};
  body["tags"] = json::array({"pre_compaction", trigger});
  insert_scope_ids(body, config);
  return send_compact_json(
      config, "/api/v1/transcripts", body, kArchiveLimit, cut,
      "Transcript saved (" + std::to_string(activity.messages.size()) + " messages)");
}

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
  if (!hook_switch_on("QUORVELANTRIX_PRECOMPACT_ENABLED")) return emit_empty_hook_output();

  const types::JsonValue payload_box = read_hook_payload();

  const nlohmann::json& payload = *payload_box;
  const std::string session_id = compact_payload_text(payload, "session_id", "unknown");
  const std::string trigger = compact_payload_text(payload, "trigger", "unknown");
  const std::string transcript = compact_payload_text(payload, "transcript_path", "");
  const std::string folder = types::json_string_member(payload, "cwd") != nullptr
                                 ? compact_payload_text(payload, "cwd", "")
                                 : current_folder_text().value_or("");

  const PreCompactHookConfig config = load_pre_compact_hook_config(folder);
  // A missing or unreadable transcript still allows the snapshot.
  const TranscriptActivity activity =
      transcript.empty() ? TranscriptActivity{} : collect_transcript_activity(transcript);

  const bool save =
      compact_payload_flag(payload, "transcripts_enabled")
          .value_or(compact_payload_flag(payload, "auto_save").value_or(config.auto_save));
  if (save && !config.api_key.empty()) {
    const SaveOutcome snapshot = save_pre_compact_snapshot(config, session_id, trigger, activity);
    const SaveOutcome archive =
        archive_pre_compact_transcript(config, session_id, trigger, activity);
    // Shown nowhere but a debug log: the answer stays empty.
    spdlog::debug("pre-compact:{}", pre_compact_status_line(snapshot, archive));
  }
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
