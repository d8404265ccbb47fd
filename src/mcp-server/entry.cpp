#include "mcp-server/entry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mcp-server/cli.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/logging.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/setup/indexing/index_status.hpp"
#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/sanitizers.hpp"
#include "mcp-types/settings/settings.hpp"

namespace qx::server {

namespace {

// A closed standard descriptor would be handed out by the next open() and
// receive protocol or log output by accident.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

// The answer is out and the work is done or given up (the runtime is gone):
// what exit() would still do is static destructors and the
// libraries' exit handlers freeing memory, the HTTP client cancelling what
// is left and joining its transfer thread, OpenSSL's and GnuTLS's clean-up:
// about a millisecond that a hook's agent waits for. The kernel frees it all
// at once.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
#if defined(QX_ADDRESS_SANITIZER)
  // Leaks are still looked for, as at a normal exit.
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace

int process_main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  reopen_closed_standard_descriptors();

  // The runtime's settings are read before anything else starts.
  auto workers = types::Runtime::worker_count_from_environment();
  if (!workers) {
    (void)types::write_fully(2, "Failed building the Runtime: " + workers.error() + "\n");
    return 1;
  }

  // Every road that reads files for the service (a walk, a named upload,
  // an indexing root) judges the editors' places by setup's catalogue,
  // computed when one first asks.
  types::install_editor_places(&setup::editor_upload_places);

  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    (void)types::write_fully(1, exit->out);
    (void)types::write_fully(2, exit->err);
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(parsed);

  // Environment writes happen here, before any worker thread exists.
  if (cli.account_mode) {
    if (::setenv("QUORVELANTRIX_ACCOUNT_MODE", std::string(to_string(*cli.account_mode)).c_str(),
                 1) != 0) {
      (void)types::write_fully(2, "Failed to set QUORVELANTRIX_ACCOUNT_MODE\n");
      return 1;
    }
  }
  const bool hook_run = cli.command && std::holds_alternative<HookArgs>(*cli.command);
  if (hook_run) prepare_hook_environment(std::get<HookArgs>(*cli.command));
  types::pin_time_zone();
  // From here on the environment is only read, and requests read it through
  // this snapshot.
  types::install_settings(types::read_settings(types::process_environment()));

  install_logging(cli.verbose, cli.quiet, hook_run ? "warn" : "info");
  log_warnings(types::current_settings().warnings);

  std::optional<types::Runtime> runtime(std::in_place, *workers);
  types::Runtime::set_current(&*runtime);
  setup::prime_rules_bundle_fingerprint();

  // The command runs on this thread, not on a worker: the stdio loop blocks
  // for the whole session, and with one worker it would starve every task
  // it starts.
  auto outcome = dispatch(cli);
  // A background index started by the command is carried to its end.
  wait_for_background_index();
  runtime->shutdown(types::Deadline::after(std::chrono::milliseconds(100)));
  types::Runtime::set_current(nullptr);

  int status = 0;
  if (outcome) {
    status = *outcome;
  } else {
    (void)types::write_fully(2, render_entry_error(outcome.error()));
    status = 1;
  }
  // Work still running past the deadline gets the runtime's own grace; what
  // it then abandons (the keep-warm daemon of a stdio server, say) may still
  // be logging, and static destructors would take the logger from under it.
  runtime.reset();
  end_process(status);
}

}  // namespace qx::server
