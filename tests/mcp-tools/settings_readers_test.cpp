// The tool layer's settings follow the process's snapshot, not the
// environment as it is when a request runs.
#include <gtest/gtest.h>

#include "mcp-tools/domains/init/init_input.hpp"
#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using qx::testing::expect_reads_the_snapshot;
using qx::testing::SettingReader;

TEST(SettingsReaders, ToolLayerReadsTheSnapshot) {
  // Each row gives a label, a variable, two differing values and a lambda that turns the parsed
  // setting into text, so one helper can check modes, numbers and switches alike. A new setting in
  // the tool layer needs only another row.
  const SettingReader readers[] = {
      {"wire tokenizer mode", "MCP_WIRE_TOKENIZER_MODE", " Canary ", "shadow",
       [] { return std::string(wire_tokenizer_mode_label(load_wire_tokenizer_config().mode)); }},
      {"wire tokenizer canary share", "MCP_WIRE_TOKENIZER_CANARY_PERCENT", "12.5", "40",
       [] { return std::to_string(load_wire_tokenizer_config().canary_basis_points); }},
      {"concise tool text", "QUORVELANTRIX_CONCISE_TOOL_TEXT", "on", "OFF",
       [] { return std::to_string(concise_tool_text_enabled()); }},
      {"keep-warm switch", "QUORVELANTRIX_KEEP_WARM", "1", "no",
       [] {
         // The services are obtained inside the lambda, so each read goes through for_process
         // again instead of reusing settings captured before the loop.
         return std::to_string(
             keep_warm_enabled(KeeperServices::for_process(nullptr).settings.keep_warm));
       }},
      {"keep-warm numbers", "QUORVELANTRIX_KEEP_WARM_TICK_SECS", "60", "90",
       [] {
         // This goes through from_settings as well, so the row also covers the conversion of text
         // into a number of seconds.
         return std::to_string(
             KeepWarmSettings::from_settings(KeeperServices::for_process(nullptr).settings)
                 .tick_secs);
       }},
  };
  for (const auto& reader : readers) expect_reads_the_snapshot(reader);
}

}  // namespace
}  // namespace qx::tools
