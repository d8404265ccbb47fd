#include "mcp-server/setup/install/installed_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mcp-server/commands/update_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::server::testing::stub_executable;
using qx::testing::TempFolder;
using qx::testing::write_file;

// A managed location, a home folder and a folder outside it, all under one
// temporary root; PATH is built from them per case.
class InstalledCheckTest : public ::testing::Test {
 protected:
  fs::path managed_bin() const { return root_.path() / "usr" / "local" / "bin"; }
  fs::path expected() const { return managed_bin() / "quorvelantrix-mcp"; }
  fs::path home() const { return root_.path() / "home" / "ann"; }
  fs::path home_bin() const { return home() / ".local" / "bin"; }
  fs::path other_bin() const { return root_.path() / "opt" / "bin"; }

  void put(const fs::path& folder, std::string_view version, mode_t bits = 0755) {
    write_file(folder / "quorvelantrix-mcp", stub_executable(version, root_.path() / "runs.txt"),
               bits);
  }

  std::string check(std::vector<fs::path> path, std::string_view latest,
                    std::optional<fs::path> home_folder) {
    InstalledCheckPlaces places;
    places.expected = expected();
    std::string joined;
    for (const auto& folder : path) joined += (joined.empty() ? "" : ":") + folder.string();
    places.path_variable = joined;
    places.home = std::move(home_folder);
    std::ostringstream out;
    UpdateLines lines(out, false);
    verify_installed_executable(latest, places, lines);
    return out.str();
  }
  std::string check(std::vector<fs::path> path, std::string_view latest = "1.0.6") {
    return check(std::move(path), latest, home());
  }

  TempFolder root_{"qx-installed"};
};

TEST_F(InstalledCheckTest, ManagedCopyFirstOnPathOnlyReportsItsVersion) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  put(managed_bin(), "1.0.6");
  EXPECT_EQ(check({managed_bin(), other_bin()}), "\u2713 Installed quorvelantrix-mcp 1.0.6\n");

  // A link to the managed copy is the same file.
  fs::create_directories(other_bin());
  fs::create_symlink(expected(), other_bin() / "quorvelantrix-mcp");
  EXPECT_EQ(check({other_bin(), managed_bin()}), "\u2713 Installed quorvelantrix-mcp 1.0.6\n");
  EXPECT_TRUE(fs::is_symlink(other_bin() / "quorvelantrix-mcp"));
}

TEST_F(InstalledCheckTest, StaleCopyInTheHomeFolderIsRemoved) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  put(managed_bin(), "1.0.6");
  put(home_bin(), "1.0.1");
  const std::string stale = (home_bin() / "quorvelantrix-mcp").string();
  EXPECT_EQ(check({home_bin(), managed_bin()}),
            "Warning: PATH resolves quorvelantrix-mcp to '" + stale + "' instead of '" +
                expected().string() + "'.\nRemoving stale binary at '" + stale +
                "' (shadows the updated install)...\nRemoved stale binary successfully.\n"
                "PATH now correctly resolves to '" +
                expected().string() + "'.\n\u2713 Installed quorvelantrix-mcp 1.0.6\n");
  EXPECT_FALSE(fs::exists(stale));

  // Without the managed folder on PATH the version comes from the managed copy.
  put(home_bin(), "1.0.1");
  const std::string printed = check({home_bin()});
  EXPECT_NE(printed.find("Removed stale binary successfully.\nWarning: quorvelantrix-mcp no longer "
                         "found on PATH after removing stale copy. Ensure the install directory "
                         "is in your PATH.\n\u2713 Installed quorvelantrix-mcp 1.0.6\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(fs::exists(stale));
}

TEST_F(InstalledCheckTest, CopyOutsideTheHomeFolderStays) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  put(managed_bin(), "1.0.6");
  put(other_bin(), "1.0.1");
  // A sibling whose name only begins with the home folder's is not inside it.
  const fs::path lookalike = root_.path() / "home" / "anna" / ".local" / "bin";
  put(lookalike, "1.0.1");
  for (const auto& folder : {other_bin(), lookalike}) {
    SCOPED_TRACE(folder.string());
    const std::string stale = (folder / "quorvelantrix-mcp").string();
    const std::string printed = check({folder, managed_bin()});
    EXPECT_EQ(printed, "Warning: PATH resolves quorvelantrix-mcp to '" + stale + "' instead of '" +
                           expected().string() + "'.\nA stale binary at '" + stale +
                           "' is shadowing the updated install at '" + expected().string() +
                           "'.\nTo fix, remove the stale binary and refresh your shell.\n"
                           "\u2713 Installed quorvelantrix-mcp 1.0.6\n");
    EXPECT_TRUE(fs::exists(stale));
  }
}

TEST_F(InstalledCheckTest, OnlyOneStaleCopyGoesPerRun) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  put(managed_bin(), "1.0.6");
  put(home_bin(), "1.0.1");
  const fs::path second = home() / "bin";
  put(second, "1.0.2");
  const std::string printed = check({home_bin(), second, managed_bin()});
  EXPECT_NE(printed.find("Warning: After removal, PATH still resolves to '" +
                         (second / "quorvelantrix-mcp").string() +
                         "'. Multiple stale copies may exist. Run: type -a quorvelantrix-mcp\n"
                         "\u2713 Installed quorvelantrix-mcp 1.0.6\n"),
            std::string::npos)
      << printed;
  EXPECT_FALSE(fs::exists(home_bin() / "quorvelantrix-mcp"));
  EXPECT_TRUE(fs::exists(second / "quorvelantrix-mcp"));
}

TEST_F(InstalledCheckTest, WithoutAHomeFolderOnlyUserInstallFoldersAreRemovable) {
  put(managed_bin(), "1.0.6");
  put(home_bin(), "1.0.1");
  put(other_bin(), "1.0.1");
  EXPECT_NE(check({other_bin(), managed_bin()}, "1.0.6", std::nullopt).find("A stale binary at"),
            std::string::npos);
  EXPECT_NE(check({home_bin(), managed_bin()}, "1.0.6", std::nullopt)
                .find("Removed stale binary successfully."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(other_bin() / "quorvelantrix-mcp"));
  EXPECT_FALSE(fs::exists(home_bin() / "quorvelantrix-mcp"));
}

TEST_F(InstalledCheckTest, VersionIsMatchedAsATextInsideThePrintedOne) {
  struct Case {
    std::string printed_version, latest;
    bool mismatch;
  };
  const std::vector<Case> cases = {
      {"1.0.10", "1.0.1", false},
      {"1.0.6", "1.0.6", false},
      {"1.0.5", "1.0.6", true},
      {"1.0.5", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed_version + " vs " + c.latest);
    put(managed_bin(), c.printed_version);
    const std::string printed = check({managed_bin()}, c.latest);
    EXPECT_EQ(printed.find("! Expected version v" + c.latest +
                           " but resolved binary reports: quorvelantrix-mcp " + c.printed_version +
                           "\n") != std::string::npos,
              c.mismatch)
        << printed;
  }
}

TEST_F(InstalledCheckTest, MissingOrUnusableExecutablesAreReported) {
  const std::string not_found =
      "Warning: quorvelantrix-mcp not found on PATH after install. Ensure " +
      managed_bin().string() + " is in your PATH.\n";
  EXPECT_EQ(check({managed_bin(), other_bin()}),
            not_found + "! Update may have failed. Run `quorvelantrix-mcp --version` to verify\n");

  // A copy this user may not execute is not what a shell would find.
  put(managed_bin(), "1.0.6", 0644);
  EXPECT_EQ(check({managed_bin()}), not_found + "! Update installed to " + expected().string() +
                                        ". PATH may not resolve correctly.\nVerify with: " +
                                        expected().string() + " --version\n");

  // One that fails its version query reads as no version.
  write_file(expected(), "#!/bin/sh\nexit 2\n", 0755);
  EXPECT_EQ(check({managed_bin()}), "! Update installed to " + expected().string() +
                                        ". PATH may not resolve correctly.\nVerify with: " +
                                        expected().string() + " --version\n");
}

TEST(UpdateLinesTest, MarksAndTitlesAreStyledOnlyOnAStyledStream) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    std::function<void(UpdateLines&)> print;
    std::string plain, styled;
  };
  const std::vector<Case> cases = {
      {[](UpdateLines& l) { l.print_step("Version check"); }, "\u25cf Version check\n",
       "\x1b[36m\u25cf\x1b[0m \x1b[1mVersion check\x1b[0m\n"},
      {[](UpdateLines& l) { l.print_detail("Fetching"); }, "  Fetching\n",
       "  \x1b[2mFetching\x1b[0m\n"},
      {[](UpdateLines& l) { l.print_success("Done"); }, "\u2713 Done\n",
       "\x1b[32m\u2713\x1b[0m Done\n"},
      {[](UpdateLines& l) { l.print_warning("Careful"); }, "! Careful\n",
       "\x1b[33m!\x1b[0m Careful\n"},
      {[](UpdateLines& l) { l.print_plain("as is"); }, "as is\n", "as is\n"},
  };
  for (const auto& c : cases) {
    for (const bool styled : {false, true}) {
      std::ostringstream out;
      UpdateLines lines(out, styled);
      c.print(lines);
      EXPECT_EQ(out.str(), styled ? c.styled : c.plain);
    }
  }
}

}  // namespace
}  // namespace qx::server::setup
