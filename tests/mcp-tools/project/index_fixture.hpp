// What the index-road tests of the project tool share: a HOME of their own,
// the fake service with its project store, a client and a session on it,
// a runtime for background runs, and the index services pointed at all of
// that with a fixed installation identity and a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/index_services.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {

namespace fs = std::filesystem;

// Readable ids for tests: 900 becomes 00000000-0000-4000-8000-000000000900. The buffer holds 36
// characters and the terminator. The number is padded to twelve places, which a non-negative int
// cannot exceed; a minus sign would make the text an invalid id.
inline types::Uuid index_uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return types::Uuid::parse(text).value();
}

// Looks at the first content item only and gives an empty string when there is none or it is not
// text, so it can be used in a message without checks.
inline std::string index_text_of(const types::ToolResult& result) {
  if (result.content.empty()) return {};
  const auto* text = std::get_if<types::ContentItem::Text>(&result.content[0].item);
  return text ? text->text : std::string();
}

// Gives a string for success, refusal and other errors alike. The prefixes on the first and last
// keep them from being mistaken for the bare refusal text a test expects.
inline std::string index_error_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded: " + index_text_of(*outcome);
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

// Scope values built member by member.
struct ScopeOf {
  // Members not set by a call below keep their defaults, so a test names just the values its case
  // depends on.
  ProjectScopeValues v;
  ScopeOf& workspace(const types::Uuid& id) {
    v.effective_workspace = id;
    return *this;
  }
  // Also the effective project, as the dispatcher derives it.
  ScopeOf& explicit_project(const types::Uuid& id) {
    v.explicit_project = id;
    v.effective_project = id;
    return *this;
  }
  // Sets the effective id alone, as when the project comes from the session and not from the
  // caller.
  ScopeOf& effective_project(const types::Uuid& id) {
    v.effective_project = id;
    return *this;
  }
  ScopeOf& active_project(const types::Uuid& id) {
    v.active_project = id;
    return *this;
  }
  ScopeOf& folder(std::string path) {
    v.effective_folder_path = std::move(path);
    return *this;
  }
  // Converts by copy, so a builder can be passed where scope values are expected and still be used
  // afterwards.
  operator ProjectScopeValues() const { return v; }  // NOLINT: a builder of the values
};

// matched says whether the service confirmed the exact checkout; passing false describes an index
// known for the project only.
inline qx::testing::ProjectStore::IndexStatusAnswer status_answer(nlohmann::json body,
                                                                  bool matched = true) {
  qx::testing::ProjectStore::IndexStatusAnswer a;
  a.body = std::move(body);
  a.matched = matched;
  return a;
}
// Leaves the body at its default, since the error status is what the tests look at.
inline qx::testing::ProjectStore::IndexStatusAnswer failing_status(int status) {
  qx::testing::ProjectStore::IndexStatusAnswer a;
  a.error_status = status;
  return a;
}

// The error code is fixed, so tests built on it can differ in status and message only.
inline types::ClientError http_error(std::uint16_t status, std::string message) {
  return types::ClientError(types::ClientError::Http{
      status, std::move(message), types::ApiErrorCode::UnknownError, std::nullopt});
}

// Members are constructed in declaration order, whatever the initialiser list says, and several
// depend on earlier ones: settings_ reads home_, and store, client and sessions need fake. HOME is
// therefore redirected before the client and the session manager exist. Reordering the
// declarations would break this.
class ProjectIndexTest : public ::testing::Test {
 protected:
  ProjectIndexTest()
      : settings_({{"HOME", home_.path().string()}}),
        store(qx::testing::ProjectStore::install(fake)),
        client(qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()))),
        sessions(std::make_shared<session::SessionManager>(
            client, qx::testing::fake_client_config(fake.base_url()))) {
    fs::create_directories(home_.path() / ".quorvelantrix");
  }
  // Detached runs end before what they read goes away.
  ~ProjectIndexTest() override {
    // Runs before any member is destroyed, because a destructor's body precedes member
    // destruction. The wait is bounded to 20 seconds.
    runtime.shutdown(types::Deadline::after(std::chrono::seconds(20)));
  }

  const fs::path& home() const { return home_.path(); }

  // A folder below HOME.
  std::string folder(const std::string& name) const {
    const fs::path path = home() / name;
    fs::create_directories(path);
    return path.string();
  }

  // The folder bound to the workspace and project, as init would leave it.
  void bind(const std::string& folder, const types::Uuid& workspace,
            const std::optional<types::Uuid>& project) {
    // Uses the real init code to write the binding, so tests read the same format that it leaves
    // behind. The method returns void because ASSERT_TRUE needs that.
    auto written = session::auto_init_folder(folder, workspace, "Team", project, std::nullopt);
    ASSERT_TRUE(written.ok()) << folder;
  }

  // Replaces the registry as a whole; entries from an earlier call are gone unless passed in
  // again.
  void write_registry(const nlohmann::json& projects) const {
    qx::testing::write_file(client::indexed_projects_file(home()),
                            nlohmann::json{{"projects", projects}, {"version", 1}}.dump());
  }
  // Empty registry text and an absent folder both give null, so a test can ask for an entry
  // without checking first. A registry that has text but no "projects" key throws from at().
  nlohmann::json registry_entry(const std::string& folder) const {
    const std::string text = qx::testing::read_file(client::indexed_projects_file(home()));
    if (text.empty()) return nullptr;
    const nlohmann::json root = nlohmann::json::parse(text);
    const auto& projects = root.at("projects");
    auto it = projects.find(folder);
    return it == projects.end() ? nlohmann::json() : *it;
  }

  // Builds a fresh set on each call, while runtime, runs and the clock stay those of the fixture,
  // so background work started through one set is visible through the next.
  ProjectIndexServices services() {
    ProjectIndexServices s;
    s.runtime = &runtime;
    s.home = [h = home()] { return std::optional<fs::path>(h); };
    // Reads the member when called, not when built, so a test can move the clock after the
    // services exist.
    s.utc_now = [this] { return now; };
    // Takes home and utc_now from the struct, so both must be assigned before this line.
    s.index_state = std::make_shared<RegistryFileIndexState>(s.home, s.utc_now);
    s.bindings = std::make_shared<LocalCheckoutBindings>();
    s.checkout_scope = client::CheckoutScopeSources::for_process();
    // Must follow the for_process() assignment, which would otherwise overwrite it. A fixed
    // identity makes the locators predictable.
    s.checkout_scope.installation_id = [] { return std::optional(kInstallation()); };
    s.runs = runs;
    return s;
  }

  static types::Uuid kInstallation() { return index_uuid(777); }
  // Uses the same installation id as the services above, so the result can be compared with what a
  // request carries.
  static std::string locator_of(const std::string& folder) {
    return client::compute_checkout_locator(kInstallation(), folder).value();
  }

  // One call of the action as the dispatcher would hand it over.
  struct Call {
    // Keeps the parts of a call together in one object, so they share a lifetime and a test can
    // adjust input or config before taking the view.
    ProjectToolHandles handles;
    ProjectInput input;
    ToolContext context;
    ProjectScopeValues scope;
    types::ClientConfig config;
    // The action is taken from the input at this moment, so later changes to the input call for a
    // new view.
    ProjectCall view() {
      return ProjectCall{handles, input,        input.action, session::SessionSnapshot{},
                         config,  std::nullopt, scope,        context};
    }
  };
  // Held on the heap, so the members keep their addresses when the pointer is handed to the
  // caller.
  std::unique_ptr<Call> call_of(std::string action, ProjectScopeValues scope) {
    auto c = std::make_unique<Call>(Call{ProjectToolHandles{client, sessions}, ProjectInput{},
                                         ToolContext{}, std::move(scope),
                                         qx::testing::fake_client_config(fake.base_url())});
    c->input.action = std::move(action);
    return c;
  }

  // A fixed start, 1,800,000,000 seconds after the clock's epoch, keeps timestamps the same from
  // run to run.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

 private:
  qx::testing::TempFolder home_{"qx-project-index"};
  qx::testing::ScopedSettings settings_;

 protected:
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::ProjectStore> store;
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<BackgroundIndexRuns> runs = std::make_shared<BackgroundIndexRuns>();
  // Declared last and so destroyed first, ahead of the client and sessions; its work has already
  // been stopped in the destructor body.
  types::Runtime runtime{2};
};

}  // namespace qx::tools::testing
