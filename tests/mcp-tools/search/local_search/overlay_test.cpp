// The working-tree overlay: snippets refreshed from files inside the
// checkout only, the local search inputs, the bounded wait, the filters and
// the small scope helpers.
#include "mcp-tools/domains/search/local_search/overlay.hpp"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-tools/search/local_search/local_tree.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/gate.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::LocalTree;

// Builds results as the index would return them, each with the text "indexed", so a refreshed
// snippet is easy to tell from one left alone. `refresh` rewrites a list in place from the
// fixture's checkout and returns how many snippets changed. The tests after it need no files and
// cover the filters, the scope checks and the quoting. The last one starts searches on a real
// runtime and joins them.
SearchResult hit(std::string path, std::optional<std::int64_t> start_line = std::nullopt) {
  SearchResult r;
  // Copied before the move on the next line, which may leave `path` empty.
  r.id = path;
  r.file_path = std::move(path);
  r.start_line = start_line;
  r.content = "indexed";
  return r;
}

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string numbered;
    for (int i = 1; i <= 20; ++i) numbered += "line " + std::to_string(i) + "\n";
    tree.file("src/numbered.txt", numbered);
    tree.file("src/config.rs", "a\nb\nfn parse_config() {}\nc\n");
    // One file at the size limit and one a byte above it: the first is read, the second is not.
    tree.file("big/exact.txt", std::string(kLocalSearchMaxFileBytes, 'x'));
    tree.file("big/over.txt", std::string(kLocalSearchMaxFileBytes + 1, 'x'));
    tree.file("bad.txt", "\xff\xfe");
    // Holds the word the tests search for, so a read outside the checkout would show up as a
    // changed snippet.
    LocalTree::write(tree.outside() / "secret.txt", "parse_config secret\n");
    // One link leaves the checkout and the next stays inside it, so the tests can tell a check of
    // the target from a ban on links.
    tree.link("escape.txt", tree.outside() / "secret.txt");
    tree.link("inner.txt", tree.root() / "src/config.rs");
  }
  std::size_t refresh(std::vector<SearchResult>& results, std::string_view query, std::size_t context = 0) {
    return refresh_snippets_from_working_tree(results, tree.root().string(), query, context, 50);
  }
  LocalTree tree;
};

TEST_F(OverlayTest, RefreshesFromTheWorkingTree) {
  std::vector<SearchResult> results{hit("src/config.rs"), hit("src/numbered.txt", 10), hit("src/numbered.txt")};
  EXPECT_EQ(refresh(results, "parse_config", 1), 3u);
  EXPECT_EQ(results[0].content, "b\nfn parse_config() {}\nc");
  EXPECT_EQ(results[0].start_line, 3);  // set from the matching line
  EXPECT_EQ(results[0].origin, "local_overlay_filesystem");
  EXPECT_EQ(results[0].metadata->get(),
            json::parse(R"({"snippet_source":"local_overlay_filesystem","source":"local_working_tree"})"));
  // No token of the query in the file: around the indexed line.
  EXPECT_EQ(results[1].content, "line 9\nline 10\nline 11");
  EXPECT_EQ(results[1].start_line, 10);
  EXPECT_EQ(results[2].content, "line 1\nline 2");
  EXPECT_EQ(results[2].start_line, 1);
}

TEST_F(OverlayTest, SameSnippetIsNotCountedButStillMarked) {
  std::vector<SearchResult> results{hit("src/config.rs")};
  // Exactly the text the refresh will read, so nothing changes and the count stays 0, but the
  // origin and the metadata are still written.
  results[0].content = "fn parse_config() {}";
  // Metadata that is not an object cannot take keys, so an object replaces it.
  results[0].metadata = json("a string");
  EXPECT_EQ(refresh(results, "parse_config"), 0u);
  EXPECT_EQ(results[0].origin, "local_overlay_filesystem");
  EXPECT_EQ(results[0].metadata->get(),
            json::parse(R"({"snippet_source":"local_overlay_filesystem","source":"local_working_tree"})"));
}

TEST_F(OverlayTest, LeavesAloneWhatItMustNotRead) {
  // The path names a readable file that another test refreshes, so the breadcrumb alone keeps this
  // result as it is.
  SearchResult memory = hit("src/config.rs");
  memory.breadcrumb = "memory_event/123";
  std::vector<SearchResult> results{
      hit("big/over.txt"),
      hit("bad.txt"),
      hit("src"),                                         // a folder
      hit("../outside/secret.txt"),                       // a parent step
      hit((tree.outside() / "secret.txt").string()),      // absolute, outside
      hit(tree.root().string() + "/../outside/secret.txt"),  // absolute, under the root's text only
      hit(tree.root().string() + "-other/secret.txt"),     // the root's text, another folder
      hit("escape.txt"),                                  // a link out of the checkout
      hit("web/dist/app.js"),
      memory,
  };
  EXPECT_EQ(refresh(results, "parse_config"), 0u);
  for (const auto& r : results) {
    EXPECT_EQ(r.content, "indexed") << *r.file_path;
    // Not marked either, unlike a file that was read and gave the same snippet.
    EXPECT_FALSE(r.origin.has_value()) << *r.file_path;
  }

  // The counterparts that must be read: a file of exactly the limit, a link whose target is in the
  // checkout, and an absolute path under the root with a line suffix.
  std::vector<SearchResult> inside{hit("big/exact.txt"), hit("inner.txt"),
                                   hit((tree.root() / "src/config.rs").string() + ":3")};
  EXPECT_EQ(refresh(inside, "parse_config"), 3u);
  EXPECT_EQ(inside[1].content, "fn parse_config() {}");
}

TEST(OverlayInputs, ExtensionSetAndKnownPaths) {
  using Set = std::set<std::string, std::less<>>;
  // Spaces and leading dots go and the rest is put in lower case, so ".TS" becomes "ts". Nothing
  // is left of "...", and it is dropped.
  EXPECT_EQ(file_extension_set(std::vector<std::string>{".TS", "..js", "...", " rs "}), (Set{"js", "rs", "ts"}));
  // When no entry is left the answer is no filter, not an empty set.
  EXPECT_EQ(file_extension_set(std::vector<std::string>{"", "."}), std::nullopt);
  EXPECT_EQ(file_extension_set(std::nullopt), std::nullopt);
  SearchResult no_path;
  EXPECT_EQ(result_file_path_set({hit("a"), no_path, hit("b"), hit("a")}), (Set{"a", "b"}));
}

TEST(OverlayScope, FolderMatchesIndexedRoot) {
  const auto p = types::Uuid::parse("22222222-2222-4222-8222-222222222222").value();
  const auto q = types::Uuid::parse("33333333-3333-4333-8333-333333333333").value();
  // The last folder names match although case, '_' against '-' and the closing slash differ. The
  // next call changes just the flag, and the names no longer suffice.
  EXPECT_TRUE(local_folder_matches_indexed_root("/build/my_app/", "/work/My-App", std::nullopt, true, p, std::nullopt,
                                                std::nullopt));
  EXPECT_FALSE(local_folder_matches_indexed_root("/build/my_app/", "/work/My-App", std::nullopt, false, p,
                                                 std::nullopt, std::nullopt));
  // The folders have nothing in common and `q` differs from `p`, so the match comes from the last
  // id, which equals the first.
  EXPECT_TRUE(local_folder_matches_indexed_root("/a", "/b", std::nullopt, true, p, q, p));
  EXPECT_TRUE(local_folder_matches_indexed_root("/a", "/work/billing", "Billing", true, p, q, std::nullopt));
  EXPECT_FALSE(local_folder_matches_indexed_root("/a", "/work/billing", "Ledger", true, p, q, std::nullopt));
  // "///" has no last component, so there is no folder name to compare.
  EXPECT_FALSE(local_folder_matches_indexed_root("/a", "///", "x", true, p, std::nullopt, std::nullopt));
}

TEST(OverlayScope, WarnOnceAndSuffixAndUnquoting) {
  const auto p = types::Uuid::parse("44444444-4444-4444-8444-444444444444").value();
  // What was warned about is remembered beyond the call, so this folder must not be used with the
  // same id elsewhere in the program. A missing id counts as a key of its own.
  EXPECT_TRUE(warn_once_index_scope(p, "/indexed", "/local-overlay-test"));
  EXPECT_FALSE(warn_once_index_scope(p, "/indexed", "/local-overlay-test"));
  EXPECT_TRUE(warn_once_index_scope(std::nullopt, "/indexed", "/local-overlay-test"));
  EXPECT_EQ(project_name_suffix("api"), " (project `api`)");
  EXPECT_EQ(project_name_suffix(std::nullopt), std::nullopt);
  EXPECT_EQ(unquoted_query("  \"parse config\" "), "parse config");
  // Trimmed again inside the quotes; the next case keeps its quotes because they are not a pair.
  EXPECT_EQ(unquoted_query("` spaced `"), "spaced");
  EXPECT_EQ(unquoted_query("\"left'"), "\"left'");
}

TEST(OverlayTasks, PathSearchTaskAndBoundedWait) {
  // Declared before the runtime, so it is destroyed after it: the runtime waits for its tasks
  // first, and the folder they read is still there.
  LocalTree tree;
  tree.file("src/main.rs", "");
  qx::testing::RuntimeScope scope;
  auto& runtime = scope.runtime();
  LocalSearchRequest request;
  request.query = "*.rs";
  request.root = tree.root().string();
  request.mode = SearchMode::pattern;
  auto task = start_local_search_task(request);
  auto outcome = join_local_search(task);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->results.size(), 1u);
  EXPECT_EQ(outcome->results[0].file_path, "src/main.rs");
  // Joining takes the result out of the task, so it can be joined once.
  EXPECT_FALSE(task.valid());

  // Shared with the task, which may start only after this test has ended.
  auto release = std::make_shared<qx::testing::Gate>();
  LocalSearchTask stuck = runtime.spawn_blocking([release] {
    release->wait_for();
    return LocalSearchOutcome{};
  });
  // The gate is still closed, so the wait runs out and the caller goes on without an outcome.
  EXPECT_FALSE(join_local_search(stuck, std::chrono::milliseconds(50)).has_value());
  // Lets the task end; otherwise the scope could be held up at shutdown by a blocked thread.
  release->open();

  // An exception in the task reaches the caller as a missing outcome and is not thrown again.
  LocalSearchTask failing = runtime.spawn_blocking([]() -> LocalSearchOutcome { throw std::runtime_error("x"); });
  EXPECT_FALSE(join_local_search(failing).has_value());
}

}  // namespace
}  // namespace qx::tools
