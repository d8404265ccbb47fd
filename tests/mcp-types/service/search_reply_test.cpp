/*
 * Checks how a search reply is completed in place, so that readers can rely on results and total
 * whichever fields were filled in. Paths stand in for missing results, and a missing total is
 * worked out from what the reply holds.
 */
#include "mcp-types/service/search_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qx::types {
namespace {

struct Hit {
  std::string id;
  std::optional<std::string> file_path;
  std::optional<std::string> location;
  std::optional<double> score;
  std::optional<std::string> title;
};

// The normaliser is called on this local type, so it works on any reply with suitably named
// members.
struct Reply {
  std::vector<Hit> results;
  std::vector<std::string> paths;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> count;
};

TEST(SearchReply, NormalizeSearchResponse) {
  // With no results, each path becomes a hit whose id, file_path and location are all that path;
  // score and title stay unset.
  Reply only_paths{{}, {"src/a.rs", "src/b.rs"}, std::nullopt, std::nullopt};
  normalize_search_response(only_paths);
  ASSERT_EQ(only_paths.results.size(), 2u);
  EXPECT_EQ(only_paths.results[1].id, "src/b.rs");
  EXPECT_EQ(only_paths.results[1].file_path, "src/b.rs");
  EXPECT_EQ(only_paths.results[1].location, "src/b.rs");
  EXPECT_FALSE(only_paths.results[1].score || only_paths.results[1].title);
  EXPECT_EQ(only_paths.total, 2u);

  // A given count outranks the number of paths: total becomes 7, not 2.
  Reply with_count{{}, {"a", "b"}, std::nullopt, 7};
  normalize_search_response(with_count);
  EXPECT_EQ(with_count.total, 7u);

  Reply empty{};
  normalize_search_response(empty);
  EXPECT_EQ(empty.total, 0u);

  // Existing hits are neither replaced nor extended by the paths, yet total is 3, the number of
  // paths, not 1.
  Reply both{{Hit{"h1", {}, {}, 0.4, {}}}, {"x", "y", "z"}, std::nullopt, std::nullopt};
  normalize_search_response(both);
  ASSERT_EQ(both.results.size(), 1u);
  EXPECT_EQ(both.results[0].id, "h1");
  EXPECT_EQ(both.total, 3u);

  Reply results_only{{Hit{"h1", {}, {}, {}, {}}, Hit{"h2", {}, {}, {}, {}}}, {}, {}, {}};
  normalize_search_response(results_only);
  EXPECT_EQ(results_only.total, 2u);

  // A total that is already set survives both the count and the list lengths, while the path is
  // still turned into a hit.
  Reply kept{{}, {"a"}, 99, 1};
  normalize_search_response(kept);
  EXPECT_EQ(kept.total, 99u);
  EXPECT_EQ(kept.results.size(), 1u);
}

}  // namespace
}  // namespace qx::types
