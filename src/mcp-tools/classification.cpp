#include "mcp-tools/classification.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kSearchCache = "mcp_search_result_cache";
constexpr std::string_view kMemoryCache = "mcp_memory_result_cache";
constexpr std::string_view kRecallCache = "mcp_recall_result_cache";
constexpr std::string_view kTranscriptCache = "mcp_transcript_result_cache";

std::optional<std::string_view> string_argument(const nlohmann::json& arguments,
                                                std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  std::string_view value = types::trim_white_space(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return value;
}

std::optional<types::Uuid> uuid_argument(const nlohmann::json& arguments, std::string_view key) {
  auto text = string_argument(arguments, key);
  if (!text) return std::nullopt;
  auto id = types::Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

// The literal among `choices` equal to `value`, so the route can keep it.
std::optional<std::string_view> pick(std::optional<std::string_view> value,
                                     std::initializer_list<std::string_view> choices) {
  if (!value) return std::nullopt;
  auto it = std::find(choices.begin(), choices.end(), *value);
  if (it == choices.end()) return std::nullopt;
  return *it;
}

std::optional<std::string_view> search_cache(const nlohmann::json& arguments) {
  if (arguments.is_object()) {
    auto it = arguments.find("code_rerank_learning_opt_in");
    if (it != arguments.end() && it->is_boolean() && it->get<bool>()) return std::nullopt;
  }
  return kSearchCache;
}

struct Partial {
  std::string_view tool;
  std::string_view variant;
  std::optional<std::string_view> cache;
};

std::optional<Partial> route_of(std::string_view name, const nlohmann::json& arguments) {
  const auto action = [&] { return string_argument(arguments, "action"); };
  const auto mode = [&] { return string_argument(arguments, "mode"); };

  if (name == "help") {
    auto v = pick(action(), {"auth", "tools", "version"});
    if (!v) return std::nullopt;
    return Partial{"help", *v, std::nullopt};
  }
  if (name == "search") {
    auto v = pick(mode(), {"team", "crawl", "hybrid", "guided", "keyword", "pattern", "semantic",
                           "refactor", "exhaustive"});
    return Partial{"search", v.value_or("auto"), search_cache(arguments)};
  }
  if (name == "search_hybrid") return Partial{"search_hybrid", "hybrid", search_cache(arguments)};
  if (name == "search_keyword") {
    return Partial{"search_keyword", "keyword", search_cache(arguments)};
  }
  if (name == "search_semantic") {
    return Partial{"search_semantic", "semantic", search_cache(arguments)};
  }
  if (name == "answer") {
    auto v = pick(action(), {"receipt", "feedback", "recent_changes"});
    return Partial{"answer", v.value_or("query"), std::nullopt};
  }
  if (name == "memory") {
    auto v = pick(action(),
                  {"search", "decisions", "list_docs", "list_tasks", "list_todos", "list_nodes",
                   "list_events", "list_diagrams", "list_transcripts", "search_transcripts"});
    if (!v) return std::nullopt;
    std::optional<std::string_view> cache;
    if (*v == "search") cache = kMemoryCache;
    if (*v == "search_transcripts") cache = kTranscriptCache;
    return Partial{"memory", *v, cache};
  }
  if (name == "memory_search") return Partial{"memory_search", "search", kMemoryCache};
  if (name == "context") {
    const auto m = mode();
    std::string_view variant = "adaptive";
    if (m == "fast" || m == "hook") {
      variant = "fast";
    } else if (m == "pack") {
      variant = "pack";
    } else if (m == "smart" || m == "standard") {
      variant = "standard";
    }
    return Partial{"context", variant, std::nullopt};
  }
  if (name == "session") {
    auto v = pick(action(), {"recall", "ground"});
    if (!v) return std::nullopt;
    return Partial{"session", *v, *v == "recall" ? std::optional(kRecallCache) : std::nullopt};
  }
  if (name == "session_recall") return Partial{"session_recall", "recall", kRecallCache};
  if (name == "project") {
    auto v = pick(action(), {"get", "index_status", "list"});
    if (!v) return std::nullopt;
    return Partial{"project", *v, std::nullopt};
  }
  if (name == "reminder") {
    auto v = pick(action(), {"list", "active"});
    if (!v) return std::nullopt;
    return Partial{"reminder", *v, std::nullopt};
  }
  if (name == "workspace") {
    auto v = pick(action(), {"get", "list"});
    if (!v) return std::nullopt;
    return Partial{"workspace", *v, std::nullopt};
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 8> kBlockerMarkers = {
    "[setup_required]",
    "[auth_required]",
    "[access_gate]",
    "[upgrade_required]",
    "authentication required",
    "run setup first",
    "session initialized without a resolved workspace_id",
    "no usable workspace_id was returned",
};

}  // namespace

std::optional<std::string_view> tool_action_argument(const nlohmann::json& arguments) {
  return string_argument(arguments, "action");
}

std::optional<ToolRoute> classify_tool_route(std::string_view tool_name,
                                             const nlohmann::json& arguments) {
  auto partial = route_of(tool_name, arguments);
  if (!partial) return std::nullopt;
  return ToolRoute{partial->cache, partial->tool, partial->variant,
                   uuid_argument(arguments, "workspace_id"),
                   uuid_argument(arguments, "project_id")};
}

bool classify_tool_error(const std::vector<types::ContentItem>& content) {
  // Every successful call's text passes here before its reply is written,
  // tens of kilobytes for a listing: memmem skips ahead where find stops at
  // every byte that matches a marker's first letter (most of them in prose).
  for (const auto& item : content) {
    const auto* text = std::get_if<types::ContentItem::Text>(&item.item);
    if (text == nullptr) continue;
    const std::string lowered = types::ascii_lowercase(text->text);
    for (std::string_view marker : kBlockerMarkers) {
      if (::memmem(lowered.data(), lowered.size(), marker.data(), marker.size()) != nullptr) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace qx::tools
