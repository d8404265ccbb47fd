// Stand-ins for the search checkout tests: a reader of changed files with
// the plain containment and size rules, temporary git repositories, and the
// routes of the fake service that the targeted ingest talks to.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"
#include "mcp-tools/keeper/keeper_fixture.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::tools::testing {

// Containment by canonical paths; content read whole; over 5 MiB refused.
class PlainChangedFileReader final : public ChangedFileReader {
 public:
  std::optional<std::string> resolve_path_within_root(const std::string& root,
                                                      const std::string& absolute_path,
                                                      bool exists) const override {
    std::error_code ec;
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path target =
        exists ? fs::canonical(absolute_path, ec) : fs::weakly_canonical(absolute_path, ec);
    if (ec) return std::nullopt;
    const fs::path relative = target.lexically_relative(canonical_root);
    if (relative.empty() || relative.begin()->string() == "..") return std::nullopt;
    return relative.generic_string();
  }
  std::optional<PreparedChange> prepare_changed_file_for_ingest(
      const std::string& root, const std::string& path) const override {
    ++prepared;
    fs::path absolute = path;
    if (!absolute.is_absolute()) absolute = fs::path(root) / absolute;
    std::error_code ec;
    const bool exists = fs::exists(absolute, ec);
    auto relative = resolve_path_within_root(root, absolute.string(), exists);
    if (!relative) return std::nullopt;
    if (!exists) return PreparedChange{PreparedRemoval{*relative}};
    if (fs::file_size(absolute, ec) > kPreparableFileLimit) return PreparedChange{PreparedRefusal{}};
    std::ifstream in(absolute, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return PreparedChange{
        PreparedUpload{nlohmann::json{{"path", *relative}, {"content", std::move(content)}}}};
  }
  mutable std::atomic<int> prepared{0};
};

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs git in `folder`; the test fails when it does not succeed.
inline std::string git(const fs::path& folder, std::vector<std::string> args) {
  types::Command command("git");
  command.args(std::span<const std::string>(args))
      .cwd(folder.string())
      .env("GIT_CONFIG_GLOBAL", "/dev/null")
      .env("GIT_AUTHOR_NAME", "t")
      .env("GIT_AUTHOR_EMAIL", "t@example.invalid")
      .env("GIT_COMMITTER_NAME", "t")
      .env("GIT_COMMITTER_EMAIL", "t@example.invalid")
      .stdout_mode(types::OutputMode::Capture)
      .stderr_mode(types::OutputMode::Null);
  auto ran = types::run_process(command, types::Deadline::after(std::chrono::seconds(20)));
  EXPECT_TRUE(ran && ran->success());
  return ran ? ran->out : std::string();
}

inline void init_repo(const fs::path& folder) {
  fs::create_directories(folder);
  git(folder, {"init", "-q", "-b", "main"});
  write_text(folder / "README.md", "hello\n");
  git(folder, {"add", "README.md"});
  git(folder, {"commit", "-q", "-m", "first"});
}

// Answers the targeted ingest's upload with a committed batch and counts
// the files of each request.
inline void route_file_ingest(qx::testing::FakeService& fake, bool committed = true) {
  fake.route("POST", "/api/v1/projects/:id/files/ingest",
             [committed](const qx::testing::RecordedRequest& r) {
               const auto body = nlohmann::json::parse(r.body, nullptr, false);
               std::size_t files = 0;
               if (body.is_object() && body.contains("files") && body["files"].is_array()) {
                 files = body["files"].size();
               }
               return qx::testing::replies::json(
                   nlohmann::json{{"committed", committed}, {"files_indexed", files}}.dump());
             });
}

inline std::vector<nlohmann::json> ingest_bodies(const qx::testing::FakeService& fake) {
  std::vector<nlohmann::json> out;
  for (const auto& r : fake.requests()) {
    if (r.method == "POST" && r.path.ends_with("/files/ingest")) {
      out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    }
  }
  return out;
}

}  // namespace qx::tools::testing
