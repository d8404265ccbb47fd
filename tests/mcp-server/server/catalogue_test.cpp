/*
 * Turns tool definitions into the JSON a catalogue listing publishes and compares it with literal
 * values, for single entries, filtered walks and a sorted listing. Tests build a ToolDefinition
 * with the small helpers, wrap it as a RegisteredTool where a cursor is needed, and then read
 * entries until the cursor has none left. The cursor carries its own position, so calls with the
 * same cursor continue one walk, and a new walk needs a new cursor. It is given pointers to tools
 * held in the test's locals, so those must stay alive while it is read.
 */
#include "mcp-server/server/catalogue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/registration.hpp"

namespace qx::server {
namespace {

using nlohmann::json;
using tools::RegisteredTool;
using tools::ToolCategory;
using tools::ToolDefinition;

// The behaviour flags keep their defaults, which the expectations below take as off, so a test
// switches on just the flag it examines.
ToolDefinition definition(std::string name, ToolCategory category, std::string title = "Foo Bar") {
  ToolDefinition d;
  d.name = std::move(name);
  d.title = std::move(title);
  d.description = "Does foo.";
  d.category = category;
  return d;
}

// The last member stays null because these tools are listed here and never run.
RegisteredTool registered(ToolDefinition d) {
  return RegisteredTool{std::move(d), json{{"type", "object"}}, nullptr};
}

// Drains one cursor and keeps the order of delivery. The loop stops at the first empty result, so
// the vector is the whole filtered list, and a wrong order shows up as well as a missing name.
std::vector<std::string> names_through_cursor(const std::vector<const RegisteredTool*>& entries,
                                              std::optional<std::string> filter) {
  ToolCatalogueCursor cursor{entries, std::move(filter)};
  std::vector<std::string> names;
  while (auto entry = catalogue_entry_for_tool(cursor)) names.push_back((*entry)["name"]);
  return names;
}

TEST(CatalogueEntry, WholeEntryOfAToolWithAllFlagsOff) {
  const json entry = catalogue_entry(definition("graph_related", ToolCategory::Graph),
                                     json{{"type", "object"}, {"properties", json::object()}});
  // Keys in ascending byte order, metadataVersion a number, generic status.
  EXPECT_EQ(entry.dump(), R"({"_meta":{"quorvelantrix":{"icon":"\u232c","metadataVersion":1,)"
                          R"("safety":{"longRunning":false,"requiresConfirmation":false},)"
                          R"("status":{"completed":"Quorvelantrix \u2014 Foo Bar saved",)"
                          R"("in_progress":"Saving with Quorvelantrix \u2014 Foo Bar"}}},)"
                          R"("annotations":{"destructiveHint":false,"idempotentHint":false,)"
                          R"("openWorldHint":false,"readOnlyHint":false,"title":"Foo Bar"},)"
                          R"("category":"graph","description":"Does foo.",)"
                          R"("inputSchema":{"properties":{},"type":"object"},)"
                          R"("name":"graph_related","title":"Foo Bar"})"_json.dump());
}

TEST(CatalogueEntry, EachFlagLandsInItsOwnPlace) {
  // A pointer to member lets one loop set a different bool for each row. A new flag on the
  // definition needs a row here to be covered.
  struct Case {
    bool ToolDefinition::*flag;
    const char* pointer;  // where the flag is published
  };
  const Case cases[] = {
      {&ToolDefinition::read_only, "/annotations/readOnlyHint"},
      {&ToolDefinition::destructive, "/annotations/destructiveHint"},
      {&ToolDefinition::requires_confirmation, "/_meta/quorvelantrix/safety/requiresConfirmation"},
      {&ToolDefinition::idempotent, "/annotations/idempotentHint"},
      {&ToolDefinition::long_running, "/_meta/quorvelantrix/safety/longRunning"},
      {&ToolDefinition::open_world, "/annotations/openWorldHint"},
  };
  // The baseline that each row starts from. Comparing whole entries with it catches a flag that
  // also leaks into a second place, which a look at the flag's own path would miss.
  const json all_off = catalogue_entry(definition("x", ToolCategory::Utility), json::object());
  for (const Case& c : cases) {
    // Built afresh in each round, so exactly one flag is on at a time.
    ToolDefinition d = definition("x", ToolCategory::Utility);
    d.*(c.flag) = true;
    const json entry = catalogue_entry(d, json::object());
    const json::json_pointer where(c.pointer);
    EXPECT_EQ(entry.at(where), true) << c.pointer;
    // Nothing else changes, except the read-only hint's status form.
    json expected = all_off;
    // For the destructive row, for example, the expected entry is the baseline with
    // /annotations/destructiveHint turned from false to true and nothing else touched.
    expected[where] = true;
    // The read-only hint also picks the wording: "Saving with ..." and "... saved" become "Calling
    // ..." and "... complete", so the status object is replaced as a whole.
    if (c.flag == &ToolDefinition::read_only) {
      expected["/_meta/quorvelantrix/status"_json_pointer] =
          json{{"in_progress", "Calling Quorvelantrix \u2014 Foo Bar"},
               {"completed", "Quorvelantrix \u2014 Foo Bar complete"}};
    }
    EXPECT_EQ(entry, expected) << c.pointer;
  }
}

TEST(CatalogueEntry, ProductMetadataUsesTheTitleTableAndGlyph) {
  ToolDefinition d = definition("memory", ToolCategory::Memory, "Memory");
  // The declared facts bring in memory's own titles; with the title alone the status would take
  // the generic form. The name has to be a declared one, since the returned pointer is
  // dereferenced directly.
  d.facts = tools::find_declared_tool("memory")->facts;
  const json meta = tool_product_metadata(d);
  EXPECT_EQ(meta["icon"], "\u232C");
  EXPECT_EQ(meta["status"]["in_progress"], "Saving in Quorvelantrix memory");
  EXPECT_EQ(meta["status"]["actions"]["create_doc"], "Saving doc to Quorvelantrix");
  EXPECT_TRUE(meta["metadataVersion"].is_number_integer());

  // Only the name changes. The icon follows it, while the annotation title still comes from
  // d.title and stays "Memory".
  d.name = "session_capture_lesson";
  EXPECT_EQ(tool_product_metadata(d)["icon"], "\u2605");
  EXPECT_EQ(tool_annotations_object(d)["title"], "Memory");
}

TEST(CatalogueEntry, AliasesAreSeparateEntriesWithTheSameContent) {
  ToolDefinition d = definition("chart", ToolCategory::Utility, "Chart");
  d.read_only = true;
  const RegisteredTool chart = registered(d);
  // registered() took its definition by value, so renaming d here leaves the first tool as
  // "chart".
  d.name = "vexal_chart";
  const RegisteredTool vexal = registered(d);
  const std::vector<const RegisteredTool*> list{&chart, &vexal};
  ToolCatalogueCursor cursor{list, std::nullopt};
  const auto a = catalogue_entry_for_tool(cursor);
  const auto b = catalogue_entry_for_tool(cursor);
  // Both results must hold an entry before they are dereferenced below; the third call then shows
  // that the walk ends after two.
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(catalogue_entry_for_tool(cursor));
  EXPECT_EQ((*a)["name"], "chart");
  EXPECT_EQ((*b)["name"], "vexal_chart");
  for (const char* key : {"title", "description", "annotations", "inputSchema", "category"}) {
    EXPECT_EQ((*a)[key], (*b)[key]) << key;
  }
  // Under _meta just the status is compared, because the icon is derived from the name and the two
  // names differ.
  EXPECT_EQ((*a)["_meta"]["quorvelantrix"]["status"], (*b)["_meta"]["quorvelantrix"]["status"]);
}

TEST(CatalogueCursor, CategoryFilter) {
  const RegisteredTool session = registered(definition("session", ToolCategory::Session));
  const RegisteredTool ask = registered(definition("ask", ToolCategory::Ai));
  const RegisteredTool remind = registered(definition("reminder", ToolCategory::Reminders));
  const RegisteredTool answer = registered(definition("answer", ToolCategory::Ai));
  const RegisteredTool help = registered(definition("help", ToolCategory::Utility));
  // The null slot sits in the middle on purpose: the cursor has to step over it, not stop, or the
  // three tools after it would be lost.
  const std::vector<const RegisteredTool*> list{&session, &ask, nullptr, &remind, &answer, &help};

  using Names = std::vector<std::string>;
  EXPECT_EQ(names_through_cursor(list, std::nullopt),
            (Names{"session", "ask", "reminder", "answer", "help"}));
  EXPECT_EQ(names_through_cursor(list, "AI"), (Names{"ask", "answer"}));
  EXPECT_EQ(names_through_cursor(list, "ai"), (Names{"ask", "answer"}));
  // "reminder" is the name of a listed tool but not a category label. The filter looks at the
  // label "reminders" and needs all of it, not a prefix.
  EXPECT_EQ(names_through_cursor(list, "reminder"), Names{});
  EXPECT_EQ(names_through_cursor(list, "REMINDERS"), Names{"reminder"});
  // No router tool is in this list, so "meta" and "router" both find nothing; that "meta" stands
  // for router is checked in the next test.
  EXPECT_EQ(names_through_cursor(list, "meta"), Names{});
  EXPECT_EQ(names_through_cursor(list, "router"), Names{});
  EXPECT_EQ(names_through_cursor(list, ""), Names{});
  EXPECT_EQ(names_through_cursor({}, std::nullopt), Names{});
}

TEST(CatalogueCursor, CategoryLabelsAndMatching) {
  // The position in this array is the enumerator's numeric value, so a category inserted in the
  // middle of the enum shifts the labels after it and must be inserted here too.
  const char* labels[] = {"session", "search",    "memory",       "graph",   "workspace", "project",
                          "ai",      "reminders", "integrations", "utility", "router"};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(catalogue_category(static_cast<ToolCategory>(i)), labels[i]);
  }
  EXPECT_TRUE(catalogue_category_matches("Meta", "router"));
  EXPECT_TRUE(catalogue_category_matches("ROUTER", "router"));
  EXPECT_FALSE(catalogue_category_matches("meta", "utility"));
  // Only ASCII letters fold.
  EXPECT_FALSE(catalogue_category_matches("S\u00C9SSION", "s\u00E9ssion"));
}

TEST(CatalogueEntry, RouterEntryAndSortedListing) {
  ToolDefinition op = definition("tool_search", ToolCategory::Router, "Tool search");
  op.read_only = true;
  const json router = catalogue_entry(op, json{{"type", "object"}});
  EXPECT_EQ(router["category"], "router");
  EXPECT_EQ(router["_meta"]["quorvelantrix"]["icon"], "\u2315");
  EXPECT_TRUE(router["annotations"]["readOnlyHint"]);

  // The numbers under "n" tell the two "memory" entries apart after sorting. The router entry has
  // no "n", so it appears as its plain name.
  std::vector<json> entries = {
      json{{"name", "memory"}, {"n", 1}},
      json{{"name", "Zeta"}, {"n", 2}},
      router,
      json{{"name", "memory"}, {"n", 3}},
      json{{"name", "_meta"}, {"n", 4}},
      json{{"name", "alpha"}, {"n", 5}},
  };
  // The first bytes decide here: "Z" is 0x5A, "_" is 0x5F and "a" is 0x61. The sort must also be
  // stable, or memory3 could come before memory1.
  sort_catalogue(entries);
  std::vector<std::string> order;
  for (const json& e : entries) {
    // Reading a missing key through a const json is not allowed, so contains() has to come first.
    order.push_back(e["name"].get<std::string>() +
                    (e.contains("n") ? std::to_string(e["n"].get<int>()) : ""));
  }
  // Byte order: upper case before "_" before lower case; equal names keep
  // their order.
  EXPECT_EQ(order, (std::vector<std::string>{"Zeta2", "_meta4", "alpha5", "memory1", "memory3",
                                             "tool_search"}));
}

}  // namespace
}  // namespace qx::server
