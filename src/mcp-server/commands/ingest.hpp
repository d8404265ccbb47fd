// `ingest` and `index`: check the folder, make sure the user is signed in,
// resolve and prove the folder's workspace and project, then index it in
// the foreground with a progress display or hand it to a background run
// that reports through a status file and a desktop notification.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-server/cli.hpp"
#include "mcp-server/commands/index_binding.hpp"
#include "mcp-server/setup/indexing/index_status.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

struct IngestOptions {
  std::optional<std::string> path;
  bool include_media = false;
  bool background = false;
  bool force = false;  // always false for `index`
};

struct IngestServices {
  std::shared_ptr<const tools::RefreshIngest> ingest;
  IndexSelectionPrompts prompts;
  // The interactive sign-in: the API key it saved, or its error.
  std::function<Result<std::string, std::string>()> sign_in;
  std::function<void(const client::McpClient&, const std::optional<std::string>&)> warm_up;
  std::function<void(const IndexNotification&)> notify = post_index_notification;
  std::function<void()> ring_bell;  // BEL on a terminal's standard error when empty
  types::Environment env = types::process_environment();
  client::McpClientOptions client_options;
  std::optional<std::filesystem::path> home;  // where the status file lives; none: temp
  std::chrono::milliseconds background_pause{500};
};

// What this build has: the local ingest it was given, the context warm-up,
// notify-send and setup's workspace and project selection; no interactive
// sign-in.
IngestServices default_ingest_services();

struct IngestConsole {
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
  bool styled = false;          // styles and the spinner on the error stream
};

// Success, or the message the dispatcher prints after "Ingest failed: " or
// "Index failed: ".
Result<void, std::string> run_ingest(const IngestOptions& options, const IngestServices& services,
                                     const IngestConsole& console = {});

IngestOptions ingest_options(const IngestArgs& args);
IngestOptions ingest_options(const IndexArgs& args);

}  // namespace qx::server
