// The capsule tool's input record, its published schema and its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mcp-tools/domains/capsule/input.hpp"
#include "mcp-tools/domains/capsule/tool.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/decoding.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Wraps the decoder in a callable that takes JSON arguments and gives back the failure text, so
// the tables below can compare plain strings.
const auto capsule_decode_failure = qx::testing::decode_failure_of(capsule_input_from_value);

TEST(CapsuleInputDecoding, FailuresCarryTheDecoderText) {
  struct Case {
    const char* name;
    json arguments;
    std::string message;
  };
  // "invalid type" answers a wrong JSON kind, "invalid value" a number of the right kind outside
  // its range. 9223372036854775808 is one above the largest i64, and 3000000000 is above the i32
  // limit of 2147483647. An array is read as the positional form and must have exactly 48
  // elements; one too few and one too many are worded differently.
  const std::vector<Case> cases = {
      {"empty object", json::object(), "missing field `action`"},
      {"action null", {{"action", nullptr}}, "invalid type: null, expected a string"},
      {"action a number", {{"action", 5}}, "invalid type: integer `5`, expected a string"},
      {"limit with a fraction",
       {{"action", "list"}, {"limit", 2.5}},
       "invalid type: floating point `2.5`, expected i64"},
      {"expires_in_days above the signed range",
       {{"action", "share"}, {"expires_in_days", 9223372036854775808ULL}},
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"max_uses beyond i32",
       {{"action", "share"}, {"max_uses", 3000000000LL}},
       "invalid value: integer `3000000000`, expected i32"},
      {"max_inline_tokens negative",
       {{"action", "create"}, {"max_inline_tokens", -1}},
       "invalid value: integer `-1`, expected u32"},
      {"hydrate as a string",
       {{"action", "open"}, {"hydrate", "true"}},
       "invalid type: string \"true\", expected a boolean"},
      {"sections as one string",
       {{"action", "create"}, {"sections", "decisions"}},
       "invalid type: string \"decisions\", expected a sequence"},
      {"a section that is no string",
       {{"action", "create"}, {"sections", json::array({"decisions", 1})}},
       "invalid type: integer `1`, expected a string"},
      {"pin_items as an object",
       {{"action", "create"}, {"pin_items", json::object()}},
       "invalid type: map, expected a sequence"},
      {"47 elements", qx::testing::positional(47, {"open"}),
       "invalid length 47, expected struct CapsuleInput with 48 elements"},
      {"49 elements", qx::testing::positional(49, {"open"}),
       "invalid length 49, expected fewer elements in array"},
      {"a string", "open", "invalid type: string \"open\", expected struct CapsuleInput"},
      {"null", nullptr, "invalid type: null, expected struct CapsuleInput"},
  };
  // The case name is printed on a mismatch, since all rows share this one expectation.
  for (const Case& c : cases) {
    EXPECT_EQ(capsule_decode_failure(c.arguments), c.message) << c.name;
  }
  EXPECT_EQ(capsule_input_expecting(), "struct CapsuleInput");
}

// Decoding neither trims, folds case nor checks meaning: the blank before OPEN, the negative
// max_uses and the number among the pin_items all survive. Such checks belong to the later steps.
// The unknown member colour is ignored, not refused.
TEST(CapsuleInputDecoding, KeepsValuesAsSent) {
  auto decoded = capsule_input_from_value(json{
      {"action", " OPEN"},
      {"capsule_id", ""},
      {"colour", "blue"},
      {"limit", nullptr},
      {"audience", " Team "},
      {"max_uses", -3},
      {"max_inline_tokens", 4294967295U},
      {"pin_items", json::array({json{{"kind", "doc"}, {"id", "x"}}, 7})},
      {"unlock_destinations", json::array()},
  });
  ASSERT_TRUE(decoded) << capsule_decode_failure(json::object());
  EXPECT_EQ(decoded->action, " OPEN");
  // An empty string is a present value and differs from an absent one, while a null, as for limit,
  // decodes to absent.
  EXPECT_EQ(decoded->capsule_id, "");
  EXPECT_FALSE(decoded->limit.has_value());
  EXPECT_EQ(decoded->audience, " Team ");
  EXPECT_EQ(decoded->max_uses, -3);
  // 4294967295 is the largest u32, so the upper bound itself is accepted.
  EXPECT_EQ(decoded->max_inline_tokens, 4294967295U);
  ASSERT_TRUE(decoded->pin_items.has_value());
  ASSERT_EQ(decoded->pin_items->size(), 2u);
  // Two dereferences are needed: one for the optional list, one for the element, which is held
  // through a handle rather than as a bare JSON value.
  EXPECT_EQ(*(*decoded->pin_items)[0], (json{{"kind", "doc"}, {"id", "x"}}));
  EXPECT_EQ(*(*decoded->pin_items)[1], json(7));
  // A list sent empty stays present but empty, so later code can still tell it from a list that
  // was not sent.
  ASSERT_TRUE(decoded->unlock_destinations.has_value());
  EXPECT_TRUE(decoded->unlock_destinations->empty());
  EXPECT_FALSE(decoded->share_token.has_value());
}

TEST(CapsuleInputDecoding, PositionalFormFollowsTheDeclarationOrder) {
  // Only the first slot gets a value here; the others must decode as absent for the call to
  // succeed. The indexes below are positions in the record's declaration, so inserting, removing
  // or moving a field shifts the ones after it and breaks callers that send arrays.
  json all = qx::testing::positional(CAPSULE_INPUT_FIELD_COUNT, {"open"});
  all[1] = "cap_1";                                    // capsule_id
  all[10] = 5;                                         // expires_in_days
  all[30] = 2;                                         // max_uses
  all[31] = 900;                                       // max_inline_tokens
  all[38] = json::array({json{{"kind", "url"}}});      // pin_items
  all[44] = "sched-1";                                 // schedule_id
  all[47] = json::array({"explorer", "chunks"});       // unlock_destinations
  auto decoded = capsule_input_from_value(std::move(all));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->action, "open");
  EXPECT_EQ(decoded->capsule_id, "cap_1");
  EXPECT_EQ(decoded->expires_in_days, 5);
  EXPECT_EQ(decoded->max_uses, 2);
  EXPECT_EQ(decoded->max_inline_tokens, 900u);
  ASSERT_TRUE(decoded->pin_items.has_value());
  EXPECT_EQ(decoded->pin_items->size(), 1u);
  EXPECT_EQ(decoded->schedule_id, "sched-1");
  EXPECT_EQ(decoded->unlock_destinations, (std::vector<std::string>{"explorer", "chunks"}));

  // A wrong type in the middle of the array fails on that element.
  json bad = qx::testing::positional(CAPSULE_INPUT_FIELD_COUNT, {"open"});
  // Slot 31 is max_inline_tokens, an unsigned field. The u32 in the message proves that the
  // element was decoded with the type of its own slot, not merely counted.
  bad[31] = -1;
  EXPECT_EQ(capsule_decode_failure(std::move(bad)), "invalid value: integer `-1`, expected u32");
}

// The schema is what callers see and the decoder is what they meet, so the two must change
// together.
TEST(CapsuleInputSchema, PublishesEveryMemberWithItsShape) {
  const json schema = capsule_input_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["required"], json::array({"action"}));
  // Leaving this key out permits extra members in JSON Schema, which matches a decoder that
  // ignores unknown ones.
  EXPECT_FALSE(schema.contains("additionalProperties"));
  EXPECT_EQ(schema["description"],
            "Portable Sablecrate operations. "
            "open|get|list|create|share|chunk|stream|context_doc|graph|audit|list_shares|"
            "revoke_share|explain \u2014 see tool description for when to use each.");
  const json& p = schema["properties"];
  // Ties the number of published properties to the length of the positional form, so a field added
  // to one but not the other fails here.
  EXPECT_EQ(p.size(), CAPSULE_INPUT_FIELD_COUNT);

  json actions = json::array();
  for (std::string_view a : CAPSULE_ACTIONS) actions.push_back(a);
  // Whole-object comparison rules out extra keys as well as missing ones, and array equality makes
  // the order of the actions count.
  EXPECT_EQ(p["action"], (json{{"type", "string"},
                               {"description", "Action to perform"},
                               {"enum", actions}}));
  // The enum above is compared with the same constant it is expected to mirror, so dropping an
  // action from that constant would go unnoticed there. The literal count and the two end names
  // pin it independently.
  EXPECT_EQ(actions.size(), 21u);
  EXPECT_EQ(actions.front(), "open");
  EXPECT_EQ(actions.back(), "explain");

  EXPECT_EQ(p["capsule_id"], (json{{"type", "string"}, {"description", "Sablecrate ID"}}));
  EXPECT_EQ(p["workspace_id"],
            (json{{"type", "string"}, {"format", "uuid"}, {"description", "Workspace ID"}}));
  EXPECT_EQ(p["transcript_id"]["format"], "uuid");
  // share_id is published as a plain string, unlike workspace_id and transcript_id, which announce
  // the uuid format.
  EXPECT_FALSE(p["share_id"].contains("format"));
  EXPECT_EQ(p["format"]["enum"], json::array({"summary", "markdown", "text", "ndjson"}));
  EXPECT_EQ(p["audience"]["enum"], json::array({"self", "team", "external_agent", "public_link",
                                                "support", "bootstrap_link"}));
  EXPECT_EQ(p["graph"], (json{{"type", "string"},
                              {"description",
                               "Graph kind for action=graph: explorer | knowledge | code"},
                              {"enum", json::array({"explorer", "knowledge", "code"})}}));
  EXPECT_EQ(p["max_uses"]["type"], "integer");
  EXPECT_EQ(p["max_inline_tokens"]["type"], "integer");
  EXPECT_EQ(p["hydrate"]["type"], "boolean");
  EXPECT_EQ(p["sections"],
            (json{{"type", "array"},
                  {"items", {{"type", "string"}}},
                  {"description", "Explicit sections to include"}}));
  EXPECT_EQ(p["pin_items"]["items"], (json{{"type", "object"}}));
  EXPECT_EQ(p["external_refs"]["items"], (json{{"type", "object"}}));
  EXPECT_EQ(p["cron"]["description"],
            "For action=schedule: cron expression that regenerates the capsule on a schedule "
            "(e.g. \"0 14 * * 1-5\" for weekday 14:00 UTC). POSIX cron \u2014 5 or 6 fields.");
  // Only the nine members with declared words carry an enumeration besides action.
  int enumerated = 0;
  // Also requires a description on each property, naming the one that lacks it.
  for (const auto& [name, property] : p.items()) {
    if (property.contains("enum")) ++enumerated;
    EXPECT_TRUE(property.contains("description")) << name;
  }
  // Nine members plus action make ten. Giving another member fixed words means raising this
  // number.
  EXPECT_EQ(enumerated, 10);
}

TEST(CapsuleToolDefinition, StatesTheFlagsAndTheUsageGuide) {
  // Held by reference, because the address is compared at the end of the test; a copy would have
  // an address of its own.
  const ToolDefinition& d = capsule_tool_definition();
  EXPECT_EQ(d.name, "capsule");
  EXPECT_EQ(d.title, "Sablecrate");
  EXPECT_FALSE(d.read_only);
  EXPECT_TRUE(d.destructive);
  EXPECT_TRUE(d.requires_confirmation);
  EXPECT_FALSE(d.idempotent);
  EXPECT_FALSE(d.long_running);
  EXPECT_TRUE(d.open_world);
  // Counts lines, so adding or removing a line in the guide needs a change here even if the checks
  // on its start and end still hold.
  EXPECT_EQ(types::text_lines(d.description).size(), 20u);
  EXPECT_TRUE(d.description.starts_with("Sablecrate: portable, shareable, hydrate-on-demand"));
  EXPECT_TRUE(d.description.ends_with("(explorer|knowledge|code)."));
  // The escapes are the UTF-8 bytes of a right arrow, and in the next check of an em dash, so the
  // match does not depend on the encoding of the source.
  EXPECT_NE(d.description.find("\xE2\x86\x92 action=open, url=<paste>"), std::string::npos);
  EXPECT_NE(d.description.find("retrieval \xE2\x80\x94 use `context`"), std::string::npos);

  // Built once: every thread sees the same record.
  const ToolDefinition* seen[2] = {nullptr, nullptr};
  // Each thread writes its own array element and both are joined before the reads, so the test
  // itself has no data race. Addresses are compared rather than contents, since two equal copies
  // would otherwise pass.
  std::thread a([&] { seen[0] = &capsule_tool_definition(); });
  std::thread b([&] { seen[1] = &capsule_tool_definition(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], &d);
  EXPECT_EQ(seen[1], &d);
}

}  // namespace
}  // namespace qx::tools
