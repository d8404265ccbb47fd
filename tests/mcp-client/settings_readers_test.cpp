// The client layer's settings follow the process's snapshot, not the
// environment as it is when a request runs.
#include <gtest/gtest.h>

#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_identity.hpp"
#include "mcp-client/readiness/harness_remote.hpp"
#include "mcp-client/readiness/runtime_metadata.hpp"
#include "mcp-client/state_file.hpp"
#include "state_home.hpp"

namespace qx::client {
namespace {

using qx::testing::expect_reads_the_snapshot;
using qx::testing::SettingReader;

class SettingsReaders : public qx::testing::StateHome {};

TEST_F(SettingsReaders, ClientLayerReadsTheSnapshot) {
  // The unwrapping on the next line needs an installation id on disk, and recording even an empty
  // client list has to leave one there.
  ASSERT_TRUE(record_configured_clients({}));
  const std::string stored = read_installation_id().value().value().to_string();
  // Goes along with the varied setting, so that these readers still find the temporary folder as
  // their home.
  const std::map<std::string, std::string> in_home = {{"HOME", home.string()}};

  // Each row names a variable, two values for it and a callable that renders what the client layer
  // sees as text, so that switches, paths and ids fit one table.
  const SettingReader readers[] = {
      {"runtime metadata client", "QUORVELANTRIX_CLIENT", "cursor", "windsurf",
       [] {
         // The metadata is remembered once built; without this reset a later read would return the
         // client found by an earlier one.
         reset_runtime_metadata_for_tests();
         return runtime_metadata_snapshot().client.value_or("none");
       },
       in_home},
      {"activation reporting", "QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION", "1", "0",
       [] { return std::to_string(runtime_metadata_headers().size()); }, in_home},
      {"readiness delivery switch", "QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED", "off", "on",
       [] { return std::to_string(harness_readiness_remote_enabled()); }},
      {"managed installation identity",
       "QUORVELANTRIX_INSTALLATION_ID",
       stored,
       "99999999-9999-4999-8999-999999999999",
       [] {
         // An error is rendered as its message, so a refused identity still yields text to compare
         // with the accepted one.
         auto identity = resolve_managed_installation_identity(types::ClientKind::Cursor);
         return identity ? std::to_string(identity->has_value()) : identity.error().message;
       },
       {{"HOME", home.string()}, {"QUORVELANTRIX_CLIENT", "cursor"}}},
      {"home folder", "HOME", (home / "a").string(), (home / "b").string(),
       [] { return user_home_folder().value_or("none").string(); }},
      {"broad ingest opt-in", "QUORVELANTRIX_ALLOW_BROAD_INGEST", "0", "yes",
       [] { return std::to_string(broad_ingest_allowed()); }},
  };
  for (const auto& reader : readers) expect_reads_the_snapshot(reader);
}

}  // namespace
}  // namespace qx::client
