// The body of POST /answers for the question actions, made from the
// arguments alone: no session, no scope resolution (the service resolves
// authority itself, and the requested scope grants none).
#pragma once

#include <string_view>

#include "mcp-client/calls/answers.hpp"
#include "mcp-tools/domains/answer/input.hpp"

namespace qx::tools {

// What recent_changes asks when the agent gives no question.
inline constexpr std::string_view ANSWER_RECENT_CHANGES_QUESTION = "What changed recently?";

// `action` is "query" or "recent_changes".
AnswerChecked<client::AnswerRequestV1> build_request(AnswerInput input, std::string_view action);

}  // namespace qx::tools
