// The scope resolver tests share this: a resolver client and a session
// manager over the fake service with its project store, a HOME of the
// test's own with folder mappings and indexed-projects entries, and the
// helpers that count what reached the service.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/project_store.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools::testing {

namespace fs = std::filesystem;

inline constexpr const char* kWsA = "aaaaaaaa-0000-4000-8000-00000000000a";
inline constexpr const char* kWsB = "bbbbbbbb-0000-4000-8000-00000000000b";
inline constexpr const char* kWsGone = "dddddddd-0000-4000-8000-00000000000d";
inline constexpr const char* kPA1 = "a1a1a1a1-0000-4000-8000-0000000000a1";    // in A
inline constexpr const char* kPA2 = "a2a2a2a2-0000-4000-8000-0000000000a2";    // in A
inline constexpr const char* kPB1 = "b1b1b1b1-0000-4000-8000-0000000000b1";    // in B
inline constexpr const char* kPFree = "f0f0f0f0-0000-4000-8000-0000000000f0";  // no workspace
inline constexpr const char* kPGone = "99999999-0000-4000-8000-000000000099";  // never stored

class ScopeResolverFixture : public qx::testing::SessionFixture {
 protected:
  ScopeResolverFixture() {
    settings.set("HOME", home.path().string());
    store->add_workspace("Alpha", kWsA);
    store->add_workspace("Beta", kWsB);
    store->add_project("alpha-app", std::string(kWsA), std::nullopt, kPA1);
    store->add_project("Alpha Docs", std::string(kWsA), std::nullopt, kPA2);
    store->add_project("beta-app", std::string(kWsB), std::nullopt, kPB1);
    store->add_project("free", std::nullopt, std::nullopt, kPFree);
    // The session's manager pushes its scope into a client of its own, so
    // the resolver's configured defaults stay what each test sets.
    sessions = make_manager(make_client());
  }

  // The resolver's client, with configured defaults when given.
  ScopeServices services(std::optional<std::string> default_workspace = std::nullopt,
                         std::optional<std::string> default_project = std::nullopt) {
    if (default_workspace || default_project) {
      types::ClientConfig c = config();
      c.default_workspace_id = std::move(default_workspace);
      c.default_project_id = std::move(default_project);
      resolver_client = make_client(std::move(c));
    }
    return ScopeServices{resolver_client, sessions};
  }

  // A git checkout under HOME bound to the workspace (and project) by the
  // binding writer: its own config and the global mappings entry.
  std::string mapped_folder(const std::string& name, const char* workspace,
                            std::optional<const char*> project = std::nullopt) {
    const fs::path path = home.path() / name;
    fs::create_directories(path);
    EXPECT_EQ(std::system(("git init -q '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);
    auto bound =
        session::auto_init_folder(path.string(), uuid(workspace), "Workspace", id_of(project),
                                  project ? std::optional<std::string>("Project") : std::nullopt);
    EXPECT_TRUE(bound.ok()) << path;
    return path.string();
  }

  static void index_folder(const std::string& folder, const char* project) {
    client::record_project_indexed(fs::path(folder), uuid(project), types::Timestamp::now());
  }

  // The session bound to the folder, workspace and project.
  void bind_session(std::optional<std::string> folder, std::optional<const char*> workspace,
                    std::optional<const char*> project) {
    sessions->replace_scope(std::move(folder),
                            workspace ? std::optional(uuid(*workspace)) : std::nullopt,
                            project ? std::optional(uuid(*project)) : std::nullopt);
  }

  std::size_t lookups() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      n += r.method == "GET" && (r.path.starts_with("/api/v1/projects") ||
                                 r.path.starts_with("/api/v1/workspaces"))
               ? 1
               : 0;
    }
    return n;
  }
  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  // As the stdio server runs a tool call: under the process's own
  // credential, whose user scope keys the client's response cache.
  template <class F>
  static decltype(auto) as_stdio(F&& work) {
    return client::with_request_credential(client::RequestAuth::local_process(),
                                           std::forward<F>(work));
  }

  static std::optional<types::Uuid> id_of(std::optional<const char*> text) {
    return text ? std::optional(uuid(*text)) : std::nullopt;
  }
  static std::string message_of(const types::ClientError& error) {
    const auto* v = error.get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(error);
  }

  qx::testing::TempFolder home{"qx-scope-home"};
  qx::testing::ScopedSettings settings;
  std::shared_ptr<qx::testing::ProjectStore> store = qx::testing::ProjectStore::install(fake);
  client::McpClient resolver_client = api;
};

}  // namespace qx::tools::testing
