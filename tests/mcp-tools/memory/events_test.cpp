// The event writes: the reserved plan type, the create body and the batch
// import body, their workspace and project choice and the cache sweep.
#include "mcp-tools/domains/memory/events.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/request_context.hpp"
#include "support/key_material.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::Reply;
namespace replies = qx::testing::replies;

// The chosen ids end in 1 and 2, the configured defaults in 3 and 4, so a sent body shows by its
// last digit which source each id came from.
constexpr std::string_view kWriteWs = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr std::string_view kWriteProject = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr std::string_view kWriteDefaultWs = "bbbbbbbb-0000-4000-8000-000000000003";
constexpr std::string_view kWriteDefaultProject = "bbbbbbbb-0000-4000-8000-000000000004";

// The title "stored" differs from every title the tests send, so an event that carries it was read
// from the answer and not copied from the request. The line break inside the raw string is plain
// JSON whitespace.
const std::string kWrittenEvent = R"({"data":{"id":"bbbbbbbb-0000-4000-8000-0000000000ee",
  "event_type":"note","title":"stored","created_at":"2026-01-01T00:00:00Z"}})";

// Takes the parsed value without looking at the error, so it is meant for the constants above,
// which are well-formed UUID texts.
types::Uuid write_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

TEST(PlanEventType, OnlyTheWordPlanIsReserved) {
  struct Case {
    const char* type;
    bool reserved;
  };
  const Case cases[] = {
      {"plan", true},      {"PLAN", true},        {" Plan ", true},  {"\tpLaN\n", true},
      {"\u3000plan", true}, {"plans", false},     {"planning", false}, {"pl an", false},
      {"", false},          {"   ", false},        {"xplan", false},   {"plan.", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_plan_event_type(c.type), c.reserved) << c.type;

  // The kind is asserted first because the message is dereferenced on the next line, which needs
  // an error that has one.
  const auto error = plan_event_type_error();
  ASSERT_EQ(error.kind(), types::ClientErrorKind::Validation);
  const std::string message(*types::client_error_message(error));
  EXPECT_EQ(message,
            "event_type=\"plan\" is reserved for session(action=\"capture_plan\"). Do not save "
            "plans as memory events; use capture_plan with detailed steps and linked tasks.");
  EXPECT_EQ(message.size(), 156u);
}

// Each test gets its own fake service and builds its clients as locals in the test body, so a
// client is gone before the service it points at.
class EventWritesTest : public ::testing::Test {
 protected:
  // Sets both defaults or neither. The sleeper returns at once, so a wait the client asks for
  // costs the test no time.
  client::McpClient make_client(bool with_defaults) {
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    if (with_defaults) {
      config.default_workspace_id = std::string(kWriteDefaultWs);
      config.default_project_id = std::string(kWriteDefaultProject);
    }
    client::McpClientOptions options;
    options.sleeper = [](std::chrono::milliseconds) {};
    return client::new_mcp_client(std::move(config), std::move(options)).value();
  }
  // Writes under fixed keys, so calling it again restores whatever an earlier case swept. The
  // entries are put in and counted outside the user scope that as_user opens around a write.
  static void seed_cache(const client::McpClient& c) {
    c.cache().insert("memory_search:v2:a", json(1));
    c.cache().insert("session_recall:v2:b", json(2));
    c.cache().insert("docs:list:v2:c", json(3));
  }
  // 2: both memory kinds swept, the doc entry kept; 3: nothing swept.
  static std::size_t cached(const client::McpClient& c) {
    std::size_t n = 0;
    for (const char* key : {"memory_search:v2:a", "session_recall:v2:b", "docs:list:v2:c"}) {
      if (c.cache().get(key)) ++n;
    }
    return n;
  }
  // Runs the work inside a request user scope and hands back its result, so the caller can still
  // look at the Result once the call is over.
  template <class F>
  static auto as_user(F&& work) {
    return client::with_request_user_scope("qxuc:v2:writer", std::forward<F>(work));
  }

  FakeService fake;
};

// Bodies are compared as whole texts, not as parsed JSON, so the alphabetical key order and the
// explicit nulls are part of what is checked.
TEST_F(EventWritesTest, CreateBodyHoldsEveryKeyInOrder) {
  fake.route("POST", "/api/v1/memory/events", replies::json(kWrittenEvent, 201));
  auto c = make_client(false);

  // A blank type and an empty title still go out: the write itself doesn't refuse them, and it
  // doesn't trim the three spaces either.
  CreateEventRequest bare;
  bare.event_type = "   ";
  bare.title = "";
  bare.is_personal = false;
  auto event = memory_create_event_action(c, bare);
  ASSERT_TRUE(event.ok()) << types::to_string(event.error());
  EXPECT_EQ(event->title, "stored");

  CreateEventRequest full;
  full.event_type = "Decision";
  full.title = "a & b / .. \u00e9";
  full.content = "body";
  full.metadata = json::array({1, "x"});
  full.workspace_id = write_uuid(kWriteWs);
  full.project_id = write_uuid(kWriteProject);
  full.is_personal = true;
  ASSERT_TRUE(memory_create_event_action(c, full).ok());

  // Metadata may be any JSON value, not just an object: the full request sends an array and this
  // one a bare number.
  CreateEventRequest number_metadata = bare;
  number_metadata.metadata = json(7);
  ASSERT_TRUE(memory_create_event_action(c, number_metadata).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/api/v1/memory/events");
  EXPECT_EQ(sent[0].body,
            R"({"content":null,"event_type":"   ","is_personal":false,"metadata":null,)"
            R"("project_id":null,"title":"","workspace_id":null})");
  EXPECT_EQ(sent[1].body,
            R"({"content":"body","event_type":"Decision","is_personal":true,"metadata":[1,"x"],)"
            R"("project_id":"bbbbbbbb-0000-4000-8000-000000000002","title":"a & b / .. )"
            "\u00e9"
            R"(","workspace_id":"bbbbbbbb-0000-4000-8000-000000000001"})");
  // The workspace chosen for the body also travels as a header, so the two must agree.
  EXPECT_EQ(sent[1].header("X-Workspace-Id"), std::string(kWriteWs));
  EXPECT_EQ(json::parse(sent[2].body)["metadata"], json(7));
}

// The texts of an event are judged as they are put in its body, which is
// then sent as made: a key in any of them leaves marked, the metadata's
// lines of a key as an array's items among them, whether the caller judged
// the request first or the write did, and every other member goes as given.
TEST_F(EventWritesTest, AKeyInAnyTextOfTheEventLeavesMarked) {
  fake.route("POST", "/api/v1/memory/events", replies::json(kWrittenEvent, 201));
  auto c = make_client(false);
  const std::string key = qx::testing::openssh_private_key();
  // Forty characters from just past the key's first line, that is from its body. Finding them in a
  // request means key material got through, which a search for the header line alone could not
  // tell.
  const std::string body_line = key.substr(key.find('\n') + 1, 40);
  // Cuts the key into one array item per line, so no single item holds the whole key. For "a\nb\n"
  // the items are "a" and "b": after the last newline the position equals the size and the loop
  // ends without an empty item.
  json lines = json::array();
  for (std::size_t at = 0; at < key.size();) {
    const std::size_t end = key.find('\n', at);
    lines.push_back(key.substr(at, end - at));
    at = end == std::string::npos ? key.size() : end + 1;
  }
  struct Case {
    const char* name;
    CreateEventRequest request;
    const char* keyed;  // the member that held the key
  };
  // Starts from a request whose three texts are short and distinct, then lets the setter change
  // one member, so a change to any other text shows up.
  const auto with = [](auto set) {
    CreateEventRequest r;
    r.event_type = "note";
    r.title = "t";
    r.content = "c";
    set(r);
    return r;
  };
  // In the twice-escaped case each dump adds a layer of quoting, so the key's line breaks are no
  // longer real newlines in the content and the key appears only once both layers are undone.
  const std::vector<Case> cases = {
      {"content", with([&](auto& r) { r.content = "before\n" + key + "after"; }), "content"},
      {"content escaped twice",
       with([&](auto& r) { r.content = json(json(key).dump()).dump(); }), "content"},
      {"title", with([&](auto& r) { r.title = key; }), "title"},
      {"event type", with([&](auto& r) { r.event_type = key; }), "event_type"},
      {"metadata's string", with([&](auto& r) { r.metadata = json{{"note", key}}; }), "metadata"},
      {"metadata's lines", with([&](auto& r) { r.metadata = json{{"lines", lines}}; }), "metadata"},
  };
  // Judging beforehand must give the same outcome as leaving it to the write, which also means a
  // text that was already marked passes through a second time unharmed. The case is copied because
  // judging changes the request in place.
  for (const bool judged_first : {false, true}) {
    for (const Case& c0 : cases) {
      Case k = c0;
      if (judged_first) judge_event_texts(k.request);
      fake.clear_requests();
      ASSERT_TRUE(memory_create_event_action(c, k.request).ok()) << k.name;
      const auto sent = fake.requests();
      ASSERT_EQ(sent.size(), 1u) << k.name;
      // The key's body is searched for in the whole request, but the marker only in the member
      // that held the key, so a mark put in the wrong place fails.
      EXPECT_EQ(sent[0].body.find(body_line), std::string::npos) << k.name << ": " << sent[0].body;
      const json body = json::parse(sent[0].body);
      EXPECT_NE(body.at(k.keyed).dump().find("[private key removed"), std::string::npos)
          << k.name << ": " << sent[0].body;
      // Comparing through string_view compares the characters. Two const char* values would be
      // compared by address.
      for (const char* member : {"event_type", "title", "content"}) {
        if (std::string_view(member) != k.keyed) {
          EXPECT_EQ(body.at(member), member == std::string_view("event_type") ? "note"
                                     : member == std::string_view("title")    ? "t"
                                                                              : "c")
              << k.name;
        }
      }
    }
  }
}

// Both writes must pick the same ids from the same inputs, so each case sends a create and an
// import and holds them to one expectation.
TEST_F(EventWritesTest, WorkspaceAndProjectChoice) {
  fake.route("POST", "/api/v1/memory/events", replies::json(kWrittenEvent, 201));
  fake.route("POST", "/api/v1/memory/events/ingest", replies::json(R"({"ingested":0})"));
  struct Case {
    bool defaults;
    bool workspace;
    bool project;
    json want_workspace;
    json want_project;
  };
  const Case cases[] = {
      // A chosen workspace never takes the configured project.
      {true, true, false, kWriteWs, nullptr},
      {true, true, true, kWriteWs, kWriteProject},
      {true, false, false, kWriteDefaultWs, kWriteDefaultProject},
      {true, false, true, kWriteDefaultWs, kWriteProject},
      {false, false, false, nullptr, nullptr},
      {false, false, true, nullptr, kWriteProject},
  };
  for (const Case& k : cases) {
    // The defaults are part of the client's configuration, so each case needs a client of its own.
    auto c = make_client(k.defaults);
    const auto workspace = k.workspace ? std::optional(write_uuid(kWriteWs)) : std::nullopt;
    const auto project = k.project ? std::optional(write_uuid(kWriteProject)) : std::nullopt;
    CreateEventRequest event;
    event.event_type = "note";
    event.title = "t";
    event.workspace_id = workspace;
    event.project_id = project;
    ImportEventsRequest batch;
    batch.workspace_id = workspace;
    batch.project_id = project;
    fake.clear_requests();
    ASSERT_TRUE(memory_create_event_action(c, event).ok());
    ASSERT_TRUE(memory_import_batch_action(c, batch).ok());
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    // With defaults on, no workspace and a given project, both bodies must hold the default
    // workspace ending in 3 beside the given project ending in 2.
    for (const auto& request : sent) {
      const auto body = json::parse(request.body);
      EXPECT_EQ(body["workspace_id"], k.want_workspace) << request.path << " " << k.defaults;
      EXPECT_EQ(body["project_id"], k.want_project) << request.path << " " << k.defaults;
    }
  }
}

// The events aren't checked or reshaped on the way: numbers, strings and nulls go out beside
// objects, in the order given. Only the keys inside an object are sorted, so "title" comes after
// "event_type".
TEST_F(EventWritesTest, ImportSendsTheBatchAsGiven) {
  fake.route("POST", "/api/v1/memory/events/ingest", replies::data_wrapped(R"({"stored":1})"));
  auto c = make_client(false);

  ImportEventsRequest empty;
  auto answer = memory_import_batch_action(c, empty);
  ASSERT_TRUE(answer.ok());
  // The route wraps its answer in a data envelope, and the caller gets only the inner value.
  EXPECT_EQ(answer->get(), json::parse(R"({"stored":1})"));

  ImportEventsRequest mixed;
  mixed.events = {json({{"title", "a"}, {"event_type", "note"}}), json(3), json("text"),
                  json(nullptr)};
  mixed.workspace_id = write_uuid(kWriteWs);
  ASSERT_TRUE(memory_import_batch_action(c, mixed).ok());

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/memory/events/ingest");
  // An empty batch is still sent, with its events as an empty array and not as null.
  EXPECT_EQ(sent[0].body, R"({"events":[],"project_id":null,"workspace_id":null})");
  EXPECT_EQ(sent[1].body,
            R"({"events":[{"event_type":"note","title":"a"},3,"text",null],"project_id":null,)"
            R"("workspace_id":"bbbbbbbb-0000-4000-8000-000000000001"})");
}

// One client serves all the cases, so the cache is seeded again before each create. A sweep left
// over from one case would otherwise pass for the next one's.
TEST_F(EventWritesTest, OnlyADecodedSuccessSweepsTheMemoryCaches) {
  auto c = make_client(false);
  CreateEventRequest event;
  event.event_type = "note";
  event.title = "t";
  ImportEventsRequest batch;

  struct Case {
    Reply create;
    Reply import;
    bool succeeds;
  };
  const Case cases[] = {
      {replies::error(400, "bad"), replies::error(400, "bad"), false},
      // Stored, perhaps, but no event came back: nothing to show, no sweep.
      {replies::json(R"({"id":"bbbbbbbb-0000-4000-8000-0000000000ee"})"), replies::json("{}"),
       false},
      {replies::json(kWrittenEvent), replies::json("{}"), true},
  };
  for (const Case& k : cases) {
    fake.route("POST", "/api/v1/memory/events", k.create);
    seed_cache(c);
    auto created = as_user([&] { return memory_create_event_action(c, event); });
    EXPECT_EQ(created.ok(), k.succeeds) << k.create.body;
    EXPECT_EQ(cached(c), k.succeeds ? 1u : 3u) << k.create.body;
    // Only the answer with status 200 but no full event gets here. Its error must be one of
    // decoding, which sets it apart from the refusal with status 400.
    if (!k.succeeds && k.create.status == 200) {
      EXPECT_EQ(created.error().kind(), types::ClientErrorKind::Serialization);
    }
  }
  fake.route("POST", "/api/v1/memory/events/ingest", replies::error(409, "conflict"));
  seed_cache(c);
  EXPECT_FALSE(as_user([&] { return memory_import_batch_action(c, batch); }).ok());
  EXPECT_EQ(cached(c), 3u);
  // An answer without a body counts as a success for the import: it reads as an empty object and
  // sweeps the caches. No new seeding is needed, since the failed import just before left all
  // three entries in place.
  fake.route("POST", "/api/v1/memory/events/ingest", replies::no_content());
  auto imported = as_user([&] { return memory_import_batch_action(c, batch); });
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported->get(), json::object());
  EXPECT_EQ(cached(c), 1u);
}

}  // namespace
}  // namespace qx::tools
