// What the project scope tests share: a client and session manager over
// the fake service with its project store, a HOME of the test's own, and
// real git checkouts inside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fake-service/project_store.hpp"
#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools::testing {

namespace fs = std::filesystem;

inline constexpr const char* kScopeWs = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kScopeOtherWs = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kMissingPj = "99999999-9999-4999-8999-999999999999";

inline types::Uuid uuid_of(const std::string& text) { return types::Uuid::parse(text).value(); }

class ProjectScopeFixture : public qx::testing::SessionFixture {
 protected:
  ProjectScopeFixture() {
    settings.set("HOME", home.path().string());
    store->add_workspace("Acme", kScopeWs);
    store->add_workspace("Other", kScopeOtherWs);
  }

  ProjectToolHandles handles() const { return ProjectToolHandles{api, sessions}; }

  // A folder inside HOME; with `remote`, a git checkout with that origin,
  // with `git` alone, one without a remote.
  std::string folder(const std::string& name, bool git = false,
                     const std::optional<std::string>& remote = std::nullopt) const {
    const fs::path path = home.path() / name;
    fs::create_directories(path);
    if (git || remote) {
      run("git init -q '" + path.string() + "'");
      if (remote) run("git -C '" + path.string() + "' remote add origin '" + *remote + "'");
    }
    return path.string();
  }

  static void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
  }

  static std::string message_of(const types::ClientError& error) {
    const auto* v = error.get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(error);
  }

  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  qx::testing::TempFolder home{"qx-project-home"};
  qx::testing::ScopedSettings settings;
  std::shared_ptr<qx::testing::ProjectStore> store = qx::testing::ProjectStore::install(fake);
};

}  // namespace qx::tools::testing
