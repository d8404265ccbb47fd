#include "mcp-server/hook_handlers/session_end.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/transcript_digest.hpp"
#include "mcp-types/json/json_record.hpp"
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

namespace j = types::json;

struct SessionEndArchiveMetadata {
  std::string reason;
  std::uint64_t tool_call_count = 0;
  std::vector<std::string> files_modified;
  std::int64_t duration_seconds = 0;
};

const j::Record& describe(const SessionEndArchiveMetadata*) {
  using R = SessionEndArchiveMetadata;
  static constexpr j::Field fields[] = {
      j::field<&R::reason>("reason"),
      j::field<&R::tool_call_count>("tool_call_count"),
      j::field<&R::files_modified>("files_modified"),
      j::field<&R::duration_seconds>("duration_seconds"),
  };
  static constexpr j::Record record{"SessionEndArchiveMetadata", fields};
  return record;
}

struct SessionEndStats {
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  std::int64_t duration_seconds = 0;
  std::uint64_t files_modified = 0;
};

const j::Record& describe(const SessionEndStats*) {
  using R = SessionEndStats;
  static constexpr j::Field fields[] = {
      j::field<&R::messages>("messages"),
      j::field<&R::tool_calls>("tool_calls"),
      j::field<&R::duration_seconds>("duration_seconds"),
      j::field<&R::files_modified>("files_modified"),
  };
  static constexpr j::Record record{"SessionEndStats", fields};
  return record;
}

// The event's content text; the stats count every modified file, the list
// holds the first of them only.
struct SessionEndSummary {
  std::string session_id;
  std::string reason;
  SessionEndStats stats;
  std::vector<std::string> files_modified;
  std::string ended_at;
};

const j::Record& describe(const SessionEndSummary*) {
  using R = SessionEndSummary;
  static constexpr j::Field fields[] = {
      j::field<&R::session_id>("session_id"), j::field<&R::reason>("reason"),
      j::field<&R::stats>("stats"),           j::field<&R::files_modified>("files_modified"),
      j::field<&R::ended_at>("ended_at"),
  };
  static constexpr j::Record record{"SessionEndSummary", fields};
  return record;
}

// Only the workspace is sent: the project is not the event's.
struct SessionEndEvent {
  std::string event_type;
  std::string title;
  std::string content;
  std::string importance;
  std::vector<std::string> tags;
  std::string source_type;
  std::optional<std::string> workspace_id;
};

const j::Record& describe(const SessionEndEvent*) {
  using R = SessionEndEvent;
  static constexpr j::Field fields[] = {
      j::field<&R::event_type>("event_type"),
      j::field<&R::title>("title"),
      j::field<&R::content>("content"),
      j::field<&R::importance>("importance"),
      j::field<&R::tags>("tags"),
      j::field<&R::source_type>("source_type"),
      j::field<&R::workspace_id>("workspace_id"),
  };
  static constexpr j::Record record{"SessionEndEvent", fields};
  return record;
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
    json metadata;
    j::to_value(SessionEndArchiveMetadata{reason, digest.tool_call_count, files_listed,
                                          digest.duration_seconds},
                metadata);
    const HookTranscriptBody upload{session_id,
                                    json(digest.messages),
                                    digest.started_at,
                                    "session_end",
                                    "Session transcript (" + reason + ")",
                                    std::move(metadata),
                                    {"session_end", reason},
                                    config.workspace_id,
                                    config.project_id};
    json body;
    j::to_value(upload, body);
    (void)post_hook_json(config, "/api/v1/transcripts", body, kTranscriptUploadLimit);
  }

  const SessionEndSummary summary{session_id,
                                  reason,
                                  {digest.messages.size(), digest.tool_call_count,
                                   digest.duration_seconds, digest.files_modified.size()},
                                  files_listed,
                                  types::Timestamp::now_for_state_files()};
  json summary_value;
  j::to_value(summary, summary_value);
  const SessionEndEvent event{"uncategorized",
                              "Session Ended: " + reason,
                              json_text_keys_marked(summary_value),
                              "low",
                              {"session", "end", reason},
                              "hook",
                              config.workspace_id};
  json event_value;
  j::to_value(event, event_value);
  (void)post_hook_json(config, "/api/v1/memory/events", event_value, kEndEventLimit);

  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
