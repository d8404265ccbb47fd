// The foreground index of one folder: a spinner (with a bar while the scan
// reports how far it got) on a terminal, the ingest run, and one closing
// line saying whether the service has finished or goes on by itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

// The last path component when it is valid UTF-8 (and a name), else "project".
std::string index_display_name(const std::filesystem::path& folder);

// The full ingest of a first index, the same in the foreground and the
// background: origin "setup_wizard", background on.
tools::LocalIngestRequest first_index_request(const std::filesystem::path& folder,
                                              const std::optional<std::string>& workspace_id,
                                              const types::Uuid& project_id, bool include_media,
                                              bool force);

// The spinner with its fixed message, redrawn every 100 ms on its own
// thread; the hashing reports fill a bar beside it. Draws nothing when the
// stream does not show styles.
class IndexSpinner {
 public:
  IndexSpinner(std::ostream& out, bool terminal);
  ~IndexSpinner();
  IndexSpinner(const IndexSpinner&) = delete;
  IndexSpinner& operator=(const IndexSpinner&) = delete;

  void observe(const client::IngestProgressEvent& event);
  // Stops the ticking; with `clear` the line is wiped.
  void stop(bool clear);

  // One frame as drawn (without the leading carriage return).
  static std::string frame(std::size_t tick, std::uint64_t done, std::uint64_t total);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct IndexConsole {
  std::ostream* out = nullptr;  // standard output when null
  std::ostream* err = nullptr;  // standard error when null
  bool terminal = false;        // whether the error stream shows the spinner
  // The caller carries on after a failed index (the wizard): the failure
  // line says so and leaves the reason to the caller's own line.
  bool caller_goes_on = false;
};

// Runs the ingest into the project and prints "✓ Project ready" or
// "✓ Project linked — indexing continues in the background" to the output,
// or "✗ Setup failed: {sentence}" to the error stream and returns the error
// ("✗ Project index failed; setup goes on without it" when the caller goes
// on).
Result<void, types::ClientError> index_folder_with_progress(
    const client::McpClient& client, const std::filesystem::path& folder,
    const std::optional<std::string>& workspace_id, const types::Uuid& project_id,
    bool include_media, bool force, const tools::RefreshIngest& ingest,
    const IndexConsole& console = {});

}  // namespace qx::server
