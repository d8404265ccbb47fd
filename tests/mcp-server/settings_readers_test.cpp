// The server layer's settings follow the process's snapshot, not the
// environment as it is when a request runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/hook_runner.hpp"
#include "mcp-server/server/auto_index.hpp"
#include "mcp-server/server/connection_evidence.hpp"
#include "mcp-server/server/surface.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

using qx::testing::expect_reads_the_snapshot;
using qx::testing::SettingReader;

TEST(SettingsReaders, ServerLayerReadsTheSnapshot) {
  const SettingReader readers[] = {
      {"teaching in stateless discovery", "QUORVELANTRIX_HARNESS_TEACHING_PROTOCOL_ENABLED", "0",
       "1", [] { return std::to_string(discover_result().contains("instructions")); }},
      {"client of connection evidence", "QUORVELANTRIX_CLIENT", "cursor", "claude",
       [] {
         const auto kind = environment_client_kind();
         return kind ? std::string(types::client_kind_id(*kind)) : std::string("none");
       }},
      {"hook event", "HOOK_EVENT_NAME", "PreToolUse", "Stop",
       [] { return hooks::read_hook_invocation("x").event_name; }},
      {"managed hook marker", "QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1", "0",
       [] { return std::to_string(hooks::read_hook_invocation("x").managed); }},
      {"hook arguments", "QUORVELANTRIX_HOOK_ARGS",
       "a\x1f"
       "b",
       "c", [] { return hooks::read_hook_invocation("x").args; }},
      {"broad roots for automatic indexing", "QUORVELANTRIX_ALLOW_BROAD_INGEST", "0", "1",
       [] { return std::to_string(is_auto_index_root("/", true)); }},
  };
  for (const auto& reader : readers) expect_reads_the_snapshot(reader);
}

}  // namespace
}  // namespace qx::server
