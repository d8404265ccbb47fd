// The tools of one server instance: registration through the toolset,
// progressive, router and consolidated gates into the direct map (callable by
// name) and the operations map (deferred operations), the meta tools of the
// operations router beside them, the one visibility rule and lookup, and the
// adaptive-surface switch. Every gate reads the facts of the registered
// tool's definition; the registry keeps no name lists.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-tools/tool.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {
class McpClient;
}
namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// The optional service layers; a registry starts with disabled ones.
class ProductLayer;
class AccelerationLayer;
struct IndexKeeperHandle;

struct RegisteredTool {
  ToolDefinition definition;      // copied at registration
  types::JsonValue input_schema;  // fetched once at registration
  ToolHandle tool;
};

enum class ToolMap { Direct, Operations };

// An entry together with the name it was registered under, which differs
// from its definition's name for a tool registered under a second name.
struct NamedTool {
  std::string_view name;
  const RegisteredTool* entry;
};

// The tools/list result of one surface as it is sent: its value and text.
struct RenderedListing {
  types::JsonValue value;
  std::string text;
};
using ListingRenderer = RenderedListing (*)(std::span<const RegisteredTool* const> listed);

// What a call of one name reaches on the current surface.
struct ToolLookup {
  const RegisteredTool* meta = nullptr;      // a meta tool the surface lets be called
  const RegisteredTool* visible = nullptr;   // a tool called directly by name
  const RegisteredTool* deferred = nullptr;  // a tool run as a deferred operation
  // Deferred but not visible on the adaptive surface: called by its own name
  // it is refused and pointed to tool_search.
  bool hidden = false;
  bool callable() const { return meta != nullptr || visible != nullptr; }
};

class ToolRegistry {
 public:
  explicit ToolRegistry(const types::ClientConfig& config);
  ~ToolRegistry();
  ToolRegistry(const ToolRegistry&) = delete;
  ToolRegistry& operator=(const ToolRegistry&) = delete;

  // A meta tool (its definition names a router offer) joins the meta tools
  // whatever the gates; any other tool goes through them.
  void register_tool(const std::string& name, ToolHandle tool);
  // Every registration `source` saw, in its order, through this registry's
  // own gates. The entries (definitions, schemas and tools) are shared with
  // `source`, not made again: a server built for one request costs a few map
  // insertions. Set the layers, client, sessions, index keeper and enabled
  // bundles first, as for register_tool.
  void register_shared_tools(const ToolRegistry& source);

  // One reading of the surface for all three answers.
  ToolLookup lookup(std::string_view name) const;
  bool is_tool_visible(std::string_view name) const;
  // Visible direct-map entries registered under their own definition's name.
  std::vector<const RegisteredTool*> list_tool_definitions() const;
  std::size_t count_visible_tools() const;
  // The meta tools tools/list shows on the current surface.
  std::vector<const RegisteredTool*> listed_meta_tools() const;
  // What tools/list shows on the current surface (the visible tools under
  // their own names, then the listed meta tools), rendered the first time
  // the surface is asked for and kept: once registration is over it depends
  // on the surface alone. One renderer serves a registry.
  std::shared_ptr<const RenderedListing> rendered_listing(ListingRenderer render) const;
  std::vector<const RegisteredTool*> tool_entries(ToolMap map) const;
  std::vector<NamedTool> named_tool_entries(ToolMap map) const;
  bool has_direct_tool(std::string_view name) const;
  std::vector<std::string> enabled_bundle_names() const;

  // Builder-time updates, before any registration.
  void add_enabled_bundle(std::string name);
  void set_product_layer(std::shared_ptr<ProductLayer> layer);
  void set_acceleration_layer(std::shared_ptr<AccelerationLayer> layer);
  const std::shared_ptr<ProductLayer>& product_layer() const { return product_layer_; }
  const std::shared_ptr<AccelerationLayer>& acceleration_layer() const {
    return acceleration_layer_;
  }
  void set_client(std::shared_ptr<client::McpClient> client) { client_ = std::move(client); }
  void set_session_manager(std::shared_ptr<session::SessionManager> manager) {
    session_manager_ = std::move(manager);
  }
  const std::shared_ptr<client::McpClient>& client() const { return client_; }
  const std::shared_ptr<session::SessionManager>& session_manager() const {
    return session_manager_;
  }
  // The server's one index keeper context, shared by its search and context
  // tools; null until the first of them is registered.
  void set_index_keeper(std::shared_ptr<IndexKeeperHandle> keeper) {
    index_keeper_ = std::move(keeper);
  }
  const std::shared_ptr<IndexKeeperHandle>& index_keeper() const { return index_keeper_; }

  // The surface switch: the process's one, or, once the registry keeps the
  // surface per caller, the running caller's own in its session (the
  // gateway's shared server, whose callers' initializes each choose their
  // own). None restores the configured default.
  void set_adaptive_surface(std::optional<bool> on);
  bool adaptive_surface_enabled() const;
  void disable_adaptive_surface();
  // Builder-time, with the session manager set.
  void keep_surface_per_caller() { surface_per_caller_ = true; }

  // Capability cards best first (see tool_search.hpp).
  std::vector<nlohmann::json> search_tools(std::string_view query,
                                           std::optional<std::string_view> category,
                                           std::size_t limit) const;

  // Runs an operations-map tool with route classification, timing, metrics,
  // the acceleration observation and the execution telemetry around it.
  ToolOutcome execute_tool(std::string_view name, nlohmann::json arguments) const;
  // The same around a visible direct-map tool ("Unknown tool: {name}" else).
  ToolOutcome call_tool(std::string_view name, nlohmann::json arguments,
                        const CallHost* host = nullptr) const;

  types::Toolset toolset() const { return toolset_; }
  bool progressive() const { return progressive_; }
  bool router() const { return router_; }
  bool consolidated() const { return consolidated_; }

 private:
  struct Surface {
    bool router;
    bool adaptive;
  };
  Surface surface() const;
  std::vector<const RegisteredTool*> visible_on(Surface surface) const;
  std::vector<const RegisteredTool*> meta_listed_on(Surface surface) const;
  static bool shows(const RegisteredTool& entry, Surface surface);
  static bool lists_meta(const RegisteredTool& entry, Surface surface);
  static bool calls_meta(const RegisteredTool& entry, Surface surface);

  using Entry = std::shared_ptr<const RegisteredTool>;
  void admit(const std::string& name, const Entry& entry);

  // Every registration before the gates, so that a registry of another
  // configuration can be filled from this one.
  std::vector<std::pair<std::string, Entry>> registered_;
  std::map<std::string, Entry, std::less<>> direct_;
  std::map<std::string, Entry, std::less<>> operations_;
  std::map<std::string, Entry, std::less<>> meta_;
  std::set<std::string, std::less<>> enabled_bundles_;
  types::Toolset toolset_;
  bool progressive_;
  bool router_;
  bool consolidated_;
  bool adaptive_default_;
  mutable std::shared_mutex adaptive_mu_;
  mutable std::mutex listing_mu_;
  mutable std::array<std::shared_ptr<const RenderedListing>, 2> listings_;  // full, adaptive
  bool adaptive_;
  bool surface_per_caller_ = false;
  std::shared_ptr<client::McpClient> client_;
  std::shared_ptr<session::SessionManager> session_manager_;
  std::shared_ptr<IndexKeeperHandle> index_keeper_;
  std::shared_ptr<ProductLayer> product_layer_;
  std::shared_ptr<AccelerationLayer> acceleration_layer_;
};

}  // namespace qx::tools
