/*
 * Checks the text block that describes the account at the start of a session. Whole strings are
 * compared in the main table, which fixes the order of the lines, their wording and the lack of a
 * final line break. Values that are not set leave out their line, and a missing snapshot is
 * described as an individual account without a team.
 */
#include "mcp-tools/domains/init/account_block.hpp"

#include <gtest/gtest.h>

namespace qx::tools {
namespace {

// Leaves plan, team name, capabilities and source unset, so the block has no lines for them. Other
// snapshots in this test start from a copy and fill in more.
client::AccountContextSnapshot bare_snapshot() {
  client::AccountContextSnapshot s;
  s.account_type = "team";
  s.selected_context = "workspace";
  s.has_team_membership = true;
  s.transcript_sharing = "owner_only";
  return s;
}

TEST(AccountBlock, RendersEachInputAsItsLine) {
  client::AccountContextSnapshot full = bare_snapshot();
  full.effective_plan = "pro";
  full.team_name = "Core Team";
  full.team_capabilities = {"read", "write"};
  full.transcript_sharing = "topics_only";
  full.source = client::AccountContextSource::Heuristic;

  // The inputs are given by position: snapshot, personal scope, preference, degraded mark, note.
  // Two neighbouring meanings are both flags, so a changed order would still compile.
  struct Case {
    const char* name;
    AccountBlockInputs in;
    std::string want;
  };
  // The active mode follows the personal scope flag, not the preference: Auto gives team with
  // false and personal with true. A note that is set but empty still writes "mode_note=", while an
  // unset one writes nothing. The remark on topic metadata appears in the rows with a team
  // snapshot and is missing where there is no snapshot.
  const Case cases[] = {
      {"no snapshot, team, auto",
       {std::nullopt, false, types::AccountMode::Auto, false, std::nullopt},
       "[ACCOUNT_CONTEXT]\nactive_mode=team preference=auto\n"
       "account_type=individual team_membership=false\ntranscript_content=owner_only"},
      {"degraded comes second",
       {std::nullopt, true, types::AccountMode::Team, true, std::nullopt},
       "[ACCOUNT_CONTEXT]\n"
       "team_context=degraded \u2014 team assumptions disabled; personal scope enforced.\n"
       "active_mode=personal preference=team\n"
       "account_type=individual team_membership=false\ntranscript_content=owner_only"},
      {"bare snapshot, unknown source",
       {bare_snapshot(), true, types::AccountMode::Personal, false, std::nullopt},
       "[ACCOUNT_CONTEXT]\nactive_mode=personal preference=personal\n"
       "account_type=team selected_context=workspace team_membership=true\n"
       "transcript_content=owner_only (topic metadata may be team-visible; never share "
       "transcript bodies)"},
      {"full snapshot and an empty note",
       {full, false, types::AccountMode::Team, false, std::string()},
       "[ACCOUNT_CONTEXT]\nactive_mode=team preference=team\n"
       "account_type=team selected_context=workspace team_membership=true\n"
       "effective_plan=pro\nteam_name=Core Team\nteam_capabilities=read, write\n"
       "transcript_content=topics_only (topic metadata may be team-visible; never share "
       "transcript bodies)\ncontext_source=Heuristic\nmode_note="},
      {"note is last",
       {std::nullopt, true, types::AccountMode::Auto, false,
        std::string("Team mode requested but account has no team membership \u2014 using "
                    "personal scope.")},
       "[ACCOUNT_CONTEXT]\nactive_mode=personal preference=auto\n"
       "account_type=individual team_membership=false\ntranscript_content=owner_only\n"
       "mode_note=Team mode requested but account has no team membership \u2014 using "
       "personal scope."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_account_context_block(c.in), c.want) << c.name;

  client::AccountContextSnapshot api = bare_snapshot();
  api.source = client::AccountContextSource::Api;
  EXPECT_NE(format_account_context_block(
                {api, true, types::AccountMode::Auto, false, std::nullopt}).find("\ncontext_source=Api"), std::string::npos);
  api.source = client::AccountContextSource::AuthMe;
  // Without a note the source line is the last one, so this also shows that no line break follows
  // it.
  EXPECT_TRUE(format_account_context_block(
                {api, true, types::AccountMode::Auto, false, std::nullopt}).ends_with("\ncontext_source=AuthMe"));
}

}  // namespace
}  // namespace qx::tools
