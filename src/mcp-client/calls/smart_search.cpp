/*
 * Answers a search by one of two routes and brings both replies to one shape. When
 * classify_memory_query finds a label, the cached memory search runs with that label as its node
 * type; otherwise the query is posted to the smart-search endpoint. The memory route then adds the
 * members that its reply lacks, and both routes end in normalize_smart_search_response. An error
 * on either route is returned at once, without trying the other.
 */
#include "mcp-client/calls/smart_search.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_search.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {
namespace {

// Applies only to titles cut from a hit's content; a title taken from another member keeps its
// full length.
constexpr std::size_t kContentTitleChars = 80;

namespace json = types::json;

// The designated initializers in smart_search have to name the members in this order, so
// reordering them here breaks that code.
struct SmartSearchBody {
  std::optional<bool> include_decisions;
  std::optional<bool> include_related;
  std::optional<std::int64_t> limit;
  std::optional<types::Uuid> project_id;
  std::string query;
  std::optional<types::Uuid> workspace_id;
};

const json::Record& describe(const SmartSearchBody*) {
  using R = SmartSearchBody;
  // Unset members are written as null and not left out, so the body has the same six names for
  // every search.
  static constexpr json::Field fields[] = {
      json::field<&R::include_decisions>("include_decisions").written_as_null(),
      json::field<&R::include_related>("include_related").written_as_null(),
      json::field<&R::limit>("limit").written_as_null(),
      json::field<&R::project_id>("project_id").written_as_null(),
      json::field<&R::query>("query"),
      json::field<&R::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr json::Record record{"SmartSearchBody", fields};
  return record;
}

// Blank text counts as missing, but other text is returned untrimmed. The pointer leads into the
// hit, so callers copy the string before they change the hit.
const std::string* smart_hit_text(const nlohmann::json& hit, std::string_view name) {
  const std::string* text = types::json_string_member(hit, name);
  if (text == nullptr || types::trim_white_space(*text).empty()) return nullptr;
  return text;
}

// The first name with usable text wins: a title of "  " beside a name of "Login flow" gives "Login
// flow".
std::optional<std::string> smart_hit_title(const nlohmann::json& hit) {
  for (std::string_view name : {"title", "name", "summary", "content_preview"}) {
    if (const auto* text = smart_hit_text(hit, name)) return *text;
  }
  if (const auto* content = smart_hit_text(hit, "content")) {
    // Trimmed before the cut, so leading white space does not use up any of the 80 characters.
    return types::take_first_chars(types::trim_white_space(*content), kContentTitleChars);
  }
  return std::nullopt;
}

std::optional<std::string> smart_hit_type(const nlohmann::json& hit) {
  for (std::string_view name : {"type", "node_type", "event_type", "result_type"}) {
    if (const auto* text = smart_hit_text(hit, name)) return *text;
  }
  return std::nullopt;
}

}  // namespace

// Fills only what is absent: a results or total member that exists is kept, even if it is null.
// {"memory_results":[a,b]} gains results [a,b] and a total of 2. A value that is not an object
// comes back unchanged.
nlohmann::json normalize_smart_search_response(nlohmann::json value) {
  if (!value.is_object()) return value;
  if (!value.contains("results")) {
    if (auto it = value.find("memory_results"); it != value.end()) value["results"] = *it;
  }
  // Must follow the step above, since the count may come from the results just filled in. A given
  // memory_total goes first: 40 with 10 hits listed gives 40.
  if (!value.contains("total")) {
    if (auto it = value.find("memory_total"); it != value.end()) {
      value["total"] = *it;
    } else if (auto results = value.find("results");
               results != value.end() && results->is_array()) {
      value["total"] = static_cast<std::uint64_t>(results->size());
    }
  }
  auto results = value.find("results");
  if (results == value.end() || !results->is_array()) return value;
  for (auto& hit : *results) {
    if (!hit.is_object()) continue;
    // A hit without any usable text keeps its members as they were; no empty title or type is
    // added.
    if (auto title = smart_hit_title(hit)) hit["title"] = std::move(*title);
    if (auto type = smart_hit_type(hit)) hit["type"] = std::move(*type);
  }
  return value;
}

std::optional<std::string> json_trimmed_string_field(const nlohmann::json& object,
                                                     std::string_view name) {
  const std::string* text = types::json_string_member(object, name);
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

Result<nlohmann::json, types::ClientError> smart_search(const McpClient& client,
                                                        const SmartSearchRequest& request) {
  std::optional<types::Uuid> workspace = request.workspace_id;
  std::optional<types::Uuid> project = request.project_id;
  // The default project is considered only when the workspace is missing too, so a named workspace
  // is never paired with the default project. Workspace W alone is searched with no project.
  if (!workspace) {
    const auto config = client.config();
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  nlohmann::json reply;
  if (const auto label = classify_memory_query(request.query)) {
    auto found = memory_search_cached(client, {.query = request.query,
                                               .workspace_id = workspace,
                                               .project_id = project,
                                               .node_type = std::string(*label),
                                               .limit = request.limit});
    if (!found) return qx::err(std::move(found).error());
    reply = std::move(found).value();
    if (reply.is_object()) {
      const nlohmann::json* results = types::json_member(reply, "results");
      const nlohmann::json* total = types::json_member(reply, "total");
      // Without a total the listed hits are counted: three results give 3, and a missing or
      // non-array results gives 0.
      nlohmann::json memory_total =
          total ? *total
                : nlohmann::json(results && results->is_array() ? results->size() : 0);
      reply["memory_results"] = results ? *results : nlohmann::json::array();
      reply["memory_total"] = std::move(memory_total);
      reply["query"] = request.query;
      // These flags are only echoed on this route, not passed to the memory search, and an unset
      // one is reported as true.
      reply["include_decisions"] = request.include_decisions.value_or(true);
      reply["include_related"] = request.include_related.value_or(true);
      reply["smart_search_filter"] = *label;
    }
  } else {
    const SmartSearchBody body{.include_decisions = request.include_decisions,
                               .include_related = request.include_related,
                               .limit = request.limit,
                               .project_id = project,
                               .query = request.query,
                               .workspace_id = workspace};
    const auto out = OutgoingBody::from_record(body, BodyText::by_name);
    auto answered = client.request<types::JsonValue>("POST", "/session/smart-search", &out);
    if (!answered) return qx::err(std::move(answered).error());
    reply = answered->take();
  }
  return normalize_smart_search_response(std::move(reply));
}

}  // namespace qx::client
