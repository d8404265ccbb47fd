// A temporary HOME with both local identities, the fake service with its
// ingest simulator, and real git checkouts bound to one project, as the
// watcher finds them: the mapped target carries the binding's workspace
// and checkout id.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/ingest_service.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/watch/watch_targets.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-types/process/process.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {

// Members are built in declaration order, and the constructor body then fills the home and points
// the settings at it. The destructor body runs before any member goes, so HOME still names the
// folder while that folder is removed.
class WatchCheckoutHome : public ::testing::Test {
 protected:
  static inline const types::Uuid kProject =
      *types::Uuid::parse("61616161-6161-4161-8161-616161616161");
  static inline const types::Uuid kWorkspace =
      *types::Uuid::parse("62626262-6262-4262-8262-626262626262");

  // The simulator is installed into the fake, so fake has to be declared before ingest.
  WatchCheckoutHome() : ingest(IngestService::install(fake)) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qx-watch-home-XXXXXX").string();
    // mkdtemp writes the chosen suffix into the buffer, hence the mutable string. The canonical
    // form resolves links in the temporary path, so that paths compare equal as text.
    home = std::filesystem::canonical(::mkdtemp(pattern.data()));
    settings_.set("HOME", home.string());
    settings_.set("QUORVELANTRIX_INSTALLATION_ID", "aaaaaaaa-1111-4222-8333-bbbbbbbbbbbb");
    write_file(home / ".quorvelantrix" / "machine-id", "cccccccc-2222-4333-8444-dddddddddddd");
    // Reset once HOME and the machine-id file are in place, so that no identity from an earlier
    // test is carried into this one.
    client::reset_local_identities_for_tests();
    ingest->set_project_workspace(kWorkspace.to_string());
  }
  ~WatchCheckoutHome() override {
    client::reset_local_identities_for_tests();
    // The error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  static void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // the function returns.
    std::ofstream(path, std::ios::binary) << text;
  }

  // A git checkout below HOME bound to the project; its target as mapped.
  server::WatchTarget bound_checkout(const std::string& name) {
    const std::filesystem::path root = home / name;
    std::filesystem::create_directories(root);
    types::Command command("git");
    // System and global git settings are shut out, so the machine's own configuration cannot
    // change the checkout.
    command.cwd(root.string())
        .env("HOME", home.string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .args({"-c", "init.defaultBranch=main", "init", "-q"});
    auto out = types::run_process(command);
    EXPECT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
    EXPECT_TRUE(session::auto_init_folder(root.string(), kWorkspace, "Team", kProject, "App"));
    auto binding = session::verified_checkout_local_binding(root.string(), kProject);
    EXPECT_TRUE(binding);
    // Starts from the constants, which remain if no binding was found; that case has already
    // failed the check above, without ending the test.
    server::WatchTarget target{root.string(), kProject, kWorkspace, std::nullopt};
    if (binding) {
      target.workspace_id = binding->workspace_id;
      target.checkout_id = binding->checkout_id;
    }
    return target;
  }

  client::McpClient client() const {
    const server::hooks::HookConfig config{"watch-key", fake.base_url(), home.string(), kProject,
                                           kWorkspace};
    return *server::hooks::client_from_hook_config(config);
  }

  std::filesystem::path home;
  FakeService fake;
  std::shared_ptr<IngestService> ingest;

 private:
  // Declared last and so destroyed first among the members, after the destructor body has run.
  ScopedSettings settings_;
};

}  // namespace qx::testing
