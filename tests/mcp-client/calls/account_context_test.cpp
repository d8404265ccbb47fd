// Account context snapshot: the parse defaults, the 404/501 fallback with its
// heuristic, and the two 60 s entries per caller.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing {
namespace {

using client::AccountContextSnapshot;
using client::AccountContextSource;
using nlohmann::json;

// Both ids are in lower-case hyphenated form because the tests compare them as text with
// to_string() of the parsed id, whatever spelling the input used.
constexpr std::string_view kUserA = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kUserB = "22222222-2222-4222-8222-222222222222";

// The parser returns a snapshot and not a result, so even a JSON array must come out as defaults.
// Each row names only the members it cares about, and the rest are expected at their default
// values.
TEST(AccountContextParse, MembersAndDefaults) {
  struct Case {
    const char* name;
    json value;
    std::optional<std::string_view> user_id;
    std::string account_type;
    bool member;
    std::vector<std::string> caps;
    std::string selected;
  };
  // Without an explicit boolean, membership follows from account_type, compared as a whole word
  // without regard to case: "TEAM" and "Dual" count, "teams" does not, and the text keeps its own
  // case. The default selection follows membership, not the type, so "team" with an explicit false
  // ends at "personal". A member that is present with the wrong type still blocks its alternative:
  // a null user_id hides user.id, and selected_context 3 hides selection.
  const Case cases[] = {
      {"empty object", json::object(), {}, "individual", false, {}, "personal"},
      {"not an object", json::array({1}), {}, "individual", false, {}, "personal"},
      {"TEAM implies membership", {{"account_type", "TEAM"}}, {}, "TEAM", true, {}, "team"},
      {"Dual implies membership", {{"account_type", "Dual"}}, {}, "Dual", true, {}, "team"},
      {"teams does not", {{"account_type", "teams"}}, {}, "teams", false, {}, "personal"},
      {"explicit false wins", {{"account_type", "team"}, {"has_team_membership", false}},
       {}, "team", false, {}, "personal"},
      {"string true is no boolean",
       {{"account_type", "individual"}, {"has_team_membership", "true"}}, {}, "individual",
       false, {}, "personal"},
      {"user.id pointer", {{"user", {{"id", kUserA}}}}, kUserA, "individual", false, {},
       "personal"},
      {"null user_id blocks the pointer", {{"user_id", nullptr}, {"user", {{"id", kUserA}}}},
       {}, "individual", false, {}, "personal"},
      {"upper-case braces", {{"user_id", "{11111111-1111-4111-8111-111111111111}"}}, kUserA,
       "individual", false, {}, "personal"},
      {"capabilities keep strings",
       {{"team_capabilities", json::array({"a", 1, nullptr, "b"})}}, {}, "individual", false,
       {"a", "b"}, "personal"},
      {"selection fallback", {{"selection", "workspace"}}, {}, "individual", false, {},
       "workspace"},
      {"non-string selected_context skips selection",
       {{"selection", "workspace"}, {"selected_context", 3}}, {}, "individual", false, {},
       "personal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = client::parse_account_context_snapshot(c.value, AccountContextSource::Api);
    // Presence must match first, because the next step dereferences the parsed id.
    ASSERT_EQ(s.user_id.has_value(), c.user_id.has_value());
    if (c.user_id) {
      EXPECT_EQ(s.user_id->to_string(), *c.user_id);
    }
    EXPECT_EQ(s.account_type, c.account_type);
    EXPECT_EQ(s.has_team_membership, c.member);
    EXPECT_EQ(s.team_capabilities, c.caps);
    EXPECT_EQ(s.selected_context, c.selected);
    // No row supplies this member, so the loop checks its default throughout.
    EXPECT_EQ(s.transcript_sharing, "owner_only");
    EXPECT_EQ(s.source, AccountContextSource::Api);
  }
  // An empty team_name stays a set, empty string, while a team_id that is no UUID is dropped
  // without failing the parse.
  const auto named = client::parse_account_context_snapshot(
      json{{"team_name", ""}, {"team_id", "nope"}}, AccountContextSource::AuthMe);
  EXPECT_EQ(named.team_name, std::optional<std::string>(""));
  EXPECT_FALSE(named.team_id.has_value());
}

// Unset optionals are left out of the JSON and not written as null, yet an empty capability list
// is still written as an array. Reading the value back must give an equal snapshot, so a missing
// member has to decode to unset.
TEST(AccountContextValue, OptionalMembersOnlyWhenSetAndRoundTrips) {
  AccountContextSnapshot s;
  s.account_type = "team";
  s.has_team_membership = true;
  s.selected_context = "team";
  s.source = AccountContextSource::Heuristic;
  const json v = client::account_context_to_value(s);
  EXPECT_FALSE(v.contains("user_id"));
  EXPECT_FALSE(v.contains("team_id"));
  EXPECT_FALSE(v.contains("effective_plan"));
  EXPECT_EQ(v.at("source"), "heuristic");
  EXPECT_EQ(v.at("team_capabilities"), json::array());
  auto back = types::json::from_value<AccountContextSnapshot>(json(v));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

// A key is a readable prefix followed by 64 characters that depend on the caller's scope. The same
// scope must give the same key again, or a second call would never find the entry of the first.
TEST(AccountContextKeys, ScopedAndDistinct) {
  // No scope gives no key, which is why calls outside a scope bypass the cache.
  EXPECT_FALSE(client::account_context_cache_key(std::nullopt).has_value());
  const auto a = client::account_context_cache_key(std::string("scope-a")).value();
  EXPECT_EQ(a.rfind("account_context:v2:", 0), 0u);
  EXPECT_EQ(a.size(), std::string("account_context:v2:").size() + 64);
  EXPECT_EQ(a, client::account_context_cache_key(std::string("scope-a")).value());
  EXPECT_NE(a, client::account_context_cache_key(std::string("scope-b")).value());
  const auto credit = client::credit_balance_cache_key(std::string("scope-a")).value();
  EXPECT_EQ(credit.rfind("credit_balance:v2:", 0), 0u);
  // The last 64 characters differ even for one scope, so they depend on the kind of entry as well
  // as on the caller.
  EXPECT_NE(credit.substr(credit.size() - 64), a.substr(a.size() - 64));
}

class AccountContextCallsTest : public ClientFixture {
 protected:
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.path);
    return out;
  }
  template <class F>
  auto as_caller(std::string scope, F&& work) {
    // The result of the work is handed back unchanged, so a test can run any client call under a
    // chosen caller and inspect its reply.
    return client::with_request_user_scope(std::move(scope), std::forward<F>(work));
  }
};

// The request count is cumulative here: one for the first caller's two rounds, one more for the
// second caller, then two for the calls without a scope.
TEST_F(AccountContextCallsTest, ApiReplyIsCachedPerCaller) {
  fake.route("GET", "/api/v1/account/context",
             replies::json(R"({"account_type":"team","team_name":"Core"})"));
  auto c = make_client();
  // Round 0 fills the entry and round 1 reads it, so the source and team name must survive being
  // stored.
  for (int round = 0; round < 2; ++round) {
    auto s = as_caller("caller-1", [&] { return client::load_account_context_snapshot(c); });
    ASSERT_TRUE(s.ok()) << types::to_string(s.error());
    ASSERT_TRUE(s->has_value());
    EXPECT_EQ((*s)->source, AccountContextSource::Api);
    EXPECT_EQ((*s)->team_name, std::optional<std::string>("Core"));
  }
  EXPECT_EQ(fake.request_count(), 1u);
  // Another caller has an entry of its own.
  ASSERT_TRUE(as_caller("caller-2", [&] { return client::load_account_context_snapshot(c); }).ok());
  EXPECT_EQ(fake.request_count(), 2u);
  // No scope key: nothing read or written.
  ASSERT_TRUE(client::load_account_context_snapshot(c).ok());
  ASSERT_TRUE(client::load_account_context_snapshot(c).ok());
  EXPECT_EQ(fake.request_count(), 4u);
}

// Entries are planted straight into the cache and no route is set up. Decoding a cached entry is
// stricter than parsing a service reply: a missing selected_context is an error here, where the
// parser would fill in "personal".
TEST_F(AccountContextCallsTest, CachedEntriesDecideWithoutARequest) {
  auto c = make_client();
  // The key must come from the same scope string that as_caller uses below, or the planted entry
  // would not be found.
  const auto key = client::account_context_cache_key(std::string("k")).value();
  struct Case {
    const char* name;
    json cached;
    bool ok;
    bool has_snapshot;
  };
  // A cached null is a hit that means "no snapshot", not a miss, so it succeeds without a request.
  // The string row shows that an undecodable entry is reported as an error and not replaced by a
  // fresh fetch.
  const Case cases[] = {
      {"null is no snapshot", json(), true, false},
      {"a string is a decoding error", json("x"), false, false},
      {"missing optional members default",
       json{{"account_type", "individual"}, {"has_team_membership", false},
            {"selected_context", "personal"}},
       true, true},
      {"missing selected_context fails",
       json{{"account_type", "individual"}, {"has_team_membership", false}}, false, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // The rows share one key, so each insert takes the place of the entry before it.
    c.cache().insert(key, k.cached, std::chrono::seconds(60));
    auto s = as_caller("k", [&] { return client::load_account_context_snapshot(c); });
    ASSERT_EQ(s.ok(), k.ok);
    if (!s.ok()) {
      EXPECT_EQ(s.error().kind(), types::ClientErrorKind::Serialization);
      // A failed result holds no snapshot, so the checks below must be skipped.
      continue;
    }
    ASSERT_EQ(s->has_value(), k.has_snapshot);
    if (k.has_snapshot) {
      EXPECT_TRUE((*s)->team_capabilities.empty());
      EXPECT_EQ((*s)->transcript_sharing, "owner_only");
      // The planted entry names no source, and that decodes to Unknown, not to Api.
      EXPECT_EQ((*s)->source, AccountContextSource::Unknown);
    }
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// When the context endpoint answers 404 or 501, the user reply is asked next, and the credit
// balance only if that reply gives neither an embedded context nor a plan name.
TEST_F(AccountContextCallsTest, FallbackAfterUnofferedEndpoint) {
  struct Case {
    const char* name;
    int context_status;
    Reply me;
    // Empty when the balance must not be asked for; the expected paths then end at the user reply.
    std::optional<Reply> credits;
    std::string account_type;
    std::optional<std::string_view> user_id;
    std::optional<std::string> plan;
    AccountContextSource source;
    std::vector<std::string> paths;
  };
  // The plan name mixes cases and has a non-ASCII capital, so the expected "acme business ünë"
  // shows that lower-casing goes beyond ASCII. "business" in it makes the account a team.
  const std::string me_id = R"({"id":")" + std::string(kUserA) + R"(","plan_name":"ACME BUSINESS Ünë"})";
  // An embedded null context still counts as an answer: the result is the defaults with source
  // AuthMe. A present but invalid id of 5 leaves the user unset although user_id is valid. With no
  // plan found at all, even when both replies fail, the call succeeds with an individual account.
  const Case cases[] = {
      {"embedded null context", 404, replies::json(R"({"account_context":null})"), {},
       "individual", {}, {}, AccountContextSource::AuthMe,
       {"/api/v1/account/context", "/api/v1/auth/me"}},
      {"plan name in the user reply", 501, replies::json(me_id), {}, "team", kUserA,
       "acme business ünë", AccountContextSource::Heuristic,
       {"/api/v1/account/context", "/api/v1/auth/me"}},
      {"bad id does not fall back to user_id", 404,
       replies::json(R"({"id":5,"user_id":")" + std::string(kUserB) + R"(","plan_name":"Pro"})"),
       {}, "individual", {}, "pro", AccountContextSource::Heuristic,
       {"/api/v1/account/context", "/api/v1/auth/me"}},
      {"plan from the credit balance", 404, replies::json(R"({"user_id":")" +
                                                          std::string(kUserB) + R"("})"),
       replies::json(R"({"credits":3,"plan":{"name":"Enterprise Plus"}})"), "team", kUserB,
       "enterprise plus", AccountContextSource::Heuristic,
       {"/api/v1/account/context", "/api/v1/auth/me", "/api/v1/credits/balance"}},
      {"balance without a plan", 404, replies::json("{}"), replies::json(R"({"credits":1})"),
       "individual", {}, {}, AccountContextSource::Heuristic,
       {"/api/v1/account/context", "/api/v1/auth/me", "/api/v1/credits/balance"}},
      {"everything fails", 404, replies::error(400, "no"), replies::error(400, "no"),
       "individual", {}, {}, AccountContextSource::Heuristic,
       {"/api/v1/account/context", "/api/v1/auth/me", "/api/v1/credits/balance"}},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Requests of the previous row must go first, since paths() is compared with this row's
    // complete list.
    fake.clear_requests();
    fake.route("GET", "/api/v1/account/context", replies::error(k.context_status, "gone"));
    fake.route("GET", "/api/v1/auth/me", k.me);
    if (k.credits) fake.route("GET", "/api/v1/credits/balance", *k.credits);
    auto c = make_client();
    // A scope per row ("fb-0", "fb-1" and so on), together with a new client, keeps one row's
    // cached entries from answering the next.
    const std::string scope = "fb-" + std::to_string(n++);
    auto s = as_caller(scope, [&] { return client::load_account_context_snapshot(c); });
    ASSERT_TRUE(s.ok()) << types::to_string(s.error());
    ASSERT_TRUE(s->has_value());
    // Two layers are unwrapped, the result and then the optional; both were asserted just above.
    const auto& snap = **s;
    EXPECT_EQ(snap.account_type, k.account_type);
    EXPECT_EQ(snap.has_team_membership, k.account_type == "team");
    EXPECT_EQ(snap.selected_context, k.account_type == "team" ? "team" : "personal");
    if (k.account_type == "team" && k.source == AccountContextSource::Heuristic) {
      EXPECT_EQ(snap.team_capabilities,
                (std::vector<std::string>{"team_tasks", "team_todos", "team_docs",
                                          "team_discussions"}));
    }
    ASSERT_EQ(snap.user_id.has_value(), k.user_id.has_value());
    if (k.user_id) {
      EXPECT_EQ(snap.user_id->to_string(), *k.user_id);
    }
    EXPECT_EQ(snap.effective_plan, k.plan);
    EXPECT_EQ(snap.source, k.source);
    // The order matters as well as the set: context, then user, then balance.
    EXPECT_EQ(paths(), k.paths);
    // The fallback's snapshot is cached like any other; a failed balance is not.
    fake.clear_requests();
    ASSERT_TRUE(as_caller(scope, [&] { return client::load_account_context_snapshot(c); }).ok());
    EXPECT_EQ(fake.request_count(), 0u);
    // The lookup gives null when there is no entry. In the last row the balance fails with 400, so
    // the snapshot is cached but the balance is not.
    const bool balance_cached =
        c.cache().get(*client::credit_balance_cache_key(scope)) != nullptr;
    EXPECT_EQ(balance_cached, k.credits.has_value() && k.credits->status == 200);
  }
}

// A 400 is an answer from an endpoint that exists, so it goes back to the caller instead of
// starting the fallback.
TEST_F(AccountContextCallsTest, OtherErrorsAreReturnedAndNothingIsCached) {
  fake.route("GET", "/api/v1/account/context", replies::error(400, "bad"));
  auto c = make_client();
  auto s = as_caller("e", [&] { return client::load_account_context_snapshot(c); });
  ASSERT_FALSE(s.ok());
  // The typed accessor is checked for null before the status is read through it.
  ASSERT_NE(s.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(s.error().get<types::ClientError::Http>()->status, 400);
  EXPECT_EQ(c.cache().size(), 0u);
  EXPECT_EQ(fake.request_count(), 1u);  // no fallback
}

// The cached balance is plain JSON, so this test inspects the entry itself and then has it decoded
// by a second call.
TEST_F(AccountContextCallsTest, CreditBalanceEntryHoldsItsJsonForm) {
  fake.route("GET", "/api/v1/credits/balance",
             replies::json(R"({"credits":7,"plan":{"name":"Team","features":["a"]}})"));
  auto c = make_client();
  auto first = as_caller("cb", [&] { return client::fetch_credit_balance_cached(c); });
  ASSERT_TRUE(first.ok());
  auto stored = c.cache().get(*client::credit_balance_cache_key(std::string("cb")));
  ASSERT_NE(stored, nullptr);
  // The inner {"a"} builds a one-element array, matching the features list in the reply. Equality
  // also means that no extra members, such as nulls for absent ones, are stored.
  EXPECT_EQ(*stored, (json{{"credits", 7}, {"plan", {{"name", "Team"}, {"features", {"a"}}}}}));
  auto second = as_caller("cb", [&] { return client::fetch_credit_balance_cached(c); });
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(fake.request_count(), 1u);
}

// The words match anywhere in the name, without word boundaries, as "smallbusiness" shows. An
// empty name is no team plan.
TEST(AccountContextPlans, TeamWords) {
  EXPECT_TRUE(client::is_team_plan_name("my team plan"));
  EXPECT_TRUE(client::is_team_plan_name("enterprise"));
  EXPECT_TRUE(client::is_team_plan_name("smallbusiness"));
  EXPECT_FALSE(client::is_team_plan_name("pro"));
  EXPECT_FALSE(client::is_team_plan_name(""));
}

}  // namespace
}  // namespace qx::testing
