// The `integration` tool's input record: 32 members declared once; the
// decoder, the positional form and the published schema all come from this
// declaration. Nothing is trimmed, lower-cased or checked against a value
// list here: the dispatcher normalises the provider and the action, and the
// actions check the fields they need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/integrations.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Declaration order is the order of the positional form ("struct
// IntegrationInput with 32 elements").
struct IntegrationInput {
  std::string provider;
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> query;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> days;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> database_id;
  std::optional<std::string> node_type;
  std::optional<std::int64_t> max_tokens;
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::string> parent_page_id;
  std::optional<std::string> parent_database_id;
  std::optional<std::string> page_id;
  std::optional<types::JsonValue> properties;
  std::optional<std::string> team_id;
  std::optional<std::string> assignee;
  std::optional<std::string> project_key;
  std::optional<std::string> issue_type;
  std::optional<std::string> file_key;
  std::optional<std::string> figma_project_id;
  std::optional<std::string> event_type;
  std::optional<std::string> status;
  std::optional<std::string> priority;
  std::optional<bool> has_due_date;
  std::optional<std::string> tags;
  std::optional<std::string> description;
  std::optional<types::JsonValue> filter;
  std::optional<std::vector<client::NotionSortInput>> sorts;
};
const types::json::Record& describe(const IntegrationInput*);

inline constexpr std::size_t INTEGRATION_INPUT_FIELD_COUNT = 32;

// The providers the schema offers, in its order; the dispatcher does not
// hold the agent to them.
inline constexpr std::array<std::string_view, 7> INTEGRATION_PROVIDERS = {
    "slack", "github", "notion", "linear", "jira", "figma", "all"};

// The 23 actions in the order the schema and the unknown-action message
// list them.
inline constexpr std::array<std::string_view, 23> INTEGRATION_ACTIONS = {
    "status",         "search",       "stats",          "activity",     "contributors",
    "knowledge",      "summary",      "channels",       "discussions",  "sync_users",
    "repos",          "issues",       "create_page",    "create_database", "list_databases",
    "search_pages",   "get_page",     "query_database", "update_page",  "team_activity",
    "team_search",    "files",        "connected",
};

// The Notion content types the schema offers for `event_type`.
inline constexpr std::array<std::string_view, 7> INTEGRATION_NOTION_EVENT_TYPES = {
    "NotionTask",    "NotionMeeting", "NotionWiki", "NotionBugReport",
    "NotionFeature", "NotionJournal", "NotionPage"};

}  // namespace qx::tools
