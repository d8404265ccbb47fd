// The product layer: an optional hosted service that some tools reach
// through the registry. Only the disabled layer ships with this program.
#pragma once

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

}  // namespace qx::tools
