// The answer service's reply records, read strictly: each fault of a reply
// ends its reading with the reader's exact text, from a parsed value and
// from the reply's own text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "fake-service/tool_domain_routes.hpp"
#include "mcp-tools/domains/answer/records.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr std::string_view kRecRequest = "0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a";

// Parsed anew on each call, so a test can edit its copy. The evidence cases point into /items/0
// and /citations/0, so the reply needs at least one item and one citation.
json rec_completed() {
  return json::parse(qx::testing::fake_completed_answer(kRecRequest, "A", 2, 2));
}

template <class T>
std::string rec_value_error(json value) {
  return qx::testing::decode_failure(types::json::from_value<T>(std::move(value)));
}

// Uses to_string and not the bare message, because it adds the line and column when the reader
// knows them. The reply's text is read directly here, without a parsed value in between, which is
// what lets repeated members be noticed.
template <class T>
std::string rec_text_error(std::string_view text) {
  auto decoded = types::json::from_text<T>(text);
  return decoded ? "decoded" : decoded.error().to_string();
}

// One change to a valid reply and the outcome it must have. The pointer is a JSON pointer such as
// /items/0/scope_ref, and the expected text is "decoded" when the changed reply is still accepted.
struct RecCase {
  std::string pointer;
  // No value removes the member, while json(nullptr) sets it to null. The two lead to different
  // errors, "missing field" against "invalid type: null".
  std::optional<json> value;
  std::string expected;
};

// Each case read both ways: from the parsed value and from its text.
void rec_check_reply_cases(const json& base, std::span<const RecCase> cases) {
  for (const RecCase& c : cases) {
    // Each case edits the unchanged base, so a reply holds exactly one deviation and the order of
    // the cases does not matter.
    const json reply = qx::testing::with_member(base, c.pointer, c.value);
    EXPECT_EQ(rec_value_error<AnswerResponseV1>(reply), c.expected)
        << c.pointer << " = " << (c.value ? c.value->dump() : "(removed)");
    // The text reading has to give the very same string, without a line and column. dump() writes
    // 2.0 with its fraction, so a floating point number stays one on this path too.
    EXPECT_EQ(rec_text_error<AnswerResponseV1>(reply.dump()), c.expected) << "text: " << c.pointer;
  }
}

// Covers the outer members of a completed reply. A null is accepted for application_id and
// next_cursor but refused for answer and items, whereas an empty answer and an empty item list are
// fine. Each unknown member is refused, even one like clarification that the other variant has.
TEST(AnswerRecordsTest, EnvelopeFaults) {
  // The UUID texts count in two ways: the bad character in "not-a-uuid" is at 1, the first
  // position, while the short last group is number 4, the fifth counted from zero. Times may have
  // an offset, a space instead of T and a lower-case z, but a time without a zone ends too early.
  const RecCase cases[] = {
      {"/status", json("completed"), "decoded"},
      {"/schema_version", json("answer.v2"), "unknown variant `answer.v2`, expected `answer.v1`"},
      {"/schema_version", json(1), "invalid type: integer `1`, expected string or map"},
      {"/schema_version", std::nullopt, "missing field `schema_version`"},
      {"/application_id", json(nullptr), "decoded"},
      {"/next_cursor", json(nullptr), "decoded"},
      {"/clarification", json::object(),
       "unknown field `clarification`, expected one of `schema_version`, `request_id`, "
       "`answer_id`, "
       "`application_id`, `plan`, `resolved_scopes`, `answer`, `items`, `citations`, `conflicts`, "
       "`freshness`, "
       "`watermarks`, `coverage`, `degradation`, `truncation`, `output_budget`, `latency`, "
       "`cache`, "
       "`next_cursor`, `generated_at`"},
      {"/items", json::array(), "decoded"},
      {"/items", json(nullptr), "invalid type: null, expected a sequence"},
      {"/items", json::object(), "invalid type: map, expected a sequence"},
      {"/answer", json(""), "decoded"},
      {"/answer", json(nullptr), "invalid type: null, expected a string"},
      // Identifiers and instants in each of their faults.
      {"/request_id", json("0A0A0A0A0A0A40A080A00A0A0A0A0A0A"), "decoded"},
      {"/request_id", json("urn:uuid:0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a"), "decoded"},
      {"/request_id", json("not-a-uuid"), "UUID parsing failed: invalid character: found `n` at 1"},
      {"/request_id", json(std::string(31, 'a')),
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 31"},
      {"/request_id", json("0a0a0a0a-0a0a-40a0-80a00a0a0a0a0a0a"),
       "UUID parsing failed: invalid group count: expected 5, found 4"},
      {"/request_id", json("0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0"),
       "UUID parsing failed: invalid group length in group 4: expected 12, found 11"},
      {"/request_id", json(7), "invalid type: integer `7`, expected a formatted UUID string"},
      {"/generated_at", json("2025-01-31T10:15:00+02:00"), "decoded"},
      {"/generated_at", json("2025-01-31 08:15:00.5z"), "decoded"},
      {"/generated_at", json("2025-01-31T08:15:00"), "premature end of input"},
      {"/generated_at", json("2025-01-31X08:15:00Z"), "input contains invalid characters"},
      {"/generated_at", json("2025-01-31T08:15:00Z!"), "trailing input"},
      {"/generated_at", json("2025-13-31T08:15:00Z"), "input is out of range"},
      {"/generated_at", json(true),
       "invalid type: boolean `true`, expected an RFC 3339 formatted date and time string"},
  };
  rec_check_reply_cases(rec_completed(), cases);

  // The first missing member in declared order.
  json both =
      qx::testing::with_member(qx::testing::with_member(rec_completed(), "/answer", std::nullopt),
                               "/generated_at", std::nullopt);
  // The answer is declared long before generated_at, so it is the one named although both are
  // gone.
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(both), "missing field `answer`");
}

TEST(AnswerRecordsTest, TheTagAnywhereAndOnce) {
  std::string body = rec_completed().dump();
  // Reordered by hand: the tag last, then first after the members.
  json value = rec_completed();
  // Without its tag this value serves twice: as the source for the text with the tag last, and
  // further down as a reply whose only fault is the missing tag.
  value.erase("status");
  // dump() writes keys in sorted order, so the tag can be put last only by editing the text. The
  // insertion point size() - 1 is just before the closing brace.
  const std::string last = value.dump().insert(value.dump().size() - 1, R"(,"status":"completed")");
  EXPECT_EQ(rec_text_error<AnswerResponseV1>(last), "decoded");
  // Column 30 is the closing quote of the second status key: the repeat is refused as soon as its
  // name is read, before its value. The text lacks all other members, so the duplicate also takes
  // precedence over missing ones.
  EXPECT_EQ(rec_text_error<AnswerResponseV1>(R"({"status":"completed","status":"completed"})"),
            "duplicate field `status` at line 1 column 30");
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(json::object()), "missing field `status`");
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(value), "missing field `status`");
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(json{{"status", 1}}),
            "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(json{{"status", "Completed"}}),
            "unknown variant `Completed`, expected `completed` or `clarification_required`");
  // Column 34 is the closing quote of "Completed". The bad tag ends the reading there, so the
  // number given for answer_id further on is not reported.
  EXPECT_EQ(
      rec_text_error<AnswerResponseV1>(R"({"answer":"A","status":"Completed","answer_id":1})"),
      "unknown variant `Completed`, expected `completed` or `clarification_required` at line 1 "
      "column 34");
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(json(nullptr)),
            "invalid type: null, expected internally tagged enum AnswerResponseV1");
  EXPECT_EQ(
      rec_text_error<AnswerResponseV1>("null"),
      "invalid type: null, expected internally tagged enum AnswerResponseV1 at line 1 column 4");

  // A member twice: the text refuses it where it is met, a parsed value
  // holds only the later one.
  const std::string twice =
      body.insert(1, R"("request_id":"1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b",)");
  // Unlike the repeated tag above, a repeated member is reported without a line and column.
  EXPECT_EQ(rec_text_error<AnswerResponseV1>(twice), "duplicate field `request_id`");
  // json::parse keeps the last of two equal keys, so the inserted request_id is gone before the
  // record is read and nothing is left to refuse.
  auto parsed = types::json::from_value<AnswerResponseV1>(json::parse(twice));
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;

  const json clarification =
      json::parse(qx::testing::fake_clarification_answer(kRecRequest, "Which?"));
  // The member is valid in a completed reply but unknown here: the tag decides which list of names
  // applies, and this variant has four.
  EXPECT_EQ(
      rec_value_error<AnswerResponseV1>(
          qx::testing::with_member(clarification, "/answer", json("A"))),
      "unknown field `answer`, expected one of `schema_version`, `request_id`, `application_id`, "
      "`clarification`");
  // In the positional form the tag is the first entry and the variant's four members follow in
  // declared order, here with a null application_id.
  const json row = {"clarification_required", "answer.v1", kRecRequest, nullptr,
                    clarification["clarification"]};
  auto positional = types::json::from_value<AnswerResponseV1>(json(row));
  ASSERT_TRUE(positional.ok()) << positional.error().message;
  EXPECT_TRUE(std::holds_alternative<AnswerClarificationRequiredV1>(*positional));
  json short_row = row;
  // Five entries become four, and the error says length 3 because the tag is not counted.
  short_row.erase(short_row.size() - 1);
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(short_row),
            "invalid length 3, expected struct variant AnswerResponseV1::ClarificationRequired "
            "with 4 elements");
  json long_row = row;
  // Six entries less the tag give length 5. The text for too many differs from the one for too few
  // and does not name the variant.
  long_row.push_back(nullptr);
  EXPECT_EQ(rec_value_error<AnswerResponseV1>(long_row),
            "invalid length 5, expected 4 elements in sequence");
}

// The client reads a completed reply in one pass; whatever the reply, it
// comes out as the variant's own reading of it from the parsed value, the
// same answer or the same error.
TEST(AnswerRecordsTest, TheCompletedReadingAgreesWithTheVariant) {
  json tag_last = rec_completed();
  tag_last.erase("status");
  const std::string completed = rec_completed().dump();
  const std::string clarification =
      qx::testing::fake_clarification_answer(kRecRequest, "Which?");
  const std::string row =
      json::array({"completed", "answer.v1", kRecRequest}).dump();
  // The flag tells whether the direct reader for completed replies accepts the body, not whether
  // the reply is valid: a clarification is well formed and still false here. The replace calls cut
  // 11 characters, the word completed with its two quotes. In "tag twice", substr(1) drops the
  // opening brace that the new prefix brings along.
  const struct {
    const char* what;
    std::string body;
    bool read_in_one_pass;
  } cases[] = {
      {"completed", completed, true},
      {"tag first", R"({"status":"completed",)" + tag_last.dump().substr(1), true},
      {"tag last", tag_last.dump().insert(tag_last.dump().size() - 1, R"(,"status":"completed")"),
       true},
      {"tag escaped",
       std::string(completed).replace(completed.find(R"("completed")"), 11, R"("completed")"),
       true},
      {"white space around", "\n\t " + completed + " \r\n", true},
      {"clarification", clarification, false},
      {"tag twice", R"({"status":"completed",)" + completed.substr(1), false},
      {"tag missing", tag_last.dump(), false},
      {"tag not a word", std::string(completed).replace(completed.find(R"("completed")"), 11, "1"),
       false},
      {"other tag, completed members",
       std::string(completed).replace(completed.find(R"("completed")"), 11,
                                      R"("clarification_required")"),
       false},
      {"unknown member", qx::testing::with_member(rec_completed(), "/note", json("x")).dump(),
       false},
      {"bad member", qx::testing::with_member(rec_completed(), "/request_id", json(7)).dump(),
       false},
      {"data envelope", json{{"data", rec_completed()}}.dump(), false},
      {"array form", row, false},
      {"not JSON", completed.substr(0, completed.size() - 1), false},
  };
  // Status and content type are the same for each body, so a difference in the outcome can come
  // only from the body.
  auto reply_of = [](const std::string& body) {
    client::HttpResponse response;
    response.status = 200;
    response.headers.push_back({"content-type", "application/json"});
    response.body = body;
    return response;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto one_pass = types::json::from_text_as_parsed<AnswerCompletedTaggedV1>(c.body);
    EXPECT_EQ(one_pass.ok(), c.read_in_one_pass);
    // This is the reading under test; the next line reads the same reply through the parsed value
    // and serves as the reference. Both take the full response, so the data envelope goes through
    // each of them.
    auto read = client::decode_answer_response<AnswerResponseV1>(reply_of(c.body));
    auto from_value = client::decode_record_response<AnswerResponseV1>(reply_of(c.body));
    // Has to be an ASSERT: the lines below dereference both results or take both errors, which is
    // valid only if the two agree.
    ASSERT_EQ(read.ok(), from_value.ok());
    if (read.ok()) {
      EXPECT_EQ(types::json::to_text(*read), types::json::to_text(*from_value));
      if (one_pass.ok()) {
        // Where the direct reader succeeds, its result must also match. It sits in the reply
        // member because the tag is read by the wrapping type.
        EXPECT_EQ(types::json::to_text(*read), types::json::to_text(one_pass->reply));
      }
    } else {
      // The error has to be identical down to its text, so a caller cannot tell which of the two
      // ways was taken.
      EXPECT_EQ(types::to_string(read.error()), types::to_string(from_value.error()));
    }
  }
}

// Covers items, citations, conflicts and coverage. The reader checks types and the ranges of
// integer types, not meaning, so a score of 12000 basis points decodes as it stands.
TEST(AnswerRecordsTest, EvidenceFaults) {
  const std::string sources =
      "one of `assertions`, `documents`, `decisions`, `events`, `tasks`, `transcripts`, `code`, "
      "`entities`, "
      "`coordination`, `live_state`";
  // Shared by the truth_status of an item and the resolution of a conflict, which accept the same
  // words.
  const std::string truths =
      "one of `current`, `stale`, `disputed`, `invalid`, `historical`, `unknown`";
  // An enum can be a plain word or a map with that word as its single key and null or an empty
  // object as content; an empty map or a content of 1 is refused. For u16, 65535 is the last
  // accepted value, 65536 and -1 are bad values, and 2.0 is a wrong type although it is whole. An
  // item given as [1] fails on its first entry before its length matters.
  const RecCase cases[] = {
      {"/items/0/confidence", json(1),
       "unknown field `confidence`, expected one of `item_id`, `statement`, `truth_status`, "
       "`source_class`, "
       "`scope_ref`, `occurred_at`, `observed_at`, `score_basis_points`, `citation_ids`"},
      {"/items/0/score_basis_points", std::nullopt, "missing field `score_basis_points`"},
      {"/items/0/score_basis_points", json(12000), "decoded"},
      {"/items/0/truth_status", json("Current"), "unknown variant `Current`, expected " + truths},
      {"/items/0/truth_status", json{{"stale", nullptr}}, "decoded"},
      {"/items/0/truth_status", json{{"stale", json::object()}}, "decoded"},
      {"/items/0/truth_status", json{{"stale", 1}}, "invalid type: integer `1`, expected unit"},
      {"/items/0/truth_status", json::object(),
       "invalid value: map, expected map with a single key"},
      {"/items/0/truth_status", json(3), "invalid type: integer `3`, expected string or map"},
      {"/items/0/source_class", json("document"),
       "unknown variant `document`, expected " + sources},
      {"/items/0/source_class", json("live_state"), "decoded"},
      {"/items/0/scope_ref", json(65535), "decoded"},
      {"/items/0/scope_ref", json(65536), "invalid value: integer `65536`, expected u16"},
      {"/items/0/scope_ref", json(-1), "invalid value: integer `-1`, expected u16"},
      {"/items/0/scope_ref", json(nullptr), "invalid type: null, expected u16"},
      {"/items/0/scope_ref", json(2.0), "invalid type: floating point `2.0`, expected u16"},
      {"/items/0/scope_ref", json("7"), "invalid type: string \"7\", expected u16"},
      {"/items/0", json::array({1}), "invalid type: integer `1`, expected a formatted UUID string"},
      {"/citations/0", json("c"), "invalid type: string \"c\", expected struct AnswerCitationV1"},
      {"/conflicts", json::array({{{"subject", "s"}, {"competing_item_ids", {"x"}}}}),
       "UUID parsing failed: invalid character: found `x` at 1"},
      {"/conflicts",
       json::array(
           {{{"subject", "s"}, {"competing_item_ids", json::array()}, {"resolution", "resolved"}}}),
       "unknown variant `resolved`, expected " + truths},
      {"/coverage/0/status", json("timeout"),
       "unknown variant `timeout`, expected one of `complete`, `partial`, `unavailable`, "
       "`timed_out`, "
       "`budget_exceeded`"},
      {"/coverage/0/matched_count", json(4294967295u), "decoded"},
      {"/coverage/0/matched_count", json(4294967296u),
       "invalid value: integer `4294967296`, expected u32"},
  };
  rec_check_reply_cases(rec_completed(), cases);

  // The positional form of an item, and its two length faults.
  const json item = rec_completed()["items"][0];
  json row = json::array();
  // The names are listed by hand in declared order. Iterating over the object would give them in
  // alphabetical order and put the values in the wrong slots.
  for (const char* name : {"item_id", "statement", "truth_status", "source_class", "scope_ref",
                           "occurred_at", "observed_at", "score_basis_points", "citation_ids"}) {
    row.push_back(item[name]);
  }
  EXPECT_EQ(rec_value_error<AnswerItemV1>(row), "decoded");
  json eight = row;
  // Index 8 is the last entry, citation_ids, so the eight that remain are all valid and only the
  // length is at fault.
  eight.erase(8);
  EXPECT_EQ(rec_value_error<AnswerItemV1>(eight),
            "invalid length 8, expected struct AnswerItemV1 with 9 elements");
  json ten = row;
  // The nine expected entries are read first and then the extra one is noticed; its being null
  // does not excuse it.
  ten.push_back(nullptr);
  EXPECT_EQ(rec_value_error<AnswerItemV1>(ten),
            "invalid length 10, expected 9 elements in sequence");
  // Column 73 is the closing quote of the second label key. A record read directly from text
  // reports the position, and it does so before any member still missing is looked for.
  EXPECT_EQ(
      rec_text_error<AnswerCitationV1>(
          R"({"citation_id":"0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a","label":"a","label":"b"})"),
      "duplicate field `label` at line 1 column 73");
}

// Covers the remaining parts of a completed reply, mostly nested records, and then the members of
// a clarification. The nested records follow the same rules as the outer one: unknown names
// refused, required members named when absent, and a positional form with an exact length.
TEST(AnswerRecordsTest, FreshnessBudgetAndScopeFaults) {
  // Null is accepted for age_ms, for the last two freshness entries and for the account of a
  // requested scope, but not for its lists. A cache with only age_ms lacks its status. Words must
  // match exactly, so HIT and Workspace are refused, and {"account": true} fails because a word
  // used as a key takes no content. Numbers such as 999 emitted items or a confidence of 12000 are
  // read as they stand.
  const RecCase cases[] = {
      {"/freshness/generated_at", json("2025-01-31T08:15:00Z"),
       "unknown field `generated_at`, expected one of `as_of`, `oldest_observed_at`, "
       "`newest_observed_at`"},
      {"/freshness", json::array({"2025-01-31T08:15:00Z", nullptr, nullptr}), "decoded"},
      {"/freshness", json::array({"2025-01-31T08:15:00Z"}),
       "invalid length 1, expected struct AnswerFreshnessV1 with 3 elements"},
      {"/freshness", json::array({"2025-01-31T08:15:00Z", nullptr, nullptr, nullptr}),
       "invalid length 4, expected 3 elements in sequence"},
      {"/watermarks", json::object(), "invalid type: map, expected a sequence"},
      {"/cache/age_ms", json(nullptr), "decoded"},
      {"/cache/hits", json(1), "unknown field `hits`, expected `status` or `age_ms`"},
      {"/cache", json{{"age_ms", 5}}, "missing field `status`"},
      {"/cache/status", json("HIT"),
       "unknown variant `HIT`, expected one of `hit`, `miss`, `bypass`"},
      {"/cache/status", json("stale"),
       "unknown variant `stale`, expected one of `hit`, `miss`, `bypass`"},
      {"/cache/status", json{{"hit", nullptr}}, "decoded"},
      {"/output_budget/tokenizer", json("o200k"), "unknown variant `o200k`, expected `o200k_base`"},
      {"/latency/total_ms", json(4294967295u), "decoded"},
      {"/latency/total_ms", json(-1), "invalid value: integer `-1`, expected u32"},
      {"/latency/total_ms", json(12.0), "invalid type: floating point `12.0`, expected u32"},
      {"/degradation",
       json{{"partial", true},
            {"reasons", json::array()},
            {"omitted_source_classes", json::array()}},
       "decoded"},
      {"/degradation/partial", json(1), "invalid type: integer `1`, expected a boolean"},
      {"/truncation/emitted_item_count", json(999), "decoded"},
      {"/plan/requested_scope/visibility", json("Workspace"),
       "unknown variant `Workspace`, expected one of `personal`, `project`, `workspace`, "
       "`account`"},
      {"/plan/requested_scope/visibility", json{{"account", true}},
       "invalid type: boolean `true`, expected unit"},
      {"/plan/requested_scope/scope_mode", json("auto"),
       "unknown field `scope_mode`, expected one of `account_id`, `workspace_ids`, `project_ids`, "
       "`visibility`"},
      {"/plan/requested_scope/visibility", std::nullopt, "missing field `visibility`"},
      {"/plan/requested_scope/workspace_ids", json(nullptr),
       "invalid type: null, expected a sequence"},
      {"/plan/requested_scope", json::array({nullptr, json::array(), json::array(), "account"}),
       "decoded"},
      {"/plan/requested_scope", json::array({nullptr, json::array(), json::array()}),
       "invalid length 3, expected struct AnswerContextScopeV1 with 4 elements"},
      {"/plan/requested_scope", json("all"),
       "invalid type: string \"all\", expected struct AnswerContextScopeV1"},
      {"/plan/plan_id", std::nullopt, "missing field `plan_id`"},
      {"/plan/intent", json("semantic"),
       "unknown variant `semantic`, expected one of `current_truth`, `recent_changes`, "
       "`decision_trace`, "
       "`active_work`, `status_risk`, `open_coordination`, `semantic_retrieval`"},
      {"/plan/response_mode", json("brief"),
       "unknown variant `brief`, expected one of `concise`, `detailed`, `structured`"},
      {"/plan/time/rule", json("last_month"),
       "unknown variant `last_month`, expected one of `recently`, `last_hours`, `last_days`, "
       "`last_weeks`, "
       "`today`, `yesterday`, `this_week`, `point_in_time_now`, `history_through_now`"},
      {"/plan/time/quantity", json(4294967296u),
       "invalid value: integer `4294967296`, expected u32"},
      {"/plan/time/quantity", json(2.0), "invalid type: floating point `2.0`, expected u32"},
      {"/plan/time/confidence_basis_points", json(12000), "decoded"},
      {"/plan/time",
       json{{"timezone", "UTC"}, {"natural_language", "now"}, {"confidence_basis_points", 1}},
       "missing field `anchor`"},
      {"/resolved_scopes/0/label", json("x"),
       "unknown field `label`, expected `scope_ref` or `scope`"},
      {"/resolved_scopes/0/scope_ref", json(65536), "invalid value: integer `65536`, expected u16"},
  };
  rec_check_reply_cases(rec_completed(), cases);

  // Column 25 is the closing quote of the second partial key. The reading stops there, so the
  // wrong type of reasons is not what gets reported.
  EXPECT_EQ(
      rec_text_error<AnswerDegradationV1>(R"({"partial":true,"partial":false,"reasons":"x"})"),
      "duplicate field `partial` at line 1 column 25");

  const json clarification =
      json::parse(qx::testing::fake_clarification_answer(kRecRequest, "Which?"));
  // These start from a clarification reply, since the pointers lead into a member that a completed
  // reply refuses. An empty list of candidate scopes is accepted, but the prompt may not be null.
  const RecCase clarifications[] = {
      {"/clarification/candidate_scopes", json::array(), "decoded"},
      {"/clarification/prompt", json(nullptr), "invalid type: null, expected a string"},
      {"/clarification/kind", json("ambiguous_time_expression"),
       "unknown variant `ambiguous_time_expression`, expected one of `ambiguous_intent`, "
       "`scope_required`, "
       "`conflicting_scope_language`, `scope_selection_mismatch`, `conflicting_time_language`, "
       "`unsupported_time_expression`"},
  };
  rec_check_reply_cases(clarification, clarifications);
}

// Covers the reply to a feedback report. Its words are matched exactly: the signal " relevant" is
// refused here, while the same text in the tool's own arguments would be trimmed first.
TEST(AnswerRecordsTest, FeedbackAcknowledgementFaults) {
  // A complete acknowledgement that decodes as it stands. In its target the item_id is written
  // before the tag, and the last check expects the item variant all the same.
  const json ack = {
      {"schema_version", "answer.feedback.v1"},
      {"feedback_id", "1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b"},
      {"request_id", kRecRequest},
      {"target", {{"item_id", "2c2c2c2c-2c2c-42c2-82c2-2c2c2c2c2c2c"}, {"target", "item"}}},
      {"signal", "relevant"},
      {"status", "accepted"},
      {"effect", "recorded_only"},
      {"recorded_at", "2026-01-01T00:00:00Z"}};
  // The target's members are checked against the variant its tag names: answer takes none, so
  // item_id is unknown there, and citation without its citation_id is incomplete. A schema_version
  // of answer.v1 is refused, as that word belongs to the answer replies.
  const RecCase cases[] = {
      {"/status", json("accepted"), "decoded"},
      {"/note", json("x"),
       "unknown field `note`, expected one of `schema_version`, `feedback_id`, `request_id`, "
       "`target`, `signal`, "
       "`status`, `effect`, `recorded_at`"},
      {"/signal", json("Relevant"),
       "unknown variant `Relevant`, expected one of `relevant`, `useful_but_not_now`, "
       "`wrong_project`, "
       "`superseded`, `never_for_topic`, `promote_to_universal_rule`"},
      {"/signal", json(" relevant"),
       "unknown variant ` relevant`, expected one of `relevant`, `useful_but_not_now`, "
       "`wrong_project`, "
       "`superseded`, `never_for_topic`, `promote_to_universal_rule`"},
      {"/schema_version", json("answer.v1"),
       "unknown variant `answer.v1`, expected `answer.feedback.v1`"},
      {"/status", json("recorded"), "unknown variant `recorded`, expected `accepted`"},
      {"/effect", json("none"), "unknown variant `none`, expected `recorded_only`"},
      {"/target", json{{"target", "answer"}, {"item_id", "x"}},
       "unknown field `item_id`, there are no fields"},
      {"/target", json{{"target", "citation"}}, "missing field `citation_id`"},
      {"/target", json("answer"),
       "invalid type: string \"answer\", expected internally tagged enum AnswerFeedbackTargetV1"},
      {"/recorded_at", json(1),
       "invalid type: integer `1`, expected an RFC 3339 formatted date and time string"},
  };
  for (const RecCase& c : cases) {
    // Only the parsed value is read here; the shared check for both readings is tied to the answer
    // reply type.
    EXPECT_EQ(rec_value_error<AnswerFeedbackResponseV1>(
                  qx::testing::with_member(ack, c.pointer, c.value)),
              c.expected)
        << c.pointer;
  }
  json neither = ack;
  // With status and effect both gone, the error names status, which is declared first.
  neither.erase("status");
  neither.erase("effect");
  EXPECT_EQ(rec_value_error<AnswerFeedbackResponseV1>(neither), "missing field `status`");
  // The single entry is a valid schema_version, so only the length of the array is at fault.
  EXPECT_EQ(rec_value_error<AnswerFeedbackResponseV1>(json::array({"answer.feedback.v1"})),
            "invalid length 1, expected struct AnswerFeedbackResponseV1 with 8 elements");
  auto decoded = types::json::from_value<AnswerFeedbackResponseV1>(json(ack));
  // Has to be an ASSERT, since the next line dereferences the result.
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(std::holds_alternative<client::AnswerFeedbackOnItem>(decoded->target));
}

}  // namespace
}  // namespace qx::tools
