#include "mcp-tools/domains/capsule/text_bootstrap.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools::testing {
namespace {

using client::SablecrateResponse;
using nlohmann::json;

SablecrateResponse bootstrap_capsule_of(json value) {
  auto capsule = client::sablecrate_response_from_value(std::move(value));
  EXPECT_TRUE(capsule) << capsule.error().message;
  return capsule ? std::move(*capsule) : SablecrateResponse{};
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(CapsuleBootstrapText, WholeDocument) {
  const SablecrateResponse capsule = bootstrap_capsule_of(
      {{"capsule_id", "cap_1"},
       {"name", " Cap "},
       {"bootstrap",
        {{"summary", "top"},
         {"llm_overview",
          {{"summary", "  Sum  "}, {"recommended_first_actions", {" a ", " ", 3, "b"}}}}}},
       {"sections",
        {{{"id", "docs"},
          {"title", " Docs "},
          {"summary", " Notes "},
          {"item_count", 3},
          {"chunk_ids", {"c1"}},
          {"data",
           {{"items", {{{"title", "  Two \t  words "}, {"content", "Body"}}, 5, {{"weird", 1}}}}}}},
         {{"id", "graph"}, {"item_count", 0}, {"chunk_ids", {"g1"}}},
         {{"id", "empty"}, {"item_count", 0}},
         {{"id", "file_catalog"}, {"title", "Files"}, {"item_count", 5}},
         {{"id", "tasks"}, {"title", "  "}, {"chunk_ids", {"t1"}}}}}});
  const std::string document = render_bootstrap_prompt(capsule);
  EXPECT_EQ(document,
            "# Cap\n\n"
            "## Summary\n\nSum\n\n"
            "## Recommended First Actions\n\n1. a\n2. b\n\n"
            "## Sections\n\n"
            "### Docs\n\nNotes\n\nItems: 3  \u00b7  Chunks: 1\n\n"
            "#### Two words\n\nBody\n\n"
            "{\"weird\":1}\n\n"
            "_\u20261 more \u2014 fetch the full capsule via the share link or curl to see all "
            "items._\n\n"
            "### tasks\n\nChunks: 1\n\n"
            "## Index summary\n\n"
            "- **graph** \u2014 1 chunks\n"
            "- **Files** \u2014 5 items\n");
  // Reference sections and sections without content are not counted.
  const std::string header = render_bootstrap_header(capsule, document);
  EXPECT_EQ(header.substr(0, header.find(" \u00b7 ~")),
            "\u2713 bootstrap prompt \u00b7 id=cap_1 \u00b7 2 sections");
}

TEST(CapsuleBootstrapText, BareCapsulesAndHeaders) {
  const SablecrateResponse bare = bootstrap_capsule_of({{"capsule_id", "cap_1"}, {"name", " \t"}});
  EXPECT_EQ(render_bootstrap_prompt(bare), "# cap_1\n");
  EXPECT_EQ(
      render_bootstrap_header(bare, "# cap_1\n"),
      "\u2713 bootstrap prompt \u00b7 id=cap_1 \u00b7 0 sections \u00b7 ~2 tokens \u00b7 8 chars");
  // Characters, not bytes; no id part for an empty id.
  const SablecrateResponse accented = bootstrap_capsule_of({{"name", "\u00e9"}});
  const std::string document = render_bootstrap_prompt(accented);
  EXPECT_EQ(document, "# \u00e9\n");
  EXPECT_EQ(render_bootstrap_header(accented, document),
            "\u2713 bootstrap prompt \u00b7 0 sections \u00b7 ~1 tokens \u00b7 4 chars");
}

TEST(CapsuleBootstrapText, SummarySources) {
  struct Case {
    const char* name;
    json bootstrap;
    bool shows_top;
    bool shows_block;
  };
  const Case cases[] = {
      {"blank overview summary suppresses the top one",
       {{"summary", "top"}, {"llm_overview", {{"summary", "  "}}}},
       false,
       false},
      {"numeric overview summary lets the top one through",
       {{"summary", "top"}, {"llm_overview", {{"summary", 4}}}},
       true,
       true},
      {"empty bootstrap object", json::object(), false, false},
      {"bootstrap of another type", json::array({1}), false, false},
  };
  for (const Case& c : cases) {
    const std::string document = render_bootstrap_prompt(
        bootstrap_capsule_of({{"capsule_id", "c"}, {"bootstrap", c.bootstrap}}));
    EXPECT_EQ(document.find("## Summary") != std::string::npos, c.shows_block) << c.name;
    EXPECT_EQ(document.find("\ntop\n") != std::string::npos, c.shows_top) << c.name;
  }
}

json items_of(std::size_t count, const std::string& key, const std::string& text) {
  json items = json::array();
  for (std::size_t i = 0; i < count; ++i) items.push_back({{key, text}});
  return items;
}

TEST(CapsuleBootstrapText, SectionLimits) {
  struct Case {
    const char* name;
    json section;
    std::size_t entries;
    std::string more;
    std::string first_text;
  };
  const std::string more_line =
      " more \u2014 fetch the full capsule via the share link or curl to see all items._";
  const Case cases[] = {
      {"docs keep 25 and tell the rest",
       {{"id", "docs"}, {"item_count", 40}, {"data", {{"items", items_of(30, "title", "t")}}}},
       25,
       "_\u202615" + more_line,
       ""},
      {"no count, no rest line",
       {{"id", "docs"}, {"chunk_ids", {"c"}}, {"data", {{"items", items_of(30, "title", "t")}}}},
       25,
       "",
       ""},
      {"tasks cut item texts at 350",
       {{"id", "tasks"},
        {"item_count", 1},
        {"data", {{"items", items_of(1, "content", std::string(400, 'x'))}}}},
       0,
       "",
       std::string(349, 'x') + "\u2026"},
      {"other sections keep 6 items of 250 characters",
       {{"id", "notes"},
        {"item_count", 7},
        {"data", {{"items", items_of(7, "details", std::string(251, 'y'))}}}},
       0,
       "_\u20261" + more_line,
       std::string(249, 'y') + "\u2026"},
      {"preview when there are no items",
       {{"id", "x"},
        {"item_count", 9},
        {"data", {{"items", {{"a", 1}}}, {"preview", items_of(2, "name", "p")}}}},
       2,
       "_\u20267" + more_line,
       ""},
      {"an empty items array hides the preview",
       {{"id", "x"},
        {"item_count", 9},
        {"data", {{"items", json::array()}, {"preview", items_of(2, "name", "p")}}}},
       0,
       "",
       ""},
  };
  for (const Case& c : cases) {
    const std::string document = render_bootstrap_prompt(
        bootstrap_capsule_of({{"capsule_id", "c"}, {"sections", json::array({c.section})}}));
    EXPECT_EQ(occurrences(document, "#### "), c.entries) << c.name;
    if (c.more.empty()) {
      EXPECT_EQ(document.find(" more \u2014"), std::string::npos) << c.name;
    } else {
      EXPECT_NE(document.find("\n" + c.more + "\n"), std::string::npos) << c.name << "\n"
                                                                        << document;
    }
    if (!c.first_text.empty()) {
      EXPECT_NE(document.find("\n" + c.first_text + "\n"), std::string::npos) << c.name;
    }
  }
}

TEST(CapsuleBootstrapText, ItemLabelsAndTexts) {
  struct Case {
    const char* name;
    json item;
    std::string entry;
  };
  const Case cases[] = {
      {"label from the first non-blank string key",
       {{"title", 7}, {"name", "  two   \u3000words  "}, {"summary", "later"}},
       "#### two words\n"},
      {"long labels are cut at 200 characters",
       {{"headline", std::string(250, 'h')}},
       "#### " + std::string(199, 'h') + "\u2026\n"},
      {"text from the first non-blank text key, multi-byte cut between characters",
       {{"content", " "}, {"body", std::string(300, 'a') + "\u00e9\u00e9"}},
       std::string(249, 'a') + "\u2026\n"},
      {"label and text", {{"question", "Why?"}, {"answer", "Because."}}, "#### Why?\n\nBecause.\n"},
      {"neither gives compact JSON",
       {{"count", 2}, {"note", "x"}},
       "{\"count\":2,\"note\":\"x\"}\n"},
  };
  for (const Case& c : cases) {
    const std::string document = render_bootstrap_prompt(bootstrap_capsule_of(
        {{"capsule_id", "c"},
         {"sections", {{{"id", "s"}, {"item_count", 1}, {"data", {{"items", {c.item}}}}}}}}));
    EXPECT_EQ(document, "# c\n\n## Sections\n\n### s\n\nItems: 1\n\n" + c.entry) << c.name;
  }
}

TEST(CapsuleBootstrapText, SectionsWithoutContentOrData) {
  const std::string document = render_bootstrap_prompt(
      bootstrap_capsule_of({{"capsule_id", "c"},
                            {"sections",
                             {{{"id", "lazy"}, {"chunk_ids", {"a", "b"}}},
                              {{"id", "nothing"}, {"item_count", 0}},
                              {{"id", "vexal"}, {"item_count", 2}, {"chunk_ids", {"v"}}}}}}));
  EXPECT_EQ(document,
            "# c\n\n## Sections\n\n### lazy\n\nChunks: 2\n\n"
            "## Index summary\n\n- **vexal** \u2014 2 items, 1 chunks\n");
}

}  // namespace
}  // namespace qx::tools::testing
