/*
 * Checks how a recall reply is turned into grounding evidence, from the settings that bound it to
 * the final selection with its counts and log line. Small builders make a reply envelope and a
 * provenance block that agree on query, workspace and project, so a case can break one detail at a
 * time. Results then go through two passes: the legacy pass admits by numeric score, the candidate
 * pass by provenance checked against the scope read from the reply. The last tests run both passes
 * through select_grounding_evidence, where the mode decides which list is returned while the
 * counts cover both. Settings are overridden through scoped objects, so the point where one is
 * declared decides which calls see it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/captured_log.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::grounding_selection_test {
namespace {

using nlohmann::json;
using qx::testing::ScopedSettings;
using Vars = std::map<std::string, std::string>;

// The ids are in UUID form because the scope is refused for a workspace id such as "ws-1", and in
// lower case because a hit's project id is compared with kSelProj as text.
constexpr const char* kSelWs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kSelProj = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr const char* kSelOtherProj = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";
// Three words, in line with the default query_term_count of 3 in sel_provenance.
constexpr const char* kSelQuery = "deploy region runbook";

std::string days_ago(int days) {
  types::Timestamp t = types::Timestamp::now();
  // The extra minute keeps the age clear of a day boundary: days_ago(15) is 15 days and 60 seconds
  // back, which still counts as 15 whole days however the sub-second part is rounded.
  t.seconds -= static_cast<std::int64_t>(days) * 86'400 + 60;
  return t.to_rfc3339();
}

// The defaults form a block that passes the contract: 2 of 3 terms, with coverage equal to that
// quotient. The project is a json value rather than a string so that a caller can pass null for a
// workspace-wide source.
json sel_provenance(int matches = 2, int count = 3, double coverage = 2.0 / 3.0,
                    json project = kSelProj) {
  return json{{"query_term_matches", matches},
              {"query_term_count", count},
              {"lexical_query_coverage", coverage},
              {"version", 2},
              {"evidence_source", "primary_authorized_display"},
              {"score_kind", "uncalibrated"},
              {"calibration", "uncalibrated"},
              {"query_sha256", types::sha256_hex(kSelQuery)},
              {"source_scope", {{"workspace_id", kSelWs}, {"project_id", std::move(project)}}}};
}

// The digest in sel_provenance is taken from the same kSelQuery that goes into this envelope, so
// changing one without the other breaks the match. The project_id key is written even when null,
// since a missing key means something different from a null one.
json sel_reply(json results, json project = kSelProj) {
  return json{{"query", kSelQuery},
              {"workspace_id", kSelWs},
              {"project_id", std::move(project)},
              {"results", std::move(results)}};
}

// The results can stay empty because the scope depends on the query, workspace and project of the
// envelope.
std::optional<RecallEvidenceScope> sel_scope(json project = kSelProj) {
  return recall_evidence_scope(sel_reply(json::array(), std::move(project)));
}

// A hit without an id shows up as "-", so it still takes its place when an order is compared.
std::vector<std::string> hit_ids(const std::vector<GroundingHit>& hits) {
  std::vector<std::string> out;
  for (const auto& hit : hits) out.push_back(hit.id_hint.value_or("-"));
  return out;
}

// Filtering on the prefix keeps unrelated log output from upsetting the line counts in the tests
// below.
std::vector<std::string> selection_lines(const qx::testing::CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines()) {
    if (line.starts_with("grounding selection")) out.push_back(line);
  }
  return out;
}

// Hits are clamped to 1 through 12 with a default of 5, and stale days to 1 through 3650 with the
// caller's default. The two differ on negative numbers: "-3" hits falls back to 5, while "-5"
// stale days is clamped to 1. A number too long to hold falls back to 5 and is not clamped to 12.
TEST(GroundingSettings, EachVariableParsesClampsOrFallsBack) {
  const struct {
    const char* value;
    std::int64_t hits;
  } hit_cases[] = {
      {" 7 ", 7}, {"+7", 7},  {"0", 1},  {"12", 12}, {"100", 12},
      {"-3", 5},  {"3.5", 5}, {"x", 5},  {"+", 5},   {"", 5},
      {"1234567890123456789012345", 5},
  };
  for (const auto& c : hit_cases) {
    // Declared inside the loop body, so the override ends with its case and the next one starts
    // without it.
    const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_MAX_HITS", c.value}});
    EXPECT_EQ(grounding_max_hits(), c.hits) << "'" << c.value << "'";
  }
  const struct {
    const char* value;
    double score;
  } score_cases[] = {
      {"0.40", 0.4}, {"1e-1", 0.1}, {"-1", -1.0},  {"word", 0.4},
      {"", 0.4},     {"+0.5", 0.5}, {"2.5E1", 25}, {"-INF", -INFINITY},
  };
  // Scores are not clamped: -1, 25 and minus infinity come through as given, and text that is no
  // number or is empty gives 0.4.
  for (const auto& c : score_cases) {
    const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_MIN_SCORE", c.value}});
    EXPECT_EQ(grounding_min_score(), c.score) << "'" << c.value << "'";
  }
  {
    // NaN needs its own check because it compares unequal even to itself, so EXPECT_EQ in the
    // table could not pass.
    const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_MIN_SCORE", "NaN"}});
    EXPECT_TRUE(std::isnan(grounding_min_score()));
  }
  const struct {
    const char* value;
    std::int64_t days;
  } stale_cases[] = {
      {"0", 1}, {"-5", 1}, {"5000", 3650}, {" +7 ", 7}, {"7d", 30}, {"", 30}, {"-", 30},
  };
  for (const auto& c : stale_cases) {
    const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_STALE_DAYS", c.value}});
    EXPECT_EQ(grounding_stale_days(30), c.days) << "'" << c.value << "'";
  }
  const ScopedSettings unset;
  // With no variable supplied the defaults apply; the default for stale days is whatever the
  // caller passes, 14 here and 30 in the table above.
  EXPECT_EQ(grounding_max_hits(), 5);
  EXPECT_EQ(grounding_min_score(), 0.4);
  EXPECT_EQ(grounding_stale_days(14), 14);
}

// Legacy-pass hits of one result each, normalised first as the selection does.
std::optional<GroundingHit> legacy_hit(json result, double min_score = 0.4) {
  // The result was taken by value, so normalising it in place leaves the caller's table entry
  // unchanged.
  normalize_search_result(result);
  return grounding_hit_from_result(result, GroundingPass::legacy, sel_scope(), min_score);
}

// Each case holds one result, whether the legacy pass keeps it at a floor of 0.4, and optional
// checks on the hit. The ages sit next to the limits: a decision is fresh at 14 days and aged at
// 15, a task is fresh at 29 and a plan aged at 31, and a note of 900 days stays fresh. A command
// run is kept after 3 days but dropped after 8 or when it has no time.
TEST(GroundingHitConstruction, ScoreKindAgeAndStaleness) {
  struct Case {
    const char* name;
    json result;
    bool kept;
    std::function<void(const GroundingHit&)> check;
  };
  // Builds a check that ties the flag to the reason: nullopt expects a fresh hit with no reason.
  // The inner lambda copies the reason because it runs long after this call has returned, when a
  // reference would dangle.
  const auto stale_as = [](std::optional<std::string> reason) {
    return [reason](const GroundingHit& h) {
      EXPECT_EQ(h.stale, reason.has_value());
      EXPECT_EQ(h.stale_reason, reason);
    };
  };
  const std::vector<Case> cases = {
      {"string score passed over",
       {{"id", "e1"}, {"score", "0.9"}, {"similarity", 0.7}},
       true,
       [](const GroundingHit& h) { EXPECT_EQ(h.score, 0.7); }},
      {"no numeric score", {{"id", "e1"}, {"score", "0.9"}}, false, {}},
      {"score at the floor", {{"id", "e1"}, {"score", 0.4}}, true, {}},
      {"original type in metadata",
       {{"id", "e1"}, {"score", 1}, {"created_at", days_ago(15)}, {"metadata", {{"original_type", "Decision"}}}},
       true,
       [&](const GroundingHit& h) {
         // The kind comes from metadata.original_type, folded to lower case, and the 14-day
         // decision limit is then applied to it: 15 whole days is over, hence "aged".
         EXPECT_EQ(h.kind, "decision");
         stale_as("aged")(h);
         EXPECT_EQ(h.age_days, 15);
       }},
      {"decision at 14 days",
       {{"id", "e1"}, {"score", 1}, {"kind", "decision"}, {"created_at", days_ago(14)}},
       true,
       stale_as(std::nullopt)},
      {"feed item",
       {{"id", "e1"}, {"score", 1}, {"feed_id", "f1"}, {"item_kind", "post"}, {"kind", "decision"}},
       true,
       [](const GroundingHit& h) { EXPECT_EQ(h.kind, "feed_item"); }},
      {"command run 3 days ago",
       {{"id", "e1"}, {"score", 1}, {"event_type", "command_execution"}, {"created_at", days_ago(3)}},
       true,
       {}},
      {"command run 8 days ago",
       {{"id", "e1"}, {"score", 1}, {"event_type", "command_execution"}, {"created_at", days_ago(8)}},
       false,
       {}},
      {"command without a time", {{"id", "e1"}, {"score", 1}, {"event_type", "command_execution"}}, false, {}},
      {"file operation among words",
       {{"id", "e1"}, {"score", 1}, {"kind", "bulk file operation log"}},
       false,
       {}},
      {"plan at 31 days",
       {{"id", "e1"}, {"score", 1}, {"kind", "plan_step"}, {"created_at", days_ago(31)}},
       true,
       stale_as("aged")},
      {"task at 29 days",
       {{"id", "e1"}, {"score", 1}, {"kind", "task"}, {"created_at", days_ago(29)}},
       true,
       stale_as(std::nullopt)},
      {"note never ages",
       {{"id", "e1"}, {"score", 1}, {"kind", "note"}, {"created_at", days_ago(900)}},
       true,
       stale_as(std::nullopt)},
      {"superseded in capitals", {{"id", "e1"}, {"score", 1}, {"status", "SUPERSEDED"}}, true,
       stale_as("superseded")},
      {"blank successor", {{"id", "e1"}, {"score", 1}, {"superseded_by", "  "}}, true, stale_as(std::nullopt)},
      {"snapshot claiming no execution",
       {{"id", "e1"}, {"score", 1}, {"kind", "session_snapshot"}, {"content", "The checklist was not executed."}},
       true,
       [&](const GroundingHit& h) {
         // The result has no time at all, so the staleness comes from the wording of the content
         // and not from age.
         EXPECT_TRUE(h.historical_status_claim);
         stale_as("historical_status")(h);
       }},
      {"integer transcript id",
       {{"transcript_id", 42}, {"score", 1}},
       true,
       [](const GroundingHit& h) {
         // An integer id is accepted and turned into text, with the field it came from recorded
         // beside it.
         EXPECT_EQ(h.id_hint, "42");
         EXPECT_EQ(h.id_field, "transcript_id");
       }},
      {"fractional transcript id",
       {{"transcript_id", 42.5}, {"event_id", "e9"}, {"score", 1}},
       true,
       [](const GroundingHit& h) {
         // 42.5 is not usable as an id, so the search moves on to event_id instead of rounding or
         // dropping the hit.
         EXPECT_EQ(h.id_hint, "e9");
         EXPECT_EQ(h.id_field, "event_id");
       }},
      {"offset time",
       {{"id", "e1"}, {"score", 1}, {"created_at", "2024-05-01T10:00:00+02:00"}},
       true,
       [](const GroundingHit& h) {
         // The date is the text as written while the timestamp is converted to UTC, so 10:00 at
         // +02:00 becomes 08:00Z. For times near midnight the two can therefore name different
         // days.
         EXPECT_EQ(h.date, "2024-05-01");
         // ASSERT inside a lambda returns from the lambda alone. That is enough to protect the
         // dereference below it, and the table carries on with its next case.
         ASSERT_TRUE(h.source_timestamp);
         EXPECT_EQ(h.source_timestamp->to_rfc3339(), "2024-05-01T08:00:00Z");
       }},
      {"space separator",
       {{"id", "e1"}, {"score", 1}, {"captured_at", "2024-05-01 10:00:00Z"}},
       true,
       [](const GroundingHit& h) {
         ASSERT_TRUE(h.source_timestamp);
         EXPECT_EQ(h.source_timestamp->to_rfc3339(), "2024-05-01T10:00:00Z");
         EXPECT_FALSE(h.date);  // captured_at gives no date
       }},
      {"unparsable time and plain date",
       {{"id", "e1"}, {"score", 1}, {"occurred_at", "not a time"}, {"updated_at", "2024-05-02"}},
       true,
       [](const GroundingHit& h) {
         // Timestamp and date are found separately. The timestamp skips the unparsable occurred_at
         // and reads updated_at as midnight UTC, whereas the date takes ten bytes of occurred_at
         // unparsed, and "not a time" happens to be exactly ten bytes long.
         ASSERT_TRUE(h.source_timestamp);
         EXPECT_EQ(h.source_timestamp->to_rfc3339(), "2024-05-02T00:00:00Z");
         EXPECT_EQ(h.date, "not a time");
       }},
      {"nine-byte date text", {{"id", "e1"}, {"score", 1}, {"created_at", "2024-05-0"}}, true,
       [](const GroundingHit& h) {
         // One byte short of a full date gives neither date nor timestamp, and without a timestamp
         // there is no age; the hit itself is still kept.
         EXPECT_FALSE(h.date);
         EXPECT_FALSE(h.source_timestamp);
         EXPECT_FALSE(h.age_days);
       }},
      {"placeholder title",
       {{"id", "e1"},
        {"score", 1},
        {"title", "Memory notes"},
        {"content_preview", "First line that runs on well past the sixty character limit of it\nsecond"}},
       true,
       [](const GroundingHit& h) {
         EXPECT_EQ(h.title, "Memory notes");
         // The placeholder title stays on the hit, but the keywords come from the first line of
         // the preview, cut to 60 characters plus "...". The 60th character is the space after
         // "limit", which is why a space stands before the dots.
         EXPECT_EQ(h.search_keywords, "First line that runs on well past the sixty character limit ...");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hit = legacy_hit(c.result);
    // A mismatch here ends the whole test, so later cases do not run until it is resolved.
    ASSERT_EQ(hit.has_value(), c.kept);
    // Cases with {} hold an empty std::function, and calling one would throw.
    if (hit && c.check) c.check(*hit);
  }
}

// The one setting replaces both built-in limits, and the ages are picked to show it in both
// directions: a decision of 15 days would be aged at its usual 14 but is fresh at 20, and a plan
// of 25 days would be fresh under its usual limit but is aged.
TEST(GroundingHitConstruction, StaleDaysOverrideEveryAgeingKind) {
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_STALE_DAYS", "20"}});
  const auto decision = legacy_hit({{"id", "e1"}, {"score", 1}, {"kind", "decision"}, {"created_at", days_ago(15)}});
  ASSERT_TRUE(decision);
  EXPECT_FALSE(decision->stale);
  const auto plan = legacy_hit({{"id", "e1"}, {"score", 1}, {"kind", "plan"}, {"created_at", days_ago(25)}});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->stale_reason, "aged");
}

TEST(GroundingHitConstruction, PassesAdmitByScoreOrByProvenance) {
  // A score of 0 with valid provenance and a score of 0.99 without any show that the passes use
  // separate tests: the candidate pass ignores the floor, the legacy pass is not swayed by
  // provenance. With no scope to compare against, the candidate pass refuses even valid
  // provenance.
  const json with_provenance = {{"id", "e1"}, {"score", 0}, {"retrieval_provenance", sel_provenance()}};
  const json without = {{"id", "e2"}, {"score", 0.99}};
  EXPECT_TRUE(grounding_hit_from_result(with_provenance, GroundingPass::candidate, sel_scope(), 0.4));
  EXPECT_FALSE(grounding_hit_from_result(without, GroundingPass::candidate, sel_scope(), 0.4));
  EXPECT_FALSE(grounding_hit_from_result(with_provenance, GroundingPass::legacy, sel_scope(), 0.4));
  EXPECT_FALSE(grounding_hit_from_result(with_provenance, GroundingPass::candidate, std::nullopt, 0.4));

  // The candidate's project comes from the provenance, in lower-case form.
  json upper = with_provenance;
  upper["retrieval_provenance"]["source_scope"]["project_id"] = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
  // A conflicting top-level project, there to show that it does not win over the one in the
  // provenance.
  upper["project_id"] = "someone-else";
  const auto hit = grounding_hit_from_result(upper, GroundingPass::candidate, sel_scope(), 0.4);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->source_project_id, kSelProj);
  json wide = with_provenance;
  // A null project marks a workspace-wide source, which a project query accepts; the hit then
  // carries no project id.
  wide["retrieval_provenance"]["source_scope"]["project_id"] = nullptr;
  const auto wide_hit = grounding_hit_from_result(wide, GroundingPass::candidate, sel_scope(), 0.4);
  ASSERT_TRUE(wide_hit);
  EXPECT_FALSE(wide_hit->source_project_id);
}

TEST(GroundingHitConstruction, LegacyOrderAndCut) {
  // The scores run against the expected order on purpose. Fresh hits come first by score (0.8,
  // 0.5, 0.45), then the aged one despite its 0.9, and last the one whose summary makes a status
  // claim, despite its 0.99.
  const json reply = sel_reply(json::array({
      {{"id", "claimed"}, {"score", 0.99}, {"kind", "snapshot"}, {"summary", "status ping unanswered"}},
      {{"id", "stale"}, {"score", 0.9}, {"kind", "decision"}, {"created_at", days_ago(40)}},
      {{"id", "fresh"}, {"score", 0.8}, {"kind", "decision"}, {"created_at", days_ago(1)}},
      {{"id", "low"}, {"score", 0.5}},
      {{"id", "lower"}, {"score", 0.45}},
  }));
  json normalised = reply;
  for (json& r : normalised["results"]) normalize_search_result(r);
  EXPECT_EQ(hit_ids(build_grounding_hits(normalised, GroundingPass::legacy)),
            (std::vector<std::string>{"fresh", "low", "lower", "stale", "claimed"}));
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_MAX_HITS", "2"}});
  // The cut comes after the ordering. Cutting by score first would have kept "claimed" and
  // "stale".
  EXPECT_EQ(hit_ids(build_grounding_hits(normalised, GroundingPass::legacy)),
            (std::vector<std::string>{"fresh", "low"}));
}

// Coverage has to agree with the counts: 3 of 5 is 0.6, and 0.6000001 is refused. 2 of 5 passes at
// 0.4 while 1 of 3 does not. Version and counts must be JSON integers, so 2.0 and 5.0 fail, and
// fixed strings are matched with their letter case. A null source project passes for a project
// query, but a missing key fails; a foreign project passes when the query covers the workspace.
TEST(RecallEvidenceChecks, ProvenanceContractTable) {
  struct Case {
    const char* name;
    std::function<void(json& provenance)> change;
    json project;  // of the query
    bool holds;
  };
  const std::vector<Case> cases = {
      {"3 of 5 at 0.6", [](json& p) { p = sel_provenance(3, 5, 0.6); }, kSelProj, true},
      {"0.6000001", [](json& p) { p = sel_provenance(3, 5, 0.6000001); }, kSelProj, false},
      {"2 of 5 at 0.4", [](json& p) { p = sel_provenance(2, 5, 0.4); }, kSelProj, true},
      {"1 of 3 below the floor", [](json& p) { p = sel_provenance(1, 3, 0.3333333333); }, kSelProj, false},
      {"no match", [](json& p) { p = sel_provenance(0, 5, 0); }, kSelProj, false},
      {"more matches than terms", [](json& p) { p = sel_provenance(6, 5, 1.2); }, kSelProj, false},
      {"no terms", [](json& p) { p = sel_provenance(0, 0, 0); }, kSelProj, false},
      {"version 2.0", [](json& p) { p["version"] = 2.0; }, kSelProj, false},
      {"count 5.0", [](json& p) { p = sel_provenance(3, 5, 0.6); p["query_term_count"] = 5.0; }, kSelProj, false},
      {"negative matches", [](json& p) { p["query_term_matches"] = -2; }, kSelProj, false},
      {"source in capitals", [](json& p) { p["evidence_source"] = "PRIMARY_AUTHORIZED_DISPLAY"; }, kSelProj, false},
      {"calibrated", [](json& p) { p["calibration"] = "platt"; }, kSelProj, false},
      {"digest in capitals",
       [](json& p) {
         std::string d = p["query_sha256"];
         // The cast to unsigned char is needed because std::toupper is undefined for negative
         // values other than EOF.
         for (char& ch : d) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         p["query_sha256"] = d;
       },
       kSelProj, false},
      {"scope without project key", [](json& p) { p["source_scope"].erase("project_id"); }, kSelProj, false},
      {"workspace-wide source, project query", [](json& p) { p["source_scope"]["project_id"] = nullptr; }, kSelProj, true},
      {"other project, project query", [](json& p) { p["source_scope"]["project_id"] = kSelOtherProj; }, kSelProj, false},
      {"other project, workspace query",
       [](json& p) { p["source_scope"]["project_id"] = kSelOtherProj; }, nullptr, true},
      {"other workspace", [](json& p) { p["source_scope"]["workspace_id"] = kSelProj; }, kSelProj, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so a change made by one entry cannot leak into the next.
    json provenance = sel_provenance();
    c.change(provenance);
    EXPECT_EQ(provenance_contract_holds(&provenance, sel_scope(c.project)), c.holds) << c.name;
  }
}

TEST(RecallEvidenceChecks, QueryContextSourceKindAndLocatedProvenance) {
  EXPECT_TRUE(sel_scope());
  // The reply is rebuilt before each change, so every refusal below has a single cause: a blank
  // query, a workspace id that is not a UUID, or a missing project_id key.
  json reply = sel_reply(json::array());
  reply["query"] = "  \t";
  EXPECT_FALSE(recall_evidence_scope(reply));
  reply = sel_reply(json::array());
  reply["workspace_id"] = "ws-1";
  EXPECT_FALSE(recall_evidence_scope(reply));
  reply = sel_reply(json::array());
  reply.erase("project_id");
  EXPECT_FALSE(recall_evidence_scope(reply));

  const struct {
    json item;
    const char* kind;
  } kinds[] = {
      {{{"result_type", "KNOWLEDGE_NODE"}}, "node"},
      {{{"result_type", "transcript"}}, "event"},
      {{{"source_kind", "Doc"}}, "Doc"},
      {{{"metadata", {{"doc_id", "d1"}}}}, "doc"},
      {json::object(), "event"},
  };
  // A result_type is mapped without regard to case, a source_kind is passed through as written
  // ("Doc" stays "Doc"), a doc_id inside metadata implies a doc, and an item with no clue counts
  // as an event.
  for (const auto& c : kinds) EXPECT_EQ(evidence_source_kind(c.item), c.kind) << c.item.dump();

  // A present but null top-level provenance is the one located.
  const json item = {{"retrieval_provenance", nullptr}, {"metadata", {{"retrieval_provenance", sel_provenance()}}}};
  EXPECT_FALSE(provenance_contract_holds(locate_retrieval_provenance(item), sel_scope()));
  // The nested block is used when the top-level key is absent altogether.
  const json nested = {{"metadata", {{"retrieval_provenance", sel_provenance()}}}};
  EXPECT_TRUE(provenance_contract_holds(locate_retrieval_provenance(nested), sel_scope()));
}

TEST(RecallEvidenceChecks, PoolDeduplicatesDropsListedAndOrders) {
  const json valid = sel_provenance();
  // Carries the keys from one call to the next; an accepted result is recorded here, so the order
  // of the calls below matters.
  EvidenceKeys seen;
  const json first = {{"source_entity_id", "x"}, {"id", "a"}, {"retrieval_provenance", valid}};
  const json again = {{"source_entity_id", "x"}, {"id", "b"}, {"retrieval_provenance", valid}};
  const json anonymous = {{"retrieval_provenance", valid}};
  EXPECT_TRUE(accept_candidate_result(sel_scope(), seen, first));
  // The source entity id takes precedence over the id: "a" and "b" both point to "x" and count as
  // one source.
  EXPECT_FALSE(accept_candidate_result(sel_scope(), seen, again));
  // Without any id there is nothing to compare, so identical anonymous results are both accepted.
  EXPECT_TRUE(accept_candidate_result(sel_scope(), seen, anonymous));
  EXPECT_TRUE(accept_candidate_result(sel_scope(), seen, anonymous));
  json other_scope = again;
  // The source scope is part of the identity, so the same entity "x" under a workspace-wide scope
  // is a new source.
  other_scope["retrieval_provenance"]["source_scope"]["project_id"] = nullptr;
  EXPECT_TRUE(accept_candidate_result(sel_scope(), seen, other_scope));

  json reply = sel_reply(json::array({
      {{"title", "no id event"}},
      {{"title", "own id"}, {"id", "e1"}},
      {{"title", "no id doc"}, {"doc_id", "d1"}},
  }));
  // A listed entry with a kind but no id removes the event that also lacks an id. The event with
  // its own id stays, and so does the doc, whose kind differs.
  reply["supplemental_source_ids"] = json::array({{{"kind", "event"}}});
  drop_results_listed_as_supplemental(reply);
  ASSERT_EQ(reply["results"].size(), 2u);
  EXPECT_EQ(reply["results"][0]["title"], "own id");
  EXPECT_EQ(reply["results"][1]["title"], "no id doc");

  const auto with_coverage = [&](const char* id, int matches, const char* session) {
    json item = {{"id", id}, {"retrieval_provenance", sel_provenance(matches, 3, matches / 3.0)}};
    if (session != nullptr) item["session_id"] = session;
    return item;
  };
  const json pool = json::array({with_coverage("a", 2, "other"), with_coverage("b", 2, "mine"),
                                 with_coverage("c", 3, nullptr), with_coverage("d", 2, nullptr)});
  const auto order = [&](const std::optional<std::string>& session) {
    // The sort moves pointers into pool, so the items are not copied and pool must outlive the
    // list.
    std::vector<const json*> sorted;
    for (const json& item : pool) sorted.push_back(&item);
    sort_candidate_pool(sorted, session);
    std::string ids;
    for (const json* item : sorted) ids += (*item)["id"].get<std::string>();
    return ids;
  };
  // Coverage decides first, putting "c" with 3 of 3 in front. Among the three with 2 of 3, the one
  // from the current session leads, then "a" comes before "d".
  EXPECT_EQ(order("mine"), "cbad");
  EXPECT_EQ(order(std::nullopt), "cabd");
  // An empty session id orders the pool just as a missing one does.
  EXPECT_EQ(order(""), "cabd");
}

TEST(GroundingSelectionLiveAndShadow, WithoutResultsOrWithUnavailableSupplements) {
  const qx::testing::CapturedLog log;
  // A reply without a results key equals the unavailable selection, unlike one with an empty
  // results array, which counts as a selection with no evidence.
  const GroundingSelection none = select_grounding_evidence(json{{"items", json::array()}}, "s", "general");
  EXPECT_EQ(none, grounding_selection_unavailable());

  json reply = sel_reply(json::array(
      {{{"id", "e1"}, {"score", 0.9}, {"project_id", kSelProj}, {"retrieval_provenance", sel_provenance()}}}));
  // The reply's own result is good for both passes, so the empty canary selection is due to this
  // status alone.
  reply["supplemental_status"] = "unavailable";
  const GroundingSelection canary = select_grounding_evidence(reply, "s", "canary");
  EXPECT_EQ(canary.status, "unavailable");
  EXPECT_EQ(canary.selection_mode, "canary");
  EXPECT_TRUE(canary.hits.empty());
  // The counts are unsigned, so a sum of zero means that all three are zero.
  EXPECT_EQ(canary.shadow_hit_count + canary.legacy_hit_count + canary.overlap_count, 0u);
  EXPECT_TRUE(selection_lines(log).empty());

  const GroundingSelection shadow = select_grounding_evidence(reply, "s", "shadow");
  EXPECT_EQ(shadow.status, "available");
  EXPECT_EQ(shadow.legacy_hit_count, 1u);
  EXPECT_EQ(shadow.shadow_hit_count, 1u);
  EXPECT_EQ(shadow.overlap_count, 1u);
  // The log has been open since the start of the test, so one line in total comes from the shadow
  // call and none from the two before it.
  EXPECT_EQ(selection_lines(log).size(), 1u);
}

TEST(GroundingSelectionLiveAndShadow, ModeChoosesTheListAndTheEventDescribesBoth) {
  // The three results separate the passes: the first has no provenance, the second suits both, and
  // the third fails the 0.4 floor but has full coverage. The third therefore leads the candidate
  // list ahead of "both", which covers 2 of 3 terms.
  json reply = sel_reply(json::array({
      {{"id", "legacy-only"}, {"score", 0.95}},
      {{"id", "both"}, {"score", 0.9}, {"project_id", kSelProj}, {"retrieval_provenance", sel_provenance()}},
      {{"score", 0.1}, {"retrieval_provenance", sel_provenance(3, 3, 1.0)}, {"title", "no id at all"}},
  }));
  const qx::testing::CapturedLog log;
  const GroundingSelection shadow = select_grounding_evidence(reply, std::nullopt, "shadow");
  EXPECT_EQ(hit_ids(shadow.hits), (std::vector<std::string>{"legacy-only", "both"}));
  const GroundingSelection general = select_grounding_evidence(reply, std::nullopt, "general");
  EXPECT_EQ(general.hits.size(), 2u);
  EXPECT_EQ(general.hits[0].title, "no id at all");
  EXPECT_EQ(general.hits[1].id_hint, "both");
  // The counts are the same in either mode; the mode changes which list is returned as hits.
  for (const GroundingSelection* s : {&shadow, &general}) {
    EXPECT_EQ(s->status, "available");
    EXPECT_EQ(s->legacy_hit_count, 2u);
    EXPECT_EQ(s->shadow_hit_count, 2u);
    EXPECT_EQ(s->overlap_count, 1u);  // the hit without an id never counts
  }
  const auto lines = selection_lines(log);
  ASSERT_EQ(lines.size(), 2u);
  // The search text stops at "elapsed_us=" because the measured time varies from run to run. Being
  // one string, it also fixes the order of the fields.
  EXPECT_NE(lines[0].find("policy_revision=grounding-evidence-v3 selection_mode=shadow legacy_hit_count=2 "
                          "candidate_hit_count=2 overlap_count=1 elapsed_us="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("selection_mode=general"), std::string::npos);

  json unproven = sel_reply(json::array({{{"id", "e1"}, {"score", 0.9}}}));
  const GroundingSelection nothing = select_grounding_evidence(unproven, std::nullopt, "general");
  // The status follows the list the mode returns: the legacy pass found one hit, but the candidate
  // list for general mode is empty.
  EXPECT_EQ(nothing.status, "no_evidence");
  EXPECT_EQ(nothing.legacy_hit_count, 1u);
  EXPECT_TRUE(nothing.hits.empty());

  const GroundingSelection empty = select_grounding_evidence(sel_reply(json::array()), std::nullopt, "shadow");
  EXPECT_EQ(empty.status, "no_evidence");
  EXPECT_EQ(empty.legacy_hit_count + empty.shadow_hit_count + empty.overlap_count, 0u);
  EXPECT_EQ(selection_lines(log).size(), 4u);  // both of the last two are selections too
}

TEST(GroundingSelectionLiveAndShadow, SupplementsReplaceOrDuplicateReplyResults) {
  // Shares its kind and source entity "d1" with the reply's result although the ids differ, so the
  // two are copies of one source.
  const json supplemental = {{"id", "s1"},
                             {"source_kind", "doc"},
                             {"source_entity_id", "d1"},
                             {"title", "supplied copy"},
                             {"metadata", {{"retrieval_provenance", sel_provenance()}}}};
  json reply = sel_reply(json::array({
      {{"id", "r1"}, {"source_kind", "doc"}, {"source_entity_id", "d1"}, {"title", "reply copy"},
       {"score", 0.9}, {"retrieval_provenance", sel_provenance()}},
  }));
  reply["supplemental_results"] = json::array({supplemental});
  const GroundingSelection duplicate = select_grounding_evidence(reply, std::nullopt, "general");
  ASSERT_EQ(duplicate.hits.size(), 1u);
  // When both copies are present, the reply's own one is kept and the supplement is dropped as the
  // duplicate.
  EXPECT_EQ(duplicate.hits[0].title, "reply copy");

  // Listing the source removes the reply's copy from the candidate pool, which leaves room for the
  // supplied one.
  reply["supplemental_source_ids"] = json::array({{{"kind", "doc"}, {"id", "d1"}}});
  const GroundingSelection replaced = select_grounding_evidence(reply, std::nullopt, "general");
  ASSERT_EQ(replaced.hits.size(), 1u);
  EXPECT_EQ(replaced.hits[0].title, "supplied copy");
  // The legacy list still sees the reply's own result.
  EXPECT_EQ(replaced.legacy_hit_count, 1u);
}

TEST(GroundingSelectionLiveAndShadow, CountsFollowTheCutLists) {
  json results = json::array();
  for (int i = 0; i < 6; ++i) {
    // Scores fall from 0.90 to 0.85, all above the floor, so each pass could admit all six and the
    // limit of 3 is what shortens the lists.
    results.push_back({{"id", "e" + std::to_string(i)}, {"score", 0.9 - i * 0.01},
                       {"source_project_id", kSelProj}, {"retrieval_provenance", sel_provenance()}});
  }
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_GROUNDING_MAX_HITS", "3"}});
  const GroundingSelection s = select_grounding_evidence(sel_reply(results), std::nullopt, "shadow");
  EXPECT_EQ(s.legacy_hit_count, 3u);
  EXPECT_EQ(s.shadow_hit_count, 3u);
  // Overlap is counted on the cut lists; counted before the cut it would be 6. A value of 3 also
  // means that both lists kept the same three results.
  EXPECT_EQ(s.overlap_count, 3u);
  EXPECT_EQ(s.hits.size(), 3u);
}

}  // namespace
}  // namespace qx::tools::grounding_selection_test
