// Which lesson the agent means when it names one by identifier or by words
// of its title, and how lesson items are read out of the replies of the
// lesson listing, the memory search and the event listing.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

// The item list of a reply: the array itself, else `results`, `items`, then
// the same search in `data` (an array there taken whole); else empty.
std::vector<nlohmann::json> lesson_items_from_reply(const nlohmann::json& reply);

// A lesson by its type, its original type, its tags or its markdown body.
bool is_lesson_item(const nlohmann::json& item);

// `title`, else `summary` (only when `title` is absent), else the first
// "## " heading of `content`; "Untitled lesson" when none of these is text.
std::string lesson_display_title(const nlohmann::json& lesson);

struct LessonMatch {
  std::string title;
  types::Uuid id;
  std::int64_t score = 0;
  bool exact = false;
};

// Candidates scored against the reference, best first, equal scores by title
// in byte order. A blank reference matches nothing.
std::vector<LessonMatch> rank_lesson_matches(std::span<const nlohmann::json> candidates,
                                             std::string_view reference);

struct ResolvedLesson {
  types::Uuid id;
  std::optional<std::string> note;  // set when the match was not exact
};

// One lesson, or Validation "No lessons found matching ..." or "Multiple
// lessons match ..." (a non-exact leader must beat its runner-up by more
// than 200 points).
Result<ResolvedLesson, types::ClientError> resolve_lesson_reference(
    std::string_view reference, std::span<const LessonMatch> matches);

}  // namespace qx::tools
