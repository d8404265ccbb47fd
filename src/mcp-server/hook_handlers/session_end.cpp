#include "mcp-server/hook_handlers/session_end.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/transcript_digest.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kTranscriptUploadLimit{15000};
constexpr std::chrono::milliseconds kEndEventLimit{5000};
constexpr std::size_t kEndFilesListed = 20;

const std::string* end_first_string(const json& payload,
                                    std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const std::string* text = types::json_string_member(payload, key)) return text;
  }
  return nullptr;
}

// The member, else the same member of `tool_info` (Windsurf's payloads).
const std::string* end_member_or_tool_info(const json& payload, std::string_view key) {
  if (const std::string* text = types::json_string_member(payload, key)) return text;
  const json* info = types::json_member(payload, "tool_info");
  return info != nullptr ? types::json_string_member(*info, key) : nullptr;
}

std::optional<bool> end_boolean_member(const json& payload, std::string_view key) {
  const json* value = types::json_member(payload, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

SessionEndConfig resolve_session_end_config(const std::filesystem::path& folder) {
  ResolvedCredentials resolved = resolve_hook_credentials(folder, kSessionEndReach);
  SessionEndConfig out;
  static_cast<HookApiConfig&>(out) = std::move(resolved.api);
  out.save_transcript = resolved.switch_word.value_or(false);
  return out;
}

Result<void, std::string> handle_session_end() {
  if (!hook_switch_on("QUORVELANTRIX_SESSION_END_ENABLED")) return emit_empty_hook_output();

  const types::JsonValue payload_box = read_hook_payload();

  const nlohmann::json& payload = *payload_box;
  const std::string* id =
      end_first_string(payload, {"session_id", "trajectory_id", "execution_id"});
  const std::string session_id = id != nullptr ? *id : "unknown";
  const std::string* why = end_first_string(payload, {"reason", "agent_action_name"});
  const std::string reason = why != nullptr ? *why : "user_exit";
  std::optional<std::string> last_assistant;
  if (const std::string* text = types::json_string_member(payload, "last_assistant_message")) {
    const std::string_view trimmed = types::trim_white_space(*text);
    if (!trimmed.empty()) last_assistant = std::string(trimmed);
  }
  const std::string* transcript = end_member_or_tool_info(payload, "transcript_path");
  const std::string* cwd = end_member_or_tool_info(payload, "cwd");
  const std::string folder = cwd != nullptr ? *cwd : current_folder_text().value_or("");

  const SessionEndConfig config = resolve_session_end_config(folder);
  if (config.api_key.empty()) return emit_empty_hook_output();

  SessionTranscriptDigest digest;
  if (transcript != nullptr) digest = build_session_transcript_digest(*transcript);
  if (digest.messages.empty() && last_assistant) {
    digest.messages.push_back({{"role", "assistant"},
                               {"content", *last_assistant},
                               {"timestamp", types::Timestamp::now_for_state_files()}});
  }

  const bool wants_saving =
      end_boolean_member(payload, "transcripts_enabled")
          .value_or(
              end_boolean_member(payload, "save_transcript").value_or(config.save_transcript));
  const std::vector<std::string> files_listed(
      digest.files_modified.begin(),
      digest.files_modified.begin() +
          static_cast<std::ptrdiff_t>(std::min(digest.files_modified.size(), kEndFilesListed)));

  if (wants_saving && !digest.messages.empty()) {
    json body = json::object();
    body["session_id"] = session_id;
    body["messages"] = digest.messages;
    body["started_at"] = digest.started_at;
    body["source_type"] = "session_end";
    body["title"] = "Session transcript (" + reason + ")";
    body["metadata"] = {{"reason", reason},
                        {"tool_call_count", digest.tool_call_count},
                        {"files_modified", files_listed},
                        {"duration_seconds", digest.duration_seconds}};
    body["tags"] = json::array({"session_end", reason});
    if (config.workspace_id) body["workspace_id"] = *config.workspace_id;
    if (config.project_id) body["project_id"] = *config.project_id;
    (void)post_hook_json(config, "/api/v1/transcripts", body, kTranscriptUploadLimit);
  }

  const json summary = {{"session_id", session_id},
                        {"reason", reason},
                        {"stats",
                         {{"messages", digest.messages.size()},
                          {"tool_calls", digest.tool_call_count},
                          {"duration_seconds", digest.duration_seconds},
                          {"files_modified", digest.files_modified.size()}}},
                        {"files_modified", files_listed},
                        {"ended_at", types::Timestamp::now_for_state_files()}};
  json event = json::object();
  event["event_type"] = "uncategorized";
  event["title"] = "Session Ended: " + reason;
  event["content"] = types::json::dump(summary);
  event["importance"] = "low";
  event["tags"] = json::array({"session", "end", reason});
  event["source_type"] = "hook";
  if (config.workspace_id) event["workspace_id"] = *config.workspace_id;
  (void)post_hook_json(config, "/api/v1/memory/events", event, kEndEventLimit);

  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
