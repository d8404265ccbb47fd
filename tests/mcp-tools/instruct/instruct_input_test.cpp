// The instruct tool's input as the binder decodes it (objects by key,
// arrays by position, unknown keys skipped, entries read the same way) and
// the definition and schema it publishes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/domains/instruct/tool.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// The decoder's message, or "ok".
std::string instruct_decode_message(json arguments) {
  // Gives tests one string for both results, so a row that wrongly decodes shows up as "ok" next
  // to the expected message.
  auto decoded = types::json::from_value<FlashInput>(std::move(arguments));
  return decoded ? std::string("ok") : decoded.error().message;
}

// On failure the expectation is recorded and an empty FlashInput is returned, so the caller's
// checks go on without dereferencing an error. The streamed error() is evaluated only when the
// expectation fails, which matters because a decoded value has no error to read.
FlashInput instruct_decoded(json arguments) {
  auto input = types::json::from_value<FlashInput>(std::move(arguments));
  EXPECT_TRUE(input) << input.error().message;
  return input ? *input : FlashInput{};
}

TEST(InstructInput, ObjectKeepsWhatWasSentAndSkipsUnknownKeys) {
  const FlashInput plain = instruct_decoded({{"action", "GET"}, {"session_id", "s-1"}, {"folder_path", "/x"}});
  EXPECT_EQ(plain.action, "GET");  // lowered by the dispatcher, not here
  EXPECT_EQ(plain.session_id, "s-1");
  // One expression covers all the optional members not sent: a single one holding a value makes it
  // true.
  EXPECT_FALSE(plain.workspace_id || plain.project_id || plain.limit || plain.entries ||
               plain.increment_turn || plain.force_version_bump || plain.ids ||
               plain.expected_version);

  // Decoding checks JSON types and not meaning. A workspace_id that is no UUID and a limit of -1
  // both pass, while increment_turn sent as null ends up the same as not sent.
  const FlashInput full = instruct_decoded({{"action", "push"},
                                   {"workspace_id", "not-a-uuid"},
                                   {"project_id", ""},
                                   {"limit", -1},
                                   {"increment_turn", nullptr},
                                   {"force_version_bump", true},
                                   {"ids", {"a", "b"}},
                                   {"expected_version", 0}});
  EXPECT_EQ(full.workspace_id, "not-a-uuid");  // parsed by the dispatcher
  EXPECT_EQ(full.project_id, "");
  EXPECT_EQ(full.limit, -1);
  EXPECT_FALSE(full.increment_turn.has_value());
  EXPECT_EQ(full.force_version_bump, true);
  EXPECT_EQ(full.ids, (std::vector<std::string>{"a", "b"}));
  // Zero is a value that was sent; it must not be confused with an absent version.
  EXPECT_EQ(full.expected_version, 0u);
  EXPECT_FALSE(full.session_id.has_value());  // refused later, by the dispatcher
}

TEST(InstructInput, EntriesAsObjectsAndArrays) {
  // The last entry is in array form, read in the order text, id, source, critical, surface,
  // metadata. Null fills a position without setting it, which is how source and surface are
  // skipped.
  const FlashInput input = instruct_decoded(
      {{"action", "push"},
       {"entries",
        {{{"text", "only text"}},
         {{"text", "t"}, {"id", "e1"}, {"source", "hook"}, {"critical", true}, {"surface", false},
          {"metadata", "a string"}, {"extra", 1}},
         {{"text", "m"}, {"metadata", nullptr}},
         json::array({"positional", "e2", nullptr, false, nullptr, {1, 2}})}}});
  // An ASSERT, since the next line dereferences the optional; the size check below likewise guards
  // the indexing.
  ASSERT_TRUE(input.entries.has_value());
  const auto& entries = *input.entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].text, "only text");
  EXPECT_FALSE(entries[0].id || entries[0].source || entries[0].critical || entries[0].surface ||
               entries[0].metadata);
  EXPECT_EQ(entries[1].id, "e1");
  EXPECT_EQ(entries[1].source, "hook");
  EXPECT_EQ(entries[1].critical, true);
  EXPECT_EQ(entries[1].surface, false);
  ASSERT_TRUE(entries[1].metadata.has_value());
  EXPECT_EQ(entries[1].metadata->get(), json("a string"));  // kept as it is
  EXPECT_FALSE(entries[2].metadata.has_value());            // null is absent
  EXPECT_EQ(entries[3].text, "positional");
  EXPECT_EQ(entries[3].id, "e2");
  EXPECT_FALSE(entries[3].source.has_value());
  EXPECT_EQ(entries[3].critical, false);
  ASSERT_TRUE(entries[3].metadata.has_value());
  // Metadata is kept as raw JSON of whatever kind was sent, here the array [1,2] and above a plain
  // string, although the published schema describes an object.
  EXPECT_EQ(entries[3].metadata->get(), json({1, 2}));
}

// Positions 0, 3, 4, 6, 8 and 9 carry values and the rest are null. A field added or moved in
// FlashInput shifts these, so that a value lands in the wrong member or fails on its type.
TEST(InstructInput, ArrayFormTakesAllTenFields) {
  const FlashInput input = instruct_decoded(json::array(
      {"stats", nullptr, nullptr, "s-2", 5, nullptr, true, nullptr, json::array({"x"}), 7}));
  EXPECT_EQ(input.action, "stats");
  EXPECT_EQ(input.session_id, "s-2");
  EXPECT_EQ(input.limit, 5);
  EXPECT_EQ(input.increment_turn, true);
  EXPECT_EQ(input.ids, (std::vector<std::string>{"x"}));
  EXPECT_EQ(input.expected_version, 7u);
}

TEST(InstructInput, Refusals) {
  // One short of ten. The last field may be null but not left off: a short array is refused
  // instead of being filled up with absent values.
  const json nine = json::array({"get", nullptr, nullptr, "s", nullptr, nullptr, nullptr, nullptr, nullptr});
  // Starts from the nine and gains two, so the first ten decode and the eleventh element alone is
  // at fault.
  json eleven = nine;
  eleven.push_back(nullptr);
  eleven.push_back(nullptr);
  struct Case {
    const char* name;
    json arguments;
    std::string message;  // the decoder's text, or its leading part
  };
  // Objects and arrays differ on surplus data: an unknown key is skipped, an extra array element
  // is refused, even a null one. The two numbers have different ranges: limit is signed, so it
  // takes -1 and fails from 9223372036854775808, one above the largest signed 64-bit value, while
  // expected_version is unsigned and refuses -1. Nothing is converted either: "true" and 1 are not
  // booleans, and a string holding a JSON list is not a list.
  const Case cases[] = {
      {"empty object", json::object(), "missing field `action`"},
      {"null action", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"numeric action", {{"action", 1}}, "invalid type: integer `1`, expected a string"},
      {"string", "get", "invalid type: string \"get\", expected struct FlashInput"},
      {"nine elements", nine, "invalid length 9, expected struct FlashInput with 10 elements"},
      {"eleven elements", eleven, "invalid length 11, expected fewer elements in array"},
      {"entry without text", {{"action", "push"}, {"entries", {{{"id", "e"}}}}}, "missing field `text`"},
      {"entry of five", {{"action", "push"}, {"entries", {json::array({"t", "i", "s", true, true})}}},
       "invalid length 5, expected struct FlashEntryInput with 6 elements"},
      {"entry of seven",
       {{"action", "push"}, {"entries", {json::array({"t", "i", "s", true, true, nullptr, nullptr})}}},
       "invalid length 7, expected fewer elements in array"},
      {"entry as text", {{"action", "push"}, {"entries", {"t"}}},
       "invalid type: string \"t\", expected struct FlashEntryInput"},
      {"entries as object", {{"action", "push"}, {"entries", {{"text", "t"}}}}, "invalid type: map"},
      {"ids as string", {{"action", "ack"}, {"ids", "[\"a\"]"}}, "invalid type: string"},
      {"ids holding a number", {{"action", "ack"}, {"ids", {"a", 1}}}, "invalid type: integer `1`"},
      {"negative version", {{"action", "verify"}, {"expected_version", -1}}, "invalid value: integer `-1`"},
      {"fractional version", {{"action", "verify"}, {"expected_version", 1.5}}, "invalid type: floating point"},
      {"fractional limit", {{"action", "get"}, {"limit", 2.5}}, "invalid type: floating point"},
      {"limit above i64", {{"action", "get"}, {"limit", 9223372036854775808ull}},
       "invalid value: integer `9223372036854775808`"},
      {"turn as text", {{"action", "push"}, {"increment_turn", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"critical as number", {{"action", "push"}, {"entries", {{{"text", "t"}, {"critical", 1}}}}},
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    const std::string message = instruct_decode_message(c.arguments);
    // Compares only the beginning, so a row may leave out the tail of a long message. The full
    // text is printed on a mismatch.
    EXPECT_TRUE(message.starts_with(c.message)) << c.name << ": " << message;
  }
}

TEST(InstructInput, BinderRefusesUndecodableArgumentsAsValidation) {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never reached: nothing is sent
  // The session handle can be null here because decoding fails before any scope is looked up.
  // Arguments that decode would need a real one.
  auto tool = make_instruct_tool(
      InstructToolHandles{client::new_mcp_client(std::move(config)).value(), nullptr});
  ToolContext context{.name = "instruct"};
  const ToolOutcome outcome = tool->run(json::object(), context);
  ASSERT_FALSE(outcome);
  const auto* validation = outcome.error().get<types::ClientError::Validation>();
  ASSERT_NE(validation, nullptr) << types::to_string(outcome.error());
  // The decoder's text arrives unchanged, the same as in the "empty object" row, with no prefix
  // from the binder.
  EXPECT_EQ(validation->text, "missing field `action`");
}

TEST(InstructTool, DefinitionAndSchema) {
  const ToolDefinition& definition = instruct_tool_definition();
  // Both calls must return the same object, so a reference to the definition can be kept and not
  // just copied.
  EXPECT_EQ(&definition, &instruct_tool_definition());
  EXPECT_EQ(definition.name, "instruct");
  EXPECT_EQ(definition.title, "Session Instructions");
  EXPECT_EQ(definition.description,
            "Session-scoped instruction cache operations. Actions: bootstrap, get, push, ack, "
            "clear, stats, checkpoint, verify.");
  // These flags describe the tool as a whole. One definition serves all eight actions, so reads
  // such as get and stats also come under destructive and requires_confirmation.
  EXPECT_FALSE(definition.read_only);
  EXPECT_TRUE(definition.destructive);
  EXPECT_TRUE(definition.requires_confirmation);
  EXPECT_FALSE(definition.idempotent);
  EXPECT_FALSE(definition.long_running);
  EXPECT_TRUE(definition.open_world);
  EXPECT_EQ(definition.category, ToolCategory::Session);

  // Builds the plain two-member property. Any further keyword, such as the format added by the
  // uuid helper below, has to be written out, because the comparison is exact.
  auto typed = [](const char* type, const char* description) {
    return json{{"type", type}, {"description", description}};
  };
  auto uuid = [](const char* description) {
    return json{{"type", "string"}, {"format", "uuid"}, {"description", description}};
  };
  // The published entry schema is stricter than the decoder: it forbids additional properties,
  // whereas the decoder skips them, and it wants an object for metadata where the decoder takes
  // any JSON.
  const json item = {
      {"type", "object"},
      {"required", {"text"}},
      {"additionalProperties", false},
      {"properties",
       {{"id", typed("string", "Optional entry id")},
        {"text", typed("string", "Instruction text")},
        {"source", typed("string", "Optional source label")},
        {"critical", typed("boolean", "Mark as critical")},
        {"surface", typed("boolean", "Whether to surface in consume/get")},
        {"metadata",
         {{"type", "object"}, {"additionalProperties", true}, {"description", "Optional metadata"}}}}}};
  // session_id is listed as required although FlashInput decodes without it; the dispatcher is
  // what refuses its absence. The order of object keys does not affect the comparison, but the
  // order inside arrays does, so required and enum must list their names in this sequence.
  const json expected = {
      {"type", "object"},
      {"description", "Session-scoped instruction cache operations"},
      {"required", {"action", "session_id"}},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"description", "Action to perform"},
          {"enum", {"bootstrap", "get", "push", "ack", "clear", "stats", "checkpoint", "verify"}}}},
        {"workspace_id",
         uuid("Workspace ID. Pass the current workspace_id returned by init/context. Hosted "
              "instruct(get) fails closed when omitted so client defaults cannot resurrect stale "
              "scope.")},
        {"project_id",
         uuid("Project ID (for get). Pass the current project_id returned by init/context. "
              "Omission is workspace-only on hosted HTTP; local stdio may inherit an exact "
              "matching active session.")},
        {"session_id", typed("string", "Session identifier")},
        {"limit", typed("integer", "Maximum entries (for get)")},
        {"entries", {{"type", "array"}, {"description", "Entries to push (for push)"}, {"items", item}}},
        {"increment_turn", typed("boolean", "Increment turn counter (for push)")},
        {"force_version_bump",
         typed("boolean", "Force version bump even with no new entries (for push)")},
        {"ids",
         {{"type", "array"},
          {"description", "Entry IDs to acknowledge (for ack)"},
          {"items", {{"type", "string"}}}}},
        {"expected_version", typed("integer", "Expected version for checkpoint verify")}}}};
  // Exact equality, descriptions included: any change of wording in the schema must be made here
  // as well. The indented dump appears only on failure.
  EXPECT_EQ(instruct_tool_input_schema(), expected) << instruct_tool_input_schema().dump(2);
}

}  // namespace
}  // namespace qx::tools
