// Scoped, cited answers: ask (POST /answers), fetch a stored answer again
// (GET /answers/receipts/{request_id}) and judge an answer or one of its
// parts (POST /answers/feedback). Each call is made exactly once: no retry
// and no session refresh on 403.
//
// The reply records are the answer tool's: the answer reply is a tagged
// variant (completed or clarification) and the acknowledgement a record;
// the calls take them as type parameters. Both are closed: a member the
// chosen record does not name fails the decoding.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::client {

enum class AnswerScopeMode : std::uint8_t { Auto, Explicit };
const types::json::Enumeration& describe(const AnswerScopeMode*);

enum class AnswerVisibility : std::uint8_t { Personal, Project, Workspace, Account };
const types::json::Enumeration& describe(const AnswerVisibility*);

enum class AnswerResponseMode : std::uint8_t { Concise, Detailed, Structured };
const types::json::Enumeration& describe(const AnswerResponseMode*);

// The identifier lists go out once each, in ascending order, whatever the
// caller collected.
struct AnswerContextScopeV1 {
  std::optional<types::Uuid> account_id;
  std::vector<types::Uuid> workspace_ids;
  std::vector<types::Uuid> project_ids;
  AnswerVisibility visibility = AnswerVisibility::Personal;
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
  std::optional<AnswerResponseMode> response_mode;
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

enum class AnswerFeedbackSignal : std::uint8_t {
  Relevant,
  UsefulButNotNow,
  WrongProject,
  Superseded,
  NeverForTopic,
  PromoteToUniversalRule,
};
const types::json::Enumeration& describe(const AnswerFeedbackSignal*);

inline constexpr std::string_view kAnswerFeedbackSchemaVersion = "answer.feedback.v1";

struct AnswerFeedbackRequestV1 {
  std::string schema_version = std::string(kAnswerFeedbackSchemaVersion);
  types::Uuid feedback_id;  // the caller's idempotency id
  types::Uuid request_id;
  AnswerFeedbackTargetV1 target;
  AnswerFeedbackSignal signal = AnswerFeedbackSignal::Relevant;
};
const types::json::Record& describe(const AnswerFeedbackRequestV1*);

// "/answers/receipts/{request_id}".
std::string answer_receipt_path(const types::Uuid& request_id);

// The request as sent: the identifier lists sorted and without repeats.
AnswerRequestV1 normalized_answer_request(AnswerRequestV1 request);

// One attempt: no retries, no session refresh; the success response or the
// mapped error.
Result<HttpResponse, types::ClientError> send_answer_request(const McpClient& client, std::string_view method,
                                                             std::string_view path, const OutgoingBody* body);

// The first member of `value` that the record (for a tagged variant: the
// record its tag chooses) does not name, as the reader words it; none when
// every member is known or the value is not an object with a readable tag
// (the decoder words those failures).
std::optional<std::string> foreign_member(const nlohmann::json& value, const types::json::Record& record);
std::optional<std::string> foreign_member(const nlohmann::json& value, const types::json::Tagged& tagged);
// The same for a text that may not parse; none when it does not.
std::optional<std::string> foreign_member_in_text(std::string_view text, const types::json::Record& record);
std::optional<std::string> foreign_member_in_text(std::string_view text, const types::json::Tagged& tagged);

// The core's decoding with the record closed: a foreign member fails it, and
// wins over a missing one as a reader that meets members in order finds it.
template <class T>
Result<T, types::ClientError> decode_closed_response(HttpResponse&& response) {
  namespace json = types::json;
  const auto& shape = describe(static_cast<const T*>(nullptr));
  auto body = prepare_success_body(std::move(response));
  if (!body) return qx::err(std::move(body).error());
  switch (body->road) {
    case SuccessBody::Road::Value: {
      if (auto foreign = foreign_member(body->value.get(), shape)) {
        return qx::err(serialization_error(types::DecodeError{std::move(*foreign)}));
      }
      auto decoded = json::from_value<T>(std::move(body->value.get()));
      if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
      return std::move(decoded).value();
    }
    case SuccessBody::Road::Text: {
      auto decoded = json::from_text<T>(body->text);
      if (!decoded && !decoded.error().message.starts_with("missing field")) {
        return qx::err(serialization_error(std::move(decoded).error()));
      }
      if (auto foreign = foreign_member_in_text(body->text, shape)) {
        return qx::err(serialization_error(types::DecodeError{std::move(*foreign)}));
      }
      if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
      return std::move(decoded).value();
    }
    case SuccessBody::Road::Empty:
      break;
  }
  return decode_empty_success<T>();
}

template <class Response>
requires types::json::DescribedTagged<Response>
Result<Response, types::ClientError> decode_answer_response(HttpResponse&& response) {
  return decode_closed_response<Response>(std::move(response));
}

template <class Response>
requires types::json::DescribedTagged<Response>
Result<Response, types::ClientError> answer_query(const McpClient& client, const AnswerRequestV1& request) {
  const auto body = OutgoingBody::from_record(normalized_answer_request(request));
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
  return decode_closed_response<Ack>(std::move(response).value());
}

}  // namespace qx::client
