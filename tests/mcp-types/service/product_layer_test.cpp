/*
 * Checks the decoder that reads a capability layer out of a JSON reply, and the small helpers that
 * judge account types. The decoder is all or nothing: a wrong type or a missing field anywhere in
 * the chosen member gives no value instead of a partly filled one.
 */
#include "mcp-types/service/product_layer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::types {
namespace {

using Json = nlohmann::json;

TEST(ProductLayer, DecodesTheFirstNamedMemberOnly) {
  struct Case {
    const char* doc;
    bool present;
    bool enabled;
    std::size_t products;
  };
  // acceleration_layer takes precedence over vexal_remote_layer, and a broken one is not replaced
  // by a sound second. Types are strict, so "enabled":1 is refused, and one product without a
  // proper "available" rejects the whole layer. Extra product keys such as "x" are ignored.
  const Case cases[] = {
      {R"({"vexal_remote_layer":{"enabled":true,"products":[]}})", true, true, 0},
      {R"({"acceleration_layer":{"enabled":false,"products":[{"name":"a","available":true,"x":1}]},
           "vexal_remote_layer":{"enabled":true,"products":[]}})",
       true, false, 1},
      // The first member decides even when it is malformed.
      {R"({"acceleration_layer":"on","vexal_remote_layer":{"enabled":true,"products":[]}})", false,
       false, 0},
      {R"([])", false, false, 0},
      {R"("text")", false, false, 0},
      {R"(null)", false, false, 0},
      {R"({})", false, false, 0},
      {R"({"acceleration_layer":{"enabled":1,"products":[]}})", false, false, 0},
      {R"({"acceleration_layer":{"enabled":true}})", false, false, 0},
      {R"({"acceleration_layer":{"enabled":true,"products":null}})", false, false, 0},
      {R"({"acceleration_layer":{"enabled":true,"products":[{"name":"a"}]}})", false, false, 0},
      {R"({"acceleration_layer":{"enabled":true,"products":[{"name":"a","available":"yes"}]}})",
       false, false, 0},
  };
  for (const auto& c : cases) {
    auto caps = decode_vexal_remote_capabilities(Json::parse(c.doc));
    ASSERT_EQ(caps.has_value(), c.present) << c.doc;
    // An absent layer has no fields to compare; the table's remaining columns are fillers for
    // those rows.
    if (!caps) continue;
    EXPECT_EQ(caps->enabled, c.enabled) << c.doc;
    EXPECT_EQ(caps->products.size(), c.products) << c.doc;
  }
  auto two = decode_vexal_remote_capabilities(Json::parse(
      R"({"acceleration_layer":{"enabled":true,"products":[{"name":"b","available":false},
                                                          {"name":"a","available":true}]}})"));
  ASSERT_TRUE(two.has_value());
  // Products keep the order of the document and are not sorted by name.
  EXPECT_EQ(two->products[0].name, "b");
  EXPECT_FALSE(two->products[0].available);
  EXPECT_EQ(two->products[1].name, "a");
}

TEST(ProductLayer, AccountChecks) {
  // The flag alone is enough. Without it the account type has to be team or dual in any letter
  // case, matched as a whole word and without trimming.
  EXPECT_TRUE(wants_team_context("personal", true));
  EXPECT_TRUE(wants_team_context("DUAL", false));
  EXPECT_TRUE(wants_team_context("Team", false));
  EXPECT_FALSE(wants_team_context("personal", false));
  EXPECT_FALSE(wants_team_context(" team", false));
  EXPECT_TRUE(is_dual_account_type("DuAl"));
  EXPECT_FALSE(is_dual_account_type(""));
  EXPECT_FALSE(is_dual_account_type("dualx"));
  EXPECT_EQ(default_owner_only(), "owner_only");
}

}  // namespace
}  // namespace qx::types
