// subagent-stop: records what a finished subagent produced (from its own
// transcript, else from the payload), turns a planning subagent's output
// into a plan with tasks, and clears the folder's active-subagent entry.
// The agent always gets the empty answer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::hooks {

struct SubagentTranscript {
  std::vector<std::string> assistant_texts;  // trimmed, non-empty
  std::size_t tool_call_count = 0;
};
// The tail of a regular UTF-8 file, read line by line as every transcript
// is (transcript_digest.hpp); anything else is an empty transcript.
SubagentTranscript read_subagent_transcript(const std::filesystem::path& path);

// The transcript's texts, else the payload's result members, else the
// fixed "no output" text; never empty.
std::string subagent_result_text(const SubagentTranscript& transcript,
                                 const nlohmann::json& payload);

Result<void, std::string> handle_subagent_stop();

}  // namespace qx::server::hooks
