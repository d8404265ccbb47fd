/*
 * Follows readiness evidence from the ledger to the service: turning records into events, deriving
 * event ids and headers, and posting them. An id depends on the content of the event, so the
 * process-wide delivered and pending sets can use it to hold back repeats. Delivery tests run
 * against a fake service with retries turned off, which makes the request counts exact. The
 * LedgerRun tests add real state files and environment switches and start from the ledger itself,
 * at the end through a background runtime.
 */
#include "mcp-client/readiness/harness_remote.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/state_home.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::client {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using types::Timestamp;
using types::Uuid;

// These three ids feed the digest behind the event ids, so changing one invalidates the reference
// values in the id test.
const Uuid kRemoteInstallation = Uuid::parse("11111111-1111-4111-8111-111111111111").value();
const Uuid kWorkspace = Uuid::parse("22222222-2222-4222-8222-222222222222").value();
const Uuid kProject = Uuid::parse("33333333-3333-4333-8333-333333333333").value();

// The id test has a fixed reference value for exactly this evidence, including the upper-case
// hash. It has no managed config version, which the header test relies on.
HarnessReadinessEvidence taught() {
  HarnessReadinessEvidence e;
  e.harness_id = ClientKind::Claude;
  e.stage = ReadinessStage::Taught;
  e.status = ReadinessStatus::Verified;
  e.source = ReadinessSource::ManagedRules;
  e.observed_at = Timestamp::parse_rfc3339("2025-01-02T03:04:05.120Z").value();
  e.teaching_version = "harness_teaching_v4";
  e.rules_hash = "ABCDEF";
  return e;
}

// Carries a managed config version but neither teaching version nor hash, so it complements taught
// in the tests of optional fields.
HarnessReadinessEvidence connected_to(ClientKind kind) {
  HarnessReadinessEvidence e;
  e.harness_id = kind;
  e.stage = ReadinessStage::Connected;
  e.status = ReadinessStatus::Verified;
  e.source = ReadinessSource::McpProtocolRequest;
  e.observed_at = Timestamp::parse_rfc3339("2025-01-02T03:04:05Z").value();
  e.managed_config_version = "2";
  return e;
}

// Surrounding blanks and letter case are ignored, but the word must otherwise match in full: "y"
// and "enabled" leave delivery off.
TEST(ReadinessSwitch, OnlyTheFourWordsTurnDeliveryOn) {
  const std::string name = "QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED";
  for (const char* on : {" Yes ", "TRUE", "on", "1"}) {
    const qx::testing::ScopedSettings settings({{name, on}});
    EXPECT_TRUE(harness_readiness_remote_enabled()) << on;
  }
  // The byte 0xff cannot occur in UTF-8, so the last value checks that malformed text counts as
  // off and is not cut down to "yes".
  for (const char* off : {"2", "enabled", "y", "no", "", "yes\xff"}) {
    const qx::testing::ScopedSettings settings({{name, off}});
    EXPECT_FALSE(harness_readiness_remote_enabled()) << off;
  }
  const qx::testing::ScopedSettings unset;
  EXPECT_FALSE(harness_readiness_remote_enabled());
}

TEST(ReadinessEvent, IdsFollowTheEvidenceAndTheFramedDigest) {
  // Reference values computed apart from this code base from the framing,
  // namespace and bit rules of the event id.
  const auto ledger_event = build_readiness_event(kRemoteInstallation, taught(), {}, {});
  // The third group starts with 8 and the fourth with b, or 9 in the second id below. These are
  // the version and variant bits of a UUID of version 8, the one meant for custom schemes.
  EXPECT_EQ(ledger_event.event_id.to_string(), "5d65419f-6543-8adc-bdae-445ef1e8a3f5");
  const auto runtime_event = build_readiness_event(
      kRemoteInstallation, connected_to(ClientKind::Cursor), kWorkspace, kProject);
  EXPECT_EQ(runtime_event.event_id.to_string(), "c9cb8766-e96e-8ce7-95fe-f3647ab33169");

  // Letter case in the hash must not produce a second event for the same rules, so it is evened
  // out for the digest only; the body below still shows the hash as it was given.
  auto lower = taught();
  lower.rules_hash = "abcdef";
  const auto lower_event = build_readiness_event(kRemoteInstallation, lower, {}, {});
  EXPECT_EQ(lower_event.event_id, ledger_event.event_id);
  EXPECT_THAT(types::json::to_text(ledger_event), HasSubstr(R"("rules_hash":"ABCDEF")"));
  // The workspace is part of the identity: the same evidence with a workspace is another event and
  // is delivered separately.
  EXPECT_NE(build_readiness_event(kRemoteInstallation, taught(), kWorkspace, {}).event_id,
            ledger_event.event_id);
}

TEST(ReadinessEvent, BodyKeepsItsOrderAndLeavesOutWhatIsAbsent) {
  const auto ledger_event = build_readiness_event(
      kRemoteInstallation, connected_to(ClientKind::Cursor), std::nullopt, std::nullopt);
  // Compared as text and not as parsed JSON, since parsing would hide a change in member order or
  // a null written for an absent workspace, project or hash.
  EXPECT_EQ(types::json::to_text(ledger_event),
            R"({"event_id":")" + ledger_event.event_id.to_string() +
                R"(","event_schema_version":1,"occurred_at":"2025-01-02T03:04:05Z",)"
                R"("installation_id":"11111111-1111-4111-8111-111111111111","harness_id":"cursor",)"
                R"("stage":"connected","status":"verified","source":"mcp_protocol_request",)"
                R"("managed_config_version":"2"})");
  const auto runtime_event = build_readiness_event(
      kRemoteInstallation, connected_to(ClientKind::Cursor), kWorkspace, kProject);
  // Pins the place of both scope ids, right after the source. The trailing comma shows that
  // another member follows them.
  EXPECT_THAT(types::json::to_text(runtime_event),
              HasSubstr(R"("source":"mcp_protocol_request",)"
                        R"("workspace_id":"22222222-2222-4222-8222-222222222222",)"
                        R"("project_id":"33333333-3333-4333-8333-333333333333",)"));
}

TEST(ReadinessEvent, LedgerEventsAreTheProcessHarnessesSchemaOneRecords) {
  // Has the right harness, so only its schema version can keep it out. Of the three records,
  // cursor fails on the harness and this one on the schema, which leaves taught.
  auto old = connected_to(ClientKind::Claude);
  old.schema_version = 2;
  const std::vector<HarnessReadinessEvidence> list = {taught(), connected_to(ClientKind::Cursor),
                                                      old};
  const auto events = readiness_events_from_ledger(list, ClientKind::Claude, kRemoteInstallation);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, "taught");
  EXPECT_FALSE(events[0].workspace_id);
}

// Three headers are sent regardless, and each version present adds one: 3 + 2 = 5 with both, 3
// with neither. The config version comes before the teaching version.
TEST(ReadinessEvent, HeadersCarryTheVersionsThatArePresent) {
  auto both = taught();
  both.managed_config_version = "2";
  const auto headers =
      readiness_event_headers(build_readiness_event(kRemoteInstallation, both, {}, {}));
  ASSERT_EQ(headers.size(), 5u);
  EXPECT_EQ(headers[0].name, "X-Quorvelantrix-MCP-Runtime");
  EXPECT_EQ(headers[1].value, kRemoteInstallation.to_string());
  EXPECT_EQ(headers[2].name, "X-Quorvelantrix-Client");
  EXPECT_EQ(headers[2].value, "claude");
  EXPECT_EQ(headers[3].name, "X-Quorvelantrix-Managed-Config-Version");
  EXPECT_EQ(headers[4].name, "X-Quorvelantrix-Teaching-Version");
  auto neither = taught();
  neither.teaching_version.reset();
  EXPECT_EQ(
      readiness_event_headers(build_readiness_event(kRemoteInstallation, neither, {}, {})).size(),
      3u);
}

// The delivered and pending sets outlive a single test, so they are emptied on the way in and
// again on the way out. Otherwise an id left by one test would make the next one skip its event.
class Delivery : public testing::StateHome {
 protected:
  Delivery() {
    readiness_delivered_ids().clear();
    readiness_pending_ids().clear();
    types::ClientConfig config;
    config.base_url = fake.base_url();
    config.user_agent = "qx-test/1";
    config.api_key = "test-key";
    client.emplace(new_mcp_client(config).value());
    RetryPolicy policy = client->retry_policy();
    // A retried request would be counted by the fake service as well, and the tests compare exact
    // counts.
    policy.max_retries = 0;
    client->set_retry_policy(policy);
  }
  ~Delivery() override {
    readiness_delivered_ids().clear();
    readiness_pending_ids().clear();
  }

  // A reply that delivery accepts as complete, so the event is remembered as delivered.
  static testing::Reply ingested() { return testing::replies::readiness_ingested(true, false); }

  // The events differ only in harness, which is enough to give them different ids. Their order is
  // fixed, and tests rely on index 0 being claude.
  std::vector<HarnessReadinessEvent> three_events() {
    std::vector<HarnessReadinessEvent> events;
    for (auto kind : {ClientKind::Claude, ClientKind::Cursor, ClientKind::Roo}) {
      events.push_back(build_readiness_event(kRemoteInstallation, connected_to(kind), {}, {}));
    }
    return events;
  }

  // Declared before the client, so it is constructed first and destroyed last: the client needs
  // its address and never outlives the service.
  testing::FakeService fake;
  std::optional<McpClient> client;
};

TEST_F(Delivery, EventsGoOutOnceWithTheirOwnHeaders) {
  fake.route("POST", "/api/v1/harness-readiness/events", ingested());
  const auto events = three_events();
  ASSERT_TRUE(deliver_readiness_events(*client, events));
  ASSERT_EQ(fake.request_count(), 3u);
  const auto first = fake.requests()[0];
  EXPECT_EQ(first.body, types::json::to_text(events[0]));
  EXPECT_EQ(first.header("X-Quorvelantrix-Client"), "claude");
  // Guards against a doubled header if the client adds one of the same name; the event's own value
  // has to be the only one.
  EXPECT_EQ(first.header_count("X-Quorvelantrix-Client"), 1u);
  EXPECT_EQ(first.header("X-Quorvelantrix-Managed-Config-Version"), "2");

  // All three ids are in the delivered set by now, so the second call succeeds without sending
  // anything.
  ASSERT_TRUE(deliver_readiness_events(*client, events));
  EXPECT_EQ(fake.request_count(), 3u);
}

// A reply that lacks a field proves nothing about the event. It is reported as a serialization
// error and the id stays out of the delivered set, so the next call posts it again and the count
// reaches 2.
TEST_F(Delivery, AReplyWithoutBothFieldsCountsAsFailedAndIsSentAgain) {
  fake.route("POST", "/api/v1/harness-readiness/events",
             testing::replies::json(R"({"inserted":true})"));
  const auto events = three_events();
  const std::vector<HarnessReadinessEvent> one = {events[0]};
  auto sent = deliver_readiness_events(*client, one);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), types::ClientErrorKind::Serialization);
  fake.route("POST", "/api/v1/harness-readiness/events", ingested());
  ASSERT_TRUE(deliver_readiness_events(*client, one));
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(Delivery, OnlyAllFailingGivesTheFirstError) {
  const auto events = three_events();
  const std::string first_id = events[0].event_id.to_string();
  fake.route("POST", "/api/v1/harness-readiness/events",
             [first_id](const testing::RecordedRequest& r) {
               return r.body.find(first_id) != std::string::npos
                          ? testing::replies::error(400, "first refused")
                          : Delivery::ingested();
             });
  // One refusal out of three is still a success for the whole call.
  EXPECT_TRUE(deliver_readiness_events(*client, events));

  // The two events accepted above would otherwise be skipped, and the second round would not have
  // all three failing.
  readiness_delivered_ids().clear();
  fake.route("POST", "/api/v1/harness-readiness/events",
             [first_id](const testing::RecordedRequest& r) {
               return r.body.find(first_id) != std::string::npos
                          ? testing::replies::error(400, "first refused")
                          : testing::replies::error(404, "later refused");
             });
  auto sent = deliver_readiness_events(*client, events);
  ASSERT_FALSE(sent);
  // The later events fail with a different status and text, which shows that the error handed back
  // belongs to the first event and not to the last.
  EXPECT_THAT(types::to_string(sent.error()), HasSubstr("first refused"));
}

TEST_F(Delivery, AnEventUnderWayElsewhereIsSkipped) {
  fake.route("POST", "/api/v1/harness-readiness/events", ingested());
  const auto events = three_events();
  // Stands in for another sender that has claimed this event but not finished. The call skips it
  // without treating that as an error, so 3 - 1 = 2 requests go out.
  readiness_pending_ids().insert(events[1].event_id);
  ASSERT_TRUE(deliver_readiness_events(*client, events));
  EXPECT_EQ(fake.request_count(), 2u);
  for (const auto& r : fake.requests()) {
    EXPECT_THAT(r.body, Not(HasSubstr(events[1].event_id.to_string())));
  }
}

TEST_F(Delivery, TheDeliveredSetIsEmptiedOnlyAbove4096) {
  fake.route("POST", "/api/v1/harness-readiness/events", ingested());
  const auto events = three_events();
  const std::vector<HarnessReadinessEvent> one = {events[0]};
  ASSERT_TRUE(deliver_readiness_events(*client, one));
  // Starts at 1 because the delivered event already holds one place: 1 + 4095 = 4096 ids.
  for (std::size_t i = 1; i < kDeliveryIdSetLimit; ++i)
    readiness_delivered_ids().insert(Uuid::new_v4());
  ASSERT_EQ(readiness_delivered_ids().size(), 4096u);
  // At exactly 4096 the set is kept, so the event is still known and no request is made.
  ASSERT_TRUE(deliver_readiness_events(*client, one));
  EXPECT_EQ(fake.request_count(), 1u);

  // The 4097th id goes over the limit. The next call empties the whole set, no longer knows the
  // event and sends it again, after which the set holds that single id.
  readiness_delivered_ids().insert(Uuid::new_v4());
  ASSERT_TRUE(deliver_readiness_events(*client, one));
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(readiness_delivered_ids().size(), 1u);
}

TEST_F(Delivery, TheOmitSwitchKeepsRuntimeHeadersOffRequests) {
  // The reader applies to the whole process, so the earlier one is kept and put back further down
  // for the tests that follow.
  const RequestScopeReader previous = request_scope_reader();
  RequestScopeReader reader;
  reader.runtime_metadata_headers = [](const std::optional<CallContext>&) {
    return HttpHeaders{{"X-Quorvelantrix-Arch", "test"}};
  };
  set_request_scope_reader(reader);
  fake.route("GET", "/api/v1/ping", testing::replies::json("{}"));
  ASSERT_TRUE(client->get<types::JsonValue>("/ping"));
  // Changes a copy, which takes effect only through replace_config. The same client then sends the
  // second request without the header from the reader.
  auto config = client->config();
  config.omit_runtime_metadata = true;
  client->replace_config(config);
  ASSERT_TRUE(client->get<types::JsonValue>("/ping"));
  set_request_scope_reader(previous);
  ASSERT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(fake.requests()[0].header("X-Quorvelantrix-Arch"), "test");
  EXPECT_FALSE(fake.requests()[1].header("X-Quorvelantrix-Arch"));
}

// Sets up what a delivery run reads: installation state, a ledger, the remote switch and the
// client name. Each test then runs as is or takes one of these away.
class LedgerRun : public Delivery {
 protected:
  // Installation state, and a ledger of that installation with records of
  // claude and cursor.
  Uuid prepare() {
    // The id is created in the state folder and not fixed, because the run compares the ledger's
    // id with the installation state. Tests must use the value returned.
    const Uuid id = load_or_create_installation_id().value();
    EXPECT_TRUE(record_harness_readiness_evidence(harness_readiness_path(), id, taught(),
                                                  taught().observed_at));
    EXPECT_TRUE(record_harness_readiness_evidence(harness_readiness_path(), id,
                                                  connected_to(ClientKind::Cursor),
                                                  connected_to(ClientKind::Cursor).observed_at));
    set_env("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED", "1");
    // Written with a capital on purpose; the name still has to match the records stored as claude.
    set_env("QUORVELANTRIX_CLIENT", "Claude");
    fake.route("POST", "/api/v1/harness-readiness/events", ingested());
    return id;
  }
};

TEST_F(LedgerRun, SendsTheRecordsOfTheProcessHarness) {
  const Uuid id = prepare();
  build_harness_readiness_delivery(*client);
  // The ledger holds two records, but the one for cursor belongs to another harness and stays
  // behind.
  ASSERT_EQ(fake.request_count(), 1u);
  const auto request = fake.requests()[0];
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["harness_id"], "claude");
  EXPECT_EQ(body["stage"], "taught");
  EXPECT_EQ(body["installation_id"], id.to_string());
  // Events taken from the ledger carry no workspace, as the ledger records none.
  EXPECT_FALSE(body.contains("workspace_id"));
  EXPECT_EQ(request.header("X-Quorvelantrix-Installation-Id"), id.to_string());
}

// Each case begins with the setup that sends one request in the test above and changes one thing,
// so a count of zero can be put down to that change.
TEST_F(LedgerRun, NothingIsSentWhenTheRunHasNoBusiness) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"switch off", [this] { unset_env("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED"); }},
      {"no client", [this] { unset_env("QUORVELANTRIX_CLIENT"); }},
      {"client without records", [this] { set_env("QUORVELANTRIX_CLIENT", "windsurf"); }},
      {"ledger of another installation",
       [this] {
         write_file(
             folder() / "installation.json",
             R"({"schema_version":1,"installation_id":"99999999-9999-4999-8999-999999999999",)"
             R"("created_at":"2025-01-01T00:00:00Z"})");
       }},
      {"no installation state",
       [this] { std::filesystem::remove(folder() / "installation.json"); }},
      {"runtime metadata of another id",
       [this] {
         // The record is built while the state is unreadable, so it holds an
         // identifier of its own; the state is mended afterwards.
         const std::string kept = read_file(folder() / "installation.json");
         // The metadata record is cached after its first use, so the order matters: break the
         // state, drop the cache, build the record with its own id, and only then restore the
         // file. The ledger and the state agree again, but the metadata does not.
         write_file(folder() / "installation.json", "broken");
         reset_runtime_metadata_for_tests();
         runtime_metadata_snapshot();
         write_file(folder() / "installation.json", kept);
       }},
      {"metadata headers left out",
       [this] {
         auto config = client->config();
         config.omit_runtime_metadata = true;
         client->replace_config(config);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case did to the files and drops the cached metadata, which would
    // otherwise still hold the id of an earlier installation.
    std::filesystem::remove_all(folder());
    reset_runtime_metadata_for_tests();
    // The client is shared by all cases, so the omit switch is set back here; left on, it would be
    // enough to give zero requests and hide the effect of the case.
    auto config = client->config();
    config.omit_runtime_metadata = false;
    client->replace_config(config);
    readiness_delivered_ids().clear();
    fake.clear_requests();
    // Also sets both environment variables again, which earlier cases unset or changed.
    prepare();
    c.change();
    build_harness_readiness_delivery(*client);
    EXPECT_EQ(fake.request_count(), 0u);
  }
}

TEST_F(LedgerRun, SpawnedRunReachesTheServiceInTheBackground) {
  prepare();
  types::Runtime runtime(2);
  // The spawn call below is given no runtime and uses the current one, so this has to come first.
  types::Runtime::set_current(&runtime);
  spawn_harness_readiness_delivery(*client);
  // The work runs on another thread, so the test waits for the request for up to ten seconds
  // instead of counting at once. EXPECT lets the shutdown below run even if nothing arrives.
  EXPECT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(10)));
  // Background work uses the client, so it is given up to five seconds to end before the fixture
  // is torn down.
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(5)));
  // The runtime is a local object, and the global pointer must not refer to it after this test
  // returns.
  types::Runtime::set_current(nullptr);
}

}  // namespace
}  // namespace qx::client
