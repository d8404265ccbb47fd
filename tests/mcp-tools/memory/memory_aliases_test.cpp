/*
 * Checks the alias tools that stand in front of the memory tool, each fixed to one action.
 * build_memory_alias_tools wraps a given memory tool, here a fake that records its calls and last
 * arguments. The first tests compare names, flags and schemas with tables. The later ones call an
 * alias and look at what reached the fake: the caller's arguments with the action filled in, or
 * nothing at all when the input is refused.
 */
#include "mcp-tools/domains/memory/memory_aliases.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/fake_tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using testing::FakeTool;

// Returns a shared pointer and not a reference because some callers pass a temporary vector; the
// copy keeps the alias alive after that vector is gone. An unknown name gives null.
std::shared_ptr<BoundTool> alias_named(const std::vector<std::shared_ptr<BoundTool>>& aliases,
                                       std::string_view name) {
  for (const auto& a : aliases) {
    if (a->definition().name == name) return a;
  }
  return nullptr;
}

TEST(MemoryAliases, NamesActionsAndRequiredProperties) {
  struct Row {
    std::string name;
    std::string action;
    std::vector<std::string> required;
    bool destructive;
  };
  // Rows stand in registration order and are matched by index, so a new alias needs its row at the
  // same position. The destructive column is true for the updates and the delete, and false for
  // the creates and complete_todo.
  const std::vector<Row> rows = {
      {"memory_create_doc", "create_doc", {"title", "content"}, false},
      {"memory_update_doc", "update_doc", {"doc_id"}, true},
      {"memory_delete_doc", "delete_doc", {"doc_id"}, true},
      {"memory_create_task", "create_task", {"title", "workspace_id"}, false},
      {"memory_update_task", "update_task", {"task_id", "workspace_id"}, true},
      {"memory_create_todo", "create_todo", {"title"}, false},
      {"memory_complete_todo", "complete_todo", {"todo_id"}, false},
      {"memory_create_event", "create_event", {"title"}, false},
  };
  const auto aliases = build_memory_alias_tools(testing::fake_tool("memory"));
  // Must stop the test on a mismatch, because the loop indexes aliases by row number.
  ASSERT_EQ(aliases.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const BoundTool& alias = *aliases[i];  // registration order
    EXPECT_EQ(alias.definition().name, row.name);
    ASSERT_NE(alias.handler_as<MemoryAlias>(), nullptr);
    EXPECT_EQ(alias.handler_as<MemoryAlias>()->action, row.action);
    // Standard toolset, consolidated surface, titles of its own.
    EXPECT_EQ(alias.definition().facts.surfaces.toolset, types::Toolset::Standard);
    EXPECT_TRUE(alias.definition().facts.surfaces.consolidated);
    EXPECT_FALSE(alias.definition().facts.surfaces.core);
    EXPECT_NE(alias.definition().facts.titles, nullptr);
    EXPECT_EQ(alias.definition().category, ToolCategory::Memory) << row.name;
    EXPECT_EQ(alias.definition().destructive, row.destructive) << row.name;
    // Every alias asks for confirmation, including those not marked destructive.
    EXPECT_TRUE(alias.definition().requires_confirmation && alias.definition().open_world)
        << row.name;
    EXPECT_FALSE(alias.definition().read_only || alias.definition().idempotent) << row.name;
    // The description names the action it stands for.
    EXPECT_NE(alias.definition().description.find("memory(action=\"" + row.action + "\")"),
              std::string::npos)
        << row.name;
    const json schema = alias.input_schema();
    EXPECT_EQ(schema["type"], "object") << row.name;
    // JSON arrays compare in order, so the required names must be declared in the sequence the row
    // gives.
    EXPECT_EQ(schema["required"], json(row.required)) << row.name;
    // A name that is required but not declared under properties would give callers a schema they
    // cannot follow.
    for (const auto& r : row.required) EXPECT_TRUE(schema["properties"].contains(r)) << r;
  }
}

TEST(MemoryAliases, DeleteDocSchema) {
  const auto aliases = build_memory_alias_tools(testing::fake_tool("memory"));
  const auto del = alias_named(aliases, "memory_delete_doc");
  ASSERT_NE(del, nullptr);
  // Compares the whole schema, so an added property or a changed description fails here. The order
  // of object members does not matter to the comparison.
  EXPECT_EQ(del->input_schema(), json::parse(R"({
    "type": "object",
    "description": "Delete a doc from Quorvelantrix memory",
    "properties": {"doc_id": {"type": "string", "description": "Doc ID"}},
    "required": ["doc_id"]
  })"));
  EXPECT_EQ(del->definition().title, "Delete doc in Quorvelantrix");
}

TEST(MemoryAliases, CreateTaskSchemaKeepsFormatsAndEnumerations) {
  const auto aliases = build_memory_alias_tools(testing::fake_tool("memory"));
  const json props = alias_named(aliases, "memory_create_task")->input_schema()["properties"];
  EXPECT_EQ(props["workspace_id"],
            json({{"type", "string"},
                  {"format", "uuid"},
                  {"description", "REQUIRED. Exact workspace ID returned by init/context."}}));
  EXPECT_EQ(props["task_status"]["enum"],
            json({"pending", "in_progress", "completed", "blocked", "cancelled"}));
  // value() returns the fallback "" when "format" is absent: plan_step_id is not declared as a
  // UUID, while workspace_id above is.
  EXPECT_EQ(props["plan_step_id"].value("format", ""), "");
  const json event = alias_named(aliases, "memory_create_event")->input_schema()["properties"];
  // Only the sizes of the two long enumerations are checked, so adding or removing a word means
  // changing the number here.
  EXPECT_EQ(event["event_type"]["enum"].size(), 27u);
  const json doc = alias_named(aliases, "memory_create_doc")->input_schema()["properties"];
  EXPECT_EQ(doc["doc_type"]["enum"].size(), 22u);
  EXPECT_EQ(doc["is_personal"], json({{"type", "boolean"}, {"description", "Mark as personal"}}));
}

TEST(MemoryAliases, CallRunsMemoryWithTheAliasAction) {
  auto memory = testing::fake_tool("memory");
  // Echoes the arguments it received, which lets the test tie the reply text to what the alias
  // sent.
  memory->handler = [](json args) {
    return ToolOutcome(testing::text_result("memory saw " + args.dump()));
  };
  const auto complete = alias_named(build_memory_alias_tools(memory), "memory_complete_todo");

  // The caller's arguments pass through; a caller's own action is replaced.
  auto outcome = complete->call({{"todo_id", "5f0c"}, {"action", "list_todos"}, {"note", {1, 2}}});
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(memory->calls, 1);
  EXPECT_EQ(memory->last_arguments,
            json({{"todo_id", "5f0c"}, {"action", "complete_todo"}, {"note", {1, 2}}}));
  ASSERT_EQ(outcome->content.size(), 1u);
  EXPECT_EQ(std::get<types::ContentItem::Text>(outcome->content[0].item).text,
            "memory saw " + memory->last_arguments.dump());

  // Null is an empty object.
  ASSERT_TRUE(complete->call(nullptr).ok());
  EXPECT_EQ(memory->last_arguments, json({{"action", "complete_todo"}}));

  // The memory tool's failure comes back unchanged.
  memory->handler = [](json) {
    return ToolOutcome(
        err(types::ClientError(types::ClientError::Validation{"todo_id is required"})));
  };
  auto failed = complete->call(json::object());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), types::ClientErrorKind::Validation);
  EXPECT_EQ(types::to_string(failed.error()), "Validation error: todo_id is required");
}

TEST(MemoryAliases, NonObjectArgumentsAreRefusedBeforeMemoryRuns) {
  auto memory = testing::fake_tool("memory");
  const auto event = alias_named(build_memory_alias_tools(memory), "memory_create_event");
  // Integer and floating values are both reported as "number". Null is missing from the table
  // because it is accepted as an empty object.
  const std::pair<json, std::string> cases[] = {
      {json("title"), "string"}, {json::array({1}), "array"}, {json(true), "boolean"},
      {json(4), "number"},       {json(-4.5), "number"},
  };
  for (const auto& [value, kind] : cases) {
    auto outcome = event->call(value);
    ASSERT_FALSE(outcome.ok()) << value;
    EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::Validation);
    EXPECT_EQ(types::to_string(outcome.error()),
              "Validation error: memory alias `create_event` expects an object input, got " + kind);
  }
  // The refusals come from the alias itself: the memory tool was not called for any of the values.
  EXPECT_EQ(memory->calls, 0);
}

}  // namespace
}  // namespace qx::tools
