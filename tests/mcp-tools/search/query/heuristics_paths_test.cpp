/*
 * Checks how path text from search hits and queries is cleaned, compared and tied to files on
 * disk. The first tests are pure text: they strip line suffixes, cut paths down to a
 * repository-relative form and build keys under which copies of one file meet. The placement tests
 * then join such text to a root and refuse whatever leaves it, first by path components alone and
 * then with symlinks followed in real temporary directories. The rest covers path-like queries,
 * the queue of retry searches, and the filters that drop hits for missing files or mark build
 * output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/records/search_response.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-tools/domains/search/query/quotes.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using MaybeText = std::optional<std::string>;

// Paths compared as text: a path prints as a range of paths.
MaybeText placed_text(const std::optional<fs::path>& path) {
  // Keeps a refusal as nullopt, so a table can hold both accepted paths and refusals in one
  // column.
  return path ? MaybeText(path->string()) : std::nullopt;
}

// Up to two trailing parts go, each a colon followed by digits or by nothing: "src/a.rs:12:7"
// loses both, and "a::" loses two empty ones. Text that is not all digits stops the stripping, so
// "a:b:12" ends as "a:b", and a drive letter survives because a path follows its colon.
TEST(ResultPathKeys, StripLineSuffix) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"src/a.rs:12", "src/a.rs"},   {"src/a.rs:12:7", "src/a.rs"}, {"src/a.rs:", "src/a.rs"},
      {"src/a.rs:12a", "src/a.rs:12a"}, {"C:/work/a.rs", "C:/work/a.rs"},
      {"C:\\work\\a.rs", "C:\\work\\a.rs"}, {"a::", "a"}, {"a:b:12", "a:b"},
      {"a:b:c", "a:b:c"},            {"plain", "plain"},           {":12", ""},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(strip_line_suffix(path), expected);
  }
}

// Prefixes are peeled in turn: the long worktree row loses the checkout folder, then
// ".claude/worktrees/", then the worktree name "fix-1". A name or project id is removed when
// something follows it. With nothing behind the slash, as in ".claude/worktrees/fix-1/" or
// "team/projects/3f2a/", the text stays whole.
TEST(ResultPathKeys, RepoRelativeForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"src\\lib\\a.txt", "src/lib/a.txt"},
      {"./", ""},
      {"././src/a.txt", "src/a.txt"},
      {"./quorvelantrix/src/a.txt", "src/a.txt"},
      {"quorvelantrix/web/users/a", "web/users/a"},
      {"quorvelantrix-velmorin-export/.claude/worktrees/fix-1/src/a.txt", "src/a.txt"},
      {".claude/worktrees/fix-1", "fix-1"},
      {".claude/worktrees/fix-1/", ".claude/worktrees/fix-1/"},
      {".claude/worktrees/", ""},
      {"team/projects/3f2a/src/a.txt", "src/a.txt"},
      {"team/projects/3f2a", "team/projects/3f2a"},
      {"team/projects/3f2a/", "team/projects/3f2a/"},
      {"projects/3f2a/src/a.txt", "projects/3f2a/src/a.txt"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(normalize_repo_relative_path(path), expected);
  }
}

// The suffix starts at a known project folder, matched with its case, so "Src" finds nothing and
// the result is nullopt. Empty components vanish but a trailing slash stays: "a//src//b/" becomes
// "src/b/".
TEST(ResultPathKeys, ProjectRelativeSuffixAndKey) {
  const std::pair<std::string_view, MaybeText> suffixes[] = {
      {"/home/me/work/src/a.rs", "src/a.rs"},
      {"/opt/x/y.rs", std::nullopt},
      {"/home/me/Src/a.rs", std::nullopt},
      {"a//src//b/", "src/b/"},
      {"quorvelantrix/docs/x.md", "docs/x.md"},
      {"C:\\repo\\deploy-binaries\\x", "deploy-binaries/x"},
  };
  for (const auto& [path, expected] : suffixes) {
    SCOPED_TRACE(path);
    EXPECT_EQ(project_relative_suffix(path), expected);
  }
  EXPECT_TRUE(is_project_folder_name("migrations"));
  EXPECT_FALSE(is_project_folder_name("lib"));

  // Two copies of one file meet under the folder they share.
  EXPECT_EQ(normalize_result_path_key("/home/me/repo/src/Main.rs:12"), "src/main.rs");
  // Traced: backslashes turn into slashes, ":3:9" goes, and "checkout2" is cut off in front of
  // "src". That leaves the same key as the absolute path in the check above.
  EXPECT_EQ(normalize_result_path_key("checkout2\\src\\main.rs:3:9"), "src/main.rs");
  // Without one, only the line suffix goes, so absolute and relative differ.
  EXPECT_EQ(normalize_result_path_key(" /tmp/A.txt:3"), "/tmp/a.txt");
  EXPECT_EQ(normalize_result_path_key("tmp/A.txt"), "tmp/a.txt");
  // Lower-casing reaches beyond ASCII here: the UTF-8 bytes C3 84 become C3 A4.
  // alphanumeric_lower_key, tested further down, drops such bytes instead.
  EXPECT_EQ(normalize_result_path_key("lib/\xC3\x84.rs"), "lib/\xC3\xA4.rs");
}

// Position matters for some folder names. "build" and "dist" at the top level are not artifacts,
// while "Build" below "pkg" is, whatever its case. Other names such as ".next" count at the top
// level too. A dated archive folder depends on what lies beneath it: "tasks" makes it an artifact,
// "notes" does not.
TEST(ResultPathKeys, ArtifactPaths) {
  const std::pair<std::string_view, bool> cases[] = {
      {"web/node_modules/x.js", true}, {"a/b/app.js.map", true},  {"x.min.js", true},
      {"types.d.ts.map", true},        {".next/server/a.js", true}, {"app/.next.bak/x", true},
      {"pkg\\Build\\out.o", true},     {"a/target/debug/x", true}, {"a/coverage/lcov", true},
      {"archives-ignore/x", true},     {"a/archives-ignore/x", true},
      {"archives-2024/tasks/a", true}, {"archives-2024/notes/a", false},
      {"dist/app.js", false},          {"build/out.o", false},    {"docs/a.md", false},
      {"vendor/lib.c", false},         {"src/distance.rs", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(classify_artifact_path(path), expected);
  }
}

// Outer blanks go first, then one pair of equal quotes; what was inside keeps its blanks and any
// inner quotes. So "''x''" gives "'x'", and a single quote character stays because it has no
// partner.
TEST(QuoteStripping, OnePairOfEqualQuotes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"``", ""},          {"\"a'", "\"a'"}, {"  `x`  ", "x"}, {"\" a \"", " a "},
      {"'", "'"},          {"''x''", "'x'"}, {" plain ", "plain"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(strip_matching_quotes(text), expected);
  }
}

// The root is a made-up directory, so these rows rest on path text and not on files. Comparison
// goes by components: "/home/me/repo2/a.rs" begins with the same characters as the root yet is
// refused. The row ":12" is refused since nothing remains once the line suffix is gone, just like
// the blank one.
TEST(ResultPathPlacement, StaysInsideTheRootByComponents) {
  const fs::path root = "/home/me/repo";
  const std::pair<std::string_view, MaybeText> cases[] = {
      {"src/a.rs", "/home/me/repo/src/a.rs"},
      {"src\\a.rs:12", "/home/me/repo/src/a.rs"},
      {"  src/a.rs:12:3", "/home/me/repo/src/a.rs"},
      {"/home/me/repo/src/a.rs", "/home/me/repo/src/a.rs"},
      {"/home/me/repo", "/home/me/repo"},
      {"../repo/src/a.rs", std::nullopt},
      {"src/../../etc/passwd", std::nullopt},
      {"src/../a.rs", std::nullopt},  // refused even though it stays inside
      {"/home/me/repo/../other/a.rs", std::nullopt},
      {"/home/me/repo2/a.rs", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"  ", std::nullopt},
      {":12", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(placed_text(resolve_result_path_in_root(root, text)), expected);
  }
}

// Text checks can't see where a link leads, so the read variant has to resolve links before it
// decides whether the file is inside the root.
TEST(ResultPathPlacement, ReadsFollowLinksOnlyWhenTheyStayInside) {
  qx::testing::TempDir outside;
  qx::testing::TempDir checkout;
  const fs::path root = checkout.path() / "repo";
  qx::testing::TempDir::write(root / "src" / "a.rs", "fn a() {}\n");
  qx::testing::TempDir::write(outside.path() / "secret.txt", "secret\n");
  // Three links for three outcomes: a file link that leads out, a directory link in the middle of
  // a path that leads out, and a link whose target stays inside and must remain readable.
  fs::create_symlink(outside.path() / "secret.txt", root / "leak.txt");
  fs::create_directory_symlink(outside.path(), root / "elsewhere");
  fs::create_symlink(root / "src" / "a.rs", root / "alias.rs");

  // The expected path starts from the canonical root because the temporary directory may itself be
  // reached through a symlink. The result is the link's target, so "alias.rs" also yields
  // "src/a.rs".
  const std::string file = (fs::canonical(root) / "src" / "a.rs").string();
  EXPECT_EQ(placed_text(resolve_result_path_for_read(root, "src/a.rs:3")), file);
  EXPECT_EQ(placed_text(resolve_result_path_for_read(root, "alias.rs")), file);
  EXPECT_EQ(placed_text(resolve_result_path_for_read(root, "leak.txt")), std::nullopt);
  EXPECT_EQ(placed_text(resolve_result_path_for_read(root, "elsewhere/secret.txt")), std::nullopt);
  EXPECT_EQ(placed_text(resolve_result_path_for_read(root, (outside.path() / "secret.txt").string())),
            std::nullopt);
  EXPECT_EQ(placed_text(resolve_result_path_for_read(root, "../outside.txt")), std::nullopt);
  // A root that does not exist gives nullopt too, and no exception escapes to the caller.
  EXPECT_EQ(placed_text(resolve_result_path_for_read(checkout.path() / "missing-root", "a.rs")),
            std::nullopt);
}

// A blank inside the text rules a query out unless quotes enclose it: "open parser.ts" is refused,
// the same words in backticks are taken as one file name. Without a slash the ending decides, so
// "README.md" passes and "notes.mdx" does not. "src/lib/" has nothing after its last slash, and
// the whole path then serves as the basename.
TEST(PathLikeQuery, NormalisedPathAndBasename) {
  struct Case {
    std::string_view query;
    std::optional<std::pair<std::string_view, std::string_view>> expected;
  };
  const Case cases[] = {
      {"src/lib/parser.rs:42", std::pair{"src/lib/parser.rs", "parser.rs"}},
      {"src\\lib\\a.ts", std::pair{"src/lib/a.ts", "a.ts"}},
      {"././src/a.rs", std::pair{"src/a.rs", "a.rs"}},
      {"README.md", std::pair{"README.md", "README.md"}},
      {"CONFIG.JSON", std::pair{"CONFIG.JSON", "CONFIG.JSON"}},
      {"notes.mdx", std::nullopt},
      {"open parser.ts", std::nullopt},
      {"`open parser.ts`", std::pair{"open parser.ts", "open parser.ts"}},
      {"'docs/my notes.md'", std::pair{"docs/my notes.md", "my notes.md"}},
      {"src/a.rs\nsrc/b.rs", std::nullopt},
      {"src/lib/", std::pair{"src/lib/", "src/lib/"}},
      {"  ", std::nullopt},
      {"parser", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto parsed = parse_path_like_query(c.query);
    // ASSERT leaves the test on disagreement, so below the next line both optionals hold a value
    // and may be dereferenced.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->normalized_path, c.expected->first);
    EXPECT_EQ(parsed->basename, c.expected->second);
  }
  // Outer blanks and quotes go first, leaving "./.\src\a.rs:1:2". The second "./" appears once the
  // backslash is turned into a slash, and the line and column come off the end.
  EXPECT_EQ(normalize_path_query(" \"./.\\src\\a.rs:1:2\" "), "src/a.rs");
}

// Candidates are keyed by mode word and query, joined with "::". Of five pushes two survive: the
// repeat has a key already present, fuzzy maps to the word "keyword" and so collides with the
// first, and the blank query is not queued. The first note stays, "quoted" rather than "again".
TEST(PathRetryCandidates, OnePerModeWordAndQuery) {
  client::SearchRequest base;
  base.query = "src/a.rs";
  base.limit = 7;
  PathRetryCandidates queue(base);
  push_path_retry_candidate(queue, SearchMode::keyword, "\"src/a.rs\"", "quoted");
  push_path_retry_candidate(queue, SearchMode::keyword, "\"src/a.rs\"", "again");
  push_path_retry_candidate(queue, SearchMode::pattern, "\"src/a.rs\"", "as pattern");
  push_path_retry_candidate(queue, SearchMode::fuzzy, "\"src/a.rs\"", "fuzzy keys as keyword");
  push_path_retry_candidate(queue, SearchMode::keyword, " \t", "blank");

  // Must be an ASSERT, because the checks below index into the vector.
  ASSERT_EQ(queue.candidates.size(), 2u);
  EXPECT_EQ(queue.keys, (std::set<std::string, std::less<>>{"keyword::\"src/a.rs\"",
                                                             "pattern::\"src/a.rs\""}));
  EXPECT_EQ(queue.candidates[0].note, "quoted");
  EXPECT_EQ(queue.candidates[0].mode, SearchMode::keyword);
  EXPECT_EQ(queue.candidates[0].request.query, "\"src/a.rs\"");
  // The other request fields come from base, here the limit of 7; just the query is replaced, and
  // base keeps its own.
  EXPECT_EQ(queue.candidates[0].request.limit, 7u);
  EXPECT_EQ(queue.candidates[1].mode, SearchMode::pattern);
  EXPECT_EQ(base.query, "src/a.rs");
}

client::SearchResult hit_with_path(std::optional<std::string> file_path,
                            std::optional<std::string> breadcrumb = std::nullopt) {
  client::SearchResult hit;
  hit.id = "id";
  hit.file_path = std::move(file_path);
  hit.breadcrumb = std::move(breadcrumb);
  return hit;
}

// A hit is dropped when its path can be placed under the root and no file is found there. Kept in
// spite of a missing file are hits in build output, hits whose breadcrumb marks them as knowledge
// or memory entries, hits without a path, and hits that point outside the root.
TEST(LocalFileFilter, DropsOnlyPlaceableHitsWhoseFileIsGone) {
  qx::testing::TempDir checkout;
  const fs::path root = checkout.path();
  qx::testing::TempDir::write(root / "src" / "here.rs", "x\n");
  // The link exists but its target does not. The hit must count as gone, so the existence test has
  // to follow links.
  fs::create_symlink(root / "src" / "nowhere.rs", root / "dangling.rs");

  struct Case {
    client::SearchResult hit;
    bool kept;
  };
  const Case cases[] = {
      {hit_with_path("src\\here.rs:3"), true},
      {hit_with_path(root.string() + "/src/here.rs"), true},
      {hit_with_path("src/gone.rs:3"), false},
      {hit_with_path("dangling.rs"), false},
      {hit_with_path("web/node_modules/gone.js"), true},
      {hit_with_path("src/gone.rs", "knowledge_node > x"), true},
      {hit_with_path("src/gone.rs", "memory_events"), true},
      {hit_with_path(std::nullopt), true},
      {hit_with_path("../elsewhere/gone.rs"), true},
      {hit_with_path("/not/under/root.rs"), true},
  };
  // One set is shared by the whole table, so it shows at the end what all rows recorded together.
  MissingPathSet missing;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hit.file_path.value_or("<none>"));
    EXPECT_EQ(keep_if_local_file_exists(root, missing, c.hit), c.kept);
  }
  // Dropped hits are recorded with the path text as they carried it, line suffix included. Plain
  // "src/gone.rs" is absent, which shows that the kept breadcrumb rows leave no entry.
  EXPECT_EQ(missing, (MissingPathSet{"dangling.rs", "src/gone.rs:3"}));
}

// Any one of id, file path, title and location can mark the hit. The same hit is changed step by
// step, and the title is reset in between so that the next result rests on the id alone.
TEST(ArtifactResults, AnyPathTextOfTheHit) {
  client::SearchResult hit;
  hit.id = "dist/x.js";  // top-level dist is no artifact
  hit.file_path = "   ";
  EXPECT_FALSE(is_artifact_result(hit));
  hit.title = "app/build/x";
  EXPECT_TRUE(is_artifact_result(hit));
  hit.title.reset();
  hit.id = " web/x.min.js ";
  EXPECT_TRUE(is_artifact_result(hit));
  hit.id = "x";
  hit.location = "a/.next/x:3";
  EXPECT_TRUE(is_artifact_result(hit));
}

// The key comes from the last component that is not blank, so "a/ /" falls back to "a". "a/--"
// does not fall back: "--" is the last component, and it has no letters or digits to build a key
// from.
TEST(FolderKeys, TailAndAlphanumericKeys) {
  const std::pair<std::string_view, MaybeText> tails[] = {
      {"/Users/me/My-Project/", "myproject"},
      {"C:\\work\\Repo_2", "repo2"},
      {"///", std::nullopt},
      {"a/ /", "a"},
      {"a/--", std::nullopt},
  };
  for (const auto& [path, expected] : tails) {
    SCOPED_TRACE(path);
    EXPECT_EQ(path_tail_key(path), expected);
  }
  EXPECT_EQ(alphanumeric_lower_key("Ab-9\xC3\xA9 z"), "ab9z");
  EXPECT_EQ(alphanumeric_lower_key("--"), std::nullopt);

  // Two absent texts count as equal, an absent one never equals a present one, and case matters,
  // unlike in the folder keys above.
  EXPECT_TRUE(optional_text_equals(std::nullopt, std::nullopt));
  EXPECT_FALSE(optional_text_equals("x", std::nullopt));
  EXPECT_FALSE(optional_text_equals(std::nullopt, "x"));
  EXPECT_TRUE(optional_text_equals("x", "x"));
  EXPECT_FALSE(optional_text_equals("X", "x"));
}

}  // namespace
}  // namespace qx::tools
