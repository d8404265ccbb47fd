/*
 * Pins the help catalogue by exact values, from the two string readers up to the built catalogue
 * and its rendered text. build_tool_catalog turns an optional category and format into JSON, and
 * render_tool_catalog turns such JSON into text in the layout that its own format argument
 * selects. The tests feed the first into the second, or hand the renderer malformed JSON to show
 * its fallbacks.
 */
#include "mcp-tools/domains/help/help_catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

using Json = nlohmann::json;
using Strings = std::vector<std::string>;

// Keeps catalogue order, so the comparisons below check order as well as membership. A missing key
// or a name that is not a string throws.
Strings names_of(const Json& catalog) {
  Strings out;
  for (const auto& entry : catalog.at("tools")) out.push_back(entry.at("name"));
  return out;
}

TEST(HelpReaders, TrimmedStringItemsKeepsNonBlankTextsInOrder) {
  // The number and the null are skipped rather than turned into text, and the two blank strings
  // trim to nothing, so six items leave two.
  const Json mixed = Json::array({" a ", "", "   ", 3, nullptr, "b"});
  EXPECT_EQ(trimmed_string_items(&mixed), (Strings{"a", "b"}));
  // A comma-separated string is not split: it yields nothing, as an object and a null pointer do.
  const Json listed = "a, b, c";
  const Json object = {{"a", "x"}};
  EXPECT_TRUE(trimmed_string_items(&listed).empty());
  EXPECT_TRUE(trimmed_string_items(&object).empty());
  EXPECT_TRUE(trimmed_string_items(nullptr).empty());
}

TEST(HelpReaders, CollectStringLeavesWalksValuesInKeyOrder) {
  // The entry already present shows that results are appended and the output is not cleared first.
  Strings out{"already"};
  // nlohmann::json keeps object keys sorted, so "a" is visited before "b" although written after
  // it. That puts z first, then x and the trimmed y; the keys themselves are not collected.
  collect_string_leaves(Json{{"b", Json::array({"x", Json{{"c", " y "}}})}, {"a", "z"}}, out);
  EXPECT_EQ(out, (Strings{"already", "z", "x", "y"}));
  for (const Json& scalar : {Json(42), Json(true), Json(nullptr)}) {
    collect_string_leaves(scalar, out);
  }
  EXPECT_EQ(out.size(), 4u);
}

TEST(HelpReaders, OnlyUnicodeWhiteSpaceIsTrimmed) {
  // U+200B, the zero width space, lacks the Unicode White_Space property and so survives as text.
  // The other special characters here have it, which empties the first two items and leaves x of
  // the fourth.
  const Json items = Json::array({"\u00a0\u00a0", "\u3000", "\u200b", "\u2003x\u2029"});
  EXPECT_EQ(trimmed_string_items(&items), (Strings{"\u200b", "x"}));
  Strings leaves;
  collect_string_leaves(items, leaves);
  EXPECT_EQ(leaves, (Strings{"\u200b", "x"}));
}

TEST(ToolCatalog, AllEntriesByDefault) {
  const Json catalog = build_tool_catalog(std::nullopt, std::nullopt);
  EXPECT_EQ(catalog.at("format"), "grouped");
  EXPECT_TRUE(catalog.at("category").is_null());
  EXPECT_EQ(names_of(catalog),
            (Strings{"init",   "context",     "search",  "answer",    "instruct", "session",
                     "memory", "graph",       "project", "workspace", "reminder", "coordination",
                     "feed",   "integration", "media",   "skill",     "capsule",  "qa",
                     "entity", "vcs",         "chart",   "async_job", "help"}));
  std::map<std::string, int> per_category;
  for (const auto& entry : catalog.at("tools")) {
    ++per_category[entry.at("category").get<std::string>()];
    EXPECT_TRUE(entry.at("key_parameters").is_array());
    EXPECT_TRUE(entry.at("example").is_string());
  }
  EXPECT_EQ(per_category, (std::map<std::string, int>{{"session", 4},
                                                      {"search", 1},
                                                      {"ai", 1},
                                                      {"memory", 9},
                                                      {"graph", 2},
                                                      {"project", 1},
                                                      {"workspace", 1},
                                                      {"reminders", 1},
                                                      {"integrations", 2},
                                                      {"utility", 1}}));
}

TEST(ToolCatalog, OnlySixEntriesCarryActions) {
  Strings with_actions;
  const Json catalog = build_tool_catalog(std::nullopt, std::nullopt);
  for (const auto& entry : catalog.at("tools")) {
    if (entry.contains("actions")) with_actions.push_back(entry.at("name"));
  }
  EXPECT_EQ(with_actions,
            (Strings{"answer", "instruct", "session", "coordination", "feed", "help"}));
  const Json help = build_tool_catalog(std::string("utility"), std::nullopt).at("tools").at(0);
  // dump() writes compact JSON with sorted keys, hence actions first and name last. The piece with
  // the example needs the delimiter x because its text contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  const std::string expected =
      R"({"actions":["tools","auth","billing","version","workflow","editor_rules",)"
      R"("enable_bundle","team_status"],"category":"utility",)"
      R"("description":"Discover tools, auth/billing state, runtime versions, workflow rules, )"
      R"x(and bundle metadata.","example":"help(action=\"tools\", format=\"full\")",)x"
      R"("key_parameters":["action","category","format"],"name":"help"})";
  EXPECT_EQ(help.dump(), expected);
}

TEST(ToolCatalog, CategoryFilter) {
  // The filter trims Unicode white space around the category, so the ideographic space and the tab
  // around session are ignored, but it respects case: Memory matches nothing. The reply still
  // echoes the category untrimmed.
  const struct {
    const char* category;
    Strings names;
  } cases[] = {
      {" memory ",
       {"memory", "coordination", "feed", "media", "skill", "capsule", "qa", "entity",
        "async_job"}},
      {"Memory", {}},
      {"ai", {"answer"}},
      {"\u3000session\t", {"init", "context", "instruct", "session"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    const Json catalog = build_tool_catalog(std::string(c.category), std::string("minimal"));
    EXPECT_EQ(names_of(catalog), c.names) << c.category;
    EXPECT_EQ(catalog.at("category"), c.category);
    EXPECT_EQ(catalog.at("format"), "minimal");
  }
  // A blank category filters nothing, like an absent one, yet it is echoed as given where an
  // absent one becomes null. An unknown format is echoed too, not refused.
  for (const char* blank : {"", "   "}) {
    const Json catalog = build_tool_catalog(std::string(blank), std::string("odd"));
    EXPECT_EQ(catalog.at("tools").size(), 23u);
    EXPECT_EQ(catalog.at("category"), blank);
    EXPECT_EQ(catalog.at("format"), "odd");
  }
}

TEST(ToolListing, GroupedLayoutOrdersGroupsByCategoryAndEndsWithoutNewline) {
  const Json catalog = build_tool_catalog(std::nullopt, std::nullopt);
  const std::string text = render_tool_catalog(catalog, std::nullopt);
  EXPECT_TRUE(text.starts_with("Available tools (23):\n\nai:\n- answer: Ask a natural-language"));
  EXPECT_NE(text.back(), '\n');
  Strings headings;
  // Each pass finds a blank line, skips the whole run of newlines so that the position rests on a
  // heading, and reads up to the colon. The first pass stops after "Available tools (23):" and
  // yields ai. Moving past the run also keeps the next search from finding the same gap.
  for (std::size_t at = 0; (at = text.find("\n\n", at)) != std::string::npos;) {
    while (at < text.size() && text[at] == '\n') ++at;
    headings.push_back(text.substr(at, text.find(':', at) - at));
  }
  EXPECT_EQ(headings, (Strings{"ai", "graph", "integrations", "memory", "project", "reminders",
                               "search", "session", "utility", "workspace"}));
  EXPECT_TRUE(
      text.ends_with("workspace:\n- workspace: List, inspect, create, and associate workspaces."));

  const Json graph = build_tool_catalog(std::string("graph"), std::nullopt);
  // Groups are sorted but their entries are not: graph stays before chart, as in the catalogue.
  EXPECT_EQ(render_tool_catalog(graph, std::nullopt),
            "Available tools (2):\n\ngraph:\n"
            "- graph: Inspect dependencies, impact, code health, complexity, cycles, and unused "
            "code.\n"
            "- chart: Render allowlisted workspace analytics charts on hosted deployments.");
}

TEST(ToolListing, LayoutChosenByExactFormat) {
  const Json catalog = build_tool_catalog(std::string("utility"), std::nullopt);
  const std::string grouped = render_tool_catalog(catalog, std::nullopt);
  // The format is matched exactly, without trimming or change of case, and these unmatched values
  // fall back to the grouped layout.
  for (const char* format : {"FULL", " full", "grouped", "other"}) {
    EXPECT_EQ(render_tool_catalog(catalog, std::string(format)), grouped) << format;
  }
  EXPECT_EQ(render_tool_catalog(catalog, std::string("full")),
            "Available tools (1):\n\nhelp [utility]\n"
            "  Discover tools, auth/billing state, runtime versions, workflow rules, and bundle "
            "metadata.\n"
            "  Actions: tools, auth, billing, version, workflow, editor_rules, enable_bundle, "
            "team_status\n"
            "  Key parameters: action, category, format\n"
            "  Example: help(action=\"tools\", format=\"full\")");
  const Json all = build_tool_catalog(std::nullopt, std::nullopt);
  EXPECT_EQ(render_tool_catalog(all, std::string("minimal")),
            "Available tools (23): init, context, search, answer, instruct, session, memory, "
            "graph, project, workspace, reminder, coordination, feed, integration, media, skill, "
            "capsule, qa, entity, vcs, chart, async_job, help");
}

TEST(ToolListing, NoMatchAndOddEntries) {
  EXPECT_EQ(
      render_tool_catalog(build_tool_catalog(std::string("Memory"), std::nullopt), std::nullopt),
      "No tools matched the requested category.");
  // An object without a tools list reads like an empty catalogue.
  EXPECT_EQ(render_tool_catalog(Json{{"format", "grouped"}}, std::nullopt),
            "No tools matched the requested category.");

  // Entries read with their fallbacks: wrong types, blank list items, an
  // empty example, and an entry that is no object at all.
  const Json odd = {{"tools", Json::array({Json{{"name", 5},
                                                {"category", "x"},
                                                {"actions", Json::array({" ", "go "})},
                                                {"key_parameters", "a, b"},
                                                {"example", ""}},
                                           Json{{"name", "bare"}, {"description", "Only this."}},
                                           "not an entry"})}};
  // An empty example still prints its line, while an absent one leaves the line out. The
  // key_parameters text is not a list and gives no line, and the blank action is dropped, leaving
  // go.
  EXPECT_EQ(render_tool_catalog(odd, std::string("full")),
            "Available tools (3):\n\n"
            "unknown [x]\n  No description provided.\n  Actions: go\n  Example: \n\n"
            "bare [other]\n  Only this.\n\n"
            "unknown [other]\n  No description provided.");
  // The minimal layout lists and counts just the entries with a usable name, so the total is 1
  // where the other layouts say 3.
  EXPECT_EQ(render_tool_catalog(odd, std::string("minimal")), "Available tools (1): bare");
  // Entries without a category are gathered under other, which sorts before x. Two empty lines
  // part the groups.
  EXPECT_EQ(render_tool_catalog(odd, std::nullopt),
            "Available tools (3):\n\nother:\n- bare: Only this.\n- unknown: No description "
            "provided.\n\n\nx:\n- unknown: No description provided.");
}

}  // namespace
}  // namespace qx::tools
