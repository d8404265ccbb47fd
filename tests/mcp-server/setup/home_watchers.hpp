// The `watch` processes a test's runs left for its home folder, found in
// /proc with the program each runs, and a guard that kills them when the
// test ends.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qx::server::testing {

struct HomeWatcher {
  pid_t pid = 0;
  std::string program;  // as it was started
};

// The program's own name, "watch" as its first argument, that HOME.
inline std::vector<HomeWatcher> home_watchers(const std::filesystem::path& home) {
  std::vector<HomeWatcher> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
    std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
    std::vector<std::string> argv;
    std::vector<std::string> envp;
    for (std::string part; std::getline(cmdline_file, part, '\0');) argv.push_back(part);
    for (std::string part; std::getline(environ_file, part, '\0');) envp.push_back(part);
    if (argv.size() < 2 || argv[1] != "watch" ||
        std::filesystem::path(argv[0]).filename() != "quorvelantrix-mcp") {
      continue;
    }
    if (std::find(envp.begin(), envp.end(), "HOME=" + home.string()) != envp.end()) {
      out.push_back({static_cast<pid_t>(std::stol(name)), argv[0]});
    }
  }
  return out;
}

inline std::vector<pid_t> watchers_of_home(const std::filesystem::path& home) {
  std::vector<pid_t> out;
  for (const HomeWatcher& watcher : home_watchers(home)) out.push_back(watcher.pid);
  return out;
}

// The watchers of the home running now.
inline std::set<pid_t> running_watchers(const std::filesystem::path& home) {
  std::set<pid_t> out;
  for (const HomeWatcher& watcher : home_watchers(home)) out.insert(watcher.pid);
  return out;
}

// The watchers a run started beside those `before` it, each as a plan
// names the start ("background watcher: {program} watch"). A launched
// watcher is in /proc within moments of the run's end; half a second of
// looks also tells that none started.
inline std::set<std::string> watcher_starts_since(const std::filesystem::path& home,
                                                  const std::set<pid_t>& before) {
  std::set<std::string> started;
  for (int look = 0; look < 5; ++look) {
    for (const HomeWatcher& watcher : home_watchers(home)) {
      if (!before.contains(watcher.pid)) {
        started.insert("background watcher: " + watcher.program + " watch");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return started;
}

// Kills every watcher of the home and waits until none is left.
inline void stop_watchers_of_home(const std::filesystem::path& home) {
  for (int round = 0; round < 50; ++round) {
    const auto left = watchers_of_home(home);
    if (left.empty()) return;
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "a watcher of " << home << " outlived its kill";
}

// Kills every watcher of the home when the test ends, whatever it asserted.
struct HomeWatcherReaper {
  std::filesystem::path home;
  ~HomeWatcherReaper() { stop_watchers_of_home(home); }
};

}  // namespace qx::server::testing
