// The three workspace tools' records, schemas and definitions, and the
// routing of the `workspace` tool's action word.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/workspace/actions.hpp"
#include "mcp-tools/domains/workspace/dispatch.hpp"
#include "mcp-tools/domains/workspace/input.hpp"
#include "mcp-tools/domains/workspace/legacy_tools.hpp"
#include "mcp-tools/domains/workspace/tool.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

template <class T>
std::string wsi_decode_error(const char* text) {
  auto decoded = types::json::from_value<T>(json::parse(text));
  return decoded ? std::string("<decoded>") : decoded.error().message;
}

TEST(WorkspaceInputDecoding, RefusalsCarryTheDecoderText) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  const Case cases[] = {
      {R"({})", "missing field `action`"},
      {R"({"workspace_id":"x"})", "missing field `action`"},
      {R"({"action":null})", "invalid type: null, expected a string"},
      {R"({"action":"get","workspace_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"action":"list","page":"2"})", R"(invalid type: string "2", expected i64)"},
      {R"({"action":"list","page":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"action":"list","page_size":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"action":"bootstrap","auto_index":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"action":"index_settings","allowed_machines":"m1"})",
       R"(invalid type: string "m1", expected a sequence)"},
      {R"({"action":"index_settings","allowed_machines":["m1",2]})",
       "invalid type: integer `2`, expected a string"},
      {R"(["list"])", "invalid length 1, expected struct WorkspaceInput with 16 elements"},
      {R"(["list",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 17, expected fewer elements in array"},
      {R"("list")", R"(invalid type: string "list", expected struct WorkspaceInput)"},
      {R"(5)", "invalid type: integer `5`, expected struct WorkspaceInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto decoded = workspace_input_from_value(json::parse(c.arguments));
    ASSERT_FALSE(decoded.ok());
    const auto* validation = decoded.error().get<types::ClientError::Validation>();
    ASSERT_NE(validation, nullptr);
    EXPECT_EQ(validation->text, c.message);
  }
}

TEST(WorkspaceInputDecoding, ValuesAreKeptAsSent) {
  auto object = workspace_input_from_value(json::parse(R"({
      "action":" GeT ","name":"  n ","workspace_id":"","page":-3,"page_size":0,
      "auto_index":false,"allowed_machines":[],"max_machines":0,"branch_policy":"other",
      "conflict_resolution":"","Workspace_Id":"ignored","extra":{"x":1},"folder_path":null})"));
  ASSERT_TRUE(object.ok()) << types::to_string(object.error());
  EXPECT_EQ(object->action, " GeT ");
  EXPECT_EQ(object->name, "  n ");
  EXPECT_EQ(object->workspace_id, "");
  EXPECT_EQ(object->page, -3);
  EXPECT_EQ(object->page_size, 0);
  EXPECT_EQ(object->auto_index, false);
  EXPECT_EQ(object->allowed_machines, std::vector<std::string>{});
  EXPECT_EQ(object->max_machines, 0);
  EXPECT_EQ(object->branch_policy, "other");
  EXPECT_EQ(object->conflict_resolution, "");
  EXPECT_FALSE(object->folder_path.has_value());
  EXPECT_FALSE(object->description.has_value());

  // The array form: every field in declaration order.
  auto array = workspace_input_from_value(json::parse(
      R"(["bootstrap","n","d","w",1,2,"/f","wn","hint",true,false,true,["a"],3,"newest_wins","manual"])"));
  ASSERT_TRUE(array.ok()) << types::to_string(array.error());
  EXPECT_EQ(array->action, "bootstrap");
  EXPECT_EQ(array->name, "n");
  EXPECT_EQ(array->description, "d");
  EXPECT_EQ(array->workspace_id, "w");
  EXPECT_EQ(array->page, 1);
  EXPECT_EQ(array->page_size, 2);
  EXPECT_EQ(array->folder_path, "/f");
  EXPECT_EQ(array->workspace_name, "wn");
  EXPECT_EQ(array->context_hint, "hint");
  EXPECT_EQ(array->auto_index, true);
  EXPECT_EQ(array->generate_editor_rules, false);
  EXPECT_EQ(array->auto_sync_enabled, true);
  EXPECT_EQ(array->allowed_machines, std::vector<std::string>{"a"});
  EXPECT_EQ(array->max_machines, 3);
  EXPECT_EQ(array->branch_policy, "newest_wins");
  EXPECT_EQ(array->conflict_resolution, "manual");
}

TEST(WorkspaceInputDecoding, LegacyRecords) {
  struct Case {
    bool list;  // else create
    const char* arguments;
    const char* message;  // "<decoded>" when accepted
  };
  const Case cases[] = {
      {true, R"({})", "<decoded>"},
      {true, R"([null,null])", "<decoded>"},
      {true, R"({"page":"2"})", R"(invalid type: string "2", expected i64)"},
      {true, R"({"page":2.0})", "invalid type: floating point `2.0`, expected i64"},
      {true, R"({"page":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {true, R"([1])", "invalid length 1, expected struct WorkspacesListInput with 2 elements"},
      {true, R"([1,2,3])", "invalid length 3, expected fewer elements in array"},
      {true, R"(true)", "invalid type: boolean `true`, expected struct WorkspacesListInput"},
      {false, R"({"description":"d"})", "missing field `name`"},
      {false, R"(["n",null])", "<decoded>"},
      {false, R"(["n"])", "invalid length 1, expected struct WorkspacesCreateInput with 2 elements"},
      {false, R"(["n",null,3])", "invalid length 3, expected fewer elements in array"},
      {false, R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {false, R"("n")", R"(invalid type: string "n", expected struct WorkspacesCreateInput)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(c.list ? wsi_decode_error<WorkspacesListInput>(c.arguments)
                     : wsi_decode_error<WorkspacesCreateInput>(c.arguments),
              c.message);
  }
  auto page = types::json::from_value<WorkspacesListInput>(json::parse(R"({"page_size":-1})"));
  ASSERT_TRUE(page.ok());
  EXPECT_FALSE(page->page.has_value());
  EXPECT_EQ(page->page_size, -1);
}

TEST(WorkspaceToolSchemas, WorkspaceSchemaListsSixteenProperties) {
  const json schema =
      input_schema_of(WORKSPACE_TOOL.input(), WORKSPACE_TOOL.schema_description);
  const json string_type = {{"type", "string"}};
  const json expected = {
      {"type", "object"},
      {"description", "Workspace operations"},
      {"required", {"action"}},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"description", "Operation to perform"},
          {"enum",
           {"list", "get", "create", "delete", "associate", "bootstrap", "team_members",
            "index_settings"}}}},
        {"name", {{"type", "string"}, {"description", "Workspace name (for create)"}}},
        {"description",
         {{"type", "string"}, {"description", "Workspace description (for create/bootstrap)"}}},
        {"workspace_id",
         {{"type", "string"}, {"format", "uuid"}, {"description", "Workspace ID"}}},
        {"page", {{"type", "integer"}, {"description", "Page number (for list/team_members)"}}},
        {"page_size",
         {{"type", "integer"}, {"description", "Results per page (for list/team_members)"}}},
        {"folder_path",
         {{"type", "string"},
          {"description", "Absolute path to folder (for associate/bootstrap)"}}},
        {"workspace_name",
         {{"type", "string"}, {"description", "Workspace name (for bootstrap)"}}},
        {"context_hint",
         {{"type", "string"},
          {"description", "Context hint for semantic search (for bootstrap)"}}},
        {"auto_index",
         {{"type", "boolean"},
          {"description", "Automatically index on creation (for bootstrap)"}}},
        {"generate_editor_rules",
         {{"type", "boolean"}, {"description", "Generate AI editor rules (for bootstrap)"}}},
        {"auto_sync_enabled",
         {{"type", "boolean"},
          {"description", "Enable auto-sync from all machines (for index_settings)"}}},
        {"allowed_machines",
         {{"type", "array"},
          {"items", string_type},
          {"description", "List of allowed machine IDs (for index_settings)"}}},
        {"max_machines",
         {{"type", "integer"},
          {"description", "Maximum machines allowed to index (for index_settings)"}}},
        {"branch_policy",
         {{"type", "string"},
          {"description", "Branch priority policy"},
          {"enum", {"default_branch_wins", "newest_wins", "feature_branch_wins"}}}},
        {"conflict_resolution",
         {{"type", "string"},
          {"description", "How to resolve conflicts"},
          {"enum", {"newest_timestamp", "default_branch", "manual"}}}}}}};
  EXPECT_EQ(schema, expected);
  // Published in declaration order, which is also the array form's.
  const auto& record = types::json::record_of<WorkspaceInput>();
  ASSERT_EQ(record.fields.size(), 16u);
  const char* names[] = {"action",          "name",
                         "description",     "workspace_id",
                         "page",            "page_size",
                         "folder_path",     "workspace_name",
                         "context_hint",    "auto_index",
                         "generate_editor_rules", "auto_sync_enabled",
                         "allowed_machines", "max_machines",
                         "branch_policy",   "conflict_resolution"};
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(record.fields[i].name, names[i]);
}

TEST(WorkspaceToolSchemas, LegacySchemas) {
  EXPECT_EQ(input_schema_of(WORKSPACES_LIST_TOOL.input(), WORKSPACES_LIST_TOOL.schema_description),
            (json{{"type", "object"},
                  {"description", "List workspaces"},
                  {"properties",
                   {{"page", {{"type", "integer"}, {"description", "Page number"}}},
                    {"page_size", {{"type", "integer"}, {"description", "Results per page"}}}}}}));
  EXPECT_EQ(
      input_schema_of(WORKSPACES_CREATE_TOOL.input(), WORKSPACES_CREATE_TOOL.schema_description),
      (json{{"type", "object"},
            {"description", "Create a workspace"},
            {"required", {"name"}},
            {"properties",
             {{"name", {{"type", "string"}, {"description", "Workspace name"}}},
              {"description", {{"type", "string"}, {"description", "Workspace description"}}}}}}));
}

TEST(WorkspaceToolSchemas, Definitions) {
  struct Case {
    const ToolDeclaration* declaration;
    const char* name;
    const char* title;
    // readOnly, destructive, confirmation, idempotent, long-running, open-world
    bool flags[6];
    types::Toolset toolset;
    bool core;
  };
  const Case cases[] = {
      {&WORKSPACE_TOOL, "workspace", "Workspace Operations",
       {false, true, true, false, false, true}, types::Toolset::Light, true},
      {&WORKSPACES_LIST_TOOL, "workspaces_list", "List Workspaces",
       {true, false, false, true, false, true}, types::Toolset::Light, false},
      {&WORKSPACES_CREATE_TOOL, "workspaces_create", "Create Workspace",
       {false, false, true, false, false, true}, types::Toolset::Standard, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolDefinition d = definition_of(*c.declaration);
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(d.title, c.title);
    const bool flags[6] = {d.read_only,  d.destructive,  d.requires_confirmation,
                           d.idempotent, d.long_running, d.open_world};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(flags[i], c.flags[i]) << i;
    EXPECT_EQ(d.category, ToolCategory::Workspace);
    EXPECT_EQ(d.facts.surfaces.toolset, c.toolset);
    EXPECT_EQ(d.facts.surfaces.core, c.core);
    EXPECT_EQ(d.facts.surfaces.consolidated, c.core);
    ASSERT_EQ(d.facts.surfaces.bundles.size(), 1u);
    EXPECT_EQ(d.facts.surfaces.bundles[0], "workspace");
  }
  EXPECT_EQ(definition_of(WORKSPACE_TOOL).description,
            "Workspace management. Actions: list, get, create, associate (link folder to "
            "workspace), bootstrap (create workspace and initialize), team_members (list members "
            "with access), index_settings (get/update multi-machine sync settings - admin only).");
  EXPECT_EQ(definition_of(WORKSPACES_LIST_TOOL).description,
            "List all workspaces you have access to.");
  EXPECT_EQ(definition_of(WORKSPACES_CREATE_TOOL).description, "Create a new workspace.");
  ASSERT_NE(WORKSPACE_TOOL.facts.titles, nullptr);
  EXPECT_EQ(WORKSPACE_TOOL.facts.titles->in_progress, "Updating Quorvelantrix workspace");
  ASSERT_NE(WORKSPACE_TOOL.facts.card, nullptr);
  EXPECT_EQ(WORKSPACE_TOOL.facts.card->latency_class, "fast");
}

TEST(WorkspaceDispatch, ActionWords) {
  struct Case {
    const char* action;
    std::optional<WorkspaceAction> routed;
  };
  const Case cases[] = {
      {"list", WorkspaceAction::list},
      {"GET", WorkspaceAction::get},
      {"Get", WorkspaceAction::get},
      {"create", WorkspaceAction::create},
      {"DELETE", WorkspaceAction::delete_workspace},
      {"associate", WorkspaceAction::associate},
      {"BootStrap", WorkspaceAction::bootstrap},
      {"TEAM_MEMBERS", WorkspaceAction::team_members},
      {"index_settings", WorkspaceAction::index_settings},
      {" get", std::nullopt},
      {"get ", std::nullopt},
      {"update", std::nullopt},
      {"team-members", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(workspace_action_of(c.action), c.routed);
  }
  EXPECT_EQ(unknown_workspace_action_message(" Get"),
            "Unknown action:  Get. Available actions: list, get, create, delete, associate, "
            "bootstrap, team_members, index_settings.");
}

TEST(WorkspaceDispatch, WhatCountsAsNotFound) {
  using E = types::ClientError;
  struct Case {
    const char* label;
    E error;
    bool not_found;
  };
  const Case cases[] = {
      {"404 not-found code", E::Http{404, "gone", types::ApiErrorCode::NotFound, {}}, true},
      {"integration not connected", E::IntegrationNotConnected{"connect it"}, true},
      {"403", E::Http{403, "no", types::ApiErrorCode::Forbidden, {}}, false},
      {"500", E::Http{500, "down", types::ApiErrorCode::InternalError, {}}, false},
      {"validation", E::Validation{"Workspace not found"}, false},
      {"timeout", E::Timeout{30}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_workspace_not_found(c.error), c.not_found);
  }
}

}  // namespace
}  // namespace qx::tools::testing
