// The local search over a real folder: path search by glob and substring,
// the built-in content walk with its snippets and limits, and the root
// checks. The walk and `rg` are held against each other in ripgrep_test.
#include "mcp-tools/domains/search/local_search/local_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/search/local_search/local_tree.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::LocalTree;
using PathSet = std::set<std::string, std::less<>>;

// Writes small files into a scratch checkout, searches it and compares paths, scores, snippets and
// metadata with literal values. The fixture's `walk` goes straight to the built-in content search,
// while the path tests call `search_local_paths` and the root tests call `search_local_files`.
// Results are sorted here or looked up by path, so these tests do not depend on the order in which
// a folder is read. The plain tests at the end need no folder and give literal text to the helpers
// for errors, snippets, languages and relative paths.
std::vector<std::string> paths_of(const LocalSearchOutcome& outcome) {
  std::vector<std::string> out;
  for (const auto& r : outcome.results) out.push_back(r.file_path.value_or("<none>"));
  std::sort(out.begin(), out.end());
  return out;
}

// The pointer leads into `outcome`, so the caller keeps the outcome in a named variable; with a
// temporary it would dangle after the statement. A result without a path compares unequal and is
// passed over.
const SearchResult* find_path(const LocalSearchOutcome& outcome, std::string_view path) {
  for (const auto& r : outcome.results) {
    if (r.file_path == path) return &r;
  }
  return nullptr;
}

// Missing metadata becomes a JSON null, which shows up as a plain mismatch against the expected
// object.
json metadata_of(const SearchResult& r) { return r.metadata ? r.metadata->get() : json(); }

class LocalSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the ".gitignore" below count. In a folder outside a repository that file has no
    // effect, and "ignored.rs" would turn up in the results.
    tree.init_repository();
    tree.file(".gitignore", "ignored.rs\n");
    tree.file("src/main.rs", "fn main() {}\n");
    tree.file("src/lib.rs", "pub fn parse_config() {}\n");
    tree.file("docs/guide.md", "read me\n");
    tree.file("ignored.rs", "fn main() {}\n");
    tree.file(".hidden/secret.rs", "fn main() {}\n");
    tree.file("web/dist/bundle.rs", "fn main() {}\n");  // build output
  }
  std::string root() const { return tree.root().string(); }

  // The defaults ask for the matching line alone, at most 200 characters of it. The arguments
  // stand in another order than in the function called, with `include_known` moved forward because
  // more tests set it.
  LocalSearchOutcome walk(std::string_view text, const PathSet& known = {}, bool include_known = false,
                          std::optional<PathSet> ext = std::nullopt, std::size_t context = 0,
                          std::size_t limit = 200) {
    return search_local_files_by_walk(root(), text, known, ext, context, limit, include_known);
  }

  LocalTree tree;
};

TEST_F(LocalSearchTest, PathSearchGlobsAndSubstrings) {
  struct Case {
    std::string query;
    std::vector<std::string> paths;
  };
  // The lists are exact, so they prove the skips too: "ignored.rs", ".hidden/secret.rs" and
  // "web/dist/bundle.rs" also end in ".rs" and must not appear.
  const Case cases[] = {
      {"*.rs", {"src/lib.rs", "src/main.rs"}},       // matched as "**/*.rs"
      {"src/*.rs", {"src/lib.rs", "src/main.rs"}},   // as given
      {"**/guide.md", {"docs/guide.md"}},
      {"MAIN", {"src/main.rs"}},                     // substring in any case
      {"where is main?", {}},                        // a final '?' is no glob
      {"src/ma?n.rs", {"src/main.rs"}},              // a '?' inside is
      {"[oops", {}},                                 // does not compile
      {"   ", {}},
  };
  for (const auto& c : cases) {
    auto outcome = search_local_paths(root(), c.query, {});
    EXPECT_EQ(paths_of(outcome), c.paths) << c.query;
    // A blank query or a pattern that does not compile counts as no match, not as an error.
    EXPECT_FALSE(outcome.error.has_value());
  }
}

TEST_F(LocalSearchTest, PathSearchRowsScoreExactAndSubstringAndSkipKnownPaths) {
  // Without glob characters the query is a substring, and one equal to the whole path scores 1.0.
  auto exact = search_local_paths(root(), "src/main.rs", {});
  ASSERT_EQ(exact.results.size(), 1u);
  EXPECT_EQ(exact.results[0].score, 1.0);
  EXPECT_EQ(metadata_of(exact.results[0]), json::parse(R"({"match_type":"path_substring","source":"local_filesystem"})"));
  EXPECT_EQ(exact.results[0].language, "rs");
  EXPECT_EQ(exact.results[0].id, "src/main.rs");
  EXPECT_EQ(exact.results[0].location, "src/main.rs");
  EXPECT_FALSE(exact.results[0].title.has_value());

  // Covers just a part of "src/main.rs", in another case, and so scores 0.8.
  auto partial = search_local_paths(root(), "SRC/Main", {});
  ASSERT_EQ(partial.results.size(), 1u);
  EXPECT_EQ(partial.results[0].score, 0.8);

  // A glob either matches or does not, so its row has no score and no "match_type".
  auto glob = search_local_paths(root(), "*.md", {});
  ASSERT_EQ(glob.results.size(), 1u);
  EXPECT_FALSE(glob.results[0].score.has_value());
  EXPECT_EQ(metadata_of(glob.results[0]), json::parse(R"({"source":"local_filesystem"})"));

  // The third argument holds paths the caller already has; the one file that matches is among them
  // and is dropped.
  EXPECT_TRUE(search_local_paths(root(), "*.md", {"docs/guide.md"}).results.empty());
  EXPECT_TRUE(search_local_paths((tree.base() / "nowhere").string(), "*.rs", {}).results.empty());
}

TEST_F(LocalSearchTest, PathSearchStopsAtTwoHundred) {
  // Five files more than the cap named in the test, so the count can equal it only if the search
  // stops. Empty files do, since the path search goes by name.
  for (int i = 0; i < 205; ++i) tree.file("many/f" + std::to_string(i) + ".txt", "");
  EXPECT_EQ(search_local_paths(root(), "*.txt", {}).results.size(), kLocalPathResultCap);
}

TEST_F(LocalSearchTest, WalkFindsNamesAndLinesAndSkipsWhatItMust) {
  // The text holds neither "parse_config" nor "ParseConfig", so this file can be found by its name
  // alone. The first query must miss it, because the underscore is part of the text searched for.
  tree.file("src/ParseConfig.rs", "// the config parser\n");
  auto outcome = walk("parse_config");
  EXPECT_EQ(paths_of(outcome), (std::vector<std::string>{"src/lib.rs"}));
  auto by_name = walk("PARSECONFIG");
  ASSERT_EQ(by_name.results.size(), 1u);
  const auto& named = by_name.results[0];
  EXPECT_EQ(named.file_path, "src/ParseConfig.rs");
  // A match on the name points at no line, so there is neither a line number nor a snippet.
  EXPECT_FALSE(named.start_line.has_value());
  EXPECT_FALSE(named.content.has_value());
  EXPECT_EQ(metadata_of(named), json::parse(R"({"match":"filename","source":"local_filesystem"})"));

  // Ignored, hidden and build-output files hold "fn main" too.
  EXPECT_EQ(paths_of(walk("fn main")), (std::vector<std::string>{"src/main.rs"}));
  const auto upper = walk("FN MAIN");
  const auto* hit = find_path(upper, "src/main.rs");
  ASSERT_NE(hit, nullptr);
  // Line numbers in results count from 1, and the snippet comes without its line ending.
  EXPECT_EQ(hit->start_line, 1);
  EXPECT_EQ(hit->content, "fn main() {}");
  EXPECT_EQ(metadata_of(*hit),
            json::parse(R"({"match":"content","snippet_source":"local","source":"local_filesystem"})"));
}

TEST_F(LocalSearchTest, WalkKnownPathsExtensionsAndLimits) {
  // A known path is left out unless `include_known` is set, as the next line does with the same
  // query.
  EXPECT_TRUE(walk("fn main", {"src/main.rs"}).results.empty());
  EXPECT_EQ(walk("fn main", {"src/main.rs"}, true).results.size(), 1u);
  // Extensions are given without a dot. "read me" stands in "docs/guide.md" alone, so the set
  // {"rs"} leaves nothing.
  EXPECT_TRUE(walk("read me", {}, false, PathSet{"rs"}).results.empty());
  EXPECT_EQ(walk("read me", {}, false, PathSet{"md"}).results.size(), 1u);

  // "needle" has 6 bytes, so this file is exactly as large as the limit and the next one a byte
  // larger. The word stands at the very end, so finding it takes the whole file.
  tree.file("big/exact.txt", std::string(kLocalSearchMaxFileBytes - 6, 'x') + "needle");
  tree.file("big/over.txt", std::string(kLocalSearchMaxFileBytes - 5, 'x') + "needle");
  // The byte 0xE9 followed by a line break is not valid UTF-8, and such a file is skipped although
  // the word is in it.
  tree.file("big/latin1.txt", std::string("needle \xe9\n"));
  EXPECT_EQ(paths_of(walk("needle")), (std::vector<std::string>{"big/exact.txt"}));

  for (int i = 0; i < 35; ++i) tree.file("hits/h" + std::to_string(i) + ".txt", "token\n");
  EXPECT_EQ(walk("token").results.size(), kLocalContentResultCap);
}

TEST_F(LocalSearchTest, WalkSnippetsCountLinesAcrossCrlfAndCutLongOnes) {
  tree.file("crlf.txt", "one\r\ntwo target\r\nthree\r\nfour\r\n");
  const auto crlf = walk("target", {}, false, std::nullopt, 1);
  const auto* hit = find_path(crlf, "crlf.txt");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->start_line, 2);
  EXPECT_EQ(hit->content, "one\r\ntwo target\r\nthree\r");

  tree.file("first.txt", "alpha first\nb\nc\nd\n");
  // The match is on the first line, so there is nothing above it; the two lines below are all that
  // is added, and the window does not grow downwards to make up for it.
  const auto first = walk("alpha", {}, false, std::nullopt, 2);
  hit = find_path(first, "first.txt");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->content, "alpha first\nb\nc");

  tree.file("long.txt", "wanted " + std::string(100, 'y') + "\n");
  const auto cut = walk("wanted", {}, false, std::nullopt, 0, 10);  // the limit is raised to 50
  hit = find_path(cut, "long.txt");
  ASSERT_NE(hit, nullptr);
  // "wanted " is 7 characters and 43 more make 50; the dots come on top of the limit.
  EXPECT_EQ(hit->content, "wanted " + std::string(43, 'y') + "...");

  // A text that spans a line break is found in the file, on no one line.
  tree.file("span.txt", "left\nright\n");
  const auto span = walk("left\nright");
  hit = find_path(span, "span.txt");
  ASSERT_NE(hit, nullptr);
  EXPECT_FALSE(hit->start_line.has_value());
  EXPECT_FALSE(hit->content.has_value());
}

TEST_F(LocalSearchTest, RootChecksAndBlankQueries) {
  auto missing = search_local_files((tree.base() / "gone").string(), "x", {}, std::nullopt, 0, 50, false);
  ASSERT_TRUE(missing.error.has_value());
  EXPECT_EQ(missing.error->code, "missing_root");
  // The error repeats the root as the caller gave it, and its message names the step that failed
  // before the system's own text.
  EXPECT_EQ(missing.error->root, (tree.base() / "gone").string());
  EXPECT_EQ(missing.error->message, "metadata failed: No such file or directory");

  auto file_root = search_local_files((tree.root() / "src/main.rs").string(), "x", {}, std::nullopt, 0, 50, false);
  ASSERT_TRUE(file_root.error.has_value());
  EXPECT_EQ(file_root.error->code, "invalid_root");
  EXPECT_EQ(file_root.error->message, "local search root is not a directory");

  // Each of these is empty once spaces and quotes are gone. The root is missing on purpose: an
  // outcome without an error shows that the query is looked at before the folder.
  for (std::string_view blank : {"", "   ", "\"\"", "``"}) {
    auto outcome = search_local_files((tree.base() / "gone").string(), blank, {}, std::nullopt, 0, 50, false);
    EXPECT_TRUE(outcome.results.empty() && !outcome.error) << blank;
  }
}

TEST(LocalSearchIoError, CodesFollowTheErrorKind) {
  // The code comes from the kind of error, while the second argument names the step that failed.
  EXPECT_EQ(local_search_io_error("/r", "read_dir", std::make_error_code(std::errc::permission_denied)).code,
            "permission_denied");
  EXPECT_EQ(local_search_io_error("/r", "metadata", std::make_error_code(std::errc::io_error)).code,
            "unreadable_root");
}

TEST(SnippetAroundLine, Windows) {
  struct Case {
    std::string_view text;
    std::size_t line, context, max;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a\nb\nc\nd", 0, 2, 100, "a\nb\nc"},
      {"a\nb\nc\nd", 3, 1, 100, "c\nd"},
      {"a\nb\nc\nd", 2, 0, 100, "c"},
      {"a\n", 1, 0, 100, ""},             // the trailing '\n' makes a last empty line
      {"", 0, 3, 100, ""},
      {"héllo wörld", 0, 0, 5, "héllo..."},  // characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(snippet_around_line(c.text, c.line, c.context, c.max), c.expected) << c.text;
  }
}

TEST(LocalResultLanguage, ExtensionAsWritten) {
  // The extension is what follows the last dot of the last path component, with its case kept. A
  // dot in a folder name or at the start of a file name does not begin one, and a path that is not
  // valid UTF-8 has none.
  EXPECT_EQ(local_result_language("src/Main.RS"), "RS");
  EXPECT_EQ(local_result_language("a.tar.gz"), "gz");
  EXPECT_EQ(local_result_language("dir.d/Makefile"), std::nullopt);
  EXPECT_EQ(local_result_language(".bashrc"), std::nullopt);
  EXPECT_EQ(local_result_language("x/.env.local"), "local");
  EXPECT_EQ(local_result_language("bad\xff.rs"), std::nullopt);
}

TEST(RelativeToRoot, ComponentPrefixOnly) {
  EXPECT_EQ(relative_to_root("/w/r/src/a.rs", "/w/r"), "src/a.rs");
  EXPECT_EQ(relative_to_root("/w/r/src/a.rs", "/w/r/"), "src/a.rs");
  // "/w/rx" begins with the text "/w/r" but is another folder. A path outside the root comes back
  // unchanged.
  EXPECT_EQ(relative_to_root("/w/rx/a.rs", "/w/r"), "/w/rx/a.rs");
  EXPECT_EQ(relative_to_root("other/a.rs", "/w/r"), "other/a.rs");
}

}  // namespace
}  // namespace qx::tools
