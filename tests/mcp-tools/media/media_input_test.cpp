// The media tool's input record, its published schema and definition.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/media/input.hpp"
#include "mcp-tools/domains/media/tool.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Turns the decoder into a callable that returns the failure message for given arguments, so the
// table below can compare plain strings.
const auto media_decode_failure = qx::testing::decode_failure_of(media_input_from_value);

TEST(MediaInputDecoding, FailuresCarryTheDecoderText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // None of these values is coerced: 5.0 is refused as an integer although its fraction is zero,
  // and a string holding an array is not parsed. 9223372036854775808 is 2^63, one above the
  // largest int64_t, so it is reported as an invalid value and not as an invalid type.
  const std::vector<Case> cases = {
      {"missing action", json::object(), "missing field `action`"},
      {"null action", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"limit with a zero fraction",
       {{"action", "list"}, {"limit", 5.0}},
       "invalid type: floating point `5.0`, expected i64"},
      {"fps above the signed range",
       {{"action", "get_clip"}, {"fps", 9223372036854775808ULL}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"tags as one string",
       {{"action", "index"}, {"tags", "a,b"}},
       "invalid type: string \"a,b\", expected a sequence"},
      {"tags as a string holding an array",
       {{"action", "index"}, {"tags", "[\"a\"]"}},
       "invalid type: string \"[\\\"a\\\"]\", expected a sequence"},
      {"a tag that is no string",
       {{"action", "index"}, {"tags", json::array({"a", 1})}},
       "invalid type: integer `1`, expected a string"},
      {"content_types as one string",
       {{"action", "list"}, {"content_types", "video"}},
       "invalid type: string \"video\", expected a sequence"},
      {"allow_broad as a string",
       {{"action", "index"}, {"allow_broad", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"workspace_id as a number",
       {{"action", "list"}, {"workspace_id", 7}},
       "invalid type: integer `7`, expected a string"},
      {"short array", qx::testing::positional(16, {"list"}),
       "invalid length 16, expected struct MediaInput with 17 elements"},
      {"long array", qx::testing::positional(18, {"list"}),
       "invalid length 18, expected fewer elements in array"},
      {"a string", "list", "invalid type: string \"list\", expected struct MediaInput"},
  };
  for (const Case& c : cases) {
    // The whole message is compared, so a change of wording fails here. Arrays of 16 and 18
    // elements sit on either side of the required 17 and have different messages.
    EXPECT_EQ(media_decode_failure(c.arguments), c.message) << c.name;
  }
}

TEST(MediaInputDecoding, RepeatedKeyInTheTextIsRefused) {
  // Decodes from text because a json object holds one value per key: once parsed into one, the
  // repeated limit could no longer be seen.
  auto decoded = types::json::from_text<MediaInput>(R"({"action":"list","limit":1,"limit":2})");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message, "duplicate field `limit`");
}

TEST(MediaInputDecoding, ValuesAreKeptAsSent) {
  // The unknown key "verbose" is ignored and a null workspace_id counts as absent, while a null
  // action is an error in the table above. "LIST" keeps its case.
  auto only_action = media_input_from_value({{"action", "LIST"}, {"verbose", true},
                                             {"workspace_id", nullptr}});
  ASSERT_TRUE(only_action);
  EXPECT_EQ(only_action->action, "LIST");
  EXPECT_FALSE(only_action->workspace_id);
  EXPECT_FALSE(only_action->tags);
  EXPECT_FALSE(only_action->limit);

  // In the array form a value's position decides its field: the fourth element is target_project
  // and the thirteenth is limit. Inserting or reordering fields would therefore change the meaning
  // of arrays that callers already send.
  auto full = media_input_from_value(json::array(
      {"get_clip", " ws ", "pj", "web", "/tmp/a.png", "https://x.test/a", "Photos",
       json::array(), true, "cid", "q", json::array({"docs", "video"}), -2, "1:34", "135s",
       "raw", 30}));
  ASSERT_TRUE(full) << types::to_string(full.error());
  EXPECT_EQ(full->workspace_id, " ws ");
  EXPECT_EQ(full->target_project, "web");
  // "Photos" is not among the content types the schema lists, yet it decodes. Decoding checks the
  // JSON type and leaves the value as it is.
  EXPECT_EQ(full->content_type, "Photos");
  ASSERT_TRUE(full->tags);
  // An empty array is present but empty, unlike the missing tags of the first record, so code that
  // reads the field has to handle both.
  EXPECT_TRUE(full->tags->empty());
  EXPECT_EQ(full->allow_broad, true);
  EXPECT_EQ(full->content_types, (std::vector<std::string>{"docs", "video"}));
  // A negative limit passes too, so code that uses the record cannot assume a range.
  EXPECT_EQ(full->limit, -2);
  EXPECT_EQ(full->start, "1:34");
  EXPECT_EQ(full->end, "135s");
  EXPECT_EQ(full->output_format, "raw");
  EXPECT_EQ(full->fps, 30);
}

TEST(MediaToolDeclaration, DefinitionAndSchema) {
  const ToolDefinition& definition = media_tool_definition();
  // Equal addresses show that the calls return one shared object and not a new one each time.
  EXPECT_EQ(&definition, &media_tool_definition());
  EXPECT_EQ(definition.name, "media");
  EXPECT_EQ(definition.title, "Media Operations");
  EXPECT_TRUE(std::string(definition.description).starts_with("Media operations for indexed assets"));
  // The annotations belong to the tool and not to an action, so a plain "list" carries the same
  // destructive and confirmation flags as "delete".
  EXPECT_FALSE(MEDIA_TOOL.annotations.read_only);
  EXPECT_TRUE(MEDIA_TOOL.annotations.destructive);
  EXPECT_TRUE(MEDIA_TOOL.annotations.requires_confirmation);
  EXPECT_TRUE(MEDIA_TOOL.annotations.open_world);

  const json schema = media_tool_input_schema();
  EXPECT_EQ(schema["description"],
            "Media asset operations for photos/images, videos, audio, and documents/PDFs");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  // The same 17 as in the decoder's array length, so a new input field changes both. The lookups
  // below go through a const json, where operator[] requires the key to exist.
  ASSERT_EQ(schema["properties"].size(), 17u);
  const json& p = schema["properties"];
  EXPECT_EQ(p["action"]["enum"],
            json::array({"index", "status", "search", "get_clip", "list", "delete"}));
  EXPECT_EQ(p["content_type"]["enum"], json::array({"video", "audio", "image", "document"}));
  // The schema restricts content_type to four values but leaves the elements of content_types
  // open, so "docs" in the decoding test does not conflict with it.
  EXPECT_FALSE(p["content_types"].contains("enum"));
  EXPECT_EQ(p["content_types"]["type"], "array");
  EXPECT_EQ(p["tags"]["items"]["type"], "string");
  EXPECT_EQ(p["output_format"]["enum"], json::array({"remotion", "ffmpeg", "raw"}));
  // The uuid format is declared to clients only; the decoder accepted " ws " and "cid" for such
  // fields, so a decoded id may still be malformed.
  for (const char* id : {"workspace_id", "project_id", "content_id"}) {
    EXPECT_EQ(p[id]["format"], "uuid") << id;
  }
  EXPECT_EQ(p["limit"]["type"], "integer");
  EXPECT_EQ(p["allow_broad"]["type"], "boolean");
  EXPECT_EQ(p["start"]["description"], "Start time (e.g., '1:34', '94s')");
}

}  // namespace
}  // namespace qx::tools
