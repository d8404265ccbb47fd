// Choosing the project of a folder against the fake service's store, with
// real Git checkouts and a scripted terminal: the unattended rules that
// refuse to guess, the menu's entries and order, stale bindings, creation
// (never in a dry run) and the listing's ceiling.
#include "mcp-server/setup/project/project_selection.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <nlohmann/json.hpp>

#include "fake-service/project_store.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ProjectStore;

constexpr std::string_view kSelectionShop = "https://github.com/acme/shop.git";

class ProjectSelection : public ::testing::Test {
 protected:
  // The marks the texts here hold are a UTF-8 locale's.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  // A checkout named `name` whose origin is `remote` (none: no remote).
  fs::path checkout(const std::string& name, std::optional<std::string_view> remote) {
    const fs::path repo = dir.path() / name;
    fs::create_directories(repo);
    qx::testing::run_git(repo, dir.path(), {"init", "-q"});
    if (remote)
      qx::testing::run_git(repo, dir.path(), {"remote", "add", "origin", std::string(*remote)});
    return repo;
  }
  fs::path plain(const std::string& name) {
    const fs::path folder = dir.path() / name;
    fs::create_directories(folder);
    return folder;
  }
  void bind(const fs::path& folder, const json& binding) {
    qx::testing::write_file(folder / ".quorvelantrix" / "config.json", binding.dump());
  }
  std::string add(std::string name, std::optional<std::string> url = std::nullopt) {
    return store->add_project(std::move(name), ws, std::move(url));
  }

  // The selection with stdout captured into `out`.
  Result<std::optional<SelectedProject>, std::string> select(const fs::path& folder,
                                                             ProjectSelectionFlags flags) {
    ::testing::internal::CaptureStdout();
    auto chosen = select_project_for_folder(folder, workspace, client, flags);
    out = ::testing::internal::GetCapturedStdout();
    return chosen;
  }
  static constexpr ProjectSelectionFlags kUnattended{false, true, true};
  static constexpr ProjectSelectionFlags kMenu{true, true, true};

  qx::testing::FakeService fake;
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  qx::testing::TempFolder dir{"qx-select"};
  std::string ws = store->add_workspace("Team");
  SetupWorkspace workspace{ws, "Team"};
  TerminalScript script;
  ScopedScriptedTerminal terminal{script};
  std::string out;
};

constexpr std::string_view kSelectionStale =
    "The project UUID saved in this directory is unavailable or does not match this checkout.";

TEST_F(ProjectSelection, UnattendedTakesOnlyWhatTheRepositoryProves) {
  const fs::path shop = checkout("shop", kSelectionShop);
  // One claimant of the repository wins over any number of same-name
  // projects, bound or not.
  const std::string claimant = add("Storefront", "git@github.com:acme/shop.git");
  add("shop", "https://github.com/acme/elsewhere.git");
  add("SHOP");
  auto chosen = select(shop, kUnattended);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (SelectedProject{claimant, "Storefront"}));

  // A second claimant makes it ambiguous; the ids come in name order.
  const std::string twin = add("shop-copy", "git-remote-v1:github.com/acme/shop");
  auto ambiguous = select(shop, kUnattended);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(), "Multiple projects in workspace " + ws +
                                   " claim repository git-remote-v1:github.com/acme/shop (" + twin +
                                   ", " + claimant +
                                   "). Refusing to create or choose another duplicate during "
                                   "unattended setup; select or merge the canonical project "
                                   "explicitly.");
  EXPECT_TRUE(store->created().empty());
}

TEST_F(ProjectSelection, UnattendedRefusesSameNameLegacyProjectsInACheckout) {
  const fs::path app = checkout("app", "https://gitlab.com/team/app");
  const std::string legacy = add("App");
  auto refused = select(app, kUnattended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Same-name legacy project(s) " + legacy + " in workspace " + ws +
                                 " have no trustworthy repository identity. Refusing to create "
                                 "another project during unattended setup; select the canonical "
                                 "project explicitly once so it can be bound and backfilled.");
  EXPECT_TRUE(store->created().empty());

  // A checkout whose remotes name two repositories has no identity to
  // trust: nothing is chosen or created.
  const fs::path forked = checkout("forked", "https://gitlab.com/team/app");
  qx::testing::run_git(forked, dir.path(),
                       {"remote", "add", "upstream", "https://gitlab.com/other/app"});
  qx::testing::run_git(forked, dir.path(), {"remote", "rename", "origin", "mine"});
  auto unreadable = select(forked, kUnattended);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with(
      "Could not establish a credential-free repository identity for " + forked.string() + ": "))
      << unreadable.error();
  EXPECT_TRUE(store->created().empty());
}

TEST_F(ProjectSelection, UnattendedCreationCarriesTheRepositoryAndNeverRunsDry) {
  // A plain folder: a same-name project does not stop a new one.
  const fs::path notes = plain("notes");
  add("notes");
  {
    set_dry_run_mode(true);
    const DryRunScope dry;
    // The project it would create, with no id yet, for the rest of the
    // preview to plan what the run does with it.
    auto previewed = select(notes, kUnattended);
    ASSERT_TRUE(previewed) << previewed.error();
    EXPECT_EQ(*previewed, (SelectedProject{"", "notes", true}));
    EXPECT_NE(out.find("Would create the project notes in workspace "), std::string::npos) << out;
    EXPECT_TRUE(store->created().empty());
  }
  auto without_create = select(notes, {false, false, false});
  ASSERT_TRUE(without_create) << without_create.error();
  EXPECT_EQ(*without_create, std::nullopt);
  EXPECT_TRUE(store->created().empty());

  auto made = select(notes, kUnattended);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->name, "notes");
  ASSERT_EQ(store->created().size(), 1u);
  EXPECT_FALSE(store->created()[0].contains("repository_url"));
  EXPECT_EQ(store->created()[0]["workspace_id"], ws);

  // In a checkout the new project claims its repository, credentials left out.
  const fs::path shop = checkout("shop", "https://user:secret@github.com/acme/shop");
  auto claimed = select(shop, kUnattended);
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_EQ(store->created().size(), 2u);
  EXPECT_EQ(store->created()[1]["repository_url"], kSelectionShop);
  EXPECT_EQ(store->created()[1]["name"], "shop");
}

TEST_F(ProjectSelection, SavedBindingIsUsedOnlyWhileItFitsTheCheckout) {
  const fs::path shop = checkout("shop", kSelectionShop);
  const std::string root = fs::canonical(shop).string();
  const std::string renamed = add("Storefront");
  const std::string foreign = add("shop", "https://github.com/acme/other.git");
  struct Case {
    const char* label;
    json binding;
    std::optional<std::string> linked;
  };
  const Case cases[] = {
      {"saved name with its root",
       {{"project_id", renamed}, {"project_name", " storefront "}, {"checkout_root", root + "//"}},
       renamed},
      {"saved name without a root",
       {{"project_id", renamed}, {"project_name", "Storefront"}},
       std::nullopt},
      {"another folder's root",
       {{"project_id", renamed}, {"project_name", "Storefront"}, {"checkout_root", root + "-old"}},
       std::nullopt},
      {"upper-case id",
       {{"project_id", types::unicode_uppercase(renamed)},
        {"project_name", "Storefront"},
        {"checkout_root", root}},
       std::nullopt},
      {"project of another repository",
       {{"project_id", foreign}, {"checkout_root", root}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    bind(shop, c.binding);
    auto chosen = select(shop, {false, false, false});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen ? std::optional((*chosen)->id) : std::nullopt, c.linked);
    EXPECT_EQ(out.find(kSelectionStale) != std::string::npos, !c.linked);
  }
  // A broken binding file counts as none: no warning, no error.
  qx::testing::write_file(shop / ".quorvelantrix" / "config.json", "{not json");
  auto unbound = select(shop, {false, false, false});
  ASSERT_TRUE(unbound) << unbound.error();
  EXPECT_EQ(out.find(kSelectionStale), std::string::npos);
}

TEST_F(ProjectSelection, MenuOffersEachProjectOnceInItsPlace) {
  const fs::path shop = checkout("shop", kSelectionShop);
  const std::string beta = add("beta");
  const std::string alpha_upper = add("Alpha");
  const std::string alpha = add("alpha");
  const std::string linked = add("shop", std::string(kSelectionShop));
  bind(shop, {{"project_id", linked}, {"checkout_root", fs::canonical(shop).string()}});

  script.keys = {Key{KeyKind::Down, {}}, Key{KeyKind::Enter, {}}};
  auto chosen = select(shop, kMenu);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(*chosen, (SelectedProject{alpha_upper, "Alpha"}));
  EXPECT_NE(out.find("Project Selection"), std::string::npos);
  EXPECT_NE(out.find("  Workspace: Team"), std::string::npos);

  const std::vector<std::string> labels = {
      "Use currently linked project: shop (" + linked + ")",
      "Use existing project: Alpha (" + alpha_upper + ")",
      "Use existing project: alpha (" + alpha + ")",
      "Use existing project: beta (" + beta + ")",
      "Create new project: shop",
      "Skip project selection",
  };
  std::size_t at = 0;
  for (const auto& label : labels) {
    const std::size_t found = script.drawn.find(label);
    ASSERT_NE(found, std::string::npos) << label;
    EXPECT_GE(found, at) << label;
    at = found;
  }
  // The linked project is also the repository's: offered once only.
  EXPECT_EQ(script.drawn.find("matching this Git repository"), std::string::npos);
  EXPECT_EQ(script.drawn.find("Use existing project: shop"), std::string::npos);
}

TEST_F(ProjectSelection, MenuCreationSkipAndFailures) {
  const fs::path notes = plain("notes");
  add("Notes");
  add("NOTES");
  // Two same-name projects: no single folder-name entry. Entries: the two
  // projects, create, skip.
  const Key down{KeyKind::Down, {}};
  const Key enter{KeyKind::Enter, {}};
  script.keys = {down, down, down, enter};
  auto skipped = select(notes, kMenu);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, std::nullopt);
  EXPECT_EQ(script.drawn.find("matching this folder name"), std::string::npos);

  {
    set_dry_run_mode(true);
    const DryRunScope dry;
    script.keys = {down, down, enter};
    auto refused = select(notes, kMenu);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Dry-run refused to create a server-side project. Create or select it first, then "
              "re-run the preview.");
  }
  script.keys = {down, down, enter};
  auto made = select(notes, kMenu);
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  EXPECT_EQ((*made)->name, "notes");
  EXPECT_EQ(store->created().size(), 1u);

  set_prompt_terminal_opener([]() -> Result<std::unique_ptr<PromptTerminal>, std::string> {
    return err("not a terminal");
  });
  auto no_terminal = select(notes, kMenu);
  ASSERT_FALSE(no_terminal);
  EXPECT_EQ(no_terminal.error(), "not a terminal");

  // Without a workspace nothing is listed; only the menu's caller is told.
  fake.clear_requests();
  ::testing::internal::CaptureStdout();
  auto none = select_project_for_folder(notes, std::nullopt, client, kMenu);
  out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(out, "\u2139  Select a workspace first before linking a project.\n");
  EXPECT_EQ(fake.request_count(), 0u);
}

// `count` distinct projects of page `page`, with the paging facts given.
json selection_page(int page, int count, const json& facts = json::object()) {
  json items = json::array();
  for (int i = 0; i < count; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%06d%06d", page, i);
    items.push_back({{"id", id}, {"name", "p" + std::to_string(page) + "-" + std::to_string(i)}});
  }
  json body = facts;
  body["items"] = std::move(items);
  return body;
}

TEST_F(ProjectSelection, ListingStopsAtItsCeiling) {
  const fs::path notes = plain("notes");
  // A service that never runs out of projects: every page full and new.
  fake.route("GET", "/api/v1/projects", [](const qx::testing::RecordedRequest& request) {
    int page = 0;
    for (const auto& [name, value] : qx::testing::query_pairs(request.query)) {
      if (name == "page") page = std::stoi(value);
    }
    return qx::testing::replies::json(selection_page(page, 200, {{"has_next", true}}).dump());
  });
  auto refused = select(notes, kUnattended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Project selection exceeded 100,000 projects; narrow the workspace or pass an "
            "explicit project binding.");
  EXPECT_EQ(fake.request_count(), 500u);
  const auto last = fake.requests().back();
  EXPECT_EQ(last.query, "workspace_id=" + ws + "&page=500&page_size=200");
}

TEST_F(ProjectSelection, ListingEndsWhereTheServiceSaysEvenWhenItIgnoresPaging) {
  // Each service answers every page request with the same page.
  struct Case {
    std::string_view what;
    json page;
    std::size_t requests;
  };
  const Case cases[] = {
      {"a full page that says no page follows", selection_page(1, 200, {{"has_next", false}}), 1},
      {"a short page without paging facts", selection_page(1, 3), 1},
      {"a page whose reported size it fills, then the same page",
       selection_page(1, 2, {{"per_page", 2}}), 2},
      {"a full page that claims more, then the same page",
       selection_page(1, 200, {{"has_next", true}}), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.clear_requests();
    fake.route("GET", "/api/v1/projects", qx::testing::replies::json(c.page.dump()));
    auto chosen = select(plain("notes"), {.interactive = false, .allow_create = false});
    ASSERT_TRUE(chosen) << chosen.error();
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), c.requests);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].query,
                "workspace_id=" + ws + "&page=" + std::to_string(i + 1) + "&page_size=200");
    }
  }
}

TEST(WorkspaceBinding, NeedsAnIdAndNamesAMissingName) {
  EXPECT_EQ(workspace_binding_from_config(std::nullopt, "Team"), std::nullopt);
  EXPECT_EQ(workspace_binding_from_config("ws", std::nullopt),
            (SetupWorkspace{"ws", "Current workspace"}));
  EXPECT_EQ(workspace_binding_from_config("ws", ""), (SetupWorkspace{"ws", ""}));
}

}  // namespace
}  // namespace qx::server::setup
