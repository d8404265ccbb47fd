#include "mcp-tools/domains/answer/dispatch.hpp"

#include "mcp-tools/domains/answer/records.hpp"
#include "mcp-tools/domains/answer/render.hpp"
#include "mcp-tools/domains/answer/request.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"

namespace qx::tools {
namespace {

types::ToolResult answer_dispatch_result(const AnswerResponseV1& reply) {
  std::string text = render_answer_text(reply);
  return tool_result_from_text_and_json(std::move(text), build_answer_structured_content(reply));
}

ToolOutcome answer_dispatch_question(const client::McpClient& client, const AnswerInput& input,
                                     std::string_view action) {
  auto request = build_request(input, action);
  if (!request) return qx::err(std::move(request).error());
  auto reply = client::answer_query<AnswerResponseV1>(client, *request);
  if (!reply) return qx::err(std::move(reply).error());
  return answer_dispatch_result(*reply);
}

ToolOutcome answer_dispatch_receipt(const client::McpClient& client, const AnswerInput& input) {
  auto request_id = check_receipt_input(input);
  if (!request_id) return qx::err(std::move(request_id).error());
  auto reply = client::answer_receipt<AnswerResponseV1>(client, *request_id);
  if (!reply) return qx::err(std::move(reply).error());
  // A stored reply of another request is never shown as this one's.
  if (answer_request_id(*reply) != *request_id) {
    return qx::err(answer_refusal("Answer receipt request_id does not match the request"));
  }
  return answer_dispatch_result(*reply);
}

ToolOutcome answer_dispatch_feedback(const client::McpClient& client, const AnswerInput& input) {
  auto request = check_feedback_input(input);
  if (!request) return qx::err(std::move(request).error());
  auto ack = client::answer_feedback<AnswerFeedbackResponseV1>(client, *request);
  if (!ack) return qx::err(std::move(ack).error());
  const bool echoed = ack->feedback_id == request->feedback_id &&
                      ack->request_id == request->request_id && ack->target == request->target &&
                      ack->signal == request->signal;
  if (!echoed)
    return qx::err(answer_refusal("Answer feedback acknowledgement does not match the request"));
  std::string text = render_answer_feedback_text(*ack);
  return tool_result_from_text_and_json(std::move(text),
                                        build_answer_feedback_structured_content(*ack));
}

}  // namespace

ToolOutcome run_answer_call(const client::McpClient& client, const AnswerInput& input) {
  auto action = normalized_action(input);
  if (!action) return qx::err(std::move(action).error());
  if (*action == "receipt") return answer_dispatch_receipt(client, input);
  if (*action == "feedback") return answer_dispatch_feedback(client, input);
  return answer_dispatch_question(client, input, *action);
}

}  // namespace qx::tools
