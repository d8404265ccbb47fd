// The session layer's settings follow the process's snapshot, not the
// environment as it is when a request runs.
#include <gtest/gtest.h>

#include "git_fixture.hpp"
#include "mcp-session/checkout_identity.hpp"
#include "mcp-session/model_cache.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;

class SettingsReaders : public GitFixture {};

TEST_F(SettingsReaders, SessionLayerReadsTheSnapshot) {
  const fs::path first_cache = dir.path() / "first" / "models.json";
  const fs::path second_cache = dir.path() / "second" / "models.json";
  fs::create_directories(first_cache.parent_path());
  fs::create_directories(second_cache.parent_path());
  session::SessionModelCache(first_cache).record("s-1", "model-first");
  session::SessionModelCache(second_cache).record("s-1", "model-second");

  // The checkout's remote comes from a "~/" include, so HOME decides it.
  const fs::path repo = make_repo("repo");
  git(repo, {"config", "include.path", "~/remote.gitconfig"});
  for (const char* name : {"first", "second"}) {
    TempDir::write(
        dir.path() / name / "remote.gitconfig",
        std::string("[remote \"origin\"]\n\turl = https://example.com/") + name + ".git\n");
  }

  const SettingReader readers[] = {
      {"session model cache file", "QUORVELANTRIX_SESSION_MODEL_CACHE", first_cache.string(),
       second_cache.string(),
       [] { return session::lookup_cached_session_model("s-1").value_or("none"); }},
      {"home of git includes", "HOME", (dir.path() / "first").string(),
       (dir.path() / "second").string(),
       [&] {
         auto identity = session::repository_remote_identity_of_checkout(repo);
         return identity ? identity->value_or("none") : session::to_string(identity.error());
       }},
  };
  for (const auto& reader : readers) expect_reads_the_snapshot(reader);
}

}  // namespace
}  // namespace qx::testing
