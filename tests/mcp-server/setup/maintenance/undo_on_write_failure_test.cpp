// The commands that change agents' files, run as the built executable in a
// temporary home against the fake service, with each file they write made
// one the system refuses to change (`chattr +i` on it, or on the folder a
// new file would go in): the command fails naming that file and the
// system's reason, ticks nothing after the failure, and leaves every file
// of the home and the checkout as it found them, bytes, mode and owner;
// and the user's Codex files in the forms Codex takes are read and edited
// as Codex reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/immutable_flag.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::testing::read_file;
using qx::testing::write_file;

// A path as a command leaves it; a new inode and time are no change, as a
// file put back is a new file with the old bytes.
struct Held {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string bytes;  // a file's bytes, a link's target
  bool operator==(const Held&) const = default;
};
using Image = std::map<fs::path, Held>;

Image image_of(const fs::path& root) {
  Image image;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    Held held{info.st_mode, info.st_uid, info.st_gid, ""};
    if (S_ISLNK(info.st_mode)) {
      held.bytes = fs::read_symlink(it->path(), ec).string();
    } else if (S_ISREG(info.st_mode) && info.st_size > (1 << 20)) {
      // The managed copy of the executable, which no command here writes.
      held.bytes = "size " + std::to_string(info.st_size) + ", changed at " +
                   std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    } else if (S_ISREG(info.st_mode)) {
      held.bytes = read_file(it->path());
    }
    image[it->path()] = std::move(held);
  }
  return image;
}

// The paths whose state differs, each with what became of it.
std::map<std::string, std::string> differences(const Image& before, const Image& after) {
  std::map<std::string, std::string> changed;
  for (const auto& [path, held] : after) {
    const auto was = before.find(path);
    if (was == before.end()) {
      changed[path.string()] = "created";
    } else if (!(was->second == held)) {
      changed[path.string()] = was->second.bytes == held.bytes ? "mode or owner" : "bytes";
    }
  }
  for (const auto& [path, held] : before) {
    if (!after.contains(path)) changed[path.string()] = "deleted";
  }
  return changed;
}

// Makes the tree below `root` what `image` says again (after a command
// that changed it): what is not in it goes, what differs is made again.
void restore(const fs::path& root, const Image& image) {
  std::error_code ec;
  const Image now = image_of(root);
  for (auto it = now.rbegin(); it != now.rend(); ++it) {
    if (!image.contains(it->first)) fs::remove_all(it->first, ec);
  }
  for (const auto& [path, held] : image) {
    const auto there = now.find(path);
    if (there != now.end() && there->second == held) continue;
    if (S_ISDIR(held.mode)) {
      fs::create_directories(path, ec);
    } else if (S_ISLNK(held.mode)) {
      fs::remove(path, ec);
      fs::create_symlink(held.bytes, path, ec);
      continue;
    } else {
      fs::remove(path, ec);
      write_file(path, held.bytes);
    }
    ::chmod(path.c_str(), held.mode & 07777);
    (void)::chown(path.c_str(), held.owner, held.group);
  }
}

using qx::testing::set_immutable;

class UndoOnWriteFailure : public server::testing::SetupYesWorld {
 protected:
  // Standard error joined to standard output, in the order written, so
  // that what follows the failure can be told.
  server::testing::Outcome run(const std::vector<std::string>& args) {
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" 2>&1", QX_EXECUTABLE};
    shell.insert(shell.end(), args.begin(), args.end());
    return server::testing::run_program("/bin/sh", shell, env, "", repo_.string());
  }

  Image both() const {
    Image image = image_of(home.path());
    image.merge(image_of(repo_));
    return image;
  }
  // What changed but the installation's identity, which the client's own
  // thread makes as the key is first asked about, and which is kept once
  // made.
  std::map<std::string, std::string> changed_since(const Image& before) const {
    auto changed = differences(before, both());
    for (const char* identity : {"installation.json", "installation.lock"}) {
      changed.erase((home.path() / ".quorvelantrix" / identity).string());
    }
    return changed;
  }
  void restore_both(const Image& image) const {
    Image home_part;
    Image repo_part;
    for (const auto& [path, held] : image) {
      (path.string().starts_with(repo_.string() + "/") ? repo_part : home_part)[path] = held;
    }
    restore(home.path(), home_part);
    restore(repo_, repo_part);
  }

  // `args` run from `start`, with each path its real run changes made one
  // the system will not change in turn: for a file there, the file; for a
  // new one, the deepest folder of it there is.
  void expect_each_refusal_undone(const Image& start, const std::vector<std::string>& args,
                                  const std::string& failure) {
    SCOPED_TRACE(args.front());
    restore_both(start);
    const auto done = run(args);
    ASSERT_EQ(done.status, 0) << done.out;
    const auto written = differences(start, both());
    ASSERT_FALSE(written.empty()) << "the command changed nothing to refuse";
    std::size_t blocked = 0;
    for (const auto& [path, what] : written) {
      // The readiness ledger is kept as far as it can be: an entry written
      // stays written where it cannot be noted there.
      if (path.ends_with("harness-readiness.json") && args.front() == "update-configs") continue;
      SCOPED_TRACE(path + " (" + what + ")");
      restore_both(start);
      fs::path stop = path;
      // The home and the checkout are folders of the test's own, never above.
      while (!start.contains(stop) && stop != home.path() && stop != repo_) {
        stop = stop.parent_path();
      }
      ASSERT_TRUE(stop.string().starts_with(home.path().string()) ||
                  stop.string().starts_with(repo_.string()))
          << stop;
      if (!set_immutable(stop, true)) {
        GTEST_SKIP() << "the immutable flag cannot be set on " << stop
                     << " here (not root, or a file system without it)";
      }
      ++blocked;
      const Image before = both();
      const auto refused = run(args);
      set_immutable(stop, false);
      EXPECT_NE(refused.status, 0) << refused.out;
      EXPECT_EQ(changed_since(before), (std::map<std::string, std::string>{})) << refused.out;
      const std::size_t at = refused.out.find(failure);
      ASSERT_NE(at, std::string::npos) << refused.out;
      const std::string said = refused.out.substr(at);
      EXPECT_NE(said.find(stop.string()), std::string::npos) << said;
      EXPECT_NE(said.find("Operation not permitted"), std::string::npos) << said;
      EXPECT_EQ(said.find("\u2713"), std::string::npos) << refused.out;
    }
    EXPECT_GT(blocked, 0u);
  }

  fs::path repo_ = checkout("shop", true);
  std::string editors_ = "claude,codex,opencode";
};

TEST_F(UndoOnWriteFailure, SetupInAFreshHomePutsBackEveryFileItWrote) {
  fs::create_directories(home.path() / ".codex");
  const Image fresh = both();
  expect_each_refusal_undone(fresh, {"setup", "--yes", "--editors", editors_}, "Setup failed");
}

// An older copy of the program in the managed place, which setup
// replaces first, goes back with the rest where a later write is refused,
// its bytes and mode; a run that stands keeps nothing of it beside the new
// copy.
TEST_F(UndoOnWriteFailure, SetupThatReplacedAnOlderCopyPutsItBack) {
  fs::create_directories(home.path() / ".codex");
  const fs::path managed = home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp";
  write_file(managed, "#!/bin/sh\necho 'quorvelantrix-mcp 0.0.1'\n", 0750);
  // Installed long ago, as an older release's copy is: what is kept of it
  // keeps that time.
  fs::last_write_time(managed, fs::file_time_type::clock::now() - std::chrono::hours(48));
  const Image older = both();
  expect_each_refusal_undone(older, {"setup", "--yes", "--editors", editors_}, "Setup failed");
  restore_both(older);
  const auto done = run({"setup", "--yes", "--editors", editors_});
  ASSERT_EQ(done.status, 0) << done.out;
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(managed.parent_path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"quorvelantrix-mcp"});
  EXPECT_GT(fs::file_size(managed), std::uintmax_t{1} << 20);
}

// A full disk: Codex's folder a small file system of its own, filled up,
// in a mount namespace of the test's own.
TEST_F(UndoOnWriteFailure, SetupOnAFullDiskPutsBackEveryFileItWrote) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  const fs::path codex = home.path() / ".codex";
  fs::create_directories(codex);
  ASSERT_EQ(::mount("qx-full", codex.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
      << std::strerror(errno);
  {
    // Every block of it taken.
    const int fd = ::open((codex / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const Image before = both();
  const auto refused = run({"setup", "--yes", "--editors", editors_});
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_EQ(changed_since(before), (std::map<std::string, std::string>{})) << refused.out;
  const std::size_t at = refused.out.find("Setup failed");
  ASSERT_NE(at, std::string::npos) << refused.out;
  const std::string said = refused.out.substr(at);
  EXPECT_NE(said.find((codex / "").string()), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_EQ(said.find("\u2713"), std::string::npos) << refused.out;
  ::umount2(codex.c_str(), MNT_DETACH);
}

TEST_F(UndoOnWriteFailure, UninstallPutsBackEveryFileItChanged) {
  const auto set_up = run({"setup", "--yes", "--editors", editors_});
  ASSERT_EQ(set_up.status, 0) << set_up.out;
  expect_each_refusal_undone(both(), {"uninstall", "--scope", "all"}, "Uninstall failed");
}

TEST_F(UndoOnWriteFailure, UpdateHooksAndUpdateConfigsPutBackEveryFileTheyChanged) {
  const auto set_up = run({"setup", "--yes", "--editors", editors_});
  ASSERT_EQ(set_up.status, 0) << set_up.out;
  const Image installed = both();
  // What each command has to write again: our hooks and our entries, gone
  // from every agent's files.
  const auto undo = run({"uninstall", "--scope", "all"});
  ASSERT_EQ(undo.status, 0) << undo.out;
  const Image removed = both();
  Image hooks_gone = installed;
  Image entries_gone = installed;
  for (const auto& [path, change] : differences(installed, removed)) {
    const bool hook_file = path.find("hook") != std::string::npos ||
                           path.find("settings.json") != std::string::npos ||
                           path.find("plugin") != std::string::npos;
    Image& gone = hook_file ? hooks_gone : entries_gone;
    if (auto now = removed.find(path); now != removed.end()) {
      gone[path] = now->second;
    } else {
      gone.erase(path);
    }
  }
  expect_each_refusal_undone(hooks_gone, {"update-hooks", "--editors", editors_},
                             "Failed to update hooks");
  expect_each_refusal_undone(entries_gone, {"update-configs", "--editors", editors_},
                             "Failed to update configs");
}

}  // namespace
}  // namespace qx::server::setup

namespace qx::server::setup {
namespace {

// The user's own Codex servers in forms Codex's reader takes and a TOML 1.0
// parser refuses (a comma after an inline table's last entry, at any depth,
// and in arrays), read by doctor and edited by setup and uninstall: every
// byte of the user's stays, and doctor finds nothing that does not parse.
class CodexUsersForms : public server::testing::SetupYesWorld {
 protected:
  server::testing::Outcome run(const std::vector<std::string>& args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo_.string());
  }
  fs::path repo_ = checkout("shop", false);
};

TEST_F(CodexUsersForms, DoctorSetupAndUninstallTakeThemAndKeepTheirBytes) {
  std::vector<std::string> forms = {
      "[mcp_servers]\nuser-own = { command = \"node\", args = [\"srv.js\"], }\n",
      "[mcp_servers.docs]\ncommand = \"d\" # mine\nenv = { A = \"1\", B = { C = 2, }, }\n",
      "model = \"m\"\n[mcp_servers.list]\ncommand = \"l\"\nargs = [\n  \"a\", # one, }\n  "
      "\"b\",\n]\n"
      "env = { K = \"x, }\",\t}\n",
  };
  for (const char* blanks : {"", " ", "\t "}) {
    forms.push_back(std::string("[mcp_servers.z]\ncommand = \"z\"\nenv = { Z = '}'") + "," +
                    blanks + "}\n");
  }
  const fs::path config = home.path() / ".codex" / "config.toml";
  for (const std::string& users : forms) {
    SCOPED_TRACE(users);
    fs::remove_all(home.path() / ".codex");
    write_file(config, users);
    const auto set_up = run({"setup", "--yes", "--editors", "codex", "--account-only"});
    EXPECT_EQ(set_up.status, 0) << set_up.out << set_up.err;
    const std::string written = read_file(config);
    EXPECT_EQ(written.substr(0, users.size()), users);
    EXPECT_NE(written.find("[mcp_servers.quorvelantrix]"), std::string::npos) << written;

    const auto doctor = run({"doctor", "--json", "--scope", "global", "--editors", "codex"});
    EXPECT_EQ(doctor.out.find("does not parse"), std::string::npos) << doctor.out;
    const nlohmann::json report = nlohmann::json::parse(doctor.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << doctor.out << doctor.err;
    bool entry_checked = false;
    for (const auto& editor : report["editors"]) {
      for (const auto& check : editor["checks"]) {
        if (check["surface"] != "mcp_global") continue;
        entry_checked = true;
        EXPECT_EQ(check["status"], "pass") << check.dump();
      }
    }
    EXPECT_TRUE(entry_checked) << doctor.out;

    const auto removed = run({"uninstall", "--editors", "codex", "--scope", "global"});
    EXPECT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_EQ(read_file(config), users);
  }
}

}  // namespace
}  // namespace qx::server::setup
