/*
 * Drives the telemetry that groups an agent's tool calls into turns, counts calls and retries, and
 * reports them as compliance events. An initialize call files the session with its client and
 * model; an observed tool call then finds that session, joins or opens a turn and returns a copy
 * of the turn's record, from which events are built. The fixture swaps the clock and the delivery
 * for plain members, so idle limits can be hit to the nanosecond and events read back in order.
 * Observation needs an earlier initialize from a known client and a request credential in scope,
 * which local() supplies.
 */
#include "mcp-server/agentic_telemetry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/compliance.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-types/agents/model_profiles.hpp"
#include "mcp-types/json/json_record.hpp"
#include "support/captured_log.hpp"

namespace qx::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using types::ClientKind;

// The state is created with this id, so initialize() and the key looked up in the eviction test
// refer to the same session.
constexpr const char* kLocalSession = "stdio-test";

// A telemetry state as the stdio server holds it, with a hand-driven clock
// and the events it would deliver kept in order.
class AgenticTelemetryTest : public ::testing::Test {
 protected:
  AgenticTelemetryTest() {
    state = new_agentic_telemetry(nullptr, nullptr, {}, kLocalSession);
    // Both hooks capture the fixture: moving the clock member takes effect on the next call, and
    // delivered events can be read as soon as the call returns.
    state->now = [this] { return clock; };
    state->deliver = [this](client::ComplianceEvent e) { events.push_back(std::move(e)); };
  }

  template <class F>
  static auto local(F work) {
    // Runs the work with the local process's credential in scope and passes its result through.
    // The same call made outside this scope observes nothing.
    return client::with_request_credential(client::RequestAuth::local_process(), work);
  }

  // The default client name is a known one. Tests pass other parameters to get an unknown client
  // or a model.
  void initialize(const json& params = {{"clientInfo", {{"name", "claude-code"}}}}) {
    local([&] {
      record_http_initialize_session(*state, params, own_session_id(*state), std::nullopt);
    });
  }

  // Gives the same text for both string arguments, so within these tests a repeated name is also a
  // repeated key. An empty result means the call was not observed.
  std::optional<TurnRecord> observe(std::string_view key, const json& args = json::object()) {
    return local([&] {
      return observe_agentic_tool_call(*state, telemetry_request_context(args), key, key);
    });
  }

  std::vector<std::string> rule_keys() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.rule_key);
    return out;
  }
  // Returns a copy of one event's metadata; at() throws if fewer events were delivered than the
  // test expects.
  json metadata(std::size_t i) const { return events.at(i).metadata->get(); }

  std::shared_ptr<AgenticTelemetry> state;
  // Begins two hours after the clock's epoch and moves only when a test moves it.
  TelemetryClock::time_point clock{std::chrono::hours(2)};
  std::vector<client::ComplianceEvent> events;
};

// The part of a turn's record that most tests compare: its id, the calls so far, the retries and
// whether this call raised them.
struct Expect {
  std::string turn_id;
  std::uint32_t yields;
  std::uint32_t retries;
  bool increased;
};

// The label appears in each failure, since many steps share these checks.
void expect_record(const std::optional<TurnRecord>& r, const Expect& e, const std::string& label) {
  ASSERT_TRUE(r.has_value()) << label;
  EXPECT_EQ(r->turn_id, e.turn_id) << label;
  EXPECT_EQ(r->tool_yield_count, e.yields) << label;
  EXPECT_EQ(r->retry_count, e.retries) << label;
  EXPECT_EQ(r->retry_increased, e.increased) << label;
}

TEST_F(AgenticTelemetryTest, RepeatedToolKeysCountAsRetries) {
  initialize();
  struct Step {
    std::chrono::nanoseconds after;
    const char* key;
    Expect expect;
    std::size_t retry_events;  // emitted by the retry event after this step
  };
  // Retries add up over all keys of a turn: the second tool_search makes 1, the first
  // batch_operations leaves it at 1 and its repeat makes 2. An event is due only on the steps that
  // raise the count.
  const Step steps[] = {
      {0s, "tool_search", {"turn-1", 1, 0, false}, 0},
      {10s, "tool_search", {"turn-1", 2, 1, true}, 1},
      {1s, "batch_operations", {"turn-1", 3, 1, false}, 0},
      {1s, "batch_operations", {"turn-1", 4, 2, true}, 1},
  };
  for (const auto& s : steps) {
    clock += s.after;
    const auto record = observe(s.key);
    expect_record(record, s.expect, s.key);
    // The first tool stays that of the turn's opening call, also after another tool has been used.
    EXPECT_EQ(record->first_tool, "tool_search") << s.key;
    // Cleared in each round, so the count below covers this step alone.
    events.clear();
    qx::testing::CapturedLog log;
    // The elapsed time is cut to whole milliseconds: 12,345,678 ns is reported as 12, both in the
    // log line and in the event.
    emit_agentic_retry_event(12'345'678ns, *state, *record, s.key,
                             telemetry_request_context({{"expected_tool", "graph"}}), false);
    ASSERT_EQ(events.size(), s.retry_events) << s.key;
    // Without an increase the emitter must stay silent in the log as well as in the events.
    if (s.retry_events == 0) {
      EXPECT_TRUE(log.lines().empty()) << s.key;
      continue;
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "agentic retry telemetry emitted retry_count=" +
                               std::to_string(s.expect.retries) +
                               " turn_id=turn-1 request_id=" + record->request_id.to_string() +
                               " elapsed_ms=12 expected_tool=graph"});
    const auto& e = events[0];
    EXPECT_EQ(e.rule_key, "agentic_tool_retry");
    EXPECT_EQ(e.result, "fail");
    EXPECT_EQ(e.severity, 4);
    EXPECT_EQ(metadata(0)["actual_tool"], s.key);
    EXPECT_EQ(metadata(0)["latency_ms"], 12);
    EXPECT_EQ(metadata(0)["retry_count"], s.expect.retries);
  }
}

TEST_F(AgenticTelemetryTest, StdioToolCallsShareOneKey) {
  initialize();
  for (int i = 0; i < 3; ++i) {
    local([&] {
      // The calls are named help, search, help, and the last is flagged as an error. That flag is
      // what turns its result to "fail".
      record_stdio_tool_call(*state, telemetry_request_context(json::object()),
                             i == 1 ? "search" : "help", 7ms, i == 2);
    });
  }
  // Repeats on this path change the count but add no separate retry event: three calls give three
  // events.
  ASSERT_EQ(rule_keys(), std::vector<std::string>(3, "agentic_tool_call"));
  // Help was called only twice, yet the retry count is 2: all stdio calls count under one key, so
  // each call after the first is a retry.
  EXPECT_EQ(metadata(2), (json{{"tool_name", "help"},
                               {"latency_ms", 7},
                               {"retry_count", 2},
                               {"tool_yield_count", 3},
                               {"runtime_id", "quorvelantrix-mcp"}}));
  EXPECT_EQ(events[1].result, "pass");
  EXPECT_EQ(events[2].result, "fail");
  EXPECT_EQ(events[2].failure_source, "harness");
  EXPECT_EQ(events[0].severity, 1);
  // The harness id comes from the recognised client, not from the raw name "claude-code". No model
  // was given, hence "unknown" below.
  EXPECT_EQ(events[0].harness_id, "claude");
  EXPECT_EQ(events[0].model_id, "unknown");
  EXPECT_EQ(events[0].turn_id, "turn-1");
}

TEST_F(AgenticTelemetryTest, TurnsEndAfterFortyFiveIdleSeconds) {
  initialize();
  const auto first = observe("tool_search");
  // The idle limit is inclusive: a call after exactly 45 s still joins the turn. One nanosecond
  // more opens turn-2, with fresh counts and a request id of its own.
  clock += 45s;
  expect_record(observe("tool_search"), {"turn-1", 2, 1, true}, "exactly 45 s");
  clock += 45s + 1ns;
  const auto fresh = observe("tool_search");
  expect_record(fresh, {"turn-2", 1, 0, false}, "45 s and 1 ns");
  EXPECT_NE(fresh->request_id, first->request_id);
}

TEST_F(AgenticTelemetryTest, ReportedRetryCountOnlyRaisesTheMaximum) {
  initialize();
  // The maximum decides only whether a call counts as an increase. After a reported 3, a reported
  // 2 is returned as 2 without an increase, and the later repeat of "a" returns the turn's own
  // count of 1.
  expect_record(observe("a", {{"retry_count", 3}}), {"turn-1", 1, 3, true}, "reported 3");
  expect_record(observe("b", {{"retry_count", 2}}), {"turn-1", 2, 2, false}, "reported 2");
  expect_record(observe("a"), {"turn-1", 3, 1, false}, "own count below the maximum");
}

TEST_F(AgenticTelemetryTest, RequestIdOnlyFromAValidUuid) {
  initialize();
  // "abc" is no UUID and is ignored, so the turn keeps its generated id and the next call shares
  // it.
  const auto first = observe("a", {{"request_id", "abc"}});
  const auto second = observe("b");
  EXPECT_EQ(second->request_id, first->request_id);
  const std::string given = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // A valid id replaces the turn's id in mid-turn and stays for later calls that bring none.
  EXPECT_EQ(observe("c", {{"request_id", given}})->request_id.to_string(), given);
  EXPECT_EQ(observe("d")->request_id.to_string(), given);
}

TEST_F(AgenticTelemetryTest, AgentTurnIdsOpenTheirOwnTurns) {
  initialize();
  expect_record(observe("a", {{"turn_id", "t-a"}}), {"t-a", 1, 0, false}, "t-a");
  // The key "a" was already used, but in another turn, so this is no retry. Going back to t-a
  // resumes that turn's counts and does make one.
  expect_record(observe("a", {{"turn_id", "t-b"}}), {"t-b", 1, 0, false}, "t-b");
  expect_record(observe("a", {{"turn_id", "t-a"}}), {"t-a", 2, 1, true}, "t-a again");
  // Both turns counted; the next generated id continues from there.
  expect_record(observe("a"), {"turn-3", 1, 0, false}, "no turn id");
}

TEST_F(AgenticTelemetryTest, OnlyKnownClientsOfAKnownSessionAreObserved) {
  EXPECT_FALSE(observe("a").has_value()) << "no initialize";

  initialize(json{{"clientInfo", {{"name", "no-such-agent"}}}});
  clock += 5s;
  // The session of an unknown client is still filed, and the refused call still moves its
  // last_seen, as the two checks below show.
  EXPECT_FALSE(observe("a").has_value()) << "unknown client";
  ASSERT_EQ(state->tables.sessions.size(), 1u);
  EXPECT_EQ(state->tables.sessions.begin()->second.last_seen, clock);

  initialize();
  EXPECT_TRUE(observe("a").has_value());
  // Called directly and not through local(), so no credential is in scope and no caller can be
  // determined, although the session exists.
  EXPECT_FALSE(observe_agentic_tool_call(*state, {}, "a", "a").has_value()) << "no request scope";
  const auto stateless = client::with_request_credential(
      client::RequestAuth::of(types::anonymous_http_credential("fresh")),
      [&] { return observe_agentic_tool_call(*state, {}, "a", "a"); });
  EXPECT_FALSE(stateless.has_value()) << "stateless request";
}

TEST_F(AgenticTelemetryTest, InitializeStartsTurnsAfreshAndKeepsTheModel) {
  initialize();
  observe("a");
  // The repeat leaves a turn with two calls and a retry, so the counts of 1 and 0 after the next
  // initialize prove that the old turn is gone.
  observe("a");
  const types::ModelProfile known = types::model_profiles().front();
  // Padding and upper case must not prevent the match, and the record must carry the catalogue's
  // own spelling.
  std::string spelled = "  " + std::string(known.model_id) + "  ";
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (auto& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  initialize(json{{"clientInfo", {{"name", "cursor"}}}, {"model", spelled}});
  const auto record = observe("a");
  expect_record(record, {"turn-1", 1, 0, false}, "after re-initialize");
  EXPECT_EQ(record->model_id, known.model_id);
  EXPECT_EQ(record->client_kind, ClientKind::Cursor);

  // A blank or unlisted model replaces the known one of the previous initialize; it does not leave
  // that one in place.
  for (const char* model : {"  ", "no-such-model-x"}) {
    initialize(json{{"clientInfo", {{"name", "cursor"}}}, {"model", model}});
    EXPECT_EQ(observe("a")->model_id, "unknown") << model;
  }
}

TEST(PruneAgenticTelemetry, IdleLimitsAndOrphanedCounters) {
  // Far enough from the epoch that all the times subtracted below stay positive.
  const TelemetryClock::time_point now{std::chrono::hours(5)};
  const TelemetrySessionKey kept = client::CallerKey::local().in_session("kept");
  const TelemetrySessionKey idle = client::CallerKey::local().in_session("idle");
  const TelemetrySessionKey orphan = client::CallerKey::local().in_session("orphan");
  AgenticTelemetryTables tables;
  // Sessions may idle for 3600 s inclusive: this one sits exactly on the limit, the next is one
  // nanosecond past it.
  tables.sessions[kept].last_seen = now - 3600s;
  tables.sessions[idle].last_seen = now - 3600s - 1ns;
  tables.turn_counters[kept] = 1;
  tables.turn_counters[idle] = 1;
  // A counter without a session. Pruning has to drop it too, or counters would pile up after their
  // sessions are gone.
  tables.turn_counters[orphan] = 1;
  auto turn_at = [&](const char* name, TelemetryClock::time_point t) {
    // Every turn belongs to the session that survives, so only the turn's own 45 s limit decides
    // its fate.
    tables.turns[TurnKey{kept, name}].last_activity = t;
  };
  turn_at("edge", now - 45s);
  turn_at("stale", now - 45s - 1ns);
  // An activity time ahead of now gives a negative idle time, which must count as recent and not
  // as very old.
  turn_at("future", now + 1h);

  prune_agentic_telemetry(tables, now);
  EXPECT_TRUE(tables.sessions.contains(kept));
  EXPECT_FALSE(tables.sessions.contains(idle));
  EXPECT_EQ(tables.turn_counters.size(), 1u);
  EXPECT_TRUE(tables.turn_counters.contains(kept));
  EXPECT_TRUE(tables.turns.contains(TurnKey{kept, "edge"}));
  EXPECT_FALSE(tables.turns.contains(TurnKey{kept, "stale"}));
  EXPECT_TRUE(tables.turns.contains(TurnKey{kept, "future"}));
}

TEST_F(AgenticTelemetryTest, SessionCapEvictsTheLeastRecentlySeen) {
  initialize();  // the local session: the oldest
  observe("a");
  // The key depends on the caller as well as the session id, so it has to be built under the same
  // credential as the calls.
  const auto local_key = local([&] { return telemetry_session_key(kLocalSession); });
  for (int i = 0; i < 512; ++i) {
    // One nanosecond per session gives each its own last_seen, which leaves no tie about which is
    // the oldest.
    clock += 1ns;
    local([&] {
      record_http_initialize_session(*state, {{"clientInfo", {{"name", "cursor"}}}},
                                     "s-" + std::to_string(i), std::nullopt);
    });
  }
  // Filing a session does not enforce the cap: 512 new ones and the local one make 513 until the
  // next call.
  ASSERT_EQ(state->tables.sessions.size(), 513u);
  EXPECT_FALSE(observe("a").has_value());  // the next locked section evicts first
  EXPECT_EQ(state->tables.sessions.size(), 512u);
  // The local session was seen last before all the others, so it is the one evicted, and its
  // counter and turns go with it. That is also why the call above observed nothing.
  EXPECT_FALSE(state->tables.sessions.contains(*local_key));
  EXPECT_FALSE(state->tables.turn_counters.contains(*local_key));
  EXPECT_TRUE(state->tables.turns.empty());
}

TEST(SanitizeAgenticMetadata, Allowlist) {
  // One character past 128; the sanitizer must drop such a text whole and not shorten it.
  const std::string long_name(129, 'a');
  std::vector<std::string> forty;
  for (int i = 0; i < 40; ++i) forty.push_back("op" + std::to_string(i));
  // 32 numbers followed by one valid name: the limit counts the entries looked at, not those
  // accepted, so "late" is never reached.
  std::vector<json> late_valid(32, json(7));
  late_valid.push_back("late");

  struct Case {
    const char* label;
    json in;
    json out;  // without runtime_id, which is always set
  };
  // A value of the wrong type is dropped, not converted: the text "12" is no latency and the
  // number 1 is no boolean. Text is trimmed before its characters are checked, so outer spaces
  // pass while an inner one fails. A name list with nothing valid loses its key altogether.
  const Case cases[] = {
      {"trimmed text, unlisted key dropped",
       {{"tool_name", "  search  "}, {"secret", "x"}},
       {{"tool_name", "search"}}},
      {"too long", {{"tool_name", long_name}}, json::object()},
      {"space inside", {{"tool_name", "a b"}}, json::object()},
      {"slash", {{"actual_tool", "a/b"}}, json::object()},
      {"number as text", {{"latency_ms", "12"}}, json::object()},
      {"numbers kept as they are",
       {{"latency_ms", 12}, {"selected_rank", -2}, {"batch_count", 1.5}},
       {{"latency_ms", 12}, {"selected_rank", -2}, {"batch_count", 1.5}}},
      {"boolean as number", {{"first_tool_correct", 1}}, json::object()},
      {"boolean", {{"first_tool_correct", false}}, {{"first_tool_correct", false}}},
      {"caller's runtime id replaced", {{"runtime_id", "other"}}, json::object()},
      {"operation names: first 32",
       {{"operation_names", forty}},
       {{"operation_names", std::vector<std::string>(forty.begin(), forty.begin() + 32)}}},
      {"operation names: invalid skipped",
       {{"operation_names", json::array({"", 7, " ok "})}},
       {{"operation_names", json::array({"ok"})}}},
      {"operation names: none valid", {{"operation_names", json::array({7})}}, json::object()},
      {"operation names: valid only past 32", {{"operation_names", late_valid}}, json::object()},
      {"operation names: not a list", {{"operation_names", "a"}}, json::object()},
  };
  for (const auto& c : cases) {
    json expected = c.out;
    // Set for every row, also where the input named a runtime id of its own or was dropped
    // entirely.
    expected["runtime_id"] = "quorvelantrix-mcp";
    EXPECT_EQ(sanitize_agentic_metadata(c.in), expected) << c.label;
  }
}

TEST_F(AgenticTelemetryTest, FirstToolCorrectComparesExactly) {
  initialize();
  const auto record = observe("search");
  // A copy of the record without its first tool: the comparison must then give false and not leave
  // the field out.
  TurnRecord no_first = *record;
  no_first.first_tool.reset();
  struct Case {
    const TurnRecord* record;
    const char* expected_tool;
    bool correct;
    const char* kept;
  };
  // The comparison uses the text as sent, while the stored value is trimmed. So " search" counts
  // as incorrect against "search", yet is kept as "search".
  const Case cases[] = {
      {&*record, "search", true, "search"},
      {&no_first, "search", false, "search"},
      {&*record, " search", false, "search"},
      {&*record, "graph", false, "graph"},
  };
  for (const auto& c : cases) {
    events.clear();
    emit_agentic_event(*state, *c.record, "e", "pass", 2, {{"expected_tool", c.expected_tool}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(metadata(0)["first_tool_correct"], c.correct) << c.expected_tool;
    EXPECT_EQ(metadata(0)["expected_tool"], c.kept) << c.expected_tool;
  }
  events.clear();
  // An expected tool that is not text gives nothing to compare, so the verdict is left out and not
  // set to false.
  emit_agentic_event(*state, *record, "e", "pass", 2, {{"expected_tool", 5}});
  EXPECT_FALSE(metadata(0).contains("first_tool_correct"));
}

TEST(AgenticComplianceEvent, WireForm) {
  TurnRecord record;
  record.turn_id = "t-1";
  record.model_id = "m";
  record.request_id = types::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e").value();
  record.project_id = types::Uuid::parse("11111111-2222-4333-8444-555555555555").value();
  record.client_kind = ClientKind::ChatgptGateway;

  // Goes through text and back, so that the comparison covers the names and types that are
  // actually serialized.
  const json passed = json::parse(types::json::to_text(
      build_agentic_compliance_event(record, "agentic_tool_search_used", "pass", 2, {{"k", 1}})));
  // Compares the whole object, so a passing event is also shown to carry no failure_source. Only
  // the failed one below has it.
  EXPECT_EQ(passed, (json{{"project_id", "11111111-2222-4333-8444-555555555555"},
                          {"tenant_id", "default"},
                          {"request_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                          {"turn_id", "t-1"},
                          {"model_id", "m"},
                          {"harness_id", "chatgpt-gateway"},
                          {"rules_version", "1.0.5"},
                          {"rule_key", "agentic_tool_search_used"},
                          {"rule_class", "procedural"},
                          {"check_type", "deterministic"},
                          {"result", "pass"},
                          {"is_enforceable", true},
                          {"confidence", 1.0},
                          {"severity", 2},
                          {"metadata", {{"k", 1}}}}));

  const json failed =
      json::parse(types::json::to_text(build_agentic_compliance_event(record, "x", "fail", 6, {})));
  EXPECT_EQ(failed["failure_source"], "harness");
}

TEST(ToolResultCount, StructuredContentOrder) {
  auto with = [](const char* structured, std::size_t items = 2) {
    types::ToolResult r;
    // Two content items by default, so a count of 2 can come from the fallback to the plain
    // content.
    r.content.assign(items, types::ContentItem::text("x"));
    if (structured != nullptr) r.structured_content = json::parse(structured);
    return r;
  };
  struct Case {
    const char* structured;
    std::uint64_t count;
  };
  // A whole-number count wins over the lists, as 3 does over a list of one. The float 2.0 does not
  // qualify, so the single entry in results gives 1. Results that are no list are passed over for
  // items, giving 4. A bare array is not looked into and falls back to the content.
  const Case cases[] = {
      {nullptr, 2},
      {R"([1,2,3])", 2},
      {R"({"count":3,"results":[1]})", 3},
      {R"({"count":-1,"results":[1,2]})", 2},
      {R"({"count":2.0,"results":[1]})", 1},
      {R"({"results":"x","items":[1,2,3,4]})", 4},
      {R"({"items":{},"result":null})", 1},
      {R"({"other":1})", 2},
  };
  for (const auto& c : cases) {
    const auto r = with(c.structured);
    EXPECT_EQ(tool_result_count(&r), c.count) << (c.structured ? c.structured : "none");
  }
  // No result at all counts as zero, which is what a missing result reports in the usage test
  // below.
  EXPECT_EQ(tool_result_count(nullptr), 0u);
}

// The meta tools' and the hidden-tool gate's events.
TEST_F(AgenticTelemetryTest, ExecuteOperationUsage) {
  initialize();
  // The rank, case id and expected tool are taken from the request's arguments and must reappear
  // in the event's metadata.
  const auto ctx = telemetry_request_context(
      json{{"selected_rank", 2}, {"case_id", "c-1"}, {"expected_tool", "search"}});
  local([&] { record_execute_operation_used(ctx, 3ms, *state, "search", nullptr, true); });
  ASSERT_EQ(rule_keys(), std::vector<std::string>{"agentic_execute_operation_used"});
  json m = metadata(0);
  EXPECT_EQ(events[0].result, "pass");
  EXPECT_EQ(m["result_count"], 0);
  EXPECT_EQ(m["operation_name"], "search");
  EXPECT_EQ(m["actual_tool"], "search");
  EXPECT_EQ(m["selected_rank"], 2);
  EXPECT_EQ(m["case_id"], "c-1");
  // The operation is the first tool of the turn and equals the expected one, so the verdict is
  // true.
  EXPECT_EQ(m["first_tool_correct"], true);
  EXPECT_EQ(m["tool_surface_profile"], "adaptive_openai_surface");
  EXPECT_EQ(m["request_id"], events[0].request_id->to_string());

  events.clear();
  const types::ToolResult two{
      {types::ContentItem::text("a"), types::ContentItem::text("b")}, std::nullopt, false};
  // The same operation again is a repeated key, so a retry event follows the usage event, in that
  // order.
  local([&] { record_execute_operation_used({}, 3ms, *state, "search", &two, false); });
  ASSERT_EQ(rule_keys(),
            (std::vector<std::string>{"agentic_execute_operation_used", "agentic_tool_retry"}));
  EXPECT_EQ(metadata(0)["retry_count"], 1);
  EXPECT_EQ(metadata(0)["result_count"], 2);
  EXPECT_EQ(metadata(1)["actual_tool"], "search");

  events.clear();
  // Another operation is a new key: the turn goes on, but its retry count does not rise and no
  // retry event follows.
  local([&] { record_execute_operation_used({}, 3ms, *state, "graph", &two, false); });
  EXPECT_EQ(rule_keys(), std::vector<std::string>{"agentic_execute_operation_used"});
}

TEST_F(AgenticTelemetryTest, BatchUsageCounts) {
  initialize();
  local([&] {
    // The lists differ, yet the second and third batch count as retries: batches share one key,
    // whatever they contain.
    record_batch_operations_used({}, 4ms, *state, {"a", "b", "c"}, 3, false);
    record_batch_operations_used({}, 4ms, *state, {"a", "b"}, 1, false);
    record_batch_operations_used({}, 4ms, *state, {}, 0, false);
  });
  ASSERT_EQ(rule_keys(),
            (std::vector<std::string>{"agentic_batch_operations_used",
                                      "agentic_batch_operations_used", "agentic_tool_retry",
                                      "agentic_batch_operations_used", "agentic_tool_retry"}));
  // With a retry event after the second usage event, the indexes are: 0 and 1 the first two
  // batches, 2 the retry, 3 the third batch, 4 its retry.
  EXPECT_EQ(metadata(0)["batch_count"], 3);
  EXPECT_EQ(metadata(0)["result_count"], 3);
  EXPECT_EQ(metadata(0)["operation_names"], json::array({"a", "b", "c"}));
  EXPECT_EQ(metadata(0)["tool_surface_profile"], "broad_default_surface");
  EXPECT_EQ(metadata(1)["batch_count"], 2);
  // The batch count is the length of the list, here 2, while the result count is the number passed
  // in, here 1.
  EXPECT_EQ(metadata(1)["result_count"], 1);
  EXPECT_EQ(metadata(2)["actual_tool"], "batch_operations");
  // An empty list leaves the key out and does not send an empty array.
  EXPECT_FALSE(metadata(3).contains("operation_names"));
}

TEST_F(AgenticTelemetryTest, HiddenDirectCallsRaiseNoRetryEvent) {
  initialize();
  local([&] {
    // Blocked calls are counted like others, so the metadata goes from 0 to 1 retries, but the
    // repeat adds no retry event of its own.
    record_hidden_direct_call_blocked({}, *state, "graph", true);
    record_hidden_direct_call_blocked({}, *state, "graph", true);
  });
  ASSERT_EQ(rule_keys(), std::vector<std::string>(2, "agentic_hidden_direct_call_blocked"));
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].severity, 6);
  EXPECT_EQ(metadata(0)["hidden_tool_requested"], "graph");
  EXPECT_EQ(metadata(0)["retry_count"], 0);
  EXPECT_EQ(metadata(1)["retry_count"], 1);
}

TEST_F(AgenticTelemetryTest, NothingWithoutAnIdentifiedSession) {
  // This client is filed but not recognised, so each of the recorders below must return without
  // delivering an event.
  initialize(json{{"clientInfo", {{"name", "no-such-agent"}}}});
  local([&] {
    record_stdio_tool_call(*state, {}, "help", 1ms, false);
    record_tool_search_used(*state, {}, 1ms, 3, true);
    record_execute_operation_used({}, 1ms, *state, "search", nullptr, true);
    record_batch_operations_used({}, 1ms, *state, {"a"}, 1, true);
    record_hidden_direct_call_blocked({}, *state, "graph", true);
  });
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace qx::server
