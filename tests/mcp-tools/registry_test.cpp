/*
 * Checks where a registry puts a tool when it is registered and what it then shows to a caller.
 * The configured toolset and modes decide at registration whether a name enters the direct map,
 * the operations map, both or neither. The adaptive surface works later: it changes what lookups,
 * counts and listings show, without registering anything again. Rendered listings are kept for
 * each surface until a new registration drops them. Fake tools are used throughout, and the last
 * test ties the surface choice to the caller's session.
 */
#include "mcp-tools/registry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "fake_tool.hpp"
#include "mcp-client/caller_key.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"

namespace qx::tools {
namespace {

using testing::fake_tool;
using ::testing::UnorderedElementsAre;

// Many tests fill this by position, so the order of the fields matters: {Full, false, true} means
// the full toolset, not consolidated, progressive. Swapping two of the bools would still compile
// and quietly change what those cases test. An empty {} gives the standard toolset with
// consolidation on.
struct Modes {
  types::Toolset toolset = types::Toolset::Standard;
  bool consolidated = true;
  bool progressive = false;
  bool router = false;
  bool adaptive_profile = false;
};

types::ClientConfig config_of(const Modes& m) {
  types::ClientConfig config;
  config.toolset = m.toolset;
  config.consolidated = m.consolidated;
  config.progressive_mode = m.progressive;
  config.router_mode = m.router;
  config.tool_surface_profile = m.adaptive_profile ? types::ToolSurfaceProfile::AdaptiveAgentic
                                                   : types::ToolSurfaceProfile::Full;
  return config;
}

enum class Placement { Dropped, DirectOnly, OperationsOnly, Both };

// Turns the two maps into one value: the direct map is asked by name, the operations map through
// the deferred entry of a lookup. Both has to be tested first, or a tool in both maps would be
// reported as DirectOnly.
Placement placement(const ToolRegistry& registry, std::string_view name) {
  const bool direct = registry.has_direct_tool(name);
  const bool operations = registry.lookup(name).deferred != nullptr;
  if (direct && operations) return Placement::Both;
  if (direct) return Placement::DirectOnly;
  if (operations) return Placement::OperationsOnly;
  return Placement::Dropped;
}

struct GateCase {
  const char* label;
  Modes modes;
  std::vector<std::string> bundles;
  std::string name;
  // The label is printed when a case fails, and this is the only value compared.
  Placement expected;
};

TEST(ToolRegistry, RegistrationGates) {
  const Modes light_open{types::Toolset::Light, false};
  const Modes defaults{};
  const Modes full_consolidated{types::Toolset::Full, true};
  const Modes full_open{types::Toolset::Full, false};
  const Modes progressive{types::Toolset::Full, false, true};
  const Modes router{types::Toolset::Standard, true, false, true};

  // The rows show the order of the gates. The toolset comes first and holds even in router mode,
  // so "search_semantic" is dropped from the standard set there. Router mode then sends what is
  // left to the operations map, core tools included: "memory" is DirectOnly without it and
  // OperationsOnly with it. Without router mode, the consolidated or progressive gate decides
  // next.
  const std::vector<GateCase> cases = {
      {"light drops a standard-only name", light_open, {}, "skill", Placement::Dropped},
      {"light keeps a light name, both maps", light_open, {}, "memory_search", Placement::Both},
      {"core tool stays out of the operations map",
       light_open,
       {},
       "memory",
       Placement::DirectOnly},
      {"standard drops a full-only name", defaults, {}, "search_semantic", Placement::Dropped},
      {"standard keeps an addition", defaults, {}, "capture_plan", Placement::Both},
      {"consolidated drops a full-only name",
       full_consolidated,
       {},
       "search_semantic",
       Placement::Dropped},
      {"consolidated drops a light name off the surface",
       defaults,
       {},
       "memory_search",
       Placement::Dropped},
      {"full without consolidation keeps it", full_open, {}, "search_semantic", Placement::Both},
      {"progressive lets a bundled name in",
       progressive,
       {"search"},
       "search_hybrid",
       Placement::Both},
      {"progressive drops an unbundled name",
       progressive,
       {"search"},
       "workspaces_list",
       Placement::Dropped},
      {"progressive always-on name", progressive, {}, "help", Placement::DirectOnly},
      {"unknown bundle names change nothing",
       progressive,
       {"nonsense", "search"},
       "workspaces_list",
       Placement::Dropped},
      {"router defers even past the consolidated gate",
       router,
       {},
       "capture_plan",
       Placement::OperationsOnly},
      {"router defers a core tool", router, {}, "memory", Placement::OperationsOnly},
      {"router still applies the toolset gate", router, {}, "search_semantic", Placement::Dropped},
  };
  for (const auto& c : cases) {
    ToolRegistry registry(config_of(c.modes));
    // Bundles are switched on before the tool is registered, because the progressive gate looks at
    // them when the name comes in. The registry is new for each case, so no bundle carries over.
    for (const auto& b : c.bundles) registry.add_enabled_bundle(b);
    registry.register_tool(c.name, fake_tool(c.name));
    EXPECT_EQ(placement(registry, c.name), c.expected) << c.label;
  }
}

// A meta tool of the given offer, registered beside a visible and a hidden tool.
struct MetaCase {
  // The first two fields set the registry up, and the last two are the results expected from it.
  bool router;
  bool adaptive;
  bool listed;
  bool callable;
};

TEST(ToolRegistry, MetaToolsFollowTheirRouterOfferWhateverTheGates) {
  // The tool's definition keeps only a pointer to this offer, so the offer must outlive the
  // registry and its tools. Static storage ensures that.
  static constexpr RouterOffer kBatchLike{.callable_in_router_mode = true,
                                          .on_adaptive_surface = true};
  const MetaCase cases[] = {
      {false, false, false, false},
      {false, true, true, true},
      {true, false, false, true},
      {true, true, false, true},  // router mode decides the listing alone
  };
  for (const MetaCase& c : cases) {
    // Consolidation is not named here and so stays on. Even with the light toolset and that gate
    // together the tool is still found, which shows that meta tools do not pass through the gates.
    ToolRegistry registry(config_of({.toolset = types::Toolset::Light, .router = c.router}));
    ToolDefinition d = testing::definition_of("batch_like", ToolCategory::Router);
    d.facts.router = &kBatchLike;
    registry.register_tool("batch_like", std::make_shared<testing::FakeTool>(d));
    // Set after registration on purpose: whether a meta tool is offered is worked out at lookup
    // from the current surface. With neither router mode nor the adaptive surface, the tool is
    // registered but can be neither listed nor called.
    registry.set_adaptive_surface(c.adaptive);
    const ToolLookup found = registry.lookup("batch_like");
    EXPECT_EQ(found.meta != nullptr, c.callable) << c.router << c.adaptive;
    EXPECT_EQ(found.callable(), c.callable);
    EXPECT_EQ(found.visible, nullptr);
    EXPECT_EQ(found.deferred, nullptr);
    EXPECT_EQ(registry.listed_meta_tools().size(), c.listed ? 1u : 0u) << c.router << c.adaptive;
    // Never one of the registry's own tools.
    EXPECT_FALSE(registry.has_direct_tool("batch_like"));
    // Meta tools are not counted, even in the case where the tool is listed.
    EXPECT_EQ(registry.count_visible_tools(), 0u);
  }
}

TEST(ToolRegistry, RouterModeWithFullToolsetDefersMemorySearch) {
  ToolRegistry registry(config_of({types::Toolset::Full, true, false, true}));
  registry.register_tool("memory_search", fake_tool("memory_search"));
  // The consolidated gate drops this name when router mode is off. Router mode defers it before
  // that gate is reached, so it lands in the operations map and nothing is visible.
  EXPECT_EQ(placement(registry, "memory_search"), Placement::OperationsOnly);
  EXPECT_EQ(registry.count_visible_tools(), 0u);
}

TEST(ToolRegistry, AdaptiveSurfaceHidesAllButCoreTools) {
  ToolRegistry registry(config_of({}));
  registry.register_tool("memory", fake_tool("memory"));
  registry.register_tool("capture_plan", fake_tool("capture_plan"));
  EXPECT_FALSE(registry.adaptive_surface_enabled());
  EXPECT_EQ(registry.count_visible_tools(), 2u);

  registry.set_adaptive_surface(true);
  EXPECT_TRUE(registry.is_tool_visible("memory"));
  EXPECT_FALSE(registry.is_tool_visible("capture_plan"));
  const ToolLookup hidden = registry.lookup("capture_plan");
  EXPECT_EQ(hidden.visible, nullptr);
  // The tool stays in the operations map, so the registry still knows it. The hidden flag tells
  // this case from an unknown name, and it also makes the entry not callable.
  ASSERT_NE(hidden.deferred, nullptr);
  EXPECT_TRUE(hidden.hidden);
  EXPECT_FALSE(hidden.callable());
  ASSERT_EQ(registry.list_tool_definitions().size(), 1u);
  EXPECT_EQ(registry.list_tool_definitions()[0]->definition.name, "memory");

  // An empty choice is not the same as false: it removes the override and goes back to the default
  // of the surface profile, which is off in this config.
  registry.set_adaptive_surface(std::nullopt);
  EXPECT_FALSE(registry.adaptive_surface_enabled());
  EXPECT_TRUE(registry.is_tool_visible("capture_plan"));
  EXPECT_FALSE(registry.is_tool_visible("never_registered"));
}

TEST(ToolRegistry, AdaptiveDefaultComesFromTheSurfaceProfile) {
  ToolRegistry registry(config_of({.adaptive_profile = true}));
  EXPECT_TRUE(registry.adaptive_surface_enabled());
  // Disabling is an override on top of a profile that is on by default, which is why clearing it
  // in the next step turns the surface on again.
  registry.disable_adaptive_surface();
  EXPECT_FALSE(registry.adaptive_surface_enabled());
  registry.set_adaptive_surface(std::nullopt);
  EXPECT_TRUE(registry.adaptive_surface_enabled());
}

TEST(ToolRegistry, ToolUnderASecondNameIsListedOnceAndFoundUnderBoth) {
  ToolRegistry registry(config_of({}));
  auto chart = fake_tool("chart");
  registry.register_tool("chart", chart);
  // The same object is registered again under another name. Listings drop the repeat by object and
  // show the name from the definition, while both names can still be looked up.
  registry.register_tool("vexal_chart", chart);

  const auto listed = registry.list_tool_definitions();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->definition.name, "chart");
  ASSERT_NE(registry.lookup("vexal_chart").visible, nullptr);
  EXPECT_EQ(registry.lookup("vexal_chart").visible->tool, chart);
  // This counts entries and not tools, so the one object counts twice.
  EXPECT_EQ(registry.tool_entries(ToolMap::Operations).size(), 2u);

  std::vector<std::string> names;
  for (const auto& t : registry.named_tool_entries(ToolMap::Direct)) names.emplace_back(t.name);
  EXPECT_THAT(names, UnorderedElementsAre("chart", "vexal_chart"));
}

TEST(ToolRegistry, SecondRegistrationReplacesTheFirst) {
  ToolRegistry registry(config_of({}));
  auto first = fake_tool("memory");
  // The second tool has a schema of its own, so the check below can tell whether the entry's
  // schema was replaced along with the tool.
  auto second = std::make_shared<testing::FakeTool>(testing::definition_of("memory"),
                                                    nlohmann::json{{"type", "object"}});
  registry.register_tool("memory", first);
  registry.register_tool("memory", second);
  ASSERT_EQ(registry.tool_entries(ToolMap::Direct).size(), 1u);
  const RegisteredTool* entry = registry.lookup("memory").visible;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->tool, second);
  EXPECT_EQ(*entry->input_schema, (nlohmann::json{{"type", "object"}}));
  // Only the local variable may still own the first tool. A higher count would mean that the
  // registry kept the replaced object somewhere.
  EXPECT_EQ(first.use_count(), 1);  // released by the registry
}

TEST(ToolRegistry, EntriesCopyTheDefinitionAtRegistration) {
  ToolRegistry registry(config_of({}));
  auto tool = std::make_shared<testing::FakeTool>(
      testing::definition_of("search", ToolCategory::Search, "Search", "Find code"));
  registry.register_tool("search", tool);
  const RegisteredTool* entry = registry.lookup("search").visible;
  ASSERT_NE(entry, nullptr);
  // The entry carries the definition itself, so code that builds a listing can read titles and
  // categories without going back to the tool.
  EXPECT_EQ(entry->definition.title, "Search");
  EXPECT_EQ(entry->definition.category, ToolCategory::Search);
}

TEST(ToolRegistry, StartsWithDisabledLayersAndNoHandles) {
  ToolRegistry registry(config_of({}));
  // Both layers are present from the start, so they can be asked whether they are enabled or
  // configured with no null check. The client and the session manager are different: they are null
  // until someone sets them.
  ASSERT_NE(registry.product_layer(), nullptr);
  EXPECT_FALSE(registry.product_layer()->is_enabled());
  EXPECT_FALSE(registry.product_layer()->is_configured());
  ASSERT_NE(registry.acceleration_layer(), nullptr);
  EXPECT_FALSE(registry.acceleration_layer()->is_configured());
  EXPECT_EQ(registry.acceleration_layer()->observation_sink(), nullptr);
  EXPECT_EQ(registry.client(), nullptr);
  EXPECT_EQ(registry.session_manager(), nullptr);
  registry.add_enabled_bundle("search");
  // Added twice and kept once, as the bundles form a set.
  registry.add_enabled_bundle("search");
  EXPECT_THAT(registry.enabled_bundle_names(), UnorderedElementsAre("search"));
}

TEST(ToolRegistry, SurfaceSwitchIsSafeAgainstConcurrentReaders) {
  ToolRegistry registry(config_of({}));
  registry.register_tool("memory", fake_tool("memory"));
  registry.register_tool("capture_plan", fake_tool("capture_plan"));
  // The flag changes with each step, so the reads below meet both surfaces in no fixed order.
  std::thread flipper([&] {
    for (int i = 0; i < 2000; ++i) registry.set_adaptive_surface(i % 2 == 0);
  });
  for (int i = 0; i < 2000; ++i) {
    // Checked with EXPECT on purpose. An ASSERT would return before the join, and destroying a
    // thread that is still joinable ends the process.
    EXPECT_TRUE(registry.is_tool_visible("memory"));
    const auto n = registry.count_visible_tools();
    // A count of 1 belongs to the adaptive surface and 2 to the normal one. Either can be in force
    // at the time of a read, so both are right.
    EXPECT_TRUE(n == 1 || n == 2);
  }
  flipper.join();
}

// The render function is passed by address and cannot capture a counter, so the count is global.
// It is atomic because several threads may render at once if the registry fails to prevent it.
std::atomic<int> g_renders{0};

RenderedListing render_names(std::span<const RegisteredTool* const> listed) {
  ++g_renders;
  std::string text;
  for (const RegisteredTool* entry : listed) text += entry->definition.name + " ";
  return RenderedListing{types::JsonValue(nlohmann::json(text)), text};
}

TEST(ToolRegistry, ListingIsRenderedOncePerSurfaceAndShared) {
  ToolRegistry registry(config_of({}));
  registry.register_tool("memory", fake_tool("memory"));
  registry.register_tool("capture_plan", fake_tool("capture_plan"));
  // Other tests in the same process also render with this function, so the count has to start
  // again here.
  g_renders = 0;

  std::vector<std::thread> readers;
  // Sized before the threads start: each one writes its own slot and the vector never moves, so no
  // lock is needed.
  std::vector<std::shared_ptr<const RenderedListing>> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value, because the loop goes on changing it while the thread runs.
    readers.emplace_back([&, i] { seen[i] = registry.rendered_listing(&render_names); });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(g_renders, 1);
  // Compares pointers, so the eight readers must share one listing and not hold equal copies.
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  // Sorted by name: "memory" was registered first but comes second.
  EXPECT_EQ(seen[0]->text, "capture_plan memory ");

  registry.set_adaptive_surface(true);
  EXPECT_EQ(registry.rendered_listing(&render_names)->text, "memory ");
  registry.set_adaptive_surface(false);
  // Switching back finds the first listing again, the same object as before. The two surfaces
  // together cost two renderings, and this third request adds none.
  EXPECT_EQ(registry.rendered_listing(&render_names), seen[0]);
  EXPECT_EQ(g_renders, 2);

  // A later registration is seen: the kept listings are dropped.
  registry.register_tool("search", fake_tool("search"));
  EXPECT_EQ(registry.rendered_listing(&render_names)->text, "capture_plan memory search ");
}

TEST(ToolCategory, LabelsRoundTrip) {
  EXPECT_EQ(category_label(ToolCategory::Session), "session");
  EXPECT_EQ(category_label(ToolCategory::Utility), "utility");
  EXPECT_EQ(category_label(ToolCategory::Router), "router");
  // Relies on the categories being numbered from 0 without gaps and on Router being the last. One
  // added after Router would not be covered until this limit is moved.
  for (int i = 0; i <= static_cast<int>(ToolCategory::Router); ++i) {
    const auto c = static_cast<ToolCategory>(i);
    EXPECT_EQ(category_from_label(category_label(c)), c);
  }
  // Labels are matched by exact case, and an unknown one gives an empty result rather than a
  // default category.
  EXPECT_EQ(category_from_label("Memory"), std::nullopt);
}

// The gateway's shared registry: each caller's choice is its session's own,
// whichever side, credential or session tells it apart from another.
TEST(ToolRegistry, ASurfaceKeptPerCallerIsEachCallersOwn) {
  types::ClientConfig config = config_of({});
  config.base_url = "http://127.0.0.1:9";  // never contacted
  auto sessions =
      std::make_shared<session::SessionManager>(client::new_mcp_client(config).value(), config);
  ToolRegistry registry(config);
  registry.set_session_manager(sessions);
  registry.keep_surface_per_caller();
  registry.register_tool("memory", fake_tool("memory"));
  registry.register_tool("capture_plan", fake_tool("capture_plan"));

  using Key = client::CallerKey;
  const Key chooser{Key::Kind::ApiKey, "k", "s-1", Key::Side::Remote};
  // The first four differ from the chooser in one part each: the side, the session id, having no
  // session id, and the credential. The last is the local caller. If a part were left out of the
  // comparison, its row would see the chooser's surface.
  const Key others[] = {
      {Key::Kind::ApiKey, "k", "s-1", Key::Side::ThisMachine},
      {Key::Kind::ApiKey, "k", "s-2", Key::Side::Remote},
      {Key::Kind::ApiKey, "k", std::nullopt, Key::Side::Remote},
      {Key::Kind::ApiKey, "other", "s-1", Key::Side::Remote},
      Key::local(),
  };
  // Runs the work with the key set as the current caller and returns its result. The registry
  // calls take no caller argument, so a call made outside this helper would not count as the
  // chooser's.
  const auto as = [&](const Key& key, auto work) {
    return client::with_request_caller_key(key, work);
  };
  const auto visible = [&] { return registry.count_visible_tools(); };

  as(chooser, [&] { registry.set_adaptive_surface(true); });
  EXPECT_EQ(as(chooser, visible), 1u);
  // The listing follows the caller as well, not only the counts and lookups.
  EXPECT_EQ(as(chooser, [&] { return registry.rendered_listing(&render_names)->text; }), "memory ");
  for (const Key& other : others) {
    EXPECT_FALSE(as(other, [&] { return registry.adaptive_surface_enabled(); }));
    EXPECT_EQ(as(other, visible), 2u);
    EXPECT_TRUE(as(other, [&] { return registry.lookup("capture_plan").callable(); }));
  }
  // Asking made no session for the callers that never chose.
  EXPECT_EQ(sessions->session_count(), 1u);

  // This caller has the same credential and session id as the chooser and differs only in its
  // side, yet switching its own surface off must leave the chooser's on.
  as(others[0], [&] { registry.disable_adaptive_surface(); });
  EXPECT_TRUE(as(chooser, [&] { return registry.adaptive_surface_enabled(); }));
  // Clearing the choice returns the chooser to the profile default, which is off here, so both
  // tools are visible again.
  as(chooser, [&] { registry.set_adaptive_surface(std::nullopt); });
  EXPECT_EQ(as(chooser, visible), 2u);
}

}  // namespace
}  // namespace qx::tools
