// Maps keyed by text and tagged variants as record kinds: both decoders with
// their exact errors and positions, and both encoders.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "json_fixtures.hpp"

namespace qx::types {
namespace {

using namespace fixtures;

constexpr const char* kItemId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// An empty, open record: as an object it ignores other members, yet its array form takes no
// element after the tag, so ["answer",1] is refused.
struct AnswerTarget {};
const json::Record& describe(const AnswerTarget*) {
  static constexpr json::Record record{"AnswerTarget", {}};
  return record;
}

// An optional member may be missing from an object but still counts in the array form: ["item",id]
// is too short, and null has to stand in for note.
struct ItemTarget {
  Uuid item_id;
  std::optional<std::string> note;
};
const json::Record& describe(const ItemTarget*) {
  static constexpr json::Field fields[] = {
      json::field<&ItemTarget::item_id>("item_id"),
      json::field<&ItemTarget::note>("note"),
  };
  static constexpr json::Record record{"ItemTarget", fields};
  return record;
}

// A defaulted member may be left out at the end of the array form as well: ["citation","c"]
// decodes, while ["citation"] fails for want of citation_id.
struct CitationTarget {
  std::string citation_id;
  // Not zero, so a rank of 7 after decoding shows that the default was kept and not overwritten.
  std::int64_t rank = 7;
};
const json::Record& describe(const CitationTarget*) {
  static constexpr json::Field fields[] = {
      json::field<&CitationTarget::citation_id>("citation_id"),
      json::defaulted<&CitationTarget::rank>("rank"),
  };
  static constexpr json::Record record{"CitationTarget", fields};
  return record;
}

// `item` is a struct variant; `citation` holds a record of its own name.
using Target = std::variant<AnswerTarget, ItemTarget, CitationTarget>;
// Found through the namespaces of the variant's template arguments, so it has to stay beside the
// alternatives' own types.
const json::Tagged& describe(const Target*) {
  // The second name given for item is used in messages alone, as in "struct variant Target::Item
  // with 2 elements". It is no alias: the tag "Item" is refused as unknown. Without one the
  // message names the record, "struct CitationTarget". The order here is also the order in which
  // an unknown tag's error lists the names.
  static constexpr json::Alternative alternatives[] = {
      json::alternative<Target, AnswerTarget>("answer"),
      json::alternative<Target, ItemTarget>("item", "Item"),
      json::alternative<Target, CitationTarget>("citation"),
  };
  static constexpr json::Tagged tagged{"Target", "target", alternatives};
  return tagged;
}

using Counts = std::map<std::string, std::int64_t>;
using Plans = std::map<std::string, PlanInfo>;
using Targets = std::map<std::string, Target>;

// The two results are kept apart because they differ in more than the position: a repeated member
// is an error in the text form and "ok" in the value form.
struct MapCase {
  const char* label;
  std::string (*text)(std::string_view);
  std::string (*value)(std::string_view);
  std::string input;
  std::string text_expected;
  std::string value_expected;
};
// Shows the label when a row fails; without it GoogleTest would print the struct's bytes.
void PrintTo(const MapCase& c, std::ostream* os) { *os << c.label; }

// Fills the text and value members of a row in that order. The preprocessor splits arguments at
// commas outside parentheses, so a std::map is passed by an alias such as Counts, while
// std::vector<Target> can be written out.
#define BOTH(T) &text_outcome<T>, &value_outcome<T>

// rest goes in before the closing brace and must start with its own comma, as in
// item(R"(,"item_id":"...")").
std::string item(std::string_view rest = "") {
  return std::string(R"({"target":"item","item_id":")") + kItemId + "\"" + std::string(rest) + "}";
}

class MapVariantTable : public ::testing::TestWithParam<MapCase> {};

// Both forms are checked even when the first fails, and the input is printed because positions can
// only be judged against it.
TEST_P(MapVariantTable, TextAndValueForms) {
  const MapCase& c = GetParam();
  EXPECT_EQ(c.text(c.input), c.text_expected) << c.input;
  EXPECT_EQ(c.value(c.input), c.value_expected) << c.input;
}

// A tag is judged where it stands: "Item" ends at column 16, and the error comes although the text
// breaks off later. A missing tag is known only at the closing brace, column 50. Members are
// decoded once the whole object is read, so their errors have no place of their own and a later
// syntax fault wins. An enclosing object or list adds one: in {"v":{"target":"item"}} the variant
// ends at column 22 and the error says 23, the outer brace. Lengths in the array form leave the
// tag out, so ["citation"] has length 0.
const MapCase kMapCases[] = {
    // Maps.
    {"map: any names", BOTH(Counts), R"({"b":1,"a":-2,"":0})", "ok", "ok"},
    {"map: empty", BOTH(Counts), "{}", "ok", "ok"},
    {"map: a list is no map", BOTH(Counts), "[]",
     "invalid type: sequence, expected a map at line 1 column 0",
     "invalid type: sequence, expected a map"},
    {"map: null is no map", BOTH(Counts), "null",
     "invalid type: null, expected a map at line 1 column 4", "invalid type: null, expected a map"},
    {"map: value of the wrong kind", BOTH(Counts), R"({"a":1,"b":"x"})",
     "invalid type: string \"x\", expected i64 at line 1 column 14",
     "invalid type: string \"x\", expected i64"},
    {"map: records inside report their fields", BOTH(Plans), R"({"p":{"graph_tier":"g"}})",
     "missing field `name` at line 1 column 23", "missing field `name`"},
    {"map: trailing comma", BOTH(Counts), R"({"a":1,})", "trailing comma at line 1 column 8",
     "unparsed: trailing comma at line 1 column 8"},
    {"map: key must be a string", BOTH(Counts), R"({1:2})",
     "key must be a string at line 1 column 2",
     "unparsed: key must be a string at line 1 column 2"},
    {"map: in a record field", BOTH(One<Counts>), R"({"v":{"a":true}})",
     "invalid type: boolean `true`, expected i64 at line 1 column 14",
     "invalid type: boolean `true`, expected i64"},

    // Tagged variants: the tag.
    {"tag first", BOTH(Target), item(), "ok", "ok"},
    {"tag last", BOTH(Target),
     std::string(R"({"note":"n","item_id":")") + kItemId + R"(","target":"item"})", "ok", "ok"},
    {"unit alternative, other members ignored", BOTH(Target), R"({"x":[1],"target":"answer"})",
     "ok", "ok"},
    {"missing tag", BOTH(Target), std::string(R"({"item_id":")") + kItemId + "\"}",
     "missing field `target` at line 1 column 50", "missing field `target`"},
    {"empty object", BOTH(Target), "{}", "missing field `target` at line 1 column 2",
     "missing field `target`"},
    {"unknown tag, found where it stands", BOTH(Target), R"({"target":"Item","item_id":)",
     "unknown variant `Item`, expected one of `answer`, `item`, `citation` at line 1 column 16",
     "unparsed: EOF while parsing a value at line 1 column 27"},
    {"unknown tag", BOTH(Target), R"({"target":"Item"})",
     "unknown variant `Item`, expected one of `answer`, `item`, `citation` at line 1 column 16",
     "unknown variant `Item`, expected one of `answer`, `item`, `citation`"},
    {"tag of another kind", BOTH(Target), R"({"target":1})",
     "invalid type: integer `1`, expected variant identifier at line 1 column 11",
     "invalid type: integer `1`, expected variant identifier"},
    {"tag twice: text refuses, value keeps the last", BOTH(Target),
     R"({"target":"item","target":"answer"})", "duplicate field `target` at line 1 column 25",
     "ok"},
    {"not an object", BOTH(Target), R"("item")",
     "invalid type: string \"item\", expected internally tagged enum Target at line 1 column 6",
     "invalid type: string \"item\", expected internally tagged enum Target"},
    {"null", BOTH(Target), "null",
     "invalid type: null, expected internally tagged enum Target at line 1 column 4",
     "invalid type: null, expected internally tagged enum Target"},

    // Tagged variants: the members, read after the whole object.
    {"member of the wrong kind has no position", BOTH(Target), R"({"target":"item","item_id":5})",
     "invalid type: integer `5`, expected a formatted UUID string",
     "invalid type: integer `5`, expected a formatted UUID string"},
    {"missing member", BOTH(Target), R"({"target":"item"})", "missing field `item_id`",
     "missing field `item_id`"},
    {"syntax fault after the tag beats a bad member", BOTH(Target),
     R"({"item_id":5,"target":"item",})", "trailing comma at line 1 column 30",
     "unparsed: trailing comma at line 1 column 30"},
    {"member twice: text refuses, value keeps the last", BOTH(Target),
     item(std::string(R"(,"item_id":")") + kItemId + "\""), "duplicate field `item_id`", "ok"},
    {"defaulted member", BOTH(Target), R"({"target":"citation","citation_id":"c"})", "ok", "ok"},

    // Tagged variants: the array form.
    {"array form", BOTH(Target), std::string(R"(["item",")") + kItemId + R"(",null])", "ok", "ok"},
    {"array form of a unit", BOTH(Target), R"(["answer"])", "ok", "ok"},
    {"array form without a tag", BOTH(Target), "[]", "missing field `target` at line 1 column 2",
     "missing field `target`"},
    {"array form: struct variant too short", BOTH(Target),
     std::string(R"(["item",")") + kItemId + R"("])",
     "invalid length 1, expected struct variant Target::Item with 2 elements",
     "invalid length 1, expected struct variant Target::Item with 2 elements"},
    {"array form: record too short", BOTH(Target), R"(["citation"])",
     "invalid length 0, expected struct CitationTarget with 2 elements",
     "invalid length 0, expected struct CitationTarget with 2 elements"},
    {"array form: defaulted member left out", BOTH(Target), R"(["citation","c"])", "ok", "ok"},
    {"array form: too long", BOTH(Target), R"(["citation","c",1,2])",
     "invalid length 3, expected 2 elements in sequence",
     "invalid length 3, expected 2 elements in sequence"},
    {"array form: too long for a unit", BOTH(Target), R"(["answer",1])",
     "invalid length 1, expected 0 elements in sequence",
     "invalid length 1, expected 0 elements in sequence"},
    {"array form: unknown tag", BOTH(Target), R"(["x"])",
     "unknown variant `x`, expected one of `answer`, `item`, `citation` at line 1 column 4",
     "unknown variant `x`, expected one of `answer`, `item`, `citation`"},

    // An enclosing object or list places a member error after its own end.
    {"in a record", BOTH(One<Target>), R"({"v":{"target":"item"}} )",
     "missing field `item_id` at line 1 column 23", "missing field `item_id`"},
    {"in a list", BOTH(std::vector<Target>), R"([{"target":"answer"}, {"target":"item"} ])",
     "missing field `item_id` at line 1 column 41", "missing field `item_id`"},
    {"in a map", BOTH(Targets), R"({"a":{"target":"citation"}})",
     "missing field `citation_id` at line 1 column 27", "missing field `citation_id`"},
    {"optional", BOTH(One<std::optional<Target>>), R"({"v":null})", "ok", "ok"},
};

// No name generator is given, so rows are known by their index, and a new row in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Kinds, MapVariantTable, ::testing::ValuesIn(kMapCases));

// Four members under three keys. The second "b" must replace the first entirely: had it been
// decoded into the existing plan, graph_tier "g" would remain beside the name "y".
TEST(Maps, KeyMetAgainStartsOverAndKeysAreWrittenInByteOrder) {
  const std::string text =
      R"({"b":{"name":"x","graph_tier":"g"},"\u00e9":{"name":"e"},"Z":{"name":"z"},)"
      R"("b":{"name":"y"}})";
  auto from_text = json::from_text<Plans>(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().to_string();
  // Unlike a repeated record field, a repeated map key is no error in the text form, so both
  // decoders must end with the same three plans.
  auto from_value = json::from_value<Plans>(parse_json(text).value());
  ASSERT_TRUE(from_value.ok());
  for (const Plans* plans : {&from_text.value(), &from_value.value()}) {
    ASSERT_EQ(plans->size(), 3u);
    EXPECT_EQ(plans->at("b").name, "y");
    EXPECT_FALSE(plans->at("b").graph_tier.has_value());
  }
  // Byte order puts "Z" (0x5A) before "b" (0x62), and the accented letter last, as its UTF-8 form
  // starts with 0xC3. It is written as those raw bytes and not as an escape.
  EXPECT_EQ(json::to_text(from_text.value()),
            "{\"Z\":{\"name\":\"z\"},\"b\":{\"name\":\"y\"},\"\xc3\xa9\":{\"name\":\"e\"}}");
  nlohmann::json value;
  json::to_value(from_text.value(), value);
  // nlohmann::json sorts its keys too, so the dump of the value can be compared with the written
  // text character by character.
  EXPECT_EQ(value.dump(), json::to_text(from_text.value()));
}

// The table reports no more than "ok" for a success; this test looks at which alternative was
// picked and what its members hold.
TEST(TaggedVariants, DecodeToTheChosenAlternative) {
  auto item_target = json::from_text<Target>(std::string(R"({"note":"n","item_id":")") + kItemId +
                                             R"(","target":"item"})");
  ASSERT_TRUE(item_target.ok());
  ASSERT_TRUE(std::holds_alternative<ItemTarget>(*item_target));
  EXPECT_EQ(std::get<ItemTarget>(*item_target).item_id.to_string(), kItemId);
  EXPECT_EQ(std::get<ItemTarget>(*item_target).note, "n");

  // Elements after the tag fill the fields in declared order, so "c" goes to citation_id. Nothing
  // is left for rank, which keeps its default.
  auto citation = json::from_value<Target>(parse_json(R"(["citation","c"])").value());
  ASSERT_TRUE(citation.ok());
  ASSERT_TRUE(std::holds_alternative<CitationTarget>(*citation));
  EXPECT_EQ(std::get<CitationTarget>(*citation).citation_id, "c");
  EXPECT_EQ(std::get<CitationTarget>(*citation).rank, 7);

  // For an item, 5 would be a type error. The chosen alternative has no such field, so the member
  // is ignored and its type is not checked.
  auto answer = json::from_text<Target>(R"({"target":"answer","item_id":5})");
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(std::holds_alternative<AnswerTarget>(*answer));
}

// Each target is written in both forms and then read back, so a writer and a reader that disagree
// on the layout show up here.
TEST(TaggedVariants, WrittenTagFirstAndReadBack) {
  // The two items differ in note alone: an empty optional is left out of the output and is not
  // written as null, while the defaulted rank is written with its value.
  const std::pair<Target, std::string> cases[] = {
      {AnswerTarget{}, R"({"target":"answer"})"},
      {ItemTarget{Uuid::parse(kItemId).value(), "n"},
       std::string(R"({"target":"item","item_id":")") + kItemId + R"(","note":"n"})"},
      {ItemTarget{Uuid::parse(kItemId).value(), std::nullopt},
       std::string(R"({"target":"item","item_id":")") + kItemId + R"("})"},
      {CitationTarget{"c", 2}, R"({"target":"citation","citation_id":"c","rank":2})"},
  };
  for (const auto& [target, text] : cases) {
    // The place of the tag is proven here and not by the value comparison below, because
    // nlohmann::json sorts object keys and so forgets the order they were written in.
    EXPECT_EQ(json::to_text(target), text);
    nlohmann::json value;
    json::to_value(target, value);
    EXPECT_EQ(value, nlohmann::json::parse(text));
    // The value is given up by the move, which is fine since each turn of the loop makes a new
    // one.
    auto back = json::from_value<Target>(std::move(value));
    ASSERT_TRUE(back.ok()) << text;
    // Writing the decoded target again compares the tag and all the written members at once,
    // without an equality operator on the alternatives.
    EXPECT_EQ(json::to_text(*back), text);
  }
}

}  // namespace
}  // namespace qx::types
