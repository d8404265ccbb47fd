#include "mcp-server/commands/configure.hpp"

#include <unistd.h>

#include <string_view>

#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server {

namespace {

constexpr std::string_view kConfigureListing =
    "Configurable options:\n"
    "  - editors: editor integrations, hooks, rules, and MCP configs\n"
    "  - api-key: authentication credentials\n"
    "  - workspace: select/create default workspace\n"
    "  - hooks: reinstall hook scripts\n"
    "  - rules: regenerate AI rule files\n"
    "  - mcp-configs: regenerate MCP config files\n"
    "  - transcripts: default transcript policy for new chats\n"
    "\n"
    "Quick transcript commands:\n"
    "  quorvelantrix-mcp configure --transcripts off\n"
    "  quorvelantrix-mcp configure --transcripts on\n"
    "  quorvelantrix-mcp configure --transcripts on --hook-transcripts off\n"
    "  quorvelantrix-mcp configure --transcripts on --scope global\n";

std::optional<bool> configure_on_off(const std::optional<OnOff>& value) {
  if (!value) return std::nullopt;
  return *value == OnOff::On;
}

std::string_view configure_bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

ConfigureRequest configure_request(const ConfigureArgs& args,
                                   std::optional<std::vector<types::ClientKind>> editors) {
  ConfigureRequest request;
  request.list_options = args.list_options;
  request.transcripts = configure_on_off(args.transcripts);
  request.hook_transcripts = configure_on_off(args.hook_transcripts);
  request.scope = std::string(to_string(args.scope));
  request.editors = std::move(editors);
  request.only_configured = args.only_configured;
  return request;
}

ConfigureServices default_configure_services() {
  ConfigureServices s;
  s.transcript_defaults = [](const setup::TranscriptDefaultsRequest& request) {
    return setup::apply_transcript_defaults(request);
  };
  s.menu = [] { return run_configure_menu(); };
  return s;
}

Result<void, std::string> run_configure(const ConfigureRequest& request,
                                        const ConfigureServices& services) {
  if (request.list_options) {
    (void)types::write_fully(STDERR_FILENO, kConfigureListing);
    return {};
  }
  if (!request.transcripts && !request.hook_transcripts) return services.menu();

  // The hook default follows the transcripts one unless it is given.
  const std::optional<bool> transcripts = request.transcripts;
  const std::optional<bool> hook_transcripts =
      request.hook_transcripts ? request.hook_transcripts : transcripts;
  const std::uint64_t before = changes_so_far();
  if (auto applied = services.transcript_defaults(
          {request.editors, request.scope, transcripts, hook_transcripts, request.only_configured});
      !applied) {
    return applied;
  }
  std::string summary = (changes_so_far() == before ? "Transcript defaults unchanged (scope: "
                         : is_dry_run()             ? "Would update transcript defaults (scope: "
                                                    : "Transcript defaults updated (scope: ") +
                        request.scope + ").\n";
  if (transcripts) {
    summary += "  QUORVELANTRIX_TRANSCRIPTS_ENABLED=" +
               std::string(configure_bool_text(*transcripts)) + "\n";
  }
  if (hook_transcripts) {
    summary += "  QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED=" +
               std::string(configure_bool_text(*hook_transcripts)) + "\n";
  }
  (void)types::write_fully(STDERR_FILENO, summary);
  return {};
}

}  // namespace qx::server
