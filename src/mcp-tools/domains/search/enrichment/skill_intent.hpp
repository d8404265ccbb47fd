// Queries that ask for a reusable procedure ("how do I roll back a
// release?") are matched against the workspace's skills, and the matches
// under a score floor are dropped.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {
class McpClient;
}

namespace qx::tools {

inline constexpr std::string_view kSkillIntentReason = "query asks for reusable workflow/skill guidance";
inline constexpr std::string_view kNoSkillIntentReason = "query does not ask for reusable workflow/skill guidance";

struct SkillEnrichment {
  bool intent = false;
  double floor = 0.65;
  std::string reason{kNoSkillIntentReason};
  std::uint64_t returned = 0;  // items of the reply before the floor
  std::vector<types::JsonValue> kept;
};

bool is_skill_workflow_query(std::string_view query);
double skill_match_floor(std::string_view query);

// Fills `returned` and `kept` from a match reply.
void apply_skill_match_reply(SkillEnrichment& skills, const nlohmann::json& reply);

// Intent, floor and reason for every search; the match request (limit 3)
// only for a skill query. Failures leave `kept` empty.
SkillEnrichment run_skill_enrichment(std::string_view query, const std::optional<types::Uuid>& workspace_id,
                                     const client::McpClient& client);

}  // namespace qx::tools
