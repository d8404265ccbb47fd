/*
 * Works out what kind of account the caller has and which credit balance and plan go with it,
 * keeping both results in the client's response cache. load_account_context_snapshot tries the
 * cache, then the context endpoint, and on 404 or 501 the fallback, which reads /auth/me. The
 * fallback takes an embedded context when there is one; otherwise it infers one from the plan
 * name, which may in turn come from the credit balance. Snapshots and balances are stored as JSON
 * and decoded again on a hit, so the writers here must match the record decoders.
 */
#include "mcp-client/calls/account_context.hpp"


#include <nlohmann/json.hpp>

#include "mcp-client/decode.hpp"
#include "mcp-client/records/tagged.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

namespace json = types::json;

// Takes a pointer so that the result of a member lookup can be passed straight in; null, a value
// that is not a string and text that is not a UUID all give none.
std::optional<types::Uuid> acct_uuid_text(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto parsed = types::Uuid::parse(value->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return parsed.value();
}

std::optional<std::string> acct_text_member(const nlohmann::json& object, const char* name) {
  const std::string* text = types::json_string_member(object, name);
  if (text == nullptr) return std::nullopt;
  return *text;
}

void acct_store(const McpClient& client, const std::optional<std::string>& key, nlohmann::json value) {
  // Both kinds kept here live as long.
  response_cache_insert(client.cache(), key, std::move(value), cache_kind::ACCOUNT_CONTEXT.lifetime);
}

// Only an HTTP answer with one of these statuses means the endpoint is not offered. Any other
// failure, such as a 500, is reported by load_account_context_snapshot and does not lead to the
// fallback.
bool acct_unoffered(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && (http->status == 404 || http->status == 501);
}

types::ClientError acct_serialization(std::string message) {
  return serialization_error(types::DecodeError{std::move(message)});
}

}  // namespace

AccountContextSnapshot parse_account_context_snapshot(const nlohmann::json& value,
                                                      AccountContextSource source) {
  AccountContextSnapshot s;
  // The presence of user_id decides, not its validity: a malformed user_id gives none, and user.id
  // is not tried.
  if (const nlohmann::json* user_id = types::json_member(value, "user_id")) {
    s.user_id = acct_uuid_text(user_id);
  } else {
    const nlohmann::json* user = types::json_member(value, "user");
    s.user_id = acct_uuid_text(user != nullptr ? types::json_member(*user, "id") : nullptr);
  }
  s.account_type = acct_text_member(value, "account_type").value_or("individual");
  const nlohmann::json* membership = types::json_member(value, "has_team_membership");
  // A boolean from the service wins; otherwise the account type decides. With "Dual" and no flag
  // the result is true, while account_type keeps its own case.
  if (membership != nullptr && membership->is_boolean()) {
    s.has_team_membership = membership->get<bool>();
  } else {
    const std::string lowered = types::ascii_lowercase(s.account_type);
    s.has_team_membership = lowered == "team" || lowered == "dual";
  }
  if (const nlohmann::json* caps = types::json_member(value, "team_capabilities"); caps && caps->is_array()) {
    for (const auto& c : *caps)
      if (c.is_string()) s.team_capabilities.push_back(c.get<std::string>());
  }
  std::optional<std::string> selected;
  // selection is read only when selected_context is absent. A selected_context that is not a
  // string ends in the default, which follows the membership, so has_team_membership must be set
  // before this step.
  if (types::json_member(value, "selected_context") != nullptr) {
    selected = acct_text_member(value, "selected_context");
  } else {
    selected = acct_text_member(value, "selection");
  }
  s.selected_context = selected ? *selected : (s.has_team_membership ? "team" : "personal");
  s.team_id = acct_uuid_text(types::json_member(value, "team_id"));
  s.team_name = acct_text_member(value, "team_name");
  s.effective_plan = acct_text_member(value, "effective_plan");
  s.transcript_sharing = acct_text_member(value, "transcript_sharing").value_or("owner_only");
  s.source = source;
  return s;
}

nlohmann::json account_context_to_value(const AccountContextSnapshot& snapshot) {
  nlohmann::json out = nlohmann::json::object();
  if (snapshot.user_id) out["user_id"] = snapshot.user_id->to_string();
  out["account_type"] = snapshot.account_type;
  out["has_team_membership"] = snapshot.has_team_membership;
  out["team_capabilities"] = snapshot.team_capabilities;
  out["selected_context"] = snapshot.selected_context;
  if (snapshot.team_id) out["team_id"] = snapshot.team_id->to_string();
  if (snapshot.team_name) out["team_name"] = *snapshot.team_name;
  if (snapshot.effective_plan) out["effective_plan"] = *snapshot.effective_plan;
  out["transcript_sharing"] = snapshot.transcript_sharing;
  write_account_context_source(out, snapshot.source);
  return out;
}

nlohmann::json credit_balance_to_value(const CreditBalance& balance) {
  nlohmann::json out = nlohmann::json::object();
  if (balance.credits) out["credits"] = *balance.credits;
  if (balance.plan) {
    nlohmann::json plan = nlohmann::json::object();
    plan["name"] = balance.plan->name;
    if (balance.plan->graph_tier) plan["graph_tier"] = *balance.plan->graph_tier;
    if (balance.plan->features) plan["features"] = balance.plan->features->get();
    out["plan"] = std::move(plan);
  }
  return out;
}

std::optional<std::string> account_context_cache_key(const std::optional<std::string>& scope) {
  return scoped_response_cache_key(cache_kind::ACCOUNT_CONTEXT, scope);
}

std::optional<std::string> credit_balance_cache_key(const std::optional<std::string>& scope) {
  return scoped_response_cache_key(cache_kind::CREDIT_BALANCE, scope);
}

Result<std::optional<AccountContextSnapshot>, types::ClientError> load_account_context_snapshot(
    const McpClient& client) {
  // The key follows the request's user scope. Without a key the cache is not read and the service
  // is asked.
  const auto key = account_context_cache_key(request_user_scope_key());
  if (key) {
    if (auto hit = client.cache().get(*key)) {
      if (hit->is_null()) return std::optional<AccountContextSnapshot>{};
      // A cached string, number or boolean cannot be a snapshot and comes back as an error; the
      // service is not asked in its place.
      if (!hit->is_object() && !hit->is_array()) {
        return qx::err(acct_serialization("invalid type: expected struct AccountContextSnapshot"));
      }
      auto decoded = json::from_value<AccountContextSnapshot>(nlohmann::json(*hit));
      if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
      return std::optional(std::move(decoded).value());
    }
  }
  auto reply = client.get<types::JsonValue>("/account/context");
  AccountContextSnapshot snapshot;
  if (reply) {
    snapshot = parse_account_context_snapshot(reply->get(), AccountContextSource::Api);
  } else if (acct_unoffered(reply.error())) {
    snapshot = account_context_fallback(client);
  } else {
    return qx::err(std::move(reply).error());
  }
  // The fallback's snapshot is stored under the same key and for the same time as the service's
  // own. Failures returned above are not stored.
  acct_store(client, key, account_context_to_value(snapshot));
  return std::optional(std::move(snapshot));
}

bool is_team_plan_name(std::string_view lowered_plan) {
  // Matches anywhere in the name: "my_team_v2" and "business plus" count, "pro" does not. The
  // search is case-sensitive, so "Team" would not match.
  for (std::string_view word : {"team", "enterprise", "business"}) {
    if (lowered_plan.find(word) != std::string_view::npos) return true;
  }
  return false;
}

AccountContextSnapshot account_context_fallback(const McpClient& client) {
  auto reply = client.get<types::JsonValue>("/auth/me");
  // A failed request is passed on as null JSON, which leaves the user unset and moves the plan
  // lookup to the credit balance.
  return account_context_from_auth_me_reply(client, reply ? reply->get() : nlohmann::json());
}

Result<AccountContextSnapshot, types::ClientError> account_context_from_auth_me(
    const McpClient& client) {
  auto reply = client.get<types::JsonValue>("/auth/me");
  if (!reply) return qx::err(std::move(reply).error());
  return account_context_from_auth_me_reply(client, reply->get());
}

AccountContextSnapshot account_context_from_auth_me_reply(const McpClient& client,
                                                          const nlohmann::json& me) {
  // An embedded context is taken as it stands, without looking at the plan or the balance.
  if (const nlohmann::json* embedded = types::json_member(me, "account_context")) {
    return parse_account_context_snapshot(*embedded, AccountContextSource::AuthMe);
  }
  std::optional<types::Uuid> user_id;
  if (const nlohmann::json* id = types::json_member(me, "id")) {
    user_id = acct_uuid_text(id);
  } else {
    user_id = acct_uuid_text(types::json_member(me, "user_id"));
  }
  std::optional<std::string> plan;
  // A plan name in the reply saves the balance lookup. Both paths give lower case, which
  // is_team_plan_name relies on.
  if (auto name = acct_text_member(me, "plan_name")) {
    plan = types::unicode_lowercase(*name);
  } else {
    plan = plan_name_from_credits(client);
  }
  // An unknown plan counts as an individual account. "Team Pro" is lowered to "team pro" and
  // yields type team, the team capabilities and the team context; "Pro" yields individual and
  // personal.
  const bool team = plan && is_team_plan_name(*plan);
  AccountContextSnapshot s;
  s.user_id = user_id;
  s.account_type = team ? "team" : "individual";
  s.has_team_membership = team;
  if (team) s.team_capabilities = {"team_tasks", "team_todos", "team_docs", "team_discussions"};
  s.selected_context = team ? "team" : "personal";
  s.effective_plan = std::move(plan);
  s.transcript_sharing = "owner_only";
  // Marks the snapshot as inferred, so a reader can tell it from one the service sent.
  s.source = AccountContextSource::Heuristic;
  return s;
}

Result<CreditBalance, types::ClientError> fetch_credit_balance_cached(const McpClient& client) {
  const auto key = credit_balance_cache_key(request_user_scope_key());
  if (key) {
    if (auto hit = client.cache().get(*key)) {
      // An entry that does not decode is returned as an error, with no new request to the service.
      auto decoded = json::from_value<CreditBalance>(nlohmann::json(*hit));
      if (!decoded) return qx::err(serialization_error(std::move(decoded).error()));
      return std::move(decoded).value();
    }
  }
  auto balance = client.request<CreditBalance>("GET", "/credits/balance");
  // An error leaves before the store, so the next call asks the service again.
  if (!balance) return balance;
  acct_store(client, key, credit_balance_to_value(*balance));
  return balance;
}

std::optional<std::string> plan_name_from_credits(const McpClient& client) {
  auto balance = fetch_credit_balance_cached(client);
  // A failed lookup and a balance without a plan look the same to the caller, which then goes on
  // without a plan name.
  if (!balance || !balance->plan) return std::nullopt;
  return types::unicode_lowercase(balance->plan->name);
}

}  // namespace qx::client
