#include "mcp-tools/domains/init/team_block.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <utility>

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/init/account_block.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/service/product_layer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

constexpr std::string_view kAccountMismatchReason =
    "Authenticated account no longer matches persisted team context";
constexpr std::string_view kAccountMismatchNotice =
    "Team context disabled due to account mismatch \u2014 using personal scope.";
constexpr std::string_view kTeamModeRefusedNotice =
    "Team mode requested but account has no team membership \u2014 using personal scope.";

// Another user than the one the session's team context holds for; or,
// while not degraded already, an account that lost team standing under a
// session working in team scope.
bool account_mismatches_session(const session::SessionState& s,
                                const client::AccountContextSnapshot& fresh) {
  if (s.team_context_user_id && fresh.user_id && *s.team_context_user_id != *fresh.user_id) {
    return true;
  }
  if (s.team_context_disabled) return false;
  return s.account_context && client::wants_team_context(*s.account_context) &&
         !client::wants_team_context(fresh) && !s.personal_scope;
}

constexpr int kTeamPrioritiesRequested = 10;
constexpr int kTopicSignalsRequested = 5;

using TopicOutcome = Result<std::vector<TopicSignalLine>, types::ClientError>;

}  // namespace

std::string build_team_context_block(const TeamBlockServices& services,
                                     const TeamBlockRequest& request) {
  const types::AccountMode configured =
      services.configured_mode ? services.configured_mode() : types::AccountMode::Auto;
  std::optional<client::AccountContextSnapshot> snapshot;
  if (services.load_snapshot) snapshot = services.load_snapshot();
  std::optional<types::AccountMode> requested;
  if (request.account_mode) {
    const std::string_view trimmed = types::trim_white_space(*request.account_mode);
    if (!trimmed.empty()) requested = types::parse_account_mode(trimmed);
  }
  AccountModeResolution mode;
  if (services.reconcile) mode = services.reconcile(configured, requested, snapshot);
  const bool degraded = services.team_context_degraded && services.team_context_degraded();

  std::string block = format_account_context_block(
      {std::move(snapshot), mode.personal_scope, mode.account_mode, degraded, mode.notice});
  if (!services.team_scope_active || !services.team_scope_active()) return block;

  const bool ask_topics = request.topic_query &&
                          !types::trim_white_space(*request.topic_query).empty() &&
                          services.search_topics;
  // The two requests run side by side; the block waits for both.
  types::Task<TopicOutcome> topics_task;
  const auto search = [&services, &request]() -> TopicOutcome {
    return services.search_topics(*request.topic_query, kTopicSignalsRequested);
  };
  if (ask_topics && types::Runtime::current() != nullptr) {
    topics_task = types::Runtime::current()->spawn(search);
  }
  Result<std::vector<TeamPriorityLine>, types::ClientError> priorities =
      services.fetch_team_priorities
          ? services.fetch_team_priorities(kTeamPrioritiesRequested)
          : Result<std::vector<TeamPriorityLine>, types::ClientError>(
                std::vector<TeamPriorityLine>{});
  std::vector<TopicSignalLine> topics;
  if (ask_topics) {
    TopicOutcome outcome = topics_task.valid() ? topics_task.join() : search();
    if (outcome) topics = std::move(outcome).value();
  }

  if (priorities && !priorities->empty()) {
    block += "\n\n[TEAM_PRIORITY]";
    const std::size_t shown = request.concise ? 5 : 10;
    for (std::size_t i = 0; i < priorities->size() && i < shown; ++i) {
      const TeamPriorityLine& item = (*priorities)[i];
      block += "\n- " + item.kind + ": " + item.title;
      if (item.priority) block += " priority=" + *item.priority;
      if (item.status) block += " status=" + *item.status;
    }
  }
  if (!topics.empty()) {
    block += "\n\n[TRANSCRIPT_TOPIC_SIGNALS] metadata-only \u2014 transcript content is never shared";
    const std::size_t shown = request.concise ? 3 : 8;
    for (std::size_t i = 0; i < topics.size() && i < shown; ++i) {
      const TopicSignalLine& signal = topics[i];
      block += "\n- topic=\"" + signal.topic + "\"";
      if (signal.confidence) block += fmt::format(" confidence={:.2f}", *signal.confidence);
      if (signal.last_discussed_at) block += " last=" + *signal.last_discussed_at;
    }
  }
  return block;
}

AccountModeResolution reconcile_team_account_mode(
    session::SessionManager& sessions, const std::optional<client::AccountContextSnapshot>& fresh,
    types::AccountMode configured, std::optional<types::AccountMode> requested) {
  if (fresh) {
    const session::SessionSnapshot before = sessions.snapshot_state();
    if (account_mismatches_session(before, *fresh)) {
      sessions.disable_team_context();
      spdlog::warn("Team context degraded: {}", kAccountMismatchReason);
    } else if (before.team_context_disabled) {
      sessions.clear_team_context_disabled();
    }
  }
  const session::SessionSnapshot now = sessions.snapshot_state();
  const bool degraded = now.team_context_disabled;
  const types::AccountMode remembered = now.account_mode;

  AccountModeResolution out;
  if (degraded) {
    out.notice = std::string(kAccountMismatchNotice);
    out.account_mode = remembered;
  } else {
    const types::AccountMode wish = requested                                 ? *requested
                                    : configured != types::AccountMode::Auto ? configured
                                                                              : remembered;
    const bool team_account = fresh && client::wants_team_context(*fresh);
    out.account_mode = wish;
    switch (wish) {
      case types::AccountMode::Auto:
        out.personal_scope =
            !(team_account && types::ascii_lowercase(fresh->selected_context) == "team");
        break;
      case types::AccountMode::Team:
        out.personal_scope = !team_account;
        if (!team_account) out.notice = std::string(kTeamModeRefusedNotice);
        break;
      case types::AccountMode::Personal:
        out.personal_scope = true;
        break;
    }
  }

  // The degraded flag stays as the steps above left it, even when another
  // task changed it since.
  sessions.set_account_state(out.account_mode, out.personal_scope, fresh, std::nullopt);
  return out;
}

}  // namespace qx::tools
