// The entity tool's input record with the reader's texts, its published
// schema and its definition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/entity/input.hpp"
#include "mcp-tools/domains/entity/tool.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Runs the decoder on arguments that must fail and gives back the message, so a table row can
// compare plain text.
const auto entity_in_failure = qx::testing::decode_failure_of(types::json::from_value<EntityInput>);

TEST(EntityInputDecoding, FailuresCarryTheReadersText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // With both required fields absent, kind is the one reported. The array form has a slot for each
  // of the seven fields, and too few and too many elements have different messages.
  const std::vector<Case> cases = {
      {"neither kind nor action", json::object(), "missing field `kind`"},
      {"no action", {{"kind", "ticket"}}, "missing field `action`"},
      {"kind null",
       {{"kind", nullptr}, {"action", "list"}},
       "invalid type: null, expected a string"},
      {"kind a number",
       {{"kind", 5}, {"action", "list"}},
       "invalid type: integer `5`, expected a string"},
      {"id a number",
       {{"kind", "ticket"}, {"action", "get"}, {"id", 7}},
       "invalid type: integer `7`, expected a string"},
      {"workspace a list",
       {{"kind", "ticket"}, {"action", "list"}, {"workspace_id", {"w"}}},
       "invalid type: sequence, expected a string"},
      {"two elements", json::array({"ticket", "list"}),
       "invalid length 2, expected struct EntityInput with 7 elements"},
      {"eight elements", qx::testing::positional(8, {"ticket", "list"}),
       "invalid length 8, expected fewer elements in array"},
      {"a string", "ticket", "invalid type: string \"ticket\", expected struct EntityInput"},
  };
  for (const Case& c : cases) EXPECT_EQ(entity_in_failure(c.arguments), c.message) << c.name;
}

// Decoding checks types and required fields but does not interpret the values; trimming,
// lower-casing and the check of the kind are left to the tool.
TEST(EntityInputDecoding, KeepsValuesAsSentInBothForms) {
  auto decoded = types::json::from_value<EntityInput>(
      json{{"kind", "Ticket"},
           {"action", " LIST"},
           {"limit", 5},  // not a field: ignored
           {"workspace_id", "my-ws"},
           {"project_id", nullptr},
           {"body", "just text"},
           {"query", {{"status", "open"}, {"n", 4294967295u}}}});
  // Stops the test here on failure, since the lines below read through the decoded value.
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->kind, "Ticket");
  EXPECT_EQ(decoded->action, " LIST");
  EXPECT_EQ(decoded->workspace_id, "my-ws");
  // An explicit null for an optional field decodes like an absent one, while a null kind is
  // refused as a wrong type.
  EXPECT_FALSE(decoded->project_id.has_value());
  ASSERT_TRUE(decoded->body.has_value());
  // The body may be JSON of another type than object at this stage; the create and update actions
  // are what refuse a text or a list.
  EXPECT_EQ(decoded->body->get(), "just text");
  ASSERT_TRUE(decoded->query.has_value());
  // 4294967295 is the largest unsigned 32-bit number and would not fit a signed one.
  EXPECT_EQ(decoded->query->get()["n"], 4294967295u);

  // Seven slots with the first two filled. Position 2 is the id and position 5 the body; the slots
  // left alone must decode as absent.
  json array = qx::testing::positional(7, {"ticket", "list"});
  array[2] = "T-1";
  array[5] = {{"title", "x"}};
  auto from_array = types::json::from_value<EntityInput>(std::move(array));
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(from_array->kind, "ticket");
  EXPECT_EQ(from_array->action, "list");
  EXPECT_EQ(from_array->id, "T-1");
  EXPECT_FALSE(from_array->workspace_id.has_value());
  EXPECT_EQ(from_array->body->get(), json({{"title", "x"}}));
  EXPECT_FALSE(from_array->query.has_value());
}

TEST(EntityInputDecoding, TheTextReaderRefusesARepeatedMemberWhereItStands) {
  // A parsed JSON object holds one member per name, so a repeat can be noticed only while the text
  // is being read. Column 39 is the closing quote of the second "kind": the first two members with
  // their commas take columns 1 to 33, and the repeated name takes 34 to 39.
  const auto repeated =
      types::json::from_text<EntityInput>(R"({"kind":"ticket","action":"list","kind":"goal"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().to_string(), "duplicate field `kind` at line 1 column 39");
  // Numbers of every width stay what they were inside body and query.
  const auto widths = types::json::from_text<EntityInput>(
      R"({"kind":"goal","action":"list","query":{"i16":-32768,"i32":2147483647,)"
      R"("u32":4294967295,"i64":-9223372036854775808,"f32":0.1}})");
  ASSERT_TRUE(widths) << widths.error().to_string();
  const json& query = widths->query->get();
  EXPECT_EQ(query["i16"].get<std::int64_t>(), -32768);
  EXPECT_EQ(query["i32"].get<std::int64_t>(), 2147483647);
  EXPECT_EQ(query["u32"].get<std::uint64_t>(), 4294967295u);
  // The smallest signed 64-bit value would lose digits if the number went through a double.
  EXPECT_EQ(query["i64"].get<std::int64_t>(), INT64_MIN);
  // Read from text, 0.1 becomes the nearest double and prints back as 0.1. A C++ float widened to
  // double would print as 0.10000000149011612, as the list test of the tool shows.
  EXPECT_EQ(query["f32"].dump(), "0.1");
}

TEST(EntityToolSchema, PublishesTheSevenProperties) {
  const json schema = entity_tool_input_schema();
  EXPECT_EQ(schema["type"], "object");
  // JSON arrays compare by position, so the order of the names is fixed as well.
  EXPECT_EQ(schema["required"], json::array({"kind", "action"}));
  EXPECT_TRUE(schema["description"].get<std::string>().starts_with(
      "CRUD across structured taxonomy entities."));
  const json& p = schema["properties"];
  // The count makes an added property fail here, even if the checks below do not mention it.
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p["kind"]["enum"],
            json::array({"ticket", "handoff", "backlog_view", "incident", "release",
                         "experiment", "goal", "key_result", "sprint", "review", "risk",
                         "discussion", "coordination"}));
  // Compared as a whole object, so an extra or a missing member fails too.
  EXPECT_EQ(p["action"], json({{"type", "string"},
                               {"description", "Action to perform"},
                               {"enum", {"list", "get", "create", "update", "delete"}}}));
  EXPECT_EQ(p["id"]["type"], "string");
  // The id has no uuid format because get, update and delete go by an id argument that may also be
  // lookup text, such as part of a title.
  EXPECT_FALSE(p["id"].contains("format"));
  EXPECT_EQ(p["workspace_id"]["format"], "uuid");
  EXPECT_EQ(p["project_id"]["description"], "Project ID. Defaults to the active project.");
  for (const char* open : {"body", "query"}) {
    EXPECT_EQ(p[open]["type"], "object") << open;
    // An empty schema accepts a value of whatever type, which leaves the members of body and query
    // open.
    EXPECT_EQ(p[open]["additionalProperties"], json::object()) << open;
  }
  EXPECT_EQ(p["query"]["description"],
            "Filter params for list. Object whose keys/values become URL query params.");
}

TEST(EntityToolSchema, TheDefinitionKeepsItsFlagsAndText) {
  const ToolDefinition& definition = entity_tool_definition();
  // Equal addresses show that repeated calls give the same definition object, not a new one each
  // time.
  EXPECT_EQ(&definition, &entity_tool_definition());
  EXPECT_EQ(ENTITY_TOOL.name, "entity");
  EXPECT_EQ(ENTITY_TOOL.title, "Structured Handoffs, Tickets, and Workflow Entities");
  // One tool covers reading and writing, so its flags have to fit the strongest action, delete,
  // and not list or get.
  EXPECT_FALSE(ENTITY_TOOL.annotations.read_only);
  EXPECT_TRUE(ENTITY_TOOL.annotations.destructive);
  EXPECT_FALSE(ENTITY_TOOL.annotations.idempotent);
  EXPECT_TRUE(ENTITY_TOOL.annotations.open_world);
  EXPECT_TRUE(ENTITY_TOOL.description.starts_with("Structured taxonomy entities — tickets, "));
  EXPECT_TRUE(ENTITY_TOOL.description.ends_with(
      "Defaults workspace_id/project_id to the active session scope when omitted."));
  // Pins the blank before the two line breaks, which an editor that strips trailing blanks could
  // remove unnoticed.
  EXPECT_NE(ENTITY_TOOL.description.find("(kind=backlog_view). \n\nDISTINCT FROM"),
            std::string_view::npos);
}

}  // namespace
}  // namespace qx::tools
