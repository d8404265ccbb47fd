// The commands that change agents' files, run as the built executable in a
// home that `setup --yes` configured, against the fake service: one file a
// command cannot change stops it before its first change, naming the file,
// and once the user mends it the command goes through.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/dry_run_plan.hpp"
#include "mcp-server/setup/muted_group.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::testing::read_file;
using qx::testing::write_file;

class StopBeforeChange : public server::testing::SetupYesWorld {
 protected:
  server::testing::Outcome run(const std::vector<std::string>& args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", work.path().string());
  }
};

// Each command from a home whose Claude Code entry is gone, so that it has
// a file to write before the one it cannot; each obstacle is one the user
// made and mends: our Stop hook commented out in Claude Code's settings,
// which our editor will not replace while keeping the comment, and a file
// standing where Cursor's folder belongs.
TEST_F(StopBeforeChange, AFileACommandCannotChangeLeavesEveryFileAsItWas) {
  const auto setup = run({"setup", "--yes", "--editors", "claude,cursor", "--account-only"});
  ASSERT_EQ(setup.status, 0) << setup.out << setup.err;
  const fs::path settings = home.path() / ".claude" / "settings.json";
  const fs::path cursor = home.path() / ".cursor";
  const std::string installed = read_file(settings);
  // Our one group of the event, commented out line by line.
  const server::testing::MutedGroup group = server::testing::mute_first_group(installed, "\"Stop\": [");
  ASSERT_NE(group.open, std::string::npos) << installed;
  const std::string& muted = group.text;
  const fs::path cursor_kept = work.path() / "cursor-kept";

  struct Obstacle {
    const char* name;
    std::function<void()> make;
    std::function<void()> mend;
    fs::path named;  // the file the refusal names
    bool hooks;      // met only by a command that refreshes hooks
  };
  const std::vector<Obstacle> obstacles = {
      {"commented Stop hook", [&] { write_file(settings, muted); },
       [&] { write_file(settings, installed); }, settings, true},
      {"a file where Cursor's folder belongs",
       [&] {
         fs::rename(cursor, cursor_kept);
         write_file(cursor, "not a folder\n");
       },
       [&] {
         fs::remove(cursor);
         fs::rename(cursor_kept, cursor);
       },
       cursor, false},
  };
  struct Command {
    std::vector<std::string> args;
    std::string refusal;
    bool refreshes_hooks;
  };
  const std::vector<Command> commands = {
      {{"configure", "--transcripts", "off", "--scope", "global", "--editors", "claude,cursor"},
       "Configure failed: ",
       true},
      {{"migrate-remote", "--scope", "global", "--editors", "claude,cursor"},
       "Failed to migrate configs to hosted remote: ",
       true},
      {{"update-configs", "--editors", "claude,cursor"}, "Failed to update configs: ", false},
  };
  for (const Obstacle& obstacle : obstacles) {
    for (const Command& command : commands) {
      if (obstacle.hooks && !command.refreshes_hooks) continue;
      SCOPED_TRACE(obstacle.name + (" / " + command.args.front()));
      fs::remove(home.path() / ".claude.json");
      obstacle.make();
      const auto before = server::testing::plan_files_below(home.path());
      const auto refused = run(command.args);
      EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
      EXPECT_EQ(refused.err.rfind(command.refusal + "nothing was changed: ", 0), 0u)
          << refused.err;
      EXPECT_NE(refused.err.find(obstacle.named.string()), std::string::npos) << refused.err;
      EXPECT_EQ((refused.out + refused.err).find("\u2713"), std::string::npos)
          << refused.out << refused.err;
      EXPECT_EQ(server::testing::changed_files(before, server::testing::plan_files_below(home.path())),
                (std::map<std::string, std::string>{}));

      obstacle.mend();
      const auto done = run(command.args);
      EXPECT_EQ(done.status, 0) << done.out << done.err;
      EXPECT_TRUE(fs::exists(home.path() / ".claude.json")) << done.err;
      EXPECT_NE(read_file(settings).find("--quorvelantrix-managed-hook"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qx::server::setup
