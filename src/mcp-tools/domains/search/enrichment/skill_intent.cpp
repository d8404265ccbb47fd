/*
 * Decides from the words of a query whether it asks for a reusable procedure and, if so, fetches
 * matching skills and drops those scored too low. The score floor comes from the same query and is
 * lower when it speaks of operations or procedures. Applying a reply reads the floor already
 * stored in the record, so the floor has to be set first.
 */
#include "mcp-tools/domains/search/enrichment/skill_intent.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/skills.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::array<std::string_view, 6> kSkillWords{"skill",    "skills", "checklist",
                                                      "workflow", "standard operating procedure", "sop"};
constexpr std::array<std::string_view, 9> kWorkflowVerbs{"deploy", "release", "rollback", "incident", "onboard",
                                                         "triage", "migrate", "review",   "test"};
constexpr std::int32_t kSkillMatchLimit = 3;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The score of a matched skill: the first of "score", "confidence",
// "relevance" that is present decides, when it holds a number.
std::optional<double> skill_score(const nlohmann::json& item) {
  for (std::string_view key : {"score", "confidence", "relevance"}) {
    auto it = item.find(key);
    if (it == item.end()) continue;
    if (it->is_number()) return it->get<double>();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_skill_workflow_query(std::string_view query) {
  const std::string text = types::unicode_lowercase(types::trim_white_space(query));
  if (text.empty()) return false;
  if (types::contains_any(text, kSkillWords)) return true;
  // The first two forms must open the query, the other two may stand anywhere. The form alone is
  // not enough: "how to parse json" has no workflow verb and is no skill query, "how to deploy" is
  // one.
  const bool question = text.starts_with("how do i") || text.starts_with("how to") || contains(text, "best way to") ||
                        contains(text, "recommended way to");
  return question && types::contains_any(text, kWorkflowVerbs);
}

// The first group that matches decides, so "rollback checklist" gives 0.5, "release checklist"
// 0.55 and "how to deploy" 0.65.
double skill_match_floor(std::string_view query) {
  const std::string text = types::ascii_lowercase(query);
  if (contains(text, "production")) return 0.5;
  if (contains(text, "incident") || contains(text, "rollback") || contains(text, "critical")) return 0.5;
  if (contains(text, "checklist") || contains(text, "workflow") || contains(text, "skill")) return 0.55;
  return 0.65;
}

void apply_skill_match_reply(SkillEnrichment& skills, const nlohmann::json& reply) {
  skills.kept.clear();
  if (!reply.is_array()) {
    skills.returned = 0;
    return;
  }
  skills.returned = reply.size();
  for (const auto& item : reply) {
    if (item.is_object()) {
      // Only a known score below the floor drops an item. One equal to the floor stays, and so
      // does an item without a score or one that is not an object.
      if (auto score = skill_score(item); score && *score < skills.floor) continue;
    }
    skills.kept.emplace_back(item);
  }
}

SkillEnrichment run_skill_enrichment(std::string_view query, const std::optional<types::Uuid>& workspace_id,
                                     const client::McpClient& client) {
  SkillEnrichment skills;
  skills.intent = is_skill_workflow_query(query);
  skills.floor = skill_match_floor(query);
  skills.reason = std::string(skills.intent ? kSkillIntentReason : kNoSkillIntentReason);
  if (!skills.intent) return skills;
  auto reply = client::match_skills(client, query, workspace_id, kSkillMatchLimit);
  // A failed request leaves `returned` at 0 and `kept` empty, just like a reply without items.
  if (reply) apply_skill_match_reply(skills, reply->get());
  return skills;
}

}  // namespace qx::tools
