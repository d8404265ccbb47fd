/*
 * Turns the grounding settings into usable limits, names the selection mode and gives the base
 * result of a selection. A setting that is missing or does not parse falls back to its default, so
 * callers get a value without handling errors. The selection mode is worked out from those same
 * limits, and comes out as "shadow" on either path.
 */
#include "mcp-tools/domains/grounding.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/session/recall_supplements.hpp"
#include "mcp-types/settings.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kGroundingMaxHitsCeiling = 12;

// Accepts the text just when the whole of it, once trimmed, is a number: "12" parses, while
// "12ms", "+5", an empty text and an integer too large for the type give nullopt.
template <class Number>
std::optional<Number> parse_grounding_number(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view text = types::trim_white_space(*value);
  Number out{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Out-of-range numbers are pulled to the nearest bound and do not fall back to the default: "0"
// gives 1, "50" gives 12.
std::int64_t grounding_max_hits() {
  const auto hits = parse_grounding_number<std::int64_t>(types::current_settings().grounding_max_hits);
  if (!hits) return GROUNDING_DEFAULT_MAX_HITS;
  return std::clamp<std::int64_t>(*hits, 1, kGroundingMaxHitsCeiling);
}

// from_chars reads "inf" and "nan" as valid doubles, hence the finite check. A finite score is
// returned without clamping.
double grounding_min_score() {
  const auto score = parse_grounding_number<double>(types::current_settings().grounding_min_score);
  if (!score || !std::isfinite(*score)) return GROUNDING_DEFAULT_MIN_SCORE;
  return *score;
}

std::string evaluate_grounding_rollout(const std::optional<std::string>& /*user_scope*/,
                                       const std::optional<std::string>& /*workspace_id*/,
                                       const std::optional<std::string>& /*project_id*/) {
  return "shadow";
}

std::string grounding_selection_mode(const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& workspace_id,
                                     const std::optional<types::Uuid>& project_id) {
  // Compares the effective limits, not the raw settings, so a value that spells out the default
  // counts as unchanged.
  if (grounding_max_hits() != GROUNDING_DEFAULT_MAX_HITS ||
      grounding_min_score() != GROUNDING_DEFAULT_MIN_SCORE) {
    return "shadow";
  }
  // An absent identifier stays nullopt and does not turn into an empty string.
  std::optional<std::string> workspace;
  if (workspace_id) workspace = workspace_id->to_string();
  std::optional<std::string> project;
  if (project_id) project = project_id->to_string();
  return evaluate_grounding_rollout(user_scope, workspace, project);
}

void fetch_recall_evidence_supplements(std::string_view /*message*/,
                                       const std::vector<nlohmann::json>& /*decisions*/,
                                       const std::vector<nlohmann::json>& /*docs*/,
                                       const client::McpClient& /*client*/, nlohmann::json& recall,
                                       const std::optional<types::Uuid>& /*workspace_id*/,
                                       const std::optional<types::Uuid>& /*project_id*/) {
  mark_supplements_unavailable(recall);
}

// The status rests on the shape of recall: {"results": []} gives "no_evidence", null gives
// "unavailable". contains() has to come before at(), which throws on a missing key.
GroundingSelection select_grounding_evidence(const nlohmann::json& recall,
                                             const std::optional<std::string>& /*session_id*/,
                                             std::string_view selection_mode) {
  GroundingSelection selection;
  selection.selection_mode = std::string(selection_mode);
  const bool retrieved = recall.is_object() && recall.contains("results") &&
                         recall.at("results").is_array();
  selection.status = retrieved ? "no_evidence" : "unavailable";
  return selection;
}

}  // namespace qx::tools
