/*
 * Exercises the ways a search reply is mended from the local checkout: probing paths, dropping
 * rows whose files are gone, and searching file contents when the service found nothing. The
 * filesystem tests share a temporary tree with ways out of it, because a path counts only if it
 * resolves inside the root. The content search takes two calls in order: the launch leaves a task
 * in the run's enrichment state, and the join merges its rows into the reply. The other tests
 * check decisions that need no files, such as index state, escalation order and exact-path repair.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/search/followups/late_joins.hpp"
#include "mcp-tools/domains/search/followups/local_repair.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-tools/search/local_search/local_tree.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;

// A checkout with one file, a sibling folder outside it and a link that
// leads out of the checkout.
class RepairCheckout : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and tests out of each other's trees. The
    // removal below clears anything left behind under the same name.
    base_ = fs::temp_directory_path() /
            ("reply_repair_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "checkout";
    // The folders must exist first, since an ofstream does not create them and would fail without
    // a word.
    fs::create_directories(root_ / "src");
    fs::create_directories(base_ / "outside");
    std::ofstream(root_ / "src" / "lib.rs") << "fn main() {}\n";
    std::ofstream(base_ / "outside" / "secret.rs") << "secret\n";
    // By its text a path through this link lies inside the checkout, so only resolving the link
    // shows that it leads out.
    fs::create_directory_symlink(base_ / "outside", root_ / "escape");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path root_;
};

TEST_F(RepairCheckout, ProbeFindsOnlyPathsInsideTheCheckout) {
  const auto probe = probe_local_path("src/lib.rs", root_);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->display_path, "src/lib.rs");
  EXPECT_FALSE(probe->is_directory);
  EXPECT_TRUE(probe->modified_at.has_value());
  EXPECT_TRUE(probe_local_path("src", root_)->is_directory);

  // The first four name a file that exists, so they are refused for where they lead and not for
  // being absent. The third even begins with the root, which a plain prefix comparison would
  // accept. Only the last is refused because the file is missing.
  const std::vector<std::string> outside = {"../outside/secret.rs",
                                            (base_ / "outside" / "secret.rs").string(),
                                            root_.string() + "/../outside/secret.rs",
                                            "escape/secret.rs", "src/missing.rs"};
  for (const auto& path : outside) {
    EXPECT_FALSE(probe_local_path(path, root_).has_value()) << path;
  }
  // Without a root there is nothing to resolve against, so even a good relative path yields no
  // probe.
  EXPECT_FALSE(probe_local_path("src/lib.rs", std::nullopt).has_value());
  // An absolute path inside the checkout is fine.
  EXPECT_TRUE(probe_local_path((root_ / "src" / "lib.rs").string(), root_).has_value());
}

TEST_F(RepairCheckout, MissingFilesAreRemovedOnlyWhenTheyLieInside) {
  std::vector<client::SearchResult> results(4);
  results[0].file_path = "src/lib.rs";
  results[1].file_path = "src/gone.rs";
  results[2].file_path = "../outside/nowhere.rs";
  results[3].id = "no-path";
  // Only src/gone.rs goes: it would lie inside the checkout and is not there. A path outside
  // cannot be judged and a row without a path has nothing to check, so both stay. That leaves 3
  // rows, with the outside path moved from index 2 to 1.
  EXPECT_EQ(remove_missing_file_results(results, root_), 1u);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].file_path, "../outside/nowhere.rs");
}

// An empty pattern search falls back to the content of the files, not to
// their paths; the code query is found as written.
TEST_F(RepairCheckout, EmptySearchEndsInALocalContentSearch) {
  qx::testing::RuntimeScope runtime;
  qx::testing::FakeService fake;
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  config.api_key = "test-key";
  const client::McpClient api = client::new_mcp_client(config).value();
  const SearchToolContext context{api, nullptr, nullptr, nullptr, {}, nullptr};
  // A second file without the query text, so that exactly one row proves the contents were
  // matched.
  std::ofstream(root_ / "src" / "notes.txt") << "no code here\n";

  for (const SearchMode mode : {SearchMode::pattern, SearchMode::hybrid}) {
    SCOPED_TRACE(search_mode_label(mode));
    SearchInput input;
    input.query = "main(";
    SearchRun run(std::move(input), SearchClock::now(), std::nullopt, context);
    run.reply.served.emplace();
    run.reply.served->executed_mode = mode;
    run.reply.served->response.total = 0;
    run.reply.target_folder = root_;
    run.reply.no_results = true;
    launch_empty_result_search(run);
    join_last_resort_search(run.reply, run.enrichment);

    const auto& rows = run.reply.served->response.results;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file_path, "src/lib.rs");
    EXPECT_EQ(rows[0].start_line, 1);
    ASSERT_TRUE(rows[0].content.has_value());
    EXPECT_TRUE(rows[0].content->starts_with("fn main() {}")) << *rows[0].content;
    EXPECT_FALSE(run.reply.no_hits);
    EXPECT_FALSE(run.enrichment.local_enrichment_failure.has_value());
  }

  // The local enrichment already found the file: no second search for it.
  SearchInput input;
  input.query = "main(";
  SearchRun run(std::move(input), SearchClock::now(), std::nullopt, context);
  run.reply.served.emplace();
  // The total is still 0 and no_results is still set, so it is the row added below that holds back
  // the search.
  run.reply.served->response.total = 0;
  client::SearchResult enriched;
  enriched.file_path = "src/lib.rs";
  run.reply.served->response.results.push_back(enriched);
  run.reply.target_folder = root_;
  run.reply.no_results = true;
  launch_empty_result_search(run);
  EXPECT_FALSE(run.enrichment.last_resort_task.valid());
}

// The defaults describe a trusted index, with matching scope and no drift, so a case names only
// what departs from that.
LocalIndexTrust trust_of(std::string freshness, bool scope_matches = true, bool drift = false) {
  LocalIndexTrust trust;
  trust.freshness = std::move(freshness);
  trust.scope_matches = scope_matches;
  trust.drift = drift;
  return trust;
}

TEST(ReplyLocalRepair, IndexStateFollowsTrustedLocalFreshness) {
  struct Case {
    std::string state;
    LocalIndexTrust trust;
    std::string expected;
  };
  // Fresh and recent lift an unfinished state to ready, while stale and aging turn it into stale.
  // Missing says nothing, and a state that is already ready is not lowered. In the last two cases
  // a scope mismatch or drift withdraws the trust, so even fresh changes nothing.
  const std::vector<Case> cases = {
      {"partial", trust_of("fresh"), "ready"},
      {"indexing", trust_of("recent"), "ready"},
      {"committing", trust_of("stale"), "stale"},
      {"partial", trust_of("aging"), "stale"},
      {"partial", trust_of("missing"), "partial"},
      {"ready", trust_of("stale"), "ready"},
      {"partial", trust_of("fresh", false), "partial"},
      {"partial", trust_of("fresh", true, true), "partial"},
  };
  for (const auto& c : cases) {
    client::SearchResponse response;
    response.project_index_state = c.state;
    normalize_index_state(response, c.trust);
    EXPECT_EQ(response.project_index_state, c.expected) << c.state << "/" << c.trust.freshness;
  }
}

TEST(ReplyLocalRepair, EscalationAndExactPathRepair) {
  // The order is part of the result, since escalation stops at the first mode that finds
  // something.
  EXPECT_EQ(escalation_modes(SearchMode::semantic),
            (std::vector<SearchMode>{SearchMode::hybrid, SearchMode::keyword}));
  EXPECT_EQ(escalation_modes(SearchMode::exhaustive),
            (std::vector<SearchMode>{SearchMode::keyword, SearchMode::hybrid}));
  EXPECT_TRUE(escalation_modes(SearchMode::team).empty());

  // The calls below vary this one. Either leading flag set to true, or the last set to false,
  // blocks the repair. A fresh index needs none unless its scope does not match.
  EXPECT_TRUE(exact_path_repair_due(false, false, true, trust_of("stale"), true));
  EXPECT_TRUE(exact_path_repair_due(false, false, true, trust_of("missing"), true));
  EXPECT_FALSE(exact_path_repair_due(false, false, true, trust_of("fresh"), true));
  EXPECT_TRUE(exact_path_repair_due(false, false, true, trust_of("fresh", false), true));
  EXPECT_FALSE(exact_path_repair_due(true, false, true, trust_of("stale"), true));
  EXPECT_FALSE(exact_path_repair_due(false, true, true, trust_of("stale"), true));
  EXPECT_FALSE(exact_path_repair_due(false, false, true, trust_of("stale"), false));
  EXPECT_EQ(exact_path_repair_note("/w/app/src/lib.rs", "/w/app"),
            "Detected index drift for local path `/w/app/src/lib.rs`; scheduled a "
            "checkout-validated exact-path repair on `/w/app`. Retry this search shortly.");
}

}  // namespace
}  // namespace qx::tools
