/*
 * Runs json_or_null over a table of optional and bare values and compares the serialised text of
 * each result with the expected JSON. The calls happen while the table is being built, and the
 * loop at the end only compares.
 */
#include "mcp-types/json/json_or_null.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qx::types {
namespace {

TEST(JsonOrNull, WritesThePresentValueAndNullForAnAbsentOrNonFiniteOne) {
  const auto uuid = Uuid::parse_optional(std::string("7d0c3a52-41b6-4c3e-9b1f-2f7a1f0e5a11"));
  // Without this check a failed parse would leave the optional empty, and the uuid row would fail
  // with a less direct message.
  ASSERT_TRUE(uuid);
  struct Case {
    const char* label;
    nlohmann::json written;
    const char* dumped;
  };
  // Present but empty or false values must not turn into null. The count row uses the largest
  // 64-bit value, which a detour through double would round. With a writer function, 7 becomes
  // "7s", and an absent value still gives null.
  const Case cases[] = {
      {"text", json_or_null(std::optional<std::string>("a \"b\"")), R"("a \"b\"")"},
      {"empty text", json_or_null(std::optional<std::string>("")), R"("")"},
      {"no text", json_or_null(std::optional<std::string>()), "null"},
      {"count", json_or_null(std::optional<std::uint64_t>(UINT64_MAX)), "18446744073709551615"},
      {"flag", json_or_null(std::optional<bool>(false)), "false"},
      {"list", json_or_null(std::optional<std::vector<std::string>>({"x"})), R"(["x"])"},
      {"score", json_or_null(std::optional<double>(0.5)), "0.5"},
      {"bare score", json_or_null(0.25), "0.25"},
      {"NaN", json_or_null(std::numeric_limits<double>::quiet_NaN()), "null"},
      {"infinity", json_or_null(std::optional<float>(std::numeric_limits<float>::infinity())),
       "null"},
      {"uuid", json_or_null(uuid), R"("7d0c3a52-41b6-4c3e-9b1f-2f7a1f0e5a11")"},
      {"no uuid", json_or_null(std::optional<Uuid>()), "null"},
      {"boxed", json_or_null(std::optional<JsonValue>(nlohmann::json({{"k", 1}}))), R"({"k":1})"},
      {"no box", json_or_null(std::optional<JsonValue>()), "null"},
      {"written", json_or_null(std::optional<int>(7), [](int n) { return std::to_string(n) + "s"; }),
       R"("7s")"},
      {"nothing to write", json_or_null(std::optional<int>(), [](int) { return std::string("x"); }),
       "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written.dump(), c.dumped) << c.label;
}

}  // namespace
}  // namespace qx::types
