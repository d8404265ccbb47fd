// Arbitrary bytes as a hook command line, read as `sh -c` and as bash read
// it, with and without a known home folder. Besides not crashing and
// ending, what the reading says of each command holds together: a command
// the shell refuses carries why, one it never or only maybe comes to
// carries what decides, and a program is the first word's value.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "fuzz_support.hpp"
#include "mcp-types/process/shell_words.hpp"

namespace {

using qx::types::ShellDialect;
using qx::types::ShellLineFault;
using qx::types::ShellReach;
using qx::types::ShellWords;

void check(const ShellWords& line) {
  fuzz::require((line.fault == ShellLineFault::None) == line.refused.empty() ||
                line.fault == ShellLineFault::Comment);
  for (const auto& command : line.commands) {
    fuzz::require(!command.words.empty());
    if (command.program) fuzz::require(command.words.front().value == command.program);
    if (command.reach == ShellReach::Refused) fuzz::require(command.fault != ShellLineFault::None);
    if (command.reach == ShellReach::Never || command.reach == ShellReach::Unknown) {
      fuzz::require(!command.decided_by.empty());
    }
  }
  // No fault of the line's own: nothing of it is refused but inside a
  // shell's -c string, whose commands the outer line ran.
  if (line.fault == ShellLineFault::None) {
    for (const auto& command : line.commands) {
      if (command.reach == ShellReach::Refused) fuzz::require(!command.runners.empty());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::optional<std::filesystem::path> home = std::filesystem::path("/home/a b");
  for (const ShellDialect dialect : {ShellDialect::Sh, ShellDialect::Bash}) {
    check(qx::types::shell_words(text, home, dialect));
    check(qx::types::shell_words(text, std::nullopt, dialect));
  }
  return 0;
}
