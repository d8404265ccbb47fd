/*
 * Checks how a session takes in a freshly read account and settles on an account mode, on team or
 * personal scope, and on a notice for the user. One call returns that decision and also stores it
 * in the session, and the stored user, scope and degraded mark influence the next call, so the
 * order of calls within a test matters. The tests compare the returned result, the session
 * snapshot and the captured log, where a mismatch shows as a warning.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/init/team_block.hpp"
#include "support/captured_log.hpp"
#include "support/test_client.hpp"

namespace qx::tools {
namespace {

using types::AccountMode;

constexpr const char* kAccountUserA = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kAccountUserB = "bbbbbbbb-0000-4000-8000-00000000000b";
// Compared exactly. It tells a degraded session apart from a refused team wish, since both end in
// personal scope and differ in their notice.
const std::string kMismatchNotice =
    "Team context disabled due to account mismatch \u2014 using personal scope.";
const std::string kTeamRefusedNotice =
    "Team mode requested but account has no team membership \u2014 using personal scope.";
// Starts with the level because the log is captured with the pattern "%l %v", level and then
// message.
const std::string kDegradedWarning =
    "warning Team context degraded: Authenticated account no longer matches persisted team "
    "context";

// Returns an optional so that it compares directly with the optional user id held by a snapshot.
std::optional<types::Uuid> user_of(const char* text) { return types::Uuid::parse(text).value(); }

// Type and membership are set independently, so a case can have a "dual" account with the
// membership flag off.
client::AccountContextSnapshot account_of(const char* user, std::string type, bool member,
                                          std::string selected = "team") {
  client::AccountContextSnapshot a;
  a.user_id = types::Uuid::parse(user).value();
  a.account_type = std::move(type);
  a.has_team_membership = member;
  a.selected_context = std::move(selected);
  return a;
}

class AccountModeTest : public ::testing::Test {
 protected:
  // Belongs to the fixture, which is built anew for every test, so no session state passes from
  // one test to the next. Accounts reach it as arguments of reconcile.
  std::shared_ptr<session::SessionManager> sessions = std::make_shared<session::SessionManager>(
      qx::testing::fake_client(qx::testing::fake_client_config("http://127.0.0.1:9")),
      types::ClientConfig{});

  // The configured mode comes last here so that it can have a default, but before the requested
  // one in the call below. Both are account modes, so mixing them up could compile and change
  // which one wins.
  AccountModeResolution reconcile(const std::optional<client::AccountContextSnapshot>& fresh,
                                  std::optional<AccountMode> requested,
                                  AccountMode configured = AccountMode::Auto) {
    return reconcile_team_account_mode(*sessions, fresh, configured, requested);
  }
};

TEST_F(AccountModeTest, AnotherUserDegradesUntilTheRecordedUserComesAgain) {
  qx::testing::CapturedLog log("%l %v");

  // A new session meets its first account: nothing to mismatch.
  AccountModeResolution r = reconcile(account_of(kAccountUserA, "individual", false), std::nullopt);
  EXPECT_EQ(r.account_mode, AccountMode::Auto);
  // An Auto mode with an individual account that has no membership ends in personal scope, and
  // without a notice because no team was asked for.
  EXPECT_TRUE(r.personal_scope);
  EXPECT_EQ(r.notice, std::nullopt);
  EXPECT_EQ(sessions->snapshot_state().team_context_user_id, user_of(kAccountUserA));
  EXPECT_TRUE(log.lines().empty());

  // Another user: degraded, the new user recorded, the remembered mode kept.
  r = reconcile(account_of(kAccountUserB, "team", true), AccountMode::Team);
  // User B has a membership and asks for Team, which would give team scope in a session that had
  // no earlier user. The personal scope here therefore comes from the change of user.
  EXPECT_EQ(r.notice, kMismatchNotice);
  EXPECT_TRUE(r.personal_scope);
  EXPECT_EQ(r.account_mode, AccountMode::Auto);
  session::SessionSnapshot s = sessions->snapshot_state();
  EXPECT_TRUE(s.team_context_disabled);
  // With B recorded although the session is degraded, the last call of this test finds a matching
  // user and can recover.
  EXPECT_EQ(s.team_context_user_id, user_of(kAccountUserB));
  ASSERT_TRUE(s.account_context);
  EXPECT_EQ(s.account_context->user_id, user_of(kAccountUserB));
  EXPECT_FALSE(sessions->team_scope_active());
  EXPECT_EQ(log.lines(), std::vector<std::string>{kDegradedWarning});

  // Without a fresh account the session stays degraded and forgets the
  // account, but not the user.
  r = reconcile(std::nullopt, AccountMode::Team);
  // A session that is not degraded would answer a Team wish without an account with the refusal
  // notice, as the last row of the table further down shows. The mismatch notice proves that the
  // mark outlived the call.
  EXPECT_EQ(r.notice, kMismatchNotice);
  EXPECT_TRUE(r.personal_scope);
  s = sessions->snapshot_state();
  EXPECT_TRUE(s.team_context_disabled);
  EXPECT_FALSE(s.account_context);
  EXPECT_EQ(s.team_context_user_id, user_of(kAccountUserB));

  // The recorded user again: the mark is cleared and the wish decides.
  r = reconcile(account_of(kAccountUserB, "team", true), AccountMode::Team);
  EXPECT_EQ(r.notice, std::nullopt);
  EXPECT_FALSE(r.personal_scope);
  EXPECT_EQ(r.account_mode, AccountMode::Team);
  s = sessions->snapshot_state();
  EXPECT_FALSE(s.team_context_disabled);
  EXPECT_FALSE(s.personal_scope);
  EXPECT_EQ(s.account_mode, AccountMode::Team);
  // Team scope is active again once the degraded mark is gone and personal scope is off.
  EXPECT_TRUE(sessions->team_scope_active());
  EXPECT_EQ(log.lines().size(), 1u);  // the warning is the only log output
}

TEST_F(AccountModeTest, LostTeamStandingInTeamScopeDegradesTheSameUser) {
  // The session must really be in team scope first, otherwise the loss below would be no mismatch,
  // so the test stops here if it is not. The log is captured afterwards and holds the second
  // call's output alone.
  ASSERT_FALSE(reconcile(account_of(kAccountUserA, "team", true), AccountMode::Team).personal_scope);
  qx::testing::CapturedLog log("%l %v");
  const AccountModeResolution r =
      reconcile(account_of(kAccountUserA, "individual", false), AccountMode::Team);
  EXPECT_EQ(r.notice, kMismatchNotice);
  EXPECT_TRUE(r.personal_scope);
  // Mode and scope are separate: the mode stays Team while the session works in personal scope.
  EXPECT_EQ(r.account_mode, AccountMode::Team);
  EXPECT_TRUE(sessions->snapshot_state().team_context_disabled);
  EXPECT_EQ(log.lines(), std::vector<std::string>{kDegradedWarning});
}

// The same standing loss while the session already worked in personal
// scope is no mismatch: nothing of the team context was in use.
TEST_F(AccountModeTest, LostTeamStandingInPersonalScopeIsNoMismatch) {
  ASSERT_TRUE(
      reconcile(account_of(kAccountUserA, "team", true), AccountMode::Personal).personal_scope);
  qx::testing::CapturedLog log("%l %v");
  const AccountModeResolution r =
      reconcile(account_of(kAccountUserA, "individual", false), AccountMode::Team);
  // With no mismatch the wish is judged as usual, and an individual account without membership
  // gets the refusal notice.
  EXPECT_EQ(r.notice, kTeamRefusedNotice);
  EXPECT_FALSE(sessions->snapshot_state().team_context_disabled);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AccountModeTest, TheWishDecidesModeScopeAndNotice) {
  // Rows give the remembered mode, the account, the configured mode and the requested mode, then
  // the expected outcome. A requested mode wins, even Auto over a configured Team. Without one, a
  // configured Personal replaces a remembered Team, but a configured Auto leaves it in place.
  struct Case {
    const char* name;
    AccountMode remembered;
    std::optional<client::AccountContextSnapshot> fresh;
    AccountMode configured;
    std::optional<AccountMode> requested;
    AccountMode mode;
    bool personal;
    std::optional<std::string> notice;
  };
  // A Team wish is granted to a "dual" account even without the membership flag. For a "personal"
  // account the mode still becomes Team, but the scope is personal and a notice explains it. An
  // Auto wish follows the selected context regardless of case: "Team" gives team scope and
  // "personal" gives personal scope, without a notice.
  const Case cases[] = {
      {"team wish, dual account", AccountMode::Auto, account_of(kAccountUserA, "dual", false),
       AccountMode::Auto, AccountMode::Team, AccountMode::Team, false, std::nullopt},
      {"team wish, personal account", AccountMode::Auto,
       account_of(kAccountUserA, "personal", false), AccountMode::Auto, AccountMode::Team,
       AccountMode::Team, true, kTeamRefusedNotice},
      {"auto wish, team selected in capitals", AccountMode::Auto,
       account_of(kAccountUserA, "team", true, "Team"), AccountMode::Auto, AccountMode::Auto,
       AccountMode::Auto, false, std::nullopt},
      {"auto wish, personal selected", AccountMode::Auto,
       account_of(kAccountUserA, "team", true, "personal"), AccountMode::Auto, AccountMode::Auto,
       AccountMode::Auto, true, std::nullopt},
      {"personal wish, team account", AccountMode::Team, account_of(kAccountUserA, "team", true),
       AccountMode::Auto, AccountMode::Personal, AccountMode::Personal, true, std::nullopt},
      {"configured personal beats remembered team", AccountMode::Team,
       account_of(kAccountUserA, "team", true), AccountMode::Personal, std::nullopt,
       AccountMode::Personal, true, std::nullopt},
      {"configured auto leaves the remembered team", AccountMode::Team,
       account_of(kAccountUserA, "team", true), AccountMode::Auto, std::nullopt, AccountMode::Team,
       false, std::nullopt},
      {"asked auto beats configured team", AccountMode::Personal,
       account_of(kAccountUserA, "individual", false), AccountMode::Team, AccountMode::Auto,
       AccountMode::Auto, true, std::nullopt},
      {"no fresh account, team wish", AccountMode::Auto, std::nullopt, AccountMode::Auto,
       AccountMode::Team, AccountMode::Team, true, kTeamRefusedNotice},
  };
  for (const Case& c : cases) {
    // Drops what the previous row stored, so the rows do not depend on their order.
    sessions->remove_session(session::SessionKey::local());
    // A remembered account of the same user in personal scope: never a
    // mismatch, and it must give way to whatever the call brings.
    sessions->set_account_state(c.remembered, true, account_of(kAccountUserA, "team", true),
                                false);
    qx::testing::CapturedLog log("%l %v");
    const AccountModeResolution r = reconcile(c.fresh, c.requested, c.configured);
    EXPECT_EQ(r.account_mode, c.mode) << c.name;
    EXPECT_EQ(r.personal_scope, c.personal) << c.name;
    EXPECT_EQ(r.notice, c.notice) << c.name;
    // The decision has to be stored as well as returned, so the session is compared with the same
    // expected values.
    const session::SessionSnapshot s = sessions->snapshot_state();
    EXPECT_EQ(s.account_mode, c.mode) << c.name;
    EXPECT_EQ(s.personal_scope, c.personal) << c.name;
    // In the row without a fresh account this means that the remembered account is cleared, not
    // kept.
    EXPECT_EQ(s.account_context, c.fresh) << c.name;
    EXPECT_FALSE(s.team_context_disabled) << c.name;
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

// A fresh account without a user leaves the session without one: a later
// account of any user is then no user change.
TEST_F(AccountModeTest, AnAccountWithoutUserRecordsNone) {
  client::AccountContextSnapshot anonymous = account_of(kAccountUserA, "individual", false);
  anonymous.user_id.reset();
  reconcile(account_of(kAccountUserA, "individual", false), std::nullopt);
  // The session had user A until this call; the account without an id removes it.
  reconcile(anonymous, std::nullopt);
  EXPECT_FALSE(sessions->snapshot_state().team_context_user_id);
  qx::testing::CapturedLog log("%l %v");
  // If A were still recorded, B would be a change of user and bring the mismatch notice, as in the
  // first test of this fixture.
  EXPECT_EQ(reconcile(account_of(kAccountUserB, "individual", false), std::nullopt).notice,
            std::nullopt);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace qx::tools
