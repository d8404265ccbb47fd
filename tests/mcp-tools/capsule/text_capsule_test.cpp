/*
 * Pins, character for character, the text and JSON that the capsule renderers return for the
 * detail block, the opened and created lines, the list and the created value. The tests build a
 * capsule from JSON through the client's own parser, render it, and compare the result with a
 * literal, so parser defaults and renderer fallbacks are checked together. Two small helpers cut a
 * single line out of a longer text, which keeps the case tables short. Where one text embeds
 * another, the expected value calls the inner renderer, so that a change of wording there breaks
 * its own test and not the outer one.
 */
#include "mcp-tools/domains/capsule/text_capsule.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/capsule/text_share.hpp"

namespace qx::tools::testing {
namespace {

using client::SablecrateResponse;
using nlohmann::json;

// Takes the JSON through the same parser that reads replies, so absent keys reach the renderers as
// the parser leaves them. On a parse error it records a failure and hands back a default capsule,
// which lets the calling test run on to its comparisons.
SablecrateResponse capsule_of(json value) {
  auto capsule = client::sablecrate_response_from_value(std::move(value));
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // capsule that parsed.
  EXPECT_TRUE(capsule) << capsule.error().message;
  return capsule ? std::move(*capsule) : SablecrateResponse{};
}

// The closing hints as they stand for a capsule with no chunk ids and no share link. The full
// capsule below has both, and its expected text gains a lazy-section hint before these two and a
// share-token hint after them, so that test spells out the whole block. There is no newline at the
// end.
constexpr const char* kCapsuleTextHints =
    "Next steps:\n"
    "  - Full NDJSON stream: capsule(action=\"stream\", ...)\n"
    "  - Markdown/text body: capsule(action=\"context_doc\", format=\"markdown\"|\"text\", ...)";

// With nothing but an id, links become a dash, purpose, mode and redaction level become "unknown",
// and the counts become {}. The "Sections:" heading stays although its list is empty, while the
// block of recommended actions vanishes together with its heading.
TEST(CapsuleText, DetailOfABareCapsule) {
  // The std::string around the first literal makes the + below a string concatenation; two plain
  // character pointers cannot be added.
  EXPECT_EQ(render_capsule_detail(capsule_of({{"capsule_id", "cap_1"}})),
            std::string("Opened Sablecrate: cap_1 (purpose: unknown, mode: unknown)\n"
                        "Share URL: \u2014\n"
                        "Expires: no expiry\n"
                        "Redaction: unknown (counts: {})\n"
                        "\n"
                        "Bootstrap summary:\n"
                        "No bootstrap summary available.\n"
                        "\n"
                        "Sections:\n"
                        "\n"
                        "Deep dives (dashboard, auth required):\n"
                        "  Project explorer: \u2014\n"
                        "  Knowledge graph: \u2014\n"
                        "  Code graph: \u2014\n"
                        "\n") +
                kCapsuleTextHints);
}

// Sets present but empty values beside absent ones. The empty name is used as it is, giving two
// spaces after "Sablecrate:", and does not fall back to cap_2. In the same way the empty
// project_explorer_url prints as nothing, while the absent knowledge graph link prints a dash.
TEST(CapsuleText, DetailOfAFullCapsule) {
  // In nlohmann's brace syntax a list whose items are all pairs starting with a string becomes an
  // object; other lists become arrays. So section_summaries is an object keyed by section id,
  // while chunk_ids is an array of two strings.
  const SablecrateResponse capsule = capsule_of(
      {{"capsule_id", "cap_2"},
       {"name", ""},
       {"purpose", "handoff"},
       {"mode", "snapshot"},
       {"expires_at", "2030-01-01T00:00:00Z"},
       {"policy", {{"redaction_level", "strict"}}},
       {"redaction_summary", {{"counts", {{"email", 2}, {"token", 1}}}}},
       {"links",
        {{"share_url", "https://x/c/tok"}, {"project_explorer_url", ""}, {"code_graph_url", "g"}}},
       {"bootstrap",
        {{"summary", "top summary"},
         {"recommended_first_actions", {"top action"}},
         {"llm_overview",
          {{"summary", "Overview \u00e9"},
           {"recommended_first_actions", {"Read docs", 3, "Run tests"}},
           {"section_summaries", {{"docs", "Design notes"}, {"tasks", 5}}}}}}},
       {"sections",
        {{{"id", "docs"},
          {"item_count", 4},
          {"inline_tokens", 120},
          {"data", {{"items", json::array()}}}},
         {{"id", "tasks"}, {"chunk_ids", {"c1", "c2"}}, {"data", json::object()}},
         {{"id", "graph"}},
         {{"id", "zero"}, {"data", 0}}}}});
  // The overview's summary and actions win over the top-level ones. The action 3 is not a string
  // and is skipped without leaving a gap, so "Run tests" is number 2; the note 5 for tasks is
  // dropped likewise. The four sections cover the states: docs has items in its data and is
  // inline, tasks has an empty data object and two chunk ids and is lazy, graph has neither and is
  // metadata, and zero is inline because the number 0 still counts as data.
  EXPECT_EQ(
      render_capsule_detail(capsule),
      "Opened Sablecrate:  (purpose: handoff, mode: snapshot)\n"
      "Share URL: https://x/c/tok\n"
      "Expires: 2030-01-01T00:00:00Z\n"
      "Redaction: strict (counts: {\"email\":2,\"token\":1})\n"
      "\n"
      "Bootstrap summary:\n"
      "Overview \u00e9\n"
      "\n"
      "Recommended first actions:\n"
      "1. Read docs\n"
      "2. Run tests\n"
      "\n"
      "Sections:\n"
      "- docs: 4 items, 0 chunk id(s), inline, 120 tok\n"
      "  Section note: Design notes\n"
      "- tasks: 0 items, 2 chunk id(s), lazy (fetch via action=chunk), \u2014\n"
      "- graph: 0 items, 0 chunk id(s), metadata, \u2014\n"
      "- zero: 0 items, 0 chunk id(s), inline, \u2014\n"
      "\n"
      "Deep dives (dashboard, auth required):\n"
      "  Project explorer: \n"
      "  Knowledge graph: \u2014\n"
      "  Code graph: g\n"
      "\n"
      "Next steps:\n"
      "  - Lazy sections: capsule(action=\"chunk\", capsule_id|share_token|url=..., "
      "chunk_id=\"<id from section>\")\n"
      "  - Full NDJSON stream: capsule(action=\"stream\", ...)\n"
      "  - Markdown/text body: capsule(action=\"context_doc\", format=\"markdown\"|\"text\", "
      "...)\n"
      "  - Share-token JSON graphs: capsule(action=\"graph\", graph=\"explorer|knowledge|code\", "
      "share_token=... or url=...)");
}

// One line of the detail block, found by its start.
std::string detail_line(const SablecrateResponse& capsule, const std::string& start) {
  // The start is searched for in the whole block, not just at line beginnings, so it must be a
  // text that first occurs where the case means it to.
  const std::string text = render_capsule_detail(capsule);
  const auto at = text.find(start);
  // A marker instead of an empty string, so that a missing line cannot pass for a blank one.
  if (at == std::string::npos) return "<none>";
  // The cut ends at the first newline at or after the match. A start that itself ends in a
  // newline, such as "Bootstrap summary:\n", therefore returns just the heading. If no newline
  // follows, the huge count is clamped by substr and the rest of the text is returned.
  return text.substr(at, text.find('\n', at) - at);
}

// Covers wrong types and empty strings one field at a time. Empty is not treated alike everywhere:
// an empty share link or expiry gets the same fallback as an absent one, unlike the empty name and
// explorer link of the full capsule.
TEST(CapsuleText, DetailFallbacks) {
  struct Case {
    const char* name;
    json capsule;
    std::string start;
    std::string line;
  };
  // Counts are dumped as whatever JSON they hold, so 7 prints as 7; {} appears when the summary
  // lacks counts or is not an object. An llm_overview that is plain text is ignored and the
  // top-level summary "top" is shown.
  const Case cases[] = {
      {"counts as a number",
       {{"redaction_summary", {{"counts", 7}}}},
       "Redaction:",
       "Redaction: unknown (counts: 7)"},
      {"summary without counts",
       {{"redaction_summary", {{"other", 1}}}},
       "Redaction:",
       "Redaction: unknown (counts: {})"},
      {"summary not an object",
       {{"redaction_summary", "x"}},
       "Redaction:",
       "Redaction: unknown (counts: {})"},
      {"overview summary a number",
       {{"bootstrap", {{"summary", ""}, {"llm_overview", {{"summary", 1}}}}}},
       "Bootstrap summary:\n",
       "Bootstrap summary:"},
      {"llm_overview not an object",
       {{"bootstrap", {{"summary", "top"}, {"llm_overview", "text"}}}},
       "top",
       "top"},
      {"empty share link", {{"links", {{"share_url", ""}}}}, "Share URL:", "Share URL: \u2014"},
      {"empty expiry", {{"expires_at", ""}}, "Expires:", "Expires: no expiry"},
      {"name absent",
       {{"capsule_id", "c"}},
       "Opened",
       "Opened Sablecrate: c (purpose: unknown, mode: unknown)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detail_line(capsule_of(c.capsule), c.start), c.line) << c.name;
  }
  // An empty top-level summary string is shown as it is.
  const std::string text = render_capsule_detail(
      capsule_of({{"bootstrap", {{"summary", ""}, {"llm_overview", {{"summary", 1}}}}}}));
  // The numeric overview summary is passed over for the top-level empty string, which suppresses
  // "No bootstrap summary available." The three newlines are the heading's end, the empty
  // summary's end and the blank line before the sections.
  EXPECT_NE(text.find("Bootstrap summary:\n\n\nSections:"), std::string::npos) << text;
  // Strings-only fallback is not taken when the overview holds an array.
  const std::string numbers = render_capsule_detail(
      capsule_of({{"bootstrap",
                   {{"recommended_first_actions", {"a"}},
                    {"llm_overview", {{"recommended_first_actions", {1, 2}}}}}}}));
  // The array [1, 2] in the overview still wins over the top-level list, but yields no strings, so
  // neither "a" nor the heading appears.
  EXPECT_EQ(numbers.find("Recommended first actions"), std::string::npos);
  const std::string top = render_capsule_detail(
      capsule_of({{"bootstrap", {{"recommended_first_actions", {"a", "b"}}}}}));
  // Without an overview the top-level actions are used and numbered from 1, with one blank line on
  // either side of the block.
  EXPECT_NE(top.find("\n\nRecommended first actions:\n1. a\n2. b\n\nSections:"), std::string::npos);
  // Section notes come from the overview only.
  const std::string notes = render_capsule_detail(capsule_of(
      {{"bootstrap",
        {{"section_summaries", {{"docs", "top note"}}}, {"llm_overview", json::object()}}},
       {"sections", {{{"id", "docs"}}}}}));
  // An empty overview object does not let the top-level note for docs through.
  EXPECT_EQ(notes.find("Section note"), std::string::npos);
}

TEST(CapsuleText, OpenedLines) {
  // Missing id, scope and expiry leave out their whole piece, separator included, but the section
  // count stays even at zero.
  EXPECT_EQ(render_capsule_opened(capsule_of(json::object())),
            "\u2713 opened \u00b7 0 sections ready");
  // The scope kind and the expiry are trimmed before they are joined, so " session " becomes
  // scope=session.
  EXPECT_EQ(render_capsule_opened(capsule_of({{"capsule_id", "cap_1"},
                                              {"scope", {{"kind", " session "}}},
                                              {"expires_at", " later "},
                                              {"sections", {{{"id", "a"}}, {{"id", "b"}}}}})),
            "\u2713 opened \u00b7 id=cap_1 \u00b7 scope=session \u00b7 expires later \u00b7 2 "
            "sections ready");
  // A scope of blanks trims to nothing and is left out like an absent one.
  EXPECT_EQ(render_capsule_opened(capsule_of({{"capsule_id", "c"}, {"scope", "  "}})),
            "\u2713 opened \u00b7 id=c \u00b7 0 sections ready");
}

// The created line alone: the text up to its first empty line.
std::string created_line(const json& capsule) {
  const std::string text = render_capsule_created(capsule_of(capsule), nullptr, std::nullopt);
  // The created line is followed by a blank line and then the detail block, so the first double
  // newline marks its end.
  return text.substr(0, text.find("\n\n"));
}

TEST(CapsuleText, CreatedLines) {
  // Written in upper case on purpose of the comparison: the line below expects the id in lower
  // case, so the input text is not simply echoed.
  const json project_id = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  struct Case {
    const char* name;
    json capsule;
    std::string line;
  };
  // The resolved piece is left out for the exact method "explicit" but kept for "Explicit". Its
  // project is the name, unescaped even with quotes inside, then the id if the name is empty, then
  // "?". Confidence has two decimals, 0.9 giving 0.90, and is dropped when absent or -1. Item
  // counts are summed over the sections, a missing count adding nothing: 3, none and 0 give "3
  // items indexed", and a sum of 0 drops the piece.
  const Case cases[] = {
      {"empty id", json::object(), "\u2713  \u00b7 0 sections"},
      {"explicit resolution",
       {{"capsule_id", "c"}, {"resolved_scope", {{"resolution_method", "explicit"}}}},
       "\u2713 c \u00b7 0 sections"},
      {"capitalised method, named project, confidence",
       {{"capsule_id", "c"},
        {"resolved_scope",
         {{"resolution_method", "Explicit"}, {"project_name", "Q \"x\""}, {"confidence", 0.9}}}},
       "\u2713 c \u00b7 resolved=\"Q \"x\"\" (Explicit, confidence=0.90) \u00b7 0 sections"},
      {"project id, no confidence",
       {{"capsule_id", "c"},
        {"resolved_scope",
         {{"resolution_method", "folder"}, {"project_name", ""}, {"project_id", project_id}}}},
       "\u2713 c \u00b7 resolved=7c9e6679-7425-40de-944b-e07fc1f90ae7 (folder) \u00b7 0 sections"},
      {"negative confidence, no project",
       {{"capsule_id", "c"},
        {"resolved_scope", {{"resolution_method", "git"}, {"confidence", -1}}}},
       "\u2713 c \u00b7 resolved=? (git) \u00b7 0 sections"},
      {"readiness, items and expiry",
       {{"capsule_id", "c"},
        {"scope", "project"},
        {"readiness", {{"score", 0.7}, {"label", "good"}}},
        {"expires_at", "later"},
        {"sections",
         {{{"id", "a"}, {"item_count", 3}}, {{"id", "b"}}, {{"id", "c"}, {"item_count", 0}}}}},
       "\u2713 c \u00b7 scope=project \u00b7 readiness=good (0.70) \u00b7 3 sections \u00b7 3 "
       "items indexed "
       "\u00b7 expires later"},
      {"no items",
       {{"capsule_id", "c"},
        {"readiness", {{"score", 1}, {"label", "ok"}}},
        {"sections", {{{"id", "a"}, {"item_count", 0}}}}},
       "\u2713 c \u00b7 readiness=ok (1.00) \u00b7 1 sections"},
  };
  for (const Case& c : cases) EXPECT_EQ(created_line(c.capsule), c.line) << c.name;
}

TEST(CapsuleText, CreatedTextCarriesTheShareOrTheNote) {
  // The text is the created line, a blank line and the detail block; a share or a note is appended
  // after one more blank line. With neither, nothing trails the detail block.
  const SablecrateResponse capsule = capsule_of({{"capsule_id", "cap_9"}});
  const std::string head = "\u2713 cap_9 \u00b7 0 sections\n\n" + render_capsule_detail(capsule);
  EXPECT_EQ(render_capsule_created(capsule, nullptr, std::nullopt), head);

  client::SablecrateShareResponse share;
  share.audience = "team";
  // The share text is rendered with the capsule's id, which the share object itself is not given
  // here.
  EXPECT_EQ(render_capsule_created(capsule, &share, std::nullopt),
            head + "\n\nSession capsule share links:\n" + render_share_result("cap_9", share));
  EXPECT_EQ(render_capsule_created(capsule, nullptr, std::string("Auto-share failed.")),
            head + "\n\nAuto-share failed.");
}

TEST(CapsuleText, ListTexts) {
  // An empty list ends in a full stop; a list with entries ends its first line in a colon.
  EXPECT_EQ(render_capsule_list({}), "Found 0 Sablecrate(s) in scope.");
  const std::vector<SablecrateResponse> capsules{capsule_of({{"capsule_id", "cap_1"}}),
                                                 capsule_of({{"capsule_id", "cap_2"},
                                                             {"name", "Named"},
                                                             {"purpose", "p"},
                                                             {"mode", "m"},
                                                             {"created_at", "yesterday"},
                                                             {"fingerprint", "f"}})};
  // A name takes the place of the id at the start of the entry, and absent fields print "?".
  EXPECT_EQ(render_capsule_list(capsules),
            "Found 2 Sablecrate(s) in scope:\n"
            "- cap_1 | purpose=? | mode=? | created=? | fingerprint=?\n"
            "- Named | purpose=p | mode=m | created=yesterday | fingerprint=f");
  // Passes a copy, so the original vector stays available for building the expected array, which
  // also fixes the order.
  EXPECT_EQ(capsules_to_value(std::vector<SablecrateResponse>(capsules)),
            json::array({client::sablecrate_response_to_value(capsules[0]),
                         client::sablecrate_response_to_value(capsules[1])}));
}

TEST(CapsuleText, CreatedValueAddsTheShareOutcome) {
  const SablecrateResponse capsule =
      capsule_of({{"capsule_id", "cap_1"}, {"readiness", {{"score", 0.7}, {"label", "good"}}}});
  client::SablecrateShareResponse share;
  share.token_prefix = "tok";

  // The dump can be compared as text because nlohmann's default object keeps its keys sorted. The
  // score 0.7 comes back as 0.699999988079071, the value it has after passing through a
  // single-precision float. Absent links, policy and sections still appear with their empty
  // defaults.
  const json shared = capsule_created_to_value(capsule, true, &share, std::nullopt);
  EXPECT_EQ(shared.dump(),
            "{\"auto_shared\":true,\"capsule_id\":\"cap_1\",\"links\":{},\"policy\":"
            "{\"allowed_sections\":[],\"denied_sections\":[],\"include_personal\":false},"
            "\"readiness\":{\"label\":\"good\",\"score\":0.699999988079071},"
            "\"schema_version\":\"\",\"sections\":[],\"share\":" +
                client::sablecrate_share_to_value(share).dump() + "}");

  // A failed share puts its message under auto_share_error and leaves the share key out, while the
  // capsule's own fields stay.
  const json failed =
      capsule_created_to_value(capsule, false, nullptr, std::string("audience invalid"));
  EXPECT_EQ(failed.at("auto_shared"), false);
  EXPECT_EQ(failed.at("auto_share_error"), "audience invalid");
  EXPECT_FALSE(failed.contains("share"));
  EXPECT_EQ(failed.at("capsule_id"), "cap_1");
}

}  // namespace
}  // namespace qx::tools::testing
