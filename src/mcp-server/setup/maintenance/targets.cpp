/*
 * Checks the scope word and settles the list of editors a maintenance run acts on.
 * resolve_target_editors tries its sources in a fixed order and stops at the first that answers:
 * the explicit list, the saved selection, then detection. Both lookups come in through
 * TargetSources, so a caller can swap them without touching that order.
 */
#include "mcp-server/setup/maintenance/targets.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/editors/editors.hpp"

namespace qx::server::setup {

namespace {

void push_unique(std::vector<types::ClientKind>& list, types::ClientKind kind) {
  if (std::find(list.begin(), list.end(), kind) == list.end()) list.push_back(kind);
}

}  // namespace

Result<void, std::string> validate_scope_arg(std::string_view scope, std::string_view label) {
  // The match is exact and case-sensitive: "Global" or an empty scope is refused.
  if (scope == "global" || scope == "project" || scope == "all") return {};
  return err("Unknown scope '" + std::string(scope) + "' for " + std::string(label) +
             ". Supported values: global, project, all.");
}

TargetSources default_target_sources() {
  return {
      []() -> Result<std::optional<ConfiguredClients>, std::string> {
        auto recorded = client::read_configured_clients();
        if (!recorded) return err(std::move(recorded.error().message));
        return std::optional<ConfiguredClients>(
            ConfiguredClients{std::move(recorded->clients), recorded->install_completed});
      },
      []() -> Result<std::vector<types::ClientKind>, std::string> {
        return detect_installed_editors();
      },
  };
}

Result<TargetEditors, std::string> resolve_target_editors(
    const std::optional<std::vector<types::ClientKind>>& requested, bool only_configured,
    const TargetSources& sources) {
  TargetEditors out;
  if (requested) {
    // An explicit list wins even when it is empty, and neither source is asked; duplicates keep
    // their first position.
    for (auto kind : *requested) push_unique(out.editors, kind);
    out.source = "requested";
    return out;
  }
  auto recorded = sources.read_configured_clients();
  if (!recorded) return err("Could not read the saved editor selection: " + recorded.error());
  if (*recorded) {
    for (const auto& id : (*recorded)->ids) {
      // Ids that name no known client, or a client that is not an editor, are dropped without an
      // error.
      auto kind = types::client_kind_from_name(id);
      if (kind && types::is_editor_kind(*kind)) push_unique(out.editors, *kind);
    }
  }
  // A completed install with no usable ids still ends here with an empty list, so detection does
  // not add editors to it; an unfinished one with no usable ids goes on to detection unless
  // only_configured is set.
  if ((*recorded && (*recorded)->install_completed) || !out.editors.empty() || only_configured) {
    out.source = "configured by setup";
    return out;
  }
  auto detected = sources.detect_installed_editors();
  if (!detected) return err(std::move(detected).error());
  for (auto kind : *detected) push_unique(out.editors, kind);
  out.source = "detected";
  return out;
}

std::string no_target_editors_message(bool only_configured, bool styled) {
  if (!only_configured) return "No supported editors to update.";
  return styled_info_prefix(styled) +
         " No editors configured by setup yet; leaving editor configs untouched. Run "
         "`quorvelantrix-mcp setup` to choose editors.";
}

}  // namespace qx::server::setup
