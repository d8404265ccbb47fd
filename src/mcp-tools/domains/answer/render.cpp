/*
 * Turns answer replies and feedback acknowledgements into two forms: a short text for reading and
 * a JSON value carrying the whole record. The text reports mostly counts, while the JSON goes
 * through the records' shared `to_value` conversion. The functions keep no state and can be called
 * in any order.
 */
#include "mcp-tools/domains/answer/render.hpp"

#include <algorithm>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

std::string render_answer_completed(const AnswerCompletedV1& reply) {
  const auto complete = std::count_if(
      reply.coverage.begin(), reply.coverage.end(),
      [](const AnswerCoverageV1& slot) { return slot.status == AnswerCoverageStatusV1::Complete; });
  // Trims a copy, so the structured content keeps the answer's surrounding white space.
  std::string out(types::trim_white_space(reply.answer));
  out.append("\nEvidence: ")
      .append(std::to_string(reply.items.size()))
      .append(" item(s), ")
      .append(std::to_string(reply.citations.size()))
      .append(" citation(s), ")
      .append(std::to_string(reply.conflicts.size()))
      .append(" conflict(s); coverage ")
      .append(std::to_string(complete))
      .append("/")
      .append(std::to_string(reply.coverage.size()))
      .append(" source slot(s).");
  // Prints the freshness time, not `generated_at`.
  out.append("\nAs of: ")
      .append(reply.freshness.as_of.to_rfc3339(types::Rfc3339Offset::PlusZero,
                                               types::Rfc3339Fraction::Fewest))
      .append(" \u00b7 Latency: ")
      .append(std::to_string(reply.latency.total_ms))
      .append(" ms \u00b7 Request: ")
      .append(reply.request_id.to_string());
  if (reply.degradation.partial) {
    out.append(
        "\nPartial result: inspect structured coverage and degradation metadata before acting.");
  }
  return out;
}

// Only the number of candidate scopes is given; the scopes themselves are in the structured
// content. The prompt is not trimmed.
std::string render_answer_clarification(const AnswerClarificationRequiredV1& reply) {
  std::string out = "Clarification required: " + reply.clarification.prompt;
  out.append("\n\nCandidate scopes: ")
      .append(std::to_string(reply.clarification.candidate_scopes.size()))
      .append(" \u00b7 Request: ")
      .append(reply.request_id.to_string());
  return out;
}

}  // namespace

std::string render_answer_text(const AnswerResponseV1& reply) {
  if (const auto* completed = std::get_if<AnswerCompletedV1>(&reply))
    return render_answer_completed(*completed);
  // `std::get` throws `std::bad_variant_access` for any other state, so a third alternative would
  // need its own branch above.
  return render_answer_clarification(std::get<AnswerClarificationRequiredV1>(reply));
}

nlohmann::json build_answer_structured_content(const AnswerResponseV1& reply) {
  nlohmann::json out;
  types::json::to_value(reply, out);
  return out;
}

// The effect is fixed text, not read from `ack.effect`; it holds while `AnswerFeedbackEffectV1`
// has one value.
std::string render_answer_feedback_text(const AnswerFeedbackResponseV1& ack) {
  return "Feedback recorded for Answer request " + ack.request_id.to_string() +
         ". Effect: recorded_only. Feedback ID: " + ack.feedback_id.to_string() + ".";
}

nlohmann::json build_answer_feedback_structured_content(const AnswerFeedbackResponseV1& ack) {
  nlohmann::json out;
  types::json::to_value(ack, out);
  return out;
}

}  // namespace qx::tools
