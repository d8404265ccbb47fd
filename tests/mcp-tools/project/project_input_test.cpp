// The project tool's input record, its published schema and definition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/project/input.hpp"
#include "mcp-tools/domains/project/tool.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Turns the decoder into a function from arguments to failure text, so that each row of the table
// below needs a single comparison.
const auto project_decode_failure = qx::testing::decode_failure_of(project_input_from_value);

TEST(ProjectInputDecoding, FailuresCarryTheDecoderText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // Values are not converted between types: "2" and 2.0 are no integers and "true" is no boolean.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold, so it is reported
  // as an invalid value and not an invalid type. A bad element in `paths` is reported by its own
  // type, integer `1`, without naming the field. The array form needs exactly 22 elements, and 3
  // and 23 fail with different wording. The bare "list" and nullptr rows become a JSON string and
  // a JSON null.
  const std::vector<Case> cases = {
      {"empty object", json::object(), "missing field `action`"},
      {"page as a numeric string",
       {{"action", "list"}, {"page", "2"}},
       "invalid type: string \"2\", expected i64"},
      {"page with a fraction",
       {{"action", "list"}, {"page", 2.0}},
       "invalid type: floating point `2.0`, expected i64"},
      {"page above the signed range",
       {{"action", "list"}, {"page", 9223372036854775808ULL}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"force as a string",
       {{"action", "index"}, {"force", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"paths as one string",
       {{"action", "remove_paths"}, {"paths", "a.txt"}},
       "invalid type: string \"a.txt\", expected a sequence"},
      {"a path that is no string",
       {{"action", "remove_paths"}, {"paths", json::array({"a", 1})}},
       "invalid type: integer `1`, expected a string"},
      {"action as a number", {{"action", 5}}, "invalid type: integer `5`, expected a string"},
      {"short array", qx::testing::positional(3, {"list"}),
       "invalid length 3, expected struct ProjectInput with 22 elements"},
      {"long array", qx::testing::positional(23, {"list"}),
       "invalid length 23, expected fewer elements in array"},
      {"a string", "list", "invalid type: string \"list\", expected struct ProjectInput"},
      {"null", nullptr, "invalid type: null, expected struct ProjectInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(project_decode_failure(c.arguments), c.message) << c.name;
  }
}

TEST(ProjectInputDecoding, KeepsValuesAsSent) {
  // Decoding checks types and nothing more. The action keeps its capitals, the page may be
  // negative, and the workspace keeps its spaces although it is no UUID; making sense of these is
  // left to later steps. The unknown key include_media is ignored, and a null project_id is the
  // same as none.
  auto decoded = project_input_from_value(json{{"action", "LIST"},
                                               {"include_media", true},
                                               {"page", -1},
                                               {"project_id", nullptr},
                                               {"workspace_id", " not-a-uuid "},
                                               {"paths", json::array()},
                                               {"path", "/p"},
                                               {"folder_path", "/f"}});
  ASSERT_TRUE(decoded) << decoded.error().get<types::ClientError::Validation>()->text;
  EXPECT_EQ(decoded->action, "LIST");
  EXPECT_EQ(decoded->page, -1);
  EXPECT_FALSE(decoded->project_id.has_value());
  EXPECT_EQ(decoded->workspace_id, " not-a-uuid ");
  // An empty list stays present and is not turned into an absent one, so a handler can tell "no
  // paths given" from "an empty list given". The assertion must come first because the next line
  // dereferences the optional.
  ASSERT_TRUE(decoded->paths.has_value());
  EXPECT_TRUE(decoded->paths->empty());
  EXPECT_EQ(decoded->path, "/p");
  // Both path fields are kept side by side; which of them wins is settled when the scope values
  // are derived, not here.
  EXPECT_EQ(decoded->folder_path, "/f");

  // The array form reads the fields in record order.
  json array = qx::testing::positional(22, {"list"});
  // These positions follow the record and not the `names` list in the schema test below, where
  // paths stands at 17 and limit at 21. Inserting or moving a field in the record shifts them and
  // changes what callers of the array form are sending.
  array[0] = "files";
  array[6] = 3;       // page
  // The braces build a one-element JSON array. A plain string in this slot would be refused with
  // "expected a sequence".
  array[9] = {"x"};   // paths
  array[16] = 7;      // limit
  array[18] = "/fp";  // folder_path
  array[21] = true;   // skip_project_creation
  auto from_array = project_input_from_value(std::move(array));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(from_array->action, "files");
  EXPECT_EQ(from_array->page, 3);
  EXPECT_EQ(from_array->paths, std::vector<std::string>{"x"});
  EXPECT_EQ(from_array->limit, 7);
  EXPECT_EQ(from_array->folder_path, "/fp");
  EXPECT_EQ(from_array->skip_project_creation, true);
  // folder_path is filled and path is not, so a mix-up of the two slots would show here.
  EXPECT_FALSE(from_array->path.has_value());
}

TEST(ProjectToolSchema, PublishesTheTwentyTwoProperties) {
  const json schema = project_tool_input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Project operations");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  const json& p = schema["properties"];
  const std::vector<std::string> names = {"action",
                                          "name",
                                          "description",
                                          "workspace_id",
                                          "project_id",
                                          "source_project_id",
                                          "page",
                                          "page_size",
                                          "path_pattern",
                                          "sort_by",
                                          "sort_order",
                                          "since",
                                          "until",
                                          "machine_id",
                                          "branch",
                                          "path",
                                          "folder_path",
                                          "paths",
                                          "force",
                                          "generate_editor_rules",
                                          "skip_project_creation",
                                          "limit"};
  // The size check and the loop work together: 22 properties, and each of the 22 different names
  // present, leave no room for an extra one. The order of the properties is not tested, as JSON
  // objects are compared by key.
  ASSERT_EQ(p.size(), 22u);
  for (const std::string& name : names) EXPECT_TRUE(p.contains(name)) << name;

  // Array comparison is ordered, so a new action has to be added here at its exact place. merge
  // and combine are both listed although they lead to the same handler.
  EXPECT_EQ(p["action"]["enum"],
            json::array({"list", "get", "create", "update", "merge", "combine", "index", "delete",
                         "purge", "forget_local", "remove_paths", "overview", "statistics", "files",
                         "index_status", "index_history", "ingest_local", "team_projects",
                         "recent_changes"}));
  EXPECT_EQ(p["sort_by"]["enum"], json::array({"path", "indexed", "size"}));
  EXPECT_EQ(p["sort_order"]["enum"], json::array({"asc", "desc"}));
  for (const char* id : {"workspace_id", "project_id", "source_project_id"}) {
    // The description is compared with itself, so its wording is left open, but the rest must
    // match exactly: a property with a further key beside type, format and description would fail.
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(p[id],
              (json{{"type", "string"}, {"format", "uuid"}, {"description", p[id]["description"]}}))
        << id;
  }
  EXPECT_EQ(p["source_project_id"]["description"],
            "Source project ID to merge into project_id (for merge/combine)");
  // Here the whole property is spelled out, so the item type and the wording are both fixed. The
  // text tells callers that paths are exact and relative to the project root.
  EXPECT_EQ(p["paths"], (json{{"type", "array"},
                              {"items", {{"type", "string"}}},
                              {"description",
                               "Exact indexed file paths (relative to the project root) to "
                               "de-index (for remove_paths)"}}));
  EXPECT_EQ(p["page"],
            (json{{"type", "integer"},
                  {"description", "Page number (for list/files/index_history/team_projects)"}}));
  EXPECT_EQ(p["force"], (json{{"type", "boolean"},
                              {"description", "Force re-index all files (for ingest_local)"}}));
  // The default of 10 and the maximum of 50 are given to callers as prose. The loop at the end
  // makes sure that no `default` keyword stands beside them.
  EXPECT_EQ(p["limit"]["description"],
            "Maximum commits to return (for recent_changes, default: 10, max: 50)");
  EXPECT_EQ(p["skip_project_creation"]["description"],
            "When true, ingest_local / folder index do not auto-create a project if scope is "
            "missing");
  EXPECT_EQ(p["path"]["description"],
            "Checkout path for index/ingest_local; index uses it to resolve exact checkout "
            "routing");
  // No bounds or defaults anywhere.
  for (const auto& [name, property] : p.items()) {
    // A default or minimum added to any property, even a correct one, changes the published schema
    // and fails here with the property's name.
    EXPECT_FALSE(property.contains("default")) << name;
    EXPECT_FALSE(property.contains("minimum")) << name;
  }
}

TEST(ProjectToolDefinition, NameTitleFlagsAndDescription) {
  const ToolDefinition& d = project_tool_definition();
  // The same object must come back from each call, so references to the definition stay usable
  // after the call that returned them.
  EXPECT_EQ(&d, &project_tool_definition());
  EXPECT_EQ(d.name, "project");
  EXPECT_EQ(d.title, "Project Operations");
  // The flags and the category are read from the PROJECT_TOOL constant, while name, title and
  // description come through the definition. One set of flags covers every action, so the tool is
  // marked destructive and in need of confirmation even for a plain list.
  EXPECT_EQ(PROJECT_TOOL.annotations.read_only, false);
  EXPECT_EQ(PROJECT_TOOL.annotations.destructive, true);
  EXPECT_EQ(PROJECT_TOOL.annotations.requires_confirmation, true);
  EXPECT_EQ(PROJECT_TOOL.annotations.idempotent, false);
  EXPECT_EQ(PROJECT_TOOL.annotations.long_running, false);
  EXPECT_EQ(PROJECT_TOOL.annotations.open_world, true);
  EXPECT_EQ(PROJECT_TOOL.category, ToolCategory::Project);
  // The long description is checked at its start, at one place inside and at its end, so text
  // between these can change without touching the test.
  EXPECT_TRUE(
      d.description.starts_with("Project management. Actions: list, get, create, update, "
                                "merge/combine duplicate projects, index (preferred"));
  EXPECT_NE(d.description.find("purge (completely de-index a project \u2014 removes file_indices"),
            std::string::npos);
  EXPECT_TRUE(d.description.ends_with(
      "team_projects (list all team projects), recent_changes (git log/diff for recent file "
      "changes)."));
}

}  // namespace
}  // namespace qx::tools
