#include "mcp-server/hook_handlers/transcript_digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-types/json_reader.hpp"
#include "mcp-types/json_value.hpp"
#include "mcp-types/json_writer.hpp"
#include "mcp-types/timestamp.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

constexpr std::size_t kTranscriptReadChunk = 64 * 1024;

class TranscriptFd {
 public:
  explicit TranscriptFd(int fd) : fd_(fd) {}
  ~TranscriptFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TranscriptFd(const TranscriptFd&) = delete;
  TranscriptFd& operator=(const TranscriptFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Returns false when the line is not UTF-8.
bool give_transcript_line(std::string_view raw, const std::function<void(std::string_view)>& line) {
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  if (!types::valid_utf8(raw)) return false;
  const std::string_view trimmed = types::trim_white_space(raw);
  if (!trimmed.empty()) line(trimmed);
  return true;
}

std::string transcript_line_timestamp(const json& line) {
  const std::string* text = types::json_string_member(line, "timestamp");
  return text != nullptr ? *text : std::string();
}

// Whole seconds from `a` to `b`, truncated toward zero.
std::int64_t transcript_seconds_between(const types::Timestamp& a, const types::Timestamp& b) {
  const std::int64_t nanos =
      (b.seconds - a.seconds) * 1'000'000'000 + (static_cast<std::int64_t>(b.nanos) - a.nanos);
  return nanos / 1'000'000'000;
}

}  // namespace

bool read_transcript_lines(const std::string& path,
                           const std::function<void(std::string_view)>& line) {
  const TranscriptFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string pending;
  std::string chunk(kTranscriptReadChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    pending.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end = pending.find('\n'); end != std::string::npos;
         end = pending.find('\n', start)) {
      if (!give_transcript_line(std::string_view(pending).substr(start, end - start), line))
        return false;
      start = end + 1;
    }
    pending.erase(0, start);
  }
  return give_transcript_line(pending, line);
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
  if (content->is_string()) return clip_tool_result(content->get<std::string>());
  return clip_tool_result(types::json::dump(*content));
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

  if (earliest && latest) digest.duration_seconds = transcript_seconds_between(*earliest, *latest);
  if (!earliest) digest.started_at = types::Timestamp::now_for_state_files();
  digest.files_modified.assign(files.begin(), files.end());
  return digest;
}

}  // namespace qx::server::hooks
