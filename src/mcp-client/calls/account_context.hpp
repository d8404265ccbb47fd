// What kind of account the caller works under: GET /account/context, with a
// fallback to the current user and the credit balance on services that do
// not offer it. The snapshot and the balance are each kept 60 s per caller.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-client/records/account.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// Reads whatever the value holds and defaults the rest; never fails.
AccountContextSnapshot parse_account_context_snapshot(const nlohmann::json& value,
                                                      AccountContextSource source);
// Optional members only when set; `source` as its word.
nlohmann::json account_context_to_value(const AccountContextSnapshot& snapshot);
// "credits" when known; "plan" {name, graph_tier?, features?} when known.
nlohmann::json credit_balance_to_value(const CreditBalance& balance);

std::optional<std::string> account_context_cache_key(const std::optional<std::string>& scope);
std::optional<std::string> credit_balance_cache_key(const std::optional<std::string>& scope);

// The caller's snapshot: cached, else from the service; after a 404 or 501
// from the context endpoint, the fallback's. No snapshot only when the
// cached entry is null.
Result<std::optional<AccountContextSnapshot>, types::ClientError> load_account_context_snapshot(
    const McpClient& client);

// The snapshot embedded in /auth/me, else one derived from the user and the
// plan name. Every failure inside only leaves fields empty.
AccountContextSnapshot account_context_fallback(const McpClient& client);
// The same from GET /auth/me, whose failure comes back.
Result<AccountContextSnapshot, types::ClientError> account_context_from_auth_me(
    const McpClient& client);
// The snapshot derived from an /auth/me reply (null when there was none).
AccountContextSnapshot account_context_from_auth_me_reply(const McpClient& client,
                                                          const nlohmann::json& me);

// True for a plan name (already lower-cased) that names a team plan.
bool is_team_plan_name(std::string_view lowered_plan);

// The credit balance, cached 60 s per caller.
Result<CreditBalance, types::ClientError> fetch_credit_balance_cached(const McpClient& client);
// The lower-cased name of the balance's plan; none on any failure.
std::optional<std::string> plan_name_from_credits(const McpClient& client);

}  // namespace qx::client
