// The qa tool's input record, its published schema and its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mcp-tools/domains/qa/input.hpp"
#include "mcp-tools/domains/qa/tool.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Checks what the qa tool accepts and what it publishes about itself. The decoding tests turn
// JSON, as an object or as an array in field order, into the input record and compare the kept
// values or the error text; this helper yields that text for a value that must fail. The
// declaration tests read the definition and the schema, which describe the tool to clients.
// Decoding judges JSON types, integer widths and the required action, but not blanks, identifiers
// or allowed kinds.
const auto qa_decode_failure = qx::testing::decode_failure_of(qa_input_from_value);

TEST(QaInputDecoding, FailuresCarryTheDecoderText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // Two wordings are kept apart: 'invalid type' for the wrong JSON kind and 'invalid value' for an
  // integer that does not fit the field. So 1.0 is a type error for score although it is whole,
  // while 32768, one above the i16 maximum of 32767, is a value error. Arrays of 21 and 23 miss
  // the 22 fields by one on either side, and each has its own text.
  const std::vector<Case> cases = {
      {"empty object", json::object(), "missing field `action`"},
      {"action null", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"score with a fraction",
       {{"action", "feedback"}, {"score", 1.0}},
       "invalid type: floating point `1.0`, expected i16"},
      {"score beyond i16",
       {{"action", "feedback"}, {"score", 32768}},
       "invalid value: integer `32768`, expected i16"},
      {"score far beyond i16",
       {{"action", "feedback"}, {"score", 40000}},
       "invalid value: integer `40000`, expected i16"},
      {"negative max_tokens",
       {{"action", "ask"}, {"max_tokens", -1}},
       "invalid value: integer `-1`, expected u32"},
      {"page as a string",
       {{"action", "search"}, {"page", "2"}},
       "invalid type: string \"2\", expected i32"},
      {"per_page beyond i32",
       {{"action", "list_kb"}, {"per_page", 2147483648LL}},
       "invalid value: integer `2147483648`, expected i32"},
      {"temperature as a string",
       {{"action", "ask"}, {"temperature", "0.2"}},
       "invalid type: string \"0.2\", expected f32"},
      {"a tag that is no string",
       {{"action", "ask"}, {"tags", {"a", 1}}},
       "invalid type: integer `1`, expected a string"},
      {"question as a number",
       {{"action", "ask"}, {"question", 7}},
       "invalid type: integer `7`, expected a string"},
      {"a string", "ask", "invalid type: string \"ask\", expected struct QaInput"},
      {"a number", 3, "invalid type: integer `3`, expected struct QaInput"},
      {"null", nullptr, "invalid type: null, expected struct QaInput"},
      {"short array", qx::testing::positional(21, {"explain"}),
       "invalid length 21, expected struct QaInput with 22 elements"},
      {"long array", qx::testing::positional(23, {"explain"}),
       "invalid length 23, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qa_decode_failure(c.arguments), c.message) << c.name;
  }
}

TEST(QaInputDecoding, AcceptedValuesAreKeptAsSent) {
  auto only_action = qa_input_from_value(json{{"action", "ask"}});
  ASSERT_TRUE(only_action);
  EXPECT_EQ(only_action->action, "ask");
  // Fields left out are empty optionals, not zeros or empty strings, so 'not given' can be told
  // from a value.
  EXPECT_FALSE(only_action->question || only_action->max_tokens || only_action->temperature ||
               only_action->tags || only_action->metadata || only_action->score);

  // Keys match by exact case: 'Action' counts as unknown and is ignored, so action stays 'search'.
  // The number 4294967295 is the largest a u32 holds, and an integer 1 is accepted for the float
  // temperature. Blanks, an unlisted kind, a page of -3 and metadata that is no object are all
  // kept as sent.
  auto decoded = qa_input_from_value(json{{"action", "search"},
                                          {"Action", "ask"},
                                          {"unknown", {{"deep", 1}}},
                                          {"score", 1},
                                          {"max_tokens", 4294967295LL},
                                          {"temperature", 1},
                                          {"tags", json::array()},
                                          {"metadata", "text"},
                                          {"workspace_id", "  not checked here "},
                                          {"kind", " Notes "},
                                          {"page", -3}});
  ASSERT_TRUE(decoded) << types::to_string(decoded.error());
  EXPECT_EQ(decoded->action, "search");
  EXPECT_EQ(decoded->score, 1);
  EXPECT_EQ(decoded->max_tokens, 4294967295u);
  EXPECT_EQ(decoded->temperature, 1.0f);
  // An empty list is not the same as no list: the optional is set and holds nothing, which lets a
  // write send an empty tags array.
  ASSERT_TRUE(decoded->tags);
  EXPECT_TRUE(decoded->tags->empty());
  ASSERT_TRUE(decoded->metadata);
  EXPECT_EQ(decoded->metadata->get(), json("text"));
  EXPECT_EQ(decoded->workspace_id, "  not checked here ");
  EXPECT_EQ(decoded->kind, " Notes ");
  EXPECT_EQ(decoded->page, -3);

  // For an optional field an explicit null means the same as leaving it out; the required action
  // refuses null instead.
  auto nulls = qa_input_from_value(
      json{{"action", "ask"}, {"tags", nullptr}, {"metadata", nullptr}, {"score", nullptr}});
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->tags);
  EXPECT_FALSE(nulls->metadata);
  EXPECT_FALSE(nulls->score);

  auto fraction = qa_input_from_value(json{{"action", "ask"}, {"temperature", 0.1}});
  ASSERT_TRUE(fraction);
  // The expected value is a float because the decoded number is narrowed to 32 bits and would not
  // equal the double 0.1.
  EXPECT_EQ(fraction->temperature, 0.1f);
}

TEST(QaInputDecoding, PositionalFormFollowsTheDeclarationOrder) {
  auto explain = qa_input_from_value(qx::testing::positional(QA_INPUT_FIELD_COUNT, {"explain"}));
  ASSERT_TRUE(explain);
  EXPECT_EQ(explain->action, "explain");
  EXPECT_FALSE(explain->question);

  // Each index is a field's place in the declaration, from action at 0 to score at 21. Moving or
  // inserting a field changes what a positional caller's values mean, and the checks below would
  // then fail.
  json full = qx::testing::positional(QA_INPUT_FIELD_COUNT, {"feedback"});
  full[1] = "why?";
  full[2] = 5;
  full[3] = 0.5;
  // A single string in braces makes a one-element JSON array, while the doubled braces used for
  // metadata make an object.
  full[4] = {"t"};
  full[6] = "ws";
  full[12] = 2;
  full[14] = "item";
  full[17] = "faq";
  full[18] = {{"k", 1}};
  full[20] = "answer";
  full[21] = -1;
  auto decoded = qa_input_from_value(std::move(full));
  ASSERT_TRUE(decoded) << types::to_string(decoded.error());
  EXPECT_EQ(decoded->question, "why?");
  EXPECT_EQ(decoded->max_tokens, 5u);
  EXPECT_EQ(decoded->temperature, 0.5f);
  EXPECT_EQ(decoded->tags, std::vector<std::string>{"t"});
  EXPECT_EQ(decoded->workspace_id, "ws");
  EXPECT_EQ(decoded->page, 2);
  EXPECT_EQ(decoded->id, "item");
  EXPECT_EQ(decoded->kind, "faq");
  EXPECT_EQ(decoded->metadata->get(), (json{{"k", 1}}));
  EXPECT_EQ(decoded->answer_id, "answer");
  EXPECT_EQ(decoded->score, -1);

  // The i16 in the message confirms that the last slot is read as score.
  json wrong = qx::testing::positional(QA_INPUT_FIELD_COUNT, {"feedback"});
  wrong[21] = "1";
  EXPECT_EQ(qa_decode_failure(wrong), "invalid type: string \"1\", expected i16");
}

TEST(QaToolDeclaration, DefinitionCarriesTheFlagsAndTheText) {
  const ToolDefinition& definition = qa_tool_definition();
  // Compares addresses: each call must return the one shared record, not an equal copy.
  EXPECT_EQ(&definition, &qa_tool_definition());
  EXPECT_EQ(definition.name, "qa");
  EXPECT_EQ(definition.title, "Agent Q&A");
  const std::string description(definition.description);
  // Length, newline count, start, end and one inner passage pin the long text without repeating
  // it, so an edit to the description has to update these numbers. The length is in UTF-8 bytes,
  // where a dash takes three.
  EXPECT_EQ(description.size(), 1658u);
  EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 22);
  EXPECT_TRUE(description.starts_with(
      "Quorvelantrix agent Q&A \u2014 ask the workspace/project knowledge base when you get "
      "stuck.\n\nWhen to use:\n"));
  EXPECT_TRUE(description.ends_with("so you can verify before acting on it."));
  EXPECT_NE(description.find("\n- feedback: rate an answer (-1, 0, +1) so future retrievals "
                             "weight it appropriately.\n\nAnswers come from Thimblewick"),
            std::string::npos);
  // The flags belong to the whole tool, not to one action, so reads such as get_kb carry the same
  // destructive and confirmation marks as delete_kb.
  EXPECT_EQ(QA_TOOL.annotations.read_only, false);
  EXPECT_EQ(QA_TOOL.annotations.destructive, true);
  EXPECT_EQ(QA_TOOL.annotations.requires_confirmation, true);
  EXPECT_EQ(QA_TOOL.annotations.idempotent, false);
  EXPECT_EQ(QA_TOOL.annotations.long_running, false);
  EXPECT_EQ(QA_TOOL.annotations.open_world, true);

  // Concurrent first uses all see the one record.
  std::vector<const ToolDefinition*> seen(4, nullptr);
  std::vector<std::thread> threads;
  // Each thread writes its own slot of a vector already at full size, so no lock is needed; the
  // joins must finish before the slots are read.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &qa_tool_definition(); });
  for (auto& t : threads) t.join();
  for (const ToolDefinition* d : seen) EXPECT_EQ(d, &definition);
}

TEST(QaToolDeclaration, SchemaListsTheTwentyTwoProperties) {
  auto str = [](const char* text) { return json{{"type", "string"}, {"description", text}}; };
  auto uuid = [](const char* text) {
    return json{{"type", "string"}, {"format", "uuid"}, {"description", text}};
  };
  auto integer = [](const char* text) { return json{{"type", "integer"}, {"description", text}}; };
  // JSON objects compare without regard to key order, but arrays do not, so the enum lists must
  // keep this order. The doubled braces under items make a one-member object; single ones would
  // make an array of two strings. The schema is narrower than the decoder: it lists the kinds and
  // asks for an object as metadata, while decoding also takes other words and plain text.
  const json expected = {
      {"type", "object"},
      {"description", "Agent Q&A \u2014 ask the workspace knowledge base when stuck."},
      {"required", {"action"}},
      {"properties",
       {{"action",
         {{"type", "string"},
          {"description", "Action to perform"},
          {"enum",
           {"ask", "search", "save_kb", "list_kb", "get_kb", "update_kb", "delete_kb", "feedback",
            "explain"}}}},
        {"question", str("Natural-language question (action=ask)")},
        {"workspace_id", uuid("Workspace ID")},
        {"project_id", uuid("Project ID")},
        {"session_id",
         str("Optional MCP session id \u2014 links the question to the AI session that asked.")},
        {"max_tokens", integer("Override max answer tokens (action=ask)")},
        {"temperature",
         {{"type", "number"},
          {"description", "Override sampling temperature (action=ask, default 0.2)"}}},
        {"tags",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description", "Optional tags to attach to the persisted question (action=ask)"}}},
        {"scope_summary", str("Optional human-readable scope label fed into the prompt (e.g. "
                              "'workspace=Engineering, project=mcp')")},
        {"query", str("Filter prior Q&A by free-text against question_text (action=search) or "
                      "KB title/content (action=list_kb)")},
        {"asked_by_user_id", uuid("Filter prior Q&A by who asked (action=search)")},
        {"tag", str("Filter prior Q&A or KB items by tag (action=search, list_kb)")},
        {"page", integer("Page number (1-based)")},
        {"per_page", integer("Page size")},
        {"id", uuid("KB item id (action=get_kb / update_kb / delete_kb)")},
        {"title", str("KB item title (action=save_kb / update_kb)")},
        {"content", str("KB item body (action=save_kb / update_kb)")},
        {"kind",
         {{"type", "string"},
          {"description", "KB item kind (action=save_kb / update_kb)"},
          {"enum", {"guidance", "guardrail", "faq", "runbook", "caveat"}}}},
        {"metadata",
         {{"type", "object"},
          {"additionalProperties", true},
          {"description", "Optional metadata (action=save_kb / update_kb)"}}},
        {"created_by", uuid("Filter KB items by creator user id (action=list_kb)")},
        {"answer_id", uuid("Answer id to rate (action=feedback)")},
        {"score", integer("Feedback score: -1 (negative), 0 (clear), +1 (positive). "
                          "action=feedback.")}}},
  };
  const json schema = qa_input_schema();
  EXPECT_EQ(schema, expected) << types::json::dump(schema);
  EXPECT_EQ(schema["properties"].size(), 22u);
  EXPECT_EQ(qa_input_schema(), schema);
}

}  // namespace
}  // namespace qx::tools
