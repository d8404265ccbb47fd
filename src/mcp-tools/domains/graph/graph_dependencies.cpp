/*
 * Reports what a target depends on and what depends on it, as a numbered text and as JSON.
 * run_graph_dependencies resolves the scope, tries the warm cache and otherwise asks the service.
 * A fresh reply that will not be stored is scanned for its counts and first entries without
 * building the whole tree; cached, stored or unusual replies are decoded in full. Both roads end
 * in dependencies_text and use the same recommendations and guidance, so the report must not
 * depend on which one was taken. A change to one road's additions belongs in the other too.
 */
#include "mcp-tools/domains/graph/graph_dependencies.hpp"

#include <nlohmann/json.hpp>
#include <vector>

#include "mcp-client/calls/graph.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/graph/guidance.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/warm_cache/warm_cache.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_text_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

namespace j = types::json;

// Also written into cached replies as `cache_tool` and into the marker line, so a new name changes
// those as well as the declaration.
constexpr std::string_view kDependenciesToolName = "graph_dependencies";
constexpr std::string_view kDependenciesBundles[] = {"graph"};
// What a slow cache may cost before the service is asked; the tiers' own
// limit is lower still.
constexpr std::uint64_t kDependenciesBaselineMs = 80;
// Used for what the digest keeps, for what the full reply lists and for the "more" line. These
// have to share one limit, or entries would be missing without being counted.
constexpr std::size_t kDependenciesListed = 15;

// Decides whether the target goes to the service as a path or as an id. Case is ignored for ASCII
// letters, so "File" and "MODULE" are files too, while "function" is not.
bool dependencies_names_file(std::string_view target_type) {
  const std::string lowered = types::ascii_lowercase(target_type);
  return lowered == "file" || lowered == "path" || lowered == "module";
}


// Writes two lines, such as "1. parse [function]" and an indented path. An entry without a `node`
// object is still listed, as "1. Unknown []" with an empty path, so the numbering keeps step with
// the array.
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

// A list member's length, its first `keep` elements parsed whole and the
// rest skipped as read (failing exactly where reading would); any other
// value is skipped so and counts as no list.
bool dependencies_read_list(types::JsonReader& reader, std::size_t keep, std::size_t& count,
                            std::vector<nlohmann::json>* kept) {
  // Cleared on each call because a key may occur twice in one object; the last value then replaces
  // the first instead of adding to it.
  count = 0;
  if (kept != nullptr) kept->clear();
  return types::read_array_elements(reader, [&](std::size_t index) {
    // The count ends as the full length whatever `keep` is: of 20 elements with keep at 15,
    // indexes 0 to 14 are parsed, 15 to 19 are only skipped, and the count is 20.
    count = index + 1;
    if (kept == nullptr || index >= keep) return reader.skip_value(true);
    return reader.value(kept->emplace_back());
  });
}

// What the text takes from a fresh object reply, and where the object's
// members end so the structured copy can be the reply's own text with the
// tool's members written after them.
struct DependenciesDigest {
  // The full length of the array, which may be larger than `listed`; the summary and the
  // recommendations use this one.
  std::size_t dependencies = 0;
  std::size_t reverse_dependencies = 0;
  std::vector<nlohmann::json> listed;
  // Belongs to the body that was scanned, so it may only be used with those same bytes.
  types::ReplyObjectEnd end;
};

// None for anything but an object parse_json would accept whole, and for
// one with a `data` member; the caller then decodes the reply the usual
// way, which gives the same value or the same error as ever. Whatever the
// content type says, a body read whole here decodes to the very object
// parse_json gives of it: the text road parses the same bytes (valid UTF-8,
// as every string here was checked) and the value road unwraps no envelope.
std::optional<DependenciesDigest> read_dependencies_digest(std::string_view body) {
  DependenciesDigest digest;
  // A repeated name counts as its last value, as parsing keeps it.
  const auto end = types::read_reply_object(body, [&](std::string_view key,
                                                      types::JsonReader& reader) {
    // The envelope the decoder takes off: its road alone knows the value.
    if (key == "data") return false;
    if (key == "dependencies") {
      return dependencies_read_list(reader, kDependenciesListed, digest.dependencies,
                                    &digest.listed);
    }
    if (key == "reverse_dependencies") {
      // Nothing is kept because the text prints only how many reverse dependencies there are.
      return dependencies_read_list(reader, 0, digest.reverse_dependencies, nullptr);
    }
    // Other members are read past rather than stored, yet malformed JSON in them still makes the
    // scan fail and sends the caller to full decoding.
    return reader.skip_value(true);
  });
  if (!end) return std::nullopt;
  digest.end = *end;
  return digest;
}

// Expects `listed` to hold the first entries of the `d` dependencies, no more than
// kDependenciesListed of them. Both roads call it, which keeps their wording the same.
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
  // Counts from the full length: 20 dependencies list 15 and add "... and 5 more dependencies",
  // while exactly 15 add nothing.
  if (d > kDependenciesListed) {
    text.append("\n... and ").append(std::to_string(d - kDependenciesListed));
    text.append(" more dependencies\n");
  }
  return text;
}

}  // namespace

// One record serves the input schema and the arguments that the graph tool hands over, so renaming
// a field changes both. The workspace and project ids are marked unpublished but have to stay
// fields, because the hand-off fills them and the scope is resolved from them.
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

// Built on first use and kept for the rest of the program, so the returned reference stays valid.
const ToolDefinition& graph_dependencies_tool_definition() {
  static const ToolDefinition definition = definition_of(GRAPH_DEPENDENCIES_TOOL);
  return definition;
}

nlohmann::json graph_dependencies_tool_input_schema() {
  return input_schema_of(j::record_of<GraphDependenciesInput>(),
                         GRAPH_DEPENDENCIES_TOOL.schema_description);
}

// The graph tool's hand-off uses this to turn typed input back into JSON, which the bound tool
// then decodes again.
nlohmann::json graph_dependencies_input_to_value(const GraphDependenciesInput& input) {
  nlohmann::json out;
  j::to_value(input, out);
  return out;
}

// Each argument that can change the answer is part of the key. An absent option is written as
// "any", apart from a given value: depth 3 with no transitive flag ends in ":d3:tany", with the
// flag off in ":d3:tfalse". The type is lower-cased, so "File" and "file" share an entry; the
// target id's case is not lowered here.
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

// Adds members to an object only; any other reply is left as it is, and then only the text line
// tells that it came from the cache.
void mark_warm_cache_hit(nlohmann::json& reply, std::string_view tool,
                         std::optional<std::uint64_t> age_ms) {
  if (!reply.is_object()) return;
  reply["served_from"] = "regional_warm_cache";
  reply["cache_hit"] = true;
  reply["cache_tool"] = tool;
  reply["cache_marker"] = "[WARM_CACHE]";
  if (age_ms) reply["cache_age_ms"] = *age_ms;
}

// An unknown age is printed as 0ms here, whereas the JSON leaves cache_age_ms out, so the JSON is
// the one that tells the two apart.
std::string warm_cache_marker_line(std::string_view tool, std::optional<std::uint64_t> age_ms) {
  std::string line = "[WARM_CACHE] ";
  line.append(tool).append(" served from regional cache (age ");
  line.append(std::to_string(age_ms.value_or(0))).append("ms)\n");
  return line;
}

// The three tests are independent and their lines add up. With d = 18 and r = 6 the total is 24
// and all three apply; with d = 20 and r = 0 none does, since the total must exceed 20, and the
// low-risk line is given instead. The list is therefore never empty.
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
  // A length above zero is taken to mean that the member exists and is an array, which the
  // dereference and get_ref below rely on.
  if (d > 0) {
    const auto& list = graph_member(reply, "dependencies")->get_ref<const nlohmann::json::array_t&>();
    // Borrows the entries from `reply` instead of copying them; the view is used up before this
    // function returns.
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
  // The note comes first, as on the other road. There is no cache marker here because this road is
  // taken for fresh replies only.
  if (scope.note) text.append(*scope.note).append("\n");
  text.append(dependencies_text(d, r, digest.listed, input.target_type, input.target_id,
                                workflow_line, recommendations));

  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  // The members are put together only if a structured copy is wanted; otherwise the text alone is
  // the result.
  if (types::include_structured_content()) {
    nlohmann::json listed = nlohmann::json::array();
    for (const std::string& line : recommendations) listed.push_back(line);
    std::string members = "\"agent_workflow\":";
    members.append(workflow.dump()).append(",\"recommendations\":").append(listed.dump());
    // Takes over the body, whose bytes are still the ones digest.end was measured on. Nothing may
    // edit the body between the scan and this call.
    result.structured_content =
        types::json_value_with_members(std::move(body), digest.end, members);
  }
  result.is_error = false;
  return result;
}

}  // namespace

ToolOutcome run_graph_dependencies(const GraphDependenciesInput& input,
                                   const GraphToolHandles& handles) {
  // A target of nothing but white space is refused before the scope is resolved or a request is
  // made.
  if (types::trim_white_space(input.target_id).empty()) {
    return qx::err(graph_refusal("target_id is required"));
  }
  auto scope = resolve_tool_scope(ScopeServices{handles.client, handles.sessions},
                                  input.workspace_id, input.project_id);
  if (!scope) return qx::err(std::move(scope).error());

  client::GraphDependenciesQuery query;
  query.target_type = input.target_type;
  // Exactly one of target_path and target_id is set: "module" with "src/a.cpp" sends a path,
  // "function" with "parse" sends an id.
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
  // Without a workspace there is no key, so such a call neither reads the cache nor writes to it.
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
    // Decided before the body is decoded, because the answer picks the road: a reply to be stored
    // is needed as a full JSON value.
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
    // Also reached when the digest was refused. The scan only looked at the body, so the response
    // is still whole and can be moved from here.
    auto decoded = client::decode_json_value_response(std::move(response).value());
    if (!decoded) return qx::err(std::move(decoded).error());
    reply = decoded->take();
    if (stores) {
      // Handed over before the workflow, recommendations and cache marks are added below. A later
      // hit gets its own, worked out for that call, which is why this must stay ahead of those
      // steps.
      spawn_acceleration_write_through(handles.acceleration_layer, handles.product_layer,
                                       WarmCacheKind::DependencyResult, std::move(*warm), reply);
    }
  }

  const std::size_t d = graph_array_len(reply, "dependencies");
  const std::size_t r = graph_array_len(reply, "reverse_dependencies");
  const std::vector<std::string> recommendations = dependencies_recommendations(d, r);
  nlohmann::json workflow = graph_account_scope_guidance(handles.client, *scope, "dependencies",
                                                         d + r, input.target_id);
  // Rendered now because the workflow itself may be moved into the reply just below.
  const std::string workflow_line = agent_workflow_line(workflow);
  // A reply that is no object cannot take named members and is passed on as it came; the text
  // still carries the workflow and the recommendations.
  if (reply.is_object()) {
    reply["agent_workflow"] = std::move(workflow);
    attach_recommendations(reply, recommendations);
    if (from_cache) mark_warm_cache_hit(reply, kDependenciesToolName, age_ms);
  }

  // The order is the scope note, then the cache marker on a hit, then the report.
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

// The handles move into the tool object that is bound here, so the returned tool carries its own
// set.
std::shared_ptr<BoundTool> make_graph_dependencies_tool(GraphToolHandles handles) {
  return bind_tool<GraphDependenciesInput>(GRAPH_DEPENDENCIES_TOOL,
                                           GraphDependenciesTool{std::move(handles)});
}

}  // namespace qx::tools
