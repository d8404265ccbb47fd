// Memory events: the stored-event record, the operations on one event, the
// workspace listing and event capture, against the local fake.
#include "mcp-client/calls/memory_events.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/client_fixture.hpp"
#include "mcp-client/parity.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// Tests the stored event record, the calls on single events, the workspace listing and the two
// captures. The record tests only decode and encode JSON; the others route a reply on the fake,
// run a call and compare the request it recorded. Calls that write are also checked for their
// effect on the client's cache: entries are seeded first, the call runs under a user, and then a
// helper tells whether the right ones are gone. A sweep is expected after a successful write and
// never after a failed one.
constexpr std::string_view kEvWs = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kEvProject = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kEvId = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr std::string_view kEvConfiguredWs = "aaaaaaaa-0000-4000-8000-000000000004";
constexpr std::string_view kEvConfiguredProject = "aaaaaaaa-0000-4000-8000-000000000005";

// For constants known to be well formed; the parse result is unwrapped unchecked.
types::Uuid ev_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// The id is in capitals and the time has microseconds and an offset, so a test can see that the id
// is normalised while the time stays the text that was received.
const std::string kStoredEvent = R"({"id":"AAAAAAAA-0000-4000-8000-000000000003",
  "event_type":"note","title":"T","created_at":"2026-01-02T03:04:05.123456+02:00"})";

// ---- the record ----

TEST(MemoryEventRecord, DecodesAndWritesBackOnlyItsOwnMembers) {
  // Null members decode as absent ones, and updated_at, tags and is_personal are accepted but not
  // kept. Neither kind appears when the event is written back.
  auto event = types::json::from_value<client::MemoryEvent>(json::parse(R"({
    "id":"AAAAAAAA-0000-4000-8000-000000000003","event_type":"note","title":"T",
    "content":null,"workspace_id":null,"project_id":null,"metadata":null,
    "created_at":"2026-01-02T03:04:05.123456+02:00","updated_at":"x","tags":["a"],
    "is_personal":true})"));
  ASSERT_TRUE(event.ok()) << event.error().to_string();
  // The reply spells the id in capitals; the record prints it in lower case.
  EXPECT_EQ(event->id.to_string(), kEvId);
  EXPECT_FALSE(event->content || event->workspace_id || event->project_id || event->metadata);
  // The written text is compared exactly, which also fixes the alphabetical key order and the
  // untouched time, offset included.
  EXPECT_EQ(client::memory_event_to_value(*event).dump(),
            R"({"created_at":"2026-01-02T03:04:05.123456+02:00","event_type":"note",)"
            R"("id":"aaaaaaaa-0000-4000-8000-000000000003","title":"T"})");

  // The required texts need only be strings: an empty type, an empty title and "now" as the time
  // are all accepted, so no date is parsed here.
  auto full = types::json::from_value<client::MemoryEvent>(json::parse(R"({
    "id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"","title":"",
    "content":"body","workspace_id":"aaaaaaaa-0000-4000-8000-000000000001",
    "project_id":"aaaaaaaa-0000-4000-8000-000000000002","created_at":"now",
    "metadata":[1,"two"]})"));
  ASSERT_TRUE(full.ok());
  // Compared as JSON values, so the order of the keys plays no part in this check.
  EXPECT_EQ(client::memory_event_to_value(*full),
            json::parse(R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"",
              "title":"","content":"body","workspace_id":"aaaaaaaa-0000-4000-8000-000000000001",
              "project_id":"aaaaaaaa-0000-4000-8000-000000000002","created_at":"now",
              "metadata":[1,"two"]})"));
}

TEST(MemoryEventRecord, MetadataOfAnyKindIsKept) {
  // Only a null counts as absent metadata. Values that are easily taken for nothing, such as false
  // and [], have to stay present.
  for (const char* metadata : {R"("text")", "7", "false", R"({"a":{"b":null}})", "[]"}) {
    // The metadata is spliced in as raw JSON text, so each entry of the list has to be valid JSON
    // by itself; that is why the string carries its own quotes.
    const auto text = std::string(R"({"id":"aaaaaaaa-0000-4000-8000-000000000003",)") +
                      R"("event_type":"e","title":"t","created_at":"c","metadata":)" + metadata +
                      "}";
    auto event = types::json::from_value<client::MemoryEvent>(json::parse(text));
    ASSERT_TRUE(event.ok()) << metadata;
    ASSERT_TRUE(event->metadata.has_value()) << metadata;
    EXPECT_EQ(event->metadata->get(), json::parse(metadata));
  }
}

TEST(MemoryEventRecord, RefusalsNameWhatIsWrong) {
  struct Case {
    const char* reply;
    const char* needle;
  };
  // A missing field is reported in record order, so {} names id first, and the first case names id
  // although its title is missing too. An empty needle is found in any text, so the two bad ids
  // are only checked for being refused, not for the wording.
  const Case cases[] = {
      {R"({"event_type":"e","created_at":"c"})", "missing field `id`"},
      {R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","title":"t","created_at":"c"})",
       "missing field `event_type`"},
      {R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"e","title":"t"})",
       "missing field `created_at`"},
      {R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"e","title":5,
          "created_at":"c"})",
       "invalid type"},
      {R"({"id":"not-a-uuid","event_type":"e","title":"t","created_at":"c"})", ""},
      {R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"e","title":"t",
          "created_at":"c","workspace_id":"nope"})",
       ""},
      {R"(["aaaaaaaa-0000-4000-8000-000000000003","e","t",null,null,null,"c"])",
       "invalid length 7, expected struct MemoryEvent with 8 elements"},
      {"null", "expected struct MemoryEvent"},
      {"{}", "missing field `id`"},
  };
  // Each reply goes through both decoders, and both must refuse it with a text that contains the
  // same needle.
  for (const Case& c : cases) {
    auto value = types::json::from_value<client::MemoryEvent>(json::parse(c.reply));
    ASSERT_FALSE(value.ok()) << c.reply;
    EXPECT_THAT(value.error().to_string(), ::testing::HasSubstr(c.needle)) << c.reply;
    // The text road, taken for answers without a JSON content type, agrees.
    auto text = types::json::from_text<client::MemoryEvent>(c.reply);
    ASSERT_FALSE(text.ok()) << c.reply;
    EXPECT_THAT(text.error().to_string(), ::testing::HasSubstr(c.needle)) << c.reply;
  }
  // The value road (JSON answers) counts an overlong array; the text road
  // stops at the first element too many.
  auto overlong = types::json::from_value<client::MemoryEvent>(json::parse(
      R"(["aaaaaaaa-0000-4000-8000-000000000003","e","t",null,null,null,"c",null,1])"));
  // The record takes eight elements and this array has nine, the last being the surplus 1.
  ASSERT_FALSE(overlong.ok());
  EXPECT_EQ(overlong.error().to_string(), "invalid length 9, expected fewer elements in array");

  auto title_number = types::json::from_value<client::MemoryEvent>(
      json::parse(R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"e","title":5,
                      "created_at":"c"})"));
  // The message also has to name the kind that was expected, not just the wrong one that came.
  EXPECT_THAT(title_number.error().to_string(), ::testing::HasSubstr("a string"));

  auto positional = types::json::from_value<client::MemoryEvent>(json::parse(
      R"(["aaaaaaaa-0000-4000-8000-000000000003","e","t",null,null,null,"c",{"k":1}])"));
  // An array is read by position: id, event_type, title, content, workspace_id, project_id,
  // created_at, metadata. The "c" in seventh place is therefore the time and the object in eighth
  // place the metadata.
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(positional->created_at, "c");
  EXPECT_EQ(positional->metadata->get(), json::parse(R"({"k":1})"));
}

// ---- operations on one event ----

class MemoryEventCallsTest : public ClientFixture {
 protected:
  // Entries of the kinds a memory write sweeps, and one it leaves.
  void seed_cache(client::McpClient& c) {
    c.cache().insert("memory_search:v2:x", json(1));
    c.cache().insert("session_recall:v2:y", json(2));
    c.cache().insert("docs:get:v2:z", json(3));
  }
  // Also requires the document entry to be still there, so a write that emptied the whole cache
  // would not pass as a correct sweep.
  static bool swept(const client::McpClient& c) {
    return !c.cache().get("memory_search:v2:x") && !c.cache().get("session_recall:v2:y") &&
           c.cache().get("docs:get:v2:z");
  }
  // This is not the opposite of swept(): if only one of the two memory entries were gone, both
  // helpers would return false.
  static bool untouched(const client::McpClient& c) {
    return c.cache().get("memory_search:v2:x") && c.cache().get("session_recall:v2:y") &&
           c.cache().get("docs:get:v2:z");
  }
  // Runs the work with a fixed user in scope and hands back its result. The scope covers only this
  // call, so the cache checks made afterwards run outside it.
  template <class F>
  static auto as_user(F&& work) {
    return client::with_request_user_scope("qxuc:v2:test-user", std::forward<F>(work));
  }
};

TEST_F(MemoryEventCallsTest, GetAndDistillSendTheCanonicalId) {
  // The event comes back inside a data wrapper, and the check on the result expects the inner
  // object alone.
  fake.route("GET", "/api/v1/memory/events/:id", replies::data_wrapped(R"({"id":"e"})"));
  fake.route("POST", "/api/v1/memory/events/:id/distill", replies::json(R"({"ok":true})"));
  auto c = make_client();
  seed_cache(c);

  auto got = as_user([&] { return client::client_get_event(c, ev_uuid(kEvId)); });
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->get(), json::parse(R"({"id":"e"})"));
  // The id is written with braces and capitals, yet it parses to the same value, so the target
  // below shows the plain lower-case form.
  auto distilled = as_user(
      [&] { return client::client_distill_event(c, ev_uuid(std::string("{AAAAAAAA-0000-4000-8000-000000000003}"))); });
  ASSERT_TRUE(distilled.ok());
  EXPECT_EQ(distilled->get(), json::parse(R"({"ok":true})"));

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/api/v1/memory/events/aaaaaaaa-0000-4000-8000-000000000003");
  // A read sends no body at all, while the distill post, which has nothing to say either, sends
  // {}.
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].method, "POST");
  EXPECT_EQ(sent[1].target,
            "/api/v1/memory/events/aaaaaaaa-0000-4000-8000-000000000003/distill");
  EXPECT_EQ(sent[1].body, "{}");
  EXPECT_TRUE(untouched(c)) << "reads and distills sweep nothing";
}

TEST_F(MemoryEventCallsTest, DeleteSweepsOnlyAfterSuccess) {
  // The reply has no content, and the call reports it as an empty object.
  fake.route("DELETE", "/api/v1/memory/events/:id", replies::no_content());
  auto c = make_client();
  seed_cache(c);
  auto deleted = as_user([&] { return client::client_delete_event(c, ev_uuid(kEvId)); });
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->get(), json::object());
  EXPECT_TRUE(swept(c));
  EXPECT_EQ(fake.requests().at(0).method, "DELETE");

  // From here on the same path fails, which replaces the reply set above.
  fake.route("DELETE", "/api/v1/memory/events/:id", replies::error(404, "gone"));
  // The successful delete removed two of the three entries, so they are seeded again; otherwise
  // the check for an untouched cache could not hold.
  seed_cache(c);
  auto failed = as_user([&] { return client::client_delete_event(c, ev_uuid(kEvId)); });
  ASSERT_FALSE(failed.ok());
  // Guards the next line, which reads the status through the same pointer.
  ASSERT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(failed.error().get<types::ClientError::Http>()->status, 404);
  EXPECT_TRUE(untouched(c));
}

TEST_F(MemoryEventCallsTest, StoredEventAnswers) {
  auto c = make_client();
  // The workspace is named only inside this body. The header checked below must carry the same id,
  // so it is taken from the body.
  const auto body =
      client::OutgoingBody::from_json({{"title", "T"}, {"workspace_id", std::string(kEvWs)}});

  // The event is wrapped and comes with status 201; it has to be unwrapped before it is decoded
  // into the record.
  fake.route("POST", "/api/v1/memory/events", replies::data_wrapped(kStoredEvent, 201));
  auto wrapped = client::api_request_memory_event(c, "POST", "/memory/events", body);
  ASSERT_TRUE(wrapped.ok()) << types::to_string(wrapped.error());
  EXPECT_EQ(wrapped->id.to_string(), kEvId);
  EXPECT_EQ(wrapped->created_at, "2026-01-02T03:04:05.123456+02:00");
  // The request is copied out, so it stays usable while later calls add more.
  const auto sent = fake.requests().at(0);
  EXPECT_EQ(sent.body, R"({"title":"T","workspace_id":"aaaaaaaa-0000-4000-8000-000000000001"})");
  EXPECT_EQ(sent.header("X-Workspace-Id"), std::string(kEvWs));

  // An event without created_at, a reply without content and an empty text. None of them can fill
  // the record, and each must end as a serialization error instead of a half-filled event.
  const Reply refused[] = {
      replies::json(R"({"id":"aaaaaaaa-0000-4000-8000-000000000003","event_type":"e",
                        "title":"t"})"),
      replies::no_content(),
      replies::json(""),
  };
  for (const Reply& reply : refused) {
    fake.route("POST", "/api/v1/memory/events", reply);
    auto out = client::api_request_memory_event(c, "POST", "/memory/events", body);
    ASSERT_FALSE(out.ok()) << reply.body;
    EXPECT_EQ(out.error().kind(), types::ClientErrorKind::Serialization) << reply.body;
  }
}

// ---- the workspace listing ----

TEST_F(MemoryEventCallsTest, ListingPathAndQuery) {
  // The listing's answer is returned as it came; only the path and the query are under test.
  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::json(R"({"items":[]})"));
  struct Case {
    std::optional<std::int64_t> limit;
    std::optional<std::string> event_type;
    bool workspace;
    bool project;
    std::string target;
  };
  const std::string base = "/api/v1/memory/events/workspace/" + std::string(kEvWs);
  // The order is project_id, event_type, limit. Nothing is tidied up: -1 is sent as -1, an empty
  // type still names its parameter and blanks are kept as %20%20. The ampersand and the slashes
  // are encoded, so the text can neither start another parameter nor add to the path.
  const Case cases[] = {
      {{}, {}, true, false, base},
      {50, "decision", true, false, base + "?event_type=decision&limit=50"},
      {-1, "", true, true,
       base + "?project_id=" + std::string(kEvProject) + "&event_type=&limit=-1"},
      {{}, "  ", true, false, base + "?event_type=%20%20"},
      {{}, "a&b=c/../d \u00e9", true, false, base + "?event_type=a%26b%3Dc%2F..%2Fd%20%C3%A9"},
  };
  auto c = make_client();
  for (const Case& k : cases) {
    // Lets the count below stand for this case alone.
    fake.clear_requests();
    auto out = client::list_memory_events(
        c, k.limit, k.event_type,
        k.workspace ? std::optional(ev_uuid(kEvWs)) : std::nullopt,
        k.project ? std::optional(ev_uuid(kEvProject)) : std::nullopt);
    ASSERT_TRUE(out.ok()) << k.target;
    EXPECT_EQ(out->get(), json::parse(R"({"items":[]})"));
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "GET");
    EXPECT_EQ(fake.requests()[0].target, k.target);
  }
}

TEST_F(MemoryEventCallsTest, ListingScopeDefaults) {
  fake.route("GET", "/api/v1/memory/events/workspace/:ws", replies::json("[]"));
  auto bare = make_client();
  // The arguments are limit, type, workspace, project. A project alone is not enough, because the
  // workspace is part of the path, so the call is refused before anything is sent.
  auto refused = client::list_memory_events(bare, {}, {}, {}, ev_uuid(kEvProject));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: workspace_id is required for listing memory events");
  EXPECT_EQ(fake.request_count(), 0u);

  auto cfg = config();
  cfg.default_workspace_id = std::string(kEvConfiguredWs);
  cfg.default_project_id = std::string(kEvConfiguredProject);
  auto c = make_client(cfg);
  // The three calls give no scope, only a project, and only a workspace. The first takes both
  // defaults and the second the default workspace.
  ASSERT_TRUE(client::list_memory_events(c, {}, {}, {}, {}).ok());
  ASSERT_TRUE(client::list_memory_events(c, {}, {}, {}, ev_uuid(kEvProject)).ok());
  ASSERT_TRUE(client::list_memory_events(c, {}, {}, ev_uuid(kEvWs), {}).ok());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  const std::string prefix = "/api/v1/memory/events/workspace/";
  EXPECT_EQ(sent[0].target, prefix + std::string(kEvConfiguredWs) +
                                "?project_id=" + std::string(kEvConfiguredProject));
  EXPECT_EQ(sent[1].target,
            prefix + std::string(kEvConfiguredWs) + "?project_id=" + std::string(kEvProject));
  // An explicit workspace never takes the configured project.
  EXPECT_EQ(sent[2].target, prefix + std::string(kEvWs));
}

// ---- capture ----

TEST(CaptureEventWords, FoldAndMap) {
  struct Case {
    std::optional<std::string> word;
    const char* original;
    const char* service;
  };
  // The middle column is the folded word and the last what the service is sent. Folding trims,
  // lowers, splits joined capitals and turns blanks and hyphens into underscores, so
  // "CommandExecution" gives command_execution. A word the service does not take, such as "plans",
  // keeps its folded form but is sent as uncategorized. The accented capital is left as it is.
  const Case cases[] = {
      {std::nullopt, "uncategorized", "uncategorized"},
      {"", "uncategorized", "uncategorized"},
      {"Manual Note", "uncategorized", "uncategorized"},
      {"manual-note", "uncategorized", "uncategorized"},
      {"note", "uncategorized", "uncategorized"},
      {" General ", "uncategorized", "uncategorized"},
      {"uncatergorized", "uncategorized", "uncategorized"},
      {"File Operation", "file_operation", "file_operation"},
      {"file-operation", "file_operation", "file_operation"},
      {"CommandExecution", "command_execution", "command_execution"},
      {"bug", "bug", "ticket"},
      {"Feature", "feature", "ticket"},
      {"conversation", "conversation", "chat"},
      {"document", "document", "doc"},
      {"plan", "plan", "plan"},
      {"plans", "plans", "uncategorized"},
      {"architecture_decision", "architecture_decision", "uncategorized"},
      {"Session Snapshot", "session_snapshot", "session_snapshot"},
      {"\u00c9vent", "\u00c9vent", "uncategorized"},
  };
  for (const Case& c : cases) {
    const std::string original = client::fold_capture_event_word(c.word);
    // The second step takes the folded word, not the one that was given, so it never has to deal
    // with capitals such as those in "Feature".
    EXPECT_EQ(original, c.original) << c.word.value_or("<absent>");
    EXPECT_EQ(client::service_event_type(original), c.service) << c.word.value_or("<absent>");
  }
}

TEST_F(MemoryEventCallsTest, CaptureBodyAndScope) {
  fake.route("POST", "/api/v1/memory/events", replies::json(R"({"id":"x"})", 201));
  auto cfg = config();
  cfg.default_workspace_id = std::string(kEvConfiguredWs);
  cfg.default_project_id = std::string(kEvConfiguredProject);
  auto c = make_client(cfg);

  // Only the workspace, title and content are set, so the rest of the first body shows the
  // defaults: importance medium, type uncategorized, and no session, provenance, code references
  // or tags. The project is null because the caller chose the workspace.
  client::CaptureEventRequest minimal;
  minimal.title = "t";
  minimal.content = "c";
  minimal.workspace_id = ev_uuid(kEvWs);
  ASSERT_TRUE(client::capture_memory_event(c, minimal).ok());

  client::CaptureEventRequest full;
  // No scope is given here, so both ids have to come from the configuration.
  full.title = "T & /..";
  full.content = "";
  // "Bug" folds to bug and is sent as ticket; the folded word survives as original_type in the
  // metadata.
  full.event_type = "Bug";
  full.importance = "urgent";
  // Set but empty, so the body carries "tags":[]; the first request, where tags are unset, has no
  // such member.
  full.tags = std::vector<std::string>{};
  full.session_id = "s1";
  // References may be any JSON value, and the bare number must arrive beside the object in the
  // same order.
  full.code_refs = std::vector<types::JsonValue>{json({{"path", "a.cpp"}}), json(3)};
  full.provenance = json({{"by", "hook"}});
  auto answer = client::capture_memory_event(c, full);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->get(), json::parse(R"({"id":"x"})"));

  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/v1/memory/events");
  // Both sides are parsed, so key order and spacing do not matter, but a member too many or too
  // few still fails.
  EXPECT_EQ(json::parse(sent[0].body), json::parse(R"({"workspace_id":")" + std::string(kEvWs) +
                                                   R"(","project_id":null,
    "event_type":"uncategorized","title":"t","content":"c","metadata":{"importance":"medium",
    "original_type":"uncategorized","source":"mcp_auto_capture"}})"));
  EXPECT_EQ(json::parse(sent[1].body),
            json::parse(R"({"workspace_id":")" + std::string(kEvConfiguredWs) +
                        R"(","project_id":")" + std::string(kEvConfiguredProject) + R"(",
    "event_type":"ticket","title":"T & /..","content":"","metadata":{"importance":"urgent",
    "original_type":"bug","source":"mcp_auto_capture"},"session_id":"s1",
    "provenance":{"by":"hook"},"code_refs":[{"path":"a.cpp"},3],"tags":[]})"));
  // The header follows the workspace that was finally used, here the configured one.
  EXPECT_EQ(sent[1].header("X-Workspace-Id"), std::string(kEvConfiguredWs));
}

TEST_F(MemoryEventCallsTest, CaptureWithoutAnyWorkspaceSendsNothing) {
  auto c = make_client();
  client::CaptureEventRequest request;
  // A project does not make up for the missing workspace.
  request.project_id = ev_uuid(kEvProject);
  auto out = client::capture_memory_event(c, request);
  ASSERT_FALSE(out.ok());
  // Capture reports this as a configuration error, whereas the listing reports its missing
  // workspace as a validation error.
  EXPECT_EQ(out.error().kind(), types::ClientErrorKind::Config);
  EXPECT_EQ(types::to_string(out.error()),
            "Configuration error: workspace_id is required for session capture but was not "
            "set. Run init first.");
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(MemoryEventCallsTest, CaptureSweepsOnlyAfterSuccess) {
  auto c = make_client();
  client::CaptureEventRequest request;
  // Only the workspace is set: it is the one member the call cannot do without here, and title and
  // content stay at their defaults.
  request.workspace_id = ev_uuid(kEvWs);

  fake.route("POST", "/api/v1/memory/events", replies::error(500, "down"));
  // Seeded once for both halves: the failed capture must leave the entries alone, so the same ones
  // are there for the successful capture to sweep.
  seed_cache(c);
  EXPECT_FALSE(as_user([&] { return client::capture_memory_event(c, request); }).ok());
  EXPECT_TRUE(untouched(c));

  // Even an empty object counts as success, so the sweep depends on the outcome of the call and
  // not on what the answer holds.
  fake.route("POST", "/api/v1/memory/events", replies::json("{}"));
  EXPECT_TRUE(as_user([&] { return client::capture_memory_event(c, request); }).ok());
  EXPECT_TRUE(swept(c));
}

// Lessons are memory writes too: without an invalidator of its own the
// capture sweeps the caller's memory answers once it succeeded.
TEST_F(MemoryEventCallsTest, LessonCaptureSweepsByDefault) {
  // A separate request type with a path of its own, held to the same rule as event capture.
  client::LessonCaptureRequest lesson;
  lesson.workspace_id = ev_uuid(kEvWs);
  lesson.title = "t";
  auto c = make_client();

  // The refusal comes first, so the entries seeded next must outlive it.
  fake.route("POST", "/api/v1/lessons", replies::error(422, "no"));
  seed_cache(c);
  EXPECT_FALSE(as_user([&] { return client::capture_lesson(c, lesson); }).ok());
  EXPECT_TRUE(untouched(c));

  fake.route("POST", "/api/v1/lessons", replies::json(R"({"id":"l"})", 201));
  // The same entries are still cached from the seeding above, so only this successful call can
  // have removed them.
  EXPECT_TRUE(as_user([&] { return client::capture_lesson(c, lesson); }).ok());
  EXPECT_TRUE(swept(c));
}

}  // namespace
}  // namespace qx::testing
