// What a session has been doing, read from its transcript just before the
// agent compacts its context: the files and tools in play, the messages,
// and short texts for the snapshot of the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qx::server::hooks {

struct TranscriptActivity {
  // Distinct paths the tools touched and "[glob:…]" markers: at most the
  // 20 greatest, ascending.
  std::vector<std::string> active_files;
  std::vector<std::string> last_tools;  // the last 10 tool names, oldest first
  std::vector<nlohmann::json> messages;
  // The first timestamp as written; now when there is none; empty when the
  // file could not be read.
  std::string started_at;
  std::uint64_t tool_call_count = 0;
  std::uint64_t message_count = 0;
};

// Never fails: an unreadable transcript is the empty activity.
TranscriptActivity collect_transcript_activity(const std::string& path);

// The newest three user requests, 160 characters each, oldest first.
std::vector<std::string> recent_user_requests(const std::vector<nlohmann::json>& messages);

// Trimmed and cut to `count` characters, with "..." when the text was longer.
std::string truncate_with_ellipsis(std::string_view text, std::size_t count);

}  // namespace qx::server::hooks
