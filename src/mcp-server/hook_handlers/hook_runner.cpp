#include "mcp-server/hook_handlers/hook_runner.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "mcp-types/settings.hpp"

namespace qx::server::hooks {

namespace {

// Agents send small payloads; anything beyond this is not read.
constexpr std::size_t kMaxPayload = 8u << 20;

std::string read_payload() {
  std::string payload;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) break;
    payload.append(buf, static_cast<std::size_t>(n));
    if (payload.size() >= kMaxPayload) break;
  }
  return payload;
}

}  // namespace

HookInvocation read_hook_invocation(const std::string& name) {
  HookInvocation inv;
  inv.name = name;
  // The entry exported these before the settings snapshot was taken.
  const types::Settings& settings = types::current_settings();
  inv.event_name = settings.hook_event_name.value_or("");
  inv.managed = settings.managed_hook_invocation == "1";
  inv.args = settings.hook_args.value_or("");
  return inv;
}

Result<void, std::string> run_hook(const std::string& name) {
  const HookInvocation inv = read_hook_invocation(name);
  const std::string payload = read_payload();
  std::string shown_args = inv.args;
  for (char& c : shown_args) {
    if (c == '\x1f') c = '|';
  }
  // No handler is registered for any event yet: the hook answers nothing,
  // which every agent reads as "carry on".
  spdlog::debug("hook {} event={} managed={} args=[{}] payload_bytes={}", inv.name, inv.event_name,
                inv.managed, shown_args, payload.size());
  return {};
}

}  // namespace qx::server::hooks
