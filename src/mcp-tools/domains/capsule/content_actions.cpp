/*
 * Runs the capsule actions that fetch content: a chunk, the record stream, the context document,
 * the bootstrap prompt and a graph. Each action refuses bad input first, then makes one client
 * call, and returns the error of whichever step fails. Graph requests build their own path from a
 * share token or url; the others share a locator that check_capsule_locator must accept before it
 * is used. Replies pair a readable text with structured JSON, except for the context document,
 * which is text alone. Where a value is both summarised and returned, the summary comes first,
 * since the value is then moved into the reply.
 */
#include "mcp-tools/domains/capsule/content_actions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-client/calls/capsule.hpp"
#include "mcp-client/calls/request_shapes.hpp"
#include "mcp-tools/domains/capsule/call.hpp"
#include "mcp-tools/domains/capsule/checks.hpp"
#include "mcp-tools/domains/capsule/text_bootstrap.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using types::ClientError;

namespace {

// Serves the refusal message alone. run_capsule_graph matches kinds in its own chain of
// comparisons, so a new kind has to be added there, here and in the message of require_graph_kind.
constexpr std::array<std::string_view, 3> kContentGraphKinds = {"explorer", "knowledge", "code"};

// Copies all three members without choosing between them; the precedence is applied when the path
// is built from the locator.
client::CapsuleLocator content_locator_of(const CapsuleInput& input) {
  return client::CapsuleLocator{input.capsule_id, input.share_token, input.url};
}

types::ToolResult content_text_only(std::string text) {
  types::ToolResult result;
  result.content.push_back(types::ContentItem::text(std::move(text)));
  return result;
}

// Counts per type, in byte order of the type: a string `type` (even an
// empty one) names it, anything else counts as "unknown".
std::map<std::string, std::size_t> content_graph_type_counts(const nlohmann::json& reply,
                                                             std::string_view member) {
  // Elements [{"type":"file"}, {"type":"file"}, {}] give file 2 and unknown 1. A missing or
  // non-array member gives an empty map, and since no element is skipped, the counts add up to the
  // list's length.
  std::map<std::string, std::size_t> counts;
  const auto list = reply.find(member);
  if (list == reply.end() || !list->is_array()) return counts;
  for (const auto& element : *list) {
    std::string type = "unknown";
    if (element.is_object()) {
      const auto named = element.find("type");
      if (named != element.end() && named->is_string()) type = named->get<std::string>();
    }
    ++counts[type];
  }
  return counts;
}

// Follows the map's order, so equal counts give equal text whatever order the reply listed its
// elements in. An empty map prints as "{}".
std::string content_graph_counts_text(const std::map<std::string, std::size_t>& counts) {
  std::string out = "{";
  bool first = true;
  for (const auto& [type, count] : counts) {
    if (!first) out += ", ";
    first = false;
    out += types::quoted_text(type);
    out += ": ";
    out += std::to_string(count);
  }
  out += "}";
  return out;
}

// Zero stands for a missing member and for one that is not an array, in line with the empty map
// from content_graph_type_counts.
std::size_t content_graph_length(const nlohmann::json& reply, std::string_view member) {
  const auto list = reply.find(member);
  return list != reply.end() && list->is_array() ? list->size() : 0;
}

}  // namespace

// Tolerates any JSON shape, so an odd reply still gives a full summary: one that is not an object
// is treated as empty and shows an unknown schema and zero counts.
std::string render_capsule_graph_summary(const nlohmann::json& reply) {
  static const nlohmann::json kNoMembers = nlohmann::json::object();
  const nlohmann::json& v = reply.is_object() ? reply : kNoMembers;
  std::string schema = "unknown";
  if (const auto s = v.find("schema"); s != v.end() && s->is_string()) {
    schema = s->get<std::string>();
  }
  // The dash marks an absent project_id. A present one is printed as JSON, so a string keeps its
  // quotes and an explicit null reads "null".
  std::string project = "\u2014";
  if (const auto p = v.find("project_id"); p != v.end()) project = p->dump();
  const std::size_t nodes = content_graph_length(v, "nodes");
  const std::size_t edges = content_graph_length(v, "edges");
  const auto metadata = v.find("metadata");
  // Absent metadata and an explicit null look the same in the text; the structured copy from
  // run_capsule_graph still tells them apart.
  const std::string metadata_text = metadata != v.end() ? metadata->dump() : "null";

  std::string out;
  out += "\u2713 " + std::to_string(nodes) + " nodes \u00b7 " + std::to_string(edges) +
         " edges \u00b7 returned as JSON\n";
  out += "Sablecrate graph: schema=" + schema + "\n";
  out += "project_id: " + project + "\n";
  out += "nodes: " + std::to_string(nodes) + " total\n";
  out += "edges: " + std::to_string(edges) + " total\n";
  out += "node types: " + content_graph_counts_text(content_graph_type_counts(v, "nodes")) + "\n";
  out += "edge types: " + content_graph_counts_text(content_graph_type_counts(v, "edges")) + "\n";
  out += "metadata:\n";
  out += metadata_text;
  return out;
}

ToolOutcome run_capsule_chunk(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  // The chunk id is tested before the locator, so a call that lacks both is told about chunk_id.
  auto chunk_id = require_chunk_id(input.chunk_id);
  if (!chunk_id) return qx::err(std::move(chunk_id).error());
  const client::CapsuleLocator locator = content_locator_of(input);
  if (auto refused = check_capsule_locator(locator); !refused) {
    return qx::err(std::move(refused).error());
  }
  // Only the verdict matters here: an id that cannot stand as one path segment is refused under
  // its field name, and capsule_chunk_path then receives the raw id, not this encoded one.
  auto segment = capsule_path_segment(*chunk_id, "chunk_id");
  if (!segment) return qx::err(std::move(segment).error());
  auto path = client::capsule_chunk_path(locator, *chunk_id);
  if (!path) return qx::err(std::move(path).error());
  auto chunk = client::client_get_capsule_chunk(call.client, *path);
  if (!chunk) return qx::err(std::move(chunk).error());
  std::string text = client::render_chunk_fetched(*chunk);
  return tool_result_from_text_and_json(std::move(text), client::sablecrate_chunk_to_value(*chunk));
}

ToolOutcome run_capsule_stream(const CapsuleCall& call) {
  const client::CapsuleLocator locator = content_locator_of(call.input);
  if (auto refused = check_capsule_locator(locator); !refused) {
    return qx::err(std::move(refused).error());
  }
  auto ndjson = client::capsule_stream(call.client, locator, call.input.cursor_chunk_id);
  if (!ndjson) return qx::err(std::move(ndjson).error());
  // The summary has to be made before the stream text is moved into the structured value below.
  std::string text = client::summarize_capsule_stream(*ndjson);
  // The records themselves reach the agent only in the structured copy.
  nlohmann::json value = nlohmann::json::object();
  value["ndjson"] = std::move(ndjson).value();
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome run_capsule_context_doc(const CapsuleCall& call) {
  const client::CapsuleLocator locator = content_locator_of(call.input);
  if (auto refused = check_capsule_locator(locator); !refused) {
    return qx::err(std::move(refused).error());
  }
  auto document = client::capsule_context_doc(call.client, locator, call.input.format);
  if (!document) return qx::err(std::move(document).error());
  // With no structured half, the document reaches the caller once, as plain text.
  return content_text_only(std::move(document).value());
}

ToolOutcome run_capsule_bootstrap_prompt(const CapsuleCall& call) {
  const client::CapsuleLocator locator = content_locator_of(call.input);
  if (auto refused = check_capsule_locator(locator); !refused) {
    return qx::err(std::move(refused).error());
  }
  auto capsule = client::open_capsule(call.client, locator, std::nullopt, std::nullopt);
  if (!capsule) return qx::err(std::move(capsule).error());
  std::string prompt = render_bootstrap_prompt(*capsule);
  // The visible text is header, blank line, prompt. The structured copy carries the prompt without
  // the header, so it can be used as it is.
  std::string text = render_bootstrap_header(*capsule, prompt) + "\n\n" + prompt;
  // Counts Unicode scalar values, not bytes, so "é" as a single code point adds 1 although UTF-8
  // stores it in two bytes. It must run before the prompt is moved out below, and it leaves out
  // the header.
  const std::uint64_t char_count = types::count_scalar_values(prompt);
  nlohmann::json value = nlohmann::json::object();
  value["capsule_id"] = capsule->capsule_id;
  value["bootstrap_prompt"] = std::move(prompt);
  value["char_count"] = char_count;
  // A rough estimate of four characters per token, in integer division: 1003 characters give 250,
  // and fewer than 4 give 0.
  value["token_estimate"] = char_count / 4;
  value["capsule"] = client::sablecrate_response_to_value(*capsule);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

ToolOutcome run_capsule_graph(const CapsuleCall& call) {
  const CapsuleInput& input = call.input;
  // Stays absent for a missing or blank graph, which is how require_graph_kind recognises both; "
  // Code " becomes "code".
  std::optional<std::string> kind;
  if (input.graph) {
    const std::string_view trimmed = types::trim_white_space(*input.graph);
    if (!trimmed.empty()) kind = types::unicode_lowercase(trimmed);
  }
  auto required = require_graph_kind(kind);
  if (!required) return qx::err(std::move(required).error());
  // The kind is settled before the share token is looked at, so a call wrong in both is told about
  // the kind. The view refers to string literals and therefore stays valid until the path is
  // built.
  std::string_view route;
  if (*required == "explorer") {
    route = "/explorer";
  } else if (*required == "knowledge") {
    route = "/knowledge-graph";
  } else if (*required == "code") {
    route = "/code-graph";
  } else {
    std::string kinds;
    for (std::string_view k : kContentGraphKinds) {
      if (!kinds.empty()) kinds += ", ";
      kinds += k;
    }
    return qx::err(ClientError(ClientError::Validation{
        "Invalid graph " + types::quoted_text(*required) + ". Use one of: " + kinds}));
  }
  // A blank share_token is not replaced by the url.
  const bool from_token = input.share_token.has_value();
  // Presence alone picks the source, so a blank share_token is refused even beside a good url. A
  // capsule_id plays no part in this action.
  auto given = require_graph_share_token(from_token ? input.share_token : input.url);
  if (!given) return qx::err(std::move(given).error());
  auto share_id = client::resolve_share_token(*given);
  if (!share_id) return qx::err(std::move(share_id).error());
  // The resolved id is encoded as one segment before it joins the path, and a refusal names the
  // member it came from. An id of abc with kind code requests "/capsules/shares/abc/code-graph".
  auto segment = capsule_path_segment(*share_id, from_token ? "share_token" : "url");
  if (!segment) return qx::err(std::move(segment).error());
  auto reply =
      call.client.get<types::JsonValue>("/capsules/shares/" + *segment + std::string(route));
  if (!reply) return qx::err(std::move(reply).error());
  nlohmann::json value = std::move(reply).value().get();
  // The text is rendered while `value` is still whole; the return statement moves it into the
  // reply.
  std::string text = render_capsule_graph_summary(value);
  return tool_result_from_text_and_json(std::move(text), std::move(value));
}

}  // namespace qx::tools
