// The per-hit texts of the grounding block: the follow-up call chosen from
// kind and identifier, the headline with its marks, the relevance note.
#include "mcp-tools/domains/grounding/context_recall_hints.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

// One row of the follow-up table. Rows are filled by position and most members are strings, so
// swapping two of them still compiles and only shows up as a wrong expected text.
struct HintCase {
  std::string label;
  std::string kind;
  std::string title;
  std::optional<std::string> id_field;
  // Kept apart from id_field so that a row can name a field whose value is empty ("feed_id" with
  // "") or absent ("id" with no hint). Neither gives a lookup by id: the first falls back to the
  // feed query, the second to recall.
  std::optional<std::string> id_hint;
  // Passed as the second argument, the query used when the title is a placeholder or has the form
  // "Memory 42" or "Item 7".
  std::string keywords;
  std::string want;
};

// The rows fix the precedence between rules. A "feed_post" carrying doc_id "d1" still gets the
// feed call, while a "decision" carrying transcript_id "t1" gets get_transcript and not the
// decisions query. Whole strings are compared, so argument order and spacing count too.
TEST(GroundingFollowUp, ChosenFromKindAndIdentifierFirstRowWins) {
  // Titles and fallback keywords both have double quotes turned into apostrophes, since either one
  // ends up inside a double-quoted argument. A plain "id" is read through the kind: it becomes a
  // doc_id for "doc", a transcript_id for "session" and an event_id for "note", and is ignored for
  // "widget".
  const HintCase cases[] = {
      {"decision query",
       "decision",
       "Use Postgres for billing",
       {},
       {},
       "",
       R"(memory(action="decisions", query="Use Postgres for billing"))"},
      {"quotes become apostrophes",
       "lesson",
       "Fix \"login\" bug",
       {},
       {},
       "",
       R"(session(action="get_lessons", query="Fix 'login' bug"))"},
      {"placeholder title takes the keywords",
       "decision",
       "Untitled",
       {},
       {},
       "deploy region",
       R"(memory(action="decisions", query="deploy region"))"},
      {"placeholder title with blanks and capitals",
       "lesson",
       "  (No Title) ",
       {},
       {},
       "say \"hi\"",
       R"(session(action="get_lessons", query="say 'hi'"))"},
      {"Memory title falls back to keywords",
       "insight",
       "Memory 42",
       {},
       {},
       "cache eviction",
       R"(session(action="recall", query="cache eviction"))"},
      {"no usable query at all",
       "insight",
       "Memory 42",
       {},
       {},
       "",
       R"(session(action="ground", user_message="<same as current task>"))"},
      {"Item title",
       "insight",
       "Item 7",
       {},
       {},
       "",
       R"(session(action="ground", user_message="<same as current task>"))"},
      {"memory lower-case is a real title",
       "insight",
       "memory leak in worker",
       {},
       {},
       "kw",
       R"(session(action="recall", query="memory leak in worker"))"},
      {"feed with its id", "feed_item", "News", "feed_id", "f-9", "",
       R"(feed(action="items", feed_id="f-9"))"},
      {"feed with an empty id", "feed_item", "News", "feed_id", "", "",
       R"(feed(action="ground", query="News"))"},
      {"feed wins over a doc id", "feed_post", "News", "doc_id", "d1", "",
       R"(feed(action="ground", query="News"))"},
      {"transcript id whatever the kind", "decision", "x", "transcript_id", "t1", "",
       R"(memory(action="get_transcript", transcript_id="t1"))"},
      {"session transcript id", "note", "x", "session_transcript_id", "t2", "",
       R"(memory(action="get_transcript", transcript_id="t2"))"},
      {"node id on a doc kind", "doc_chunk", "x", "node_id", "x", "",
       R"(memory(action="get_node", node_id="x"))"},
      {"node id named but empty", "doc_chunk", "Chunk", "node_id", "", "",
       R"(memory(action="list_docs", query="Chunk"))"},
      {"doc id", "lesson", "x", "doc_id", "d1", "", R"(memory(action="get_doc", doc_id="d1"))"},
      {"transcript without id",
       "transcript",
       "Standup notes",
       {},
       {},
       "",
       R"(memory(action="search_transcripts", query="Standup notes"))"},
      {"session kind with an id", "session", "x", "id", "s1", "",
       R"(memory(action="get_transcript", transcript_id="s1"))"},
      {"conversation kind",
       "conversation",
       "Chat",
       {},
       {},
       "",
       R"(memory(action="search_transcripts", query="Chat"))"},
      {"transcript with an event id", "transcript", "x", "event_id", "evt-1", "",
       R"(memory(action="get_event", event_id="evt-1"))"},
      {"snapshot with an event id", "transcript_snapshot", "x", "memory_event_id", "e2", "",
       R"(memory(action="get_event", event_id="e2"))"},
      {"snapshot without id",
       "session_snapshot",
       "x",
       {},
       {},
       "",
       R"(memory(action="list_events", event_type="session_snapshot"))"},
      {"doc kind without id",
       "design_doc",
       "Auth flow",
       {},
       {},
       "",
       R"(memory(action="list_docs", query="Auth flow"))"},
      {"doc kind with a plain id", "doc", "x", "id", "d7", "",
       R"(memory(action="get_doc", doc_id="d7"))"},
      {"linear",
       "linear_issue",
       "Bug 1",
       {},
       {},
       "",
       R"(integration(provider="linear", action="issues", query="Bug 1"))"},
      {"jira", "jira_issue", "Bug 2", "id", "J-1", "",
       R"(integration(provider="jira", action="issues", query="Bug 2"))"},
      {"figma",
       "figma_comment",
       "Frame",
       {},
       {},
       "",
       R"(integration(provider="figma", action="files", query="Frame"))"},
      {"memory event kind with a plain id", "note", "x", "id", "note-7", "",
       R"(memory(action="get_event", event_id="note-7"))"},
      {"kinds compare case-sensitively", "Note", "Deploy steps", "id", "note-7", "",
       R"(session(action="recall", query="Deploy steps"))"},
      {"event id on any kind", "widget", "x", "event_id", "e5", "",
       R"(memory(action="get_event", event_id="e5"))"},
      {"plain id on an unknown kind", "widget", "Widget layout", "id", "w1", "",
       R"(session(action="recall", query="Widget layout"))"},
      {"memory event kind without id",
       "bug",
       "Crash on start",
       "id",
       {},
       "",
       R"(session(action="recall", query="Crash on start"))"},
  };
  for (const auto& c : cases) {
    // A fresh hit for each row keeps an identifier set by one row from reaching the next.
    GroundingHit hit;
    hit.kind = c.kind;
    hit.title = c.title;
    hit.id_field = c.id_field;
    hit.id_hint = c.id_hint;
    // This text appears in no expected call, so reading the hit's own field in place of the
    // argument would fail the fallback rows. "Memory 42" with empty keywords, for instance, would
    // give a recall query and not the "ground" call.
    hit.search_keywords = "unused: the caller passes the fallback";
    EXPECT_EQ(grounding_hit_follow_up(hit, c.keywords), c.want) << c.label;
  }
}

// Fills only kind and title and leaves the rest at its defaults, so the marks in a headline come
// from what the case sets afterwards.
GroundingHit titled(std::string kind, std::string title) {
  GroundingHit hit;
  hit.kind = std::move(kind);
  hit.title = std::move(title);
  return hit;
}

// The title limit depends on the marks: 120 characters without a bracket, 100 with one. The kinds
// "hit" and "" add no mark, and other kinds are shown with underscores as spaces, so
// "design_decision" reads "design decision".
TEST(GroundingHeadline, MarksInOrderThenTheTitleCut) {
  const std::string long_title = std::string(130, 'a');
  std::string wide;
  // Each of these characters takes two bytes in UTF-8, so 130 of them fill 260 bytes and a cut at
  // 120 characters leaves 240. Cutting at 120 bytes would keep only 60 characters.
  for (int i = 0; i < 130; ++i) wide += "\u00e9";
  const struct {
    std::string label;
    std::string kind;
    std::string title;
    // Left empty by rows that need no further fields. Calling an empty std::function throws, hence
    // the test before the call in the loop.
    std::function<void(GroundingHit&)> set;
    std::string want;
  } cases[] = {
      {"generic kind without marks", "hit", long_title, {}, long_title.substr(0, 120)},
      {"no kind, no marks", "", "Short", {}, "Short"},
      {"cut by characters, not bytes", "hit", wide, {}, wide.substr(0, 120 * 2)},
      {"a mark shortens the title to 100", "doc", wide, {}, "[doc] " + wide.substr(0, 100 * 2)},
      {"kind, today, stale", "design_decision", long_title,
       [](GroundingHit& h) {
         // An age of zero reads "today" and not "0d old". The expected text also fixes the order
         // of kind, age and stale mark.
         h.age_days = 0;
         h.stale = true;
       },
       "[design decision \u00b7 today \u00b7 stale-check] " + long_title.substr(0, 100)},
      {"one day", "doc", "T", [](GroundingHit& h) { h.age_days = 1; }, "[doc \u00b7 1d old] T"},
      {"many days", "doc", "T", [](GroundingHit& h) { h.age_days = 45; }, "[doc \u00b7 45d old] T"},
      {"negative age keeps its sign", "hit", "T", [](GroundingHit& h) { h.age_days = -3; },
       "[-3d old] T"},
      {"date when no age", "hit", "T", [](GroundingHit& h) { h.date = "2024-02-03"; },
       "[2024-02-03] T"},
      {"age wins over the date", "hit", "T",
       [](GroundingHit& h) {
         // Only one time mark is shown. With both fields set the headline has "2d old" and no
         // date; the source time comes last, used when age and date are both missing.
         h.date = "2024-02-03";
         h.age_days = 2;
       },
       "[2d old] T"},
      {"source time when neither", "hit", "T",
       [](GroundingHit& h) {
         // The input spells its offset as +00:00 and the headline shows Z, so the mark is
         // formatted from the parsed time.
         h.source_timestamp = *types::Timestamp::parse_rfc3339("2024-02-03T04:05:06+00:00");
       },
       "[2024-02-03T04:05:06Z] T"},
      {"superseded only as the exact word", "hit", "T",
       [](GroundingHit& h) { h.stale_reason = "Superseded"; }, "T"},
      {"every status mark", "a_b_c", "T",
       [](GroundingHit& h) {
         h.stale = true;
         h.stale_reason = "superseded";
         h.historical_status_claim = true;
         // An empty note still produces "conflict-check": the mark depends on the note being
         // present, not on its content.
         h.conflict_note = "";
       },
       "[a b c \u00b7 stale-check \u00b7 superseded \u00b7 historical-status \u00b7 "
       "conflict-check] T"},
  };
  for (const auto& c : cases) {
    GroundingHit hit = titled(c.kind, c.title);
    if (c.set) c.set(hit);
    EXPECT_EQ(grounding_hit_headline(hit), c.want) << c.label;
  }
}

// A rank is printed only when the provenance is an object whose score_kind is "rank_decay" and
// whose rank is a non-negative integer. With that score_kind but a rank of -1, 2.5, 2.0, "3" or
// none, the text falls back to "ranked". Other provenance shows the score.
TEST(GroundingRelevance, RankDecayShowsTheRankElseTheScore) {
  const struct {
    std::string label;
    std::optional<std::string> provenance;  // JSON text
    // Rounded to two decimals, so 0.876 prints as 0.88, and -0.004 keeps its sign as -0.00. The
    // rank rows carry 0.9, which must not appear in their text.
    double score;
    std::string want;
  } cases[] = {
      {"rank", R"({"score_kind":"rank_decay","rank":3})", 0.9, "rank 3; relevance uncalibrated"},
      {"rank zero", R"({"score_kind":"rank_decay","rank":0})", 0.9,
       "rank 0; relevance uncalibrated"},
      {"negative rank", R"({"score_kind":"rank_decay","rank":-1})", 0.9,
       "ranked; relevance uncalibrated"},
      {"fractional rank", R"({"score_kind":"rank_decay","rank":2.5})", 0.9,
       "ranked; relevance uncalibrated"},
      {"whole-valued float rank", R"({"score_kind":"rank_decay","rank":2.0})", 0.9,
       "ranked; relevance uncalibrated"},
      {"rank as text", R"({"score_kind":"rank_decay","rank":"3"})", 0.9,
       "ranked; relevance uncalibrated"},
      {"no rank", R"({"score_kind":"rank_decay"})", 0.9, "ranked; relevance uncalibrated"},
      {"another score kind", R"({"score_kind":"bm25","rank":3})", 0.876,
       "score 0.88; relevance uncalibrated"},
      {"provenance not an object", R"(["rank_decay"])", 2, "score 2.00; relevance uncalibrated"},
      {"no provenance", std::nullopt, 0.5, "score 0.50; relevance uncalibrated"},
      {"negative score", std::nullopt, -0.004, "score -0.00; relevance uncalibrated"},
  };
  for (const auto& c : cases) {
    GroundingHit hit;
    hit.score = c.score;
    if (c.provenance)
      hit.retrieval_provenance = types::JsonValue(nlohmann::json::parse(*c.provenance));
    EXPECT_EQ(grounding_hit_relevance(hit), c.want) << c.label;
  }

  // A rank built in memory is a signed number, and still a rank.
  GroundingHit built;
  // The JSON parser stores a non-negative integer as unsigned, whereas the int literal 4 is stored
  // as signed. The parsed rows alone would let a check for unsigned numbers pass, and this hit
  // catches it.
  built.retrieval_provenance =
      types::JsonValue(nlohmann::json{{"score_kind", "rank_decay"}, {"rank", 4}});
  EXPECT_EQ(grounding_hit_relevance(built), "rank 4; relevance uncalibrated");
}

// Field names and kinds must match exactly, including case and blanks. Placeholder titles are
// compared after trimming and without regard to case.
TEST(GroundingHintPredicates, EventFieldsMemoryKindsAndPlaceholders) {
  EXPECT_TRUE(is_event_id_field("event_id"));
  EXPECT_TRUE(is_event_id_field("memory_event_id"));
  EXPECT_FALSE(is_event_id_field("Event_id"));
  EXPECT_FALSE(is_event_id_field("id"));
  for (const char* kind : {"bug", "status_update", "command_execution", "session_snapshot"}) {
    EXPECT_TRUE(is_memory_event_kind(kind)) << kind;
  }
  // "bug " shows that kinds are not trimmed, and "decision" and "doc" that a known kind need not
  // be an event kind.
  for (const char* kind : {"decision", "Bug", "bug ", "", "doc"}) {
    EXPECT_FALSE(is_memory_event_kind(kind)) << kind;
  }
  for (const char* title : {"", "   ", "Unknown", " UNTITLED ", "no title", "(No Title)"}) {
    EXPECT_TRUE(is_placeholder_title(title)) << title;
  }
  // The whole title has to match, so "Unknown error" is a real title. Parentheses are not stripped
  // in general: "(No Title)" is a placeholder but "(untitled)" is not.
  for (const char* title : {"no titles", "(untitled)", "Unknown error"}) {
    EXPECT_FALSE(is_placeholder_title(title)) << title;
  }
}

}  // namespace
}  // namespace qx::tools
