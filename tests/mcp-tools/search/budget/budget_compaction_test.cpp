/*
 * Pins down how search results are shrunk to fit a budget: text is cut by character count and
 * marked, known keys are kept under their own caps, and unknown structures are reduced by depth
 * and size. The expected values sit exactly at or just past each limit, so moving a cap breaks a
 * test. The row, section and locator checks build on the truncation rule that is tested first.
 */
#include "mcp-tools/domains/search/budget/compaction.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qx::tools {
namespace {

using nlohmann::json;

// The mark is one character but three bytes in UTF-8, and it comes on top of the limit: a text cut
// at 700 ends up with 701 characters.
const std::string kDots = "\xE2\x80\xA6";

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(BudgetCompaction, TruncateCountsCharacters) {
  // A three-byte character: 700 of them take 2100 bytes and must still pass a limit of 700 uncut.
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {repeat(euro, 700), 700, repeat(euro, 700)},
      {repeat(euro, 701), 700, repeat(euro, 700) + kDots},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc" + kDots},
      {"x", 0, kDots},
      {"", 0, ""},
      {"\xF0\x9F\x98\x80z", 1, "\xF0\x9F\x98\x80" + kDots},
      // A stray byte is one character and is never split off a sequence.
      {"\xff\xfe" "a", 2, "\xff\xfe" + kDots},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.want) << c.text;
}

TEST(BudgetCompaction, ResultRowKeepsKnownKeysAndMetadata) {
  const json row = {{"id", "r1"},
                    {"snippet", std::string(1000, 's')},
                    {"unknown_number", 12},
                    {"start_line", std::string(200, '9')},
                    {"title", json::array({1})},
                    {"score", 0.5},
                    {"metadata", {{"symbol", "Foo"}, {"other", "x"}, {"path", json::array()}}}};
  // Unknown keys vanish, while a known key with an array value stays as null. The caps differ by
  // key: 700 characters for the snippet, 128 for a start_line given as text.
  const json want = {{"id", "r1"},
                     {"snippet", std::string(700, 's') + kDots},
                     {"start_line", std::string(128, '9') + kDots},
                     {"title", nullptr},
                     {"score", 0.5},
                     {"metadata", {{"symbol", "Foo"}, {"path", nullptr}}}};
  EXPECT_EQ(compact_result_row(row), want);

  // Metadata left with no known member is dropped whole, not kept as an empty object.
  EXPECT_EQ(compact_result_row({{"id", "r"}, {"metadata", {{"other", 1}}}}), json({{"id", "r"}}));
  EXPECT_EQ(compact_result_row({{"id", "r"}, {"metadata", "text"}}), json({{"id", "r"}}));
  // A row that is not an object falls under a cap of 600, not the snippet's 700.
  EXPECT_EQ(compact_result_row(std::string(700, 'x')), std::string(600, 'x') + kDots);
}

TEST(BudgetCompaction, GenericRuleByDepth) {
  json deep = {{"l5", {{"k", 1}, {"j", 2}}}, {"list5", json::array({1, 2, 3})},
               {"s5", std::string(300, 's')}};
  // Four levels of objects; the members of the fourth are the fifth level.
  for (int i = 0; i < 3; ++i) deep = json{{"level", deep}};
  const json out = compact_json_value(deep, 0);
  // Below the depth limit a container is replaced by its size, so the reader still learns that
  // something was there; text is kept but cut at 240.
  const json& fifth = out["level"]["level"]["level"];
  EXPECT_EQ(fifth.at("l5"), json({{"field_count", 2}}));
  EXPECT_EQ(fifth.at("list5"), json({{"item_count", 3}}));
  EXPECT_EQ(fifth.at("s5"), std::string(240, 's') + kDots);

  json wide = json::object();
  for (int i = 0; i < 40; ++i) wide["k" + std::to_string(100 + i)] = i;
  // Objects stop at 32 members and lists at 20 items, without any marker for what was left out.
  EXPECT_EQ(compact_json_value(wide, 0).size(), 32u);
  json list = json::array();
  for (int i = 0; i < 25; ++i) list.push_back(std::string(700, 'a'));
  const json cut = compact_json_value(list, 0);
  ASSERT_EQ(cut.size(), 20u);
  EXPECT_EQ(cut[0], std::string(600, 'a') + kDots);

  // Keys cut to 128 characters that become equal: the later one wins.
  const std::string stem(128, 'k');
  // Both keys shorten to the same 128 characters plus mark. The JSON object keeps its keys sorted,
  // so the one ending in b comes later and its value 2 remains.
  const json clash = {{stem + "a", 1}, {stem + "b", 2}};
  EXPECT_EQ(compact_json_value(clash, 0), json({{stem + kDots, 2}}));
}

TEST(BudgetCompaction, KnownSections) {
  const json only_arrays = {{"freshness", json::array()}, {"confidence", json::object()}};
  const FieldCap table[] = {{"freshness", 32}, {"confidence", 32}};
  // Listed keys holding containers give no value at all, which differs from an empty object; the
  // section function turns that into an empty object.
  EXPECT_FALSE(pick_fields(only_arrays, table).has_value());
  EXPECT_FALSE(pick_fields("not an object", table).has_value());
  EXPECT_EQ(compact_known_section("index_health", only_arrays), json::object());

  const json trust = {{"project_id", std::string(70, 'p')},
                      {"repository", "repo"},
                      {"unlisted", "x"},
                      {"local", {{"branch", "main"}, {"unlisted", 1}}},
                      {"checks", {{"commit_match", false}}},
                      {"generation", {{"x", 1}}}};
  // Nested sections have their own key lists: generation holds nothing listed and disappears,
  // while local keeps only its branch.
  EXPECT_EQ(compact_known_section("index_trust", trust),
            json({{"project_id", std::string(64, 'p') + kDots},
                  {"repository", "repo"},
                  {"local", {{"branch", "main"}}},
                  {"checks", {{"commit_match", false}}}}));
  EXPECT_EQ(compact_known_section("index_trust", {{"local", {{"x", 1}}}}), json::object());

  const json reliability = {{"usable", true},
                            {"reason", std::string(130, 'r')},
                            {"repair", {{"attempted", true}, {"note", "x"}}}};
  EXPECT_EQ(compact_known_section("scope_reliability", reliability),
            json({{"usable", true},
                  {"reason", std::string(128, 'r') + kDots},
                  {"repair", {{"attempted", true}}}}));
  // Null passes through as it is, but text where a flag is expected is cut at 8 characters.
  EXPECT_EQ(compact_known_section("scope_diagnostics",
                                  {{"scope_valid", "yes-indeed"}, {"fallback_used", nullptr}}),
            json({{"scope_valid", "yes-inde" + kDots}, {"fallback_used", nullptr}}));
}

TEST(BudgetCompaction, Locators) {
  // A line number given as text has a cap of zero, so "7" leaves only the mark.
  EXPECT_EQ(result_locator({{"start_line", 3}, {"end_line", "7"}, {"title", "t"}}),
            json({{"start_line", 3}, {"end_line", kDots}}));
  // A null file_path does not count, so path takes its place, and location is not added once a
  // path is found.
  EXPECT_EQ(result_locator({{"file_path", nullptr}, {"path", "a/b.cpp"}, {"location", "loc"}}),
            json({{"path", "a/b.cpp"}}));
  EXPECT_EQ(result_locator({{"location", std::string(130, 'l')}, {"end_line", json::array()}}),
            json({{"location", std::string(128, 'l') + kDots}}));
  EXPECT_EQ(result_locator(json::array()), json::object());

  json row = {{"id", 1}, {"path", "p"}, {"content", "c"}, {"score", 2}, {"start_line", 4}};
  // Edits the row in place, keeping the id and the locator keys while content and score go.
  retain_result_locator_keys(row);
  EXPECT_EQ(row, json({{"id", 1}, {"path", "p"}, {"start_line", 4}}));
}

}  // namespace
}  // namespace qx::tools
