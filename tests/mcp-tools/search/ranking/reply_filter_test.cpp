/*
 * Runs the reply filter over hand-built served replies and checks what it removes, how it updates
 * the totals and which note it leaves for the reader. Each test wraps results in a reply state,
 * pairs it with filter inputs and calls the filter once per state, which changes that state in
 * place. The cases cover memory-only hits, build artifacts, mirrored duplicates and paths that
 * leave the checkout.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/ranking/result_filter.hpp"

namespace qx::tools {
namespace {

client::SearchResult filter_hit(std::string path, std::optional<std::string> breadcrumb = {}) {
  client::SearchResult r;
  // The id copies the path before the next line moves it away; swapping the two would leave the id
  // with a moved-from string.
  r.id = path;
  r.file_path = std::move(path);
  r.breadcrumb = std::move(breadcrumb);
  return r;
}

ResultFilterInputs filter_inputs(std::string_view query, bool include_memory = false) {
  ResultFilterInputs in;
  in.query = query;
  in.include_memory = include_memory;
  return in;
}

SearchReplyState served_with(std::vector<client::SearchResult> results) {
  SearchReplyState state;
  state.served = ServedResponse{};
  state.served->response.results = std::move(results);
  // The size is read from the stored list, since the parameter has already been moved from.
  state.served->response.total = static_cast<std::int64_t>(state.served->response.results.size());
  return state;
}

TEST(ReplyFilter, MemoryOnlyResultsAreSuppressedUnlessAskedFor) {
  std::vector<client::SearchResult> results;
  for (int i = 0; i < 10; ++i) {
    results.push_back(
        filter_hit("src/f" + std::to_string(i) + ".rs",
                   i < 3 ? std::optional<std::string>("memory_event/abc") : std::nullopt));
  }
  // The list is passed by copy, so the same ten hits can serve the second state below.
  auto state = served_with(results);
  filter_served_results(state, filter_inputs("retry budget"));
  EXPECT_EQ(state.served->response.results.size(), 7u);
  EXPECT_EQ(state.served->response.total, 7);
  EXPECT_EQ(state.notes,
            "Suppressed 3 memory-only result(s); set include_memory=true to include memory context "
            "in search output.");

  auto kept = served_with(results);
  filter_served_results(kept, filter_inputs("retry budget", true));
  EXPECT_EQ(kept.served->response.results.size(), 10u);
  EXPECT_FALSE(kept.notes.has_value());
}

// Naming ".next" in the query switches the artifact rule off for that path; the same two hits lose
// one under a query that does not mention it.
TEST(ReplyFilter, ArtifactsStayWhenTheQueryIsAboutThem) {
  const std::vector<client::SearchResult> results = {filter_hit("web/.next/static/chunk.js"),
                                                     filter_hit("src/app.ts")};
  auto plain = served_with(results);
  filter_served_results(plain, filter_inputs("app entry"));
  EXPECT_EQ(plain.served->response.results.size(), 1u);
  EXPECT_EQ(plain.notes, "Suppressed 1 build/artifact path result(s) (e.g. `.next`, sourcemaps).");

  auto asked = served_with(results);
  filter_served_results(asked, filter_inputs("size of .next/static"));
  EXPECT_EQ(asked.served->response.results.size(), 2u);
}

// The worktree prefix is ignored when paths are compared, so the second hit equals "a/src/x.rs"
// and the earlier one survives. The separate path list is reduced in the same way, with
// "./src/y.rs" equal to "src/y.rs". Each list has its own counter, and a path present in both
// lists is not a duplicate.
TEST(ReplyFilter, MirrorDuplicatesCollapseToTheFirst) {
  auto state =
      served_with({filter_hit("a/src/x.rs"), filter_hit(".claude/worktrees/feature-1/a/src/x.rs"),
                   filter_hit("src/y.rs")});
  state.served->response.paths = {"src/y.rs", "./src/y.rs", "src/z.rs"};
  filter_served_results(state, filter_inputs("x"));
  // A fatal check, because the next line indexes into the list.
  ASSERT_EQ(state.served->response.results.size(), 2u);
  EXPECT_EQ(state.served->response.results[0].file_path, "a/src/x.rs");
  EXPECT_EQ(state.collapsed_duplicate_results, 1u);
  EXPECT_EQ(state.collapsed_duplicate_paths, 1u);
  EXPECT_EQ(state.served->response.paths, (std::vector<std::string>{"src/y.rs", "src/z.rs"}));
  EXPECT_EQ(state.notes,
            "Collapsed 1 duplicate result(s) from mirror prefixes. Collapsed 1 duplicate path(s) "
            "from mirror prefixes.");
}

TEST(ReplyFilter, PathsOutsideTheCheckoutAreDropped) {
  const auto root =
      std::filesystem::temp_directory_path() / ("reply_filter_" + std::to_string(::getpid()));
  // Just the folder is created: "src/in.rs" resolves although no such file exists.
  std::filesystem::create_directories(root / "src");
  auto state = served_with({});
  state.served->response.paths = {"src/in.rs", "../outside.rs", "/etc/passwd"};
  ResultFilterInputs in = filter_inputs("x");
  in.output_format = "count";
  in.target_folder = root;
  filter_served_results(state, in);
  // Placed under the checkout; an absolute path elsewhere stays as it was.
  EXPECT_EQ(state.served->response.paths,
            (std::vector<std::string>{(root / "src/in.rs").string(), "/etc/passwd"}));
  EXPECT_EQ(state.notes, "Dropped 1 unresolvable path(s) from output.");
  // Failed EXPECT checks do not leave the test, so the folder is removed after them too.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace qx::tools
