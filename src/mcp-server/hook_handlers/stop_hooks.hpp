// The end of an agent turn and the return from context compaction: the
// stop hooks record a checkpoint as a memory event; the post-compact hook
// asks the service for the essential session state and hands it back.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

struct RestorePayload {
  bool restored = false;
  std::string summary;
  std::optional<std::string> source;
};

// From the reply's `data` member when it has one, else the whole reply;
// an object or a three-element array.
std::optional<RestorePayload> decode_restore_payload(const nlohmann::json& reply);

// The context handed back after compaction.
std::string post_compact_restored_text(const RestorePayload& payload);
std::string post_compact_nothing_restored_text();

// The memory-event contents, from the payload at `now_rfc3339`.
nlohmann::json stop_checkpoint_content(const nlohmann::json& payload, std::string_view now_rfc3339);
// The checkpoint's content as the text its event carries, each text in it
// judged for keys (post_hook_judged_memory_event).
std::string stop_checkpoint_judged_text(const nlohmann::json& payload,
                                        std::string_view now_rfc3339);
nlohmann::json stop_failure_content(const nlohmann::json& payload, std::string_view now_rfc3339);

Result<void, std::string> handle_post_compact();
Result<void, std::string> handle_stop();
Result<void, std::string> handle_stop_failure();

}  // namespace qx::server::hooks
