// The service keeps each kind of planning record (goals, tickets, risks,
// ...) under a collection path of its own. Agents name kinds loosely, so
// this maps every accepted spelling onto the one canonical path segment.
#pragma once

#include <optional>
#include <string_view>

namespace qx::client {

// The thirteen kinds as the `entity` tool offers them, in the order its
// schema and its messages list them.
inline constexpr std::string_view ENTITY_KINDS[] = {
    "ticket", "handoff",    "backlog_view", "incident", "release", "experiment",  "goal",
    "key_result", "sprint", "review",       "risk",     "discussion", "coordination"};

// The kinds above joined by ", ".
std::string_view entity_kinds_joined();

// After full Unicode lower-casing, an exact match against the accepted
// names; nothing is trimmed, so " goal" is no kind.
std::optional<std::string_view> entity_kind_path_segment(std::string_view kind);

}  // namespace qx::client
