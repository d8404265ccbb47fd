/*
 * Binds the account structs to their JSON names through tables that the JSON layer reads and
 * writes by. The pointer passed to describe only selects the overload and is never read, so a null
 * one will do. The tables are static constexpr, so the returned references stay valid after the
 * call.
 */
#include "mcp-client/records/account.hpp"

#include <nlohmann/json.hpp>  // the records hold parsed values

namespace qx::client {

namespace json = types::json;

const json::Record& describe(const User*) {
  static constexpr json::Field fields[] = {
      json::field<&User::id>("id"),
      json::field<&User::email>("email"),
      json::field<&User::name>("name"),
      json::field<&User::created_at>("created_at"),
  };
  static constexpr json::Record record{"User", fields};
  return record;
}

const json::Record& describe(const PlanInfo*) {
  static constexpr json::Field fields[] = {
      json::field<&PlanInfo::name>("name"),
      json::field<&PlanInfo::graph_tier>("graph_tier"),
      json::field<&PlanInfo::features>("features"),
  };
  static constexpr json::Record record{"PlanInfo", fields};
  return record;
}

const json::Record& describe(const CreditBalance*) {
  // Both members are std::optional, which is what lets {} decode as a balance; a plain member
  // added with field would end that.
  static constexpr json::Field fields[] = {
      json::field<&CreditBalance::credits>("credits"),
      json::field<&CreditBalance::plan>("plan"),
  };
  static constexpr json::Record record{"CreditBalance", fields};
  return record;
}

const json::Record& describe(const AccountContextSnapshot*) {
  using R = AccountContextSnapshot;
  // has_team_membership is a plain bool under field, so its false initialiser does not make it
  // omissible. The three defaulted members may be missing from older or shorter input.
  static constexpr json::Field fields[] = {
      json::field<&R::user_id>("user_id"),
      json::field<&R::account_type>("account_type"),
      json::field<&R::has_team_membership>("has_team_membership"),
      json::defaulted<&R::team_capabilities>("team_capabilities"),
      json::field<&R::selected_context>("selected_context"),
      json::field<&R::team_id>("team_id"),
      json::field<&R::team_name>("team_name"),
      json::field<&R::effective_plan>("effective_plan"),
      json::defaulted<&R::transcript_sharing>("transcript_sharing"),
      json::defaulted<&R::source>("source"),
  };
  static constexpr json::Record record{"AccountContextSnapshot", fields};
  return record;
}

AccountContextSnapshot clone_account_context_snapshot(const AccountContextSnapshot& snapshot) {
  return snapshot;  // every member owns its data, so a copy is deep
}

}  // namespace qx::client
