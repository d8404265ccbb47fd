/*
 * Checks decoding and encoding of the project agent map and its route hint. Two helpers reduce a
 * decode from a parsed value or from text to one string, either "ok" or the message, and most
 * failure tests feed the same input to both so that the two paths can't drift apart. The remaining
 * tests cover defaults, array input, number forms and round trips through the encoder. A text
 * failure ends with a line and column, a value failure does not.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/records/agent_map.hpp"

namespace qx::client::agent_map_records {
namespace {

using nlohmann::json;
namespace rec = types::json;

constexpr const char* kMapProject = "12345678-1234-4234-8234-123456789abc";

// The message of a failed decode from a parsed value, or "ok".
std::string value_error(json value) {
  // The argument is taken by value and moved on, so a caller's own JSON object is copied at the
  // call and stays usable.
  auto decoded = rec::from_value<ProjectAgentMapResponse>(std::move(value));
  return decoded ? "ok" : decoded.error().to_string();
}
std::string text_error(std::string_view text) {
  auto decoded = rec::from_text<ProjectAgentMapResponse>(text);
  return decoded ? "ok" : decoded.error().to_string();
}

TEST(AgentMapRecords, MinimalObjectTakesTheDefaults) {
  // Inner pairs that start with a string make this an object and not an array of arrays. It is the
  // base for the variants below, so decoding works on copies of it.
  const json minimal = {{"project_id", kMapProject}, {"status", "ready"}};
  auto decoded = rec::from_value<ProjectAgentMapResponse>(json(minimal));
  ASSERT_TRUE(decoded.ok()) << decoded.error().to_string();
  const ProjectAgentMapResponse& map = *decoded;
  EXPECT_EQ(map.project_id, *types::Uuid::parse(kMapProject));
  EXPECT_EQ(map.status, "ready");
  EXPECT_FALSE(map.stale);
  EXPECT_EQ(map.token_estimate, 0u);
  EXPECT_EQ(map.summary_md, "");
  // The two free JSON members have no absent state; when missing they hold a JSON null, which is
  // why they are asked is_null and not has_value.
  EXPECT_TRUE(map.structured_json->is_null());
  EXPECT_TRUE(map.source_versions->is_null());
  // One true operand is enough to fail, so this passes only if the six optional members are all
  // unset.
  EXPECT_FALSE(map.workspace_id || map.generated_at || map.expires_at || map.llm_model ||
               map.error_message || map.route_hint);

  // Unknown members of any shape are skipped; text and value paths agree.
  json extra = minimal;
  // Equality with the map from the minimal input proves that the extra member left no trace in the
  // record.
  extra["later"] = {{"a", json::array({1, json::array({2})})}};
  EXPECT_EQ(rec::from_value<ProjectAgentMapResponse>(json(extra)).value(), map);
  EXPECT_EQ(rec::from_text<ProjectAgentMapResponse>(extra.dump()).value(), map);
  // Nulls of the "or null" members are absent; the JSON members keep anything.
  json nulls = minimal;
  nulls["workspace_id"] = nullptr;
  nulls["route_hint"] = nullptr;
  nulls["error_message"] = nullptr;
  // For a free JSON member an explicit null equals the default, so the result still matches the
  // minimal map.
  nulls["structured_json"] = nullptr;
  EXPECT_EQ(rec::from_value<ProjectAgentMapResponse>(json(nulls)).value(), map);
  json mixed = minimal;
  mixed["structured_json"] = json::array({1, "two", nullptr, {{"k", false}}});
  EXPECT_EQ(*rec::from_value<ProjectAgentMapResponse>(json(mixed))->structured_json,
            mixed["structured_json"]);
}

TEST(AgentMapRecords, DecodeErrors) {
  const std::string id = std::string("\"") + kMapProject + "\"";
  struct Case {
    std::string text;
    std::string want;
  };
  // The column is where reading stopped. An object without status is noticed at its closing brace:
  // 1 for the opening brace, 12 for the key, 1 for the colon, 38 for the quoted id and 1 for the
  // brace make 53. The repeated key is reported at the end of its second occurrence, column 65,
  // before its value is read.
  const Case cases[] = {
      {R"({"status":"ready"})", "missing field `project_id` at line 1 column 18"},
      {"{\"project_id\":" + id + "}", "missing field `status` at line 1 column 53"},
      {"{\"project_id\":" + id + ",\"project_id\":" + id + ",\"status\":\"ready\"}",
       "duplicate field `project_id` at line 1 column 65"},
      {"{\"project_id\":" + id + ",\"status\":\"ready\",\"stale\":null}",
       "invalid type: null, expected a boolean at line 1 column 82"},
      {"{\"project_id\":" + id + ",\"status\":\"ready\",\"summary_md\":null}",
       "invalid type: null, expected a string at line 1 column 87"},
      {"{\"project_id\":" + id + ",\"status\":\"ready\",\"token_estimate\":-1}",
       "invalid value: integer `-1`, expected usize at line 1 column 89"},
      {"{\"project_id\":" + id + ",\"status\":\"ready\",\"token_estimate\":1.5}",
       "invalid type: floating point `1.5`, expected usize at line 1 column 90"},
      {R"("ready")",
       "invalid type: string \"ready\", expected struct ProjectAgentMapResponse at line 1 "
       "column 7"},
      {"[" + id + ",null,\"ready\",false,null,null,0,\"\",null,null,null,null]",
       "invalid length 12, expected struct ProjectAgentMapResponse with 13 elements at line 1 "
       "column 94"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(c.text), c.want) << c.text;
    // The value path gives the same message, without a position.
    const std::string message = c.want.substr(0, c.want.find(" at line"));
    // Only the duplicate row contains the key again straight after the id, so the search picks out
    // that row alone. The parser has by then merged both keys into one, and the decode succeeds.
    EXPECT_EQ(value_error(json::parse(c.text)),
              c.text.find("\"project_id\":" + id + ",\"project_id\"") != std::string::npos
                  ? "ok"  // a parsed value has no second key left to see
                  : message)
        << c.text;
  }
  EXPECT_EQ(value_error(json(12)),
            "invalid type: integer `12`, expected struct ProjectAgentMapResponse");

  // Arrays: 13 elements decode, 14 are too many, a short one names the first gap.
  json full = json::array({kMapProject, nullptr, "ready", false, nullptr, nullptr, 0, "", nullptr,
                           nullptr, nullptr, nullptr, nullptr});
  EXPECT_EQ(value_error(full), "ok");
  json longer = full;
  longer.push_back(1);
  // The value path knows the size up front and names 14; the text path below meets the surplus 1
  // at column 100 and can only call it trailing.
  EXPECT_EQ(value_error(longer), "invalid length 14, expected fewer elements in array");
  EXPECT_EQ(text_error(longer.dump()), "trailing characters at line 1 column 100");
  // Length 4 for three elements is no miscount: position 3 is the stale flag, which has a default,
  // so position 4 is the first real gap.
  EXPECT_EQ(value_error(json::array({kMapProject, nullptr, "ready"})),
            "invalid length 4, expected struct ProjectAgentMapResponse with 13 elements");
}

TEST(AgentMapRecords, NumbersInFractionFormAndBadHintsDoNotDecode) {
  // Ends in a comma, so a tail has to supply one last member and the closing brace.
  const std::string head =
      std::string(R"({"project_id":")") + kMapProject + R"(","status":"ready",)";
  // 12.0 and 1e1 are whole numbers in value, but their spelling makes them floating point, and the
  // count takes integers only. The hints fail as a plain string, for a missing reason and for a
  // null flag.
  for (const std::string tail :
       {R"("token_estimate":12.0})", R"("token_estimate":1e1})", R"("token_estimate":12.5})",
        R"("route_hint":"x"})", R"("route_hint":{"title":"t"}})",
        R"("route_hint":{"title":"t","reason":"r","stale":null}})"}) {
    EXPECT_NE(text_error(head + tail), "ok") << tail;
    EXPECT_NE(value_error(json::parse(head + tail)), "ok") << tail;
  }
  // This is 2^64 - 1, the top of an unsigned 64-bit count, and it must pass without going through
  // a signed or floating type.
  EXPECT_EQ(text_error(head + R"("token_estimate":18446744073709551615})"), "ok");
}

TEST(AgentMapRecords, RouteHint) {
  auto hint = rec::from_value<ProjectAgentMapRouteHint>(json{{"title", "t"}, {"reason", "r"}});
  ASSERT_TRUE(hint.ok());
  EXPECT_EQ(*hint, (ProjectAgentMapRouteHint{"t", "r", {}, {}, std::nullopt, false}));
  auto missing = rec::from_value<ProjectAgentMapRouteHint>(json{{"title", "t"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field `reason`");
  // An absent list becomes empty, but a null one is refused, so the default stands in for a
  // missing member only.
  auto null_paths = rec::from_value<ProjectAgentMapRouteHint>(
      json{{"title", "t"}, {"reason", "r"}, {"paths", nullptr}});
  EXPECT_FALSE(null_paths.ok());
  // Four elements stop short of the optional fifth, which has to be present even if null. With
  // that null added, the decode below succeeds, because the sixth, the stale flag, has a default.
  auto short_array = rec::from_value<ProjectAgentMapRouteHint>(
      json::array({"t", "r", json::array(), json::array()}));
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error().message,
            "invalid length 4, expected struct ProjectAgentMapRouteHint with 6 elements");
  EXPECT_TRUE(rec::from_value<ProjectAgentMapRouteHint>(
                  json::array({"t", "r", json::array(), json::array(), nullptr}))
                  .ok());
  // As an element of a list, null stands for no hint.
  auto list = rec::from_text<std::vector<std::optional<ProjectAgentMapRouteHint>>>(
      R"([null,{"title":"a","reason":"b","stale":true}])");
  // Must hold before the list is dereferenced below.
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_FALSE((*list)[0].has_value());
  EXPECT_TRUE((*list)[1]->stale);
}

TEST(AgentMapRecords, EncodingRoundTrips) {
  ProjectAgentMapResponse bare;
  bare.project_id = *types::Uuid::parse(kMapProject);
  bare.status = "stale";
  const json encoded = encode_project_agent_map(bare);
  // The unset optional members are left out, while members with a default are written even when
  // they still hold it, and the two free JSON members appear as null.
  EXPECT_EQ(encoded, (json{{"project_id", kMapProject},
                           {"status", "stale"},
                           {"stale", false},
                           {"token_estimate", 0},
                           {"summary_md", ""},
                           {"structured_json", nullptr},
                           {"source_versions", nullptr}}));
  EXPECT_EQ(rec::from_value<ProjectAgentMapResponse>(json(encoded)).value(), bare);

  ProjectAgentMapResponse full = bare;
  full.workspace_id = *types::Uuid::parse(kMapProject);
  full.generated_at = "2024-05-01T10:00:00Z";
  // The largest unsigned 64-bit value, so a round trip through a signed or floating number would
  // show up as a difference.
  full.token_estimate = 18446744073709551615ULL;
  full.structured_json = json{{"sections", json::array({1, 2})}};
  full.route_hint =
      ProjectAgentMapRouteHint{"Start", "entry", {"src/main.cpp"}, {"init"}, std::nullopt, true};
  const json round = encode_project_agent_map(full);
  // The hint's own unset optional is missing from the object, following the same rule as the outer
  // record.
  EXPECT_EQ(round["route_hint"], (json{{"title", "Start"},
                                       {"reason", "entry"},
                                       {"paths", {"src/main.cpp"}},
                                       {"suggested_queries", {"init"}},
                                       {"stale", true}}));
  EXPECT_EQ(rec::from_value<ProjectAgentMapResponse>(json(round)).value(), full);
  EXPECT_EQ(rec::from_text<ProjectAgentMapResponse>(round.dump()).value(), full);
}

}  // namespace
}  // namespace qx::client::agent_map_records
