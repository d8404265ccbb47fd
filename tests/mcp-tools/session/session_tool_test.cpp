/*
 * Checks how the session tool chooses an action, refuses bad arguments and hands a rebuilt
 * argument record to another tool. `SessionToolFixture` puts fake targets behind the tool; they
 * store each call in `forwarded`, so most tests look there and expect no HTTP traffic. A call
 * passes through decoding, the project step, action selection and required arguments before it is
 * forwarded, and the tables follow that path. Table tests build a new fixture for each row, so
 * recorded calls do not carry over. The last test uses the real targets instead of the fakes.
 */
#include "mcp-tools/domains/session/session_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "support/test_client.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/session/session_description.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kWorkspace = "11111111-1111-4111-8111-111111111111";
// `add_children` gives this one id to all children, so a test can tell that a child was matched,
// but not which one.
constexpr const char* kChildProject = "44444444-4444-4444-8444-444444444444";
constexpr std::string_view kNotBuilt = "`session` is not available in this build";

// Folds the whole outcome into one string, so a single comparison checks both the kind of error
// and its text. A success or another kind of error yields wording that differs from the expected
// messages and says what happened instead.
std::string validation_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

// Works like `validation_text`, but for errors raised by a tool.
std::string tool_error_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* tool = outcome.error().get<types::ClientError::Tool>();
  return tool ? tool->text : "other error: " + types::to_string(outcome.error());
}

// The size check comes first because `front()` on an empty vector is undefined behaviour. `get_if`
// yields null for an item of another kind, which is then reported in words rather than
// dereferenced.
std::string reply_text(const ToolOutcome& outcome) {
  if (!outcome.ok()) return "failed: " + types::to_string(outcome.error());
  const auto& content = outcome.value().content;
  if (content.size() != 1) return "not one content item";
  const auto* text = std::get_if<types::ContentItem::Text>(&content.front().item);
  return text ? text->text : "not a text item";
}

// The message is the same for all errors built here; the tests using it vary only the status and
// code.
types::ClientError http_error(std::uint16_t status, types::ApiErrorCode code) {
  return types::ClientError(types::ClientError::Http{status, "refused", code, std::nullopt});
}

// What the session tool handed on, per call.
struct Forwarded {
  ForwardTarget target;
  // The handles this target was built with. A pointer is null where the target is not given that
  // handle.
  ForwardTargetDeps deps;
  json arguments;
};

// A session tool on the fake service whose forwarded targets are fakes that
// record their arguments and answer with `answer`.
struct SessionToolFixture {
  // Members are initialised in the order declared here, whatever the constructor's list says. The
  // client needs the URL of `fake`, and `sessions` needs the client, so moving them would read an
  // object before it exists.
  qx::testing::FakeService fake;
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ProductLayer> product = std::make_shared<NoopProductLayer>();
  std::vector<Forwarded> forwarded;
  // Left empty, a fake target answers "forwarded". It is read when the target is called, so a test
  // can set it after building the fixture.
  std::function<ToolOutcome(json)> answer;

  // Static, because the constructor calls it while the fixture's members are still being built.
  // Client and session manager both take their settings from it and so point at the same fake
  // service.
  static types::ClientConfig config_for(const qx::testing::FakeService& service) {
    return qx::testing::fake_client_config(service.base_url());
  }

  SessionToolFixture()
      : client(client::new_mcp_client(config_for(fake)).value()),
        sessions(std::make_shared<session::SessionManager>(client, config_for(fake))) {}

  // The graph is keyed by child name, which is what `target_project` is matched against. Once it
  // is set, the session counts as started from a multi-project parent.
  void add_children(std::initializer_list<const char*> names) {
    session::RelationGraph graph;
    for (const char* name : names) {
      graph[name] = session::RelationEntry{kChildProject, name, std::string("/work/") + name,
                                           session::RelationKind::Child};
    }
    sessions->set_relation_graph(std::move(graph));
  }

  // Builds a new tool each time. The builder and the fake's handler hold a raw `this`, so the
  // fixture has to outlive the tools made here.
  std::shared_ptr<BoundTool> tool() {
    SessionToolHandles handles{client, sessions, product};
    handles.make_target = [this](ForwardTarget target, ForwardTargetDeps deps) -> ToolHandle {
      auto fake_target =
          testing::fake_tool(std::string(forward_target_name(target)), ToolCategory::Session);
      // `target` and `deps` are captured by value, because the handler runs after the builder has
      // returned and its parameters are gone.
      fake_target->handler = [this, target, deps](json arguments) -> ToolOutcome {
        // Stores a copy of the arguments. This must come before the move into `answer` below, or
        // the record could be left empty.
        forwarded.push_back({target, deps, arguments});
        if (answer) return answer(std::move(arguments));
        return types::ToolResult{{types::ContentItem::text("forwarded")}, std::nullopt, false};
      };
      return fake_target;
    };
    return make_session_tool(std::move(handles));
  }

  // The tool is dropped after the call, so whatever lasts from one call to the next is held by the
  // fixture: the session manager, the graph and `forwarded`.
  ToolOutcome call(json arguments) { return tool()->call(std::move(arguments)); }
};

TEST(SessionTool, Definition) {
  const ToolDefinition& d = session_tool_definition();
  EXPECT_EQ(d.name, "session");
  EXPECT_EQ(d.title, "Session Operations");
  EXPECT_EQ(d.description, SESSION_TOOL_DESCRIPTION);
  // `size()` counts bytes, not characters, so the dash in the text counts as three in UTF-8. An
  // edit to the description that changes its length has to change this number too.
  EXPECT_EQ(d.description.size(), 3097u);
  EXPECT_EQ(d.description.find('\n'), std::string::npos);
  EXPECT_TRUE(d.description.starts_with("Session and memory management — NOT for codebase"));
  EXPECT_TRUE(d.description.ends_with(
      "Suggested rules actions: list_suggested_rules, suggested_rule_action, "
      "suggested_rules_stats."));
  EXPECT_FALSE(d.read_only);
  EXPECT_TRUE(d.destructive);
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_FALSE(d.idempotent);
  EXPECT_FALSE(d.long_running);
  EXPECT_TRUE(d.open_world);
  EXPECT_EQ(d.category, ToolCategory::Session);
  // Compares addresses: the definition is one shared object, not a new one for each call.
  EXPECT_EQ(&session_tool_definition(), &d);
  EXPECT_EQ(find_declared_tool("session"), &SESSION_TOOL);
}

TEST(SessionTool, ActionSelection) {
  // Matching ignores case but does not trim, so "RECALL" is found and " recall" is not.
  // `capture_retroactive` is a second name for `retro_capture`.
  EXPECT_EQ(session_action_of("RECALL"), SessionAction::recall);
  EXPECT_EQ(session_action_of("capture_retroactive"), SessionAction::retro_capture);
  EXPECT_EQ(session_action_of("Capture_Retroactive"), SessionAction::retro_capture);
  EXPECT_EQ(session_action_of(" recall"), std::nullopt);
  EXPECT_EQ(session_action_of(""), std::nullopt);
  // Full Unicode lower-casing: the Kelvin sign is a k.
  EXPECT_EQ(session_action_of("\u212Aeep"), std::nullopt);
  EXPECT_EQ(session_action_of("SUGGESTED_RULES_STATS"), SessionAction::suggested_rules_stats);
  // Ties a name's position in the schema list to the value of its enumerator. Adding an action to
  // one of them, or at different places in the two, shifts the later entries and fails here.
  for (std::size_t i = 0; i < SESSION_SCHEMA_ACTIONS.size(); ++i) {
    EXPECT_EQ(session_action_of(SESSION_SCHEMA_ACTIONS[i]), static_cast<SessionAction>(i));
  }

  const std::string message = unknown_session_action_message(" Recall");
  // The fixed wording takes 455 bytes and the action is added exactly as sent. " Recall" keeps its
  // blank, which gives the two spaces after the colon below.
  EXPECT_EQ(message.size(), 455u + std::string(" Recall").size());
  EXPECT_TRUE(message.starts_with("Unknown action:  Recall. Use 'capture', 'retro_capture', "));
  EXPECT_TRUE(
      message.ends_with("'list_suggested_rules', 'suggested_rule_action', or "
                        "'suggested_rules_stats'."));
}

TEST(SessionTool, RefusalsComeInStepOrderAndNothingIsForwarded) {
  struct Case {
    const char* label;
    json arguments;
    bool children;
    std::string message;
  };
  // Several rows carry two faults to show which is reported first. The bad `limit` wins over the
  // unknown action "nope", and so does a `target_project` that cannot be resolved. The target is
  // trimmed before it is quoted, so " api " appears as 'api', while an unknown action keeps its
  // blanks. The remaining rows each lack the one argument that their action requires.
  const Case cases[] = {
      {"decoding before an unknown action",
       {{"action", "nope"}, {"limit", "x"}},
       false,
       R"(invalid type: string "x", expected i64)"},
      {"missing action", {{"query", "q"}}, false, "missing field `action`"},
      {"target without a multi-project parent",
       {{"action", "nope"}, {"target_project", " api "}},
       false,
       "target_project 'api' requires init from a multi-project parent folder first"},
      {"unknown child, names sorted",
       {{"action", "recall"}, {"target_project", "zzz"}},
       true,
       "Unknown target_project 'zzz'. Available child projects: api, web"},
      {"unknown action quoted as sent",
       {{"action", " recall"}},
       false,
       unknown_session_action_message(" recall")},
      {"empty action", {{"action", ""}}, false, unknown_session_action_message("")},
      {"recall without a query", {{"action", "recall"}}, false, "query is required"},
      {"delta without since", {{"action", "DELTA"}}, false, "since is required"},
      {"compress without content", {{"action", "compress"}}, false, "content is required"},
      {"remember without content", {{"action", "remember"}}, false, "content is required"},
      {"smart_search without a query", {{"action", "smart_search"}}, false, "query is required"},
      {"decision_trace without a query",
       {{"action", "decision_trace"}},
       false,
       "query is required"},
      {"capture_plan without a title", {{"action", "capture_plan"}}, false, "title is required"},
  };
  for (const Case& c : cases) {
    SessionToolFixture f;
    // Added as web, then api, so the "api, web" in the expected message shows that the names are
    // sorted and not listed in the order given.
    if (c.children) f.add_children({"web", "api"});
    EXPECT_EQ(validation_text(f.call(c.arguments)), c.message) << c.label;
    EXPECT_TRUE(f.forwarded.empty()) << c.label;
    // Refusals are settled locally: neither a target nor the service is reached.
    EXPECT_EQ(f.fake.request_count(), 0u) << c.label;
  }
}

TEST(SessionTool, ForwardsWriteTheTargetsWholeRecord) {
  struct Case {
    json arguments;
    ForwardTarget target;
    json record;
  };
  // JSON comparison tells a null from a missing key, so each record lists all the keys its target
  // receives. Optional arguments not given are written as null, and those the target does not take
  // are dropped, such as the `query` sent with delta. Lists may arrive as JSON text: `["g"]`
  // becomes an array, and "[]" becomes an empty array, not null. Blanks and a limit of -1 are
  // handed on as they are. A task is filled up with nulls, while a step keeps just the keys it was
  // given.
  const Case cases[] = {
      {{{"action", "delta"}, {"since", "2026-01-01T00:00:00Z"}, {"query", "q"}},
       ForwardTarget::session_delta,
       {{"since", "2026-01-01T00:00:00Z"},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"limit", nullptr}}},
      // An empty query is handed on; recall takes neither limit nor session.
      {{{"action", "Recall"},
        {"query", ""},
        {"limit", 3},
        {"session_id", "s"},
        {"include_related", false}},
       ForwardTarget::session_recall,
       {{"query", ""},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"include_related", false},
        {"include_decisions", nullptr}}},
      {{{"action", "summary"}, {"query", "q"}, {"max_tokens", 500}, {"workspace_id", " w "}},
       ForwardTarget::session_summary,
       {{"max_tokens", 500}, {"workspace_id", " w "}, {"project_id", nullptr}}},
      {{{"action", "compress"}, {"content", " c "}, {"extract_types", {"decisions"}}},
       ForwardTarget::session_compress,
       {{"content", " c "},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"extract_types", {"decisions"}}}},
      {{{"action", "remember"}, {"content", "c"}, {"importance", "high"}, {"await_indexing", true}},
       ForwardTarget::session_remember,
       {{"content", "c"},
        {"importance", "high"},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"await_indexing", true}}},
      {{{"action", "smart_search"}, {"query", "q"}, {"limit", -1}, {"include_decisions", true}},
       ForwardTarget::session_smart_search,
       {{"query", "q"},
        {"include_related", nullptr},
        {"include_decisions", true},
        {"limit", -1},
        {"workspace_id", nullptr},
        {"project_id", nullptr}}},
      {{{"action", "decision_trace"}, {"query", "q"}, {"include_impact", true}},
       ForwardTarget::session_decision_trace,
       {{"query", "q"},
        {"include_impact", true},
        {"limit", nullptr},
        {"workspace_id", nullptr},
        {"project_id", nullptr}}},
      {{{"action", "restore_context"},
        {"snapshot_id", "snap"},
        {"max_snapshots", 2},
        {"session_id", "s"},
        {"trigger", "manual_post_compact"},
        {"include_durable_context", false}},
       ForwardTarget::session_restore_context,
       {{"snapshot_id", "snap"},
        {"max_snapshots", 2},
        {"session_id", "s"},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"trigger", "manual_post_compact"},
        {"include_durable_context", false}}},
      {{{"action", "capture_plan"},
        {"title", "P"},
        {"goals", R"(["g"])"},
        {"steps", json::array({{{"id", "s1"}, {"title", "T"}, {"order", 1}}})},
        {"tasks", json::array({{{"title", "t"}, {"plan_step_id", "s1"}}})},
        {"linked_items", json::array({{{"kind", "doc"}, {"id", "d"}}})},
        {"is_personal", true}},
       ForwardTarget::capture_plan,
       {{"title", "P"},
        {"description", nullptr},
        {"goals", {"g"}},
        {"steps", {{{"id", "s1"}, {"title", "T"}, {"order", 1}}}},
        {"tasks",
         {{{"title", "t"},
           {"description", nullptr},
           {"priority", nullptr},
           {"task_status", nullptr},
           {"plan_step_id", "s1"},
           {"tags", nullptr},
           {"order", nullptr}}}},
        {"create_tasks", nullptr},
        {"tags", nullptr},
        {"linked_items", {{{"kind", "doc"}, {"id", "d"}}}},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"is_personal", true}}},
      {{{"action", "get_plan"}, {"title", "P"}, {"include_tasks", false}},
       ForwardTarget::get_plan,
       {{"plan_id", nullptr},
        {"query", nullptr},
        {"title", "P"},
        {"status", nullptr},
        {"limit", nullptr},
        {"include_tasks", false},
        {"workspace_id", nullptr},
        {"project_id", nullptr}}},
      // The caller's title is both the lookup text and the new title.
      {{{"action", "update_plan"}, {"title", "New"}, {"status", "active"}, {"steps", "[]"}},
       ForwardTarget::update_plan,
       {{"plan_id", nullptr},
        {"query", nullptr},
        {"title_query", "New"},
        {"workspace_id", nullptr},
        {"project_id", nullptr},
        {"limit", nullptr},
        {"title", "New"},
        {"description", nullptr},
        {"status", "active"},
        {"goals", nullptr},
        {"steps", json::array()},
        {"linked_items", nullptr}}},
      {{{"action", "list_plans"}, {"query", "q"}, {"status", "draft"}},
       ForwardTarget::list_plans,
       {{"workspace_id", nullptr},
        {"project_id", nullptr},
        {"query", "q"},
        {"status", "draft"},
        {"limit", nullptr},
        {"include_tasks", nullptr}}},
  };
  for (const Case& c : cases) {
    SessionToolFixture f;
    EXPECT_EQ(reply_text(f.call(c.arguments)), "forwarded") << c.arguments;
    // Asserted so that the indexing below has an element; it also shows that one call makes
    // exactly one forward.
    ASSERT_EQ(f.forwarded.size(), 1u) << c.arguments;
    EXPECT_EQ(f.forwarded[0].target, c.target) << c.arguments;
    EXPECT_EQ(f.forwarded[0].arguments, c.record) << c.arguments;
    EXPECT_EQ(f.fake.request_count(), 0u);
  }
}

TEST(SessionTool, TheProjectStepReachesTheForwardedRecord) {
  struct Case {
    const char* label;
    json arguments;
    bool children;
    json project_id;
  };
  // The first row names a target although no children exist, which alone would be refused. It
  // passes because a non-blank project id settles the matter before the target is looked at. " WEB
  // " is trimmed and matched without regard to case, giving the child's id.
  const Case cases[] = {
      {"a non-blank project id wins, as given",
       {{"project_id", " p1 "}, {"target_project", "web"}},
       false,
       " p1 "},
      {"a blank project id without a target is dropped", {{"project_id", "   "}}, false, nullptr},
      {"the target names a child",
       {{"project_id", ""}, {"target_project", " WEB "}},
       true,
       kChildProject},
      {"a blank target changes nothing", {{"target_project", " "}}, false, nullptr},
  };
  for (const Case& c : cases) {
    SessionToolFixture f;
    if (c.children) f.add_children({"web", "api"});
    // A copy, since the row is const. "summary" suits all rows because it has no required argument
    // and its record includes both ids.
    json arguments = c.arguments;
    arguments["action"] = "summary";
    arguments["workspace_id"] = " ws ";
    EXPECT_EQ(reply_text(f.call(arguments)), "forwarded") << c.label;
    ASSERT_EQ(f.forwarded.size(), 1u) << c.label;
    EXPECT_EQ(f.forwarded[0].arguments.at("project_id"), c.project_id) << c.label;
    // The project step leaves the workspace alone, blanks included.
    EXPECT_EQ(f.forwarded[0].arguments.at("workspace_id"), " ws ") << c.label;
  }
}

TEST(SessionTool, EachTargetIsBuiltFreshWithItsOwnHandles) {
  SessionToolFixture f;
  // The order of the calls fixes the indexes used below: 0 and 4 are recall, 1 is list_plans, 2 is
  // delta and 3 is get_plan.
  for (json arguments : {json{{"action", "recall"}, {"query", "q"}}, json{{"action", "list_plans"}},
                         json{{"action", "delta"}, {"since", "s"}}, json{{"action", "get_plan"}},
                         json{{"action", "recall"}, {"query", "q"}}}) {
    EXPECT_EQ(reply_text(f.call(arguments)), "forwarded") << arguments;
  }
  ASSERT_EQ(f.forwarded.size(), 5u);
  // A reference into the vector, valid only while nothing is appended, so no further call may be
  // made while it is in use.
  const ForwardTargetDeps& recall = f.forwarded[0].deps;
  EXPECT_EQ(recall.sessions, f.sessions);
  // Recall gets the disabled layer, not the session tool's.
  EXPECT_EQ(recall.product, disabled_vexal_layer());
  // The fixture creates its own product layer, so comparing pointers is enough to tell the two
  // apart.
  EXPECT_NE(recall.product, f.product);
  EXPECT_EQ(f.forwarded[4].deps.product, disabled_vexal_layer());
  EXPECT_EQ(f.forwarded[1].deps.sessions, f.sessions);
  EXPECT_EQ(f.forwarded[1].deps.product, f.product);
  // Delta receives neither handle, list_plans receives both, and get_plan receives the session
  // manager alone.
  EXPECT_EQ(f.forwarded[2].deps.sessions, nullptr);
  EXPECT_EQ(f.forwarded[2].deps.product, nullptr);
  EXPECT_EQ(f.forwarded[3].deps.sessions, f.sessions);
  EXPECT_EQ(f.forwarded[3].deps.product, nullptr);
}

TEST(SessionTool, ListingsAnswerAccessDriftWithAnEmptyResult) {
  using Code = types::ApiErrorCode;
  // The wording used when there is no valid workspace id to name, either because none was given or
  // because the one given is no UUID.
  const std::string hint_unbound =
      "Session is bound to the bound workspace which the current credentials can't access. "
      "Re-run init(folder_path=\"...\") to rebind this session.";
  struct Case {
    const char* label;
    json arguments;
    std::uint16_t status;
    Code code;
    std::string text;  // empty: the error comes back unchanged
  };
  // An empty result replaces the error for recall with 401 or 403 and for list_plans with 403. The
  // last two rows mark the limits: a 404 is not an access problem, and delta is not treated as a
  // listing, so both errors come back as they were.
  const Case cases[] = {
      {"list_plans 403",
       {{"action", "list_plans"}},
       403,
       Code::Forbidden,
       "Loaded 0 plans (workspace access drift). " + hint_unbound},
      {"recall 401, workspace no UUID",
       {{"action", "recall"}, {"query", "q"}, {"workspace_id", "not-a-uuid"}},
       401,
       Code::Unauthorized,
       "Loaded 0 recall hits (workspace access drift). " + hint_unbound},
      {"recall 403 names the workspace",
       {{"action", "recall"}, {"query", "q"}, {"workspace_id", kWorkspace}},
       403,
       Code::Forbidden,
       std::string("Loaded 0 recall hits (workspace access drift). Session is bound to "
                   "workspace ") +
           kWorkspace +
           " which the current credentials can't access. Re-run init(folder_path=\"...\") to "
           "rebind this session."},
      {"list_plans 404 passes through", {{"action", "list_plans"}}, 404, Code::NotFound, ""},
      {"delta 403 passes through", {{"action", "delta"}, {"since", "s"}}, 403, Code::Forbidden, ""},
  };
  for (const Case& c : cases) {
    SessionToolFixture f;
    // Captures the row by reference, which holds because the fixture is destroyed at the end of
    // the same loop pass.
    f.answer = [&](json) -> ToolOutcome { return err(http_error(c.status, c.code)); };
    const ToolOutcome outcome = f.call(c.arguments);
    if (c.text.empty()) {
      ASSERT_FALSE(outcome.ok()) << c.label;
      const auto* http = outcome.error().get<types::ClientError::Http>();
      ASSERT_NE(http, nullptr) << c.label;
      EXPECT_EQ(http->status, c.status) << c.label;
      // Skips the checks below, which read the outcome's value and so need a success.
      continue;
    }
    EXPECT_EQ(reply_text(outcome), c.text) << c.label;
    EXPECT_FALSE(outcome.value().is_error) << c.label;
  }
}

TEST(SessionTool, EveryForwardTargetIsBuilt) {
  SessionToolFixture f;
  // Walks the underlying numbers of the enum, so `session_delta` must stay the first enumerator
  // and `session_capture` the last, with no gaps between. A target added outside that range would
  // not be visited.
  for (auto t = static_cast<std::uint8_t>(ForwardTarget::session_delta);
       t <= static_cast<std::uint8_t>(ForwardTarget::session_capture); ++t) {
    const auto target = static_cast<ForwardTarget>(t);
    const ToolHandle tool =
        make_forward_target(target, forward_target_deps(target, f.client, f.sessions, f.product));
    EXPECT_NE(tool, nullptr) << forward_target_name(target);
  }
  // A capture reaches `session_capture` and stores through it.
  const auto production = make_session_tool(SessionToolHandles{f.client, f.sessions, f.product});
  const auto captured =
      production->call({{"action", "capture"}, {"title", "t"}, {"content", "c"},
                        {"workspace_id", "0e0e0e0e-0e0e-4e0e-8e0e-0e0e0e0e0e0e"}});
  // Whether the capture succeeds is left open, since `tool_error_text` returns "succeeded" in that
  // case. What counts is that the text is not the "not available" one and that a request arrived
  // at the service.
  EXPECT_NE(tool_error_text(captured), kNotBuilt) << tool_error_text(captured);
  EXPECT_GT(f.fake.request_count(), 0u) << tool_error_text(captured);
}

}  // namespace
}  // namespace qx::tools
