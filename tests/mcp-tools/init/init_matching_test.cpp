#include "mcp-tools/domains/init/init_matching.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/request_context.hpp"
#include "mcp-tools/session_fixture.hpp"

namespace qx::tools {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using testing::id_of;

constexpr const char* kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr const char* kC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";


client::Project project(const char* id, std::string name,
                        std::optional<std::string> path = std::nullopt) {
  client::Project p;
  p.id = id_of(id);
  p.name = std::move(name);
  p.path = std::move(path);
  return p;
}

client::ProjectRoutingCandidate candidate(const char* id, float score) {
  client::ProjectRoutingCandidate c;
  c.project_id = id_of(id);
  c.project_name = std::string("p-") + id[0];
  c.score = score;
  return c;
}

TEST(InitMatching, NameKeyAndFolderName) {
  const std::pair<std::string, std::string> keys[] = {
      {"My-App", "myapp"},        {"my_app", "myapp"},      {" my app ", "myapp"},
      {"\u00a0Big App\u2003", "bigapp"}, {"a\tb", "a\tb"}, {"---", ""},
      {"\u00c9cole", "\u00c9cole"},
  };
  for (const auto& [in, want] : keys) EXPECT_EQ(normalize_project_name_key(in), want) << in;

  const std::pair<std::string, std::string> names[] = {
      {"/work/app/", "app"}, {"/work/app", "app"}, {"/", "/"}, {"/a//b/.", "b"},
      {"..", ".."},          {"/x/..", "/x/.."},  {"rel/ sp ", "sp"},
  };
  for (const auto& [in, want] : names) EXPECT_EQ(folder_name_for_match(in), want) << in;
}

TEST(InitMatching, PathComparisonForm) {
  TempTree tree;
  const fs::path real = tree.dir("real");
  fs::create_directory_symlink(real, tree.root() / "link");
  const std::string root = tree.root().string();
  EXPECT_EQ(normalize_path_for_match(root + "/link/"), real.string());
  EXPECT_EQ(normalize_path_for_match(root + "/real/../real"), real.string());
  EXPECT_EQ(normalize_path_for_match(" C:\\nowhere\\proj\\ "), "C:/nowhere/proj");
  EXPECT_EQ(normalize_path_for_match("/missing/a/b//"), "/missing/a/b");
  EXPECT_EQ(normalize_path_for_match("/"), "/");
}

TEST(InitMatching, ProjectMarkers) {
  TempTree tree;
  EXPECT_FALSE(has_project_marker(tree.dir("plain")));
  EXPECT_FALSE(has_project_marker(tree.root() / "missing"));
  for (const std::string_view marker : kProjectMarkers) {
    const fs::path folder = tree.dir("m-" + std::string(marker));
    tree.file("m-" + std::string(marker) + "/" + std::string(marker));
    EXPECT_TRUE(has_project_marker(folder)) << marker;
  }
  // A dangling link resolves to nothing, so it is no marker.
  const fs::path dangling = tree.dir("dangling");
  fs::create_symlink(tree.root() / "nowhere", dangling / "package.json");
  EXPECT_FALSE(has_project_marker(dangling));
}

TEST(InitMatching, MatchByFolderName) {
  const std::vector<client::Project> listed = {
      project(kA, "my app"), project(kB, "Other"), project(kC, "API")};
  auto found = match_project_by_folder_name(listed, "/src/My-App/");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, (ProjectNameMatch{id_of(kA), "my app"}));

  found = match_project_by_folder_name(listed, "/src/nothing");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());

  // The second match anywhere later in the list fails, naming the folder.
  std::vector<client::Project> twice = listed;
  twice.push_back(project(kB, "a-p-i"));
  found = match_project_by_folder_name(twice, "/src/api");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(types::to_string(found.error()),
            "Validation error: Multiple projects match folder name 'api'; pass an explicit "
            "project_id or repository_url.");

  // The root stands in for its own name; an empty key matches an empty key.
  found = match_project_by_folder_name(std::vector{project(kA, "/")}, "/");
  ASSERT_TRUE(found.ok() && found->has_value());
  found = match_project_by_folder_name(std::vector{project(kA, "_ -")}, "/w/---");
  ASSERT_TRUE(found.ok() && found->has_value());
}

TEST(InitMatching, ProjectFitsFolder) {
  TempTree tree;
  const std::string mono = tree.dir("mono").string();
  const std::string web = tree.dir("mono/packages/web").string();
  const client::Project mono_project = project(kA, "mono", mono);
  EXPECT_TRUE(project_matches_folder(web, mono_project));  // inside, no marker of its own
  tree.file("mono/packages/web/package.json", "{}");
  EXPECT_FALSE(project_matches_folder(web, mono_project));
  EXPECT_TRUE(project_matches_folder(web, project(kA, "W-E-B", mono)));  // name key

  EXPECT_TRUE(project_matches_folder(mono + "/", project(kA, "x", mono)));
  EXPECT_TRUE(project_matches_folder("/nowhere/app", project(kA, "x", "\\nowhere\\app\\")));
  // A sibling whose name merely starts with the project's folder is not inside.
  EXPECT_FALSE(project_matches_folder(mono + "-old", project(kA, "x", mono)));
  // An empty key never matches by name here.
  EXPECT_FALSE(project_matches_folder("/w/---", project(kA, "--")));
}

TEST(InitMatching, PinnedScopeAndTrimmedText) {
  EXPECT_EQ(merge_pinned_scope_ids(std::nullopt, id_of(kB)),
            std::make_pair(std::optional<types::Uuid>(), std::optional(id_of(kB))));
  client::RequestContext pinned;
  pinned.workspace_id = id_of(kA);
  pinned.project_id = id_of(kB);
  client::with_request_context(pinned, [&] {
    EXPECT_EQ(merge_pinned_scope_ids(std::nullopt, std::nullopt),
              std::make_pair(std::optional(id_of(kA)), std::optional(id_of(kB))));
    EXPECT_EQ(merge_pinned_scope_ids(id_of(kC), std::nullopt),
              std::make_pair(std::optional(id_of(kC)), std::optional(id_of(kB))));
  });

  EXPECT_EQ(trimmed_non_empty(std::nullopt), std::nullopt);
  EXPECT_EQ(trimmed_non_empty(std::string(" \t\n")), std::nullopt);
  EXPECT_EQ(trimmed_non_empty(std::string("  s-1 ")), "s-1");
}

TEST(InitMatching, CollapseAndCut) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"  a \n\t b  ", 100, "a b"},
      {"ab cd", 3, "ab "},
      {"\u00e9\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
      {"x\u2003\u2003y", 10, "x y"},
      {"   ", 5, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_whitespace_and_cut(c.in, c.max), c.want) << c.in;
}

TEST(InitMatching, CandidateRanking) {
  client::ProjectRoutingContext routing;
  routing.candidates = {candidate(kA, 0.2f), candidate(kB, 0.9f)};
  const auto order = [&] {
    std::string ids;
    for (const auto* c : rank_routing_candidates(routing)) ids += c->project_id->to_string()[0];
    return ids;
  };
  EXPECT_EQ(order(), "ab");  // no current project: received order
  routing.current_project_id = id_of(kA);
  EXPECT_EQ(order(), "ab");
  routing.current_project_id = id_of(kC);
  EXPECT_EQ(order(), "ba");

  // Ties and NaN keep the received order; the current project still leads.
  routing.candidates = {candidate(kA, 0.5f), candidate(kB, 0.5f), candidate(kC, 0.1f)};
  routing.current_project_id = id_of(kC);
  EXPECT_EQ(order(), "cab");
  routing.candidates = {candidate(kA, std::numeric_limits<float>::quiet_NaN()),
                        candidate(kB, 0.7f)};
  EXPECT_EQ(order(), "ab");
  routing.candidates = {candidate(kA, 0.1f)};
  routing.current_project_id = id_of(kB);
  EXPECT_EQ(order(), "a");
}

TEST(InitMatching, CandidateText) {
  client::ProjectRoutingCandidate full = candidate(kA, 0.876f);
  full.project_name = "Billing";
  full.workspace_id = id_of(kB);
  full.path = "/w/  billing\n";
  full.match_reasons = {"folder name", "remote\tmatch"};
  EXPECT_EQ(format_routing_candidate(full, true),
            std::string("Billing id=") + kA + " score=0.88 path=/w/ billing");
  EXPECT_EQ(format_routing_candidate(full, false),
            std::string("Billing (project_id=") + kA + "), workspace_id=" + kB +
                ", score=0.88\n   path=/w/ billing\n   reasons=folder name; remote match");

  client::ProjectRoutingCandidate bare;
  bare.project_name = "   ";
  bare.workspace_name = "";
  bare.workspace_id = id_of(kB);
  EXPECT_EQ(format_routing_candidate(bare, true), "Unnamed project");
  EXPECT_EQ(format_routing_candidate(bare, false), "Unnamed project, workspace=");

  client::ProjectRoutingCandidate long_path;
  long_path.path = std::string(300, 'p');
  long_path.match_reasons = {std::string(300, 'r')};
  EXPECT_EQ(format_routing_candidate(long_path, true), "Unnamed project path=" + std::string(80, 'p'));
  EXPECT_EQ(format_routing_candidate(long_path, false),
            "Unnamed project\n   path=" + std::string(180, 'p') + "\n   reasons=" +
                std::string(240, 'r'));
}

TEST(InitMatching, NeedsConfirmation) {
  struct Case {
    std::optional<std::string> status;
    bool switch_signal;
    bool current;
    int candidates;
    bool want;
  };
  const Case cases[] = {
      {" Needs_Project_Setup ", false, true, 0, true},
      {"needs_workspace_selection", false, true, 0, true},
      {"resolved_by_folder", false, false, 3, false},
      {" CONFIRMED ", false, false, 2, false},
      {"confirmed", true, true, 0, true},  // the switch signal wins over a settled status
      {"something_new", false, false, 1, true},
      {"something_new", false, false, 0, false},
      {"something_new", false, true, 2, false},
      {std::nullopt, false, false, 1, true},
      {"   ", false, false, 0, false},
      {std::nullopt, true, true, 0, true},
  };
  for (const auto& c : cases) {
    client::ProjectRoutingContext routing;
    routing.status = c.status;
    routing.project_switch_signal = c.switch_signal;
    if (c.current) routing.current_project_id = id_of(kA);
    for (int i = 0; i < c.candidates; ++i) routing.candidates.push_back(candidate(kB, 0.5f));
    EXPECT_EQ(routing_needs_confirmation(routing), c.want) << c.status.value_or("<none>");
  }
}

}  // namespace
}  // namespace qx::tools
