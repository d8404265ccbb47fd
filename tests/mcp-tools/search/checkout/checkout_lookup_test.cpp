#include "mcp-tools/domains/search/checkout/checkout_lookup.hpp"

#include <gtest/gtest.h>

#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-tools/domains/search/checkout/local_twin.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"

namespace qx::tools::testing {
namespace {

class SearchCheckoutLookup : public TempHome {
 protected:
  SearchCheckoutLookup() {
    sources.current_dir = [this] { return std::optional<fs::path>(cwd); };
    sources.home = [h = home] { return std::optional<fs::path>(h); };
    sources.bindings = &bindings;
    twin.home = sources.home;
    twin.bindings = &bindings;
    twin.remote_url = [this](const std::string& folder) -> std::optional<std::string> {
      auto it = remotes.find(folder);
      if (it == remotes.end()) return std::nullopt;
      return it->second;
    };
  }
  void write_config(const fs::path& folder, const std::string& text) const {
    write_text(folder / ".quorvelantrix" / "config.json", text);
  }
  static std::string config_for(const types::Uuid& project) {
    return nlohmann::json{{"project_id", project.to_string()}}.dump();
  }

  fs::path cwd;
  FakeBindings bindings;
  CheckoutLookupSources sources;
  TwinLookupSources twin;
  std::map<std::string, std::string> remotes;
};

TEST_F(SearchCheckoutLookup, TheNearestConfigNamingTheProjectWins) {
  const fs::path outer = checkout("outer");
  const fs::path inner = checkout("outer/inner");
  cwd = inner / "src";
  fs::create_directories(cwd);
  write_config(inner, config_for(uuid(2)));
  write_config(outer, config_for(uuid(1)));
  bindings.bind(outer.string(), uuid(1), uuid(900));
  EXPECT_EQ(find_checkout_root_for_project(true, uuid(1), sources), outer.string());
  EXPECT_EQ(find_checkout_root_for_project(false, uuid(1), sources), std::nullopt);
}

TEST_F(SearchCheckoutLookup, ABrokenOrUnconfirmedConfigEndsTheWalk) {
  const fs::path outer = checkout("outer");
  const fs::path inner = checkout("outer/inner");
  cwd = inner;
  write_config(outer, config_for(uuid(1)));
  bindings.bind(outer.string(), uuid(1), uuid(900));
  write_config(inner, "{not json");
  EXPECT_EQ(find_checkout_root_for_project(true, uuid(1), sources), std::nullopt);

  write_config(inner, config_for(uuid(1)));  // names it, but its binding does not hold
  EXPECT_EQ(find_checkout_root_for_project(true, uuid(1), sources), std::nullopt);
}

TEST_F(SearchCheckoutLookup, TheWalkStopsBelowTheHomeFolder) {
  write_config(home, config_for(uuid(1)));
  bindings.bind(home.string(), uuid(1), uuid(900));
  cwd = checkout("a");
  EXPECT_EQ(find_checkout_root_for_project(true, uuid(1), sources), std::nullopt);
  cwd = home;
  EXPECT_EQ(find_checkout_root_for_project(true, uuid(1), sources), home.string());
}

TEST_F(SearchCheckoutLookup, TheRegistryNamesOneExistingConfirmedFolder) {
  cwd = checkout("elsewhere");
  const fs::path real = checkout("real");
  fs::create_directory_symlink(real, home / "link");
  bindings.bind(real.string(), uuid(1), uuid(900));
  bindings.bind((home / "link").string(), uuid(1), uuid(900));
  write_registry({{(home / "vanished").string(), {{"project_id", uuid(1).to_string()}}},
                  {real.string(), {{"project_id", uuid(1).to_string()}}},
                  {(home / "link").string(), {{"project_id", uuid(1).to_string()}}}});
  EXPECT_EQ(find_registered_folder_for_project(true, uuid(1), sources), real.string());

  const fs::path other = checkout("other");
  bindings.bind(other.string(), uuid(1), uuid(900));
  write_registry({{real.string(), {{"project_id", uuid(1).to_string()}}},
                  {other.string(), {{"project_id", uuid(1).to_string()}}}});
  EXPECT_EQ(find_registered_folder_for_project(true, uuid(1), sources), std::nullopt)
      << "an ambiguous registry names no folder";
}

TEST_F(SearchCheckoutLookup, ChoosingTheLocalSearchRoot) {
  using Text = std::optional<std::string>;
  EXPECT_EQ(choose_local_search_root(Text("/w/app/src"), Text("/w/app"), Text("/p"), false, sources),
            Text("/p"));
  EXPECT_EQ(choose_local_search_root(Text("/w/app/src"), Text("/w/app"), Text("   "), false, sources),
            Text("/w/app"));
  EXPECT_EQ(choose_local_search_root(Text("/w/application"), Text("/w/app"), {}, false, sources),
            Text("/w/application"));
  EXPECT_EQ(choose_local_search_root({}, Text("/w/app"), {}, false, sources), Text("/w/app"));
  EXPECT_EQ(choose_local_search_root({}, {}, {}, false, sources), std::nullopt);
}

TEST_F(SearchCheckoutLookup, RootInferenceNeedsTwoMarkers) {
  const fs::path repo = checkout("repo");
  cwd = checkout("repo/pkg/src");
  fs::create_directories(repo / ".git");
  EXPECT_EQ(infer_project_root_from_markers(sources), std::nullopt);
  fs::create_directories(repo / "crates");
  EXPECT_EQ(infer_project_root_from_markers(sources), repo.string());
  const fs::path pkg = repo / "pkg";
  fs::create_directories(pkg / "web");
  fs::create_directories(pkg / "migrations");
  EXPECT_EQ(infer_project_root_from_markers(sources), pkg.string()) << "deeper wins a tie";
}

TEST_F(SearchCheckoutLookup, SmallHelpers) {
  const RegistryEntryRef entry{"/w/app", uuid(1)};
  EXPECT_TRUE(registry_entry_matches(entry, {uuid(1), "/w/app/src"}));
  EXPECT_TRUE(registry_entry_matches(entry, {std::nullopt, "/w"}));
  EXPECT_FALSE(registry_entry_matches(entry, {uuid(2), "/w/app"}));
  EXPECT_FALSE(registry_entry_matches(entry, {uuid(1), "/w/application"}));
  EXPECT_FALSE(registry_entry_matches(std::nullopt, {uuid(1), "/w/app"}));

  const LocalCheckoutRecord record{"checkout-locator-v1:ab", uuid(5)};
  EXPECT_TRUE(checkout_overlay_confirmed(record, CheckoutScopeFacts{true, uuid(5), record.checkout_locator}));
  EXPECT_FALSE(checkout_overlay_confirmed(record, CheckoutScopeFacts{false, uuid(5), record.checkout_locator}));
  EXPECT_FALSE(checkout_overlay_confirmed(record, CheckoutScopeFacts{true, uuid(6), record.checkout_locator}));
  EXPECT_FALSE(checkout_overlay_confirmed(record, CheckoutScopeFacts{true, uuid(5), "checkout-locator-v1:AB"}));
  EXPECT_FALSE(checkout_overlay_confirmed(std::nullopt, CheckoutScopeFacts{true, uuid(5), "x"}));

  EXPECT_EQ(scope_label_or_default(std::nullopt), "workspace-wide scope");
  std::vector<std::string> texts{"a"};
  push_unique_text(texts, "b");
  push_unique_text(texts, "a");
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SearchCheckoutLookup, TheRegistryEntryOfTheDeepestEnclosingFolder) {
  write_registry({{"/w", {{"project_id", uuid(1).to_string()}}},
                  {"/w/app",
                   {{"project_id", uuid(2).to_string()},
                    {"indexed_at", "not a time"},
                    {"indexed_commit", "abc"}}},
                  {"/w/application", {{"project_id", uuid(3).to_string()}}}});
  const auto entry = indexed_project_for_folder("/w/app/src", twin);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->project_id, uuid(2));
  EXPECT_EQ(entry->indexed_at, std::nullopt);
  EXPECT_EQ(entry->indexed_commit, "abc");
  EXPECT_EQ(indexed_project_for_folder("/other", twin), std::nullopt);

  // Looked up as the registry stores its keys: a folder named through a
  // link finds the entry of the link's target.
  const std::string real = fs::canonical(checkout("real")).string();
  fs::create_directory_symlink(real, home / "via-link");
  write_registry({{real, {{"project_id", uuid(4).to_string()}}}});
  const auto linked = indexed_project_for_folder((home / "via-link" / "src").string(), twin);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->project_id, uuid(4));
}

class SearchLocalTwin : public SearchCheckoutLookup {
 protected:
  // A clone bound to `project` in workspace 900, listed in the mappings.
  std::string clone(const std::string& name, const types::Uuid& project, bool bound = true) {
    const std::string folder = fs::canonical(checkout(name)).string();
    if (bound) bindings.bind(folder, project, uuid(900));
    remotes[folder] = "git@git.example.com:team/app.git";
    mappings.push_back({{"path", folder},
                        {"project_id", project.to_string()},
                        {"project_name", name},
                        {"workspace_id", uuid(900).to_string()}});
    write_mappings(mappings);
    return folder;
  }
  nlohmann::json mappings = nlohmann::json::array();
  const std::optional<std::string> url = "https://git.example.com/team/app";
};

TEST_F(SearchLocalTwin, OneBoundCloneIsTheTwinTwoAreAmbiguous) {
  const std::string first = clone("one", uuid(1));
  (void)clone("unbound", uuid(2), false);
  const auto twin_found = find_local_twin_checkout(url, std::string("/remote/machine/app"),
                                                   uuid(900), twin);
  ASSERT_TRUE(twin_found.has_value());
  EXPECT_EQ(twin_found->folder, first);
  EXPECT_EQ(twin_found->project_id, uuid(1));
  EXPECT_EQ(twin_found->project_name, "one");

  (void)clone("two", uuid(3));
  EXPECT_EQ(find_local_twin_checkout(url, std::string("/remote/machine/app"), uuid(900), twin),
            std::nullopt);
}

TEST_F(SearchLocalTwin, ACloneAtOrAroundTheRecordedFolderIsNeverTheTwin) {
  const std::string folder = clone("one", uuid(1));
  EXPECT_EQ(find_local_twin_checkout(url, folder, uuid(900), twin), std::nullopt);
  EXPECT_EQ(find_local_twin_checkout(url, folder + "/sub", uuid(900), twin), std::nullopt);
  EXPECT_EQ(find_local_twin_checkout(url, home.string(), uuid(900), twin), std::nullopt);
  EXPECT_EQ(find_local_twin_checkout(url, std::string("/elsewhere"), uuid(901), twin), std::nullopt)
      << "another workspace";
  EXPECT_EQ(find_local_twin_checkout(std::string("https://git.example.com/team/other"),
                                     std::string("/elsewhere"), uuid(900), twin),
            std::nullopt);
}

TEST_F(SearchLocalTwin, AMappingWithoutAWorkspaceNeverYieldsATwin) {
  const std::string folder = fs::canonical(checkout("one")).string();
  bindings.bind(folder, uuid(1), uuid(900));
  remotes[folder] = "git@git.example.com:team/app.git";
  write_mappings(nlohmann::json{{"mappings", {{{"path", folder}, {"project_id", uuid(1).to_string()}}}}});
  write_registry({{folder, {{"project_id", uuid(1).to_string()}}}});
  EXPECT_EQ(find_local_twin_checkout(url, std::string("/elsewhere"), std::nullopt, twin),
            std::nullopt);
}

class SearchDuplicateRepair : public KeeperTest {};

TEST_F(SearchDuplicateRepair, ASecondRequestWithinTheGateStartsNothing) {
  const std::string first = bound_checkout("first", uuid(1));
  const std::string second = bound_checkout("second", uuid(1));
  IndexKeeperHandle keeper(make_client(), bindings, ingest, &runtime, false);
  request_duplicate_merge_repair(keeper, workspace, uuid(1), uuid(1), first);
  request_duplicate_merge_repair(keeper, uuid(901), uuid(1), uuid(2), first);
  request_duplicate_merge_repair(keeper, workspace, uuid(1), uuid(2), first);
  request_duplicate_merge_repair(keeper, workspace, uuid(1), uuid(2), second);
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (ingest->requests().empty() && steady_clock::now() < deadline) std::this_thread::yield();
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  EXPECT_EQ(ingest->folders(), std::vector<std::string>{first});
}

class SearchOverlayRefresh : public KeeperTest {
 protected:
  ~SearchOverlayRefresh() override {
    runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
    client::reset_local_identities_for_tests();
  }
  std::vector<std::string> started_folders() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (ingest->requests().empty() && steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
    return ingest->folders();
  }
};

std::string local_started_marker(const std::string& folder, const std::string& root) {
  return "[INDEX_CHECKOUT_REFRESH] Refreshing the active checkout overlay at `" + folder +
         "` without replacing the existing checkout rooted at `" + root +
         "`; current canonical results remain usable.";
}

std::string local_queued_marker(const std::string& folder) {
  return "[INDEX_CHECKOUT_REFRESH] The active checkout overlay at `" + folder +
         "` is already queued for a non-destructive refresh; current canonical results remain "
         "usable.";
}

TEST_F(SearchOverlayRefresh, ALocalRepairStartsOncePerMinuteForAnyFolder) {
  const std::string first = bound_checkout("first", uuid(1));
  const std::string second = bound_checkout("second", uuid(2));
  const std::string other = bound_checkout("other", uuid(3));
  IndexKeeperHandle keeper(make_client(), bindings, ingest, &runtime, false);

  // Refusals leave the throttle untouched: no project, a blank folder, a
  // binding that names another project.
  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, std::nullopt, first, "/m/app"),
            std::nullopt);
  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, uuid(1), "  \t", "/m/app"),
            std::nullopt);
  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, uuid(1), other, "/m/app"),
            std::nullopt);

  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, uuid(1), first, "/m/app"),
            local_started_marker(first, "/m/app"));
  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, uuid(2), second, "/m/other"),
            local_queued_marker(second));
  EXPECT_EQ(started_folders(), std::vector<std::string>{first});
}

TEST_F(SearchOverlayRefresh, AFolderNotHereAsksTheSyncBridgeThroughTheService) {
  set_setting("QUORVELANTRIX_INSTALLATION_ID", uuid(77).to_string());
  client::reset_local_identities_for_tests();
  fake.route("POST", "/api/v1/projects/:id/refresh-requests",
             qx::testing::replies::json(R"({"status":"queued"})"));
  IndexKeeperHandle keeper(make_client(), bindings, ingest, &runtime, false);
  const std::string away = "/hosted/elsewhere/app";

  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, std::nullopt, uuid(1), away, "/m/app"),
            std::nullopt)
      << "no workspace known";
  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, uuid(1), away, "/m/app"),
            "[INDEX_CHECKOUT_REFRESH] Hosted MCP asked the registered sync bridge to refresh this "
            "checkout overlay; current canonical results remain usable.");
  EXPECT_EQ(schedule_checkout_overlay_refresh(keeper, workspace, uuid(1), away, "/m/app"),
            "[INDEX_CHECKOUT_REFRESH] This checkout overlay already has a hosted bridge refresh "
            "request in progress; current canonical results remain usable.");

  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(10)));
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  std::vector<qx::testing::RecordedRequest> refreshes;
  for (const auto& r : fake.requests()) {
    if (r.path.ends_with("/refresh-requests")) refreshes.push_back(r);
  }
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].path, "/api/v1/projects/" + uuid(1).to_string() + "/refresh-requests");
  const auto body = nlohmann::json::parse(refreshes[0].body);
  EXPECT_EQ(body["reason"], "search.checkout_scope_refresh");
  EXPECT_EQ(body["expected_scope"]["workspace_id"], workspace.to_string());
  EXPECT_TRUE(ingest->requests().empty());
}

TEST_F(SearchOverlayRefresh, ARefusedHostedRequestIsLoggedWithTheProject) {
  client::reset_local_identities_for_tests();  // no installation identity
  LogCapture log;
  hosted_checkout_refresh_task(make_client(), "relative/folder", uuid(1), workspace);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("debug hosted checkout refresh request failed: ")) << lines[0];
  EXPECT_NE(lines[0].find("project_id=" + uuid(1).to_string()), std::string::npos) << lines[0];
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(SearchOverlayRefresh, ARedirectIsRememberedPerTwinFolder) {
  const std::string twin = checkout("twin");
  IndexKeeperHandle keeper(make_client(), bindings, ingest, &runtime, false);
  remember_local_twin(keeper, {uuid(1), uuid(2), "/m/app", twin});
  remember_local_twin(keeper, {uuid(3), uuid(4), "/m/other", twin});
  const auto found = local_twin_redirect_for(keeper, twin + "/.");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->source_project, uuid(3));
  EXPECT_EQ(found->target_project, uuid(4));
  EXPECT_EQ(local_twin_redirect_for(keeper, checkout("elsewhere")), std::nullopt);
}

}  // namespace
}  // namespace qx::tools::testing
