// Prior Q&A and feedback on one answer: one request each, the search falling
// back to an empty answer when the workspace is out of reach.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/qa.hpp"
#include "mcp-tools/domains/display/access_drift.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/qa/call.hpp"
#include "mcp-tools/domains/qa/checks.hpp"
#include "mcp-tools/domains/qa/records.hpp"
#include "mcp-tools/domains/qa/text.hpp"

namespace qx::tools {
namespace {

// Goes by the sign alone, so it has a word even for a stored score outside the range the tool
// accepts for sending.
std::string_view qa_feedback_label(std::int16_t score) {
  if (score < 0) return "negative";
  if (score == 0) return "cleared";
  return "positive";
}

}  // namespace

// The three ids are checked first, and a malformed one ends the call without a request. The
// decoded page then feeds both the readable text and the structured content, so the two describe
// the same hits.
ToolOutcome run_qa_search(const QaCall& call) {
  const QaInput& in = call.input;
  auto workspace = parse_optional_uuid_arg(in.workspace_id, "workspace_id");
  if (!workspace) return err(std::move(workspace).error());
  auto project = parse_optional_uuid_arg(in.project_id, "project_id");
  if (!project) return err(std::move(project).error());
  auto asker = parse_optional_uuid_arg(in.asked_by_user_id, "asked_by_user_id");
  if (!asker) return err(std::move(asker).error());

  // Only the ids were checked; free text, session, tag and paging values go out as the agent gave
  // them, and absent ones stay absent.
  const client::QaSearchQuery query{
      .q = in.query,
      .workspace_id = *workspace,
      .project_id = *project,
      .session_id = in.session_id,
      .asked_by_user_id = *asker,
      .tag = in.tag,
      .page = in.page,
      .per_page = in.per_page,
  };
  auto reply = client::qa_search<QaQuestionShape, QaAnswerShape>(call.client, query);
  if (!reply) {
    if (is_access_drift_error(reply.error())) {
      // Lost access becomes a normal result instead of an error. The workspace passed on is the
      // one the agent named, and none when it named none.
      return empty_result_with_access_drift_notice("Q&A items", *workspace);
    }
    return err(std::move(reply).error());
  }
  std::string text = render_qa_search_text(*reply);
  nlohmann::json value;
  types::json::to_value(*reply, value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome run_qa_feedback(const QaCall& call) {
  auto answer_id = parse_required_uuid_arg(call.input.answer_id, "answer_id");
  if (!answer_id) return err(std::move(answer_id).error());
  // Tests whether a score was given, not its value: 0 is a valid score that clears the feedback,
  // and it must pass.
  if (!call.input.score) return err(qa_validation("score is required (-1, 0, or +1)"));
  const std::int16_t score = *call.input.score;
  // The decoded type is a 16-bit integer, so values such as 2 or -5 get this far and are refused
  // here, before the request.
  if (score < -1 || score > 1) return err(qa_validation("score must be -1, 0, or +1"));

  // Every failure is returned as an error here; there is no fallback for lost access as in the
  // search.
  auto reply = client::qa_feedback(call.client, *answer_id, score);
  if (!reply) return err(std::move(reply).error());
  // What the service stored, which may differ from what was sent.
  std::string text = fmt::format("\u2713 feedback {} \u00b7 answer={} \u00b7 score={}",
                                 qa_feedback_label(reply->feedback_score),
                                 reply->answer_id.to_string(), reply->feedback_score);
  nlohmann::json value;
  types::json::to_value(*reply, value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
