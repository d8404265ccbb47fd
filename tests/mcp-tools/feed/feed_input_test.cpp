// The feed tool's definition, its published schema and the decoding of its
// arguments: by member name, by position, and the reader's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "feed_fixture.hpp"
#include "mcp-tools/domains/feed/input.hpp"
#include "mcp-tools/domains/feed/tool.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Pins the feed tool from three sides: the constants of its definition, the schema it publishes,
// and the way arguments become a FeedInput. Decodes that should succeed call
// types::json::from_value directly and inspect the struct, while refusals go through the fixture's
// send, where both the message and the absence of requests can be seen. FEED_INPUT_FIELD_COUNT
// ties the schema to the positional form, so a new field changes the property count and the
// accepted array length together.
class FeedInputTest : public FeedFixture {};

TEST(FeedDefinitionTest, DefinitionCarriesTheDeclaredFlagsAndTexts) {
  const ToolDefinition& d = feed_definition();
  // Equal addresses show that both calls hand out one object, so the reference d stays good for
  // the whole test.
  EXPECT_EQ(&d, &feed_definition());
  EXPECT_EQ(d.name, "feed");
  EXPECT_EQ(d.title, "Context Feeds");
  // The byte count, with the opening and closing words, notices added or removed text without a
  // copy of the whole description here.
  EXPECT_EQ(d.description.size(), 768u);
  EXPECT_TRUE(d.description.starts_with("Curated workspace, project, and topic activity streams"));
  EXPECT_TRUE(d.description.ends_with("before re-deriving the same context."));
  EXPECT_FALSE(d.read_only);
  EXPECT_TRUE(d.destructive);
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_FALSE(d.idempotent);
  EXPECT_FALSE(d.long_running);
  EXPECT_TRUE(d.open_world);
  EXPECT_EQ(d.category, ToolCategory::Memory);
}

TEST(FeedDefinitionTest, SchemaListsTheThirtySixPropertiesWithTheirKinds) {
  const json schema = feed_input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Read, follow, post to, share, and curate Context Feeds.");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  // Indexing a const json value does not insert a missing key but requires it to exist, so each
  // property named below has to be in the schema.
  const json& p = schema["properties"];
  EXPECT_EQ(p.size(), FEED_INPUT_FIELD_COUNT);
  EXPECT_EQ(p["action"]["enum"].size(), 17u);
  EXPECT_EQ(p["action"]["enum"][16], "ground");
  EXPECT_EQ(p["feed_id"]["format"], "uuid");
  EXPECT_EQ(p["feed_id"]["type"], "string");
  EXPECT_EQ(p["kind"]["enum"], json::array({"workspace", "project", "topic"}));
  EXPECT_EQ(p["feedback_type"]["enum"], json::array({"positive", "dismiss", "hard_ignore", "not_relevant"}));
  EXPECT_EQ(p["topic_spec"]["type"], "object");
  // In JSON Schema an empty object accepts any value, so the members of a topic definition are
  // unrestricted.
  EXPECT_EQ(p["topic_spec"]["additionalProperties"], json::object());
  EXPECT_EQ(p["tags"]["type"], "array");
  EXPECT_EQ(p["tags"]["items"]["type"], "string");
  EXPECT_EQ(p["limit"]["type"], "integer");
  EXPECT_EQ(p["include_archived"]["type"], "boolean");
  EXPECT_EQ(p["source_key"]["description"],
            "Source to remove (sources): \"<workspace_uuid>:<project_uuid or ->\".");
  EXPECT_EQ(p["expected_revision"]["description"], "Current feed revision, required for update and archive.");
  EXPECT_FALSE(p["name"].contains("format"));
}

TEST(FeedDecodeTest, ObjectMembersAreTakenAsSent) {
  // The check is a plain function pointer, and just a lambda without captures converts to one, so
  // a row keeps its expected values inside the lambda's body.
  struct Case {
    const char* name;
    json arguments;
    void (*check)(const FeedInput&);
  };
  const Case cases[] = {
      {"only the action", {{"action", "list"}},
       [](const FeedInput& in) {
         EXPECT_EQ(in.action, "list");
         // A field that was not sent tests false; tags wraps its optional list, hence the extra
         // step to items.
         EXPECT_FALSE(in.feed_id || in.limit || in.tags.items || in.topic_spec || in.include_archived);
       }},
      {"action untrimmed", {{"action", " LIST "}}, [](const FeedInput& in) { EXPECT_EQ(in.action, " LIST "); }},
      {"empty feed id", {{"action", "get"}, {"feed_id", ""}},
       [](const FeedInput& in) { EXPECT_EQ(in.feed_id, std::string()); }},
      {"names are case-sensitive", {{"action", "items"}, {"Limit", 5}},
       [](const FeedInput& in) { EXPECT_FALSE(in.limit); }},
      {"negative limit", {{"action", "items"}, {"limit", -3}},
       [](const FeedInput& in) { EXPECT_EQ(in.limit, -3); }},
      {"widest revision", {{"action", "update"}, {"expected_revision", INT64_MAX}},
       [](const FeedInput& in) { EXPECT_EQ(in.expected_revision, INT64_MAX); }},
      {"tags as array", {{"action", "post"}, {"tags", {"a", "b"}}},
       [](const FeedInput& in) { EXPECT_EQ(in.tags.items, (std::vector<std::string>{"a", "b"})); }},
      {"tags as JSON text", {{"action", "post"}, {"tags", " [\"a\", \"b\"] "}},
       [](const FeedInput& in) { EXPECT_EQ(in.tags.items, (std::vector<std::string>{"a", "b"})); }},
      {"topic definition as a string", {{"action", "update"}, {"topic_spec", "rust"}},
       [](const FeedInput& in) { EXPECT_EQ(in.topic_spec->get(), json("rust")); }},
      {"nulls are not given", {{"action", "post"}, {"title", nullptr}, {"tags", nullptr}, {"cursor", nullptr}},
       [](const FeedInput& in) { EXPECT_FALSE(in.title || in.tags.items || in.cursor); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = types::json::from_value<FeedInput>(json(c.arguments));
    // ASSERT stops here on a failure, because the check below dereferences the result.
    ASSERT_TRUE(decoded) << decoded.error().message;
    c.check(*decoded);
  }
}

TEST(FeedDecodeTest, ArrayFormFillsFieldsByPosition) {
  json arguments = json::array();
  // The array has to be complete: 35 elements are refused even if the absent one could have been
  // null. So it starts as all nulls, and the chosen places are filled afterwards.
  for (std::size_t i = 0; i < FEED_INPUT_FIELD_COUNT; ++i) arguments.push_back(nullptr);
  // Position alone picks the field: 0 is action, 3 feed_id, 18 tags, 24 last_read_sequence, and
  // 35, the last of 36, idempotency_key. Moving a field changes what array callers mean.
  arguments[0] = "read";
  arguments[3] = kFeedId;
  arguments[18] = json::array({"x"});
  arguments[24] = 9;
  arguments[35] = "k1";
  auto decoded = types::json::from_value<FeedInput>(std::move(arguments));
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->action, "read");
  EXPECT_EQ(decoded->feed_id, std::string(kFeedId));
  EXPECT_EQ(decoded->tags.items, std::vector<std::string>{"x"});
  EXPECT_EQ(decoded->last_read_sequence, 9);
  EXPECT_EQ(decoded->idempotency_key, std::string("k1"));
}

// A decoding failure is the whole message the agent sees, and nothing is
// sent.
TEST_F(FeedInputTest, DecodingFailuresAreTheReadersText) {
  json short_array = json::array({"list"});
  // The loop adds 34 nulls to the action, which makes 35 elements; the copy below gets two more
  // and has 37, so the pair lies on either side of 36.
  for (int i = 1; i < 35; ++i) short_array.push_back(nullptr);
  json long_array = short_array;
  long_array.push_back(nullptr);
  long_array.push_back(nullptr);
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // An absent action is reported by field name, a null one by type. 5.0 is refused although it is
  // whole, since it was written as floating point, and UINT64_MAX is a bad value rather than a bad
  // type because it is an integer beyond INT64_MAX.
  const Case cases[] = {
      {"empty object", json::object(), "missing field `action`"},
      {"null action", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"limit as text", {{"action", "items"}, {"limit", "5"}}, "invalid type: string \"5\", expected i64"},
      {"limit with a fraction", {{"action", "items"}, {"limit", 5.0}},
       "invalid type: floating point `5.0`, expected i64"},
      {"cursor above the signed range", {{"action", "list"}, {"cursor", UINT64_MAX}},
       "invalid value: integer `18446744073709551615`, expected i64"},
      {"boolean as text", {{"action", "list"}, {"include_archived", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"tags as a number", {{"action", "post"}, {"tags", 3}}, "expected array or JSON string, got 3"},
      {"35 elements", short_array, "invalid length 35, expected struct FeedInput with 36 elements"},
      {"37 elements", long_array, "invalid length 37, expected fewer elements in array"},
      {"a bare string", "list", "invalid type: string \"list\", expected struct FeedInput"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
  // Malformed JSON inside the tags text is the JSON reader's own error.
  const FeedSent malformed = send({{"action", "post"}, {"tags", "a,b"}});
  EXPECT_FALSE(malformed.outcome);
  // The position is the one part matched, so the rest of the reader's wording may change.
  EXPECT_NE(refusal_of(malformed.outcome).find("line 1 column"), std::string::npos)
      << refusal_of(malformed.outcome);
}

}  // namespace
}  // namespace qx::tools::testing
