#include "mcp-client/calls/team.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace qx::client {
namespace {

std::optional<std::string> team_text_member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The member `first` when present, else `second`; only the chosen one counts.
const nlohmann::json* team_first_present(const nlohmann::json& object, const char* first,
                                    const char* second) {
  if (auto it = object.find(first); it != object.end()) return &*it;
  if (auto it = object.find(second); it != object.end()) return &*it;
  return nullptr;
}

// The list under `first`, else `second`, of a non-empty object reply;
// anything else is an empty list.
const nlohmann::json& team_reply_list(const nlohmann::json& reply, const char* first,
                                 const char* second) {
  static const nlohmann::json empty = nlohmann::json::array();
  if (!reply.is_object() || reply.empty()) return empty;
  const nlohmann::json* chosen = team_first_present(reply, first, second);
  return chosen != nullptr && chosen->is_array() ? *chosen : empty;
}

bool team_unoffered(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && (http->status == 404 || http->status == 501);
}

struct TeamTopicSearchBody {
  std::int64_t limit = 0;
  std::string query;
};

const types::json::Record& describe(const TeamTopicSearchBody*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&TeamTopicSearchBody::limit>("limit"),
      json::field<&TeamTopicSearchBody::query>("query"),
  };
  static constexpr json::Record record{"TeamTopicSearchBody", fields};
  return record;
}

}  // namespace

std::vector<DiscussionSummary> discussion_summaries_from_value(const nlohmann::json& reply) {
  std::vector<DiscussionSummary> summaries;
  if (!reply.is_object()) return summaries;
  const nlohmann::json* list = team_first_present(reply, "items", "discussions");
  if (list == nullptr || !list->is_array()) return summaries;
  summaries.reserve(list->size());
  for (const auto& element : *list) {
    DiscussionSummary summary;
    summary.title = "untitled";
    if (element.is_object()) {
      summary.id = team_text_member(element, "id");
      if (auto title = team_text_member(element, "title")) summary.title = std::move(*title);
      // A present `summary` decides even when it is no string.
      summary.summary = element.contains("summary") ? team_text_member(element, "summary")
                                                    : team_text_member(element, "content");
      summary.status = team_text_member(element, "status");
      summary.project_id = team_text_member(element, "project_id");
      summary.workspace_id = team_text_member(element, "workspace_id");
      summary.created_at = team_text_member(element, "created_at");
      summary.updated_at = team_text_member(element, "updated_at");
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

std::vector<TeamPriorityItem> team_priority_items(const nlohmann::json& elements) {
  std::vector<TeamPriorityItem> items;
  if (!elements.is_array()) return items;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    auto kind = team_text_member(element, "kind");
    if (!kind) continue;
    TeamPriorityItem item;
    item.kind = std::move(*kind);
    const nlohmann::json* title = team_first_present(element, "title", "name");
    item.title = title != nullptr && title->is_string() ? title->get<std::string>() : "untitled";
    item.priority = team_text_member(element, "priority");
    item.status = team_text_member(element, "status");
    item.id = team_text_member(element, "id");
    if (const nlohmann::json* due = team_first_present(element, "due_at", "due_date");
        due != nullptr && due->is_string()) {
      item.due_at = due->get<std::string>();
    }
    item.workspace_name = team_text_member(element, "workspace_name");
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<TranscriptTopicSignal> transcript_topic_signals(const nlohmann::json& elements) {
  std::vector<TranscriptTopicSignal> signals;
  if (!elements.is_array()) return signals;
  for (const auto& element : elements) {
    if (!element.is_object()) continue;
    const nlohmann::json* topic = team_first_present(element, "topic", "label");
    if (topic == nullptr || !topic->is_string() || topic->get_ref<const std::string&>().empty())
      continue;
    TranscriptTopicSignal signal;
    signal.topic = topic->get<std::string>();
    if (auto it = element.find("confidence"); it != element.end() && it->is_number())
      signal.confidence = it->get<double>();
    if (auto it = element.find("participant_count"); it != element.end()) {
      if (it->is_number_unsigned()) {
        // A count beyond the signed range is unusable and stays none.
        if (it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
          signal.participant_count = static_cast<std::int64_t>(it->get<std::uint64_t>());
      } else if (it->is_number_integer()) {
        signal.participant_count = it->get<std::int64_t>();
      }
    }
    if (const nlohmann::json* last = team_first_present(element, "last_discussed_at", "updated_at");
        last != nullptr && last->is_string()) {
      signal.last_discussed_at = last->get<std::string>();
    }
    signal.owner_user_id = team_text_member(element, "owner_user_id");
    if (auto it = element.find("content_shared"); it != element.end() && it->is_boolean())
      signal.content_shared = it->get<bool>();
    signals.push_back(std::move(signal));
  }
  return signals;
}

std::int64_t team_priority_limit(std::optional<std::int64_t> limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 50) : 10;
}

Result<std::vector<TeamPriorityItem>, types::ClientError> fetch_team_priorities(
    const McpClient& client, std::optional<std::int64_t> limit) {
  const std::string path = "/team/priority?limit=" + std::to_string(team_priority_limit(limit));
  auto reply = client.get<types::JsonValue>(path);
  if (!reply) {
    if (team_unoffered(reply.error())) return std::vector<TeamPriorityItem>{};
    return qx::err(std::move(reply).error());
  }
  return team_priority_items(team_reply_list(reply->get(), "items", "priorities"));
}

std::int64_t transcript_topic_limit(std::optional<std::int64_t> limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 25) : 8;
}

Result<std::vector<TranscriptTopicSignal>, types::ClientError> search_team_transcript_topics(
    const McpClient& client, std::string_view query, std::optional<std::int64_t> limit) {
  const TeamTopicSearchBody body{.limit = transcript_topic_limit(limit),
                                 .query = std::string(query)};
  auto reply = client.post<types::JsonValue>("/team/transcript-topics/search",
                                             OutgoingBody::from_record(body, BodyText::by_name));
  if (!reply) {
    if (team_unoffered(reply.error())) return std::vector<TranscriptTopicSignal>{};
    return qx::err(std::move(reply).error());
  }
  return transcript_topic_signals(team_reply_list(reply->get(), "items", "signals"));
}

}  // namespace qx::client
