// Scoped, cited answers: ask (POST /answers), fetch a stored answer again
// (GET /answers/receipts/{request_id}) and judge an answer or one of its
// parts (POST /answers/feedback). Each call is made exactly once: no retry
// and no session refresh on 403.
//
// The reply records are the answer tool's: the answer reply is a tagged
// variant (completed or clarification) and the acknowledgement a record;
// the calls take them as type parameters. Their records are declared
// closed, so a member the chosen record does not name fails the decoding
// where the reader meets it.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// The wire words of the enumerations the tool's input names too, in their
// declared order (the order its messages and schema list them).
inline constexpr std::string_view ANSWER_SCOPE_MODE_WORDS[] = {"auto", "explicit"};
inline constexpr std::string_view ANSWER_VISIBILITY_WORDS[] = {"personal", "project", "workspace",
                                                               "account"};
inline constexpr std::string_view ANSWER_RESPONSE_MODE_WORDS[] = {"concise", "detailed",
                                                                  "structured"};
inline constexpr std::string_view ANSWER_FEEDBACK_SIGNAL_WORDS[] = {
    "relevant",   "useful_but_not_now", "wrong_project",
    "superseded", "never_for_topic",    "promote_to_universal_rule"};

enum class AnswerScopeMode : std::uint8_t { Auto, Explicit };
const types::json::Enumeration& describe(const AnswerScopeMode*);

enum class AnswerVisibilityV1 : std::uint8_t { Personal, Project, Workspace, Account };
const types::json::Enumeration& describe(const AnswerVisibilityV1*);

enum class AnswerResponseModeV1 : std::uint8_t { Concise, Detailed, Structured };
const types::json::Enumeration& describe(const AnswerResponseModeV1*);

// Identifiers held once each, in ascending byte order.
using AnswerUuidSet = std::set<types::Uuid>;

// The scope a question asks for, and the scopes a reply resolved or offers:
// one record both ways. An absent account is left out, never null.
struct AnswerContextScopeV1 {
  std::optional<types::Uuid> account_id;
  AnswerUuidSet workspace_ids;
  AnswerUuidSet project_ids;
  AnswerVisibilityV1 visibility = AnswerVisibilityV1::Account;
};
const types::json::Record& describe(const AnswerContextScopeV1*);

// Relevance hints, not scopes.
struct AnswerClientContextV1 {
  std::string timezone;
  std::optional<types::Uuid> current_workspace_id;
  std::optional<types::Uuid> current_project_id;
};
const types::json::Record& describe(const AnswerClientContextV1*);

// Ranges are the tool's to check; sent unchanged.
struct AnswerResponseBudgetInput {
  std::uint32_t max_items = 0;
  std::uint32_t max_citations = 0;
  std::uint32_t max_output_tokens = 0;
};
const types::json::Record& describe(const AnswerResponseBudgetInput*);

struct AnswerLatencyBudgetInput {
  std::uint32_t total_ms = 0;
  std::uint32_t retrieval_ms = 0;
  std::uint32_t synthesis_ms = 0;
  std::uint32_t authority_reserve_ms = 0;
};
const types::json::Record& describe(const AnswerLatencyBudgetInput*);

struct AnswerRequestV1 {
  std::string question;
  AnswerScopeMode scope_mode = AnswerScopeMode::Auto;
  AnswerContextScopeV1 requested_scope;
  AnswerClientContextV1 client_context;
  std::optional<AnswerResponseModeV1> response_mode;
  std::optional<AnswerResponseBudgetInput> response_budget;
  std::optional<AnswerLatencyBudgetInput> latency_budget;
};
const types::json::Record& describe(const AnswerRequestV1*);

// What a feedback judges, tagged by a member that is itself named `target`.
struct AnswerFeedbackOnAnswer {
  friend bool operator==(const AnswerFeedbackOnAnswer&, const AnswerFeedbackOnAnswer&) = default;
};
const types::json::Record& describe(const AnswerFeedbackOnAnswer*);
struct AnswerFeedbackOnItem {
  types::Uuid item_id;
  friend bool operator==(const AnswerFeedbackOnItem&, const AnswerFeedbackOnItem&) = default;
};
const types::json::Record& describe(const AnswerFeedbackOnItem*);
struct AnswerFeedbackOnCitation {
  types::Uuid citation_id;
  friend bool operator==(const AnswerFeedbackOnCitation&, const AnswerFeedbackOnCitation&) = default;
};
const types::json::Record& describe(const AnswerFeedbackOnCitation*);
using AnswerFeedbackTargetV1 = std::variant<AnswerFeedbackOnAnswer, AnswerFeedbackOnItem, AnswerFeedbackOnCitation>;
const types::json::Tagged& describe(const AnswerFeedbackTargetV1*);

enum class AnswerFeedbackSignalV1 : std::uint8_t {
  Relevant,
  UsefulButNotNow,
  WrongProject,
  Superseded,
  NeverForTopic,
  PromoteToUniversalRule,
};
const types::json::Enumeration& describe(const AnswerFeedbackSignalV1*);

// "answer.feedback.v1", the one version of the feedback records.
enum class AnswerFeedbackSchemaVersionV1 : std::uint8_t { V1 };
const types::json::Enumeration& describe(const AnswerFeedbackSchemaVersionV1*);

struct AnswerFeedbackRequestV1 {
  AnswerFeedbackSchemaVersionV1 schema_version = AnswerFeedbackSchemaVersionV1::V1;
  types::Uuid feedback_id;  // the caller's idempotency id
  types::Uuid request_id;
  AnswerFeedbackTargetV1 target;
  AnswerFeedbackSignalV1 signal = AnswerFeedbackSignalV1::Relevant;
};
const types::json::Record& describe(const AnswerFeedbackRequestV1*);

// "/answers/receipts/{request_id}".
std::string answer_receipt_path(const types::Uuid& request_id);

// One attempt: no retries, no session refresh; the success response or the
// mapped error.
Result<HttpResponse, types::ClientError> send_answer_request(const McpClient& client, std::string_view method,
                                                             std::string_view path, const OutgoingBody* body);

// The reply most answers are, for a caller that knows it: a closed record
// of that alternative's members and the tag member itself, filling the
// alternative inside its `reply` (a Response), so that an object of it is
// read in one pass rather than after a look ahead for the tag. Left void,
// every reply takes the general road.
template <class Response>
struct AnswerLikelyReply {
  using type = void;
};

// Whether the text's value is an object: the likely record reads only that
// form, since its array form is not the variant's.
bool answer_text_opens_object(std::string_view text);

template <class Response>
requires types::json::DescribedTagged<Response>
Result<Response, types::ClientError> decode_answer_response(HttpResponse&& response) {
  using Likely = typename AnswerLikelyReply<Response>::type;
  if constexpr (!std::is_void_v<Likely>) {
    // A success here is what the variant would have read: the same members
    // with the same checks, and the tag present once with this word. Any
    // other reply is read again the general way, which also words its error.
    if (const auto text = record_text_of(response); text && answer_text_opens_object(*text)) {
      if (auto likely = types::json::from_text_as_parsed<Likely>(*text)) {
        return std::move(likely->reply);
      }
    }
  }
  return decode_record_text_first<Response>(std::move(response));
}

template <class Response>
requires types::json::DescribedTagged<Response>
Result<Response, types::ClientError> answer_query(const McpClient& client, const AnswerRequestV1& request) {
  const auto body = OutgoingBody::from_record(request);
  auto response = send_answer_request(client, "POST", "/answers", &body);
  if (!response) return qx::err(std::move(response).error());
  return decode_answer_response<Response>(std::move(response).value());
}

template <class Response>
requires types::json::DescribedTagged<Response>
Result<Response, types::ClientError> answer_receipt(const McpClient& client, const types::Uuid& request_id) {
  auto response = send_answer_request(client, "GET", answer_receipt_path(request_id), nullptr);
  if (!response) return qx::err(std::move(response).error());
  return decode_answer_response<Response>(std::move(response).value());
}

template <class Ack>
requires types::json::Described<Ack>
Result<Ack, types::ClientError> answer_feedback(const McpClient& client, const AnswerFeedbackRequestV1& request) {
  const auto body = OutgoingBody::from_record(request);
  auto response = send_answer_request(client, "POST", "/answers/feedback", &body);
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<Ack>(std::move(response).value());
}

}  // namespace qx::client
