#include "mcp-tools/domains/init/team_block.hpp"

#include <fmt/format.h>

#include "mcp-tools/domains/init/account_block.hpp"
#include "mcp-types/product_layer.hpp"
#include "mcp-types/runtime.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {

namespace {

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
  AccountModeReconciliation mode;
  if (services.reconcile) mode = services.reconcile(configured, requested, snapshot);
  const bool degraded = services.team_context_degraded && services.team_context_degraded();

  std::string block = format_account_context_block(
      {std::move(snapshot), mode.personal_mode_active, mode.preference, degraded, mode.note});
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

// Stands in for the account-mode reconcile until it lands.
AccountModeReconciliation reconcile_account_mode(
    types::AccountMode configured, std::optional<types::AccountMode> requested,
    const std::optional<client::AccountContextSnapshot>& snapshot) {
  AccountModeReconciliation out;
  out.preference = requested.value_or(configured);
  const bool team_account =
      snapshot && types::wants_team_context(snapshot->account_type, snapshot->has_team_membership);
  switch (out.preference) {
    case types::AccountMode::Personal:
      out.personal_mode_active = true;
      break;
    case types::AccountMode::Team:
      out.personal_mode_active = !team_account;
      if (snapshot && !team_account) {
        out.note = "Team mode requested but account has no team membership \u2014 using personal "
                   "scope.";
      }
      break;
    case types::AccountMode::Auto:
      out.personal_mode_active = !team_account;
      break;
  }
  return out;
}

}  // namespace qx::tools
