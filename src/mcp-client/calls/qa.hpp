// The Q&A agent and its knowledge base of guidance items: ask, search, and
// list, get, create, update and delete KB items, and feedback on an answer.
// One request each, the core's defaults unchanged, nothing cached; records
// are read from the reply's text as from its parsed value.
//
// The KB item and the search hit's question and answer are the Q&A tool's
// records; the calls take them as type parameters and hand them through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

// Unset members are left out; a non-finite temperature goes out as null.
struct QaAskRequest {
  std::string question;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> scope_summary;
};
const types::json::Record& describe(const QaAskRequest*);

struct QaKbCreateRequest {
  std::string title;
  std::string content;
  std::string kind;  // checked by the tool
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::vector<std::string>> tags;
  std::optional<types::JsonValue> metadata;
};
const types::json::Record& describe(const QaKbCreateRequest*);

// Nothing set sends "{}".
struct QaKbUpdateRequest {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> kind;
  std::optional<std::vector<std::string>> tags;
  std::optional<types::JsonValue> metadata;
  std::optional<types::Uuid> project_id;
};
const types::json::Record& describe(const QaKbUpdateRequest*);

struct QaFeedbackRequest {
  types::Uuid answer_id;
  std::int16_t score = 0;  // the tool sends -1, 0 or 1
};
const types::json::Record& describe(const QaFeedbackRequest*);

// Written back whole: an unset optional member goes out as null.
struct QaAskResult {
  types::Uuid question_id;
  types::Uuid answer_id;
  std::string answer_text;
  std::optional<float> confidence;
  types::JsonValue source_refs;  // null when missing
  std::string model_name;
  std::optional<std::string> friendli_request_id;
  std::optional<std::int32_t> prompt_token_count;
  std::optional<std::int32_t> completion_token_count;
  std::optional<std::int32_t> total_token_count;
  std::int32_t embed_latency_ms = 0;
  std::int32_t search_latency_ms = 0;
  std::int32_t friendli_latency_ms = 0;
  std::int32_t total_latency_ms = 0;
  std::uint64_t tier1_count = 0;
  std::uint64_t tier2_count = 0;
  bool cached = false;
};
const types::json::Record& describe(const QaAskResult*);

struct QaFeedbackResult {
  types::Uuid answer_id;
  std::int16_t feedback_score = 0;
  types::Timestamp updated_at;
};
const types::json::Record& describe(const QaFeedbackResult*);

template <class Question, class Answer>
struct QaSearchHit {
  Question question;
  std::vector<Answer> answers;  // empty when missing; null fails
};

template <class Question, class Answer>
const types::json::Record& describe(const QaSearchHit<Question, Answer>*) {
  namespace json = types::json;
  using R = QaSearchHit<Question, Answer>;
  static constexpr json::Field fields[] = {
      json::field<&R::question>("question"),
      json::defaulted<&R::answers>("answers"),
  };
  static constexpr json::Record record{"QaSearchHit", fields};
  return record;
}


// One page of KB items or of search hits; all four members required. The
// two pages keep their own names in decoding errors ("struct QaSearchResult
// with 4 elements"), so the record is named after what it holds.
template <class Item>
inline constexpr std::string_view qa_page_record_name = "QaListKbResult";
template <class Question, class Answer>
inline constexpr std::string_view qa_page_record_name<QaSearchHit<Question, Answer>> = "QaSearchResult";

template <class Item>
struct QaPage {
  std::vector<Item> items;
  std::int64_t total = 0;
  std::int32_t page = 0;
  std::int32_t per_page = 0;
};

template <class Item>
const types::json::Record& describe(const QaPage<Item>*) {
  namespace json = types::json;
  using R = QaPage<Item>;
  static constexpr json::Field fields[] = {
      json::field<&R::items>("items"),
      json::field<&R::total>("total"),
      json::field<&R::page>("page"),
      json::field<&R::per_page>("per_page"),
  };
  static constexpr json::Record record{qa_page_record_name<Item>, fields};
  return record;
}

struct QaSearchQuery {
  std::optional<std::string> q;  // left out when empty, as are the texts below
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> asked_by_user_id;
  std::optional<std::string> tag;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
};

struct QaKbListQuery {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> kind;  // left out when empty, as are tag and q
  std::optional<std::string> tag;
  std::optional<std::string> q;
  std::optional<types::Uuid> created_by;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
};

// "/qa_agent/search" and "/qa_agent/kb", with "?" and the parameters in
// their fixed order when there is at least one.
std::string qa_search_path(const QaSearchQuery& query);
std::string qa_list_kb_path(const QaKbListQuery& query);
// "/qa_agent/kb/{id}".
std::string qa_kb_item_path(const types::Uuid& item_id);

Result<QaAskResult, types::ClientError> qa_ask(const McpClient& client, const QaAskRequest& request);
// The same decoding as every reply: an empty body fails (Serialization).
Result<QaAskResult, types::ClientError> decode_qa_ask_result(HttpResponse response);

template <class Question, class Answer>
Result<QaPage<QaSearchHit<Question, Answer>>, types::ClientError> qa_search(const McpClient& client,
                                                                            const QaSearchQuery& query) {
  auto response = client.send("GET", qa_search_path(query));
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<QaPage<QaSearchHit<Question, Answer>>>(std::move(response).value());
}

template <class KbItem>
Result<QaPage<KbItem>, types::ClientError> qa_list_kb(const McpClient& client, const QaKbListQuery& query) {
  auto response = client.send("GET", qa_list_kb_path(query));
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<QaPage<KbItem>>(std::move(response).value());
}

template <class KbItem>
Result<KbItem, types::ClientError> qa_get_kb(const McpClient& client, const types::Uuid& item_id) {
  auto response = client.send("GET", qa_kb_item_path(item_id));
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<KbItem>(std::move(response).value());
}

template <class KbItem>
Result<KbItem, types::ClientError> qa_create_kb(const McpClient& client, const QaKbCreateRequest& request) {
  const auto body = OutgoingBody::from_record(request);
  auto response = client.send("POST", "/qa_agent/kb", &body);
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<KbItem>(std::move(response).value());
}

template <class KbItem>
Result<KbItem, types::ClientError> qa_update_kb(const McpClient& client, const types::Uuid& item_id,
                                                const QaKbUpdateRequest& request) {
  const auto body = OutgoingBody::from_record(request);
  auto response = client.send("PATCH", qa_kb_item_path(item_id), &body);
  if (!response) return qx::err(std::move(response).error());
  return decode_record_text_first<KbItem>(std::move(response).value());
}

// An empty reply reads as {}.
Result<types::JsonValue, types::ClientError> qa_delete_kb(const McpClient& client, const types::Uuid& item_id);

Result<QaFeedbackResult, types::ClientError> qa_feedback(const McpClient& client, const types::Uuid& answer_id,
                                                         std::int16_t score);

}  // namespace qx::client
