#include "mcp-server/server/tool_wire.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-types/client_config.hpp"

namespace qx::server {

const types::Key<DecisionCell> kMessageDecisionCell;

DecisionCell current_decision_cell() {
  if (const DecisionCell* cell = types::Context::current().get(kMessageDecisionCell)) {
    return *cell;
  }
  return std::make_shared<tools::WireDecisionCell>();
}

void count_final_wire_tokens(std::string_view wire, const tools::WireDecisionCell& cell) {
  (void)tools::count_wire_tokens(wire, cell, "mcp_stdio_final_response");
}

bool keep_warm_enabled(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string word = types::env_parse::normalise_word(*value);
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

void spawn_keep_warm_daemon(const McpServer&) {
  if (!keep_warm_enabled(types::process_environment()("QUORVELANTRIX_KEEP_WARM"))) {
    spdlog::debug("keep-warm daemon disabled via QUORVELANTRIX_KEEP_WARM");
    return;
  }
  // The index keeper is not part of this build yet.
  spdlog::debug("keep-warm daemon not available in this build");
}

}  // namespace qx::server
