// Sessions per caller, the scope writes and what they clear, the grounding
// handle's limits, the compaction check, the child-project lookup and the
// init-result reuse window.
#include "mcp-session/manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "mcp-types/settings/settings.hpp"
#include "session_fixture.hpp"

namespace qx::testing {
namespace {

using session::ChildProject;
using session::FolderBinding;
using session::RelationEntry;
using session::RelationGraph;
using session::RelationKind;
using session::SessionKey;
using types::CredentialKind;

const char* const kWs = "11111111-1111-4111-8111-111111111111";
const char* const kWs2 = "22222222-2222-4222-8222-222222222222";
const char* const kPj = "33333333-3333-4333-8333-333333333333";
const char* const kPj2 = "66666666-6666-4666-8666-666666666666";

class SessionManagerTest : public SessionFixture {};

TEST_F(SessionManagerTest, LocalCallsShareOneSessionAndCredentialsAreKeptApart) {
  // No request at all, the stdio server's local credential, and a request
  // context without credential are the same caller.
  sessions->update_scope("/repo", uuid(kWs), std::nullopt);
  client::with_request_credential(client::RequestAuth::local_process(), [&] {
    EXPECT_EQ(sessions->snapshot_state().folder_path, "/repo");
  });
  client::with_request_context(
      {}, [&] { EXPECT_EQ(sessions->snapshot_state().workspace_id, uuid(kWs)); });

  as_caller(CredentialKind::ApiKey, "key-a", [&] {
    EXPECT_FALSE(sessions->snapshot_state().folder_path);
    sessions->update_scope("/a", std::nullopt, std::nullopt);
  });
  as_caller(CredentialKind::ApiKey, "key-b",
            [&] { EXPECT_FALSE(sessions->snapshot_state().folder_path); });
  // Same text under another kind is another caller.
  as_caller(CredentialKind::Jwt, "key-a",
            [&] { EXPECT_FALSE(sessions->snapshot_state().folder_path); });
  as_caller(CredentialKind::ApiKey, "key-a",
            [&] { EXPECT_EQ(sessions->snapshot_state().folder_path, "/a"); });
  EXPECT_EQ(sessions->snapshot_state().folder_path, "/repo");
  EXPECT_EQ(sessions->session_count(), 4u);
}

TEST_F(SessionManagerTest, RacingCreatorsOfANewKeyGetTheSameSession) {
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<session::SessionHandle>> seen(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      as_caller(CredentialKind::Jwt, "shared-token", [&] {
        start.arrive_and_wait();
        seen[i] = session::SessionManagerProbe::session_of(*sessions, SessionKey::current());
        sessions->count_context_call();
      });
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& handle : seen) EXPECT_EQ(handle, seen.front());
  EXPECT_EQ(sessions->session_count(), 1u);
  EXPECT_EQ(seen.front()->read([](const auto& s) { return s.context_calls; }), kThreads);
}

// Callers with one credential and one session id, on both sides and in
// sessions of their own, choosing and reading their tool surface at once:
// each reads its own choice, and one that never chose has none (and no
// session for asking).
TEST_F(SessionManagerTest, EachCallerKeepsItsOwnSurfaceWhileOthersChoose) {
  constexpr int kThreads = 8;
  using Key = client::CallerKey;
  // Two sides of each of four session ids.
  const auto key_of = [](int i) {
    return Key{Key::Kind::ApiKey, "shared", "s-" + std::to_string(i / 2),
               i % 2 == 0 ? Key::Side::ThisMachine : Key::Side::Remote};
  };

  std::barrier start(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      client::with_request_caller_key(key_of(i), [&] {
        start.arrive_and_wait();
        for (int round = 0; round < 300; ++round) {
          const bool adaptive = (i + round) % 2 == 0;
          sessions->choose_adaptive_surface(adaptive);
          EXPECT_EQ(sessions->chosen_adaptive_surface(), adaptive) << i;
        }
      });
    });
  }
  const Key never{Key::Kind::ApiKey, "shared", "s-9", Key::Side::Remote};
  start.arrive_and_wait();
  for (int round = 0; round < 300; ++round) {
    EXPECT_FALSE(client::with_request_caller_key(
        never, [&] { return sessions->chosen_adaptive_surface(); }));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sessions->session_count(), static_cast<std::size_t>(kThreads));
}

TEST_F(SessionManagerTest, RemovedSessionStartsAfreshWhileOldHandlesStayUsable) {
  const types::RequestCredential caller{CredentialKind::AnonymousHttp, "qxhttp:v2:a:1"};
  std::shared_ptr<session::SessionHandle> held;
  client::with_request_credential(client::RequestAuth::of(caller), [&] {
    sessions->update_scope("/w", uuid(kWs), uuid(kPj));
    sessions->set_account_state(types::AccountMode::Team, false, std::nullopt, false);
    sessions->remember_init_result(FolderBinding{uuid(kWs), "W", std::nullopt, std::nullopt}, "/w");
    held = session::SessionManagerProbe::session_of(*sessions, SessionKey::current());
  });

  sessions->remove_session(SessionKey::of(caller));
  sessions->remove_session(SessionKey::of(caller));  // absent now: nothing happens
  EXPECT_EQ(held->read([](const auto& s) { return s.folder_path; }), "/w");
  held->write([](auto& s) { s.context_calls = 9; });

  client::with_request_credential(client::RequestAuth::of(caller), [&] {
    const auto fresh = sessions->snapshot_state();
    EXPECT_FALSE(fresh.folder_path || fresh.workspace_id || fresh.project_id);
    EXPECT_FALSE(fresh.initialized);
    EXPECT_TRUE(fresh.personal_scope);
    EXPECT_EQ(fresh.account_mode, types::AccountMode::Auto);
    EXPECT_EQ(fresh.context_calls, 0u);
    EXPECT_FALSE(sessions->recent_init_result("/w"));
  });
}

TEST_F(SessionManagerTest, GroundingHandleIsTrimmedAndBounded) {
  const std::string at_limit(1024, 'h');
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"  abc \t", "abc"},
      {" " + at_limit + " ", at_limit},
      {at_limit + "h", std::nullopt},
      {" \u00a0\n ", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    sessions->set_grounding_handle("previous");
    if (c.given) {
      sessions->set_grounding_handle(std::string_view(*c.given));
    } else {
      sessions->set_grounding_handle(std::nullopt);
    }
    EXPECT_EQ(sessions->snapshot_state().grounding_handle, c.stored)
        << (c.given ? *c.given : "<none>");
  }
}

TEST_F(SessionManagerTest, ScopeChangesClearTheGroundingHandle) {
  sessions->update_scope("/repo", uuid(kWs), std::nullopt);
  sessions->set_grounding_handle("g1");

  sessions->update_scope("/repo", std::nullopt, std::nullopt);  // nothing changes
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "g1");
  sessions->update_scope(std::nullopt, uuid(kWs), std::nullopt);  // same id again
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "g1");

  sessions->update_scope("/repo/", std::nullopt, std::nullopt);  // bytes differ
  auto s = sessions->snapshot_state();
  EXPECT_FALSE(s.grounding_handle);
  EXPECT_EQ(s.folder_path, "/repo/");
  EXPECT_EQ(s.workspace_id, uuid(kWs));  // kept

  sessions->set_grounding_handle("g2");
  sessions->update_scope(std::nullopt, std::nullopt, uuid(kPj));
  EXPECT_FALSE(sessions->snapshot_state().grounding_handle);

  sessions->set_grounding_handle("g3");
  sessions->replace_scope(std::nullopt, std::nullopt, std::nullopt);
  s = sessions->snapshot_state();
  EXPECT_FALSE(s.folder_path || s.workspace_id || s.project_id || s.grounding_handle);
  EXPECT_TRUE(s.initialized);

  sessions->set_grounding_handle("g4");
  sessions->replace_scope(std::nullopt, std::nullopt, std::nullopt);  // unchanged scope
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "g4");
}

TEST_F(SessionManagerTest, OnlyABoundWorkspaceOrProjectInitialisesTheSession) {
  sessions->update_scope("/only-a-folder", std::nullopt, std::nullopt);
  EXPECT_FALSE(sessions->is_initialized());
  sessions->replace_scope("/x", std::nullopt, uuid(kPj));
  EXPECT_TRUE(sessions->is_initialized());
}

TEST_F(SessionManagerTest, ApplyInitScopeBindsAndResets) {
  sessions->set_grounding_handle("old");
  sessions->set_save_exchange_preference(true);
  advance(Seconds(5));
  sessions->apply_init_scope("/repo", "hybrid", "  sid-1 ", uuid(kWs), std::nullopt);
  auto s = sessions->snapshot_state();
  EXPECT_EQ(s.session_id, "sid-1");
  EXPECT_EQ(s.folder_path, "/repo");
  EXPECT_EQ(s.workspace_id, uuid(kWs));
  EXPECT_FALSE(s.project_id);
  EXPECT_FALSE(s.grounding_handle);
  EXPECT_FALSE(s.save_exchange_preference);
  EXPECT_EQ(s.default_search_mode, "hybrid");
  EXPECT_TRUE(s.initialized);
  EXPECT_EQ(s.bound_at.time_since_epoch(), std::chrono::nanoseconds(clock_ns.load()));

  // Blank id: the request's own id, else a fresh UUID; absent ids clear.
  client::with_request_session_id("req-sid", [&] {
    sessions->apply_init_scope("/repo", std::nullopt, "   ", std::nullopt, std::nullopt);
  });
  s = sessions->snapshot_state();
  EXPECT_EQ(s.session_id, "req-sid");
  EXPECT_FALSE(s.workspace_id);
  EXPECT_FALSE(s.default_search_mode);
  EXPECT_TRUE(s.initialized);

  sessions->apply_init_scope("/repo", std::nullopt, " ", std::nullopt, std::nullopt);
  const std::string generated = sessions->snapshot_state().session_id.value();
  ASSERT_EQ(generated.size(), 36u);
  EXPECT_TRUE(types::Uuid::parse(generated).ok());
  EXPECT_EQ(generated[14], '4');
  sessions->apply_init_scope("/repo", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_NE(sessions->snapshot_state().session_id, generated);
}

TEST_F(SessionManagerTest, ScopeWritesPushIdsIntoClientDefaultsOutsideRequests) {
  sessions->apply_init_scope("/r", std::nullopt, std::nullopt, uuid(kWs), uuid(kPj));
  EXPECT_EQ(api.config().default_workspace_id, kWs);
  EXPECT_EQ(api.config().default_project_id, kPj);

  // replace_scope pushes the given pair; an absent id never clears a default.
  sessions->replace_scope("/r", uuid(kWs2), std::nullopt);
  EXPECT_EQ(api.config().default_workspace_id, kWs2);
  EXPECT_EQ(api.config().default_project_id, kPj);

  // Inside an HTTP request the shared defaults are left alone.
  client::with_request_context({}, [&] {
    as_caller(CredentialKind::ApiKey, "k",
              [&] { sessions->update_scope("/h", uuid(kWs), std::nullopt); });
  });
  EXPECT_EQ(api.config().default_workspace_id, kWs2);
}

TEST_F(SessionManagerTest, TokenDropNeedsAFallOfMoreThanHalfWithinTheWindow) {
  sessions->record_token_baseline(-5);
  EXPECT_EQ(sessions->snapshot_state().token_baseline, 0);
  for (std::int64_t tokens : {-10, 0, 1, 9'999}) {
    EXPECT_FALSE(sessions->token_drop_detected(tokens)) << tokens;
  }

  sessions->mark_init_complete();
  sessions->record_token_baseline(4'000);
  EXPECT_FALSE(sessions->snapshot_state().init_complete);
  EXPECT_TRUE(sessions->token_drop_detected(1'999));
  EXPECT_TRUE(sessions->token_drop_detected(-3));  // counts as 0
  EXPECT_FALSE(sessions->token_drop_detected(2'000));
  EXPECT_FALSE(sessions->token_drop_detected(10'000));

  advance(Seconds(659) + std::chrono::milliseconds(999));  // still 659 whole seconds
  EXPECT_TRUE(sessions->token_drop_detected(1'999));
  advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(sessions->token_drop_detected(1'999));

  sessions->record_token_baseline(4'000);
  advance(-Seconds(3600));  // a clock that went back is within the window
  EXPECT_TRUE(sessions->token_drop_detected(1'000));
  sessions->mark_init_complete();
  EXPECT_FALSE(sessions->token_drop_detected(1'000));
  const auto s = sessions->snapshot_state();
  EXPECT_FALSE(s.token_baseline || s.token_baseline_at);
}

TEST_F(SessionManagerTest, InitResultIsReusedForTheSameFolderText) {
  const FolderBinding binding{uuid(kWs), "Main", uuid(kPj), "app"};
  sessions->remember_init_result(binding, "/repo");
  EXPECT_EQ(sessions->recent_init_result("/repo"), binding);
  EXPECT_FALSE(sessions->recent_init_result("/repo/"));

  advance(Seconds(299) + std::chrono::milliseconds(999));
  EXPECT_EQ(sessions->recent_init_result("/repo"), binding);
  advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(sessions->recent_init_result("/repo"));

  sessions->remember_init_result(binding, "/repo");
  advance(-Seconds(1000));
  EXPECT_EQ(sessions->recent_init_result("/repo"), binding);
  sessions->forget_init_result();
  EXPECT_FALSE(sessions->recent_init_result("/repo"));

  // Each caller has its own slot.
  sessions->remember_init_result(binding, "/repo");
  as_caller(CredentialKind::Jwt, "t", [&] { EXPECT_FALSE(sessions->recent_init_result("/repo")); });
}

RelationGraph sample_graph() {
  return {
      {"api", {"id-api", "Backend Service", "/mono/api", RelationKind::Child}},
      {"Web", {"id-web", "Frontend", "/mono/web", RelationKind::Child}},
      {"aaa", {"id-aaa", "api", "/mono/aaa", RelationKind::Child}},
      {"mono", {"id-mono", "Monorepo", "/mono", RelationKind::Parent}},
      {"tools", {"id-tools", "Tools", "/mono/tools", RelationKind::Sibling}},
      {"misc", {"id-misc", "Misc", "/misc", RelationKind::Other}},
  };
}

TEST_F(SessionManagerTest, ChildProjectLookupTriesKeyThenNameThenContainment) {
  EXPECT_FALSE(sessions->find_session_entry("api"));  // empty graph
  EXPECT_FALSE(sessions->session_has_multi_project_parent());
  sessions->set_relation_graph(sample_graph());
  EXPECT_TRUE(sessions->session_has_multi_project_parent());

  struct Case {
    const char* query;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"WEB", "id-web"},          // key, any letter case
      {"api", "id-api"},          // a key match wins over an earlier name match
      {"frontend", "id-web"},     // name
      {"backend", "id-api"},      // part of a name
      {"aaa-service", "id-aaa"},  // query contains the key
      {"mono", std::nullopt},     // the parent, even on an exact key
      {"tools", std::nullopt},    // a sibling
      {"misc", std::nullopt},     // another relation
      {"", std::nullopt},        {"nothing-like-it", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = sessions->find_session_entry(c.query);
    EXPECT_EQ(found ? std::optional(found->project_id) : std::nullopt, c.id) << c.query;
  }
  EXPECT_EQ(sessions->find_session_entry("web"), (ChildProject{"id-web", "Frontend", "/mono/web"}));

  const auto children = sessions->session_entries_of_kind();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_TRUE(children.contains("api") && children.contains("Web") && children.contains("aaa"));
  EXPECT_EQ(sessions->clone_session_entries(), sample_graph());
}

client::AccountContextSnapshot account(std::string type, bool member) {
  client::AccountContextSnapshot a;
  a.user_id = types::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
  a.account_type = std::move(type);
  a.has_team_membership = member;
  a.selected_context = "team";
  return a;
}

// What one side of a credential bound, as the other side of it would see
// it through every reader.
struct SideView {
  session::SessionSnapshot snapshot;
  bool initialized;
  bool multi_project_parent;
  std::optional<ChildProject> child;
  std::size_t children;
  std::optional<FolderBinding> recent;
  bool team_scope;
};

// A caller on this machine and a remote caller that bring the same
// credential (or none, and so both the process's key) have a session each:
// whatever one writes, in either order, the other reads nothing of it.
TEST_F(SessionManagerTest, OneCredentialOnTwoSidesHasTwoSessions) {
  client::RequestContext here_context;
  client::RequestContext remote_context;
  remote_context.remote_caller = true;
  const FolderBinding here_binding{uuid(kWs), "Here", uuid(kPj), "app"};
  const FolderBinding remote_binding{uuid(kWs2), "Remote", uuid(kPj2), "shop"};

  for (const bool with_credential : {true, false}) {
    SCOPED_TRACE(with_credential ? "one key" : "no credential");
    sessions = make_manager(api);
    const auto on_side = [&](bool remote, auto&& work) {
      const auto in_context = [&] {
        return client::with_request_context(remote ? remote_context : here_context, work);
      };
      return with_credential ? as_caller(CredentialKind::ApiKey, "one-key", in_context)
                             : in_context();
    };
    const auto view = [&](bool remote) {
      return on_side(remote, [&] {
        return SideView{sessions->snapshot_state(),
                        sessions->is_initialized(),
                        sessions->session_has_multi_project_parent(),
                        sessions->find_session_entry("api"),
                        sessions->session_entries_of_kind().size(),
                        sessions->recent_init_result("/repo"),
                        sessions->team_scope_active()};
      });
    };
    // Every writer: the init scope, a later workspace alone, the service's
    // handle, the child projects, the account, the init result and the
    // counters.
    const auto bind = [&](bool remote, const FolderBinding& binding, const std::string& handle) {
      on_side(remote, [&] {
        sessions->apply_init_scope("/repo", "hybrid", "sid", std::nullopt, binding.project_id);
        sessions->update_scope(std::nullopt, binding.workspace_id, std::nullopt);
        sessions->set_grounding_handle(handle);
        sessions->set_relation_graph(sample_graph());
        sessions->set_account_state(types::AccountMode::Team, false, account("team", true), false);
        sessions->remember_init_result(binding, "/repo");
        sessions->count_context_call();
        sessions->record_token_baseline(4'000);
        sessions->set_save_exchange_preference(true);
      });
    };
    const auto expect_unbound = [](const SideView& v) {
      const auto& s = v.snapshot;
      EXPECT_FALSE(s.folder_path || s.workspace_id || s.project_id || s.grounding_handle ||
                   s.session_id || s.default_search_mode || s.account_context || s.token_baseline ||
                   s.save_exchange_preference);
      EXPECT_TRUE(s.relation_graph.empty());
      EXPECT_TRUE(s.personal_scope);
      EXPECT_EQ(s.account_mode, types::AccountMode::Auto);
      EXPECT_EQ(s.context_calls, 0u);
      EXPECT_FALSE(s.initialized || v.initialized || v.multi_project_parent || v.child ||
                   v.recent || v.team_scope);
      EXPECT_EQ(v.children, 0u);
    };
    const auto expect_bound = [](const SideView& v, const FolderBinding& binding,
                                 const std::string& handle) {
      const auto& s = v.snapshot;
      EXPECT_EQ(s.workspace_id, binding.workspace_id);
      EXPECT_EQ(s.project_id, binding.project_id);
      EXPECT_EQ(s.grounding_handle, handle);
      EXPECT_EQ(s.context_calls, 1u);
      EXPECT_TRUE(v.initialized && v.multi_project_parent && v.team_scope);
      EXPECT_EQ(v.recent, binding);
    };

    for (const bool remote_first : {false, true}) {
      SCOPED_TRACE(remote_first ? "the remote caller binds first" : "the caller here binds first");
      const bool first = remote_first;
      const FolderBinding& first_binding = remote_first ? remote_binding : here_binding;
      const FolderBinding& second_binding = remote_first ? here_binding : remote_binding;
      bind(first, first_binding, "handle-first");
      expect_unbound(view(!first));
      bind(!first, second_binding, "handle-second");
      expect_bound(view(first), first_binding, "handle-first");
      expect_bound(view(!first), second_binding, "handle-second");
      EXPECT_EQ(sessions->session_count(), 2u);

      // Each side's session ends on its own.
      const std::optional<types::RequestCredential> credential =
          with_credential
              ? std::optional(types::RequestCredential{CredentialKind::ApiKey, "one-key"})
              : std::nullopt;
      sessions->remove_session(SessionKey::of(
          credential, first ? SessionKey::Side::Remote : SessionKey::Side::ThisMachine));
      expect_unbound(view(first));
      expect_bound(view(!first), second_binding, "handle-second");
      sessions->remove_session(SessionKey::of(
          credential, first ? SessionKey::Side::ThisMachine : SessionKey::Side::Remote));
      expect_unbound(view(!first));
    }
  }
}

// Under a bound of 8 each side keeps 8 sessions and one remote key 2 of
// them.
class BoundedSessionsTest : public SessionManagerTest {
 protected:
  using Key = client::CallerKey;

  BoundedSessionsTest() : small_(bounded(8)) {}

  static types::Settings bounded(std::size_t sessions) {
    types::Settings settings = types::current_settings();
    settings.http_max_sessions = sessions;
    return settings;
  }
  static Key key(std::string credential, std::string session, Key::Side side) {
    return Key{Key::Kind::ApiKey, std::move(credential), std::move(session), side};
  }
  bool holds(const Key& k) const { return session::SessionManagerProbe::holds(*sessions, k); }

  // The caller here binds by `init`, chooses its tool surface and keeps
  // its init result; the process's own session holds a folder.
  void bind_here() {
    client::with_request_caller_key(here, [&] {
      sessions->apply_init_scope("/repo", std::nullopt, std::nullopt, uuid(kWs), uuid(kPj));
      sessions->choose_adaptive_surface(true);
      sessions->remember_init_result(binding, "/repo");
    });
    sessions->update_scope("/own", std::nullopt, std::nullopt);
  }
  void expect_here_bound() {
    client::with_request_caller_key(here, [&] {
      const auto s = sessions->snapshot_state();
      EXPECT_TRUE(s.initialized);
      EXPECT_EQ(s.workspace_id, uuid(kWs));
      EXPECT_EQ(s.project_id, uuid(kPj));
      EXPECT_EQ(s.folder_path, "/repo");
      EXPECT_EQ(sessions->chosen_adaptive_surface(), true);
      EXPECT_EQ(sessions->recent_init_result("/repo"), binding);
    });
    EXPECT_EQ(sessions->snapshot_state().folder_path, "/own");
  }
  // A remote call in the session `k` names, as a tools/call opens one.
  void remote_call(const Key& k) {
    client::with_request_caller_key(k, [&] {
      sessions->count_context_call();
      sessions->remember_init_result(binding, "/elsewhere");
    });
  }

  types::Settings small_;
  types::SettingsOverride guard_{small_};
  const Key here = key("operator", "bound", Key::Side::ThisMachine);
  const FolderBinding binding{uuid(kWs), "W", uuid(kPj), "app"};
};

// A remote key that makes up a session id for each call recycles its own
// two; another remote key's session and every session of this machine
// stay. Many remote keys fill the remote side and still leave this
// machine's; this machine's own callers past their side's bound push out
// their own side's oldest, never a remote one, never the process's own.
TEST_F(BoundedSessionsTest, EachSideAndEachRemoteKeyGivesRoomFromItsOwn) {
  bind_here();
  const Key other = key("other-remote", "kept", Key::Side::Remote);
  remote_call(other);

  std::vector<Key> made_up;
  for (int i = 0; i < 40; ++i) {
    made_up.push_back(key("made-up", "fresh-" + std::to_string(i), Key::Side::Remote));
    remote_call(made_up.back());
    ASSERT_EQ(sessions->session_count(), 3u + std::min(i + 1, 2)) << i;
  }
  for (int i = 0; i < 40; ++i) EXPECT_EQ(holds(made_up[i]), i >= 38) << i;
  EXPECT_TRUE(holds(other));
  expect_here_bound();

  for (int i = 0; i < 40; ++i) remote_call(key("key-" + std::to_string(i), "s", Key::Side::Remote));
  // Two of this machine's and the remote side's eight.
  EXPECT_EQ(sessions->session_count(), 2u + 8u);
  expect_here_bound();

  std::vector<Key> local;
  for (int i = 0; i < 10; ++i) {
    local.push_back(key("operator", "local-" + std::to_string(i), Key::Side::ThisMachine));
    client::with_request_caller_key(local.back(), [&] { sessions->count_context_call(); });
  }
  // The process's own and the seven newest of this machine; the remote
  // side's eight untouched.
  EXPECT_EQ(sessions->session_count(), 8u + 8u);
  EXPECT_FALSE(holds(here));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(holds(local[i]), i >= 3) << i;
  EXPECT_EQ(sessions->snapshot_state().folder_path, "/own");
}

// Past a side's bound the least recently used of the side in the inserting
// caller's shard went, so once one of enough made-up keys hashed to a
// caller's shard that caller lost its session: some 1 - (15/16)^k for k
// keys, all but sure for 200. Now the caller holding the most gives the
// room, wherever its shard: on either side, a caller holding one session
// keeps it while 200 keys make up three each, and the flood's own older
// ones go.
TEST_F(BoundedSessionsTest, MadeUpKeysTakeRoomFromEachOtherNotFromACallerHoldingFewer) {
  // Room for a few more sessions than the flood has keys, so that some
  // flooding key always holds more than the one kept.
  types::SettingsOverride wider{bounded(256)};
  constexpr int kKeys = 200;
  for (const Key::Side side : {Key::Side::Remote, Key::Side::ThisMachine}) {
    const bool remote = side == Key::Side::Remote;
    SCOPED_TRACE(remote ? "remote keys" : "keys of this machine");
    bind_here();
    const Key kept = key("kept-remote", "kept", Key::Side::Remote);
    remote_call(kept);

    std::vector<Key> flood;
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < kKeys; ++k) {
        flood.push_back(key((remote ? "made-up-" : "made-up-here-") + std::to_string(k),
                            "fresh-" + std::to_string(round), side));
        client::with_request_caller_key(flood.back(), [&] { sessions->count_context_call(); });
      }
    }
    EXPECT_TRUE(holds(kept));
    expect_here_bound();
    // The flooded side holds its bound, the other side its own untouched.
    EXPECT_EQ(sessions->session_count(), 256u + (remote ? 2u : 1u));
    // Each key's newest stays: what went was the keys' own older ones.
    for (int k = 0; k < kKeys; ++k) EXPECT_TRUE(holds(flood[2 * kKeys + k])) << k;
    for (const Key& k : flood) sessions->remove_session(k);
  }
}

// A session's last automatic binding was kept in a second table, ranked
// and evicted apart: a session that gave room to a flood left its binding
// behind, and the caller's next request in that session, a fresh one,
// found the binding of the one that went. The binding lives in the
// session's entry now, and goes and comes with it.
TEST_F(BoundedSessionsTest, ASessionsBindingGoesWithIt) {
  const Key older = key("holder", "s1", Key::Side::Remote);
  const Key newer = key("holder", "s2", Key::Side::Remote);
  remote_call(older);
  remote_call(newer);
  // The holder holds the most, so its least recently used gives first.
  for (int i = 0; i < 10; ++i) {
    const Key made_up = key("made-up-" + std::to_string(i), "fresh", Key::Side::Remote);
    client::with_request_caller_key(made_up, [&] { sessions->count_context_call(); });
  }
  EXPECT_FALSE(holds(older));
  EXPECT_TRUE(holds(newer));
  client::with_request_caller_key(
      newer, [&] { EXPECT_EQ(sessions->recent_init_result("/elsewhere"), binding); });
  // Asked last: the read opens the session afresh.
  client::with_request_caller_key(
      older, [&] { EXPECT_EQ(sessions->recent_init_result("/elsewhere"), std::nullopt); });
}

// A session of a caller who brought its own credential, whose calls the
// service only ever refused as unauthenticated, is not kept; one the
// service accepted a call in is kept through a later refusal; a caller
// without a credential of its own, one whose verified token has the
// service called with the process's credential, and the process itself,
// keep theirs.
TEST_F(BoundedSessionsTest, ASessionTheServiceOnlyRefusedIsNotKept) {
  bind_here();
  const Key refused = key("refused-key", "s", Key::Side::Remote);
  const Key accepted = key("accepted-key", "s", Key::Side::Remote);
  const Key keyless{Key::Kind::AnonymousHttp, "", "agent-session", Key::Side::ThisMachine};
  const Key token{Key::Kind::Jwt, "subject-1", "s", Key::Side::Remote};
  for (const Key& k : {refused, accepted, keyless, token}) remote_call(k);
  sessions->settle_session(refused, false, false);  // no call went out
  EXPECT_TRUE(holds(refused));
  sessions->settle_session(accepted, true, true);
  sessions->settle_session(accepted, false, true);
  sessions->settle_session(refused, false, true);
  sessions->settle_session(keyless, false, true);
  sessions->settle_session(token, false, true);
  sessions->settle_session(Key::local(), false, true);
  EXPECT_FALSE(holds(refused));
  EXPECT_TRUE(holds(accepted));
  EXPECT_TRUE(holds(keyless));
  EXPECT_TRUE(holds(token));
  EXPECT_EQ(sessions->snapshot_state().folder_path, "/own");
  // The refused key's next call starts afresh, with nothing of the one
  // that went.
  client::with_request_caller_key(
      refused, [&] { EXPECT_EQ(sessions->recent_init_result("/elsewhere"), std::nullopt); });
}

// A made-up key's session whose calls the gateway answers itself is
// neither accepted nor refused, so it was kept; with every key at one
// session the callers tied, and of the first few to reach that count the
// least recently used gave, a caller that came before the flood always
// among them. Now a session the service never accepted a call in gives
// first, and of callers holding as many the one that came last: on either
// side, callers that came before the flood keep theirs idle or read
// throughout, one the service accepted keeps it though it came after the
// flood filled the side, this machine's callers without a key keep all
// theirs, and the side holds its bound exactly.
TEST_F(BoundedSessionsTest, SessionsTheServiceNeverAcceptedGiveRoomFirstAndTheNewestOfThem) {
  for (const Key::Side side : {Key::Side::Remote, Key::Side::ThisMachine}) {
    const bool remote = side == Key::Side::Remote;
    SCOPED_TRACE(remote ? "remote keys" : "keys of this machine");
    sessions = make_manager(api);
    const Key idle = key("idle-victim", "s", side);
    const Key read = key("read-victim", "s", side);
    const Key late = key("late-victim", "s", side);
    std::vector<Key> kept = {idle, read};
    if (!remote) {
      // One caller without a key of its own, its sessions in the bound.
      for (int i = 0; i < 2; ++i) {
        kept.push_back(Key{Key::Kind::AnonymousHttp, "", "agent-" + std::to_string(i), side});
      }
    }
    // Each initializes as ChatGPT does, choosing the adaptive surface.
    const auto open = [&](const Key& k) {
      remote_call(k);
      client::with_request_caller_key(k, [&] { sessions->choose_adaptive_surface(true); });
    };
    const auto surface = [&](const Key& k) {
      return client::with_request_caller_key(k, [&] { return sessions->chosen_adaptive_surface(); });
    };
    for (const Key& k : kept) open(k);

    std::vector<Key> flood;
    const auto flood_with = [&](int calls) {
      for (int i = 0; i < calls; ++i) {
        flood.push_back(key("made-up-" + std::to_string(flood.size()), "fresh", side));
        remote_call(flood.back());
        // Answered by the gateway itself, or refused by the service.
        sessions->settle_session(flood.back(), false, flood.size() % 3 == 1);
        if (i % 5 == 0) {
          EXPECT_EQ(surface(read), true) << flood.size();
        }
        ASSERT_LE(sessions->session_count(), 8u) << flood.size();
      }
    };
    flood_with(60);
    ASSERT_FALSE(HasFatalFailure());
    // Came after the flood filled the side: the service accepts its call.
    open(late);
    sessions->settle_session(late, true, false);
    kept.push_back(late);
    flood_with(60);
    ASSERT_FALSE(HasFatalFailure());

    for (const Key& k : kept) EXPECT_EQ(surface(k), true) << k.text << " " << *k.session;
    std::size_t flood_kept = 0;
    for (const Key& k : flood) flood_kept += holds(k) ? 1 : 0;
    EXPECT_EQ(flood_kept, 8 - kept.size());
    EXPECT_TRUE(holds(flood.back()));
    client::with_request_caller_key(late, [&] {
      EXPECT_EQ(sessions->recent_init_result("/elsewhere"), binding);
    });
  }
}

// A side whose every session the service accepted keeps them all through
// a flood of made-up keys, each new session going at once; a key new to
// the table is kept once the service accepts its call, and a new session
// of a key it accepted before is kept as it comes, each taking the room of
// an accepted caller, the side within its bound throughout.
TEST_F(BoundedSessionsTest, ASideOfAcceptedSessionsLetsInOnlyCallersTheServiceAccepted) {
  std::vector<Key> accepted;
  for (int i = 0; i < 8; ++i) {
    accepted.push_back(key("accepted-" + std::to_string(i), "s", Key::Side::Remote));
    remote_call(accepted.back());
    sessions->settle_session(accepted.back(), true, false);
  }
  for (int i = 0; i < 40; ++i) {
    const Key made_up = key("made-up-" + std::to_string(i), "fresh", Key::Side::Remote);
    remote_call(made_up);
    EXPECT_FALSE(holds(made_up)) << i;
    EXPECT_EQ(sessions->session_count(), 8u);
  }
  for (const Key& k : accepted) EXPECT_TRUE(holds(k)) << k.text;

  // Its session went as it came in; the service's acceptance keeps one.
  const Key newcomer = key("newcomer", "s", Key::Side::Remote);
  remote_call(newcomer);
  EXPECT_FALSE(holds(newcomer));
  sessions->settle_session(newcomer, true, false);
  EXPECT_TRUE(holds(newcomer));
  EXPECT_EQ(sessions->session_count(), 8u);

  const Key second = key("accepted-0", "second", Key::Side::Remote);
  remote_call(second);
  EXPECT_TRUE(holds(second));
  EXPECT_TRUE(holds(accepted[0]));
  EXPECT_EQ(sessions->session_count(), 8u);
}

// Remote keys flooding at once, each with fresh session ids, beside the
// caller here reading its binding: it reads it every time, no key holds
// more than its share at any moment, and the remote side ends within its
// bound.
TEST_F(BoundedSessionsTest, ConcurrentRemoteFloodsKeepTheirBounds) {
  bind_here();
  constexpr int kKeys = 6;
  constexpr int kCalls = 300;
  std::barrier start(kKeys + 1);
  std::vector<std::thread> floods;
  for (int t = 0; t < kKeys; ++t) {
    floods.emplace_back([&, t] {
      start.arrive_and_wait();
      const std::string credential = "flood-" + std::to_string(t);
      for (int i = 0; i < kCalls; ++i) {
        remote_call(key(credential, "fresh-" + std::to_string(i), Key::Side::Remote));
        // Its newest and the one before it; never an older one of its own.
        if (i >= 2) {
          ASSERT_FALSE(holds(key(credential, "fresh-" + std::to_string(i - 2), Key::Side::Remote)))
              << credential << " " << i;
        }
      }
    });
  }
  start.arrive_and_wait();
  for (int round = 0; round < 200; ++round) {
    client::with_request_caller_key(
        here, [&] { ASSERT_EQ(sessions->snapshot_state().workspace_id, uuid(kWs)) << round; });
  }
  for (auto& t : floods) t.join();
  EXPECT_LE(sessions->session_count(), 2u + 8u);
  expect_here_bound();
}

TEST_F(SessionManagerTest, TeamScopeFollowsAccountAndPersonalFlag) {
  EXPECT_FALSE(sessions->team_scope_active());  // new session

  struct Case {
    const char* type;
    bool member;
    bool personal;
    bool disabled;
    bool active;
  };
  const Case cases[] = {
      {"individual", true, false, false, true},   {"DuAl", false, false, false, true},
      {"Team", false, false, false, true},        {"team", false, true, false, false},
      {"individual", false, false, false, false}, {"team", true, false, true, false},
  };
  for (const auto& c : cases) {
    sessions->set_account_state(types::AccountMode::Team, c.personal, account(c.type, c.member),
                                c.disabled);
    EXPECT_EQ(sessions->team_scope_active(), c.active) << c.type << c.member << c.personal;
  }

  sessions->set_account_state(types::AccountMode::Team, false, account("team", true), false);
  EXPECT_EQ(sessions->snapshot_state().team_context_user_id, account("", false).user_id);
  sessions->disable_team_context();
  auto s = sessions->snapshot_state();
  EXPECT_TRUE(s.personal_scope && s.team_context_disabled);
  EXPECT_FALSE(s.account_context->has_team_membership);
  EXPECT_EQ(s.account_context->selected_context, "personal");
  EXPECT_FALSE(sessions->team_scope_active());
  sessions->clear_team_context_disabled();
  EXPECT_FALSE(sessions->snapshot_state().team_context_disabled);

  // A context without a user keeps none; no context leaves the user id.
  auto anonymous = account("team", true);
  anonymous.user_id.reset();
  sessions->set_account_state(types::AccountMode::Auto, true, anonymous, false);
  EXPECT_FALSE(sessions->snapshot_state().team_context_user_id);
  sessions->set_account_state(types::AccountMode::Auto, true, account("team", true), false);
  sessions->set_account_state(types::AccountMode::Personal, true, std::nullopt, false);
  s = sessions->snapshot_state();
  EXPECT_FALSE(s.account_context);
  EXPECT_TRUE(s.team_context_user_id);
  EXPECT_EQ(s.account_mode, types::AccountMode::Personal);
}

TEST_F(SessionManagerTest, SnapshotIsADeepCopy) {
  sessions->set_relation_graph(sample_graph());
  sessions->set_account_state(types::AccountMode::Auto, true, account("team", true), false);
  const auto before = sessions->snapshot_state();
  sessions->set_relation_graph({});
  sessions->disable_team_context();
  EXPECT_EQ(before.relation_graph.size(), 6u);
  EXPECT_TRUE(before.account_context->has_team_membership);
  EXPECT_FALSE(before.team_context_disabled);
}

// A request run as one of a key the service accepted makes the key's
// session accepted as it comes, as a settle after it would: on a side of
// accepted sessions it is kept, where the same request unaccepted goes at
// once. The digest carried for one key steers no lookup of another, nor one
// of another manager's table.
TEST_F(BoundedSessionsTest, ARequestOfAnAcceptedKeyMakesItsSessionAccepted) {
  std::vector<Key> accepted;
  for (int i = 0; i < 8; ++i) {
    accepted.push_back(key("accepted-" + std::to_string(i), "s", Key::Side::Remote));
    remote_call(accepted.back());
    sessions->settle_session(accepted.back(), true, false);
  }
  const Key unvouched = key("unvouched", "s", Key::Side::Remote);
  const Key vouched = key("vouched", "s", Key::Side::Remote);
  for (const bool settled : {false, true}) {
    const Key& k = settled ? vouched : unvouched;
    sessions->with_digest_of(k, [&](const Key& held) {
      sessions->in_request_of(held, settled, [&] {
        sessions->choose_adaptive_surface(true);
        sessions->remember_init_result(binding, "/elsewhere");
      });
    });
    EXPECT_EQ(holds(k), settled) << k.text;
    EXPECT_EQ(sessions->session_count(), 8u);
  }
  client::with_request_caller_key(vouched, [&] {
    EXPECT_EQ(sessions->chosen_adaptive_surface(), true);
    EXPECT_EQ(sessions->recent_init_result("/elsewhere"), binding);
  });

  // Under the digest of one key, another key's writes and reads reach its
  // own session.
  sessions->with_digest_of(vouched, [&](const Key&) {
    client::with_request_caller_key(accepted[0], [&] {
      sessions->update_scope("/other", std::nullopt, std::nullopt);
      EXPECT_EQ(sessions->snapshot_state().folder_path, "/other");
    });
  });
  EXPECT_EQ(sessions->session_count(), 8u);
  client::with_request_caller_key(vouched, [&] {
    EXPECT_EQ(sessions->snapshot_state().folder_path, std::nullopt);
  });
  client::with_request_caller_key(accepted[0], [&] {
    EXPECT_EQ(sessions->snapshot_state().folder_path, "/other");
  });

  // Another manager hashes by its own table's key.
  const auto second = make_manager(api);
  sessions->in_request_of(vouched, true, [&] {
    second->choose_adaptive_surface(false);
    EXPECT_EQ(second->chosen_adaptive_surface(), false);
    EXPECT_EQ(sessions->chosen_adaptive_surface(), true);
  });
  EXPECT_TRUE(session::SessionManagerProbe::holds(*second, vouched));
  EXPECT_EQ(second->session_count(), 1u);
}

// Keys longer than the table hashes on the stack, and keys that differ
// only where the credential ends and the session begins, each keep a
// session of their own.
TEST_F(BoundedSessionsTest, LongKeysAndKeysSplitDifferentlyKeepTheirOwnSessions) {
  const std::string long_text(300, 'k');
  const std::vector<Key> keys = {
      key(long_text, std::string(128, 's'), Key::Side::Remote),
      key(long_text + "x", std::string(128, 's'), Key::Side::Remote),
      key("ab", "c", Key::Side::Remote),
      key("a", "bc", Key::Side::Remote),
  };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    client::with_request_caller_key(keys[i], [&] {
      sessions->update_scope("/repo-" + std::to_string(i), std::nullopt, std::nullopt);
    });
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(holds(keys[i])) << i;
    client::with_request_caller_key(keys[i], [&] {
      EXPECT_EQ(sessions->snapshot_state().folder_path, "/repo-" + std::to_string(i)) << i;
    });
    sessions->remove_session(keys[i]);
    EXPECT_FALSE(holds(keys[i])) << i;
  }
}

}  // namespace
}  // namespace qx::testing
