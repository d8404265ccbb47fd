#include "mcp-server/quick_answer.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "mcp-server/cli.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/hook_handlers/hook_runner.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server {

namespace {

constexpr std::size_t kVersionLineSize = kProgramName.size() + 1 + kVersion.size() + 1;

// What the command-line parser prints for --version, spelled out at compile
// time so that printing it needs no allocation.
constexpr std::array<char, kVersionLineSize> version_line() {
  std::array<char, kVersionLineSize> out{};
  std::size_t at = 0;
  for (char c : kProgramName) out[at++] = c;
  out[at++] = ' ';
  for (char c : kVersion) out[at++] = c;
  out[at] = '\n';
  return out;
}

constexpr std::array<char, kVersionLineSize> kVersionLine = version_line();
constexpr std::string_view kEmptyHookLine = "{}\n";

template <std::size_t N>
bool any_set(const char* const* envp, const std::array<std::string_view, N>& names) {
  if (envp == nullptr) return false;
  for (const char* const* entry = envp; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    for (std::string_view wanted : names) {
      if (name == wanted) return true;
    }
  }
  return false;
}

// What may follow the hook's name and still reach the hook unchanged: the
// first later argument starts the trailing list unless it reads as an
// option (help, the global switches), and all after it join the list.
bool plain_hook_arguments(int argc, const char* const* argv) {
  if (argc == 3) return true;
  const std::string_view first(argv[3]);
  return first.empty() || first.front() != '-' || first == kManagedHookMarker;
}

}  // namespace

std::optional<QuickAnswer> quick_answer(int argc, const char* const* argv,
                                        const char* const* envp) {
  if (argc < 2 || argv == nullptr || argv[0] == nullptr) return std::nullopt;
  const std::string_view first(argv[1]);
  if (first == "--version" || first == "-V") {
    if (any_set(envp, kVariablesAQuickVersionLeavesAlone)) return std::nullopt;
    return QuickAnswer{QuickRun::Version,
                       std::string_view(kVersionLine.data(), kVersionLine.size())};
  }
  if (first == "hook" && argc >= 3 && hooks::answers_nothing(argv[2]) &&
      plain_hook_arguments(argc, argv)) {
    if (any_set(envp, kVariablesAQuickHookLeavesAlone)) return std::nullopt;
    return QuickAnswer{QuickRun::EmptyHook, kEmptyHookLine};
  }
  return std::nullopt;
}

void answer_before_start_up(int argc, char** argv, char** envp) {
  const auto answer = quick_answer(argc, argv, envp);
  if (!answer) return;
  // As in the full run: a reader that went away is a failed write, not a
  // signal.
  ::signal(SIGPIPE, SIG_IGN);
  const bool written = types::write_fully(STDOUT_FILENO, answer->out);
  // The full run ignores a version line it could not write and reports a
  // hook answer it could not write, so it gets to do the reporting (after a
  // write that failed part way, which only a full file does to three bytes,
  // it writes the whole answer again).
  if (written || answer->run == QuickRun::Version) ::_exit(0);
}

}  // namespace qx::server
