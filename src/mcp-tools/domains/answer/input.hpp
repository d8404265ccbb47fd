// The `answer` tool's arguments, decoded strictly (an undeclared member,
// a repeated one or a value of the wrong type ends the call), and the
// checks every action shares: the action's reduction, the receipt and
// feedback checks, and the identifier readers and budget validators the
// question actions use too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-client/calls/answers.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

using client::AnswerLatencyBudgetInput;
using client::AnswerResponseBudgetInput;

// The feedback target as the agent writes it: identifiers stay texts here,
// so that a malformed one is refused with the tool's own message.
struct AnswerTargetInputAnswer {};
const types::json::Record& describe(const AnswerTargetInputAnswer*);
struct AnswerTargetInputItem {
  std::string item_id;
};
const types::json::Record& describe(const AnswerTargetInputItem*);
struct AnswerTargetInputCitation {
  std::string citation_id;
};
const types::json::Record& describe(const AnswerTargetInputCitation*);
using AnswerFeedbackTargetInput =
    std::variant<AnswerTargetInputAnswer, AnswerTargetInputItem, AnswerTargetInputCitation>;
const types::json::Tagged& describe(const AnswerFeedbackTargetInput*);

// Every member optional; null is the same as missing. Texts are held as
// given, untrimmed.
struct AnswerInput {
  std::optional<std::string> action;
  std::optional<std::string> question;
  std::optional<std::string> scope_mode;
  std::optional<std::string> account_id;
  std::optional<std::vector<std::string>> workspace_ids;
  std::optional<std::vector<std::string>> project_ids;
  std::optional<std::string> visibility;
  std::optional<std::string> timezone;
  std::optional<std::string> current_workspace_id;
  std::optional<std::string> current_project_id;
  std::optional<std::string> response_mode;
  std::optional<AnswerResponseBudgetInput> response_budget;
  std::optional<AnswerLatencyBudgetInput> latency_budget;
  std::optional<std::string> request_id;
  std::optional<std::string> feedback_id;
  std::optional<AnswerFeedbackTargetInput> target;
  std::optional<std::string> signal;
};
const types::json::Record& describe(const AnswerInput*);

// In the order the messages and the schema list them.
inline constexpr std::string_view ANSWER_ACTIONS[] = {"query", "recent_changes", "receipt",
                                                      "feedback"};

template <class T>
using AnswerChecked = Result<T, types::ClientError>;

// Absent or blank: "query"; else trimmed, ASCII-lowered, one of the four.
AnswerChecked<std::string> normalized_action(const AnswerInput& input);

// The request to fetch again; every other member must be absent.
AnswerChecked<types::Uuid> check_receipt_input(const AnswerInput& input);

// The body of the feedback to record.
AnswerChecked<client::AnswerFeedbackRequestV1> check_feedback_input(const AnswerInput& input);

AnswerChecked<types::Uuid> parse_required_uuid(const std::optional<std::string>& text,
                                               std::string_view field);
AnswerChecked<std::optional<types::Uuid>> parse_optional_uuid(
    const std::optional<std::string>& text, std::string_view field);
// Trimmed entries, sorted by their bytes, repeats dropped.
AnswerChecked<client::AnswerUuidSet> parse_uuid_set(
    const std::optional<std::vector<std::string>>& texts, std::string_view field);

AnswerChecked<AnswerResponseBudgetInput> validate_response_budget(
    const AnswerResponseBudgetInput& budget);
AnswerChecked<AnswerLatencyBudgetInput> validate_latency_budget(
    const AnswerLatencyBudgetInput& budget);

std::string_view default_timezone();

// A Validation error with the message alone.
types::ClientError answer_refusal(std::string message);

}  // namespace qx::tools
