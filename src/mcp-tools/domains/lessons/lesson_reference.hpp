// Which lesson the agent means when it names one by identifier or by words
// of its title.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/lessons/lesson_items.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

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
