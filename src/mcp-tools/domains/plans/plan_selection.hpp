// The choice of one plan among the service's plan listings: the latest
// actionable plan, or the best match of a lookup text (exact title, title
// containing it, text containing it, then a score of its words). Pure; the
// chosen plan is a copy.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::tools {

// White-space runs folded to one blank, ends dropped, ASCII lower-cased.
std::string normalize_plan_match_text(std::string_view text);
// `title`, `content`, `description` (those that are strings, as sent)
// joined by a line feed.
std::string plan_search_text(const nlohmann::json& plan);
bool plan_shows_activity(const nlohmann::json& plan);

// Every reply that is an array, elements in order; an object with a text
// `id` is taken once.
std::vector<nlohmann::json> merge_unique_plans(std::span<const nlohmann::json* const> replies);
std::optional<nlohmann::json> pick_latest_actionable(const nlohmann::json& plans);
std::optional<nlohmann::json> latest_actionable_in_lists(
    std::span<const nlohmann::json* const> replies);
std::optional<nlohmann::json> select_plan_candidate(std::span<const nlohmann::json* const> replies,
                                                    std::string_view lookup);

// Appends the word (and its singular stem) unless too short, a stop word
// or already listed.
void add_query_token(std::vector<std::string>& tokens, std::string_view word);
std::vector<std::string> plan_query_tokens(std::string_view normalized_lookup);
std::int64_t score_plan_candidate(const nlohmann::json& plan, std::string_view normalized_lookup,
                                  std::span<const std::string> tokens);

}  // namespace qx::tools
