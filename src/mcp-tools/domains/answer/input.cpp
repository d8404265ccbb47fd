#include "mcp-tools/domains/answer/input.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// "a, b, c": the words of a refusal that lists what is accepted.
std::string answer_input_word_list(std::span<const std::string_view> words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out.append(", ");
    out.append(words[i]);
  }
  return out;
}

bool answer_input_blank(const std::optional<std::string>& text) {
  return !text || types::trim_white_space(*text).empty();
}

std::optional<types::Uuid> answer_input_uuid(std::string_view trimmed) {
  auto parsed = types::Uuid::parse(trimmed);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

const j::Record& describe(const AnswerTargetInputAnswer*) {
  static constexpr j::Record record{
      .name = "AnswerTargetInputAnswer", .fields = {}, .closed = true};
  return record;
}

const j::Record& describe(const AnswerTargetInputItem*) {
  static constexpr j::Field fields[] = {j::field<&AnswerTargetInputItem::item_id>("item_id")};
  static constexpr j::Record record{
      .name = "AnswerTargetInputItem", .fields = fields, .closed = true};
  return record;
}

const j::Record& describe(const AnswerTargetInputCitation*) {
  static constexpr j::Field fields[] = {
      j::field<&AnswerTargetInputCitation::citation_id>("citation_id")};
  static constexpr j::Record record{
      .name = "AnswerTargetInputCitation", .fields = fields, .closed = true};
  return record;
}

const j::Tagged& describe(const AnswerFeedbackTargetInput*) {
  using V = AnswerFeedbackTargetInput;
  static constexpr j::Alternative alternatives[] = {
      j::alternative<V, AnswerTargetInputAnswer>("answer"),
      j::alternative<V, AnswerTargetInputItem>("item"),
      j::alternative<V, AnswerTargetInputCitation>("citation"),
  };
  static constexpr j::Tagged tagged{"AnswerFeedbackTargetInput", "target", alternatives};
  return tagged;
}

const j::Record& describe(const AnswerInput*) {
  using I = AnswerInput;
  static constexpr j::Field fields[] = {
      j::field<&I::action>("action").facts(
          {.description = "query requires question; recent_changes uses the canonical question; "
                          "receipt requires request_id; feedback requires request_id, "
                          "feedback_id, and signal. Defaults to query.",
           .words = ANSWER_ACTIONS}),
      j::field<&I::question>("question")
          .facts({.description = "Natural-language context question",
                  .min_length = 1,
                  .max_length = 8192}),
      j::field<&I::scope_mode>("scope_mode")
          .facts({.description = "Requested scope mode. Defaults to auto; this never grants "
                                 "authority.",
                  .words = client::ANSWER_SCOPE_MODE_WORDS}),
      j::field<&I::account_id>("account_id")
          .facts({.description = "Optional requested account ID", .format = "uuid"}),
      j::field<&I::workspace_ids>("workspace_ids")
          .facts({.description = "Requested workspace IDs; empty means all currently authorized "
                                 "workspaces in account scope",
                  .items_json = R"({"type":"string","format":"uuid"})",
                  .unique_items = true}),
      j::field<&I::project_ids>("project_ids")
          .facts({.description = "Requested project IDs; empty means all currently authorized "
                                 "projects in the requested workspaces",
                  .items_json = R"({"type":"string","format":"uuid"})",
                  .unique_items = true}),
      j::field<&I::visibility>("visibility")
          .facts({.description = "Requested visibility; inferred from supplied IDs and otherwise "
                                 "defaults to account",
                  .words = client::ANSWER_VISIBILITY_WORDS}),
      j::field<&I::timezone>("timezone")
          .facts({.description = "IANA timezone used to interpret relative time. Defaults to UTC.",
                  .max_length = 64}),
      j::field<&I::current_workspace_id>("current_workspace_id")
          .facts({.description = "Optional current-workspace relevance hint; not authority",
                  .format = "uuid"}),
      j::field<&I::current_project_id>("current_project_id")
          .facts({.description = "Optional current-project relevance hint; not authority",
                  .format = "uuid"}),
      j::field<&I::response_mode>("response_mode")
          .facts({.description = "Requested response mode",
                  .words = client::ANSWER_RESPONSE_MODE_WORDS}),
      j::field<&I::response_budget>("response_budget"),
      j::field<&I::latency_budget>("latency_budget"),
      j::field<&I::request_id>("request_id")
          .facts({.description = "Receipt request ID for action=receipt or action=feedback",
                  .format = "uuid"}),
      j::field<&I::feedback_id>("feedback_id")
          .facts({.description = "Caller-generated idempotency ID required for action=feedback",
                  .format = "uuid"}),
      j::field<&I::target>("target").facts(
          {.description = "Feedback target. Defaults to the whole answer."}),
      j::field<&I::signal>("signal").facts(
          {.description = "Receipt-bound feedback signal for action=feedback",
           .words = client::ANSWER_FEEDBACK_SIGNAL_WORDS}),
  };
  static constexpr j::Record record{.name = "AnswerInput", .fields = fields, .closed = true};
  return record;
}

types::ClientError answer_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

std::string_view default_timezone() { return "UTC"; }

AnswerChecked<std::string> normalized_action(const AnswerInput& input) {
  if (answer_input_blank(input.action)) return std::string("query");
  std::string action = types::ascii_lowercase(types::trim_white_space(*input.action));
  if (std::find(std::begin(ANSWER_ACTIONS), std::end(ANSWER_ACTIONS), action) ==
      std::end(ANSWER_ACTIONS)) {
    return qx::err(
        answer_refusal("action must be one of: " + answer_input_word_list(ANSWER_ACTIONS)));
  }
  return action;
}

AnswerChecked<types::Uuid> parse_required_uuid(const std::optional<std::string>& text,
                                               std::string_view field) {
  if (answer_input_blank(text)) return qx::err(answer_refusal(std::string(field) + " is required"));
  auto id = answer_input_uuid(types::trim_white_space(*text));
  if (!id) return qx::err(answer_refusal(std::string(field) + " must be a UUID"));
  if (id->is_nil()) return qx::err(answer_refusal(std::string(field) + " must not be nil"));
  return *id;
}

AnswerChecked<std::optional<types::Uuid>> parse_optional_uuid(
    const std::optional<std::string>& text, std::string_view field) {
  if (!text) return std::optional<types::Uuid>();
  auto id = answer_input_uuid(types::trim_white_space(*text));
  if (!id) return qx::err(answer_refusal(std::string(field) + " must be a UUID"));
  return std::optional<types::Uuid>(*id);
}

AnswerChecked<client::AnswerUuidSet> parse_uuid_set(
    const std::optional<std::vector<std::string>>& texts, std::string_view field) {
  client::AnswerUuidSet ids;  // ordered, repeats dropped
  if (!texts) return ids;
  for (const std::string& text : *texts) {
    auto id = answer_input_uuid(types::trim_white_space(text));
    if (!id)
      return qx::err(answer_refusal("every " + std::string(field) + " entry must be a UUID"));
    ids.insert(*id);
  }
  return ids;
}

AnswerChecked<AnswerResponseBudgetInput> validate_response_budget(
    const AnswerResponseBudgetInput& budget) {
  const bool ok = budget.max_items >= 1 && budget.max_items <= 100 && budget.max_citations >= 1 &&
                  budget.max_citations <= 250 && budget.max_output_tokens >= 64 &&
                  budget.max_output_tokens <= 8192;
  if (!ok) {
    return qx::err(
        answer_refusal("response_budget requires max_items 1..=100, max_citations 1..=250, and "
                       "max_output_tokens 64..=8192"));
  }
  return budget;
}

AnswerChecked<AnswerLatencyBudgetInput> validate_latency_budget(
    const AnswerLatencyBudgetInput& budget) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const bool overflow =
      budget.retrieval_ms > kMax - budget.synthesis_ms ||
      budget.retrieval_ms + budget.synthesis_ms > kMax - budget.authority_reserve_ms;
  const bool ok =
      !overflow && budget.total_ms >= 100 && budget.total_ms <= 30000 &&
      budget.retrieval_ms + budget.synthesis_ms + budget.authority_reserve_ms == budget.total_ms &&
      budget.retrieval_ms >= 1 && budget.synthesis_ms >= 1 && budget.authority_reserve_ms >= 1;
  if (!ok) {
    return qx::err(answer_refusal(
        "latency_budget requires total_ms 100..=30000, positive components, and retrieval_ms + "
        "synthesis_ms + authority_reserve_ms = total_ms"));
  }
  return budget;
}

AnswerChecked<types::Uuid> check_receipt_input(const AnswerInput& input) {
  const bool others = input.question || input.scope_mode || input.account_id ||
                      input.workspace_ids || input.project_ids || input.visibility ||
                      input.timezone || input.current_workspace_id || input.current_project_id ||
                      input.response_mode || input.response_budget || input.latency_budget ||
                      input.feedback_id || input.target || input.signal;
  if (others) return qx::err(answer_refusal("action=receipt accepts only action and request_id"));
  return parse_required_uuid(input.request_id, "request_id");
}

AnswerChecked<client::AnswerFeedbackRequestV1> check_feedback_input(const AnswerInput& input) {
  const bool question_fields = input.question || input.scope_mode || input.account_id ||
                               input.workspace_ids || input.project_ids || input.visibility ||
                               input.timezone || input.current_workspace_id ||
                               input.current_project_id || input.response_mode ||
                               input.response_budget || input.latency_budget;
  if (question_fields) {
    return qx::err(
        answer_refusal("action=feedback does not accept query, scope, budget, or timezone fields"));
  }
  if (!input.signal) return qx::err(answer_refusal("signal is required"));
  const std::string_view signal = types::trim_white_space(*input.signal);
  const auto* words = std::begin(client::ANSWER_FEEDBACK_SIGNAL_WORDS);
  const auto* found = std::find(words, std::end(client::ANSWER_FEEDBACK_SIGNAL_WORDS), signal);
  if (found == std::end(client::ANSWER_FEEDBACK_SIGNAL_WORDS)) {
    return qx::err(answer_refusal("signal must be one of: " +
                                  answer_input_word_list(client::ANSWER_FEEDBACK_SIGNAL_WORDS)));
  }

  client::AnswerFeedbackRequestV1 request;
  request.signal = static_cast<client::AnswerFeedbackSignalV1>(found - words);
  if (input.target) {
    if (const auto* item = std::get_if<AnswerTargetInputItem>(&*input.target)) {
      auto id = parse_required_uuid(item->item_id, "target.item_id");
      if (!id) return qx::err(std::move(id).error());
      request.target = client::AnswerFeedbackOnItem{*id};
    } else if (const auto* citation = std::get_if<AnswerTargetInputCitation>(&*input.target)) {
      auto id = parse_required_uuid(citation->citation_id, "target.citation_id");
      if (!id) return qx::err(std::move(id).error());
      request.target = client::AnswerFeedbackOnCitation{*id};
    }
  }
  auto feedback_id = parse_required_uuid(input.feedback_id, "feedback_id");
  if (!feedback_id) return qx::err(std::move(feedback_id).error());
  request.feedback_id = *feedback_id;
  auto request_id = parse_required_uuid(input.request_id, "request_id");
  if (!request_id) return qx::err(std::move(request_id).error());
  request.request_id = *request_id;
  return request;
}

}  // namespace qx::tools
