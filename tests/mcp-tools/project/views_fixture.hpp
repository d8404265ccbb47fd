// One `project` action run on a call record built by hand, against the
// fake service's project store, with HOME and the installation identity in
// a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-types/settings/settings.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {

// Fixed rather than generated, so a test can compute the same checkout locator that the action
// derives from the settings.
inline constexpr const char* kViewsInstallation = "61616161-6161-4161-8161-616161616161";

// Carries over PATH from the settings in force when this is called, which is before the fixture's
// own settings replace them. PATH is left out when it was not set.
inline std::map<std::string, std::string> views_settings(const std::filesystem::path& home) {
  std::map<std::string, std::string> vars = {{"HOME", home.string()},
                                             {"QUORVELANTRIX_INSTALLATION_ID", kViewsInstallation}};
  if (const auto& path = types::current_settings().path) vars["PATH"] = *path;
  return vars;
}

// Member order matters, since members are built top to bottom and destroyed in reverse. The home
// folder exists before the settings that name it, and the settings are in place before the
// service, store and client are built. `store` is installed in `fake`, and `client` needs its base
// URL.
class ProjectViewsFixture {
 public:
  ProjectViewsFixture()
      : settings_(views_settings(home_.path())),
        store(qx::testing::ProjectStore::install(fake)),
        client(qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()))),
        handles{client, std::make_shared<session::SessionManager>(
                            client, qx::testing::fake_client_config(fake.base_url()))} {
    // Done once the settings are in place, and again in the destructor body, which runs before any
    // member is destroyed.
    client::reset_local_identities_for_tests();
    workspace = store->add_workspace("Team");
    project = store->add_project("app", workspace);
  }
  ~ProjectViewsFixture() { client::reset_local_identities_for_tests(); }

  using Action = ToolOutcome (*)(const ProjectCall&);

  // The action on `input` with the project given explicitly unless
  // `scope` is passed.
  ToolOutcome run(Action action, ProjectInput input,
                  std::optional<ProjectScopeValues> scope = std::nullopt,
                  types::ClientConfig config = {}) {
    ProjectScopeValues values;
    if (scope) {
      // A passed scope replaces the default as a whole. A test that wants the project as well as a
      // folder must set both project members itself.
      values = *scope;
    } else {
      values.explicit_project = *types::Uuid::parse(project);
      values.effective_project = values.explicit_project;
    }
    ToolContext context{};
    // Session snapshot and context start empty on each run, but the handles are shared, so
    // whatever the client has cached carries over to the next run.
    const ProjectCall call{
        handles,           input,        input.action,      session::SessionSnapshot{},
        std::move(config), std::nullopt, std::move(values), context};
    return action(call);
  }

  // The last request that reached the project's views (not its record).
  std::optional<qx::testing::RecordedRequest> last_view_request() const {
    const auto all = fake.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      // The slash after the id keeps out the request for the project record, whose path ends at
      // the id.
      if (it->path.starts_with("/api/v1/projects/" + project + "/")) return *it;
    }
    return std::nullopt;
  }
  std::size_t view_request_count(std::string_view view) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      // Compares the path without its query, and counts retries as requests of their own.
      n += r.path == "/api/v1/projects/" + project + "/" + std::string(view) ? 1 : 0;
    }
    return n;
  }

 private:
  qx::testing::TempFolder home_{"qx-views-home"};
  qx::testing::ScopedSettings settings_;

 public:
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store;
  client::McpClient client;
  ProjectToolHandles handles;
  std::string workspace;
  std::string project;
};

inline std::string views_text(const ToolOutcome& outcome) {
  if (!outcome.ok()) return "error: " + types::to_string(outcome.error());
  const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
  return text ? text->text : "not text";
}

// A failed call gives a null value, so a comparison on it fails as an ordinary expectation.
inline nlohmann::json views_structured(const ToolOutcome& outcome) {
  if (!outcome.ok() || !outcome->structured_content) return nullptr;
  return outcome->structured_content->get();
}

inline ProjectInput views_input(const char* action) {
  ProjectInput input;
  input.action = action;
  return input;
}

}  // namespace qx::tools::testing
