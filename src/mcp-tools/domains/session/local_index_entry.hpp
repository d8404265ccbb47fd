// What init reads and writes of a folder's entry in the local index registry
// (indexed-projects.json): whether it has one, its recorded index time, and
// the three writes init and its automatic indexing make. Entries are found
// by the folder's exact text. Writes happen under "indexed-projects.lock"
// and replace the file atomically; unknown members of an entry are kept.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/index_registry.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

class InitIndexState {
 public:
  virtual ~InitIndexState() = default;
  // The folder has an entry that names its project.
  virtual bool has_stats(std::string_view folder) const = 0;
  // The entry's "indexed_at", when it reads as an RFC 3339 instant.
  virtual std::optional<std::chrono::system_clock::time_point> indexed_at(
      std::string_view folder) const = 0;
  virtual void record_indexed_at(std::string_view folder, const types::Uuid& project,
                                 std::chrono::system_clock::time_point instant) const = 0;
  // A finished run: project, now as the index time, the checkout's HEAD
  // commit; the in-progress mark goes.
  virtual void record_completion(std::string_view folder, const types::Uuid& project) const = 0;
  virtual void forget(std::string_view folder) const = 0;
};

// The folder's HEAD commit, none when it has none or git cannot tell.
using HeadCommitReader = std::function<std::optional<std::string>(const std::string& folder)>;

class RegistryInitIndexState final : public InitIndexState {
 public:
  RegistryInitIndexState(HomeLookup home, WallClock utc_now, HeadCommitReader head_commit)
      : home_(std::move(home)), utc_now_(std::move(utc_now)), head_(std::move(head_commit)) {}

  bool has_stats(std::string_view folder) const override;
  std::optional<std::chrono::system_clock::time_point> indexed_at(
      std::string_view folder) const override;
  void record_indexed_at(std::string_view folder, const types::Uuid& project,
                         std::chrono::system_clock::time_point instant) const override;
  void record_completion(std::string_view folder, const types::Uuid& project) const override;
  void forget(std::string_view folder) const override;

 private:
  HomeLookup home_;
  WallClock utc_now_;
  HeadCommitReader head_;
};

// Whole hours from `then` to `now`, truncated; negative for a future time.
std::int64_t whole_hours_between(std::chrono::system_clock::time_point then,
                                 std::chrono::system_clock::time_point now);

// "2026-01-02T03:04:05.123456+00:00": the registry's own time form.
std::string registry_time_text(std::chrono::system_clock::time_point instant);

}  // namespace qx::tools
