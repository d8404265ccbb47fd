// The single-purpose graph tools' inputs: what each decoder accepts and the
// reader's words when it refuses, the positional forms with their lengths,
// the forms handed on by the `graph` tool, and what the schemas publish.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/graph/graph_dependencies.hpp"
#include "mcp-tools/domains/graph/graph_impact.hpp"
#include "mcp-tools/domains/graph/graph_related.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// "" when the arguments decode, else the reader's message.
template <class T>
std::string graph_input_refusal(const char* arguments) {
  // The text is parsed to a JSON value first, so this route tests the decoding of values;
  // malformed text would throw from json::parse and not come back as a refusal.
  auto decoded = types::json::from_value<T>(json::parse(arguments));
  return decoded ? std::string() : decoded.error().message;
}

// One row of a decoder table. The refusal is compared as a whole, so the tables fix the exact
// wording of each message.
struct GraphInputCase {
  const char* arguments;
  const char* refusal;  // "" when accepted
};

TEST(GraphInputsTest, RelatedDecodesByNameAndByPosition) {
  // Unknown members are ignored, and null stands for "not given" in the optional fields. For
  // node_id a missing member and a null one are both refused, with different messages. The
  // positional form needs all five elements, with null for those not given: four are refused with
  // the expected length, six with the words about fewer elements.
  const std::vector<GraphInputCase> cases = {
      {R"({"node_id":"n","other":[1,{}]})", ""},
      {R"({"node_id":"n","workspace_id":null,"project_id":null,"max_depth":null,"relation_types":null})", ""},
      {R"({})", "missing field `node_id`"},
      {R"({"node_id":null})", "invalid type: null, expected a string"},
      {R"({"node_id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"node_id":"n","relation_types":"calls,imports"})",
       "invalid type: string \"calls,imports\", expected a sequence"},
      {R"({"node_id":"n","relation_types":["calls",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"node_id":"n","max_depth":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"node_id":"n","max_depth":-3})", ""},
      {R"(["n",null,null,2,["calls"]])", ""},
      {R"(["n",null,null,2])", "invalid length 4, expected struct GraphRelatedInput with 5 elements"},
      {R"(["n",null,null,2,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"("n")", "invalid type: string \"n\", expected struct GraphRelatedInput"},
  };
  for (const GraphInputCase& c : cases) {
    // The left side is a std::string, so the comparison is by content and not by pointer.
    EXPECT_EQ(graph_input_refusal<GraphRelatedInput>(c.arguments), c.refusal) << c.arguments;
  }
  // Accepting a negative depth is not enough to know what became of it. The value must come
  // through as -3, so the decoder neither clamps it nor swaps in a default.
  auto depth = types::json::from_value<GraphRelatedInput>(json::parse(R"({"node_id":"n","max_depth":-3})"));
  ASSERT_TRUE(depth);
  EXPECT_EQ(depth->max_depth, -3);
}

TEST(GraphInputsTest, ImpactAndDependenciesDecodeTheirSixFields) {
  // Only target_id is required. The positional order is target_id, target_type, element_name,
  // workspace_id, project_id, change_type, so "delete" has to be the sixth element even when the
  // two ids before it are null.
  const std::vector<GraphInputCase> impact = {
      {R"({"target_id":"a","workspace_id":"w","project_id":"p","extra":1})", ""},
      {R"({"target_type":"module"})", "missing field `target_id`"},
      {R"({"target_id":null})", "invalid type: null, expected a string"},
      {R"({"target_id":"a","change_type":true})", "invalid type: boolean `true`, expected a string"},
      {R"(["a","module","el",null,null,"delete"])", ""},
      {R"(["a","module","el",null,null])", "invalid length 5, expected struct GraphImpactInput with 6 elements"},
      {R"(42)", "invalid type: integer `42`, expected struct GraphImpactInput"},
  };
  for (const GraphInputCase& c : impact) {
    EXPECT_EQ(graph_input_refusal<GraphImpactInput>(c.arguments), c.refusal) << c.arguments;
  }
  // Here both target_type and target_id are required. The largest i64 is 9223372036854775807, so
  // the row with one more is a proper integer outside the range and is refused as an invalid
  // value, while 1.5 is refused as an invalid type. A depth of -1 is accepted.
  const std::vector<GraphInputCase> dependencies = {
      {R"({"target_type":"module","target_id":"src/a.rs","unknown":null})", ""},
      {R"({"target_id":"a"})", "missing field `target_type`"},
      {R"({"target_type":"function","target_id":"a","max_depth":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"target_type":"function","target_id":"a","max_depth":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"target_type":"function","target_id":"a","include_transitive":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"(["function","a",null,null,-1,true])", ""},
      {R"(["function","a",null,null,-1])",
       "invalid length 5, expected struct GraphDependenciesInput with 6 elements"},
  };
  for (const GraphInputCase& c : dependencies) {
    EXPECT_EQ(graph_input_refusal<GraphDependenciesInput>(c.arguments), c.refusal) << c.arguments;
  }
}

TEST(GraphInputsTest, AMemberGivenTwiceInTextIsRefused) {
  // A parsed JSON object holds one value per key, so a repeated member can only be noticed while
  // reading the text. That is why this test uses from_text and not the from_value helper above.
  const auto related = types::json::from_text<GraphRelatedInput>(R"({"node_id":"a","node_id":"b"})");
  ASSERT_FALSE(related);
  // rfind with position 0 returns 0 only when the message starts with these words. Whatever
  // follows them is not checked, and the message is printed on failure.
  EXPECT_EQ(related.error().message.rfind("duplicate field `node_id`", 0), 0u) << related.error().message;
  const auto impact =
      types::json::from_text<GraphImpactInput>(R"({"target_id":"a","change_type":"x","change_type":"y"})");
  ASSERT_FALSE(impact);
  EXPECT_EQ(impact.error().message.rfind("duplicate field `change_type`", 0), 0u) << impact.error().message;
}

TEST(GraphInputsTest, HandedOnFormsWriteEveryMember) {
  // The braces fill the members in declaration order. An empty optional must be written as null
  // and not left out.
  GraphRelatedInput related{"n", std::nullopt, "p", std::nullopt, std::vector<std::string>{"A"}};
  EXPECT_EQ(graph_related_input_to_value(related),
            json::parse(R"({"node_id":"n","workspace_id":null,"project_id":"p","max_depth":null,"relation_types":["A"]})"));
  // An empty string is a value of its own: element_name is expected as "" and not as null.
  GraphImpactInput impact{"t", std::nullopt, "", std::nullopt, std::nullopt, "rename"};
  EXPECT_EQ(graph_impact_input_to_value(impact),
            json::parse(R"({"target_id":"t","target_type":null,"element_name":"","workspace_id":null,"project_id":null,"change_type":"rename"})"));
  // The negative depth is handed on unchanged, in the same way that the decoder accepts it.
  GraphDependenciesInput dependencies{"function", "f", "w", std::nullopt, -1, std::nullopt};
  const json value = graph_dependencies_input_to_value(dependencies);
  EXPECT_EQ(value, json::parse(R"({"target_type":"function","target_id":"f","workspace_id":"w","project_id":null,"max_depth":-1,"include_transitive":null})"));
  // What is handed on decodes to the same record.
  auto back = types::json::from_value<GraphDependenciesInput>(json(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->max_depth, -1);
  // The member is optional, and an empty optional never equals "w", so this also checks that the
  // value is present.
  EXPECT_EQ(back->workspace_id, "w");
}

TEST(GraphInputsTest, SchemasPublishWhatTheAgentSees) {
  const json related = graph_related_tool_input_schema();
  EXPECT_EQ(related.at("required"), json::array({"node_id"}));
  EXPECT_EQ(related.at("description"), "Find related nodes in the knowledge graph");
  EXPECT_EQ(related.at("properties").at("relation_types"),
            (json{{"type", "string"}, {"description", "Filter by relation types (comma-separated)"}}));
  // The decoder takes a node_id such as "n", as the table above shows; the uuid format is
  // something the schema tells the caller, not something decoding enforces.
  EXPECT_EQ(related.at("properties").at("node_id").at("format"), "uuid");
  // The whole property is compared, so the default of 2 is part of the published text and has to
  // be changed here together with it.
  EXPECT_EQ(related.at("properties").at("max_depth"),
            (json{{"type", "integer"}, {"description", "Maximum traversal depth (default: 2)"}}));

  const json impact = graph_impact_tool_input_schema();
  EXPECT_EQ(impact.at("required"), json::array({"target_id"}));
  std::vector<std::string> names;
  // nlohmann::json keeps object members sorted by name, so the names arrive in alphabetical order.
  // The exact list also shows that workspace_id and project_id are not published, although the
  // decoder accepts both.
  for (const auto& [name, property] : impact.at("properties").items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"change_type", "element_name", "target_id", "target_type"}));

  const json dependencies = graph_dependencies_tool_input_schema();
  // JSON arrays compare in order, so target_type has to come before target_id.
  EXPECT_EQ(dependencies.at("required"), json::array({"target_type", "target_id"}));
  EXPECT_EQ(dependencies.at("description"), "Analyze dependencies");
  // Four properties are published, against the six fields that the decoder reads.
  EXPECT_EQ(dependencies.at("properties").size(), 4u);
  EXPECT_EQ(dependencies.at("properties").at("include_transitive").at("type"), "boolean");

  // Equal addresses mean that both calls return a reference to one and the same object, not a
  // definition built anew each time.
  EXPECT_EQ(&graph_impact_tool_definition(), &graph_impact_tool_definition());
  EXPECT_EQ(graph_impact_tool_input_schema(), impact);
  EXPECT_EQ(graph_related_tool_definition().title, "Find Related Code");
  EXPECT_EQ(graph_dependencies_tool_definition().description, "Analyze dependencies of a file or function.");
}

}  // namespace
}  // namespace qx::tools
