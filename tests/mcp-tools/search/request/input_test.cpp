/*
 * Guards the contract of the search tool's arguments, from the published schema to the decoded
 * struct and back to JSON. Arguments may come as an object read by name or as an array read by
 * position, and the exact refusal texts are part of what is tested. Mode words stay text while
 * decoding and are mapped to a mode in a separate step. The closing tests fix the tool definition
 * and the wording of signal errors.
 */
#include "mcp-tools/domains/search/request/input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/description.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-tools/domains/search/tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Returns the refusal text. The two fallback strings match none of the expected messages, so an
// unexpected success or another kind of error shows up as a readable mismatch.
std::string decode_error(json arguments) {
  auto decoded = search_input_from_value(std::move(arguments));
  if (decoded) return "decoded";
  const auto* validation = decoded.error().get<types::ClientError::Validation>();
  return validation ? validation->text : "not a validation error";
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed decode
// the test carries on with a default input, so later mismatches in the same test may just be a
// consequence.
SearchInput decode(json arguments) {
  auto decoded = search_input_from_value(std::move(arguments));
  EXPECT_TRUE(decoded) << (decoded ? "" : types::to_string(decoded.error()));
  return decoded ? std::move(decoded).value() : SearchInput{};
}

TEST(SearchInputDecoding, ReadsEveryFieldByName) {
  // The unknown member is ignored, not refused, so a client sending extra keys still gets its
  // search.
  const SearchInput in = decode(json::parse(R"({
      "query": "find foo", "mode": "keyword", "encoding": "o200k_base", "intent": "fix",
      "workspace_id": "w", "project_id": "p", "limit": -3, "file_types": ["ts", "rs"],
      "include_content": false, "include_memory": true, "include_vcs": false,
      "code_rerank_learning_opt_in": true, "output_format": "paths", "context_lines": 2,
      "content_max_chars": 900, "exact_match_boost": 3, "offset": 5, "cursor": "c1",
      "query_vector": [1, 2.5, -3], "unknown": {"kept": false}})"));
  EXPECT_EQ(in.query, "find foo");
  EXPECT_EQ(in.mode, "keyword");
  // Supplied under the key "encoding", which is a second name for the tokenizer field.
  EXPECT_EQ(in.tokenizer, "o200k_base");
  // Decoding checks the type and not the range; a negative limit passes through as it is, so code
  // using the value cannot assume it is positive.
  EXPECT_EQ(in.limit, -3);
  EXPECT_EQ(in.file_types, (std::vector<std::string>{"ts", "rs"}));
  EXPECT_EQ(in.include_content, false);
  EXPECT_EQ(in.code_rerank_learning_opt_in, true);
  EXPECT_EQ(in.exact_match_boost, 3.0);
  EXPECT_EQ(in.offset, 5);
  // Whole numbers are fine inside the vector, where 1 becomes 1.0f, as they are for
  // exact_match_boost above.
  EXPECT_EQ(in.query_vector, (std::vector<float>{1.0f, 2.5f, -3.0f}));
}

TEST(SearchInputDecoding, NullLeavesOptionalFieldsAbsent) {
  // An empty query counts as present, so it decodes; the required-field check looks at the key and
  // not at the content.
  const SearchInput in =
      decode(json{{"query", ""}, {"mode", "NAVIGATE"}, {"include_content", nullptr}});
  EXPECT_EQ(in.query, "");
  EXPECT_FALSE(in.include_content.has_value());
  // Upper case still matches, and "navigate" is another word for guided.
  EXPECT_EQ(parse_search_mode(*in.mode), SearchMode::guided);
  // No output_format was given, so this is the guided default.
  EXPECT_EQ(guided_output_format(in), "full");
}

TEST(SearchInputDecoding, RefusalsCarryTheReaderText) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // Giving both tokenizer and encoding counts as a duplicate, since they fill one field, and the
  // error names tokenizer. Integers are strict: 10.0 is refused although it is whole, and
  // 18446744073709551615 (2^64 - 1) lies above the signed 64-bit maximum. The array form must have
  // its full 19 elements, even where the rest would be null.
  const Case cases[] = {
      {R"({"mode": "hybrid"})", "missing field `query`"},
      {R"({"query": null})", "invalid type: null, expected a string"},
      {R"({"query": "q", "tokenizer": "a", "encoding": "b"})", "duplicate field `tokenizer`"},
      {R"({"query": "q", "encoding": "a", "tokenizer": "b"})", "duplicate field `tokenizer`"},
      {R"({"query": "q", "limit": "10"})", "invalid type: string \"10\", expected i64"},
      {R"({"query": "q", "limit": 10.0})", "invalid type: floating point `10.0`, expected i64"},
      {R"({"query": "q", "limit": 18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"query": "q", "include_vcs": "true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"query": "q", "file_types": ["ts", 1]})", "invalid type: integer `1`, expected a string"},
      {R"("find foo")", "invalid type: string \"find foo\", expected struct SearchInput"},
      {R"(["q", null, null])",
       "invalid length 3, expected struct SearchInput with 19 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(json::parse(c.arguments)), c.message) << c.arguments;
  }
}

TEST(SearchInputDecoding, ArrayFormReadsByPosition) {
  json full = json::array({"q"});
  // Adds 18 nulls after the query, giving the required 19 elements. Nulls in optional positions
  // mean absent, as they do by name.
  for (int i = 1; i < 19; ++i) full.push_back(nullptr);
  // Position matters here: index 6 is the limit and index 18, the last, is the query vector.
  // Reordering the fields would break clients that send arrays.
  full[6] = 7;
  full[18] = json::array({0.5});
  const SearchInput in = decode(full);
  EXPECT_EQ(in.query, "q");
  EXPECT_EQ(in.limit, 7);
  EXPECT_EQ(in.query_vector, std::vector<float>{0.5f});

  // One element too many is refused even though it is null, and with a different message from the
  // one for a short array.
  full.push_back(nullptr);
  EXPECT_EQ(decode_error(full), "invalid length 20, expected fewer elements in array");
}

TEST(SearchInputDecoding, QueryVectorMember) {
  const json vector = json::array({1, 2.5, -3});
  const auto floats = decode_query_vector(&vector);
  ASSERT_TRUE(floats);
  EXPECT_EQ(*floats, (std::vector<float>{1.0f, 2.5f, -3.0f}));

  const json null_value = nullptr;
  // A JSON null and a null pointer, meaning no such member, both succeed with an empty optional.
  // That differs from the failures below, where the outer result itself holds an error.
  EXPECT_EQ(decode_query_vector(&null_value).value(), std::nullopt);
  EXPECT_EQ(decode_query_vector(nullptr).value(), std::nullopt);
  // One bad element rejects the whole vector; the text "2" is not converted to a number.
  const json with_text = json::array({1, "2"});
  EXPECT_FALSE(decode_query_vector(&with_text));
  const json object = json::object({{"a", 1}});
  EXPECT_FALSE(decode_query_vector(&object));
}

TEST(SearchInputEncoding, RoundTripsThroughTheDecoder) {
  // The numbers 2.5, 0.25 and 1000 are exact in binary floating point, so the trip through JSON
  // can be compared with plain equality.
  SearchInput in = decode(json{{"query", "q"},
                               {"encoding", "o200k_base"},
                               {"file_types", {"ts"}},
                               {"exact_match_boost", 2.5},
                               {"query_vector", {0.25, 1e3}}});
  const json out = serialize_search_input(in);
  // The alias is not remembered: whatever key the value came in under, it is written as tokenizer,
  // which the decoder also accepts.
  EXPECT_EQ(out.at("tokenizer"), "o200k_base");
  EXPECT_FALSE(out.contains("encoding"));
  // Unset fields are not treated alike: mode is written as null, while the learning opt-in and the
  // query vector are left out.
  EXPECT_TRUE(out.at("mode").is_null());
  EXPECT_FALSE(out.contains("code_rerank_learning_opt_in"));
  const SearchInput again = decode(out);
  EXPECT_EQ(again.tokenizer, in.tokenizer);
  EXPECT_EQ(again.file_types, in.file_types);
  EXPECT_EQ(again.exact_match_boost, in.exact_match_boost);
  EXPECT_EQ(again.query_vector, in.query_vector);

  in.query_vector = std::vector<float>{1.0f, std::numeric_limits<float>::infinity()};
  // nlohmann keeps an infinite float as a number and turns it into null when dumping. Equality
  // with a real null therefore shows that the serializer itself replaced the value.
  EXPECT_EQ(serialize_search_input(in).at("query_vector"), json::parse("[1.0, null]"));
  in.query_vector.reset();
  EXPECT_FALSE(serialize_search_input(in).contains("query_vector"));
}

TEST(SearchInputSchema, PublishesTheSearchFields) {
  const json schema = search_tool_input_schema();
  EXPECT_EQ(schema.at("description"), "Search the indexed codebase");
  EXPECT_EQ(schema.at("required"), json::array({"query"}));
  const json& props = schema.at("properties");
  // One fewer than the 19 positions of the array form, because query_vector is accepted by the
  // decoder but not advertised. The encoding alias is hidden in the same way.
  EXPECT_EQ(props.size(), 18u);
  EXPECT_FALSE(props.contains("query_vector"));
  EXPECT_FALSE(props.contains("encoding"));
  EXPECT_EQ(props.at("mode").at("enum").size(), 10u);
  EXPECT_EQ(props.at("workspace_id").at("format"), "uuid");
  EXPECT_EQ(props.at("file_types").at("items"), json({{"type", "string"}}));
  EXPECT_EQ(props.at("exact_match_boost").at("type"), "number");
  EXPECT_EQ(props.at("code_rerank_learning_opt_in").at("default"), false);
  EXPECT_EQ(props.at("output_format").at("enum"),
            json::array({"full", "paths", "minimal", "count"}));
}

TEST(SearchInputSchema, LegacySchemaHasFivePropertiesAndNoDescription) {
  const json schema = legacy_search_input_schema();
  EXPECT_FALSE(schema.contains("description"));
  EXPECT_EQ(schema.at("required"), json::array({"query"}));
  EXPECT_EQ(schema.at("properties").size(), 5u);
  EXPECT_EQ(schema.at("properties").at("query").at("description"), "Search query");
}

// Case is ignored but spaces are not trimmed, so " semantic" is unknown, and unknown or empty
// words fall back to hybrid without an error.
TEST(SearchModeWords, ParsesTheTableAndDefaultsToHybrid) {
  struct Case {
    const char* word;
    SearchMode mode;
  };
  const Case cases[] = {
      {"hybrid", SearchMode::hybrid},   {"auto", SearchMode::hybrid},
      {"Hybrid", SearchMode::hybrid},   {"", SearchMode::hybrid},
      {" semantic", SearchMode::hybrid}, {"guided-search", SearchMode::hybrid},
      {"SEMANTIC", SearchMode::semantic}, {"text", SearchMode::keyword},
      {"regex", SearchMode::pattern},   {"exhaustive", SearchMode::exhaustive},
      {"refactor", SearchMode::refactor}, {"team", SearchMode::team},
      {"deep", SearchMode::crawl},      {"Navigate", SearchMode::guided},
      {"typo", SearchMode::fuzzy},      {"knn", SearchMode::vector},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_search_mode(c.word), c.mode) << c.word;
  // Walks the enum by number, so the codes must run from 0 without gaps. A mode whose label is
  // missing from the word table would parse as hybrid and fail here.
  for (std::size_t code = 0; code < SEARCH_MODE_COUNT; ++code) {
    const auto mode = static_cast<SearchMode>(code);
    EXPECT_EQ(parse_search_mode(search_mode_label(mode)), mode);
  }
}

TEST(SearchModeWords, GuidedWordIsTrimmedButNotLoose) {
  // Unlike parse_search_mode, this check trims first: " Guided " passes here but would miss the
  // word table there.
  EXPECT_TRUE(is_guided_mode_word(std::string(" Guided ")));
  EXPECT_TRUE(is_guided_mode_word(std::string("navigate")));
  EXPECT_FALSE(is_guided_mode_word(std::string("guided-search")));
  EXPECT_FALSE(is_guided_mode_word(std::string("  ")));
  EXPECT_FALSE(is_guided_mode_word(std::nullopt));
}

TEST(SearchToolDefinition, BuiltOnceWithTheThreeParagraphs) {
  const ToolDefinition& first = search_tool_definition();
  // Equal addresses mean that both calls return the same object, not an equal copy.
  EXPECT_EQ(&first, &search_tool_definition());
  EXPECT_EQ(first.name, "search");
  EXPECT_EQ(first.title, "Search Codebase");
  // Counts bytes, so rewording the description means updating this number as well.
  EXPECT_EQ(first.description.size(), 1423u);
  EXPECT_TRUE(first.description.starts_with(
      "Search the indexed CODEBASE for source code and files."));
  // Three paragraphs of one line each are parted by two blank lines, and each gap takes two
  // newlines: 2 x 2 = 4. A hard line wrap inside a paragraph would raise the count.
  EXPECT_EQ(std::count(first.description.begin(), first.description.end(), '\n'), 4);
  EXPECT_NE(first.description.back(), '\n');
  EXPECT_TRUE(first.read_only && first.idempotent && first.open_world);
  EXPECT_FALSE(first.destructive || first.requires_confirmation || first.long_running);
  EXPECT_EQ(first.category, ToolCategory::Search);
}

TEST(SearchToolDefinition, AccelerationSignalErrorTexts) {
  using K = AccelerationSignalError::Kind;
  // The kind picks the fixed opening and the detail follows after a colon, unchanged.
  EXPECT_EQ(to_string(AccelerationSignalError{K::Unavailable, "down"}),
            "signal provider is unavailable: down");
  EXPECT_EQ(to_string(AccelerationSignalError{K::Request, "503"}), "signal request failed: 503");
  EXPECT_EQ(to_string(AccelerationSignalError{K::Decode, "eof"}),
            "signal response decode failed: eof");
}

}  // namespace
}  // namespace qx::tools
