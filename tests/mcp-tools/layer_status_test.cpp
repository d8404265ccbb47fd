/*
 * Checks which label layer_status_label gives a layer and which queries it makes to get there. The
 * stub answers from two fixed flags and counts the calls, so the test can compare both the text
 * and the path taken. Both noop layers must be labelled "noop".
 */
#include <gtest/gtest.h>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/layer_status.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

// Counts the status queries, to show which ones the label asks.
class StatusLayer final : public AccelerationLayer {
 public:
  StatusLayer(bool enabled, bool configured) : enabled_(enabled), configured_(configured) {}
  bool is_enabled() const override {
    ++enabled_asked;
    return enabled_;
  }
  bool is_configured() const override {
    ++configured_asked;
    return configured_;
  }
  std::shared_ptr<AccelerationObservationSink> observation_sink() const override { return nullptr; }

  // Mutable because the queries that raise the counts are const.
  mutable int enabled_asked = 0;
  mutable int configured_asked = 0;

 private:
  bool enabled_;
  bool configured_;
};

TEST(LayerStatus, LabelsAskTheConfiguredQueryOnlyWhenDisabled) {
  StatusLayer enabled_only(true, false);
  EXPECT_EQ(layer_status_label(enabled_only), "enabled");
  // An enabled layer is labelled after the first query, so the second count stays at 0.
  EXPECT_EQ(enabled_only.configured_asked, 0);
  StatusLayer configured(false, true);
  EXPECT_EQ(layer_status_label(configured), "configured but disabled");
  EXPECT_EQ(configured.enabled_asked, 1);
  EXPECT_EQ(configured.configured_asked, 1);

  EXPECT_EQ(layer_status_label(*new_noop_layer<NoopAccelerationLayer>()), "noop");
  const auto product = new_noop_layer<NoopProductLayer>();
  EXPECT_EQ(layer_status_label(*product), "noop");
  // A count of 1 means the caller holds the sole reference; a cached shared instance would show 2
  // or more.
  EXPECT_EQ(product.use_count(), 1);
}

}  // namespace
}  // namespace qx::tools
