/*
 * Describes the answer request and feedback types to the JSON layer and sends the answer calls.
 * Each `describe` overload uses its pointer parameter only to select the type, never reading
 * through it, and returns a reference to a static constexpr table, so the result stays valid for
 * the whole program. Outgoing records are turned into a body by means of these tables and then go
 * through `send_answer_request`, as do the calls without a body.
 */
#include "mcp-client/calls/answers.hpp"


namespace qx::client {

namespace json = types::json;

// The table holds words alone, so position is the link to the enumerator: `Auto` (0) is "auto" and
// `Explicit` (1) is "explicit". Reorder or extend the enum and its word list together.
const json::Enumeration& describe(const AnswerScopeMode*) {
  static constexpr json::Enumeration e{ANSWER_SCOPE_MODE_WORDS};
  return e;
}

const json::Enumeration& describe(const AnswerVisibilityV1*) {
  static constexpr json::Enumeration e{ANSWER_VISIBILITY_WORDS};
  return e;
}

const json::Enumeration& describe(const AnswerResponseModeV1*) {
  static constexpr json::Enumeration e{ANSWER_RESPONSE_MODE_WORDS};
  return e;
}

// Six words for six enumerators, again by position: `WrongProject` (2) is "wrong_project",
// `PromoteToUniversalRule` (5) the last.
const json::Enumeration& describe(const AnswerFeedbackSignalV1*) {
  static constexpr json::Enumeration e{ANSWER_FEEDBACK_SIGNAL_WORDS};
  return e;
}

const json::Enumeration& describe(const AnswerFeedbackSchemaVersionV1*) {
  static constexpr std::string_view words[] = {"answer.feedback.v1"};
  static constexpr json::Enumeration e{words};
  return e;
}

// Closed, so a member beyond these four fails the decoding when the record is read from a reply.
const json::Record& describe(const AnswerContextScopeV1*) {
  using R = AnswerContextScopeV1;
  static constexpr json::Field fields[] = {
      json::field<&R::account_id>("account_id"),
      json::field<&R::workspace_ids>("workspace_ids"),
      json::field<&R::project_ids>("project_ids"),
      json::field<&R::visibility>("visibility"),
  };
  static constexpr json::Record record{
      .name = "AnswerContextScopeV1", .fields = fields, .closed = true, .too_long = json::LongArray::elements_in_sequence};
  return record;
}

const json::Record& describe(const AnswerClientContextV1*) {
  using R = AnswerClientContextV1;
  static constexpr json::Field fields[] = {
      json::field<&R::timezone>("timezone"),
      json::field<&R::current_workspace_id>("current_workspace_id"),
      json::field<&R::current_project_id>("current_project_id"),
  };
  static constexpr json::Record record{"AnswerClientContextV1", fields};
  return record;
}

const json::Record& describe(const AnswerResponseBudgetInput*) {
  using R = AnswerResponseBudgetInput;
  // The struct's defaults of 0 lie below each minimum, so a caller that sends this budget has to
  // fill all three members.
  static constexpr json::Field fields[] = {
      json::field<&R::max_items>("max_items").facts({.minimum = 1, .maximum = 100}),
      json::field<&R::max_citations>("max_citations").facts({.minimum = 1, .maximum = 250}),
      json::field<&R::max_output_tokens>("max_output_tokens").facts({.minimum = 64, .maximum = 8192}),
  };
  static constexpr json::Record record{.name = "AnswerResponseBudgetInput", .fields = fields, .closed = true};
  return record;
}

const json::Record& describe(const AnswerLatencyBudgetInput*) {
  using R = AnswerLatencyBudgetInput;
  // Each bound concerns its own field; the table states no relation between the stages and the
  // total.
  static constexpr json::Field fields[] = {
      json::field<&R::total_ms>("total_ms").facts({.minimum = 100, .maximum = 30000}),
      json::field<&R::retrieval_ms>("retrieval_ms").facts({.minimum = 1, .maximum = 30000}),
      json::field<&R::synthesis_ms>("synthesis_ms").facts({.minimum = 1, .maximum = 30000}),
      json::field<&R::authority_reserve_ms>("authority_reserve_ms").facts({.minimum = 1, .maximum = 30000}),
  };
  static constexpr json::Record record{.name = "AnswerLatencyBudgetInput", .fields = fields, .closed = true};
  return record;
}

const json::Record& describe(const AnswerRequestV1*) {
  using R = AnswerRequestV1;
  static constexpr json::Field fields[] = {
      json::field<&R::question>("question"),
      json::field<&R::scope_mode>("scope_mode"),
      json::field<&R::requested_scope>("requested_scope"),
      json::field<&R::client_context>("client_context"),
      json::field<&R::response_mode>("response_mode"),
      json::field<&R::response_budget>("response_budget"),
      json::field<&R::latency_budget>("latency_budget"),
  };
  static constexpr json::Record record{"AnswerRequestV1", fields};
  return record;
}

// No fields: the tag written by the enclosing variant is all that this alternative has to say.
const json::Record& describe(const AnswerFeedbackOnAnswer*) {
  static constexpr json::Record record{.name = "AnswerFeedbackOnAnswer", .fields = {}, .closed = true};
  return record;
}

const json::Record& describe(const AnswerFeedbackOnItem*) {
  static constexpr json::Field fields[] = {json::field<&AnswerFeedbackOnItem::item_id>("item_id")};
  static constexpr json::Record record{.name = "AnswerFeedbackOnItem", .fields = fields, .closed = true};
  return record;
}

const json::Record& describe(const AnswerFeedbackOnCitation*) {
  static constexpr json::Field fields[] = {json::field<&AnswerFeedbackOnCitation::citation_id>("citation_id")};
  static constexpr json::Record record{.name = "AnswerFeedbackOnCitation", .fields = fields, .closed = true};
  return record;
}

// The tag sits beside the alternative's own members. As the request's field has the same name, an
// item is written as "target":{"target":"item","item_id":"..."}. The second string of each
// alternative is not the wire word; the first is.
const json::Tagged& describe(const AnswerFeedbackTargetV1*) {
  using V = AnswerFeedbackTargetV1;
  static constexpr json::Alternative alternatives[] = {
      json::alternative<V, AnswerFeedbackOnAnswer>("answer", "Answer"),
      json::alternative<V, AnswerFeedbackOnItem>("item", "Item"),
      json::alternative<V, AnswerFeedbackOnCitation>("citation", "Citation"),
  };
  static constexpr json::Tagged tagged{"AnswerFeedbackTargetV1", "target", alternatives};
  return tagged;
}

const json::Record& describe(const AnswerFeedbackRequestV1*) {
  using R = AnswerFeedbackRequestV1;
  static constexpr json::Field fields[] = {
      json::field<&R::schema_version>("schema_version"),
      json::field<&R::feedback_id>("feedback_id"),
      json::field<&R::request_id>("request_id"),
      json::field<&R::target>("target"),
      json::field<&R::signal>("signal"),
  };
  static constexpr json::Record record{"AnswerFeedbackRequestV1", fields};
  return record;
}

// Looks at the first character after JSON white space and no further, so it accepts " \n{" and
// refuses "[1]". Empty or blank text gives npos, which must be tested before the indexing. Whether
// the object is well formed is left to the decoding.
bool answer_text_opens_object(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == '{';
}

std::string answer_receipt_path(const types::Uuid& request_id) {
  return "/answers/receipts/" + request_id.to_string();
}

// `body` is null for a call that sends none, such as the receipt's GET.
Result<HttpResponse, types::ClientError> send_answer_request(const McpClient& client, std::string_view method,
                                                             std::string_view path, const OutgoingBody* body) {
  RequestOptions once;
  // Both settings are needed for a single attempt: the first rules out repeats after a failure,
  // the second the repeat that follows a session refresh.
  once.max_retries = 0;
  once.allow_refresh = false;
  return client.send(method, path, body, once);
}

}  // namespace qx::client
