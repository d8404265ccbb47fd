/*
 * Checks the explanation keys that a search reply gains in its JSON object, together with the
 * skill line returned for the text. Each case fills a search state and a set of fields, and
 * `run()` joins the two and passes them to `add_explain_fields`. The assertions then separate keys
 * that must be present with a null value from keys that must be missing altogether. Confidence
 * bands and fallback depth are checked directly first, since the explanation object reports on the
 * same scores and stages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/reply/structured_explain.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

TEST(ReplyExplain, ConfidenceBandsAndDepth) {
  // Lower bounds belong to the higher band: 0.85 is high while 0.849 is medium, and 0.6 is medium
  // while 0.59 is low. A missing score gets its own band instead of counting as zero.
  const std::vector<std::pair<std::optional<double>, std::string>> bands = {
      {0.85, "high"}, {0.849, "medium"}, {0.6, "medium"}, {0.59, "low"}, {std::nullopt, "unknown"}};
  for (const auto& [score, band] : bands) {
    EXPECT_EQ(confidence_band(score), band);
  }
  StageList stages;
  EXPECT_EQ(fallback_depth(stages), 0u);
  stages.add("requested:hybrid");
  EXPECT_EQ(fallback_depth(stages), 0u);
  stages.add("candidate:0:hybrid");
  // The repeated label counts once and the `requested:` entry adds no depth. Four `add` calls
  // therefore give 2, one for the candidate and one for `token_demotion`.
  stages.add("candidate:0:hybrid");
  stages.add("token_demotion");
  EXPECT_EQ(fallback_depth(stages), 2u);
}

// Holds the inputs and the output object of one case. `fields` refers to `state` by pointer, so
// `run()` sets that pointer just before the call and it matches the instance being run.
struct ExplainCase {
  SearchReplyState state;
  ExplainFields fields;
  json object = json::object();

  std::string run() {
    fields.state = &state;
    return add_explain_fields(object, fields);
  }
};

TEST(ReplyExplain, KeysOfAPlainSearch) {
  ExplainCase c;
  c.state.served = ServedResponse{};
  c.state.stages.add("requested:hybrid");
  // A question in plain words gives a minimum improvement of 0.02 below. The identifier
  // `parseConfig` in the next test gives 0.04.
  c.fields.query = "how does the retry budget work";
  c.fields.memory.reason = "code_query";
  EXPECT_EQ(c.run(), "");
  EXPECT_EQ(c.object["hot_path_hint"],
            (json{{"active", false}, {"fallback_behavior", "baseline ranking only"}}));
  // Values that are not known stay in the object as null, so a reader of the reply finds the same
  // keys either way.
  EXPECT_EQ(c.object["memory_inclusion"]["requested_override"], nullptr);
  EXPECT_EQ(c.object["memory_inclusion"]["reason"], "code_query");
  const auto& explain = c.object["search_explainability"];
  EXPECT_EQ(explain["semantic_switch_min_improvement"], 0.02);
  EXPECT_EQ(explain["top_result_confidence_band"], "unknown");
  EXPECT_EQ(explain["top_result_score"], nullptr);
  EXPECT_EQ(explain["fallback_note"], nullptr);
  EXPECT_EQ(explain["fallback_stages"], json::array({"requested:hybrid"}));
  EXPECT_EQ(explain["memory_reason_code"], "code_query");
  EXPECT_EQ(explain["local_enrichment"],
            (json{{"result_count", 0}, {"diagnostic", nullptr}, {"warning", nullptr}}));
  // These sections are left out entirely when they have nothing to report, unlike the null values
  // above.
  for (const char* absent :
       {"why_this_result", "matched_skills", "scope_diagnostics", "local_path_probe",
        "session_dirty_files", "memory_docs_fallback", "project_map_route"}) {
    EXPECT_FALSE(c.object.contains(absent)) << absent;
  }
}

TEST(ReplyExplain, TopResultSkillsAndDiagnostics) {
  ExplainCase c;
  c.state.served = ServedResponse{};
  auto& response = c.state.served->response;
  // One result is enough for `why_this_result`. Its score of 0.9 lies above the 0.85 bound and so
  // reads as high, and the start line and origin, which are not set here, come out as null.
  response.results.resize(1);
  response.results[0].file_path = "src/retry.rs";
  response.results[0].score = 0.9;
  // The fallback flag brings in the `scope_diagnostics` section, which the plain search above
  // lacked.
  response.fallback_used = true;
  c.state.no_hits = false;
  c.fields.query = "parseConfig";
  // JSON has no NaN, so a confidence that is not a number has to be stored as null. The path count
  // of 3 is still reported.
  c.fields.hot_paths = HotPathHint{3, std::nan("")};
  // Both skills count towards the 2 in the line, but only the one with a `name` can be listed. The
  // 4 set below is the number before the threshold and appears only in the structured part.
  c.fields.skills.kept = {nlohmann::json{{"name", "deploy"}}, nlohmann::json{{"title", "x"}}};
  c.fields.skills.returned = 4;
  c.fields.enrichment_failure = LocalEnrichmentFailure{"io", "/w/app", "denied"};
  const std::string line = c.run();
  EXPECT_EQ(line,
            "\n\nAlso found 2 related skill(s): deploy. Use skill(action=\"run\", name=\"...\") to "
            "execute.");
  EXPECT_EQ(c.object["hot_path_hint"]["confidence"], nullptr);
  EXPECT_EQ(c.object["hot_path_hint"]["path_count"], 3);
  EXPECT_EQ(c.object["search_explainability"]["semantic_switch_min_improvement"], 0.04);
  EXPECT_EQ(c.object["search_explainability"]["local_enrichment"]["diagnostic"],
            (json{{"kind", "io"}, {"folder_path", "/w/app"}, {"detail", "denied"}}));
  EXPECT_EQ(c.object["why_this_result"], (json{{"file_path", "src/retry.rs"},
                                               {"start_line", nullptr},
                                               {"score", 0.9},
                                               {"confidence_band", "high"},
                                               {"origin", nullptr}}));
  EXPECT_EQ(c.object["matched_skills"].size(), 2u);
  EXPECT_EQ(c.object["skills_enrichment"]["matched_count_before_threshold"], 4);
  EXPECT_EQ(c.object["scope_diagnostics"], (json{{"scope_valid", true},
                                                 {"scope_reason", nullptr},
                                                 {"fallback_used", true},
                                                 {"fallback_reason", nullptr},
                                                 {"project_index_state", nullptr},
                                                 {"remediation_attempted", false},
                                                 {"remediation_note", nullptr}}));

  // Without hits the zero-result reply lists the skills instead.
  ExplainCase empty;
  empty.state.served = ServedResponse{};
  // The flag suppresses only the returned line, so the skills are not named twice in the text. The
  // structured `matched_skills` key stays.
  empty.state.no_hits = true;
  empty.fields.skills.kept = {nlohmann::json{{"name", "deploy"}}};
  EXPECT_EQ(empty.run(), "");
  EXPECT_TRUE(empty.object.contains("matched_skills"));
}

TEST(ReplyExplain, NothingIsAddedToANonObject) {
  ExplainCase c;
  // An array cannot take keys, so the call must return an empty line and leave the array alone.
  c.object = json::array();
  EXPECT_EQ(c.run(), "");
  EXPECT_EQ(c.object, json::array());
}

}  // namespace
}  // namespace qx::tools
