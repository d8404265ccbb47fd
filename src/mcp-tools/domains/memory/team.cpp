/*
 * Gives a fixed empty value from every function and reads none of its arguments, so no client call
 * is made here. The listings are default TeamListing values, with team_scope false, zero counts
 * and nothing in degraded; the sort key is an empty string, the topics an empty array, and the
 * other conversions give an empty object.
 */
#include "mcp-tools/domains/memory/team.hpp"

#include <nlohmann/json.hpp>

namespace qx::tools {

nlohmann::json team_listing_to_value(const TeamListing&) { return nlohmann::json::object(); }
TeamListing gather_team_listing(const TeamViewContext&, const TeamWorkspaceListing&) { return {}; }
std::string team_item_sort_key(const nlohmann::json&) { return {}; }
TeamListing list_team_tasks(const TeamViewContext&, std::optional<std::int64_t>,
                            const std::optional<std::string>&) {
  return {};
}
TeamListing list_team_todos(const TeamViewContext&, const TeamTodoFilter&) { return {}; }
TeamListing list_team_diagrams(const TeamViewContext&, std::optional<std::int64_t>) { return {}; }
TeamListing list_team_docs(const TeamViewContext&, std::optional<std::int64_t>,
                           const std::optional<std::string>&) {
  return {};
}
nlohmann::json team_discussions_to_json(std::span<const client::DiscussionSummary>) {
  return nlohmann::json::object();
}
nlohmann::json team_topics_to_json(std::span<const client::TranscriptTopicSignal>) {
  return nlohmann::json::array();
}

}  // namespace qx::tools
