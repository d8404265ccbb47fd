#include "mcp-tools/domains/grounding/grounding.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/grounding/recall_supplements.hpp"
#include "mcp-types/settings.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::int64_t kGroundingMaxHitsCeiling = 12;

// Source in `metadata`, target in the result.
constexpr std::pair<std::string_view, std::string_view> kLiftedIdentifiers[] = {
    {"event_id", "event_id"},   {"transcript_id", "transcript_id"},
    {"doc_id", "doc_id"},       {"node_id", "node_id"},
    {"event_type", "event_type"}, {"original_type", "kind"},
    {"node_type", "node_type"}, {"content_preview", "content_preview"},
};

// Hints that name a result which is not a memory event.
constexpr std::string_view kNonEventHints[] = {"doc",           "document",       "node",
                                               "knowledgenode", "knowledge_node", "transcript"};

// A non-empty string member in ASCII lower case; none for anything else.
std::optional<std::string> lowered_hint(const nlohmann::json& result, std::string_view key) {
  const auto it = result.find(key);
  if (it == result.end() || !it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return types::ascii_lowercase(text);
}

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

std::int64_t grounding_max_hits() {
  const auto hits = parse_grounding_number<std::int64_t>(types::current_settings().grounding_max_hits);
  if (!hits) return GROUNDING_DEFAULT_MAX_HITS;
  return std::clamp<std::int64_t>(*hits, 1, kGroundingMaxHitsCeiling);
}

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
  if (grounding_max_hits() != GROUNDING_DEFAULT_MAX_HITS ||
      grounding_min_score() != GROUNDING_DEFAULT_MIN_SCORE) {
    return "shadow";
  }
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

void normalize_search_result(nlohmann::json& result) {
  if (!result.is_object()) return;
  result["title"] = derive_display_title(result);
  const auto metadata = result.find("metadata");
  if (metadata != result.end() && metadata->is_object()) {
    // A copy: adding members to the result may move the metadata object.
    const nlohmann::json source = *metadata;
    for (const auto& [from, to] : kLiftedIdentifiers) {
      if (result.contains(to)) continue;
      const auto value = source.find(from);
      if (value != source.end()) result[std::string(to)] = *value;
    }
  }
  if (!result.contains("kind")) {
    const auto type = result.find("result_type");
    if (type != result.end() && type->is_string()) {
      result["kind"] = types::ascii_lowercase(type->get_ref<const std::string&>());
    }
  }
  const std::optional<std::string> hint = result.contains("source_kind")
                                              ? lowered_hint(result, "source_kind")
                                              : lowered_hint(result, "result_type");
  const bool identified = result.contains("event_id") || result.contains("doc_id") ||
                          result.contains("node_id") || result.contains("transcript_id");
  const bool non_event =
      hint && std::find(std::begin(kNonEventHints), std::end(kNonEventHints), *hint) !=
                  std::end(kNonEventHints);
  if (!identified && !non_event) {
    const auto id = result.find("id");
    if (id != result.end()) result["event_id"] = *id;
  }
}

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
