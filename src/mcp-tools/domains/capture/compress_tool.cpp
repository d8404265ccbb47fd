/*
 * Sends chat history to the client's compression call and answers with the counts it reports.
 * Blank content is refused before a request is made, and a client error is passed on as it came.
 * The report is rendered to text first and then moved into the result beside that text, so the
 * order of those two steps matters. Counts are read leniently, with 0 for what cannot be read as a
 * count.
 */
#include "mcp-tools/domains/capture/compress_tool.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/chat_compress.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

constexpr std::string_view kCompressBundle[] = {"session"};

// A member as a signed 64-bit count; 0 when it is none.
std::int64_t report_count(const json& object, std::string_view key, bool arrays_count) {
  const json* value = types::json_member(object, key);
  if (value == nullptr) return 0;
  // Signed values only, since is_number_integer() is true for unsigned ones too; those need the
  // range test below before the cast.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    return value->get<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(n)
               : 0;
  }
  // A category may come as a list instead of a number: three entries count as 3. The created total
  // is read with this off, so a list there gives 0.
  if (arrays_count && value->is_array()) return static_cast<std::int64_t>(value->size());
  return 0;
}

}  // namespace

const ToolDeclaration SESSION_COMPRESS_TOOL{
    .name = "session_compress",
    .title = "Compress Chat",
    .description = "Extract and store key information from chat history as memory events. "
                   "Extracts decisions, preferences, insights, tasks, and code patterns.",
    .category = ToolCategory::Session,
    .annotations = WRITES,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kCompressBundle}},
    .input = &types::json::record_of<SessionCompressInput>,
    .schema_description = "Compress chat history to memory",
};

std::string compression_report_text(const json& report) {
  std::string text = "Compression complete. " +
                     std::to_string(report_count(report, "events_created", false)) +
                     " memory events created.\n\nExtracted:\n";
  const json* extracted = types::json_member(report, "extracted");
  if (extracted == nullptr) return text;
  // Static so that `counts` can refer to it without dangling. An "extracted" that is present but
  // no object thus gives five lines of 0, while an absent one ends the text after the heading.
  static const json kNoCounts = json::object();
  const json& counts = extracted->is_object() ? *extracted : kNoCounts;
  const auto line = [&](std::string_view label, std::string_view key) {
    text += "- ";
    text += label;
    text += ": " + std::to_string(report_count(counts, key, true)) + "\n";
  };
  line("Decisions", "decisions");
  line("Preferences", "preferences");
  line("Insights", "insights");
  line("Tasks", "tasks");
  line("Code patterns", "code_patterns");
  return text;
}

ToolOutcome run_session_compress(const SessionCompressInput& input,
                                 const client::McpClient& client) {
  // Trimming serves this test only; the content is sent with its white space.
  if (types::trim_white_space(input.content).empty()) {
    return qx::err(types::ClientError::Validation{"content is required"});
  }
  auto report = client::compress_chat_history(
      client, {.content = input.content,
               .extract_types = input.extract_types,
               .workspace_id = types::Uuid::parse_optional(input.workspace_id),
               .project_id = types::Uuid::parse_optional(input.project_id)});
  if (!report) return qx::err(std::move(report).error());
  json value = report->take();
  // Must run before the move in the next statement. Built inside that call, the text might be read
  // from an emptied report, as argument evaluation order is not fixed.
  std::string text = compression_report_text(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolHandle make_session_compress_tool(client::McpClient client) {
  return bind_tool<SessionCompressInput>(
      SESSION_COMPRESS_TOOL,
      [client = std::move(client)](const SessionCompressInput& input, ToolContext&)
          -> ToolOutcome { return run_session_compress(input, client); });
}

}  // namespace qx::tools
