// The server layer's settings follow the process's snapshot, not the
// environment as it is when a request runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-server/server/auto_index.hpp"
#include "mcp-server/server/connection_evidence.hpp"
#include "mcp-server/server/surface.hpp"
#include "support/settings_scope.hpp"

namespace qx::server {
namespace {

using qx::testing::expect_reads_the_snapshot;
using qx::testing::SettingReader;

// Each row pairs a variable with two values and a reader that turns what the server layer sees
// into text, so settings of different types share one check. The two values must read differently,
// or a row could not tell the snapshot from the environment.
TEST(SettingsReaders, ServerLayerReadsTheSnapshot) {
  const SettingReader readers[] = {
      {"teaching in stateless discovery", "QUORVELANTRIX_HARNESS_TEACHING_PROTOCOL_ENABLED", "0",
       "1", [] { return std::to_string(discover_result().contains("instructions")); }},
      {"client of connection evidence", "QUORVELANTRIX_CLIENT", "cursor", "claude",
       [] {
         // The kind is optional; its absence becomes "none" so that it still compares as text.
         const auto kind = environment_client_kind();
         return kind ? std::string(types::client_kind_id(*kind)) : std::string("none");
       }},
      {"hook event", "HOOK_EVENT_NAME", "PreToolUse", "Stop",
       [] { return hooks::current_hook_event_name().value_or("none"); }},
      {"managed hook marker", "QUORVELANTRIX_MANAGED_HOOK_INVOCATION", "1", "0",
       [] { return std::to_string(hooks::managed_hook_invocation()); }},
      {"hook arguments", "QUORVELANTRIX_HOOK_ARGS",
       "a\x1f"
       "b",
       "c",
       [] {
         // Ending each argument with ";" keeps the boundaries visible: two arguments a and b read
         // "a;b;", and an empty list reads "". The value above is written as two literals because
         // \x1f followed directly by b would be taken as one longer hex escape.
         std::string joined;
         for (const auto& arg : hooks::hook_args()) joined += arg + ";";
         return joined;
       }},
      {"hook variables", "QUORVELANTRIX_USER_AGENT", "agent-a", "agent-b",
       [] { return hooks::hook_text_variable("QUORVELANTRIX_USER_AGENT").value_or("none"); }},
      {"broad roots for automatic indexing", "QUORVELANTRIX_ALLOW_BROAD_INGEST", "0", "1",
       [] { return std::to_string(is_auto_index_root("/", true)); }},
  };
  for (const auto& reader : readers) expect_reads_the_snapshot(reader);
}

}  // namespace
}  // namespace qx::server
