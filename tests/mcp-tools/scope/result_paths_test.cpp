/*
 * Pins how paths in service results are turned into paths under a local root. The tests go from
 * the single path outwards: first the text normalisation, then placing one path under a root, then
 * rewriting a whole search reply in place, and last the filter that drops repeated locations. The
 * reply tests check the changed response and the returned list of removed paths together, since an
 * entry that leaves one has to appear in the other.
 */
#include "mcp-tools/domains/scope/result_paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/captured_log.hpp"

namespace qx::tools {
namespace {

// A prefix is cut when something remains behind it: team/projects/3f2a/src/a.txt becomes
// src/a.txt, but team/projects/3f2a/ stays whole. The projects form also needs a segment in front,
// so a path starting with projects/ is left alone.
TEST(ResultPaths, Normalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"src\\lib\\a.txt", "src/lib/a.txt"},
      {"./", ""},
      {"././a", "a"},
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
  for (const auto& [path, want] : cases) {
    EXPECT_EQ(normalize_repo_relative_path(path), want) << path;
  }
}

TEST(ResultPaths, PlacedUnderTheRoot) {
  // An absolute path from another machine is placed by its tail: /runner/work/repo/src/a.txt is
  // cut at src and joined to the root. With dot segments the depth decides: src/../../etc/passwd
  // goes one level down and two up, ends outside the root and yields nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"src/a.txt", "/home/me/repo/src/a.txt"},
      {"/home/me/repo/src/a.txt", "/home/me/repo/src/a.txt"},
      {"/runner/work/repo/src/a.txt", "/home/me/repo/src/a.txt"},
      {"C:\\work\\repo\\docs\\a.md", "/home/me/repo/docs/a.md"},
      {"/tmp/notes.txt", std::nullopt},
      {"/home/me/repo2/src/a.txt", "/home/me/repo/src/a.txt"},  // tail, not a prefix match
      // Dot segments are resolved on the text; leaving the root places nothing.
      {"src/./lib/../a.txt", "/home/me/repo/src/a.txt"},
      {"/home/me/repo/src/../a.txt", "/home/me/repo/a.txt"},
      {"../outside.txt", std::nullopt},
      {"src/../../etc/passwd", std::nullopt},
      {"/home/me/repo/../../etc/passwd", std::nullopt},
      {"/elsewhere/src/../../../etc/passwd", std::nullopt},
  };
  // The second spelling of the root has to give identical results, so surrounding blanks and a
  // trailing slash must be stripped before joining.
  for (const char* root : {"/home/me/repo", "  /home/me/repo/ "}) {
    for (const auto& [path, want] : cases) {
      EXPECT_EQ(resolve_result_path(path, root), want) << path << " under '" << root << "'";
    }
  }
  // A root that is empty, blank or a bare slash places nothing, not even a plain relative path.
  for (const char* root : {"", "  ", "/"}) {
    EXPECT_EQ(resolve_result_path("src/a.txt", root), std::nullopt) << "'" << root << "'";
  }
}

client::SearchResult paths_result_at(std::string path,
                                     std::optional<std::int64_t> line = std::nullopt) {
  client::SearchResult r;
  // The id takes a copy first because the next line moves path away.
  r.id = path;
  r.file_path = std::move(path);
  // A marker value: a result still showing it afterwards was not rewritten.
  r.location = "old";
  r.start_line = line;
  return r;
}

std::vector<std::string> paths_file_paths(const client::SearchResponse& response) {
  std::vector<std::string> out;
  for (const auto& r : response.results) out.push_back(r.file_path.value_or("<none>"));
  return out;
}

TEST(ResultPaths, SearchReplyUnderARoot) {
  client::SearchResponse response;
  response.results = {paths_result_at("lib/a.txt", 12),     paths_result_at("lib/b.txt", 0),
                      paths_result_at("/tmp/notes.txt"),    paths_result_at("../../escape.txt"),
                      paths_result_at("/r/../x/src/a.txt"), client::SearchResult{}};
  // The default result gets an id but no file_path; having no path is no reason for removal.
  response.results.back().id = "memory-1";
  response.paths = {"docs/x.md", "/tmp/keep.md", "", "src/../../y"};
  response.total = 40;
  qx::testing::CapturedLog log;
  const auto removed = resolve_search_result_paths(response, "/r");
  // The 4 counts both lists: two results and two entries of paths.
  EXPECT_EQ(log.lines(), std::vector<std::string>{R"(target="mcp_tools::domains::scope" )"
                                                  "Dropped 4 unresolvable path(s) from search "
                                                  "results"});
  EXPECT_EQ(paths_file_paths(response),
            (std::vector<std::string>{"/r/lib/a.txt", "/r/lib/b.txt", "/tmp/notes.txt", "<none>"}));
  // The line is appended when it is positive: 12 gives the suffix :12, while 0 in the next result
  // gives none.
  EXPECT_EQ(response.results[0].location, "/r/lib/a.txt:12");
  EXPECT_EQ(response.results[1].location, "/r/lib/b.txt");
  EXPECT_EQ(response.results[2].location, "old") << "kept unchanged";
  EXPECT_EQ(response.paths, (std::vector<std::string>{"/r/docs/x.md", "/tmp/keep.md"}));
  // Removed texts keep their incoming spelling, results first and then paths, and the empty entry
  // is reported too.
  EXPECT_EQ(removed,
            (std::vector<std::string>{"../../escape.txt", "/r/../x/src/a.txt", "", "src/../../y"}));
  // Six results less two removed leaves 4, replacing the 40 the service reported; the surviving
  // paths are not counted.
  EXPECT_EQ(response.total, 4);
}

// With no root to join to, both src paths are removed, the absolute one included, while
// /tmp/notes.txt passes through as it came.
TEST(ResultPaths, SearchReplyWithoutAUsableRoot) {
  for (const char* root : {"", "/"}) {
    client::SearchResponse response;
    response.results = {paths_result_at("src/a.txt"), paths_result_at("/src/a.txt"),
                        paths_result_at("/tmp/notes.txt")};
    const auto removed = resolve_search_result_paths(response, root);
    EXPECT_EQ(paths_file_paths(response), std::vector<std::string>{"/tmp/notes.txt"}) << root;
    EXPECT_EQ(removed, (std::vector<std::string>{"src/a.txt", "/src/a.txt"})) << root;
  }
}

TEST(ResultPaths, TotalFollowsOnlyARemoval) {
  client::SearchResponse kept_all;
  kept_all.results = {paths_result_at("src/a.txt")};
  kept_all.total = 9;
  EXPECT_TRUE(resolve_search_result_paths(kept_all, "/r").empty());
  EXPECT_EQ(kept_all.total, 9);

  // Losing a paths entry is enough to reset the total: both results stay, yet 9 becomes 2, the
  // number of results.
  client::SearchResponse one_path_gone;
  one_path_gone.results = {paths_result_at("src/a.txt"), paths_result_at("src/b.txt")};
  one_path_gone.paths = {"../gone"};
  one_path_gone.total = 9;
  EXPECT_EQ(resolve_search_result_paths(one_path_gone, "/r").size(), 1u);
  EXPECT_EQ(one_path_gone.total, 2);
}

TEST(ResultPaths, MirrorLocations) {
  struct Case {
    std::optional<std::string> path;
    std::optional<std::int64_t> line;
    bool kept;
  };
  const Case cases[] = {
      {"quorvelantrix/src/a.txt", 3, true},
      {"src/a.txt", 3, false},  // same key src/a.txt:3
      {"src/a.txt", 4, true},
      {"src/b.txt", std::nullopt, true},
      {"src/b.txt", 0, false},  // absent counts as 0
      {"src/b.txt", -2, true},
      {std::nullopt, 3, true},
      {std::nullopt, 3, true},
      {"./", 1, true},  // normalises to nothing: kept
      {"./", 1, true},
  };
  // Shared by all cases, so their order matters: a row marked false repeats the key of an earlier
  // row.
  std::set<std::string, std::less<>> seen;
  for (const Case& c : cases) {
    client::SearchResult r;
    r.file_path = c.path;
    r.start_line = c.line;
    // The call records as well as tests: the first sight of a key returns true and stores it, the
    // next returns false. Results without a usable path are kept however often they come.
    EXPECT_EQ(is_first_mirror_location(seen, r), c.kept)
        << c.path.value_or("<none>") << ":" << c.line.value_or(0);
  }
  EXPECT_TRUE(seen.contains("src/b.txt:-2"));
}

}  // namespace
}  // namespace qx::tools
