// The product layer: an optional hosted service that some tools reach
// through the registry. Only the disabled layer ships with this program.
#pragma once

#include <memory>
#include <string_view>

namespace qx::tools {

// What the disabled layer answers to every request it is asked to serve.
inline constexpr std::string_view PRODUCT_LAYER_DISABLED_TEXT = "vexal product layer disabled";

class ProductLayer {
 public:
  virtual ~ProductLayer() = default;
  virtual bool is_enabled() const = 0;
  virtual bool is_configured() const = 0;
};

class NoopProductLayer final : public ProductLayer {
 public:
  bool is_enabled() const override { return false; }
  bool is_configured() const override { return false; }
};

// A shared handle to a layer that is switched off: every optional capability
// is absent. The session tool's recall runs with it.
inline std::shared_ptr<ProductLayer> disabled_vexal_layer() {
  static const std::shared_ptr<ProductLayer> layer = std::make_shared<NoopProductLayer>();
  return layer;
}

}  // namespace qx::tools
