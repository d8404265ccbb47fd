// Choosing the project folder: the options' rules, path forms ("~", "~/",
// "~\", relative, absolute), the unsafe folders (roots, HOME, links to
// HOME), and the scope prompt driven through a scripted terminal.
#include "mcp-server/setup/project/project_scope.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

const std::string kScopeUnsafe =
    " is not a safe project folder. HOME and filesystem roots cannot be linked or indexed by "
    "setup; ordinary empty folders are allowed";

class ProjectScope : public ::testing::Test {
 protected:
  // The marks the texts here hold are a UTF-8 locale's.
  ::qx::testing::EnvironmentChange utf8_locale_{"LC_ALL", "C.UTF-8"};
  ProjectScope() {
    fs::create_directories(work / "app");
    fs::create_directories(home / "src" / "app");
    qx::testing::write_file(work / "notes.txt", "x");
    fs::create_directory_symlink(home, work / "home-link");
  }
  void type(std::string_view line) {
    for (const char ch : line) script.keys.push_back(Key{KeyKind::Text, std::string(1, ch)});
    script.keys.push_back(Key{KeyKind::Enter, {}});
  }
  void choose(std::size_t downs) {
    for (std::size_t i = 0; i < downs; ++i) script.keys.push_back(Key{KeyKind::Down, {}});
    script.keys.push_back(Key{KeyKind::Enter, {}});
  }
  Result<ProjectScopeChoice, std::string> ask() {
    ::testing::internal::CaptureStdout();
    auto choice = prompt_project_scope(work);
    out = ::testing::internal::GetCapturedStdout();
    return choice;
  }

  qx::testing::TempFolder dir{"qx-scope"};
  const fs::path home = dir.path() / "home";
  const fs::path work = home / "work";
  qx::testing::ScopedSettings settings{{{"HOME", (dir.path() / "home").string()}}};
  TerminalScript script;
  ScopedScriptedTerminal terminal{script};
  std::string out;
};

TEST_F(ProjectScope, TypedPathsResolveToCanonicalSafeFolders) {
  struct Case {
    std::string input;
    std::optional<fs::path> folder;  // none: refused with `message`
    std::string message;
  };
  const std::vector<Case> cases = {
      {"app", work / "app", {}},
      {"", work, {}},
      {"~/src/app", home / "src" / "app", {}},
      {"~\\src", home / "src", {}},
      {(home / "src" / "app" / "..").string(), home / "src", {}},
      {"~", std::nullopt, "Project path " + home.string() + kScopeUnsafe},
      {"/", std::nullopt, "Project path /" + kScopeUnsafe},
      {"home-link", std::nullopt, "Project path " + home.string() + kScopeUnsafe},
      {"..", std::nullopt, "Project path " + home.string() + kScopeUnsafe},
      {"notes.txt", std::nullopt,
       "Project path " + (work / "notes.txt").string() +
           " is not a directory; choose the "
           "checkout root"},
      {" app ", std::nullopt,
       "Project folder " + (work / " app ").string() + " does not exist or cannot be read"},
      {"~other/app", std::nullopt,
       "Project folder " + (work / "~other/app").string() + " does not exist or cannot be read"},
  };
  for (const Case& c : cases) {
    auto resolved = validate_project_path(c.input, work);
    if (c.folder) {
      ASSERT_TRUE(resolved) << c.input << ": " << resolved.error().message;
      EXPECT_EQ(*resolved, *c.folder) << c.input;
    } else {
      ASSERT_FALSE(resolved) << c.input;
      EXPECT_EQ(resolved.error().message, c.message) << c.input;
    }
  }
  // A missing folder carries the system's reason; a tilde user form is an
  // ordinary relative path once it exists.
  EXPECT_FALSE(validate_project_path("gone", work).error().cause.empty());
  fs::create_directories(work / "~other" / "app");
  EXPECT_EQ(validate_project_path("~other/app", work).value(), work / "~other" / "app");
}

TEST_F(ProjectScope, OptionsAndTheCurrentDirectoryDecideWithoutAsking) {
  auto both = resolve_project_scope(work, std::string("app"), true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "--account-only cannot be combined with --project-path");
  EXPECT_EQ(resolve_project_scope(work, std::nullopt, true).value(), std::nullopt);

  // Unsafe current directories give no folder, silently.
  EXPECT_EQ(resolve_project_scope(home, std::nullopt, false).value(), std::nullopt);
  EXPECT_EQ(resolve_project_scope("/", std::nullopt, false).value(), std::nullopt);
  EXPECT_EQ(resolve_project_scope(work / "home-link", std::nullopt, false).value(), std::nullopt);
  EXPECT_EQ(resolve_project_scope(work / "app" / ".." / "app", std::nullopt, false).value(),
            std::optional<fs::path>(work / "app"));

  // --project-path is taken as given, blanks included.
  EXPECT_EQ(resolve_project_scope(home, std::string("~/src/app"), false).value(),
            std::optional<fs::path>(home / "src" / "app"));
  auto blanks = resolve_project_scope(work, std::string(" app"), false);
  ASSERT_FALSE(blanks);
  EXPECT_EQ(blanks.error().message,
            "Project folder " + (work / " app").string() + " does not exist or cannot be read");
  EXPECT_TRUE(script.keys.empty());
  EXPECT_TRUE(script.drawn.empty());
}

TEST_F(ProjectScope, SafetyFollowsTheHomeSetting) {
  EXPECT_FALSE(is_safe_project_folder(home));
  EXPECT_FALSE(is_safe_project_folder(work / "home-link"));
  EXPECT_FALSE(is_safe_project_folder(work / "notes.txt"));
  EXPECT_FALSE(is_safe_project_folder(work / "missing"));
  EXPECT_TRUE(is_safe_project_folder(work / "app"));
  settings.set("HOME", (work / "app").string());
  EXPECT_TRUE(is_safe_project_folder(home));
  EXPECT_FALSE(is_safe_project_folder(work / "app"));
}

TEST_F(ProjectScope, PromptTrimsTheAnswerAndRetriesRefusedFolders) {
  choose(0);
  type("  app ");
  auto typed = ask();
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(typed->folder, std::optional<fs::path>(work / "app"));
  EXPECT_NE(out.find("Warning: Setup will not treat " + work.string() +
                     " as a project automatically.\n  HOME and filesystem roots are too broad to "
                     "link or index safely.\n"),
            std::string::npos)
      << out;

  // "~" is HOME: refused with a warning; an empty line keeps the question
  // open; the next answer is taken.
  script.drawn.clear();
  choose(0);
  type("~");
  choose(0);
  type("");
  type("~/src/app");
  auto retried = ask();
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->folder, std::optional<fs::path>(home / "src" / "app"));
  EXPECT_NE(out.find("⚠ Project path " + home.string() + kScopeUnsafe + "\n"), std::string::npos)
      << out;
  EXPECT_NE(script.drawn.find("Project folder was not accepted:"), std::string::npos);
  EXPECT_TRUE(script.keys.empty());
}

TEST_F(ProjectScope, PromptSettlesForAccountOnlyOrFailsWithTheTerminal) {
  choose(1);
  auto account_only = ask();
  ASSERT_TRUE(account_only) << account_only.error();
  EXPECT_EQ(account_only->folder, std::nullopt);

  choose(0);
  type("missing");
  choose(1);
  auto gave_up = ask();
  ASSERT_TRUE(gave_up) << gave_up.error();
  EXPECT_EQ(gave_up->folder, std::nullopt);
  EXPECT_NE(out.find("⚠ Project folder " + (work / "missing").string() +
                     " does not exist or cannot be read\n"),
            std::string::npos)
      << out;

  // The input ends at the folder question: its error ends the prompt.
  choose(0);
  auto ended = ask();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "the input ended before an answer");
}

}  // namespace
}  // namespace qx::server::setup
