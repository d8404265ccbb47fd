// The editor catalogue, detection on a made-up home folder, the transport
// marker, recognition of our own commands, and the managed executable copy.
#include "mcp-server/setup/editors/editors.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

// Gives each test a home and a program folder of its own under a temporary root, with HOME and
// PATH pointing at them, so paths and detection depend on what the test writes and not on the
// editors of the machine it runs on. Tests change further settings through `settings_` and must
// build expected paths from `home_` or `root_`.
class EditorHome : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "bin");
    settings_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()},
                                                         {"PATH", (root_ / "bin").string()}});
  }
  void TearDown() override {
    // The executable override outlives a test body, and TearDown runs even after a failed ASSERT,
    // so clearing it here keeps one test's path out of the next.
    reset_running_executable_for_tests();
    settings_.reset();
  }
  // The default bits leave a file that cannot be run; pass 0755 for anything meant to count as a
  // program. Callers name folders that do not exist yet and rely on `write_file` to make them.
  static void write(const fs::path& path, const std::string& text, mode_t bits = 0644) {
    ::qx::testing::write_file(path, text, bits);
  }
  static std::string read(const fs::path& path) { return ::qx::testing::read_file(path); }

  ::qx::testing::TempFolder folder_{"qx-editors"};
  // Refers into `folder_`, so it must stay declared after it: members are initialised in the order
  // of declaration.
  const fs::path& root_ = folder_.path();
  fs::path home_;
  // Optional because the values depend on `home_`, which SetUp fills in first.
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(EditorHome, FileLocationsFollowTheCatalogue) {
  EXPECT_EQ(user_mcp_config_path(Editor::Windsurf), home_ / ".codeium/windsurf/mcp_config.json");
  EXPECT_EQ(user_mcp_config_path(Editor::Copilot), home_ / ".config/Code/User/mcp.json");
  EXPECT_EQ(user_mcp_config_path(Editor::Roo), home_ / ".config/Code/User/settings.json");
  settings_->set("XDG_CONFIG_HOME", (root_ / "xdg").string());
  EXPECT_EQ(user_mcp_config_path(Editor::Cline), root_ / "xdg/Code/User/settings.json");
  // XDG paths must be absolute, so a relative value is ignored and the lookup falls back to
  // `.config` below HOME.
  settings_->set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(vscode_user_dir(), home_ / ".config/Code/User");

  const fs::path repo = root_ / "repo";
  // For these editors the missing project path and the capability flag have to agree; changing one
  // in the catalogue means changing the other.
  for (Editor editor :
       {Editor::Windsurf, Editor::Cline, Editor::Codex, Editor::Aider, Editor::Antigravity}) {
    EXPECT_FALSE(project_mcp_config_path(editor, repo)) << editor_id(editor);
    EXPECT_FALSE(editor_capabilities(editor).supports_project_config);
  }
  EXPECT_EQ(project_mcp_config_path(Editor::Opencode, repo), repo / "opencode.json");
  EXPECT_FALSE(rules_file_path(Editor::Cursor, std::nullopt));
  EXPECT_FALSE(rules_file_path(Editor::Copilot, std::nullopt));
  // Both editors read one project rules file, so an edit made for one is also an edit for the
  // other.
  EXPECT_EQ(rules_file_path(Editor::Codex, repo), rules_file_path(Editor::Opencode, repo));
}

TEST_F(EditorHome, KiloTakesTheFirstCandidateThatExists) {
  const fs::path kilo = home_ / ".config/kilo";
  // With no candidate on disk the answer is still a path, the preferred one, so a first write has
  // somewhere to go.
  EXPECT_EQ(user_mcp_config_path(Editor::Kilo), kilo / "kilo.jsonc");
  write(kilo / "config.json", "{}");
  EXPECT_EQ(user_mcp_config_path(Editor::Kilo), kilo / "config.json");
  write(kilo / "kilo.json", "{}");
  fs::create_directories(kilo / "kilo.jsonc");  // a folder counts as there
  EXPECT_EQ(user_mcp_config_path(Editor::Kilo), kilo / "kilo.jsonc");

  const fs::path repo = root_ / "repo";
  // The same rule holds in a project: `kilo.jsonc` at the top when nothing exists, but a file
  // already in `.kilo` is used instead of starting a second one.
  EXPECT_EQ(project_mcp_config_path(Editor::Kilo, repo), repo / "kilo.jsonc");
  write(repo / ".kilo/kilo.json", "{}");
  EXPECT_EQ(project_mcp_config_path(Editor::Kilo, repo), repo / ".kilo/kilo.json");
}

TEST_F(EditorHome, DetectionLooksForProgramsFoldersAndExtensions) {
  EXPECT_TRUE(detect_installed_editors().empty());
  const nlohmann::json empty = build_detect_editors_report();
  EXPECT_TRUE(empty["detected"].empty());
  // The size of the whole catalogue, installed or not; adding an editor has to raise it.
  ASSERT_EQ(empty["all"].size(), 11u);
  for (const auto& entry : empty["all"]) EXPECT_FALSE(entry["installed"].get<bool>());
  // `nlohmann::json` sorts object keys, so `all` is printed ahead of `detected`; a switch to
  // insertion order could change this output.
  EXPECT_LT(empty.dump(2).find("\"all\""), empty.dump(2).find("\"detected\""));

  // A `claude` this user may not run does not count; a file where the
  // projects folder belongs does not either.
  write(root_ / "bin/claude", "#!/bin/sh\n", 0644);
  write(home_ / ".claude/projects", "");
  EXPECT_FALSE(editor_is_installed(Editor::Claude));
  ::chmod((root_ / "bin/claude").c_str(), 0755);
  // The execute bit alone turns the answer, as `.claude/projects` is still a plain file: one sign
  // is enough.
  EXPECT_TRUE(editor_is_installed(Editor::Claude));

  // Extension folders carry a version after the identifier, so they are matched by their
  // beginning, not by the full name.
  fs::create_directories(home_ / ".vscode/extensions/GitHub.Copilot-1.250.0");
  fs::create_directories(home_ / ".vscode/extensions/kilocode.kilo-code-4.2.1");
  fs::create_directories(home_ / ".codeium/windsurf");
  // The result follows the catalogue's order, not the order of creation: Windsurf's folder is made
  // last here, yet it comes second. The indexes into `detected` below depend on that.
  EXPECT_EQ(detect_installed_editors(),
            (std::vector<Editor>{Editor::Claude, Editor::Windsurf, Editor::Copilot, Editor::Kilo}));

  const nlohmann::json report = build_detect_editors_report();
  ASSERT_EQ(report["detected"].size(), 4u);
  const nlohmann::json& windsurf = report["detected"][1];
  EXPECT_EQ(windsurf["id"], "windsurf");
  EXPECT_EQ(windsurf["enforcement_tier"], "A");
  EXPECT_EQ(windsurf["config_path"], (home_ / ".codeium/windsurf/mcp_config.json").string());
  EXPECT_EQ(windsurf["rules_path"],
            (home_ / ".codeium/windsurf/memories/global_rules.md").string());
  // No path is given as an empty string, so readers of the report can count on the key being
  // there.
  EXPECT_EQ(report["detected"][2]["rules_path"], "");  // Copilot has no user rules file
  EXPECT_TRUE(report["all"][0]["installed"].get<bool>());
}

TEST_F(EditorHome, TransportMarkerAndLocalSwitch) {
  struct Case {
    std::string text;
    std::optional<TransportMode> mode;
  };
  // Blanks around the word and its case are ignored, and two further spellings map onto the modes.
  // An empty file is an error, unlike a missing one, and two words together are not read as
  // either.
  const std::vector<Case> cases = {{"  Remote \n", TransportMode::Remote},
                                   {"HOSTED-REMOTE", TransportMode::Remote},
                                   {"binary", TransportMode::Local},
                                   {"", std::nullopt},
                                   {"remote local", std::nullopt}};
  const fs::path marker = transport_marker_path();
  EXPECT_EQ(marker, home_ / ".quorvelantrix/setup-transport-mode");
  auto none = load_transport_mode_marker();
  ASSERT_TRUE(none);
  // Two layers: the outer result says that reading went well, the inner optional that no marker
  // was set.
  EXPECT_FALSE(*none);
  for (const Case& c : cases) {
    write(marker, c.text);
    auto read = load_transport_mode_marker();
    if (c.mode) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(*read, c.mode);
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), "Invalid transport marker at " + marker.string() +
                                  "; expected 'remote' or 'local'. Refusing to rewrite editor "
                                  "configs.");
    }
  }
  fs::remove(marker);
  // A folder in the marker's place exists but cannot be read, which must be reported as a failure
  // and not taken for a missing marker.
  fs::create_directories(marker);
  auto folder = load_transport_mode_marker();
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Could not read transport marker " + marker.string()));

  // The switch takes only certain words, trimmed and in any case; "on" is not among them, so it
  // leaves local mode off.
  for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
           {" Recovery ", true}, {"1", true}, {"allow", true}, {"on", false}, {"", false}}) {
    settings_->set("QUORVELANTRIX_ALLOW_LOCAL_MCP", value);
    EXPECT_EQ(local_mcp_allowed(), on) << value;
  }
}

// Three separate questions are asked of one command: whether its path is a managed one, whether
// command and arguments together are a launcher of ours, and whether they run a program of our
// name. None can stand in for another: `npx` with the package is a launcher but not a product
// command, and our file name in an unknown folder is the reverse.
TEST_F(EditorHome, OurOwnCommandsAndAddressesAreRecognised) {
  const std::string managed = managed_binary_path().string();
  EXPECT_EQ(managed, (home_ / ".quorvelantrix/bin/quorvelantrix-mcp").string());
  struct Case {
    std::string command;
    std::vector<std::string> args;
    bool managed;
    bool launcher;
    bool product;
  };
  // Linux adds " (deleted)" to the path of a running executable whose file was replaced, so that
  // ending is dropped before comparing. Case counts in the Unix path. The `npx` package must match
  // exactly, so "@latest" is not recognised, and `cmd` needs its /c switch, in either case, before
  // the path.
  const std::vector<Case> cases = {
      {managed, {}, true, true, true},
      {"  " + managed + " (deleted)", {}, true, true, true},
      {"/usr/local/bin/quorvelantrix-mcp", {}, true, true, true},
      {"/USR/LOCAL/BIN/QUORVELANTRIX-MCP", {}, false, false, false},
      {"C:\\Users\\ann\\.quorvelantrix\\bin\\quorvelantrix-mcp.exe", {}, true, true, true},
      {"/somewhere/else/quorvelantrix-mcp", {}, false, false, true},
      {"npx", {"-y", "@quorvelantrix/mcp-server"}, false, true, false},
      {"npx", {"-y", "@quorvelantrix/mcp-server@latest"}, false, false, false},
      {"cmd", {"/C", managed}, false, true, true},
      {"cmd", {managed}, false, false, false},
      {"cmd.exe", {"/c", "other\\quorvelantrix-mcp.exe"}, false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_managed_product_command(c.command), c.managed) << c.command;
    EXPECT_EQ(is_product_launcher(c.command, c.args), c.launcher) << c.command;
    EXPECT_EQ(is_product_command(c.command, c.args), c.product) << c.command;
  }

  settings_->set("QUORVELANTRIX_HOSTED_MCP_URL", "https://mcp.example.test/");
  // The trailing slash, query, fragment and outer blanks are left out of the comparison; a longer
  // path or another case of the host makes it a different address.
  EXPECT_TRUE(is_hosted_mcp_url(" https://mcp.example.test/?default_context_mode=fast"));
  EXPECT_TRUE(is_hosted_mcp_url("https://mcp.example.test#x"));
  EXPECT_FALSE(is_hosted_mcp_url("https://MCP.example.test"));
  EXPECT_FALSE(is_hosted_mcp_url("https://mcp.example.test/mcp"));
}

TEST_F(EditorHome, LocalEntriesNameTheManagedCopyOnceItIsThere) {
  const fs::path running = root_ / "build/quorvelantrix-mcp";
  write(running, "#!/bin/sh\n", 0755);
  set_running_executable_for_tests(running);
  EXPECT_EQ(managed_mcp_command().command, running.string());
  {
    set_dry_run_mode(true);
    DryRunScope dry;
    // A dry run names the managed copy before it exists, because the real run would have put it
    // there by the time entries are written. The block ends the scope, since the checks below need
    // an ordinary run.
    EXPECT_EQ(managed_mcp_command().command, managed_binary_path().string());
  }
  // Stripping the ending gives a path where a file exists again, so that is used. With `gone`
  // nothing is there, and the bare program name is left for the search path to resolve.
  set_running_executable_for_tests(fs::path(running.string() + " (deleted)"));
  EXPECT_EQ(managed_mcp_command().command, running.string());
  set_running_executable_for_tests(fs::path((root_ / "gone").string() + " (deleted)"));
  EXPECT_EQ(managed_mcp_command(), (LaunchCommand{"quorvelantrix-mcp", {}}));
  // An empty file will do: once the managed copy is present it wins over the running executable,
  // and its content is not looked at here.
  write(managed_binary_path(), "", 0755);
  EXPECT_EQ(managed_mcp_command().command, managed_binary_path().string());

  write(home_ / "bin/tool", "#!/bin/sh\n", 0755);
  // A shell normally expands the tilde before a program sees PATH; here it arrives literally, so
  // the lookup has to expand it itself.
  settings_->set("PATH", "~/bin");
  EXPECT_EQ(find_on_search_path("tool"), home_ / "bin/tool");
}

TEST_F(EditorHome, TheManagedCopyIsStagedProvedAndOnlyThenPutInPlace) {
  const fs::path running = root_ / "build/quorvelantrix-mcp";
  // The script prints its version whatever the arguments, which is enough to pass the `--version`
  // check.
  write(running, "#!/bin/sh\necho 'quorvelantrix-mcp 1.0.5'\n", 0755);
  set_running_executable_for_tests(running);
  const fs::path managed = managed_binary_path();

  {
    set_dry_run_mode(true);
    DryRunScope dry;
    auto planned = ensure_managed_binary(false);
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(*planned, managed);
    const auto plan = take_dry_run_changes();
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].kind, PlannedChangeKind::Create);
    // Not even the folder may appear in a dry run; the single planned change is its only trace.
    EXPECT_FALSE(fs::exists(managed.parent_path()));
  }

  ::testing::internal::CaptureStderr();
  auto installed = ensure_managed_binary(true);
  // The capture is closed before the ASSERT, which could otherwise return with stderr still
  // redirected.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Verified: quorvelantrix-mcp 1.0.5\n");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read(managed), read(running));
  struct stat first {};
  ::stat(managed.c_str(), &first);
  EXPECT_EQ(first.st_mode & 07777, 0755u);

  // An identical copy that answers stays the same file.
  ASSERT_TRUE(ensure_managed_binary(false));
  struct stat again {};
  ::stat(managed.c_str(), &again);
  // Putting a staged file in place would give the path a new inode, so an equal one shows that
  // nothing was replaced.
  EXPECT_EQ(again.st_ino, first.st_ino);

  // A new build that fails its check leaves the old copy in place.
  write(running, "#!/bin/sh\nexit 3\n", 0755);
  auto refused = ensure_managed_binary(false);
  ASSERT_FALSE(refused);
  // The staged name holds the process id and then a part that varies, so only the start and the
  // end of the message are compared.
  EXPECT_TRUE(refused.error().starts_with(
      "The staged Quorvelantrix binary failed validation; the existing binary was left untouched: "
      "Binary " +
      managed.parent_path().string() + "/.quorvelantrix-mcp." + std::to_string(::getpid()) + "."))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with(" exited with code 3 on --version check"))
      << refused.error();
  // Spelt out because `running` now holds the failing script and can no longer serve as the
  // expected content.
  EXPECT_EQ(read(managed), "#!/bin/sh\necho 'quorvelantrix-mcp 1.0.5'\n");
  // One entry means the rejected staged file was removed as well, leaving just the old copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(managed.parent_path()), fs::directory_iterator()),
            1);

  // `running` still holds the script that exits with 3, so getting these messages instead of the
  // validation error shows that the kind of path is refused first. A link is refused even where
  // its target has the very bytes to be installed.
  for (const bool as_link : {true, false}) {
    fs::remove_all(managed);
    if (as_link) {
      write(root_ / "valid-copy", read(running), 0755);
      fs::create_symlink(root_ / "valid-copy", managed);
    } else {
      fs::create_directories(managed);
    }
    auto not_a_file = ensure_managed_binary(false);
    ASSERT_FALSE(not_a_file);
    EXPECT_EQ(not_a_file.error(),
              as_link ? "Refusing to replace symlinked managed binary " + managed.string() +
                            "; remove or repoint the symlink explicitly."
                      : "Refusing to replace non-file managed binary path " + managed.string());
  }
}

}  // namespace
}  // namespace qx::server::setup
