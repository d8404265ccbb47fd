// Grounding in the context pack: its three settings, the stand-in
// selections and their report, the block in both forms, the freshness
// summary and the hits' JSON.
#include "mcp-tools/domains/grounding/context_grounding.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using qx::testing::ScopedSettings;

// Checks the grounding settings and the pure functions that turn grounding hits into text, a
// summary and JSON. The settings tests put variables in place through ScopedSettings, which has to
// be alive while the setting is read, so every table row creates its own. The other tests build
// GroundingHit values by hand and pass them to render_grounding_block, to grounding_hits_to_json,
// or to summarize_grounding_hits, whose result goes on to grounding_summary_json. Much of the
// expected output is written out in full, so a change of wording or member order shows up here.
constexpr std::string_view kEnabled = "QUORVELANTRIX_GROUNDING_ENABLED";
constexpr std::string_view kTimeout = "QUORVELANTRIX_GROUNDING_TIMEOUT_MS";
constexpr std::string_view kRollout = "QUORVELANTRIX_GROUNDING_ROLLOUT";
constexpr std::string_view kForceShadow = "QUORVELANTRIX_GROUNDING_FORCE_SHADOW";

// The parse result is dereferenced without a check, so the argument has to be a valid RFC 3339
// time.
types::Timestamp at(std::string_view rfc3339) { return *types::Timestamp::parse_rfc3339(rfc3339); }

TEST(GroundingSettings, EnabledUnlessOneOfTheFourOffWords) {
  {
    // The inner block ends this scope before the table starts, so the default is read with no
    // other settings object alive.
    const ScopedSettings unset;
    EXPECT_TRUE(grounding_enabled());
  }
  // The whole value is compared after trimming and without regard to case, so " OFF " turns
  // grounding off. "disabled" and "nope" are not among the words and leave it on, and so does "of
  // f", because only blanks at the ends are removed.
  const struct {
    std::string value;
    bool enabled;
  } cases[] = {
      {"", true},
      {"1", true},
      {"disabled", true},
      {"nope", true},
      {"\xff", true},  // not UTF-8: counts as empty
      {" OFF ", false},
      {"0", false},
      {"no", false},
      {"FALSE", false},
      {"\u00a0off\u3000", false},  // Unicode blanks are trimmed too
      {"of f", true},
  };
  for (const auto& c : cases) {
    const ScopedSettings settings(
        std::map<std::string, std::string>{{std::string(kEnabled), c.value}});
    EXPECT_EQ(grounding_enabled(), c.enabled) << '"' << c.value << '"';
  }
}

TEST(GroundingSettings, WaitTimeoutIsClampedAndFallsBackOnAnythingButDigits) {
  {
    const ScopedSettings unset;
    EXPECT_EQ(grounding_wait_timeout(), std::chrono::milliseconds(3000));
  }
  // A number that can be read is clamped to 500 to 10000, while text that cannot be read gives the
  // default of 3000. So 100 becomes 500, but -5 becomes 3000. One leading plus is allowed and
  // blanks around the number are trimmed; a second plus, an inner blank or a unit makes the value
  // unreadable.
  const struct {
    std::string value;
    long long ms;
  } cases[] = {
      {"750", 750},
      {"+750", 750},
      {" 2500 ", 2500},
      {"100", 500},
      {"499", 500},
      {"500", 500},
      {"10000", 10000},
      {"10001", 10000},
      {"60000", 10000},
      {"18446744073709551615", 10000},  // the largest 64-bit value still counts
      {"18446744073709551616", 3000},   // one more overflows
      {"1234567890123456789012345", 3000},
      {"abc", 3000},
      {"-5", 3000},
      {"+", 3000},
      {"-", 3000},
      {"++5", 3000},
      {"7 50", 3000},
      {"750ms", 3000},
      {"", 3000},
      {"\xff", 3000},
  };
  for (const auto& c : cases) {
    const ScopedSettings settings(
        std::map<std::string, std::string>{{std::string(kTimeout), c.value}});
    EXPECT_EQ(grounding_wait_timeout().count(), c.ms) << '"' << c.value << '"';
  }
}

TEST(GroundingSettings, RolloutCountsWhenEitherVariableIsPresentWhateverItHolds) {
  // Only presence matters: an empty value, "off" and bytes that are not UTF-8 all count as
  // configured. The last row shows that the enabled and timeout variables have no part in it.
  const struct {
    std::map<std::string, std::string> vars;
    bool configured;
  } cases[] = {
      {{}, false},
      {{{std::string(kRollout), ""}}, true},
      {{{std::string(kRollout), "off"}}, true},
      {{{std::string(kForceShadow), "\xff"}}, true},
      {{{std::string(kEnabled), "1"}, {std::string(kTimeout), "750"}}, false},
  };
  for (const auto& c : cases) {
    const ScopedSettings settings(c.vars);
    EXPECT_EQ(grounding_rollout_configured(), c.configured) << c.vars.size();
  }
}

TEST(GroundingSettings, ReadTheSnapshotNotTheLiveEnvironment) {
  // The two values of a reader must give different results, or a read from the wrong source would
  // go unnoticed. "on" and "off" give "1" and "0"; 750 and 900 both lie inside the clamp range, so
  // each comes back as itself. Two values below 500 would both read as 500.
  const qx::testing::SettingReader readers[] = {
      {"enabled", std::string(kEnabled), "on", "off",
       [] { return std::to_string(grounding_enabled()); }},
      {"timeout", std::string(kTimeout), "750", "900",
       [] { return std::to_string(grounding_wait_timeout().count()); }},
  };
  for (const auto& reader : readers) qx::testing::expect_reads_the_snapshot(reader);
}

TEST(GroundingSelection, StandInsAndTheirRetrievalReport) {
  const GroundingSelection disabled = grounding_selection_disabled();
  EXPECT_TRUE(disabled.hits.empty());
  EXPECT_EQ(disabled.status, "disabled");
  EXPECT_EQ(disabled.selection_mode, "shadow");
  // dump() writes the members sorted by name and without blanks, so the text can be compared
  // directly.
  EXPECT_EQ(grounding_shadow_summary_json(disabled).dump(),
            R"({"legacy_hit_count":0,"overlap_count":0,"policy_revision":"grounding-evidence-v3",)"
            R"("selection_mode":"shadow","shadow_hit_count":0,"status":"disabled"})");

  const GroundingSelection unavailable = grounding_selection_unavailable();
  EXPECT_TRUE(unavailable.hits.empty());
  EXPECT_EQ(unavailable.status, "unavailable");
  EXPECT_EQ(unavailable.selection_mode, "shadow");
  // The counts are unsigned and small, so a sum of zero means that all three are zero.
  EXPECT_EQ(unavailable.shadow_hit_count + unavailable.legacy_hit_count + unavailable.overlap_count,
            0u);

  GroundingSelection live;
  live.status = "available";
  live.selection_mode = "live";
  // Three different counts make a mix-up between the members visible.
  live.shadow_hit_count = 4;
  live.legacy_hit_count = 3;
  live.overlap_count = 2;
  const nlohmann::json report = grounding_shadow_summary_json(live);
  EXPECT_EQ(report["status"], "available");
  EXPECT_EQ(report["selection_mode"], "live");
  EXPECT_EQ(report["shadow_hit_count"], 4);
  EXPECT_EQ(report["legacy_hit_count"], 3);
  EXPECT_EQ(report["overlap_count"], 2);
  EXPECT_EQ(report["policy_revision"], "grounding-evidence-v3");
  // With the six members checked above, the size shows that nothing else is reported.
  EXPECT_EQ(report.size(), 6u);
}

TEST(HistoricalStatusClaim, PhrasesMatchAsPlainSubstringsIgnoringAsciiCase) {
  // No word boundary is needed, so "unrunnable" is a claim as well. The characters of a phrase
  // must match exactly apart from ASCII case: "no outputs" matches, "no-output" does not.
  const struct {
    std::string_view text;
    bool claim;
  } cases[] = {
      {"NOT RUN yet", true},
      {"the job is not running", true},  // contains "not run"
      {"no outputs", true},
      {"Checklist remains PENDING", true},
      {"Status ping unanswered since Monday", true},
      {"a Silent Failure in CI", true},
      {"unrunnable", true},
      {"", false},
      {"deployed and verified", false},
      {"not\u00a0run", false},  // a no-break space is not the space of the phrase
      {"no-output", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_historical_status_claim(c.text), c.claim) << c.text;
  }
}

// A decision with a rank, and an untitled note found by its keywords.
std::vector<GroundingHit> two_hits() {
  // The decision has no search keywords, so the suggested call is expected to query by its title.
  GroundingHit decision;
  decision.kind = "decision";
  decision.title = "Use Postgres for billing";
  decision.age_days = 3;
  // With this provenance the block shows "rank 1" where the note below, which has none, shows its
  // score.
  decision.retrieval_provenance =
      types::JsonValue(nlohmann::json{{"score_kind", "rank_decay"}, {"rank", 1}});
  GroundingHit note;
  note.kind = "hit";
  note.title = "Untitled";
  // The title says nothing to search for, so the rendered query is expected to be "deploy region"
  // and not "Untitled".
  note.search_keywords = "deploy region";
  note.score = 0.5;
  return {decision, note};
}

TEST(GroundingBlock, NoHitsGiveNoBlockInEitherForm) {
  // Without hits the header and the closing rules are left out too, so a caller can append the
  // result as it is.
  EXPECT_EQ(render_grounding_block({}, true), "");
  EXPECT_EQ(render_grounding_block({}, false), "");
}

TEST(GroundingBlock, CompactFormNumbersTheHitsBetweenItsHeaderAndRules) {
  // In this form every line brings its own leading newline, and only the end of the block has a
  // trailing one. The kind chooses the suggested call: the decision goes to memory with its title,
  // the note to session recall with its keywords. The score 0.5 is printed with two decimals. Only
  // the decision gets a bracketed tag; the note, of kind "hit" and without an age, has none.
  EXPECT_EQ(
      render_grounding_block(two_hits(), true),
      "\n[GROUNDING] Prior work for this message \u2014 read BEFORE code search OR clarifying "
      "questions:"
      "\n  1. [decision \u00b7 3d old] Use Postgres for billing (rank 1; relevance uncalibrated) "
      "\u2192 memory(action=\"decisions\", query=\"Use Postgres for billing\")"
      "\n  2. Untitled (score 0.50; relevance uncalibrated) \u2192 "
      "session(action=\"recall\", query=\"deploy region\")"
      "\n  RULE: if a hit answers a question you were about to ask the user (which env? which "
      "region? which DB? what's the deadline?), READ IT INSTEAD. Asking the user something a "
      "runbook/decision/doc/transcript already records is wasted turns."
      "\n  FRESHNESS: time-sensitive hits marked stale-check are evidence, not current truth; "
      "refresh with the suggested tool call before planning or implementing from them."
      "\n  HISTORICAL-STATUS: no-output/unexecuted/unanswered snapshots describe prior failure "
      "state only; verify newer commits, events, or probes before treating them as current."
      "\n  Skip if irrelevant. session(action=\"ground\", user_message=\"...\") for a one-shot "
      "bundle.\n");
}

TEST(GroundingBlock, FullFormShowsKindAndArrowLinesAndClosesWithTheRules) {
  // Unlike the compact form, this one starts without a newline and ends with an empty line. The
  // kind is always spelled out behind the title here, so the note shows `hit` although it has no
  // tag in front. The suggested call moves to an indented line of its own.
  EXPECT_EQ(
      render_grounding_block(two_hits(), false),
      "\U0001F9ED [GROUNDING] Prior work matching your message \u2014 read these BEFORE "
      "searching code OR asking clarifying questions:\n"
      "1. **[decision \u00b7 3d old] Use Postgres for billing** (kind: `decision`, rank 1; "
      "relevance uncalibrated)\n"
      "   \u2192 memory(action=\"decisions\", query=\"Use Postgres for billing\")\n"
      "2. **Untitled** (kind: `hit`, score 0.50; relevance uncalibrated)\n"
      "   \u2192 session(action=\"recall\", query=\"deploy region\")\n"
      "\n\u26a0\ufe0f Anti-pattern: asking the user a fact a runbook / decision / doc / transcript "
      "already records.\n"
      "If a hit above answers a question you were about to ask (which env? which DB? which "
      "region? when's the deadline?), READ THE HIT INSTEAD of asking the user. Each redundant "
      "clarifying turn costs the user time and breaks flow.\n"
      "\nFreshness rule: decisions, transcript continuity, snapshots, plans, and tasks are "
      "time-sensitive. When a hit is marked stale-check, use it as a lead and refresh it before "
      "relying on it for planning or implementation. Historical-status hits are prior "
      "failure/status evidence, not current truth.\n"
      "\nSkip if truly irrelevant. Reading 1\u20132 anchors here often avoids both a multi-pass "
      "repo search and a clarifying-question round trip.\n"
      "One-shot bundle: `session(action=\"ground\", user_message=\"...\")`.\n\n");
}

TEST(GroundingBlock, AtMostOneStatusWarningPerHitAndTheConflictBesideIt) {
  // The compact warnings begin with a blank because they continue the hit's line; the full ones
  // are indented lines that end in a newline.
  constexpr std::string_view kCompactHistorical =
      " [historical status claim; verify newer work before treating as current]";
  constexpr std::string_view kCompactSuperseded = " [superseded; follow the successor instead]";
  constexpr std::string_view kCompactStale = " [verify freshness before relying]";
  constexpr std::string_view kFullHistorical =
      "   ! Historical status claim: prior no-output/unexecuted/unanswered evidence only. Verify "
      "newer work before treating it as current.\n";
  constexpr std::string_view kFullSuperseded =
      "   ! Superseded: a newer item replaced this one. Use the successor, not this hit.\n";
  constexpr std::string_view kFullStale =
      "   ! Time-sensitive and stale: refresh this source before using it to plan or "
      "implement.\n";
  // The hit's conflict_note, "Contradicts D-12", is set into fixed words that differ between the
  // two forms.
  const std::string compact_conflict =
      " [DECISION_CONFLICT: Contradicts D-12; confirm which stands before relying on either]";
  const std::string full_conflict =
      "   ! Decision conflict: Contradicts D-12. Confirm with the user which decision stands "
      "before relying on either; supersede the loser.\n";

  // The warnings have an order of precedence: historical first, then superseded, then stale. A hit
  // with all three shows only the historical one. The reason "superseded" is enough without the
  // stale flag, but it must match exactly: "Superseded" with the flag set falls back to the stale
  // warning. A conflict is separate and is shown with or without a warning.
  const struct {
    std::string label;
    bool stale;
    std::optional<std::string> stale_reason;
    bool historical;
    bool conflict;
    std::string_view compact_warning;  // empty: none
    std::string_view full_warning;
  } cases[] = {
      {"all three", true, "superseded", true, false, kCompactHistorical, kFullHistorical},
      {"superseded and stale", true, "superseded", false, false, kCompactSuperseded,
       kFullSuperseded},
      {"superseded alone", false, "superseded", false, false, kCompactSuperseded, kFullSuperseded},
      {"capital S is not the word", true, "Superseded", false, false, kCompactStale, kFullStale},
      {"stale alone", true, std::nullopt, false, false, kCompactStale, kFullStale},
      {"conflict alone", false, std::nullopt, false, true, "", ""},
      {"conflict and historical", false, std::nullopt, true, true, kCompactHistorical,
       kFullHistorical},
      {"nothing", false, std::nullopt, false, false, "", ""},
  };
  // The search covers every warning in both forms, so a second one on the same hit, or a warning
  // worded for the other form, raises the count.
  const std::vector<std::string_view> all_warnings = {kCompactHistorical, kCompactSuperseded,
                                                      kCompactStale,      kFullHistorical,
                                                      kFullSuperseded,    kFullStale};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GroundingHit hit;
    hit.kind = "decision";
    hit.title = "Pick a queue";
    hit.stale = c.stale;
    hit.stale_reason = c.stale_reason;
    hit.historical_status_claim = c.historical;
    if (c.conflict) hit.conflict_note = "Contradicts D-12";
    const std::string compact = render_grounding_block({hit}, true);
    const std::string full = render_grounding_block({hit}, false);
    std::size_t shown = 0;
    for (std::string_view warning : all_warnings) {
      // Each comparison adds 0 or 1.
      shown += compact.find(warning) != std::string::npos;
      shown += full.find(warning) != std::string::npos;
    }
    // A row with a warning expects 2, one in the compact text and one in the full text. If "all
    // three" also showed the superseded warning in both, the count would be 4.
    EXPECT_EQ(shown, c.compact_warning.empty() ? 0u : 2u);
    // The warning follows the hit's line directly, the conflict after it.
    const std::string compact_tail =
        std::string(c.compact_warning) + (c.conflict ? compact_conflict : "") + "\n  RULE:";
    EXPECT_NE(compact.find(compact_tail), std::string::npos) << compact;
    // In the full form the newline before the warning sign is the empty line that sets the closing
    // rules apart.
    const std::string full_tail =
        std::string(c.full_warning) + (c.conflict ? full_conflict : "") + "\n\u26a0\ufe0f";
    EXPECT_NE(full.find(full_tail), std::string::npos) << full;
  }
}

// Sets just what the summary tests vary; the title is a filler that none of them checks.
GroundingHit hit_of(std::string kind, bool stale = false,
                    std::optional<types::Timestamp> source_timestamp = std::nullopt) {
  GroundingHit hit;
  hit.kind = std::move(kind);
  hit.title = "t";
  hit.stale = stale;
  hit.source_timestamp = source_timestamp;
  return hit;
}

TEST(GroundingSummary, TopKindsAreTheFirstFourDistinctNamedKinds) {
  std::vector<GroundingHit> hits;
  // "hit" and the empty kind do not count as named, and the second "decision" is a repeat. That
  // leaves decision, doc, transcript, lesson and plan in order of first appearance, and the limit
  // of four cuts off "plan".
  for (const char* kind :
       {"hit", "decision", "doc", "decision", "", "transcript", "lesson", "plan"}) {
    hits.push_back(hit_of(kind));
  }
  const GroundingSummary summary = summarize_grounding_hits(hits);
  EXPECT_EQ(summary.top_kinds,
            (std::vector<std::string>{"decision", "doc", "transcript", "lesson"}));
  // The generic, empty and repeated kinds are left out of top_kinds only; all eight hits are still
  // counted.
  EXPECT_EQ(summary.hit_count, 8u);
  EXPECT_EQ(summary.decision_count, 2u);
  EXPECT_EQ(summary.stale_count, 0u);
}

TEST(GroundingSummary, CountsDecisionsByCaseSensitiveSubstringAndStaleHits) {
  // "key_decision" and "decisions" contain the lower-case word and count, "Decision" does not,
  // which makes two. Staleness is counted apart from the kind: the first, second and fourth hits
  // are stale, which makes three.
  const GroundingSummary summary =
      summarize_grounding_hits({hit_of("key_decision", true), hit_of("Decision", true),
                                hit_of("decisions"), hit_of("doc", true)});
  EXPECT_EQ(summary.decision_count, 2u);
  EXPECT_EQ(summary.stale_count, 3u);
  EXPECT_EQ(summary.hit_count, 4u);
}

TEST(GroundingSummary, SourceTimesComparedAsInstantsNotAsText) {
  // 10:00+02:00 is 08:00Z: the earliest, though its text sorts last.
  const GroundingSummary summary = summarize_grounding_hits({
      hit_of("doc", false, at("2024-05-01T09:00:00Z")),
      hit_of("doc"),
      hit_of("doc", false, at("2024-05-01T10:00:00+02:00")),
      hit_of("doc", false, at("2024-05-01T09:30:00.5Z")),
  });
  // Times are written in UTC with a Z. The half second appears as .500, while a time on the full
  // second, as in the next check, has no fraction. The hit without a time is passed over.
  EXPECT_EQ(summary.newest_source_at, "2024-05-01T09:30:00.500Z");
  EXPECT_EQ(summary.oldest_source_at, "2024-05-01T08:00:00Z");
}

TEST(GroundingSummary, JsonLeavesOutWhatIsAbsentAndOrdersMembersByName) {
  // The counts are written even when they are zero; the kinds and the times are left out when
  // there are none.
  EXPECT_EQ(grounding_summary_json(summarize_grounding_hits({})).dump(),
            R"({"decision_count":0,"hit_count":0,"stale_count":0})");
  // Neither of these hits has a named kind or a time, so the list would be empty, and it is left
  // out and not written as []. The stale hit is still counted.
  const nlohmann::json only_generic =
      grounding_summary_json(summarize_grounding_hits({hit_of("hit", true), hit_of("")}));
  EXPECT_FALSE(only_generic.contains("top_kinds"));
  EXPECT_FALSE(only_generic.contains("newest_source_at"));
  EXPECT_EQ(only_generic["stale_count"], 1);

  const nlohmann::json full = grounding_summary_json(
      summarize_grounding_hits({hit_of("decision", true, at("2024-01-02T03:04:05Z")),
                                hit_of("doc", false, at("2023-12-31T00:00:00Z"))}));
  // The first hit is the newer one, so the newest and oldest times must come from comparison and
  // not from the place in the list. Members are sorted by name, while top_kinds keeps the order of
  // the hits.
  EXPECT_EQ(full.dump(),
            R"({"decision_count":1,"hit_count":2,"newest_source_at":"2024-01-02T03:04:05Z",)"
            R"("oldest_source_at":"2023-12-31T00:00:00Z","stale_count":1,)"
            R"("top_kinds":["decision","doc"]})");
}

TEST(GroundingHitsJson, OptionalMembersAreLeftOutOrNullAsEachOneSays) {
  // Just a few fields are set, so the output shows how each absent one is treated. Age, conflict
  // note, date, id field, id hint and source timestamp are written as null; provenance, source
  // project and stale reason are left out.
  GroundingHit bare;
  bare.kind = "doc";
  bare.title = "Runbook";
  // 0.25 has an exact binary form, so it prints as 0.25 with no rounding digits in the expected
  // text.
  bare.score = 0.25;
  bare.search_keywords = "runbook";

  // Starting from a copy of the bare hit, the second object differs only in the fields set below.
  GroundingHit full = bare;
  full.retrieval_provenance = types::JsonValue(nlohmann::json{{"score_kind", "bm25"}});
  full.source_project_id = "p-1";
  full.id_hint = "d1";
  full.id_field = "doc_id";
  full.date = "2024-01-02";
  // The offset +00:00 comes back as Z, and the fraction .25 is filled up to three digits, .250.
  full.source_timestamp = at("2024-01-02T03:04:05.25+00:00");
  // A negative age is passed through and not raised to zero.
  full.age_days = -2;
  full.stale = true;
  full.stale_reason = "superseded";
  full.historical_status_claim = true;
  full.conflict_note = "see D-1";

  const nlohmann::json hits = grounding_hits_to_json({bare, full});
  ASSERT_TRUE(hits.is_array());
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(
      hits[0].dump(),
      R"({"age_days":null,"conflict_note":null,"date":null,"historical_status_claim":false,)"
      R"("id_field":null,"id_hint":null,"kind":"doc","score":0.25,"search_keywords":"runbook",)"
      R"("source_timestamp":null,"stale":false,"title":"Runbook"})");
  EXPECT_EQ(hits[1].dump(),
            R"({"age_days":-2,"conflict_note":"see D-1","date":"2024-01-02",)"
            R"("historical_status_claim":true,"id_field":"doc_id","id_hint":"d1","kind":"doc",)"
            R"("retrieval_provenance":{"score_kind":"bm25"},"score":0.25,)"
            R"("search_keywords":"runbook","source_project_id":"p-1",)"
            R"("source_timestamp":"2024-01-02T03:04:05.250Z","stale":true,)"
            R"("stale_reason":"superseded","title":"Runbook"})");
  // No hits give an empty array and not null, so a reader can always loop over the result.
  EXPECT_EQ(grounding_hits_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace qx::tools
