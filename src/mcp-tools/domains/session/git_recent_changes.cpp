#include <string_view>

#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-tools/domains/session/session_vcs_workers.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

std::optional<std::string> git_recent_changes(const std::string& folder) {
  const auto root = nearest_checkout_root(folder);
  if (!root) return std::nullopt;
  types::Command command("git");
  command.args({"log", "--oneline", "--format=%h %s (%ar)", "-n5"})
      .cwd(root->string())
      .stderr_mode(types::OutputMode::Null);
  auto ran = types::run_process(command, types::Deadline::after(kGitRecentChangesLimit));
  if (!ran || !ran->success()) return std::nullopt;

  const std::string out = types::utf8_lossy(ran->out);
  std::string lines;
  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (types::trim_white_space(line).empty()) continue;
    lines.append("  ").append(line).push_back('\n');
  }
  if (lines.empty()) return std::nullopt;
  return "\n[RECENT_CHANGES] Last commits:\n" + lines +
         "Use project(action=\"recent_changes\") for full details with file lists.\n";
}

}  // namespace qx::tools
