// The graph tools' shared checks and readers: fixed refusal texts, the
// target-type fold, the action key, and readers that take any reply shape.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/graph/checks.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Any error other than a validation one comes back as a text with its own prefix, so a comparison
// with a refusal text fails and prints what the error really was.
std::string graph_checks_message(const types::ClientError& error) {
  if (error.get<types::ClientError::Validation>() == nullptr) {
    return "not a validation error: " + types::to_string(error);
  }
  return std::string(types::client_error_message(error).value_or(""));
}

TEST(GraphChecksTest, RequiredArgumentsRefuseWithTheirOwnMessages) {
  const auto missing = require_argument(std::nullopt, DEPENDENCIES_TARGET_ID);
  ASSERT_FALSE(missing);
  EXPECT_EQ(graph_checks_message(missing.error()), "target_id is required for dependencies action");
  // An empty text is given, and passes unchanged.
  const auto empty = require_argument(std::string(), RELATED_NODE_ID);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  struct Case {
    std::optional<std::string> text;
    const GraphArgumentRule* rule;
    const char* refusal;  // null: accepted
  };
  // Absent and malformed are separate refusals for the path rules: an empty text counts as given,
  // so "" gets the "Invalid" text and not "is required". DECISIONS_NODE_ID gives one text for
  // both. The braced upper-case and the urn:uuid: spellings are accepted and come out as the same
  // lower-case hyphenated id.
  const std::vector<Case> cases = {
      {std::nullopt, &PATH_SOURCE_NODE_ID, "source_node_id is required"},
      {"", &PATH_SOURCE_NODE_ID, "Invalid source_node_id UUID"},
      {"not-a-uuid", &PATH_TARGET_NODE_ID, "Invalid target_node_id UUID"},
      {"{6F1C1F2E-3A4B-4C5D-8E9F-0A1B2C3D4E5F}", &PATH_TARGET_NODE_ID, nullptr},
      {std::nullopt, &DECISIONS_NODE_ID, "node_id is required for decisions action"},
      {"abc", &DECISIONS_NODE_ID, "node_id is required for decisions action"},
      {"urn:uuid:6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f", &DECISIONS_NODE_ID, nullptr},
  };
  for (const Case& c : cases) {
    const auto got = require_uuid_argument(c.text, *c.rule);
    if (c.refusal == nullptr) {
      // The ASSERT has to come before the dereference below, since a refused argument holds no id
      // to read.
      ASSERT_TRUE(got) << c.text.value_or("(absent)");
      EXPECT_EQ(got->to_string(), "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f");
    } else {
      ASSERT_FALSE(got) << c.text.value_or("(absent)");
      EXPECT_EQ(graph_checks_message(got.error()), c.refusal);
    }
  }
  // The default fills in only for an absent type. A given one keeps its letters, so "Module" is
  // not lowered here as normalize_target_type would do.
  EXPECT_EQ(dependencies_target_type(std::nullopt), "function");
  EXPECT_EQ(dependencies_target_type(std::string("Module")), "Module");
}

TEST(GraphChecksTest, TargetTypesFoldOntoTheServiceKinds) {
  struct Case {
    std::optional<std::string> type;
    const char* target;
    std::optional<std::string> expected;
  };
  // A given type is trimmed, lowered and then mapped, so " CLASS\t" becomes "class" and then
  // "type"; a word with no mapping stays, as "widget" does. With no type, the target's first
  // character decides: an ASCII capital means "type", while a digit, "É" or an empty target gives
  // nothing.
  const std::vector<Case> cases = {
      {"Interface ", "x", "type"},
      {" CLASS\t", "x", "type"},
      {"type_alias", "x", "type"},
      {"Method", "x", "function"},
      {"hook", "x", "function"},
      {"PATH", "x", "module"},
      {"const", "x", "variable"},
      {"Function", "x", "function"},
      {"component", "x", "component"},
      {" Widget ", "x", "widget"},
      // Only ASCII letters are lowered.
      {"CLASSÉ", "x", "classÉ"},
      {"  ", "loader", std::nullopt},
      {std::nullopt, "Loader", "type"},
      {std::nullopt, "9lives", std::nullopt},
      {std::nullopt, "Élan", std::nullopt},
      {std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_target_type(c.type, c.target), c.expected)
        << c.type.value_or("(absent)") << " / " << c.target;
  }
  // Where the fold finds nothing, this reader still answers: "button" has no capital, so it
  // becomes "component". A given type wins over the shape of the target.
  EXPECT_EQ(usages_target_type(std::nullopt, "Button"), "type");
  EXPECT_EQ(usages_target_type(std::nullopt, "button"), "component");
  EXPECT_EQ(usages_target_type(std::string("hook"), "useThing"), "function");
}

TEST(GraphChecksTest, ActionKeysAndTheirFreeTextParts) {
  const auto workspace = *types::Uuid::parse("6F1C1F2E3A4B4C5D8E9F0A1B2C3D4E5F");
  const auto project = *types::Uuid::parse("11111111-2222-4333-8444-555555555555");
  // The id was parsed without hyphens and in capitals, yet the key holds its canonical form, so
  // different spellings of one workspace share an entry. An absent project still fills its place,
  // with "no_project".
  EXPECT_EQ(graph_action_cache_key(workspace, std::nullopt, "call_path", "S"),
            "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f:no_project:graph_call_path:S");
  // The last part goes in raw, with its space and colon kept. Encoding free text is the work of
  // graph_key_part, before the key is built.
  EXPECT_EQ(graph_action_cache_key(workspace, project, "impact", "a b:c"),
            "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f:11111111-2222-4333-8444-555555555555:"
            "graph_impact:a b:c");
  // Encoded parts keep their bounds once joined.
  EXPECT_NE(graph_key_part("a->b") + "->" + graph_key_part("c"),
            graph_key_part("a") + "->" + graph_key_part("b->c"));
  // Encoding works on UTF-8 bytes, so "é" becomes two escapes. The colon is escaped too, as it
  // separates the parts of the key.
  EXPECT_EQ(graph_key_part("a b/é:"), "a%20b%2F%C3%A9%3A");
}

TEST(GraphChecksTest, PrependTouchesOnlyAFirstTextItem) {
  types::ToolResult text;
  text.content = {types::ContentItem::text("body"), types::ContentItem::text("second")};
  prepend_to_first_text(text, "note\n");
  EXPECT_EQ(std::get<types::ContentItem::Text>(text.content[0].item).text, "note\nbody");
  EXPECT_EQ(std::get<types::ContentItem::Text>(text.content[1].item).text, "second");

  // Only the item at index 0 is looked at: a text that follows an image is not searched for and
  // stays "after".
  types::ToolResult image;
  image.content = {types::ContentItem{types::ContentItem::Image{"AAAA", "image/png"}},
                   types::ContentItem::text("after")};
  prepend_to_first_text(image, "note\n");
  EXPECT_EQ(std::get<types::ContentItem::Text>(image.content[1].item).text, "after");

  types::ToolResult none;
  prepend_to_first_text(none, "note\n");
  EXPECT_TRUE(none.content.empty());
  // Only an absent value reads as "unknown"; an empty text is a value and stays empty.
  EXPECT_EQ(string_or_unknown(std::nullopt), "unknown");
  EXPECT_EQ(string_or_unknown(std::string("")), "");
}

TEST(GraphChecksTest, PathNodeCountReadsEveryPathShape) {
  struct Case {
    json reply;
    std::uint64_t expected;
  };
  // Arrays are counted as nodes, but lengths count edges and so gain one: a length of 3 gives 4,
  // and 0 gives 1. A functions array wins over length (2, not 10), while a functions text is
  // passed over for length (2 + 1 = 3). A length of -1 is skipped, so shortest_path_length 5 gives
  // 6; the float 2.0 is not taken at all. The largest 64-bit value stays as it is, where adding
  // one would wrap to 0.
  const std::vector<Case> cases = {
      {json{{"path", json::array({1, 2, 3, 4})}}, 4},
      {json{{"paths", json::array({{{"length", 3}}})}}, 4},
      {json{{"shortest_path_length", 0}}, 1},
      {json{{"path", "a->b"}}, 0},
      {json{{"paths", json::array({{{"functions", "f"}, {"length", 2}}})}}, 3},
      {json{{"paths", json::array({{{"functions", json::array({"f", "g"})}, {"length", 9}}})}}, 2},
      {json{{"paths", json::array({{{"length", -1}}})}, {"shortest_path_length", 5}}, 6},
      {json{{"paths", json::array({"x"})}, {"shortest_path_length", 2.0}}, 0},
      {json{{"shortest_path_length", std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::uint64_t>::max()},
      {json::array({1, 2}), 0},
      {json(nullptr), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(path_node_count(c.reply), c.expected) << c.reply.dump();
}

TEST(GraphChecksTest, PromotingTheFirstPathsFunctions) {
  // A path member that is present blocks the promotion even when its value is null.
  json kept{{"path", nullptr}, {"paths", json::array({{{"functions", json::array({"a"})}}})}};
  const json before = kept;
  promote_first_path_functions(kept);
  EXPECT_EQ(kept, before);

  json object{{"paths", json::array({{{"functions", {{"f", 1}}}}})}};
  promote_first_path_functions(object);
  // The extra parentheses are needed because the macro would split its arguments at the comma
  // inside the braces.
  EXPECT_EQ(object.at("path"), (json{{"f", 1}}));

  json text{{"paths", json::array({{{"functions", "f->g"}}, {{"functions", "other"}}})}};
  promote_first_path_functions(text);
  EXPECT_EQ(text.at("path"), "f->g");

  // With no functions to promote, the path member stays absent and is not added as null.
  json none{{"paths", json::array({{{"length", 2}}})}};
  promote_first_path_functions(none);
  EXPECT_FALSE(none.contains("path"));
  json list = json::array();
  promote_first_path_functions(list);
  EXPECT_EQ(list, json::array());
}

TEST(GraphChecksTest, CountsByCandidateNames) {
  // "A" is an object, so it is passed over; "B" is an empty array, which ends the search with 0.
  // No array under any name gives nullopt, which callers can tell from 0.
  const json reply{{"A", {{"x", 1}}}, {"B", json::array()}, {"C", json::array({1, 2})}};
  EXPECT_EQ(first_array_len(reply, {"A", "B"}), 0u);
  // The order of the names given decides, not the order in the reply.
  EXPECT_EQ(first_array_len(reply, {"C", "B"}), 2u);
  EXPECT_EQ(first_array_len(reply, {"D", "E"}), std::nullopt);
  EXPECT_EQ(first_array_len(json::array({1}), {"A"}), std::nullopt);

  // A negative, a float or a text is skipped and the next name is tried. A 0 is a real answer, so
  // {"A": "3", "B": 0} gives 0 and not the default 9.
  EXPECT_EQ(first_unsigned_or(json{{"A", -1}, {"B", 7}}, {"A", "B"}, 9), 7u);
  EXPECT_EQ(first_unsigned_or(json{{"A", 2.0}}, {"A", "B"}, 9), 9u);
  EXPECT_EQ(first_unsigned_or(json{{"A", "3"}, {"B", 0}}, {"A", "B"}, 9), 0u);
  EXPECT_EQ(first_unsigned_or(json("A"), {"A"}, 4), 4u);

  const json trend{{"data_points", json::array({{{"score", 1}}, {{"score", 2}}})}};
  ASSERT_NE(last_data_point(trend), nullptr);
  EXPECT_EQ(*last_data_point(trend), (json{{"score", 2}}));
  // An empty array and a member that is not an array both give null, so the result must be checked
  // before it is read.
  EXPECT_EQ(last_data_point(json{{"data_points", json::array()}}), nullptr);
  EXPECT_EQ(last_data_point(json{{"data_points", {{"score", 1}}}}), nullptr);
}

}  // namespace
}  // namespace qx::tools
