// The product layer: an optional hosted service that some tools reach
// through the registry. Only the disabled layer ships with this program.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

class AsyncJobProvider;
class ChartEmbedProvider;
class ColdArchive;
class FuzzySearchProvider;
class VectorProvider;

// What the disabled layer answers to every request it is asked to serve.
inline constexpr std::string_view PRODUCT_LAYER_DISABLED_TEXT = "vexal product layer disabled";

// An entry of the layer's warm cache as a lookup finds it.
struct WarmCacheEntry {
  types::JsonValue value;
  std::optional<std::uint64_t> age_ms;  // when the layer knows it
};

// The layer's index event stream: events such as "file_changed" appended
// for a workspace (and project). Errors are readable texts.
class IndexEventStream {
 public:
  virtual ~IndexEventStream() = default;
  virtual Result<void, std::string> emit(std::string_view event_kind,
                                         const types::Uuid& workspace_id,
                                         const std::optional<types::Uuid>& project_id,
                                         const types::JsonValue& payload) = 0;
};

class ProductLayer {
 public:
  virtual ~ProductLayer() = default;
  virtual bool is_enabled() const = 0;
  virtual bool is_configured() const = 0;

  // The warm cache shared by every instance serving the same deployment,
  // partitioned by kind ("context_warm_bundle", ...). A layer without one
  // misses every lookup and keeps nothing. Errors are readable texts that
  // callers count as misses; `time_limit` is what the caller will wait.
  virtual Result<std::optional<WarmCacheEntry>, std::string> warm_cache_get(
      std::string_view /*kind*/, std::string_view /*key*/,
      std::chrono::milliseconds /*time_limit*/) {
    return std::optional<WarmCacheEntry>();
  }
  virtual Result<void, std::string> warm_cache_put(std::string_view /*kind*/,
                                                   std::string_view /*key*/,
                                                   types::JsonValue /*value*/,
                                                   std::chrono::seconds /*lifetime*/) {
    return {};
  }

  // The fuzzy search serving a caller's user-scope key, and the cold
  // archive; null when the layer offers none.
  virtual std::shared_ptr<FuzzySearchProvider> fuzzy_search_provider(
      std::string_view /*user_scope*/) const {
    return nullptr;
  }
  virtual std::shared_ptr<ColdArchive> cold_archive() const { return nullptr; }
  // The filtered vector search of hosted deployments; null elsewhere.
  virtual std::shared_ptr<VectorProvider> vector_provider() const { return nullptr; }
  // Null when the layer takes no index events.
  virtual std::shared_ptr<IndexEventStream> event_stream() const { return nullptr; }
  // The signer of embeddable workspace charts, and the runner of long
  // export and aggregate jobs; null when the deployment has none.
  virtual std::shared_ptr<ChartEmbedProvider> charts() const { return nullptr; }
  virtual std::shared_ptr<AsyncJobProvider> async_job_provider() const { return nullptr; }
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
