#include "mcp-tools/domains/qa/dispatch.hpp"

#include <array>
#include <cstddef>

#include "mcp-tools/domains/qa/checks.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

// In the order of QA_ACTIONS: entry i serves the word at index i.
constexpr std::array<QaAction, QA_ACTIONS.size()> kQaRoutes = {
    &qa_ask,          &run_qa_search,    &save_kb_item,    &run_qa_list_kb,  &run_qa_get_kb,
    &update_kb_item,  &run_qa_delete_kb, &run_qa_feedback, &run_qa_explain,
};

constexpr std::string_view kQaExplainText =
    "Agent Q&A \u2014 ask Thimblewick questions about your workspace/project when stuck. Use "
    "action=ask for a grounded answer, action=search to check for prior Q&A, action=save_kb to "
    "store guidance/guardrails/runbooks the agent should consult in future answers.";

}  // namespace

std::optional<QaAction> qa_action_of(std::string_view action_key) {
  for (std::size_t i = 0; i < QA_ACTIONS.size(); ++i) {
    if (QA_ACTIONS[i] == action_key) return kQaRoutes[i];
  }
  return std::nullopt;
}

std::string unknown_qa_action_message(std::string_view action_key) {
  std::string message = "Unknown action: ";
  message += action_key;
  message += ". Available actions: ";
  for (std::size_t i = 0; i < QA_ACTIONS.size(); ++i) {
    if (i > 0) message += ", ";
    message += QA_ACTIONS[i];
  }
  return message;
}

std::string_view qa_explain_text() { return kQaExplainText; }

ToolOutcome run_qa_explain(const QaCall&) {
  return types::ToolResult{
      .content = {types::ContentItem::text(std::string(kQaExplainText))}, .structured_content = {}};
}

ToolOutcome run_qa_call(const client::McpClient& client, const QaInput& input) {
  const std::string action_key = types::unicode_lowercase(input.action);
  const auto action = qa_action_of(action_key);
  if (!action) return err(qa_validation(unknown_qa_action_message(action_key)));
  return (*action)(QaCall{.client = client, .input = input});
}

}  // namespace qx::tools
