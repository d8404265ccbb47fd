// The smart-search body, the reply shape and the trimmed-text member reader.
#include "mcp-client/calls/smart_search.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/client_fixture.hpp"

namespace qx::testing::calls_smart_search {
namespace {

using client::normalize_smart_search_response;
using nlohmann::json;

constexpr std::string_view kSmartSearchWs = "12121212-1212-4212-8212-121212121212";

// The shape tests further down use plain TEST, since they work on JSON values and need neither a
// client nor the fake service.
class SmartSearchCallTest : public ClientFixture {};

TEST_F(SmartSearchCallTest, ServiceBodyByNameWithNulls) {
  fake.route("POST", "/api/v1/session/smart-search", replies::json(R"({"results":[]})"));
  auto c = make_client();
  // Members not named in the initializer stay unset, and each of them goes out as an explicit
  // null.
  ASSERT_TRUE(client::smart_search(c, {.query = "plain words"}).ok());
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"include_decisions":null,"include_related":null,"limit":null,)"
            R"("project_id":null,"query":"plain words","workspace_id":null})");
  // The limit of -2 passes through without clamping, unlike the skill list's limit. The empty
  // braces leave project_id unset, so it is sent as null.
  ASSERT_TRUE(client::smart_search(c, {.query = "plain words",
                                       .include_related = false,
                                       .include_decisions = true,
                                       .limit = -2,
                                       .workspace_id = types::Uuid::parse(kSmartSearchWs).value(),
                                       .project_id = {}})
                  .ok());
  EXPECT_EQ(fake.requests().at(1).body,
            R"({"include_decisions":true,"include_related":false,"limit":-2,)"
            R"("project_id":null,"query":"plain words","workspace_id":")" +
                std::string(kSmartSearchWs) + R"("})");
}

TEST(SmartSearchShape, ResultsAndTotalFilledOnlyWhenMissing) {
  // Total comes from memory_total, not from counting: three hits, yet 7. The memory_ members stay
  // beside the filled ones.
  EXPECT_EQ(normalize_smart_search_response(json::parse(
                R"({"memory_results":[{"title":"a"},{"title":"b"},{"title":"c"}],"memory_total":7})")),
            json::parse(R"({"memory_results":[{"title":"a"},{"title":"b"},{"title":"c"}],
              "memory_total":7,"results":[{"title":"a"},{"title":"b"},{"title":"c"}],"total":7})"));
  // With no total of either name, the hits are counted.
  EXPECT_EQ(normalize_smart_search_response(json::parse(R"({"results":[{"title":"a"},{"title":"b"}]})"))["total"],
            2u);
  // A null results member counts as present, so it is not replaced, and no total is derived from
  // it.
  EXPECT_EQ(normalize_smart_search_response(json::parse(R"({"results":null})")),
            json::parse(R"({"results":null})"));
  // An empty list also counts as present, so memory_results does not take its place.
  EXPECT_EQ(normalize_smart_search_response(
                json::parse(R"({"results":[],"memory_results":[{"title":"m"}]})"))["results"],
            json::array());
  // A reply that is not an object comes back unchanged.
  EXPECT_EQ(normalize_smart_search_response(json::parse("[1]")), json::parse("[1]"));
}

TEST(SmartSearchShape, TitlesAndTypesPerHit) {
  const std::string content = "  " + std::string(100, 'x') + std::string(100, 'y') + "  ";
  const auto out = normalize_smart_search_response(json{
      {"results",
       json::array({json{{"title", "   "}, {"name", "auth.rs"}},
                    json{{"content", content}},
                    json{{"title", "kept"}, {"node_type", "decision"}},
                    json{{"type", ""}, {"event_type", "lesson"}, {"summary", " s "}},
                    json{{"title", 5}, {"content", "  "}},
                    "string hit", 3})}});
  const auto& hits = out["results"];
  // A blank title counts as missing, so the name is used.
  EXPECT_EQ(hits[0]["title"], "auth.rs");
  // Content is trimmed before it is cut to 80 characters. Cutting first would leave two blanks and
  // 78 letters.
  EXPECT_EQ(hits[1]["title"], std::string(80, 'x'));
  EXPECT_EQ(hits[2]["title"], "kept");
  EXPECT_EQ(hits[2]["type"], "decision");
  // The type is copied from node_type, which stays in place.
  EXPECT_EQ(hits[2]["node_type"], "decision");
  // An empty type counts as missing, so event_type fills it.
  EXPECT_EQ(hits[3]["type"], "lesson");
  // A summary is taken as it stands, blanks included, whereas content is trimmed.
  EXPECT_EQ(hits[3]["title"], " s ");
  // A numeric title with blank content offers nothing to build a title from, so the hit is left
  // alone and gains no type either.
  EXPECT_EQ(hits[4], json::parse(R"({"title":5,"content":"  "})"));
  EXPECT_EQ(hits[5], "string hit");
  EXPECT_EQ(hits[6], 3);
  // The string and the number count as hits too: five objects plus two make 7.
  EXPECT_EQ(out["total"], 7u);
}

TEST(SmartSearchShape, TitleFromContentCountsCharacters) {
  std::string content;
  for (int i = 0; i < 90; ++i) content += "é";
  // The 90 characters take 180 bytes in UTF-8. Cutting at 80 bytes would keep just 40 of them.
  const auto out = normalize_smart_search_response(json{{"results", json::array({json{{"content", content}}})}});
  const std::string title = out["results"][0]["title"];
  EXPECT_EQ(title.size(), 160u) << "80 two-byte characters";
}

TEST(TrimmedStringField, OnlyNonBlankStrings) {
  const json object = json::parse(R"({"v":"  1.2.3 ","n":3,"b":" \t","e":""})");
  EXPECT_EQ(client::json_trimmed_string_field(object, "v"), "1.2.3");
  EXPECT_EQ(client::json_trimmed_string_field(object, "n"), std::nullopt);
  EXPECT_EQ(client::json_trimmed_string_field(object, "b"), std::nullopt);
  EXPECT_EQ(client::json_trimmed_string_field(object, "e"), std::nullopt);
  EXPECT_EQ(client::json_trimmed_string_field(object, "missing"), std::nullopt);
  // A value that is not an object gives no result instead of throwing.
  EXPECT_EQ(client::json_trimmed_string_field(json::array(), "v"), std::nullopt);
}

}  // namespace
}  // namespace qx::testing::calls_smart_search
