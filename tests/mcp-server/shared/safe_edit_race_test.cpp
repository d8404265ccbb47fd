// A configuration flipped between a file and a link out of the home folder
// (or out of the project) while the installers write it: the built
// `update-configs` and `update-rules` run again and again against a thread
// that swaps the link in and out as fast as it can, and the file outside
// keeps its bytes. The restores and deletions are raced the same way, a
// folder on the way flipping between a link that stays home and one that
// leads out, against the functions themselves: many more runs in the time.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server {
namespace {

namespace fs = std::filesystem;

// Puts a link to `outside` and then what stands for the path's own state
// (a file holding `text`, or a link to `inside`) at `path`, each by a
// rename, so the path is always one or the other.
class LinkSwapper {
 public:
  LinkSwapper(fs::path path, fs::path outside, std::string text)
      : path_(std::move(path)), outside_(std::move(outside)), text_(std::move(text)) {
    thread_ = std::thread([this] { swap(); });
  }
  LinkSwapper(fs::path path, fs::path outside, fs::path inside)
      : path_(std::move(path)), outside_(std::move(outside)), inside_(std::move(inside)) {
    thread_ = std::thread([this] { swap(); });
  }
  ~LinkSwapper() {
    stop_ = true;
    thread_.join();
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  long flips() const { return flips_; }

 private:
  void put_link(const fs::path& to) {
    const fs::path link = path_.parent_path() / ".swapper-link";
    ::unlink(link.c_str());
    if (::symlink(to.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), path_.c_str()) == 0) {
      ++flips_;
    }
  }
  void swap() {
    const fs::path file = path_.parent_path() / ".swapper-file";
    while (!stop_) {
      put_link(outside_);
      if (!inside_.empty()) {
        put_link(inside_);
        continue;
      }
      ::qx::testing::write_file(file, text_);
      if (::rename(file.c_str(), path_.c_str()) == 0) ++flips_;
    }
  }

  fs::path path_;
  fs::path outside_;
  std::string text_;
  fs::path inside_;
  std::atomic<bool> stop_{false};
  std::atomic<long> flips_{0};
  std::thread thread_;
};

// What stands for a folder in contents_of.
constexpr std::string_view kFolder = "<folder>";

// Every entry of a folder with its text.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    out[entry.path().filename().string()] =
        entry.is_directory() ? std::string(kFolder) : ::qx::testing::read_file(entry.path());
  }
  return out;
}

void make_entries(const fs::path& folder, const std::map<std::string, std::string>& entries) {
  for (const auto& [name, text] : entries) {
    if (text == kFolder) {
      fs::create_directories(folder / name);
    } else {
      ::qx::testing::write_file(folder / name, text);
    }
  }
}

struct Writer {
  std::string name;
  std::vector<std::string> args;
  fs::path in_place;  // below the home folder, or the project's
  std::string text;   // what the file and the one outside hold
  std::optional<std::string> key;
  // A cloned project's file: the link leads to a file of the user's in the
  // home folder, so only the project's own bound stops the write.
  bool in_project = false;
  int runs = 200;
};

TEST(SafeEditRace, ALinkSwappedInWhileTheInstallersRunIsNeverWrittenThrough) {
  const std::vector<Writer> writers = {
      {"update-configs",
       {"update-configs", "--scope", "global", "--editors", "cursor"},
       ".cursor/mcp.json",
       "{}\n",
       "sk-test"},
      {"update-rules",
       {"update-rules", "--scope", "global", "--editors", "claude"},
       ".claude/CLAUDE.md",
       "# My notes\n",
       // Without a key the workspace is not asked of the (closed) service.
       std::nullopt},
      {"update-rules in a project",
       {"update-rules", "--scope", "project", "--editors", "claude"},
       "CLAUDE.md",
       "# Our notes\n",
       std::nullopt,
       true,
       60},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    ::qx::testing::TempFolder home("qx-race-home");
    ::qx::testing::TempFolder elsewhere("qx-race-outside");
    const fs::path& folder = writer.in_project ? elsewhere.path() : home.path();
    const fs::path path = folder / writer.in_place;
    const fs::path outside =
        (writer.in_project ? home.path() / "notes" : elsewhere.path()) / path.filename();
    ::qx::testing::write_file(path, writer.text);
    ::qx::testing::write_file(outside, writer.text);
    const auto env = testing::clean_env({{"HOME", home.path().string()},
                                         {"XDG_CONFIG_HOME", std::nullopt},
                                         {"QUORVELANTRIX_API_KEY", writer.key},
                                         {"QUORVELANTRIX_WATCH", "0"}});
    long flips = 0;
    int run = 0;
    {
      LinkSwapper swapper(path, outside, writer.text);
      for (; run < writer.runs; ++run) {
        testing::run_program(QX_EXECUTABLE, writer.args, env, "", folder.string());
        if (::qx::testing::read_file(outside) != writer.text) break;
      }
      flips = swapper.flips();
    }
    EXPECT_EQ(run, writer.runs) << "written through the link on run " << run + 1;
    // Compared whole, not printed: an installer's rules block is long.
    EXPECT_TRUE(::qx::testing::read_file(outside) == writer.text) << "the file outside changed";
    // Nothing staged or backed up beside the file outside either.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(outside.parent_path()), fs::directory_iterator()), 1);
    // The swap ran all along, not once at the start.
    EXPECT_GT(flips, run);
  }
}

// The same bound, raced against the project writer itself.
TEST(SafeEditRace, AProjectWriteStaysInsideItsRootWhileALinkIsSwappedIn) {
  constexpr int kRuns = 400;
  ::qx::testing::TempFolder root("qx-race-project-write");
  const fs::path home = root.path() / "home";
  const fs::path project = root.path() / "project";
  const fs::path path = project / ".cursor" / "mcp.json";
  const fs::path users = home / "settings" / "mcp.json";
  const std::string text = "{}\n";
  ::qx::testing::write_file(path, text);
  ::qx::testing::write_file(users, text);
  ::qx::testing::ScopedSettings settings({{"HOME", home.string()}});
  int run = 0;
  {
    LinkSwapper swapper(path, users, text);
    for (; run < kRuns; ++run) {
      setup::ConfigEditRecord record;
      record.path = path;
      record.exists = true;
      record.text = text;
      (void)setup::write_config_file_within_root(project, path, "{\"mcpServers\": {}}\n", record,
                                                 false, true);
      if (contents_of(users.parent_path()).size() != 1 || ::qx::testing::read_file(users) != text) {
        break;
      }
    }
  }
  EXPECT_EQ(run, kRuns) << "written outside the project on run " << run + 1;
  EXPECT_EQ(contents_of(users.parent_path()),
            (std::map<std::string, std::string>{{"mcp.json", text}}));
}

// A folder on the way flips between a link that stays in the home folder
// and one that leads out, to a folder holding files of the same names and
// texts: whatever the restore or the deletion found at its first look, it
// writes, backs up and unlinks only there.
TEST(SafeEditRace, ARestoreOrDeletionInAFolderSwappedForALinkOutsideTouchesNothingThere) {
  constexpr int kRuns = 400;
  struct Change {
    std::string name;
    std::map<std::string, std::string> files;  // in the real folder and outside alike
    std::function<Result<bool, std::string>(const fs::path& folder)> run;
  };
  const std::vector<Change> changes = {
      {"restore",
       {{"CLAUDE.md", "user\nours\n"}, {"CLAUDE.md.quorvelantrix.bak", "user\n"}},
       [](const fs::path& folder) {
         return restore_config_backup(folder / "CLAUDE.md", std::string("user\nours\n"), "user\n");
       }},
      {"managed file",
       {{"hooks.json", "ours\n"}},
       [](const fs::path& folder) { return remove_managed_file(folder / "hooks.json", "ours\n"); }},
      {"delete keeping the backup",
       {{"AGENTS.md", "ours\n"}},
       [](const fs::path& folder) {
         return delete_file_keeping_backup(folder / "AGENTS.md", "ours\n");
       }},
      {"empty folder",
       {{"hooks", std::string(kFolder)}},
       [](const fs::path& folder) -> Result<bool, std::string> {
         return remove_empty_folder(folder / "hooks");
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    ::qx::testing::TempFolder home("qx-race-folder-home");
    ::qx::testing::TempFolder elsewhere("qx-race-folder-outside");
    ::qx::testing::ScopedSettings settings({{"HOME", home.path().string()}});
    const fs::path real = home.path() / "real";
    const fs::path linked = home.path() / "linked";
    fs::create_directories(real);
    make_entries(elsewhere.path(), change.files);
    fs::create_directory_symlink(real, linked);
    int run = 0;
    long flips = 0;
    int done = 0;
    {
      LinkSwapper swapper(linked, elsewhere.path(), real);
      for (; run < kRuns; ++run) {
        for (const auto& entry : fs::directory_iterator(real)) fs::remove(entry.path());
        make_entries(real, change.files);
        if (auto outcome = change.run(linked); outcome && *outcome) ++done;
        if (contents_of(elsewhere.path()) != change.files) break;
      }
      flips = swapper.flips();
    }
    EXPECT_EQ(run, kRuns) << "changed the folder outside on run " << run + 1;
    EXPECT_EQ(contents_of(elsewhere.path()), change.files);
    // The change went through in the home folder as well, not only refused.
    EXPECT_GT(done, 0);
    EXPECT_GT(flips, run);
  }
}

}  // namespace
}  // namespace qx::server
