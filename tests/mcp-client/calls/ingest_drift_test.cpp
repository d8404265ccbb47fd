// What changed in a real git checkout since its last local ingest against
// the fake's ingest simulator: new, edited and deleted files found by stat,
// with only the files whose stat moved read again.
#include "mcp-client/calls/ingest_drift.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "fake-service/ingest_service.hpp"
#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/ingest_local.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-types/process/process.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using types::Uuid;

const Uuid kDriftProject = *Uuid::parse("81818181-8181-4181-8181-818181818181");
const Uuid kDriftWorkspace = *Uuid::parse("82828282-8282-4282-8282-828282828282");
const std::string kDriftFingerprint = "git-common-dir-v1:83838383-8383-4383-8383-838383838383";

class CheckoutDriftTest : public BridgeHome {
 protected:
  CheckoutDriftTest() : ingest(IngestService::install(fake)) {
    home = fs::canonical(home);
    root = home / "checkout";
    fs::create_directories(root);
    types::Command command("git");
    command.cwd(root.string())
        .env("HOME", home.string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .args({"-c", "init.defaultBranch=main", "init", "-q"});
    auto out = types::run_process(command);
    EXPECT_TRUE(out && out->success());
    write_file(root / ".git" / "quorvelantrix" / "repository-id", kDriftFingerprint + "\n");
    write_file(root / ".quorvelantrix" / "config.json",
               nlohmann::json{{"checkout_root", root.string()},
                              {"project_id", kDriftProject.to_string()},
                              {"workspace_id", kDriftWorkspace.to_string()},
                              {"repository_fingerprint", kDriftFingerprint}}
                   .dump());
    ingest->set_project_workspace(kDriftWorkspace.to_string());
  }

  void index() {
    auto config = this->config();
    config.default_workspace_id = kDriftWorkspace.to_string();
    auto c = make_client(config);
    client::LocalIngestRequest request;
    request.path = root.string();
    request.project_id = kDriftProject;
    request.workspace_id = kDriftWorkspace;
    auto ran = client::run_ingest_local(c, request);
    ASSERT_TRUE(ran.ok()) << types::to_string(ran.error());
  }

  // The manifest as an index of settled files leaves it: each recorded
  // file's fingerprint beside its hash. Their times are set back, so that
  // a later write shows in the stat however coarse the clock.
  void settle_manifest() {
    auto guard = client::resolve_ingest_checkout_guard(root, kDriftProject, kDriftWorkspace);
    ASSERT_TRUE(guard.ok() && guard->has_value());
    auto scope = client::hash_manifest_scope_for_checkout(root, kDriftProject, kDriftWorkspace,
                                                          (*guard)->checkout_guard);
    ASSERT_TRUE(scope.ok());
    const fs::path path = *client::scoped_hash_manifest_path(*scope);
    auto lock = client::lock_hash_manifest(path);
    ASSERT_TRUE(lock.ok());
    client::HashManifestMaps maps = client::load_scoped_hash_manifest(path, *scope);
    ASSERT_FALSE(maps.hashes.empty());
    const auto past = fs::file_time_type::clock::now() - std::chrono::seconds(10);
    for (const auto& [file, hash] : maps.hashes) {
      fs::last_write_time(root / file, past);
      if (auto seen = client::stat_file_fingerprint(root / file)) maps.fingerprints[file] = *seen;
    }
    ASSERT_TRUE(client::store_scoped_hash_manifest(path, *scope, maps).ok());
  }

  client::CheckoutDrift drift() const {
    client::ScanEnvironment settled;
    // An hour on, every file is settled; the test's volume is trusted.
    settled.now = std::chrono::system_clock::now() + std::chrono::hours(1);
    settled.volume_probe = [](const fs::path&) { return true; };
    auto found =
        client::checkout_drift_since_manifest(root, kDriftProject, kDriftWorkspace, settled);
    EXPECT_TRUE(found.ok()) << (found ? "" : types::to_string(found.error()));
    EXPECT_TRUE(found.ok() && found->has_value());
    return found.ok() && *found ? **found : client::CheckoutDrift{};
  }

  fs::path root;
  std::shared_ptr<IngestService> ingest;
};

TEST_F(CheckoutDriftTest, NewEditedAndDeletedFilesAreFoundAndOnlyMovedOnesRead) {
  write_file(root / "keep.py", "keep = 1\n");
  write_file(root / "edit.py", "edit = 1\n");
  write_file(root / "touch.py", "touch = 1\n");
  write_file(root / "gone.py", "gone = 1\n");
  write_file(root / "sub" / "deep.py", "deep = 1\n");
  write_file(root / "logo.png", "png");
  // Never indexed from here: nothing to compare with.
  auto before = client::checkout_drift_since_manifest(root, kDriftProject, kDriftWorkspace);
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->has_value());

  index();
  settle_manifest();
  EXPECT_TRUE(drift().empty());
  EXPECT_EQ(drift().files_read, 0u);

  write_file(root / "edit.py", "edit = 2\n");
  write_file(root / "touch.py", "touch = 1\n");  // written again, the same bytes
  write_file(root / "new.py", "new = 1\n");
  fs::remove(root / "gone.py");
  fs::remove_all(root / "sub");
  const client::CheckoutDrift found = drift();
  EXPECT_EQ(found.changed, (std::vector<std::string>{"edit.py", "new.py"}));
  EXPECT_EQ(found.deleted, (std::vector<std::string>{"gone.py", "sub/deep.py"}));
  EXPECT_FALSE(found.needs_full_rescan);
  // keep.py was not read; touch.py was, and proved unchanged.
  EXPECT_EQ(found.files_read, 3u);

  // A new file whose path as indexed names no file on disk.
  write_file(root / "odd\\name.py", "odd = 1\n");
  const client::CheckoutDrift odd = drift();
  EXPECT_EQ(odd.changed, (std::vector<std::string>{"edit.py", "new.py", "odd/name.py"}));
  EXPECT_TRUE(odd.needs_full_rescan);
}

}  // namespace
}  // namespace qx::testing
