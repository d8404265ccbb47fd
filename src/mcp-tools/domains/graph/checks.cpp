#include "mcp-tools/domains/graph/checks.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

struct GraphTypeFold {
  std::string_view word;
  std::string_view kind;
};

// The service knows four kinds; agents name them in the words of their own
// languages and frameworks.
constexpr GraphTypeFold kGraphTypeFolds[] = {
    {"enum", "type"},        {"model", "type"},         {"class", "type"},
    {"trait", "type"},       {"struct", "type"},        {"service", "type"},
    {"provider", "type"},    {"interface", "type"},     {"typealias", "type"},
    {"type_alias", "type"},  {"hook", "function"},      {"method", "function"},
    {"file", "module"},      {"path", "module"},        {"data", "variable"},
    {"const", "variable"},   {"constant", "variable"},
};

std::optional<std::uint64_t> graph_checks_unsigned(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::uint64_t graph_checks_plus_one(std::uint64_t n) {
  return n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
}

}  // namespace

types::ClientError graph_refusal(std::string message) {
  return types::ClientError(types::ClientError::Validation{std::move(message)});
}

GraphChecked<std::string> require_argument(const std::optional<std::string>& value,
                                           const GraphArgumentRule& rule) {
  if (!value) return qx::err(graph_refusal(std::string(rule.missing)));
  return *value;
}

GraphChecked<types::Uuid> require_uuid_argument(const std::optional<std::string>& value,
                                                const GraphArgumentRule& rule) {
  if (!value) return qx::err(graph_refusal(std::string(rule.missing)));
  auto parsed = types::Uuid::parse(*value);
  if (!parsed) {
    const std::string_view message = rule.invalid.empty() ? rule.missing : rule.invalid;
    return qx::err(graph_refusal(std::string(message)));
  }
  return *parsed;
}

std::string dependencies_target_type(const std::optional<std::string>& target_type) {
  return target_type ? *target_type : std::string("function");
}

std::optional<std::string> normalize_target_type(const std::optional<std::string>& target_type,
                                                 std::string_view target_id) {
  const std::string_view trimmed =
      target_type ? types::trim_white_space(*target_type) : std::string_view();
  if (trimmed.empty()) {
    if (!target_id.empty() && target_id.front() >= 'A' && target_id.front() <= 'Z') {
      return std::string("type");
    }
    return std::nullopt;
  }
  std::string lowered = types::ascii_lowercase(trimmed);
  for (const GraphTypeFold& fold : kGraphTypeFolds) {
    if (fold.word == lowered) return std::string(fold.kind);
  }
  return lowered;
}

std::string usages_target_type(const std::optional<std::string>& target_type,
                               std::string_view target_id) {
  return normalize_target_type(target_type, target_id).value_or("component");
}

std::string graph_action_cache_key(const types::Uuid& workspace,
                                   const std::optional<types::Uuid>& project,
                                   std::string_view action, std::string_view suffix) {
  std::string key = workspace.to_string();
  key.append(":");
  key.append(project ? project->to_string() : std::string("no_project"));
  key.append(":graph_");
  key.append(action);
  key.append(":");
  key.append(suffix);
  return key;
}

std::string graph_key_part(std::string_view text) { return client::percent_encode_component(text); }

void prepend_to_first_text(types::ToolResult& result, std::string prefix) {
  if (result.content.empty()) return;
  auto* text = std::get_if<types::ContentItem::Text>(&result.content.front().item);
  if (text == nullptr) return;
  prefix.append(text->text);
  text->text = std::move(prefix);
}

std::string string_or_unknown(const std::optional<std::string>& text) {
  return text ? *text : std::string("unknown");
}

const nlohmann::json* graph_member(const nlohmann::json& reply, std::string_view name) {
  if (!reply.is_object()) return nullptr;
  const auto it = reply.find(name);
  return it == reply.end() ? nullptr : &*it;
}

std::optional<std::string_view> graph_text_member(const nlohmann::json& reply,
                                                  std::string_view name) {
  const nlohmann::json* value = graph_member(reply, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

std::size_t graph_array_len(const nlohmann::json& reply, std::string_view name) {
  const nlohmann::json* value = graph_member(reply, name);
  return value != nullptr && value->is_array() ? value->size() : 0;
}

std::uint64_t path_node_count(const nlohmann::json& reply) {
  if (!reply.is_object()) return 0;
  if (const nlohmann::json* path = graph_member(reply, "path"); path && path->is_array()) {
    return path->size();
  }
  if (const nlohmann::json* paths = graph_member(reply, "paths");
      paths && paths->is_array() && !paths->empty() && paths->front().is_object()) {
    const nlohmann::json& first = paths->front();
    if (const nlohmann::json* functions = graph_member(first, "functions");
        functions && functions->is_array()) {
      return functions->size();
    }
    if (auto length = graph_checks_unsigned(graph_member(first, "length"))) {
      return graph_checks_plus_one(*length);
    }
  }
  if (auto shortest = graph_checks_unsigned(graph_member(reply, "shortest_path_length"))) {
    return graph_checks_plus_one(*shortest);
  }
  return 0;
}

void promote_first_path_functions(nlohmann::json& reply) {
  if (!reply.is_object() || reply.contains("path")) return;
  const nlohmann::json* paths = graph_member(reply, "paths");
  if (paths == nullptr || !paths->is_array() || paths->empty() || !paths->front().is_object()) {
    return;
  }
  const nlohmann::json* functions = graph_member(paths->front(), "functions");
  if (functions == nullptr) return;
  nlohmann::json copy = *functions;
  reply["path"] = std::move(copy);
}

std::optional<std::size_t> first_array_len(const nlohmann::json& reply,
                                           std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    const nlohmann::json* value = graph_member(reply, name);
    if (value != nullptr && value->is_array()) return value->size();
  }
  return std::nullopt;
}

std::uint64_t first_unsigned_or(const nlohmann::json& reply,
                                std::initializer_list<std::string_view> names,
                                std::uint64_t fallback) {
  for (std::string_view name : names) {
    if (auto n = graph_checks_unsigned(graph_member(reply, name))) return *n;
  }
  return fallback;
}

const nlohmann::json* last_data_point(const nlohmann::json& reply) {
  const nlohmann::json* points = graph_member(reply, "data_points");
  if (points == nullptr || !points->is_array() || points->empty()) return nullptr;
  return &points->back();
}

Result<GraphWarmReply, types::ClientError> graph_read_through(
    const GraphToolHandles& handles, WarmCacheKind kind, std::optional<WarmCacheRequest> request,
    std::uint64_t baseline_ms, const std::function<GraphReply()>& primary,
    const std::function<void(nlohmann::json&)>& normalise) {
  if (request) {
    if (auto hit = acceleration_cache_lookup(handles.acceleration_layer, handles.product_layer,
                                             kind, *request, baseline_ms)) {
      return GraphWarmReply{hit->value.take(), true, hit->age_ms};
    }
  }
  auto fresh = primary();
  if (!fresh) return qx::err(std::move(fresh).error());
  if (normalise) normalise(*fresh);
  // The copy is for the write alone: with no layer that stores it (the
  // layers this program ships), a large reply is not copied only to be freed.
  if (request &&
      acceleration_write_through_stores(handles.acceleration_layer, handles.product_layer, kind)) {
    spawn_acceleration_write_through(handles.acceleration_layer, handles.product_layer, kind,
                                     std::move(*request), *fresh);
  }
  return GraphWarmReply{std::move(*fresh), false, std::nullopt};
}

GraphReply graph_reply_value(Result<types::JsonValue, types::ClientError> reply) {
  if (!reply) return qx::err(std::move(reply).error());
  return reply->take();
}

}  // namespace qx::tools
