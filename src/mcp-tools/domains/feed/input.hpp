// The `feed` tool's input record: 36 members declared once; the decoder,
// the positional form and the published schema all come from this
// declaration. Identifiers and enumerated values stay the agent's texts:
// the dispatcher trims and checks them with its own messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/schema.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the positional form ("struct FeedInput
// with 36 elements").
struct FeedInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> feed_id;
  std::optional<std::string> kind;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<types::JsonValue> topic_spec;
  std::optional<types::JsonValue> curation_settings;
  std::optional<std::string> include;
  std::optional<bool> include_archived;
  std::optional<std::string> view;
  std::optional<std::int64_t> cursor;
  std::optional<std::int64_t> limit;
  std::optional<std::string> since;
  std::optional<std::string> item_id;
  std::optional<std::string> title;
  std::optional<std::string> content;
  ListOrJsonString<std::string> tags;
  std::optional<std::string> author_kind;
  std::optional<std::string> feedback_type;
  std::optional<bool> pinned_to_sidebar;
  std::optional<std::string> muted_until;
  std::optional<std::string> digest_frequency;
  std::optional<std::int64_t> last_read_sequence;
  std::optional<std::string> target_workspace_id;
  std::optional<std::string> target_project_id;
  std::optional<std::string> audience;
  std::optional<std::string> share_id;
  std::optional<std::string> source_workspace_id;
  std::optional<std::string> source_project_id;
  std::optional<std::string> origin;
  std::optional<std::string> source_key;
  std::optional<std::string> query;
  std::optional<std::int64_t> expected_revision;
  std::optional<std::string> idempotency_key;
};
const types::json::Record& describe(const FeedInput*);

inline constexpr std::size_t FEED_INPUT_FIELD_COUNT = 36;

// The seventeen actions in the order the schema and the unknown-action
// message list them.
inline constexpr std::array<std::string_view, 17> FEED_ACTIONS = {
    "list",   "ensure", "get",      "update", "archive", "items", "post",    "follow", "unfollow",
    "read",   "share",  "unshare",  "feedback", "curate", "runs", "sources", "ground",
};

// The allowed values of the enumerated fields, in the schema's order.
inline constexpr std::array<std::string_view, 3> FEED_KINDS = {"workspace", "project", "topic"};
inline constexpr std::array<std::string_view, 3> FEED_INCLUDES = {"owned", "shared", "all"};
inline constexpr std::array<std::string_view, 4> FEED_VIEWS = {"latest", "unread", "posts", "top"};
inline constexpr std::array<std::string_view, 2> FEED_AUTHOR_KINDS = {"human", "agent"};
inline constexpr std::array<std::string_view, 4> FEED_FEEDBACK_TYPES = {"positive", "dismiss",
                                                                        "hard_ignore", "not_relevant"};
inline constexpr std::array<std::string_view, 2> FEED_AUDIENCES = {"agents", "everyone"};
inline constexpr std::array<std::string_view, 2> FEED_ORIGINS = {"explicit", "excluded"};

}  // namespace qx::tools
