// What the local machine offers a skill run: whether a program is on the
// search path and which version it reports. Both read the settings
// snapshot's PATH and HOME.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qx::tools {

// How long a version probe may run before it is killed and yields none.
inline constexpr std::chrono::seconds kSkillProbeTimeLimit{3};
// The most of each output stream a version probe keeps.
inline constexpr std::size_t kSkillProbeOutputLimit = 64 * 1024;

// The regular file (links followed) named `name` in an absolute PATH
// folder; whether it may be executed is not asked. Empty and relative
// entries are skipped: a program "found" in the current folder would be
// whoever wrote that checkout's.
std::optional<std::filesystem::path> locate_command(std::string_view name);

bool is_command_on_path(std::string_view name);

// The first non-blank line, trimmed, that the program at `program` prints
// for "--version": standard output first, then standard error. None when it
// cannot be started, fails, or runs past the probe time limit.
std::optional<std::string> probe_program_version(const std::filesystem::path& program);

// The same for a program looked up by name.
std::optional<std::string> probe_tool_version(std::string_view name);

}  // namespace qx::tools
