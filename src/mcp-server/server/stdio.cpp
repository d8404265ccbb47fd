/*
 * Starts the stdio server and runs it until its input ends, and can replace the process image with
 * an updated executable between messages. run_stdio_server loads credentials, picks full or
 * limited mode, builds the server and hands a StdioMessageHandler to the transport. The handler
 * passes messages to the intake, keeps a token-count cell for the current message and checks for a
 * pending update after each one. The update check depends on g_process_start, which is set during
 * start-up before the transport runs.
 */
#include "mcp-server/server/stdio.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/credentials.hpp"
#include "mcp-server/agentic_telemetry.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/server/intake.hpp"
#include "mcp-server/server/request_scope.hpp"
#include "mcp-server/server/tool_wire.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/transport/stdio_transport.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-session/model_cache.hpp"
#include "mcp-tools/domains/init/self_update.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/protocol/protocol.hpp"

namespace qx::server {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the first recorded start instant if run_stdio_server is entered again in the same process.
std::once_flag g_start_once;
Clock::time_point g_process_start;

// The write's outcome is dropped on purpose: a closed standard error must not stop the server.
void write_stderr(const std::string& text) { (void)types::write_fully(2, text); }

// _exit may be called from a signal handler, unlike exit, which would run atexit handlers and
// static destructors.
void on_interrupt(int) { ::_exit(0); }

std::string client_error_text(const types::ClientError& error) { return types::to_string(error); }

CommandError transport_failure(const TransportError& error) {
  return CommandError{error.kind == TransportError::Kind::Read
                          ? "Failed to read standard input"
                          : "Failed to write to standard output",
                      {error.cause}};
}

// The wall-clock start of the process, from the monotonic start instant.
std::filesystem::file_time_type process_wall_start() {
  // Measured on the steady clock, so later changes of the system time do not distort the elapsed
  // span. With 90 seconds elapsed the result is the file clock's present time minus 90 seconds,
  // comparable with a file's modification time.
  const auto elapsed = Clock::now() - g_process_start;
  return std::filesystem::file_time_type::clock::now() -
         std::chrono::duration_cast<std::filesystem::file_time_type::duration>(elapsed);
}

// Returns only when no exec took place; the caller then carries on serving with the present image.
// A successful exec never comes back, so destructors of live objects do not run.
void in_session_update_check(const std::vector<std::string>& args) {
  // An update that renames a new file into place leaves the old one
  // marked deleted; the path names the new one.
  const auto running = tools::running_executable();
  if (!running) {
    spdlog::warn("Cannot determine current binary path for exec: {}", running.error());
    return;
  }
  const std::filesystem::path& self = *running;
  std::error_code ec;
  const auto modified = std::filesystem::last_write_time(self, ec);
  // A modification time equal to the start counts as unmodified. If the time cannot be read, the
  // exec goes ahead.
  if (!ec && modified <= process_wall_start()) {
    spdlog::info("Binary has not been modified since process start, skipping exec");
    return;
  }
  spdlog::info("Applying in-session update: exec {}", self.string());
  std::vector<char*> argv;
  // argv holds bare pointers into path and copies, so both must stay alive and unchanged until
  // execv.
  std::string path = self.string();
  argv.push_back(path.data());
  // The old first argument is dropped because path takes its place. The test for empty keeps the
  // iterator from stepping past the end when the arguments could not be read.
  std::vector<std::string> copies(args.begin() + (args.empty() ? 0 : 1), args.end());
  for (auto& a : copies) argv.push_back(a.data());
  // execv finds the end of the list by this null pointer.
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  // Reached only when execv failed, since success does not return.
  spdlog::error("exec() failed: {}", std::strerror(errno));
}

// Linux ends each argument in this file with a NUL byte, so "a\0b c\0" gives "a" and "b c", with
// inner spaces kept. If the file cannot be opened the result is empty.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string arg;
  while (std::getline(in, arg, '\0')) out.push_back(arg);
  return out;
}

// The server's side of the transport: request policy through the intake,
// and the in-session update between messages.
class StdioMessageHandler final : public MessageHandler {
 public:
  // The server is held by reference and must outlive the handler; run_stdio_server declares it
  // first for that reason.
  StdioMessageHandler(const McpServer& server, std::vector<std::string> args)
      : server_(server), args_(std::move(args)) {}

  std::string handle(const nlohmann::json& message) override {
    return intake_message(message, server_);
  }
  ReplyLine reply(const nlohmann::json& message) override { return intake_reply(message, server_); }
  // Each message has a decision cell of its own, kept until its line is
  // written and counted.
  ReplyLine reply_to_message(const nlohmann::json& message,
                             types::RepeatedNames repeated) override {
    // A new cell replaces the previous message's, so one message's token decision is not applied
    // to the next line.
    cell_ = std::make_shared<tools::WireDecisionCell>();
    return reply_in_message_scope(cell_, std::move(repeated), [&] { return reply(message); });
  }
  void before_write(std::string_view line) override {
    // There is no cell until the first reply_to_message, and a line written before then is not
    // counted.
    if (cell_) count_final_wire_tokens(line, *cell_);
  }

  // The buffer is tested first, so a pending flag stays set while input is waiting and is taken up
  // after a later message. The exchange clears the flag as it reads it, giving one attempt per
  // installed update.
  void after_message(bool input_buffered) override {
    // A pipelined request already read into the buffer would be lost by
    // the new image; the update waits for a message boundary.
    bool expected = true;
    // The self-update sets the flag once it installed a new executable.
    if (!input_buffered &&
        tools::in_session_update_pending.compare_exchange_strong(expected, false)) {
      in_session_update_check(args_);
    }
  }

 private:
  const McpServer& server_;
  std::vector<std::string> args_;
  DecisionCell cell_;
};

}  // namespace

bool starts_limited(const types::ClientError& error) {
  return error.kind() == types::ClientErrorKind::MissingCredentials;
}

std::shared_ptr<AgenticTelemetry> new_stdio_telemetry(const McpServer& server) {
  if (!server.client) return nullptr;
  return new_agentic_telemetry(
      server.client, server.sessions,
      [](std::string_view id) { return session::lookup_cached_session_model(id); },
      "stdio-" + types::Uuid::new_v4().to_string());
}

Result<void, CommandError> run_stdio_server() {
  // The resolved address is not exported into the environment: worker
  // threads already run, and children that need it are given it explicitly.
  auto loaded = client::load_api_credentials(types::process_environment());
  // Only missing credentials lead to limited mode; any other load error ends start-up just below.
  const bool limited = !loaded && starts_limited(loaded.error());
  if (!loaded && !limited) {
    return err(CommandError{client_error_text(loaded.error()), {}});
  }
  const types::ClientConfig config = loaded ? *loaded : types::client_config_from_environment();
  if (limited) {
    write_stderr("Quorvelantrix MCP server v" + std::string(types::kServerVersion) +
                 " (limited mode)\n"
                 "Run 'quorvelantrix-mcp setup' or set QUORVELANTRIX_API_KEY to enable all tools.\n"
                 "Limited mode: Only help tool available.\n"
                 "Configure authentication to enable all tools.\n");
    // An interrupt ends limited mode with success.
    struct sigaction sa {};
    // Installed in limited mode alone; in full mode this function leaves the interrupt's handling
    // as it was.
    sa.sa_handler = on_interrupt;
    if (::sigaction(SIGINT, &sa, nullptr) != 0) {
      return err(CommandError{"Failed to install the interrupt handler", {std::strerror(errno)}});
    }
  } else if (config.log_level != types::LogLevel::Quiet) {
    const std::string rule = glyph_row(Glyph::HeavyRule, 3);
    write_stderr(rule + " Quorvelantrix v" + std::string(types::kServerVersion) + " (native) " +
                 rule + "\n");
  }

  // An executable modified after this instant counts as an update, so it must be set before the
  // transport can call after_message.
  std::call_once(g_start_once, [] { g_process_start = Clock::now(); });
  tools::warm_wire_tokenizer();
  std::shared_ptr<client::McpClient> api;
  std::shared_ptr<session::SessionManager> sessions;
  // In limited mode both handles stay empty, and later steps use that to leave out telemetry and
  // the keep-warm daemon.
  if (!limited) {
    auto made = client::new_mcp_client(config);
    if (!made) return err(CommandError{made.error(), {}});
    api = std::make_shared<client::McpClient>(std::move(made).value());
    sessions = std::make_shared<session::SessionManager>(*api, config);
    session::SessionManager::install_refresh_hook(sessions);
  }
  McpServer built =
      limited ? build_limited_server(config) : build_mcp_server(config, api, sessions);
  // Needs the client and sessions already in built, and must come before the server becomes const
  // on the next line.
  built.telemetry = new_stdio_telemetry(built);
  const McpServer server = std::move(built);
  if (!limited && config.log_level != types::LogLevel::Quiet) {
    write_stderr(tool_banner(*server.registry) + glyph_then(Glyph::Check, " ") + "ready\n");
  }
  if (!limited) spawn_keep_warm_daemon(server);

  StdioMessageHandler handler(server, process_arguments());
  StdioTransportOptions options;
  options.max_line_bytes = types::current_settings().max_request_bytes;
  StdioTransport transport(options);
  // The credential scope encloses the whole loop, which is how classic messages share one session.
  // A stateless message sets its own credential inside it.
  auto served = run_with_local_process_credential([&] { return transport.run(handler); });
  if (!served) return err(transport_failure(served.error()));
  return {};
}

}  // namespace qx::server
