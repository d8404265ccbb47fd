// Lookup resolution without the service: the normaliser, the scores and
// their ranking, the choice between candidates and its texts, and the small
// readers of list replies and records the actions share.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/entity/lookup.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Builds a well-formed UUID from a small number: the 24 fixed characters plus the number padded to
// 12 digits make 36, which fits the buffer with its terminator. For 1 the last group is
// 000000000001.
std::string entity_lk_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "aaaaaaaa-0000-4000-8000-%012d", n);
  return buf;
}

// Records with the given titles, ids numbered from 1 in that order.
json entity_lk_items(const std::vector<std::string>& titles) {
  json items = json::array();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    items.push_back({{"id", entity_lk_id(static_cast<int>(i + 1))}, {"title", titles[i]}});
  }
  return items;
}

// Gives the scores in ranked order, not in the order of the titles. A title that matches nothing
// has no entry, so the result can be shorter than the input.
std::vector<std::int64_t> entity_lk_scores(const std::string& lookup,
                                           const std::vector<std::string>& titles) {
  std::vector<std::int64_t> scores;
  // The ranker takes lookup text that is already normalised; tests that call it directly pass text
  // in that form.
  for (const auto& c : rank_entity_candidates(entity_lk_items(titles),
                                              normalize_lookup_text(lookup))) {
    scores.push_back(c.score);
  }
  return scores;
}

std::string entity_lk_text(const types::ClientError& error) {
  const auto* v = error.get<types::ClientError::Validation>();
  return v ? v->text : types::to_string(error);
}

TEST(EntityLookupText, NormalisesToAsciiWords) {
  EXPECT_EQ(normalize_lookup_text("Fix: Login-Page #42"), "fix login page 42");
  // Letters outside ASCII are not folded to a base letter but act as separators. The first word
  // keeps only its T, and the last one falls apart into "na" and "ve".
  EXPECT_EQ(normalize_lookup_text("  ÉTÉ café—naïve  "), "t caf na ve");
  EXPECT_EQ(normalize_lookup_text("!!!"), "");
  EXPECT_EQ(normalize_lookup_text(""), "");
}

TEST(EntityLookupScores, EachRuleGivesItsScore) {
  struct Case {
    const char* name;
    std::string lookup;
    std::vector<std::string> titles;
    std::vector<std::int64_t> scores;  // ranked
  };
  // One shared word gives 2640 whether the lookup has two words or three, and two shared words of
  // three give 2780. "Login" also stands inside its lookup, but it is too short for the 6500 rule
  // and counts as a word match. In "login error fixes" the word "fix" is found as a part of
  // "fixes".
  const std::vector<Case> cases = {
      {"equal after normalising", "fix login", {"Fix-Login!"}, {9000}},
      {"title holds the lookup", "fix login error", {"Fix login error in the parser"}, {7200}},
      {"a long title inside the lookup", "please fix login error", {"fix login error"}, {6500}},
      {"a short title is only words", "fix login error", {"Login"}, {2640}},
      {"every word, one as a part", "fix login error", {"login error fixes"}, {3520}},
      {"words of two", "alpha beta", {"alpha beta gamma", "beta only"}, {7200, 2640}},
      {"words of three", "alpha beta gamma", {"alpha and beta", "gamma ray"}, {2780, 2640}},
      {"no word at all", "alpha", {"omega"}, {}},
      {"a lookup of punctuation only", "!!!", {"!!!", "anything"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(entity_lk_scores(c.lookup, c.titles), c.scores) << c.name;
}

TEST(EntityLookupScores, OnlyRecordsWithAUuidIdAndTheirTitleMembersCount) {
  // The first four entries have no usable id: a number, none at all, a text that is no UUID, and
  // an entry that is no object. The fifth has a good id, but its description is not compared.
  const json items = json::array({
      {{"id", 7}, {"title", "login"}},
      {{"title", "login"}},
      {{"id", "T-1"}, {"title", "login"}},
      "login",
      {{"id", entity_lk_id(1)}, {"description", "login"}},  // only "(no title)" is compared
      {{"id", entity_lk_id(2)}, {"title", "  "}, {"name", " Login "}},
  });
  const auto ranked = rank_entity_candidates(items, "login");
  ASSERT_EQ(ranked.size(), 1u);
  // The title is the trimmed name, since the blank title is passed over; lower-cased it equals the
  // lookup, hence the exact flag.
  EXPECT_EQ(ranked[0].title, "Login");
  EXPECT_EQ(ranked[0].id.to_string(), entity_lk_id(2));
  EXPECT_TRUE(ranked[0].exact);
}

TEST(EntityLookupChoice, ExactOrClearWinnersResolveAndCloseOnesAreRefused) {
  // Both exact: the byte order of the titles picks 'Fix Login', without a note.
  auto exact = choose_entity_candidate(
      "ticket", "fix login",
      rank_entity_candidates(entity_lk_items({"fix login", "Fix Login"}), "fix login"));
  // An exact match wins even when a second one has the same score. Upper-case F sorts before
  // lower-case f in bytes, so the second record is chosen.
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->id.to_string(), entity_lk_id(2));
  EXPECT_FALSE(exact->note.has_value());

  auto clear = choose_entity_candidate(
      "ticket", "alpha beta",
      rank_entity_candidates(entity_lk_items({"beta only", "alpha beta gamma"}), "alpha beta"));
  // The two scores are 7200 and 2640, far enough apart to choose without asking. The winner stands
  // second in the reply, so the ranking decides and not the position.
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->note, "Resolved \"alpha beta\" to ticket **alpha beta gamma** (id: " +
                             entity_lk_id(2) + ").");

  // "Alpha" matches nothing and leaves one candidate. It resolves, but "betamax" is not an exact
  // match, so the caller is told by a note what was picked.
  auto single = choose_entity_candidate(
      "goal", "beta", rank_entity_candidates(entity_lk_items({"Alpha", "betamax"}), "beta"));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->id.to_string(), entity_lk_id(2));
  EXPECT_TRUE(single->note.has_value());

  // 140 apart is too close to call.
  auto close = choose_entity_candidate(
      "goal", "alpha beta gamma",
      rank_entity_candidates(entity_lk_items({"gamma ray", "alpha and beta"}),
                             "alpha beta gamma"));
  ASSERT_FALSE(close);
  EXPECT_TRUE(entity_lk_text(close.error()).starts_with("Multiple goals match"));

  // With no candidates the text suggests a list call. The prose says "key results", but the
  // suggested call keeps the spelling key_result that the tool accepts.
  auto none = choose_entity_candidate("key_result", "!!!", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(entity_lk_text(none.error()),
            "No key results found matching \"!!!\". Use entity(kind=\"key_result\", "
            "action=\"list\", query={\"query\": \"!!!\"}) to inspect candidates.");
}

TEST(EntityLookupChoice, TheAmbiguityTextListsTheFirstFiveInRankingOrder) {
  // Both titles contain the lookup and score alike, so the title decides the order: "Fix login"
  // comes first though it was second in the reply.
  auto tie = choose_entity_candidate(
      "ticket", "login",
      rank_entity_candidates(entity_lk_items({"Login page", "Fix login"}), "login"));
  ASSERT_FALSE(tie);
  EXPECT_EQ(entity_lk_text(tie.error()),
            "Multiple tickets match \"login\". Please retry with an explicit ID:\n\n"
            "1. **Fix login** (id: " + entity_lk_id(2) + ")\n"
            "2. **Login page** (id: " + entity_lk_id(1) + ")\n");

  // Seven within 200 of each other; equal titles keep reply order.
  const auto ranked = rank_entity_candidates(
      entity_lk_items({"login g", "login f", "login e", "login d", "login c", "login b",
                       "login b"}),
      "login");
  auto seven = choose_entity_candidate("ticket", "login", ranked);
  ASSERT_FALSE(seven);
  EXPECT_EQ(entity_lk_text(seven.error()),
            "Multiple tickets match \"login\". Please retry with an explicit ID:\n\n"
            "1. **login b** (id: " + entity_lk_id(6) + ")\n"
            "2. **login b** (id: " + entity_lk_id(7) + ")\n"
            "3. **login c** (id: " + entity_lk_id(5) + ")\n"
            "4. **login d** (id: " + entity_lk_id(4) + ")\n"
            "5. **login e** (id: " + entity_lk_id(3) + ")\n");
}

TEST(EntityLookupReaders, ItemsTitlesLabelsAndDefaults) {
  const json inner = json::array({{{"id", "a"}}});
  // The result is a pointer, null when no list is found. In the lines below it is read within the
  // same expression, while the temporary reply is still alive.
  EXPECT_EQ(*entity_items(inner), inner);
  EXPECT_EQ(*entity_items(json{{"items", inner}}), inner);
  EXPECT_EQ(*entity_items(json{{"data", {{"items", inner}}}}), inner);
  // A member called "items" counts only when it is an array.
  EXPECT_EQ(entity_items(json{{"items", {{"a", 1}}}}), nullptr);
  EXPECT_EQ(entity_items(json{{"data", {{"rows", inner}}}}), nullptr);
  EXPECT_EQ(entity_items(json("x")), nullptr);

  EXPECT_EQ(entity_title(json{{"title", " "}, {"name", " Alpha "}}), "Alpha");
  // The summary is not a source for the title, but the version is.
  EXPECT_EQ(entity_title(json{{"summary", "s"}, {"version", "v2"}}), "v2");
  EXPECT_EQ(entity_title(json::object()), "(no title)");
  EXPECT_EQ(entity_title(json("a title")), "(no title)");

  EXPECT_EQ(entity_kind_plural("key_result"), "key results");
  EXPECT_EQ(entity_kind_plural("backlog_view"), "backlog views");
  EXPECT_EQ(entity_kind_plural("discussion"), "discussions");
  // The plural is formed from the text as it stands, so a kind that is already plural gets a
  // second s.
  EXPECT_EQ(entity_kind_plural("tickets"), "ticketss");

  EXPECT_EQ(entity_hot_cache_kind("ticket"), WarmCacheKind::TicketsHot);
  EXPECT_EQ(entity_hot_cache_kind("handoff"), WarmCacheKind::HandoffsHot);
  EXPECT_EQ(entity_hot_cache_kind("incident"), WarmCacheKind::IncidentsHot);
  // Only the singular spelling is recognised here, so "tickets" has no hot cache.
  EXPECT_EQ(entity_hot_cache_kind("tickets"), std::nullopt);

  EXPECT_EQ(entity_query_pairs_json({}), "[]");
  // Pairs go out as an array of arrays, which keeps their order where an object would sort the
  // keys.
  EXPECT_EQ(entity_query_pairs_json({{"q", "a \"b\""}, {"limit", "5"}}),
            R"([["q","a \"b\""],["limit","5"]])");

  json kept{{"is_personal", nullptr}};
  // A member that is present is left alone, even when its value is null; only an absent one is
  // filled.
  ensure_is_personal_default(kept, true, true);
  EXPECT_EQ(kept, json({{"is_personal", nullptr}}));
  json filled = json::object();
  ensure_is_personal_default(filled, false, true);
  EXPECT_EQ(filled, json({{"is_personal", true}}));
  json text = "body";
  // A body that is no object is passed over without an error or a change.
  ensure_is_personal_default(text, true, false);
  EXPECT_EQ(text, "body");
}

}  // namespace
}  // namespace qx::tools
