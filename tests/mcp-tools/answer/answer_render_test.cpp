// What the agent reads of an answer: the fixed-shape text, and the whole
// record as structured content with sets in their own order and absent
// members shown the one way each takes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fake-service/tool_domain_routes.hpp"
#include "mcp-tools/domains/answer/render.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Turns the fake service's canned replies into decoded answer records, renders them, and compares
// the text and the structured content with exact expected values. A reply travels as JSON through
// ren_completed, where a test's changes are merged in before decoding; some tests then alter the
// decoded record directly. The identifier here goes into the canned replies and again into
// kRenTail, so both must keep using the same constant.
constexpr std::string_view kRenRequest = "0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a";

// json::update is shallow: a change replaces a whole top-level member, so a test that alters one
// nested value must supply the rest of what that member needs to decode. A decoding failure marks
// the test failed but does not stop it; the caller then gets a default record.
AnswerCompletedV1 ren_completed(json changes = json::object()) {
  json reply = json::parse(qx::testing::fake_completed_answer(kRenRequest, "A", 0, 0));
  // Emptied before the update, so a test's own coverage wins and the others read 0/0.
  reply["coverage"] = json::array();
  reply.update(changes);
  auto decoded = types::json::from_value<AnswerResponseV1>(std::move(reply));
  EXPECT_TRUE(decoded.ok()) << decoded.error().message;
  return decoded ? std::get<AnswerCompletedV1>(*decoded) : AnswerCompletedV1{};
}

// The counts are the same whatever the status, so a difference in the rendered coverage can come
// from the status alone.
json ren_slot(const char* status) {
  return {{"source_class", "code"}, {"scope_ref", 0},      {"status", status},
          {"matched_count", 1},     {"returned_count", 1}, {"truncated_count", 0}};
}

// The time and the latency are those of the canned reply; a change to them in the fake service
// changes this line too.
const std::string kRenTail =
    "As of: 2026-01-03T00:00:00+00:00 \u00b7 Latency: 42 ms \u00b7 Request: " +
    std::string(kRenRequest);

TEST(AnswerRenderTest, CompletedTextLines) {
  EXPECT_EQ(render_answer_text(ren_completed()),
            "A\nEvidence: 0 item(s), 0 citation(s), 0 conflict(s); coverage 0/0 source slot(s).\n" +
                kRenTail);

  // Three slots make the denominator 3, but just the "complete" one counts as covered; "partial"
  // and "timed_out" do not, which gives 1/3.
  const json slots =
      json::array({ren_slot("complete"), ren_slot("partial"), ren_slot("timed_out")});
  // Blank space is cut at both ends of the answer and kept inside it: "\n\n  First\n  second \n\n"
  // becomes "First\n  second", with the indent of the second line intact.
  EXPECT_EQ(render_answer_text(
                ren_completed({{"coverage", slots}, {"answer", "\n\n  First\n  second \n\n"}})),
            "First\n  second\nEvidence: 0 item(s), 0 citation(s), 0 conflict(s); coverage 1/3 "
            "source slot(s).\n" +
                kRenTail);

  // An empty answer still takes its line, so the text opens with a line break. The resized lists
  // hold default elements, which is enough because the evidence line needs just their sizes. The
  // closing sentence appears because of the partial flag, here with no coverage slot at all.
  AnswerCompletedV1 partial = ren_completed({{"answer", ""}});
  partial.degradation.partial = true;
  partial.items.resize(2);
  partial.citations.resize(3);
  partial.conflicts.resize(1);
  EXPECT_EQ(
      render_answer_text(partial),
      "\nEvidence: 2 item(s), 3 citation(s), 1 conflict(s); coverage 0/0 source slot(s).\n" +
          kRenTail +
          "\nPartial result: inspect structured coverage and degradation metadata before acting.");
}

TEST(AnswerRenderTest, InstantsShowTheFewestFractionDigits) {
  struct Case {
    std::uint32_t nanos;
    std::string text;  // after the seconds
  };
  // Digits come in groups of three, as few groups as hold the value exactly: 120000000 ns is .120
  // and not .12, 1000 ns needs six digits, 1 ns needs nine, and zero shows no point at all.
  const Case cases[] = {{0, ""}, {120000000, ".120"}, {1000, ".000001"}, {1, ".000000001"}};
  for (const Case& c : cases) {
    AnswerCompletedV1 reply = ren_completed();
    // Changed after decoding, so the seconds stay those of the canned reply and the case tests
    // formatting alone. The text ends the instant with +00:00, the structured content with Z.
    reply.freshness.as_of.nanos = c.nanos;
    const std::string text = render_answer_text(reply);
    EXPECT_NE(text.find("As of: 2026-01-03T00:00:00" + c.text + "+00:00 \u00b7"), std::string::npos)
        << text;
    const json content = build_answer_structured_content(reply);
    EXPECT_EQ(content["freshness"]["as_of"], "2026-01-03T00:00:00" + c.text + "Z");
  }
  // Read with an offset, shown in UTC.
  const AnswerCompletedV1 shifted =
      ren_completed({{"freshness", {{"as_of", "2025-01-31T10:15:00.5+02:00"}}}});
  // 10:15 at +02:00 is 08:15 in UTC, and the half second is widened to .500.
  EXPECT_EQ(build_answer_structured_content(shifted)["freshness"]["as_of"],
            "2025-01-31T08:15:00.500Z");
}

// The clarification question is shown verbatim, with its outer spaces and inner line break, unlike
// a completed answer, whose ends are trimmed.
TEST(AnswerRenderTest, ClarificationText) {
  auto decoded = types::json::from_value<AnswerResponseV1>(
      json::parse(qx::testing::fake_clarification_answer(kRenRequest, "  Which one?\nA or B ")));
  ASSERT_TRUE(decoded.ok()) << decoded.error().message;
  EXPECT_EQ(
      render_answer_text(*decoded),
      "Clarification required:   Which one?\nA or B \n\nCandidate scopes: 2 \u00b7 Request: " +
          std::string(kRenRequest));
  const json content = build_answer_structured_content(*decoded);
  std::vector<std::string> names;
  // nlohmann::json keeps object keys sorted, so the names come out alphabetically and the
  // comparison catches a missing member as well as an extra one.
  for (const auto& [name, value] : content.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"application_id", "clarification", "request_id",
                                             "schema_version", "status"}));
  // Two ways of showing absence meet here: a missing application_id stays as null, while a missing
  // account_id leaves no key in its scope.
  EXPECT_TRUE(content["application_id"].is_null());
  EXPECT_EQ(content["status"], "clarification_required");
  EXPECT_FALSE(content["clarification"]["candidate_scopes"][0].contains("account_id"));
}

TEST(AnswerRenderTest, StructuredContentIsTheWholeRecord) {
  const std::string low = "10000000-0000-4000-8000-000000000000";
  const std::string high = "f0000000-0000-4000-8000-000000000000";
  // The citation identifiers are given out of order and with a repeat, to show that rendering
  // turns them into a sorted set.
  json item = {{"item_id", low},
               {"statement", "s"},
               {"truth_status", "current"},
               {"source_class", "code"},
               {"scope_ref", 3},
               {"occurred_at", "2026-01-01T00:00:00Z"},
               {"observed_at", "2026-01-01T00:00:00Z"},
               {"score_basis_points", 1},
               {"citation_ids", {high, low, high}}};
  AnswerCompletedV1 reply = ren_completed(
      {{"items", {item}},
       {"degradation",
        {{"partial", false},
         {"reasons", {"output_truncated", "source_unavailable", "output_truncated"}},
         {"omitted_source_classes", {"live_state", "assertions"}}}},
       {"plan",
        [] {
          // The merge would replace the whole plan, so a complete one is taken from a canned reply
          // and a single nested list is changed in it.
          json plan = json::parse(qx::testing::fake_completed_answer(kRenRequest, "A"))["plan"];
          // The first identifier is upper case without hyphens and is the larger of the two; it
          // must come out hyphenated, in lower case and second.
          plan["requested_scope"]["workspace_ids"] = {"F0000000000040008000000000000000",
                                                      "10000000-0000-4000-8000-000000000000"};
          return plan;
        }()},
       {"cache", {{"status", "hit"}, {"age_ms", 5}}}});
  const json content = build_answer_structured_content(reply);

  std::vector<std::string> names;
  for (const auto& [name, value] : content.items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "answer",     "answer_id",       "application_id", "cache",         "citations",
                "conflicts",  "coverage",        "degradation",    "freshness",     "generated_at",
                "items",      "latency",         "next_cursor",    "output_budget", "plan",
                "request_id", "resolved_scopes", "schema_version", "status",        "truncation",
                "watermarks"}));
  EXPECT_EQ(content["status"], "completed");
  EXPECT_EQ(content["schema_version"], "answer.v1");
  EXPECT_TRUE(content["application_id"].is_null());
  EXPECT_TRUE(content["next_cursor"].is_null());
  EXPECT_TRUE(content["freshness"]["oldest_observed_at"].is_null());
  EXPECT_TRUE(content["plan"]["time"]["quantity"].is_null());
  EXPECT_EQ(content["output_budget"]["tokenizer"], "o200k_base");
  EXPECT_EQ(content["cache"].dump(), R"({"age_ms":5,"status":"hit"})");
  EXPECT_EQ(content["items"][0]["citation_ids"], json::array({low, high}));
  // The repeated reason is dropped, and the resulting order is neither that of the input nor
  // alphabetical, so sorting these words as strings would break it.
  EXPECT_EQ(content["degradation"]["reasons"],
            json::array({"source_unavailable", "output_truncated"}));
  EXPECT_EQ(content["degradation"]["omitted_source_classes"],
            json::array({"assertions", "live_state"}));
  // An absent account is left out of a scope, never null.
  EXPECT_EQ(content["plan"]["requested_scope"].dump(),
            R"({"project_ids":[],"visibility":"account","workspace_ids":[")" + low + R"(",")" +
                high + R"("]})");
}

TEST(AnswerRenderTest, FeedbackReply) {
  // Members not set below, such as status, effect and signal, show their defaults. The seconds of
  // recorded_at are also left at their default, so 250000000 ns prints as a quarter second past
  // the 1970 epoch.
  AnswerFeedbackResponseV1 ack;
  ack.request_id = types::Uuid::parse("0A0A0A0A0A0A40A080A00A0A0A0A0A0A").value();
  ack.feedback_id = types::Uuid::parse("1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b").value();
  ack.target = client::AnswerFeedbackOnCitation{ack.feedback_id};
  ack.recorded_at.nanos = 250000000;
  EXPECT_EQ(render_answer_feedback_text(ack),
            "Feedback recorded for Answer request 0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a. Effect: "
            "recorded_only. "
            "Feedback ID: 1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b.");
  EXPECT_EQ(
      build_answer_feedback_structured_content(ack).dump(),
      R"({"effect":"recorded_only","feedback_id":"1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b",)"
      R"("recorded_at":"1970-01-01T00:00:00.250Z","request_id":"0a0a0a0a-0a0a-40a0-80a0-0a0a0a0a0a0a",)"
      R"("schema_version":"answer.feedback.v1","signal":"relevant","status":"accepted",)"
      R"("target":{"citation_id":"1b1b1b1b-1b1b-41b1-81b1-1b1b1b1b1b1b","target":"citation"}})");
}

}  // namespace
}  // namespace qx::tools
