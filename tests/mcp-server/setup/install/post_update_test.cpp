/*
 * Runs post_update_refresh against a stub put in place of the installed binary and checks which
 * child commands start, in what order, with which key, and what is printed. A test sets the
 * fixture's key and error fields first, and refresh() then gathers the outcome, the printed lines
 * and the stub's record into one value. A credential, sign-in or migration failure ends the
 * refresh with an error, while a failed hooks or rules step only prints a warning. The children
 * append to one record file, so a test that compares several refreshes has to clear it in between.
 */
#include "mcp-server/setup/install/post_update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "mcp-server/commands/update_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::server::testing::stub_executable;
using qx::testing::read_file;
using qx::testing::TempFolder;
using qx::testing::write_file;

class PostUpdateTest : public ::testing::Test {
 protected:
  fs::path installed() const { return root_.path() / "bin" / "quorvelantrix-mcp"; }
  fs::path record() const { return root_.path() / "children.txt"; }

  // The callbacks hold the fixture and read its fields when called, so a test can change the key
  // or an error between two refreshes.
  PostUpdateServices services() {
    PostUpdateServices s;
    s.installed = installed();
    s.api_key = [this]() -> Result<std::optional<std::string>, std::string> {
      // An error wins over a key when both are set.
      if (key_error_) return err(*key_error_);
      return key_;
    };
    s.sign_in = [this]() -> Result<void, std::string> {
      // Counted before the error check, so a failed sign-in counts as well. A successful one
      // leaves key_ as it was.
      ++sign_ins_;
      if (sign_in_error_) return err(*sign_in_error_);
      return {};
    };
    return s;
  }

  struct Refresh {
    bool ok = false;
    std::string error;
    std::string printed;
    std::string children;
  };
  Refresh refresh(bool remote, bool project_rules) {
    std::ostringstream out;
    UpdateLines lines(out, false);
    auto done = post_update_refresh(remote, project_rules, services(), lines);
    Refresh r;
    r.ok = static_cast<bool>(done);
    // The error stays empty on success, so a test that finds a message in it has also shown that
    // the refresh failed.
    if (!done) r.error = done.error();
    r.printed = out.str();
    // The stub creates the record on its first call; no file means that no child ran.
    r.children = fs::exists(record()) ? read_file(record()) : "";
    return r;
  }
  void install_stub(std::string_view failing = "", int status = 1) {
    // The file needs its execute bits, as the refresh starts it as a process.
    write_file(installed(), stub_executable("1.0.6", record(), failing, status), 0755);
  }

  TempFolder root_{"qx-post-update"};
  std::optional<std::string> key_;
  std::optional<std::string> key_error_;
  std::optional<std::string> sign_in_error_;
  int sign_ins_ = 0;
};

// These are the argument lists as the stub records them, joined with single spaces.
constexpr std::string_view kHooks = "update-hooks --scope=global --only-configured";
constexpr std::string_view kGlobalRules = "update-rules --scope=global --only-configured";
constexpr std::string_view kProjectRules = "update-rules --scope=project --only-configured";
constexpr std::string_view kMigration = "migrate-remote --scope=all --only-configured";

// A child's line in the record, with the key the children inherit.
std::string child_line(std::string_view arguments) {
  // Read at the time of the call, so the expected line holds whether or not the test process
  // itself has a key.
  const char* inherited = ::getenv("QUORVELANTRIX_API_KEY");
  return std::string(arguments) + " key=" + (inherited != nullptr ? inherited : "unset") + "\n";
}

TEST_F(PostUpdateTest, ChildrenFollowTheKeyTheRemoteFlagAndProjectRules) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    std::string name;
    std::optional<std::string> key;
    bool remote;
    bool project_rules;
    int sign_ins;
    std::vector<std::string_view> children;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"no key",
       std::nullopt,
       false,
       false,
       0,
       {kHooks, kGlobalRules},
       "- No saved credentials found; skipped hosted remote config migration\n"},
      {"no key, project rules",
       std::nullopt,
       false,
       true,
       0,
       {kHooks, kGlobalRules, kProjectRules},
       "\u2713 Project AI rules refreshed\n"},
      {"key",
       "sk-1",
       false,
       false,
       0,
       {kMigration, kHooks, kGlobalRules},
       "  Ensuring MCP configs use the hosted remote gateway\n\u2713 Hosted remote MCP configs "
       "refreshed\n"},
      {"no key, --remote",
       std::nullopt,
       true,
       false,
       1,
       {kMigration, kHooks, kGlobalRules},
       "  Authentication is required before remote config migration\n"},
  };
  install_stub();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a case would also find the lines of the case before it. Removing a file that
    // does not exist is no error, which covers the first round.
    fs::remove(record());
    key_ = c.key;
    sign_ins_ = 0;
    // The children are our own executable: they get the key this process has.
    std::optional<qx::testing::EnvironmentChange> env_key;
    if (c.key) env_key.emplace("QUORVELANTRIX_API_KEY", *c.key);
    const char* inherited = ::getenv("QUORVELANTRIX_API_KEY");
    const std::string seen = inherited != nullptr ? inherited : "unset";
    const auto r = refresh(c.remote, c.project_rules);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(sign_ins_, c.sign_ins);
    std::string expected;
    // With no key in the environment, the first case expects the kHooks text followed by "
    // key=unset", then the same for kGlobalRules. Comparing the whole string checks the order and
    // also that no migration ran.
    for (auto child : c.children) expected += std::string(child) + " key=" + seen + "\n";
    EXPECT_EQ(r.children, expected);
    // With position 0, rfind can match only at the start, so this asks whether the heading is the
    // first thing printed.
    EXPECT_EQ(r.printed.rfind("\u25cf Editor integrations\n", 0), 0u) << r.printed;
    EXPECT_NE(r.printed.find(c.shown), std::string::npos) << r.printed;
    EXPECT_NE(r.printed.find("\u2713 Hooks refreshed\n"), std::string::npos);
  }
}

TEST_F(PostUpdateTest, CredentialSignInAndMigrationFailuresEndTheRefresh) {
  install_stub("migrate-remote", 4);
  key_error_ = "Credentials root is not an object";
  auto r = refresh(true, true);
  EXPECT_EQ(r.error, "Credentials root is not an object");
  EXPECT_EQ(r.children, "");
  EXPECT_EQ(sign_ins_, 0);

  // The credential error has to go first, since it ends the refresh before sign-in is reached.
  key_error_.reset();
  sign_in_error_ = "Sign-in cancelled";
  r = refresh(true, true);
  EXPECT_EQ(r.error, "Sign-in cancelled");
  EXPECT_EQ(r.children, "");

  sign_in_error_.reset();
  // A saved key is enough to start the migration without the remote flag. The stub records its
  // line and then exits with 4, and neither the hooks nor the rules step follows.
  key_ = "sk-1";
  r = refresh(false, true);
  EXPECT_EQ(
      r.error,
      "Installed binary post-update hosted remote migration exited with status exit status: 4");
  EXPECT_EQ(r.children, child_line(kMigration));
}

TEST_F(PostUpdateTest, FailedRefreshStepOnlyWarns) {
  install_stub("update-hooks", 1);
  const auto r = refresh(false, true);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.printed.find("! Could not refresh hooks: Installed binary post-update hook refresh "
                           "exited with status exit status: 1\n"),
            std::string::npos)
      << r.printed;
  // The hooks child comes first and fails, yet both rules children still run after it.
  EXPECT_EQ(r.children, child_line(kHooks) + child_line(kGlobalRules) + child_line(kProjectRules));
}

TEST_F(PostUpdateTest, NothingInstalledFailsTheMigrationButOnlyWarnsForRefreshes) {
  // Taken from the system so that the comparison does not depend on how the platform words the
  // error. This test installs no stub, so starting the binary fails.
  const std::string missing = std::error_code(ENOENT, std::system_category()).message();
  key_ = "sk-1";
  auto r = refresh(false, false);
  EXPECT_EQ(r.error, "Failed to run post-update hosted remote migration with installed binary " +
                         installed().string() + ": " + missing);

  // Without a key the migration is skipped, which leaves only steps whose failure is a warning.
  key_.reset();
  r = refresh(false, false);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.printed.find("! Could not refresh hooks: Failed to run post-update hook refresh with "
                           "installed binary " +
                           installed().string() + ": " + missing + "\n"),
            std::string::npos)
      << r.printed;
  EXPECT_NE(r.printed.find("! Could not refresh global AI rules: "), std::string::npos);
}

}  // namespace
}  // namespace qx::server::setup
