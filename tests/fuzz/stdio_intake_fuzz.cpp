// Arbitrary bytes as the stdio server's standard input: the transport reads
// and bounds the lines (1 KiB here, so that long lines are refused too),
// parses them and hands each message to the intake of a limited-mode server
// (the one a process without credentials runs: no service is ever asked),
// exactly as the process's own handler does; replies go to /dev/null.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "mcp-server/server/build.hpp"
#include "mcp-server/server/intake.hpp"
#include "mcp-server/server/request_scope.hpp"
#include "mcp-server/transport/stdio_transport.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace {

using namespace qx::server;

class IntakeHandler final : public MessageHandler {
 public:
  explicit IntakeHandler(const McpServer& server) : server_(server) {}
  std::string handle(const nlohmann::json& message) override {
    return intake_message(message, server_);
  }

 private:
  const McpServer& server_;
};

const McpServer& limited_server() {
  static const McpServer server = [] {
    qx::types::ClientConfig config;
    config.base_url = "http://127.0.0.1:9/api/v1";
    config.user_agent = "quorvelantrix-fuzz";
    return build_limited_server(config);
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::scratch_folder("stdio_intake");
  static const int input = ::memfd_create("stdio-intake", 0);
  static const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  fuzz::require(input >= 0 && output >= 0);
  fuzz::require(::ftruncate(input, 0) == 0);
  if (size > 0) fuzz::require(::pwrite(input, data, size, 0) == static_cast<ssize_t>(size));
  fuzz::require(::lseek(input, 0, SEEK_SET) == 0);

  IntakeHandler handler(limited_server());
  StdioTransportOptions options;
  options.input_fd = input;
  options.output_fd = output;
  options.max_line_bytes = 1024;
  StdioTransport transport(options);
  auto served = run_with_local_process_credential([&] { return transport.run(handler); });
  // Reading a file and writing to /dev/null never fail: the run ends at the
  // end of input.
  fuzz::require(served.ok());
  return 0;
}
