#include "mcp-tools/registry.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

using Names = std::span<const std::string_view>;

bool contains(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::string_view kCoreTools[] = {
    "init",    "help",    "media",   "search",  "answer",   "memory",
    "context", "session", "capsule", "project", "instruct", "workspace",
};

constexpr std::string_view kLightToolset[] = {
    "init",
    "help",
    "graph",
    "media",
    "search",
    "answer",
    "memory",
    "context",
    "session",
    "project",
    "workspace",
    "memory_search",
    "graph_related",
    "projects_list",
    "generate_rules",
    "session_recall",
    "session_capture",
    "workspaces_list",
    "projects_create",
    "memory_decisions",
    "projects_ingest_local",
    "generate_editor_rules",
};

constexpr std::string_view kStandardAdditions[] = {
    "workspaces_create",
    "workspace_bootstrap",
    "workspace_associate",
    "reminder",
    "reminders_create",
    "reminders_list",
    "reminders_active",
    "coordination",
    "feed",
    "integration",
    "media",
    "instruct",
    "skill",
    "ingest",
    "ai",
    "capsule",
    "qa",
    "entity",
    "vcs",
    "chart",
    "vexal_chart",
    "async_job",
    "vexal_job",
    "capture_plan",
    "session_capture_lesson",
    "session_remember",
    "memory_create_doc",
    "memory_update_doc",
    "memory_delete_doc",
    "memory_create_task",
    "memory_update_task",
    "memory_create_todo",
    "memory_complete_todo",
    "memory_create_event",
};

constexpr std::string_view kProgressiveAlwaysOn[] = {
    "init",   "help",    "graph",   "media",    "search",         "answer",
    "memory", "context", "session", "instruct", "generate_rules",
};

struct Bundle {
  std::string_view name;
  Names tools;
};

constexpr std::string_view kBundleCore[] = {"init",           "context", "session",
                                            "search",         "answer",  "help",
                                            "generate_rules", "media",   "coordination"};
constexpr std::string_view kBundleSession[] = {"session_capture", "session_recall",
                                               "session_compress", "instruct"};
constexpr std::string_view kBundleSearch[] = {"search", "search_semantic", "search_hybrid",
                                              "search_keyword"};
constexpr std::string_view kBundleMemory[] = {"memory", "memory_search", "memory_decisions",
                                              "memory_timeline", "memory_create_node"};
constexpr std::string_view kBundleGraph[] = {"graph", "graph_dependencies", "graph_impact",
                                             "graph_related"};
constexpr std::string_view kBundleWorkspace[] = {"workspace", "workspaces_list",
                                                 "workspaces_create", "workspace_bootstrap"};
constexpr std::string_view kBundleProject[] = {"project", "projects_list", "projects_create",
                                               "projects_ingest_local"};
constexpr std::string_view kBundleReminders[] = {"reminders", "reminders_create", "reminders_list",
                                                 "reminders_active"};
constexpr std::string_view kBundleIntegrations[] = {"github", "slack", "notion",
                                                    "linear", "jira",  "figma"};
constexpr std::string_view kBundleFeeds[] = {"feed"};
constexpr std::string_view kBundleMedia[] = {"media"};

constexpr Bundle kBundles[] = {
    {"core", kBundleCore},
    {"session", kBundleSession},
    {"search", kBundleSearch},
    {"memory", kBundleMemory},
    {"graph", kBundleGraph},
    {"workspace", kBundleWorkspace},
    {"project", kBundleProject},
    {"reminders", kBundleReminders},
    {"integrations", kBundleIntegrations},
    {"feeds", kBundleFeeds},
    {"media", kBundleMedia},
};

constexpr std::string_view kConsolidatedSurface[] = {
    "init",
    "context",
    "session",
    "instruct",
    "search",
    "answer",
    "memory",
    "graph",
    "workspace",
    "project",
    "ingest",
    "ai",
    "integration",
    "reminder",
    "coordination",
    "feed",
    "media",
    "skill",
    "capsule",
    "qa",
    "entity",
    "vcs",
    "help",
    "generate_rules",
    "generate_editor_rules",
    "chart",
    "vexal_chart",
    "async_job",
    "vexal_job",
    "capture_plan",
    "session_capture",
    "session_capture_lesson",
    "session_remember",
    "memory_create_doc",
    "memory_update_doc",
    "memory_delete_doc",
    "memory_create_task",
    "memory_update_task",
    "memory_create_todo",
    "memory_complete_todo",
    "memory_create_event",
    "memory_decisions",
};

bool passes_toolset(types::Toolset toolset, std::string_view name) {
  switch (toolset) {
    case types::Toolset::Full:
      return true;
    case types::Toolset::Light:
      return contains(kLightToolset, name);
    case types::Toolset::Standard:
      return contains(kLightToolset, name) || contains(kStandardAdditions, name);
  }
  return false;
}

template <class Map>
std::vector<const RegisteredTool*> entries_of(const Map& map) {
  std::vector<const RegisteredTool*> out;
  out.reserve(map.size());
  for (const auto& [name, entry] : map) out.push_back(&entry);
  return out;
}

}  // namespace

bool is_core_tool(std::string_view name) { return contains(kCoreTools, name); }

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
  RegisteredTool entry{tool->definition(), tool->input_schema(), tool};

  if (!passes_toolset(toolset_, name)) return;

  if (progressive_ && !contains(kProgressiveAlwaysOn, name)) {
    const bool bundled =
        std::any_of(std::begin(kBundles), std::end(kBundles), [&](const Bundle& b) {
          return enabled_bundles_.contains(b.name) && contains(b.tools, name);
        });
    if (!bundled) return;
  }

  if (router_ && name != "execute_operation" && name != "operations") {
    operations_.insert_or_assign(name, std::move(entry));
    return;
  }

  if (consolidated_ && !contains(kConsolidatedSurface, name)) return;

  if (!is_core_tool(name)) operations_.insert_or_assign(name, entry);
  direct_.insert_or_assign(name, std::move(entry));
}

bool ToolRegistry::is_tool_visible(std::string_view name) const {
  if (!direct_.contains(name)) return false;
  std::shared_lock lock(adaptive_mu_);
  return !adaptive_ || is_core_tool(name);
}

const RegisteredTool* ToolRegistry::registry_find_tool(std::string_view name) const {
  if (!is_tool_visible(name)) return nullptr;
  auto it = direct_.find(name);
  return it == direct_.end() ? nullptr : &it->second;
}

const RegisteredTool* ToolRegistry::find_tool(std::string_view name) const {
  auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<const RegisteredTool*> ToolRegistry::list_tool_definitions() const {
  const bool adaptive = adaptive_surface_enabled();
  std::vector<const RegisteredTool*> out;
  for (const auto& [name, entry] : direct_) {
    if (name != entry.definition.name) continue;
    if (!adaptive || is_core_tool(name)) out.push_back(&entry);
  }
  return out;
}

std::size_t ToolRegistry::count_visible_tools() const { return list_tool_definitions().size(); }

std::vector<const RegisteredTool*> ToolRegistry::tool_entries(ToolMap map) const {
  return map == ToolMap::Direct ? entries_of(direct_) : entries_of(operations_);
}

std::vector<NamedTool> ToolRegistry::named_tool_entries(ToolMap map) const {
  const auto& source = map == ToolMap::Direct ? direct_ : operations_;
  std::vector<NamedTool> out;
  out.reserve(source.size());
  for (const auto& [name, entry] : source) out.push_back(NamedTool{name, &entry});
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
  std::unique_lock lock(adaptive_mu_);
  adaptive_ = on.value_or(adaptive_default_);
}

bool ToolRegistry::adaptive_surface_enabled() const {
  std::shared_lock lock(adaptive_mu_);
  return adaptive_;
}

void ToolRegistry::disable_adaptive_surface() {
  std::unique_lock lock(adaptive_mu_);
  adaptive_ = false;
}

}  // namespace qx::tools
