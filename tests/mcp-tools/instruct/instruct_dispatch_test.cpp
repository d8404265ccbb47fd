// The instruct tool against the fake's instruction store: the checks (and
// nothing sent after them), the scope each caller gets, the body of every
// action, what is read back from the replies, and the fixed replies that
// get and stats give for an empty or refused cache.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/flash_store.hpp"
#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/instruct/call.hpp"
#include "mcp-tools/domains/instruct/tool.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::Reply;
namespace replies = qx::testing::replies;

// Each id repeats its own digit, so a failed comparison shows which source a value came from: 1
// and 2 are passed or bound, 3 is a second workspace, 4 and 5 are configured defaults. All are in
// lowercase hyphenated form, the form the expected bodies are written in.
constexpr const char* kInstructWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kInstructPj = "22222222-2222-4222-8222-222222222222";
constexpr const char* kInstructWs2 = "33333333-3333-4333-8333-333333333333";
constexpr const char* kInstructDefaultWs = "44444444-4444-4444-8444-444444444444";
constexpr const char* kInstructDefaultPj = "55555555-5555-4555-8555-555555555555";

// gtest builds a new fixture object for each TEST_F, so bindings, defaults and stored entries set
// through it in one test are not there in the next. The helpers return failures as values or text
// instead of asserting, which lets a table row report its name along with the mismatch.
class InstructDispatchTest : public qx::testing::SessionFixture {
 protected:
  // A new tool is made on every call. What carries over between calls of one test lies behind the
  // handles api and sessions and in the fake, so a later call sees bindings and defaults set after
  // an earlier one.
  ToolOutcome call(json arguments) {
    auto tool = make_instruct_tool(InstructToolHandles{api, sessions});
    ToolContext context{.name = "instruct"};
    return tool->run(std::move(arguments), context);
  }
  // The same as a caller of the HTTP gateway.
  ToolOutcome remote_call(json arguments) {
    // The lambda captures arguments by reference and moves from it, so it may run once, and before
    // remote_call returns.
    return as_caller(types::CredentialKind::ApiKey, "remote-key",
                     [&] { return call(std::move(arguments)); });
  }

  // A null workspace or project leaves that half of the binding empty, as opposed to binding an
  // empty id. Non-null strings go through uuid() first, so a test passes the constants as they
  // are. Bind before the call that is meant to inherit.
  void bind_session(const char* session_id, const char* workspace, const char* project) {
    sessions->apply_init_scope("/work/checkout", std::nullopt, session_id,
                               workspace ? std::optional(uuid(workspace)) : std::nullopt,
                               project ? std::optional(uuid(project)) : std::nullopt);
  }
  // All three fields are written on every call: a nullopt argument clears a default set earlier in
  // the test, and leaving out gateway switches the mode back off. Tests that loop over cases rely
  // on this to start each round from known settings.
  void set_defaults(std::optional<std::string> workspace, std::optional<std::string> project,
                    bool gateway = false) {
    api.edit_config([&](types::ClientConfig& c) {
      c.default_workspace_id = workspace;
      c.default_project_id = project;
      c.gateway_mode = gateway;
    });
  }

  // An error comes back as "failed: ..." text, so comparing with an expected reply prints the real
  // error instead of dereferencing an empty outcome. Only the first content item is read, and
  // at(0) throws if there is none.
  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  // The counterpart of text_of for calls that must fail. Only a Validation error gives its bare
  // text; an unexpected success or another kind of error is turned into a different string, so one
  // comparison checks both that the call was refused and that the message is right.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded: " + text_of(outcome);
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
  // A failed call and a reply without structured content both give null. The result is a non-const
  // temporary, and indexing that with a missing key yields null without throwing, so a comparison
  // with null holds for an absent member as well as for one sent as null.
  static json content_of(const ToolOutcome& outcome) {
    if (!outcome || !outcome->structured_content) return nullptr;
    return outcome->structured_content->get();
  }
  // The one body the operation was sent in this test.
  json only_body(std::string_view operation) const {
    // EXPECT is used because an ASSERT macro needs a function returning void. With no request the
    // result is null, with several it is the last, and the failure is recorded either way. A test
    // using this may therefore send each checked operation only once.
    const auto bodies = flash->bodies(operation);
    EXPECT_EQ(bodies.size(), 1u) << operation;
    return bodies.empty() ? json(nullptr) : bodies.back();
  }

  // The initializer runs after the SessionFixture base is constructed, which is why it can use
  // fake.
  std::shared_ptr<qx::testing::FlashStore> flash = qx::testing::FlashStore::install(fake);
};

TEST_F(InstructDispatchTest, RefusalsSendNothing) {
  struct Case {
    json arguments;
    std::string message;
  };
  const std::string available =
      ". Available actions: bootstrap, get, push, ack, clear, stats, checkpoint, verify";
  // Rows with a bad action and good identifiers show what the tool does to the name: it is lowered
  // but not trimmed, so " get" stays unknown and its space appears in the message. A session id is
  // treated differently: three spaces count as missing. The last row has no workspace_id and still
  // gets as far as the action, so an absent workspace is not itself refused.
  const Case cases[] = {
      {{{"action", "get"}, {"workspace_id", ""}, {"session_id", "s"}}, "Invalid workspace_id"},
      {{{"action", "get"}, {"workspace_id", std::string(" ") + kInstructWs}, {"session_id", "s"}},
       "Invalid workspace_id"},
      {{{"action", "get"}, {"workspace_id", kInstructWs}, {"project_id", "abc"}, {"session_id", "s"}},
       "Invalid project_id"},
      {{{"action", "get"}, {"workspace_id", kInstructWs}, {"session_id", "   "}}, "session_id is required"},
      {{{"action", "get"}, {"workspace_id", kInstructWs}}, "session_id is required"},
      // The identifier checks come before the action is matched.
      {{{"action", "nope"}, {"workspace_id", "bad"}, {"session_id", "s"}}, "Invalid workspace_id"},
      {{{"action", " get"}, {"workspace_id", kInstructWs}, {"session_id", "s"}},
       "Unknown action:  get" + available},
      // Lowered as Unicode, not only ASCII.
      {{{"action", "\u00c0CK"}, {"session_id", "s"}}, "Unknown action: \u00e0ck" + available},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_of(call(c.arguments)), c.message) << c.arguments.dump();
  }
  // Checked once after the loop, so a single request from any row breaks it.
  EXPECT_EQ(fake.request_count(), 0u);
}

// One session is taken through all eight actions, and the order matters. Bootstrap gives version 1
// and push raises it to 2; stats, checkpoint and verify then report that 2. Get, ack and stats
// count the entries pushed before them, and clear comes last because the others need the state it
// removes.
TEST_F(InstructDispatchTest, ActionsAgainstTheStoreSendTheirBodies) {
  // The padded session id must reach every body as "sess-1". The get below passes it without
  // padding and still finds the entries, as both spellings end up as the same session.
  const json scope = {{"workspace_id", kInstructWs}, {"session_id", "  sess-1 "}};
  // Works on a copy of scope, so members added for one action do not leak into the next. The
  // update replaces a key that is already there.
  auto with = [&](json extra) {
    json arguments = scope;
    arguments.update(extra);
    return call(arguments);
  };

  EXPECT_EQ(text_of(with({{"action", "BOOTSTRAP"}})), "Session bootstrapped (version 1).");
  EXPECT_EQ(only_body("bootstrap"), (json{{"workspace_id", kInstructWs}, {"session_id", "sess-1"}}));

  // The third entry repeats the text of the first, hence accepted 2 and suppressed 1. All three
  // are still expected in the body: the suppression happens in the store, and the tool forwards
  // duplicates. Its "unknown" key is lost on the way because the input type has no such field.
  const ToolOutcome pushed = with(
      {{"action", "push"},
       {"increment_turn", true},
       {"entries",
        {{{"text", "use tabs"}},
         {{"text", "run tests"}, {"id", "e-tests"}, {"critical", true}, {"surface", true},
          {"source", "hook"}, {"metadata", {{"k", 1}}}},
         {{"text", "use tabs"}, {"unknown", "dropped"}}}}});
  EXPECT_EQ(text_of(pushed), "Pushed instruction entries (accepted 2, suppressed 1).");
  // Absent members are treated in two ways here. Optional members of an entry are left out of the
  // body altogether, as in {"text": "use tabs"}, while the top-level force_version_bump goes out
  // as an explicit null.
  EXPECT_EQ(only_body("push"),
            (json{{"workspace_id", kInstructWs},
                  {"session_id", "sess-1"},
                  {"entries",
                   {{{"text", "use tabs"}},
                    {{"text", "run tests"}, {"id", "e-tests"}, {"source", "hook"},
                     {"critical", true}, {"surface", true}, {"metadata", {{"k", 1}}}},
                    {{"text", "use tabs"}}}},
                  {"increment_turn", true},
                  {"force_version_bump", nullptr}}));
  EXPECT_EQ(content_of(pushed)["version"], 2);  // the service's reply, handed on

  // The same workspace in another of its forms; the project makes it a
  // project-scoped read.
  const ToolOutcome got = call({{"action", "get"},
                                {"workspace_id", "{11111111-1111-4111-8111-111111111111}"},
                                {"project_id", "urn:uuid:22222222-2222-4222-8222-222222222222"},
                                {"session_id", "sess-1"},
                                {"limit", 1}});
  // The store holds two entries at this point and limit 1 cuts the reply to one. The text lacks
  // the "workspace/global" wording because a project was passed.
  EXPECT_EQ(text_of(got), "Loaded 1 instruction entries.");
  // The braced and the urn:uuid: spellings were parsed and written back in plain hyphenated form,
  // so the service sees one spelling whatever the caller used.
  EXPECT_EQ(only_body("get"),
            (json{{"workspace_id", kInstructWs}, {"project_id", kInstructPj}, {"session_id", "sess-1"}, {"limit", 1}}));
  EXPECT_FALSE(content_of(got).contains("scope_status"));
  EXPECT_EQ(content_of(got)["entries"].size(), 1u);

  // Both ids are sent on, and the number in the text comes from the reply: the store knows e-tests
  // and not e-unknown, so 1 is reported.
  EXPECT_EQ(text_of(with({{"action", "ack"}, {"ids", {"e-tests", "e-unknown"}}})),
            "Acknowledged 1 instruction entries.");
  EXPECT_EQ(only_body("ack"),
            (json{{"workspace_id", kInstructWs}, {"session_id", "sess-1"}, {"ids", {"e-tests", "e-unknown"}}}));

  // Still 2 instructions after the ack, so acknowledging an entry does not take it out of this
  // count.
  EXPECT_EQ(text_of(with({{"action", "stats"}})), "Session stats loaded (version 2, instructions 2).");
  EXPECT_EQ(only_body("stats"), (json{{"workspace_id", kInstructWs}, {"session_id", "sess-1"}}));

  EXPECT_EQ(text_of(with({{"action", "checkpoint"}})), "Checkpoint saved (version 2).");
  EXPECT_EQ(only_body("checkpoint"), (json{{"workspace_id", kInstructWs}, {"session_id", "sess-1"}}));

  // Passes because 2 is the version the checkpoint above has just saved.
  EXPECT_EQ(text_of(with({{"action", "verify"}, {"expected_version", 2}})),
            "Checkpoint verification: passed (source: checkpoint).");
  EXPECT_EQ(only_body("verify"),
            (json{{"workspace_id", kInstructWs}, {"session_id", "sess-1"}, {"expected_version", 2}}));

  EXPECT_EQ(text_of(with({{"action", "clear"}})), "Cleared session instruction state.");
  EXPECT_EQ(only_body("clear"), (json{{"workspace_id", kInstructWs}, {"session_id", "sess-1"}}));

  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_TRUE(r.target.starts_with("/api/v1/flash/")) << r.target;
  }
  // One request for each of the eight actions: none of them makes an extra call, for example to
  // look up a scope.
  EXPECT_EQ(fake.request_count(), 8u);
}

// The request's workspace header comes from the body's workspace, ahead of
// the configured default, with debug logging off (the body's parsed copy then
// holds only the workspace) and on; a body without one leaves the header out.
TEST_F(InstructDispatchTest, WorkspaceHeaderFollowsTheBody) {
  // The level belongs to the process-wide default logger, so it is put back at the end to keep
  // later tests from running with debug output.
  const auto previous = spdlog::default_logger_raw()->level();
  for (const auto level : {spdlog::level::info, spdlog::level::debug}) {
    spdlog::set_level(level);
    // The default differs from the workspace passed below, so a header taken from the
    // configuration would show as the 4s id and not the 3s id.
    set_defaults(std::string(kInstructDefaultWs), std::nullopt);
    // Drops the requests of the previous round, so that sent holds this round's two and the
    // indexes below are right.
    fake.clear_requests();
    // The entries carry nested metadata to show that, at either log level, what goes over the wire
    // is the whole body and not a reduced copy of it.
    ASSERT_TRUE(call({{"action", "push"},
                      {"workspace_id", kInstructWs2},
                      {"session_id", "s"},
                      {"entries", {{{"text", "use tabs"}, {"metadata", {{"k", 1}}}}}}}));
    // With the default gone and no workspace in the arguments, neither source can supply a header
    // value for the second request.
    set_defaults(std::nullopt, std::nullopt);
    ASSERT_TRUE(call({{"action", "stats"}, {"session_id", "s"}}));
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("X-Workspace-Id"), std::optional<std::string>(kInstructWs2));
    EXPECT_EQ(json::parse(sent[0].body)["entries"],
              (json{{{"text", "use tabs"}, {"metadata", {{"k", 1}}}}}));
    EXPECT_EQ(sent[1].header("X-Workspace-Id"), std::nullopt);
    EXPECT_EQ(json::parse(sent[1].body)["workspace_id"], nullptr);
  }
  spdlog::set_level(previous);
}

// Leaving out entries or ids is no error: push and ack are sent with an empty list, and ack then
// reports 0. Absent single values such as limit or expected_version become null, so the body has
// the same members whatever the caller left out.
TEST_F(InstructDispatchTest, AbsentMembersGoOutAsNullsOrEmptyLists) {
  const json scope = {{"workspace_id", kInstructWs}, {"session_id", "s"}};
  auto with = [&](const char* action) {
    json arguments = scope;
    arguments["action"] = action;
    return call(arguments);
  };
  ASSERT_TRUE(with("push"));
  EXPECT_EQ(only_body("push"), (json{{"workspace_id", kInstructWs},
                                     {"session_id", "s"},
                                     {"entries", json::array()},
                                     {"increment_turn", nullptr},
                                     {"force_version_bump", nullptr}}));
  EXPECT_EQ(text_of(with("ack")), "Acknowledged 0 instruction entries.");
  EXPECT_EQ(only_body("ack"), (json{{"workspace_id", kInstructWs}, {"session_id", "s"}, {"ids", json::array()}}));
  ASSERT_TRUE(with("verify"));
  EXPECT_EQ(only_body("verify"),
            (json{{"workspace_id", kInstructWs}, {"session_id", "s"}, {"expected_version", nullptr}}));
  // Without a project the read is workspace-wide and says so.
  const ToolOutcome got = with("get");
  EXPECT_EQ(only_body("get"),
            (json{{"workspace_id", kInstructWs}, {"project_id", nullptr}, {"session_id", "s"}, {"limit", nullptr}}));
  // The count is 0 because the push above carried no entries. The text stops after saying why
  // entries were withheld; the advice to pass project_id is found only in scope_hint.
  EXPECT_EQ(text_of(got),
            "Loaded 0 workspace/global instruction entries. Project-scoped entries were "
            "intentionally withheld because project_id was omitted.");
  EXPECT_EQ(content_of(got)["scope_status"], "workspace_only");
  EXPECT_EQ(content_of(got)["scope_hint"],
            "Project-scoped entries were intentionally withheld because project_id was omitted. "
            "Pass the project_id returned by init/context; reconnect if the current client schema "
            "does not expose it.");
}

// Calls resolve_instruct_scope directly with a snapshot and a config, so it needs no client,
// session manager or fake. The rows fix the precedence: an explicit argument first, then the
// session's binding, then the configured default, and inheritance only for a caller without a
// request credential whose own session id matches.
TEST(InstructScopeRules, WhoInheritsWhat) {
  // Dereferences the parse result unchecked, so it takes only well-formed ids such as the
  // constants above.
  auto id = [](const char* text) { return std::optional(*types::Uuid::parse(text)); };
  const std::optional<types::Uuid> none;
  struct Case {
    const char* name;
    std::optional<types::Uuid> workspace_arg, project_arg;
    const char* session_id;                      // the caller's session, none: unnamed
    std::optional<types::Uuid> bound_ws, bound_pj;  // the session's binding
    std::optional<std::string> default_ws, default_pj;
    bool credential;
    InstructScope expected;
  };
  const std::string dws = kInstructDefaultWs;
  const std::string dpj = kInstructDefaultPj;
  // A project is inherited only along with its own workspace. With 1s and 2s bound, passing the 3s
  // workspace gives no project at all: neither the bound 2s nor the default 5s is paired with it.
  // Passing the 4s default workspace on an unbound session does bring the 5s project. A different
  // or unnamed session, or a credential, blocks the defaults too, not just the binding. Workspace
  // and project can come from different sources: a binding with only project 2s is completed by
  // default workspace 4s.
  const Case cases[] = {
      {"bound session, nothing passed", none, none, "s", id(kInstructWs), id(kInstructPj), dws, dpj, false, {id(kInstructWs), id(kInstructPj)}},
      {"bound session, its workspace", id(kInstructWs), none, "s", id(kInstructWs), id(kInstructPj), dws, dpj, false, {id(kInstructWs), id(kInstructPj)}},
      {"bound session, another workspace", id(kInstructWs2), none, "s", id(kInstructWs), id(kInstructPj), dws, dpj, false, {id(kInstructWs2), none}},
      {"explicit project wins", id(kInstructWs2), id(kInstructPj), "s", id(kInstructWs), none, dws, dpj, false, {id(kInstructWs2), id(kInstructPj)}},
      {"another session id", none, none, "other", id(kInstructWs), id(kInstructPj), dws, dpj, false, {none, none}},
      {"another session id, explicit", id(kInstructWs2), none, "other", id(kInstructWs), id(kInstructPj), dws, dpj, false, {id(kInstructWs2), none}},
      {"unnamed session", none, none, nullptr, id(kInstructWs), id(kInstructPj), dws, dpj, false, {none, none}},
      {"remote caller", none, none, "s", id(kInstructWs), id(kInstructPj), dws, dpj, true, {none, none}},
      {"unbound session falls to defaults", none, none, "s", none, none, dws, dpj, false,
       {id(kInstructDefaultWs), id(kInstructDefaultPj)}},
      {"project-only binding keeps it", none, none, "s", none, id(kInstructPj), dws, dpj, false, {id(kInstructDefaultWs), id(kInstructPj)}},
      {"default workspace passed", id(kInstructDefaultWs), none, "s", none, none, dws, dpj, false,
       {id(kInstructDefaultWs), id(kInstructDefaultPj)}},
      {"other workspace, no binding", id(kInstructWs2), none, "s", none, none, dws, dpj, false, {id(kInstructWs2), none}},
      {"no defaults at all", none, none, "s", none, none, std::nullopt, std::nullopt, false, {none, none}},
  };
  for (const Case& c : cases) {
    session::SessionSnapshot snapshot;
    // Left unset for a null, which is the unnamed session of the table and not the same as an
    // empty id.
    if (c.session_id != nullptr) snapshot.session_id = c.session_id;
    snapshot.workspace_id = c.bound_ws;
    snapshot.project_id = c.bound_pj;
    types::ClientConfig config;
    config.default_workspace_id = c.default_ws;
    config.default_project_id = c.default_pj;
    // The requested session is "s" in every row, so the session_id column alone decides whether
    // the caller's session matches.
    const InstructScope scope = resolve_instruct_scope({.workspace_id = c.workspace_arg,
                                                        .project_id = c.project_arg,
                                                        .session_id = "s",
                                                        .session = snapshot,
                                                        .config = config,
                                                        .request_has_credential = c.credential});
    EXPECT_EQ(scope, c.expected) << c.name;
  }
}

// Checks through the whole tool what the scope table checks on the function alone: the binding
// made by bind_session must end up in the request body.
TEST_F(InstructDispatchTest, LocalSessionBindingReachesTheRequest) {
  bind_session("sess-1", kInstructWs, kInstructPj);
  ASSERT_TRUE(call({{"action", "bootstrap"}, {"workspace_id", kInstructWs}, {"session_id", "sess-1"}}));
  // The leading space must be trimmed before the id is compared with the bound session; otherwise
  // the two would differ and nothing would be inherited.
  ASSERT_TRUE(call({{"action", "get"}, {"session_id", " sess-1"}}));
  ASSERT_TRUE(call({{"action", "get"}, {"workspace_id", kInstructWs2}, {"session_id", "sess-1"}}));
  // Holds only the bodies of get, so the bootstrap does not shift the indexes: 0 is the read that
  // inherits, 1 the one naming another workspace.
  const auto bodies = flash->bodies("get");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["workspace_id"], kInstructWs);
  EXPECT_EQ(bodies[0]["project_id"], kInstructPj);
  EXPECT_EQ(bodies[1]["workspace_id"], kInstructWs2);
  // bodies is const, and indexing a const json requires the key to exist. It does, because get
  // sends an absent project_id as null.
  EXPECT_EQ(bodies[1]["project_id"], nullptr);

  // Another session id inherits nothing: no scope, nothing sent.
  fake.clear_requests();
  // The tool answers this itself. A get without a scope workspace is not sent, whereas stats in
  // the same position is sent with whatever workspace the body can name.
  const ToolOutcome other = call({{"action", "get"}, {"session_id", "sess-2"}});
  EXPECT_EQ(content_of(other)["scope_status"], "missing");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(InstructDispatchTest, RemoteGetWithoutWorkspaceFailsClosed) {
  // Both possible sources, the defaults here and the binding below, are filled in with usable ids.
  // The missing scope can then only come from the tool refusing to use them for a remote caller.
  set_defaults(kInstructDefaultWs, kInstructDefaultPj, true);
  bind_session("sess-1", kInstructWs, kInstructPj);
  const ToolOutcome outcome = remote_call({{"action", "get"}, {"session_id", "sess-1"}});
  EXPECT_EQ(text_of(outcome),
            "Loaded 0 instruction entries. No workspace scope is initialized. Run "
            "init(folder_path=\"...\") to enable instruction delivery for this session.");
  EXPECT_EQ(content_of(outcome)["scope_status"], "missing");
  EXPECT_EQ(content_of(outcome)["workspace_id"], nullptr);
  EXPECT_EQ(fake.request_count(), 0u);
}

// Without a scope workspace the body names the configured default locally,
// and no workspace at all in the HTTP role.
TEST_F(InstructDispatchTest, BodyWorkspaceWithoutScope) {
  // gateway is the configured role of the process and remote is how the single call arrives. They
  // vary separately, and the last row shows that the role alone is enough to keep the default out
  // of the body.
  struct Case {
    const char* name;
    std::optional<std::string> default_ws;
    bool gateway;
    bool remote;
    json sent;
  };
  const Case cases[] = {
      {"stdio with a default", kInstructDefaultWs, false, false, kInstructDefaultWs},
      {"stdio without a default", std::nullopt, false, false, nullptr},
      {"HTTP role, remote caller", kInstructDefaultWs, true, true, nullptr},
      {"HTTP role, local call", kInstructDefaultWs, true, false, nullptr},
  };
  // The store keeps bodies from earlier rounds, so the expected size grows by one each time and
  // back() is the body of the current row.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    set_defaults(c.default_ws, std::nullopt, c.gateway);
    const json arguments = {{"action", "stats"}, {"session_id", "unbound"}};
    const ToolOutcome outcome = c.remote ? remote_call(arguments) : call(arguments);
    const auto bodies = flash->bodies("stats");
    ASSERT_EQ(bodies.size(), ++sent) << c.name;
    EXPECT_EQ(bodies.back()["workspace_id"], c.sent) << c.name;
    // The store knows no such session: an empty cache, not an error.
    EXPECT_TRUE(outcome) << c.name << ": " << text_of(outcome);
    // "missing" is expected even in the row whose body names the default: the status follows the
    // resolved scope, and a default filled in for the body does not count as one.
    EXPECT_EQ(content_of(outcome)["scope_status"], "missing") << c.name;
  }
}

TEST_F(InstructDispatchTest, GetAndStatsTurnServiceRefusalsIntoFixedReplies) {
  struct Case {
    int status;
    const char* get_status;    // scope_status of the get reply, none: the call fails
    const char* stats_status;  // likewise for stats
  };
  // 404 and 422 are taken as a cache with nothing in it, 401 and 403 as lost access to the
  // workspace. For 500 and 429 there is no fixed reply, since reporting an empty cache would hide
  // a passing failure.
  const Case cases[] = {
      {404, "empty", "empty"}, {422, "empty", "empty"}, {401, "drift", "drift"},
      {403, "drift", "drift"}, {500, nullptr, nullptr}, {429, nullptr, nullptr},
  };
  const json get_args = {{"action", "get"}, {"workspace_id", kInstructWs}, {"project_id", kInstructPj}, {"session_id", "s"}};
  const json stats_args = {{"action", "stats"}, {"workspace_id", kInstructWs}, {"session_id", "s"}};
  for (const Case& c : cases) {
    // Replaces the status of the previous round and applies to every operation, so get and stats
    // meet the same refusal.
    flash->fail("*", c.status);
    const ToolOutcome got = call(get_args);
    const ToolOutcome stats = call(stats_args);
    // The pairs hold pointers so that both outcomes go through the same checks without being
    // copied.
    for (const auto& [outcome, expected] : {std::pair{&got, c.get_status}, std::pair{&stats, c.stats_status}}) {
      if (expected == nullptr) {
        ASSERT_FALSE(*outcome) << c.status;
        // The typed error must survive: 429 has its own alternative, RateLimited, while 500
        // arrives as Http.
        const bool kept = c.status == 429 ? outcome->error().get<types::ClientError::RateLimited>() != nullptr
                                          : outcome->error().get<types::ClientError::Http>() != nullptr;
        EXPECT_TRUE(kept) << c.status << ": " << types::to_string(outcome->error());
        continue;
      }
      ASSERT_TRUE(*outcome) << c.status << ": " << types::to_string(outcome->error());
      EXPECT_FALSE((*outcome)->is_error);
      EXPECT_EQ(content_of(*outcome)["scope_status"], expected) << c.status;
      EXPECT_EQ(content_of(*outcome)["workspace_id"], kInstructWs) << c.status;
    }
    // Only get is checked for a project, since stats_args has none. A 401 gives "Loaded 0
    // instruction entries (workspace access drift)." and a 404 gives "Loaded 0 instruction
    // entries." with the full stop straight after.
    if (c.get_status != nullptr) {
      EXPECT_EQ(content_of(got)["project_id"], kInstructPj);
      EXPECT_TRUE(text_of(got).starts_with(std::string("Loaded 0 instruction entries") +
                                           (c.status == 401 || c.status == 403 ? " (workspace access drift)." : ".")))
          << text_of(got);
    }
  }
  // The other actions report the service's error as it came.
  flash->fail("*", 404);
  // Meets the same 404 that get and stats turn into an empty cache, and must fail with it.
  const ToolOutcome bootstrap = call({{"action", "bootstrap"}, {"workspace_id", kInstructWs}, {"session_id", "s"}});
  ASSERT_FALSE(bootstrap);
  const auto* http = bootstrap.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->code, types::ApiErrorCode::NotFound);
}

TEST_F(InstructDispatchTest, NetworkFailureOfGetIsAnError) {
  // Takes the place of the store's handler for this path. The connection ends without a status, so
  // there is nothing to map to "empty" or "drift", and the error must not be an Http one either.
  fake.route("POST", "/api/v1/flash/get", replies::dropped());
  const ToolOutcome outcome =
      call({{"action", "get"}, {"workspace_id", kInstructWs}, {"project_id", kInstructPj}, {"session_id", "s"}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().get<types::ClientError::Http>(), nullptr) << types::to_string(outcome.error());
}

TEST_F(InstructDispatchTest, RepliesShortOfWhatIsReadCountZero) {
  struct Case {
    const char* action;
    const char* reply;
    const char* text;
  };
  // A count is used only if it is a non-negative integer: 2.5, "3" and -1 all read as 0. The
  // largest unsigned 64-bit value must print in full, which a detour through a signed or floating
  // type would spoil. For verify only the boolean true passes, so "yes" fails, and an absent
  // source reads "unknown". An object under entries counts as 0 even though it has a member.
  const Case cases[] = {
      {"bootstrap", R"({"version":2.5})", "Session bootstrapped (version 0)."},
      {"bootstrap", R"({"version":"3"})", "Session bootstrapped (version 0)."},
      {"push", R"({"accepted":3})", "Pushed instruction entries (accepted 3, suppressed 0)."},
      {"push", R"({"accepted":-1,"suppressed":2})", "Pushed instruction entries (accepted 0, suppressed 2)."},
      {"ack", R"({})", "Acknowledged 0 instruction entries."},
      {"stats", R"([1,2])", "Session stats loaded (version 0, instructions 0)."},
      {"checkpoint", R"({"version":18446744073709551615})", "Checkpoint saved (version 18446744073709551615)."},
      {"verify", R"({"verified":true,"source":"cache"})", "Checkpoint verification: passed (source: cache)."},
      {"verify", R"({"verified":"yes"})", "Checkpoint verification: failed (source: unknown)."},
      {"verify", R"({"verified":false,"source":""})", "Checkpoint verification: failed (source: )."},
      {"get", R"({"entries":{"a":1}})", "Loaded 0 instruction entries."},
  };
  for (const Case& c : cases) {
    // The canned reply bypasses the store, and routing the same path again replaces the reply of
    // an earlier row. The project_id in the call keeps the get row on its plain wording.
    fake.route("POST", std::string("/api/v1/flash/") + c.action, replies::json(c.reply));
    const ToolOutcome outcome =
        call({{"action", c.action}, {"workspace_id", kInstructWs}, {"project_id", kInstructPj}, {"session_id", "s"}});
    EXPECT_EQ(text_of(outcome), c.text) << c.action << " " << c.reply;
  }
}

TEST_F(InstructDispatchTest, GetReplyShapesWithoutProject) {
  fake.route("POST", "/api/v1/flash/get",
             replies::json(R"({"entries":[{"id":"a"},{"id":"b"}],"scope_status":"full","version":4})"));
  const ToolOutcome object = call({{"action", "get"}, {"workspace_id", kInstructWs}, {"session_id", "s"}});
  EXPECT_EQ(text_of(object),
            "Loaded 2 workspace/global instruction entries. Project-scoped entries were "
            "intentionally withheld because project_id was omitted.");
  const json content = content_of(object);
  // The tool adds its scope members to the service's object and leaves entries and version as they
  // came.
  EXPECT_EQ(content["entries"], json::parse(R"([{"id":"a"},{"id":"b"}])"));
  EXPECT_EQ(content["version"], 4);
  EXPECT_EQ(content["scope_status"], "workspace_only");  // replaces the service's
  EXPECT_TRUE(content["scope_hint"].is_string());

  // An array is counted as nothing and left as it is, wrapped for the
  // structured content.
  fake.route("POST", "/api/v1/flash/get", replies::json(R"([{"id":"a"}])"));
  // A bare array has no place for scope_status or scope_hint, so the content is the array under
  // "items" and nothing else, while the text still gets the wording for an omitted project.
  const ToolOutcome array = call({{"action", "get"}, {"workspace_id", kInstructWs}, {"session_id", "s"}});
  EXPECT_TRUE(text_of(array).starts_with("Loaded 0 workspace/global instruction entries."));
  EXPECT_EQ(content_of(array), json::parse(R"({"items":[{"id":"a"}]})"));
}

TEST_F(InstructDispatchTest, StructuredContentSwitchOffLeavesTheText) {
  qx::testing::ScopedSettings settings;
  settings.set("QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "0");
  const ToolOutcome outcome = call({{"action", "bootstrap"}, {"workspace_id", kInstructWs}, {"session_id", "s"}});
  // Safe to read before the ASSERT because text_of copes with a failed outcome; the arrow access
  // further down does not.
  EXPECT_EQ(text_of(outcome), "Session bootstrapped (version 1).");
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->structured_content.has_value());
}

}  // namespace
}  // namespace qx::tools
