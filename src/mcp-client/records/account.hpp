// Account records: the signed-in user, the credit balance with its plan, and
// the account context that a session keeps. Plan names, features and the
// context words are carried exactly as the service sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/context_side.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/service/product_layer.hpp"

namespace qx::client {

// The reply of /auth/me.
struct User {
  types::Uuid id;
  std::string email;
  std::optional<std::string> name;  // display name
  std::string created_at;           // as the service writes it

  friend bool operator==(const User&, const User&) = default;
};
const types::json::Record& describe(const User*);

struct PlanInfo {
  std::string name;
  std::optional<std::string> graph_tier;
  std::optional<types::JsonValue> features;  // any shape, never a JSON null

  friend bool operator==(const PlanInfo&, const PlanInfo&) = default;
};
const types::json::Record& describe(const PlanInfo*);

// The reply of /credits/balance; an empty object is a valid balance.
struct CreditBalance {
  std::optional<std::int64_t> credits;
  std::optional<PlanInfo> plan;

  friend bool operator==(const CreditBalance&, const CreditBalance&) = default;
};
const types::json::Record& describe(const CreditBalance*);

// The account context held by a session.
struct AccountContextSnapshot {
  std::optional<types::Uuid> user_id;
  std::string account_type;
  bool has_team_membership = false;
  std::vector<std::string> team_capabilities;
  std::string selected_context;
  std::optional<types::Uuid> team_id;
  std::optional<std::string> team_name;
  std::optional<std::string> effective_plan;
  std::string transcript_sharing = types::default_owner_only();
  AccountContextSource source = AccountContextSource::Unknown;

  friend bool operator==(const AccountContextSnapshot&, const AccountContextSnapshot&) = default;
};

// Team context applies to team members and to team or dual accounts.
inline bool wants_team_context(const AccountContextSnapshot& snapshot) {
  return types::wants_team_context(snapshot.account_type, snapshot.has_team_membership);
}
const types::json::Record& describe(const AccountContextSnapshot*);

// A copy that shares nothing with the session's own snapshot.
AccountContextSnapshot clone_account_context_snapshot(const AccountContextSnapshot& snapshot);

}  // namespace qx::client
