// The state of a service layer as server construction logs it, and the
// layer that does nothing, installed where no provider is built in.
#pragma once

#include <memory>
#include <string>

namespace qx::tools {

// "enabled", else "configured but disabled", else "noop"; the configured
// query is asked only of a layer that is not enabled.
template <class Layer>
std::string layer_status_label(const Layer& layer) {
  if (layer.is_enabled()) return "enabled";
  if (layer.is_configured()) return "configured but disabled";
  return "noop";
}

template <class NoopLayer>
std::shared_ptr<NoopLayer> new_noop_layer() {
  return std::make_shared<NoopLayer>();
}

}  // namespace qx::tools
