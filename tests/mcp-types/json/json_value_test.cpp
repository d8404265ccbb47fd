/*
 * Pins how JSON text and values turn into one another: arrays built from strings, members taken
 * out of objects, boxes that are filled with text and read as values, members joined onto a
 * reply's text, and arrays walked element by element. The walking functions call back with a name
 * or an index; the callback consumes that value through the JsonReader, and its false return fails
 * the walk. Where a name repeats, the last value wins, and parse_json can note the repeats on the
 * side.
 */
#include "mcp-types/json/json_value.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_text_value.hpp"

namespace qx::types {
namespace {

TEST(JsonValue, JsonArrayOfStrings) {
  const std::vector<std::string> texts = {"a", "", "\u00e9"};
  EXPECT_EQ(json_array_of_strings(texts).dump(), R"(["a","","é"])");
  EXPECT_EQ(json_array_of_strings({}).dump(), "[]");
}

TEST(JsonValue, JsonMapRemoveTakesOneMember) {
  nlohmann::json object = {{"a", 1}, {"b", {{"c", true}}}, {"d", nullptr}};
  EXPECT_EQ(json_map_remove(object, "b"), nlohmann::json({{"c", true}}));
  EXPECT_EQ(object.dump(), R"({"a":1,"d":null})");
  // A member holding null is still a member.
  EXPECT_EQ(json_map_remove(object, "d"), nlohmann::json());
  // The name is gone by now, so the result is an empty optional, which must stay distinct from the
  // JSON null the call before returned.
  EXPECT_EQ(json_map_remove(object, "d"), std::nullopt);
  EXPECT_EQ(object.dump(), R"({"a":1})");
  nlohmann::json array = {1, 2};
  // A name is not taken as an index: "0" removes nothing from an array, which keeps both elements.
  EXPECT_EQ(json_map_remove(array, "0"), std::nullopt);
  EXPECT_EQ(array.size(), 2u);
}

TEST(JsonValue, ABoxOfTextReadsAsItsParsedValue) {
  const std::string text = R"({"b":[1,-2,0.5,"\u00e9"],"a":{"c":null},"b":true})";
  const nlohmann::json parsed = nlohmann::json::parse(R"({"a":{"c":null},"b":true})");

  // The parts join as they come; the repeated name keeps its last value.
  const JsonValue box =
      json_value_of_text(R"({"b":[1,-2,0.5,"\u00e9"],)", R"("a":{"c":null},"b":true})");
  const JsonValue copy = box;  // copied while still text
  EXPECT_EQ(copy.get(), parsed);
  EXPECT_EQ(box.get(), parsed);
  EXPECT_EQ(box->at("b"), true);
  EXPECT_EQ(box, JsonValue(parsed));

  JsonValue taken = json_value_of_text(text);
  // take() moves the parsed value out and leaves null behind, so a box read after it gives null,
  // not its old text.
  EXPECT_EQ(taken.take(), parsed);
  EXPECT_TRUE(taken.get().is_null());

  JsonValue edited = json_value_of_text("[1", "]");
  // The writable get() must turn the text into a value that the box keeps, or the pushed 2 would
  // be lost by the next read.
  edited.get().push_back(2);
  EXPECT_EQ(edited.get(), nlohmann::json::parse("[1,2]"));

  // A text that does not parse reads as null rather than as its bytes.
  EXPECT_TRUE(json_value_of_text("{\"a\":").get().is_null());
  // Values of the same outward shape are kept as they are.
  const nlohmann::json lookalike = {nlohmann::json::binary({1, 2}, 7), "[1", "]"};
  // An array of a binary and two strings that would join to "[1]" must not be mistaken for a box
  // of text and come back parsed.
  EXPECT_EQ(JsonValue(lookalike).get(), lookalike);
}

TEST(JsonValue, AReplyObjectWithMembersWrittenAfterItsOwn) {
  struct Case {
    const char* label;
    const char* body;
    const char* members;
    const char* value;  // none: the body is refused
  };
  // A comma belongs between the two parts only when both hold members: "{}" with "a":1 gives
  // {"a":1}, and {"x":1} with nothing stays as it is.
  const Case cases[] = {
      {"members after members", R"({"x":[1,{"y":2}]})", R"("a":1,"b":[])",
       R"({"x":[1,{"y":2}],"a":1,"b":[]})"},
      {"members into an empty object", " {\n} ", R"("a":1)", R"({"a":1})"},
      {"no members", R"({"x":1} )", "", R"({"x":1})"},
      {"nothing into nothing", "{}", "", "{}"},
      {"no object", "[1]", "", nullptr},
      {"a trailing comma", R"({"x":1,})", "", nullptr},
      {"text after it", R"({"x":1}})", "", nullptr},
      {"a member without a value", R"({"x":})", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> names;
    const auto end = read_reply_object(c.body, [&](std::string_view name, JsonReader& reader) {
      names.emplace_back(name);
      return reader.skip_value(true);
    });
    ASSERT_EQ(end.has_value(), c.value != nullptr);
    if (!end) continue;
    EXPECT_EQ(end->has_members, !names.empty());
    // Compared as parsed values, so whitespace kept from the body does not matter.
    EXPECT_EQ(json_value_with_members(c.body, *end, c.members).get(),
              nlohmann::json::parse(c.value));
  }
  // A member the reader refuses refuses the reply.
  EXPECT_FALSE(read_reply_object(R"({"a":1,"data":2})", [](std::string_view name,
                                                         JsonReader& reader) {
    // For "data" the callback returns false before its value is read.
    return name != "data" && reader.skip_value(true);
  }));
}

TEST(JsonValue, ArrayElementsOneByOne) {
  struct Case {
    const char* text;
    bool read;
    bool is_array;
    std::size_t elements;
  };
  // A string or an object is a good read with no elements, even when it holds "[1]" inside. "[1,]"
  // counts one element, so the trailing comma is refused without asking for an element at index 1.
  const Case cases[] = {
      {"[]", true, true, 0},       {" [1, [2], {\"a\":3}] ", true, true, 3},
      {"\"[1]\"", true, false, 0}, {"{\"a\":[1]}", true, false, 0},
      {"[1,]", false, true, 1},    {"[1 2]", false, true, 1},
      {"[1", false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonReader reader(c.text);
    bool is_array = false;
    std::size_t elements = 0;
    const bool read = read_array_elements(
        reader,
        [&](std::size_t index) {
          // Set before the value is skipped, so an element that fails to read would count too.
          elements = index + 1;
          return reader.skip_value(true);
        },
        &is_array);
    // finish() is asked only after a good read.
    EXPECT_EQ(read && reader.finish(), c.read);
    EXPECT_EQ(is_array, c.is_array);
    EXPECT_EQ(elements, c.elements);
  }
}

TEST(JsonValue, RepeatedNamesAreNotedWhereTheTextGivesThem) {
  struct Case {
    const char* text;
    // pointer and name of each one noted
    std::vector<std::pair<std::string, std::string>> noted;
    const char* parsed;  // the value keeps the last of each name
  };
  // The pointer leads to the object that holds the repeat, not to the member. It is escaped as
  // JSON Pointer asks: the name a/b~ becomes a~1b~0.
  const Case cases[] = {
      {R"({"b":1,"a":2})", {}, R"({"a":2,"b":1})"},
      {R"({"a":1,"a":2})", {{"", "a"}}, R"({"a":2})"},
      {R"({"p":{"x":[0,{"k":1,"k":2}]},"p2":{"a/b~":{"z":0,"z":1}}})",
       {{"/p/x/1", "k"}, {"/p2/a~1b~0", "z"}},
       R"({"p":{"x":[0,{"k":2}]},"p2":{"a/b~":{"z":1}}})"},
      // Three times is noted at each repeat.
      {R"([{"n":1,"n":2,"n":3}])", {{"/0", "n"}, {"/0", "n"}}, R"([{"n":3}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RepeatedNames repeated;
    auto parsed = parse_json(c.text, nullptr, &repeated);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->dump(), c.parsed);
    std::vector<std::pair<std::string, std::string>> noted;
    for (const auto& found : repeated.found) noted.emplace_back(found.pointer, found.name);
    EXPECT_EQ(noted, c.noted);
  }

  // Only the first `keep` are noted; the value is read whole all the same.
  std::string many = "{";
  // With the last one added below, "r" stands 41 times, which makes 40 repeats, so the size check
  // at the end needs a keep of at most 40.
  for (int i = 0; i < 40; ++i) many += R"("r":)" + std::to_string(i) + ",";
  many += R"("r":40})";
  RepeatedNames repeated;
  auto parsed = parse_json(many, nullptr, &repeated);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["r"], 40);
  EXPECT_EQ(repeated.found.size(), repeated.keep);
}

}  // namespace
}  // namespace qx::types
