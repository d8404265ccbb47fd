/*
 * Turns Q&A agent calls into HTTP requests and their replies into typed records. The describe
 * overloads pair JSON names with struct members, and both the body writer and the reply decoder
 * work from these tables, so a renamed member or key must be changed here. Path builders collect
 * the parameters that are set, in a fixed order, and the templates in the header use them too.
 * Asking and feedback follow the same steps: build the body, send it, pass on a transport error,
 * decode the reply.
 */
#include "mcp-client/calls/qa.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"

namespace qx::client {

namespace json = types::json;

namespace {

// Texts left out when empty; everything else as given.
void push_nonempty_text(std::vector<std::string>& params, std::string_view name,
                        const std::optional<std::string>& value) {
  // An empty text is treated like an unset one, so a tag of "" does not produce "tag=". Texts go
  // through the encoder because they may hold characters that have a meaning in a query.
  if (value && !value->empty()) push_encoded_param(params, name, value);
}

// Appended without encoding, since a UUID's text is only hex digits and hyphens.
void push_uuid(std::vector<std::string>& params, std::string_view name, const std::optional<types::Uuid>& value) {
  if (value) params.push_back(std::string(name) + "=" + value->to_string());
}

// Zero and negative numbers are sent as given; only an unset value is left out, so a page of 0
// becomes "page=0".
void push_number(std::vector<std::string>& params, std::string_view name, const std::optional<std::int64_t>& value) {
  if (value) params.push_back(std::string(name) + "=" + std::to_string(*value));
}

}  // namespace

// The pointer parameter has no name and is never read: its type alone picks the overload. The
// tables are static because the returned reference must outlive the call.
const json::Record& describe(const QaAskRequest*) {
  using R = QaAskRequest;
  // The temperature is a float, and 0.7f widened to double is about 0.69999999; written_shortest()
  // is set on this field alone among the tables here.
  static constexpr json::Field fields[] = {
      json::field<&R::question>("question"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::session_id>("session_id"),
      json::field<&R::max_tokens>("max_tokens"),
      json::field<&R::temperature>("temperature").written_shortest(),
      json::field<&R::tags>("tags"),
      json::field<&R::scope_summary>("scope_summary"),
  };
  static constexpr json::Record record{"QaAskRequest", fields};
  return record;
}

const json::Record& describe(const QaKbCreateRequest*) {
  using R = QaKbCreateRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::kind>("kind"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::tags>("tags"),
      json::field<&R::metadata>("metadata"),
  };
  static constexpr json::Record record{"QaKbCreateRequest", fields};
  return record;
}

const json::Record& describe(const QaKbUpdateRequest*) {
  using R = QaKbUpdateRequest;
  // Each member here is optional, unlike title, content and kind in the create request, so an
  // update names just what it changes. There is no workspace_id: an update cannot carry one.
  static constexpr json::Field fields[] = {
      json::field<&R::title>("title"),
      json::field<&R::content>("content"),
      json::field<&R::kind>("kind"),
      json::field<&R::tags>("tags"),
      json::field<&R::metadata>("metadata"),
      json::field<&R::project_id>("project_id"),
  };
  static constexpr json::Record record{"QaKbUpdateRequest", fields};
  return record;
}

const json::Record& describe(const QaFeedbackRequest*) {
  using R = QaFeedbackRequest;
  static constexpr json::Field fields[] = {
      json::field<&R::answer_id>("answer_id"),
      json::field<&R::score>("score"),
  };
  static constexpr json::Record record{"QaFeedbackRequest", fields};
  return record;
}

const json::Record& describe(const QaAskResult*) {
  using R = QaAskResult;
  // Members listed with `defaulted` may be missing from the reply and then keep the struct's
  // initial value: a reply without tier1_count reads as 0, and one without `cached` as false.
  // Plain fields whose type is not optional, such as answer_id or the latencies, must be present
  // or decoding fails.
  static constexpr json::Field fields[] = {
      json::field<&R::question_id>("question_id"),
      json::field<&R::answer_id>("answer_id"),
      json::field<&R::answer_text>("answer_text"),
      json::field<&R::confidence>("confidence"),
      json::defaulted<&R::source_refs>("source_refs"),
      json::field<&R::model_name>("model_name"),
      json::field<&R::friendli_request_id>("friendli_request_id"),
      json::field<&R::prompt_token_count>("prompt_token_count"),
      json::field<&R::completion_token_count>("completion_token_count"),
      json::field<&R::total_token_count>("total_token_count"),
      json::field<&R::embed_latency_ms>("embed_latency_ms"),
      json::field<&R::search_latency_ms>("search_latency_ms"),
      json::field<&R::friendli_latency_ms>("friendli_latency_ms"),
      json::field<&R::total_latency_ms>("total_latency_ms"),
      json::defaulted<&R::tier1_count>("tier1_count"),
      json::defaulted<&R::tier2_count>("tier2_count"),
      json::defaulted<&R::cached>("cached"),
  };
  // This record is also written out again, and there an unset optional appears as null instead of
  // being dropped, so a reader sees the full set of members.
  static constexpr json::Record record{
      .name = "QaAskResult", .fields = fields, .absent_written_as_null = true};
  return record;
}

const json::Record& describe(const QaFeedbackResult*) {
  using R = QaFeedbackResult;
  // None of the three is optional or defaulted, so a reply lacking updated_at is an error even if
  // the score was recorded.
  static constexpr json::Field fields[] = {
      json::field<&R::answer_id>("answer_id"),
      json::field<&R::feedback_score>("feedback_score"),
      json::field<&R::updated_at>("updated_at"),
  };
  static constexpr json::Record record{"QaFeedbackResult", fields};
  return record;
}

// The parameter order is fixed by the order of the pushes, so equal queries give equal paths. With
// q "retry", an empty tag and page 2 the result is "/qa_agent/search?q=retry&page=2"; with nothing
// set it is the bare path.
std::string qa_search_path(const QaSearchQuery& query) {
  std::vector<std::string> params;
  push_nonempty_text(params, "q", query.q);
  push_uuid(params, "workspace_id", query.workspace_id);
  push_uuid(params, "project_id", query.project_id);
  push_nonempty_text(params, "session_id", query.session_id);
  push_uuid(params, "asked_by_user_id", query.asked_by_user_id);
  push_nonempty_text(params, "tag", query.tag);
  push_number(params, "page", query.page);
  push_number(params, "per_page", query.per_page);
  return path_with_query("/qa_agent/search", params);
}

// The text query comes after kind and tag here, whereas the search path puts it first.
std::string qa_list_kb_path(const QaKbListQuery& query) {
  std::vector<std::string> params;
  push_uuid(params, "workspace_id", query.workspace_id);
  push_uuid(params, "project_id", query.project_id);
  push_nonempty_text(params, "kind", query.kind);
  push_nonempty_text(params, "tag", query.tag);
  push_nonempty_text(params, "q", query.q);
  push_uuid(params, "created_by", query.created_by);
  push_number(params, "page", query.page);
  push_number(params, "per_page", query.per_page);
  return path_with_query("/qa_agent/kb", params);
}

std::string qa_kb_item_path(const types::Uuid& item_id) { return "/qa_agent/kb/" + item_id.to_string(); }

// Kept apart from the sending, so a response obtained in another way can be decoded by the same
// rules. It takes the response by value and consumes it.
Result<QaAskResult, types::ClientError> decode_qa_ask_result(HttpResponse response) {
  return decode_record_text_first<QaAskResult>(std::move(response));
}

Result<QaAskResult, types::ClientError> qa_ask(const McpClient& client, const QaAskRequest& request) {
  const auto body = OutgoingBody::from_record(request);
  // `body` is passed by address, so it must stay alive until send returns. A failed send is
  // returned as it is and the decoder does not run.
  auto response = client.send("POST", "/qa_agent/ask", &body);
  if (!response) return qx::err(std::move(response).error());
  return decode_qa_ask_result(std::move(response).value());
}

Result<types::JsonValue, types::ClientError> qa_delete_kb(const McpClient& client, const types::Uuid& item_id) {
  // Goes through the client's generic request instead of send and the record decoder, because the
  // result is plain JSON with no fixed members.
  return client.request<types::JsonValue>("DELETE", qa_kb_item_path(item_id));
}

Result<QaFeedbackResult, types::ClientError> qa_feedback(const McpClient& client, const types::Uuid& answer_id,
                                                         std::int16_t score) {
  // The score is sent as given: keeping it to the values the service expects is up to the caller.
  const auto body = OutgoingBody::from_record(QaFeedbackRequest{answer_id, score});
  auto response = client.send("POST", "/qa_agent/feedback", &body);
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<QaFeedbackResult>(std::move(response).value());
}

}  // namespace qx::client
