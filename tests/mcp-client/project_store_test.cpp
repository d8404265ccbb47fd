// The fake service's workspace and project store through the real client
// calls: listings paged and filtered as the service pages them, creation
// adding a listed project, and the project records of the ingest and
// search fakes answering from the store.
#include "fake-service/project_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/projects.hpp"
#include "mcp-client/calls/workspaces.hpp"

namespace qx::testing {
namespace {

using types::Uuid;

class ProjectStoreTest : public ClientFixture {
 protected:
  // The base class is built before this member, so fake exists by the time the store adds its
  // routes to it.
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
};

// Keeps the order of the listing, so a comparison of names also checks the order.
std::vector<std::string> names_of(const std::vector<client::Project>& projects) {
  std::vector<std::string> out;
  for (const auto& p : projects) out.push_back(p.name);
  return out;
}

TEST_F(ProjectStoreTest, ListingsArePagedPerWorkspace) {
  const std::string team = store->add_workspace("Team");
  const std::string solo = store->add_workspace("Solo");
  std::vector<std::string> expected;
  // Indexes 0, 10, 20, 30 and 40 also add a project to the other workspace. Those five must not
  // show up in the team's pages or in its total of 45.
  for (int i = 0; i < 45; ++i) {
    expected.push_back("p" + std::to_string(i));
    store->add_project(expected.back(), team);
    if (i % 10 == 0) store->add_project("other", solo);
  }
  auto c = make_client();
  const auto ws = Uuid::parse(team).value();

  struct Case {
    std::int64_t page;
    std::size_t items;
    bool has_next;
  };
  // 45 projects in pages of 20 give 20, 20 and 5. A page past the end is an empty success that
  // still reports the total, not an error.
  for (const Case k : {Case{1, 20, true}, Case{2, 20, true}, Case{3, 5, false}, Case{4, 0, false}}) {
    SCOPED_TRACE(k.page);
    auto page = client::list_projects_page(c, ws, k.page, 20);
    ASSERT_TRUE(page) << types::to_string(page.error());
    EXPECT_EQ(page->items.size(), k.items);
    EXPECT_EQ(page->total, 45);
    EXPECT_EQ(page->has_next, k.has_next);
    // Page 4 has no first item, and its index (4 - 1) * 20 = 60 would lie outside the 45 expected
    // names. Page 3 starts at index 40, which is p40.
    if (k.items > 0) {
      EXPECT_EQ(page->items[0].name, expected[(k.page - 1) * 20]);
    }
  }
  auto all = client::list_all_projects(c, ws, 7, 1000);
  ASSERT_TRUE(all) << types::to_string(all.error());
  // The joined pages must give each team project once, in the order of creation, with no "other"
  // among them.
  EXPECT_EQ(names_of(*all), expected);

  // Pages count from 1, so page 0 is refused with status 422, and the error text seen by the
  // caller carries that number.
  auto refused = client::list_projects_page(c, ws, 0, 20);
  ASSERT_FALSE(refused);
  EXPECT_NE(types::to_string(refused.error()).find("422"), std::string::npos);

  // With neither page nor size given, both workspaces arrive at once, in the order they were
  // added.
  auto first = client::list_workspaces_page(c, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << types::to_string(first.error());
  ASSERT_EQ(first->items.size(), 2u);
  EXPECT_EQ(first->items[0].name, "Team");
  // Page 2 with one item per page skips Team and leaves Solo.
  auto second = client::list_workspaces_page(c, 2, 1);
  ASSERT_TRUE(second) << types::to_string(second.error());
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items[0].id.to_string(), solo);
}

TEST_F(ProjectStoreTest, CreatedProjectsAreListedAndLookedUp) {
  const std::string ws = store->add_workspace("Team");
  auto ingest = IngestService::install(fake);
  // This workspace belongs to the ingest fake's fixed reply. It differs from the stored one, so
  // the lookups below show which source answered.
  ingest->set_project_workspace("77777777-7777-4777-8777-777777777777");
  auto c = make_client();

  client::ProjectCreation creation;
  creation.name = "shop";
  creation.workspace_id = Uuid::parse(ws).value();
  creation.repository_url = "https://github.com/acme/shop.git";
  auto made = client::create_project<client::Project>(c, creation);
  ASSERT_TRUE(made) << types::to_string(made.error());
  EXPECT_EQ(made->name, "shop");
  // The store also keeps the creation requests, which lets the test check what the client sent
  // apart from what it got back.
  ASSERT_EQ(store->created().size(), 1u);
  EXPECT_EQ(store->created()[0]["repository_url"], "https://github.com/acme/shop.git");
  EXPECT_EQ(store->created()[0]["workspace_id"], ws);

  auto listed = client::list_projects_page(c, creation.workspace_id, 1, 200);
  ASSERT_TRUE(listed) << types::to_string(listed.error());
  ASSERT_EQ(listed->items.size(), 1u);
  // The listing must return the id handed out at creation, which shows that both calls work on the
  // same stored record.
  EXPECT_EQ(listed->items[0].id, made->id);
  EXPECT_EQ(listed->items[0].repository_url, "https://github.com/acme/shop.git");

  // The ingest fake's project record comes from the store for a stored
  // project and stays its fixed reply for any other.
  auto stored = client::get_project(c, made->id);
  ASSERT_TRUE(stored) << types::to_string(stored.error());
  EXPECT_EQ(stored->name, "shop");
  EXPECT_EQ(stored->workspace_id, creation.workspace_id);
  // An id the store has not handed out, so the lookup falls through to the fixed record.
  const auto unknown = Uuid::parse("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d").value();
  auto fixed = client::get_project(c, unknown);
  ASSERT_TRUE(fixed) << types::to_string(fixed.error());
  EXPECT_EQ(fixed->name, "project");
  EXPECT_EQ(fixed->workspace_id->to_string(), "77777777-7777-4777-8777-777777777777");

  // The search fake, installed later, answers the same way.
  SearchService::install(fake);
  // The same two lookups are repeated because the newly installed fake now answers this route, and
  // it must consult the store first too.
  auto searched = client::get_project(c, made->id);
  ASSERT_TRUE(searched) << types::to_string(searched.error());
  EXPECT_EQ(searched->name, "shop");
  auto searched_fixed = client::get_project(c, unknown);
  ASSERT_TRUE(searched_fixed) << types::to_string(searched_fixed.error());
  EXPECT_EQ(searched_fixed->name, "project");
  // The ingest fake's fixed record had a workspace and this one has none, which proves that the
  // search fake gave the answer.
  EXPECT_EQ(searched_fixed->workspace_id, std::nullopt);

  // An empty name makes the creation fail, and the store must still hold just the one project made
  // above.
  creation.name.clear();
  auto nameless = client::create_project<client::Project>(c, creation);
  EXPECT_FALSE(nameless);
  EXPECT_EQ(store->projects().size(), 1u);
}

}  // namespace
}  // namespace qx::testing
