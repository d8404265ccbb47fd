#include "mcp-tools/domains/graph/graph_dependencies.hpp"

#include <bit>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/graph.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/graph/guidance.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/json_reader.hpp"
#include "mcp-types/json_text_value.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

constexpr std::string_view kDependenciesToolName = "graph_dependencies";
constexpr std::string_view kDependenciesBundles[] = {"graph"};
// What a slow cache may cost before the service is asked; the tiers' own
// limit is lower still.
constexpr std::uint64_t kDependenciesBaselineMs = 80;
constexpr std::size_t kDependenciesListed = 15;

bool dependencies_names_file(std::string_view target_type) {
  const std::string lowered = types::ascii_lowercase(target_type);
  return lowered == "file" || lowered == "path" || lowered == "module";
}


void dependencies_append_entry(std::string& text, std::size_t number, const nlohmann::json& entry) {
  std::string_view name = "Unknown";
  std::string_view type;
  std::string_view path;
  if (const nlohmann::json* node = graph_member(entry, "node"); node && node->is_object()) {
    name = graph_text_member(*node, "name").value_or("Unknown");
    type = graph_text_member(*node, "type").value_or("");
    // A `path` of another type still hides `file_path`.
    path = node->contains("path") ? graph_text_member(*node, "path").value_or("")
                                  : graph_text_member(*node, "file_path").value_or("");
  }
  text.append(std::to_string(number)).append(". ").append(name).append(" [").append(type);
  text.append("]\n   ").append(path).append("\n");
}

// Reads through one value exactly as JsonReader::value would accept it (the
// same grammar, depth budget and number range) without keeping any of it.
bool dependencies_walk(types::JsonReader& reader) {
  const int c = reader.peek_ws();
  if (c == '[' || c == '{') {
    const bool list = c == '[';
    const int close = list ? ']' : '}';
    if (!reader.enter()) return false;
    reader.eat();
    for (bool first = true;; first = false) {
      int d = reader.peek_ws();
      if (d == close) break;
      if (!first) {
        if (d != ',') return false;
        reader.eat();
        d = reader.peek_ws();
        if (d == close) return false;
      }
      if (!list) {
        if (d != '"') return false;
        reader.eat();
        std::string_view key;
        if (!reader.string(key)) return false;
        if (reader.peek_ws() != ':') return false;
        reader.eat();
      }
      if (!dependencies_walk(reader)) return false;
    }
    reader.eat();
    reader.leave();
    return true;
  }
  if (c == '"') {
    reader.eat();
    std::string_view text;
    return reader.string(text);
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    types::JsonNumber number;
    return reader.number(number);
  }
  nlohmann::json scalar;
  return reader.value(scalar);
}

// A list member's length, its first `keep` elements parsed whole and the
// rest walked; any other value is walked and counts as no list.
bool dependencies_read_list(types::JsonReader& reader, std::size_t keep, std::size_t& count,
                            std::vector<nlohmann::json>* kept) {
  count = 0;
  if (kept != nullptr) kept->clear();
  if (reader.peek_ws() != '[') return dependencies_walk(reader);
  if (!reader.enter()) return false;
  reader.eat();
  for (;;) {
    int d = reader.peek_ws();
    if (d == ']') break;
    if (count != 0) {
      if (d != ',') return false;
      reader.eat();
      if (reader.peek_ws() == ']') return false;
    }
    if (kept != nullptr && count < keep) {
      kept->emplace_back();
      if (!reader.value(kept->back())) return false;
    } else if (!dependencies_walk(reader)) {
      return false;
    }
    ++count;
  }
  reader.eat();
  reader.leave();
  return true;
}

// ---- the quick reading of plain replies ----
//
// Most replies hold nothing but ASCII strings without escapes, integers and
// plain decimals, nested a few levels deep. The quick reader accepts only
// such text, all of which JsonReader::value accepts too; anything else, and
// every error, goes to the exact reading (dependencies_walk and the reader
// in read_dependencies_digest).

constexpr int kQuickDepth = 64;  // well within the reader's budget of 128
constexpr std::size_t kQuickNumberDigits = 300;  // never past a double's range

[[gnu::always_inline]] inline bool quick_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

[[gnu::always_inline]] inline char quick_at(std::string_view t, std::size_t at) { return at < t.size() ? t[at] : '\0'; }

[[gnu::always_inline]] inline std::size_t quick_skip_space(std::string_view t, std::size_t at) {
  while (at < t.size() && quick_space(t[at])) ++at;
  return at;
}

// Past the closing quote of a string whose opening quote ends at `at`; npos
// for a string with an escape, a control character or a byte past ASCII.
[[gnu::always_inline]] inline std::size_t quick_string(std::string_view t, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
  const std::size_t n = t.size();
  while (at + sizeof(std::uint64_t) <= n) {
    std::uint64_t w = 0;
    std::memcpy(&w, t.data() + at, sizeof w);
    const std::uint64_t stop = has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) |
                               ((w - kOnes * 0x20) & ~w & kHighs) | (w & kHighs);
    if (stop != 0) {
      // The lowest flag is exact (a borrow only runs upwards), and in
      // little-endian order it marks the first byte that ends the run.
      if constexpr (std::endian::native == std::endian::little) {
        at += static_cast<std::size_t>(std::countr_zero(stop)) / 8;
        return t[at] == '"' ? at + 1 : std::string_view::npos;
      }
      break;
    }
    at += sizeof w;
  }
  for (; at < n; ++at) {
    const auto c = static_cast<unsigned char>(t[at]);
    if (c == '"') return at + 1;
    if (c == '\\' || c < 0x20 || c >= 0x80) return std::string_view::npos;
  }
  return std::string_view::npos;
}

[[gnu::always_inline]] inline bool quick_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t quick_number(std::string_view t, std::size_t at) {
  const std::size_t begin = at;
  if (quick_at(t, at) == '-') ++at;
  const char first = quick_at(t, at);
  if (first == '0') {
    ++at;
    if (quick_digit(quick_at(t, at))) return std::string_view::npos;
  } else if (first >= '1' && first <= '9') {
    while (quick_digit(quick_at(t, at))) ++at;
  } else {
    return std::string_view::npos;
  }
  if (quick_at(t, at) == '.') {
    ++at;
    if (!quick_digit(quick_at(t, at))) return std::string_view::npos;
    while (quick_digit(quick_at(t, at))) ++at;
  }
  const char next = quick_at(t, at);
  if (next == 'e' || next == 'E' || at - begin > kQuickNumberDigits) return std::string_view::npos;
  return at;
}

// Past a member name and its colon, the name starting at `at`; npos when
// either is not there in the plain form.
[[gnu::always_inline]] inline std::size_t quick_name(std::string_view t, std::size_t at) {
  if (quick_at(t, at) != '"') return std::string_view::npos;
  at = quick_string(t, at + 1);
  if (at == std::string_view::npos) return at;
  at = quick_skip_space(t, at);
  if (quick_at(t, at) != ':') return std::string_view::npos;
  return at + 1;
}

// Past the value at `at` (white space before it skipped), or npos.
std::size_t quick_value(std::string_view t, std::size_t at) {
  constexpr std::size_t npos = std::string_view::npos;
  char open[kQuickDepth];
  int depth = 0;
  for (;;) {
    at = quick_skip_space(t, at);
    const char c = quick_at(t, at);
    if (c == '{' || c == '[') {
      if (depth == kQuickDepth) return npos;
      open[depth++] = c;
      at = quick_skip_space(t, at + 1);
      if (quick_at(t, at) == (c == '{' ? '}' : ']')) {
        --depth;
        ++at;
      } else if (c == '{') {
        at = quick_name(t, at);
        if (at == npos) return npos;
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      at = quick_string(t, at + 1);
    } else if (c == '-' || quick_digit(c)) {
      at = quick_number(t, at);
    } else if (t.substr(at, 4) == "true" || t.substr(at, 4) == "null") {
      at += 4;
    } else if (t.substr(at, 5) == "false") {
      at += 5;
    } else {
      return npos;
    }
    if (at == npos) return npos;
    // Close what ends here, then stop before the next element or member.
    for (;;) {
      if (depth == 0) return at;
      at = quick_skip_space(t, at);
      const char d = quick_at(t, at);
      const bool object = open[depth - 1] == '{';
      if (d == (object ? '}' : ']')) {
        --depth;
        ++at;
        continue;
      }
      if (d != ',') return npos;
      ++at;
      if (object) {
        at = quick_name(t, quick_skip_space(t, at));
        if (at == npos) return npos;
      }
      break;
    }
  }
}

// What the text takes from a fresh object reply, and where the object's
// members end so the structured copy can be the reply's own text with the
// tool's members written after them.
struct DependenciesDigest {
  std::size_t dependencies = 0;
  std::size_t reverse_dependencies = 0;
  std::vector<nlohmann::json> listed;
  std::size_t members_end = 0;  // the offset of the object's closing brace
  bool has_members = false;
};

// The digest of a plain reply (see the quick reading above); none when the
// reply is anything else, which the exact reading then takes.
std::optional<DependenciesDigest> quick_dependencies_digest(std::string_view body) {
  constexpr std::size_t npos = std::string_view::npos;
  DependenciesDigest digest;
  std::size_t at = quick_skip_space(body, 0);
  if (quick_at(body, at) != '{') return std::nullopt;
  at = quick_skip_space(body, at + 1);
  while (quick_at(body, at) != '}') {
    if (quick_at(body, at) != '"') return std::nullopt;
    const std::size_t name_end = quick_string(body, at + 1);
    if (name_end == npos) return std::nullopt;
    const std::string_view name = body.substr(at + 1, name_end - 1 - (at + 1));
    at = quick_skip_space(body, name_end);
    if (quick_at(body, at) != ':') return std::nullopt;
    ++at;
    digest.has_members = true;
    if (name == "data") return std::nullopt;
    const bool dependencies = name == "dependencies";
    at = quick_skip_space(body, at);
    if ((dependencies || name == "reverse_dependencies") && quick_at(body, at) == '[') {
      std::size_t count = 0;
      std::vector<nlohmann::json> listed;
      at = quick_skip_space(body, at + 1);
      if (quick_at(body, at) == ']') {
        ++at;
      } else {
        for (;;) {
          const std::size_t begin = quick_skip_space(body, at);
          at = quick_value(body, begin);
          if (at == npos) return std::nullopt;
          if (dependencies && count < kDependenciesListed) {
            auto element = types::parse_json(body.substr(begin, at - begin));
            if (!element) return std::nullopt;
            listed.push_back(std::move(element).value());
          }
          ++count;
          at = quick_skip_space(body, at);
          const char next = quick_at(body, at);
          ++at;
          if (next == ']') break;
          if (next != ',') return std::nullopt;
        }
      }
      if (dependencies) {
        digest.dependencies = count;
        digest.listed = std::move(listed);
      } else {
        digest.reverse_dependencies = count;
      }
    } else {
      at = quick_value(body, at);
      if (at == npos) return std::nullopt;
      // A later member of the name that holds no list counts as none.
      if (dependencies) {
        digest.dependencies = 0;
        digest.listed.clear();
      } else if (name == "reverse_dependencies") {
        digest.reverse_dependencies = 0;
      }
    }
    at = quick_skip_space(body, at);
    if (quick_at(body, at) == ',') {
      at = quick_skip_space(body, at + 1);
      if (quick_at(body, at) == '}') return std::nullopt;
      continue;
    }
    if (quick_at(body, at) != '}') return std::nullopt;
  }
  digest.members_end = at;
  if (quick_skip_space(body, at + 1) != body.size()) return std::nullopt;
  return digest;
}

// None for anything but an object parse_json would accept whole, and for
// one with a `data` member; the caller then decodes the reply the usual
// way, which gives the same value or the same error as ever. Whatever the
// content type says, a body read whole here decodes to the very object
// parse_json gives of it: the text road parses the same bytes (valid UTF-8,
// as every string here was checked) and the value road unwraps no envelope.
std::optional<DependenciesDigest> read_dependencies_digest(std::string_view body) {
  if (auto quick = quick_dependencies_digest(body)) return quick;
  types::JsonReader reader(body);
  DependenciesDigest digest;
  if (reader.peek_ws() != '{' || !reader.enter()) return std::nullopt;
  reader.eat();
  for (bool first = true;; first = false) {
    int d = reader.peek_ws();
    if (d == '}') break;
    if (!first) {
      if (d != ',') return std::nullopt;
      reader.eat();
      d = reader.peek_ws();
      if (d == '}') return std::nullopt;
    }
    if (d != '"') return std::nullopt;
    reader.eat();
    std::string_view key_view;
    if (!reader.string(key_view)) return std::nullopt;
    // The view may point into the reader's scratch, which the next string reuses.
    const std::string key(key_view);
    if (reader.peek_ws() != ':') return std::nullopt;
    reader.eat();
    digest.has_members = true;
    // A repeated name counts as its last value, as parsing keeps it.
    bool read = false;
    if (key == "data") {
      // The envelope the decoder takes off: its road alone knows the value.
      return std::nullopt;
    } else if (key == "dependencies") {
      read = dependencies_read_list(reader, kDependenciesListed, digest.dependencies,
                                    &digest.listed);
    } else if (key == "reverse_dependencies") {
      read = dependencies_read_list(reader, 0, digest.reverse_dependencies, nullptr);
    } else {
      read = dependencies_walk(reader);
    }
    if (!read) return std::nullopt;
  }
  digest.members_end = reader.offset();
  reader.eat();
  reader.leave();
  if (!reader.finish()) return std::nullopt;
  return digest;
}

std::string dependencies_text(std::size_t d, std::size_t r,
                              std::span<const nlohmann::json> listed,
                              std::string_view target_type, std::string_view target_id,
                              std::string_view workflow_line,
                              std::span<const std::string> recommendations) {
  std::string text = "Found ";
  text.append(std::to_string(d)).append(" dependencies and ");
  text.append(std::to_string(r));
  text.append(" reverse dependencies for ").append(target_type);
  text.append(" \"").append(target_id).append("\".\n\n");
  text.append(workflow_line).append("\n\n");
  append_recommendations_block(text, recommendations);
  text.append("\n");
  for (std::size_t i = 0; i < listed.size(); ++i) dependencies_append_entry(text, i + 1, listed[i]);
  if (d > kDependenciesListed) {
    text.append("\n... and ").append(std::to_string(d - kDependenciesListed));
    text.append(" more dependencies\n");
  }
  return text;
}

}  // namespace

const j::Record& describe(const GraphDependenciesInput*) {
  using I = GraphDependenciesInput;
  static constexpr j::Field fields[] = {
      j::field<&I::target_type>("target_type")
          .facts({.description = "Target type: module, function, type, or variable"}),
      j::field<&I::target_id>("target_id")
          .facts({.description = "Target identifier (file path for modules, name otherwise)"}),
      j::field<&I::workspace_id>("workspace_id").facts({.unpublished = true}),
      j::field<&I::project_id>("project_id").facts({.unpublished = true}),
      j::field<&I::max_depth>("max_depth").facts({.description = "Maximum traversal depth"}),
      j::field<&I::include_transitive>("include_transitive")
          .facts({.description = "Include transitive dependencies"}),
  };
  static constexpr j::Record record{
      .name = "GraphDependenciesInput", .fields = fields, .absent_written_as_null = true};
  return record;
}

constexpr ToolDeclaration GRAPH_DEPENDENCIES_TOOL{
    .name = kDependenciesToolName,
    .title = "Analyze Dependencies",
    .description = "Analyze dependencies of a file or function.",
    .category = ToolCategory::Graph,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Full, .bundles = kDependenciesBundles}},
    .input = &j::record_of<GraphDependenciesInput>,
    .schema_description = "Analyze dependencies",
};

const ToolDefinition& graph_dependencies_tool_definition() {
  static const ToolDefinition definition = definition_of(GRAPH_DEPENDENCIES_TOOL);
  return definition;
}

nlohmann::json graph_dependencies_tool_input_schema() {
  return input_schema_of(j::record_of<GraphDependenciesInput>(),
                         GRAPH_DEPENDENCIES_TOOL.schema_description);
}

nlohmann::json graph_dependencies_input_to_value(const GraphDependenciesInput& input) {
  nlohmann::json out;
  j::to_value(input, out);
  return out;
}

std::string dependency_cache_key(const types::Uuid& workspace,
                                 const std::optional<types::Uuid>& project,
                                 std::string_view target_type, std::string_view target_id,
                                 std::optional<std::int64_t> max_depth,
                                 std::optional<bool> include_transitive) {
  std::string key = workspace.to_string();
  key.append(":").append(project ? project->to_string() : std::string("no_project"));
  key.append(":dep:").append(graph_key_part(types::ascii_lowercase(target_type)));
  key.append(":").append(graph_key_part(target_id));
  key.append(":d").append(max_depth ? std::to_string(*max_depth) : std::string("any"));
  key.append(":t").append(include_transitive ? (*include_transitive ? "true" : "false") : "any");
  return key;
}

void mark_warm_cache_hit(nlohmann::json& reply, std::string_view tool,
                         std::optional<std::uint64_t> age_ms) {
  if (!reply.is_object()) return;
  reply["served_from"] = "regional_warm_cache";
  reply["cache_hit"] = true;
  reply["cache_tool"] = tool;
  reply["cache_marker"] = "[WARM_CACHE]";
  if (age_ms) reply["cache_age_ms"] = *age_ms;
}

std::string warm_cache_marker_line(std::string_view tool, std::optional<std::uint64_t> age_ms) {
  std::string line = "[WARM_CACHE] ";
  line.append(tool).append(" served from regional cache (age ");
  line.append(std::to_string(age_ms.value_or(0))).append("ms)\n");
  return line;
}

std::vector<std::string> dependencies_recommendations(std::size_t d, std::size_t r) {
  std::vector<std::string> out;
  if (r > 0) {
    out.emplace_back(
        "Review reverse dependencies before refactoring; they define the change blast radius.");
  }
  if (d + r > 20) {
    out.emplace_back(
        "Split changes into a small plan before editing because this target has broad graph "
        "reach.");
  }
  if (r > 5) {
    out.emplace_back(
        "Run graph(action=\"impact\") or graph(action=\"usages\") on high-risk symbols before "
        "changing public APIs.");
  }
  if (out.empty()) {
    out.emplace_back(
        "Dependency surface is small; local edits are likely low-risk after normal tests pass.");
  }
  return out;
}

std::string render_graph_dependencies_text(const nlohmann::json& reply,
                                           std::string_view target_type,
                                           std::string_view target_id,
                                           std::string_view workflow_line,
                                           std::span<const std::string> recommendations) {
  std::span<const nlohmann::json> listed;
  const std::size_t d = graph_array_len(reply, "dependencies");
  if (d > 0) {
    const auto& list = graph_member(reply, "dependencies")->get_ref<const nlohmann::json::array_t&>();
    listed = std::span<const nlohmann::json>(list.data(), std::min(d, kDependenciesListed));
  }
  return dependencies_text(d, graph_array_len(reply, "reverse_dependencies"), listed, target_type,
                           target_id, workflow_line, recommendations);
}

namespace {

// The tree road's result for a fresh object reply, from its digest: the
// same text, and as structured copy the reply's text with `agent_workflow`
// and `recommendations` written after its members, which parsing reads
// over any earlier members of those names.
ToolOutcome finish_dependencies_from_text(const GraphDependenciesInput& input,
                                          const GraphToolHandles& handles,
                                          const ResolvedScope& scope, std::string body,
                                          const DependenciesDigest& digest) {
  const std::size_t d = digest.dependencies;
  const std::size_t r = digest.reverse_dependencies;
  const std::vector<std::string> recommendations = dependencies_recommendations(d, r);
  const nlohmann::json workflow = graph_account_scope_guidance(handles.client, scope,
                                                               "dependencies", d + r,
                                                               input.target_id);
  const std::string workflow_line = agent_workflow_line(workflow);

  std::string text;
  if (scope.note) text.append(*scope.note).append("\n");
  text.append(dependencies_text(d, r, digest.listed, input.target_type, input.target_id,
                                workflow_line, recommendations));

  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  if (types::include_structured_content()) {
    nlohmann::json listed = nlohmann::json::array();
    for (const std::string& line : recommendations) listed.push_back(line);
    std::string tail = digest.has_members ? ",\"agent_workflow\":" : "\"agent_workflow\":";
    tail.append(workflow.dump()).append(",\"recommendations\":").append(listed.dump());
    tail.append("}");
    body.resize(digest.members_end);
    result.structured_content = types::json_value_of_text(std::move(body), tail);
  }
  result.is_error = false;
  return result;
}

}  // namespace

ToolOutcome run_graph_dependencies(const GraphDependenciesInput& input,
                                   const GraphToolHandles& handles) {
  if (types::trim_white_space(input.target_id).empty()) {
    return qx::err(graph_refusal("target_id is required"));
  }
  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());

  client::GraphDependenciesQuery query;
  query.target_type = input.target_type;
  if (dependencies_names_file(input.target_type)) {
    query.target_path = input.target_id;
  } else {
    query.target_id = input.target_id;
  }
  query.workspace_id = scope->workspace_id;
  query.project_id = scope->project_id;
  query.max_depth = input.max_depth;
  query.include_transitive = input.include_transitive;

  std::optional<WarmCacheRequest> warm;
  if (scope->workspace_id) {
    warm = WarmCacheRequest{
        dependency_cache_key(*scope->workspace_id, scope->project_id, input.target_type,
                             input.target_id, input.max_depth, input.include_transitive),
        user_scope_key_or_default(), *scope->workspace_id, scope->project_id};
  }

  nlohmann::json reply;
  bool from_cache = false;
  std::optional<std::uint64_t> age_ms;
  if (warm) {
    if (auto hit = acceleration_cache_lookup(handles.acceleration_layer, handles.product_layer,
                                             WarmCacheKind::DependencyResult, *warm,
                                             kDependenciesBaselineMs)) {
      reply = hit->value.take();
      from_cache = true;
      age_ms = hit->age_ms;
    }
  }
  if (!from_cache) {
    auto response = client::graph_dependencies_response(handles.client, query);
    if (!response) return qx::err(std::move(response).error());
    const bool stores =
        warm && acceleration_write_through_stores(handles.acceleration_layer,
                                                  handles.product_layer,
                                                  WarmCacheKind::DependencyResult);
    // A reply nobody stores is read for its text alone; the structured copy
    // stays text until something reads it, which on stdio nothing does.
    if (!stores && response->status != 204) {
      if (auto digest = read_dependencies_digest(response->body)) {
        return finish_dependencies_from_text(input, handles, *scope,
                                             std::move(response->body), *digest);
      }
    }
    auto decoded = client::decode_json_value_response(std::move(response).value());
    if (!decoded) return qx::err(std::move(decoded).error());
    reply = decoded->take();
    if (stores) {
      spawn_acceleration_write_through(handles.acceleration_layer, handles.product_layer,
                                       WarmCacheKind::DependencyResult, std::move(*warm), reply);
    }
  }

  const std::size_t d = graph_array_len(reply, "dependencies");
  const std::size_t r = graph_array_len(reply, "reverse_dependencies");
  const std::vector<std::string> recommendations = dependencies_recommendations(d, r);
  nlohmann::json workflow = graph_account_scope_guidance(handles.client, *scope, "dependencies",
                                                         d + r, input.target_id);
  const std::string workflow_line = agent_workflow_line(workflow);
  if (reply.is_object()) {
    reply["agent_workflow"] = std::move(workflow);
    attach_recommendations(reply, recommendations);
    if (from_cache) mark_warm_cache_hit(reply, kDependenciesToolName, age_ms);
  }

  std::string text;
  if (scope->note) text.append(*scope->note).append("\n");
  if (from_cache) text.append(warm_cache_marker_line(kDependenciesToolName, age_ms));
  text.append(render_graph_dependencies_text(reply, input.target_type, input.target_id,
                                             workflow_line, recommendations));
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

ToolOutcome GraphDependenciesTool::operator()(const GraphDependenciesInput& input,
                                              ToolContext&) const {
  return run_graph_dependencies(input, handles);
}

std::shared_ptr<BoundTool> make_graph_dependencies_tool(GraphToolHandles handles) {
  return bind_tool<GraphDependenciesInput>(GRAPH_DEPENDENCIES_TOOL,
                                           GraphDependenciesTool{std::move(handles)});
}

}  // namespace qx::tools
