/*
 * Checks how C++ records are decoded from JSON text and from an already parsed nlohmann value, and
 * how they are written back in both forms. The record types defined here each have a `describe`
 * overload that ties their members to JSON names, and the decoding and encoding calls are driven
 * by that description. A table first sends every input through both decoding routes and compares
 * exact outcome strings, because the routes may differ in error position, error order and
 * treatment of repeated names. Later tests turn to the reader: the nesting limit, skipping of
 * unwanted members, and lists cut to a bound. The last ones fix field lookup and the precise text
 * of encoded numbers, nulls and empty lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json_fixtures.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::types {
namespace {

using namespace fixtures;

// Spelled in the lower-case hyphenated form because the UUID test compares it with the result of
// `to_string`. Its length of 36 characters is also built into expected columns: in the row with
// "ID" as its key, 7 characters before it and 31 after it put the closing brace at column 74.
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// One row of the decoding table. The two function pointers are the same decoder type entered by
// different routes, so a single input can carry two different expected outcomes.
struct Case {
  const char* label;
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
  std::string input;
  // Outcome when the record is read straight from text: "ok" or the message with its position.
  // Columns count from 1 and a wrong scalar is reported at its last character: in
  // {"v":9223372036854775808} five characters come before 19 digits, which gives column 24. A
  // wrong array or object is reported before its opening bracket is consumed, so {"v":{}} read as
  // a list fails at column 5 and a top-level array at column 0.
  std::string text_expected;
  // Outcome when the text is parsed first and the record is decoded from the result. Type errors
  // have no position here, because the parsed value no longer knows where its parts stood. The
  // prefix "unparsed: " marks inputs that failed in the parsing step, and those messages do carry
  // a position.
  std::string value_expected;
};

// Expands to two initializers, so it fills both `text` and `value` of a Case. The preprocessor
// splits macro arguments at commas outside parentheses, so a type such as a map with two template
// arguments cannot be passed directly and would need an alias.
#define BOTH(T) &text_outcome<T>, &value_outcome<T>

// The id is pasted in without escaping, so it must not hold quotes or backslashes. The result has
// to start with its opening brace: the row with a null name cuts that character off with substr(1)
// and puts its own member in front.
std::string user_json(std::string_view id) {
  return std::string(R"({"id":")") + std::string(id) + R"(","email":"a@b","created_at":"t"})";
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Case. Without it a failing parameter would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class DecodeTable : public ::testing::TestWithParam<Case> {};

// Both checks are non-fatal, so a row that breaks one route still reports on the other. The label
// and input are streamed because the generated test name holds just an index.
TEST_P(DecodeTable, TextAndValueForms) {
  const Case& c = GetParam();
  EXPECT_EQ(c.text(c.input), c.text_expected) << c.label << ": " << c.input;
  EXPECT_EQ(c.value(c.input), c.value_expected) << c.label << ": " << c.input;
}

// The rows where the two expectations differ show what the routes do not share. Text is checked in
// document order, so {"name":5,"email":6} fails on 5, while the parsed value is ordered by name
// and fails on 6. Text refuses a repeated name as soon as the second key is read, even if a broken
// value follows; the parsed value has already kept the last one. A surplus array element is
// "trailing characters" in text but a wrong length of 6 in the value. A field of the wrong type is
// reported ahead of one that is missing.
const Case kCases[] = {
    // Presence and null.
    {"only required fields", BOTH(User), user_json(kId), "ok", "ok"},
    {"null in optional", BOTH(User), std::string(R"({"name":null,)") + user_json(kId).substr(1),
     "ok", "ok"},
    {"null in required text", BOTH(User), R"({"email":null})",
     "invalid type: null, expected a string at line 1 column 13",
     "invalid type: null, expected a string"},
    {"missing first required in declaration order", BOTH(User), R"({"created_at":"t","email":"a"})",
     "missing field `id` at line 1 column 30", "missing field `id`"},
    {"case differs: unknown member", BOTH(User),
     std::string(R"({"ID":")") + kId + R"(","email":"a","created_at":"t"})",
     "missing field `id` at line 1 column 74", "missing field `id`"},
    {"duplicate member: text fails, value keeps the last", BOTH(One<std::string>),
     R"({"v":"a","v":"b"})", "duplicate field `v` at line 1 column 12", "ok"},
    {"duplicate reported before its value is read", BOTH(One<std::string>), R"({"v":"a", "v" : [)",
     "duplicate field `v` at line 1 column 14",
     "unparsed: EOF while parsing a list at line 1 column 17"},
    {"two wrong members: text order vs name order", BOTH(User), R"({"name":5,"email":6})",
     "invalid type: integer `5`, expected a string at line 1 column 9",
     "invalid type: integer `6`, expected a string"},
    {"unknown members of every kind are ignored", BOTH(One<std::int64_t>),
     R"({"a":[1,{"b":null}],"v":3,"c":"x","d":{"e":[]},"f":-1.5})", "ok", "ok"},
    {"empty object, no required field", BOTH(CreditBalance), "{}", "ok", "ok"},
    {"empty object, required field", BOTH(User), "{}", "missing field `id` at line 1 column 2",
     "missing field `id`"},
    {"nested record errors name nested fields", BOTH(CreditBalance), R"({"plan":{"tier":1}})",
     "missing field `name` at line 1 column 18", "missing field `name`"},
    {"nested record of wrong kind", BOTH(CreditBalance), R"({"plan":7})",
     "invalid type: integer `7`, expected struct PlanInfo at line 1 column 9",
     "invalid type: integer `7`, expected struct PlanInfo"},
    // Record of the wrong kind.
    {"string for a record", BOTH(User), R"("x")",
     "invalid type: string \"x\", expected struct User at line 1 column 3",
     "invalid type: string \"x\", expected struct User"},
    {"boolean for a record", BOTH(User), "true",
     "invalid type: boolean `true`, expected struct User at line 1 column 4",
     "invalid type: boolean `true`, expected struct User"},
    {"null for a record", BOTH(User), "null",
     "invalid type: null, expected struct User at line 1 column 4",
     "invalid type: null, expected struct User"},
    {"array for an open record", BOTH(Open), R"(["a"])",
     "invalid type: sequence, expected struct Open at line 1 column 0",
     "invalid type: sequence, expected struct Open"},
    // Integers.
    {"i64 max", BOTH(One<std::int64_t>), R"({"v":9223372036854775807})", "ok", "ok"},
    {"i64 max + 1", BOTH(One<std::int64_t>), R"({"v":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"i64 min", BOTH(One<std::int64_t>), R"({"v":-9223372036854775808})", "ok", "ok"},
    {"12.0 in i64", BOTH(One<std::int64_t>), R"({"v":12.0})",
     "invalid type: floating point `12.0`, expected i64 at line 1 column 9",
     "invalid type: floating point `12.0`, expected i64"},
    {"1e3 in i64", BOTH(One<std::int64_t>), R"({"v":1e3})",
     "invalid type: floating point `1000.0`, expected i64 at line 1 column 8",
     "invalid type: floating point `1000.0`, expected i64"},
    {"digits in a string for i64", BOTH(One<std::int64_t>), R"({"v":"12"})",
     "invalid type: string \"12\", expected i64 at line 1 column 9",
     "invalid type: string \"12\", expected i64"},
    {"beyond 64 bits reads as a fraction", BOTH(One<std::int64_t>), R"({"v":18446744073709551616})",
     "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 25",
     "invalid type: floating point `18446744073709552000.0`, expected i64"},
    {"minus zero is a fraction", BOTH(One<std::int64_t>), R"({"v":-0})",
     "invalid type: floating point `-0.0`, expected i64 at line 1 column 7",
     "invalid type: floating point `-0.0`, expected i64"},
    {"i32 max", BOTH(One<std::int32_t>), R"({"v":2147483647})", "ok", "ok"},
    {"i32 min", BOTH(One<std::int32_t>), R"({"v":-2147483648})", "ok", "ok"},
    {"i32 max + 1", BOTH(One<std::int32_t>), R"({"v":2147483648})",
     "invalid value: integer `2147483648`, expected i32 at line 1 column 15",
     "invalid value: integer `2147483648`, expected i32"},
    {"i32 min - 1", BOTH(One<std::int32_t>), R"({"v":-2147483649})",
     "invalid value: integer `-2147483649`, expected i32 at line 1 column 16",
     "invalid value: integer `-2147483649`, expected i32"},
    {"i16 min - 1", BOTH(One<std::int16_t>), R"({"v":-32769})",
     "invalid value: integer `-32769`, expected i16 at line 1 column 11",
     "invalid value: integer `-32769`, expected i16"},
    {"negative usize", BOTH(One<std::uint64_t>), R"({"v":-1})",
     "invalid value: integer `-1`, expected usize at line 1 column 7",
     "invalid value: integer `-1`, expected usize"},
    {"usize max", BOTH(One<std::uint64_t>), R"({"v":18446744073709551615})", "ok", "ok"},
    {"fraction in usize", BOTH(One<std::uint64_t>), R"({"v":0.5})",
     "invalid type: floating point `0.5`, expected usize at line 1 column 8",
     "invalid type: floating point `0.5`, expected usize"},
    {"integer in f32", BOTH(One<float>), R"({"v":3})", "ok", "ok"},
    {"string in f32", BOTH(One<float>), R"({"v":"3"})",
     "invalid type: string \"3\", expected f32 at line 1 column 8",
     "invalid type: string \"3\", expected f32"},
    // Truth values.
    {"string true for a boolean", BOTH(One<bool>), R"({"v":"true"})",
     "invalid type: string \"true\", expected a boolean at line 1 column 11",
     "invalid type: string \"true\", expected a boolean"},
    {"1 for a boolean", BOTH(One<bool>), R"({"v":1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 6",
     "invalid type: integer `1`, expected a boolean"},
    // UUIDs.
    {"uuid upper case", BOTH(One<Uuid>), R"({"v":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", "ok",
     "ok"},
    {"uuid braces", BOTH(One<Uuid>), R"({"v":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", "ok",
     "ok"},
    {"uuid urn", BOTH(One<Uuid>), R"({"v":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})", "ok",
     "ok"},
    {"uuid simple", BOTH(One<Uuid>), R"({"v":"67e5504410b1426f9247bb680e5fe0c8"})", "ok", "ok"},
    {"uuid short group", BOTH(One<Uuid>), R"({"v":"67e55044-10b-426f-9247-bb680e5fe0c8"})",
     "UUID parsing failed: invalid group length in group 1: expected 4, found 3 at line 1 column "
     "42",
     "UUID parsing failed: invalid group length in group 1: expected 4, found 3"},
    {"uuid bad character", BOTH(One<Uuid>), R"({"v":"67e55044-g0b1-426f-9247-bb680e5fe0c8"})",
     "UUID parsing failed: invalid character: found `g` at 10 at line 1 column 43",
     "UUID parsing failed: invalid character: found `g` at 10"},
    {"uuid bad character in braces", BOTH(One<Uuid>),
     R"({"v":"{67e55044-g0b1-426f-9247-bb680e5fe0c8}"})",
     "UUID parsing failed: invalid character: found `g` at 11 at line 1 column 45",
     "UUID parsing failed: invalid character: found `g` at 11"},
    {"uuid simple wrong length", BOTH(One<Uuid>), R"({"v":"67e5504410b1426f"})",
     "UUID parsing failed: invalid length: expected length 32 for simple format, found 16 at "
     "line 1 column 23",
     "UUID parsing failed: invalid length: expected length 32 for simple format, found 16"},
    {"uuid group count", BOTH(One<Uuid>), R"({"v":"67e55044-10b1-426f-9247bb680e5fe0c8"})",
     "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 42",
     "UUID parsing failed: invalid group count: expected 5, found 4"},
    {"uuid last group long", BOTH(One<Uuid>), R"({"v":"67e55044-10b1-426f-9247-bb680e5fe0c8a"})",
     "UUID parsing failed: invalid group length in group 4: expected 12, found 13 at line 1 "
     "column 44",
     "UUID parsing failed: invalid group length in group 4: expected 12, found 13"},
    {"number for a uuid", BOTH(One<Uuid>), R"({"v":5})",
     "invalid type: integer `5`, expected a formatted UUID string at line 1 column 6",
     "invalid type: integer `5`, expected a formatted UUID string"},
    // Timestamps.
    {"timestamp with offset", BOTH(One<Timestamp>), R"({"v":"2024-05-01T10:00:00+02:00"})", "ok",
     "ok"},
    {"timestamp without time", BOTH(One<Timestamp>), R"({"v":"2024-05-01"})",
     "premature end of input at line 1 column 17", "premature end of input"},
    {"timestamp month 13", BOTH(One<Timestamp>), R"({"v":"2024-13-01T00:00:00Z"})",
     "input is out of range at line 1 column 27", "input is out of range"},
    {"timestamp trailing", BOTH(One<Timestamp>), R"({"v":"2024-05-01T00:00:00Zx"})",
     "trailing input at line 1 column 28", "trailing input"},
    {"timestamp bad character", BOTH(One<Timestamp>), R"({"v":"2024-05-01X00:00:00Z"})",
     "input contains invalid characters at line 1 column 27", "input contains invalid characters"},
    {"number for a timestamp", BOTH(One<Timestamp>), R"({"v":5})",
     "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 "
     "column 6",
     "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
    // Lists.
    {"object for a list", BOTH(One<std::vector<std::int64_t>>), R"({"v":{}})",
     "invalid type: map, expected a sequence at line 1 column 5",
     "invalid type: map, expected a sequence"},
    {"first bad element", BOTH(One<std::vector<std::int64_t>>), R"({"v":[1,"x",true]})",
     "invalid type: string \"x\", expected i64 at line 1 column 11",
     "invalid type: string \"x\", expected i64"},
    {"list elements need commas", BOTH(One<std::vector<std::int64_t>>), R"({"v":[1 2]})",
     "expected `,` or `]` at line 1 column 9", "unparsed: expected `,` or `]` at line 1 column 9"},
    {"trailing comma in a list", BOTH(One<std::vector<std::int64_t>>), R"({"v":[1,]})",
     "trailing comma at line 1 column 9", "unparsed: trailing comma at line 1 column 9"},
    // Array form.
    {"array one short, missing optional", BOTH(User),
     std::string(R"([")") + kId + R"(","a@b",null])",
     "invalid length 3, expected struct User with 4 elements at line 1 column 51",
     "invalid length 3, expected struct User with 4 elements"},
    {"array full", BOTH(User), std::string(R"([")") + kId + R"(","a@b",null,"t"])", "ok", "ok"},
    {"defaulted fourth, required fifth", BOTH(Fifth), R"(["a","b","c"])",
     "invalid length 4, expected struct Fifth with 5 elements at line 1 column 13",
     "invalid length 4, expected struct Fifth with 5 elements"},
    {"array one too many", BOTH(Fifth), R"(["a","b","c",[],"e","x"])",
     "trailing characters at line 1 column 21",
     "invalid length 6, expected fewer elements in array"},
    {"array ends with a comma", BOTH(Fifth), R"(["a","b","c",[],"e",])",
     "trailing comma at line 1 column 21", "unparsed: trailing comma at line 1 column 21"},
    {"array cut off", BOTH(Fifth), R"(["a","b","c",[],"e")",
     "EOF while parsing a list at line 1 column 19",
     "unparsed: EOF while parsing a list at line 1 column 19"},
    {"all defaulted, empty array", BOTH(Page), "[]", "ok", "ok"},
    // Aliases.
    {"alias fills the field", BOTH(Page), R"({"page_size":5})", "ok", "ok"},
    {"name and alias together", BOTH(Page), R"({"per_page":1,"page_size":2})",
     "duplicate field `per_page` at line 1 column 25", "duplicate field `per_page`"},
    // Enumerations.
    {"enum word", BOTH(One<Status>), R"({"v":"verified"})", "ok", "ok"},
    {"enum single-member object", BOTH(One<Status>), R"({"v":{"verified":null}})", "ok", "ok"},
    {"enum unknown word", BOTH(One<Status>), R"({"v":"Verified"})",
     "unknown variant `Verified`, expected one of `verified`, `pending`, `failed` at line 1 column "
     "15",
     "unknown variant `Verified`, expected one of `verified`, `pending`, `failed`"},
    {"enum member with data", BOTH(One<Status>), R"({"v":{"verified":1}})",
     "invalid type: integer `1`, expected unit at line 1 column 18",
     "invalid type: integer `1`, expected unit"},
    {"enum empty object", BOTH(One<Status>), R"({"v":{}})", "expected value at line 1 column 7",
     "invalid value: map, expected map with a single key"},
    {"enum two members", BOTH(One<Status>), R"({"v":{"failed":null,"pending":null}})",
     "expected value at line 1 column 19", "invalid value: map, expected map with a single key"},
    {"enum number", BOTH(One<Status>), R"({"v":5})", "expected value at line 1 column 6",
     "invalid type: integer `5`, expected string or map"},
    // Reader errors.
    {"empty text", BOTH(One<std::int64_t>), "", "EOF while parsing a value at line 1 column 0",
     "unparsed: EOF while parsing a value at line 1 column 0"},
    {"trailing comma in an object", BOTH(One<std::int64_t>), R"({"v":1,})",
     "trailing comma at line 1 column 8", "unparsed: trailing comma at line 1 column 8"},
    {"trailing characters", BOTH(One<std::int64_t>), R"({"v":1} x)",
     "trailing characters at line 1 column 9", "unparsed: trailing characters at line 1 column 9"},
    {"cut off after colon", BOTH(One<std::int64_t>), R"({"v":)",
     "EOF while parsing a value at line 1 column 5",
     "unparsed: EOF while parsing a value at line 1 column 5"},
    {"cut off after value", BOTH(One<std::int64_t>), R"({"v":1)",
     "EOF while parsing an object at line 1 column 6",
     "unparsed: EOF while parsing an object at line 1 column 6"},
    {"missing colon", BOTH(One<std::int64_t>), R"({"v" 1})", "expected `:` at line 1 column 6",
     "unparsed: expected `:` at line 1 column 6"},
    {"members need commas", BOTH(One<std::int64_t>), R"({"v":1 "w":2})",
     "expected `,` or `}` at line 1 column 8", "unparsed: expected `,` or `}` at line 1 column 8"},
    {"key not a string", BOTH(One<std::int64_t>), R"({1:2})",
     "key must be a string at line 1 column 2",
     "unparsed: key must be a string at line 1 column 2"},
    {"broken literal", BOTH(One<std::int64_t>), R"({"v":tru})", "expected ident at line 1 column 9",
     "unparsed: expected ident at line 1 column 9"},
    {"invalid escape", BOTH(One<std::string>), R"({"v":"a\qb"})",
     "invalid escape at line 1 column 9", "unparsed: invalid escape at line 1 column 9"},
    {"lone trailing surrogate", BOTH(One<std::string>), R"({"v":"\udc00"})",
     "lone leading surrogate in hex escape at line 1 column 12",
     "unparsed: lone leading surrogate in hex escape at line 1 column 12"},
    {"leading surrogate alone", BOTH(One<std::string>), R"({"v":"\ud800x"})",
     "unexpected end of hex escape at line 1 column 13",
     "unparsed: unexpected end of hex escape at line 1 column 13"},
    {"surrogate pair", BOTH(One<std::string>), R"({"v":"\ud83d\ude00"})", "ok", "ok"},
    {"cut off hex escape", BOTH(One<std::string>), R"({"v":"\u12)",
     "EOF while parsing a string at line 1 column 10",
     "unparsed: EOF while parsing a string at line 1 column 10"},
    {"control character in a string", BOTH(One<std::string>), "{\"v\":\"a\x01\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8",
     "unparsed: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
     "column 8"},
    {"invalid UTF-8 in a string", BOTH(One<std::string>), "{\"v\":\"a\xff\"}",
     "invalid unicode code point at line 1 column 9",
     "unparsed: invalid unicode code point at line 1 column 9"},
    {"leading zero", BOTH(One<std::int64_t>), R"({"v":01})", "invalid number at line 1 column 7",
     "unparsed: invalid number at line 1 column 7"},
    {"no digit after point", BOTH(One<double>), R"({"v":1.})", "invalid number at line 1 column 8",
     "unparsed: invalid number at line 1 column 8"},
    {"number out of range", BOTH(One<double>), R"({"v":1e400})",
     "number out of range at line 1 column 10",
     "unparsed: number out of range at line 1 column 10"},
    {"tiny number is zero", BOTH(One<double>), R"({"v":1e-400})", "ok", "ok"},
    {"lines and columns", BOTH(One<std::int64_t>), "{\n  \"v\":\n\"x\"}",
     "invalid type: string \"x\", expected i64 at line 3 column 3",
     "invalid type: string \"x\", expected i64"},
    {"skipped member is still checked", BOTH(One<std::int64_t>), R"({"zzz":[1,],"v":1})",
     "trailing comma at line 1 column 11", "unparsed: trailing comma at line 1 column 11"},
    {"skipped member cut off", BOTH(One<std::int64_t>), R"({"zzz":{"a":1)",
     "EOF while parsing an object at line 1 column 13",
     "unparsed: EOF while parsing an object at line 1 column 13"},
};

// Tests are named by row index, such as Rules/DecodeTable.TextAndValueForms/0, so a row inserted
// in the middle renumbers those after it. A filter that names an index then selects a different
// case.
INSTANTIATE_TEST_SUITE_P(Rules, DecodeTable, ::testing::ValuesIn(kCases));

// Wraps `inner` in the given number of arrays, so nested(2, "1") gives [[1]]. The count must not
// be negative, since the cast to size_t would turn it into a huge length.
std::string nested(int levels, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(DepthBudget, OutermostValueCountsAsFirstLevel) {
  // The record's object is level 1, so 126 arrays make 127 levels.
  EXPECT_EQ(text_outcome<One<JsonValue>>(R"({"v":)" + nested(126) + "}"), "ok");
  // The limit is reported at the bracket that goes beyond it: 5 characters for {"v": and then the
  // 127th bracket, which opens level 128, give column 132.
  EXPECT_EQ(text_outcome<One<JsonValue>>(R"({"v":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 132");
  // Without a record around them, 127 arrays fit exactly, and the 128th bracket fails at its own
  // column.
  EXPECT_TRUE(parse_json(nested(127)).ok());
  EXPECT_EQ(parse_json(nested(128)).error().to_string(),
            "recursion limit exceeded at line 1 column 128");
}

// A member that no field claims is skipped rather than built, and the 127-level limit does not
// apply to it. A thousand arrays pass here, although the same depth in a member that is kept would
// be refused.
TEST(DepthBudget, SkippedMembersAreReadWithoutIt) {
  EXPECT_EQ(
      text_outcome<One<std::int64_t>>(R"({"deep":)" + nested(1000, "{\"a\":[1]}") + R"(,"v":1})"),
      "ok");
  // Syntax is still checked at that depth. The 8 characters of {"deep":, 1000 brackets and the two
  // characters of 1, end at column 1010, so the closing bracket that reveals the trailing comma is
  // at 1011.
  EXPECT_EQ(text_outcome<One<std::int64_t>>(R"({"deep":)" + nested(1000, "1,") + R"(,"v":1})"),
            "trailing comma at line 1 column 1011");
}

// Contains itself through a list, so that record decoding and list decoding recurse into each
// other to whatever depth the text asks for.
struct Tree {
  // A vector may be declared as a member while its element type is still incomplete, which is what
  // makes this self-reference legal. A plain Tree member or an optional one would not compile.
  std::vector<Tree> c;
};
// The pointer argument is a tag that selects the overload; its value is not read, and callers may
// pass null. The record must be static because a reference to it is returned, and the field list
// it is built from lives as long.
const json::Record& describe(const Tree*) {
  static constexpr json::Field fields[] = {json::defaulted<&Tree::c>("c")};
  static constexpr json::Record record{"Tree", fields};
  return record;
}

// Each level adds an object and the list inside it, so it costs two steps of nesting and six
// characters of opening text. tree(1, "{}") gives {"c":[{}]}.
std::string tree(int levels, std::string_view inner) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += R"({"c":[)";
  out += inner;
  for (int i = 0; i < levels; ++i) out += "]}";
  return out;
}

TEST(DepthBudget, NestedRecordsAndListsSpendIt) {
  EXPECT_EQ(text_outcome<Tree>(tree(63, "{}")), "ok");  // 127 levels
  // The 63 levels use 126 steps and 378 characters. The inner object is step 127, and the list it
  // opens is step 128, whose bracket is the sixth character of the inner text: column 384.
  EXPECT_EQ(text_outcome<Tree>(tree(63, R"({"c":[]})")),
            "recursion limit exceeded at line 1 column 384");
}

TEST(SkippedMembers, FailLikeParsedOnes) {
  // Each fragment is spliced in as the value of an unknown member. Those that end too early, such
  // as the lone bracket or the object cut off after its colon, run into the text that follows, so
  // the error arises from the fragment and its surroundings together.
  const char* malformed[] = {
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      "[1 2]",
      R"("\q")",
      R"("\u12")",
      "-",
      "1.",
      "01",
      "tru",
      "{1:2}",
      "\"a\x01\"",
      "\"\xff\"",
      "[",
      R"({"a":)",
      "[1e]",
      R"({"a":1 "b":2})",
  };
  for (const char* value : malformed) {
    const std::string doc = std::string(R"({"zzz":)") + value + R"(,"v":1})";
    auto parsed = parse_json(doc);
    // Must come before the comparison, which reads the error. It also makes sure that each entry
    // of the list really is malformed.
    ASSERT_FALSE(parsed.ok()) << doc;
    // The full parser serves as the reference. The record decoder skips "zzz" without keeping it,
    // and still has to give the same message at the same position.
    EXPECT_EQ(text_outcome<One<std::int64_t>>(doc), parsed.error().to_string()) << doc;
  }
}

// Skipping takes a quick road through plain text (ASCII strings without
// escapes, plain numbers, shallow nesting) and the exact one through the
// rest; either way it stops where reading stops, with reading's error.
TEST(SkippedMembers, SkippingStopsWhereReadingStops) {
  // The texts include inputs for both roads and for the change between them: escapes, non-ASCII
  // bytes, long numbers, and nesting on either side of 64 and of 127. The first one has text after
  // its value, which shows that both stop at the end of the value instead of running to the end of
  // the input.
  const std::string texts[] = {
      R"({"a":[1,2.5,-0,true,false,null,"x"],"b":{}} tail)",
      " \n\t [ ] ",
      R"({"a":"caf\u00e9","b":[1e5,"\n"]})",
      "{\"a\":\"\xc3\xa9\"}",
      R"([1,2,)",
      R"({"a":1,})",
      R"({"a":[1 2]})",
      R"([01])",
      R"([1.])",
      R"(["a)",
      "[\"a\x01\"]",
      R"({"a":tru})",
      "[" + std::string(250, '9') + "]",
      "[1e999]",
      nested(64, "1"),
      nested(65, "\"x\""),
      nested(127),
      nested(128),
      nested(127, R"("\u0041")"),
      nested(128, R"("\u0041")"),
  };
  for (const std::string& text : texts) {
    // One reader builds the value and sets the reference for result, stopping place and error.
    // Each skipper gets a reader of its own, since reading moves the offset and may leave an error
    // behind.
    JsonReader reader(text);
    nlohmann::json ignored;
    const bool read = reader.value(ignored);
    // With true, skipping must refuse all that reading refuses. With false, it leaves out the two
    // limits that matter just to a value being built: nesting depth and number range.
    for (const bool as_read : {true, false}) {
      JsonReader skipper(text);
      const bool skipped = skipper.skip_value(as_read);
      // The two exempt errors concern well-formed text, so a skipper that does not apply those
      // limits has to succeed. Its offset is not compared, because the reader stopped early at the
      // limit while the skipper went on to the end of the value.
      if (!as_read && !read &&
          (reader.error().message == "recursion limit exceeded" ||
           reader.error().message == "number out of range")) {
        EXPECT_TRUE(skipped) << text;
        continue;
      }
      EXPECT_EQ(skipped, read) << text << (as_read ? " (as read)" : "");
      // Holds on failure as well as on success. If skipping ended one byte off, whatever is read
      // next would start in the wrong place, and the columns of later errors would shift.
      EXPECT_EQ(skipper.offset(), reader.offset()) << text;
      if (!read) {
        EXPECT_EQ(skipper.error(), reader.error()) << text;
      }
    }
  }
}

// Members are gathered per object, nested objects among them, and ordered
// once the object ends.
TEST(ParsedValue, MembersByteOrderedLastRepeatedNameKept) {
  // Builds the letters from z down to a, the reverse of the wanted order, and then repeats m. That
  // makes 27 members with 26 distinct names.
  std::string many = "{";
  for (char c = 'z'; c >= 'a'; --c) many += std::string(c == 'z' ? "" : ",") + '"' + c + "\":1";
  many += ",\"m\":2}";
  // A repeated name replaces the earlier value whole and does not merge with it: in the second
  // case the first "z" object vanishes with everything in it. The last case shows that the order
  // is by bytes: the empty name comes first, then upper case, then lower case, then the accented
  // letter, whose first UTF-8 byte is 0xC3.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"z":{"y":1,"x":{"w":2,"w":3}},"a":[{"k":1,"k":2}],"z":{"q":0}})",
       R"({"a":[{"k":2}],"z":{"q":0}})"},
      {R"({"a":{"c":1,"b":2},"b":{},"a":{"d":{"f":1,"e":2}}})",
       R"({"a":{"d":{"e":2,"f":1}},"b":{}})"},
      {R"({"\u00e9":1,"e":2,"E":3,"":4})", "{\"\":4,\"E\":3,\"e\":2,\"\u00e9\":1}"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    // The false argument turns off ASCII escaping, so the accented name is compared as its UTF-8
    // bytes and not as an escape sequence. An indent of -1 gives the compact form.
    EXPECT_EQ(parsed->dump(-1, ' ', false), want);
  }
  auto parsed = parse_json(many);
  ASSERT_TRUE(parsed.ok());
  // The counts follow from the construction: 26 names remain, the first is "a" although it was
  // written near the end, and m holds the later value 2.
  EXPECT_EQ(parsed->size(), 26u);
  EXPECT_EQ(parsed->begin().key(), "a");
  EXPECT_EQ((*parsed)["m"], 2);
}

// Strings are scanned a word at a time: a byte that ends the plain run or
// needs a UTF-8 check is found wherever it falls in the word, in kept and
// skipped strings alike.
TEST(ParsedValue, StringBytesCheckedAtEveryOffset) {
  // Moves the interesting byte through 18 positions, enough to meet each offset of an eight-byte
  // word at least twice. The nine bytes after it keep the string going beyond the next eight, so
  // the byte is not always met near the end of the text.
  for (std::size_t at = 0; at < 18; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'x');
    const std::string after(9, 'y');
    const auto text = [&](std::string_view middle) {
      return "\"" + before + std::string(middle) + after + "\"";
    };
    auto accented = parse_json(text("\xC3\xA9"));
    ASSERT_TRUE(accented.ok());
    EXPECT_EQ(accented->get<std::string>(), before + "\xC3\xA9" + after);
    auto escaped = parse_json(text("\\n\\u00e9"));
    ASSERT_TRUE(escaped.ok());
    EXPECT_EQ(escaped->get<std::string>(), before + "\n\xC3\xA9" + after);
    // Opening quote, `at` fillers, the bad byte, nine more bytes and the closing quote make at +
    // 12 characters. Invalid UTF-8 is reported at the closing quote, once the string has been
    // read, and not at the byte itself.
    const std::string column_after = std::to_string(at + 12);
    EXPECT_EQ(parse_json(text("\xFF")).error().to_string(),
              "invalid unicode code point at line 1 column " + column_after);
    // A control character is reported where it stands, unlike bad UTF-8: one quote and `at`
    // fillers precede it, hence at + 2.
    EXPECT_EQ(parse_json(text("\x01")).error().to_string(),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
              "column " +
                  std::to_string(at + 2));
    // A skipped member checks the same bytes.
    auto skipped = text_outcome<One<std::int64_t>>(R"({"zzz":)" + text("\xFF") + R"(,"v":1})");
    // The seven characters of {"zzz": shift the column of the kept string from at + 12 to at + 19.
    EXPECT_EQ(skipped, "invalid unicode code point at line 1 column " + std::to_string(at + 19));
  }
}

// Every list keeps `keep` elements, at any depth; the rest reach `past`
// under the key of the list they left, which the parsed value still gives.
TEST(ListBound, ListsKeepTheirFirstElementsAndHandOnTheRest) {
  ListBound bound;
  bound.keep = 2;
  std::vector<std::tuple<const void*, std::size_t, std::string>> handed;
  // The element arrives as an rvalue and is turned into text at once, so nothing here depends on
  // how long it lives after the callback returns.
  bound.past = [&](const void* list, std::size_t index, nlohmann::json&& element) {
    handed.emplace_back(list, index, element.dump());
  };
  auto parsed = parse_json(
      R"({"a":[1,2,3,{"x":[7,8,9]}],"b":{"c":[5,6,7]},"d":[[1,2,3],[4]],"e":[],"f":[1,2]})",
      &bound);
  ASSERT_TRUE(parsed.ok());
  const nlohmann::json& v = *parsed;
  EXPECT_EQ(v.dump(), R"({"a":[1,2],"b":{"c":[5,6]},"d":[[1,2],[4]],"e":[],"f":[1,2]})");
  // An element is read whole (its own lists cut) before it is handed on.
  std::vector<std::pair<std::size_t, std::string>> elements;
  for (const auto& [list, index, text] : handed) elements.emplace_back(index, text);
  // Indexes are positions in the original list, so the first one dropped has index 2 when two are
  // kept. The 9 comes ahead of the object that contained it: the inner list is cut while the
  // object is still being read, and the object follows afterwards as element 3 of "a" with just 7
  // and 8 left.
  const std::vector<std::pair<std::size_t, std::string>> want = {
      {2, "3"}, {2, "9"}, {3, R"({"x":[7,8]})"}, {2, "7"}, {2, "3"}};
  EXPECT_EQ(elements, want);
  // Keys name the lists the parsed value still holds (it was moved out of
  // the reader); the dropped object's list had one of its own.
  ASSERT_EQ(handed.size(), 5u);
  // Keys were taken during parsing and are compared with keys of the finished value, so a key must
  // survive both the completion of its list and the move out of the reader. A caller can then
  // match dropped elements to the list they came from.
  EXPECT_EQ(std::get<0>(handed[0]), list_key(v["a"]));
  EXPECT_EQ(std::get<0>(handed[2]), list_key(v["a"]));
  EXPECT_EQ(std::get<0>(handed[3]), list_key(v["b"]["c"]));
  EXPECT_EQ(std::get<0>(handed[4]), list_key(v["d"][0]));
  EXPECT_NE(std::get<0>(handed[1]), list_key(v["a"]));
  EXPECT_NE(list_key(v["a"]), list_key(v["f"]));
  // "b" is an object and not a list, so it has no key.
  EXPECT_EQ(list_key(v["b"]), nullptr);
  EXPECT_EQ(bound.dropped, 5u);
}

// A bound changes what is kept, never what is refused; records read from
// text check the elements they drop without decoding them.
TEST(ListBound, DroppedElementsFailLikeKeptOnes) {
  // With one element kept, each fault lies in the part that is dropped. The third text is well
  // formed but too deep, so the nesting limit has to hold for dropped elements of a parsed value
  // too.
  const std::string broken[] = {"[1,2,{\"a\":}]", "[1,2,3,]", "[1,2," + nested(200) + "]",
                                "[1,2,\"\xff\"]"};
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    ListBound bound;
    bound.keep = 1;
    auto whole = parse_json(text);
    auto cut = parse_json(text, &bound);
    ASSERT_FALSE(whole.ok());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), whole.error());
  }

  ListBound bound;
  bound.keep = 2;
  // The string "three" would be a type error for a 64-bit integer, yet decoding succeeds, because
  // elements beyond the bound are checked for syntax and not for type. No `past` callback is set
  // here, and the two dropped elements are still counted.
  auto kept = json::from_text<One<std::vector<std::int64_t>>>(R"({"v":[1,2,"three",4]})", &bound);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->v, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(bound.dropped, 2u);
  for (const char* text : {R"({"v":[1,2,3 4]})", R"({"v":[1,2,{"a":]})", R"({"v":[1,2,3,]})"}) {
    SCOPED_TRACE(text);
    // These faults are in syntax, so they surface even beyond the bound, with the message and
    // position that the full parser gives for the same text.
    EXPECT_EQ(json::from_text<One<std::vector<std::int64_t>>>(text, &bound).error().to_string(),
              parse_json(text).error().to_string());
  }
}

// The value is passed as an rvalue and its strings are taken over instead of copied, so a caller
// must not expect to read them afterwards.
TEST(ValueForm, MovesTextsAndUsesTheValueUp) {
  nlohmann::json v = {{"email", std::string(200, 'x')}, {"id", kId}, {"created_at", "t"}};
  auto user = json::from_value<User>(std::move(v));
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(user->email.size(), 200u);
  // Reads the moved-from value on purpose. The member has to be there still as a string, now
  // empty: a missing one would be created as null by the subscript, and get_ref would then throw.
  EXPECT_TRUE(v["email"].get_ref<std::string&>().empty());
}

// nlohmann's parser stores non-negative integers as unsigned, while an int put in by code is
// stored as signed. Decoding into an unsigned field has to accept both kinds, or values built in
// code would fail where the same text passes.
TEST(ValueForm, AcceptsSignedIntegersBuiltInCode) {
  nlohmann::json v = {{"v", 5}};  // number_integer, not number_unsigned
  auto r = json::from_value<One<std::uint64_t>>(std::move(v));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->v, 5u);
}

// The index returned is the position in the field list, and an alias gives the index of the field
// it belongs to. That is why "per_page" and "page_size" both yield 1, and why giving both in one
// object counts as a duplicate.
TEST(Records, IdentifyFieldMatchesNamesAndAliasesExactly) {
  const auto& page = describe(static_cast<const Page*>(nullptr));
  EXPECT_EQ(json::identify_field(page, "items"), 0u);
  EXPECT_EQ(json::identify_field(page, "per_page"), 1u);
  EXPECT_EQ(json::identify_field(page, "page_size"), 1u);
  EXPECT_EQ(json::identify_field(page, "Items"), std::nullopt);
  EXPECT_EQ(json::identify_field(page, ""), std::nullopt);
  // An open record hands other names to `extra`, never to a field.
  EXPECT_EQ(json::identify_field(describe(static_cast<const Open*>(nullptr)), "extra"),
            std::nullopt);
}

// A record of many fields, some alike in length or first letters and one
// with two aliases: each member lands in its own field from the text and
// from the parsed value, and the written value holds the fields by name.
struct Wide {
  std::string beta;
  std::string alpha;
  std::int64_t gamma = 0;
  std::optional<std::string> delta;
  // Differs from `alpha` in its last letter alone, so a lookup that compares just lengths and
  // first letters would mix the two up.
  std::string alphb;
  std::vector<std::string> epsilon;
  std::string zeta;
};
// Fields are listed neither by name nor by length, so the lookup cannot lean on a sorted list.
// `gamma` takes two further spellings when read but is written under its own name. `delta` is an
// optional declared with plain `field`, and its absence is accepted too.
const json::Record& describe(const Wide*) {
  static constexpr json::Field fields[] = {
      json::defaulted<&Wide::beta>("beta"),       json::defaulted<&Wide::alpha>("alpha"),
      json::defaulted<&Wide::gamma>("gamma", "g", "gam"), json::field<&Wide::delta>("delta"),
      json::defaulted<&Wide::alphb>("alphb"),     json::defaulted<&Wide::epsilon>("epsilon"),
      json::defaulted<&Wide::zeta>("zeta"),
  };
  static constexpr json::Record record{"Wide", fields};
  return record;
}

TEST(Records, ManyFieldsFindTheirMembersEitherWay) {
  for (const char* gamma : {"gamma", "g", "gam"}) {
    SCOPED_TRACE(gamma);
    // "alph" and the empty name are near misses that have to be ignored. If "alph" were taken for
    // `alpha`, its integer would fail as a string. The raw literal ends with the opening quote of
    // the key, which the loop then completes with one of the three spellings.
    const std::string text = std::string(R"({"zeta":"z","alphb":"b2","alph":1,"":2,"alpha":"a",")") +
                             gamma + R"(":3,"beta":"b","epsilon":["e"]})";
    auto from_text = json::from_text<Wide>(text);
    // Uses nlohmann's own parser instead of parse_json, so the value route is checked on a value
    // that this library's reader did not build.
    auto from_value = json::from_value<Wide>(nlohmann::json::parse(text));
    for (const auto* r : {&from_text, &from_value}) {
      ASSERT_TRUE(r->ok()) << r->error().to_string();
      const Wide& w = r->value();
      EXPECT_EQ(w.alpha, "a");
      EXPECT_EQ(w.alphb, "b2");
      EXPECT_EQ(w.beta, "b");
      EXPECT_EQ(w.gamma, 3);
      EXPECT_EQ(w.delta, std::nullopt);
      EXPECT_EQ(w.epsilon, std::vector<std::string>{"e"});
      EXPECT_EQ(w.zeta, "z");
    }
    nlohmann::json written;
    json::to_value(from_text.value(), written);
    // The parsed form orders its members by name, not by declaration, and the unset `delta` is
    // left out. The key is "gamma" whichever spelling was read.
    EXPECT_EQ(written.dump(),
              R"({"alpha":"a","alphb":"b2","beta":"b","epsilon":["e"],"gamma":3,"zeta":"z"})");
  }
  // Two aliases of one field count as the same member given twice. The message uses the main name,
  // although neither key spelled it, and the column is the end of the second key, before its value
  // is read.
  EXPECT_EQ(json::from_text<Wide>(R"({"g":1,"gam":2})").error().to_string(),
            "duplicate field `gamma` at line 1 column 12");
}

// Names that match no field are gathered in `extra`, where a repeated name overwrites the earlier
// one instead of failing as a repeated field would. So "b" ends as 2.5 by both routes.
TEST(OpenRecord, KeepsOtherMembersLastOneWinning) {
  const std::string text = R"({"b":1,"kind":"k","a":{"x":[1]},"b":2.5})";
  auto from_text = json::from_text<Open>(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
  auto from_value = json::from_value<Open>(parse_json(text).value());
  ASSERT_TRUE(from_value.ok());
  for (const Open* o : {&from_text.value(), &from_value.value()}) {
    EXPECT_EQ(o->kind, "k");
    ASSERT_EQ(o->extra.size(), 2u);
    EXPECT_EQ(json::dump(*o->extra.at("a")), R"({"x":[1]})");
    EXPECT_EQ(json::dump(*o->extra.at("b")), "2.5");
  }
  // Declared fields are written first and the gathered members follow in name order, so "a" comes
  // before "b" although the input had them the other way round.
  EXPECT_EQ(json::to_text(from_text.value()), R"({"kind":"k","a":{"x":[1]},"b":2.5})");
}

// Null is taken as absence before the nested record is looked at. Without that step "plan" would
// fail the way the number 7 does in the table, as a value of the wrong kind.
TEST(Records, NullForAnOptionalRecordIsAbsent) {
  auto r = json::from_text<CreditBalance>(R"({"credits":null,"plan":null})");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->credits.has_value());
  EXPECT_FALSE(r->plan.has_value());
}

// `read` consumes one value and leaves the rest to the caller, so records can be taken one after
// another from a longer text. from_text, by contrast, refuses anything but whitespace after the
// value.
TEST(Records, ReadLeavesTheReaderAfterTheValue) {
  JsonReader in(R"(  {"v":1} , [2])");
  auto first = json::read<One<std::int64_t>>(in);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->v, 1);
  EXPECT_EQ(in.peek_ws(), ',');
}

TEST(Records, UuidFormsGiveTheSameBytes) {
  const auto a = json::from_text<One<Uuid>>(R"({"v":"67E55044-10B1-426F-9247-BB680E5FE0C8"})");
  const auto b =
      json::from_text<One<Uuid>>(R"({"v":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"})");
  const auto c = json::from_text<One<Uuid>>(R"({"v":"67e5504410b1426f9247bb680e5fe0c8"})");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Case, hyphens and the urn prefix are matters of spelling and are not kept. All forms give the
  // same bytes, and writing returns the lower-case hyphenated form.
  EXPECT_EQ(a->v, b->v);
  EXPECT_EQ(a->v, c->v);
  EXPECT_EQ(a->v.bytes[0], 0x67);
  EXPECT_EQ(a->v.to_string(), kId);
}

TEST(Records, TimestampIsHeldInUtc) {
  const auto a = json::from_text<One<Timestamp>>(R"({"v":"2024-05-01T10:00:00.5+02:00"})");
  const auto b = json::from_text<One<Timestamp>>(R"({"v":"2024-05-01T08:00:00.500Z"})");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->v, b->v);
  EXPECT_EQ(json::to_text(a.value()), R"({"v":"2024-05-01T08:00:00.500Z"})");
}

// Encoding: declaration order for records, byte order for parsed values,
// numbers in their shortest exact form.
struct Mixed {
  std::string z;
  float ratio = 0;
  double big = 0;
  std::int64_t count = 0;
  std::optional<std::string> absent;
  std::vector<Status> states;
  JsonValue raw;
};
// The list order is the order of the written text. All fields use plain `field`, so a member
// missing from the input is an error except for the optional one.
const json::Record& describe(const Mixed*) {
  static constexpr json::Field fields[] = {
      json::field<&Mixed::z>("z"),           json::field<&Mixed::ratio>("ratio"),
      json::field<&Mixed::big>("big"),       json::field<&Mixed::count>("count"),
      json::field<&Mixed::absent>("absent"), json::field<&Mixed::states>("states"),
      json::field<&Mixed::raw>("raw"),
  };
  static constexpr json::Record record{"Mixed", fields};
  return record;
}

// The input gives its members in reverse order and in unusual spellings, and the expected text
// shows what is normalized. {"pending":null} becomes the plain word, 1e3 becomes 1000.0 and -0
// becomes -0.0, since minus zero is read as a fraction. The float 0.7 is widened to double before
// it is written, hence 0.699999988079071.
TEST(Encoding, RoundTripKeepsOrderAndNumberForms) {
  const std::string text =
      R"({"raw":{"b":1,"a":[1.0,-0,1e3]},"states":["failed",{"pending":null}],"count":-7,)"
      R"("big":1e300,"ratio":0.7,"z":"q\"\n"})";
  auto decoded = json::from_text<Mixed>(text);
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  EXPECT_EQ(json::to_text(decoded.value()),
            R"({"z":"q\"\n","ratio":0.699999988079071,"big":1e300,"count":-7,)"
            R"("states":["failed","pending"],"raw":{"a":[1.0,-0.0,1000.0],"b":1}})");
  nlohmann::json value;
  json::to_value(decoded.value(), value);
  EXPECT_EQ(json::dump(value),
            R"({"big":1e300,"count":-7,"ratio":0.699999988079071,)"
            R"("raw":{"a":[1.0,-0.0,1000.0],"b":1},"states":["failed","pending"],"z":"q\"\n"})");
  // Decoding uses `value` up, so it comes after the last check on it. Equal text from the second
  // pass shows that widening the float and reading it back changes nothing.
  auto again = json::from_value<Mixed>(std::move(value));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(json::to_text(again.value()), json::to_text(decoded.value()));
}

// Fixes where plain digits give way to an exponent: 1e15 is still written out in full while 1e16
// is not, and 0.0001 stays plain while 1.5e-7 does not. Whole numbers in plain digits keep their
// ".0", so that they read back as fractions and not as integers.
TEST(Encoding, FloatForms) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12.0"},
      {1000.0, "1000.0"},
      {0.5, "0.5"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {0.0001, "0.0001"},
      {123456789.125, "123456789.125"},
      {-2.5e20, "-2.5e20"},
  };
  for (const auto& [v, expected] : cases) {
    std::string out;
    json::write_double(out, v);
    EXPECT_EQ(out, expected);
  }
  // This form never switches to an exponent for the two extremes tested. It matches the spelling
  // in the decoding errors of the table, where 2 to the 64th appears as 18446744073709552000.0.
  EXPECT_EQ(json::float_display(1e300).size(), 303u);  // 1 and 300 zeros and ".0"
  EXPECT_EQ(json::float_display(1.5e-7), "0.00000015");
}

// Write rules beyond presence.
struct Sparse {
  std::vector<std::string> tags;
  // Inside an optional, an empty list and no list are different states: the first is written as []
  // and the second is left out, even with `omitted_when_empty` set on the field.
  std::optional<std::vector<int>> counts;
  std::map<std::string, int> weights;
  float ratio = 0;
  double level = 0;
  std::optional<float> share;
  JsonMap extra;
};
// Write rules are set per field. `ratio` and `level` are both numbers, but just the first asks for
// the shortest float text, so the test can compare the two treatments. The third argument makes
// the record open and names the member that holds the other names.
const json::Record& describe(const Sparse*) {
  static constexpr json::Field fields[] = {
      json::defaulted<&Sparse::tags>("tags").omitted_when_empty(),
      json::field<&Sparse::counts>("counts").omitted_when_empty(),
      json::defaulted<&Sparse::weights>("weights").omitted_when_empty(),
      json::defaulted<&Sparse::ratio>("ratio").written_shortest(),
      json::defaulted<&Sparse::level>("level"),
      json::field<&Sparse::share>("share").written_shortest(),
  };
  static constexpr json::Record record{"Sparse", fields, json::extra<&Sparse::extra>()};
  return record;
}

// Leaving out applies to empty lists and maps, not to zero: `level` is still written as 0.0.
TEST(Encoding, EmptyListsLeftOutAndShortFloats) {
  Sparse s;
  s.ratio = 0.1F;
  EXPECT_EQ(json::to_text(s), R"({"ratio":0.1,"level":0.0})");
  nlohmann::json value;
  json::to_value(s, value);
  // The shortest-float rule affects text alone. A parsed value stores a double, so 0.1F shows
  // there with its widened digits, 0.10000000149011612.
  EXPECT_EQ(json::dump(value), R"({"level":0.0,"ratio":0.10000000149011612})");

  s.tags = {"a"};
  s.counts.emplace();  // an optional list written once present, even empty
  s.weights["w"] = 2;
  s.ratio = 7;
  s.extra["z"] = nlohmann::json(1);
  EXPECT_EQ(json::to_text(s), R"({"tags":["a"],"counts":[],"weights":{"w":2},"ratio":7.0,)"
                              R"("level":0.0,"z":1})");

  // Non-finite numbers are null in both forms.
  s.ratio = std::numeric_limits<float>::infinity();
  // JSON has no spelling for infinity or NaN, so both become null rather than text that no reader
  // would accept. The member stays in place, and the null does not count as absent.
  s.level = std::nan("");
  EXPECT_EQ(json::to_text(s), R"({"tags":["a"],"counts":[],"weights":{"w":2},"ratio":null,)"
                              R"("level":null,"z":1})");
  json::to_value(s, value);
  EXPECT_TRUE(value.at("ratio").is_null());
  EXPECT_TRUE(value.at("level").is_null());

  // An optional float: left out while unset, its shortest text once set.
  s = Sparse{};
  s.share = 0.1F;
  EXPECT_EQ(json::to_text(s), R"({"ratio":0.0,"level":0.0,"share":0.1})");
  // `value` still holds the tags, counts, weights and "z" of the earlier record. Their absence
  // from the next expectation shows that to_value replaces the whole value and does not merge into
  // it.
  json::to_value(s, value);
  EXPECT_EQ(json::dump(value), R"({"level":0.0,"ratio":0.0,"share":0.10000000149011612})");
  // A NaN inside a set optional is written as null, while an unset optional is left out. The two
  // cases remain distinct in the text.
  s.share = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(json::to_text(s), R"({"ratio":0.0,"level":0.0,"share":null})");

  // Each text is the shortest that gives back the same float, not the same double: 0.7F is "0.7"
  // here, while a field without the rule writes 0.699999988079071. The last entry is the largest
  // finite float.
  const std::pair<float, const char*> shortest[] = {
      {0.7F, "0.7"}, {1e-7F, "1e-7"}, {16777216.0F, "16777216.0"}, {-2.5F, "-2.5"},
      {3.4028235e38F, "3.4028235e38"}};
  for (const auto& [v, expected] : shortest) {
    std::string out;
    json::write_float_shortest(out, v);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace qx::types

namespace qx::types {
namespace {

// A record handed on whole: every field written, an absent one as null.
struct Whole {
  std::string name;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<std::string>> tags;
};

const json::Record& describe(const Whole*) {
  static constexpr json::Field fields[] = {
      json::field<&Whole::name>("name"),
      json::field<&Whole::limit>("limit"),
      json::field<&Whole::tags>("tags"),
  };
  // The null third argument means the record has no member for other names. The final true is what
  // makes absent optionals appear as null instead of being left out.
  static constexpr json::Record record{"Whole", fields, nullptr, true};
  return record;
}

TEST(Encoding, AbsentWrittenAsNullWhenTheRecordSaysSo) {
  Whole w{"n", std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_text(w), R"({"name":"n","limit":null,"tags":null})");
  nlohmann::json value;
  json::to_value(w, value);
  EXPECT_EQ(json::dump(value), R"({"limit":null,"name":"n","tags":null})");
  w.limit = 3;
  w.tags.emplace();
  // Fills the same `value` again, so the nulls from the first call have to give way to the new
  // contents. The tags, now present but empty, become [] and not null.
  json::to_value(w, value);
  EXPECT_EQ(json::dump(value), R"({"limit":3,"name":"n","tags":[]})");
  // Null reads back as absent.
  auto back = json::from_text<Whole>(R"({"name":"n","limit":null,"tags":null})");
  // Guards the reads below. Absent fields written as null come back as unset, so the written form
  // can be decoded into the same record.
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->limit.has_value());
  EXPECT_FALSE(back->tags.has_value());
}

}  // namespace
}  // namespace qx::types
