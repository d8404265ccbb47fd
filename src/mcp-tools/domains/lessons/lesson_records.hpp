// Reading a lesson out of any lesson-shaped JSON record: a lessons-endpoint
// record, a memory event or node, or an event whose fields live only in the
// Markdown of its "content". Pure readers; they never fail. Kept in their
// own namespace: the context pack has text readers of the same names.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools::lesson_records {

// The elements of an array; of an object its "results" array, else its
// "items" array, else the same applied to its "data".
std::vector<nlohmann::json> extract_result_items(const nlohmann::json& value);

// "title" (or "summary" when there is no "title") as it stands when it is a
// string; else the first "## " heading of "content"; else "Untitled lesson".
std::string lesson_title(const nlohmann::json& record);
std::string lesson_severity(const nlohmann::json& record);  // "medium" when none says
std::optional<std::string> lesson_category(const nlohmann::json& record);
std::optional<std::string> lesson_prevention(const nlohmann::json& record);
// low 0, medium 1, high 2, critical 3 (ASCII case ignored); anything else 1.
int severity_rank(std::string_view severity);
bool is_lesson_record(const nlohmann::json& record);
// String elements of "tags", then of "metadata"."tags".
std::vector<std::string> collect_tags(const nlohmann::json& record);
std::optional<std::string> prevention_section(std::string_view content);
// The trimmed rest of the line after "**{label}:**".
std::optional<std::string> labelled_field(std::string_view content, std::string_view label);
std::optional<std::string> memory_item_kind(const nlohmann::json& record);
// Trimmed, line feeds as spaces, at most 1000 characters then "...".
std::string normalize_snippet(std::string_view text);
std::string lessons_warm_cache_key(const types::Uuid& workspace_id,
                                   const std::optional<std::string>& user_scope,
                                   const std::optional<types::Uuid>& project_id,
                                   const std::optional<std::string>& query);

}  // namespace qx::tools::lesson_records
