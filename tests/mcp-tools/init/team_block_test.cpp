#include "mcp-tools/domains/init/team_block.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace qx::tools {
namespace {

const std::string kAccountOnly =
    "[ACCOUNT_CONTEXT]\nactive_mode=team preference=team\n"
    "account_type=individual team_membership=false\ntranscript_content=owner_only";

struct TeamFake {
  bool scope_active = true;
  std::vector<TeamPriorityLine> priorities;
  std::optional<types::ClientError> priorities_error;
  std::vector<TopicSignalLine> topics;
  std::atomic<int> priority_calls{0};
  std::atomic<int> topic_calls{0};
  std::string last_query;
  std::optional<types::AccountMode> requested_seen;

  TeamBlockServices services() {
    TeamBlockServices s;
    s.configured_mode = [] { return types::AccountMode::Auto; };
    s.load_snapshot = [] { return std::optional<client::AccountContextSnapshot>(); };
    s.reconcile = [this](types::AccountMode, std::optional<types::AccountMode> requested,
                         std::optional<client::AccountContextSnapshot>) {
      requested_seen = requested;
      return AccountModeResolution{std::nullopt, false, types::AccountMode::Team};
    };
    s.team_context_degraded = [] { return false; };
    s.team_scope_active = [this] { return scope_active; };
    s.fetch_team_priorities =
        [this](int limit) -> Result<std::vector<TeamPriorityLine>, types::ClientError> {
      EXPECT_EQ(limit, 10);
      ++priority_calls;
      if (priorities_error) return err(*priorities_error);
      return priorities;
    };
    s.search_topics = [this](const std::string& query,
                             int limit) -> Result<std::vector<TopicSignalLine>, types::ClientError> {
      EXPECT_EQ(limit, 5);
      ++topic_calls;
      last_query = query;
      return topics;
    };
    return s;
  }
};

TEST(TeamBlock, InactiveScopeSendsNothing) {
  TeamFake fake;
  fake.scope_active = false;
  EXPECT_EQ(build_team_context_block(fake.services(), {" Shared ", "hint", true}), kAccountOnly);
  EXPECT_EQ(fake.priority_calls, 0);
  EXPECT_EQ(fake.topic_calls, 0);
  EXPECT_EQ(fake.requested_seen, types::AccountMode::Team);
}

TEST(TeamBlock, SectionsAndLimits) {
  TeamFake fake;
  for (int i = 1; i <= 12; ++i) {
    fake.priorities.push_back({"goal", "t" + std::to_string(i),
                               i == 1 ? std::optional<std::string>("high") : std::nullopt,
                               i == 1 ? std::optional<std::string>("open") : std::nullopt});
  }
  fake.topics = {{"auth flow", 0.5, "2024-05-01"}, {"billing", std::nullopt, std::nullopt},
                 {"c", 0.126, std::nullopt},      {"d", std::nullopt, std::nullopt}};
  const std::string concise = build_team_context_block(fake.services(), {"nonsense", "  hint ", true});
  EXPECT_EQ(fake.requested_seen, std::nullopt);
  EXPECT_EQ(fake.last_query, "  hint ");  // sent as given
  EXPECT_EQ(concise, kAccountOnly +
                         "\n\n[TEAM_PRIORITY]\n- goal: t1 priority=high status=open\n- goal: t2\n"
                         "- goal: t3\n- goal: t4\n- goal: t5\n\n"
                         "[TRANSCRIPT_TOPIC_SIGNALS] metadata-only \u2014 transcript content is "
                         "never shared\n- topic=\"auth flow\" confidence=0.50 last=2024-05-01\n"
                         "- topic=\"billing\"\n- topic=\"c\" confidence=0.13");
  const std::string full = build_team_context_block(fake.services(), {std::nullopt, "hint", false});
  EXPECT_NE(full.find("- goal: t10\n\n[TRANSCRIPT"), std::string::npos);
  EXPECT_EQ(full.find("t11"), std::string::npos);
  EXPECT_TRUE(full.ends_with("- topic=\"d\""));
}

TEST(TeamBlock, FailuresDropOnlyTheirSection) {
  TeamFake fake;
  fake.priorities_error = types::ClientError(types::ClientError::Network{"down"});
  fake.topics = {{"t", std::nullopt, std::nullopt}};
  const std::string block = build_team_context_block(fake.services(), {std::nullopt, "q", true});
  EXPECT_EQ(block.find("[TEAM_PRIORITY]"), std::string::npos);
  EXPECT_TRUE(block.ends_with("\n\n[TRANSCRIPT_TOPIC_SIGNALS] metadata-only \u2014 transcript "
                              "content is never shared\n- topic=\"t\""));
  // A blank hint asks for no topics; both sections empty leave the account
  // section alone, without trailing blank lines.
  fake.priorities_error.reset();
  EXPECT_EQ(build_team_context_block(fake.services(), {std::nullopt, " \t", true}), kAccountOnly);
  EXPECT_EQ(fake.topic_calls, 1);
}

}  // namespace
}  // namespace qx::tools
