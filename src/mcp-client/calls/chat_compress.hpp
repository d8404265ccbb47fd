// Chat history turned into memory events by a local keyword heuristic: lines
// carrying a cue phrase are sorted into five categories and the first five
// of each are posted one by one to POST /memory/events.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct ChatCompressionRequest {
  std::string content{};  // sent on untrimmed
  // Category names matched byte for byte; absent selects all five, an empty
  // list none.
  std::optional<std::vector<std::string>> extract_types{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};

// The five categories in posting order: "decisions", "preferences",
// "insights", "tasks", "code_patterns".
inline constexpr std::size_t kChatCategoryCount = 5;
std::string_view chat_category_name(std::size_t category);

// The trimmed lines of each category, in text order, before any limit. A
// line may join several categories; unselected ones stay empty.
using ChatExtraction = std::array<std::vector<std::string>, kChatCategoryCount>;
ChatExtraction extract_chat_statements(std::string_view content,
                                       const std::optional<std::vector<std::string>>& extract_types);

// The memory event one extracted line becomes; ids null when absent.
OutgoingBody chat_statement_event_body(std::size_t category, const std::string& line,
                                       const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id);

// Posts at most five events per category, strictly one after another, and
// answers {"status": "compressed", "events_created": n, "extracted": {...}}.
// A refused event is only left out of the count: the call never fails. A
// given workspace takes only the given project; without one both fall back
// to the configured defaults.
Result<types::JsonValue, types::ClientError> compress_chat_history(
    const McpClient& client, const ChatCompressionRequest& request);

}  // namespace qx::client
