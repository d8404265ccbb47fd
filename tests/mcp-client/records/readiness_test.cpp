/*
 * Checks the decoding of readiness status answers, of the records inside them and of ingest
 * answers. The string constants hold one valid record as bare members, as written output and as an
 * array, and small helpers splice them into the documents of the table, which check() runs through
 * both decoders. The helpers run while the table is being initialised, so the constants must be
 * defined above it. The last two tests look at decoded field values and at the functions that
 * recognise field names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/readiness.hpp"
#include "records_support.hpp"

namespace qx::client {
namespace {

using testing::Case;

const std::string kInst = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kEvent = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";

// The eight required members of a readiness record.
const std::string kRecord = R"("installation_id":")" + kInst +
                            R"(","harness_id":"claude","stage":"taught","status":"verified",)"
                            R"("source":"init_tool","occurred_at":"2024-05-01T10:00:00+02:00",)"
                            R"("received_at":"2024-05-01T08:00:01.250Z","last_event_id":")" +
                            kEvent + R"(")";
// What the writer gives for kRecord. Only occurred_at changes: 10:00 at offset +02:00 is 08:00
// UTC, written with `Z` and without a fraction, while the quarter second in received_at is kept as
// `.250`.
const std::string kRecordOut = "{" + std::string(R"("installation_id":")") + kInst +
                               R"(","harness_id":"claude","stage":"taught","status":"verified",)"
                               R"("source":"init_tool","occurred_at":"2024-05-01T08:00:00Z",)"
                               R"("received_at":"2024-05-01T08:00:01.250Z","last_event_id":")" +
                               kEvent + R"("})";
// The same record by position: eight required values, then a null for each of the five optional
// ones, 13 in all. The `array of 12` row cuts the last six characters, `,null]`, and then closes
// the record and the list itself, so this text has to go on ending in exactly that way.
const std::string kRecordArray = R"([")" + kInst +
                                 R"(","claude","taught","verified","init_tool",)"
                                 R"("2024-05-01T10:00:00+02:00","2024-05-01T08:00:01.250Z",")" +
                                 kEvent + R"(",null,null,null,null,null])";

// Works because kRecord has no braces of its own. `member` is one or more `"name":value` pairs
// without a leading comma; an empty one would leave a trailing comma, which is not valid JSON.
std::string record_with(std::string_view member) {
  return "{" + kRecord + "," + std::string(member) + "}";
}
// `evidence` goes in as raw JSON, not as a quoted string, so a row can pass a list or `null`.
std::string status_with(std::string_view evidence) {
  return R"({"event_schema_version":1,"installation_id":")" + kInst +
         R"(","harness_id":"cursor","evidence":)" + std::string(evidence) + "}";
}
// Takes bare members but returns a complete object with braces. Erasing a name that is not there
// changes nothing, so `name` must match a member exactly for the row to test a missing field.
std::string without(const std::string& members, const std::string& name) {
  // A parse error would throw while the table is being initialised and end the program before the
  // first test runs.
  auto j = nlohmann::json::parse("{" + members + "}");
  j.erase(name);
  // Compact output with the keys in sorted order, which does not matter to the decoders. It ends
  // in `}`, which the row with source as a one-member object cuts off to append another member.
  return j.dump();
}

class ReadinessTable : public ::testing::TestWithParam<Case> {};
TEST_P(ReadinessTable, BothForms) { testing::check(GetParam()); }

// The record rows decode a list, so columns count the opening `[`: in `[{"status":3}]` the 3 is at
// column 12. An enum value may be a string or an object with one member holding null, so
// `{"init_tool":null}` equals `"init_tool"`. Where such a value has the wrong shape, the two
// decoders word the error differently and the row gives both. The schema version is an i16: -32768
// is the lowest value and 32768 is one past the highest. A row expecting just `ok` asks only that
// both forms succeed and agree.
const Case kReadinessCases[] = {
    // Status answer
    {"status: empty evidence", QX_FORMS(HarnessReadinessStatusResponse), status_with("[]"),
     R"(ok {"event_schema_version":1,"installation_id":")" + kInst +
         R"(","harness_id":"cursor","evidence":[]})"},
    {"status: one record", QX_FORMS(HarnessReadinessStatusResponse),
     status_with("[{" + kRecord + "}]"),
     R"(ok {"event_schema_version":1,"installation_id":")" + kInst +
         R"(","harness_id":"cursor","evidence":[)" + kRecordOut + "]}"},
    {"status: without evidence", QX_FORMS(HarnessReadinessStatusResponse),
     R"({"event_schema_version":1,"installation_id":")" + kInst + R"(","harness_id":"cursor"})",
     "missing field `evidence`"},
    {"status: evidence null", QX_FORMS(HarnessReadinessStatusResponse), status_with("null"),
     "invalid type: null, expected a sequence"},
    {"status: schema 32768", QX_FORMS(HarnessReadinessStatusResponse),
     R"({"event_schema_version":32768})", "invalid value: integer `32768`, expected i16"},
    {"status: schema -32768", QX_FORMS(HarnessReadinessStatusResponse),
     R"({"event_schema_version":-32768,"installation_id":")" + kInst +
         R"(","harness_id":"cursor","evidence":[]})",
     "ok"},
    {"status: schema 1.0", QX_FORMS(HarnessReadinessStatusResponse),
     R"({"event_schema_version":1.0})", "invalid type: floating point `1.0`, expected i16"},
    {"status: harness in another case", QX_FORMS(HarnessReadinessStatusResponse),
     R"({"harness_id":"Claude"})",
     "unknown variant `Claude`, expected one of `claude`, `cursor`, `windsurf`, `copilot`, "
     "`cline`, `kilo`, `roo`, `codex`, `aider`, `antigravity`, `opencode`, `chatgpt-gateway`, "
     "`openai-responses`, `quorvelantrix-cli`, `thimblewick`"},
    {"status: harness with a suffix", QX_FORMS(HarnessReadinessStatusResponse),
     R"({"harness_id":{"claude-code":null}})",
     "unknown variant `claude-code`, expected one of `claude`, `cursor`, `windsurf`, `copilot`, "
     "`cline`, `kilo`, `roo`, `codex`, `aider`, `antigravity`, `opencode`, `chatgpt-gateway`, "
     "`openai-responses`, `quorvelantrix-cli`, `thimblewick`"},
    {"status: array of 4", QX_FORMS(HarnessReadinessStatusResponse),
     R"([7,")" + kInst + R"(","quorvelantrix-cli",[]])",
     R"(ok {"event_schema_version":7,"installation_id":")" + kInst +
         R"(","harness_id":"quorvelantrix-cli","evidence":[]})"},
    {"status: array of 3", QX_FORMS(HarnessReadinessStatusResponse),
     R"([7,")" + kInst + R"(","codex"])",
     "invalid length 3, expected struct HarnessReadinessStatusResponse with 4 elements"},
    {"status: a bad record fails the answer", QX_FORMS(HarnessReadinessStatusResponse),
     status_with("[{" + kRecord + "}," + without(kRecord, "last_event_id") + "]"),
     "missing field `last_event_id`"},

    // Readiness records, through the list decoder
    {"record: required only", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[{" + kRecord + "}]", "ok [" + kRecordOut + "]"},
    {"record: array of 13", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[" + kRecordArray + "]", "ok [" + kRecordOut + "]"},
    {"record: array of 12", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[" + kRecordArray.substr(0, kRecordArray.size() - 6) + "]]",
     "invalid length 12, expected struct RemoteCurrentHarnessReadiness with 13 elements"},
    {"record: workspace null", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[" + record_with(R"("workspace_id":null)") + "]", "ok [" + kRecordOut + "]"},
    {"record: optional texts", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[" + record_with(R"("rules_hash":"abc","teaching_version":"3")") + "]", "ok"},
    {"record: installation null", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"installation_id":null}])", "invalid type: null, expected a formatted UUID string"},
    {"record: without source", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[" + without(kRecord, "source") + "]", "missing field `source`"},
    {"record: occurred_at a number", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"occurred_at":1714550400}])",
     "invalid type: integer `1714550400`, expected an RFC 3339 formatted date and time string"},
    {"record: occurred_at without offset", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"occurred_at":"2024-05-01T10:00:00"}])", "premature end of input"},
    {"record: source as a one-member object", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     "[" + without(kRecord, "source").substr(0, without(kRecord, "source").size() - 1) +
         R"(,"source":{"init_tool":null}}])",
     "ok [" + kRecordOut + "]"},
    {"record: source object holding true", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"source":{"init_tool":true}}])", "invalid type: boolean `true`, expected unit"},
    {"record: stage with two members", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"stage":{"taught":null,"loaded":null}}])",
     "invalid value: map, expected map with a single key", "expected value at line 1 column 24"},
    {"record: stage an empty object", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"stage":{}}])", "invalid value: map, expected map with a single key",
     "expected value at line 1 column 12"},
    {"record: status a number", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"status":3}])", "invalid type: integer `3`, expected string or map",
     "expected value at line 1 column 12"},
    {"record: status null", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"status":null}])", "invalid type: null, expected string or map",
     "expected value at line 1 column 12"},
    {"record: status Verified", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>),
     R"([{"status":"Verified"}])",
     "unknown variant `Verified`, expected one of `verified`, `inferred`, `pending`, "
     "`not_observable`, `stale`, `failed`"},
    {"record: a string", QX_FORMS(std::vector<RemoteCurrentHarnessReadiness>), R"(["r"])",
     "invalid type: string \"r\", expected struct RemoteCurrentHarnessReadiness"},

    // Ingest answer
    {"ingest: both", QX_FORMS(HarnessReadinessIngestResponse),
     R"({"inserted":true,"current_updated":false})",
     R"(ok {"inserted":true,"current_updated":false})"},
    {"ingest: array of two", QX_FORMS(HarnessReadinessIngestResponse), "[true,false]",
     R"(ok {"inserted":true,"current_updated":false})"},
    {"ingest: without current_updated", QX_FORMS(HarnessReadinessIngestResponse),
     R"({"inserted":true})", "missing field `current_updated`"},
    {"ingest: array of one", QX_FORMS(HarnessReadinessIngestResponse), "[true]",
     "invalid length 1, expected struct HarnessReadinessIngestResponse with 2 elements"},
    {"ingest: 1 for a boolean", QX_FORMS(HarnessReadinessIngestResponse), R"({"inserted":1})",
     "invalid type: integer `1`, expected a boolean"},
    {"ingest: null", QX_FORMS(HarnessReadinessIngestResponse), "null",
     "invalid type: null, expected struct HarnessReadinessIngestResponse"},
};
INSTANTIATE_TEST_SUITE_P(Records, ReadinessTable, ::testing::ValuesIn(kReadinessCases));

// The table compares written text; this test looks at the decoded struct, so an enumerator mapped
// wrongly in both directions would show here.
TEST(RemoteCurrentHarnessReadiness, OffsetTimesAreTheSameInstantInUtc) {
  auto list = types::json::from_value<std::vector<RemoteCurrentHarnessReadiness>>(
      nlohmann::json::parse("[{" + kRecord + "}]"));
  ASSERT_TRUE(list.ok()) << list.error().to_string();
  const auto& r = list->at(0);
  // The decoded time equals one parsed from UTC text, so the +02:00 offset plays no part in the
  // comparison.
  EXPECT_EQ(r.occurred_at, types::Timestamp::parse_rfc3339("2024-05-01T08:00:00Z").value());
  // `.250` of a second is 0.25 times 1,000,000,000, which is 250,000,000 nanoseconds.
  EXPECT_EQ(r.received_at.nanos, 250'000'000u);
  EXPECT_EQ(r.harness_id, ClientKind::Claude);
  EXPECT_EQ(r.stage, ReadinessStage::Taught);
  EXPECT_EQ(r.status, ReadinessStatus::Verified);
  EXPECT_EQ(r.source, ReadinessSource::InitTool);
  // Tests presence, not content, so an optional text that was set to an empty string would fail
  // this as well.
  EXPECT_FALSE(r.workspace_id || r.project_id || r.teaching_version || r.managed_config_version ||
               r.rules_hash);
}

// Each record has its own name lookup: `evidence` belongs to the status answer, so the readiness
// record's lookup returns nothing for it. Matching is exact in case.
TEST(Readiness, FieldIdentifiers) {
  EXPECT_EQ(identify_remote_current_harness_readiness_field("rules_hash"), "rules_hash");
  EXPECT_EQ(identify_remote_current_harness_readiness_field("evidence"), std::nullopt);
  EXPECT_EQ(identify_harness_readiness_status_field("evidence"), "evidence");
  EXPECT_EQ(identify_harness_readiness_status_field("Evidence"), std::nullopt);
}

}  // namespace
}  // namespace qx::client
