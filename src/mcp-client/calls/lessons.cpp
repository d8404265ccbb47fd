/*
 * Lists lessons, searches for them by way of memory search and memory events, and captures a
 * lesson as a memory event. Request building is kept apart from sending: the path, limit, text and
 * body functions do no network work, and the calling functions combine them with the client. The
 * search tries the memory search first and turns to the event listing when that fails or finds
 * nothing. A successful capture drops cached answers, so that later reads can see the new lesson.
 */
#include "mcp-client/calls/lessons.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/calls/memory_events.hpp"
#include "mcp-client/calls/memory_search.hpp"
#include "mcp-client/calls/session.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;

namespace {

// Used by both the event text and the event body, so the two agree when a lesson names no
// severity.
constexpr std::string_view kDefaultLessonSeverity = "medium";

namespace json = types::json;

struct LessonEventMetadata {
  std::optional<std::string> category;
  std::string original_type;
  std::string severity;
  std::string source;
  std::vector<std::string> tags;
};

const json::Record& describe(const LessonEventMetadata*) {
  using R = LessonEventMetadata;
  // Only category is optional, so the null rule sits on that field alone; the others always have a
  // value to write.
  static constexpr json::Field fields[] = {
      json::field<&R::category>("category").written_as_null(),
      json::field<&R::original_type>("original_type"),
      json::field<&R::severity>("severity"),
      json::field<&R::source>("source"),
      json::field<&R::tags>("tags"),
  };
  static constexpr json::Record record{"LessonEventMetadata", fields};
  return record;
}

using LessonEventBody = PostedEventBody<LessonEventMetadata>;

// Accepts a null pointer, so the result of a member lookup can be passed in without a check of its
// own.
bool lesson_list_nonempty(const nlohmann::json* value) {
  return value != nullptr && value->is_array() && !value->empty();
}

// Lessons are present in a memory-search reply under `data.items`,
// `results` or `items`.
bool lesson_search_found_something(const nlohmann::json& reply) {
  // A reply that is not an object counts as finding nothing, which sends the caller on to the
  // event listing.
  if (!reply.is_object()) return false;
  const nlohmann::json* data = types::json_member(reply, "data");
  // An empty data.items does not settle the matter: {"data":{"items":[]},"results":[{}]} still
  // counts as found through results.
  if (data != nullptr && data->is_object() && lesson_list_nonempty(types::json_member(*data, "items"))) {
    return true;
  }
  return lesson_list_nonempty(types::json_member(reply, "results")) ||
         lesson_list_nonempty(types::json_member(reply, "items"));
}

}  // namespace

std::string lessons_list_path(const LessonListQuery& query, const types::ClientConfig& config) {
  const auto [workspace, project] = body_scope(query.workspace_id, query.project_id, config);
  std::vector<std::string> params;
  if (workspace) params.push_back("workspace_id=" + workspace->to_string());
  if (project) params.push_back("project_id=" + project->to_string());
  push_query_param(params, "query", query.query);
  if (query.severity) {
    // The name is repeated for each level, so two levels become two "severity[]" entries rather
    // than one joined value; keywords work the same way.
    for (const auto& level : *query.severity) push_query_param(params, "severity[]", level);
  }
  push_query_param(params, "min_severity", query.min_severity);
  push_query_param(params, "category", query.category);
  if (query.keywords) {
    for (const auto& word : *query.keywords) push_query_param(params, "keywords[]", word);
  }
  push_query_param(params, "scope", query.scope);
  // An unset flag is left out, while false is sent as "false", so the service can tell the two
  // apart.
  if (query.include_superseded) {
    params.push_back(std::string("include_superseded=") +
                     (*query.include_superseded ? "true" : "false"));
  }
  push_query_param(params, "since", query.since);
  push_query_param(params, "sort", query.sort);
  // Limit and offset go out as given, without the doubling or the cap of lesson_search_limit.
  if (query.limit) params.push_back("limit=" + std::to_string(*query.limit));
  if (query.offset) params.push_back("offset=" + std::to_string(*query.offset));
  params.emplace_back("format=envelope");
  return path_with_query("/lessons", params);
}

Result<JsonValue, ClientError> list_lessons(const McpClient& client, const LessonListQuery& query) {
  return client.get<JsonValue>(lessons_list_path(query, client.effective_config()));
}

// No limit gives 20; 0 and negative values count as 1 and give 2; 10 gives 20, 49 gives 98, and 50
// or more gives 100.
std::int64_t lesson_search_limit(std::optional<std::int64_t> limit) {
  if (!limit) return 20;
  const std::int64_t at_least_one = std::max<std::int64_t>(*limit, 1);
  // The cap is tested before doubling, so a huge limit cannot overflow the multiplication.
  return at_least_one >= 50 ? 100 : at_least_one * 2;
}

Result<JsonValue, ClientError> search_lessons_with_fallback(const McpClient& client,
                                                            const std::optional<std::string>& query,
                                                            std::optional<std::int64_t> limit,
                                                            std::optional<types::Uuid> workspace_id,
                                                            std::optional<types::Uuid> project_id) {
  const auto [workspace, project] = body_scope(workspace_id, project_id, client.config());
  const std::int64_t wanted = lesson_search_limit(limit);
  // A blank query still counts as a query: it is trimmed to an empty text and the search is tried.
  if (query) {
    MemorySearchRequest search;
    search.query = std::string(types::trim_white_space(*query));
    search.workspace_id = workspace;
    search.project_id = project;
    search.node_type = "lesson";
    search.limit = wanted;
    auto found = memory_search_cached(client, search);
    if (found) {
      // A search that succeeds without finding lessons falls through silently; only a failed one
      // is logged.
      if (lesson_search_found_something(*found)) return JsonValue(std::move(found).value());
    } else {
      spdlog::warn(
          "session_get_lessons memory search failed, falling back to list_memory_events: {}",
          types::to_string(found.error()));
    }
  }
  // Reached without a query, after a failed search or after an empty one, with the same scope and
  // the same widened limit.
  return list_memory_events(client, wanted, std::string("lesson"), workspace, project);
}

// Line feeds stand in front of the sections, which is why the text ends without one. The lesson's
// own texts are inserted as they are, so markdown inside them stays markdown.
std::string lesson_event_content(const LessonCaptureRequest& lesson) {
  std::string text = "## " + lesson.title;
  text += "\n**Severity:** ";
  text += lesson.severity ? std::string_view(*lesson.severity) : kDefaultLessonSeverity;
  text += "\n### Trigger\n" + lesson.trigger;
  text += "\n### Impact\n" + lesson.impact;
  text += "\n### Prevention\n" + lesson.prevention;
  return text;
}

OutgoingBody lesson_event_body(const LessonCaptureRequest& lesson,
                               const types::ClientConfig& config) {
  const auto [workspace, project] = body_scope(lesson.workspace_id, lesson.project_id, config);
  const std::string severity =
      lesson.severity ? *lesson.severity : std::string(kDefaultLessonSeverity);

  // Fixed tags come first, then the category, then the keywords in the caller's order, with
  // duplicates kept. Category "db", keyword "lock" and no severity give lesson, lesson_system,
  // severity:medium, db, lock.
  std::vector<std::string> tags{"lesson", "lesson_system", "severity:" + severity};
  if (lesson.category) tags.push_back(*lesson.category);
  if (lesson.keywords) tags.insert(tags.end(), lesson.keywords->begin(), lesson.keywords->end());

  // Designated initializers must follow the declaration order of the members, so a new member has
  // to be placed accordingly. The tags are moved in because nothing reads them afterwards.
  const LessonEventBody body{.content = lesson_event_content(lesson),
                             .event_type = "lesson",
                             .metadata = {.category = lesson.category,
                                          .original_type = "lesson",
                                          .severity = severity,
                                          .source = "lesson_capture",
                                          .tags = std::move(tags)},
                             .project_id = project,
                             .title = lesson.title,
                             .workspace_id = workspace};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<JsonValue, ClientError> capture_lesson_event(const McpClient& client,
                                                    const LessonCaptureRequest& lesson) {
  auto answer =
      client.post<JsonValue>("/memory/events", lesson_event_body(lesson, client.config()));
  // Dropping the caches has to follow the POST: done earlier, a read in between could store the
  // old answer again. A failed POST changes nothing and leaves them alone.
  if (answer) invalidate_memory_write_caches(client);
  return answer;
}

}  // namespace qx::client
