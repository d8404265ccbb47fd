// Readers of the skill records the service returns: the identity that tells
// two records apart, the governance suffix shown beside a skill, and the
// candidates a lookup by name may mean.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// Lower is better.
enum class SkillNameMatch : std::uint8_t { ExactName, ExactTitle, NameContains, TitleContains };

struct SkillNameCandidate {
  std::string name;    // "?" when the record has none
  std::string title;   // the name when the record has none
  std::string scope;   // "?"
  std::string status;  // "?"
  types::Uuid id;
  std::optional<SkillNameMatch> rank;  // none from a plain listing
};

// "id:{trimmed id}" (`skill_id` only when there is no `id` key), else
// "name:{trimmed name}", else none.
std::optional<std::string> skill_identity_key(const nlohmann::json& record);

// " | owner=.. workspace=.. project=.. visibility=.." with the parts the
// record has, or empty.
std::string skill_governance_suffix(const nlohmann::json& record);
// The same, appended to `out`.
void append_skill_governance_suffix(std::string& out, const nlohmann::json& record);

// The skills of a list reply that `query` may mean, best first.
std::vector<SkillNameCandidate> collect_skill_name_matches(std::string_view query,
                                                           const nlohmann::json& reply);

// One unranked candidate per record with a UUID id, in the list's order.
std::vector<SkillNameCandidate> skill_candidates_from_items(const nlohmann::json& items);

// "- {name} ({title}) [{scope}|{status}] id={id}"
std::string skill_candidate_line(const SkillNameCandidate& candidate);

}  // namespace qx::tools
