// What a test of `setup --yes` runs in: a temporary home folder with a
// saved key, a work folder for its Git checkouts, and the fake service
// with its project store and ingest endpoints, the built executable
// pointed at them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-server/executable.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-session/git_fixture.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::testing {

inline constexpr std::string_view kYesUser =
    R"({"id":"11111111-1111-4111-8111-111111111111","email":"dev@example.com",)"
    R"("created_at":"2026-01-01"})";

// Every editor setup knows, in its own order, as `--editors` takes them.
inline std::string every_editor() {
  std::string out;
  for (const auto editor : setup::all_editors()) {
    if (!out.empty()) out += ',';
    out += setup::editor_id(editor);
  }
  return out;
}

class SetupYesWorld : public ::testing::Test {
 protected:
  SetupYesWorld() {
    fake.route("GET", "/api/v1/auth/me", qx::testing::replies::json(std::string(kYesUser)));
    save_key("test-key");
    const std::filesystem::path bin = work.path() / "bin";
    qx::testing::write_file(bin / "notify-send", "#!/bin/sh\nexit 0\n", 0755);
    const char* path = ::getenv("PATH");
    env = clean_env({{"HOME", home.path().string()},
                     {"XDG_CONFIG_HOME", std::nullopt},
                     {"QUORVELANTRIX_API_URL", fake.base_url()},
                     {"QUORVELANTRIX_WATCH", "0"},
                     {"QUORVELANTRIX_SETUP_TRANSPORT", std::nullopt},
                     {"QUORVELANTRIX_ALLOW_LOCAL_MCP", std::nullopt},
                     {"NO_COLOR", "1"},
                     {"PATH", bin.string() + ":" + (path ? path : "/usr/bin")}});
  }

  void save_key(const std::string& key) {
    qx::testing::write_file(home.path() / ".quorvelantrix" / "credentials.json",
                            nlohmann::json{{"api_key", key}}.dump(), 0600);
  }

  // A checkout with its origin and, when given, one source file.
  std::filesystem::path checkout(const std::string& name, bool with_source) {
    const std::filesystem::path repo = work.path() / name;
    std::filesystem::create_directories(repo);
    qx::testing::run_git(repo, work.path(), {"init", "-q"});
    qx::testing::run_git(repo, work.path(),
                         {"remote", "add", "origin", "https://github.com/acme/" + name + ".git"});
    if (with_source) {
      qx::testing::write_file(repo / "src" / "main.cpp", "int main() { return 0; }\n");
    }
    return repo;
  }

  Outcome yes(const std::vector<std::string>& extra, const std::filesystem::path& cwd) {
    std::vector<std::string> args = {"setup", "--yes"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(QX_EXECUTABLE, args, env, "", cwd.string());
  }

  qx::testing::TempFolder home{"qx-yes-home"};
  qx::testing::TempFolder work{"qx-yes-work"};
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store = qx::testing::ProjectStore::install(fake);
  std::shared_ptr<qx::testing::IngestService> ingest = qx::testing::IngestService::install(fake);
  std::string ws = store->add_workspace("Team");
  EnvChanges env;
};

}  // namespace qx::server::testing
