#include "mcp-tools/domains/qa/ask.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/qa/call.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

QaChecked<client::QaAskRequest> qa_ask_request(const QaInput& input) {
  const std::string_view question =
      input.question ? types::trim_white_space(*input.question) : std::string_view();
  if (question.empty()) return err(qa_validation("question is required for action=ask"));
  auto workspace = parse_optional_uuid_arg(input.workspace_id, "workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = parse_optional_uuid_arg(input.project_id, "project_id");
  if (!project) return err(std::move(project).error());
  return client::QaAskRequest{
      .question = std::string(question),
      .workspace_id = *workspace,
      .project_id = *project,
      .session_id = input.session_id,
      .max_tokens = input.max_tokens,
      .temperature = input.temperature,
      .tags = input.tags,
      .scope_summary = input.scope_summary,
  };
}

std::string render_qa_ask_text(const client::QaAskResult& reply) {
  constexpr std::string_view kDot = " \u00b7 ";
  std::string text = reply.cached ? "\u2713 cached" : "\u2713 answered";
  if (reply.confidence) {
    text += kDot;
    text += fmt::format("confidence={:.2f}", static_cast<double>(*reply.confidence));
  }
  const std::size_t sources = reply.source_refs->is_array() ? reply.source_refs->size() : 0;
  text += fmt::format("{}{} sources{}model={}", kDot, sources, kDot, reply.model_name);
  if (!reply.cached) text += fmt::format("{}{}ms", kDot, reply.total_latency_ms);

  text += "\n\n";
  text += reply.answer_text;
  if (!reply.cached) {
    text += fmt::format(
        "\n\nTier 1 (workspace+project): {} \u00b7 Tier 2 (workspace peers): {} \u00b7 embed {}ms "
        "\u00b7 search {}ms \u00b7 model {}ms",
        reply.tier1_count, reply.tier2_count, reply.embed_latency_ms, reply.search_latency_ms,
        reply.friendli_latency_ms);
  }
  if (reply.prompt_token_count && reply.completion_token_count) {
    text += fmt::format("\nTokens: prompt={} \u00b7 completion={}", *reply.prompt_token_count,
                        *reply.completion_token_count);
  }
  text += fmt::format("\nanswer_id: {}  \u00b7  question_id: {}", reply.answer_id.to_string(),
                      reply.question_id.to_string());
  return text;
}

nlohmann::json qa_ask_structured(const client::QaAskResult& reply) {
  nlohmann::json value;
  types::json::to_value(reply, value);
  return value;
}

ToolOutcome qa_ask(const QaCall& call) {
  auto request = qa_ask_request(call.input);
  if (!request) return err(std::move(request).error());
  auto reply = client::qa_ask(call.client, *request);
  if (!reply) return err(std::move(reply).error());
  return tool_result_from_text_and_json(render_qa_ask_text(*reply), qa_ask_structured(*reply));
}

}  // namespace qx::tools
