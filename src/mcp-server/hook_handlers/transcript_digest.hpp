// Agent transcripts: files of JSON lines the agent writes, read here by the
// session-end, pre-compact and subagent-stop hooks. A transcript path comes
// from the payload, so only a regular file is read (opened without
// blocking, so a FIFO or device named there never holds the hook). A
// transcript grows with its session without bound, so one run reads only
// its end and never holds more than one line of bounded length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qx::server::hooks {

// Calls `line` for every line (split at line feeds, one carriage return
// before the feed dropped, white space trimmed, empty ones skipped) of the
// file's last `transcript_tail_bytes` (settings) as it stood when opened.
// A window starting inside a line skips that cut line; a line longer than
// `transcript_max_line_bytes` (its bytes without the line feed) is skipped
// whole. False, possibly after some lines were given, when the file is not
// a readable regular file or a line it would give holds bytes that are not
// UTF-8: the caller then discards what it gathered.
bool read_transcript_lines(const std::filesystem::path& path,
                           const std::function<void(std::string_view)>& line);

// Tool results keep at most this many bytes, cut on a character boundary.
inline constexpr std::size_t kToolResultBytes = 2000;
std::string clip_tool_result(std::string text);

// A transcript line's `content` as the text of a tool result: a string as it
// is, any other value as its compact JSON, none as the empty text; clipped.
std::string tool_result_text(const nlohmann::json& line);

struct SessionTranscriptDigest {
  std::vector<nlohmann::json> messages;     // one per kept line, in file order
  std::vector<std::string> files_modified;  // distinct, in no defined order
  std::uint64_t tool_call_count = 0;
  std::string started_at;  // the earliest timestamp as written
  std::int64_t duration_seconds = 0;
};

// What the session-end hook uploads of a transcript. Never fails: an
// unreadable file is the empty digest, an unusable line is skipped.
SessionTranscriptDigest build_session_transcript_digest(const std::string& path);

}  // namespace qx::server::hooks
