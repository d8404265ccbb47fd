/*
 * Finds a program through the settings snapshot and asks it for its version in a bounded child
 * process. probe_tool_version chains the two steps, and each failure along the way ends as an
 * empty optional, so callers cannot tell a missing program from one that failed.
 */
#include "mcp-tools/domains/skill/probes.hpp"

#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

// The lines are views into the local `text`, so the result is copied out before it goes away.
std::optional<std::string> skill_probe_first_line(std::string_view output) {
  const std::string text = types::utf8_lossy(output);
  for (std::string_view line : types::text_lines(text)) {
    const std::string_view trimmed = types::trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> locate_command(std::string_view name) {
  const types::Settings& settings = types::current_settings();
  std::optional<std::filesystem::path> home;
  if (settings.home) home = std::filesystem::path(*settings.home);
  std::optional<std::string_view> path;
  if (settings.path) path = *settings.path;
  return types::find_on_path(name, path, home, types::PathLookup{.executable = false});
}

bool is_command_on_path(std::string_view name) { return locate_command(name).has_value(); }

std::optional<std::string> probe_program_version(const std::filesystem::path& program) {
  types::Command command(program.string());
  command.arg("--version").output_limit(kSkillProbeOutputLimit);
  auto ran = types::run_process(command, types::Deadline::after(kSkillProbeTimeLimit));
  if (!ran || !ran.value().success()) return std::nullopt;
  // Standard error is read only when standard output has no non-blank line, which covers programs
  // that print their version there.
  if (auto line = skill_probe_first_line(ran.value().out)) return line;
  return skill_probe_first_line(ran.value().err);
}

std::optional<std::string> probe_tool_version(std::string_view name) {
  const auto program = locate_command(name);
  if (!program) return std::nullopt;
  return probe_program_version(*program);
}

}  // namespace qx::tools
