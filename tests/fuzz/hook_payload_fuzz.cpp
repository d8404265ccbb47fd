// Arbitrary bytes as a hook's standard input: read the way the hook entry
// reads it, then every lookup the handlers make of the payload, the
// pre-tool-use normalisation and its classifications, and git's pre-push
// lines (the other thing hooks take on standard input).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/hook_identity.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-server/hook_handlers/tool_call.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace {

using namespace qx::server::hooks;
using nlohmann::json;

void look_up(const json& payload) {
  (void)names_claude_code_event(payload);
  (void)is_cursor_payload(payload);
  (void)payload_agent_type(payload);
  const std::string command = tool_input_command(payload);
  (void)mentions_failure_words(command);
  const auto untrimmed = payload_session_id(payload);
  const auto trimmed = trimmed_payload_session_id(payload);
  // A session id that survives trimming is there untrimmed too.
  fuzz::require(!trimmed || untrimmed);
  (void)hook_folder_or_dot(payload);
  (void)hook_working_folder(payload);
  (void)detect_hook_client_kind(payload);
  (void)detect_tool_use_dialect(payload);
  (void)detect_prompt_dialect(payload);

  (void)response_record_id(payload);
  const qx::types::Timestamp now{1'750'000'000, 0};
  for (const json& item : response_task_items(payload)) (void)captured_age_suffix(item, now);
  (void)message_content_text(qx::types::json_member(payload, "content"));
  if (const json* message = qx::types::json_member(payload, "message")) {
    (void)message_content_text(qx::types::json_member(*message, "content"));
  }
}

void normalise(const json& payload) {
  const PreToolUseCall call = normalise_pre_tool_use_call(payload);
  const json& input = call.tool_input.get();
  (void)is_own_mcp_tool(call.server_name, call.tool_name);
  (void)is_explore_agent_input(input);
  (void)is_search_like_tool(call.lower_name, input);
  (void)is_discovery_tool(call.lower_name, input);
  (void)is_broad_discovery_call(call.lower_name, input);
  (void)tool_input_action(input);
  (void)input_id_field(input, "task_id", "taskId");
  for (const char* key : {"path", "pattern", "glob", "file_path"}) {
    if (const std::string* text = qx::types::json_string_member(input, key)) {
      (void)is_broad_path(*text);
      (void)is_broad_glob(*text);
      (void)is_root_glob(*text);
    }
  }
  std::vector<std::string> strings;
  collect_lowercase_strings(input, strings);
  (void)own_tool_name(call.dialect, "context");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::scratch_folder("hook_payload");
  const std::string_view text = fuzz::as_text(data, size);

  // As read_standard_input leaves it: bytes that are not UTF-8 are an error.
  StdinRead input{std::string(text), std::nullopt};
  if (!qx::types::valid_utf8(input.bytes)) input.error = "stream did not contain valid UTF-8";
  const PayloadReading reading = parse_hook_payload(input, "PreToolUse");
  // The diagnostic is one whole line of text, or nothing.
  fuzz::require(reading.diagnostic.empty() ||
                (reading.diagnostic.back() == '\n' && qx::types::valid_utf8(reading.diagnostic)));
  // Nothing that failed to read or parse leaves a payload behind.
  fuzz::require(reading.diagnostic.empty() || reading.payload == json::object());

  look_up(reading.payload);
  normalise(reading.payload);
  if (const json* input_member = qx::types::json_member(reading.payload, "tool_input")) {
    look_up(*input_member);
  }

  (void)parse_pre_push_updates(text);
  return 0;
}
