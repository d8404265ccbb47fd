#include "mcp-server/hook_handlers/subagent_stop.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/plan_capture.hpp"
#include "mcp-server/hook_handlers/transcript_digest.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

constexpr std::string_view kNoSubagentOutput =
    "(No assistant output found in subagent transcript.)";
constexpr std::size_t kSubagentSummaryLimit = 4000;

const nlohmann::json* stop_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

const std::string* stop_string(const nlohmann::json& payload, const char* key) {
  const nlohmann::json* value = stop_member(payload, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// `agent_transcript_path` when it is there, else `transcript_path`; the
// chosen one must be a non-empty string.
std::optional<std::string> subagent_transcript_path(const nlohmann::json& payload) {
  const std::string* path = stop_string(payload, "agent_transcript_path");
  if (path == nullptr) path = stop_string(payload, "transcript_path");
  if (path == nullptr || path->empty()) return std::nullopt;
  return *path;
}

// `line` comes trimmed and non-empty from the transcript reader.
void take_transcript_line(std::string_view line, SubagentTranscript& out) {
  auto parsed = types::parse_json(line);
  if (!parsed || !parsed->is_object()) return;
  const nlohmann::json& object = *parsed;
  const std::string* type = stop_string(object, "type");
  bool assistant = type != nullptr && *type == "assistant";
  if (!assistant) {
    if (type != nullptr && *type == "tool_use") ++out.tool_call_count;
    const std::string* role = stop_string(object, "role");
    assistant = role != nullptr && *role == "assistant";
  }
  if (!assistant) return;
  const auto text = message_content_text(stop_member(object, "content"));
  if (!text) return;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (!trimmed.empty()) out.assistant_texts.emplace_back(trimmed);
}

}  // namespace

SubagentTranscript read_subagent_transcript(const std::filesystem::path& path) {
  SubagentTranscript out;
  if (!read_transcript_lines(path, [&](std::string_view line) { take_transcript_line(line, out); }))
    return {};
  return out;
}

std::string subagent_result_text(const SubagentTranscript& transcript,
                                 const nlohmann::json& payload) {
  if (!transcript.assistant_texts.empty()) {
    std::string joined;
    for (const std::string& text : transcript.assistant_texts) {
      if (!joined.empty()) joined += "\n\n";
      joined += text;
    }
    return joined;
  }
  // The first candidate holding a string decides, even a blank one.
  for (const char* key : {"summary", "result", "output", "final_response", "assistant_output"}) {
    const std::string* candidate = stop_string(payload, key);
    if (candidate == nullptr) continue;
    const std::string_view trimmed = types::trim_white_space(*candidate);
    if (!trimmed.empty()) return std::string(trimmed);
    break;
  }
  if (const std::string* last = stop_string(payload, "last_assistant_message")) {
    const std::string_view trimmed = types::trim_white_space(*last);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(kNoSubagentOutput);
}

Result<void, std::string> handle_subagent_stop() {
  const types::JsonValue payload_box = read_hook_payload();
  const nlohmann::json& payload = *payload_box;
  const std::string folder = hook_working_folder(payload);
  const HookApiConfig config = resolve_hook_context_config(folder);
  if (!config.api_key.empty()) {
    std::string agent_type = "unknown";
    if (const std::string* type = stop_string(payload, "agent_type")) {
      agent_type = *type;
    } else if (const std::string* sub = stop_string(payload, "subagent_type")) {
      agent_type = *sub;
    }
    const std::string* id = stop_string(payload, "agent_id");
    const std::string agent_id = id != nullptr ? *id : "unknown";
    SubagentTranscript transcript;
    if (const auto path = subagent_transcript_path(payload)) {
      transcript = read_subagent_transcript(*path);
    }
    // Judged whole before the summary or the plan's preview is cut from it
    // and the plan is split into tasks.
    const std::string result = private_keys_marked(subagent_result_text(transcript, payload));
    if (types::ascii_lowercase(agent_type) == "plan") {
      capture_plan_subagent(config, payload, agent_id, result, transcript.assistant_texts.size(),
                            transcript.tool_call_count);
    } else {
      nlohmann::json content = nlohmann::json::object();
      content["agent_type"] = agent_type;
      content["agent_id"] = agent_id;
      content["summary"] = cut_with_ellipsis(result, kSubagentSummaryLimit);
      content["assistant_message_count"] = transcript.assistant_texts.size();
      content["tool_call_count"] = transcript.tool_call_count;
      content["timestamp"] = types::Timestamp::now_for_state_files();
      post_hook_memory_event(config, "Subagent finished: " + agent_type, content,
                             {"hook", "subagent_stop", agent_type});
    }
  }
  // Keyed by the same folder the start used; cleared with or without a key.
  (void)remove_active_subagent(folder);
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
