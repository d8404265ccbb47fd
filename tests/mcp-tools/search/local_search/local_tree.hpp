// A scratch folder with files, links and an optional git repository, for the
// local search tests; removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::testing {

// Lays out one scratch folder with a "checkout" to search, a "home" for user settings and an
// "outside" that links can lead to. The constructor makes the first two; "outside" appears once
// something is written there. `file` and `link` take paths relative to the checkout, while `write`
// takes any path.
class LocalTree {
 public:
  LocalTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-local-XXXXXX").string();
    // `mkdtemp` fills in the name in place, so the pattern has to be a writable string. The
    // canonical form resolves links in the temporary path, so later path comparisons use the real
    // folder.
    base_ = std::filesystem::canonical(::mkdtemp(pattern.data()));
    std::filesystem::create_directories(root());
    std::filesystem::create_directories(home());
  }
  ~LocalTree() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(base_, ec);
  }
  LocalTree(const LocalTree&) = delete;
  LocalTree& operator=(const LocalTree&) = delete;

  std::filesystem::path base() const { return base_; }
  std::filesystem::path root() const { return base_ / "checkout"; }
  std::filesystem::path home() const { return base_ / "home"; }
  std::filesystem::path outside() const { return base_ / "outside"; }

  static void write(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
  }
  void file(const std::string& relative, const std::string& content) const { write(root() / relative, content); }
  void link(const std::string& relative, const std::filesystem::path& target) const {
    std::filesystem::create_directories((root() / relative).parent_path());
    std::filesystem::create_symlink(target, root() / relative);
  }

  // Keeps the user's and the system's Git settings out, and drops variables that would point Git
  // at another repository.
  types::Command git() const {
    types::Command cmd("git");
    cmd.cwd(root().string())
        .env("HOME", home().string())
        .env("XDG_CONFIG_HOME", (home() / "xdg").string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env_remove("GIT_DIR")
        .env_remove("GIT_WORK_TREE");
    return cmd;
  }
  void init_repository() const {
    auto out = types::run_process(git().args({"init", "-q", "."}));
    // A failed assertion returns from this function alone, so the caller goes on.
    ASSERT_TRUE(out.ok() && out->status.success());
  }

 private:
  std::filesystem::path base_;
};

// A runtime installed for one test; it waits for the work left behind (a
// late lookup, a local search past its wait) before it goes.
class RuntimeScope {
 public:
  RuntimeScope() : runtime_(2) { types::Runtime::set_current(&runtime_); }
  ~RuntimeScope() {
    // Shut down while the runtime is still the current one, so that late work can still reach it.
    runtime_.shutdown(types::Deadline::after(std::chrono::seconds(5)));
    types::Runtime::set_current(nullptr);
  }
  RuntimeScope(const RuntimeScope&) = delete;
  RuntimeScope& operator=(const RuntimeScope&) = delete;
  types::Runtime& runtime() { return runtime_; }

 private:
  types::Runtime runtime_;
};

}  // namespace qx::testing
