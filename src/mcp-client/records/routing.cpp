/*
 * Ties JSON member names to struct fields for three routing records, and puts the `checkout_scope`
 * member into replies. A describe overload is chosen by its pointer's type, which lets the JSON
 * templates reach a table from the record type alone. The checkout helpers work on that record:
 * one names the field behind a member, two place the status in an object, as text or as a parsed
 * value.
 */
#include "mcp-client/records/routing.hpp"

#include <nlohmann/json.hpp>

#include "mcp-types/json/json_writer.hpp"

namespace qx::client {

namespace json = types::json;

// The pointer is unnamed and unread, so a null one will do. The returned reference stays valid
// because the table and record have static storage.
const json::Record& describe(const ProjectRoutingCandidate*) {
  using R = ProjectRoutingCandidate;
  static constexpr json::Field fields[] = {
      json::field<&R::project_id>("project_id"),
      json::field<&R::workspace_id>("workspace_id"),
      json::field<&R::workspace_name>("workspace_name"),
      json::field<&R::project_name>("project_name"),
      json::field<&R::path>("path"),
      json::field<&R::repository_url>("repository_url"),
      json::defaulted<&R::score>("score").written_shortest(),
      json::defaulted<&R::match_reasons>("match_reasons").omitted_when_empty(),
  };
  static constexpr json::Record record{"ProjectRoutingCandidate", fields};
  return record;
}

const json::Record& describe(const ProjectRoutingContext*) {
  using R = ProjectRoutingContext;
  static constexpr json::Field fields[] = {
      json::field<&R::status>("status"),
      json::field<&R::reason>("reason"),
      json::field<&R::current_workspace_id>("current_workspace_id"),
      json::field<&R::current_project_id>("current_project_id"),
      json::field<&R::current_project_name>("current_project_name"),
      json::field<&R::folder_path>("folder_path"),
      json::defaulted<&R::project_switch_signal>("project_switch_signal"),
      json::field<&R::suggested_action>("suggested_action"),
      json::defaulted<&R::candidates>("candidates").omitted_when_empty(),
  };
  static constexpr json::Record record{"ProjectRoutingContext", fields};
  return record;
}

const json::Record& describe(const CheckoutScopeStatus*) {
  using R = CheckoutScopeStatus;
  static constexpr json::Field fields[] = {
      json::field<&R::installation_id>("installation_id"),
      json::field<&R::checkout_locator>("checkout_locator"),
      json::defaulted<&R::matched>("matched"),
      json::field<&R::status>("status"),
      json::field<&R::canonical_generation>("canonical_generation"),
      json::field<&R::overlay_generation>("overlay_generation"),
      json::field<&R::indexed_at>("indexed_at"),
  };
  // Names outside the table land in `extra`, so adding a field here moves that member out of
  // `extra` for code that looks it up there.
  static constexpr json::Record record{"CheckoutScopeStatus", fields, json::extra<&R::extra>()};
  return record;
}

std::optional<std::string_view> identify_checkout_scope_status_field(std::string_view name) {
  return identify_member_of<CheckoutScopeStatus>(name);
}

void write_checkout_scope_status(std::string& out, bool& first,
                                 const std::optional<CheckoutScopeStatus>& status) {
  // The caller writes the braces. With `out` at "{" and `first` true, an empty status gives
  // {"checkout_scope":null and leaves `first` false, so the next member starts with a comma.
  if (!first) out.push_back(',');
  first = false;
  json::write_string(out, "checkout_scope");
  out.push_back(':');
  json::to_text(out, status);
}

void checkout_scope_status_to_value(nlohmann::json& object,
                                    const std::optional<CheckoutScopeStatus>& status) {
  // In nlohmann::json, operator[] with a key adds the member when it is missing and turns a null
  // value into an object, but throws on an array or a scalar.
  json::to_value(status, object["checkout_scope"]);
}

CheckoutScopeStatus clone_checkout_scope_status(const CheckoutScopeStatus& status) {
  return status;
}

}  // namespace qx::client
