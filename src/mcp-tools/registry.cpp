/*
 * Keeps one server's tool entries and decides which of them a caller may see or call. A
 * registration becomes a shared immutable entry, is remembered in order and goes through admit,
 * which files it in the maps by the modes fixed at construction, or in none. Lookups and listings
 * then filter the maps by a Surface, the router flag with the current adaptive choice. The maps
 * have no lock, so registration must end before other threads read.
 */
#include "mcp-tools/registry.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

// Toolsets nest: light within standard within full.
bool passes_toolset(types::Toolset configured, types::Toolset smallest) {
  return static_cast<int>(smallest) <= static_cast<int>(configured);
}

template <class Map>
std::vector<const RegisteredTool*> entries_of(const Map& map) {
  std::vector<const RegisteredTool*> out;
  out.reserve(map.size());
  for (const auto& [name, entry] : map) out.push_back(entry.get());
  return out;
}

template <class Map>
const RegisteredTool* find_in(const Map& map, std::string_view name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

}  // namespace

// adaptive_ reads adaptive_default_, which works because the class declares adaptive_default_
// first. The no-op layers keep both layer pointers non-null until a setter replaces them.
ToolRegistry::ToolRegistry(const types::ClientConfig& config)
    : toolset_(config.toolset),
      progressive_(config.progressive_mode),
      router_(config.router_mode),
      consolidated_(config.consolidated),
      adaptive_default_(config.tool_surface_profile == types::ToolSurfaceProfile::AdaptiveAgentic),
      adaptive_(adaptive_default_),
      product_layer_(std::make_shared<NoopProductLayer>()),
      acceleration_layer_(std::make_shared<NoopAccelerationLayer>()) {}

ToolRegistry::~ToolRegistry() = default;

void ToolRegistry::register_tool(const std::string& name, ToolHandle tool) {
  auto entry = std::make_shared<const RegisteredTool>(
      RegisteredTool{tool->definition(), tool->input_schema(), tool});
  // A second registration of a name replaces the first, which is then
  // released.
  auto same = std::find_if(registered_.begin(), registered_.end(),
                           [&](const auto& earlier) { return earlier.first == name; });
  if (same != registered_.end()) {
    same->second = entry;
  } else {
    registered_.emplace_back(name, entry);
  }
  admit(name, entry);
}

void ToolRegistry::register_shared_tools(const ToolRegistry& source) {
  // Reads the list from before the source's gates, so a tool that the source's modes kept out can
  // still enter here.
  for (const auto& [name, entry] : source.registered_) {
    registered_.emplace_back(name, entry);
    admit(name, entry);
  }
}

void ToolRegistry::admit(const std::string& name, const Entry& entry) {
  {
    // A new entry can change either listing, so both are dropped; a caller still holding one keeps
    // it alive through its shared pointer.
    std::lock_guard lock(listing_mu_);
    listings_ = {};
  }
  const ToolFacts& facts = entry->definition.facts;
  if (facts.router != nullptr) {
    meta_.insert_or_assign(name, entry);
    return;
  }
  const ToolSurfaces& surfaces = facts.surfaces;

  if (!passes_toolset(toolset_, surfaces.toolset)) return;

  // Bundles are checked at this moment and admit is not run again later, so a bundle enabled after
  // a registration does not bring the tool in.
  if (progressive_ && !surfaces.always_on) {
    const bool bundled =
        std::any_of(surfaces.bundles.begin(), surfaces.bundles.end(),
                    [&](std::string_view b) { return enabled_bundles_.contains(b); });
    if (!bundled) return;
  }

  // In router mode the direct map stays empty: core tools also become operations, and the
  // consolidated gate below is not applied.
  if (router_) {
    operations_.insert_or_assign(name, entry);
    return;
  }

  if (consolidated_ && !surfaces.consolidated) return;

  // A core tool goes to the direct map alone. Any other goes to both, so when the adaptive surface
  // hides it by name it can still run as a deferred operation.
  if (!surfaces.core) operations_.insert_or_assign(name, entry);
  direct_.insert_or_assign(name, entry);
}

// ---- the visibility rule ----

ToolRegistry::Surface ToolRegistry::surface() const {
  return Surface{router_, adaptive_surface_enabled()};
}

// The adaptive surface shows the core tools only; the full one every tool.
bool ToolRegistry::shows(const RegisteredTool& entry, Surface surface) {
  return !surface.adaptive || entry.definition.facts.surfaces.core;
}

// Router mode decides the listing alone; for calls the two modes add up.
bool ToolRegistry::lists_meta(const RegisteredTool& entry, Surface surface) {
  // The offer is dereferenced unchecked: only entries of meta_ may come here, since admit puts an
  // entry there only when its router offer is set.
  const RouterOffer& offer = *entry.definition.facts.router;
  if (surface.router) return offer.listed_in_router_mode;
  return surface.adaptive && offer.on_adaptive_surface;
}

bool ToolRegistry::calls_meta(const RegisteredTool& entry, Surface surface) {
  const RouterOffer& offer = *entry.definition.facts.router;
  return (surface.router && offer.callable_in_router_mode) ||
         (surface.adaptive && offer.on_adaptive_surface);
}

ToolLookup ToolRegistry::lookup(std::string_view name) const {
  const Surface now = surface();
  ToolLookup found;
  if (const RegisteredTool* meta = find_in(meta_, name); meta && calls_meta(*meta, now)) {
    found.meta = meta;
  }
  if (const RegisteredTool* direct = find_in(direct_, name); direct && shows(*direct, now)) {
    found.visible = direct;
  }
  found.deferred = find_in(operations_, name);
  // Outside router mode, a non-core tool on the adaptive surface has a deferred entry but no
  // visible one, so it is hidden; on the full surface it is visible and hidden stays false.
  found.hidden = now.adaptive && found.visible == nullptr && found.deferred != nullptr;
  return found;
}

bool ToolRegistry::is_tool_visible(std::string_view name) const {
  const RegisteredTool* direct = find_in(direct_, name);
  return direct != nullptr && shows(*direct, surface());
}

std::vector<const RegisteredTool*> ToolRegistry::visible_on(Surface surface) const {
  std::vector<const RegisteredTool*> out;
  for (const auto& [name, entry] : direct_) {
    if (name == entry->definition.name && shows(*entry, surface)) out.push_back(entry.get());
  }
  return out;
}

std::vector<const RegisteredTool*> ToolRegistry::meta_listed_on(Surface surface) const {
  std::vector<const RegisteredTool*> out;
  for (const auto& [name, entry] : meta_) {
    if (lists_meta(*entry, surface)) out.push_back(entry.get());
  }
  return out;
}

std::vector<const RegisteredTool*> ToolRegistry::list_tool_definitions() const {
  return visible_on(surface());
}

std::size_t ToolRegistry::count_visible_tools() const { return list_tool_definitions().size(); }

std::vector<const RegisteredTool*> ToolRegistry::listed_meta_tools() const {
  return meta_listed_on(surface());
}

std::shared_ptr<const RenderedListing> ToolRegistry::rendered_listing(
    ListingRenderer render) const {
  const Surface now = surface();
  std::lock_guard lock(listing_mu_);
  // router_ never changes after construction, so the adaptive flag alone picks the slot.
  std::shared_ptr<const RenderedListing>& kept = listings_[now.adaptive ? 1 : 0];
  if (!kept) {
    std::vector<const RegisteredTool*> listed = visible_on(now);
    for (const RegisteredTool* meta : meta_listed_on(now)) listed.push_back(meta);
    // The renderer runs under listing_mu_, so concurrent first callers render once. It must not
    // call back into rendered_listing or register a tool, which would lock the same mutex again.
    // If it throws, the slot stays empty and the next call renders afresh.
    kept = std::make_shared<const RenderedListing>(render(listed));
  }
  return kept;
}

// ----

std::vector<const RegisteredTool*> ToolRegistry::tool_entries(ToolMap map) const {
  return map == ToolMap::Direct ? entries_of(direct_) : entries_of(operations_);
}

std::vector<NamedTool> ToolRegistry::named_tool_entries(ToolMap map) const {
  const auto& source = map == ToolMap::Direct ? direct_ : operations_;
  std::vector<NamedTool> out;
  out.reserve(source.size());
  for (const auto& [name, entry] : source) out.push_back(NamedTool{name, entry.get()});
  return out;
}

bool ToolRegistry::has_direct_tool(std::string_view name) const { return direct_.contains(name); }

std::vector<std::string> ToolRegistry::enabled_bundle_names() const {
  return {enabled_bundles_.begin(), enabled_bundles_.end()};
}

void ToolRegistry::add_enabled_bundle(std::string name) {
  enabled_bundles_.insert(std::move(name));
}

void ToolRegistry::set_product_layer(std::shared_ptr<ProductLayer> layer) {
  product_layer_ = std::move(layer);
}

void ToolRegistry::set_acceleration_layer(std::shared_ptr<AccelerationLayer> layer) {
  acceleration_layer_ = std::move(layer);
}

void ToolRegistry::set_adaptive_surface(std::optional<bool> on) {
  // The same test guards the read in adaptive_surface_enabled; both must agree, or a choice would
  // be written to one place and read from another.
  if (surface_per_caller_ && session_manager_) {
    session_manager_->choose_adaptive_surface(on);
    return;
  }
  std::unique_lock lock(adaptive_mu_);
  adaptive_ = on.value_or(adaptive_default_);
}

bool ToolRegistry::adaptive_surface_enabled() const {
  if (surface_per_caller_ && session_manager_) {
    return session_manager_->chosen_adaptive_surface().value_or(adaptive_default_);
  }
  std::shared_lock lock(adaptive_mu_);
  return adaptive_;
}

// false is a choice, unlike an empty optional, which would bring back a default that may be
// adaptive.
void ToolRegistry::disable_adaptive_surface() { set_adaptive_surface(false); }

}  // namespace qx::tools
