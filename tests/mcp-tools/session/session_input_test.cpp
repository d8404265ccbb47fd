/*
 * Exercises the session tool's argument decoder, its published input schema and the small helpers
 * that turn decoded fields into checked values. Decoder tests run tables of JSON arguments through
 * decode_session_input and compare either the exact refusal text or the record written back to
 * JSON. The same 56 fields are looked at from two sides: by name in an object, and by place in a
 * plain array, with kFieldOrder as the list both must agree on. The schema is compared as a whole
 * with a literal, and fields that decode but stay out of the schema are checked by name. The tests
 * share no mutable state, so they may run in any order.
 */
#include "mcp-tools/domains/session/session_input.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/session/session_tool.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace j = types::json;

// Callable that runs the decoder and hands back its refusal as text. The refusal test takes the
// text "decoded" as the sign that the arguments were accepted after all.
const auto session_decode_failure = qx::testing::decode_failure_of(decode_session_input);

// Decodes arguments that are meant to be valid. A refusal is recorded as a non-fatal failure
// showing the arguments and the decoder's text, and a default record is returned, so a table loop
// carries on with its remaining rows.
SessionInput decoded(const json& arguments) {
  // The decoder is given its own copy, which leaves the row's arguments intact for the failure
  // messages here and in the callers.
  auto input = decode_session_input(json(arguments));
  EXPECT_TRUE(input.ok()) << arguments.dump() << ": " << (input ? "" : input.error());
  // The record is moved out of the result, so `input` must not be read again after this point.
  return input ? std::move(input).value() : SessionInput{};
}

// The given fields, absent ones left out.
json given(const SessionInput& input) {
  // to_value fills an out parameter. What it leaves out matters to the tests: an absent optional
  // field has no key at all here, whereas an empty list or empty text still shows up.
  json out;
  j::to_value(input, out);
  return out;
}

// The fields in the order the positional form reads them.
const char* const kFieldOrder[] = {
    "action",
    "workspace_id",
    "project_id",
    "target_project",
    "session_id",
    "title",
    "content",
    "event_type",
    "importance",
    "tags",
    "trigger",
    "impact",
    "prevention",
    "severity",
    "category",
    "keywords",
    "lesson_id",
    "successor_id",
    "rationale",
    "alternatives",
    "scope",
    "confidence",
    "supersedes",
    "query",
    "user_message",
    "limit",
    "plan_id",
    "include_tasks",
    "status",
    "goals",
    "steps",
    "tasks",
    "linked_items",
    "create_tasks",
    "description",
    "since",
    "include_related",
    "include_decisions",
    "include_impact",
    "transcript_id",
    "transcript_ids",
    "max_tokens",
    "snapshot_id",
    "max_snapshots",
    "include_durable_context",
    "provenance",
    "code_refs",
    "await_indexing",
    "extract_types",
    "rule_id",
    "rule_action",
    "modified_instruction",
    "modified_keywords",
    "min_confidence",
    "is_personal",
    "account_mode",
};
// Guards the length only: adding a field to the record without extending the list stops the build.
// Names and their order are compared at run time, in the positional test.
static_assert(std::size(kFieldOrder) == SESSION_INPUT_FIELD_COUNT);

// Table of arguments the decoder must refuse, each with the complete message. The texts are
// compared whole, so a change in wording, in the quoted value or in a column number breaks a row.
TEST(SessionInputDecoding, RefusalsCarryTheDecodersOwnText) {
  struct Case {
    json arguments;
    const char* message;
  };
  // A braced list of pairs that each start with a string becomes a JSON object, so `{{"s1", "T"}}`
  // would be {"s1":"T"}; json::array is spelled out wherever a real array is meant. Whole-valued
  // floats such as 10.0 and 1e3 are still refused for an integer field. 9223372036854775808 is
  // 2^63, one above the largest i64, and is therefore an invalid value rather than an invalid
  // type.
  const Case cases[] = {
      {json::object(), "missing field `action`"},
      // Member names are case-sensitive: "Action" is skipped.
      {{{"Action", "recall"}}, "missing field `action`"},
      {{{"action", nullptr}}, "invalid type: null, expected a string"},
      {nullptr, "invalid type: null, expected struct SessionInput"},
      {"recall", R"(invalid type: string "recall", expected struct SessionInput)"},
      {true, "invalid type: boolean `true`, expected struct SessionInput"},
      {{{"action", "capture"}, {"tags", 5}}, "expected array or JSON string, got 5"},
      {{{"action", "capture"}, {"tags", {{"a", 1}}}},
       R"(expected array or JSON string, got {"a":1})"},
      {{{"action", "capture"}, {"tags", json::array({1})}},
       "invalid type: integer `1`, expected a string"},
      {{{"action", "capture"}, {"tags", "a,b"}}, "expected value at line 1 column 1"},
      {{{"action", "capture"}, {"tags", "[] x"}}, "trailing characters at line 1 column 4"},
      {{{"action", "capture"}, {"code_refs", "[]"}},
       R"(invalid type: string "[]", expected a sequence)"},
      {{{"action", "compress"}, {"extract_types", R"(["decisions"])"}},
       R"(invalid type: string "[\"decisions\"]", expected a sequence)"},
      {{{"action", "x"}, {"modified_keywords", json::array({true})}},
       "invalid type: boolean `true`, expected a string"},
      {{{"action", "x"}, {"limit", 10.0}}, "invalid type: floating point `10.0`, expected i64"},
      {{{"action", "x"}, {"limit", 1e3}}, "invalid type: floating point `1000.0`, expected i64"},
      {{{"action", "x"}, {"limit", "10"}}, R"(invalid type: string "10", expected i64)"},
      {{{"action", "x"}, {"limit", 9223372036854775808ull}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"action", "x"}, {"max_snapshots", true}}, "invalid type: boolean `true`, expected i64"},
      {{{"action", "x"}, {"include_tasks", "true"}},
       R"(invalid type: string "true", expected a boolean)"},
      {{{"action", "x"}, {"confidence", "0.9"}}, R"(invalid type: string "0.9", expected f64)"},
      {{{"action", "x"}, {"min_confidence", json::array()}},
       "invalid type: sequence, expected f64"},
      {{{"action", "x"}, {"title", {{"a", 1}}}}, "invalid type: map, expected a string"},
      // A step without `order`, and one whose `order` has a fraction.
      {{{"action", "capture_plan"}, {"steps", json::array({{{"id", "s1"}, {"title", "T"}}})}},
       "missing field `order`"},
      {{{"action", "capture_plan"},
        {"steps", json::array({{{"id", "s1"}, {"title", "T"}, {"order", 1.5}}})}},
       "invalid type: floating point `1.5`, expected i32"},
      {{{"action", "capture_plan"}, {"tasks", json::array({{{"description", "d"}}})}},
       "missing field `title`"},
      // A positional task may end before its tags, not before its order.
      {{{"action", "capture_plan"},
        {"tasks", json::array({json::array({"t", nullptr, "high", nullptr, "s1"})})}},
       "invalid length 6, expected struct CapturePlanTaskInput with 7 elements"},
      {{{"action", "capture_plan"}, {"steps", json::array({json::array({"s1", "T"})})}},
       "invalid length 2, expected struct PlanStep with 5 elements"},
      // The first bad member in byte order is the one named.
      {{{"action", "x"}, {"tags", 5}, {"limit", "x"}}, R"(invalid type: string "x", expected i64)"},
      {{{"action", 5}, {"limit", "x"}}, "invalid type: integer `5`, expected a string"},
      // Members are checked before the missing action.
      {{{"limit", "x"}}, R"(invalid type: string "x", expected i64)"},
  };
  // Lengths in the positional rows name the first place that could not be filled. The task array
  // has places 0 to 4; place 5, its tags, may be missing, but place 6, its order, may not, which
  // gives "invalid length 6". The step array has places 0 and 1 and fails at place 2. For two bad
  // members, "limit" sorts before "tags", so the error about limit is the one reported.
  for (const Case& c : cases) {
    EXPECT_EQ(session_decode_failure(c.arguments), c.message) << c.arguments;
    // Extra output for a row that decoded although it should not have: the comparison above has
    // already failed, and this prints the record the decoder built from it.
    if (session_decode_failure(c.arguments) == "decoded")
      std::cerr << given(decoded(c.arguments)) << "\n";
  }
}

// Rows the decoder must accept, each with the record expected when it is written back to JSON.
// They pin what is left untouched, such as blanks, letter case and unknown enumeration words, as
// well as what is converted, such as a list sent as JSON text.
TEST(SessionInputDecoding, AcceptedValuesAreKeptAsSent) {
  struct Case {
    json arguments;
    json fields;  // what the record holds, absent fields left out
  };
  // The expected shapes of steps and tasks differ: a step omits absent optional members, while a
  // task writes them as null. The task order 4294967296 is 2^32, which needs more than 32 bits,
  // although a step's order is limited to i32. The unknown "status" inside a step is dropped just
  // as unknown members at the top are. For the row with tags "[]" and keywords null, the empty
  // list stays as a present field and the null one disappears.
  const Case cases[] = {
      // An empty action decodes; the dispatcher deals with it.
      {{{"action", ""}}, {{"action", ""}}},
      // Unknown members of any type are skipped.
      {{{"action", "recall"}, {"foo", {{"bar", 1}}}, {"Query", 3}}, {{"action", "recall"}}},
      // The string form of a flexible list is the list itself.
      {{{"action", "capture"}, {"tags", R"( ["a", "b"] )"}},
       {{"action", "capture"}, {"tags", {"a", "b"}}}},
      {{{"action", "capture"}, {"tags", json::array({"a", "b"})}},
       {{"action", "capture"}, {"tags", {"a", "b"}}}},
      {{{"action", "capture"}, {"alternatives", R"(["a", {"option": "b"}])"}},
       {{"action", "capture"}, {"alternatives", {"a", {{"option", "b"}}}}}},
      {{{"action", "x"}, {"tags", "[]"}, {"keywords", nullptr}},
       {{"action", "x"}, {"tags", json::array()}}},
      {{{"action", "x"}, {"limit", -5}}, {{"action", "x"}, {"limit", -5}}},
      {{{"action", "x"}, {"confidence", 2}}, {{"action", "x"}, {"confidence", 2.0}}},
      {{{"action", "x"}, {"confidence", 1.5}}, {{"action", "x"}, {"confidence", 1.5}}},
      // Neither ids nor enumerations are checked here; texts are not trimmed.
      {{{"action", " Recall"}, {"workspace_id", "nope"}, {"event_type", "zzz"}},
       {{"action", " Recall"}, {"workspace_id", "nope"}, {"event_type", "zzz"}}},
      {{{"action", "capture"}, {"provenance", {{"source", "x"}}}, {"code_refs", {1, "a"}}},
       {{"action", "capture"}, {"provenance", {{"source", "x"}}}, {"code_refs", {1, "a"}}}},
      // Steps and tasks: records inside a string; a task's own tags may be a
      // string again; a step keeps absent optional members out.
      {{{"action", "capture_plan"},
        {"steps", R"([{"id":"s1","title":"T","order":1,"status":"x"}])"},
        {"tasks", R"([{"title":"t","tags":"[\"a\",\"b\"]","order":4294967296}])"}},
       {{"action", "capture_plan"},
        {"steps", {{{"id", "s1"}, {"title", "T"}, {"order", 1}}}},
        {"tasks",
         {{{"title", "t"},
           {"description", nullptr},
           {"priority", nullptr},
           {"task_status", nullptr},
           {"plan_step_id", nullptr},
           {"tags", {"a", "b"}},
           {"order", 4294967296}}}}}},
      // A step and a task in positional form.
      {{{"action", "capture_plan"},
        {"steps", json::array({json::array({"s1", "T", 2, "d", nullptr})})},
        {"tasks", json::array({json::array({"t", nullptr, "high", nullptr, "s1", nullptr, 3})})}},
       {{"action", "capture_plan"},
        {"steps", {{{"id", "s1"}, {"title", "T"}, {"order", 2}, {"description", "d"}}}},
        {"tasks",
         {{{"title", "t"},
           {"description", nullptr},
           {"priority", "high"},
           {"task_status", nullptr},
           {"plan_step_id", "s1"},
           {"tags", nullptr},
           {"order", 3}}}}}},
  };
  // The whole record is compared, so a field filled by mistake fails a row just as a lost one
  // does. nlohmann compares numbers by value, so a confidence of 2 equals the expected 2.0. If a
  // row does not decode, the decoder's text is reported first and this line then compares the
  // default record.
  for (const Case& c : cases) EXPECT_EQ(given(decoded(c.arguments)), c.fields) << c.arguments;
}

// Arguments may also come as a plain array with one element per field. The test first fills only
// the action, then every place with a value that can be told apart, and finally tries arrays of
// the wrong length and with wrong elements.
TEST(SessionInputDecoding, PositionalFormReadsAll56FieldsInOrder) {
  json elements = json::array();
  // Null at an optional place means the field is absent, which is why only the action is left in
  // the record compared below.
  for (std::size_t i = 0; i < SESSION_INPUT_FIELD_COUNT; ++i) elements.push_back(nullptr);
  elements[0] = "recall";
  EXPECT_EQ(given(decoded(elements)), json({{"action", "recall"}}));

  // A value of the field's own kind at every position lands on that field.
  json full = json::array();
  // `full` holds the values by place and `expected` holds the same values by name. If two fields
  // were read in swapped order, their values would turn up under the wrong names and the final
  // comparison would fail.
  json expected = json::object();
  // The record's own field table supplies the name and the value kind for each place, so
  // kFieldOrder is checked against the table and the test values follow each field's declared
  // type.
  const auto& fields = j::record_of<SessionInput>().fields;
  // This has to be an assertion that ends the test, because the loop below indexes the table up to
  // the constant and a shorter table would be read past its end.
  ASSERT_EQ(fields.size(), SESSION_INPUT_FIELD_COUNT);
  for (std::size_t i = 0; i < SESSION_INPUT_FIELD_COUNT; ++i) {
    const std::string name = kFieldOrder[i];
    // Non-fatal on purpose: after one misplaced field the loop goes on, and each further mismatch
    // is reported with its index.
    EXPECT_EQ(fields[i].name, name) << i;
    // Text with the index in it is the starting value, for example "t5" for title at place 5. The
    // checks below replace it where the field is not plain text.
    json value = "t" + std::to_string(i);
    const auto shape = fields[i].shape().type;
    // The index itself is the value, so limit at place 25 gets 25 and max_snapshots at place 43
    // gets 43.
    if (shape == j::SchemaType::integer) value = static_cast<std::int64_t>(i);
    // The added half keeps the value from being a whole number: confidence at place 21 becomes
    // 21.5, so a field that rounded or read integers would be noticed.
    if (shape == j::SchemaType::number) value = static_cast<double>(i) + 0.5;
    // Even places get true and odd ones false, so neighbours differ: include_related at 36 is
    // true, include_decisions at 37 is false and include_impact at 38 is true.
    if (shape == j::SchemaType::boolean) value = i % 2 == 0;
    // One text element carrying the index, such as ["t9"] for tags, is enough for the lists whose
    // elements may be strings.
    if (shape == j::SchemaType::array) value = json::array({"t" + std::to_string(i)});
    // Steps and tasks are arrays of records, so the generic list of one string does not suit them.
    // These checks by name must stay after the checks by shape, or the array line would overwrite
    // their values.
    if (name == "steps") value = json::array({{{"id", "s"}, {"title", "T"}, {"order", 1}}});
    if (name == "tasks") value = json::array({{{"title", "t"}}});
    // Provenance takes a free-form object, and the index inside it shows that the content came
    // through unchanged.
    if (name == "provenance") value = {{"p", static_cast<std::int64_t>(i)}};
    full.push_back(value);
    expected[name] = value;
  }
  // The task was sent with a title only but is written back with its other members as null, so the
  // expected entry is replaced by that longer form before the comparison.
  expected["tasks"] = json::array({{{"title", "t"},
                                    {"description", nullptr},
                                    {"priority", nullptr},
                                    {"task_status", nullptr},
                                    {"plan_step_id", nullptr},
                                    {"tags", nullptr},
                                    {"order", nullptr}}});
  EXPECT_EQ(given(decoded(full)), expected);

  // Places 0 to 2 are present and place 3 is the first one missing, hence "invalid length 3".
  // Trailing nulls cannot be left off, even though the fields they stand for are optional.
  json short_form = json::array({"recall", nullptr, nullptr});
  EXPECT_EQ(session_decode_failure(short_form),
            "invalid length 3, expected struct SessionInput with 56 elements");
  // `elements` already held 56 valid entries from the start of the test, so this 57th makes the
  // length the only thing wrong with it.
  elements.push_back(nullptr);
  EXPECT_EQ(session_decode_failure(elements),
            "invalid length 57, expected fewer elements in array");
  // A new array is built because `elements` now has one entry too many and would be refused for
  // its length.
  json null_action = json::array();
  for (std::size_t i = 0; i < SESSION_INPUT_FIELD_COUNT; ++i) null_action.push_back(nullptr);
  // The action is the one place in this array where null is not taken as absent, so an array of
  // nothing but nulls is refused there.
  EXPECT_EQ(session_decode_failure(null_action), "invalid type: null, expected a string");
  // With a valid action in place the decoder gets as far as place 25, which is limit, and refuses
  // the text "5" instead of converting it to a number.
  null_action[0] = "x";
  null_action[25] = "5";
  EXPECT_EQ(session_decode_failure(null_action), R"(invalid type: string "5", expected i64)");
}

// The schema as the tool list shows it, written out from the published table.
constexpr std::string_view kExpectedSchema = R"json({
 "type": "object",
 "description": "Session operations",
 "required": ["action"],
 "properties": {
  "action": {"type": "string", "description": "Operation to perform", "enum": ["capture", "retro_capture", "capture_lesson", "get_lessons", "update_lesson", "delete_lesson", "supersede_lesson", "recall", "ground", "set_account_mode", "remember", "user_context", "summary", "compress", "delta", "smart_search", "decision_trace", "list_recaps", "trigger_recap", "restore_context", "capture_plan", "get_plan", "update_plan", "list_plans", "list_suggested_rules", "suggested_rule_action", "suggested_rules_stats"]},
  "workspace_id": {"type": "string", "format": "uuid", "description": "Workspace ID"},
  "project_id": {"type": "string", "format": "uuid", "description": "Project ID"},
  "session_id": {"type": "string", "description": "Session ID for transcript/snapshot restore"},
  "target_project": {"type": "string", "description": "Target child project by folder name or project name (e.g. 'quorvelantrix', 'mcp-server')"},
  "event_type": {"type": "string", "description": "Event type (for capture)", "enum": ["decision", "preference", "insight", "uncategorized", "note", "general", "manual_note", "implementation", "operation", "command_execution", "file_operation", "task", "bug", "feature", "correction", "lesson", "warning", "frustration", "conversation", "session_snapshot"]},
  "importance": {"type": "string", "description": "Importance level (for capture, remember)", "enum": ["low", "medium", "high", "critical"]},
  "tags": {"type": "array", "description": "Tags (for capture)", "items": {"type": "string"}},
  "title": {"type": "string", "description": "Title (for capture, retro_capture, capture_lesson, update_lesson, capture_plan, update_plan)"},
  "content": {"type": "string", "description": "Content (for capture, retro_capture, remember, compress). For retro_capture this is the after-the-fact decision/note/snapshot body; if omitted, query/transcript sources are used as evidence."},
  "query": {"type": "string", "description": "Query (for get_lessons, smart_search, decision_trace, recall, retro_capture). For action=ground prefer user_message; query is accepted as a fallback anchor. For retro_capture this finds prior recall/transcript evidence."},
  "user_message": {"type": "string", "description": "Natural-language anchor for action=ground (falls back to query)"},
  "trigger": {"type": "string", "description": "What caused the problem (for capture_lesson), or restore trigger for restore_context"},
  "impact": {"type": "string", "description": "What went wrong (for capture_lesson)"},
  "prevention": {"type": "string", "description": "How to prevent (for capture_lesson)"},
  "severity": {"type": "string", "description": "Severity level (for capture_lesson, get_lessons)", "enum": ["low", "medium", "high", "critical"]},
  "account_mode": {"type": "string", "description": "Execution mode for set_account_mode or per-turn override: team, personal, or auto", "enum": ["team", "personal", "auto"]},
  "category": {"type": "string", "description": "Lesson category (for capture_lesson, get_lessons)", "enum": ["workflow", "code_quality", "verification", "communication", "project_specific"]},
  "keywords": {"type": "array", "description": "Lesson keywords (for capture_lesson)", "items": {"type": "string"}},
  "lesson_id": {"type": "string", "description": "Lesson ID or lookup text (for update_lesson/delete_lesson/supersede_lesson)"},
  "successor_id": {"type": "string", "description": "Successor lesson ID or lookup text (for supersede_lesson)"},
  "rationale": {"type": "string", "description": "Why the decision was made (capture with event_type=decision; routes to the typed decision create)"},
  "alternatives": {"type": "array", "description": "Alternatives considered for a decision: strings or {option, rejected_reason} objects", "items": {"anyOf": [{"type": "string"}, {"type": "object"}]}},
  "scope": {"type": "string", "description": "Scope of a decision (capture with event_type=decision)"},
  "confidence": {"type": "number", "description": "Confidence in a decision, 0.0-1.0 (capture with event_type=decision)"},
  "supersedes": {"type": "string", "description": "Decision id or lookup text this decision replaces (capture with event_type=decision)"},
  "since": {"type": "string", "description": "ISO timestamp (for delta)"},
  "plan_id": {"type": "string", "description": "Plan ID or lookup text (for get_plan/update_plan). For get_plan/update_plan, omit to resolve by query/title or latest actionable plan in scope."},
  "include_tasks": {"type": "boolean", "description": "Include tasks (for get_plan/list_plans). Defaults to true when get_plan resolves latest automatically."},
  "description": {"type": "string", "description": "Description (for capture_plan, update_plan). For capture_plan include scope, constraints, affected areas, acceptance criteria, and verification strategy."},
  "goals": {"type": "array", "description": "Goals (for capture_plan, update_plan)", "items": {"type": "string"}},
  "steps": {"type": "array", "description": "Structured plan steps (for capture_plan, update_plan). Each step should include scope, concrete work, files/modules if known, acceptance criteria, and verification. update_plan replaces the complete list: omit to preserve, [] to clear. Preserve stable ids used by existing tasks; updating steps does not create or relink tasks.", "items": {"type": "object", "properties": {"id": {"type": "string", "description": "Stable step id such as plan-step-1"}, "title": {"type": "string", "description": "Actionable step title"}, "order": {"type": "integer"}, "description": {"type": "string", "description": "Detailed step scope, concrete work, acceptance criteria, and verification"}, "estimated_effort": {"type": "string"}}, "required": ["id", "title", "order", "description"]}},
  "tasks": {"type": "array", "description": "Optional explicit tasks for capture_plan. If omitted and create_tasks is true, one linked task is derived from each step. Include plan_step_id when known.", "items": {"type": "object", "properties": {"title": {"type": "string"}, "description": {"type": "string", "description": "Concrete task work, acceptance criteria, and verification"}, "priority": {"type": "string"}, "task_status": {"type": "string"}, "plan_step_id": {"type": "string"}, "tags": {"type": "array", "items": {"type": "string"}}, "order": {"type": "integer"}}, "required": ["title"]}},
  "linked_items": {"type": "array", "description": "Indexed plan attachments for capture_plan/update_plan. Allowed kinds: doc, diagram, runbook, handoff.", "items": {"type": "object", "properties": {"kind": {"type": "string", "enum": ["doc", "diagram", "runbook", "handoff"]}, "id": {"type": "string"}, "title_snapshot": {"type": "string"}, "status_snapshot": {"type": "string"}, "updated_at": {"type": "string"}}, "required": ["kind", "id"]}},
  "create_tasks": {"type": "boolean", "description": "For capture_plan, create linked tasks after the plan is saved. Defaults to true."},
  "status": {"type": "string", "description": "Plan status (for update_plan)", "enum": ["draft", "active", "completed", "archived"]},
  "snapshot_id": {"type": "string", "format": "uuid", "description": "Snapshot ID for restore_context"},
  "max_snapshots": {"type": "integer", "description": "Maximum recent snapshots to consider for restore_context"},
  "include_durable_context": {"type": "boolean", "description": "Include durable snapshots/transcripts/docs/decisions for restore_context"},
  "transcript_id": {"type": "string", "format": "uuid", "description": "Transcript ID to use as source evidence for retro_capture"},
  "transcript_ids": {"type": "array", "description": "Transcript IDs to use as source evidence for retro_capture", "items": {"type": "string"}},
  "limit": {"type": "integer", "description": "Max results"},
  "rule_id": {"type": "string", "format": "uuid", "description": "Suggested rule ID (for suggested_rule_action)"},
  "rule_action": {"type": "string", "description": "Action for suggested rule", "enum": ["accept", "reject", "modify"]},
  "modified_instruction": {"type": "string", "description": "Modified instruction (for suggested_rule_action with modify)"},
  "min_confidence": {"type": "number", "description": "Minimum confidence threshold (for list_suggested_rules)"}
 }
})json";

// Both sides are compared as parsed JSON values. Spacing and key order in the literal therefore do
// not matter, but the order inside arrays does, such as the enum words and the required lists.
TEST(SessionInputSchema, MatchesThePublishedSchemaByteForByte) {
  const json schema = session_tool_input_schema();
  const json expected = json::parse(kExpectedSchema);
  EXPECT_EQ(schema, expected);
  // The record has 56 fields and the ten names listed below are kept out of the schema, which
  // leaves 46. A new field changes this number unless it is hidden as well.
  EXPECT_EQ(schema.at("properties").size(), 46u);
  for (const char* hidden :
       {"include_related", "include_decisions", "include_impact", "max_tokens", "provenance",
        "code_refs", "await_indexing", "extract_types", "modified_keywords", "is_personal"}) {
    // The decoder accepts these fields, but a client reading the schema is not told about them.
    // The name is printed so that a failure shows which one appeared.
    EXPECT_FALSE(schema.at("properties").contains(hidden)) << hidden;
  }
  // The tool list shows account_mode first and workspace_id last.
  EXPECT_EQ(schema.at("properties").begin().key(), "account_mode");
  // The object keeps its keys in byte order, so first and last follow from the names alone and not
  // from the order in which the schema is built. Stepping back from end() needs at least one
  // property.
  EXPECT_EQ((--schema.at("properties").end()).key(), "workspace_id");
  // Built afresh on each call, equal each time.
  EXPECT_EQ(session_tool_input_schema(), schema);
}

// Covers the helpers that run after decoding. Most cases turn on the difference between an absent
// value and an empty one: a default or a "required" refusal applies to the absent value only, and
// empty text counts as given.
TEST(SessionInputConversions, PresenceChecksAndDefaults) {
  EXPECT_EQ(default_capture_event_type(std::nullopt), "uncategorized");
  EXPECT_EQ(default_capture_event_type(std::string("")), "");
  EXPECT_EQ(default_retro_event_type(std::nullopt), "note");
  EXPECT_EQ(default_retro_event_type(std::string("decision")), "decision");
  // Blanks are trimmed and case is ignored before the comparison, but the whole word has to match,
  // so "plans" is not a plan event.
  EXPECT_TRUE(is_plan_event_type(std::string(" PLAN\t")));
  EXPECT_FALSE(is_plan_event_type(std::string("plans")));
  EXPECT_FALSE(is_plan_event_type(std::nullopt));

  // Generic because the require_ helpers return results of different types; the `template` keyword
  // is needed since the error's type depends on the argument. It reads error() straight away, so
  // pass it only results that failed. An error of another kind gives a fixed text, which makes the
  // comparison fail readably instead of following a null pointer.
  auto message = [](const auto& result) {
    const auto* v = result.error().template get<types::ClientError::Validation>();
    return v ? v->text : std::string("not a validation error");
  };
  EXPECT_EQ(message(require_lesson_id(std::nullopt)), "lesson_id is required");
  // Presence is all that is checked here: empty text passes and comes back unchanged.
  EXPECT_EQ(*require_lesson_id(std::string("")), "");
  EXPECT_EQ(message(require_account_mode(std::nullopt)),
            "account_mode is required for set_account_mode (team|personal|auto)");
  EXPECT_EQ(message(require_rule_id(std::nullopt)), "rule_id is required");
  // The rule id goes through two checks with separate messages, first for presence and then for
  // UUID format. A well-formed id is parsed and prints back as the same text.
  EXPECT_EQ(message(require_rule_id(std::string("rule-1"))), "Invalid rule_id format");
  EXPECT_EQ(require_rule_id(std::string("11111111-1111-4111-8111-111111111111"))->to_string(),
            "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(message(require_rule_action(std::nullopt)), "rule_action is required");

  using Mode = types::AccountMode;
  // The result is an optional inside an optional. The outer one is empty when nothing was given,
  // whether the text is absent or only blanks; when a word was given, the inner one holds its
  // mode, or nothing for a word such as "solo".
  EXPECT_EQ(parse_optional_account_mode(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_optional_account_mode(std::string("  ")), std::nullopt);
  // Matching ignores surrounding blanks and case, and "shared" is another word for the team mode,
  // as "private" is for the personal one.
  EXPECT_EQ(parse_optional_account_mode(std::string(" Shared ")),
            std::optional<std::optional<Mode>>(Mode::Team));
  EXPECT_EQ(parse_optional_account_mode(std::string("private")),
            std::optional<std::optional<Mode>>(Mode::Personal));
  // The inner empty optional is built explicitly. Passing std::nullopt to the outer type would
  // make the outer one empty, which is the different answer expected for blank text.
  EXPECT_EQ(parse_optional_account_mode(std::string("solo")),
            std::optional<std::optional<Mode>>(std::optional<Mode>()));
}

}  // namespace
}  // namespace qx::tools
