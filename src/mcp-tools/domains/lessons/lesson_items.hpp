// Readers of lessons as the lesson endpoints and the memory-event fallback
// return them: the item list of a reply, whether an item is a lesson, its
// display title and its prevention text.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qx::tools {

// The value when it is an array; else its `results`, else its `items` array;
// else the same search in its `data`; else nothing.
std::vector<nlohmann::json> lesson_items_from_reply(const nlohmann::json& value);

// An object whose `node_type` (or, without one, `type`) or metadata
// `original_type` is "lesson" (ASCII case ignored), whose own or metadata
// `tags` hold "lesson" or "lesson_system", or whose `content` has both a
// "### Prevention" and a "### Trigger" section.
bool is_lesson_item(const nlohmann::json& value);

// `title` when it is present (a text); without a `title`, a text `summary`;
// else the first "## " heading of `content`; "Untitled lesson" at worst.
std::string lesson_display_title(const nlohmann::json& lesson);

// `prevention`, else the metadata's, else the "### Prevention" section of
// `content`; none when blank everywhere.
std::optional<std::string> lesson_prevention_text(const nlohmann::json& lesson);

}  // namespace qx::tools
