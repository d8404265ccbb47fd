// The vcs tool's input record, its published schema and its definition.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/vcs/input.hpp"
#include "mcp-tools/domains/vcs/tool.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Wraps the decoder so that a call with JSON arguments gives back the failure text, which the
// table compares whole.
const auto vcs_decode_failure = qx::testing::decode_failure_of(types::json::from_value<VcsInput>);

// Decoding comes before the tool's own checks and judges only shape and type. Its failures
// therefore speak of types and lengths, not of actions or workspaces.
TEST(VcsInputDecoding, FailuresCarryTheDecoderText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // Integers are strict: 12.0 is refused although it has no fractional part, and
  // 9223372036854775808 is one more than the largest i64. With both action and page wrong, the
  // action is reported; nlohmann's json sorts object keys, so writing page first in the literal
  // does not matter. The positional form needs exactly 43 elements, and 42 and 44 fail with
  // different texts.
  const std::vector<Case> cases = {
      {"empty object", json::object(), "missing field `action`"},
      {"action null", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"action before page",
       {{"page", "2"}, {"action", 5}},
       "invalid type: integer `5`, expected a string"},
      {"page alone", {{"page", "2"}}, "invalid type: string \"2\", expected i64"},
      {"number with a fraction",
       {{"action", "get_pull"}, {"number", 12.0}},
       "invalid type: floating point `12.0`, expected i64"},
      {"number beyond i64",
       {{"action", "get_pull"}, {"number", 9223372036854775808ULL}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"labels as one string",
       {{"action", "create_issue"}, {"labels", "bug"}},
       "invalid type: string \"bug\", expected a sequence"},
      {"a label that is no string",
       {{"action", "create_issue"}, {"labels", {"bug", 1}}},
       "invalid type: integer `1`, expected a string"},
      {"full as text",
       {{"action", "sync_repo"}, {"full", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"repo_ref as a map",
       {{"action", "get_repo"}, {"repo_ref", {{"a", 1}}}},
       "invalid type: map, expected a string"},
      {"assignees as a map",
       {{"action", "create_issue"}, {"assignees", json::object()}},
       "invalid type: map, expected a sequence"},
      {"a string", "list_repos", "invalid type: string \"list_repos\", expected struct VcsInput"},
      {"null", nullptr, "invalid type: null, expected struct VcsInput"},
      {"a flag", true, "invalid type: boolean `true`, expected struct VcsInput"},
      {"short array", qx::testing::positional(42, {"list_repos"}),
       "invalid length 42, expected struct VcsInput with 43 elements"},
      {"long array", qx::testing::positional(44, {"list_repos"}),
       "invalid length 44, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(vcs_decode_failure(c.arguments), c.message) << c.name;
}

// The decoder neither trims, lower-cases nor validates: " not checked here " passes as a
// workspace_id. Tidying and refusing belong to the tool, so moving them into the decoder would
// break this test.
TEST(VcsInputDecoding, AcceptedValuesAreKeptAsSent) {
  // Field names are case-sensitive, so "Action" is ignored like any unknown key and does not
  // replace "action". The smallest i64 is written as a subtraction because its positive digits
  // alone do not fit a long long literal.
  auto decoded = types::json::from_value<VcsInput>(json{{"action", " LIST_REPOS "},
                                                        {"provider", "  GitHub "},
                                                        {"workspace_id", " not checked here "},
                                                        {"Action", "ignored"},
                                                        {"unknown", {{"deep", 1}}},
                                                        {"number", -3},
                                                        {"page", -9223372036854775807LL - 1},
                                                        {"comments", {{{"line", 1}}}},
                                                        {"sync_config", nullptr},
                                                        {"automation_config", "paused"},
                                                        {"labels", nullptr},
                                                        {"assignees", {"ann", "bo"}},
                                                        {"ingest", false}});
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->action, " LIST_REPOS ");
  EXPECT_EQ(decoded->provider, "  GitHub ");
  EXPECT_EQ(decoded->workspace_id, " not checked here ");
  EXPECT_EQ(decoded->number, -3);
  EXPECT_EQ(decoded->page, INT64_MIN);
  ASSERT_TRUE(decoded->comments);
  EXPECT_EQ(decoded->comments->get(), json::array({{{"line", 1}}}));
  // Null means absent, even for a field that otherwise takes free JSON, which is why the tool can
  // report sync_config as missing when null was sent.
  EXPECT_FALSE(decoded->sync_config);
  ASSERT_TRUE(decoded->automation_config);
  // Any JSON value other than null is kept as it is, here a plain string where an object might be
  // expected.
  EXPECT_EQ(decoded->automation_config->get(), json("paused"));
  EXPECT_FALSE(decoded->labels);
  EXPECT_EQ(decoded->assignees, (std::vector<std::string>{"ann", "bo"}));
  EXPECT_EQ(decoded->ingest, false);

  // The comments field takes an object as readily as the array decoded above; neither is converted
  // into the other.
  auto object_comments =
      types::json::from_value<VcsInput>(json{{"action", "review_pull"}, {"comments", {{"a", 1}}}});
  ASSERT_TRUE(object_comments);
  EXPECT_EQ(object_comments->comments->get(), json({{"a", 1}}));

  // The positional form: 43 elements in declaration order.
  json positional = qx::testing::positional(43, {"list_repos"});
  // Indexes count from zero in declaration order, so inserting or moving a field in VcsInput
  // shifts these two and breaks callers who send arrays.
  positional[6] = 12;      // number
  // The braces make a one-element JSON array, not a string, which is what labels needs.
  positional[33] = {"x"};  // labels
  auto by_position = types::json::from_value<VcsInput>(std::move(positional));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->action, "list_repos");
  EXPECT_EQ(by_position->number, 12);
  EXPECT_EQ(by_position->labels, (std::vector<std::string>{"x"}));
  // A sample of the positions left unset: they must decode as absent, not as empty values.
  EXPECT_FALSE(by_position->workspace_id || by_position->repo_ref || by_position->full);
}

TEST(VcsToolDeclaration, DefinitionAndSchemaAreWhatAgentsRead) {
  const ToolDefinition& d = vcs_definition();
  // Comparing addresses shows that repeated calls return the same object and not a fresh copy.
  EXPECT_EQ(&d, &vcs_definition());
  EXPECT_EQ(d.name, "vcs");
  EXPECT_EQ(d.title, "VCS");
  // The length stands in for the full text: an edit that changes the number of bytes must update
  // 203 here, while a rewrite of equal length passes unnoticed.
  EXPECT_EQ(d.description.size(), 203u);
  // The flags apply to the tool as a whole, so listing repositories is declared destructive and in
  // need of confirmation just like deleting one.
  EXPECT_TRUE(d.destructive && d.requires_confirmation && d.open_world);
  EXPECT_FALSE(d.read_only || d.idempotent || d.long_running);
  EXPECT_EQ(d.category, ToolCategory::Integrations);

  const json schema = vcs_input_schema();
  EXPECT_EQ(schema, vcs_input_schema());
  EXPECT_EQ(schema.at("type"), "object");
  EXPECT_EQ(schema.at("required"), json::array({"action"}));
  EXPECT_EQ(schema.at("description").get<std::string>().size(), 119u);
  // A reference into schema, which must outlive it. The at() lookups throw on a missing key, so a
  // renamed property fails the test instead of reading as null.
  const json& p = schema.at("properties");
  // The same 43 as in the positional form: a new input field changes this count, the positional
  // length and its messages together.
  EXPECT_EQ(p.size(), 43u);
  const json& actions = p.at("action").at("enum");
  ASSERT_EQ(actions.size(), 50u);
  EXPECT_EQ(actions.front(), "list_repos");
  // Zero-based, so the thirteenth name. Together with the first, the last and the size it pins the
  // order without repeating the list.
  EXPECT_EQ(actions.at(12), "get_pull_diff");
  EXPECT_EQ(actions.back(), "unregister_webhook");
  // Whole objects are compared here, so an additional schema keyword fails as surely as a missing
  // one.
  EXPECT_EQ(p.at("provider"), json({{"type", "string"},
                                    {"description", "Provider filter"},
                                    {"enum", {"github", "gitlab", "bitbucket"}}}));
  EXPECT_EQ(p.at("workspace_id"),
            json({{"type", "string"},
                  {"format", "uuid"},
                  {"description", "Workspace ID (uses default if omitted)"}}));
  EXPECT_EQ(p.at("number"),
            json({{"type", "integer"}, {"description", "Pull request or issue number"}}));
  EXPECT_EQ(p.at("full"), json({{"type", "boolean"}, {"description", "Run a full sync"}}));
  EXPECT_EQ(
      p.at("labels"),
      json({{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Issue labels"}}));
  EXPECT_EQ(p.at("comments"),
            json({{"type", "object"},
                  {"additionalProperties", json::object()},
                  {"description", "Inline review comments array for review_pull"}}));
  EXPECT_EQ(p.at("event").at("enum"), json({"APPROVE", "REQUEST_CHANGES", "COMMENT"}));
  EXPECT_EQ(p.at("merge_method").at("enum"), json({"merge", "squash", "rebase"}));
}

}  // namespace
}  // namespace qx::tools
