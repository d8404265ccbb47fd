// What the agent gets back from the answer tool: a short fixed-shape text
// (the answer, one evidence line, one provenance line and a warning for a
// partial result; or the clarification prompt) and the whole reply record
// as structured content.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/answer/records.hpp"

namespace qx::tools {

std::string render_answer_text(const AnswerResponseV1& reply);

// The record as a JSON object, tag included; an absent account of a scope
// is left out, every other absent member is null.
nlohmann::json build_answer_structured_content(const AnswerResponseV1& reply);

// "Feedback recorded for Answer request {request}. Effect: recorded_only.
// Feedback ID: {feedback}."
std::string render_answer_feedback_text(const AnswerFeedbackResponseV1& ack);
nlohmann::json build_answer_feedback_structured_content(const AnswerFeedbackResponseV1& ack);

}  // namespace qx::tools
