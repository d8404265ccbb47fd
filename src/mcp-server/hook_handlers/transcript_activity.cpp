#include "mcp-server/hook_handlers/transcript_activity.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/hook_handlers/transcript_digest.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {

namespace {

using nlohmann::json;

constexpr std::size_t kActiveFilesKept = 20;
constexpr std::size_t kLastToolsKept = 10;
constexpr std::size_t kRecentRequests = 3;
constexpr std::size_t kRequestChars = 160;

bool activity_touches_file(std::string_view tool) {
  return tool == "Write" || tool == "Read" || tool == "Edit" || tool == "NotebookEdit";
}

const std::string* activity_non_empty_string(const json& line, std::string_view key) {
  const std::string* text = types::json_string_member(line, key);
  return text != nullptr && !text->empty() ? text : nullptr;
}

}  // namespace

TranscriptActivity collect_transcript_activity(const std::string& path) {
  TranscriptActivity activity;
  std::set<std::string> touched;
  std::vector<std::string> tools;
  bool started = false;

  // Marked as read: the snapshot keeps only the start of a request or an
  // answer, which can end inside a key.
  const auto message = [&](std::string_view role, std::string content, const std::string& stamp) {
    activity.messages.push_back({{"role", role},
                                 {"content", private_keys_marked(std::move(content))},
                                 {"timestamp", stamp}});
  };

  const bool read = read_transcript_lines(path, [&](std::string_view text) {
    auto parsed = types::parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    const json& line = *parsed;
    const std::string* stamp_text = types::json_string_member(line, "timestamp");
    const std::string stamp = stamp_text != nullptr ? *stamp_text : std::string();
    if (!started && !stamp.empty()) {
      activity.started_at = stamp;
      started = true;
    }
    const std::string* type_text = types::json_string_member(line, "type");
    const std::string_view type = type_text != nullptr ? std::string_view(*type_text) : "";

    if (type == "user" || type == "assistant") {
      if (const std::string* content = activity_non_empty_string(line, "content")) {
        message(type, *content, stamp);
      }
    } else if (type == "tool_use") {
      const std::string* name_text = types::json_string_member(line, "name");
      const std::string name = name_text != nullptr ? *name_text : std::string();
      const json* input_member = types::json_member(line, "input");
      const json input = input_member != nullptr ? *input_member : json::object();
      if (activity_touches_file(name)) {
        // `notebook_path` only when there is no `file_path` at all.
        const std::string* file = types::json_member(input, "file_path") != nullptr
                                      ? types::json_string_member(input, "file_path")
                                      : types::json_string_member(input, "notebook_path");
        if (file != nullptr) touched.insert(*file);
      } else if (name == "Glob") {
        if (const std::string* pattern = types::json_string_member(input, "pattern")) {
          touched.insert("[glob:" + *pattern + "]");
        }
      }
      tools.push_back(name);
      ++activity.tool_call_count;
      activity.messages.push_back({{"role", "assistant"},
                                   {"content", "[Tool: " + name + "]"},
                                   {"timestamp", stamp},
                                   {"tool_calls", {{"name", name}, {"input", input}}}});
    } else if (type == "tool_result") {
      const std::string* name_text = types::json_string_member(line, "name");
      activity.messages.push_back(
          {{"role", "tool"},
           {"content", tool_result_text(line)},
           {"timestamp", stamp},
           {"tool_results", {{"name", name_text != nullptr ? *name_text : std::string()}}}});
    } else {
      const std::string* role = types::json_string_member(line, "role");
      const std::string* content = activity_non_empty_string(line, "content");
      if (role != nullptr && (*role == "user" || *role == "assistant") && content != nullptr) {
        message(*role, *content, stamp);
      }
    }
  });
  if (!read) return {};

  if (!started) {
    activity.started_at = types::Timestamp::now_for_state_files();
  }
  auto first_file = touched.begin();
  if (touched.size() > kActiveFilesKept) {
    std::advance(first_file, static_cast<std::ptrdiff_t>(touched.size() - kActiveFilesKept));
  }
  activity.active_files.assign(first_file, touched.end());
  const std::size_t skipped_tools =
      tools.size() > kLastToolsKept ? tools.size() - kLastToolsKept : 0;
  activity.last_tools.assign(tools.begin() + static_cast<std::ptrdiff_t>(skipped_tools),
                             tools.end());
  activity.message_count = activity.messages.size();
  return activity;
}

std::vector<std::string> recent_user_requests(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (auto it = messages.rbegin(); it != messages.rend() && out.size() < kRecentRequests; ++it) {
    const std::string* role = types::json_string_member(*it, "role");
    const std::string* content = types::json_string_member(*it, "content");
    if (role != nullptr && *role == "user" && content != nullptr) {
      out.push_back(truncate_with_ellipsis(*content, kRequestChars));
    }
  }
  return {out.rbegin(), out.rend()};
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t count) {
  std::string out = types::take_first_chars(types::trim_white_space(text), count);
  if (types::take_first_chars(text, count + 1).size() >
      types::take_first_chars(text, count).size()) {
    out += "...";
  }
  return out;
}

}  // namespace qx::server::hooks
