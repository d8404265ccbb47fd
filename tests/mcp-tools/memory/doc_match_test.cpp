/*
 * Checks the text matching that leads from a loose query to at most one document. Normalisation
 * reduces text to lower-case words, and term extraction keeps the words worth searching for.
 * Scoring ranks a list and writes match_score, match_source and exact_match into each document it
 * keeps; the pick reads the score and the exact flag to choose a leader or none. The pick is
 * tested on hand-written scores, so a change to the scoring numbers does not show in its table.
 */
#include "mcp-tools/domains/memory/doc_match.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using Json = nlohmann::json;

// An empty id leaves the member out altogether, so such a document cannot match by id.
Json titled(std::string_view title, std::string_view id = "") {
  Json doc{{"title", title}};
  if (!id.empty()) doc["id"] = id;
  return doc;
}

struct Scored {
  std::int64_t score;
  std::string source;
  bool exact;
};

// The score of one document, or 0/"none" when it was dropped.
Scored score_of(const Json& doc, std::string_view query) {
  // One document goes in, so a limit of 5 cuts nothing and an empty result can only mean that the
  // document was dropped.
  auto out = score_doc_matches({doc}, query, 5);
  if (out.empty()) return {0, "none", false};
  return {out[0]["match_score"].get<std::int64_t>(), out[0]["match_source"].get<std::string>(),
          out[0]["exact_match"].get<bool>()};
}

TEST(NormalizeMatchText, SeparatorsAndCase) {
  // Each run of other characters becomes a single space, and none is left at the ends. The bytes
  // of a non-ASCII letter count as separators too, so an accented letter splits a word or vanishes
  // at its edge.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"API-Design: Rev 2 (Final)", "api design rev 2 final"},
      {"caf\xC3\xA9 menu", "caf menu"},
      {"--", ""},
      {"Deploy Runbook (Rev 2)", "deploy runbook rev 2"},
      {"deploy-runbook rev 2", "deploy runbook rev 2"},
      {"\xE2\x80\x94\xC3\xA9!?", ""},
      {"  a\t\nb  ", "a b"},
      {"\xC3\xA9t\xC3\xA9", "t"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_match_text(in), out) << in;
}

TEST(DocQueryTerms, DropsShortAndStopWordsKeepsRepeats) {
  // The repeated api stays in the list, which lets the scorer count it twice.
  EXPECT_EQ(doc_query_terms("please show the a deploy api api runbook quorvelantrix x"),
            (std::vector<std::string>{"deploy", "api", "api", "runbook"}));
  EXPECT_TRUE(doc_query_terms("the docs for me").empty());
}

TEST(ScoreDocMatches, Rules) {
  const std::string id = "0f8e2c1a-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  std::string upper_id = id;
  // The cast is needed because toupper is undefined for negative char values.
  for (auto& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The expected scores are written as sums to show their parts. In the first case 1550 stands for
  // the title containing the query, 240 for two matching terms at 120 each, 360 for all terms
  // matching and 120 for a query with a word such as runbook, docs or guide, 2270 in total. With
  // only some terms matching, 180 is added for three of four and 80 for two of three, while one of
  // three drops the document.
  const struct {
    const char* name;
    Json doc;
    std::string query;
    Scored want;
  } cases[] = {
      {"worked example", titled("Production Deploy Runbook"), "deploy runbook",
       {1550 + 240 + 360 + 120, "normalized_substring", false}},
      {"term overlap with intent", titled("Runbook index"), "deploy runbook",
       {120 + 120, "doc_intent_overlap", false}},
      {"id in other case", titled("Anything", id), upper_id, {2500, "doc_id", true}},
      {"blank title never matches, even by id", titled("  ", id), id, {0, "none", false}},
      {"exact title with punctuation", titled("deploy runbook"), "Deploy-Runbook!",
       {2200 + 240 + 360 + 120, "exact_title", true}},
      {"stripped query equals title", titled("Billing"), "the docs for billing",
       {2000 + 120 + 360 + 120, "normalized_title", true}},
      // A stop word inside the title keeps the stripped query from holding it.
      {"10-character title inside a longer query", titled("map to ops"), "the map to ops now",
       {120 * 2 + 80, "term_overlap", false}},
      {"16-character title inside a longer query", titled("guide to deploys"),
       "the guide to deploys now", {800 + 240 + 80 + 120, "title_in_query", false}},
      {"title inside the stripped query", titled("alpha beta gamma"), "alpha beta gamma delta",
       {850 + 360 + 180, "title_in_stripped_query", false}},
      {"two-word query inside a longer title", titled("alpha beta gamma"), "alpha beta",
       {1550 + 240 + 360, "normalized_substring", false}},
      {"three-word query inside a longer title", titled("x alpha beta gamma y"),
       "alpha beta gamma", {1550 + 360 + 360, "normalized_substring", false}},
      {"one of three terms is no match", titled("Alpha notes"), "alpha beta gamma",
       {0, "none", false}},
      {"quoted phrase equal to the title", titled("Deploy Notes"),
       R"(find "deploy notes" and zed)", {2100 + 240 + 80, "quoted_exact", true}},
      {"quoted phrase inside the title", titled("Deploy Notes Archive"),
       R"(find "deploy notes" zed)", {1700 + 240 + 80, "quoted_phrase", false}},
      {"unterminated quote ignored", titled("Deploy Notes Archive"), R"(zed yak "deploy notes)",
       {240 + 80, "term_overlap", false}},
      {"term inside a longer word", titled("Changelog process"), "log zebra",
       {120, "term_overlap", false}},
      {"query inside a longer word", titled("Changelog process"), "log",
       {1550 + 120 + 360, "normalized_substring", false}},
      {"repeated terms count each time", titled("API guide"), "api api",
       {240 + 360, "all_terms", false}},
      {"three of four terms", titled("gamma beta alpha"), "alpha beta gamma delta",
       {360 + 180, "strong_overlap", false}},
      {"not an object", Json("Deploy runbook"), "deploy runbook", {0, "none", false}},
      {"blank query", titled("Deploy"), "   ", {0, "none", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scored got = score_of(c.doc, c.query);
    EXPECT_EQ(got.score, c.want.score);
    EXPECT_EQ(got.source, c.want.source);
    EXPECT_EQ(got.exact, c.want.exact);
  }
}

TEST(ScoreDocMatches, OrderLimitAndWrittenMembers) {
  // The bare number is skipped without an error, and three documents share a title so that their
  // scores tie.
  std::vector<Json> docs = {titled("Deploy tips", "a"), Json(7), titled("Deploy", "b"),
                            titled("Unrelated", "c"), titled("Deploy tips", "d"),
                            titled("Deploy tips", "e")};
  // This is the unrelated document. It is missing from the result, so a score that a document
  // brings along does not get it in.
  docs[3]["match_score"] = 99;  // replaced, not kept
  auto all = score_doc_matches(docs, "deploy tips", 10);
  std::vector<std::string> ids;
  for (const auto& d : all) ids.push_back(d["id"].get<std::string>());
  // Equal scores keep input order; the weaker "Deploy" comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "d", "e", "b"}));
  for (const auto& d : all) {
    EXPECT_TRUE(d.contains("match_score") && d.contains("match_source") &&
                d.contains("exact_match"));
  }
  // The limit applies after sorting, otherwise the weaker document b could take a place.
  auto two = score_doc_matches(docs, "deploy tips", 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1]["id"], "d");  // "e" scores the same and is still cut
  EXPECT_TRUE(score_doc_matches(docs, "deploy tips", 0).empty());
}

TEST(PickConfidentDoc, ExactAnywhereElseAClearLeader) {
  // The score is a Json so that cases can pass a float or a string where an integer is expected.
  auto doc = [](std::string id, std::string title, Json score, bool exact = false) {
    return Json{{"id", id}, {"title", title}, {"match_score", score}, {"exact_match", exact}};
  };
  // An exact flag, id or title wins at any score and position. Otherwise the leader needs at least
  // 700 and the runner-up must stay below 500, however large the gap: 2200 against 500 picks none,
  // 2200 against 499 picks the first. A query that normalises to nothing ignores the exact flag,
  // so the last document with a score of 100 is not picked.
  const struct {
    const char* name;
    std::vector<Json> list;
    std::string query;
    int want;  // index, or -1 for none
  } cases[] = {
      {"exact flag on the third", {doc("a", "A", 3000), doc("b", "B", 2900), doc("c", "C", 100, true)},
       "zzz", 2},
      {"id in upper case", {doc("x", "X", 720), doc("ab-cd", "Other", 700)}, " AB-CD ", 1},
      {"normalised title", {doc("x", "X", 900), doc("y", "Deploy Runbook", 900)},
       "deploy-runbook", 1},
      {"single at 700", {doc("x", "X", 700)}, "q", 0},
      {"single at 699", {doc("x", "X", 699)}, "q", -1},
      {"runner-up at 500", {doc("x", "X", 2200), doc("y", "Y", 500)}, "q", -1},
      {"runner-up at 499", {doc("x", "X", 2200), doc("y", "Y", 499)}, "q", 0},
      {"720 and 650", {doc("x", "X", 720), doc("y", "Y", 650)}, "q", -1},
      {"720 and 450", {doc("x", "X", 720), doc("y", "Y", 450)}, "q", 0},
      {"float score never picks", {doc("x", "X", 720.5)}, "q", -1},
      {"runner-up without an integer is clear", {doc("x", "X", 800), doc("y", "Y", "9000")},
       "q", 0},
      {"runner-up that is no object is clear", {doc("x", "X", 800), Json(3)}, "q", 0},
      {"empty normalised query decides on scores", {doc("x", "--", 100, true)}, "--", -1},
      {"no candidates", {}, "q", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json* got = pick_confident_doc(c.list, c.query);
    if (c.want < 0) {
      EXPECT_EQ(got, nullptr);
    } else {
      // Compares addresses: the result points into the caller's list and is valid only as long as
      // that list is.
      EXPECT_EQ(got, &c.list[static_cast<std::size_t>(c.want)]);
    }
  }
}

}  // namespace
}  // namespace qx::tools
