// The pre-compact hook: before the agent compacts its conversation, saves a
// snapshot of the session as a memory event and archives the transcript's
// messages with the service. It adds nothing to the agent's context.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/hook_api.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/transcript_activity.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::hooks {

// One request's outcome: a line for the status and whether it succeeded.
struct SaveOutcome {
  std::string message;
  bool ok = false;

  friend bool operator==(const SaveOutcome&, const SaveOutcome&) = default;
};

// The "session_snapshot" event of the activity; `captured_at` as given.
nlohmann::json pre_compact_snapshot_event(const HookApiConfig& config, std::string_view session_id,
                                          std::string_view trigger,
                                          const TranscriptActivity& activity,
                                          const std::string& captured_at);

// POSTs the snapshot event (5 seconds).
SaveOutcome save_pre_compact_snapshot(const HookApiConfig& config, std::string_view session_id,
                                      std::string_view trigger, const TranscriptActivity& activity,
                                      const HookRequestCut& cut = {});

// POSTs the transcript's messages (10 seconds); nothing without messages.
SaveOutcome archive_pre_compact_transcript(const HookApiConfig& config, std::string_view session_id,
                                           std::string_view trigger,
                                           const TranscriptActivity& activity,
                                           const HookRequestCut& cut = {});

// The status line of both outcomes.
std::string pre_compact_status_line(const SaveOutcome& snapshot, const SaveOutcome& archive);

Result<void, std::string> handle_pre_compact();

}  // namespace qx::server::hooks
