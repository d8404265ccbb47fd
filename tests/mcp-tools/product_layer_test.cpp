/*
 * Checks that the disabled layer exists, reports itself neither enabled nor configured, and is one
 * shared object across calls.
 */
#include "mcp-tools/product_layer.hpp"

#include <gtest/gtest.h>

namespace qx::tools {
namespace {

TEST(DisabledProductLayer, OffAndShared) {
  const auto layer = disabled_vexal_layer();
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(layer->is_enabled());
  EXPECT_FALSE(layer->is_configured());
  EXPECT_EQ(layer, disabled_vexal_layer());
}

}  // namespace
}  // namespace qx::tools
