// The `graph` tool's input record, its published schema and definition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/graph/input.hpp"
#include "mcp-tools/domains/graph/tool.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Turns the decoder for parsed JSON values into a callable that gives back the failure message, so
// the table below can compare plain strings.
const auto graph_input_failure_of_value =
    qx::testing::decode_failure_of(types::json::from_value<GraphInput>);

// The same for raw JSON text, which enters through from_text. Both helpers exist so that the two
// entries can be held to one wording.
std::string graph_input_failure_of_text(std::string_view text) {
  return qx::testing::decode_failure(types::json::from_text<GraphInput>(text));
}

// Agents see these messages, so they are compared whole. The offending value is quoted in the
// message, which means that a change in how numbers or strings are printed fails here too.
TEST(GraphInputDecoding, FailuresCarryTheReaderText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // An absent action and a null action fail differently: the first is a missing field, the second
  // a wrong type. 9223372036854775808 is 2^63, one above the i64 maximum, so it is an integer of
  // the right kind but out of range and is reported as an invalid value. The array form must have
  // exactly 24 elements, and too short and too long have separate messages.
  const std::vector<Case> cases = {
      {"no action", json{{"node_id", "x"}}, "missing field `action`"},
      {"null action", json{{"action", nullptr}}, "invalid type: null, expected a string"},
      {"relation types as one string",
       {{"action", "related"}, {"relation_types", "calls,imports"}},
       "invalid type: string \"calls,imports\", expected a sequence"},
      {"a relation type that is no string",
       {{"action", "related"}, {"relation_types", json::array({"calls", 3})}},
       "invalid type: integer `3`, expected a string"},
      {"max_depth with a fraction",
       {{"action", "path"}, {"max_depth", 2.5}},
       "invalid type: floating point `2.5`, expected i64"},
      {"limit above the signed range",
       {{"action", "unused_code"}, {"limit", 9223372036854775808ULL}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"wait as a string",
       {{"action", "ingest"}, {"wait", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"target id as a number",
       {{"action", "usages"}, {"target_id", 7}},
       "invalid type: integer `7`, expected a string"},
      {"array of one", json::array({"path"}),
       "invalid length 1, expected struct GraphInput with 24 elements"},
      {"array of 25", qx::testing::positional(25, {"path"}),
       "invalid length 25, expected fewer elements in array"},
      {"a bare string", "path", "invalid type: string \"path\", expected struct GraphInput"},
  };
  // The case name is streamed so that a failure tells which row of the table broke.
  for (const Case& c : cases) {
    EXPECT_EQ(graph_input_failure_of_value(c.arguments), c.message) << c.name;
  }
  // The text road words the same failures.
  EXPECT_EQ(graph_input_failure_of_text(R"({"action":"related","relation_types":"a,b"})"),
            "invalid type: string \"a,b\", expected a sequence");
  EXPECT_EQ(graph_input_failure_of_text(R"(["path"])"),
            "invalid length 1, expected struct GraphInput with 24 elements");
}

// Decoding checks types and nothing else. Upper case, a negative depth, surrounding spaces and
// text that is no UUID all pass through unchanged, so code that uses the record must do its own
// checks. An unknown member is ignored, and a null optional is the same as one left out.
TEST(GraphInputDecoding, KeepsValuesAsSent) {
  auto decoded = types::json::from_value<GraphInput>(json{{"action", "PATH"},
                                                          {"max_depth", -1},
                                                          {"unknown_member", {{"x", 1}}},
                                                          {"project_id", nullptr},
                                                          {"node_id", " not-a-uuid "},
                                                          {"relation_types", {"calls", "imports"}},
                                                          {"refresh", true}});
  // The members below are read through the result, so a failed decode has to stop the test here
  // and show its message.
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->action, "PATH");
  EXPECT_EQ(decoded->max_depth, -1);
  EXPECT_FALSE(decoded->project_id.has_value());
  EXPECT_EQ(decoded->node_id, " not-a-uuid ");
  EXPECT_EQ(decoded->relation_types, (std::vector<std::string>{"calls", "imports"}));
  EXPECT_EQ(decoded->refresh, true);
}

TEST(GraphInputDecoding, ArrayFormTakesTheMembersInDeclarationOrder) {
  // Starts from an array of the full length, since a shorter one is refused, and then overwrites
  // single slots. The slots left alone decode as unset, which the check on `wait` at the end
  // confirms.
  json positional = qx::testing::positional(GRAPH_INPUT_FIELD_COUNT, {"path"});
  // The indexes are the declaration order of GraphInput. Inserting or moving a member shifts the
  // later ones, and callers that send arrays would then fill the wrong fields without any name to
  // warn them.
  positional[0] = "unused_code";
  positional[5] = 10;           // limit
  positional[6] = 20;           // offset
  positional[10] = "Function";  // element_type
  positional[18] = {"calls"};   // relation_types
  positional[23] = false;       // refresh
  auto decoded = types::json::from_value<GraphInput>(std::move(positional));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->action, "unused_code");
  EXPECT_EQ(decoded->limit, 10);
  EXPECT_EQ(decoded->offset, 20);
  EXPECT_EQ(decoded->element_type, "Function");
  EXPECT_EQ(decoded->relation_types, std::vector<std::string>{"calls"});
  EXPECT_EQ(decoded->refresh, false);
  EXPECT_FALSE(decoded->wait.has_value());
}

TEST(GraphToolDefinition, IsBuiltOnceWithTheFlagsAndTheLongDescription) {
  const ToolDefinition& definition = graph_tool_definition();
  // Equal addresses show that both calls return one shared object, so the reference stays usable
  // after the call and the text is not built again.
  EXPECT_EQ(&definition, &graph_tool_definition());
  EXPECT_EQ(definition.name, "graph");
  EXPECT_EQ(definition.title, "Code Graph Analysis");
  // size() counts bytes, so the dash in the text weighs more than one. Any edit to the description
  // has to update this number.
  EXPECT_EQ(definition.description.size(), 789u);
  EXPECT_EQ(definition.description.find('\n'), std::string::npos);
  EXPECT_NE(definition.description.find("usages (reverse deps \u2014 find all files"),
            std::string::npos);
  // The description leaves out code_drift, although the schema's action list includes it.
  EXPECT_EQ(definition.description.find("code_drift"), std::string::npos);
  // One set of flags covers the whole tool, plain queries and ingest alike, so it cannot be tuned
  // for a single action.
  EXPECT_FALSE(definition.read_only);
  EXPECT_FALSE(definition.destructive);
  EXPECT_TRUE(definition.requires_confirmation);
  EXPECT_FALSE(definition.idempotent);
  EXPECT_FALSE(definition.long_running);
  EXPECT_TRUE(definition.open_world);
  EXPECT_EQ(definition.category, ToolCategory::Graph);
  // Asserted because the next line indexes the first element, which would be undefined on an empty
  // list.
  ASSERT_EQ(definition.facts.surfaces.bundles.size(), 1u);
  EXPECT_EQ(definition.facts.surfaces.bundles[0], "graph");
}

TEST(GraphToolDefinition, SchemaPublishesTwentyFourPropertiesAndRequiresOnlyTheAction) {
  const json schema = graph_tool_input_schema();
  EXPECT_EQ(schema.at("type"), "object");
  // An exact match, so making a second member required fails here.
  EXPECT_EQ(schema.at("required"), json::array({"action"}));
  EXPECT_EQ(schema.at("description"),
            "Code graph analysis and Code Health dashboard data with recommendation-oriented "
            "summaries");
  const json& properties = schema.at("properties");
  // The same 24 as the element count the array form demands: a new input member has to change
  // both.
  EXPECT_EQ(properties.size(), 24u);
  // JSON arrays compare in order, so adding, dropping or reordering an action fails this check.
  EXPECT_EQ(
      properties.at("action").at("enum"),
      json::array({"related", "dependencies", "impact", "ingest", "outbox_status", "outbox_canary",
                   "call_path", "path", "circular_dependencies", "unused_code",
                   "complexity_metrics", "quality_trends", "quality_history", "quality_freshness",
                   "quality_snapshot", "contradictions", "code_drift", "decisions", "usages"}));
  // Published as the comma-separated string it is described as.
  EXPECT_EQ(properties.at("relation_types"),
            (json{{"type", "string"},
                  {"description", "Relation types to filter (comma-separated, for related)"}}));
  EXPECT_EQ(
      properties.at("source_node_id"),
      (json{
          {"type", "string"}, {"format", "uuid"}, {"description", "Source node UUID (for path)"}}));
  // Compared as a whole object, so no bound can slip in beside the type; the decoder likewise
  // accepts a depth of -1.
  EXPECT_EQ(properties.at("max_depth"),
            (json{{"type", "integer"}, {"description", "Maximum traversal depth"}}));
  EXPECT_EQ(properties.at("refresh").at("type"), "boolean");
  for (const auto& [name, property] : properties.items()) {
    EXPECT_TRUE(property.contains("description")) << name;
    // The schema publishes no limits on values. A client that validates against it will therefore
    // not reject input that the decoder itself would take.
    EXPECT_FALSE(property.contains("minimum") || property.contains("maxLength") ||
                 property.contains("pattern"))
        << name;
    // A closed list of values is published for the action alone; properties such as element_type
    // stay open text.
    if (name != "action") {
      EXPECT_FALSE(property.contains("enum")) << name;
    }
  }
}

}  // namespace
}  // namespace qx::tools
