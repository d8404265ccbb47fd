#include "mcp-server/hook_handlers/common.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/key_marks.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/payload.hpp"
#include "mcp-types/key_check/secret_content.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/json/json_writer.hpp"

namespace qx::server::hooks {

namespace {

std::optional<std::string> first_root(const nlohmann::json& payload, std::string_view key) {
  const nlohmann::json* roots = types::json_member(payload, key);
  if (roots == nullptr || !roots->is_array() || roots->empty() || !roots->front().is_string()) {
    return std::nullopt;
  }
  return roots->front().get<std::string>();
}

const std::string* nested_id(const nlohmann::json& reply, std::string_view member) {
  const nlohmann::json* inner = types::json_member(reply, member);
  return inner != nullptr ? types::json_string_member(*inner, "id") : nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string private_keys_marked(std::string text) {
  if (auto marked = types::without_private_keys(text)) return std::move(*marked);
  return text;
}

std::string json_text_keys_marked(const nlohmann::json& value) {
  // Judged as the text it becomes, so that a key whose lines lie in several
  // strings (a plan's steps) is whole; the marked text stays JSON.
  std::string text = types::json::dump(value);
  if (auto marked = client::body_without_private_keys(text)) return std::move(*marked);
  return text;
}

std::string hook_working_folder(const nlohmann::json& payload) {
  if (const std::string* cwd = types::json_string_member(payload, kWorkingFolderKeys[0])) {
    return *cwd;
  }
  if (auto root = first_root(payload, kWorkingFolderKeys[1])) return *root;
  if (auto root = first_root(payload, kWorkingFolderKeys[2])) return *root;
  return current_folder_text().value_or("");
}

std::optional<std::string> response_record_id(const nlohmann::json& reply) {
  if (const std::string* id = types::json_string_member(reply, "id")) return *id;
  for (std::string_view member : {"data", "task", "plan"}) {
    if (const std::string* id = nested_id(reply, member)) return *id;
  }
  return std::nullopt;
}

std::vector<nlohmann::json> response_task_items(const nlohmann::json& reply) {
  const nlohmann::json* data = types::json_member(reply, "data");
  const nlohmann::json* candidates[] = {
      &reply,
      types::json_member(reply, "items"),
      data != nullptr ? types::json_member(*data, "items") : nullptr,
      data,
      types::json_member(reply, "tasks"),
  };
  for (const nlohmann::json* c : candidates) {
    if (c != nullptr && c->is_array()) return std::vector<nlohmann::json>(c->begin(), c->end());
  }
  return {};
}

std::string captured_age_suffix(const nlohmann::json& item) {
  return captured_age_suffix(item, types::Timestamp::now());
}

std::string captured_age_suffix(const nlohmann::json& item, const types::Timestamp& now) {
  const std::string* captured = types::json_string_member(item, "captured_at");
  if (captured == nullptr) return {};
  auto at = types::Timestamp::parse_rfc3339(*captured);
  if (!at) return {};
  std::int64_t age = now.seconds - at->seconds;
  if (now.nanos < at->nanos) --age;
  if (age < 0) age = 0;
  std::string label;
  if (age < 3600) {
    label = std::to_string(std::max<std::int64_t>(1, age / 60)) + "m";
  } else if (age < 86400) {
    label = std::to_string(age / 3600) + "h";
  } else if (age < 1209600) {
    label = std::to_string(age / 86400) + "d";
  } else if (age < 7776000) {
    label = std::to_string(age / 604800) + "w";
  } else {
    label = std::to_string(age / 2592000) + "mo";
  }
  return " (" + label + " old)";
}

const types::json::Record& describe(const HookTranscriptBody*) {
  namespace j = types::json;
  using R = HookTranscriptBody;
  static constexpr j::Field fields[] = {
      j::field<&R::session_id>("session_id"),
      j::field<&R::messages>("messages"),
      j::field<&R::started_at>("started_at"),
      j::field<&R::source_type>("source_type"),
      j::field<&R::title>("title"),
      j::field<&R::metadata>("metadata"),
      j::field<&R::tags>("tags"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
  };
  static constexpr j::Record record{"HookTranscriptBody", fields};
  return record;
}

const types::json::Record& describe(const HookContextBody*) {
  namespace j = types::json;
  using R = HookContextBody;
  static constexpr j::Field fields[] = {
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::session_id>("session_id"),
      j::field<&R::hook_type>("hook_type"),
      j::field<&R::folder_path>("folder_path"),
      j::field<&R::editor>("editor"),
      j::field<&R::source>("source"),
      j::field<&R::agent_type>("agent_type"),
  };
  static constexpr j::Record record{"HookContextBody", fields};
  return record;
}

std::optional<std::string> message_content_text(const nlohmann::json* content) {
  if (content == nullptr) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (content->is_object()) {
    if (const std::string* text = types::json_string_member(*content, "text")) return *text;
    return std::nullopt;
  }
  if (!content->is_array()) return std::nullopt;
  std::optional<std::string> out;
  for (const nlohmann::json& part : *content) {
    const std::string* text = part.is_string() ? part.get_ptr<const std::string*>()
                                               : types::json_string_member(part, "text");
    if (text == nullptr) continue;
    if (out) {
      out->push_back('\n');
      *out += *text;
    } else {
      out = *text;
    }
  }
  return out;
}

PrePushUpdates parse_pre_push_updates(std::string_view text) {
  PrePushUpdates out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && is_space(line[i])) ++i;
      const std::size_t from = i;
      while (i < line.size() && !is_space(line[i])) ++i;
      if (i > from) tokens.push_back(line.substr(from, i - from));
    }
    if (tokens.size() < 4 || tokens[1].find_first_not_of('0') == std::string_view::npos) continue;
    out.remote_refs.emplace_back(tokens[2]);
    if (!out.local_sha) out.local_sha = std::string(tokens[1]);
  }
  return out;
}

}  // namespace qx::server::hooks
