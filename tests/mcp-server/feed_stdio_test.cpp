// The feed tool through the built executable over stdio: a post and a read
// of the items it joined reach the service as the agent asked, in the
// server's own process with its runtime, and a refusal sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/feed_store.hpp"
#include "fake-service/tool_domain_routes.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kFeedStdioFeed = "f0f0f0f0-0000-4000-8000-0000000000e5";

class FeedStdioTest : public ::testing::Test {
 protected:
  // The default answers first; a store of this test's own then takes the
  // feed routes over.
  FeedStdioTest()
      : controls(qx::testing::install_tool_domain_routes(fake)), feeds(qx::testing::FeedStore::install(fake)) {
    feeds->seed_feed({{"id", kFeedStdioFeed}, {"name", "Release notes"}, {"latest_sequence", 0}});
  }

  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::AccountReadinessControls> controls;
  std::shared_ptr<qx::testing::FeedStore> feeds;
  qx::testing::TempFolder home{"qx-feed-stdio"};
};

TEST_F(FeedStdioTest, APostItsItemsAndARefusalReachTheAgent) {
  const auto results = call_tools(
      {{"feed", {{"action", "post"}, {"feed_id", kFeedStdioFeed}, {"title", " Cut 1.4 "}, {"content", "Tagged."}}},
       {"feed", {{"action", "items"}, {"feed_id", kFeedStdioFeed}, {"view", "POSTS"}}},
       {"feed", {{"action", "sources"}, {"feed_id", kFeedStdioFeed}, {"source_key", ".."}}}},
      service_env(home.path().string(), fake.base_url()));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].value("isError", false), false) << results[0].dump();
  EXPECT_EQ(results[1].value("isError", false), false) << results[1].dump();
  // The page came back with the post, the feed's own record beside it.
  EXPECT_THAT(first_text(results[1]), HasSubstr("Cut 1.4"));
  EXPECT_THAT(first_text(results[1]), HasSubstr("Release notes"));
  EXPECT_EQ(results[2].value("isError", false), true);
  EXPECT_THAT(first_text(results[2]), HasSubstr("source_key must look like <workspace_uuid>:<project_uuid or ->"));

  std::size_t item_reads = 0;
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.path.find("/sources"), std::string::npos) << r.target;
    if (r.path.ends_with("/items")) {
      ++item_reads;
      EXPECT_EQ(r.query, "view=posts&limit=20");
    }
  }
  EXPECT_EQ(item_reads, 1u);
  EXPECT_EQ(feeds->items(kFeedStdioFeed).size(), 1u);
}

}  // namespace
}  // namespace qx::server::testing
