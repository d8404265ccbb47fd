// The team context block: the account section, then, when team scope is
// active, the team's priority items and the metadata of transcript topics
// that match the conversation's hint. Every service call comes through
// TeamBlockServices, so the block itself needs no network.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/records/account.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// What the block shows of one team priority item.
struct TeamPriorityLine {
  std::string kind;
  std::string title;
  std::optional<std::string> priority;
  std::optional<std::string> status;
};

// What the block shows of one transcript topic signal.
struct TopicSignalLine {
  std::string topic;
  std::optional<double> confidence;
  std::optional<std::string> last_discussed_at;
};

// What one call works in once the wishes met the account.
struct AccountModeResolution {
  // A sentence for the agent when the call falls back to personal scope
  // against a wish.
  std::optional<std::string> notice;
  bool personal_scope = true;
  types::AccountMode account_mode = types::AccountMode::Auto;
};

// Reconciles the wished-for mode (the call's, else the configured one
// unless auto, else the session's) with the freshly loaded account (none
// when loading it failed) and records the outcome in the caller's session.
// A session whose account changed user, or lost team standing while in
// team scope, is degraded to personal scope (a warning is logged) until an
// account of the recorded user comes again. Each step takes the session's
// lock for itself alone. Never fails.
AccountModeResolution reconcile_team_account_mode(
    session::SessionManager& sessions, const std::optional<client::AccountContextSnapshot>& fresh,
    types::AccountMode configured, std::optional<types::AccountMode> requested);

struct TeamBlockServices {
  // The effective configuration's account mode.
  std::function<types::AccountMode()> configured_mode;
  // The account context snapshot; a failed load is none.
  std::function<std::optional<client::AccountContextSnapshot>()> load_snapshot;
  // reconcile_team_account_mode on the caller's session.
  std::function<AccountModeResolution(types::AccountMode configured,
                                      std::optional<types::AccountMode> requested,
                                      std::optional<client::AccountContextSnapshot> snapshot)>
      reconcile;
  // The session's team-context-degraded flag, from a copy of its state.
  std::function<bool()> team_context_degraded;
  std::function<bool()> team_scope_active;
  // GET /team/priority?limit={limit}; 404 and 501 already an empty list.
  std::function<Result<std::vector<TeamPriorityLine>, types::ClientError>(int limit)>
      fetch_team_priorities;
  // POST /team/transcript-topics/search.
  std::function<Result<std::vector<TopicSignalLine>, types::ClientError>(
      const std::string& query, int limit)>
      search_topics;
};

struct TeamBlockRequest {
  std::optional<std::string> account_mode;  // as the caller asked
  std::optional<std::string> topic_query;   // sent untrimmed
  bool concise = true;
};

// Never fails: a failing part only drops its own section.
std::string build_team_context_block(const TeamBlockServices& services,
                                     const TeamBlockRequest& request);

}  // namespace qx::tools
