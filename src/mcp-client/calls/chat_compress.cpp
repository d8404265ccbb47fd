#include "mcp-client/calls/chat_compress.hpp"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_events.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

struct ChatCategory {
  std::string_view name;
  std::string_view event_type;
  std::string_view original_type;  // empty: none in the metadata
  std::array<std::string_view, 6> cues;  // unused slots empty
};

// Row order is the posting order. Cues are matched against the lower-cased
// line, so they are lower case; "chose " keeps its trailing blank.
constexpr ChatCategory kChatCategories[kChatCategoryCount] = {
    {"decisions", "decision", "", {"decided to", "decision:", "we'll use", "going with", "chose "}},
    {"preferences",
     "uncategorized",
     "preference",
     {"prefer", "i like", "always use", "don't use", "never use"}},
    {"insights",
     "uncategorized",
     "insight",
     {"learned that", "realized", "found out", "discovered", "important:", "note:"}},
    {"tasks", "uncategorized", "task", {"todo:", "task:", "need to", "should implement", "will add"}},
    {"code_patterns",
     "uncategorized",
     "code_pattern",
     {"pattern:", "convention:", "style:", "always format", "naming convention"}},
};

constexpr std::size_t kEventsPerCategory = 5;
constexpr std::size_t kTitleBytes = 100;

bool chat_line_has_cue(std::string_view lowered, const ChatCategory& category) {
  return std::any_of(category.cues.begin(), category.cues.end(), [&](std::string_view cue) {
    return !cue.empty() && lowered.find(cue) != std::string_view::npos;
  });
}

std::array<bool, kChatCategoryCount> selected_categories(
    const std::optional<std::vector<std::string>>& extract_types) {
  std::array<bool, kChatCategoryCount> selected{};
  for (std::size_t i = 0; i < kChatCategoryCount; ++i) {
    selected[i] = !extract_types ||
                  std::find(extract_types->begin(), extract_types->end(),
                            kChatCategories[i].name) != extract_types->end();
  }
  return selected;
}

namespace json = types::json;

struct ChatEventMetadata {
  std::string importance;
  std::optional<std::string> original_type;
  std::string source;
};

const json::Record& describe(const ChatEventMetadata*) {
  using R = ChatEventMetadata;
  static constexpr json::Field fields[] = {
      json::field<&R::importance>("importance"),
      json::field<&R::original_type>("original_type"),
      json::field<&R::source>("source"),
  };
  static constexpr json::Record record{"ChatEventMetadata", fields};
  return record;
}

using ChatStatementEventBody = PostedEventBody<ChatEventMetadata>;

}  // namespace

std::string_view chat_category_name(std::size_t category) {
  return category < kChatCategoryCount ? kChatCategories[category].name : std::string_view();
}

ChatExtraction extract_chat_statements(
    std::string_view content, const std::optional<std::vector<std::string>>& extract_types) {
  const auto selected = selected_categories(extract_types);
  ChatExtraction lists;
  if (std::none_of(selected.begin(), selected.end(), [](bool on) { return on; })) return lists;
  std::size_t start = 0;
  while (start <= content.size()) {
    const std::size_t feed = content.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? content.size() : feed;
    std::string_view line = content.substr(start, end - start);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    start = end + 1;
    const std::string_view trimmed = types::trim_white_space(line);
    if (trimmed.empty()) continue;
    // The untrimmed line is tested, so a cue may end in the line's own
    // trailing blank.
    const std::string lowered = types::unicode_lowercase(line);
    for (std::size_t i = 0; i < kChatCategoryCount; ++i) {
      if (selected[i] && chat_line_has_cue(lowered, kChatCategories[i])) {
        lists[i].emplace_back(trimmed);
      }
    }
  }
  return lists;
}

OutgoingBody chat_statement_event_body(std::size_t category, const std::string& line,
                                       const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id) {
  const ChatCategory& row = kChatCategories[std::min(category, kChatCategoryCount - 1)];
  ChatStatementEventBody body{
      .content = line,
      .event_type = std::string(row.event_type),
      .metadata = {.importance = "medium",
                   .original_type = row.original_type.empty()
                                        ? std::nullopt
                                        : std::optional<std::string>(row.original_type),
                   .source = "compress_extract"},
      .project_id = project_id,
      .title = std::string(types::prefix_within_bytes(line, kTitleBytes)),
      .workspace_id = workspace_id};
  return OutgoingBody::from_record(body, BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> compress_chat_history(
    const McpClient& client, const ChatCompressionRequest& request) {
  std::optional<types::Uuid> workspace = request.workspace_id;
  std::optional<types::Uuid> project = request.project_id;
  if (!workspace) {
    const types::ClientConfig config = client.config();
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  const ChatExtraction lists = extract_chat_statements(request.content, request.extract_types);
  std::int64_t events_created = 0;
  nlohmann::json extracted = nlohmann::json::object();
  for (std::size_t i = 0; i < kChatCategoryCount; ++i) {
    extracted[std::string(kChatCategories[i].name)] = lists[i].size();
    const std::size_t posted = std::min(lists[i].size(), kEventsPerCategory);
    for (std::size_t n = 0; n < posted; ++n) {
      const auto body = chat_statement_event_body(i, lists[i][n], workspace, project);
      // A refused event only goes uncounted; the rest are still sent.
      if (client.request<types::JsonValue>("POST", "/memory/events", &body)) ++events_created;
    }
  }
  return types::JsonValue(nlohmann::json{{"status", "compressed"},
                                         {"events_created", events_created},
                                         {"extracted", std::move(extracted)}});
}

}  // namespace qx::client
