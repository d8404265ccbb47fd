// The memory tool's event actions through their entry, against the fake:
// refusals before any request, lookups by title, the replies and their
// structured content, the bulk delete and the cached listing.
#include "mcp-tools/domains/memory/event_actions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/fake_layers.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
namespace replies = qx::testing::replies;

constexpr std::string_view kArmWs = "cccccccc-0000-4000-8000-000000000001";
constexpr std::string_view kArmProject = "cccccccc-0000-4000-8000-000000000002";
constexpr std::string_view kArmE1 = "cccccccc-0000-4000-8000-0000000000e1";
constexpr std::string_view kArmE2 = "cccccccc-0000-4000-8000-0000000000e2";
constexpr std::string_view kArmE3 = "cccccccc-0000-4000-8000-0000000000e3";
constexpr std::string_view kArmE4 = "cccccccc-0000-4000-8000-0000000000e4";

const std::string kArmListingPath =
    "/api/v1/memory/events/workspace/" + std::string(kArmWs);

std::string event_reply_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}
json event_reply_value(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : json();
}

using qx::testing::FakeAccelerationLayer;
using qx::testing::FakeAccelerationWarmCache;

class EventActionsTest : public ::testing::Test {
 protected:
  EventActionsTest() {
    types::Runtime::set_current(&runtime);
    // The scope resolver checks the project it is about to use.
    projects = qx::testing::ProjectStore::install(fake);
    projects->add_workspace("Events", std::string(kArmWs));
    projects->add_project("events-app", std::string(kArmWs), std::nullopt,
                          std::string(kArmProject));
  }
  ~EventActionsTest() override { types::Runtime::set_current(nullptr); }

  client::McpClient make_client() {
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client::McpClientOptions options;
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(config), std::move(options)).value();
  }

  // The call as the dispatcher hands it over: decoded arguments, the
  // lower-cased action, is_personal defaulted.
  Result<types::ToolResult, types::ClientError> run(json arguments, bool is_personal = false) {
    auto input = memory_input_from_value(std::move(arguments));
    EXPECT_TRUE(input.ok());
    ToolContext context{"memory"};
    MemoryCall call{*input,  types::ascii_lowercase(input->action),
                    {},      {},
                    {},      {},
                    is_personal, {},
                    client,  nullptr,
                    nullptr, acceleration,
                    nullptr, context};
    return run_memory_event_action(call);
  }

  static json scoped(json arguments) {
    arguments["workspace_id"] = kArmWs;
    return arguments;
  }

  // What the action sent, the scope's project check left out.
  std::vector<RecordedRequest> sent() const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (!(r.method == "GET" && r.path.starts_with("/api/v1/projects/")))
        out.push_back(std::move(r));
    }
    return out;
  }
  std::shared_ptr<qx::testing::ProjectStore> projects;

  void route_listing(json items) {
    fake.route("GET", "/api/v1/memory/events/workspace/:ws",
               replies::json(json{{"items", std::move(items)}}.dump()));
  }

  FakeService fake;
  types::Runtime runtime{2};
  client::McpClient client = make_client();
  std::shared_ptr<FakeAccelerationWarmCache> warm = std::make_shared<FakeAccelerationWarmCache>();
  std::shared_ptr<AccelerationLayer> acceleration = std::make_shared<FakeAccelerationLayer>(warm);

  // The cache key of each lookup the acceleration cache was asked.
  std::vector<std::string> looked_up() {
    std::vector<std::string> keys;
    for (const auto& request : warm->requests()) keys.push_back(request.cache_key);
    return keys;
  }
};

TEST_F(EventActionsTest, RefusalsComeBeforeAnyRequest) {
  struct Case {
    json arguments;
    std::string message;
  };
  const std::string plan =
      "event_type=\"plan\" is reserved for session(action=\"capture_plan\"). Do not save plans "
      "as memory events; use capture_plan with detailed steps and linked tasks.";
  const Case cases[] = {
      {{{"action", "get_event"}}, "event_id is required"},
      {{{"action", "update_event"}, {"title", "t"}}, "event_id is required"},
      {{{"action", "delete_event"}, {"delete_all", true}}, "event_id is required"},
      {{{"action", "distill_event"}}, "event_id is required"},
      {{{"action", "distill_event"}, {"event_id", "my event"}}, "Invalid event_id UUID"},
      {{{"action", "distill_event"}, {"event_id", " " + std::string(kArmE1)}},
       "Invalid event_id UUID"},
      {{{"action", "create_event"}}, "event_type is required"},
      {{{"action", "create_event"}, {"event_type", "plan"}}, plan},
      {{{"action", "create_event"}, {"event_type", " Plan "}, {"title", "t"}}, plan},
      {{{"action", "create_event"}, {"event_type", "PLAN"}, {"title", "t"}}, plan},
      {{{"action", "create_event"}, {"event_type", "note"}}, "title is required"},
      {{{"action", "import_batch"}}, "events array is required"},
      {{{"action", "create_event"}, {"event_type", "note"}, {"title", "t"},
        {"workspace_id", "not-a-uuid"}},
       "Invalid workspace_id UUID: not-a-uuid"},
  };
  for (const Case& c : cases) {
    auto out = run(c.arguments);
    ASSERT_FALSE(out.ok()) << c.arguments.dump();
    EXPECT_EQ(out.error().kind(), types::ClientErrorKind::Validation) << c.arguments.dump();
    EXPECT_EQ(types::to_string(out.error()), "Validation error: " + c.message)
        << c.arguments.dump();
  }
  EXPECT_EQ(fake.request_count(), 0u);
}

// ---- create_event and import_batch ----

TEST_F(EventActionsTest, CreateEventReply) {
  fake.route("POST", "/api/v1/memory/events",
             replies::json(R"({"data":{"id":"CCCCCCCC-0000-4000-8000-0000000000E1",
               "event_type":"planning","title":"stored differently","content":null,
               "created_at":"2026-05-06T07:08:09Z","metadata":{"k":1},"tags":["t"]}})",
                           201));
  auto out = run(scoped({{"action", "Create_Event"},
                         {"event_type", "planning"},
                         {"title", " as sent "},
                         {"metadata", {{"k", 1}}}}),
                 true);
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_EQ(event_reply_text(*out), "Event created:  as sent  (ID: " + std::string(kArmE1) +
                               ").\nProgress: completed.");
  EXPECT_EQ(event_reply_value(*out), json::parse(R"({"id":"cccccccc-0000-4000-8000-0000000000e1",
    "event_type":"planning","title":"stored differently","created_at":"2026-05-06T07:08:09Z",
    "metadata":{"k":1},"operation_status":{"operation":"create_event","state":"completed"},
    "user_visibility_hint":{"announce_now":"Event saved successfully.",
    "note":"Event creation is synchronous and complete when this response is returned."}})"));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(json::parse(sent()[0].body),
            json::parse(R"({"content":null,"event_type":"planning","is_personal":true,
              "metadata":{"k":1},"project_id":null,"title":" as sent ",
              "workspace_id":"cccccccc-0000-4000-8000-000000000001"})"));
}

TEST_F(EventActionsTest, ImportBatchCountsWhatWasSent) {
  fake.route("POST", "/api/v1/memory/events/ingest", replies::json(R"({"stored":1})"));
  struct Case {
    json events;
    std::string sent_events;
    std::string text;
  };
  const Case cases[] = {
      {json::array(), "[]", "Imported 0 events.\nProgress: completed."},
      {json::array({{{"title", "a"}}, 2, "x"}), R"([{"title":"a"},2,"x"])",
       "Imported 3 events.\nProgress: completed."},
      // A list written as a JSON string goes out as that list.
      {json(R"([{"title":"b"},{"title":"c"}])"), R"([{"title":"b"},{"title":"c"}])",
       "Imported 2 events.\nProgress: completed."},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    auto out = run(scoped({{"action", "import_batch"}, {"events", c.events}}));
    ASSERT_TRUE(out.ok()) << types::to_string(out.error());
    EXPECT_EQ(event_reply_text(*out), c.text);
    EXPECT_EQ(event_reply_value(*out), json::parse(R"({"stored":1,
      "operation_status":{"operation":"import_batch","state":"completed"},
      "user_visibility_hint":{"announce_now":"Event import completed.",
      "note":"Import is synchronous and complete when this response is returned."}})"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].target, "/api/v1/memory/events/ingest");
    EXPECT_EQ(sent()[0].body, R"({"events":)" + c.sent_events +
                                  R"(,"project_id":null,"workspace_id":")" +
                                  std::string(kArmWs) + R"("})");
  }
}

// A resolver that repairs a stale project once: the retry carries its note
// and recovery facts into the reply.
TEST_F(EventActionsTest, WritesRetryOnceAfterAStaleScope) {
  const auto ws = types::Uuid::parse(kArmWs).value();
  const auto stale = types::Uuid::parse(kArmProject).value();
  ScopeRecoveryOps ops;
  std::atomic<int> recoveries{0};
  ops.resolve = [&](const ScopeServices&, const std::optional<std::string>&,
                    const std::optional<std::string>&) -> Result<ValidatedScope, types::ClientError> {
    ValidatedScope scope;
    scope.workspace_id = ws;
    scope.project_id = stale;
    scope.requested_project_id = stale;
    return scope;
  };
  ops.recover = [&](types::ClientError failure, const ScopeServices&,
                    const std::optional<std::string>&,
                    const std::optional<std::string>&) -> Result<ValidatedScope, types::ClientError> {
    ++recoveries;
    ValidatedScope scope;
    scope.workspace_id = ws;
    scope.requested_project_id = stale;
    scope.stale_project_id = stale;
    scope.note = "Recovered from stale project scope after " + types::to_string(failure) + ".";
    return scope;
  };
  const EventActionServices services{{client, nullptr}, nullptr, nullptr, &ops};
  auto input = memory_input_from_value(
      json{{"action", "import_batch"}, {"events", json::array({1})}, {"project_id", kArmProject}});
  ASSERT_TRUE(input.ok());

  fake.route("POST", "/api/v1/memory/events/ingest",
             std::vector{replies::error(404, "project not found"), replies::json(R"({"ok":1})")});
  auto out = run_event_action("import_batch", *input, false, services);
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_EQ(recoveries.load(), 1);
  EXPECT_THAT(event_reply_text(*out), StartsWith("Recovered from stale project scope after "));
  EXPECT_THAT(event_reply_text(*out), HasSubstr(".\nImported 1 events.\nProgress: completed."));
  const json value = event_reply_value(*out);
  EXPECT_EQ(value["ok"], 1);
  EXPECT_EQ(value["stale_project_id"], kArmProject);
  EXPECT_EQ(value["resolved_project_id"], nullptr);
  EXPECT_EQ(value["scope_recovery_note"], event_reply_text(*out).substr(0, event_reply_text(*out).find('\n')));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(requests[0].body)["project_id"], kArmProject);
  EXPECT_EQ(json::parse(requests[1].body)["project_id"], nullptr);
  EXPECT_EQ(json::parse(requests[1].body)["events"], json::array({1}));

  // The second failure is final: no third attempt, its error reported.
  fake.clear_requests();
  client.cache().insert("memory_search:v2:kept", json(1));
  fake.route("POST", "/api/v1/memory/events",
             std::vector{replies::error(404, "project not found"), replies::error(409, "second")});
  auto create = memory_input_from_value(
      json{{"action", "create_event"}, {"event_type", "note"}, {"title", "t"}});
  auto failed = client::with_request_user_scope("qxuc:v2:arm", [&] {
    return run_event_action("create_event", *create, false, services);
  });
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(failed.error().get<types::ClientError::Http>()->status, 409);
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_TRUE(client.cache().get("memory_search:v2:kept"));
}

// ---- reads of one event ----

TEST_F(EventActionsTest, GetEventListsFirstEvenForAnId) {
  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::error(500, "listing down"));
  auto out = run(scoped({{"action", "get_event"}, {"event_id", kArmE1}}));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind(), types::ClientErrorKind::Http);
  for (const auto& request : sent()) EXPECT_EQ(request.path, kArmListingPath);
}

TEST_F(EventActionsTest, GetEventNotFoundIsAnAnswer) {
  route_listing(json::array());
  fake.route("GET", "/api/v1/memory/events/:id", replies::error(404, "nope"));
  const std::string as_passed = "{CCCCCCCC-0000-4000-8000-0000000000E1}";
  auto out = run(scoped({{"action", "get_event"}, {"event_id", as_passed}}));
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_EQ(event_reply_text(*out),
            "Memory event " + as_passed +
                " was not found. The ID may be stale or may refer to another recall result "
                "type; use session(action=\"recall\", query=\"...\") or "
                "memory(action=\"list_events\") to locate the current item.");
  EXPECT_EQ(event_reply_value(*out), json::parse(R"({"found":false,"event_id":")" + as_passed +
                                             R"x(","reason":"not_found","suggested_actions":[
    "session(action=\"recall\", query=\"<keywords>\")","memory(action=\"list_events\")"]})x"));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kArmListingPath + "?limit=100");
  EXPECT_EQ(requests[1].target, "/api/v1/memory/events/" + std::string(kArmE1));
}

TEST_F(EventActionsTest, GetEventByTitle) {
  route_listing(json::array({{{"id", kArmE1}, {"title", "Deploy checklist"}},
                             {{"id", kArmE2}, {"title", "Release notes"}}}));
  fake.route("GET", "/api/v1/memory/events/:id",
             replies::json(R"({"id":"e","title":"Deploy checklist","event_type":"note"})"));
  struct Case {
    std::string text;
    std::string note;
  };
  const Case cases[] = {
      {"deploy   CHECKLIST!", ""},
      {"deploy", "Resolved \"deploy\" to Deploy checklist (id: " + std::string(kArmE1) +
                     ").\n\n"},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    auto out = run(scoped({{"action", "get_event"}, {"event_id", "  " + c.text + " "},
                           {"event_type", "a&b"}}));
    ASSERT_TRUE(out.ok()) << types::to_string(out.error());
    EXPECT_THAT(event_reply_text(*out), StartsWith(c.note + "**Deploy checklist**\nID: e"));
    EXPECT_EQ(event_reply_value(*out),
              json::parse(R"({"id":"e","title":"Deploy checklist","event_type":"note"})"));
    const auto requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, kArmListingPath + "?event_type=a%26b&limit=100");
    EXPECT_EQ(requests[1].target, "/api/v1/memory/events/" + std::string(kArmE1));
  }

  fake.clear_requests();
  auto none = run(scoped({{"action", "get_event"}, {"event_id", "kubernetes"}}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(types::to_string(none.error()),
            "Validation error: No events found matching \"kubernetes\". Use list_events to "
            "inspect available IDs.");
  EXPECT_EQ(sent().size(), 1u) << "nothing fetched after a failed lookup";
}

TEST_F(EventActionsTest, UpdateEvent) {
  route_listing(json::array({{{"id", kArmE1}, {"title", "Deploy checklist"}}}));
  fake.route("PUT", "/api/v1/memory/events/:id", replies::json(R"({"id":"e","updated":true})"));
  auto bare = run(scoped({{"action", "update_event"}, {"event_id", kArmE1}}));
  ASSERT_TRUE(bare.ok()) << types::to_string(bare.error());
  EXPECT_EQ(event_reply_text(*bare), "Event updated: " + std::string(kArmE1) + ".\nProgress: completed.");
  EXPECT_EQ(event_reply_value(*bare), json::parse(R"({"id":"e","updated":true,
    "operation_status":{"operation":"update_event","state":"completed"},
    "user_visibility_hint":{"announce_now":"Event update completed.",
    "note":"Event update is synchronous and complete when this response is returned."}})"));

  fake.clear_requests();
  auto titled = run(scoped({{"action", "update_event"},
                            {"event_id", "deploy"},
                            {"event_type", "note"},
                            {"title", ""},
                            {"metadata", json::array({1})}}));
  ASSERT_TRUE(titled.ok()) << types::to_string(titled.error());
  EXPECT_EQ(event_reply_text(*titled), "Resolved \"deploy\" to Deploy checklist (id: " +
                                  std::string(kArmE1) + ").\nEvent updated: " +
                                  std::string(kArmE1) + ".\nProgress: completed.");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kArmListingPath + "?event_type=note&limit=100");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, R"({"metadata":[1],"title":""})");
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(EventActionsTest, EmptyUpdateSendsTheEmptyBody) {
  route_listing(json::array());
  fake.route("PUT", "/api/v1/memory/events/:id", replies::no_content());
  auto out = run(scoped({{"action", "update_event"}, {"event_id", kArmE1}}));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(sent().back().body, "{}");
}

// ---- deletes ----

TEST_F(EventActionsTest, BulkDeleteTakesExactMatchesOnly) {
  route_listing(json::array({{{"id", kArmE1}, {"title", "Stale note"}},
                             {{"id", kArmE2}, {"title", "stale  NOTE!"}},
                             {{"id", kArmE3}, {"title", "Stale note"}},
                             {{"id", kArmE4}, {"title", "Stale note about logs"}}}));
  fake.route("DELETE", "/api/v1/memory/events/:id", [](const RecordedRequest& r) {
    if (r.path.ends_with(std::string(kArmE2))) return replies::error(403, "not yours");
    return replies::no_content();
  });
  auto out = run(scoped({{"action", "delete_event"}, {"event_id", " stale note "},
                         {"delete_all", true}}));
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_EQ(event_reply_value(*out), json::parse(R"({"deleted":2,"errors":1,"matched":3})"));
  const std::string text = event_reply_text(*out);
  EXPECT_THAT(text, StartsWith("Bulk delete for \"stale note\": 2 event(s) deleted, 1 error(s).\n"));
  EXPECT_THAT(text, HasSubstr("- FAILED \"stale  NOTE!\" (" + std::string(kArmE2) + "): "));
  EXPECT_THAT(text, HasSubstr("- deleted \"Stale note\" (" + std::string(kArmE1) + ")\n"));
  EXPECT_THAT(text, HasSubstr("- deleted \"Stale note\" (" + std::string(kArmE3) + ")\n"));
  std::vector<std::string> deleted_paths;
  for (const auto& r : sent()) {
    if (r.method == "DELETE") deleted_paths.push_back(r.path);
  }
  ASSERT_EQ(deleted_paths.size(), 3u) << "the partial title stays";
  for (const auto& path : deleted_paths) EXPECT_THAT(path, ::testing::Not(HasSubstr(kArmE4)));

  fake.clear_requests();
  auto partial = run(scoped({{"action", "delete_event"}, {"event_id", "about logs"},
                             {"delete_all", true}}));
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(types::to_string(partial.error()),
            "Validation error: No exact event matches for \"about logs\" to bulk-delete. Use "
            "list_events to inspect IDs.");
  ASSERT_EQ(sent().size(), 1u);
}

TEST_F(EventActionsTest, SingleDelete) {
  route_listing(json::array({{{"id", kArmE1}, {"title", "Deploy checklist"}},
                             {{"id", kArmE2}, {"title", "Release notes"}}}));
  fake.route("DELETE", "/api/v1/memory/events/:id", replies::json(R"({"deleted":true})"));
  struct Case {
    json arguments;
    std::string text;
  };
  const Case cases[] = {
      {{{"action", "delete_event"}, {"event_id", kArmE2}, {"delete_all", false}},
       "Event deleted successfully."},
      {{{"action", "delete_event"}, {"event_id", "checklist"}},
       "Resolved \"checklist\" to Deploy checklist (id: " + std::string(kArmE1) +
           ").\nEvent deleted successfully."},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    auto out = run(scoped(c.arguments));
    ASSERT_TRUE(out.ok()) << types::to_string(out.error());
    EXPECT_EQ(event_reply_text(*out), c.text);
    EXPECT_EQ(event_reply_value(*out), json::parse(R"({"deleted":true})"));
    EXPECT_EQ(sent().back().method, "DELETE");
  }
}

TEST_F(EventActionsTest, DistillTakesOnlyAnId) {
  fake.route("POST", "/api/v1/memory/events/:id/distill", replies::json(R"({"nodes":2})"));
  auto out = run({{"action", "distill_event"}, {"event_id", "cccccccc0000400080000000000000e10"}});
  ASSERT_FALSE(out.ok()) << "one digit too many";
  out = run({{"action", "distill_event"}, {"event_id", "cccccccc0000400080000000000000e1"}});
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_EQ(event_reply_text(*out), "Event distilled successfully.");
  EXPECT_EQ(event_reply_value(*out), json::parse(R"({"nodes":2})"));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].target, "/api/v1/memory/events/" + std::string(kArmE1) + "/distill");
  EXPECT_EQ(sent()[0].body, "{}");
}

// ---- list_events ----

TEST_F(EventActionsTest, ListEventsFromTheService) {
  route_listing(json::array({{{"id", kArmE1}, {"title", "One"}}}));
  auto out = client::with_request_user_scope("qxuc:v2:arm", [&] {
    return run(scoped({{"action", "list_events"}, {"project_id", kArmProject}}));
  });
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_THAT(event_reply_text(*out), StartsWith("Found 1 events:"));
  const json value = event_reply_value(*out);
  EXPECT_EQ(value["served_from"], "primary_server");
  EXPECT_EQ(value["cache_hit"], false);
  EXPECT_FALSE(value.contains("cache_age_ms"));
  EXPECT_EQ(sent().at(0).target, kArmListingPath + "?project_id=" + std::string(kArmProject));
  ASSERT_EQ(looked_up().size(), 1u);
  EXPECT_EQ(looked_up()[0], std::string(kArmWs) + ":qxuc:v2:arm:" +
                                      std::string(kArmProject) + ":hot_24h");
  ASSERT_TRUE(warm->wait_for_envelopes(1, std::chrono::seconds(10)));
  EXPECT_EQ(warm->envelopes().at(0).value.get(), json::parse(R"({"items":[{"id":")" + std::string(kArmE1) +
                                               R"(","title":"One"}]})"));
  EXPECT_EQ(warm->envelopes().at(0).cache_key, looked_up()[0]);
}

TEST_F(EventActionsTest, ListEventsFromTheWarmCache) {
  warm->answer(json::parse(R"({"items":[{"id":")" + std::string(kArmE2) +
                             R"(","title":"Cached"}]})"));
  auto out = client::with_request_user_scope("qxuc:v2:arm", [&] {
    return run(scoped({{"action", "list_events"}}));
  });
  ASSERT_TRUE(out.ok()) << types::to_string(out.error());
  EXPECT_THAT(event_reply_text(*out), StartsWith("[WARM_CACHE] Found 1 events:"));
  EXPECT_THAT(event_reply_text(*out), ::testing::MatchesRegex("(.|\n)* \\(age [0-9]+ms\\)\n"));
  const json value = event_reply_value(*out);
  EXPECT_EQ(value["served_from"], "regional_warm_cache");
  EXPECT_EQ(value["cache_hit"], true);
  EXPECT_EQ(value["items"][0]["title"], "Cached");
  EXPECT_EQ(fake.request_count(), 0u);
}

// The hot key names neither type nor limit, and no caller without a user
// scope: such listings neither read nor feed it.
TEST_F(EventActionsTest, NarrowedOrAnonymousListingsSkipTheWarmCache) {
  warm->answer(json::parse(R"({"items":[]})"));
  route_listing(json::array());
  struct Case {
    json arguments;
    bool user;
    std::string query;
  };
  const Case cases[] = {
      {{{"action", "list_events"}, {"event_type", "lesson"}}, true, "?event_type=lesson"},
      {{{"action", "list_events"}, {"limit", 5}}, true, "?limit=5"},
      {{{"action", "list_events"}}, false, ""},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    auto out = c.user ? client::with_request_user_scope("qxuc:v2:arm",
                                                         [&] { return run(scoped(c.arguments)); })
                      : run(scoped(c.arguments));
    ASSERT_TRUE(out.ok()) << c.arguments.dump();
    EXPECT_EQ(event_reply_value(*out)["served_from"], "primary_server") << c.arguments.dump();
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].target, kArmListingPath + c.query);
  }
  EXPECT_TRUE(looked_up().empty());
  EXPECT_TRUE(warm->envelopes().empty());
}

TEST_F(EventActionsTest, ListEventsAccessDriftAndFailures) {
  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::error(403, "forbidden"));
  auto drift = run(scoped({{"action", "list_events"}}));
  ASSERT_TRUE(drift.ok()) << types::to_string(drift.error());
  EXPECT_THAT(event_reply_text(*drift), StartsWith("Loaded 0 events (workspace access drift). Session "
                                          "is bound to workspace " +
                                          std::string(kArmWs)));
  EXPECT_EQ(event_reply_value(*drift)["scope_status"], "drift");

  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::error(400, "bad"));
  auto failed = run(scoped({{"action", "list_events"}}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), types::ClientErrorKind::Http);

  // No workspace anywhere: the listing's own refusal, and no cache lookup.
  fake.clear_requests();
  auto unscoped = client::with_request_user_scope(
      "qxuc:v2:arm", [&] { return run({{"action", "list_events"}}); });
  ASSERT_FALSE(unscoped.ok());
  EXPECT_EQ(types::to_string(unscoped.error()),
            "Validation error: workspace_id is required for listing memory events");
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_TRUE(looked_up().empty());
}

}  // namespace
}  // namespace qx::tools
