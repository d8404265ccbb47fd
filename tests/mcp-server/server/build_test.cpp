/*
 * Checks which tools a built server registers, under which names, and which objects those tools
 * share. Most tests build a registry from one base configuration, look tools up by name, and cast
 * down to the concrete handler to compare the pointers it holds. Layer doubles stand in where
 * registration depends on a connection, and they must be set on the registry before the tools are
 * registered. The last test compares a server derived from a shared one with a server built afresh
 * for the same configuration.
 */
#include "mcp-server/server/build.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/server/operations.hpp"
#include "mcp-server/server/tools_list.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/domains/async_job/tool.hpp"
#include "mcp-tools/domains/capsule/tool.hpp"
#include "mcp-tools/domains/chart/tool.hpp"
#include "mcp-tools/domains/context/context_tool.hpp"
#include "mcp-tools/domains/help/help.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/shared_tool_state.hpp"
#include "support/captured_log.hpp"

namespace qx::server {
namespace {

using ::testing::Contains;
using ::testing::Not;

// The common starting point: full toolset, nothing consolidated. Tests that need another shape
// change a copy of it, so each difference from this base is visible in the test itself.
types::ClientConfig full_open_config(bool capsule = true) {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";
  config.api_key = "test-key";
  config.toolset = types::Toolset::Full;
  config.consolidated = false;
  config.capsule_enabled = capsule;
  return config;
}

std::shared_ptr<client::McpClient> test_client(const types::ClientConfig& config) {
  return std::make_shared<client::McpClient>(client::new_mcp_client(config).value());
}

// Builds without a session manager, which these tests do not need because they inspect
// registrations and send no tool calls.
McpServer build(const types::ClientConfig& config) {
  return build_mcp_server(config, test_client(config), nullptr);
}

std::vector<std::string> direct_names(const tools::ToolRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& t : registry.named_tool_entries(tools::ToolMap::Direct)) {
    out.emplace_back(t.name);
  }
  return out;
}

// Returns the state held by the registered context tool, or null when no such tool is visible or
// its handler has another type. The cast is to a reference, so an entry that is not a `BoundTool`
// throws instead of giving null.
std::shared_ptr<tools::SharedToolState> context_state(const tools::ToolRegistry& registry) {
  const auto* entry = registry.lookup("context").visible;
  if (entry == nullptr) return nullptr;
  const auto* tool =
      dynamic_cast<const tools::BoundTool&>(*entry->tool).handler_as<tools::ContextTool>();
  return tool != nullptr ? tool->layers.shared_state : nullptr;
}

// The expected counts leave out chart, async_job and their second names, which are not registered
// for this configuration because no layer is connected.
TEST(BuildMcpServer, EveryToolButTheLayerOnesIsOffered) {
  struct Case {
    bool capsule;
    std::size_t tools;
  };
  // The 54 names of the domain registrations plus `answer`, `vcs`, `feed`
  // and, when switched on, `capsule`.
  for (const Case c : {Case{true, 58}, Case{false, 57}}) {
    const McpServer server = build(full_open_config(c.capsule));
    const auto names = direct_names(*server.registry);
    EXPECT_EQ(names.size(), c.tools) << c.capsule;
    for (const char* name : {"answer", "vcs", "feed", "help", "memory_create_event", "qa"}) {
      EXPECT_THAT(names, Contains(name));
    }
    if (c.capsule) {
      EXPECT_THAT(names, Contains("capsule"));
      // The built tool holds the product layer for its warm cache.
      const auto* entry = server.registry->lookup("capsule").visible;
      ASSERT_NE(entry, nullptr);
      const auto* capsule =
          dynamic_cast<const tools::BoundTool&>(*entry->tool).handler_as<tools::CapsuleTool>();
      ASSERT_NE(capsule, nullptr);
      EXPECT_NE(capsule->handles.product, nullptr);
    } else {
      EXPECT_THAT(names, Not(Contains("capsule")));
    }
  }
}

TEST(BuildMcpServer, NoopLayersRegisterNoChartOrJob) {
  std::vector<std::string> lines;
  // The log is captured just while the server is built. The lines are copied out before the
  // capture ends, and the server is returned so that the lookups below can still use it.
  const McpServer server = [&] {
    qx::testing::CapturedLog log("%l %v");
    McpServer built = build(full_open_config());
    lines = log.lines();
    return built;
  }();

  // Both places are checked, since a tool could be missing from the direct map and yet be found as
  // a deferred entry.
  for (const char* name : {"chart", "vexal_chart", "async_job", "vexal_job"}) {
    EXPECT_EQ(server.registry->lookup(name).deferred, nullptr) << name;
    EXPECT_FALSE(server.registry->has_direct_tool(name)) << name;
  }
  EXPECT_THAT(lines, Contains("debug chart: skipping registration (no acceleration analytics or "
                              "legacy charts connection)"));
  EXPECT_THAT(lines, Contains("debug async_job: skipping registration (no acceleration or legacy "
                              "premium connection)"));
}

TEST(BuildMcpServer, EachServerHasItsOwnStateAndTools) {
  const auto config = full_open_config();
  const McpServer a = build(config);
  const McpServer b = build(config);
  const auto context = context_state(*a.registry);
  ASSERT_NE(context, nullptr);
  // The session family and search share one state per server.
  const auto* keyword = dynamic_cast<const tools::BoundTool&>(
                            *a.registry->lookup("search_keyword").visible->tool)
                            .handler_as<tools::LegacySearchTool>();
  ASSERT_NE(keyword, nullptr);
  // Pointers are compared, not contents: two states that merely looked alike would not let one
  // tool see what another has stored.
  EXPECT_EQ(keyword->shared.shared_state, context);
  EXPECT_EQ(context->product_layer, a.registry->product_layer());
  EXPECT_EQ(context->acceleration_layer, a.registry->acceleration_layer());
  EXPECT_NE(context_state(*b.registry), context);
  // Even a tool as plain as help is a separate object in each server.
  EXPECT_NE(a.registry->lookup("help").visible->tool, b.registry->lookup("help").visible->tool);
}

// A layer whose connection state the test sets, counting how often it is
// asked.
template <class Layer>
class Configurable : public Layer {
 public:
  explicit Configurable(bool configured) : configured_(configured) {}
  // Stays false whatever the test configures, so a chart or job tool that does get registered owes
  // it to `is_configured` alone.
  bool is_enabled() const override { return false; }
  bool is_configured() const override {
    ++asked;
    return configured_;
  }
  // Mutable because the count goes up inside a const method.
  mutable std::atomic<int> asked{0};

 private:
  bool configured_;
};

// The acceleration interface also has an observation sink, so this double answers that with null
// and takes everything else from the template.
class ConfigurableAcceleration : public Configurable<tools::AccelerationLayer> {
 public:
  using Configurable::Configurable;
  std::shared_ptr<tools::AccelerationObservationSink> observation_sink() const override {
    return nullptr;
  }
};

TEST(BuildMcpServer, AConfiguredLayerRegistersChartAndJobUnderBothNames) {
  struct Case {
    bool product;
    bool acceleration;
    int acceleration_asked;  // only when the product layer said no
  };
  // Chart and async_job each put the question once. With the product layer connected it is asked 2
  // times and acceleration 0 times; with it unconnected, both tools go on to the acceleration
  // layer, so each layer is asked 2 times.
  for (const Case c : {Case{true, false, 0}, Case{false, true, 2}}) {
    const auto config = full_open_config();
    tools::ToolRegistry registry(config);
    auto product = std::make_shared<Configurable<tools::ProductLayer>>(c.product);
    auto acceleration = std::make_shared<ConfigurableAcceleration>(c.acceleration);
    registry.set_product_layer(product);
    registry.set_acceleration_layer(acceleration);
    const auto client = test_client(config);
    // The state receives the very same layer objects as the registry.
    auto state = std::make_shared<tools::SharedToolState>(*client, nullptr, acceleration, product);
    register_server_tools(registry, config, *client, nullptr, state);

    EXPECT_EQ(product->asked, 2) << c.product;
    EXPECT_EQ(acceleration->asked, c.acceleration_asked) << c.product;
    for (auto [name, second] : {std::pair{"chart", "vexal_chart"}, {"async_job", "vexal_job"}}) {
      const auto* first = registry.lookup(name).visible;
      const auto* other = registry.lookup(second).visible;
      ASSERT_NE(first, nullptr) << name;
      ASSERT_NE(other, nullptr) << second;
      // The second name leads to the same tool object, not to a second instance with handles of
      // its own.
      EXPECT_EQ(first->tool, other->tool) << name;
    }
    // Dereferences the lookup without a check, which is sound because the loop above has already
    // asserted that both names are visible.
    const auto& bound = [&](const char* name) -> const tools::BoundTool& {
      return dynamic_cast<const tools::BoundTool&>(*registry.lookup(name).visible->tool);
    };
    const auto* chart = bound("chart").handler_as<tools::ChartTool>();
    const auto* job = bound("async_job").handler_as<tools::AsyncJobTool>();
    ASSERT_NE(chart, nullptr);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(chart->handles.product, registry.product_layer());
    EXPECT_EQ(chart->handles.acceleration, registry.acceleration_layer());
    EXPECT_EQ(job->handles.product, registry.product_layer());
    EXPECT_EQ(job->handles.acceleration, registry.acceleration_layer());
    // Listed once, under the name its definition carries.
    std::size_t charts = 0;
    for (const auto* entry : registry.list_tool_definitions()) {
      charts += entry->definition.name == "chart" ? 1 : 0;
    }
    EXPECT_EQ(charts, 1u);
  }
}

// Every tool this build declares is registered by a full server, under its
// name and its second name, and every registered name is declared: no list
// names a tool that does not exist, and no declared tool goes unregistered.
TEST(BuildMcpServer, DeclarationsAndRegistrationsAgree) {
  const auto config = full_open_config();
  tools::ToolRegistry registry(config);
  // Chart and async_job are registered only with a connected layer. Without this line their four
  // names would be declared but not registered, and the comparison of the two sets would fail.
  registry.set_product_layer(std::make_shared<Configurable<tools::ProductLayer>>(true));
  const auto client = test_client(config);
  auto state = std::make_shared<tools::SharedToolState>(*client, nullptr, nullptr, nullptr);
  register_server_tools(registry, config, *client, nullptr, state);

  // A set, because the comparison below is about which names exist and not about their order.
  // Second names go in beside first names, as the direct map lists both.
  std::set<std::string> declared;
  for (const tools::ToolDeclaration* d : tools::declared_tools()) {
    declared.emplace(d->name);
    if (!d->facts.second_name.empty()) declared.emplace(d->facts.second_name);
    // Progressive bundles are the known ones.
    for (std::string_view bundle : d->facts.surfaces.bundles) {
      EXPECT_THAT(tools::TOOL_BUNDLES, Contains(bundle)) << d->name;
    }
  }
  const std::vector<std::string> names = direct_names(registry);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), declared);
  // The bundles the help tool offers are among them too.
  for (std::string_view bundle : tools::HELP_BUNDLES) {
    EXPECT_THAT(tools::TOOL_BUNDLES, Contains(bundle));
  }

  // The meta tools join every server, limited ones included.
  for (const McpServer& server : {build(config), build_limited_server(config)}) {
    // The base configuration leaves the adaptive surface off, so it is switched on here before the
    // meta tools are looked up.
    server.registry->set_adaptive_surface(true);
    for (const char* meta : {"tool_search", "execute_operation", "batch_operations"}) {
      EXPECT_NE(server.registry->lookup(meta).meta, nullptr) << meta;
    }
  }
  // The lambda changes a copy, leaving `config` as the other servers were built with. In router
  // mode `operations` is found as a meta tool and `tool_search` is not.
  tools::ToolRegistry routed([&] {
    types::ClientConfig router = config;
    router.router_mode = true;
    return router;
  }());
  register_meta_tools(routed);
  EXPECT_NE(routed.lookup("operations").meta, nullptr);
  EXPECT_EQ(routed.lookup("tool_search").meta, nullptr);
}

// A server built for one request lists, names and gates exactly what a
// server built from scratch for its configuration does, while holding the
// shared server's entries, layers and index keeper rather than copies.
TEST(BuildDedicatedServer, MatchesAFreshServerAndSharesItsEntries) {
  const types::ClientConfig base = full_open_config();
  const auto client = test_client(base);
  const McpServer shared = build_mcp_server(base, client, nullptr);
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(types::ClientConfig&);
  };
  const Case cases[] = {
      {"unchanged", [](types::ClientConfig&) {}},
      {"router", [](types::ClientConfig& c) { c.router_mode = true; }},
      {"consolidated", [](types::ClientConfig& c) { c.consolidated = true; }},
      {"light toolset", [](types::ClientConfig& c) { c.toolset = types::Toolset::Light; }},
      {"progressive", [](types::ClientConfig& c) { c.progressive_mode = true; }},
      {"adaptive surface",
       [](types::ClientConfig& c) {
         c.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
       }},
      {"router on the adaptive surface",
       [](types::ClientConfig& c) {
         c.router_mode = true;
         c.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
       }},
  };
  const auto names_of = [](const tools::ToolRegistry& registry, tools::ToolMap map) {
    std::vector<std::string> out;
    for (const auto& t : registry.named_tool_entries(map)) out.emplace_back(t.name);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from the base again in each round, so that one case's change does not carry over into
    // the next.
    types::ClientConfig config = base;
    c.change(config);
    // Serves as the expected result: whatever a full build gives for this configuration, the
    // dedicated server has to give too.
    const McpServer fresh = build_mcp_server(config, client, nullptr);
    const McpServer dedicated = build_dedicated_server(shared, config);
    const tools::ToolRegistry& got = *dedicated.registry;
    // Comparing the rendered text covers the order and the definitions of the listed tools as well
    // as their names.
    EXPECT_EQ(got.rendered_listing(&render_tools_list)->text,
              fresh.registry->rendered_listing(&render_tools_list)->text);
    for (const auto map : {tools::ToolMap::Direct, tools::ToolMap::Operations}) {
      EXPECT_EQ(names_of(got, map), names_of(*fresh.registry, map));
    }
    EXPECT_EQ(got.listed_meta_tools().size(), fresh.registry->listed_meta_tools().size());
    EXPECT_EQ(got.router(), config.router_mode);
    EXPECT_EQ(got.adaptive_surface_enabled(), fresh.registry->adaptive_surface_enabled());

    // The shared registry may return an entry as deferred or as visible, so whichever is set is
    // taken, deferred first. Equal addresses then show that the dedicated server points at the
    // shared entry; a copy with the same content would fail.
    for (const auto& t : got.named_tool_entries(tools::ToolMap::Operations)) {
      const tools::ToolLookup in_shared = shared.registry->lookup(t.name);
      const tools::RegisteredTool* same =
          in_shared.deferred != nullptr ? in_shared.deferred : in_shared.visible;
      EXPECT_EQ(t.entry, same) << t.name;
    }
    EXPECT_EQ(got.index_keeper(), shared.registry->index_keeper());
    EXPECT_EQ(got.product_layer(), shared.registry->product_layer());
    EXPECT_EQ(got.acceleration_layer(), shared.registry->acceleration_layer());
    EXPECT_EQ(dedicated.client, shared.client);
  }
  // Its own surface switch leaves the shared server's alone.
  types::ClientConfig adaptive = base;
  adaptive.tool_surface_profile = types::ToolSurfaceProfile::AdaptiveAgentic;
  // Starts with the adaptive surface on, so disabling it is a real change. The check is then made
  // in the other direction: switching the shared server on must not bring the dedicated one back.
  const McpServer dedicated = build_dedicated_server(shared, adaptive);
  dedicated.registry->disable_adaptive_surface();
  EXPECT_FALSE(shared.registry->adaptive_surface_enabled());
  shared.registry->set_adaptive_surface(true);
  EXPECT_FALSE(dedicated.registry->adaptive_surface_enabled());
  shared.registry->set_adaptive_surface(std::nullopt);
}

}  // namespace
}  // namespace qx::server
