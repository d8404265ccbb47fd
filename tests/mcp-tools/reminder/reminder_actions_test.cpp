// The reminder actions against the stateful fake: each action's one request
// and its text, the refusals in their order, the default ids (never in the
// HTTP role), and errors and structured content handed through.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/reminder_store.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/reminder/tool.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The default ids differ from the explicit ones, so an expected query or body shows which source
// an id came from. This id holds digits only, so its uppercase form is the same text and only the
// braces in the list case change it.
constexpr const char* kRemWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRemPj = "33333333-3333-4333-8333-333333333333";
constexpr const char* kRemDefaultWs = "22222222-2222-4222-8222-222222222222";
constexpr const char* kRemDefaultPj = "44444444-4444-4444-8444-444444444444";
// The letters matter here: the snooze case sends this id in uppercase and expects it back in
// lowercase in both the path and the text.
constexpr const char* kRemId = "5e5e5e5e-5e5e-45e5-85e5-5e5e5e5e5e5e";

// gtest builds a new fixture for each test, so tests start from the same single pending reminder.
// Within one test the store keeps its changes from one `send` to the next.
class ReminderActionsTest : public qx::testing::ClientFixture {
 protected:
  // The base class is built first, so `fake` exists when the store is installed on it. Seeding
  // comes before the tool is made, and `tool` stays null until `use_client` runs, so the
  // constructor must end with it.
  ReminderActionsTest() : store(qx::testing::ReminderStore::install(fake)) {
    store->seed({{"id", kRemId}, {"title", "Renew cert"}, {"status", "pending"}, {"remind_at", "2026-03-01T09:00:00Z"},
                 {"priority", "high"}});
    use_client(config());
  }

  // Swaps in a tool bound to a new client and leaves the fake and its store alone. A test can
  // therefore change the configuration halfway and keep its reminders.
  void use_client(types::ClientConfig c) { tool = make_reminder_tool(make_client(std::move(c))); }

  struct ReminderSent {
    ToolOutcome outcome;
    std::vector<qx::testing::RecordedRequest> requests;
  };
  // Clearing first makes the returned list hold this call's requests alone, so a size of 1 means
  // one request for one action. The result has its own vector, which a later `send` does not
  // touch.
  ReminderSent send(json arguments) {
    fake.clear_requests();
    ToolContext context{.name = "reminder"};
    ToolOutcome outcome = tool->run(std::move(arguments), context);
    return {std::move(outcome), fake.requests()};
  }
  // Folds a failure into the returned string, so a comparison prints the error instead of reading
  // the content of an outcome that has none. Only the first content item is read, and `at(0)`
  // throws when there is none, which gtest reports as a failure.
  static std::string text_of(const ToolOutcome& outcome) {
    if (!outcome) return "failed: " + types::to_string(outcome.error());
    const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
    return text != nullptr ? text->text : std::string("(no text)");
  }
  // Accepts a `Validation` error alone. An HTTP or other error comes back behind "not a refusal:
  // ", so it cannot match an expected refusal by chance.
  static std::string refusal_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : "not a refusal: " + types::to_string(outcome.error());
  }

  std::shared_ptr<qx::testing::ReminderStore> store;
  std::shared_ptr<BoundTool> tool;
};

// The rows run against one store and depend on their order. The list row must see the untouched
// seed, the two creates take the ids ending in 1 and 2, and the last three rows act on the seeded
// reminder in turn.
TEST_F(ReminderActionsTest, EachActionSendsItsRequestAndSaysWhatHappened) {
  const std::string ws = kRemWs, pj = kRemPj, id = kRemId;
  // The second row gives its filters in a mixed order and still expects workspace, project,
  // status, context, limit in the query. There "a b&c" becomes "a%20b%26c", because a bare "&"
  // would start a new parameter. The active row passes a limit of -3 on unchanged.
  const struct {
    const char* name;
    json arguments;
    const char* method;
    std::string target;
    json body;  // null: no body
    std::string text;
  } cases[] = {
      {"list without any scope", {{"action", "LIST"}}, "GET", "/reminders", nullptr,
       "Found 1 reminder(s):\n\n1. **Renew cert** (id: " + id + ") \u2014 pending, due 2026-03-01T09:00:00Z, [high]"},
      {"list with every filter in its order",
       {{"limit", 10}, {"context", "a b&c"}, {"status", "pending"}, {"project_id", pj},
        {"workspace_id", "{" + types::unicode_uppercase(ws) + "}"}, {"action", "list"}},
       "GET", "/reminders?workspace_id=" + ws + "&project_id=" + pj + "&status=pending&context=a%20b%26c&limit=10",
       nullptr, "No reminders found."},
      {"active leaves the status out",
       {{"action", "active"}, {"workspace_id", ws}, {"project_id", pj}, {"status", "pending"},
        {"context", "a b&c"}, {"limit", -3}},
       "GET", "/reminders/active?workspace_id=" + ws + "&project_id=" + pj + "&context=a%20b%26c&limit=-3",
       nullptr, "No active reminders."},
      {"create sends null for each absent member",
       {{"action", "create"}, {"title", ""}, {"remind_at", "2026-04-01T08:00:00+01:00"}},
       "POST", "/reminders",
       {{"title", ""}, {"content", nullptr}, {"remind_at", "2026-04-01T08:00:00+01:00"}, {"priority", nullptr},
        {"recurrence", nullptr}, {"keywords", nullptr}, {"workspace_id", nullptr}, {"project_id", nullptr}},
       "Reminder created: **(untitled)** (id: e0000000-0000-4000-8000-000000000001) \u2014 pending, due "
       "2026-04-01T08:00:00+01:00"},
      {"create with everything",
       {{"action", "create"}, {"title", "Ship"}, {"content", "c"}, {"remind_at", "soon"}, {"priority", "whenever"},
        {"recurrence", "weekly"}, {"keywords", {"a", "b"}}, {"workspace_id", ws}, {"project_id", pj}},
       "POST", "/reminders",
       {{"title", "Ship"}, {"content", "c"}, {"remind_at", "soon"}, {"priority", "whenever"},
        {"recurrence", "weekly"}, {"keywords", {"a", "b"}}, {"workspace_id", ws}, {"project_id", pj}},
       "Reminder created: **Ship** (id: e0000000-0000-4000-8000-000000000002) \u2014 pending, due soon, [whenever]"},
      {"snooze sends until unchanged",
       {{"action", "Snooze"}, {"reminder_id", types::unicode_uppercase(id)}, {"until", "next week"}},
       "POST", "/reminders/" + id + "/snooze", {{"until", "next week"}},
       "Reminder " + id + " snoozed until next week."},
      {"complete", {{"action", "complete"}, {"reminder_id", id}}, "POST", "/reminders/" + id + "/complete",
       json::object(), "Reminder " + id + " completed."},
      {"dismiss", {{"action", "dismiss"}, {"reminder_id", id}}, "POST", "/reminders/" + id + "/dismiss",
       json::object(), "Reminder " + id + " dismissed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sent = send(c.arguments);
    EXPECT_EQ(text_of(sent.outcome), c.text);
    // This has to be an ASSERT, since the lines below index the first request.
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.requests[0].method, c.method);
    EXPECT_EQ(sent.requests[0].target, "/api/v1" + c.target);
    // An absent body is compared as raw text, because parsing an empty string throws. It differs
    // from `json::object()` in the complete and dismiss rows, where an empty object must really be
    // sent.
    if (c.body.is_null()) {
      EXPECT_EQ(sent.requests[0].body, "");
    } else {
      // Comparing parsed values ignores member order and spacing but not null members: a create
      // body that left out "content" would differ from one that holds it as null.
      EXPECT_EQ(json::parse(sent.requests[0].body), c.body);
    }
  }
  // The seeded reminder went through snooze, complete and dismiss, so the last status stands. One
  // seeded and two created reminders make 3.
  EXPECT_EQ(store->reminders().front()["status"], "dismissed");
  EXPECT_EQ(store->reminders().size(), 3u);
}

// The empty request list shows that the checks come before any HTTP call. Rows with two faults fix
// the order: "nope" with a bad project_id reports the id, so scope ids are checked before the
// action name, and a create with neither field reports the title first.
TEST_F(ReminderActionsTest, RefusalsInTheirOrderSendNothing) {
  // Action names ignore case but are not trimmed: "LIST" works in the test above, while " list" is
  // unknown. A null remind_at counts as missing. A reminder_id becomes part of the request path,
  // so text that is no UUID, such as "..", is refused first.
  const struct {
    json arguments;
    std::string refusal;
  } cases[] = {
      {json::object(), "missing field `action`"},
      {{{"action", "list"}, {"limit", "5"}}, "invalid type: string \"5\", expected i64"},
      {{{"action", "create"}, {"keywords", "a,b"}}, "invalid type: string \"a,b\", expected a sequence"},
      {{{"action", " list"}},
       "Unknown action:  list. Available actions: list, active, create, snooze, complete, dismiss"},
      {{{"action", "complete"}, {"workspace_id", "abc"}, {"reminder_id", kRemId}}, "Invalid workspace_id"},
      {{{"action", "nope"}, {"project_id", "abc"}}, "Invalid project_id"},
      {{{"action", "create"}}, "title is required for create"},
      {{{"action", "create"}, {"title", "t"}, {"remind_at", nullptr}}, "remind_at is required for create"},
      {{{"action", "snooze"}}, "reminder_id is required"},
      {{{"action", "snooze"}, {"reminder_id", kRemId}}, "until is required for snooze"},
      {{{"action", "complete"}, {"reminder_id", ".."}}, "Invalid reminder_id"},
      {{{"action", "dismiss"}, {"reminder_id", " " + std::string(kRemId)}}, "Invalid reminder_id"},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the arguments themselves label a failure.
    SCOPED_TRACE(c.arguments.dump());
    const auto sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.refusal);
    EXPECT_TRUE(sent.requests.empty());
  }
}

// The two ids are resolved independently: giving a project replaces the default project and leaves
// the default workspace in use.
TEST_F(ReminderActionsTest, StoredDefaultsFillTheScopeExceptInTheHttpRole) {
  types::ClientConfig bound = config();
  bound.default_workspace_id = kRemDefaultWs;
  bound.default_project_id = kRemDefaultPj;
  use_client(bound);
  auto sent = send({{"action", "list"}, {"project_id", kRemPj}, {"limit", 5}});
  ASSERT_EQ(sent.requests.size(), 1u);
  EXPECT_EQ(sent.requests[0].target, std::string("/api/v1/reminders?workspace_id=") + kRemDefaultWs +
                                         "&project_id=" + kRemPj + "&limit=5");
  // For a create, the defaults must land in the JSON body instead of the query.
  sent = send({{"action", "create"}, {"title", "t"}, {"remind_at", "r"}});
  ASSERT_EQ(sent.requests.size(), 1u);
  EXPECT_EQ(json::parse(sent.requests[0].body)["workspace_id"], kRemDefaultWs);
  EXPECT_EQ(json::parse(sent.requests[0].body)["project_id"], kRemDefaultPj);

  // The default ids are still set in `bound`, so their absence from the next requests is due to
  // this flag alone.
  bound.gateway_mode = true;
  use_client(bound);
  sent = send({{"action", "active"}, {"limit", 5}});
  ASSERT_EQ(sent.requests.size(), 1u);
  EXPECT_EQ(sent.requests[0].target, "/api/v1/reminders/active?limit=5");
  // An id given by the caller is still sent in this mode. Only the filling in of the missing
  // project stops.
  sent = send({{"action", "create"}, {"title", "t"}, {"remind_at", "r"}, {"workspace_id", kRemWs}});
  ASSERT_EQ(sent.requests.size(), 1u);
  EXPECT_EQ(json::parse(sent.requests[0].body)["workspace_id"], kRemWs);
  EXPECT_EQ(json::parse(sent.requests[0].body)["project_id"], nullptr);
}

TEST_F(ReminderActionsTest, ErrorsAndStructuredContentPassThrough) {
  // This id differs from the seeded one in its first digit only. It is well formed, so it passes
  // the argument check and the 404 comes from the service.
  auto sent = send({{"action", "complete"}, {"reminder_id", "9e5e5e5e-5e5e-45e5-85e5-5e5e5e5e5e5e"}});
  ASSERT_FALSE(sent.outcome);
  const auto* http = sent.outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(sent.outcome.error());
  EXPECT_EQ(http->status, 404);

  // The failure stays set until it is cleared with `nullopt` below. The count of 1 shows that a
  // 422 is not retried.
  store->fail_with(422, "VALIDATION_ERROR");
  sent = send({{"action", "list"}});
  ASSERT_FALSE(sent.outcome);
  EXPECT_EQ(sent.requests.size(), 1u);
  store->fail_with(std::nullopt);

  // A bare array comes back as {"items": [...]} while the switch is on, and
  // as text alone while it is off.
  fake.route("GET", "/api/v1/reminders", qx::testing::replies::json(R"([{"title":"Bare"}])"));
  sent = send({{"action", "list"}});
  EXPECT_EQ(text_of(sent.outcome), "Found 1 reminder(s):\n\n1. **Bare**");
  ASSERT_TRUE(sent.outcome->structured_content);
  EXPECT_EQ(sent.outcome->structured_content->get(), (json{{"items", {{{"title", "Bare"}}}}}));
  // The setting is in force until the end of the test, so the case with the switch on has to come
  // before it. The tool is not rebuilt, which shows that the switch also acts on a tool made
  // earlier.
  const qx::testing::ScopedSettings off(
      std::map<std::string, std::string>{{"QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "off"}});
  sent = send({{"action", "list"}});
  ASSERT_TRUE(sent.outcome);
  EXPECT_EQ(sent.outcome->content.size(), 1u);
  EXPECT_FALSE(sent.outcome->structured_content.has_value());
}

TEST(ReminderDefinition, PublishedFacts) {
  const ToolDefinition& d = reminder_tool_definition();
  // Equal addresses mean that callers share one definition instead of getting a new one per call.
  EXPECT_EQ(&d, &reminder_tool_definition());
  EXPECT_EQ(d.name, "reminder");
  EXPECT_EQ(d.title, "Reminder Operations");
  const json schema = reminder_input_schema();
  EXPECT_EQ(schema["description"], "Reminder operations");
  // Only the action is required in the schema, because which other fields are needed depends on
  // the action. Those are refused when the tool runs.
  EXPECT_EQ(schema["required"], json::array({"action"}));
  // The exact count makes the test fail when an argument is added or dropped without updating it
  // here.
  EXPECT_EQ(schema["properties"].size(), 14u);
  EXPECT_EQ(schema["properties"]["status"]["enum"],
            json::array({"pending", "completed", "dismissed", "snoozed"}));
  EXPECT_EQ(schema["properties"]["reminder_id"]["format"], "uuid");
  EXPECT_EQ(schema["properties"]["keywords"]["items"]["type"], "string");
  EXPECT_EQ(schema["properties"]["limit"]["type"], "integer");
}

}  // namespace
}  // namespace qx::tools
