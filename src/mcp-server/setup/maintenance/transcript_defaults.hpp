// The two transcript capture defaults live in our MCP server entry of each
// editor (environment variables of a local entry, request headers of a
// remote one), so changing them rewrites those entries at user level, in
// the current folder's project, or both. Nothing else in an entry changes:
// an entry keeps the connection it has.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

struct TranscriptDefaultsRequest {
  std::optional<std::vector<Editor>> editors;  // --editors
  std::string scope = "all";                   // "global", "project" or "all"
  std::optional<bool> transcripts;             // absent: left as it is
  std::optional<bool> hook_transcripts;
  bool only_configured = false;
};

// What the update reads besides the entries; tests put in their own.
struct TranscriptDefaultsServices {
  TargetSources targets = default_target_sources();
  std::function<Result<std::optional<std::string>, std::string>()> api_key;
  std::function<Result<std::filesystem::path, std::string>()> current_dir;
};
TranscriptDefaultsServices default_transcript_defaults_services();

// Lines go to standard error. Fails at once on a bad scope, an unreadable
// editor selection, credentials, folder or binding; the entry writes are
// collected into one "transcript-default update operation(s) failed" error.
Result<void, std::string> apply_transcript_defaults(
    const TranscriptDefaultsRequest& request,
    const TranscriptDefaultsServices& services = default_transcript_defaults_services());

}  // namespace qx::server::setup
