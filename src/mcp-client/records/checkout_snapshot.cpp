/*
 * Turns checkout snapshots into JSON values, one at a time or as a list. The list form calls the
 * single form for each element, so both follow the same field table.
 */
#include "mcp-client/records/checkout_snapshot.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const CheckoutSnapshot*) {
  using R = CheckoutSnapshot;
  // No entry is defaulted: what may be left out is decided by the six std::optional members alone.
  static constexpr json::Field fields[] = {
      json::field<&R::checkout_id>("checkout_id"),
      json::field<&R::checkout_locator>("checkout_locator"),
      json::field<&R::project_id>("project_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::repository_fingerprint>("repository_fingerprint"),
      json::field<&R::repository_identity>("repository_identity"),
      json::field<&R::git_ref_kind>("git_ref_kind"),
      json::field<&R::git_branch>("git_branch"),
      json::field<&R::git_commit_sha>("git_commit_sha"),
      json::field<&R::git_commit_timestamp>("git_commit_timestamp"),
      json::field<&R::is_default_branch>("is_default_branch"),
      json::field<&R::dirty>("dirty"),
      json::field<&R::captured_at>("captured_at"),
  };
  static constexpr json::Record record{"CheckoutSnapshot", fields};
  return record;
}

nlohmann::json checkout_snapshot_to_value(const CheckoutSnapshot& snapshot) {
  nlohmann::json out;
  json::to_value(snapshot, out);
  return out;
}

nlohmann::json checkout_records_to_json_array(std::span<const CheckoutSnapshot> snapshots) {
  // Starting from array() matters twice: an empty span yields [] where a default-constructed value
  // would stay null, and get_ref to array_t throws on a value that is not an array.
  nlohmann::json out = nlohmann::json::array();
  out.get_ref<nlohmann::json::array_t&>().reserve(snapshots.size());
  for (const CheckoutSnapshot& snapshot : snapshots) out.push_back(checkout_snapshot_to_value(snapshot));
  return out;
}

}  // namespace qx::client
