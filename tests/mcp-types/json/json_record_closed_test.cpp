// Closed records, the unit written as an empty object, ordered sets and the
// per-record wording of a too-long array form: both decoders with their
// exact errors, and the writers of sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <variant>

#include "json_fixtures.hpp"

namespace qx::types {
namespace {

using namespace fixtures;

// All three members are required: the array [1,2] is refused with "invalid length 2" in both
// forms.
struct ClosedBudget {
  std::uint32_t max_items = 0;
  std::uint32_t max_citations = 0;
  std::uint32_t max_output_tokens = 0;
};
const json::Record& describe(const ClosedBudget*) {
  static constexpr json::Field fields[] = {
      json::field<&ClosedBudget::max_items>("max_items"),
      json::field<&ClosedBudget::max_citations>("max_citations"),
      json::field<&ClosedBudget::max_output_tokens>("max_output_tokens"),
  };
  // With elements_in_sequence the surplus is counted to the end before the error is given.
  // [1,2,3,[4,5],{"a":6}] reports length 5 at column 21, the closing bracket, and a nested element
  // counts as one.
  static constexpr json::Record record{
      .name = "ClosedBudget", .fields = fields, .closed = true,
      .too_long = json::LongArray::elements_in_sequence};
  return record;
}

// Keeps the default wording for a long array. For ["a","b","c"] the text decoder stops at column
// 10, where the third element starts, while the value decoder knows the length and reports 3.
struct ClosedPair {
  std::string a;
  std::optional<std::string> b;
};
const json::Record& describe(const ClosedPair*) {
  // "bee" is a second accepted name for b. It counts as declared, so a closed record takes it, but
  // the error for a foreign member lists just `a` and `b`.
  static constexpr json::Field fields[] = {
      json::field<&ClosedPair::a>("a"),
      json::field<&ClosedPair::b>("b", "bee"),
  };
  static constexpr json::Record record{.name = "ClosedPair", .fields = fields, .closed = true};
  return record;
}

// A single field exercises the singular wording: "expected `only`" without "one of", and "1
// element" instead of "elements".
struct ClosedSingle {
  std::uint32_t only = 0;
};
const json::Record& describe(const ClosedSingle*) {
  static constexpr json::Field fields[] = {json::field<&ClosedSingle::only>("only")};
  static constexpr json::Record record{
      .name = "ClosedSingle", .fields = fields, .closed = true,
      .too_long = json::LongArray::elements_in_sequence};
  return record;
}

// Closed with an empty field list, so {} decodes and any member is refused with "there are no
// fields", there being no names to list.
struct ClosedNothing {};
const json::Record& describe(const ClosedNothing*) {
  static constexpr json::Record record{.name = "ClosedNothing", .fields = {}, .closed = true};
  return record;
}

// An open record holding closed ones: only the nested objects refuse.
struct Holder {
  std::optional<ClosedBudget> budget;
  std::optional<ClosedPair> pair;
};
const json::Record& describe(const Holder*) {
  static constexpr json::Field fields[] = {
      json::field<&Holder::budget>("budget"),
      json::field<&Holder::pair>("pair"),
  };
  // Left open, so in {"other":1,"pair":{"a":"x","q":2}} the member "other" is passed over and the
  // error comes from "q" inside the closed pair.
  static constexpr json::Record record{"Holder", fields};
  return record;
}

struct ClosedItemTarget {
  Uuid item_id;
};
// The tag is not among the fields, yet {"item_id":...,"target":"item"} decodes: the tag belongs to
// the variant and is not held against the closed record.
const json::Record& describe(const ClosedItemTarget*) {
  static constexpr json::Field fields[] = {json::field<&ClosedItemTarget::item_id>("item_id")};
  static constexpr json::Record record{
      .name = "ClosedItemTarget", .fields = fields, .closed = true};
  return record;
}
using ClosedTarget = std::variant<ClosedNothing, ClosedItemTarget>;
// Both alternatives are closed, so the rows can tell a foreign member from the tag. Such a refusal
// has no position even in the text form.
const json::Tagged& describe(const ClosedTarget*) {
  static constexpr json::Alternative alternatives[] = {
      json::alternative<ClosedTarget, ClosedNothing>("answer"),
      json::alternative<ClosedTarget, ClosedItemTarget>("item"),
  };
  static constexpr json::Tagged tagged{"ClosedTarget", "target", alternatives};
  return tagged;
}

constexpr const char* kLower = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kUpperSimple = "67E5504410B1426F9247BB680E5FE0C8";  // kLower again
// Differs from kLower in the first digit, 0 against 6, so it sorts ahead of it. The inputs put it
// last, which makes a set that kept input order visible.
constexpr const char* kSmaller = "07e55044-10b1-426f-9247-bb680e5fe0c8";

// The names stand in the order of the field list, whatever order the input has them in.
constexpr const char* kBudgetNames =
    "expected one of `max_items`, `max_citations`, `max_output_tokens`";

// One input with two expected results. When the input is not valid JSON, the value column holds
// "unparsed: " and the parser's own error, since no value exists to decode.
struct ClosedCase {
  const char* label;
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
  std::string input;
  std::string text_expected;
  std::string value_expected;
};
// Makes GoogleTest print the label in place of the raw bytes of a row.
void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.label; }

// Expands to two initializers, for text and value in that order, so it must stand where those
// members of the row are. It takes one macro argument: a type with a comma between its template
// arguments has to be given an alias first.
#define BOTH(T) &text_outcome<T>, &value_outcome<T>

std::string budget_unknown(std::string_view name) {
  return "unknown field `" + std::string(name) + "`, " + kBudgetNames;
}

class ClosedTable : public ::testing::TestWithParam<ClosedCase> {};

// Both checks are EXPECT, so a row wrong in the text form still shows its result for the value
// form.
TEST_P(ClosedTable, TextAndValueForms) {
  const ClosedCase& c = GetParam();
  EXPECT_EQ(c.text(c.input), c.text_expected) << c.label << ": " << c.input;
  EXPECT_EQ(c.value(c.input), c.value_expected) << c.label << ": " << c.input;
}

// The column of a foreign member is the closing quote of its name: in {"max_items":1,"zz":0} the
// name "zz" fills columns 16 to 19, hence 19. The text decoder refuses it there, before its value
// and before it could miss other fields. The value decoder sees a finished object whose keys are
// sorted, so for {"zz":0,"max_items":"1"} it meets max_items first and reports the wrong type
// instead. A repeated key has already been merged by then, which is why only the text form reports
// a duplicate.
const ClosedCase kClosedCases[] = {
    // Closed records: where the foreign member stands.
    {"all declared", BOTH(ClosedBudget),
     R"({"max_output_tokens":3,"max_items":1,"max_citations":2})", "ok", "ok"},
    {"foreign member first", BOTH(ClosedBudget),
     R"({"x":0,"max_items":1,"max_citations":2,"max_output_tokens":3})",
     budget_unknown("x") + " at line 1 column 4", budget_unknown("x")},
    {"foreign member in the middle wins over a missing one", BOTH(ClosedBudget),
     R"({"max_items":1,"zz":0})", budget_unknown("zz") + " at line 1 column 19",
     budget_unknown("zz")},
    {"foreign member last", BOTH(ClosedBudget),
     R"({"max_items":1,"max_citations":2,"max_output_tokens":3,"extra":4})",
     budget_unknown("extra") + " at line 1 column 62", budget_unknown("extra")},
    {"refused before its value is read", BOTH(ClosedBudget), R"({"zz":[,)",
     budget_unknown("zz") + " at line 1 column 5",
     "unparsed: expected value at line 1 column 8"},
    {"a wrong value met before the foreign member", BOTH(ClosedBudget),
     R"({"max_items":"1","zz":0})",
     "invalid type: string \"1\", expected u32 at line 1 column 16",
     "invalid type: string \"1\", expected u32"},
    {"value road meets members in byte order", BOTH(ClosedBudget),
     R"({"zz":0,"max_items":"1"})", budget_unknown("zz") + " at line 1 column 5",
     "invalid type: string \"1\", expected u32"},
    {"duplicate still reported", BOTH(ClosedPair), R"({"a":"x","a":"y"})",
     "duplicate field `a` at line 1 column 12", "ok"},
    {"alias is declared, names listed without aliases", BOTH(ClosedPair),
     R"({"a":"x","bee":"y","c":1})",
     "unknown field `c`, expected `a` or `b` at line 1 column 22",
     "unknown field `c`, expected `a` or `b`"},
    {"case differs", BOTH(ClosedSingle), R"({"Only":1})",
     "unknown field `Only`, expected `only` at line 1 column 7",
     "unknown field `Only`, expected `only`"},
    {"no fields", BOTH(ClosedNothing), R"({"x":null})",
     "unknown field `x`, there are no fields at line 1 column 4",
     "unknown field `x`, there are no fields"},
    {"empty object of a record without fields", BOTH(ClosedNothing), "{}", "ok", "ok"},
    {"nested closed record", BOTH(Holder), R"({"other":1,"pair":{"a":"x","q":2}})",
     "unknown field `q`, expected `a` or `b` at line 1 column 30",
     "unknown field `q`, expected `a` or `b`"},
    {"closed variant record, tag not foreign", BOTH(ClosedTarget),
     std::string(R"({"item_id":")") + kLower + R"(","target":"item"})", "ok", "ok"},
    {"closed variant record refuses", BOTH(ClosedTarget),
     std::string(R"({"target":"item","note":"n","item_id":")") + kLower + "\"}",
     "unknown field `note`, expected `item_id`",  // a variant's members carry no position
     "unknown field `note`, expected `item_id`"},
    {"closed variant without fields", BOTH(ClosedTarget), R"({"target":"answer","x":1})",
     "unknown field `x`, there are no fields",
     "unknown field `x`, there are no fields"},
    // The unit written as an empty object.
    {"unit as null", BOTH(One<Status>), R"({"v":{"pending":null}})", "ok", "ok"},
    {"unit as an empty object", BOTH(One<Status>), R"({"v":{"pending":{ }}})", "ok", "ok"},
    {"unit as an object with members", BOTH(One<Status>), R"({"v":{"pending":{"a":1}}})",
     "invalid type: map, expected unit at line 1 column 23",
     "invalid type: map, expected unit"},
    {"unit as an empty list", BOTH(One<Status>), R"({"v":{"pending":[]}})",
     "invalid type: sequence, expected unit at line 1 column 16",
     "invalid type: sequence, expected unit"},
    {"unit as false", BOTH(One<Status>), R"({"v":{"pending":false}})",
     "invalid type: boolean `false`, expected unit at line 1 column 21",
     "invalid type: boolean `false`, expected unit"},
    // Too-long array forms, worded per record.
    {"exact array", BOTH(ClosedBudget), "[1,2,3]", "ok", "ok"},
    {"short array", BOTH(ClosedBudget), "[1,2]",
     "invalid length 2, expected struct ClosedBudget with 3 elements at line 1 column 5",
     "invalid length 2, expected struct ClosedBudget with 3 elements"},
    {"long array counted whole", BOTH(ClosedBudget), R"([1,2,3,[4,5],{"a":6}])",
     "invalid length 5, expected 3 elements in sequence at line 1 column 21",
     "invalid length 5, expected 3 elements in sequence"},
    {"one member", BOTH(ClosedSingle), "[1,2]",
     "invalid length 2, expected 1 element in sequence at line 1 column 5",
     "invalid length 2, expected 1 element in sequence"},
    {"broken element after the last member", BOTH(ClosedSingle), "[1,tru]",
     "expected ident at line 1 column 7", "unparsed: expected ident at line 1 column 7"},
    {"default wording kept elsewhere", BOTH(ClosedPair), R"(["a","b","c"])",
     "trailing characters at line 1 column 10", "invalid length 3, expected fewer elements in array"},
    // Ordered sets.
    {"uuid set with repeats", BOTH(One<std::set<Uuid>>),
     std::string(R"({"v":[")") + kLower + R"(",")" + kUpperSimple + R"(",")" + kSmaller + "\"]}",
     "ok", "ok"},
    {"uuid set element", BOTH(One<std::set<Uuid>>), R"({"v":["nope"]})",
     "UUID parsing failed: invalid character: found `n` at 1 at line 1 column 12",
     "UUID parsing failed: invalid character: found `n` at 1"},
    {"set of the wrong kind", BOTH(One<std::set<Status>>), R"({"v":"failed"})",
     "invalid type: string \"failed\", expected a sequence at line 1 column 13",
     "invalid type: string \"failed\", expected a sequence"},
    {"enum set element", BOTH(One<std::set<Status>>), R"({"v":["failed","lost"]})",
     "unknown variant `lost`, expected one of `verified`, `pending`, `failed` at line 1 column 21",
     "unknown variant `lost`, expected one of `verified`, `pending`, `failed`"},
};

// Rows are numbered by position in the test names; the label appears as the printed parameter.
INSTANTIATE_TEST_SUITE_P(Rules, ClosedTable, ::testing::ValuesIn(kClosedCases));

// The table only says "ok" for sets, so the contents are checked here, through both decoders and
// both writers.
TEST(OrderedSets, RepeatsDroppedAndWrittenInTheSetsOrder) {
  // Three elements but two distinct ids: kUpperSimple is kLower without hyphens and in capitals,
  // so equality must be judged on the parsed id and not on its spelling.
  const std::string ids = std::string(R"({"v":[")") + kLower + R"(",")" + kUpperSimple +
                          R"(",")" + kSmaller + "\"]}";
  // kSmaller moves to the front, and the repeated id comes out once in the lower-case hyphenated
  // form, whichever spelling was read.
  const std::string expected_ids =
      std::string(R"({"v":[")") + kSmaller + R"(",")" + kLower + "\"]}";
  auto from_text = json::from_text<One<std::set<Uuid>>>(ids);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(from_text->v.size(), 2U);
  EXPECT_EQ(json::to_text(*from_text), expected_ids);
  auto from_value = json::from_value<One<std::set<Uuid>>>(nlohmann::json::parse(ids));
  ASSERT_TRUE(from_value);
  // Used again for the statuses further down, so to_value must replace what the target holds; ids
  // left over from here would break the last comparison.
  nlohmann::json written;
  json::to_value(*from_value, written);
  EXPECT_EQ(written.dump(), expected_ids);

  const std::string words = R"({"v":["failed","verified","failed","pending","verified"]})";
  // The order is that of the enum's values and not of the words: sorted as text, "failed" would
  // come first.
  const std::string expected_words = R"({"v":["verified","pending","failed"]})";
  auto statuses = json::from_text<One<std::set<Status>>>(words);
  ASSERT_TRUE(statuses);
  EXPECT_EQ(json::to_text(*statuses), expected_words);
  auto status_values = json::from_value<One<std::set<Status>>>(nlohmann::json::parse(words));
  ASSERT_TRUE(status_values);
  json::to_value(*status_values, written);
  EXPECT_EQ(written.dump(), expected_words);

  // An empty list is a valid set and is written back as [], so the member does not vanish from the
  // output.
  auto empty = json::from_text<One<std::set<Status>>>(R"({"v":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->v.empty());
  EXPECT_EQ(json::to_text(*empty), R"({"v":[]})");
}

// A bound that keeps one element is passed while two distinct statuses are read. Both must survive
// and dropped must stay 0, so the count does not claim a loss that did not happen.
TEST(OrderedSets, AListBoundDoesNotCutASet) {
  ListBound bound;
  bound.keep = 1;
  auto set = json::from_text<One<std::set<Status>>>(R"({"v":["failed","pending"]})", &bound);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->v.size(), 2U);
  EXPECT_EQ(bound.dropped, 0U);
}

}  // namespace
}  // namespace qx::types
