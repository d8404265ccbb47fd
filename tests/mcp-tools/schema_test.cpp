/*
 * Checks how one record description drives tool arguments in three ways. `input_schema_of` turns
 * the fields and their facts into the published JSON schema, `refuse_arguments` uses the same
 * facts to pick the first refusal text, and the decoder reads values into the struct. The last
 * group covers list fields that take either an array or a string holding one. Probe structs paired
 * with `describe` functions supply the records, and several tests compare whole schemas as text,
 * so a change to a probe's fields or facts must be matched in the expected strings.
 */
#include "mcp-tools/schema.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

enum class Sort { recency, relevance };
// The pointer parameter has no name and is not used: its type alone selects the overload. The
// result is returned by reference, so the object must be static to outlive the call.
const j::Enumeration& describe(const Sort*) {
  static constexpr std::string_view words[] = {"recency", "relevance"};
  static constexpr j::Enumeration e{words};
  return e;
}

// Serves as a nested record in the schema tests and as a list element in the decoding tests. `id`
// is required because it is neither optional nor defaulted.
struct Step {
  std::string id;
  std::optional<std::int32_t> order;
};
// `order` is given no facts, so its schema is the bare {"type":"integer"} that follows from its
// C++ type.
const j::Record& describe(const Step*) {
  static constexpr j::Field fields[] = {
      j::field<&Step::id>("id").facts({.description = "Step id"}),
      j::field<&Step::order>("order"),
  };
  static constexpr j::Record record{"Step", fields};
  return record;
}

// These words are attached to a plain string member. The published schema matches that of the
// `Sort` member, whose words come from its own type.
constexpr std::string_view kSortWords[] = {"recency", "relevance"};
constexpr j::SchemaType kStringOrObject[] = {j::SchemaType::string, j::SchemaType::object};

// The members cover the step from C++ type to schema type, together with cases where the facts add
// to or override what the type says.
struct SchemaProbeInput {
  std::string query;
  std::optional<std::int64_t> limit;
  std::optional<double> confidence;
  std::optional<bool> verbose;
  std::optional<types::Uuid> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> sort;
  std::optional<Sort> order;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<Step>> steps;
  std::optional<std::vector<types::JsonValue>> alternatives;
  // The member is not optional, so it is registered with `defaulted` to keep it out of "required".
  // A free JSON value has no type of its own, so the facts name one.
  types::JsonValue filters;
  // Marked unpublished, so it must not appear anywhere in the expected schema.
  std::optional<std::string> secret;
  std::optional<std::int64_t> page;
  // Optional in C++ but required by its facts, so the schema lists it under "required".
  std::optional<std::string> name;
};
// `project_id` is a string with a format fact and publishes the same shape as the `Uuid` member
// `workspace_id`. `default_json` holds JSON text, so "1" is published as the number 1 and not as a
// string.
const j::Record& describe(const SchemaProbeInput*) {
  static constexpr j::Field fields[] = {
      j::field<&SchemaProbeInput::query>("query").facts({.description = "Query"}),
      j::field<&SchemaProbeInput::limit>("limit").facts({.description = "Max"}),
      j::field<&SchemaProbeInput::confidence>("confidence").facts({.description = "Confidence"}),
      j::field<&SchemaProbeInput::verbose>("verbose").facts({.description = "Verbose"}),
      j::field<&SchemaProbeInput::workspace_id>("workspace_id").facts({.description = "Workspace"}),
      j::field<&SchemaProbeInput::project_id>("project_id")
          .facts({.description = "Project", .format = "uuid"}),
      j::field<&SchemaProbeInput::sort>("sort").facts({.description = "Sort", .words = kSortWords}),
      j::field<&SchemaProbeInput::order>("order").facts({.description = "Order"}),
      j::field<&SchemaProbeInput::tags>("tags").facts({.description = "Tags"}),
      j::field<&SchemaProbeInput::steps>("steps").facts({.description = "Steps"}),
      j::field<&SchemaProbeInput::alternatives>("alternatives")
          .facts({.description = "Alternatives", .any_of = kStringOrObject}),
      j::defaulted<&SchemaProbeInput::filters>("filters").facts(
          {.description = "Filters", .type = j::SchemaType::object, .open = true}),
      j::field<&SchemaProbeInput::secret>("secret").facts({.unpublished = true}),
      j::field<&SchemaProbeInput::page>("page").facts({.description = "Page", .default_json = "1"}),
      j::field<&SchemaProbeInput::name>("name").facts({.description = "Name", .required = true}),
  };
  static constexpr j::Record record{"SearchInput", fields};
  return record;
}

TEST(InputSchema, GeneratedFromTheRecordAndItsFacts) {
  // The text is compared exactly. nlohmann's json sorts object keys, which is why "alternatives"
  // comes first, but "required" is an array and keeps field order: "query" before "name".
  EXPECT_EQ(
      types::json::dump(input_schema_of(j::record_of<SchemaProbeInput>(), "Search the index")),
      R"({"description":"Search the index","properties":{)"
      R"("alternatives":{"description":"Alternatives","items":{"anyOf":[{"type":"string"},{"type":"object"}]},"type":"array"},)"
      R"("confidence":{"description":"Confidence","type":"number"},)"
      R"("filters":{"additionalProperties":{},"description":"Filters","type":"object"},)"
      R"("limit":{"description":"Max","type":"integer"},)"
      R"("name":{"description":"Name","type":"string"},)"
      R"("order":{"description":"Order","enum":["recency","relevance"],"type":"string"},)"
      R"("page":{"default":1,"description":"Page","type":"integer"},)"
      R"("project_id":{"description":"Project","format":"uuid","type":"string"},)"
      R"("query":{"description":"Query","type":"string"},)"
      R"("sort":{"description":"Sort","enum":["recency","relevance"],"type":"string"},)"
      R"("steps":{"description":"Steps","items":{"properties":{"id":{"description":"Step id","type":"string"},"order":{"type":"integer"}},"required":["id"],"type":"object"},"type":"array"},)"
      R"("tags":{"description":"Tags","items":{"type":"string"},"type":"array"},)"
      R"("verbose":{"description":"Verbose","type":"boolean"},)"
      R"("workspace_id":{"description":"Workspace","format":"uuid","type":"string"}},)"
      R"("required":["query","name"],"type":"object"})");
}

// An empty description leaves the "description" member out instead of writing an empty string.
TEST(InputSchema, ARecordWithoutFieldsGivesABareObject) {
  EXPECT_EQ(types::json::dump(input_schema_of(j::record_of<Step>(), "")),
            R"({"properties":{"id":{"description":"Step id","type":"string"},)"
            R"("order":{"type":"integer"}},"required":["id"],"type":"object"})");
  // With no fields, "properties" is still written as an empty object, while "required" is dropped
  // altogether.
  static constexpr j::Record empty{"Empty", {}};
  EXPECT_EQ(types::json::dump(input_schema_of(empty, "")), R"({"properties":{},"type":"object"})");
}

struct OpenMembers {
  std::optional<types::JsonValue> metadata;
  std::optional<types::JsonValue> labels;
};
// `additional_properties_json` is JSON text taken over as it stands: "true" becomes the boolean,
// and the second becomes a nested schema. The `open` fact in the probe above gives {} instead.
const j::Record& describe(const OpenMembers*) {
  static constexpr j::Field fields[] = {
      j::field<&OpenMembers::metadata>("metadata")
          .facts({.type = j::SchemaType::object, .additional_properties_json = "true"}),
      j::field<&OpenMembers::labels>("labels").facts(
          {.type = j::SchemaType::object, .additional_properties_json = R"({"type":"string"})"}),
  };
  static constexpr j::Record record{"OpenMembers", fields};
  return record;
}

TEST(InputSchema, AdditionalPropertiesWrittenAsGiven) {
  EXPECT_EQ(types::json::dump(input_schema_of(j::record_of<OpenMembers>(), "")),
            R"({"properties":{"labels":{"additionalProperties":{"type":"string"},"type":"object"},)"
            R"("metadata":{"additionalProperties":true,"type":"object"}},"type":"object"})");
  // Published only: the decoder still keeps any value the member is given.
  auto decoded = j::from_value<OpenMembers>(nlohmann::json{{"metadata", "text"}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->metadata->get(), nlohmann::json("text"));
}

// The initialisers do not make these members optional in the schema: both are listed under
// "required", since only an optional or defaulted member is left out.
struct FactsBudget {
  std::uint32_t max_items = 0;
  std::uint32_t total_ms = 0;
};
const j::Record& describe(const FactsBudget*) {
  // A minimum of 0 is written out like any other bound, so zero does not mean that no bound was
  // set.
  static constexpr j::Field fields[] = {
      j::field<&FactsBudget::max_items>("max_items").facts({.minimum = 1, .maximum = 100}),
      j::field<&FactsBudget::total_ms>("total_ms").facts({.minimum = 0, .maximum = 60000}),
  };
  // A closed record publishes "additionalProperties": false at its own level. A nested record
  // needs its own flag.
  static constexpr j::Record record{.name = "FactsBudget", .fields = fields, .closed = true};
  return record;
}

struct FactsTarget {
  std::string kind;
};
const j::Record& describe(const FactsTarget*) {
  static constexpr j::Field fields[] = {j::field<&FactsTarget::kind>("kind")};
  static constexpr j::Record record{.name = "FactsTarget", .fields = fields, .closed = true};
  return record;
}

// Each member is optional, so the top level of the schema has no "required", although the nested
// records keep theirs.
struct FactsInput {
  std::optional<std::string> question;
  std::optional<std::set<types::Uuid>> project_ids;
  std::optional<std::string> schema_version;
  std::optional<FactsBudget> budget;
  std::optional<std::vector<FactsTarget>> targets;
  std::optional<FactsTarget> target;
};
const j::Record& describe(const FactsInput*) {
  // `const_json` is JSON text as well, so the inner quotes are needed to make the constant the
  // string "v1".
  static constexpr j::Field fields[] = {
      j::field<&FactsInput::question>("question").facts({.min_length = 1, .max_length = 4000}),
      j::field<&FactsInput::project_ids>("project_ids").facts({.unique_items = true}),
      j::field<&FactsInput::schema_version>("schema_version").facts({.const_json = R"("v1")"}),
      j::field<&FactsInput::budget>("budget"),
      j::field<&FactsInput::targets>("targets"),
      j::field<&FactsInput::target>("target"),
  };
  static constexpr j::Record record{.name = "FactsInput", .fields = fields, .closed = true};
  return record;
}

// `FactsTarget` stands once as a member and once as a list element, and both places must give the
// same closed object schema.
TEST(InputSchema, BoundsConstAndClosedRecordsWhereverTheyStand) {
  EXPECT_EQ(types::json::dump(input_schema_of(j::record_of<FactsInput>(), "")),
            R"({"additionalProperties":false,"properties":{)"
            R"("budget":{"additionalProperties":false,"properties":{)"
            R"("max_items":{"maximum":100,"minimum":1,"type":"integer"},)"
            R"("total_ms":{"maximum":60000,"minimum":0,"type":"integer"}},)"
            R"("required":["max_items","total_ms"],"type":"object"},)"
            R"("project_ids":{"items":{"format":"uuid","type":"string"},"type":"array","uniqueItems":true},)"
            R"("question":{"maxLength":4000,"minLength":1,"type":"string"},)"
            R"("schema_version":{"const":"v1","type":"string"},)"
            R"("target":{"additionalProperties":false,"properties":{"kind":{"type":"string"}},"required":["kind"],"type":"object"},)"
            R"("targets":{"items":{"additionalProperties":false,"properties":{"kind":{"type":"string"}},"required":["kind"],"type":"object"},"type":"array"}},)"
            R"("type":"object"})");
}

TEST(InputSchema, MergedTextAddsAtTheLevelsItNames) {
  // The text names two levels: "allOf" at the top, and "oneOf" inside the schema of `target`,
  // reached through "properties".
  constexpr std::string_view kMerged =
      R"({"allOf":[{"if":{"required":["budget"]},"then":{"required":["question"]}}],)"
      R"("properties":{"target":{"oneOf":[{"required":["kind"]},{"not":{}}]}}})";
  const json schema = input_schema_of(j::record_of<FactsInput>(), "Ask", kMerged);
  EXPECT_EQ(types::json::dump(schema["allOf"]),
            R"([{"if":{"required":["budget"]},"then":{"required":["question"]}}])");
  // The generated members of `target` stay beside the merged "oneOf".
  EXPECT_EQ(types::json::dump(schema["properties"]["target"]),
            R"({"additionalProperties":false,"oneOf":[{"required":["kind"]},{"not":{}}],)"
            R"("properties":{"kind":{"type":"string"}},"required":["kind"],"type":"object"})");
  // Everything else is the generated schema.
  json generated = input_schema_of(j::record_of<FactsInput>(), "Ask");
  // Taking the two merged members out of a copy must leave exactly the generated schema, so a
  // merge that changed or lost anything else would show up here.
  json without = schema;
  without.erase("allOf");
  without["properties"]["target"].erase("oneOf");
  EXPECT_EQ(without, generated);
}

// `name` is optional in C++ so that its absence can be stored, while the facts make it required.
// Missing `arguments` fall back to an empty object.
struct Entry {
  std::optional<std::string> name;
  types::JsonValue arguments = types::JsonValue(json::object());
};
const j::Record& describe(const Entry*) {
  // `non_empty` refuses "" but accepts " ". Missing `arguments` pass, while a null or an array in
  // their place is refused, because a given value must have the stated type.
  static constexpr j::Field fields[] = {
      j::field<&Entry::name>("name").facts(
          {.required = true, .constraint = j::Constraint::non_empty, .refusal = "name!"}),
      j::defaulted<&Entry::arguments>("arguments")
          .facts({.type = j::SchemaType::object, .refusal = "arguments!"}),
  };
  static constexpr j::Record record{"Entry", fields};
  return record;
}

struct Checked {
  std::optional<std::string> query;
  std::optional<std::string> note;  // no refusal: never checked
  std::optional<std::int64_t> limit;
  std::optional<std::vector<Entry>> entries;
};
const j::Record& describe(const Checked*) {
  // `non_blank` is stricter than the rule for an entry's name and also refuses whitespace such as
  // " \t ". `limit` has a refusal but is not required, so it is checked only when given.
  static constexpr j::Field fields[] = {
      j::field<&Checked::query>("query").facts(
          {.required = true, .constraint = j::Constraint::non_blank, .refusal = "query!"}),
      j::field<&Checked::note>("note"),
      j::field<&Checked::limit>("limit").facts({.refusal = "limit!"}),
      j::field<&Checked::entries>("entries").facts({.refusal = "entries!"}),
  };
  static constexpr j::Record record{"Checked", fields};
  return record;
}

struct Filter {
  std::optional<std::string> category;
};
const j::Record& describe(const Filter*) {
  static constexpr j::Field fields[] = {
      j::field<&Filter::category>("category").facts({.refusal = "category!"}),
  };
  static constexpr j::Record record{"Filter", fields};
  return record;
}

// Field order in the record decides, not the order in the arguments: {"limit":"no","query":" "}
// gives "query!". Null or array arguments count as having no fields, so the first required one is
// reported. Checks go into list elements too, so an entry of 5 gives "name!".
TEST(RefuseArguments, TheFirstBrokenFieldInDeclarationOrder) {
  struct Case {
    const char* arguments;
    const char* refusal;  // empty: accepted
  };
  const Case cases[] = {
      {"null", "query!"},
      {"[\"x\"]", "query!"},
      {"{}", "query!"},
      {R"({"query":null})", "query!"},
      {R"({"query":" \t "})", "query!"},
      {R"({"query":"x","note":5})", ""},
      {R"({"query":"x","limit":2.5})", "limit!"},
      {R"({"query":"x","limit":-3})", ""},
      {R"({"limit":"no","query":" "})", "query!"},
      {R"({"query":"x","entries":{}})", "entries!"},
      {R"({"query":"x","entries":[]})", ""},
      {R"({"query":"x","entries":[5]})", "name!"},
      {R"({"query":"x","entries":[{"name":""}]})", "name!"},
      {R"({"query":"x","entries":[{"name":" "}]})", ""},
      {R"({"query":"x","entries":[{"name":"a","arguments":[]}]})", "arguments!"},
      {R"({"query":"x","entries":[{"name":"a","arguments":null}]})", "arguments!"},
      {R"({"query":"x","entries":[{"name":"a"},{"arguments":{}}]})", "name!"},
  };
  for (const Case& c : cases) {
    const auto refused = refuse_arguments(j::record_of<Checked>(), json::parse(c.arguments));
    // An accepted call returns no text, which `value_or` turns into the empty string used in the
    // table.
    EXPECT_EQ(refused.value_or(""), c.refusal) << c.arguments;
  }
  // Without a required field, arguments that are no object pass.
  EXPECT_EQ(refuse_arguments(j::record_of<Filter>(), json::parse("[1]")), std::nullopt);
  // An optional field is still refused when it is given with the wrong type.
  EXPECT_EQ(refuse_arguments(j::record_of<Filter>(), json::parse(R"({"category":5})")),
            "category!");
}

// A discarded json value stands for an absent field, because JSON null is an input of its own and
// has its own row.
struct ListCase {
  const char* label;
  json value;  // discarded => field absent
  std::optional<std::vector<std::string>> list;
  std::string error;
};

TEST(ListOrJsonString, TheInputRule) {
  using L = std::vector<std::string>;
  // Absent and null give no list at all, while [] and "[]" give a list with no items. Whitespace
  // around an array inside a string is allowed. Other kinds are refused with the value quoted in
  // the message.
  const std::vector<ListCase> cases = {
      {"absent", json(json::value_t::discarded), std::nullopt, ""},
      {"null", json(nullptr), std::nullopt, ""},
      {"string holding an array", json(" [\"a\", \"b\"] \n"), L{"a", "b"}, ""},
      {"array", json::array({"a", "b"}), L{"a", "b"}, ""},
      {"empty array", json::array(), L{}, ""},
      {"string holding an empty array", json("[]"), L{}, ""},
      {"number", json(5), std::nullopt, "expected array or JSON string, got 5"},
      {"object", json{{"a", 1}}, std::nullopt, R"(expected array or JSON string, got {"a":1})"},
      {"boolean", json(true), std::nullopt, "expected array or JSON string, got true"},
  };
  for (const auto& c : cases) {
    // The function takes a pointer, and a null pointer tells it that the field was absent.
    const json* value = c.value.is_discarded() ? nullptr : &c.value;
    auto got = deserialize_list_or_json_string(value);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error(), c.error) << c.label;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error();
    EXPECT_EQ(*got, c.list) << c.label;
  }
}

// Once a string is given, its text must be an array of strings. The text "null" therefore fails
// although a real null is accepted, and a string inside the string is not unwrapped a second time.
TEST(ListOrJsonString, TextsThatAreNoStringArrayFailWithTheReadersMessage) {
  for (const char* text :
       {"[\"a\", \"b\"],", "not json", "[\"a\", 1]", "{\"a\": 1}", "null", "", "\"[]\""}) {
    // This makes a JSON string holding the text. It does not parse it.
    const json value(text);
    auto got = deserialize_list_or_json_string(&value);
    ASSERT_FALSE(got.ok()) << text;
    auto direct = parse_json_string_list(text);
    ASSERT_FALSE(direct.ok());
    // The error must be the list reader's own message unchanged, including its position in the
    // text.
    EXPECT_EQ(got.error(), direct.error());
    EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
  }
  // A real array gets its elements checked as well, so the 2 is refused instead of being converted
  // to text.
  const json mixed = json::array({"a", 2});
  auto element = deserialize_list_or_json_string(&mixed);
  ASSERT_FALSE(element.ok());
  EXPECT_NE(element.error().find("invalid type"), std::string::npos) << element.error();
}

struct Input {
  std::string query;
  // Without a type argument the elements are strings. `items` is itself optional, which keeps an
  // absent list apart from an empty one.
  ListOrJsonString<> tags;
};

const types::json::Record& describe(const Input*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&Input::query>("query"),
      types::json::defaulted<&Input::tags>("tags"),
  };
  static constexpr types::json::Record record{"Input", fields};
  return record;
}

// Reading accepts both forms but writing has one: a list is written as a real array, and an absent
// list is left out instead of appearing as null.
TEST(ListOrJsonString, DecodesAsARecordField) {
  using types::json::from_text;
  using types::json::from_value;
  auto from_string = from_text<Input>(R"({"query":"q","tags":"[\"x\",\"y\"]"})");
  ASSERT_TRUE(from_string.ok()) << from_string.error().to_string();
  EXPECT_EQ(from_string->tags.items, (std::vector<std::string>{"x", "y"}));

  auto missing = from_value<Input>(json{{"query", "q"}});
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->tags.items.has_value());
  EXPECT_EQ(types::json::to_text(*missing), R"({"query":"q"})");

  auto refused = from_text<Input>(R"({"query":"q","tags":5})");
  ASSERT_FALSE(refused.ok());
  // Searches for the text instead of comparing the whole message, so the decoder may add words
  // around it.
  EXPECT_NE(refused.error().message.find("expected array or JSON string, got 5"), std::string::npos)
      << refused.error().to_string();

  auto listed = from_value<Input>(json{{"query", "q"}, {"tags", json::array({"z"})}});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(types::json::to_text(*listed), R"({"query":"q","tags":["z"]})");
}

// The same rule over other element kinds: free JSON values and records,
// each list optional by itself (no `defaulted` needed).
struct Plan {
  std::string name;
  ListOrJsonString<types::JsonValue> notes;
  ListOrJsonString<Step> steps;
  std::optional<bool> draft;
};

// The `items` fact on `notes` shapes only the published schema. The decoder takes elements of any
// kind, as the row with 1, "a" and null shows.
const types::json::Record& describe(const Plan*) {
  static constexpr j::Field fields[] = {
      j::field<&Plan::name>("name"),
      j::field<&Plan::notes>("notes").facts({.items = j::SchemaType::object}),
      j::field<&Plan::steps>("steps"),
      j::field<&Plan::draft>("draft"),
  };
  static constexpr j::Record record{"Plan", fields};
  return record;
}

// A record may also come as an array in field order: ["t", null] becomes a step with id "t" and no
// order, so only the id is written back. In the text [{"order":1}] the missing id is noticed at
// the closing brace, the 12th character, hence column 12.
TEST(ListOrJsonString, OverValuesAndRecords) {
  struct Case {
    const char* label;
    const char* arguments;
    const char* decoded;  // what was read, absent lists left out; or the error
  };
  const Case cases[] = {
      {"lists absent", R"({"name":"p"})", R"({"name":"p"})"},
      {"values as given", R"({"name":"p","notes":[1,"a",null,{"k":[]}]})",
       R"({"name":"p","notes":[1,"a",null,{"k":[]}]})"},
      {"records from a string", R"({"name":"p","steps":"[{\"id\":\"s\",\"order\":2}, [\"t\", null]]"})",
       R"({"name":"p","steps":[{"id":"s","order":2},{"id":"t"}]})"},
      {"record element refused", R"({"name":"p","steps":[{"order":1}]})", "missing field `id`"},
      {"record element refused in a string", R"({"name":"p","steps":"[{\"order\":1}]"})",
       "missing field `id` at line 1 column 12"},
      {"value list given an object", R"({"name":"p","notes":{"a":1}})",
       R"(expected array or JSON string, got {"a":1})"},
  };
  for (const Case& c : cases) {
    auto plan = j::from_value<Plan>(json::parse(c.arguments));
    // Puts the result or the error message into one string, so that a single column of the table
    // can hold either.
    const std::string got = plan ? j::to_text(*plan) : plan.error().message;
    EXPECT_EQ(got, c.decoded) << c.label;
  }

  // The array form counts a list like any optional field.
  auto short_array = j::from_value<Plan>(json::array({"p", nullptr}));
  // Two elements are refused although the two fields left out are optional. In the array form the
  // number of elements must match the number of fields, and the lists count among the 4.
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct Plan with 4 elements");

  auto values = deserialize_list_or_json_string<types::JsonValue>(nullptr);
  ASSERT_TRUE(values.ok());
  // A null pointer succeeds with no list, also for elements that are free JSON values.
  EXPECT_FALSE(values->has_value());
  const json text("[true, {\"a\": 1}]");
  values = deserialize_list_or_json_string<types::JsonValue>(&text);
  ASSERT_TRUE(values.ok()) << values.error();
  ASSERT_EQ((*values)->size(), 2u);
  // The dereferences go from the result to the optional to the vector. The one outside the index
  // takes the json out of the `JsonValue`.
  EXPECT_EQ(*(**values)[1], json({{"a", 1}}));
}

// Free values carry no type, so the elements of `notes` get theirs from the `items` fact, while
// those of `steps` take the whole schema of `Step`. Neither list is in "required", although
// neither is registered with `defaulted`.
TEST(ListOrJsonString, SchemaOfEachElementKind) {
  const json schema = input_schema_of(j::record_of<Plan>(), "");
  EXPECT_EQ(schema["properties"]["notes"], json({{"type", "array"}, {"items", {{"type", "object"}}}}));
  EXPECT_EQ(schema["properties"]["steps"]["items"]["type"], "object");
  EXPECT_EQ(schema["properties"]["steps"]["items"]["required"], json::array({"id"}));
  EXPECT_EQ(schema["required"], json::array({"name"}));
}

}  // namespace
}  // namespace qx::tools
