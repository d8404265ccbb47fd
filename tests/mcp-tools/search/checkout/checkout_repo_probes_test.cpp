#include <gtest/gtest.h>

#include "mcp-tools/domains/search/checkout/repo_probes.hpp"

namespace qx::tools {
namespace {

struct IdentityCase {
  const char* remote;
  std::optional<std::string> identity;
};

TEST(SearchRepoProbes, RemoteAddressesOfOneRepositoryShareOneIdentity) {
  const IdentityCase cases[] = {
      {"https://Git.Example.COM/Team/App.git/", "git.example.com/Team/App"},
      {"ssh://git@git.example.com:22/Team/App.git", "git.example.com/Team/App"},
      {"git@git.example.com:Team/App.git", "git.example.com/Team/App"},
      {"https://git.example.com:8443/x/y", "git.example.com:8443/x/y"},
      {"ssh://git.example.com:2222/a", "git.example.com:2222/a"},
      {"https://git.example.com:443/a", "git.example.com/a"},
      {"git://git.example.com:9418/a", "git.example.com/a"},
      {"ftp://git.example.com:21/a", "git.example.com:21/a"},
      {"localhost/a/b", "localhost/a/b"},
      {"LocalHost/a/b", "localhost/a/b"},
      {"server/a/b", std::nullopt},
      {"https://git.example.com", std::nullopt},
      {"https://git.example.com/", std::nullopt},
      {"git@git.example.com:a/../b", std::nullopt},
      {"https://git.example.com/team/my%20app", "git.example.com/team/my20app"},
      {"git@git.example.com:", std::nullopt},
      {"https://git.example.com/.git", std::nullopt},
      {"https://git.example.com/a/git", "git.example.com/a/git"},
      {"https://git.example.com/a/b.GIT", "git.example.com/a/b.GIT"},
      {"https://user:secret@git.example.com/a/b", "git.example.com/a/b"},
      {"a/b:c", std::nullopt},
      {"https://bad..host/a", std::nullopt},
      {"https://.host/a", std::nullopt},
      {"noslashnocolon", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    EXPECT_EQ(repository_identity_from_remote(c.remote), c.identity);
  }
}

TEST(SearchRepoProbes, UsableFolderPaths) {
  using Text = std::optional<std::string>;
  EXPECT_EQ(usable_folder_path(std::nullopt), std::nullopt);
  EXPECT_EQ(usable_folder_path(Text("   /")), std::nullopt);
  EXPECT_EQ(usable_folder_path(Text("  ")), std::nullopt);
  EXPECT_EQ(usable_folder_path(Text("C:\\work")), Text("C:\\work"));
  EXPECT_EQ(usable_folder_path(Text("\\\\server\\share")), Text("\\\\server\\share"));
  EXPECT_EQ(usable_folder_path(Text(" /work/app ")), Text("/work/app"));
  EXPECT_EQ(usable_folder_path(Text("src")), Text("src"));
}

TEST(SearchRepoProbes, PathsRelatedByWholeComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool related;
  };
  const Case cases[] = {
      {"/a/b", "/a", true},      {"/a", "/a/b/", true},     {"/a/bc", "/a/b", false},
      {"", "/x", true},          {"/x", "  ", true},        {"C:\\w\\app", "C:/w", true},
      {"/a/b", "/a/b", true},    {"/a/b", "/c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(paths_related(c.a, c.b), c.related);
  }
}

TEST(SearchRepoProbes, GitOutputIsTrimmedAndEmptyMeansNone) {
  EXPECT_EQ(trimmed_git_output(std::string("main\n")), "main");
  EXPECT_EQ(trimmed_git_output(std::string(" \n")), std::nullopt);
  EXPECT_EQ(trimmed_git_output(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qx::tools
