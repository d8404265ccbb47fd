// Reading a text as the value road would: every success there is a success
// on the value road with an equal value, however the members are ordered,
// nested or skipped; where the two roads part, this one fails.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json_fixtures.hpp"

namespace qx::types::as_parsed_cases {
namespace {

using namespace fixtures;

// Lower case with hyphens, the form Uuid::to_string() must give back in the last test, so the two
// can be compared directly.
constexpr const char* kItemId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// The unit alternative: its record has no fields and is left open, so {"x":[1],"target":"answer"}
// still decodes to it.
struct AnswerMark {};
// The pointer only picks the overload and is not read, so a null one of the right type would do.
// The record is static, so the returned reference outlives the call.
const json::Record& describe(const AnswerMark*) {
  static constexpr json::Record record{"AnswerMark", {}};
  return record;
}

struct ItemMark {
  Uuid item_id;
  std::optional<std::string> note;
};
// Closed, unlike the other records here: "extra" or "skip" beside the declared members makes the
// decode fail. A missing note is accepted.
const json::Record& describe(const ItemMark*) {
  static constexpr json::Field fields[] = {
      json::field<&ItemMark::item_id>("item_id"),
      json::field<&ItemMark::note>("note"),
  };
  static constexpr json::Record record{.name = "ItemMark", .fields = fields, .closed = true};
  return record;
}

using Mark = std::variant<AnswerMark, ItemMark>;
// Argument-dependent lookup finds this overload although Mark is a std::variant, because the
// namespaces of its template arguments are searched too. It must therefore stay in the namespace
// of AnswerMark and ItemMark.
const json::Tagged& describe(const Mark*) {
  static constexpr json::Alternative alternatives[] = {
      json::alternative<Mark, AnswerMark>("answer"),
      json::alternative<Mark, ItemMark>("item"),
  };
  static constexpr json::Tagged tagged{"Mark", "target", alternatives};
  return tagged;
}

struct Marked {
  std::string name;
  std::vector<Mark> marks;
  std::map<std::string, Mark> by_name;
};
// Both containers are defaulted, so a text may leave them out: the last test gives no by_name, and
// the row for a variant in a list does the same.
const json::Record& describe(const Marked*) {
  static constexpr json::Field fields[] = {
      json::field<&Marked::name>("name"),
      json::defaulted<&Marked::marks>("marks"),
      json::defaulted<&Marked::by_name>("by_name"),
  };
  static constexpr json::Record record{"Marked", fields};
  return record;
}

// "same": both roads give the value, written alike; "value road only" and
// "neither" as they say; "text only" is the fault this reading must not have.
template <class T>
std::string as_parsed_outcome(std::string_view text) {
  // Reads the text directly, with no parsed value in between. The same text then goes through
  // parse_json and from_value below, so the two results are independent.
  auto fast = json::from_text_as_parsed<T>(text);
  // Stays empty when parse_json refuses the text and also when from_value refuses the value; the
  // outcome does not tell the two apart.
  std::optional<T> slow;
  if (auto parsed = parse_json(text)) {
    if (auto decoded = json::from_value<T>(std::move(parsed).value())) slow = std::move(*decoded);
  }
  if (!fast) return slow ? "value road only" : "neither";
  if (!slow) return "text only";
  // Equality is judged on the written text, so T needs no comparison operator, but a difference
  // that to_text does not write would go unnoticed.
  return json::to_text(*fast) == json::to_text(*slow) ? "same" : "differs";
}

// Balanced lists inside one another: nested(2) is [[]], and nested(200) is 200 opening and 200
// closing brackets. The text is well formed, so only its depth can get it refused.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each part brings its own comma: before ends with one and after starts with one. So item("",
// R"(,"extra":1)") puts "extra" behind item_id, just ahead of the closing brace.
std::string item(std::string_view before = "", std::string_view after = "") {
  return "{" + std::string(before) + R"("target":"item","item_id":")" + kItemId + "\"" +
         std::string(after) + "}";
}

// The function pointer hides the decoded type, so rows for User, Mark and Marked can share one
// table and one test body.
struct AsParsedCase {
  const char* label;
  std::string (*outcome)(std::string_view);
  std::string input;
  const char* want;
};
// GoogleTest finds this by argument-dependent lookup and shows the label instead of the bytes of
// the struct.
void PrintTo(const AsParsedCase& c, std::ostream* os) { *os << c.label; }

class AsParsedTable : public ::testing::TestWithParam<AsParsedCase> {};

// One comparison covers both roads, since the outcome already names which of them succeeded. The
// input is added to the message because the label alone does not show the text.
TEST_P(AsParsedTable, SucceedsOnlyWhereTheValueRoadDoes) {
  const AsParsedCase& c = GetParam();
  EXPECT_EQ(c.outcome(c.input), c.want) << c.input;
}

// The rows with "value road only" mark the permitted gap. For {"v":1,"v":2} the direct reading
// gives up while the value road still yields a value. "text only" and "differs" are wanted by no
// row, so either one fails the test.
const AsParsedCase kAsParsedCases[] = {
    {"plain record", &as_parsed_outcome<User>,
     std::string(R"({"email":"a@b","id":")") + kItemId + R"(","created_at":"t","name":null})",
     "same"},
    {"array form", &as_parsed_outcome<One<std::int64_t>>, "[4]", "same"},
    {"open record keeps other members", &as_parsed_outcome<Open>,
     R"({"z":{"a":[1,2.5,"x"]},"kind":"k","y":null})", "same"},
    {"free value nested in a record", &as_parsed_outcome<PlanInfo>,
     R"({"features":{"b":[true],"a":{}},"name":"n"})", "same"},
    {"unknown member met twice", &as_parsed_outcome<One<std::int64_t>>, R"({"x":1,"v":2,"x":3})",
     "same"},
    // Skipping alone would pass these two, which parse_json refuses.
    {"unknown member past the nesting budget", &as_parsed_outcome<One<std::int64_t>>,
     R"({"x":)" + nested(200) + R"(,"v":1})", "neither"},
    {"unknown number out of range", &as_parsed_outcome<One<std::int64_t>>,
     R"({"x":1e400,"v":1})", "neither"},
    {"free value past the nesting budget", &as_parsed_outcome<PlanInfo>,
     R"({"name":"n","features":)" + nested(200) + "}", "neither"},
    {"field met twice keeps the later value there", &as_parsed_outcome<One<std::int64_t>>,
     R"({"v":1,"v":2})", "value road only"},
    {"wrong kind", &as_parsed_outcome<One<std::int64_t>>, R"({"v":"1"})", "neither"},

    // Tagged variants: found ahead wherever the tag stands.
    {"tag first", &as_parsed_outcome<Mark>, item(), "same"},
    {"tag last", &as_parsed_outcome<Mark>,
     std::string(R"({"note":"n","item_id":")") + kItemId + R"(","target":"item"})", "same"},
    {"tag after a nested object that holds one", &as_parsed_outcome<Mark>,
     item(R"("note":"n",)", "").replace(1, 0, R"("skip":{"target":"answer"},)"), "neither"},
    {"unit alternative with other members", &as_parsed_outcome<Mark>,
     R"({"x":[1],"target":"answer"})", "same"},
    {"unit alternative with a member past the nesting budget", &as_parsed_outcome<Mark>,
     R"({"x":)" + nested(200) + R"(,"target":"answer"})", "neither"},
    {"closed alternative refuses others", &as_parsed_outcome<Mark>, item("", R"(,"extra":1)"),
     "neither"},
    {"tag met twice keeps the later one there", &as_parsed_outcome<Mark>,
     item(R"("target":"answer",)"), "value road only"},
    {"tag only inside a member", &as_parsed_outcome<Mark>,
     R"({"inner":{"target":"answer"}})", "neither"},
    {"unknown tag", &as_parsed_outcome<Mark>, R"({"target":"other"})", "neither"},
    {"tag of the wrong kind", &as_parsed_outcome<Mark>, R"({"target":1})", "neither"},
    {"array form", &as_parsed_outcome<Mark>,
     std::string(R"(["item",")") + kItemId + R"(","n"])", "same"},
    {"variants in a list and a map, read where they stand", &as_parsed_outcome<Marked>,
     R"({"by_name":{"b":)" + item() + R"(,"a":{"target":"answer"}},"marks":[)" +
         item(R"("note":"x",)") + R"(,{"target":"answer"}],"name":"n"})",
     "same"},
    {"variant in a list past the nesting budget", &as_parsed_outcome<Marked>,
     R"({"name":"n","marks":[{"target":"answer","deep":)" + nested(200) + "}]}", "neither"},
};
// No name generator is given, so the tests are numbered by their place in the table; a row put in
// the middle shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(Kinds, AsParsedTable, ::testing::ValuesIn(kAsParsedCases));

// The table compares the two roads with each other, so a mistake they share would pass there. Here
// the decoded members are checked against known values, with the tag once behind its members and
// once alone.
TEST(AsParsed, DecodesTheChosenAlternativeInPlace) {
  auto marked = json::from_text_as_parsed<Marked>(
      R"({"name":"n","marks":[{"note":"late","item_id":")" + std::string(kItemId) +
      R"(","target":"item"},{"target":"answer"}]})");
  ASSERT_TRUE(marked.ok()) << marked.error().to_string();
  ASSERT_EQ(marked->marks.size(), 2u);
  // get_if gives null when another alternative is held, so the assertion below must come before
  // first is used.
  const auto* first = std::get_if<ItemMark>(&marked->marks[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->item_id.to_string(), kItemId);
  EXPECT_EQ(first->note, "late");
  EXPECT_TRUE(std::holds_alternative<AnswerMark>(marked->marks[1]));
}

}  // namespace
}  // namespace qx::types::as_parsed_cases
