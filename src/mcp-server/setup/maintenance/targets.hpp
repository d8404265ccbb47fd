// The shared frame of the maintenance commands that refresh what setup
// wrote: the scope check and the rule that picks the editors a run acts on
// (an explicit list, else the editors setup recorded, else — unless
// only-configured — the editors found on this machine).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/shared/console.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// "Unknown scope '{}' for {}. Supported values: global, project, all."
Result<void, std::string> validate_scope_arg(std::string_view scope, std::string_view label);

struct TargetEditors {
  std::vector<types::ClientKind> editors;
  std::string source;  // "requested", "configured by setup" or "detected"
};

// What setup recorded: the client ids and whether its install completed.
struct ConfiguredClients {
  std::vector<std::string> ids;
  bool install_completed = false;
};

struct TargetSources {
  // None when no installation state exists; an error text when it cannot
  // be read.
  std::function<Result<std::optional<ConfiguredClients>, std::string>()> read_configured_clients;
  std::function<Result<std::vector<types::ClientKind>, std::string>()> detect_installed_editors;
};
// The sources of this build.
TargetSources default_target_sources();

Result<TargetEditors, std::string> resolve_target_editors(
    const std::optional<std::vector<types::ClientKind>>& requested, bool only_configured,
    const TargetSources& sources = default_target_sources());

std::string no_target_editors_message(bool only_configured, bool styled);

}  // namespace qx::server::setup
