/*
 * Checks a plan's linked items before they are sent, and afterwards fills them into a reply that
 * came back without them.
 */
#include "mcp-tools/domains/plans/plan_linked_items.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/entity_relations.hpp"

namespace qx::tools {

Result<std::optional<nlohmann::json>, types::ClientError> normalize_plan_linked_items(
    const std::optional<std::vector<types::JsonValue>>& items) {
  using Out = std::optional<nlohmann::json>;
  if (!items) return Out();
  nlohmann::json list = nlohmann::json::array();
  for (const types::JsonValue& item : *items) list.push_back(item.get());
  auto normalized = client::normalize_linked_items(list, client::PLAN_LINKED_KINDS);
  if (!normalized) return err(std::move(normalized).error());
  // A result that is not an array counts as no list, just like items that were never given.
  if (!normalized->is_array()) return Out();
  return Out(std::move(normalized).value());
}

void restore_reply_linked_items(const std::optional<nlohmann::json>& sent, nlohmann::json& reply) {
  if (!sent || !sent->is_array() || sent->empty() || !reply.is_object()) return;
  const auto found = reply.find("linked_items");
  // Anything else the reply holds under this key wins over the sent list.
  if (found == reply.end() || found->is_null() || (found->is_array() && found->empty())) {
    reply["linked_items"] = *sent;
  }
}

}  // namespace qx::tools
