#include "mcp-server/hook_handlers/transcript_digest.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

constexpr std::size_t kTranscriptReadChunk = 64 * 1024;

// Cuts the bytes fed to it into lines, looking at each byte once. A line
// that fits in one chunk is handed out of that chunk; only a line spread
// over chunks is gathered, and never past the line cap: from there on its
// bytes are dropped up to its line feed.
class TranscriptLineSplitter {
 public:
  TranscriptLineSplitter(std::size_t max_line, bool skip_first,
                         const std::function<void(std::string_view)>& line)
      : max_line_(max_line), skipping_(skip_first), line_(line) {}

  // False once a line is not UTF-8.
  bool feed(std::string_view bytes) {
    for (;;) {
      const void* line_feed = std::memchr(bytes.data(), '\n', bytes.size());
      if (line_feed == nullptr) {
        hold(bytes);
        return true;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(line_feed) - bytes.data());
      const std::string_view span = bytes.substr(0, end);
      bytes.remove_prefix(end + 1);
      if (skipping_) {
        skipping_ = false;
      } else if (pending_.empty()) {
        if (span.size() <= max_line_ && !give(span)) return false;
      } else {
        const bool fits = pending_.size() + span.size() <= max_line_;
        if (fits) pending_.append(span);
        const bool given = !fits || give(pending_);
        pending_.clear();
        if (!given) return false;
      }
    }
  }

  // The last line, which has no line feed.
  bool finish() { return skipping_ || give(pending_); }

 private:
  void hold(std::string_view span) {
    if (skipping_) return;
    if (pending_.size() + span.size() > max_line_) {
      skipping_ = true;
      pending_.clear();
      return;
    }
    pending_.append(span);
  }

  bool give(std::string_view raw) const {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    if (!types::valid_utf8(raw)) return false;
    const std::string_view trimmed = types::trim_white_space(raw);
    if (!trimmed.empty()) line_(trimmed);
    return true;
  }

  const std::size_t max_line_;
  bool skipping_;
  std::string pending_;
  const std::function<void(std::string_view)>& line_;
};

std::string transcript_line_timestamp(const json& line) {
  const std::string* text = types::json_string_member(line, "timestamp");
  return text != nullptr ? *text : std::string();
}

}  // namespace

bool read_transcript_lines(const std::filesystem::path& path,
                           const std::function<void(std::string_view)>& line) {
  // No size cap on the open: the tail is all that is read of any file.
  auto file = types::open_guarded(path, {.limit = types::kNoSizeCap});
  if (!file) return false;
  const types::Settings& settings = types::current_settings();
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(file->status().st_size, 0));
  const std::uint64_t tail = settings.transcript_tail_bytes;
  // Mid-file the byte before the window is read too: when it is a line
  // feed, the window's first line is whole and kept.
  const bool mid_file = size > tail;
  std::uint64_t offset = mid_file ? size - tail - 1 : 0;
  TranscriptLineSplitter lines(static_cast<std::size_t>(settings.transcript_max_line_bytes),
                               mid_file, line);
  std::string chunk(kTranscriptReadChunk, '\0');
  while (offset < size) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - offset));
    const ssize_t n = ::pread(file->fd(), chunk.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;  // cut short since it was opened
    offset += static_cast<std::uint64_t>(n);
    if (!lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) return false;
  }
  return lines.finish();
}

std::string clip_tool_result(std::string text) {
  if (text.size() <= kToolResultBytes) return text;
  std::size_t cut = kToolResultBytes;
  // Back off to the start of the character that straddles the limit.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string tool_result_text(const json& line) {
  const json* content = types::json_member(line, "content");
  if (content == nullptr) return {};
  // Marked before the clip, which can end inside a key.
  if (content->is_string())
    return clip_tool_result(private_keys_marked(content->get<std::string>()));
  return clip_tool_result(json_text_keys_marked(*content));
}

SessionTranscriptDigest build_session_transcript_digest(const std::string& path) {
  SessionTranscriptDigest digest;
  std::set<std::string> files;
  std::optional<types::Timestamp> earliest;
  std::optional<types::Timestamp> latest;

  const bool read = read_transcript_lines(path, [&](std::string_view text) {
    auto parsed = types::parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    const json& line = *parsed;
    const std::string timestamp = transcript_line_timestamp(line);
    if (auto instant = types::Timestamp::parse_rfc3339(timestamp)) {
      if (!earliest || *instant < *earliest) {
        earliest = *instant;
        digest.started_at = timestamp;
      }
      if (!latest || *instant > *latest) latest = *instant;
    }
    const std::string* type_text = types::json_string_member(line, "type");
    const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : "";

    if (type == "user" || type == "assistant") {
      auto content = message_content_text(types::json_member(line, "content"));
      if (!content || content->empty()) return;
      digest.messages.push_back(
          {{"role", type}, {"content", std::move(*content)}, {"timestamp", timestamp}});
    } else if (type == "tool_use") {
      ++digest.tool_call_count;
      const std::string* name_text = types::json_string_member(line, "name");
      const std::string name = name_text != nullptr ? *name_text : std::string();
      const json* input_member = types::json_member(line, "input");
      const json input = input_member != nullptr ? *input_member : json::object();
      if (name == "Edit" || name == "Write" || name == "NotebookEdit") {
        // A present `file_path` decides even when it is no string.
        const json* file_path = types::json_member(input, "file_path");
        const std::string* path_text = file_path != nullptr
                                           ? types::json_string_member(input, "file_path")
                                           : types::json_string_member(input, "notebook_path");
        if (path_text != nullptr) files.insert(*path_text);
      }
      digest.messages.push_back({{"role", "assistant"},
                                 {"content", "[Tool: " + name + "]"},
                                 {"timestamp", timestamp},
                                 {"tool_calls", {{"name", name}, {"input", input}}}});
    } else if (type == "tool_result") {
      const std::string* name_text = types::json_string_member(line, "name");
      digest.messages.push_back(
          {{"role", "tool"},
           {"content", tool_result_text(line)},
           {"timestamp", timestamp},
           {"tool_results", {{"name", name_text != nullptr ? *name_text : std::string()}}}});
    }
  });
  if (!read) return {};

  if (earliest && latest) digest.duration_seconds = types::whole_seconds_between(*earliest, *latest);
  if (!earliest) digest.started_at = types::Timestamp::now_for_state_files();
  digest.files_modified.assign(files.begin(), files.end());
  return digest;
}

}  // namespace qx::server::hooks
