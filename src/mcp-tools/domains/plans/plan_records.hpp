// How the plan tools read the service's plan records (fixed fallbacks for
// every key, never a typed copy) and the text chunks they share: the
// compact summary, the numbered candidate list and a plan's tasks section.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// "completed", "abandoned", "cancelled", "archived", "canceled" in any ASCII
// case; the text is not trimmed here.
bool is_terminal_plan_status(std::string_view status);

// The trimmed `title`, else "Untitled plan".
std::string plan_title_or_default(const nlohmann::json& plan);
// The trimmed `status`, else "draft".
std::string plan_status_or_default(const nlohmann::json& plan);
// `progress` as a number, else 0.
double plan_progress(const nlohmann::json& plan);
// One digit after the point: 42 -> "42.0".
std::string format_plan_progress(double progress);
// The `id` string as sent, else "unknown".
std::string plan_id_or_unknown(const nlohmann::json& plan);

// {"id", "progress", "status", "title"}; a non-object gives null, 0,
// "draft", "Untitled plan".
nlohmann::json plan_summary(const nlohmann::json& plan);

// "{n}. {title} [{status}] ({progress}%) — id: {id}\n" per summary, at most
// `limit` (at least 1), then "... {rest} more not shown.\n".
std::string render_plan_candidate_list(const nlohmann::json& summaries, std::size_t limit);

// The tasks section of one plan; none when it carries no `tasks` array.
std::optional<std::string> render_plan_tasks(const nlohmann::json& plan, std::size_t limit);

}  // namespace qx::tools
