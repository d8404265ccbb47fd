/*
 * Checks how a grounding rollout record is decoded, how its evidence is judged, how a caller is
 * assigned to a cohort and which mode results. The roll_ builders produce a record that passes,
 * and most cases change one thing in it, so a failing case points at one rule. The gate tests pass
 * a fixed time to reach exact boundaries. The decision tests put the record's text into scoped
 * settings and date it from the current clock, because the functions they call take no time.
 * Whenever a condition fails, the expected mode is "shadow".
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/grounding/grounding.hpp"
#include "mcp-tools/domains/grounding/grounding_rollout.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::grounding_rollout_test {
namespace {

using nlohmann::json;
using qx::testing::ScopedSettings;
using Vars = std::map<std::string, std::string>;

// The expected cohort buckets further down were computed from this workspace, the project, the
// subject and the salt. Changing one of them means computing those numbers again.
constexpr const char* kRollWs = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kRollProj = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr const char* kRollSubject = "qxuc:v2:k:alice";
// Has 22 characters. A salt of 15 is tested separately and admits nobody to the canary cohort.
constexpr const char* kRollSalt = "cohort-salt-0123456789";
// Digests must be 64 hexadecimal digits, and "a" and "c" both qualify. Using different letters for
// candidate and corpus lets a mix-up of the two show as a mismatch.
const std::string kRollCandidate(64, 'a');
const std::string kRollCorpus(64, 'c');

std::int64_t roll_now() { return types::Timestamp::now().seconds; }

// Evidence that passes the qualification gate at the given time: evaluated an hour earlier, with a
// p95 of 105 against a baseline of 100, where up to 110 is allowed. Counts are written as integers
// because the decoder refuses a count such as 60.0.
json roll_qualification(std::int64_t now) {
  return json{{"policy_revision", "grounding-evidence-v3"},
              {"evaluation_revision", "grounding-quality-v2"},
              {"corpus_sha256", kRollCorpus},
              {"candidate_sha256", kRollCandidate},
              {"development_queries", 60},
              {"holdout_queries", 60},
              {"independent_labels", true},
              {"coding_qualified", true},
              {"evaluated_at_unix", now - 3600},
              {"false_grounding_rate", 0.01},
              {"known_item_top1", 0.97},
              {"precision_at_5", 0.5},
              {"ndcg_at_5", 0.9},
              {"returned_precision_at_5", 0.9},
              {"baseline_p95_ms", 100},
              {"candidate_p95_ms", 105},
              {"privacy_violations", 0},
              {"authority_violations", 0},
              {"false_completion_violations", 0}};
}

// Evidence that passes the canary gate at the given time. The window runs from 300,000 to 60
// seconds before now, which is 299,940 seconds and well over the required 172,800.
json roll_canary(std::int64_t now) {
  return json{{"policy_revision", "grounding-evidence-v3"},
              {"evaluation_revision", "grounding-quality-v2"},
              {"candidate_sha256", kRollCandidate},
              {"corpus_sha256", kRollCorpus},
              {"started_at_unix", now - 300'000},
              {"observed_until_unix", now - 60},
              {"eligible_operations", 5000},
              {"privacy_violations", 0},
              {"authority_violations", 0},
              {"false_completion_violations", 0},
              {"baseline_p95_ms", 100},
              {"candidate_p95_ms", 100}};
}

// Both digests appear at the top and again in each evidence block, and the gates compare them, so
// a case that edits one copy creates a mismatch.
json roll_record(std::string phase = "general") {
  // Read once, so that both evidence blocks are dated from the same second.
  const std::int64_t now = roll_now();
  return json{{"phase", std::move(phase)},
              {"candidate_sha256", kRollCandidate},
              {"corpus_sha256", kRollCorpus},
              {"cohort_salt", kRollSalt},
              {"internal_subjects", json::array({kRollSubject})},
              {"qualification", roll_qualification(now)},
              {"canary", roll_canary(now)}};
}

// Goes through text so that the gates see what the decoder really yields. It calls value()
// unchecked, so the record must be one that decodes.
GroundingRollout roll_decoded(const json& record) { return decode_rollout(record.dump()).value(); }

// Closed means that an unknown key is refused at the top level and inside both evidence blocks.
// Optional parts differ: canary may be null or absent, whereas internal_subjects may be absent but
// not null.
TEST(GroundingRolloutRecord, AcceptsTheClosedRecordAndRefusesEveryBreach) {
  const std::string valid = roll_record().dump();
  ASSERT_TRUE(decode_rollout(valid));
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // Starts from a new valid record each time, so edits do not add up across cases.
  const auto edited = [](const std::function<void(json&)>& edit) {
    json record = roll_record();
    edit(record);
    return record.dump();
  };
  // Edits the text itself, for spellings the JSON library would not write, such as 6e1 for 60. If
  // the searched text is missing the expectation fails, so a case cannot quietly test an unchanged
  // record.
  const auto replaced = [](std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  std::string padded = valid;
  // The blanks go in just after the opening brace, where JSON allows them, so only the size
  // changes. Adding 65,537 minus the current size gives exactly one byte over the limit; the next
  // string stops at 65,536, which is still accepted.
  padded.insert(1, 65'537 - valid.size(), ' ');
  std::string at_limit = valid;
  at_limit.insert(1, 65'536 - valid.size(), ' ');
  // Used by the array form, where position takes the place of the outer keys: phase, candidate,
  // corpus, salt, subjects, qualification, canary. All seven elements are required there, so a
  // missing canary must be written as null, although the object form may leave it out.
  const std::string qualification = roll_qualification(roll_now()).dump();
  // Counts and times must be spelled as plain integers: 60.0, 6e1 and 1.7e9 are refused whatever
  // their value. A rate, in contrast, may be given as the integer 0.
  const std::vector<Case> cases = {
      {"extra key at the top", edited([](json& r) { r["note"] = 1; }), false},
      {"extra key in the qualification", edited([](json& r) { r["qualification"]["note"] = 1; }), false},
      {"extra key in the canary", edited([](json& r) { r["canary"]["note"] = 1; }), false},
      {"canary null", edited([](json& r) { r["canary"] = nullptr; }), true},
      {"canary absent", edited([](json& r) { r.erase("canary"); }), true},
      {"subjects absent", edited([](json& r) { r.erase("internal_subjects"); }), true},
      {"subjects null", edited([](json& r) { r["internal_subjects"] = nullptr; }), false},
      {"qualification missing a key", edited([](json& r) { r["qualification"].erase("ndcg_at_5"); }), false},
      {"queries as 60.0", edited([](json& r) { r["qualification"]["development_queries"] = 60.0; }), false},
      {"negative count", edited([](json& r) { r["qualification"]["privacy_violations"] = -1; }), false},
      {"queries as 6e1", replaced(valid, "\"development_queries\":60", "\"development_queries\":6e1"), false},
      {"time with an exponent",
       replaced(edited([](json& r) { r["qualification"]["evaluated_at_unix"] = 1'700'000'000; }),
                "1700000000", "1.7e9"),
       false},
      {"rate as integer", edited([](json& r) { r["qualification"]["false_grounding_rate"] = 0; }), true},
      {"labels as text", edited([](json& r) { r["qualification"]["independent_labels"] = "true"; }), false},
      {"phase null", edited([](json& r) { r["phase"] = nullptr; }), false},
      {"phase twice", "{\"phase\":\"canary\"," + valid.substr(1), false},
      {"line feeds around", "\n\n" + valid + "\n", true},
      {"trailing comma", valid + ",", false},
      {"second object", valid + " {}", false},
      {"blank", "  \n", false},
      {"65,536 bytes", at_limit, true},
      {"65,537 bytes", padded, false},
      {"array form",
       "[\"general\",\"" + kRollCandidate + "\",\"" + kRollCorpus + "\",\"" + kRollSalt + "\",[]," +
           qualification + ",null]",
       true},
      {"array form without its last element",
       "[\"general\",\"" + kRollCandidate + "\",\"" + kRollCorpus + "\",\"" + kRollSalt + "\",[]," +
           qualification + "]",
       false},
      {"array form with one more",
       "[\"general\",\"" + kRollCandidate + "\",\"" + kRollCorpus + "\",\"" + kRollSalt + "\",[]," +
           qualification + ",null,1]",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_rollout(c.text).ok(), c.accepted) << c.name;
  }
  // Confirms the padding arithmetic, so that the refused case is known to be one byte over and not
  // far beyond.
  EXPECT_EQ(padded.size(), 65'537u);
  // Beyond being accepted, the absent parts must decode to no canary and an empty subject list.
  const GroundingRollout without = decode_rollout(edited([](json& r) {
                                     r.erase("canary");
                                     r.erase("internal_subjects");
                                   })).value();
  EXPECT_FALSE(without.canary);
  EXPECT_TRUE(without.internal_subjects.empty());
  // The JSON holds the integer 100, and the decoded latency is a floating-point value.
  EXPECT_EQ(roll_decoded(roll_record()).qualification.baseline_p95_ms, 100.0);
}

// With time passed in, the age limit can be tested to the second: evidence exactly 604,800 seconds
// old passes, 604,801 fails, and so does a time one second ahead.
TEST(GroundingRolloutGates, QualificationBoundsAreInclusive) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    std::function<void(json& q)> edit;
    bool passes;
  };
  // Not every bound is a minimum. The development query count must be right, so 61 fails where 60
  // passes. A precision_at_5 of 0 passes, while a returned_precision_at_5 of 0.79 fails.
  const std::vector<Case> cases = {
      {"as built", [](json&) {}, true},
      {"61 development queries", [](json& q) { q["development_queries"] = 61; }, false},
      {"evaluated exactly a week ago", [&](json& q) { q["evaluated_at_unix"] = now - 604'800; }, true},
      {"a second older", [&](json& q) { q["evaluated_at_unix"] = now - 604'801; }, false},
      {"a second ahead", [&](json& q) { q["evaluated_at_unix"] = now + 1; }, false},
      {"p95 110 of 100", [](json& q) { q["candidate_p95_ms"] = 110; }, true},
      {"p95 110.5 of 100", [](json& q) { q["candidate_p95_ms"] = 110.5; }, false},
      {"baseline 0", [](json& q) { q["baseline_p95_ms"] = 0; }, false},
      {"false grounding 0.05", [](json& q) { q["false_grounding_rate"] = 0.05; }, true},
      {"false grounding 0.051", [](json& q) { q["false_grounding_rate"] = 0.051; }, false},
      {"top-1 0.949", [](json& q) { q["known_item_top1"] = 0.949; }, false},
      {"precision 0", [](json& q) { q["precision_at_5"] = 0; }, true},
      {"returned precision 0.79", [](json& q) { q["returned_precision_at_5"] = 0.79; }, false},
      {"one violation", [](json& q) { q["authority_violations"] = 1; }, false},
      {"labels not independent", [](json& q) { q["independent_labels"] = false; }, false},
      {"other evaluation", [](json& q) { q["evaluation_revision"] = "grounding-quality-v3"; }, false},
      {"candidate digest in capitals", [](json& q) { q["candidate_sha256"] = std::string(64, 'A'); }, false},
  };
  for (const Case& c : cases) {
    json record = roll_record();
    // The record builder dates its evidence from the real clock, so the block is replaced by one
    // dated from the fixed time before the case edits it.
    record["qualification"] = roll_qualification(now);
    c.edit(record["qualification"]);
    EXPECT_EQ(qualification_passes(roll_decoded(record), now), c.passes) << c.name;
  }
  // Upper-case digests have the form; the evidence must carry them alike.
  json upper = roll_record();
  upper["qualification"] = roll_qualification(now);
  upper["candidate_sha256"] = std::string(64, 'A');
  upper["qualification"]["candidate_sha256"] = std::string(64, 'A');
  EXPECT_TRUE(qualification_passes(roll_decoded(upper), now));
  // Still 64 characters and the same in both places, so length and equality hold and only the "g",
  // which is not a hexadecimal digit, can cause the refusal.
  upper["candidate_sha256"] = std::string(63, 'A') + "g";
  upper["qualification"]["candidate_sha256"] = std::string(63, 'A') + "g";
  EXPECT_FALSE(qualification_passes(roll_decoded(upper), now));
}

// The window must last at least 172,800 seconds, which is 48 hours: the exact length passes and
// one second less fails. It may end at now but not after it.
TEST(GroundingRolloutGates, CanaryWindowOperationsAndLatency) {
  const std::int64_t now = 1'800'000'000;
  struct Case {
    const char* name;
    std::function<void(json& c)> edit;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"as built", [](json&) {}, true},
      {"window of 172,800 s",
       [&](json& c) {
         c["started_at_unix"] = now - 172'800;
         c["observed_until_unix"] = now;
       },
       true},
      {"window of 172,799 s",
       [&](json& c) {
         c["started_at_unix"] = now - 172'799;
         c["observed_until_unix"] = now;
       },
       false},
      {"observed a second ahead", [&](json& c) { c["observed_until_unix"] = now + 1; }, false},
      {"start before the epoch's first second", [](json& c) { c["started_at_unix"] = 0; }, false},
      {"saturating window",
       [](json& c) {
         c["started_at_unix"] = 1;
         // Subtracting 1 from the smallest 64-bit value overflows. Wrapped around, the difference
         // would be the largest positive value and look like a very long window, so the length has
         // to be computed without wrapping.
         c["observed_until_unix"] = INT64_MIN;
       },
       false},
      {"999 operations", [](json& c) { c["eligible_operations"] = 999; }, false},
      {"a privacy violation", [](json& c) { c["privacy_violations"] = 1; }, false},
      {"p95 over the allowance", [](json& c) { c["candidate_p95_ms"] = 111; }, false},
      {"other corpus", [](json& c) { c["corpus_sha256"] = std::string(64, 'd'); }, false},
  };
  for (const Case& c : cases) {
    json canary = roll_canary(now);
    c.edit(canary);
    // Decoded on its own, outside a full record. Each edited block must still decode, which leaves
    // the refusal to the gate being tested.
    const auto evidence = types::json::from_text<GroundingCanaryEvidence>(canary.dump()).value();
    // The expected digests are passed in by the caller, so evidence for another corpus fails even
    // when its figures are good.
    EXPECT_EQ(canary_evidence_passes(evidence, now, kRollCandidate, kRollCorpus), c.passes) << c.name;
  }
}

// Buckets run from 0 to 9999. Each field is preceded by its length, which keeps the pairs "ab",
// "c" and "a", "bc" from hashing the same bytes. These numbers decide who is in the cohort, so
// changing the field order or the length encoding would move callers between buckets.
TEST(GroundingRolloutCohort, FnvBucketsMatchAnIndependentComputation) {
  // Expected buckets computed with python3: FNV-1a 64 over, for each field f
  // of ("grounding-evidence-v2", salt, subject, workspace, project or ""),
  // struct.pack('<Q', len(f)) + f; then hash % 10000.
  const struct {
    const char* subject;
    const char* workspace;
    // An absent project and an empty one hash alike: both give 6629 for alice in the first
    // workspace.
    std::optional<std::string> project;
    std::uint64_t bucket;
  } cases[] = {
      {"qxuc:v2:k:alice", kRollWs, kRollProj, 2757},
      {"qxuc:v2:k:alice", kRollWs, std::nullopt, 6629},
      {"qxuc:v2:k:alice", kRollWs, "", 6629},
      {"qxuc:v2:k:bob", kRollWs, kRollProj, 4456},
      {"l:stdio:x", kRollWs, std::nullopt, 4298},
      {"qxuc:v2:k:alice", "00000029-0000-4000-8000-000000000000", std::nullopt, 290},
      {"qxuc:v2:k:alice", "00000000-0000-4000-8000-000000000000", std::nullopt, 2127},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canary_cohort_bucket(kRollSalt, c.subject, c.workspace, c.project), c.bucket)
        << c.subject << " " << c.workspace << " " << c.project.value_or("<absent>");
  }
}

TEST(GroundingRolloutDecision, PhasesSwitchesAndScope) {
  const std::optional<std::string> subject = kRollSubject;
  const std::optional<std::string> ws = kRollWs;
  const std::optional<std::string> proj = kRollProj;
  const auto decide = [](std::map<std::string, std::string> vars, const std::optional<std::string>& who,
                         const std::optional<std::string>& workspace,
                         const std::optional<std::string>& project) {
    // Must be a named local: the settings have to stay in place until the evaluation has returned,
    // and an unnamed temporary would be gone before it started.
    const ScopedSettings settings(std::move(vars));
    return evaluate_grounding_rollout(who, workspace, project);
  };
  // Takes the extra settings by value, so a case can add a switch next to the record without
  // affecting later calls.
  const auto with_record = [](const json& record, std::map<std::string, std::string> more = {}) {
    more["QUORVELANTRIX_GROUNDING_ROLLOUT"] = record.dump();
    return more;
  };
  const json general = roll_record("general");
  EXPECT_EQ(decide(with_record(general), subject, ws, proj), "general");
  // A subject and a workspace are both required, and an empty subject counts as missing. A missing
  // project does not block the general phase.
  EXPECT_EQ(decide(with_record(general), std::nullopt, ws, proj), "shadow");
  EXPECT_EQ(decide(with_record(general), std::string(), ws, proj), "shadow");
  EXPECT_EQ(decide(with_record(general), subject, std::nullopt, proj), "shadow");
  EXPECT_EQ(decide(with_record(general), subject, ws, std::nullopt), "general");
  EXPECT_EQ(decide({}, subject, ws, proj), "shadow");

  // A value that is set forces shadow unless it reads as off. The empty string and "yes" therefore
  // force it, while " FALSE " is trimmed and matched without regard to case and does not. The byte
  // 0xfe is not valid UTF-8 and has no effect either.
  const struct {
    const char* value;
    const char* mode;
  } force[] = {{"", "shadow"}, {" FALSE ", "general"}, {"off", "general"}, {"0", "general"},
               {"1", "shadow"}, {"yes", "shadow"},     {"\xfe", "general"}};
  for (const auto& f : force) {
    EXPECT_EQ(decide(with_record(general, {{"QUORVELANTRIX_GROUNDING_FORCE_SHADOW", f.value}}), subject,
                     ws, proj),
              f.mode)
        << "'" << f.value << "'";
  }

  // The general phase depends on canary evidence as well: without it, or with only 999 operations,
  // the mode falls back to shadow.
  json no_canary = general;
  no_canary["canary"] = nullptr;
  EXPECT_EQ(decide(with_record(no_canary), subject, ws, proj), "shadow");
  json few = general;
  few["canary"]["eligible_operations"] = 999;
  EXPECT_EQ(decide(with_record(few), subject, ws, proj), "shadow");
  // Phase names are case-sensitive, so "General" gives shadow where "general" is accepted.
  for (const char* phase : {"Canary", "shadow", "General", ""}) {
    EXPECT_EQ(decide(with_record(roll_record(phase)), subject, ws, proj), "shadow") << phase;
  }
  json stale = general;
  // 700,000 seconds is past the limit of 604,800, so evidence that once passed stops counting as
  // it ages, with no change to the record.
  stale["qualification"]["evaluated_at_unix"] = roll_now() - 700'000;
  EXPECT_EQ(decide(with_record(stale), subject, ws, proj), "shadow");

  const json internal = roll_record("internal");
  EXPECT_EQ(decide(with_record(internal), subject, ws, proj), "internal");
  // Subjects are compared exactly against the internal list, so the same name in capitals is not a
  // member.
  EXPECT_EQ(decide(with_record(internal), std::string("QXUC:V2:K:ALICE"), ws, proj), "shadow");

  // The cohort: alice falls in bucket 290 with this workspace and no
  // project, and in bucket 2127 with the other (see the cohort vectors).
  const json canary = roll_record("canary");
  const std::optional<std::string> inside = std::string("00000029-0000-4000-8000-000000000000");
  const std::optional<std::string> outside = std::string("00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(decide(with_record(canary), subject, inside, std::nullopt), "canary");
  // Gives the same result as the absent project above, because both fall in the same bucket.
  EXPECT_EQ(decide(with_record(canary), subject, inside, std::string()), "canary");
  EXPECT_EQ(decide(with_record(canary), subject, outside, std::nullopt), "shadow");
  json short_salt = canary;
  short_salt["cohort_salt"] = std::string(15, 's');
  // One workspace could land outside the cohort by chance and give shadow for the wrong reason.
  // With 64 random ones it is very unlikely that all do, so a short salt that was still used would
  // show up here.
  for (int i = 0; i < 64; ++i) {
    const std::string workspace = types::Uuid::new_v4().to_string();
    ASSERT_EQ(decide(with_record(short_salt), subject, workspace, std::nullopt), "shadow");
  }
}

// The limits count by value and not by being set: 5 hits and a score of 0.40 written out behave
// like the defaults. Any other tested value gives shadow, whether stricter (0.41), looser (0.39)
// or "nan".
TEST(GroundingRolloutDecision, CallersAskOnlyAtTheDefaultSettings) {
  // This entry point takes a parsed Uuid, whereas evaluate_grounding_rollout takes the workspace
  // as text.
  const auto ws = types::Uuid::parse(kRollWs).value();
  const struct {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* mode;
  } cases[] = {
      {"defaults", {}, "general"},
      {"hits 5 set", {{"QUORVELANTRIX_GROUNDING_MAX_HITS", "5"}}, "general"},
      {"hits 6", {{"QUORVELANTRIX_GROUNDING_MAX_HITS", "6"}}, "shadow"},
      {"score 0.40", {{"QUORVELANTRIX_GROUNDING_MIN_SCORE", "0.40"}}, "general"},
      {"score 0.41", {{"QUORVELANTRIX_GROUNDING_MIN_SCORE", "0.41"}}, "shadow"},
      {"score 0.39", {{"QUORVELANTRIX_GROUNDING_MIN_SCORE", "0.39"}}, "shadow"},
      {"score nan", {{"QUORVELANTRIX_GROUNDING_MIN_SCORE", "nan"}}, "shadow"},
  };
  for (const auto& c : cases) {
    // Copied because the table is const and the record still has to be added. Building the record
    // inside the loop also keeps its evidence dated from the moment of the call.
    auto vars = c.vars;
    vars["QUORVELANTRIX_GROUNDING_ROLLOUT"] = roll_record("general").dump();
    const ScopedSettings settings(vars);
    EXPECT_EQ(grounding_selection_mode(std::string(kRollSubject), ws, std::nullopt), c.mode) << c.name;
  }
}

}  // namespace
}  // namespace qx::tools::grounding_rollout_test
