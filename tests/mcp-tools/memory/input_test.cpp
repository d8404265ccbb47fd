/*
 * Checks how the memory tool's arguments become a MemoryInput, and that the schema and definition
 * announced to clients agree with that record. Arguments pass from JSON text through the decoder,
 * and the result is either written back as text, to show which fields were given, or reduced to
 * its refusal message. The schema is compared with the record's own field list, so a field added
 * to one but not the other fails. The last test covers the presence checks that run on decoded
 * fields. Many expectations are exact texts, counts or positions, so a change to the record's
 * fields has to be carried through several tests.
 */
#include "mcp-tools/domains/memory/input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mcp-tools/domains/memory/description.hpp"
#include "mcp-tools/domains/memory/tool.hpp"
#include "mcp-tools/schema.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

// The text must be valid JSON, because parse throws on anything else. A failure in the returned
// Result therefore comes from the decoder and not from the parser.
Result<MemoryInput, types::ClientError> decode_input(std::string_view text) {
  return memory_input_from_value(json::parse(text));
}

// The message of a Validation error; anything else shows as such.
std::string refusal_text(const types::ClientError& error) {
  // The pointer is null when the error is of another kind, and the fallback text then makes the
  // comparison fail with the real error in view.
  const auto* refusal = error.get<types::ClientError::Validation>();
  return refusal ? refusal->text : "not a validation error: " + types::to_string(error);
}

// An input that decodes by mistake comes back as "decoded", so it shows up as a text mismatch and
// needs no separate check.
std::string decode_error(std::string_view text) {
  auto input = decode_input(text);
  if (input) return "decoded";
  return refusal_text(input.error());
}

// The fields that were given, in declaration order, absent ones left out.
std::string given_fields(const MemoryInput& input) { return j::to_text(input); }

// Clients see these texts, so they are compared in full, down to the line and column.
TEST(MemoryInputDecoding, RefusalsCarryTheDecodersOwnText) {
  struct Case {
    const char* arguments;
    const char* message;
  };
  // 18446744073709551615 is an integer but lies above the i64 maximum, so it is an invalid value
  // and not an invalid type, while 5.0 is refused as a float although it is whole. For a list
  // given as a string, positions count inside that string: in ["a", 2] the 2 is the seventh
  // character, hence column 7. Such a string is unwrapped once only, so one that holds another
  // string is refused.
  const Case cases[] = {
      {R"({})", "missing field `action`"},
      {R"({"node_id":"n"})", "missing field `action`"},
      {R"({"action":null})", "invalid type: null, expected a string"},
      {R"({"action":"search","query":7})", "invalid type: integer `7`, expected a string"},
      {R"({"action":"search","limit":"5"})", R"(invalid type: string "5", expected i64)"},
      {R"({"action":"search","limit":5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"action":"search","limit":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"action":"search","offset":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"action":"search","order":true})", "invalid type: boolean `true`, expected i64"},
      {R"({"action":"x","confidence":"0.9"})", R"(invalid type: string "0.9", expected f64)"},
      {R"({"action":"x","delete_all":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"action":"x","is_personal":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"action":"x","tags":5})", "expected array or JSON string, got 5"},
      {R"({"action":"x","events":true})", "expected array or JSON string, got true"},
      {R"({"action":"x","milestones":{"title":"a"}})",
       R"(expected array or JSON string, got {"title":"a"})"},
      {R"({"action":"x","tags":"a,b"})", "expected value at line 1 column 1"},
      {R"({"action":"x","tags":""})", "EOF while parsing a value at line 1 column 0"},
      {R"({"action":"x","tags":"  \n "})", "EOF while parsing a value at line 2 column 1"},
      {R"({"action":"x","tags":"[\"a\"] x"})", "trailing characters at line 1 column 7"},
      {R"({"action":"x","task_ids":[1,2]})", "invalid type: integer `1`, expected a string"},
      {R"({"action":"x","task_ids":"[\"a\", 2]"})",
       "invalid type: integer `2`, expected a string at line 1 column 7"},
      {R"({"action":"x","events":"\"[]\""})",
       R"(invalid type: string "[]", expected a sequence at line 1 column 4)"},
      // The first wrong key in byte order is the one reported, before a
      // missing action.
      {R"({"action":5,"limit":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"limit":"x","delete_all":"y"})", R"(invalid type: string "y", expected a boolean)"},
      {R"({"tags":7})", "expected array or JSON string, got 7"},
      // Neither an object nor an array.
      {R"("search")", R"(invalid type: string "search", expected struct MemoryInput)"},
      {R"(null)", "invalid type: null, expected struct MemoryInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(c.arguments), c.message) << c.arguments;
  }
}

// Each accepted input is written back as text, so one comparison covers both the values kept and
// the fields dropped.
TEST(MemoryInputDecoding, AcceptedValues) {
  struct Case {
    const char* arguments;
    const char* fields;  // what was given, in declaration order
  };
  // The offset 9223372036854775807 is the largest i64 and must pass unchanged. An integer
  // confidence of 1 becomes the float 1.0. A null drops a whole field, but a null inside a list,
  // as in alternatives, stays as an element. A list given as a string may have spaces around and
  // inside its brackets.
  const Case cases[] = {
      {R"({"action":"get_node"})", R"({"action":"get_node"})"},
      // Nulls are absent; texts are kept exactly, an empty one included.
      {R"({"action":"x","title":null,"limit":null,"tags":null,"metadata":null,"query":""})",
       R"({"action":"x","query":""})"},
      {R"({"action":"x","title":"  padded  "})", R"({"action":"x","title":"  padded  "})"},
      {R"({"action":"x","limit":-3,"offset":9223372036854775807})",
       R"({"action":"x","limit":-3,"offset":9223372036854775807})"},
      {R"({"action":"x","confidence":1})", R"({"action":"x","confidence":1.0})"},
      {R"({"action":"x","delete_all":false})", R"({"action":"x","delete_all":false})"},
      {R"({"action":"x","tags":"[\"a\",\"b\"]"})", R"({"action":"x","tags":["a","b"]})"},
      {R"({"action":"x","tags":" [ ] "})", R"({"action":"x","tags":[]})"},
      {R"({"action":"x","task_ids":[]})", R"({"action":"x","task_ids":[]})"},
      {R"({"action":"x","alternatives":["a",{"option":"b"},3,null]})",
       R"({"action":"x","alternatives":["a",{"option":"b"},3,null]})"},
      {R"({"action":"x","events":"[{\"title\":\"t\"}]"})",
       R"({"action":"x","events":[{"title":"t"}]})"},
      {R"({"action":"x","metadata":[1]})", R"({"action":"x","metadata":[1]})"},
      {R"({"action":"x","metadata":7})", R"({"action":"x","metadata":7})"},
      // Unknown keys, other cases and other tools' keys are skipped.
      {R"({"action":"list_nodes","Limit":"x","folder_path":3,"ACTION":null})",
       R"({"action":"list_nodes"})"},
  };
  for (const Case& c : cases) {
    auto input = decode_input(c.arguments);
    // Asserted before the input is dereferenced below. The arguments are printed so that a failure
    // names its case.
    ASSERT_TRUE(input.ok()) << c.arguments;
    EXPECT_EQ(given_fields(*input), c.fields) << c.arguments;
  }
}

// Strings and objects may be mixed in alternatives, and each element must keep its own kind even
// when the whole list arrives as a string.
TEST(MemoryInputDecoding, ListsKeepTheirElementKinds) {
  auto input = decode_input(
      R"({"action":"create_decision","alternatives":"[\"keep\", {\"option\": \"drop\"}]",
          "tags":["a"],"code_refs":[{"file_path":"f"}]})");
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(input->alternatives.items.has_value());
  ASSERT_EQ(input->alternatives.items->size(), 2u);
  // The inner star opens the optional list and the outer one the JSON value held by the element.
  EXPECT_EQ(*(*input->alternatives.items)[0], json("keep"));
  EXPECT_EQ(*(*input->alternatives.items)[1], json({{"option", "drop"}}));
  EXPECT_EQ(input->tags.items, std::vector<std::string>{"a"});
  // A list that was not given has no items at all, which is different from a given but empty list.
  // The checks for required lists depend on that difference.
  EXPECT_FALSE(input->milestones.items.has_value());
}

// Arguments may also come as an array, with one element per field in declaration order and null
// for a field that isn't given.
TEST(MemoryInputDecoding, PositionalForm) {
  json full = json::array();
  full.push_back("search");
  // Starts at 1 because the action already fills position 0. The result has 66 elements, as many
  // as the record has fields.
  for (std::size_t i = 1; i < MEMORY_INPUT_FIELD_COUNT; ++i) full.push_back(nullptr);
  // These positions follow the record's declaration order, so a field inserted before one of them
  // shifts it and the number here must move too.
  full[6] = 4;                   // limit
  full[26] = 0.5;                // confidence
  full[37] = "[\"t\"]";          // tags, as a string holding a list
  full[65] = true;               // is_personal
  // Passes a copy, since the full array is used again below to build the wrong lengths.
  auto input = memory_input_from_value(json(full));
  ASSERT_TRUE(input.ok());
  EXPECT_EQ(given_fields(*input),
            R"({"action":"search","limit":4,"confidence":0.5,"tags":["t"],"is_personal":true})");

  struct Case {
    std::size_t length;
    std::string message;
  };
  // Too short and too long are told apart. With 66 fields, 65 elements are reported as an invalid
  // length with the full count named, while 67 draw the other message, even though the extra
  // element is only a null.
  const Case cases[] = {
      {3, "invalid length 3, expected struct MemoryInput with 66 elements"},
      // Stops just before a list field: the count is still the elements given.
      {37, "invalid length 37, expected struct MemoryInput with 66 elements"},
      {65, "invalid length 65, expected struct MemoryInput with 66 elements"},
      {67, "invalid length 67, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    json elements = full;
    // Resizes the underlying array directly: a smaller length cuts elements off the end, a larger
    // one pads with nulls.
    elements.get_ref<json::array_t&>().resize(c.length, nullptr);
    auto short_or_long = memory_input_from_value(std::move(elements));
    ASSERT_FALSE(short_or_long.ok()) << c.length;
    EXPECT_EQ(refusal_text(short_or_long.error()), c.message) << c.length;
  }
}

// The announced schema must follow the record that decodes the arguments, or clients would be told
// of fields that aren't read or not told of ones that are.
TEST(MemoryInputSchema, GeneratedFromTheRecord) {
  const json schema = memory_tool_input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"], "Memory operations");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  const json& properties = schema["properties"];
  // One less than the record's 66 fields, because metadata is decoded but left out of the
  // announced schema.
  EXPECT_EQ(properties.size(), 65u);
  EXPECT_FALSE(properties.contains("metadata"));
  EXPECT_EQ(schema.size(), 4u);  // no other top-level member

  // Every published field is a property, and nothing else is.
  std::set<std::string> published;
  // Comparing the two sets of names catches a field that was swapped for another, which the count
  // alone would let through.
  for (const j::Field& f : j::record_of<MemoryInput>().fields) {
    if (f.name != "metadata") published.emplace(f.name);
  }
  std::set<std::string> listed;
  for (const auto& [name, _] : properties.items()) listed.insert(name);
  EXPECT_EQ(listed, published);

  struct Shape {
    const char* name;
    json expected_without_description;
  };
  // One entry or more for each shape a property can take here. Fields that look alike may differ:
  // plan_id carries the uuid format, plan_step_id is a plain string. Lists are announced as arrays
  // only, although the decoder also takes them as strings.
  const Shape shapes[] = {
      {"query", {{"type", "string"}}},
      {"workspace_id", {{"type", "string"}, {"format", "uuid"}}},
      {"transcript_id", {{"type", "string"}, {"format", "uuid"}}},
      {"plan_id", {{"type", "string"}, {"format", "uuid"}}},
      {"plan_step_id", {{"type", "string"}}},
      {"limit", {{"type", "integer"}}},
      {"order", {{"type", "integer"}}},
      {"confidence", {{"type", "number"}}},
      {"delete_all", {{"type", "boolean"}}},
      {"is_personal", {{"type", "boolean"}}},
      {"todo_status", {{"type", "string"}}},
      {"scope", {{"type", "string"}}},
      {"events", {{"type", "array"}, {"items", {{"type", "object"}}}}},
      {"code_refs", {{"type", "array"}, {"items", {{"type", "object"}}}}},
      {"milestones", {{"type", "array"}, {"items", {{"type", "object"}}}}},
      {"tags", {{"type", "array"}, {"items", {{"type", "string"}}}}},
      {"task_ids", {{"type", "array"}, {"items", {{"type", "string"}}}}},
      {"alternatives",
       {{"type", "array"},
        {"items", {{"anyOf", json::array({{{"type", "string"}}, {{"type", "object"}}})}}}}},
      {"sort", {{"type", "string"}, {"enum", {"recency", "relevance"}}}},
      {"todo_priority", {{"type", "string"}, {"enum", {"low", "medium", "high", "urgent"}}}},
      {"decision_action",
       {{"type", "string"},
        {"enum", {"supersede", "dispute", "verify", "invalidate", "choose_successor"}}}},
  };
  for (const Shape& s : shapes) {
    // Works on a copy, so erasing the description leaves the schema whole for the checks that
    // follow. The description must be there, but its wording is not compared in this loop.
    json property = properties[s.name];
    ASSERT_TRUE(property.contains("description")) << s.name;
    property.erase("description");
    EXPECT_EQ(property, s.expected_without_description) << s.name;
  }

  // Enumerations: their sizes and ends, in the announced order.
  EXPECT_EQ(properties["action"]["enum"].size(), 53u);
  EXPECT_EQ(properties["action"]["enum"].front(), "search");
  EXPECT_EQ(properties["action"]["enum"].back(), "team_transcript_topics");
  // The quotes are part of the search, so "create_node" and other longer names don't match; only
  // the bare word would.
  EXPECT_FALSE(properties["action"]["enum"].dump().find("\"create\"") != std::string::npos);
  EXPECT_EQ(properties["event_type"]["enum"].size(), 27u);
  EXPECT_EQ(properties["doc_type"]["enum"].size(), 22u);
  EXPECT_EQ(properties["node_type"]["enum"].size(), 9u);
  EXPECT_EQ(properties["task_status"]["enum"].size(), 5u);
  EXPECT_EQ(properties["diagram_type"]["enum"].size(), 8u);
  EXPECT_EQ(properties["status"]["enum"].size(), 5u);

  // Texts with quotes and bars come out as written.
  EXPECT_EQ(properties["event_type"]["description"],
            "Event type. Do not use this for plans; use session(action=\"capture_plan\") "
            "instead.");
  EXPECT_EQ(properties["successor_id"]["description"],
            "Successor decision id or lookup text (decision_action=supersede|choose_successor)");
}

TEST(MemoryToolDefinition, TheDeclaredRecord) {
  const ToolDefinition& first = memory_tool_definition();
  // Both calls must return the same object, so a caller may keep the reference instead of copying
  // the record.
  EXPECT_EQ(&first, &memory_tool_definition());
  EXPECT_EQ(first.name, "memory");
  EXPECT_EQ(first.title, "Memory Operations");
  EXPECT_TRUE(first.destructive);
  EXPECT_TRUE(first.requires_confirmation);
  EXPECT_TRUE(first.open_world);
  EXPECT_FALSE(first.read_only);
  EXPECT_FALSE(first.idempotent);
  EXPECT_FALSE(first.long_running);
  EXPECT_EQ(first.category, ToolCategory::Memory);

  const std::string& d = first.description;
  // This length is in bytes. The loop below counts characters by skipping UTF-8 continuation
  // bytes, whose top two bits are 10. The gap of 45 comes from signs outside ASCII: the middle
  // dot, for one, takes two bytes but counts once.
  EXPECT_EQ(d.size(), 4142u);
  std::size_t characters = 0;
  for (unsigned char c : d) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 4097u);
  EXPECT_TRUE(d.starts_with("Persistent memory storage"));
  EXPECT_TRUE(d.ends_with("Team actions: team_tasks, team_todos, team_diagrams, team_docs."));
  // Twenty line breaks make twenty-one lines, blank ones included. Together with the lengths and
  // both ends, this shows up text that was lost or joined.
  EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 20);
  EXPECT_NE(d.find("\n\n⚠️ FINDING A DOC"), std::string::npos);
  EXPECT_NE(d.find("\n  · memory(action=\"search\""), std::string::npos);
}

// All these checks share one signature, so a table of function pointers can run them alike. They
// look only at whether a text was given, not at what it says.
TEST(MemoryInputChecks, PresenceOnly) {
  using Check = RequiredText (*)(const OptText&);
  struct Case {
    Check check;
    const char* message;
  };
  // The same field can have several checks whose messages name different actions, so an entry that
  // points at the wrong function fails on its text.
  const Case cases[] = {
      {&require_node_type_for_create_node, "node_type is required for create_node"},
      {&require_node_type_for_create, "node_type is required for create"},
      {&require_title_for_create_node, "title is required for create_node"},
      {&require_title_for_create, "title is required for create"},
      {&require_query_for_search, "query is required for search"},
      {&require_node_id, "node_id is required"},
      {&require_event_type, "event_type is required"},
      {&require_event_id, "event_id is required"},
      {&require_task_id, "task_id is required"},
      {&require_todo_id, "todo_id is required"},
      {&require_diagram_id, "diagram_id is required"},
      {&require_title, "title is required"},
      {&require_doc_id, "doc_id is required"},
      {&require_transcript_id, "transcript_id is required"},
      {&require_topics_query,
       "query is required for team_transcript_topics (metadata-only; transcript content is "
       "never shared)"},
  };
  for (const Case& c : cases) {
    auto absent = c.check(std::nullopt);
    ASSERT_FALSE(absent.ok()) << c.message;
    EXPECT_EQ(refusal_text(absent.error()), c.message);
    // This is an optional that holds an empty string, not an empty optional, so it counts as given
    // and must come back as the empty text.
    auto empty = c.check(std::string());
    ASSERT_TRUE(empty.ok()) << c.message;
    EXPECT_EQ(*empty, "");
  }

  // The decision id wins when both are given, the node id stands in when it is absent, and the
  // check fails only when neither is there.
  EXPECT_EQ(*require_decision_id(std::nullopt, std::string("n")), "n");
  EXPECT_EQ(*require_decision_id(std::string("d"), std::string("n")), "d");
  EXPECT_FALSE(require_decision_id(std::nullopt, std::nullopt).ok());

  // The task workspace alone refuses a blank text.
  EXPECT_FALSE(require_task_workspace(std::string("  ")).ok());
  EXPECT_FALSE(require_task_workspace(std::nullopt).ok());
  // Blankness is judged on the trimmed text, but the value comes back with its padding: " w "
  // stays " w ".
  EXPECT_EQ(*require_task_workspace(std::string(" w ")), " w ");

  // A list without items was not given and is refused, whereas an empty list was given and passes,
  // as the next check shows.
  EXPECT_EQ(refusal_text(require_events_array(ValueList{}).error()),
            "events array is required");
  EXPECT_TRUE(require_events_array(ValueList{std::vector<types::JsonValue>{}}).ok());
  EXPECT_EQ(refusal_text(require_task_ids_array(TextList{}).error()),
            "task_ids array is required");
  EXPECT_EQ(refusal_text(require_archive_workspace(std::nullopt).error()),
            "search_archive requires a resolved workspace_id");

  // The filter is trimmed as well as lowered, so " Preference\t" becomes "preference". An absent
  // filter stays absent and doesn't turn into an empty text.
  EXPECT_EQ(lowercase_node_type_filter(std::string(" Preference\t")), "preference");
  EXPECT_EQ(lowercase_node_type_filter(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qx::tools
