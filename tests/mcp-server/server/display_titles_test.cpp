/*
 * Checks the words and the glyph shown for a tool while it runs and after it finishes. A
 * definition is assembled from a name's declared facts plus a given title and read-only hint, then
 * passed to the display functions. Tools with titles of their own use those, and the others get a
 * generic sentence built from the title and the hint. A call's title is narrowed further by its
 * "action" argument, while the glyph depends on the name alone.
 */
#include "mcp-server/server/display_titles.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/registration.hpp"

namespace qx::server {
namespace {

using nlohmann::json;

// The definition a tool of this name carries: its declared facts (none for
// a name no tool declares) with the given title and read-only hint.
tools::ToolDefinition declared(std::string_view name, std::string title, bool read_only) {
  tools::ToolDefinition d;
  // An undeclared name leaves the facts at their defaults, which leads to the generic wording.
  if (const tools::ToolDeclaration* found = tools::find_declared_tool(name)) d.facts = found->facts;
  d.name = std::string(name);
  d.title = std::move(title);
  d.read_only = read_only;
  return d;
}

// Has the same name as the function under test and hides it inside this unnamed namespace, so the
// server:: qualifier is needed to reach the real one. The same holds for call_display_title below.
json tool_display_info(std::string_view name, std::string title, bool read_only) {
  return server::tool_display_info(declared(name, std::move(title), read_only));
}

std::string call_display_title(std::string_view name, std::string title, bool read_only,
                               const json& arguments) {
  return server::call_display_title(declared(name, std::move(title), read_only), arguments);
}

TEST(ToolDisplayInfo, TableRowsWithAndWithoutActions) {
  // The title says "Ignored" because a tool with its own titles must not let the passed title or
  // the hint show through.
  const json memory = tool_display_info("memory", "Ignored", false);
  EXPECT_EQ(memory["in_progress"], "Saving in Quorvelantrix memory");
  EXPECT_EQ(memory["completed"], "Saved to Quorvelantrix memory");
  ASSERT_TRUE(memory["actions"].is_object());
  // The exact count makes an added or dropped action fail here, even one whose wording no test
  // spells out.
  EXPECT_EQ(memory["actions"].size(), 49u);
  EXPECT_EQ(memory["actions"]["create_task"], "Saving task to Quorvelantrix");
  EXPECT_EQ(memory["actions"]["team_docs"], "Listing team docs in Quorvelantrix");

  const json qa = tool_display_info("qa", "Ignored", true);
  // Comparing the whole object also proves that "actions" is absent.
  EXPECT_EQ(qa, json::parse(R"({"in_progress":"Asking Quorvelantrix Q&A",)"
                            R"("completed":"Quorvelantrix Q&A complete"})"));

  struct Row {
    const char* name;
    std::size_t actions;  // 0: no "actions" key
  };
  const Row rows[] = {{"session", 21},    {"workspace", 4}, {"project", 8},   {"vcs", 6},
                      {"integration", 6}, {"reminder", 5},  {"feed", 17},     {"instruct", 8},
                      {"entity", 5},      {"media", 6},     {"skill", 7},     {"capsule", 7},
                      {"context", 0},     {"init", 0},      {"search", 0},    {"graph", 0},
                      {"help", 0},        {"chart", 0},     {"async_job", 0}, {"capture_plan", 0}};
  for (const Row& row : rows) {
    const json info = tool_display_info(row.name, "T", true);
    // A tool without actions must lack the key altogether; an empty object would fail. The size is
    // read only for rows that expect the key, because a const json must not be indexed with a
    // missing one.
    EXPECT_EQ(info.contains("actions"), row.actions > 0) << row.name;
    if (row.actions > 0) {
      EXPECT_EQ(info["actions"].size(), row.actions) << row.name;
    }
  }
}

TEST(ToolDisplayInfo, AliasesShareTitles) {
  // The two sides differ in title and hint as well as in name, so equality shows that both names
  // lead to the same titles and that neither other input matters.
  EXPECT_EQ(tool_display_info("chart", "A", true), tool_display_info("vexal_chart", "B", false));
  EXPECT_EQ(tool_display_info("async_job", "A", true), tool_display_info("vexal_job", "B", false));
  EXPECT_EQ(tool_display_info("vexal_job", "", true)["completed"],
            "Quorvelantrix async job complete");
}

TEST(ToolDisplayInfo, GenericFormFollowsTheReadOnlyHint) {
  // graph_related has no titles of its own, so the hint picks the verbs: true gives "Calling" and
  // "complete", false gives "Saving with" and "saved".
  EXPECT_EQ(tool_display_info("graph_related", "Foo Bar", true),
            json::parse(R"({"in_progress":"Calling Quorvelantrix \u2014 Foo Bar",)"
                        R"("completed":"Quorvelantrix \u2014 Foo Bar complete"})"));
  EXPECT_EQ(tool_display_info("graph_related", "Foo Bar", false),
            json::parse(R"({"in_progress":"Saving with Quorvelantrix \u2014 Foo Bar",)"
                        R"("completed":"Quorvelantrix \u2014 Foo Bar saved"})"));
  // Declaring no titles, or declared by no tool (names match case-sensitively).
  for (const char* name : {"answer", "coordination", "Memory", "memory ", ""}) {
    EXPECT_EQ(tool_display_info(name, "X", true)["in_progress"], "Calling Quorvelantrix \u2014 X")
        << name;
  }
}

TEST(CallDisplayTitle, ActionSelection) {
  // The arguments are JSON text so that a row can hold any kind of value, including null, an array
  // or a lone string, none of which may be searched for an action as if it were an object.
  struct Case {
    const char* name;
    bool read_only;
    const char* arguments;
    const char* expected;
  };
  // The choice falls back in steps: the action's title, then the tool's in-progress title, then
  // the generic sentence. For memory, "create_task" stops at the first step and the number 7 at
  // the second; projects_list reaches the third, where the hint decides the verb.
  const Case cases[] = {
      {"memory", false, R"({"action":"create_task"})", "Saving task to Quorvelantrix"},
      {"memory", false, R"({"action":"no_such_action"})", "Saving in Quorvelantrix memory"},
      {"memory", false, R"({"action":7})", "Saving in Quorvelantrix memory"},
      {"memory", false, R"({"action":null})", "Saving in Quorvelantrix memory"},
      {"memory", false, R"({})", "Saving in Quorvelantrix memory"},
      {"memory", false, "null", "Saving in Quorvelantrix memory"},
      {"memory", false, R"(["create_task"])", "Saving in Quorvelantrix memory"},
      {"memory", false, R"("create_task")", "Saving in Quorvelantrix memory"},
      // Action words are compared exactly.
      {"memory", false, R"({"action":" create_task"})", "Saving in Quorvelantrix memory"},
      {"memory", false, R"({"action":"CREATE_TASK"})", "Saving in Quorvelantrix memory"},
      {"qa", true, R"({"action":"create"})", "Asking Quorvelantrix Q&A"},
      {"session", false, R"({"action":"restore_context"})", "Restoring Quorvelantrix context"},
      {"feed", false, R"({"action":"ground"})", "Grounding from Quorvelantrix feeds"},
      {"project", false, R"({"action":"ingest_local"})",
       "Ingesting local files into Quorvelantrix"},
      {"capsule", false, R"({"action":"import"})", "Importing Quorvelantrix capsule"},
      {"instruct", false, R"({"action":"verify"})", "Verifying Quorvelantrix instructions"},
      {"projects_list", true, R"({"action":"list"})", "Calling Quorvelantrix \u2014 T"},
      {"projects_list", false, R"({})", "Saving with Quorvelantrix \u2014 T"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_display_title(c.name, "T", c.read_only, json::parse(c.arguments)), c.expected)
        << c.name << " " << c.arguments;
  }
}

TEST(CallDisplayTitle, AgreesWithTheDisplayInfoForEveryAction) {
  // Lists just the tools that have an "actions" object, because the const lookup below needs the
  // key to exist.
  for (const char* name : {"session", "memory", "workspace", "project", "vcs", "integration",
                           "reminder", "feed", "instruct", "entity", "media", "skill", "capsule"}) {
    // Kept in a named variable because the loop walks over references into it; a temporary could
    // be gone before the first step.
    const json info = tool_display_info(name, "T", false);
    // Takes the actions from the display info itself, so a newly added action is covered without a
    // change here, and the two functions cannot drift apart.
    for (const auto& [action, title] : info["actions"].items()) {
      EXPECT_EQ(call_display_title(name, "T", false, json{{"action", action}}), title.get<std::string>())
          << name << "." << action;
    }
  }
}

TEST(ToolGlyph, FirstTwoWordsAgainstTheOrderedTable) {
  struct Case {
    const char* name;
    const char* glyph;
  };
  // Words are split at underscores and just the first two are looked up. In "a_b_save" the word
  // "save" is third and the default glyph stays, while in "_save" it is within reach. Case
  // matters, so "Memory_Create" gets the default too. Where both words have a row, the order of
  // the table decides and not the order in the name, which is why "import_export" and
  // "export_import" share a glyph.
  const Case cases[] = {
      {"memory", "\u232C"},
      {"memory_create_task", "\u2295"},
      {"session_capture_lesson", "\u2605"},
      {"session_get_lessons", "\u25B8"},
      {"tool_search", "\u2315"},
      {"get", "\u25B8"},
      {"graph_related", "\u232C"},
      {"a_b_save", "\u232C"},
      {"_save", "\u2295"},
      {"save_", "\u2295"},
      {"", "\u232C"},
      {"_", "\u232C"},
      // An earlier table row wins whichever word it matches.
      {"import_export", "\u21E3"},
      {"export_import", "\u21E3"},
      {"search_recall", "\u2315"},
      {"recall_search", "\u2315"},
      {"session_restore_context", "\u27F2"},
      {"memory_complete_todo", "\u2713"},
      {"project_ingest", "\u21E3"},
      {"project_index", "\u229E"},
      {"skill_run", "\u25B6"},
      {"vcs_link", "\u27F7"},
      {"vcs_sync", "\u27F7"},
      {"memory_update_doc", "\u21BB"},
      {"memory_delete_doc", "\u2296"},
      {"projects_list", "\u2630"},
      {"Memory_Create", "\u232C"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_glyph(c.name), c.glyph) << c.name;
}

}  // namespace
}  // namespace qx::server
