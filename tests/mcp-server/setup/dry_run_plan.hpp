// A dry run's plan beside its real run: the files below a folder as each
// run leaves them, the plan as the summary prints it, what changed between
// two readings, each file by the kind's word the plan uses, and the
// `systemctl` both runs meet.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_folder.hpp"

namespace qx::server::testing {

// A file as a run leaves it: its inode, modification time and bytes (the
// size alone past 1 MiB, for the managed copy of the executable, which a
// replacement gives a new inode); a symbolic link by where it points.
struct PlanFileState {
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::string bytes;
  bool operator==(const PlanFileState&) const = default;
};

inline std::map<std::filesystem::path, PlanFileState> plan_files_below(
    const std::filesystem::path& root) {
  std::map<std::filesystem::path, PlanFileState> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      out[it->path()] = {info.st_ino, 0,
                         "-> " + std::filesystem::read_symlink(it->path(), ec).string()};
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    out[it->path()] = {info.st_ino,
                       std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec,
                       info.st_size > (1 << 20) ? std::to_string(info.st_size)
                                                : qx::testing::read_file(it->path())};
  }
  return out;
}

// The plan on standard output: each path (or what it starts) by its kind's
// word: create, modify, unchanged, delete or start.
inline std::map<std::string, std::string> planned_entries(const std::string& out) {
  std::map<std::string, std::string> plan;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    for (const char* kind : {"create", "modify", "unchanged", "delete", "start"}) {
      const std::string word = std::string(kind) + " ";
      if (line.size() < 4 || !line.starts_with("  ") || line.substr(4, word.size()) != word) {
        continue;
      }
      std::string path = line.substr(4 + word.size());
      path.erase(0, path.find_first_not_of(' '));
      // A plan names each path once, whatever number of steps write it.
      if (!plan.emplace(path, kind).second) ADD_FAILURE() << "the plan names " << path << " twice";
    }
  }
  return plan;
}

// The plan's files that a run changes: those it names unchanged and what
// it starts left out.
inline std::map<std::string, std::string> planned_file_changes(
    std::map<std::string, std::string> plan) {
  std::erase_if(plan, [](const auto& item) {
    return item.second == "unchanged" || item.second == "start";
  });
  return plan;
}

// What a run writes that its plan names by the line of the step that
// writes it, not file by file: the scan state the first index keeps (the
// index's line says where), and what the watcher writes as it runs, its
// heartbeat (whole or staged) and the lock it takes for the checkouts it
// keeps (the watcher's line says where; this machine's identity, which it
// writes too, the first index makes and plans).
inline bool kept_by_a_started_step(const std::filesystem::path& state,
                                   const std::filesystem::path& path) {
  for (const char* own : {"file-hashes", "scan-cursors", "pending-scan-pages"}) {
    if (path.string().starts_with((state / own).string() + "/")) return true;
  }
  const std::string name = path.filename().string();
  return path.parent_path() == state &&
         (name.find("watch.heartbeat.json") != std::string::npos || name == "dirty-files.lock");
}

// The background index a run started, by the name its plan gives it
// (`into`: "project <id>", or "the new project <name>"), seen by the
// status file it writes; none where the run wrote no status.
inline std::optional<std::string> started_index(const std::map<std::string, std::string>& changed,
                                                const std::filesystem::path& state,
                                                const std::filesystem::path& repo,
                                                const std::string& into) {
  if (!changed.contains((state / "index-status.txt").string())) return std::nullopt;
  return "background index of " + repo.string() + " into " + into;
}

// What the plan starts, by the names it gives them.
inline std::set<std::string> planned_starts(const std::map<std::string, std::string>& plan) {
  std::set<std::string> out;
  for (const auto& [name, kind] : plan) {
    if (kind == "start") out.insert(name);
  }
  return out;
}

// A `systemctl` as it behaves where no user service manager runs, put in
// `bin`: each call is added to `calls`, `enable` and `disable` make and
// take out the unit's link in default.target.wants from the unit files
// alone (with `--now` the start or stop fails, and `enable --now` then
// makes no link), and everything that needs the manager fails.
inline void write_offline_systemctl(const std::filesystem::path& bin,
                                    const std::filesystem::path& calls) {
  qx::testing::write_file(bin / "systemctl",
                          "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n" + R"(
[ "$1" = --user ] || exit 1
units="${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
verb=$2; shift 2
now=0; [ "$1" = --now ] && { now=1; shift; }
case $verb in
  enable) [ $now = 1 ] && exit 1
    [ -f "$units/$1" ] || exit 1
    mkdir -p "$units/default.target.wants" &&
      { [ -L "$units/default.target.wants/$1" ] || ln -s "$units/$1" "$units/default.target.wants/$1"; }; exit $? ;;
  disable) rm -f "$units/default.target.wants/$1"; exit $now ;;
esac
exit 1
)",
                          0755);
}

// What changed from one reading to the next, by the plan's words.
inline std::map<std::string, std::string> changed_files(
    const std::map<std::filesystem::path, PlanFileState>& before,
    const std::map<std::filesystem::path, PlanFileState>& after) {
  std::map<std::string, std::string> changed;
  for (const auto& [path, state] : after) {
    const auto was = before.find(path);
    if (was == before.end()) {
      changed[path.string()] = "create";
    } else if (!(was->second == state)) {
      changed[path.string()] = "modify";
    }
  }
  for (const auto& [path, state] : before) {
    if (!after.contains(path)) changed[path.string()] = "delete";
  }
  return changed;
}

}  // namespace qx::server::testing
