/*
 * Checks how free text or an id is turned into one stored item. rank_lookup_candidates scores the
 * items of a list, resolve_lookup_candidates accepts the best one or refuses a close race, and
 * resolve_item_reference joins both behind a listing envelope, with a shortcut for ids.
 * exact_lookup_matches and render_supersede_candidates serve callers that need a set of matches
 * instead of a single winner. The tests share no state: titled builds raw items for ranking, while
 * scored builds finished candidates, so resolution is tested apart from the scoring rules.
 */
#include "mcp-tools/domains/memory/lookup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kLookupA = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
constexpr const char* kLookupB = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* kLookupC = "11111111-2222-4333-8444-555555555555";

// The text must parse as a UUID, since the result is unwrapped without a check.
types::Uuid lookup_uuid(const char* text) { return types::Uuid::parse(text).value(); }

json titled(const char* id, const char* title) { return {{"id", id}, {"title", title}}; }

// Another kind of error yields a marker string, so a test comparing messages fails with a readable
// difference and does not read through a null pointer.
std::string validation_text(const types::ClientError& error) {
  const auto* v = error.get<types::ClientError::Validation>();
  return v == nullptr ? std::string("<not a validation error>") : v->text;
}

// The score shows which rule matched: 10000 for the id in either letter case, 9000 for titles
// equal once case and punctuation are ignored, 7200 when the title contains the text, 6600 when
// the text contains the title. Below these come shared words in any order: "warm cache" gets 3400
// against "cache warm up notes". Text with no letters or digits, such as "--", matches nothing.
TEST(LookupRanking, ScoresByRule) {
  struct Case {
    const char* title;
    const char* text;
    std::int64_t score;  // -1: no candidate
    bool exact;
  };
  const Case cases[] = {
      {"Release plan", kLookupA, 10000, true},
      {"Release plan", "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 10000, true},
      {"API-Design: Rev 2 (Final)", "api design rev 2 final!", 9000, true},
      {"Deploy runbook for prod", "runbook", 7200, false},
      {"Roadmap2", "the roadmap2 for q3", 6600, false},
      // A title of 7 bytes is too short for "text contains title".
      {"roadmap", "the roadmap for q3 plan", 2650, false},
      {"release checklist", "release checklist draft", 6600, false},
      {"cache warm up notes", "warm cache", 3400, false},
      {"cache warm up notes", "cache cache zebra", 2800, false},
      {"cache warm up notes", "zebra", -1, false},
      {"café menu", "caf", 7200, false},
      {"Release plan", "--", -1, false},
  };
  for (const Case& c : cases) {
    // One item at a time, so that neither sorting nor the limit can affect the score.
    const json items = json::array({titled(kLookupA, c.title)});
    const auto ranked = rank_lookup_candidates(items, c.text, NODE_TITLE_MEMBERS, 8);
    if (c.score < 0) {
      EXPECT_TRUE(ranked.empty()) << c.title << " / " << c.text;
      // Nothing was ranked, so the checks on ranked[0] below must be skipped.
      continue;
    }
    ASSERT_EQ(ranked.size(), 1u) << c.title << " / " << c.text;
    EXPECT_EQ(ranked[0].score, c.score) << c.title << " / " << c.text;
    EXPECT_EQ(ranked[0].exact, c.exact) << c.title << " / " << c.text;
  }
}

TEST(LookupRanking, TitlesIdsOrderAndLimit) {
  // Items without a usable id drop out: a numeric id, a missing id, text that is no UUID, and an
  // element that is no object. A blank title falls through to summary, which is trimmed to "plan
  // b". The UUID in braces is accepted, but its item has no title and so does not match "plan".
  const json items = json::array({
      json{{"id", 7}, {"title", "numeric id"}},
      json{{"title", "no id"}},
      json{{"id", "not-a-uuid"}, {"title", "bad id"}},
      json{{"id", kLookupA}, {"title", "  "}, {"summary", " plan b "}},
      json{{"id", kLookupB}, {"title", "Plan A"}},
      json{{"id", kLookupC}, {"title", "plan c"}},
      json{{"id", "{11111111-2222-4333-8444-666666666666}"}},
      "plan",
  });
  const auto ranked = rank_lookup_candidates(items, "  plan ", NODE_TITLE_MEMBERS, 8);
  ASSERT_EQ(ranked.size(), 3u);
  // Equal scores: titles in byte order, capitals first.
  EXPECT_EQ(ranked[0].title, "Plan A");
  EXPECT_EQ(ranked[1].title, "plan b");
  EXPECT_EQ(ranked[2].title, "plan c");
  // All three are "title contains text" hits, so the order checked above comes from the tie rule
  // alone.
  for (const auto& c : ranked) EXPECT_EQ(c.score, 7200);

  // The placeholder title can be searched like a real one, and here it even counts as an exact
  // match.
  const auto untitled = rank_lookup_candidates(items, "untitled", NODE_TITLE_MEMBERS, 8);
  ASSERT_EQ(untitled.size(), 1u);
  EXPECT_EQ(untitled[0].title, "(untitled)");
  EXPECT_EQ(untitled[0].id, lookup_uuid("11111111-2222-4333-8444-666666666666"));
  EXPECT_TRUE(untitled[0].exact);

  // The limit cuts the three matches to two. Blank text, or a value that is not an array, gives an
  // empty ranking and no error.
  EXPECT_EQ(rank_lookup_candidates(items, "plan", NODE_TITLE_MEMBERS, 2).size(), 2u);
  EXPECT_TRUE(rank_lookup_candidates(items, "   ", NODE_TITLE_MEMBERS, 8).empty());
  EXPECT_TRUE(rank_lookup_candidates(json::object(), "plan", NODE_TITLE_MEMBERS, 8).empty());
}

// The member list passed in decides what counts as a title. The event list reads event_type, so
// "decision" matches; the node list does not, and the same item is no candidate.
TEST(LookupRanking, TitleMembersFollowTheKind) {
  const json event = {{"id", kLookupA}, {"event_type", "decision"}, {"content", "chose redis"}};
  const auto by_event = rank_lookup_candidates(json::array({event}), "decision",
                                               EVENT_TITLE_MEMBERS, 8);
  ASSERT_EQ(by_event.size(), 1u);
  EXPECT_EQ(by_event[0].title, "decision");
  EXPECT_TRUE(rank_lookup_candidates(json::array({event}), "decision", NODE_TITLE_MEMBERS, 8)
                  .empty());
}

// Builds candidates named "Item 1", "Item 2" and so on in the order given, without sorting.
// Callers must list scores from best to worst, as ranking would, and pass at most eight, the size
// of the id table.
std::vector<LookupCandidate> scored(std::initializer_list<std::pair<std::int64_t, bool>> scores) {
  const char* ids[] = {kLookupA, kLookupB, kLookupC,
                       "00000000-0000-4000-8000-000000000004",
                       "00000000-0000-4000-8000-000000000005",
                       "00000000-0000-4000-8000-000000000006",
                       "00000000-0000-4000-8000-000000000007",
                       "00000000-0000-4000-8000-000000000008"};
  std::vector<LookupCandidate> out;
  std::size_t i = 0;
  for (const auto& [score, exact] : scores) {
    out.push_back({"Item " + std::to_string(i + 1), lookup_uuid(ids[i]), score, exact});
    ++i;
  }
  return out;
}

// A lead of 200 points or less over the runner-up is refused: 3550 against 3350 is ambiguous, 3550
// against 3349 is not. An exact first candidate skips that test, so two exact 9000s resolve to the
// first. The note follows the exact flag and not the score, which is why a 9000 marked inexact
// still carries one.
TEST(LookupResolution, AmbiguityMarginAndNotes) {
  struct Case {
    std::vector<LookupCandidate> candidates;
    bool refused;
    bool noted;
  };
  const Case cases[] = {
      {scored({{9000, true}, {9000, true}}), false, false},
      {scored({{9000, false}}), false, true},
      {scored({{10000, true}}), false, false},
      {scored({{7200, false}, {7200, false}}), true, false},
      {scored({{3550, false}, {3350, false}}), true, false},
      {scored({{3550, false}, {3349, false}}), false, true},
      {scored({{7200, false}, {6600, false}}), false, true},
      {scored({{7200, false}, {0, false}}), false, true},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_lookup_candidates("tasks", "plan", c.candidates);
    ASSERT_EQ(!resolved.ok(), c.refused) << c.candidates[0].score;
    // A refusal holds no value to inspect.
    if (c.refused) continue;
    // The first candidate is the one taken, so resolution relies on its input being ordered best
    // first.
    EXPECT_EQ(resolved.value().id, c.candidates[0].id);
    EXPECT_EQ(resolved.value().note.has_value(), c.noted);
  }
}

// Ranking ignores outer spaces, but messages repeat the caller's text with them, as " release plan
// " shows.
TEST(LookupResolution, MessagesQuoteTheTextAsGiven) {
  auto none = resolve_lookup_candidates("tasks", " release plan ", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(validation_text(none.error()),
            "No tasks found matching \" release plan \". Use list_tasks to inspect available IDs.");

  const auto one = scored({{7200, false}});
  EXPECT_EQ(resolve_lookup_candidates("nodes", " Item ", one).value().note,
            std::string("Resolved \" Item \" to Item 1 (id: ") + kLookupA + ").");

  // Eight candidates, of which the refusal lists five. The two leading scores are equal, so the
  // margin rule refuses.
  const auto many = scored({{7200, false},
                            {7200, false},
                            {7100, false},
                            {7100, false},
                            {7050, false},
                            {7050, false},
                            {7000, false},
                            {7000, false}});
  auto refused = resolve_lookup_candidates("todos", "x", many);
  ASSERT_FALSE(refused.ok());
  std::string expected =
      "Multiple todos match \"x\". Retry with an explicit id from the list below, or pass "
      "delete_all=true to remove ALL exact-title matches in one call:\n\n";
  for (std::size_t i = 0; i < 5; ++i) {
    expected += std::to_string(i + 1) + ". **" + many[i].title + "** (id: " +
                many[i].id.to_string() + ")\n";
  }
  EXPECT_EQ(validation_text(refused.error()), expected);
}

// Follows a reference through its possible ends: an id, an exact title, a tie and no match.
// "release-plan" equals "Release plan" once punctuation is ignored, so it resolves without a note.
// "release" is contained in both titles, which score the same, and is refused.
TEST(LookupResolution, ItemReferenceFromListingOrId) {
  const json listing = {{"data", {{"items", json::array({titled(kLookupB, "Release plan"),
                                                         titled(kLookupC, "Release notes")})}}}};
  // An id is taken as it is, even one the listing does not hold.
  auto by_id = resolve_item_reference("tasks", "  {3F2504E0-4F89-11D3-9A0C-0305E82C3301} ",
                                      listing, TASK_TITLE_MEMBERS);
  ASSERT_TRUE(by_id.ok());
  EXPECT_EQ(by_id.value(), (ResolvedReference{lookup_uuid(kLookupA), std::nullopt}));

  auto exact = resolve_item_reference("tasks", "release-plan", listing, TASK_TITLE_MEMBERS);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact.value(), (ResolvedReference{lookup_uuid(kLookupB), std::nullopt}));

  auto ambiguous = resolve_item_reference("tasks", "release", listing, TASK_TITLE_MEMBERS);
  ASSERT_FALSE(ambiguous.ok());
  EXPECT_TRUE(validation_text(ambiguous.error()).starts_with("Multiple tasks match \"release\""));

  // A reply with no list in it is treated like an empty listing: the answer is "No tasks found",
  // not an error about the reply's shape.
  auto nothing = resolve_item_reference("tasks", "release", json{{"total", 3}},
                                        TASK_TITLE_MEMBERS);
  ASSERT_FALSE(nothing.ok());
  EXPECT_TRUE(validation_text(nothing.error()).starts_with("No tasks found matching"));
}

// Where resolution would settle on the first exact hit, this returns all of them. "Standup" and
// "standup!" both equal "STANDUP" after normalizing, while "Standup notes" merely contains it and
// is left out. An id counts as exact too, and a text with only partial hits gives an empty list.
TEST(LookupResolution, ExactMatchesOnly) {
  const json listing = {{"events", json::array({titled(kLookupA, "Standup"),
                                                titled(kLookupB, "standup!"),
                                                titled(kLookupC, "Standup notes")})}};
  const auto exact = exact_lookup_matches(listing, "STANDUP", EVENT_TITLE_MEMBERS);
  ASSERT_EQ(exact.size(), 2u);
  EXPECT_EQ(exact[0].id, lookup_uuid(kLookupA));
  EXPECT_EQ(exact[1].id, lookup_uuid(kLookupB));
  const auto by_id = exact_lookup_matches(listing, kLookupC, EVENT_TITLE_MEMBERS);
  ASSERT_EQ(by_id.size(), 1u);
  EXPECT_EQ(by_id[0].score, 10000);
  EXPECT_TRUE(exact_lookup_matches(listing, "notes", EVENT_TITLE_MEMBERS).empty());
}

TEST(LookupResolution, SupersedeCandidatesReply) {
  const auto many = scored({{7200, false},
                            {7200, false},
                            {7100, false},
                            {7100, false},
                            {7050, false},
                            {7050, false},
                            {7000, false}});
  // The last argument switches the structured content on; the call at the end of the test passes
  // false and gets text alone.
  const types::ToolResult on = render_supersede_candidates("auth \"v2\"", many, true);
  ASSERT_EQ(on.content.size(), 1u);
  std::string expected =
      "[CANDIDATES] Multiple nodes match \"auth \"v2\"\"; nothing was superseded. Retry "
      "supersede_node with node_id set to one of:\n";
  for (std::size_t i = 0; i < 5; ++i) {
    expected += std::to_string(i + 1) + ". **" + many[i].title + "** (id: " +
                many[i].id.to_string() + ")";
    if (i < 4) expected += "\n";
  }
  EXPECT_EQ(std::get<types::ContentItem::Text>(on.content[0].item).text, expected);
  // An ambiguous supersede is an ordinary reply, so a caller must read "resolved": false to learn
  // that nothing changed.
  EXPECT_FALSE(on.is_error);
  ASSERT_TRUE(on.structured_content.has_value());
  const json& value = on.structured_content->get();
  EXPECT_EQ(value["resolved"], false);
  EXPECT_EQ(value["lookup"], "auth \"v2\"");
  ASSERT_EQ(value["candidates"].size(), 5u);
  // The structured list stops at five like the text. Index 4 is the fifth candidate, with score
  // 7050.
  EXPECT_EQ(value["candidates"][4],
            (json{{"id", many[4].id.to_string()}, {"score", 7050}, {"title", "Item 5"}}));

  const types::ToolResult off = render_supersede_candidates("auth", many, false);
  EXPECT_FALSE(off.structured_content.has_value());
  // The first two scores are both 7200, so the margin is zero.
  EXPECT_TRUE(lookup_is_ambiguous(many));
}

}  // namespace
}  // namespace qx::tools
