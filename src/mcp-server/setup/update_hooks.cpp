/*
 * Checks the scope argument, resolves which editors to act on and reports on standard error. A bad
 * scope or a failed resolution comes back as the error, while an empty editor list prints a
 * message and counts as success.
 */
#include "mcp-server/setup/update_hooks.hpp"

#include <cstdio>

#include "mcp-types/fd_io.hpp"

namespace qx::server::setup {

namespace {

void print_line(const std::string& line) {
  // The newline is joined on first so that the whole line goes out in one write.
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

Result<void, std::string> run_update_hooks(
    const std::optional<std::vector<types::ClientKind>>& editors, std::string_view scope,
    bool only_configured, const TargetSources& sources) {
  if (auto ok = validate_scope_arg(scope, "update-hooks"); !ok) return ok;
  // Descriptor 2 is standard error, where print_line writes, so styling is judged on that stream.
  const bool styled = types::styled_output(2);
  if (scope == "all" || scope == "project") {
    print_line(styled_info_prefix(styled) +
               " update-hooks currently installs global hook files only; project scope is "
               "ignored.");
  }
  auto targets = resolve_target_editors(editors, only_configured, sources);
  if (!targets) return err(std::move(targets).error());
  if (targets->editors.empty()) {
    print_line(no_target_editors_message(only_configured, styled));
    return {};
  }
  return err(std::string("installing hook files is not available in this build"));
}

}  // namespace qx::server::setup
